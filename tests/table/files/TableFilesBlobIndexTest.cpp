#include "engine/storage/compress/ETblCompress.h"
#include "engine/table/files/TableFilesBlobIndex.h"
#include "engine/table/files/TableFilesIO.h"
#include "tests/support/TableFilesTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>

using namespace zam;
using namespace zam::testutil;

namespace {

// An in-memory BLOB index as the table manager holds it.
struct TBlobIndex {
    BLOBIndexFileHeaderType header;
    TaaBLOBHeadersArray headers{0};
    TaaBLOBMap blobMap;
    TaaBLOBPartsArray deletedParts{0};

    TBLOBIndexRefs Refs() { return {header, headers, blobMap, deletedParts}; }

    void Value(int32_t item, int32_t size, int32_t trueSize, const std::vector<TaaBLOBPart>& runs, const std::string& crc) {
        TaaBLOBHeader& h = headers.Header(item);
        h.numParts = int32_t(runs.size());
        h.size = size;
        h.trueSize = trueSize;
        h.position = -99;  // meaningless in memory
        h.crc32.assign(crc);
        headers.Runs(item) = TaaBLOBPartList(runs);
    }
};

// Two records, two BLOB fields; record 0's group stands second in the header array.
TBlobIndex TwoRecords() {
    TBlobIndex x;
    x.header.blockSize = 512;
    x.header.fieldCount = 2;
    x.header.recordCount = 2;
    x.header.version = 4.5;
    x.headers.SetSize(4);
    x.blobMap.SetSize(2);
    x.blobMap.Items[0] = 2;
    x.blobMap.Items[1] = 0;
    x.Value(0, 600, 900, {{3, 1}, {7, 1}}, "rec1f0");  // record 1, field 0
    x.Value(1, 0, 0, {{9, 1}}, "stale");              // size 0: written empty
    x.Value(2, 100, 100, {{1, 1}}, "rec0f0");          // record 0, field 0
    x.Value(3, 0, 0, {}, "");                          // record 0, field 1
    x.deletedParts.Append({20, 4});
    x.header.numDeletedParts = 1;
    return x;
}

std::vector<uint8_t> Image(TBlobIndex& x) {
    return EncodeBLOBIndexImage(x.header, x.headers, x.blobMap, x.deletedParts);
}

} // namespace

TEST(TableFileBlobIndex, ImageBytesAreExact) {
    TBlobIndex x = TwoRecords();
    std::vector<uint8_t> image = Image(x);
    const size_t headersEnd = 24 + 4 * 32;
    TBytes b(headersEnd + 3 * 8 + 8);
    b.i32(0, 512).i32(4, 1).i32(8, 2).i32(12, 2).f64(16, 4.5);
    // Record 0 (through the map: headers 2 and 3), then record 1 (headers 0 and 1).
    b.i32(24, 1).i32(28, int32_t(headersEnd)).i32(32, 100).i32(36, 100).sstr(40, "rec0f0");
    b.i32(56, 0).i32(60, int32_t(headersEnd + 8)).i32(64, 0).i32(68, 0).sstr(72, "");
    b.i32(88, 2).i32(92, int32_t(headersEnd + 8)).i32(96, 600).i32(100, 900).sstr(104, "rec1f0");
    b.i32(120, 0).i32(124, int32_t(headersEnd + 24)).i32(128, 0).i32(132, 0).sstr(136, "stale");
    b.i32(152, 1).i32(156, 1);                  // record 0's run list
    b.i32(160, 3).i32(164, 1).i32(168, 7).i32(172, 1);  // record 1's
    b.i32(176, 20).i32(180, 4);                 // the free runs end the image
    EXPECT_EQ(image, b.vec());
}

TEST(TableFileBlobIndex, RoundTripPutsGroupsInRecordOrder) {
    TBlobIndex x = TwoRecords();
    std::vector<uint8_t> image = Image(x);
    TBlobIndex y;
    DecodeBLOBIndexImage(image, {2, -1}, "t", y.Refs());
    EXPECT_EQ(y.header.recordCount, 2);
    EXPECT_EQ(y.header.numDeletedParts, 1);
    ASSERT_EQ(y.headers.ItemCount, 4);
    EXPECT_EQ(y.blobMap.ItemCount, 2);
    EXPECT_EQ(y.blobMap.Items[1], 2);
    EXPECT_EQ(y.headers.Header(0).size, 100);
    EXPECT_EQ(y.headers.Header(0).crc32.str(), "rec0f0");
    EXPECT_EQ(y.headers.Header(2).trueSize, 900);
    ASSERT_EQ(y.headers.Runs(2).size(), 2u);
    EXPECT_EQ(y.headers.Runs(2)[1].blockNumber, 7);
    EXPECT_EQ(y.headers.Header(3).numParts, 0);
    EXPECT_TRUE(y.headers.Runs(3).empty());
    ASSERT_EQ(y.deletedParts.ItemCount, 1);
    EXPECT_EQ(y.deletedParts.Items[0].blockNumber, 20);
    EXPECT_EQ(y.deletedParts.Items[0].blockCount, 4);
}

TEST(TableFileBlobIndex, EmptyIndexIsTheHeaderAlone) {
    TBlobIndex x = TwoRecords();
    x.header.recordCount = 0;
    std::vector<uint8_t> image = Image(x);
    TBytes b(24);
    b.i32(0, 512).i32(4, 0).i32(8, 2).i32(12, 0).f64(16, 4.5);
    EXPECT_EQ(image, b.vec());
}

TEST(TableFileBlobIndex, DamagedImagesAreRefusedAndLeaveTheIndexAlone) {
    TBlobIndex x = TwoRecords();
    const std::vector<uint8_t> good = Image(x);
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
    } cases[] = {
        {"block size 0", 0, 0},
        {"negative free-run count", 4, -1},
        {"free runs beyond the image", 4, 1000},
        {"other BLOB field count", 8, 3},
        {"records beyond the image", 12, 1000000},
        {"negative run count", 24, -1},
        {"run list outside the image", 28, 5000},
        {"run list among the headers", 28, 30},
        {"run list into the free runs", 24, 4},
        {"negative block number", 152, -3},
        {"empty run", 156, 0},
        {"run past 2 GB", 152, 0x7FFFFFF0},
        {"size beyond its blocks", 32, 513},
        {"negative size", 32, -1},
        {"negative true size", 36, -1},
        {"negative free run", 176, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        for (size_t k = 0; k < 4; ++k)
            bad[c.at + k] = uint8_t(uint32_t(c.value) >> (8 * k));
        TBlobIndex y = TwoRecords();
        try {
            DecodeBLOBIndexImage(bad, {2, -1}, "Covers", y.Refs());
            ADD_FAILURE() << c.what << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message().rfind("Table is corrupted - ", 0), 0u) << c.what;
            EXPECT_NE(e.Message().find("TableName = Covers"), std::string::npos) << c.what;
        }
        EXPECT_EQ(y.headers.ItemCount, 4) << c.what;
        EXPECT_EQ(y.blobMap.Items[0], 2) << c.what;
        EXPECT_EQ(y.headers.Header(2).crc32.str(), "rec0f0") << c.what;
    }
    EXPECT_THROW(DecodeBLOBIndexImage(std::vector<uint8_t>(good.begin(), good.begin() + 20), {2, -1}, "t",
                                      TwoRecords().Refs()),
                 Exception);
}

TEST(TableFileBlobIndex, RunsMustLieInsideTheDataFile) {
    TBlobIndex x = TwoRecords();
    std::vector<uint8_t> image = Image(x);
    TBlobIndex y;
    EXPECT_NO_THROW(DecodeBLOBIndexImage(image, {2, 24 * 512}, "t", y.Refs()));
    EXPECT_THROW(DecodeBLOBIndexImage(image, {2, 24 * 512 - 1}, "t", y.Refs()), Exception);  // free run 20..23
}

TEST(TableFileBlobIndex, EncodingRefusesABrokenMap) {
    TBlobIndex x = TwoRecords();
    x.blobMap.Items[1] = 3;  // group 3..4 runs past the four headers
    EXPECT_THROW(Image(x), Exception);
    x = TwoRecords();
    x.blobMap.SetSize(1);
    EXPECT_THROW(Image(x), Exception);
}

TEST(TableFileBlobIndex, FileRoundTripThroughCompression) {
    TBlobIndex x = TwoRecords();
    auto bif = MemoryFile({}, "t.bif");
    auto bdf = MemoryFile(std::vector<uint8_t>(24 * 512, 1), "t.bdf");
    SaveBLOBIndexFile(*bif, bdf.get(), x.Refs());
    std::vector<uint8_t> stored = Contents(*bif);
    std::vector<uint8_t> image = Image(x);
    ASSERT_GE(stored.size(), 4u);
    EXPECT_EQ(uint32_t(I32At(stored, 0)), image.size());
    TaaBuffer plain;
    int plainSize = int(image.size());
    ASSERT_TRUE(aaDecompressBuffer(stored.data() + 4, int(stored.size() - 4), plain, 1, plainSize));
    EXPECT_EQ(std::vector<uint8_t>(plain.get(), plain.get() + plainSize), image);
    EXPECT_EQ(bdf->Size(), 24 * 512);  // untouched with records

    TBlobIndex y;
    LoadBLOBIndexFile(*bif, 4.5, {2, bdf->Size()}, "t", y.Refs());
    EXPECT_EQ(y.headers.Header(2).size, 600);
    EXPECT_EQ(y.deletedParts.ItemCount, 1);
}

TEST(TableFileBlobIndex, EmptyTableEmptiesTheDataFile) {
    TBlobIndex x = TwoRecords();
    x.header.recordCount = 0;
    auto bif = MemoryFile(std::vector<uint8_t>(1000, 7), "t.bif");
    auto bdf = MemoryFile(std::vector<uint8_t>(4096, 1), "t.bdf");
    SaveBLOBIndexFile(*bif, bdf.get(), x.Refs());
    EXPECT_EQ(bdf->Size(), 0);
    EXPECT_EQ(x.header.numDeletedParts, 0);
    EXPECT_EQ(x.deletedParts.ItemCount, 0);
    std::vector<uint8_t> stored = Contents(*bif);
    EXPECT_EQ(I32At(stored, 0), 24);
    TBlobIndex y;
    LoadBLOBIndexFile(*bif, 4.5, {2, 0}, "t", y.Refs());
    EXPECT_EQ(y.header.recordCount, 0);
    EXPECT_EQ(y.header.blockSize, 512);
}

TEST(TableFileBlobIndex, StoredFormsOfOlderVersionsAndDamage) {
    TBlobIndex x = TwoRecords();
    std::vector<uint8_t> image = Image(x);
    auto old = MemoryFile(image, "t.bif");  // below 1.249: the image itself
    TBlobIndex y;
    LoadBLOBIndexFile(*old, 1.2, {2, -1}, "t", y.Refs());
    EXPECT_EQ(y.headers.Header(0).crc32.str(), "rec0f0");

    try {
        LoadBLOBIndexFile(*old, 2.0, {2, -1}, "t", y.Refs());
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind("Unsupported table format.", 0), 0u);
    }

    const std::string undecompressable = "Table is corrupted - blob headers cannot be decompressed. TableName = Covers";
    std::vector<std::vector<uint8_t>> damaged = {
        {1, 2},                                   // shorter than the size prefix
        {24, 0, 0, 0, 1, 2, 3, 4, 5, 6},          // not a zlib stream
        {0xFF, 0xFF, 0xFF, 0x7F, 0x78, 0x01, 0},  // a plain size no stream of this length can give
    };
    for (const auto& bytes : damaged) {
        auto file = MemoryFile(bytes, "t.bif");
        try {
            LoadBLOBIndexFile(*file, 4.5, {2, -1}, "Covers", y.Refs());
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), undecompressable);
        }
    }

    auto readOnly = MemoryFile({}, "t.bif", true);
    EXPECT_THROW(SaveBLOBIndexFile(*readOnly, nullptr, x.Refs()), Exception);
    EXPECT_EQ(readOnly->Size(), 0);
}

namespace {

// The index of records 0 .. n-1 with two BLOB fields: values of one to three runs on
// about half of them, a stale check text on some emptied ones.
void AddRecords(TBlobIndex& x, TBLOBIndexPieces& pieces, int32_t n, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    for (int32_t k = 0; k < n; ++k) {
        const int32_t group = x.headers.ItemCount;
        x.headers.SetSize(group + 2);
        x.blobMap.Append(group);
        for (int32_t f = 0; f < 2; ++f) {
            const uint32_t kind = next(4);
            std::vector<TaaBLOBPart> runs;
            for (uint32_t r = 0; kind >= 2 && r <= next(3); ++r)
                runs.push_back({int32_t(next(100000)), int32_t(1 + next(4))});
            const int32_t size = runs.empty() ? 0 : int32_t(1 + next(512));
            x.Value(group + f, size, size * 2, runs, kind == 1 ? "stale" : runs.empty() ? "" : "c" + std::to_string(k));
        }
        pieces.Touch(x.header.recordCount++);
    }
}

// TwoRecords' header and free run with n generated records in place of its two.
TBlobIndex Generated(TBLOBIndexPieces& pieces, int32_t n, uint32_t seed) {
    TBlobIndex x = TwoRecords();
    x.header.recordCount = 0;
    x.headers.SetSize(0);
    x.blobMap.SetSize(0);
    AddRecords(x, pieces, n, seed);
    return x;
}

// Writes record's first BLOB field, as a post of the record does.
void WriteValue(TBlobIndex& x, TBLOBIndexPieces& pieces, int32_t record, int32_t size, std::vector<TaaBLOBPart> runs,
                const std::string& crc) {
    x.Value(x.blobMap.Items[size_t(record)], size, size, std::move(runs), crc);
    pieces.Touch(record);
}

// Deletes record as the table does: the last record moves into its place, and its
// runs are freed.
void DeleteRecord(TBlobIndex& x, TBLOBIndexPieces& pieces, int32_t record, TaaBLOBPart freed) {
    const int32_t last = x.header.recordCount - 1;
    x.blobMap.Items[size_t(record)] = x.blobMap.Items[size_t(last)];
    x.blobMap.SetSize(last);
    x.header.recordCount = last;
    pieces.Touch(record);
    pieces.Touch(last);
    x.deletedParts.Append(freed);
    x.header.numDeletedParts = x.deletedParts.ItemCount;
}

// A file that the saves in pieces write over, as the table's file is written.
class TPiecesFile {
public:
    explicit TPiecesFile(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
    // Returns the bytes written.
    int64_t Save(TBlobIndex& x, TBLOBIndexPieces& pieces) {
        TBLOBIndexPieces::TChanges changes =
            pieces.Changes(x.header, x.headers, x.blobMap, x.deletedParts, int64_t(bytes_.size()));
        bytes_.resize(size_t(changes.fileSize));
        int64_t written = 0;
        for (const TBLOBIndexPieces::TRegion& region : changes.regions) {
            EXPECT_LE(region.offset + int64_t(region.bytes.size()), changes.fileSize);
            std::copy(region.bytes.begin(), region.bytes.end(), bytes_.begin() + region.offset);
            written += int64_t(region.bytes.size());
        }
        pieces.Written();
        return written;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The index a file holds; with pieces, they take the layout the file describes.
TBlobIndex Loaded(const std::vector<uint8_t>& file, TBLOBIndexPieces* pieces = nullptr) {
    auto bif = MemoryFile(file, "t.bif");
    TBlobIndex y;
    LoadBLOBIndexFile(*bif, 4.5, {2, -1}, "t", y.Refs(), pieces);
    return y;
}

TBlobIndex Decoded(const std::vector<uint8_t>& image) {
    TBlobIndex y;
    DecodeBLOBIndexImage(image, {2, -1}, "t", y.Refs());
    return y;
}

// Two indexes read from files agree in everything but where the run lists stood.
void ExpectSameIndex(const TBlobIndex& a, const TBlobIndex& b, const char* when) {
    EXPECT_EQ(a.header.recordCount, b.header.recordCount) << when;
    EXPECT_EQ(a.header.blockSize, b.header.blockSize) << when;
    EXPECT_EQ(a.header.numDeletedParts, b.header.numDeletedParts) << when;
    ASSERT_EQ(a.blobMap.ItemCount, b.blobMap.ItemCount) << when;
    ASSERT_EQ(a.headers.ItemCount, b.headers.ItemCount) << when;
    for (int32_t r = 0; r < a.blobMap.ItemCount; ++r)
        ASSERT_EQ(a.blobMap.Items[size_t(r)], b.blobMap.Items[size_t(r)]) << when << ", record " << r;
    for (int32_t i = 0; i < a.headers.ItemCount; ++i) {
        const TaaBLOBHeader& h = a.headers.Header(i);
        const TaaBLOBHeader& g = b.headers.Header(i);
        ASSERT_EQ(h.numParts, g.numParts) << when << ", header " << i;
        ASSERT_EQ(h.size, g.size) << when << ", header " << i;
        ASSERT_EQ(h.trueSize, g.trueSize) << when << ", header " << i;
        ASSERT_EQ(h.crc32.str(), g.crc32.str()) << when << ", header " << i;
        const TaaBLOBPartList& p = a.headers.Runs(i);
        const TaaBLOBPartList& q = b.headers.Runs(i);
        ASSERT_EQ(p.size(), q.size()) << when << ", header " << i;
        for (size_t k = 0; k < p.size(); ++k)
            ASSERT_TRUE(p[k].blockNumber == q[k].blockNumber && p[k].blockCount == q[k].blockCount)
                << when << ", header " << i << ", run " << k;
    }
    ASSERT_EQ(a.deletedParts.ItemCount, b.deletedParts.ItemCount) << when;
    for (int32_t k = 0; k < a.deletedParts.ItemCount; ++k)
        ASSERT_TRUE(a.deletedParts.Items[size_t(k)].blockNumber == b.deletedParts.Items[size_t(k)].blockNumber &&
                    a.deletedParts.Items[size_t(k)].blockCount == b.deletedParts.Items[size_t(k)].blockCount)
            << when << ", free run " << k;
}

// The file reads back as x's exact image does.
void ExpectFileHolds(const std::vector<uint8_t>& file, TBlobIndex& x, const char* when) {
    ExpectSameIndex(Loaded(file), Decoded(Image(x)), when);
}

} // namespace

// Saves between the exact ones keep the compressed pieces of records that did not
// change and write over the file only what changed. Whatever changed in between
// (values written, records added, a record deleted with the last one moving into its
// place, free runs, runs outgrowing their piece's room, the table shrinking below the
// room), the file written over reads back as the same index as its exact image: the
// room and the description of the layout are bytes no header points at.
TEST(TableFileBlobIndex, SavesInPiecesReadBackAsTheIndex) {
    TBLOBIndexPieces pieces;
    TPiecesFile file;
    TBlobIndex x = Generated(pieces, 3000, 1);
    auto check = [&](const char* when) {
        file.Save(x, pieces);
        ASSERT_GE(pieces.Capacity(), x.header.recordCount) << when;
        EXPECT_EQ(pieces.Capacity() % TBLOBIndexPieces::recordsPerPiece, 0) << when;
        ExpectFileHolds(file.Bytes(), x, when);
    };
    check("first save");
    const int32_t room = pieces.Capacity();
    WriteValue(x, pieces, 10, 77, {{5, 2}}, "new");
    AddRecords(x, pieces, 200, 2);
    check("a value written, records added");
    EXPECT_EQ(pieces.Capacity(), room) << "the room took the new records";
    DeleteRecord(x, pieces, 5, {40000, 3});
    check("a record deleted");
    check("nothing changed");
    for (int32_t r = 0; r < 40; ++r) {
        std::vector<TaaBLOBPart> runs;
        for (int32_t k = 0; k < 30; ++k)
            runs.push_back({90000 + 40 * r + k, 1});
        WriteValue(x, pieces, r, 30 * 512, runs, "many runs");
    }
    check("the runs of the first piece outgrew its room");
    AddRecords(x, pieces, 2000, 3);
    check("grown past the room");
    EXPECT_GT(pieces.Capacity(), room);
    x.blobMap.SetSize(100);
    x.header.recordCount = 100;
    check("shrunk far below the room");
    EXPECT_LT(pieces.Capacity(), room);
    pieces.Reset();
    check("after a reset");
}

// A save that follows a change in one piece writes that piece's slots, the stream's
// head and its end: a small part of a large index, not one that grows with it.
TEST(TableFileBlobIndex, SavesInPiecesWriteWhatChanged) {
    TBLOBIndexPieces pieces;
    TPiecesFile file;
    TBlobIndex x = Generated(pieces, 25000, 4);
    const int64_t first = file.Save(x, pieces);
    EXPECT_EQ(first, int64_t(file.Bytes().size())) << "a first save writes the whole file";
    struct TCase {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<TCase> cases = {
        {"nothing", [] {}},
        {"a value in the first piece", [&] { WriteValue(x, pieces, 3, 40, {{7, 1}, {70, 2}, {700, 3}}, "first"); }},
        {"a value in the middle", [&] { WriteValue(x, pieces, 12000, 40, {{8, 1}}, "middle"); }},
        {"records added", [&] { AddRecords(x, pieces, 300, 5); }},
        {"a record deleted", [&] { DeleteRecord(x, pieces, 20, {50000, 2}); }},
    };
    for (const TCase& c : cases) {
        c.change();
        const int64_t written = file.Save(x, pieces);
        EXPECT_LT(written * 8, int64_t(file.Bytes().size())) << c.what; // two pieces of 25 at most
        ExpectFileHolds(file.Bytes(), x, c.what);
    }
    pieces.FileReplaced();
    EXPECT_EQ(file.Save(x, pieces), int64_t(file.Bytes().size())) << "a replaced file is written whole";
}

// A save in pieces hands out its writes without an image of the file: the size first,
// then writes at rising offsets inside it; the table file's save gathers adjacent ones.
// Through every kind of change (the free runs grown past the gathering block too) the
// table file reads back as the index, and a small change writes a small part of it.
TEST(TableFileBlobIndex, SavesInPiecesStreamTheirWritesIntoTheFile) {
    TBLOBIndexPieces pieces;
    TBlobIndex x = Generated(pieces, 25000, 6);
    auto bif = MemoryFile({}, "t.bif");
    struct TCase {
        const char* what;
        std::function<void()> change;
        bool small;
    };
    const std::vector<TCase> cases = {
        {"the first save", [] {}, false},
        {"nothing", [] {}, true},
        {"a value in the middle", [&] { WriteValue(x, pieces, 12000, 40, {{8, 1}, {90, 2}}, "middle"); }, true},
        {"records added past the room", [&] { AddRecords(x, pieces, 8000, 7); }, false},
        {"a record deleted", [&] { DeleteRecord(x, pieces, 20, {50000, 2}); }, true},
        {"free runs of more than a block", [&] {
             for (int32_t k = 0; k < 40000; ++k)
                 x.deletedParts.Append({int32_t(200000 + (uint32_t(k) * 2654435761u >> 12) % 3000000), 1 + k % 3});
             x.header.numDeletedParts = x.deletedParts.ItemCount;
         }, false},
    };
    for (const TCase& c : cases) {
        c.change();
        const std::vector<uint8_t> before = Contents(*bif);
        SaveBLOBIndexFileInPieces(*bif, x.Refs(), pieces);
        const std::vector<uint8_t> after = Contents(*bif);
        ExpectFileHolds(after, x, c.what);
        size_t differing = 0;
        for (size_t k = 0; k < after.size(); ++k)
            differing += k >= before.size() || before[k] != after[k];
        if (c.small) {
            EXPECT_LT(differing * 8, after.size()) << c.what;
        }
    }

    // The writes as handed out, on an index changed in one piece.
    WriteValue(x, pieces, 3, 40, {{7, 1}}, "first");
    int64_t size = -1, end = 0;
    TBLOBIndexPieces::TWriter writer;
    writer.size = [&](int64_t fileSize) {
        EXPECT_EQ(size, -1) << "the size comes once, first";
        size = fileSize;
    };
    writer.write = [&](int64_t at, std::span<const uint8_t> bytes) {
        EXPECT_GE(size, 0) << "a write before the size";
        EXPECT_GE(at, end) << "offsets rise";
        end = at + int64_t(bytes.size());
        EXPECT_LE(end, size);
    };
    pieces.Write(x.header, x.headers, x.blobMap, x.deletedParts, bif->Size(), writer);
    EXPECT_EQ(end, size) << "the stream's end is written last";
}

namespace {

// The first record from `from` on that has a header group.
int32_t RecordWithGroup(const TBlobIndex& x, int32_t from) {
    while (x.blobMap.Items[size_t(from)] == noBLOBGroup)
        ++from;
    return from;
}

// The same image compressed whole, as a save of the exact image writes it.
std::vector<uint8_t> CompressedWhole(const std::vector<uint8_t>& file) {
    uint32_t plainSize = 0;
    std::memcpy(&plainSize, file.data(), 4);
    TaaBuffer plain, packed;
    int outSize = int(plainSize), packedSize = 0;
    EXPECT_TRUE(aaDecompressBuffer(file.data() + 4, int(file.size() - 4), plain, clFastest, outSize));
    EXPECT_TRUE(aaCompressBuffer(plain.get(), outSize, packed, clFastest, packedSize));
    std::vector<uint8_t> whole(file.begin(), file.begin() + 4);
    whole.insert(whole.end(), packed.get(), packed.get() + packedSize);
    return whole;
}

} // namespace

// A table opened again takes the layout its file describes from the file: the first
// save after the open writes what changed, as the saves of one session do, and the
// file reads back as the index, open after open.
TEST(TableFileBlobIndex, AnOpenTakesTheLayoutOfAFileSavedInPieces) {
    TBLOBIndexPieces pieces;
    TPiecesFile file;
    TBlobIndex x = Generated(pieces, 25000, 6);
    file.Save(x, pieces);
    struct TCase {
        const char* what;
        std::function<void(TBlobIndex&, TBLOBIndexPieces&)> change;
    };
    const std::vector<TCase> cases = {
        {"nothing", [](TBlobIndex&, TBLOBIndexPieces&) {}},
        {"a value in the middle", [](TBlobIndex& y, TBLOBIndexPieces& p) {
             WriteValue(y, p, RecordWithGroup(y, 12000), 40, {{8, 1}, {80, 2}}, "middle");
         }},
        {"records added", [](TBlobIndex& y, TBLOBIndexPieces& p) { AddRecords(y, p, 700, 7); }},
        {"a record deleted", [](TBlobIndex& y, TBLOBIndexPieces& p) { DeleteRecord(y, p, 20, {60000, 2}); }},
        {"records added past the room", [](TBlobIndex& y, TBLOBIndexPieces& p) { AddRecords(y, p, 9000, 8); }},
    };
    for (const TCase& c : cases) {
        TBLOBIndexPieces reopened;
        TBlobIndex y = Loaded(file.Bytes(), &reopened);
        ASSERT_GT(reopened.Capacity(), 0) << c.what << ": the layout was not taken";
        c.change(y, reopened);
        const int64_t written = file.Save(y, reopened);
        if (std::string(c.what) != "records added past the room") {
            EXPECT_LT(written * 8, int64_t(file.Bytes().size())) << c.what;
        }
        ExpectFileHolds(file.Bytes(), y, c.what);
    }
}

// A file that is not the stream its description describes (the same image compressed
// whole, or the exact image) leaves the pieces empty: the next save writes it whole.
TEST(TableFileBlobIndex, AnOpenTakesNoLayoutFromAnyOtherFile) {
    TBLOBIndexPieces pieces;
    TPiecesFile file;
    TBlobIndex x = Generated(pieces, 5000, 9);
    file.Save(x, pieces);
    auto exact = MemoryFile({}, "t.bif");
    SaveBLOBIndexFile(*exact, nullptr, x.Refs());
    for (const auto& [what, bytes] : {std::pair{"compressed whole", CompressedWhole(file.Bytes())},
                                      std::pair{"exact", Contents(*exact)}}) {
        TBLOBIndexPieces reopened;
        TBlobIndex y = Loaded(bytes, &reopened);
        EXPECT_EQ(reopened.Capacity(), 0) << what;
        ExpectSameIndex(y, Decoded(Image(x)), what);
        TPiecesFile again(bytes);
        AddRecords(y, reopened, 10, 10);
        const int64_t written = again.Save(y, reopened);
        EXPECT_EQ(written, int64_t(again.Bytes().size())) << what << ": written whole";
        ExpectFileHolds(again.Bytes(), y, what);
    }
}

namespace {

// What the records added hold in both their BLOB fields.
enum class TFill {
    none,   // no value: no header group
    values, // a value each, as a table of memos holds them: one run, rising blocks
    mixed,  // a third of the records without a value
    noise,  // random sizes, runs and check texts of any bytes: headers that do not compress
};

void AddFilled(TBlobIndex& x, TBLOBIndexPieces& pieces, int32_t n, TFill fill, uint32_t seed) {
    std::mt19937 rng(seed);
    int32_t block = 1000 + x.header.recordCount * 2;
    for (int32_t k = 0; k < n; ++k) {
        if (fill == TFill::none || (fill == TFill::mixed && rng() % 3 == 0)) {
            x.blobMap.Append(noBLOBGroup);
            pieces.Touch(x.header.recordCount++);
            continue;
        }
        const int32_t group = x.headers.ItemCount;
        x.headers.SetSize(group + 2);
        x.blobMap.Append(group);
        for (int32_t f = 0; f < 2; ++f) {
            if (fill != TFill::noise) {
                std::string text;
                for (int c = 0; c < 6; ++c)
                    text += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
                const int32_t size = int32_t(50 + rng() % 20);
                x.Value(group + f, size, size, {{block++, 1}}, text + "==");
                continue;
            }
            std::vector<TaaBLOBPart> runs;
            for (uint32_t r = 0; r <= rng() % 3; ++r)
                runs.push_back({int32_t(rng() % 1000000), int32_t(1 + rng() % 4)});
            std::string text(15, ' ');
            for (char& c : text)
                c = char(rng());
            x.Value(group + f, int32_t(1 + rng() % 512), int32_t(rng() >> 1), runs, text);
        }
        pieces.Touch(x.header.recordCount++);
    }
}

TBlobIndex Filled(TBLOBIndexPieces& pieces, const std::vector<std::pair<int32_t, TFill>>& parts) {
    TBlobIndex x = TwoRecords();
    x.header.recordCount = 0;
    x.headers.SetSize(0);
    x.blobMap.SetSize(0);
    uint32_t seed = 20;
    for (const auto& [n, fill] : parts)
        AddFilled(x, pieces, n, fill, seed++);
    return x;
}

} // namespace

// Whatever the headers hold (nothing, a value per record, both, bytes that do not
// compress beside pieces that do), the pieces' stream reads back through the table's
// reader as the exact image does: saved, grown over several saves, opened again and
// saved, a value written, and written back to what it was, which gives the very file
// that the save before the change wrote.
TEST(TableFileBlobIndex, EveryKindOfHeaderReadsBackFromItsPieces) {
    struct TCase {
        const char* what;
        std::vector<std::pair<int32_t, TFill>> first;
        TFill added;
    };
    const std::vector<TCase> cases = {
        {"no BLOB values", {{3000, TFill::none}}, TFill::none},
        {"a value in every record", {{3000, TFill::values}}, TFill::values},
        {"mixed", {{3000, TFill::mixed}}, TFill::mixed},
        {"a piece that compresses beside one that does not",
         {{1024, TFill::none}, {1024, TFill::noise}, {500, TFill::values}},
         TFill::noise},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TBLOBIndexPieces pieces;
        TPiecesFile file;
        TBlobIndex x = Filled(pieces, c.first);
        file.Save(x, pieces);
        ExpectFileHolds(file.Bytes(), x, "first save");
        for (uint32_t round = 0; round < 3; ++round) {
            AddFilled(x, pieces, 1500, c.added, 40 + round);
            file.Save(x, pieces);
            ExpectFileHolds(file.Bytes(), x, "grown");
        }

        TBLOBIndexPieces reopened;
        TBlobIndex y = Loaded(file.Bytes(), &reopened);
        ASSERT_GT(reopened.Capacity(), 0) << "the layout was not taken";
        file.Save(y, reopened);
        ExpectFileHolds(file.Bytes(), y, "reopened and saved");
        const std::vector<uint8_t> before = file.Bytes();

        // In the last piece, which is not full: a full one's compressed size is kept
        // as the room new pieces get, and the file's end would tell the change.
        const int32_t record = y.header.recordCount - 10;
        const int32_t group = y.blobMap.Items[size_t(record)];
        const TaaBLOBHeader header = group == noBLOBGroup ? TaaBLOBHeader{} : y.headers.Header(group);
        const TaaBLOBPartList runs = group == noBLOBGroup ? TaaBLOBPartList{} : y.headers.Runs(group);
        if (group == noBLOBGroup) {
            y.blobMap.Items[size_t(record)] = y.headers.ItemCount;
            y.headers.SetSize(y.headers.ItemCount + 2);
        }
        WriteValue(y, reopened, record, 77, {{5, 2}}, "changed");
        file.Save(y, reopened);
        ExpectFileHolds(file.Bytes(), y, "a value written");
        EXPECT_FALSE(file.Bytes() == before);

        if (group == noBLOBGroup)
            y.blobMap.Items[size_t(record)] = noBLOBGroup;
        else {
            y.headers.Header(group) = header;
            y.headers.Runs(group) = runs;
        }
        reopened.Touch(record);
        file.Save(y, reopened);
        ExpectFileHolds(file.Bytes(), y, "written back");
        EXPECT_TRUE(file.Bytes() == before) << "the piece's bytes as before give the file as before";
    }
}

// The BLOB map lives in chunks: entries read back as written across the chunks' edges,
// growth adds entries of 0 (also where a shrink left a chunk behind), removal drops
// the last ones, and a copy holds the same entries. A model vector says what it holds.
TEST(TableFileBlobIndex, TheBLOBMapHoldsItsEntriesAcrossChunkEdges) {
    constexpr int32_t edge = TaaBLOBMap::chunkEntries;
    TaaBLOBMap map;
    std::vector<int32_t> model;
    auto expectModel = [&](const char* when) {
        ASSERT_EQ(map.ItemCount, int32_t(model.size())) << when;
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(map.Items[i], model[i]) << when << ", entry " << i;
        const TaaBLOBMap copy(map);
        ASSERT_EQ(copy.ItemCount, map.ItemCount) << when;
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(copy.Items[i], model[i]) << when << ", copy's entry " << i;
    };
    struct TStep {
        const char* what;
        std::function<void()> step;
    };
    auto append = [&](int32_t n, int32_t seed) {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t value = k % 3 == 0 ? noBLOBGroup : seed + 2 * k;
            map.Append(value);
            model.push_back(value);
        }
    };
    auto setSize = [&](int32_t n) {
        map.SetSize(n);
        model.resize(size_t(n), 0);
    };
    const std::vector<TStep> steps = {
        {"appended up to an edge", [&] { append(edge, 10); }},
        {"one past the edge", [&] { append(1, 7); }},
        {"across the next edge", [&] { append(edge + 5, 1000); }},
        {"an entry written in each chunk", [&] {
             for (int32_t i : {0, edge - 1, edge, 2 * edge + 4}) {
                 map.Items[size_t(i)] = 4242 + i;
                 model[size_t(i)] = 4242 + i;
             }
         }},
        {"cut back below the first edge", [&] { setSize(edge - 3); }},
        {"grown again over the cut entries", [&] { setSize(2 * edge + 1); }},
        {"appended after the growth", [&] { append(3, 55); }},
        {"emptied", [&] { setSize(0); }},
        {"filled again from empty", [&] { append(edge + 2, 99); }},
    };
    for (const TStep& s : steps) {
        s.step();
        expectModel(s.what);
    }
    EXPECT_THROW(map.SetSize(-1), Exception);
    expectModel("a negative size refused");
}

// A map of several chunks saved and read back: the same map, and an exact image of the
// index read back has the same bytes as the one saved.
TEST(TableFileBlobIndex, AMapOfSeveralChunksReadsBackFromTheFile) {
    TBLOBIndexPieces pieces;
    TBlobIndex x = Generated(pieces, 2 * TaaBLOBMap::chunkEntries + 77, 8);
    for (int32_t r = 5; r < x.header.recordCount; r += 97)
        x.blobMap.Items[size_t(r)] = noBLOBGroup; // records without values, in every chunk
    auto bif = MemoryFile({}, "t.bif");
    SaveBLOBIndexFile(*bif, nullptr, x.Refs());
    TBlobIndex y = Loaded(Contents(*bif));
    ExpectSameIndex(y, Decoded(Image(x)), "read back");
    EXPECT_EQ(Image(y), Image(x));
    auto again = MemoryFile({}, "t.bif");
    SaveBLOBIndexFile(*again, nullptr, y.Refs());
    EXPECT_EQ(Contents(*again), Contents(*bif));
}

namespace {

// The plain image a file holds: inflated behind its 4-byte plain size.
std::vector<uint8_t> Inflated(const std::vector<uint8_t>& file) {
    uint32_t plainSize = 0;
    std::memcpy(&plainSize, file.data(), 4);
    TaaBuffer plain;
    int outSize = int(plainSize);
    EXPECT_TRUE(aaDecompressBuffer(file.data() + 4, int(file.size() - 4), plain, clFastest, outSize));
    return std::vector<uint8_t>(plain.get(), plain.get() + outSize);
}

} // namespace

// A header's check text goes out as its length (at most the 15 characters it holds), its
// characters and zeros, whatever else the header's bytes hold: texts read from a file keep
// the bytes stored after them, and a damaged length byte may pass the capacity. The exact
// image and the pieces' stream put every header so, texts of any length about the edges
// of the words a header is put in.
TEST(TableFileBlobIndex, AHeaderStoresItsCheckTextAndZerosOnly) {
    struct TCase {
        uint8_t length; // the length byte held
        size_t stored;  // the characters that count
    };
    const std::vector<TCase> cases = {{0, 0}, {1, 1}, {6, 6}, {7, 7}, {8, 8}, {9, 9},
                                      {12, 12}, {14, 14}, {15, 15}, {16, 15}, {255, 15}};
    const std::string text = "ABCDEFGHIJKLMNO";
    TBLOBIndexPieces pieces;
    TBlobIndex x;
    x.header.fieldCount = 1;
    for (size_t k = 0; k < cases.size(); ++k) {
        x.headers.SetSize(int32_t(k) + 1);
        x.blobMap.Append(int32_t(k));
        x.Value(int32_t(k), 40, 40, {{int32_t(k), 1}}, "");
        TaaBLOBHeader& h = x.headers.Header(int32_t(k));
        std::memset(h.crc32.data, 0xA5, sizeof h.crc32.data); // what a file held past the text
        std::memcpy(h.crc32.data, text.data(), cases[k].stored);
        h.crc32.length = cases[k].length;
        pieces.Touch(x.header.recordCount++);
    }
    TPiecesFile file;
    file.Save(x, pieces);
    const std::vector<uint8_t> exact = Image(x);
    const std::vector<uint8_t> fromPieces = Inflated(file.Bytes());
    const size_t headersEnd = 24 + cases.size() * 32;
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("length byte " + std::to_string(cases[k].length));
        TBytes expected(32);
        expected.i32(0, 1).i32(4, int32_t(headersEnd + k * 8)).i32(8, 40).i32(12, 40);
        expected.sstr(16, text.substr(0, cases[k].stored));
        const size_t at = 24 + k * 32;
        EXPECT_EQ(std::vector<uint8_t>(exact.begin() + std::ptrdiff_t(at), exact.begin() + std::ptrdiff_t(at + 32)),
                  expected.vec());
        // The pieces' run areas start where the exact image's do; only the check text is compared there.
        ASSERT_GE(fromPieces.size(), at + 32);
        EXPECT_EQ(std::vector<uint8_t>(fromPieces.begin() + std::ptrdiff_t(at + 16),
                                       fromPieces.begin() + std::ptrdiff_t(at + 32)),
                  std::vector<uint8_t>(expected.vec().begin() + 16, expected.vec().end()));
    }
}
