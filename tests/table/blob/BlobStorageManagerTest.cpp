// BLOB values through the table manager, on tables of a memory database: round
// trips in every compression mode, plain and encrypted; block reuse; header groups
// following records; the check error; the in-memory BLOB index against the file
// across flush and reopen.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/table/blob/BlobStorage.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <vector>

using namespace zam;
using namespace zam::managertest;

namespace {

// n, memo, s, pic, b: the BLOB fields are 1, 3 and 4, the first, second and third
// header of a group.
constexpr int32_t fMemo = 1, fPic = 3, fBlob = 4;
constexpr int32_t blockSize = 512;

std::vector<FieldHeaderType> BLOBFields() {
    return {Field("n", ftInteger, 4), Field("memo", ftMemo, 0), Field("s", ftString, 21), Field("pic", ftGraphic, 0),
            Field("b", ftBlob, 0)};
}

int32_t GroupIndexOf(int32_t fieldNo) {
    return fieldNo == fMemo ? 0 : fieldNo == fPic ? 1 : 2;
}

// Text and noise in turns of 64 bytes: compressible, but not to nothing.
std::string Value(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    static const std::string words = "vinyl record sleeve label pressing catalogue ";
    std::string v(size, '\0');
    for (size_t i = 0; i < size; ++i)
        v[i] = (i / 64) % 2 == 0 ? words[(i + seed) % words.size()] : char(random() & 0xFF);
    return v;
}

// A stream that claims a size without holding it.
class TSizedOnlyStream : public TStream {
public:
    explicit TSizedOnlyStream(int64_t size) : size_(size) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        pos_ = SeekTarget(offset, origin, pos_, size_);
        return pos_;
    }
    int64_t Size() const override { return size_; }
    void SetSize(int64_t) override { throw EStreamError("a sized-only stream keeps its size"); }

private:
    int64_t size_;
    int64_t pos_ = 0;
};

std::string FileBytes(TAbstractFile& file) {
    std::string bytes(size_t(file.Size()), '\0');
    file.Seek(0, 0);
    if (!bytes.empty())
        file.ReadBuffer(bytes.data(), int32_t(bytes.size()));
    return bytes;
}

std::string StoredFile(TEasyDatabaseManager* db, const std::string& name) {
    TAbstractFile* f = db->OpenFile(name, fsmDefault, false, false, false);
    const std::string bytes = FileBytes(*f);
    db->CloseFile(f);
    return bytes;
}

void StoreFile(TEasyDatabaseManager* db, const std::string& name, const std::string& bytes) {
    TAbstractFile* f = db->OpenFile(name, fsmDefault, true, false, false);
    f->WriteBuffer(bytes.data(), int32_t(bytes.size()));
    db->CloseFile(f);
}

// The number and memo of each record, in record order.
using TModel = std::vector<std::pair<int32_t, std::string>>;

class BLOBStorage : public ::testing::Test {
protected:
    void SetUp() override {
        component.databaseName = "MEMORY";
        db = new TEasyDatabaseManager(component);
    }

    // An empty table of the memory database.
    void CreateTable(const std::string& name, TCompressionLevel level = clNone, bool encrypted = false,
                     const std::vector<FieldHeaderType>& fields = BLOBFields()) {
        TTableFileHeaders h;
        h.tableHeader.sequenceName.assign("id");
        h.tableHeader.cipherUsed = encrypted;
        h.tableHeader.blobCompressed = level;
        h.fieldHeaders = fields;
        h.UpdateLayout();
        const std::vector<uint8_t> image = h.Encode();
        TAbstractFile* dat = db->OpenFile(name + ".dat", fsmDefault, true, false, false);
        dat->WriteBuffer(image.data(), int32_t(image.size()));
        db->CloseFile(dat);
        if (h.layout.blobFieldCount == 0)
            return;
        TAbstractFile* bif = db->OpenFile(name + ".bif", fsmDefault, true, false, false);
        TAbstractFile* bdf = db->OpenFile(name + ".bdf", fsmDefault, true, false, false);
        BLOBIndexFileHeaderType header;
        header.blockSize = blockSize;
        header.fieldCount = h.layout.blobFieldCount;
        TaaBLOBHeadersArray headers(0);
        TaaBLOBMap map;
        TaaBLOBPartsArray deleted(0);
        SaveBLOBIndexFile(*bif, bdf, TBLOBIndexRefs{header, headers, map, deleted});
        db->CloseFile(bif);
        db->CloseFile(bdf);
    }

    std::unique_ptr<TTestDataset> Open(const std::string& name = "t", const std::string& password = "") {
        auto ds = std::make_unique<TTestDataset>();
        ds->tableName = name;
        ds->password = password;
        auto* m = new TEasyDataManager(name, db);
        const int code = ds->Attach(m);
        if (code != 0)
            TEasyDataManager::Free(m);
        EXPECT_EQ(code, otOpened);
        return ds;
    }

    // Calls body(manager, sizes) on a table of each compression mode, plain and encrypted,
    // whose records 0, 1, ... hold memo values of the given sizes (seeded from `seed` on).
    template <class Body>
    void ForEachFilledTable(const std::string& prefix, const std::vector<size_t>& sizes, uint32_t seed, Body&& body);

    // The bytes of the table's files with the given endings, by ending.
    std::map<std::string, std::string> TableFiles(const std::string& name, std::initializer_list<const char*> endings) {
        std::map<std::string, std::string> files;
        for (const char* ending : endings)
            files[ending] = StoredFile(db, name + ending);
        return files;
    }

    void StoreTableFiles(const std::string& name, const std::map<std::string, std::string>& files) {
        for (const auto& [ending, bytes] : files)
            StoreFile(db, name + ending, bytes);
    }

    // The table opens with the model's records, each with its memo, and a BLOB index
    // of as many records.
    void ExpectOpensWith(const std::string& name, const TModel& model);
    // Table "t" with one record and no values, written and closed.
    void CreateTableOfOneRecord();

    TRegistriesScope engine;
    TTestDatabase component;
    TEasyDatabaseManager* db = nullptr;
};

// A new last record as the record writer adds it, with its BLOB header group.
void AppendRecord(TEasyDataManager& m, int32_t k) {
    std::vector<uint8_t> image(size_t(m.layout.recInfoBufferSize), 0);
    std::memcpy(image.data() + m.layout.fieldOffsets[0], &k, 4);
    managertest::AppendRecord(m, std::move(image));
}

// A record deleted as the record writer does it in a plain table: the last record
// moves into its slot, and its BLOB group into its map entry.
void DeleteRecord(TEasyDataManager& m, int32_t k) {
    TDataManagerLock lock(m);
    const int32_t last = m.tableHeader.recordCount - 1;
    if (k != last) {
        const uint8_t* p = m.allRecBuffer->GetRecordDataPtr(last);
        std::vector<uint8_t> moved(p, p + m.layout.recInfoBufferSize);
        m.bufferLog->Append(moved.data(), m.layout.recInfoBufferSize, k);
    }
    --m.tableHeader.recordCount;
    m.allRecBuffer->Delete(k);
    ++m.tableHeader.state;
    m.aaDeleteBLOBRecord(k);
}

void Put(TEasyDataManager& m, int32_t field, int32_t rec, const std::string& value) {
    TMemoryStream s(value);
    m.aaWriteBLOBValue(&s, field, rec);
}

std::string Get(TEasyDataManager& m, int32_t field, int32_t rec) {
    TMemoryStream s;
    m.aaReadBLOBValue(&s, field, rec);
    return std::string(s.View());
}

// Values are long and binary: a mismatch reports sizes and where they first differ.
::testing::AssertionResult Holds(const std::string& actual, const std::string& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    const size_t common = std::min(actual.size(), expected.size());
    size_t at = 0;
    while (at < common && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "a value of " << actual.size() << " bytes where " << expected.size()
                                         << " were written; first difference at byte " << at;
}

// The table holds the model's records in its order, each with its memo.
template <class Body>
void BLOBStorage::ForEachFilledTable(const std::string& prefix, const std::vector<size_t>& sizes, uint32_t seed,
                                     Body&& body) {
    for (TCompressionLevel level : {clNone, clFastest}) {
        for (bool encrypted : {false, true}) {
            const std::string name = prefix + std::to_string(int(level)) + (encrypted ? "e" : "p");
            SCOPED_TRACE(name);
            CreateTable(name, level, encrypted);
            auto ds = Open(name, encrypted ? "pass word" : "");
            TEasyDataManager& m = *ds->manager;
            for (int32_t i = 0; i < int32_t(sizes.size()); ++i) {
                AppendRecord(m, i);
                Put(m, fMemo, i, Value(sizes[size_t(i)], seed + uint32_t(i)));
            }
            body(m);
        }
    }
}

void ExpectRecords(TEasyDataManager& m, const TModel& model) {
    ASSERT_EQ(m.tableHeader.recordCount, int32_t(model.size()));
    for (int32_t r = 0; r < m.tableHeader.recordCount; ++r) {
        ASSERT_EQ(CachedInt(m, r, 0), model[size_t(r)].first) << "record " << r;
        ASSERT_TRUE(Holds(Get(m, fMemo, r), model[size_t(r)].second)) << "record " << r;
    }
}

void BLOBStorage::CreateTableOfOneRecord() {
    CreateTable("t");
    auto ds = Open();
    AppendRecord(*ds->manager, 0);
    ds->Detach();
}

void BLOBStorage::ExpectOpensWith(const std::string& name, const TModel& model) {
    auto ds = Open(name);
    TEasyDataManager& opened = *ds->manager;
    ASSERT_NO_FATAL_FAILURE(ExpectRecords(opened, model));
    EXPECT_EQ(opened.blobFileHeader.recordCount, opened.tableHeader.recordCount);
    ds->Detach();
}

// -1 for a record without a header group (all its values empty).
int32_t HeaderNo(const TEasyDataManager& m, int32_t field, int32_t rec) {
    const int32_t group = m.blobMap.Items[size_t(rec)];
    return group == noBLOBGroup ? -1 : group + GroupIndexOf(field);
}

// A record without a header group reads as empty headers.
TaaBLOBHeader& HeaderOf(TEasyDataManager& m, int32_t field, int32_t rec) {
    static TaaBLOBHeader none;
    const int32_t at = HeaderNo(m, field, rec);
    if (at < 0)
        return none = TaaBLOBHeader{};
    return m.blobHeaders.Header(at);
}

std::string RunsText(std::span<const TaaBLOBPart> runs) {
    std::string text;
    // Appended piece by piece: GCC 12 warns falsely on "(" + std::to_string(...).
    for (const TaaBLOBPart& p : runs) {
        text.append("(").append(std::to_string(p.blockNumber)).append(",");
        text.append(std::to_string(p.blockCount)).append(")");
    }
    return text;
}

std::string RunsOf(TEasyDataManager& m, int32_t field, int32_t rec) {
    if (HeaderNo(m, field, rec) < 0)
        return "";
    const TaaBLOBPartList& parts = m.blobHeaders.Runs(HeaderNo(m, field, rec));
    return RunsText(std::span(parts).first(size_t(HeaderOf(m, field, rec).numParts)));
}

std::string FreeRuns(const TEasyDataManager& m) {
    return RunsText(std::span(m.blobDelParts.Items).first(size_t(m.blobDelParts.ItemCount)));
}

// Everything of the BLOB index that the file keeps, in record order (read first when
// the open left it in the file).
std::string Snapshot(TEasyDataManager& m) {
    m.ReachBLOBIndex();
    std::string text = "records " + std::to_string(m.blobFileHeader.recordCount) + " free " +
                       std::to_string(m.blobFileHeader.numDeletedParts) + " " + FreeRuns(m) + " last " +
                       std::to_string(m.blobHeaders.LastBlockNumber) + "\n";
    for (int32_t r = 0; r < m.blobFileHeader.recordCount; ++r)
        for (int32_t f : {fMemo, fPic, fBlob}) {
            const TaaBLOBHeader& h = HeaderOf(m, f, r);
            text += std::to_string(r) + "/" + std::to_string(f) + " " + std::to_string(h.size) + " " +
                    std::to_string(h.trueSize) + " " + h.crc32.str() + " " + RunsOf(m, f, r) + "\n";
        }
    return text;
}

} // namespace

TEST_F(BLOBStorage, ValuesRoundTripInEveryModeAndSurviveReopen) {
    const size_t sizes[] = {0, 1, blockSize, blockSize + 1, 100 * 1024};
    for (TCompressionLevel level : {clNone, clFastest, clDefault, clMax}) {
        for (bool encrypted : {false, true}) {
            const std::string name = "t" + std::to_string(int(level)) + (encrypted ? "e" : "p");
            const std::string password = encrypted ? "pass word" : "";
            SCOPED_TRACE(name);
            CreateTable(name, level, encrypted);
            auto ds = Open(name, password);
            TEasyDataManager& m = *ds->manager;
            for (int32_t i = 0; i < 5; ++i) {
                AppendRecord(m, i);
                Put(m, fMemo, i, Value(sizes[i], uint32_t(i)));
            }
            for (int32_t i = 0; i < 5; ++i)
                EXPECT_TRUE(Holds(Get(m, fMemo, i), Value(sizes[i], uint32_t(i)))) << "size " << sizes[i];
            EXPECT_EQ(HeaderOf(m, fMemo, 0).numParts, 0) << "an empty value holds no blocks";
            if (level == clNone) {
                // A plain value of a block takes one block, one byte more two.
                EXPECT_EQ(RunsOf(m, fMemo, 2), "(1,1)");
                EXPECT_EQ(RunsOf(m, fMemo, 3), "(2,2)");
                EXPECT_EQ(HeaderOf(m, fMemo, 3).size, blockSize + 1);
            } else {
                EXPECT_LT(HeaderOf(m, fMemo, 4).size, HeaderOf(m, fMemo, 4).trueSize);
            }
            const std::string sample = Value(sizes[4], 4).substr(0, 64);
            const bool plainOnDisk = FileBytes(*m.BLOBDataFile).find(sample) != std::string::npos;
            if (level == clNone) {
                EXPECT_EQ(plainOnDisk, !encrypted) << "an encrypted table never stores the plain value";
            }
            const std::string before = Snapshot(m);
            ds->Detach();

            ds = Open(name, password);
            EXPECT_EQ(Snapshot(*ds->manager), before);
            for (int32_t i = 0; i < 5; ++i)
                EXPECT_TRUE(Holds(Get(*ds->manager, fMemo, i), Value(sizes[i], uint32_t(i)))) << "size " << sizes[i];
        }
    }
}

TEST_F(BLOBStorage, IndexStateMatchesTheFileAfterFlushAndReopen) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    for (int32_t i = 0; i < 8; ++i) {
        AppendRecord(m, i);
        Put(m, fMemo, i, Value(300 * size_t(i + 1), uint32_t(i)));
        Put(m, fBlob, i, Value(100 + size_t(i), uint32_t(50 + i)));
    }
    m.aaDeleteBLOBValue(fMemo, 2, true);
    m.aaDeleteBLOBValue(fMemo, 5, false);
    Put(m, fBlob, 7, Value(2000, 99)); // an overwrite frees the old blocks
    DeleteRecord(m, 3);
    m.FlushBuffers();
    const std::string before = Snapshot(m);
    EXPECT_NE(m.blobFileHeader.numDeletedParts, 0);
    ds->Detach();

    ds = Open();
    TEasyDataManager& again = *ds->manager;
    EXPECT_EQ(Snapshot(again), before);
    EXPECT_EQ(again.blobFileHeader.recordCount, again.tableHeader.recordCount);
    EXPECT_TRUE(Holds(Get(again, fBlob, 3), Value(2000, 99))) << "record 3 holds the former last record's values";
    EXPECT_TRUE(Holds(Get(again, fMemo, 3), Value(300 * 8, 7)));
    EXPECT_TRUE(Holds(Get(again, fBlob, 4), Value(104, 54)));
    EXPECT_EQ(Get(again, fMemo, 2), "");
}

TEST_F(BLOBStorage, AFlippedByteGivesTheCheckError) {
    struct Case {
        TCompressionLevel level;
        bool encrypted;
    };
    for (const Case c : {Case{clNone, false}, Case{clNone, true}, Case{clFastest, false}, Case{clMax, true}}) {
        const std::string name = "f" + std::to_string(int(c.level)) + (c.encrypted ? "e" : "p");
        SCOPED_TRACE(name);
        CreateTable(name, c.level, c.encrypted);
        auto ds = Open(name, c.encrypted ? "pw" : "");
        TEasyDataManager& m = *ds->manager;
        AppendRecord(m, 0);
        const std::string value = Value(3000, 7);
        Put(m, fPic, 0, value);
        m.FlushBuffers();
        FlipBLOBDataByte(m, m.blobHeaders.Runs(HeaderNo(m, fPic, 0))[0].blockNumber * blockSize + 40, 0x10);

        TMemoryStream s("old content");
        const std::string error = ErrorOf([&] { m.aaReadBLOBValue(&s, fPic, 0); });
        TBLOBPlainValue bytes;
        EXPECT_EQ(ErrorOf([&] { m.aaReadBLOBValue(bytes, fPic, 0); }), error) << "read as bytes for a copy";
        if (c.level == clNone) {
            EXPECT_EQ(error, "Error in TEasyDataManager.aaReadBLOBValue - crc error");
            EXPECT_EQ(s.View().size(), value.size()) << "the stream holds the value read";
            EXPECT_NE(s.View(), value);
            EXPECT_EQ(s.Position(), 0);
        } else {
            // A damaged packed stream fails to decompress, or decompresses to other bytes.
            EXPECT_TRUE(error == "Error in TEasyDataManager.aaReadBLOBValue - crc error" ||
                        error == "Error in TEasyDataManager.aaReadBLOBValue - decompressing error, mode=" +
                                     std::to_string(int(c.level)) + ".")
                << error;
        }
    }
}

TEST_F(BLOBStorage, AStoredCheckTextThatDiffersGivesTheCheckError) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    AppendRecord(m, 0);
    Put(m, fMemo, 0, "a short memo");
    HeaderOf(m, fMemo, 0).crc32.assign(HeaderOf(m, fMemo, 0).crc32.str().substr(0, 4));
    EXPECT_EQ(ErrorOf([&] { Get(m, fMemo, 0); }), "Error in TEasyDataManager.aaReadBLOBValue - crc error")
        << "a stored text that is only a prefix does not pass";
    HeaderOf(m, fMemo, 0).crc32.assign("");
    EXPECT_EQ(ErrorOf([&] { Get(m, fMemo, 0); }), "Error in TEasyDataManager.aaReadBLOBValue - crc error");
}

TEST_F(BLOBStorage, DeletedBlocksAreReusedBeforeTheFileGrows) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    for (int32_t i = 0; i < 3; ++i)
        AppendRecord(m, i);
    Put(m, fMemo, 0, Value(1500, 1)); // 3 blocks
    Put(m, fMemo, 1, Value(1000, 2)); // 2 blocks
    Put(m, fMemo, 2, Value(600, 3));  // 2 blocks
    EXPECT_EQ(RunsOf(m, fMemo, 0) + RunsOf(m, fMemo, 1) + RunsOf(m, fMemo, 2), "(0,3)(3,2)(5,2)");
    EXPECT_EQ(m.blobHeaders.LastBlockNumber, 7);

    m.aaDeleteBLOBValue(fMemo, 0, false);
    Put(m, fMemo, 1, ""); // an empty stream deletes
    EXPECT_EQ(HeaderOf(m, fMemo, 1).numParts, 0);
    EXPECT_EQ(HeaderOf(m, fMemo, 1).size, 0);
    EXPECT_EQ(Get(m, fMemo, 1), "");
    EXPECT_EQ(FreeRuns(m), "(0,3)(3,2)");
    EXPECT_EQ(m.blobFileHeader.numDeletedParts, 2);

    Put(m, fPic, 0, Value(1200, 4)); // 3 blocks: the newest free run, then the head of the older
    EXPECT_EQ(RunsOf(m, fPic, 0), "(3,2)(0,1)");
    EXPECT_EQ(FreeRuns(m), "(1,2)");
    Put(m, fBlob, 1, Value(1024, 5)); // 2 blocks: the rest
    EXPECT_EQ(RunsOf(m, fBlob, 1), "(1,2)");
    EXPECT_EQ(FreeRuns(m), "");
    EXPECT_EQ(m.blobFileHeader.numDeletedParts, 0);
    EXPECT_EQ(m.blobHeaders.LastBlockNumber, 7) << "the file did not grow";
    m.FlushBuffers();
    EXPECT_EQ(m.BLOBDataFile->Size(), 7 * blockSize);
    ds->Detach();

    ds = Open();
    EXPECT_TRUE(Holds(Get(*ds->manager, fPic, 0), Value(1200, 4)));
    EXPECT_TRUE(Holds(Get(*ds->manager, fBlob, 1), Value(1024, 5)));
    EXPECT_TRUE(Holds(Get(*ds->manager, fMemo, 2), Value(600, 3)));
}

TEST_F(BLOBStorage, OverwritingAValueFreesItsOldBlocks) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    AppendRecord(m, 0);
    for (uint32_t round = 0; round < 30; ++round)
        Put(m, fMemo, 0, Value(1000, round));
    EXPECT_EQ(m.blobHeaders.LastBlockNumber, 4) << "two values' blocks in turn, never more";
    EXPECT_TRUE(Holds(Get(m, fMemo, 0), Value(1000, 29))) << "the newest logged image wins";
    EXPECT_EQ(m.BLOBDataFile->Size(), 4 * blockSize);
}

// A value written again over its own header, longer, shorter and emptied in turn: it
// keeps its header (and its group's other value), reads back as written, and no block
// is lost or held twice, in memory and after the table is opened again.
TEST_F(BLOBStorage, AValueRewrittenLongerShorterOrEmptyKeepsItsHeader) {
    const size_t sizes[] = {blockSize + 1, 1, 5 * blockSize + 3, blockSize - 1, 0, blockSize, 0, 2 * blockSize};
    for (TCompressionLevel level : {clNone, clDefault}) {
        const std::string name = "t" + std::to_string(int(level));
        SCOPED_TRACE(name);
        CreateTable(name, level);
        auto ds = Open(name);
        TEasyDataManager& m = *ds->manager;
        AppendRecord(m, 0);
        AppendRecord(m, 1);
        Put(m, fBlob, 0, Value(700, 99));
        const int32_t header = HeaderNo(m, fMemo, 0);
        ASSERT_GE(header, 0);
        for (size_t k = 0; k < std::size(sizes); ++k) {
            SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(sizes[k]) + " bytes");
            const std::string value = Value(sizes[k], uint32_t(k));
            Put(m, fMemo, 0, value);
            ASSERT_EQ(HeaderNo(m, fMemo, 0), header);
            EXPECT_TRUE(Holds(Get(m, fMemo, 0), value));
            EXPECT_TRUE(Holds(Get(m, fBlob, 0), Value(700, 99)));
            EXPECT_EQ(HeaderOf(m, fMemo, 0).trueSize, int32_t(sizes[k]));
            EXPECT_EQ(HeaderOf(m, fMemo, 0).numParts == 0, sizes[k] == 0);
            // Every block of the data file is either a value's or free, once.
            int64_t blocks = 0;
            for (int32_t f : {fMemo, fBlob})
                for (int32_t r = 0; r < HeaderOf(m, f, 0).numParts; ++r)
                    blocks += m.blobHeaders.Runs(HeaderNo(m, f, 0))[size_t(r)].blockCount;
            for (int32_t r = 0; r < m.blobDelParts.ItemCount; ++r)
                blocks += m.blobDelParts.Items[size_t(r)].blockCount;
            EXPECT_EQ(blocks, m.blobHeaders.LastBlockNumber);
        }
        EXPECT_EQ(HeaderNo(m, fMemo, 1), -1) << "the other record took no group";
        const std::string before = Snapshot(m);
        ds->Detach();
        ds = Open(name);
        EXPECT_EQ(Snapshot(*ds->manager), before);
        EXPECT_TRUE(
            Holds(Get(*ds->manager, fMemo, 0), Value(sizes[std::size(sizes) - 1], uint32_t(std::size(sizes) - 1))));
        EXPECT_TRUE(Holds(Get(*ds->manager, fBlob, 0), Value(700, 99)));
    }
}

TEST_F(BLOBStorage, DeletingARecordGivesItsNumberTheLastGroup) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    for (int32_t i = 0; i < 10; ++i) {
        AppendRecord(m, i);
        Put(m, fMemo, i, "memo of record " + std::to_string(i) + std::string(size_t(i) * 100, '.'));
    }
    const int32_t lastGroup = m.blobMap.Items[9];
    const std::string freed = RunsOf(m, fMemo, 3);
    DeleteRecord(m, 3);
    EXPECT_EQ(m.blobMap.Items[3], lastGroup);
    EXPECT_EQ(m.blobMap.ItemCount, 9);
    EXPECT_EQ(m.blobFileHeader.recordCount, 9);
    EXPECT_EQ(FreeRuns(m), freed);
    EXPECT_EQ(Get(m, fMemo, 3), "memo of record 9" + std::string(900, '.'));
    DeleteRecord(m, 8); // the last record: its own group goes
    EXPECT_EQ(m.blobFileHeader.recordCount, 8);
    ds->Detach();

    ds = Open();
    TEasyDataManager& again = *ds->manager;
    ASSERT_EQ(again.tableHeader.recordCount, 8);
    for (int32_t r = 0; r < 8; ++r) {
        const int32_t k = CachedInt(again, r, 0);
        EXPECT_EQ(k, r == 3 ? 9 : r);
        EXPECT_EQ(Get(again, fMemo, r), "memo of record " + std::to_string(k) + std::string(size_t(k) * 100, '.'));
    }
    // The next value of the size of the newest free run takes exactly its blocks.
    ASSERT_GT(again.blobDelParts.ItemCount, 0);
    const TaaBLOBPart newest = again.blobDelParts.Items[size_t(again.blobDelParts.ItemCount - 1)];
    Put(again, fBlob, 0, std::string(size_t(newest.blockCount) * blockSize, 'z'));
    EXPECT_EQ(RunsOf(again, fBlob, 0), RunsText(std::span(&newest, 1)));
}

TEST_F(BLOBStorage, EmptyingTheTableStartsTheDataFileAgain) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    AppendRecord(m, 0);
    AppendRecord(m, 1);
    Put(m, fMemo, 0, Value(2000, 1));
    Put(m, fMemo, 1, Value(2000, 2));
    DeleteRecord(m, 1);
    DeleteRecord(m, 0);
    m.FlushBuffers();
    EXPECT_EQ(m.BLOBDataFile->Size(), 0);
    EXPECT_EQ(m.blobHeaders.LastBlockNumber, 0);
    EXPECT_EQ(FreeRuns(m), "");
    AppendRecord(m, 2);
    Put(m, fMemo, 0, Value(700, 3));
    EXPECT_EQ(RunsOf(m, fMemo, 0), "(0,2)");
    EXPECT_TRUE(Holds(Get(m, fMemo, 0), Value(700, 3)));
}

TEST_F(BLOBStorage, ValuesOf2GBOrMoreAreRefusedAndTheOldValueStays) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    AppendRecord(m, 0);
    Put(m, fMemo, 0, "kept");
    const std::string before = Snapshot(m);
    const size_t logged = m.bufferLog->Items.size();
    for (int64_t size : {int64_t(1) << 31, int64_t(1) << 32, (int64_t(1) << 32) + 5}) {
        TSizedOnlyStream huge(size);
        EXPECT_EQ(ErrorOf([&] { m.aaWriteBLOBValue(&huge, fMemo, 0); }),
                  "Error in TEasyDataManager.aaWriteBLOBValue - BLOB value is too large, size = " +
                      std::to_string(size) + " bytes (2 GB or more).");
    }
    EXPECT_EQ(Snapshot(m), before);
    EXPECT_EQ(m.bufferLog->Items.size(), logged);
    EXPECT_EQ(Get(m, fMemo, 0), "kept");
}

TEST_F(BLOBStorage, AReadChecksBothSizesAgainstTheBlocks) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    AppendRecord(m, 0);
    Put(m, fMemo, 0, Value(700, 1)); // 2 blocks
    TaaBLOBHeader& h = HeaderOf(m, fMemo, 0);
    const TaaBLOBHeader good = h;
    struct Damage {
        const char* name;
        std::function<void(TaaBLOBHeader&)> apply;
    };
    const Damage damages[] = {
        {"size past the blocks", [](TaaBLOBHeader& x) { x.size = 2 * blockSize + 1; }},
        {"plain size past the stored bytes", [](TaaBLOBHeader& x) { x.trueSize = 5000; }},
        {"negative plain size", [](TaaBLOBHeader& x) { x.trueSize = -1; }},
        {"more runs than listed", [](TaaBLOBHeader& x) { x.numParts = 3; }},
    };
    for (const Damage& d : damages) {
        d.apply(h);
        EXPECT_EQ(ErrorOf([&] {
                      Get(m, fMemo, 0);
                  }).rfind("Error in TEasyDataManager.aaReadBLOBValue - BLOB header is damaged", 0),
                  0u)
            << d.name;
        h = good;
    }
    EXPECT_TRUE(Holds(Get(m, fMemo, 0), Value(700, 1)));
}

TEST_F(BLOBStorage, AGraphicFieldDropsTheGraphicHeaderOnWrite) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    AppendRecord(m, 0);
    const std::string bitmap = std::string("BM") + Value(600, 3);
    Put(m, fPic, 0, std::string("\x01\x00\x00\x01\x07\x00\x00\x00", 8) + bitmap);
    EXPECT_TRUE(Holds(Get(m, fPic, 0), bitmap));
    EXPECT_EQ(HeaderOf(m, fPic, 0).trueSize, int32_t(bitmap.size()));
    const std::string nineBytes("\x01\x00\x00\x01\x07\x00\x00\x00"
                                "B",
                                9);
    Put(m, fPic, 0, nineBytes);
    EXPECT_EQ(Get(m, fPic, 0), nineBytes) << "fewer than 10 bytes are kept whole";
    const std::string binary = std::string("\x01\x00\x00\x01\x07\x00\x00\x00", 8) + bitmap;
    Put(m, fBlob, 0, binary);
    EXPECT_TRUE(Holds(Get(m, fBlob, 0), binary)) << "a binary BLOB field keeps every byte";
}

// A value read into a memory stream and written on is not checked a second time, but
// only while the stream holds exactly the bytes read: every change, and the graphic
// header a graphic field drops, makes the write compute the check text of what it stores.
TEST_F(BLOBStorage, AValueWrittenOnAfterAReadCarriesTheCheckTextOfTheBytesStored) {
    const std::string bitmap = std::string("BM") + Value(700, 5);
    const std::string withHeader = std::string("\x01\x00\x00\x01\x07\x00\x00\x00", 8) + bitmap;
    const std::string read = Value(900, 4);
    struct Case {
        const char* name;
        int32_t from, to; // fields
        std::function<void(TMemoryStream&)> change;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"unchanged", fBlob, fMemo, [](TMemoryStream&) {}, read},
        {"written over", fBlob, fMemo,
         [](TMemoryStream& s) {
             s.SetPosition(10);
             s.WriteBuffer(std::string_view("XYZ"));
         },
         read.substr(0, 10) + "XYZ" + read.substr(13)},
        {"cut short", fBlob, fMemo, [](TMemoryStream& s) { s.SetSize(100); }, read.substr(0, 100)},
        {"changed in memory", fBlob, fMemo, [](TMemoryStream& s) { s.Memory()[0] ^= 1; },
         std::string(1, char(read[0] ^ 1)) + read.substr(1)},
        {"loaded again", fBlob, fMemo,
         [&](TMemoryStream& s) {
             TMemoryStream other(bitmap);
             s.LoadFromStream(other);
         },
         bitmap},
        {"graphic header dropped", fBlob, fPic, [](TMemoryStream&) {}, bitmap},
    };
    for (const TCompressionLevel level : {clNone, clFastest}) {
        const std::string name = "k" + std::to_string(int(level));
        CreateTable(name, level);
        auto ds = Open(name);
        TEasyDataManager& m = *ds->manager;
        AppendRecord(m, 0);
        AppendRecord(m, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(name + ": " + c.name);
            Put(m, c.from, 0, c.to == fPic ? withHeader : read);
            TMemoryStream s;
            m.aaReadBLOBValue(&s, c.from, 0);
            c.change(s);
            m.aaWriteBLOBValue(&s, c.to, 1);
            EXPECT_EQ(HeaderOf(m, c.to, 1).crc32.str(),
                      BLOBCheckText({reinterpret_cast<const uint8_t*>(c.stored.data()), c.stored.size()}));
            EXPECT_TRUE(Holds(Get(m, c.to, 1), c.stored));
        }
    }
}

// A copy from one table into another hands each value over as its bytes with the check
// text its read verified: stored exactly as the same value written through a stream
// (header, runs, free runs, blocks), replacing or deleting what the record held, and with
// the check text of the bytes stored where a graphic field drops the graphic header.
TEST_F(BLOBStorage, AValueHandedOverAsBytesIsStoredAsThroughAStream) {
    const std::string bitmap = std::string("BM") + Value(700, 5);
    struct Case {
        const char* name;
        std::string value;
        int32_t to; // the field written
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"none", "", fMemo, ""},
        {"one byte", Value(1, 1), fMemo, Value(1, 1)},
        {"short", Value(60, 2), fMemo, Value(60, 2)},
        {"one block", Value(blockSize, 3), fMemo, Value(blockSize, 3)},
        {"a block and a byte", Value(blockSize + 1, 4), fBlob, Value(blockSize + 1, 4)},
        {"several blocks", Value(5000, 6), fBlob, Value(5000, 6)},
        {"graphic header dropped", std::string("\x01\x00\x00\x01\x07\x00\x00\x00", 8) + bitmap, fPic, bitmap},
    };
    for (const TCompressionLevel level : {clNone, clFastest}) {
        for (const bool encrypted : {false, true}) {
            const std::string suffix = std::to_string(int(level)) + (encrypted ? "e" : "p");
            const std::string password = encrypted ? "pass word" : "";
            std::vector<std::unique_ptr<TTestDataset>> tables;
            for (const char* name : {"s", "h", "w"}) {
                CreateTable(name + suffix, level, encrypted);
                tables.push_back(Open(name + suffix, password));
            }
            TEasyDataManager& source = *tables[0]->manager;
            TEasyDataManager& handed = *tables[1]->manager;
            TEasyDataManager& streamed = *tables[2]->manager;
            for (int32_t r = 0; r < int32_t(cases.size()); ++r) {
                for (TEasyDataManager* m : {&source, &handed, &streamed})
                    AppendRecord(*m, r);
                if (!cases[size_t(r)].value.empty())
                    Put(source, fBlob, r, cases[size_t(r)].value);
                // What the records held before: replaced, or deleted by no value.
                Put(handed, cases[size_t(r)].to, r, Value(900, 9));
                Put(streamed, cases[size_t(r)].to, r, Value(900, 9));
            }
            for (int32_t r = 0; r < int32_t(cases.size()); ++r) {
                const Case& c = cases[size_t(r)];
                SCOPED_TRACE(suffix + ": " + c.name);
                TBLOBPlainValue value;
                value.checkText = "left over";
                source.aaReadBLOBValue(value, fBlob, r);
                EXPECT_EQ(std::string(value.bytes.begin(), value.bytes.end()), c.value);
                EXPECT_EQ(value.checkText, HeaderOf(source, fBlob, r).crc32.str());
                handed.aaWriteBLOBValue(value.bytes, value.checkText, c.to, r);
                TMemoryStream stream;
                source.aaReadBLOBValue(&stream, fBlob, r);
                streamed.aaWriteBLOBValue(&stream, c.to, r);
                EXPECT_EQ(Get(handed, c.to, r), c.stored);
                if (!c.stored.empty()) {
                    EXPECT_EQ(HeaderOf(handed, c.to, r).crc32.str(),
                              BLOBCheckText({reinterpret_cast<const uint8_t*>(c.stored.data()), c.stored.size()}));
                }
            }
            EXPECT_EQ(Snapshot(handed), Snapshot(streamed));
            handed.FlushBuffers();
            streamed.FlushBuffers();
            EXPECT_TRUE(Holds(FileBytes(*handed.BLOBDataFile), FileBytes(*streamed.BLOBDataFile)));
        }
    }
}

// Values that wait in the log together and go out in one flush (their last blocks joined
// with the zeros that end them) leave the files, byte for byte, as the same values each
// flushed on its own: none, empty, short, of one block, of a block and a byte and of
// several blocks, in every compression and cipher mode, written as bytes handed over with
// their check text or through a stream.
TEST_F(BLOBStorage, ValuesFlushedTogetherLeaveTheFilesOfValuesFlushedOneByOne) {
    const std::vector<std::optional<size_t>> sizes = {std::nullopt, 0,         1,  60, blockSize, blockSize + 1,
                                                      3 * blockSize + 7, 60, 2, std::nullopt};
    for (const TCompressionLevel level : {clNone, clFastest}) {
        for (const bool encrypted : {false, true}) {
            const std::string suffix = std::to_string(int(level)) + (encrypted ? "e" : "p");
            SCOPED_TRACE(suffix);
            const std::string password = encrypted ? "pass word" : "";
            std::map<std::string, std::map<std::string, std::string>> files;
            for (const bool together : {false, true}) {
                const std::string name = (together ? "j" : "o") + suffix;
                CreateTable(name, level, encrypted);
                auto ds = Open(name, password);
                TEasyDataManager& m = *ds->manager;
                for (int32_t r = 0; r < int32_t(sizes.size()); ++r) {
                    AppendRecord(m, r);
                    if (!sizes[size_t(r)])
                        continue; // NULL: no value written
                    const std::string value = Value(*sizes[size_t(r)], uint32_t(r));
                    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
                    if (r % 2 == 0)
                        m.aaWriteBLOBValue(bytes, BLOBCheckText(bytes), fMemo, r);
                    else
                        Put(m, fMemo, r, value);
                    if (!together)
                        m.FlushBuffers();
                }
                m.FlushBuffers();
                for (int32_t r = 0; r < int32_t(sizes.size()); ++r)
                    EXPECT_TRUE(Holds(Get(m, fMemo, r), sizes[size_t(r)] ? Value(*sizes[size_t(r)], uint32_t(r)) : ""))
                        << "record " << r;
                ds->Detach();
                files[together ? "together" : "one by one"] = TableFiles(name, {".bdf", ".bif"});
            }
            for (const char* ending : {".bdf", ".bif"})
                EXPECT_TRUE(Holds(files["together"][ending], files["one by one"][ending])) << ending;
        }
    }
}

// Values written in one run (a copy's batch) are stored exactly as the same values each
// written alone, in every compression and cipher mode: the same headers, groups, free runs
// and blocks, and files byte for byte. The run crosses fields (each at its own place in a
// group), replaces values, deletes them, takes a record's first group, splits and uses up
// free runs and drops a graphic field's header. A value that raises, raises what it raises
// alone, at that value: those before it stay, it changes nothing, and the run goes on.
TEST_F(BLOBStorage, ValuesWrittenInOneRunAreStoredAsValuesWrittenOneByOne) {
    const std::string graphic = std::string("\x01\x00\x00\x01\x07\x00\x00\x00", 8) + "BM" + Value(700, 5);
    struct Step {
        int32_t field, record;
        std::string value; // empty: deleted
        int32_t bad = 0;   // 1: a record that does not exist, 2: a field that holds no BLOB, 3: 2 GB
    };
    const std::vector<Step> steps = {
        {fMemo, 0, Value(60, 1)},
        {fBlob, 0, Value(5000, 2)},
        {fPic, 1, graphic},
        {fMemo, 1, ""},
        {fMemo, 20, Value(10, 3), 1},
        {fMemo, 3, Value(blockSize + 1, 4)},
        {2, 3, Value(10, 5), 2},
        {fBlob, 3, Value(1, 6)},
        {fMemo, 6, Value(blockSize, 7)},
        {fMemo, 6, Value(10, 8), 3},
        {fPic, 7, Value(30, 9)},
        {fMemo, 7, Value(3000, 10)},
        {fBlob, 8, Value(700, 11)},
        {fMemo, 9, ""},
        {fMemo, 2, Value(2 * blockSize, 12)},
    };
    for (const TCompressionLevel level : {clNone, clFastest}) {
        for (const bool encrypted : {false, true}) {
            const std::string suffix = std::to_string(int(level)) + (encrypted ? "e" : "p");
            SCOPED_TRACE(suffix);
            const std::string password = encrypted ? "pass word" : "";
            std::map<bool, std::vector<std::string>> errors;
            std::map<bool, std::string> snapshots;
            std::map<bool, std::map<std::string, std::string>> files;
            for (const bool inRun : {false, true}) {
                const std::string name = (inRun ? "r" : "o") + suffix;
                CreateTable(name, level, encrypted);
                auto ds = Open(name, password);
                TEasyDataManager& m = *ds->manager;
                // Records 0 to 7 hold memos, of which those of 2 and 5 are deleted (free runs
                // to take); records 8 and 9 hold none.
                for (int32_t r = 0; r < 10; ++r) {
                    AppendRecord(m, r);
                    if (r < 8)
                        Put(m, fMemo, r, Value(900, uint32_t(100 + r)));
                }
                m.aaDeleteBLOBValue(fMemo, 2, false);
                m.aaDeleteBLOBValue(fMemo, 5, false);
                std::optional<TBLOBWriteRun> run;
                if (inRun)
                    run.emplace(m);
                for (const Step& step : steps) {
                    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(step.value.data()),
                                                   step.value.size());
                    if (step.bad == 3) // claimed only: the size is refused before a byte is read
                        bytes = std::span<const uint8_t>(bytes.data(), size_t(1) << 31);
                    const std::string check = step.bad == 3 ? "" : BLOBCheckText(bytes);
                    errors[inRun].push_back(ErrorOf([&] {
                        if (inRun)
                            run->Write(bytes, check, step.field, step.record);
                        else
                            m.aaWriteBLOBValue(bytes, check, step.field, step.record);
                    }));
                    EXPECT_EQ(errors[inRun].back().empty(), step.bad == 0) << errors[inRun].back();
                }
                run.reset();
                snapshots[inRun] = Snapshot(m);
                EXPECT_EQ(Get(m, fPic, 1), graphic.substr(8));
                EXPECT_EQ(Get(m, fBlob, 8), Value(700, 11));
                ds->Detach();
                files[inRun] = TableFiles(name, {".bdf", ".bif"});
            }
            EXPECT_EQ(errors[true], errors[false]);
            EXPECT_EQ(snapshots[true], snapshots[false]);
            for (const char* ending : {".bdf", ".bif"})
                EXPECT_TRUE(Holds(files[true][ending], files[false][ending])) << ending;
        }
    }
}

// Values read together (a copy's batch) are the values read one by one, with their check
// texts: none for a record without one or passed over (a negative number), empty, short,
// of one block and of several. The read stops after the value that reaches the bytes
// asked for, and at a value that cannot be read, with its error and every value before
// it read.
TEST_F(BLOBStorage, ValuesReadTogetherAreTheValuesReadOneByOne) {
    const std::vector<size_t> sizes = {0, 1, 60, blockSize, blockSize + 1, 5000, 0, 33};
    ForEachFilledTable("b", sizes, 11, [&](TEasyDataManager& m) {
        const std::vector<int32_t> records = {0, 1, 2, -1, 3, 4, 5, 6, 7, 2};
        std::vector<TBLOBPlainValue> one(records.size());
        for (size_t k = 0; k < records.size(); ++k)
            if (records[k] >= 0)
                m.aaReadBLOBValue(one[k], fMemo, records[k]);
        const auto expectRead = [&](const std::vector<TBLOBPlainValue>& values, size_t count) {
            for (size_t k = 0; k < count; ++k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(values[k].bytes, one[k].bytes);
                EXPECT_EQ(values[k].checkText, one[k].checkText);
            }
        };
        std::vector<TBLOBPlainValue> together(records.size());
        together[3].bytes.assign(5, 'x'); // left over from an earlier batch
        size_t done = 0;
        m.aaReadBLOBValues(fMemo, records, together, SIZE_MAX, done);
        EXPECT_EQ(done, records.size());
        expectRead(together, records.size());
        EXPECT_TRUE(together[3].bytes.empty());

        // Record 3 (a block) reaches the bytes asked for.
        m.aaReadBLOBValues(fMemo, records, together, blockSize + 10, done);
        EXPECT_EQ(done, 5u);
        expectRead(together, done);

        m.FlushBuffers();
        FlipBLOBDataByte(m, m.blobHeaders.Runs(HeaderNo(m, fMemo, 5))[0].blockNumber * blockSize + 3, 0x10);
        TBLOBPlainValue damaged;
        const std::string error = ErrorOf([&] { m.aaReadBLOBValue(damaged, fMemo, 5); });
        EXPECT_NE(error, "");
        EXPECT_EQ(ErrorOf([&] { m.aaReadBLOBValues(fMemo, records, together, SIZE_MAX, done); }), error);
        EXPECT_EQ(done, 6u);
        expectRead(together, done);
    });
}

TEST_F(BLOBStorage, AReadWritesPendingLogEntriesFirst) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    for (int32_t i = 0; i < 3; ++i)
        AppendRecord(m, i);
    Put(m, fBlob, 2, Value(5000, 8));
    ASSERT_FALSE(m.bufferLog->Items.empty());
    EXPECT_TRUE(Holds(Get(m, fBlob, 2), Value(5000, 8)));
    EXPECT_TRUE(m.bufferLog->Items.empty());
    EXPECT_EQ(m.BLOBDataFile->Size(), 10 * blockSize);
    // The read commits nothing: the next flush saves the index, which then lists the value
    // (with room for more records: only a close writes it exactly).
    m.FlushBuffers();
    TaaBLOBHeadersArray headers(0);
    TaaBLOBMap map;
    TaaBLOBPartsArray deleted(0);
    BLOBIndexFileHeaderType header;
    LoadBLOBIndexFile(*m.BLOBIndexFile, m.tableHeader.version, TBLOBIndexExpectation{3, m.BLOBDataFile->Size()}, "t",
                      TBLOBIndexRefs{header, headers, map, deleted});
    EXPECT_GE(header.recordCount, 3);
    EXPECT_EQ(headers.Header(map.Items[2] + 2).trueSize, 5000);
    for (int32_t r = 3; r < header.recordCount; ++r)
        ASSERT_EQ(map.Items[size_t(r)], noBLOBGroup) << "the room holds empty groups only";
}

TEST_F(BLOBStorage, BadArgumentsAreRefused) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    {
        // Without records nothing happens, whatever is asked.
        TMemoryStream s("unchanged");
        m.aaReadBLOBValue(&s, 0, 5);
        m.aaWriteBLOBValue(&s, 0, 5);
        m.aaDeleteBLOBValue(0, 5, false);
        m.aaDeleteBLOBRecord(5);
        EXPECT_EQ(s.View(), "unchanged");
    }
    AppendRecord(m, 0);
    TMemoryStream s("x");
    EXPECT_EQ(ErrorOf([&] { m.aaReadBLOBValue(nullptr, fMemo, 0); }),
              "Error in TEasyDataManager.aaReadBLOBValue - stream is not opened.");
    EXPECT_EQ(ErrorOf([&] { m.aaWriteBLOBValue(nullptr, fMemo, 0); }),
              "Error in TEasyDataManager.aaWriteBLOBValue - stream is not opened.");
    for (int32_t field : {-1, 0, 2, 5, 99}) {
        EXPECT_NE(ErrorOf([&] { m.aaWriteBLOBValue(&s, field, 0); }), "") << field;
        EXPECT_NE(ErrorOf([&] { m.aaReadBLOBValue(&s, field, 0); }), "") << field;
        EXPECT_NE(ErrorOf([&] { m.aaDeleteBLOBValue(field, 0, false); }), "") << field;
    }
    for (int32_t rec : {-1, 1, 1000}) {
        EXPECT_NE(ErrorOf([&] { m.aaWriteBLOBValue(&s, fMemo, rec); }), "") << rec;
        EXPECT_NE(ErrorOf([&] { m.aaReadBLOBValue(&s, fMemo, rec); }), "") << rec;
        EXPECT_NE(ErrorOf([&] { m.aaDeleteBLOBRecord(rec); }), "") << rec;
    }
    EXPECT_EQ(m.blobFileHeader.recordCount, 1);
    m.blobMap.Append(0);
    EXPECT_EQ(ErrorOf([&] { m.aaAddBLOBRecord(); }),
              "TEasyDataManager.aaAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
    m.blobMap.SetSize(1);
}

TEST_F(BLOBStorage, TablesWithoutBLOBFieldsIgnoreGroupChanges) {
    CreateTable("plain", clNone, false, NumberAndText());
    auto ds = Open("plain");
    TEasyDataManager& m = *ds->manager;
    m.aaAddBLOBRecord();
    m.aaDeleteBLOBRecord(0);
    EXPECT_EQ(m.blobFileHeader.recordCount, 0);
    EXPECT_EQ(m.blobMap.ItemCount, 0);
}

TEST_F(BLOBStorage, ADeletionAloneReachesTheFileAtClose) {
    CreateTable("t");
    auto ds = Open();
    AppendRecord(*ds->manager, 0);
    Put(*ds->manager, fMemo, 0, Value(900, 1));
    ds->Detach(); // the value reaches the files only through the closing flush
    ds = Open();
    EXPECT_TRUE(Holds(Get(*ds->manager, fMemo, 0), Value(900, 1)));
    ds->manager->aaDeleteBLOBValue(fMemo, 0, false);
    ds->Detach();
    ds = Open();
    EXPECT_TRUE(Holds(Get(*ds->manager, fMemo, 0), "")) << "the deleted value came back";
    EXPECT_EQ(FreeRuns(*ds->manager), "(0,2)");
}

TEST_F(BLOBStorage, AReadOnlyTableRefusesChangesAndStillReads) {
    CreateTable("t");
    auto ds = Open();
    AppendRecord(*ds->manager, 0);
    Put(*ds->manager, fMemo, 0, "stays");
    ds->Detach();
    auto reader = std::make_unique<TTestDataset>();
    reader->readOnly = true;
    ASSERT_EQ(reader->Attach(new TEasyDataManager("t", db)), otOpened);
    TEasyDataManager& m = *reader->manager;
    EXPECT_EQ(ErrorOf([&] { Put(m, fMemo, 0, "changed"); }),
              "Error in TEasyDataManager.aaWriteBLOBValue - the table is read only.");
    EXPECT_EQ(ErrorOf([&] { m.aaDeleteBLOBValue(fMemo, 0, false); }),
              "Error in TEasyDataManager.aaDeleteBLOBValue - the table is read only.");
    EXPECT_EQ(Get(m, fMemo, 0), "stays");
}

TEST_F(BLOBStorage, AtDesignTimeAReadOpensTheClosedFilesForItself) {
    CreateTableOfOneRecord();
    {
        TDesignModeScope designTime;
        auto ds = Open();
        TEasyDataManager& m = *ds->manager;
        ASSERT_EQ(m.BLOBDataFile, nullptr) << "design time keeps the files closed";
        Put(m, fMemo, 0, Value(1500, 6));
        EXPECT_TRUE(Holds(Get(m, fMemo, 0), Value(1500, 6)));
        EXPECT_EQ(m.BLOBDataFile, nullptr) << "and closes them again";
        EXPECT_TRUE(m.bufferLog->Items.empty());
        ds->Detach();
    }
    auto ds = Open();
    EXPECT_TRUE(Holds(Get(*ds->manager, fMemo, 0), Value(1500, 6)));
}

TEST_F(BLOBStorage, AtDesignTimeAWriteAloneIsFlushedAtClose) {
    CreateTableOfOneRecord();
    {
        TDesignModeScope designTime;
        auto ds = Open();
        Put(*ds->manager, fMemo, 0, Value(800, 2));
        ds->Detach();
    }
    auto ds = Open();
    EXPECT_TRUE(Holds(Get(*ds->manager, fMemo, 0), Value(800, 2))) << "a BLOB write does not move the change counter";
}

// Overflow flushes save the BLOB index in pieces, with room for more records. The files
// as one such flush left them (the process gone before any other flush) open with every
// record and value they hold: the surplus groups go again. The closing flush writes the
// index exactly.
TEST_F(BLOBStorage, FilesLeftByAnOverflowFlushOpenWithEveryValue) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    m.bufferLog->MaxItems = 40;
    TModel model;
    TModel atFlush;
    std::map<std::string, std::string> filesAtFlush;
    auto memo = [](int32_t k) {
        return k % 3 == 0 ? "" : "memo " + std::to_string(k) + std::string(size_t(k % 700), '-');
    };
    for (int32_t k = 0; k < 6000; ++k) {
        AppendRecord(m, k);
        model.emplace_back(k, "");
        if (!memo(k).empty()) {
            Put(m, fMemo, int32_t(model.size()) - 1, memo(k));
            model.back().second = memo(k);
        }
        if (k % 40 == 0) { // a record deleted: the last one takes its number
            const int32_t at = int32_t((k * 7919) % model.size());
            DeleteRecord(m, at);
            model[size_t(at)] = model.back();
            model.pop_back();
        }
        if (k % 7 == 0 && !model.empty()) { // a value written again
            const int32_t at = int32_t((k * 104729) % model.size());
            model[size_t(at)].second = "again " + std::to_string(k);
            Put(m, fMemo, at, model[size_t(at)].second);
        }
        if (m.bufferLog->Items.empty() && m.FBLOBIndexRoomy && k > 1000) {
            // An overflow flush just wrote everything: the files as a crash would leave them.
            atFlush = model;
            filesAtFlush = TableFiles("t", {".dat", ".idx", ".bif", ".bdf"});
        }
    }
    ASSERT_FALSE(filesAtFlush.empty()) << "no overflow flush saved the index in pieces";
    ds->Detach();
    StoreTableFiles("c", filesAtFlush);
    for (const auto& [name, expected] : {std::pair{"c", &atFlush}, std::pair{"t", &model}}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(ExpectOpensWith(name, *expected));
    }
    TAbstractFile* bif = db->OpenFile("t.bif", fsmDefault, false, false, false);
    BLOBIndexFileHeaderType header;
    TaaBLOBHeadersArray headers(0);
    TaaBLOBMap map;
    TaaBLOBPartsArray deleted(0);
    LoadBLOBIndexFile(*bif, internalCurrentVersion, TBLOBIndexExpectation{3, -1}, "t",
                      TBLOBIndexRefs{header, headers, map, deleted});
    db->CloseFile(bif);
    EXPECT_EQ(header.recordCount, int32_t(model.size())) << "closed: the index holds no room";
}

// A large table's BLOB index stays in pieces at its close, and the next session takes
// up its layout from the file, so that its flushes write what changed over it. The
// files as each of those flushes left them (the process gone before any other flush)
// open with every record and value they hold, and so do they after the close.
TEST_F(BLOBStorage, ALargeIndexKeepsItsPiecesAcrossSessionsAndEveryFlushOpens) {
    CreateTable("t");
    TModel model;
    auto memo = [](int32_t k) {
        return k % 3 == 0 ? "" : "memo " + std::to_string(k) + std::string(size_t(k % 300), '+');
    };
    {
        auto ds = Open();
        TEasyDataManager& m = *ds->manager;
        for (int32_t k = 0; k < 9000; ++k) {
            AppendRecord(m, k);
            model.emplace_back(k, memo(k));
            if (!model.back().second.empty())
                Put(m, fMemo, k, model.back().second);
        }
        ds->Detach();
    }
    TModel atFlush;
    std::map<std::string, std::string> filesAtFlush;
    {
        auto ds = Open();
        TEasyDataManager& m = *ds->manager;
        ASSERT_TRUE(Holds(Get(m, fMemo, 1), model[1].second));
        EXPECT_GT(m.blobIndexPieces.Capacity(), 0) << "the open did not take up the layout of the file";
        m.bufferLog->MaxItems = 40;
        for (int32_t k = 9000; k < 9600; ++k) {
            if (k % 2 == 0) { // a value written again, somewhere in the table
                const int32_t at = int32_t((int64_t(k) * 7919) % int64_t(model.size()));
                model[size_t(at)].second = "again " + std::to_string(k);
                Put(m, fMemo, at, model[size_t(at)].second);
            } else if (k % 5 == 0) { // a record deleted: the last one takes its number
                const int32_t at = int32_t((int64_t(k) * 104729) % int64_t(model.size()));
                DeleteRecord(m, at);
                model[size_t(at)] = model.back();
                model.pop_back();
            } else {
                AppendRecord(m, k);
                model.emplace_back(k, memo(k));
                if (!model.back().second.empty())
                    Put(m, fMemo, int32_t(model.size()) - 1, model.back().second);
            }
            if (m.bufferLog->Items.empty()) { // an overflow flush just wrote everything
                atFlush = model;
                filesAtFlush = TableFiles("t", {".dat", ".bif", ".bdf"});
            }
        }
        ASSERT_FALSE(filesAtFlush.empty()) << "no overflow flush";
        ds->Detach();
    }
    StoreTableFiles("c", filesAtFlush);
    for (const auto& [name, expected] : {std::pair{"c", &atFlush}, std::pair{"t", &model}}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(ExpectOpensWith(name, *expected));
    }
}

namespace {

// The image the index file must hold: every record with a header group of its own, in
// record order (a record without a group with empty headers), as a dense index is written.
std::vector<uint8_t> DenseImage(TEasyDataManager& m) {
    const int32_t fields = m.blobFileHeader.fieldCount;
    TaaBLOBHeadersArray dense(0);
    TaaBLOBMap map;
    for (int32_t r = 0; r < m.blobFileHeader.recordCount; ++r) {
        const int32_t group = dense.ItemCount;
        dense.SetSize(group + fields);
        map.Append(group);
        for (int32_t f = 0; f < fields; ++f) {
            dense.Header(group + f) = TaaBLOBHeader{};
            const int32_t stored = m.blobMap.Items[size_t(r)];
            if (stored != noBLOBGroup) {
                dense.Header(group + f) = m.blobHeaders.Header(stored + f);
                dense.Runs(group + f) = m.blobHeaders.Runs(stored + f);
            }
        }
    }
    return EncodeBLOBIndexImage(m.blobFileHeader, dense, map, m.blobDelParts);
}

std::vector<uint8_t> StoredImage(TEasyDatabaseManager* db, const std::string& name) {
    const std::string file = StoredFile(db, name + ".bif");
    uint32_t size = 0;
    std::memcpy(&size, file.data(), 4);
    TaaBuffer plain;
    int plainSize = int(size);
    if (!aaDecompressBuffer(file.data() + 4, int(file.size() - 4), plain, 1, plainSize))
        return {};
    return std::vector<uint8_t>(plain.get(), plain.get() + plainSize);
}

} // namespace

// Records get a header group with their first value only. A group stays while it holds a
// value or a check text, goes with its record and is used again by the next record that
// needs one; the file a close writes holds the same bytes as if every record had a group.
TEST_F(BLOBStorage, HeaderGroupsComeWithTheFirstValueAndGoWithTheRecord) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    for (int32_t k = 0; k < 6; ++k)
        AppendRecord(m, k);
    EXPECT_EQ(m.blobHeaders.ItemCount, 0) << "empty records hold no headers";
    Put(m, fMemo, 2, ""); // an empty value makes no group
    m.aaDeleteBLOBValue(fPic, 3, false);
    EXPECT_EQ(m.blobHeaders.ItemCount, 0);
    EXPECT_EQ(Get(m, fBlob, 4), "");

    Put(m, fMemo, 2, Value(700, 1)); // the first value: a group of three headers
    EXPECT_EQ(m.blobHeaders.ItemCount, 3);
    Put(m, fBlob, 2, Value(50, 2));
    Put(m, fPic, 5, Value(1200, 3));
    EXPECT_EQ(m.blobHeaders.ItemCount, 6);
    m.FlushBuffers();

    m.aaDeleteBLOBValue(fPic, 5, false); // emptied, but its check text stays in the file
    EXPECT_EQ(HeaderOf(m, fPic, 5).size, 0);
    EXPECT_NE(m.blobMap.Items[5], noBLOBGroup);
    const std::string before = Snapshot(m);
    const std::vector<uint8_t> dense = DenseImage(m);
    ds->Detach();
    EXPECT_TRUE(StoredImage(db, "t") == dense);
    ds = Open();
    TEasyDataManager& again = *ds->manager;
    EXPECT_EQ(Snapshot(again), before);
    EXPECT_EQ(again.blobMap.Items[0], noBLOBGroup) << "read back without a group";
    EXPECT_NE(again.blobMap.Items[5], noBLOBGroup) << "a check text keeps its group";
    EXPECT_TRUE(Holds(Get(again, fMemo, 2), Value(700, 1)));

    const int32_t groups = again.blobHeaders.ItemCount;
    DeleteRecord(again, 2); // record 5 (with its group) takes number 2
    EXPECT_EQ(again.blobHeaders.ItemCount, groups) << "the freed group waits for reuse";
    AppendRecord(again, 6);
    Put(again, fMemo, 5, Value(300, 4));
    EXPECT_EQ(again.blobHeaders.ItemCount, groups) << "the new value took the freed group";
    EXPECT_EQ(Get(again, fBlob, 5), "") << "nothing of the group's earlier record";
    EXPECT_EQ(HeaderOf(again, fPic, 5).crc32.str(), "");
    EXPECT_TRUE(Holds(Get(again, fMemo, 5), Value(300, 4)));
    again.FlushBuffers();
    const std::string last = Snapshot(again);
    const std::vector<uint8_t> denseAgain = DenseImage(again);
    ds->Detach();
    EXPECT_TRUE(StoredImage(db, "t") == denseAgain);
    ds = Open();
    EXPECT_EQ(Snapshot(*ds->manager), last);
}

// An open reads the BLOB index's header only; whatever touches the index first reads the
// rest, and every change made that way reaches the file as it did with the whole index read
// at open. A close that touched nothing leaves the file as it was.
TEST_F(BLOBStorage, TheIndexReadAtItsFirstUseServesEveryChange) {
    static constexpr int32_t records = 300;
    struct TCase {
        const char* what;
        std::function<void(TEasyDataManager&, TModel&)> act;
    };
    const TCase cases[] = {
        {"a value read",
         [](TEasyDataManager& m, TModel& model) { EXPECT_TRUE(Holds(Get(m, fMemo, 7), model[7].second)); }},
        {"a value written",
         [](TEasyDataManager& m, TModel& model) {
             model[11].second = Value(3000, 99);
             Put(m, fMemo, 11, model[11].second);
         }},
        {"a value deleted",
         [](TEasyDataManager& m, TModel& model) {
             model[13].second.clear();
             m.aaDeleteBLOBValue(fMemo, 13, false);
         }},
        {"a record deleted",
         [](TEasyDataManager& m, TModel& model) {
             DeleteRecord(m, 5);
             model[5] = model.back();
             model.pop_back();
         }},
        // As the dataset deletes: the record first (which asks the memory for the
        // record's group ahead of its drop, the index still unread), then its group.
        {"a record deleted, then its group",
         [](TEasyDataManager& m, TModel& model) {
             m.aaDeleteRecord(-1, 5);
             m.aaDeleteBLOBRecord(5);
             model[5] = model.back();
             model.pop_back();
         }},
        {"a record added",
         [](TEasyDataManager& m, TModel& model) {
             AppendRecord(m, records);
             model.emplace_back(records, Value(700, 7));
             Put(m, fMemo, int32_t(model.size()) - 1, model.back().second);
         }},
    };
    int32_t table = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "t" + std::to_string(table++);
        CreateTable(name, clFastest);
        TModel model;
        {
            auto ds = Open(name);
            for (int32_t k = 0; k < records; ++k) {
                AppendRecord(*ds->manager, k);
                model.emplace_back(k, k % 2 == 0 ? Value(size_t(100 + k * 3), uint32_t(k)) : "");
                if (!model.back().second.empty())
                    Put(*ds->manager, fMemo, k, model.back().second);
            }
        }
        const std::string stored = StoredFile(db, name + ".bif");
        {
            auto ds = Open(name);
            EXPECT_TRUE(ds->manager->FBLOBIndexUnread);
            EXPECT_EQ(ds->manager->blobFileHeader.recordCount, records);
        }
        EXPECT_EQ(StoredFile(db, name + ".bif"), stored) << "a close that touched nothing rewrote the index";
        {
            auto ds = Open(name);
            c.act(*ds->manager, model);
            EXPECT_FALSE(ds->manager->FBLOBIndexUnread);
        }
        auto ds = Open(name);
        TEasyDataManager& m = *ds->manager;
        ASSERT_NO_FATAL_FAILURE(ExpectRecords(m, model));
        EXPECT_EQ(DenseImage(m), StoredImage(db, name)) << "the file holds another index than memory";
    }
}

// Damage beyond the header shows at the first use of the index, never later in a save:
// the damaged file is left as it is.
TEST_F(BLOBStorage, ADamagedIndexIsReportedAtItsFirstUseAndNeverWritten) {
    CreateTable("t", clFastest);
    {
        auto ds = Open();
        for (int32_t k = 0; k < 400; ++k) {
            AppendRecord(*ds->manager, k);
            Put(*ds->manager, fMemo, k, Value(size_t(50 + k), uint32_t(k)));
        }
    }
    std::string bif = StoredFile(db, "t.bif");
    ASSERT_GT(bif.size(), 200u);
    bif.resize(bif.size() * 2 / 3); // the header still inflates, the rest does not
    StoreFile(db, "t.bif", bif);
    for (const auto& use : std::vector<std::function<void(TEasyDataManager&)>>{
             [](TEasyDataManager& m) { Get(m, fMemo, 3); },
             [](TEasyDataManager& m) { Put(m, fMemo, 3, "x"); },
             [](TEasyDataManager& m) { m.aaDeleteBLOBRecord(3); },
         }) {
        auto ds = Open();
        TEasyDataManager& m = *ds->manager;
        try {
            use(m);
            ADD_FAILURE() << "a damaged index was followed";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message().rfind("Table is corrupted - blob headers cannot be decompressed", 0), 0u)
                << e.Message();
        }
        EXPECT_TRUE(m.FBLOBIndexUnread);
        ds->Detach();
        EXPECT_EQ(StoredFile(db, "t.bif"), bif);
    }
}

// Values read in a row while the manager reads ahead are the bytes last written: a value
// rewritten into blocks of the window, or into blocks another value gave up, is read anew,
// whether the reads go forwards (the window grows, ends at the file's end) or backwards.
TEST_F(BLOBStorage, ValuesReadAheadAreTheBytesLastWritten) {
    CreateTable("t");
    auto ds = Open();
    TEasyDataManager& m = *ds->manager;
    constexpr int32_t kRecords = 60;
    std::vector<std::string> values;
    for (int32_t i = 0; i < kRecords; ++i) {
        AppendRecord(m, i);
        values.push_back(Value(size_t(i * 97 % 2600 + 1), uint32_t(i)));
        Put(m, fMemo, i, values.back());
    }
    m.FlushBuffers();
    const auto readAll = [&](bool backwards, const char* when) {
        for (int32_t k = 0; k < kRecords; ++k) {
            const int32_t i = backwards ? kRecords - 1 - k : k;
            ASSERT_TRUE(Holds(Get(m, fMemo, i), values[size_t(i)])) << when << ", record " << i;
        }
    };
    m.BeginBLOBReadAhead();
    readAll(false, "in order");
    for (int32_t i = 0; i < 3; ++i) // the window now holds the blocks of the records after 2
        ASSERT_TRUE(Holds(Get(m, fMemo, i), values[size_t(i)]));
    const std::string freed = RunsOf(m, fMemo, 3);
    m.aaDeleteBLOBValue(fMemo, 3, false);
    values[3].clear();
    values[7] = Value(300, 107);
    Put(m, fMemo, 7, values[7]);
    ASSERT_EQ(RunsOf(m, fMemo, 7), freed) << "the block record 3 gave up, right after record 2's";
    ASSERT_TRUE(Holds(Get(m, fMemo, 7), values[7])) << "a value rewritten into blocks the window holds";
    readAll(false, "after rewrites");
    values[5] = Value(2000, 105);
    Put(m, fMemo, 5, values[5]);
    readAll(true, "backwards");
    m.EndBLOBReadAhead();
    readAll(false, "after the reading ahead");
}

// A stream that is not a memory stream, so that a read takes the general path.
class TForwardingStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override { return inner.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override { return inner.Write(buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner.Seek(offset, origin); }
    int64_t Size() const override { return inner.Size(); }
    void SetSize(int64_t size) override { inner.SetSize(size); }
    TMemoryStream inner;
};

// A memory stream receives an uncompressed value straight into its memory: it must
// hold exactly the value, rewound, whatever it held before, as any other stream does;
// a read that fails leaves it empty.
TEST_F(BLOBStorage, EveryStreamReceivesTheSameValueAndAFailedReadLeavesItEmpty) {
    const std::vector<size_t> sizes = {1, blockSize - 1, blockSize, 3 * blockSize + 7};
    ForEachFilledTable("s", sizes, 40, [&](TEasyDataManager& m) {
        for (int32_t i = 0; i < 4; ++i) {
            TMemoryStream memory(std::string(5000, 'x'));
            memory.SetPosition(4000);
            TForwardingStream other;
            other.inner.WriteBuffer("stale", 5);
            m.aaReadBLOBValue(&memory, fMemo, i);
            m.aaReadBLOBValue(&other, fMemo, i);
            EXPECT_TRUE(Holds(std::string(memory.View()), Value(sizes[i], uint32_t(40 + i)))) << "size " << sizes[i];
            EXPECT_TRUE(Holds(std::string(other.inner.View()), Value(sizes[i], uint32_t(40 + i))));
            EXPECT_EQ(memory.Position(), 0);
            EXPECT_EQ(other.Position(), 0);
        }
        // A header past its blocks fails before the read, a run past the data file's
        // end while the stream is being filled.
        TaaBLOBHeader& h = HeaderOf(m, fMemo, 3);
        TaaBLOBPart& run = m.blobHeaders.Runs(HeaderNo(m, fMemo, 3))[0];
        const TaaBLOBHeader goodHeader = h;
        const TaaBLOBPart goodRun = run;
        for (bool pastTheFile : {false, true}) {
            if (pastTheFile)
                run.blockNumber = 1000;
            else
                h.size = 5 * blockSize;
            TMemoryStream memory(std::string(5000, 'x'));
            EXPECT_THROW(m.aaReadBLOBValue(&memory, fMemo, 3), Exception) << pastTheFile;
            EXPECT_EQ(memory.Size(), 0) << pastTheFile;
            h = goodHeader;
            run = goodRun;
        }
    });
}

// A memory stream of a class of its own, which a read must still fill as a memory stream.
class TDerivedMemoryStream : public TMemoryStream {};

// A value read into a memory stream, of the class itself or of one derived from it, comes
// with the check text its header holds, so that writing it on unchanged (INSERT ... SELECT)
// computes none; in every compression mode, plain and encrypted.
TEST_F(BLOBStorage, AValueReadIntoAnyMemoryStreamCarriesItsCheckText) {
    const std::vector<size_t> sizes = {1, blockSize, 3 * blockSize + 7};
    ForEachFilledTable("k", sizes, 70, [&](TEasyDataManager& m) {
        for (int32_t i = 0; i < 3; ++i) {
            const std::string value = Value(sizes[i], uint32_t(70 + i));
            const std::string expected = BLOBCheckText({reinterpret_cast<const uint8_t*>(value.data()), value.size()});
            TMemoryStream plain;
            TDerivedMemoryStream derived;
            for (TMemoryStream* stream : {&plain, static_cast<TMemoryStream*>(&derived)}) {
                m.aaReadBLOBValue(stream, fMemo, i);
                EXPECT_TRUE(Holds(std::string(stream->View()), value)) << "size " << sizes[i];
                EXPECT_EQ(stream->KnownCheckText(), expected) << "size " << sizes[i];
            }
        }
    });
}
