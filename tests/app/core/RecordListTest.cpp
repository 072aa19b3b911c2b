// The record list built from a real collection: layouts, the SELECT, group rows, the
// alphabet, the search list and the cover items with their pictures and grade icons.
#include "app/core/RecordList.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/SysUtils.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zam::app {
namespace {

using TValues = std::map<std::string, std::string>;

using test::TEngineRun;

// The description matters where a layout is refused, because the message quotes it; the other
// tests keep the default.
TListLayout Layout(std::vector<TListColumn> Columns, const std::string& Description = "Test") {
    TListLayout layout;
    layout.Description = Description;
    layout.Active = true;
    layout.Columns = std::move(Columns);
    return layout;
}

// A collection with the four tables, filled by each test.
class RecordListTest : public ::testing::Test {
protected:
    // Sets up an empty collection on disk. The database gets its name and file before the tables
    // are made, because the tables, the query and the images table find it by the name
    // "Collection".
    RecordListTest() {
        std::filesystem::create_directories(pictures);
        database.SetDatabaseName("Collection");
        database.SetDatabaseFileName(dir / "Test.edb");
        database.CreateDatabase();
        Make("records", [](TEasyTable& t) {
            auto& f = t.FieldDefs();
            f.Add("cat", ftString, 140);
            f.Add("title", ftString, 200);
            f.Add("artist", ftString, 120);
            f.Add("label", ftString, 120);
            f.Add("country", ftString, 12);
            f.Add("released", ftString, 16);
            f.Add("genre", ftString, 80);
            f.Add("records", ftInteger);
            f.Add("gradecover", ftString, 80);
            f.Add("gradevinyl", ftString, 80);
            // Numbers the records in the order they are appended, from 1. The expected ids in the
            // tests rest on this, so the order of the rows passed to Records matters.
            f.Add("id", ftAutoInc);
            f.Add("NOTE", ftString, 500);
        });
        Make("tracks", [](TEasyTable& t) {
            t.FieldDefs().Add("id", ftInteger);
            t.FieldDefs().Add("title", ftString, 200);
            t.IndexDefs().Add("id", "id", 0);
        });
        Make("images", [](TEasyTable& t) {
            t.FieldDefs().Add("id", ftInteger);
            t.FieldDefs().Add("image", ftString, 255);
            t.FieldDefs().Add("tag", ftString, 20);
        });
        // A layout is one row with eleven pairs of fields, Field1 and Field1node up to Field11 and
        // Field11node: the column's name and its grouping mark.
        Make("grouporder", [](TEasyTable& t) {
            t.FieldDefs().Add("description", ftString, 80);
            t.FieldDefs().Add("active", ftInteger);
            for (int k = 1; k <= 11; ++k) {
                t.FieldDefs().Add("Field" + std::to_string(k), ftString, 40);
                t.FieldDefs().Add("Field" + std::to_string(k) + "node", ftString, 4);
            }
        });
        // The query and the images table are only pointed at the database here and stay closed;
        // Build hands them to BuildRecordList.
        query.SetDatabaseName("Collection");
        images.SetDatabaseName("Collection");
        images.SetTableName("images");
    }
    // Closes the users of the database before the database itself, while the engine and the folder
    // still exist.
    ~RecordListTest() override {
        query.Close();
        images.Close();
        database.Close();
    }

    // Creates one table through a short-lived table object. Define must add the fields and indexes
    // before CreateTable, which makes the table from them.
    template <class F>
    void Make(const std::string& Name, F Define) {
        TEasyTable t;
        t.SetDatabaseName("Collection");
        t.SetTableName(Name);
        Define(t);
        t.CreateTable();
    }

    // Sets values as text whatever the field's type, so "1" also serves for the integer fields id
    // and active. Fields a row does not name are not set, which is how the tests leave out an
    // artist, a picture or a layout column.
    void Append(const std::string& Table, const std::vector<TValues>& Rows) {
        TEasyTable t;
        t.SetDatabaseName("Collection");
        t.SetTableName(Table);
        t.Open();
        for (const TValues& row : Rows) {
            t.Append();
            for (const auto& [name, value] : row)
                t.FieldByName(name)->SetAsString(value);
            t.Post();
        }
        t.Close();
    }

    // Adds the records in order (ids 1, 2, ...).
    void Records(const std::vector<TValues>& Rows) { Append("records", Rows); }

    // The content is no real JPEG. The tests compare only the path of a cover item, so a file of
    // that name in the picture folder is enough.
    void Picture(const std::string& Name) { test::WriteWholeFile((pictures / Name).string(), "jpeg"); }

    // Counts through its own table object, independent of the query and of any list built before.
    int RecordCount() {
        TEasyTable t;
        t.SetDatabaseName("Collection");
        t.SetTableName("records");
        t.Open();
        const int count = t.RecordCount();
        t.Close();
        return count;
    }

    // Builds with the fixture's query and images table, so a test can look afterwards at whether
    // they were closed.
    TRecordList Build(const TListLayout& L) { return BuildRecordList(query, images, pictures, L); }

    // The order of these members matters: pictures is computed from dir, and members are destroyed
    // in reverse, so the database objects go before the engine and the folder goes last.
    test::TTempFolder dir;
    const std::filesystem::path pictures = dir.Path / "pictures" / "Test";
    TEngineRun engine;
    TEasyDatabase database;
    TEasyQuery query;
    TEasyTable images;
};

// The cells of a list as text, one row a line: cells separated by "|", a merged cell
// followed by "*span", the hidden id last.
std::vector<std::string> Shown(const TRecordList& List) {
    std::vector<std::string> lines;
    for (const auto& row : List.Rows) {
        std::string line;
        for (size_t j = 0; j < row.size(); ++j) {
            if (j)
                line += "|";
            line += row[j].Text;
            // A span of 1 is left out to keep the lines short. A group row over four shown columns
            // reads "<B>Abba</B>*4||||": five cells with the hidden id, all but the first empty.
            if (row[j].Span != 1)
                line += "*" + std::to_string(row[j].Span);
        }
        lines.push_back(line);
    }
    return lines;
}

// Writes a button as letter@row, where the row is an index into Rows, from 0 and with group rows
// counted.
std::vector<std::string> Letters(const TRecordList& List) {
    std::vector<std::string> letters;
    for (const auto& button : List.Alphabet)
        letters.push_back(button.Letter + "@" + std::to_string(button.Row));
    return letters;
}

// With five columns artist, label, title, released, country, the columns title and released are
// left out, giving artist, label, country. With three or fewer, only the last column is left to
// sort by. The tests below that expect rows in a certain order depend on this rule.
TEST(RecordListSql, OrderByLeavesOutTheTwoColumnsBeforeTheLast) {
    const struct {
        std::vector<std::string> columns;
        std::vector<std::string> orderBy;
    } cases[] = {
        {{"artist"}, {"artist"}},
        {{"artist", "title"}, {"title"}},
        {{"artist", "title", "released"}, {"released"}},
        {{"artist", "title", "released", "country"}, {"artist, ", "country"}},
        {{"artist", "label", "title", "released", "country"}, {"artist, ", "label, ", "country"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns.size());
        std::vector<TListColumn> columns;
        // The statement comes as pieces, and the comparison is exact: a piece for a column carries
        // its own comma and space, also in the ORDER BY part, where only the last column has none.
        std::vector<std::string> expected = {"SELECT "};
        for (const auto& name : c.columns) {
            columns.push_back({name, false});
            expected.push_back(name + ", ");
        }
        // The two grades and the id are selected after the layout's columns, whatever the layout,
        // so no comma may be missing before them.
        expected.push_back("gradecover, gradevinyl, id FROM Records ORDER BY ");
        expected.insert(expected.end(), c.orderBy.begin(), c.orderBy.end());
        EXPECT_EQ(RecordListSqlLines(Layout(columns)), expected);
    }
    // Without a column there is nothing to order by, so an empty layout throws instead of giving a
    // broken statement.
    EXPECT_THROW(RecordListSqlLines(Layout({})), Exception);
}

// The result is a whole UTF-8 character, not a byte: the euro sign keeps its three bytes. A
// capital with an accent becomes its base letter, while a small one is returned unchanged, because
// only a to z are raised. An empty value gives an empty string.
TEST(RecordListAlphabet, FirstCharacterWithCapitalsMappedAndOnlyAToZRaised) {
    // Some literals are cut in two because a hex escape takes in all hex digits that follow:
    // without the cut, the "d" of "dith" would become part of \x89.
    const struct {
        const char* value;
        const char* button;
    } cases[] = {
        {"abba", "A"},
        {"Beatles", "B"},
        {"\xC3\x89"
         "dith Piaf",
         "E"},
        {"\xC3\x88ve", "E"},
        {"\xC3\x9C"
         "ber",
         "U"},
        {"\xC3\x84rzte", "A"},
        {"\xC3\x96l", "O"},
        {"\xC3\xA9lan", "\xC3\xA9"},
        {"\xC3\xBC"
         "ber",
         "\xC3\xBC"},
        {"42nd Street", "4"},
        {"", ""},
        {"\xE2\x82\xAC uro", "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(AlphabetCharacter(c.value), c.button);
    }
}

// The first layout has no Field4, so its Field5 "country" must not be read, and the blanks around
// "released" must be trimmed. The third is marked active too, to show which mark counts.
TEST_F(RecordListTest, LayoutsInTableOrderWithTheActiveOne) {
    Append("grouporder", {
                             {{"description", "Artist / Title"},
                              {"active", "0"},
                              {"Field1", "artist"},
                              {"Field1node", "1"},
                              {"Field2", "title"},
                              {"Field3", " released "},
                              {"Field3node", "0"},
                              {"Field5", "country"}},
                             {{"description", "Label"},
                              {"active", "1"},
                              {"Field1", "label"},
                              {"Field1node", "1"},
                              {"Field2", "artist"},
                              {"Field2node", "yes"}},
                             {{"description", "Also marked"}, {"active", "1"}, {"Field1", "genre"}},
                         });
    // All eleven columns: the last one is read too.
    TValues wide = {{"description", "Wide"}, {"active", "0"}};
    // The names c1 to c11 are no fields of the records table: reading a layout does not check its
    // columns, that is left to CheckLayoutColumns.
    for (int k = 1; k <= 11; ++k)
        wide["Field" + std::to_string(k)] = "c" + std::to_string(k);
    wide["Field11node"] = "1";
    Append("grouporder", {wide});

    TEasyTable groupOrder;
    groupOrder.SetDatabaseName("Collection");
    groupOrder.SetTableName("grouporder");
    const TListLayouts read = ReadLayouts(groupOrder);
    EXPECT_FALSE(groupOrder.Active()) << "closed again as it was found";

    ASSERT_EQ(read.Layouts.size(), 4u);
    // InUse is an index into Layouts. Rows 1 and 2 are both marked active, and the first of them
    // is taken.
    EXPECT_EQ(read.InUse, 1);
    // Puts the columns in one string, a grouping column marked by "+", so that names, order and
    // marks are compared at once.
    auto columns = [](const TListLayout& l) {
        std::string text;
        for (const auto& c : l.Columns)
            text += c.Name + (c.Grouping ? "+ " : " ");
        return text;
    };
    EXPECT_EQ(read.Layouts[0].Description, "Artist / Title");
    EXPECT_FALSE(read.Layouts[0].Active);
    EXPECT_EQ(columns(read.Layouts[0]), "artist+ title released ") << "the first empty field ends the list";
    EXPECT_EQ(read.Layouts[1].Description, "Label");
    EXPECT_TRUE(read.Layouts[1].Active);
    EXPECT_EQ(columns(read.Layouts[1]), "label+ artist ") << "only \"1\" makes a grouping column";
    EXPECT_TRUE(read.Layouts[2].Active);
    EXPECT_EQ(columns(read.Layouts[3]), "c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11+ ");

    // No layout marked active: the first one is used.
    groupOrder.Open();
    // Takes the mark off all the rows and leaves the table open, which sets up both checks below:
    // the fallback to layout 0 and the table staying open.
    for (groupOrder.First(); !groupOrder.Eof(); groupOrder.Next()) {
        groupOrder.Edit();
        groupOrder.FieldByName("active")->SetAsInteger(0);
        groupOrder.Post();
    }
    const TListLayouts none = ReadLayouts(groupOrder);
    EXPECT_TRUE(groupOrder.Active()) << "left open as it was found";
    EXPECT_EQ(none.InUse, 0);
    groupOrder.Close();
}

// Column names go into the SQL text as they stand, so a name must equal a field of the table. Case
// does not matter, but "artist " with its blank is refused; ReadLayouts has trimmed the names by
// then.
TEST(RecordListLayoutCheck, OnlyRecordFieldsReachTheStatement) {
    const std::vector<std::string> fields = {"artist", "title", "released", "country", "gradecover", "id"};
    const struct {
        std::vector<std::string> columns;
        std::vector<std::string> messageParts; // empty: accepted
    } cases[] = {
        {{"artist", "title"}, {}},
        {{"Artist", "TITLE", "id"}, {}},
        {{}, {"\"Jazz\"", "no columns"}},
        {{"artist", "colour"}, {"\"Jazz\"", "\"colour\"", "not a field"}},
        {{"artist", "id FROM records; DELETE FROM records --"}, {"\"Jazz\"", "DELETE FROM records"}},
        {{"artist "}, {"\"artist \""}},
    };
    for (const auto& c : cases) {
        std::vector<TListColumn> columns;
        for (const auto& name : c.columns)
            columns.push_back({name, false});
        const std::string message = CheckLayoutColumns(Layout(columns, "Jazz"), fields);
        SCOPED_TRACE(message);
        // An empty message means accepted, so a case without message parts must give an empty
        // message and any other case must not.
        EXPECT_EQ(message.empty(), c.messageParts.empty());
        for (const auto& part : c.messageParts)
            EXPECT_NE(message.find(part), std::string::npos) << part;
    }
}

// A layout that does not fit the records table is refused with its message before any
// statement runs: the records are still all there.
TEST_F(RecordListTest, UnfitLayoutIsRefusedBeforeTheStatement) {
    // Two records are there so that a DELETE slipped in through a column name would show in the
    // count at the end.
    Records({{{"artist", "Abba"}}, {{"artist", "Beatles"}}});
    const struct {
        TListLayout layout;
        const char* part;
    } cases[] = {
        {Layout({}, "Empty"), "\"Empty\" has no columns"},
        {Layout({{"artist", true}, {"id FROM Records; DELETE FROM Records; SELECT id", false}}, "Bad"),
         "\"id FROM Records; DELETE FROM Records; SELECT id\", which is not a field"},
    };
    for (const auto& c : cases) {
        try {
            Build(c.layout);
            // Reached only when Build did not throw. It records the failure without leaving the
            // test, so the next layout and the count are still checked.
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(RecordCount(), 2);
}

// Four columns sort by artist, then country, so Arrival (SE) comes before Waterloo (UK) although
// it was added later. The artist stands in the group row only; the record rows leave that cell
// empty and end with the id.
TEST_F(RecordListTest, OneGroupingLevel) {
    Records({
        {{"artist", "Beatles"}, {"title", "Help"}, {"released", "1965"}, {"country", "UK"}},
        {{"artist", "Abba"}, {"title", "Waterloo"}, {"released", "1974"}, {"country", "UK"}},
        {{"artist", "Abba"}, {"title", "Arrival"}, {"released", "1976"}, {"country", "SE"}},
    });
    const TRecordList list =
        Build(Layout({{"artist", true}, {"title", false}, {"released", false}, {"country", false}}));
    EXPECT_EQ(Shown(list), (std::vector<std::string>{
                               "<B>Abba</B>*4||||",
                               "|Arrival|1976|SE|3",
                               "|Waterloo|1974|UK|2",
                               "<B>Beatles</B>*4||||",
                               "|Help|1965|UK|1",
                           }));
    EXPECT_TRUE(list.IsGroupRow(0));
    EXPECT_FALSE(list.IsGroupRow(1));
    // The rows count the group rows: Abba's group takes rows 0 to 2, so the B button points to row
    // 3, the group row of Beatles.
    EXPECT_EQ(Letters(list), (std::vector<std::string>{"A@0", "B@3"}));
    // An entry is the group's value, the sign § (C2 A7 in UTF-8) and the row of its group row. The
    // digits stand in a literal of their own because they would otherwise extend the hex escape.
    EXPECT_EQ(list.SearchList, (std::vector<std::string>{"Abba\xC2\xA7"
                                                         "0",
                                                         "Beatles\xC2\xA7"
                                                         "3"}));
    // There is one cover item for a record and none for a group row, in the order of the list and
    // not of the ids.
    ASSERT_EQ(list.Covers.size(), 3u);
    EXPECT_EQ(list.Covers[0].Id, 3);
    EXPECT_EQ(list.Covers[2].Id, 1);
}

// Ordered by the title alone (three columns): a record whose first grouping value
// changes while its second equals the previous record's gets a group row for the first
// column only; each grouping column is compared with its own last value.
TEST_F(RecordListTest, TwoGroupingLevels) {
    Records({
        {{"artist", "Abba"}, {"genre", "Pop"}, {"title", "Arrival"}},
        {{"artist", "Beatles"}, {"genre", "Pop"}, {"title", "Help"}},
        {{"artist", "Beatles"}, {"genre", "Rock"}, {"title", "Revolver"}},
        {{"artist", "Beatles"}, {"genre", "Rock"}, {"title", "Rubber Soul"}},
        {{"artist", "Abba"}, {"genre", "Pop"}, {"title", "Waterloo"}},
    });
    // Help changes the artist but not the genre, so only Beatles gets a group row; Revolver
    // changes the genre alone. Waterloo changes both, so Abba and Pop appear again, from row 8. A
    // group row spans from its own column to the last shown one: 3 cells for the artist, 2 for the
    // genre.
    const TRecordList list = Build(Layout({{"artist", true}, {"genre", true}, {"title", false}}));
    EXPECT_EQ(Shown(list), (std::vector<std::string>{
                               "<B>Abba</B>*3|||",
                               "|Pop*2||",
                               "||Arrival|1",
                               "<B>Beatles</B>*3|||",
                               "||Help|2",
                               "|Rock*2||",
                               "||Revolver|3",
                               "||Rubber Soul|4",
                               "<B>Abba</B>*3|||",
                               "|Pop*2||",
                               "||Waterloo|5",
                           }));
    EXPECT_EQ(Letters(list), (std::vector<std::string>{"A@0", "B@3", "A@8"}));
    // The search list is sorted by its text, unlike the alphabet, which keeps the order of the
    // rows: Abba at row 8 comes before Beatles at row 3.
    EXPECT_EQ(list.SearchList, (std::vector<std::string>{"Abba\xC2\xA7"
                                                         "0",
                                                         "Abba\xC2\xA7"
                                                         "8",
                                                         "Beatles\xC2\xA7"
                                                         "3"}));
}

// A first value equal to the text the grouping starts from still gets its group row.
TEST_F(RecordListTest, FirstRecordAlwaysStartsItsGroups) {
    Records({{{"artist", "Start"}, {"title", "Hit"}}, {{"artist", "Start"}, {"title", "Miss"}}});
    // Two columns sort by the title, so Hit comes first and opens the group; Miss has the same
    // artist and adds no second group row.
    const TRecordList list = Build(Layout({{"artist", true}, {"title", false}}));
    EXPECT_EQ(Shown(list), (std::vector<std::string>{"<B>Start</B>*2||", "|Hit|1", "|Miss|2"}));
}

// Ordered by the title, the first column's letters come as they change: the same letter
// can come back, a lower-case accented letter stays lower-case, mapped capitals join
// their base letter.
TEST_F(RecordListTest, AlphabetFollowsTheRowsAsTheyCome) {
    Records({
        {{"artist", "Abba"}, {"title", "A1"}},
        {{"artist", "beatles"}, {"title", "A2"}},
        {{"artist", "Bowie"}, {"title", "A3"}},
        {{"artist", "abba"}, {"title", "A4"}},
        {{"artist", "\xC3\xA9lan"}, {"title", "A5"}},
        {{"artist", "\xC3\x89"
                    "dith"},
         {"title", "A6"}},
        {{"artist", "Elvis"}, {"title", "A7"}},
    });
    // There is no grouping column, so the row numbers are those of the records. A button is added
    // only when the letter differs from the one before: Bowie follows beatles and Elvis follows
    // Édith without a new one, while abba in row 3 brings A back.
    const TRecordList list = Build(Layout({{"artist", false}, {"title", false}}));
    EXPECT_EQ(Letters(list), (std::vector<std::string>{"A@0", "B@1", "A@3", "\xC3\xA9@4", "E@5"}));
    EXPECT_TRUE(list.SearchList.empty()) << "no grouping column";
    EXPECT_EQ(list.Rows.size(), 7u);
}

// Each case is one record with its images rows and files. Grades and tags are compared exactly:
// "mint", "EXCELLENT " with its blank and the tag "Front" do not match. Of two front pictures the
// first row counts, 4a.jpg, although a back picture stands before it.
TEST_F(RecordListTest, CoverItemsWithTheirFrontPictureAndGradeIcons) {
    const struct {
        const char* gradeCover;
        const char* gradeVinyl;
        std::vector<TValues> images;
        std::vector<const char*> files; // picture files that exist
        const char* expectedPicture;    // nullptr: none
        // The icon of the cover comes first, then that of the vinyl. A grade without an icon adds
        // nothing, so "WORN / FAIR" with an empty vinyl grade gives the single entry 8.
        std::vector<int> expectedIcons;
    } cases[] = {
        {"MINT", "MINT", {{{"image", "1.jpg"}, {"tag", "front"}}}, {"1.jpg"}, "1.jpg", {0, 0}},
        {"WORN / FAIR", "", {}, {}, nullptr, {8}},
        {"Not Graded", "Not Graded", {{{"image", "3b.jpg"}, {"tag", "back"}}}, {"3b.jpg"}, nullptr, {}},
        {"GOOD",
         "EXCELLENT",
         {{{"image", "4b.jpg"}, {"tag", "back"}},
          {{"image", "4a.jpg"}, {"tag", "front"}},
          {{"image", "4c.jpg"}, {"tag", "front"}}},
         {"4a.jpg", "4b.jpg", "4c.jpg"},
         "4a.jpg",
         {7, 2}},
        // The picture file is gone: the item stays, without its picture.
        {"mint", "EXCELLENT ", {{{"image", "gone.jpg"}, {"tag", "front"}}}, {}, nullptr, {}},
        // A name that would leave the picture folder is no picture.
        {"", "VERY GOOD MINUS", {{{"image", "../../Test.edb"}, {"tag", "front"}}}, {}, nullptr, {5}},
        {"GOOD PLUS", "VERY GOOD PLUS", {{{"image", "7.jpg"}, {"tag", "Front"}}}, {"7.jpg"}, nullptr, {6, 3}},
        // A folder of that name in the picture folder is no picture file.
        {"MINT", "", {{{"image", "8.jpg"}, {"tag", "front"}}}, {}, nullptr, {0}},
    };
    // The rows are gathered first and then appended in one go, so the number counted here is the
    // id the record gets from the table.
    std::vector<TValues> records;
    std::vector<TValues> imageRows;
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        // The artist makes the list's order follow the cases, A1 to A8. With ten or more cases
        // this would break, because the text "A10" sorts before "A2".
        records.push_back(
            {{"artist", "A" + std::to_string(id)}, {"gradecover", c.gradeCover}, {"gradevinyl", c.gradeVinyl}});
        // The row is copied because the cases are const and the id has to be added to it.
        for (TValues row : c.images) {
            row["id"] = std::to_string(id);
            imageRows.push_back(row);
        }
        for (const char* file : c.files)
            Picture(file);
    }
    // The path exists but is a folder, so looking only for the name would wrongly give case 8 a
    // picture.
    std::filesystem::create_directory(pictures / "8.jpg");
    // Pictures of other records, before and after, do not mix in.
    imageRows.insert(imageRows.begin(), TValues{{"id", "99"}, {"image", "1.jpg"}, {"tag", "front"}});
    Records(records);
    Append("images", imageRows);

    // A single column sorts by artist and makes no groups, so Covers[i] belongs to cases[i].
    const TRecordList list = Build(Layout({{"artist", false}}));
    ASSERT_EQ(list.Covers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const TCoverItem& item = list.Covers[i];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(item.Id, int(i + 1));
        // In the sixth case "../../Test.edb" leads from the picture folder to the collection's own
        // database file, which does exist. It must be refused for its name, not for a missing
        // file.
        if (c.expectedPicture)
            EXPECT_EQ(item.Picture, std::optional<std::filesystem::path>(pictures / c.expectedPicture));
        else
            EXPECT_EQ(item.Picture, std::nullopt);
        EXPECT_EQ(item.GradeIcons, c.expectedIcons);
    }
    EXPECT_FALSE(images.Active()) << "the images table is closed again";
}

// Without records there is not even a group row. The number of shown columns still comes from the
// layout, without the hidden id, and the query must be closed on this path as well.
TEST_F(RecordListTest, EmptyCollectionGivesAnEmptyList) {
    const TRecordList list = Build(Layout({{"artist", true}, {"title", false}}));
    EXPECT_TRUE(list.Rows.empty());
    EXPECT_TRUE(list.Alphabet.empty());
    EXPECT_TRUE(list.SearchList.empty());
    EXPECT_TRUE(list.Covers.empty());
    EXPECT_EQ(list.ShownColumns(), 2);
    EXPECT_FALSE(query.Active());
}

} // namespace
} // namespace zam::app
