// Memo columns in statements, in a folder table and in a table in memory: conditions on a
// memo (a condition that reads a memo while the view of the rows is being built, which
// looks the row up by its id), and memo texts in computed columns.
#include "tests/sql/CollectionQueries.h"

#include <gtest/gtest.h>

#include <string>

namespace zam {
namespace {

using test::RowsOf;
using test::TRows;

class MemoValuesTest : public test::TCollectionQueries {
protected:
    // t (tm in memory): k 1 'abc', 2 without a memo, 3 'xabcx'.
    std::string Table(bool InMemory) {
        const std::string t = InMemory ? "MEMORY tm" : "t";
        for (const std::string& sql :
             {"CREATE TABLE " + t + " (k INTEGER, m MEMO)", "INSERT INTO " + t + " (k, m) VALUES (1, 'abc')",
              "INSERT INTO " + t + " (k) VALUES (2)", "INSERT INTO " + t + " (k, m) VALUES (3, 'xabcx')"})
            Query(sql).ExecSQL();
        return t;
    }
    TRows Rows(const std::string& sql, bool RequestLive = false) {
        TEasyQuery& q = Query(sql);
        q.SetRequestLive(RequestLive);
        q.Open();
        TRows rows = RowsOf(q);
        q.Close();
        return rows;
    }
};

TEST_F(MemoValuesTest, ConditionsOnAMemoSelectTheirRows) {
    const struct {
        const char* where;
        TRows rows;
    } cases[] = {
        {"m IS NULL", {"2"}},
        {"m IS NOT NULL", {"1", "3"}},
        {"m LIKE 'a%'", {"1"}},
        {"m LIKE '%abc%'", {"1", "3"}},
        {"m = 'abc'", {"1"}},
        {"LENGTH(m) = 5", {"3"}},
        {"LENGTH(m) < 4 AND k > 0", {"1", "2"}},
        {"UPPER(m) = 'XABCX' OR k = 2", {"2", "3"}},
    };
    for (const bool inMemory : {false, true}) {
        const std::string t = Table(inMemory);
        for (const auto& c : cases)
            for (const bool live : {false, true}) {
                SCOPED_TRACE(t + " WHERE " + c.where + (live ? " (live)" : ""));
                EXPECT_EQ(Rows("SELECT k FROM " + t + " WHERE " + c.where + " ORDER BY k", live), c.rows);
            }
        // A row written since is judged when the view is built anew.
        TEasyQuery& q = Query("SELECT k FROM " + t + " WHERE m LIKE '%abc%'");
        q.Open();
        EXPECT_EQ(RowsOf(q).size(), 2u) << t;
        q.Close();
        Query("INSERT INTO " + t + " (k, m) VALUES (4, 'abcd')").ExecSQL();
        q.Open();
        EXPECT_EQ(RowsOf(q).size(), 3u) << t;
        q.Close();
        queries.clear();
        Query("DROP TABLE " + t).ExecSQL();
    }
}

TEST_F(MemoValuesTest, ComputedColumnsCarryTheMemoText) {
    const struct {
        const char* select;
        TRows rows;
    } cases[] = {
        {"'p' || m", {"pabc", "pxabcx"}},
        {"m || 'q'", {"abcq", "xabcxq"}},
        {"'<' || m || '>' || k", {"<abc>1", "<xabcx>3"}},
        {"'<' + m + '>'", {"<abc>", "<xabcx>"}},
        {"UPPER(m)", {"ABC", "XABCX"}},
        {"LENGTH(m)", {"3", "5"}},
    };
    for (const bool inMemory : {false, true}) {
        const std::string t = Table(inMemory);
        for (const auto& c : cases) {
            SCOPED_TRACE(t + ": " + c.select);
            EXPECT_EQ(Rows("SELECT " + std::string(c.select) + " AS v FROM " + t + " WHERE k <> 2 ORDER BY k"), c.rows);
        }
        queries.clear();
        Query("DROP TABLE " + t).ExecSQL();
    }
}

} // namespace
} // namespace zam
