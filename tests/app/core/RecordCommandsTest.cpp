// The record commands' work on a real collection: a record's tracks, "images" rows and
// picture files removed (also when the files are already gone), a record deleted with all it
// owns while its neighbours keep theirs, the files a saved record leaves behind, the value of
// a group row and the list row of a new title.
#include "app/core/RecordCommands.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/SampleCollection.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;

class RecordCommandsTest : public ::testing::Test {
protected:
    RecordCommandsTest() {
        GenerateCollection(edb, covers, 4, 3, 7);
        dm.OpenCollection(edb);
        TEasyTable& records = dm.RecordsTable();
        records.Open();
        for (records.First(); !records.Eof(); records.Next())
            ids.push_back(records.FieldByName("id")->AsInteger());
        records.Close();
    }
    ~RecordCommandsTest() override { dm.CloseCollection(); }

    int CountRows(TEasyTable& Table, int Id) {
        Table.Open();
        int n = 0;
        for (Table.First(); !Table.Eof(); Table.Next())
            n += Table.FieldByName("id")->AsInteger() == Id;
        Table.Close();
        return n;
    }
    std::vector<std::string> ImagesOf(int Id) {
        TEasyTable& images = dm.ImagesTable();
        images.Open();
        std::vector<std::string> names;
        for (images.First(); !images.Eof(); images.Next())
            if (images.FieldByName("id")->AsInteger() == Id)
                names.push_back(images.FieldByName("image")->AsString());
        images.Close();
        return names;
    }
    bool RecordExists(int Id) {
        TEasyTable& records = dm.RecordsTable();
        records.Open();
        const bool found = records.Locate("id", TVariant(Id), {});
        records.Close();
        return found;
    }

    test::TTempFolder dir;
    test::TEngineRun engine;
    fs::path edb = dir.Path / "Shelf.edb";
    fs::path covers = dir.Path / "covers";
    TDataModule dm;
    std::vector<int> ids;
};

// The generated collection gives every record tracks and pictures: the fixture shows the
// faults only when there is something to remove.
TEST_F(RecordCommandsTest, RemovingARecordsDataTakesItsTracksImagesAndFilesOnly) {
    const int id = ids[1];
    const std::vector<std::string> names = ImagesOf(id);
    ASSERT_FALSE(names.empty());
    ASSERT_GT(CountRows(dm.TracksTable(), id), 0);
    const std::vector<std::string> neighbours = ImagesOf(ids[2]);
    const int neighbourTracks = CountRows(dm.TracksTable(), ids[2]);

    const TRemovedRecordData removed = RemoveRecordData(dm, covers, id);
    EXPECT_GT(removed.Tracks, 0);
    EXPECT_EQ(removed.Images, int(names.size()));
    EXPECT_EQ(CountRows(dm.TracksTable(), id), 0);
    EXPECT_TRUE(ImagesOf(id).empty());
    for (const std::string& name : names)
        EXPECT_FALSE(fs::exists(covers / name)) << name;
    EXPECT_EQ(ImagesOf(ids[2]), neighbours);
    EXPECT_EQ(CountRows(dm.TracksTable(), ids[2]), neighbourTracks);
    for (const std::string& name : neighbours)
        EXPECT_TRUE(fs::exists(covers / name)) << name;
    EXPECT_TRUE(RecordExists(id)) << "the record's own row stays";
    EXPECT_FALSE(dm.TracksTable().Active());
    EXPECT_FALSE(dm.ImagesTable().Active());
}

// Deleting a record: its row, tracks, images rows and files, whether or not the files are
// still there, and a filter left on a table does not hide rows from the deletion.
TEST_F(RecordCommandsTest, DeletingARecordRemovesAllItOwnsAlsoWhenFilesAreMissing) {
    struct TCase {
        const char* Name;
        bool RemoveFilesFirst;
        bool FilterTracksFirst;
    };
    const TCase cases[] = {{"files present", false, false},
                           {"files missing", true, false},
                           {"tracks filtered to another record", false, true}};
    int next = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int id = ids[size_t(next++)];
        const std::vector<std::string> names = ImagesOf(id);
        ASSERT_FALSE(names.empty());
        if (c.RemoveFilesFirst)
            for (const std::string& name : names)
                fs::remove(covers / name);
        if (c.FilterTracksFirst) {
            dm.TracksTable().Open();
            dm.TracksTable().SetFilter("id = " + std::to_string(ids[3]));
            dm.TracksTable().SetFiltered(true);
        }
        EXPECT_TRUE(DeleteRecordWithData(dm, covers, id));
        if (c.FilterTracksFirst) {
            EXPECT_FALSE(dm.TracksTable().Filtered());
            dm.TracksTable().Close();
        }
        EXPECT_FALSE(RecordExists(id));
        EXPECT_EQ(CountRows(dm.TracksTable(), id), 0);
        EXPECT_TRUE(ImagesOf(id).empty());
        for (const std::string& name : names)
            EXPECT_FALSE(fs::exists(covers / name)) << name;
    }
    EXPECT_TRUE(RecordExists(ids[3]));
    EXPECT_GT(CountRows(dm.TracksTable(), ids[3]), 0);
    EXPECT_FALSE(ImagesOf(ids[3]).empty());
}

TEST_F(RecordCommandsTest, AnUnknownRecordIsNotDeleted) {
    EXPECT_FALSE(DeleteRecordWithData(dm, covers, 99999));
    for (int id : ids)
        EXPECT_TRUE(RecordExists(id));
}

// A cover row whose name is no plain file name never deletes anything outside the folder.
TEST_F(RecordCommandsTest, ACoverRowNamingAFileOutsideTheFolderDeletesOnlyTheRow) {
    const fs::path outside = dir.Path / "keep.jpg";
    std::ofstream(outside) << "x";
    TEasyTable& images = dm.ImagesTable();
    images.Open();
    images.Append();
    images.FieldByName("id")->SetAsInteger(ids[0]);
    images.FieldByName("image")->SetAsString("../keep.jpg");
    images.FieldByName("tag")->SetAsString("back");
    images.Post();
    images.Close();
    RemoveRecordData(dm, covers, ids[0]);
    EXPECT_TRUE(ImagesOf(ids[0]).empty());
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(RecordCommandsTest, ListedFilesAreDeletedAndTheListEmptiedEvenWhenOneIsGone) {
    const fs::path a = dir.Path / "a.del", b = dir.Path / "b.del";
    std::ofstream(a) << "a";
    std::vector<std::string> files = {(dir.Path / "gone.del").string(), a.string(), b.string()};
    std::ofstream(b) << "b";
    DeleteListedFiles(files);
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

TEST(GroupRowValue, TakesOffTheBoldTagsOfATopLevelValueOnly) {
    const std::map<std::string, std::string> cases = {
        {"<B>Abba</B>", "Abba"},
        {"Abba", "Abba"}, // a lower-level group keeps its first characters
        {"<B></B>", ""},
        {"<B>A<B>c</B>", "A<B>c"},
        {"<B>open", "<B>open"},
        {"", ""},
        {"<B>Ästhetik & Co</B>", "Ästhetik & Co"},
    };
    for (const auto& [cell, value] : cases)
        EXPECT_EQ(GroupRowValue(cell), value) << cell;
}

TEST(SearchListRow, FindsTheFirstValueBeginningWithTheTitle) {
    const std::vector<std::string> list = {"Abbey Road§4", "Abraxas§9", "blue train§12", "Über§20", "Zz§x"};
    const struct {
        std::string Title;
        std::optional<int> Row;
    } cases[] = {
        {"Abb", 4},      {"abraxas", 9}, {"BLUE", 12}, {"Über", 20}, {"über", std::nullopt}, // only a to z fold
        {"", std::nullopt}, {"Abbey Road!", std::nullopt}, {"Zz", std::nullopt},             // a row that is no number
        {"C", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchListRow(list, c.Title), c.Row) << c.Title;
}

} // namespace
} // namespace zam::app
