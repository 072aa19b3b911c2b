// Rows posted as images from one table into another (the rows an INSERT ... SELECT takes)
// go over in batches whose memos are read together. At a batch's edges no value may be
// lost, shifted or repeated: NULL, empty, short, one block, several blocks, and values large
// enough to end a batch early. A value that cannot be read raises its error with the rows
// before it posted and none after; the target's BLOB files are the ones posts of the same
// values row by row write. A row that breaks a key of the target raises as its post row by
// row does, with the same rows before it posted, at a batch's first row, amid it and last;
// so does a row that leaves a required field NULL. Fields no column fills stay NULL, the
// record file is byte for byte that of posts row by row, and the dataset posts as before
// once the rows are in. A batch pauses the target's flushes once for its rows: they resume
// on every exit, and a flush that falls due amid the rows follows the batch.
#include "tests/dataset/keys/DatasetTables.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/table/manager/EasyDataManager.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zam {
namespace {

constexpr int kRows = 700;
constexpr const char* kNull = "<null>";

// Row k's memo: NULL, empty, short, a block, a block and a byte, several blocks; in the
// first rows now and then one of 150,000 bytes, which ends its batch before its row count.
std::string NotesOf(int k) {
    static const size_t sizes[] = {0, 7, 512, 513, 3000, 60, 0, 1, 33, 1500};
    if (k % 10 == 0)
        return kNull;
    const size_t size = k < 300 && k % 50 == 7 ? 150000 : sizes[size_t(k) % 10];
    std::string notes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        notes[i] = char('A' + (size_t(k) * 13 + i * 7) % 57);
    return notes;
}

class RowsAsImages : public test::DatasetTables {
protected:
    RowsAsImages() {
        for (const char* name : {"copy", "byrow"})
            Create(name);
        Filled("source");
    }
    void Create(const std::string& name) {
        CreateTable(name, {{"N", ftInteger, 0, false}, {"Notes", ftMemo, 0, false}}, {{"byN", "N", 0, "", ""}});
    }
    // A new table of every row, open.
    TEasyDataset& Filled(const std::string& name) {
        Create(name);
        TEasyDataset& ds = Table(name);
        for (int k = 0; k < kRows; ++k)
            Add(ds, k, NotesOf(k));
        return ds;
    }
    TEasyDataset& Table(const std::string& name) {
        TEasyDataset& ds = Dataset(name);
        ds.Open();
        return ds;
    }
    // NullN: N left NULL.
    static void Add(TEasyDataset& ds, int n, const std::string& notes, bool NullN = false) {
        ds.Append();
        if (!NullN)
            ds.FieldByName("N")->SetAsInteger(n);
        if (notes != kNull)
            ds.FieldByName("Notes")->SetAsString(notes);
        ds.Post();
    }
    // "N|Notes" of every row of the table, in its order, read by a dataset of its own; a
    // NULL memo as kNull.
    std::vector<std::string> Rows(const std::string& table) {
        TEasyDataset& ds = Table(table);
        std::vector<std::string> rows;
        ds.ForEachRecord([&] {
            TField* notes = ds.FieldByName("Notes");
            rows.push_back(ds.FieldByName("N")->AsString() + "|" + (notes->IsNull() ? kNull : notes->AsString()));
        });
        ds.Close();
        return rows;
    }
    // Rows as Expected(count) gives them; a mismatch names the first row that differs
    // rather than printing memos of many kilobytes.
    static ::testing::AssertionResult AreExpected(const std::vector<std::string>& rows, int count) {
        const std::vector<std::string> expected = Expected(count);
        for (size_t k = 0; k < std::min(rows.size(), expected.size()); ++k)
            if (rows[k] != expected[k])
                return ::testing::AssertionFailure() << "row " << k << " differs";
        if (rows.size() != expected.size())
            return ::testing::AssertionFailure() << rows.size() << " rows where " << expected.size() << " were expected";
        return ::testing::AssertionSuccess();
    }
    // The bytes of a table's file with ending Ending; of the record file only the records,
    // its header holding the time the table was made.
    std::vector<uint8_t> Stored(TEasyDataset& ds, const std::string& name, const std::string& ending) {
        std::vector<uint8_t> bytes = managertest::ReadWholeFile(dir / (name + ending));
        if (ending == ".dat")
            bytes.erase(bytes.begin(),
                        bytes.begin() + std::min(bytes.size(), size_t(ds.DataManager()->layout.tableHeaderSize)));
        return bytes;
    }
    // A batch pauses the target's flushes for its posts: they resume on every exit, and the
    // table's lock the pause entered is left.
    static ::testing::AssertionResult FlushesResumed(TEasyDataset& ds) {
        const TEasyDataManager& m = *ds.DataManager();
        if (!m.FFlushesEnabled)
            return ::testing::AssertionFailure() << "flushes left paused";
        if (m.FLock.Count() != 0)
            return ::testing::AssertionFailure() << "the table's lock left entered " << m.FLock.Count() << " times";
        return ::testing::AssertionSuccess();
    }
    static std::vector<std::string> Expected(int rows) {
        std::vector<std::string> expected;
        for (int k = 0; k < rows; ++k)
            expected.push_back(std::to_string(k) + "|" + (NotesOf(k).empty() ? kNull : NotesOf(k)));
        return expected;
    }
};

TEST_F(RowsAsImages, EveryMemoArrivesAtItsRowAndTheFilesAreThoseOfPostsRowByRow) {
    TEasyDataset& source = *datasets.front();
    TEasyDataset& copy = Table("copy");
    ASSERT_TRUE(AreExpected(Rows("source"), kRows));
    ASSERT_TRUE(TDatasetAccess(copy).PostRowsAsImages(source, {0, 1}));
    EXPECT_TRUE(AreExpected(Rows("copy"), kRows));
    // The dataset is left as a post leaves it: the next record goes through its own buffer.
    EXPECT_EQ(copy.State(), dsBrowse);
    EXPECT_TRUE(FlushesResumed(copy));
    Add(copy, kRows, NotesOf(kRows));

    TEasyDataset& byRow = Table("byrow");
    for (int k = 0; k <= kRows; ++k)
        Add(byRow, k, NotesOf(k));
    EXPECT_TRUE(AreExpected(Rows("copy"), kRows + 1));
    TEasyDataManager& copied = *copy.DataManager();
    TEasyDataManager& posted = *byRow.DataManager();
    copied.FlushBuffers();
    posted.FlushBuffers();
    for (const char* ending : {".dat", ".bdf", ".bif"}) {
        SCOPED_TRACE(ending);
        const std::vector<uint8_t> stored = Stored(copy, "copy", ending);
        EXPECT_FALSE(stored.empty());
        EXPECT_TRUE(stored == Stored(byRow, "byrow", ending));
    }
}

TEST_F(RowsAsImages, AMemoThatCannotBeReadRaisesWithTheRowsBeforeItPosted) {
    // Rows in a batch ended early by its bytes, and in one of full rows; the first row of a
    // batch, and one amid it.
    for (const int damaged : {58, 111, 457}) {
        SCOPED_TRACE(damaged);
        ASSERT_NE(NotesOf(damaged), kNull);
        ASSERT_FALSE(NotesOf(damaged).empty());
        const std::string name = std::to_string(damaged);
        TEasyDataset& source = Filled("source" + name);
        TEasyDataManager& m = *source.DataManager();
        m.FlushBuffers();
        managertest::FlipBLOBDataByte(
            m, m.blobHeaders.Runs(int32_t(m.blobMap.Items[size_t(damaged)]))[0].blockNumber * m.blobFileHeader.blockSize,
            0x21);

        Create("copy" + name);
        TEasyDataset& copy = Table("copy" + name);
        EXPECT_EQ(test::ErrorOf([&] {
                      TDatasetAccess(copy).PostRowsAsImages(source, {0, 1});
                  }),
                  "Error in TEasyDataManager.aaReadBLOBValue - crc error");
        copy.Cancel();
        EXPECT_TRUE(FlushesResumed(copy));
        EXPECT_TRUE(AreExpected(Rows("copy" + name), damaged));
    }
}

TEST_F(RowsAsImages, ARowThatBreaksAUniqueKeyRaisesAsItsPostRowByRowDoes) {
    // The first row, the big memos' rows that end their batches, a row amid a full batch,
    // and the last row. The target holds a record of that row's key first.
    TEasyDataset& source = *datasets.front();
    for (const int taken : {0, 57, 58, 500, kRows - 1}) {
        SCOPED_TRACE(taken);
        const std::string copyName = "ucopy" + std::to_string(taken), rowName = "urow" + std::to_string(taken);
        std::vector<std::string> errors;
        for (const std::string& name : {copyName, rowName}) {
            CreateTable(name, {{"N", ftInteger, 0, false}, {"Notes", ftMemo, 0, false}},
                        {{"byN", "N", ixUnique, "", ""}});
            Add(Table(name), taken, "held");
        }
        TEasyDataset& copy = Table(copyName);
        errors.push_back(test::ErrorOf([&] { TDatasetAccess(copy).PostRowsAsImages(source, {0, 1}); }));
        copy.Cancel();
        EXPECT_TRUE(FlushesResumed(copy));
        TEasyDataset& byRow = Table(rowName);
        errors.push_back(test::ErrorOf([&] {
            for (int k = 0; k < kRows; ++k)
                Add(byRow, k, NotesOf(k));
        }));
        byRow.Cancel();
        // The same error but for the table's name.
        const size_t named = errors[1].find(rowName);
        ASSERT_NE(named, std::string::npos);
        EXPECT_EQ(errors[0], errors[1].replace(named, rowName.size(), copyName));
        const std::vector<std::string> rows = Rows(copyName);
        EXPECT_EQ(rows.size(), size_t(taken) + 1);
        EXPECT_TRUE(rows == Rows(rowName));
    }
}

TEST_F(RowsAsImages, AFlushThatFallsDueAmidTheRowsFollowsTheirBatch) {
    // The log is due at a few entries: a batch's rows (a record and a memo each, at most 256
    // rows) go to the files once it is posted, so no more than one batch's entries are left
    // waiting, and the table reads every row back.
    TEasyDataset& source = *datasets.front();
    TEasyDataset& copy = Table("copy");
    TEasyDataManager& m = *copy.DataManager();
    m.bufferLog->MaxItems = 8;
    ASSERT_TRUE(TDatasetAccess(copy).PostRowsAsImages(source, {0, 1}));
    EXPECT_LE(m.bufferLog->ItemCount, 2 * 256);
    EXPECT_TRUE(FlushesResumed(copy));
    EXPECT_TRUE(AreExpected(Rows("copy"), kRows));
}

TEST_F(RowsAsImages, RowsAfterASequenceSetBelowTheStoredIdsTakeTheIdsOfPostsRowByRow) {
    // The ids the records hold already are above the sequence: a new row meets one of them
    // unless the check finds it; the highest id the batch carries from row to row must be
    // the one stored, not the last one posted.
    TEasyDataset& source = *datasets.front();
    for (const int lowered : {0, 3, 9}) {
        SCOPED_TRACE(lowered);
        std::vector<std::vector<std::string>> ids;
        for (const bool asImages : {true, false}) {
            const std::string name = (asImages ? "ids" : "idrow") + std::to_string(lowered);
            Create(name);
            TEasyDataset& target = Table(name);
            for (int k = 0; k < 10; ++k)
                Add(target, 1000 + k, "held");
            target.SetAutoIncValue(lowered);
            if (asImages) {
                ASSERT_TRUE(TDatasetAccess(target).PostRowsAsImages(source, {0, 1}));
            } else {
                for (int k = 0; k < kRows; ++k)
                    Add(target, k, NotesOf(k));
            }
            // "id:N" of each record, in the order they were added.
            TEasyDataManager& m = *target.DataManager();
            std::vector<std::string> rowIds;
            for (int32_t r = 0; r < m.tableHeader.recordCount; ++r)
                rowIds.push_back(std::to_string(managertest::CachedId(m, r)) + ":" +
                                 std::to_string(managertest::CachedInt(m, r, 0)));
            ids.push_back(rowIds);
        }
        EXPECT_EQ(ids[0].size(), size_t(kRows) + 10);
        EXPECT_TRUE(ids[0] == ids[1]);
    }
}

TEST_F(RowsAsImages, FieldsNoColumnFillsStayNullAsInPostsRowByRow) {
    // Rows whose text and number fields no column fills, between the filled ones, and more
    // fields than one byte of NULL flags holds: the flags and bytes of a record begun blank.
    TEasyDataset& source = *datasets.front();
    const TFieldDefinitions fields = {{"A", ftString, 12, false}, {"N", ftInteger, 0, false},
                                      {"B", ftInteger, 0, false}, {"C", ftString, 5, false},
                                      {"D", ftFloat, 0, false},   {"E", ftInteger, 0, false},
                                      {"F", ftString, 3, false},  {"G", ftInteger, 0, false},
                                      {"Notes", ftMemo, 0, false}, {"H", ftInteger, 0, false}};
    for (const char* name : {"wide", "widerow"})
        CreateTable(name, fields, {{"byN", "N", 0, "", ""}});
    TEasyDataset& wide = Table("wide");
    ASSERT_TRUE(TDatasetAccess(wide).PostRowsAsImages(source, {1, 8}));
    TEasyDataset& byRow = Table("widerow");
    for (int k = 0; k < kRows; ++k) {
        byRow.Append();
        byRow.FieldByName("N")->SetAsInteger(k);
        if (NotesOf(k) != kNull)
            byRow.FieldByName("Notes")->SetAsString(NotesOf(k));
        byRow.Post();
    }
    for (TEasyDataset* ds : {&wide, &byRow})
        ds->DataManager()->FlushBuffers();
    for (const char* ending : {".dat", ".bdf", ".bif"}) {
        SCOPED_TRACE(ending);
        const std::vector<uint8_t> stored = Stored(wide, "wide", ending);
        EXPECT_FALSE(stored.empty());
        EXPECT_TRUE(stored == Stored(byRow, "widerow", ending));
    }
    TEasyDataset& read = Table("wide");
    int nulls = 0;
    read.ForEachRecord([&] {
        for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H"})
            nulls += read.FieldByName(name)->IsNull() ? 1 : 0;
    });
    EXPECT_EQ(nulls, 8 * kRows);
}

TEST_F(RowsAsImages, ARowThatLeavesARequiredFieldNullRaisesAsItsPostRowByRowDoes) {
    // A source whose N is NULL at one row, into a target that requires N: at the first row,
    // at a big memo's row that ends its batch, amid a full batch, and at the last row.
    for (const int missing : {0, 57, 500, kRows - 1}) {
        SCOPED_TRACE(missing);
        const std::string name = std::to_string(missing);
        Create("gap" + name);
        TEasyDataset& source = Table("gap" + name);
        for (int k = 0; k < kRows; ++k) {
            source.Append();
            if (k != missing)
                source.FieldByName("N")->SetAsInteger(k);
            if (NotesOf(k) != kNull)
                source.FieldByName("Notes")->SetAsString(NotesOf(k));
            source.Post();
        }
        const std::string copyName = "rcopy" + name, rowName = "rrow" + name;
        for (const std::string& target : {copyName, rowName})
            CreateTable(target, {{"N", ftInteger, 0, true}, {"Notes", ftMemo, 0, false}}, {{"byN", "N", 0, "", ""}});
        TEasyDataset& copy = Table(copyName);
        const std::string error = test::ErrorOf([&] { TDatasetAccess(copy).PostRowsAsImages(source, {0, 1}); });
        copy.Cancel();
        EXPECT_TRUE(FlushesResumed(copy));
        TEasyDataset& byRow = Table(rowName);
        EXPECT_EQ(error, test::ErrorOf([&] {
                      for (int k = 0; k < kRows; ++k)
                          Add(byRow, k == missing ? -1 : k, NotesOf(k), k == missing);
                  }));
        byRow.Cancel();
        EXPECT_NE(error.find("must have a value"), std::string::npos);
        EXPECT_TRUE(AreExpected(Rows(copyName), missing));
        EXPECT_TRUE(Rows(copyName) == Rows(rowName));
    }
}

} // namespace
} // namespace zam
