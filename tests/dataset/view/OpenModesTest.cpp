// How a dataset holds its table: alone (Exclusive), or as a copy in memory taken from
// its folder database and written back when it leaves memory.
#include "tests/dataset/keys/DatasetTables.h"

#include "engine/storage/io/PlainFileSystemIO.h"

namespace zam {
namespace {

using test::ErrorOf;

class OpenModes : public test::DatasetTables {
protected:
    TEasyDataset& Records() {
        CreateTable("records", {{"Title", ftString, 20, false}, {"Year", ftInteger, 0, false}},
                    {{"byYear", "Year", 0, "", ""}});
        TEasyDataset& ds = Dataset("records");
        ds.Open();
        AddRecord(ds, {{"Title", "a"}, {"Year", 1970}});
        AddRecord(ds, {{"Title", "b"}, {"Year", 1960}});
        ds.Close();
        return ds;
    }
    // Whether another opener (another process goes the same way) gets the record file.
    bool RecordFileOpensShared() { return SystemDiskIO()->Open(dir / "records.dat", kOpenWriteShared) != nullptr; }
    static std::string Locked() {
        return "TEasyDataset.OpenTable - table \"records\" does not exist or some files of table are missed or locked.";
    }
};

TEST_F(OpenModes, AnExclusiveDatasetHoldsItsTableAlone) {
    TEasyDataset& alone = Records();
    alone.SetExclusive(true);
    alone.Open();
    EXPECT_FALSE(RecordFileOpensShared()) << "the files are held without sharing";
    TEasyDataset& second = Dataset("records");
    EXPECT_EQ(ErrorOf([&] { second.Open(); }), Locked());
    EXPECT_FALSE(second.Active());
    second.SetExclusive(true);
    EXPECT_EQ(ErrorOf([&] { second.Open(); }), Locked());
    EXPECT_EQ(alone.RecordCount(), 2) << "the refusal left the holder's table alone";
    AddRecord(alone, {{"Title", "c"}, {"Year", 1980}});
    EXPECT_NE(ErrorOf([&] { alone.SetExclusive(false); }), "") << "only on a closed dataset";

    alone.Close();
    EXPECT_TRUE(RecordFileOpensShared());
    second.SetExclusive(false);
    second.Open();
    EXPECT_EQ(second.RecordCount(), 3);
    EXPECT_TRUE(RecordFileOpensShared()) << "a shared open lets others in";
    EXPECT_EQ(ErrorOf([&] { alone.Open(); }), Locked()) << "nor can a table in use be had alone";
    TEasyDataset& third = Dataset("records");
    third.Open();
    EXPECT_EQ(third.RecordCount(), 3);
}

// A dataset in memory holds a copy of its folder table, changed there and written back
// when it leaves memory; alike when another dataset keeps the folder as the database's
// store and when the dataset is alone on its database (then the first dataset makes
// memory the database's own store, and the folder must still be the copy's source).
class InMemoryCopies : public OpenModes, public ::testing::WithParamInterface<bool> {};

TEST_P(InMemoryCopies, InMemoryTakesACopyOfAnOpenFolderTableAndWritesItBack) {
    const bool alone = GetParam();
    TEasyDataset& ds = Records();
    CreateTable("other", {{"Title", ftString, 20, false}}, {});
    TEasyDataset& other = Dataset("other");
    if (!alone)
        other.Open();
    ds.Open();
    ds.Last();
    ds.SetInMemory(true);
    EXPECT_TRUE(ds.Active()) << "opened again, in memory";
    EXPECT_TRUE(ds.InMemory());
    EXPECT_EQ(ds.DataManager()->FFileStoreMode, fsmInMemory);
    EXPECT_EQ(Column(ds, "Title"), (std::vector<std::string>{"a", "b"}));
    AddRecord(ds, {{"Title", "m"}, {"Year", 2000}});
    ds.FlushTable();
    EXPECT_EQ(managertest::StoredInt32(dir / "records.dat", 264), 2) << "the folder's table is untouched meanwhile";
    ds.SetInMemory(false); // writes the table back to the folder
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.DataManager()->FFileStoreMode, fsmDefault);
    EXPECT_EQ(Column(ds, "Title"), (std::vector<std::string>{"a", "b", "m"}));
    ds.Close();
    other.Close();
    TEasyDataset& reader = Dataset("records", "byYear");
    reader.Open();
    EXPECT_EQ(Column(reader, "Title"), (std::vector<std::string>{"b", "a", "m"})) << "the folder has it, indexes too";
}

INSTANTIATE_TEST_SUITE_P(OpenModes, InMemoryCopies, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Alone") : std::string("BesideAnotherDataset");
                         });

// A closed dataset set to memory opens alone on the folder's records; what it changes
// stays in memory until it is saved, which the folder then holds.
TEST_F(OpenModes, AClosedDatasetOpenedInMemoryAloneShowsTheFolderTable) {
    TEasyDataset& ds = Records();
    ds.SetInMemory(true);
    ds.Open();
    EXPECT_EQ(ds.DataManager()->FFileStoreMode, fsmInMemory);
    EXPECT_EQ(Column(ds, "Title"), (std::vector<std::string>{"a", "b"}));
    AddRecord(ds, {{"Title", "m"}, {"Year", 2000}});
    ds.FlushTable();
    EXPECT_EQ(managertest::StoredInt32(dir / "records.dat", 264), 2);
    ds.InternalSaveTable();
    EXPECT_EQ(managertest::StoredInt32(dir / "records.dat", 264), 3) << "the save wrote the folder's table";
    EXPECT_EQ(ds.RecordCount(), 3);
}

} // namespace
} // namespace zam
