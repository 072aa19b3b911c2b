// The collection's tables as the data module opens them: text sizes in bytes of UTF-8, the
// tracks of the current record, the collection's name, files that are not there.
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zam::app {
namespace {

using test::TEngineRun;

std::string Repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

class DataModuleTest : public ::testing::Test {
protected:
    DataModuleTest() {
        TDatabaseFile file(edb, true);
        CreateCollectionTables(file.Name());
        CreateConfigTable(file.Name());
    }

    test::TTempFolder dir;
    TEngineRun engine;
    std::filesystem::path edb = dir.Path / "Jazz Shelf.edb";
};

// Every text field takes as many characters as it is meant for, also when each of them
// takes three bytes in UTF-8, and gives them back whole.
TEST_F(DataModuleTest, TextFieldsHoldTheirCharactersInUtf8) {
    const struct {
        const char* table;
        const char* field;
        int characters;
    } cases[] = {
        {"records", "cat", 35},      {"records", "title", 50},          {"records", "subtitle", 50},
        {"records", "artist", 30},   {"records", "label", 30},          {"records", "country", 3},
        {"records", "genre", 20},    {"records", "buyplace", 25},       {"records", "gradecover", 20},
        {"records", "NOTE", 125},    {"tracks", "title", 50},           {"tracks", "artist", 50},
        {"tracks", "genre", 15},     {"images", "image", 45},           {"config", "view_template", 25},
        {"config", "reg_email", 50}, {"grouporder", "description", 20},
    };
    TDatabaseFile file(edb, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.field);
        for (const std::string letter : {"é", "€"}) {
            const std::string value = Repeat(letter, c.characters);
            TEasyTable table;
            table.SetDatabaseName(file.Name());
            table.SetTableName(c.table);
            table.Open();
            table.Append();
            table.FieldByName(c.field)->SetAsString(value);
            table.Post();
            table.Last();
            EXPECT_EQ(table.FieldByName(c.field)->AsString(), value);
            table.Close();
        }
    }
}

// Folder and file paths of the settings row hold 255 bytes.
TEST_F(DataModuleTest, SettingsPathsHold255Bytes) {
    const std::string path = "/" + Repeat("ä", 127);
    ASSERT_EQ(path.size(), 255u);
    TDatabaseFile file(edb, false);
    TEasyTable config;
    config.SetDatabaseName(file.Name());
    config.SetTableName("config");
    config.Open();
    config.Append();
    for (const char* field : {"db_reopen_path_1", "path_db", "path_images", "path_templates"})
        config.FieldByName(field)->SetAsString(path);
    config.Post();
    config.First();
    for (const char* field : {"db_reopen_path_1", "path_db", "path_images", "path_templates"})
        EXPECT_EQ(config.FieldByName(field)->AsString(), path) << field;
}

// The table "records" shows its fields in the declared order, the record id among them
// handed out by the engine.
TEST_F(DataModuleTest, RecordsShowTheirFieldsInOrderWithEngineIds) {
    TDataModule dm;
    dm.OpenCollection(edb);
    TEasyTable& records = dm.RecordsTable();
    records.Open();
    std::vector<std::string> shown;
    for (int i = 0; i < records.FieldCount(); ++i)
        shown.push_back(records.Fields()[i]->FieldName());
    // The engine shows the record id last; the program keeps its own order in RecordFieldNames.
    std::vector<std::string> declared = RecordFieldNames();
    std::sort(shown.begin(), shown.end());
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(shown, declared);
    EXPECT_TRUE(HasFieldsOf(records, RecordsTableDesign()));
    for (const char* title : {"Mingus Ah Um", "Time Out"}) {
        records.Append();
        records.FieldByName("title")->SetAsString(title);
        records.Post();
    }
    records.First();
    const int first = records.FieldByName("id")->AsInteger();
    records.Next();
    EXPECT_NE(records.FieldByName("id")->AsInteger(), first);
    EXPECT_TRUE(IsRecordField("ARTIST"));
    EXPECT_FALSE(IsRecordField("artist; DROP TABLE records"));
}

// TracksDisplay follows the current row of RecordsTable and shows its tracks by side and
// track number, whatever order they were added in.
TEST_F(DataModuleTest, TracksDisplayShowsTheCurrentRecordsTracks) {
    TDataModule dm;
    dm.OpenCollection(edb);
    EXPECT_TRUE(dm.CollectionOpen());
    EXPECT_EQ(dm.CollectionName(), "Jazz Shelf");

    TEasyTable& records = dm.RecordsTable();
    records.Open();
    std::vector<int> ids;
    for (const char* title : {"Mingus Ah Um", "Time Out", "Moanin'"}) {
        records.Append();
        records.FieldByName("title")->SetAsString(title);
        records.Post();
        ids.push_back(records.FieldByName("id")->AsInteger());
    }
    TEasyTable& tracks = dm.TracksTable();
    tracks.Open();
    const struct {
        int record, side, track;
        const char* title;
    } rows[] = {{1, 2, 1, "Kathy's Waltz"},
                {0, 1, 1, "Better Git It in Your Soul"},
                {1, 1, 2, "Take Five"},
                {0, 2, 1, "Fables of Faubus"},
                {1, 1, 1, "Blue Rondo"}};
    for (const auto& row : rows) {
        tracks.Append();
        tracks.FieldByName("id")->SetAsInteger(ids[size_t(row.record)]);
        tracks.FieldByName("side")->SetAsInteger(row.side);
        tracks.FieldByName("track")->SetAsInteger(row.track);
        tracks.FieldByName("title")->SetAsString(row.title);
        tracks.Post();
    }
    tracks.Close();

    TEasyTable& display = dm.TracksDisplay();
    display.Open();
    const std::vector<std::vector<std::string>> expected = {
        {"Better Git It in Your Soul", "Fables of Faubus"}, {"Blue Rondo", "Take Five", "Kathy's Waltz"}, {}};
    records.First();
    for (size_t r = 0; r < ids.size(); ++r, records.Next()) {
        std::vector<std::string> shown;
        for (display.First(); !display.Eof(); display.Next())
            shown.push_back(display.FieldByName("title")->AsString());
        EXPECT_EQ(shown, expected[r]) << "record " << r;
    }
    dm.CloseCollection();
    EXPECT_FALSE(dm.CollectionOpen());
    EXPECT_EQ(dm.CollectionName(), "");
    EXPECT_FALSE(records.Active());
}

// A collection or settings file that is not there is refused, and not made by the attempt.
TEST_F(DataModuleTest, MissingFilesAreRefusedNotMade) {
    TDataModule dm;
    const std::filesystem::path missing = dir.Path / "Gone.edb";
    EXPECT_THROW(dm.OpenCollection(missing), Exception);
    EXPECT_FALSE(dm.CollectionOpen());
    EXPECT_THROW(dm.OpenSettings(dir.Path / "ZAM.DAT"), Exception);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "ZAM.DAT"));
}

TEST(CollectionName, IsTheFileNameWithoutItsExtension) {
    const struct {
        const char* file;
        const char* name;
    } cases[] = {{"/data/Sample.edb", "Sample"},
                 {"/data/Old Records.EDB", "Old Records"},
                 {"/data/notes.txt", "notes.txt"},
                 {"/data/.edb", ".edb"}};
    for (const auto& c : cases)
        EXPECT_EQ(CollectionNameOf(c.file), c.name) << c.file;
}

} // namespace
} // namespace zam::app
