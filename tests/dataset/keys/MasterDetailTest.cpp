// A detail dataset following its master as the catalogue uses it: records with an
// auto-increment id, tracks linked by that id; and links over text keys with NULL and
// empty values, prefixes of one another and quotes.
#include "tests/dataset/keys/DatasetTables.h"

#include "platform/db/DataLinks.h"

#include <algorithm>

namespace zam {
namespace {

using test::ErrorOf;

TEST(MasterConditionText, TermsByTypeAndNull) {
    struct Case {
        std::vector<TMasterTerm> terms;
        const char* text;
    };
    const Case cases[] = {
        {{{"id", ftInteger, false, "42"}}, "([id] = 42)"},
        {{{"name", ftString, false, "O'Neil"}}, "([name] = 'O''Neil')"},
        {{{"id", ftInteger, true, ""}}, "([id] IS NULL )"},
        {{{"name", ftString, false, ""}}, "([name] IS NULL )"},
        {{{"a", ftString, false, "x'y"}, {"b", ftInteger, true, ""}}, "([a] = 'x''y') and ([b] IS NULL)"},
        {{{"a", ftInteger, false, "7"}, {"day", ftDate, false, "2024-02-29"}}, "([a] = 7) and ([day] = '2024-02-29')"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MasterConditionText(c.terms), c.text);
}

class MasterDetail : public test::DatasetTables {
protected:
    // records (auto-increment id, catalogue number) and tracks (the record's id, the
    // catalogue number, a title), indexed as the catalogue has them.
    void CreateCatalogue() {
        CreateTable("records", {{"id", ftAutoInc, 0, false}, {"Title", ftString, 20, false}, {"Cat", ftString, 10, false}},
                    {{"byId", "id", 0, "", ""}});
        CreateTable("tracks", {{"id", ftInteger, 0, false}, {"Cat", ftString, 10, false}, {"Title", ftString, 20, false}},
                    {{"id", "id", 0, "", ""}, {"byCat", "Cat", 0, "", ""}});
    }
    TEasyDataset& Detail(const std::string& indexFields, const std::string& masterFields) {
        TEasyDataset& ds = Dataset("tracks");
        ds.SetIndexFieldNames(indexFields);
        ds.SetMasterFields(masterFields);
        ds.SetMasterSource(&source);
        return ds;
    }
    // Sorted: records with equal keys come in the index's order, which is not asked here.
    static std::string Titles(TEasyDataset& ds) {
        std::vector<std::string> column = Column(ds, "Title");
        std::sort(column.begin(), column.end());
        std::string titles;
        for (const std::string& t : column)
            titles += t + ";";
        return titles;
    }

    TDataSource source;
};

TEST_F(MasterDetail, TracksFollowTheirRecord) {
    CreateCatalogue();
    TEasyDataset& records = Dataset("records");
    records.Open();
    AddRecord(records, {{"Title", "first"}});
    AddRecord(records, {{"Title", "empty"}});
    AddRecord(records, {{"Title", "third"}});
    TEasyDataset& tracks = Dataset("tracks");
    tracks.Open();
    for (const auto& [id, title] : std::vector<std::pair<int32_t, std::string>>{
             {3, "c1"}, {1, "a1"}, {1, "a2"}, {3, "c2"}, {1, "a3"}, {4, "none"}})
        AddRecord(tracks, {{"id", id}, {"Title", title}});

    source.SetDataSet(&records);
    TEasyDataset& display = Detail("id", "id");
    display.Open();
    records.First();
    EXPECT_EQ(Titles(display), "a1;a2;a3;");
    EXPECT_EQ(display.MasterCondition(), "([id] = 1)");
    records.Next();
    EXPECT_EQ(display.RecordCount(), 0) << "a record without tracks shows none";
    EXPECT_TRUE(display.Eof());
    records.Next();
    EXPECT_EQ(Titles(display), "c1;c2;");

    // Append pre-fills the record's id, before the new-record event.
    int32_t idInEvent = 0;
    display.OnNewRecord = [&](TDataSet& ds) { idInEvent = ds.FieldByName("id")->AsInteger(); };
    display.Append();
    EXPECT_EQ(idInEvent, 3);
    display.FieldByName("Title")->SetAsString("c3");
    display.Post();
    EXPECT_EQ(Titles(display), "c1;c2;c3;");
    records.First();
    EXPECT_EQ(Titles(display), "a1;a2;a3;");
    EXPECT_TRUE(records.Locate("id", 2, {}));
    EXPECT_EQ(display.RecordCount(), 0);

    // Closing the master, or taking its data source away, shows every track.
    records.Close();
    EXPECT_EQ(display.RecordCount(), 7);
    records.Open();
    EXPECT_EQ(Titles(display), "a1;a2;a3;");
    display.SetMasterSource(nullptr);
    EXPECT_EQ(display.RecordCount(), 7);
}

TEST_F(MasterDetail, TextKeysCompareWholeAndNullAsksForNull) {
    CreateCatalogue();
    TEasyDataset& records = Dataset("records");
    records.Open();
    for (const char* cat : {"Ab", "Abc", "", "O'Neil", "A", "Ab*"})
        AddRecord(records, {{"Cat", std::string(cat)}});
    TEasyDataset& tracks = Dataset("tracks");
    tracks.Open();
    for (const auto& [cat, title] : std::vector<std::pair<std::string, std::string>>{
             {"Abc", "abc"}, {"Ab", "ab"}, {"", "null"}, {"O'Neil", "oneil"}, {"ab", "lower"}, {"Ab*", "star"}})
        AddRecord(tracks, {{"Cat", cat}, {"Title", title}});

    source.SetDataSet(&records);
    TEasyDataset& display = Detail("Cat", "Cat");
    display.Open();
    const std::pair<int32_t, const char*> expected[] = {
        {1, "ab;"},    // not the longer "Abc", not "ab" in another case
        {2, "abc;"},
        {3, "null;"},  // an empty master value asks for NULL
        {4, "oneil;"},
        {5, ""},       // a prefix of stored keys finds none of them
        {6, "star;"},  // a "*" is a character of the value
    };
    for (const auto& [id, titles] : expected) {
        ASSERT_TRUE(records.Locate("id", id, {}));
        EXPECT_EQ(Titles(display), titles) << "master " << records.FieldByName("Cat")->AsString();
    }
    EXPECT_EQ(display.MasterCondition(), "([Cat] = 'Ab*')");
}

TEST_F(MasterDetail, WhatMovesTheDetailAndWhatDoesNot) {
    CreateCatalogue();
    TEasyDataset& records = Dataset("records");
    records.Open();
    AddRecord(records, {{"Title", "one"}, {"Cat", "X"}});
    TEasyDataset& tracks = Dataset("tracks");
    tracks.Open();
    AddRecord(tracks, {{"id", 1}, {"Cat", "X"}, {"Title", "x"}});
    AddRecord(tracks, {{"id", 1}, {"Cat", "Y"}, {"Title", "y"}});
    source.SetDataSet(&records);
    TEasyDataset& display = Detail("Cat", "Cat");
    display.Open();
    EXPECT_EQ(Titles(display), "x;");
    int refreshes = 0;
    display.BeforeRefresh = [&](TDataSet&) { ++refreshes; };
    records.Edit();
    refreshes = 0;
    records.FieldByName("Title")->SetAsString("renamed");
    EXPECT_EQ(refreshes, 0) << "a field outside the link";
    records.FieldByName("Cat")->SetAsString("Y");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(Titles(display), "y;");
    records.Cancel();
    EXPECT_EQ(Titles(display), "x;");

    // A link the index cannot serve shows every record.
    display.SetMasterFields("Cat;Title");
    EXPECT_FALSE(display.IsMasterDetailUsable());
    EXPECT_EQ(display.RecordCount(), 2);
    display.SetMasterFields("id");
    EXPECT_FALSE(display.IsMasterDetailUsable()) << "a number against a text key";
    EXPECT_EQ(display.RecordCount(), 2);
    EXPECT_NE(ErrorOf([&] { display.SetMasterFields("nothing"); }), "");

    // A master cannot be the detail's own data source.
    TDataSource own;
    own.SetDataSet(&display);
    EXPECT_EQ(ErrorOf([&] { display.SetMasterSource(&own); }), "TEasyDataSet.SetDataSource - Invalid DataSource");
    EXPECT_EQ(display.MasterSource(), &source);
}

// Choosing another index rebuilds the master condition for its key fields, on the
// master's latest values (another writer may have changed the master's record).
TEST_F(MasterDetail, AnIndexChangeFollowsTheMaster) {
    CreateCatalogue();
    TEasyDataset& records = Dataset("records");
    records.Open();
    AddRecord(records, {{"Title", "one"}, {"Cat", "X"}});
    AddRecord(records, {{"Title", "two"}, {"Cat", "Y"}});
    TEasyDataset& tracks = Dataset("tracks");
    tracks.Open();
    for (const auto& [cat, title] : std::vector<std::pair<std::string, std::string>>{
             {"X", "x1"}, {"Y", "y1"}, {"X", "x2"}, {"Z", "z1"}})
        AddRecord(tracks, {{"Cat", cat}, {"Title", title}});
    source.SetDataSet(&records);
    TEasyDataset& display = Detail("", "Cat");
    display.Open();
    records.First();
    EXPECT_EQ(display.RecordCount(), 4) << "the record-id index cannot serve a text link";

    display.SetIndexFieldNames("Cat");
    EXPECT_EQ(Titles(display), "x1;x2;");
    records.Next();
    EXPECT_EQ(Titles(display), "y1;");
    display.SetIndexName("");
    EXPECT_EQ(display.RecordCount(), 4);
    display.SetIndexName("BYCAT");
    EXPECT_EQ(Titles(display), "y1;");
    EXPECT_EQ(display.MasterCondition(), "([Cat] = 'Y')");

    // The master's record changes under it; the next index choice reads it again.
    TEasyDataset& other = Dataset("records");
    other.Open();
    ASSERT_TRUE(other.Locate("Title", "two", {}));
    other.Edit();
    other.FieldByName("Cat")->SetAsString("Z");
    other.Post();
    int scrolls = 0;
    display.AfterScroll = [&](TDataSet&) { ++scrolls; };
    display.ResetIndex();
    EXPECT_EQ(display.RecordCount(), 4);
    display.OpenIndex("byCat", -1);
    EXPECT_EQ(records.FieldByName("Cat")->AsString(), "Z");
    EXPECT_EQ(Titles(display), "z1;");
    EXPECT_GT(scrolls, 0) << "the detail's scroll events tell its followers";

    // A failed choice keeps the index and the master condition in force.
    EXPECT_EQ(ErrorOf([&] { display.OpenIndex("", 9); }),
              "Error in TEasyDataSet.OpenIndex - index number \"9\" not found!");
    EXPECT_EQ(ErrorOf([&] { display.SetIndexName("nothing"); }),
              "Error in TEasyDataSet.OpenIndex - index \"nothing\" not found!");
    EXPECT_EQ(display.IndexName(), "BYCAT") << "the former setting is written back";
    EXPECT_EQ(Titles(display), "z1;");
    records.First();
    EXPECT_EQ(Titles(display), "x1;x2;");
}

// The record-id index takes the place of a ranged index: the range ends with it.
TEST_F(MasterDetail, ResetIndexEndsARange) {
    CreateCatalogue();
    TEasyDataset& tracks = Dataset("tracks", "byCat");
    tracks.Open();
    for (const char* cat : {"B", "A", "C"})
        AddRecord(tracks, {{"Cat", std::string(cat)}, {"Title", std::string(cat)}});
    tracks.SetRange({"B"}, {"C"});
    EXPECT_EQ(Titles(tracks), "B;C;");
    tracks.ResetIndex();
    EXPECT_FALSE(tracks.Ranged());
    EXPECT_EQ(tracks.CurrentIndex(), 0);
    EXPECT_EQ(Column(tracks, "Title"), (std::vector<std::string>{"B", "A", "C"})) << "in record-id order";
}

} // namespace
} // namespace zam
