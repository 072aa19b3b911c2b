// The query component over a folder collection: SELECTs from a single table shown through
// the stored table, joins, computed columns and groupings shown through result tables that
// go away on close, ORDER BY and TOP, SELECT ... INTO, parameters and a detail query
// following its master, and the errors of planning.
#include "tests/sql/CollectionQueries.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/DataLinks.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <memory>

namespace zam {
namespace {

class EasyQueryTest : public test::TCollectionQueries {
protected:
    // Tracks: record 5 has none, record 1 three.
    EasyQueryTest() {
        CreateRecords();
        CreateTracks({{1, "Paperhouse"}, {1, "Mushroom"}, {1, "Oh Yeah"}, {2, "Pinch"}, {3, "Isi"}, {4, "Krautrock"}});
    }

};

using test::NativeOf;
using test::RowsOf;
using test::TRows;

TEST_F(EasyQueryTest, SingleTableSelectShowsTheStoredTable) {
    TEasyQuery& q = Query("SELECT Title, Released FROM records WHERE Artist = 'Can' ORDER BY Released DESC");
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"Ege Bamyasi|1972", "Tago Mago|1971"}));
    EXPECT_EQ(q.ResultTable()->TableName(), "records");
    EXPECT_FALSE(q.ResultTable()->IsTemporaryTable());
    EXPECT_TRUE(q.ReadOnly()); // not live
    q.Close();
    q.SetRequestLive(true);
    q.Open();
    EXPECT_FALSE(q.ReadOnly());
}

TEST_F(EasyQueryTest, ComputedColumnsAndGroupingUseResultTablesThatCloseRemoves) {
    TEasyQuery& q = Query("SELECT Title, Released + 1 AS Later FROM records WHERE Released > 1972");
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"Neu! 75|1976", "Faust IV|1974"}));
    EXPECT_TRUE(q.ReadOnly());
    EXPECT_FALSE(MemoryTables().empty());
    q.Close();
    EXPECT_TRUE(MemoryTables().empty());

    EXPECT_EQ(Select("SELECT Artist, COUNT(*) AS n FROM records GROUP BY Artist ORDER BY Artist"),
              (TRows{"Can|2", "Cluster|1", "Faust|1", "Neu!|1"}));
    queries.clear();
    EXPECT_TRUE(MemoryTables().empty());
}

TEST_F(EasyQueryTest, JoinsWindowsAndOrder) {
    EXPECT_EQ(Select("SELECT r.Title, t.Song FROM records r, tracks t WHERE r.id = t.RecordId AND r.Artist = 'Can' "
                     "ORDER BY Song"),
              (TRows{"Tago Mago|Mushroom", "Tago Mago|Oh Yeah", "Tago Mago|Paperhouse", "Ege Bamyasi|Pinch"}));
    // A record without tracks stays in a left join.
    EXPECT_EQ(Select("SELECT r.Title, t.Song FROM records r LEFT JOIN tracks t ON r.id = t.RecordId "
                     "WHERE r.Artist = 'Cluster'"),
              (TRows{"Zuckerzeit|-"}));
    // The missing side reads as its columns' NULLs, which a text condition takes as text.
    EXPECT_EQ(Select("SELECT r.Title FROM records r LEFT JOIN tracks t ON r.id = t.RecordId "
                     "WHERE t.Song LIKE 'P%' OR t.Song IS NULL ORDER BY Title"),
              (TRows{"Ege Bamyasi", "Tago Mago", "Zuckerzeit"}));
    EXPECT_EQ(Select("SELECT TOP 2, 2 Song FROM tracks ORDER BY Song"), (TRows{"Krautrock", "Mushroom"}));
    EXPECT_EQ(Select("SELECT DISTINCT Artist FROM records ORDER BY Artist"),
              (TRows{"Can", "Cluster", "Faust", "Neu!"}));
}

// USING keys are qualified by each side's alias, so a table joins to itself.
TEST_F(EasyQueryTest, SelfJoinUsingKeysFollowTheAliases) {
    EXPECT_EQ(Select("SELECT a.Title, b.Artist FROM records AS a JOIN records AS b USING (id) "
                     "WHERE a.Artist = 'Can' ORDER BY Title"),
              (TRows{"Ege Bamyasi|Can", "Tago Mago|Can"}));
    EXPECT_EQ(Select("SELECT t.Song FROM tracks t JOIN tracks u USING (RecordId) WHERE u.Song = 'Pinch'"),
              (TRows{"Pinch"}));
}

// A query run again reads the tables its last run left open: it sees what was written
// since, and the handles it keeps never stand in the way of an operation that needs the
// table to itself.
TEST_F(EasyQueryTest, ARunAgainSeesNewRowsAndTheTablesItKeepsStayRemovable) {
    TEasyQuery& q = Query("SELECT Song FROM tracks WHERE RecordId IN (SELECT id FROM records WHERE Artist = 'Can') "
                          "ORDER BY Song");
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"Mushroom", "Oh Yeah", "Paperhouse", "Pinch"}));
    q.Close();
    {
        TEasyTable tracks;
        tracks.SetDatabaseName("coll");
        tracks.SetTableName("tracks");
        tracks.Open();
        tracks.Append();
        tracks.FieldByName("RecordId")->SetAsInteger(2);
        tracks.FieldByName("Song")->SetAsString("Vitamin C");
        tracks.Post();
        tracks.Edit();
        tracks.FieldByName("Song")->SetAsString("Spoon");
        tracks.Post();
    }
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"Mushroom", "Oh Yeah", "Paperhouse", "Pinch", "Spoon"}));
    q.Close();
    Query("CREATE INDEX bySong ON tracks (Song)").ExecSQL();
    Query("DROP TABLE records").ExecSQL();
    EXPECT_NE(NativeOf([&] { q.Open(); }), 0) << "records is gone";
    Query("DROP TABLE tracks").ExecSQL();
}

TEST_F(EasyQueryTest, SelectIntoCopiesByImportOrWritesTheResultDirectly) {
    TEasyQuery& copy = Query("SELECT Title INTO cans FROM records WHERE Artist = 'Can'");
    copy.ExecSQL();
    EXPECT_EQ(Select("SELECT Title FROM cans ORDER BY Title"), (TRows{"Ege Bamyasi", "Tago Mago"}));
    TEasyQuery& joined = Query("SELECT r.Title, t.Song INTO songs FROM records r JOIN tracks t ON r.id = t.RecordId");
    joined.ExecSQL();
    EXPECT_EQ(Select("SELECT COUNT(*) FROM songs"), (TRows{"6"}));
}

// SELECT ... INTO never replaces a table that is there: it raises and leaves that table be.
TEST_F(EasyQueryTest, SelectIntoAnExistingTableRaisesAndKeepsIt) {
    for (const char* sql : {"SELECT Song INTO records FROM tracks",
                            "SELECT r.Title, t.Song INTO records FROM records r JOIN tracks t ON r.id = t.RecordId"}) {
        SCOPED_TRACE(sql);
        std::string message;
        EXPECT_NE(NativeOf([&] { Query(sql).ExecSQL(); }, &message), 0);
        EXPECT_NE(message.find("Cannot create table. Table 'records' already exists"), std::string::npos) << message;
        EXPECT_EQ(Select("SELECT COUNT(*) FROM records"), (TRows{"5"}));
    }
}

// ORDER BY may name any alias of a column the list selects under several.
TEST_F(EasyQueryTest, OrderByEitherAliasOfAColumnSelectedTwice) {
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT Title AS a, Title AS b FROM records WHERE Released > 1971 ORDER BY a",
         {"Ege Bamyasi|Ege Bamyasi", "Faust IV|Faust IV", "Neu! 75|Neu! 75"}},
        {"SELECT Title AS a, Title AS b FROM records WHERE Released > 1971 ORDER BY b DESC",
         {"Neu! 75|Neu! 75", "Faust IV|Faust IV", "Ege Bamyasi|Ege Bamyasi"}},
        {"SELECT Released AS y, Title AS a, Released AS z FROM records WHERE Released > 1971 ORDER BY z DESC",
         {"1975|Neu! 75|1975", "1973|Faust IV|1973", "1972|Ege Bamyasi|1972"}},
        {"SELECT t.Song AS a, t.Song AS b FROM records r, tracks t WHERE r.id = t.RecordId AND r.Artist = 'Can' "
         "ORDER BY a",
         {"Mushroom|Mushroom", "Oh Yeah|Oh Yeah", "Paperhouse|Paperhouse", "Pinch|Pinch"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// Every sort item keeps the direction asked for, the record-id column too: alone, after
// another column, not selected, under an alias, in a window, beside a condition, in a join.
TEST_F(EasyQueryTest, OrderByTheRecordIdFollowsTheAskedDirection) {
    const struct {
        const char* sql;
        TRows rows;
    } cases[] = {
        {"SELECT id FROM records ORDER BY id DESC", {"5", "4", "3", "2", "1"}},
        {"SELECT TOP 3 id FROM records ORDER BY id DESC", {"5", "4", "3"}},
        {"SELECT TOP 2, 2 id FROM records ORDER BY id DESC", {"4", "3"}},
        {"SELECT id FROM records ORDER BY id", {"1", "2", "3", "4", "5"}},
        {"SELECT id FROM records ORDER BY id ASC", {"1", "2", "3", "4", "5"}},
        {"SELECT Title FROM records ORDER BY id DESC",
         {"Zuckerzeit", "Faust IV", "Neu! 75", "Ege Bamyasi", "Tago Mago"}},
        {"SELECT * FROM records WHERE Artist <> 'Can' ORDER BY id DESC",
         {"Cluster|Zuckerzeit|-|5", "Faust|Faust IV|1973|4", "Neu!|Neu! 75|1975|3"}},
        {"SELECT Artist, id FROM records ORDER BY Artist, id DESC",
         {"Can|2", "Can|1", "Cluster|5", "Faust|4", "Neu!|3"}},
        {"SELECT Artist, id FROM records ORDER BY Artist DESC, id DESC",
         {"Neu!|3", "Faust|4", "Cluster|5", "Can|2", "Can|1"}},
        {"SELECT Artist, id FROM records ORDER BY Artist DESC, id", {"Neu!|3", "Faust|4", "Cluster|5", "Can|1", "Can|2"}},
        {"SELECT id AS n, Title FROM records WHERE Artist = 'Can' ORDER BY n DESC", {"2|Ege Bamyasi", "1|Tago Mago"}},
        {"SELECT r.id FROM records r WHERE r.Released > 1971 ORDER BY r.id DESC", {"4", "3", "2"}},
        {"SELECT DISTINCT Artist, id FROM records WHERE Artist = 'Can' ORDER BY id DESC", {"Can|2", "Can|1"}},
        {"SELECT t.id, r.Title FROM records r, tracks t WHERE r.id = t.RecordId AND r.id < 3 ORDER BY t.id DESC",
         {"4|Ege Bamyasi", "3|Tago Mago", "2|Tago Mago", "1|Tago Mago"}},
        {"SELECT RecordId, id FROM tracks ORDER BY RecordId DESC, id DESC",
         {"4|6", "3|5", "2|4", "1|3", "1|2", "1|1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
}

// LENGTH is a keyword: a column of that name is read in brackets, and the word alone is
// the function, which wants its parenthesis (2137).
TEST_F(EasyQueryTest, AColumnNamedAfterAFunctionIsWrittenInBrackets) {
    {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("timings");
        t.FieldDefs().Add("Song", ftString, 40);
        t.FieldDefs().Add("length", ftInteger);
        t.CreateTable();
        t.Open();
        for (const auto& [song, seconds] : {std::pair{"Pinch", 568}, {"Isi", 305}}) {
            t.Append();
            t.FieldByName("Song")->SetAsString(song);
            t.FieldByName("length")->SetAsInteger(seconds);
            t.Post();
        }
    }
    const struct {
        const char* sql;
        TRows rows;
    } read[] = {
        {"SELECT Song, [length] FROM timings ORDER BY [length]", {"Isi|305", "Pinch|568"}},
        {"SELECT Song FROM timings WHERE [length] > 400", {"Pinch"}},
        {"SELECT LENGTH(Song), [length] FROM timings WHERE Song = 'Pinch'", {"5|568"}},
        {"SELECT t.[length] FROM timings t WHERE t.Song = 'Isi'", {"305"}},
    };
    for (const auto& c : read)
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
    for (const char* sql : {"SELECT Song, length FROM timings", "SELECT length FROM timings",
                            "SELECT Song FROM timings WHERE length > 400"})
        EXPECT_EQ(NativeOf([&] { Select(sql); }), 2137) << sql;
}

TEST_F(EasyQueryTest, PlanningErrors) {
    EXPECT_EQ(NativeOf([&] { Select("SELECT Title FROM records ORDER BY Nothing"); }), 1051);
    EXPECT_EQ(NativeOf([&] { Select("SELECT Title FROM records r, records r"); }), 1093);
    EXPECT_EQ(NativeOf([&] { Select("SELECT Nothing FROM records"); }), 33);
    EXPECT_EQ(NativeOf([&] { Select("SELECT Title FROM nothing"); }), 4);
    // A condition no operator of the plan can take is refused, never dropped.
    EXPECT_EQ(NativeOf([&] {
                  Select("SELECT r.Title FROM records r LEFT JOIN tracks t ON r.id = t.RecordId AND id > 2");
              }),
              1069);
    // A failed open leaves the query closed and detached: it can be freed before its database.
    TEasyQuery& failed = Query("SELECT Title FROM records r, tracks r");
    EXPECT_THROW(failed.Open(), ETblException);
    EXPECT_FALSE(failed.Active());
    failed.SetSQL("SELECT Title FROM records WHERE Artist = 'Faust'");
    failed.Open();
    EXPECT_EQ(RowsOf(failed), (TRows{"Faust IV"}));
}

TEST_F(EasyQueryTest, ParametersFollowTheText) {
    TEasyQuery& q = Query("SELECT Title FROM records WHERE Artist = :a AND (Released > :b OR Artist = :a)");
    ASSERT_EQ(q.ParamCount(), 2);
    EXPECT_EQ(q.Params()[0].Name, "a");
    EXPECT_EQ(q.Params()[1].Name, "b");
    q.ParamByName("a").SetAsString("Can");
    q.ParamByName("b").SetAsInteger(1971);
    q.SetSQL("SELECT Title FROM records WHERE Artist = :a ORDER BY Title");
    ASSERT_EQ(q.ParamCount(), 1);
    EXPECT_EQ(q.ParamByName("a").AsString(), "Can"); // the value given before is kept
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"Ege Bamyasi", "Tago Mago"}));
    q.Close();
    q.SetParamCheck(false);
    q.SetSQL("SELECT Title FROM records WHERE Released = :y");
    EXPECT_EQ(q.ParamCount(), 1);
    EXPECT_EQ(q.Params()[0].Name, "a");
}

// The text a run takes is the list's text after every change, longer or shorter than the
// one before, on one line or on several.
TEST_F(EasyQueryTest, TheTextToRunFollowsEveryChangeOfTheList) {
    struct TCase {
        const char* set;
        const char* run;
    };
    const TCase cases[] = {
        {"SELECT Title, Artist, Released FROM records WHERE Released > 1970 ORDER BY Title",
         "SELECT Title, Artist, Released FROM records WHERE Released > 1970 ORDER BY Title\n"},
        {"SELECT Title FROM records", "SELECT Title FROM records\n"},
        {"SELECT Title\r\nFROM records\nORDER BY Title", "SELECT Title\nFROM records\nORDER BY Title\n"},
        {"", ""},
        {"SELECT Artist FROM records", "SELECT Artist FROM records\n"},
    };
    TEasyQuery& q = Query("SELECT * FROM records");
    for (const TCase& c : cases) {
        q.SetSQL(c.set);
        EXPECT_EQ(q.Text(), c.run) << c.set;
        EXPECT_EQ(q.SQL().Text(), c.run) << c.set;
    }
    q.SetSQL("SELECT Title FROM records ORDER BY Title");
    q.Open();
    EXPECT_FALSE(RowsOf(q).empty());
}

// A text on one line set over the last one is compared with it exactly: one that only
// starts or ends like it, or differs in its last character, replaces it. The same text
// changes nothing, also where the list was given another line break or sorted since.
TEST_F(EasyQueryTest, ALineSetOverTheLastOneReplacesItExactly) {
    const char* const texts[] = {
        "SELECT Title FROM records",  "SELECT Title FROM records", "SELECT Title FROM record",
        "SELECT Title FROM recordsX", "SELECT Title FROM recordz",  "SELECT Artist FROM records",
        "SELECT Title FROM records",
    };
    TEasyQuery& q = Query("SELECT * FROM records");
    for (const char* text : texts) {
        q.SetSQL(text);
        EXPECT_EQ(q.Text(), std::string(text) + "\n") << text;
        ASSERT_EQ(q.SQL().Count(), 1) << text;
        EXPECT_EQ(q.SQL().Get(0), text);
    }
    // A line changed through the list itself is the text to run, and set again replaces it.
    q.SQL().Put(0, "SELECT Title FROM records WHERE Released > 1972");
    EXPECT_EQ(q.Text(), "SELECT Title FROM records WHERE Released > 1972\n");
    q.SetSQL("SELECT Title FROM records");
    EXPECT_EQ(q.Text(), "SELECT Title FROM records\n");
    q.Open();
    EXPECT_EQ(RowsOf(q).size(), 5u);

    // Set directly, the list's line break is kept by the same text and reset by another.
    q.SQL().LineBreak = "\r\n";
    q.SetSQL("SELECT Title FROM records");
    EXPECT_TRUE(q.Active()) << "the same text leaves the query open";
    EXPECT_EQ(q.SQL().Text(), "SELECT Title FROM records\r\n");
    q.SetSQL("SELECT Title FROM records WHERE Artist = 'Can'");
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.SQL().Text(), "SELECT Title FROM records WHERE Artist = 'Can'\n");

    // A sorted list takes the new line as well.
    dynamic_cast<TStringList&>(q.SQL()).SetSorted(true);
    q.SetSQL("SELECT Artist FROM records WHERE Artist = 'Can'");
    EXPECT_EQ(q.Text(), "SELECT Artist FROM records WHERE Artist = 'Can'\n");
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"Can", "Can"}));
}

TEST_F(EasyQueryTest, DetailQueryFollowsItsMaster) {
    TEasyTable master;
    master.SetDatabaseName("coll");
    master.SetTableName("records");
    master.Open();
    TDataSource source;
    source.SetDataSet(&master);
    TEasyQuery& tracks = Query("SELECT Song FROM tracks WHERE RecordId = :id ORDER BY Song");
    tracks.SetDataSource(&source);
    tracks.Open();
    EXPECT_EQ(RowsOf(tracks), (TRows{"Mushroom", "Oh Yeah", "Paperhouse"}));
    master.Next();
    EXPECT_EQ(RowsOf(tracks), (TRows{"Pinch"}));
    master.Last();
    EXPECT_TRUE(RowsOf(tracks).empty());
    std::vector<TField*> masterFields, detailFields;
    tracks.GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    EXPECT_EQ(masterFields[0]->FieldName(), "id");

    TDataSource own;
    own.SetDataSet(&tracks);
    EXPECT_EQ(NativeOf([&] { tracks.SetDataSource(&own); }), 1056);
}

TEST_F(EasyQueryTest, ScriptShowsItsLastSelect) {
    TEasyQuery& q = Query("SELECT Title FROM records; SELECT Song FROM tracks WHERE RecordId = 2");
    q.Open();
    EXPECT_EQ(RowsOf(q), (TRows{"Pinch"}));
}

} // namespace
} // namespace zam
