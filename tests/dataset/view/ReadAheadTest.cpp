// What a dataset reads of its table: opening a view to its first row reads only a little
// of the record and index files, however large the table; a walk through the whole view
// reads ahead in few long reads instead of one read a page.
#include "tests/dataset/keys/DatasetTables.h"
#include "tests/support/FaultDiskIO.h"

#include "engine/storage/stores/PFSManager.h"

#include <atomic>
#include <filesystem>

namespace zam {
namespace {

// Counts the reads of one table's record and index files through the disk I/O seam.
class RecordFileReads : public test::DatasetTables {
protected:
    RecordFileReads() {
        io->SetHook([this](const TDiskCall& call) -> std::optional<TDiskVerdict> {
            if (call.Op == TDiskOp::Read && call.Path.ends_with("records.dat")) {
                bytes += call.Count;
                ++calls;
            }
            if (call.Op == TDiskOp::Read && call.Path.ends_with("records.idx"))
                indexBytes += call.Count;
            return std::nullopt;
        });
    }
    ~RecordFileReads() override {
        datasets.clear();
        FileStoreManager().SetDiskIO(SystemDiskIO());
    }

    // Records in key order as they lie in the file, so that a read-ahead of a few rows
    // reads only a few pages, while one of the whole view reads the whole file.
    void MakeRecords(int32_t count) {
        CreateTable("records", {{"Title", ftString, 120, false}, {"Year", ftInteger, 0, false}},
                    {{"byYear", "Year", 0, "", ""}});
        TEasyDataset& ds = Dataset("records");
        ds.Open();
        for (int32_t k = 0; k < count; ++k)
            AddRecord(ds, {{"Title", "title " + std::to_string(k)}, {"Year", k}});
        ds.Close();
        datasets.clear();
        // A new engine run: no page of the table is left in memory.
        EngineShutdown();
        EngineStartup();
        SetDatabaseComponentFactory([](TEasySession& owner) { return std::make_unique<test::TSessionDatabase>(owner); });
        FileStoreManager().SetDiskIO(io);
    }
    // A dataset whose cache holds the table in small pages, as for a table larger than
    // the memory the cache may take: the pages a walk reads ahead into.
    TEasyDataset& View() {
        TEasyDataset& ds = Dataset("records", "byYear");
        ds.SetFastOpen(true);
        return ds;
    }

    std::shared_ptr<TFaultInjectingDiskIO> io = std::make_shared<TFaultInjectingDiskIO>();
    std::atomic<int64_t> bytes = 0;
    std::atomic<int64_t> calls = 0;
    std::atomic<int64_t> indexBytes = 0;
};

TEST_F(RecordFileReads, OpeningAViewToItsFirstRowReadsLittleAheadAndAWalkReadsInLongRuns) {
    constexpr int32_t count = 12000;
    MakeRecords(count);
    const int64_t fileSize = int64_t(std::filesystem::file_size(dir.Path / "records.dat"));
    const int64_t indexSize = int64_t(std::filesystem::file_size(dir.Path / "records.idx"));

    TEasyDataset& ds = View();
    bytes = 0;
    indexBytes = 0;
    ds.Open();
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "title 0");
    EXPECT_LT(bytes, fileSize / 32) << "opening to the first row read " << bytes << " of " << fileSize << " bytes";
    EXPECT_LT(indexBytes, indexSize / 2) << "opening to the first row read " << indexBytes << " of the index file's "
                                         << indexSize << " bytes";

    calls = 0;
    int32_t expected = 0;
    for (ds.First(); !ds.Eof(); ds.Next())
        ASSERT_EQ(ds.FieldByName("Year")->AsInteger(), expected++);
    EXPECT_EQ(expected, count);
    EXPECT_LT(calls, count / 100) << "the walk read ahead in long runs";
}

} // namespace
} // namespace zam
