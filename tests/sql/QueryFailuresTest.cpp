// What a failing statement raises at the query: the engine's exception, whichever layer
// failed, with the failure's own text; a filter text of the query that does not parse raises
// the text's own error.
#include "tests/sql/CollectionQueries.h"

#include "engine/storage/base/NativeErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace zam {
namespace {

class QueryFailures : public test::TCollectionQueries {
protected:
    QueryFailures() {
        for (const char* sql :
             {"CREATE TABLE t (id AUTOINC, name VARCHAR(20), m MEMO, PRIMARY KEY (id))",
              "INSERT INTO t (name, m) VALUES ('one', 'abc')", "INSERT INTO t (name, m) VALUES ('two', 'def')"})
            Query(sql).ExecSQL();
    }
};

TEST_F(QueryFailures, EveryFailureIsTheEnginesExceptionWithItsText) {
    const std::string deep = std::string(300, '(') + "id = 1" + std::string(300, ')');
    const struct {
        std::string sql;
        int native;
        const char* text; // the start of the message
    } cases[] = {
        // conversions and look-ups of the platform
        {"INSERT INTO t (id, name) VALUES (9223372036854775808, 'x')", kNativeStatementFailed,
         "'9223372036854775808' is not a valid integer value"},
        {"SELECT * FROM t WHERE id = :p", kNativeStatementFailed, "Parameter 'p' has no value"},
        // arithmetic of the platform
        {"SELECT id % POS('e', name) FROM t", kNativeStatementFailed, "Division by zero"},
        {"SELECT ROUND(123456789012345678901234567890.5) FROM t", kNativeStatementFailed,
         "Invalid floating point operation"},
        // the table layer
        {"INSERT INTO nosuch VALUES (1)", kNativeStatementFailed,
         "TEasyDataset.OpenTable - table \"nosuch\" does not exist."},
        // the expression reader's own bound
        {"SELECT * FROM t WHERE " + deep, kNativeStatementFailed, "Expression nested too deeply at line 1"},
        // a part of a memo is refused as the function refuses any value that is not a text
        {"SELECT SUBSTRING(m FROM 1 FOR 3) FROM t", 2125, "Not string argument in function 'SUBSTRING'"},
    };
    for (const auto& c : cases)
        for (const bool open : {false, true}) {
            SCOPED_TRACE((open ? "Open: " : "ExecSQL: ") + c.sql.substr(0, 60));
            TEasyQuery& q = Query(c.sql);
            try {
                open ? q.Open() : q.ExecSQL();
                ADD_FAILURE() << "no error";
            } catch (const ETblException& e) {
                EXPECT_EQ(e.NativeError, c.native) << e.what();
                EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << typeid(e).name() << ": " << e.what();
            }
            EXPECT_FALSE(q.Active());
        }
    // The statements before the failing one of a script have run.
    EXPECT_NE(test::NativeOf(
                  [&] { Query("INSERT INTO t (name) VALUES ('three'); INSERT INTO nosuch VALUES (1)").ExecSQL(); }),
              0);
    EXPECT_EQ(Select("SELECT name FROM t ORDER BY id"), (test::TRows{"one", "two", "three"}));
}

TEST_F(QueryFailures, AFilterTextOfTheQueryRaisesItsOwnError) {
    TEasyQuery& q = Query("SELECT id, name FROM t");
    q.SetFilter("name ~ 'one'");
    q.SetFiltered(true);
    try {
        q.Open();
        ADD_FAILURE() << "no error";
    } catch (const ETblException& e) {
        ADD_FAILURE() << "the engine's exception: " << e.what();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Operator expected, but \" ~ 'one'\"  found");
    }
    q.SetFilter("name = 'two'");
    q.Open();
    EXPECT_EQ(test::RowsOf(q), (test::TRows{"2|two"}));
}

} // namespace
} // namespace zam
