// Sub-queries run end to end through the query component over a folder collection: scalar
// values, IN and EXISTS in WHERE conditions (of one table, of a join, below a grouping),
// their errors, and the text a sub-select is captured as (quotes, brackets, qualified
// names, wide text parameters).
#include "tests/sql/CollectionQueries.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/sql/EasyQuery.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/ExpressionSubQuery.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zam {
namespace {

using test::NativeOf;
using test::RowsOf;
using test::TRows;

TSubQueryText Inner(const char* SQL) {
    TSubQueryText text;
    text.SQL = SQL;
    return text;
}

class SubQueryTest : public test::TCollectionQueries {
protected:
    // Tracks of records 1 to 4, and one track of no record (RecordId NULL).
    SubQueryTest() {
        CreateRecords();
        CreateTracks({{1, "Paperhouse"}, {1, "Mushroom"}, {1, "Oh Yeah"}, {2, "Pinch"}, {3, "It's"}, {4, "Krautrock"},
                      {0, "Loose End"}});
    }
};

TEST_F(SubQueryTest, ScalarSubQueryInWhere) {
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT Title FROM records WHERE Released = (SELECT MAX(Released) FROM records)", {"Neu! 75"}},
        {"SELECT Title FROM records WHERE Released > (SELECT MIN(r.Released) FROM records r) + 1 ORDER BY Title",
         {"Faust IV", "Neu! 75"}},
        // One row holding NULL: every comparison is NULL, so no record passes and nothing fails.
        {"SELECT Title FROM records WHERE Released = (SELECT Released FROM records WHERE Artist = 'Cluster')", {}},
        // More than one column: the first is the value.
        {"SELECT Title FROM records WHERE Released = (SELECT Released, Title FROM records WHERE id = 4)",
         {"Faust IV"}},
        // In a join the condition goes to the table it reads, whose view evaluates it.
        {"SELECT r.Title, t.Song FROM records r, tracks t WHERE r.id = t.RecordId "
         "AND r.Released >= (SELECT MAX(Released) FROM records WHERE Artist = 'Faust') ORDER BY Song",
         {"Neu! 75|It's", "Faust IV|Krautrock"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

TEST_F(SubQueryTest, InAndNotInNeverGiveNull) {
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT Title FROM records WHERE id IN (SELECT RecordId FROM tracks WHERE Song < 'P') ORDER BY Title",
         {"Faust IV", "Neu! 75", "Tago Mago"}},
        // The inner result holds a NULL (the track of no record): NOT IN still keeps the records
        // it does not hold, where a NOT IN list with a NULL would keep none.
        {"SELECT Title FROM records WHERE id NOT IN (SELECT RecordId FROM tracks)", {"Zuckerzeit"}},
        {"SELECT Title FROM records WHERE id NOT IN (1, 2, 3, 4, NULL)", {}},
        {"SELECT Title FROM records WHERE NOT (id IN (SELECT RecordId FROM tracks)) OR Released = 1972 "
         "ORDER BY Title",
         {"Ege Bamyasi", "Zuckerzeit"}},
        // Below a grouping the WHERE condition is still a table's filter.
        {"SELECT RecordId, COUNT(*) AS n FROM tracks WHERE RecordId IN (SELECT id FROM records WHERE Artist = 'Can') "
         "GROUP BY RecordId",
         {"1|3", "2|1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// The inner select list may name its column under an alias: the value IN tests is still the
// first column, whatever it is called.
TEST_F(SubQueryTest, InReadsTheFirstColumnUnderItsAlias) {
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT Title FROM records WHERE id IN (SELECT RecordId AS r FROM tracks WHERE Song < 'P') ORDER BY Title",
         {"Faust IV", "Neu! 75", "Tago Mago"}},
        {"SELECT Title FROM records WHERE id NOT IN (SELECT RecordId AS r FROM tracks)", {"Zuckerzeit"}},
        {"SELECT Title FROM records WHERE id IN (SELECT t.RecordId AS rid FROM tracks t, records r "
         "WHERE r.id = t.RecordId AND r.Artist = 'Can') ORDER BY Title",
         {"Ege Bamyasi", "Tago Mago"}},
        {"SELECT Title FROM records WHERE id IN (SELECT RecordId + 1 AS nextId FROM tracks WHERE Song = 'Pinch')",
         {"Neu! 75"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// A computed select-list item is evaluated by the operator on its own rows, without a
// dataset to run a sub-query in: the statement raises the node's own error, whatever the plan.
TEST_F(SubQueryTest, SubQueryAsASelectListItemRaises55) {
    for (const char* sql : {"SELECT Title, (SELECT MAX(Released) FROM records) AS latest FROM records",
                            "SELECT (SELECT MAX(Released) FROM records) FROM records",
                            "SELECT r.Title, (SELECT COUNT(*) FROM tracks) AS n FROM records r, tracks t "
                            "WHERE r.id = t.RecordId",
                            "SELECT Artist, (SELECT MIN(Released) FROM records) AS earliest FROM records GROUP BY Artist"})
        EXPECT_EQ(NativeOf([&] { Select(sql); }), 55) << sql;
}

// Over an indexed column the view reads only the index entries of the sub-query's values; the
// rows are those of a walk over every record, in the order asked for, with the rest of the
// condition and the row window applied.
TEST_F(SubQueryTest, InOverAnIndexedColumnKeepsTheRowsOfAWalk) {
    TEasyTable tracks;
    tracks.SetDatabaseName("coll");
    tracks.SetTableName("tracks");
    tracks.AddIndex("byRecord", "RecordId", 0);
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT Song FROM tracks WHERE RecordId IN (SELECT id FROM records WHERE Artist = 'Can')",
         {"Paperhouse", "Mushroom", "Oh Yeah", "Pinch"}},
        {"SELECT Song FROM tracks WHERE RecordId IN (SELECT id FROM records WHERE Artist = 'Can') ORDER BY Song DESC",
         {"Pinch", "Paperhouse", "Oh Yeah", "Mushroom"}},
        {"SELECT Song FROM tracks WHERE Song > 'N' AND RecordId IN (SELECT id FROM records WHERE Released < 1973)",
         {"Paperhouse", "Oh Yeah", "Pinch"}},
        {"SELECT Song FROM tracks WHERE RecordId IN (SELECT id FROM records WHERE Artist = 'None')", {}},
        // The inner values repeat and hold a NULL: each record comes once, the NULL matches nothing.
        {"SELECT Song FROM tracks WHERE RecordId IN (SELECT RecordId FROM tracks WHERE Song < 'P')",
         {"Paperhouse", "Mushroom", "Oh Yeah", "It's", "Krautrock"}},
        {"SELECT TOP 2 Song FROM tracks WHERE RecordId IN (SELECT id FROM records) ORDER BY Song",
         {"It's", "Krautrock"}},
        {"SELECT Song FROM tracks WHERE RecordId NOT IN (SELECT id FROM records WHERE Artist = 'Can')",
         {"It's", "Krautrock", "Loose End"}},
        {"SELECT r.Title, t.Song FROM records r, tracks t WHERE r.id = t.RecordId "
         "AND t.RecordId IN (SELECT id FROM records WHERE Released > 1972) ORDER BY Song",
         {"Neu! 75|It's", "Faust IV|Krautrock"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

TEST_F(SubQueryTest, ExistsAndNotExists) {
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT Title FROM records WHERE EXISTS (SELECT id FROM tracks WHERE Song = 'Pinch') AND Released < 1972",
         {"Tago Mago"}},
        {"SELECT Title FROM records WHERE EXISTS (SELECT id FROM tracks WHERE Song = 'None')", {}},
        {"SELECT Title FROM records WHERE NOT EXISTS (SELECT id FROM tracks WHERE Song = 'None') AND id > 4",
         {"Zuckerzeit"}},
        {"SELECT Title FROM records WHERE NOT EXISTS (SELECT id FROM tracks)", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// A HAVING condition that reads an aggregate is evaluated by the grouping on its own rows,
// where there is no database to run a sub-query in; one that reads only grouping columns is
// a filter of the table below and runs.
TEST_F(SubQueryTest, HavingWithASubQuery) {
    EXPECT_EQ(NativeOf([&] {
                  Select("SELECT RecordId, COUNT(*) FROM tracks GROUP BY RecordId "
                         "HAVING COUNT(*) > (SELECT COUNT(*) FROM records WHERE Artist = 'Can')");
              }),
              55);
    EXPECT_EQ(Select("SELECT RecordId, COUNT(*) AS n FROM tracks GROUP BY RecordId "
                     "HAVING RecordId IN (SELECT id FROM records WHERE Artist = 'Can')"),
              (TRows{"1|3", "2|1"}));
    EXPECT_EQ(Select("SELECT RecordId, COUNT(*) AS n FROM tracks GROUP BY RecordId "
                     "HAVING NOT EXISTS (SELECT id FROM records WHERE Artist = 'None') AND RecordId > 3"),
              (TRows{"4|1"}));
}

TEST_F(SubQueryTest, ScalarErrorsAndInnerErrorsPassOn) {
    const struct {
        const char* sql;
        int native;
    } cases[] = {
        {"SELECT Title FROM records WHERE Released = (SELECT Released FROM records WHERE Artist = 'Can')", 57},
        {"SELECT Title FROM records WHERE Released = (SELECT Released FROM records WHERE Artist = 'None')", 56},
        {"SELECT Title FROM records WHERE id IN (SELECT Nothing FROM tracks)", 33},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeOf([&] { Select(c.sql); }), c.native) << c.sql;
    // The failed evaluation left nothing behind: the same query opens once the data allows it.
    TEasyQuery& q = Query("SELECT Title FROM records WHERE Released = (SELECT Released FROM records WHERE Artist = 'Neu!')");
    q.Open();
    EXPECT_EQ(RowsOf(q), TRows{"Neu! 75"});
}

// The captured text reads back as the tokens written: quotes doubled in texts, "]" doubled
// in bracketed names, qualified names without spaces.
TEST_F(SubQueryTest, SubSelectTextReadsBackAsWritten) {
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT Title FROM records WHERE id IN (SELECT t.RecordId FROM tracks t WHERE t.Song = 'It''s')",
         {"Neu! 75"}},
        {"SELECT Title FROM records WHERE id IN (SELECT [t]]x].RecordId FROM tracks [t]]x] WHERE Song = 'Pinch')",
         {"Ege Bamyasi"}},
        {"SELECT Title FROM records WHERE Released = (SELECT MAX([r]]1].Released) FROM records [r]]1])", {"Neu! 75"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// A wide text parameter inside a sub-select stays wide: LENGTH then counts its characters,
// not the bytes of its narrow form.
TEST_F(SubQueryTest, WideTextParameterStaysWideInASubSelect) {
    const std::u16string greek = u"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1"; // 6 characters
    for (const char* sql : {"SELECT Title FROM records WHERE LENGTH(:p) = 6 AND id = 1",
                            "SELECT Title FROM records WHERE EXISTS (SELECT id FROM records WHERE LENGTH(:p) = 6) "
                            "AND id = 1"}) {
        TEasyQuery& q = Query(sql);
        q.ParamByName("p").SetAsWideString(greek);
        q.Open();
        EXPECT_EQ(RowsOf(q), TRows{"Tago Mago"}) << sql;
    }
}

// The scalar and EXISTS forms run once and keep their first value for the node's life, even
// when the data changes; a failed evaluation keeps nothing, so the next one runs again.
TEST_F(SubQueryTest, ScalarAndExistsKeepTheirFirstValue) {
    TEasyTable records;
    records.SetDatabaseName("coll");
    records.SetTableName("records");
    records.Open();
    TETblExprNodeSubQuery latest(Inner("SELECT MAX(Released) FROM records WHERE Released > 1974"), nullptr, false);
    TETblExprNodeSubQueryExists none(Inner("SELECT id FROM records WHERE Released > 1975"), nullptr, true);
    TETblExprNodeSubQuery only(Inner("SELECT Title FROM records WHERE Released > 1975"), nullptr, false);
    EXPECT_EQ(GetIntegerValue(latest.GetDataValue(&records)), 1975);
    EXPECT_TRUE(GetBooleanValue(none.GetDataValue(&records)));
    EXPECT_EQ(NativeOf([&] { only.GetDataValue(&records); }), 56);
    records.Append();
    records.FieldByName("Title")->SetAsString("Later");
    records.FieldByName("Released")->SetAsInteger(1980);
    records.Post();
    EXPECT_EQ(GetIntegerValue(latest.GetDataValue(&records)), 1975);
    EXPECT_TRUE(GetBooleanValue(none.GetDataValue(&records)));
    EXPECT_EQ(GetStringValue(only.GetDataValue(&records)), "Later");
}

// In the memory database a sub-query opens its tables there too, the outer query's own
// table among them.
TEST_F(SubQueryTest, SubQueriesOfAMemoryQueryReadTheMemoryTables) {
    TEasyTable shelf;
    shelf.SetInMemory(true);
    shelf.SetDatabaseName("MEMORY");
    shelf.SetTableName("shelf");
    shelf.FieldDefs().Add("id", ftAutoInc);
    shelf.FieldDefs().Add("Title", ftString, 40);
    shelf.FieldDefs().Add("Released", ftInteger);
    shelf.CreateTable();
    shelf.Open();
    for (const auto& [title, year] : {std::pair{"Tago Mago", 1971}, {"Neu! 75", 1975}, {"Faust IV", 1973}}) {
        shelf.Append();
        shelf.FieldByName("Title")->SetAsString(title);
        shelf.FieldByName("Released")->SetAsInteger(year);
        shelf.Post();
    }
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT Title FROM shelf WHERE Released = (SELECT MAX(Released) FROM shelf)", {"Neu! 75"}},
        {"SELECT Title FROM shelf s WHERE Released < (SELECT MAX(x.Released) FROM shelf x) ORDER BY Title",
         {"Faust IV", "Tago Mago"}},
        {"SELECT Title FROM shelf WHERE EXISTS (SELECT id FROM shelf WHERE Released > 1974) ORDER BY Title",
         {"Faust IV", "Neu! 75", "Tago Mago"}},
        {"SELECT Title FROM shelf WHERE NOT EXISTS (SELECT id FROM shelf WHERE Released > 1980)",
         {"Tago Mago", "Neu! 75", "Faust IV"}},
        {"SELECT Title FROM shelf WHERE id IN (SELECT id FROM shelf WHERE Released > 1972) ORDER BY Title",
         {"Faust IV", "Neu! 75"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        TEasyQuery q;
        q.SetInMemory(true);
        q.SetDatabaseName("MEMORY");
        q.SetSQL(c.sql);
        EXPECT_EQ(NativeOf([&] { q.Open(); }), 0);
        if (q.Active()) {
            EXPECT_EQ(RowsOf(q), c.rows);
        }
    }
    shelf.Close();
    shelf.DeleteTable();
}

TEST_F(SubQueryTest, NodesWithoutADatasetOrSource) {
    TETblExprNodeSubQuery scalar(Inner("SELECT id FROM records"), nullptr, false);
    TETblExprNodeSubQueryIN in(Inner("SELECT id FROM records"), std::make_unique<TETblExprNodeConst>(), false);
    TETblExprNodeSubQueryExists exists(Inner("SELECT id FROM records"), nullptr, false);
    EXPECT_EQ(NativeOf([&] { scalar.GetDataValue(nullptr); }), 55);
    EXPECT_EQ(NativeOf([&] { in.GetDataValue(nullptr); }), 58);
    EXPECT_EQ(NativeOf([&] { exists.GetDataValue(nullptr); }), 59);
    TEasyTable records;
    records.SetDatabaseName("coll");
    records.SetTableName("records");
    records.Open();
    TETblExprNodeSubQueryIN sourceless(Inner("SELECT id FROM records"), nullptr, false);
    EXPECT_EQ(NativeOf([&] { sourceless.GetDataValue(&records); }), 65);
}

} // namespace
} // namespace zam
