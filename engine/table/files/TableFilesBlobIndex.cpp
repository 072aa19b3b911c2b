#include "engine/table/files/TableFilesBlobIndex.h"

#include "engine/table/files/TableFilesBytes.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include <zlib.h>

namespace zam {

using namespace tablefiles;

namespace {

constexpr int64_t maxFileBytes = std::numeric_limits<int32_t>::max();

// A mask of the low `bytes` bytes (0 to 8) of a little-endian word.
constexpr uint64_t LowBytes(size_t bytes) { return bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1; }

// A header as stored: its four numbers, the check text's length (at most the 15 characters
// it holds), its characters and zeros after them. A save puts one per record and field, so
// on a little-endian host, where the header's layout is the stored one, it is put as its
// own bytes with what follows the check text masked off.
void PutHeader(std::span<uint8_t> image, int64_t at, const TaaBLOBHeader& h) {
    CheckRange(image, at, blobHeaderSize, "PutHeader");
    const size_t length = std::min<size_t>(h.crc32.length, sizeof h.crc32.data);
    uint8_t* to = image.data() + at;
    if constexpr (std::endian::native == std::endian::little) {
        static_assert(offsetof(TaaBLOBHeader, crc32) == 16 && sizeof(TaaBLOBHeader) == blobHeaderSize);
        uint64_t text[2];
        std::memcpy(text, &h.crc32, sizeof text);
        const size_t kept = length + 1; // the length byte and the characters
        text[0] = (text[0] & LowBytes(std::min<size_t>(kept, 8)) & ~uint64_t(0xFF)) | length;
        text[1] &= LowBytes(kept > 8 ? kept - 8 : 0);
        std::memcpy(to, &h, 16);
        std::memcpy(to + 16, text, sizeof text);
        return;
    }
    std::array<uint8_t, blobHeaderSize> bytes{}; // zeros after the check text
    PutLE<int32_t>(bytes, 0, h.numParts);
    PutLE<int32_t>(bytes, 4, h.position);
    PutLE<int32_t>(bytes, 8, h.size);
    PutLE<int32_t>(bytes, 12, h.trueSize);
    bytes[16] = uint8_t(length);
    std::memcpy(bytes.data() + 17, h.crc32.data, length);
    std::memcpy(to, bytes.data(), bytes.size());
}

TaaBLOBHeader GetHeader(std::span<const uint8_t> image, int64_t at) {
    TaaBLOBHeader h{};
    h.numParts = GetLE<int32_t>(image, at);
    h.position = GetLE<int32_t>(image, at + 4);
    h.size = GetLE<int32_t>(image, at + 8);
    h.trueSize = GetLE<int32_t>(image, at + 12);
    // The crc bytes are kept as stored (a reader compares at most 12 characters).
    std::memcpy(&h.crc32, image.data() + at + 16, sizeof h.crc32);
    return h;
}

// `count` runs one after another from `at`: on a little-endian host, as their own bytes.
void PutParts(std::span<uint8_t> image, int64_t at, const TaaBLOBPart* parts, int64_t count) {
    CheckRange(image, at, size_t(count) * blobPartSize, "PutParts");
    if constexpr (std::endian::native == std::endian::little) {
        if (count == 1) // nearly every value: a copy of known length, made in place
            std::memcpy(image.data() + at, parts, blobPartSize);
        else if (count > 1)
            std::memcpy(image.data() + at, parts, size_t(count) * blobPartSize);
    } else {
        for (int64_t k = 0; k < count; ++k) {
            PutLE<int32_t>(image, at + k * blobPartSize, parts[k].blockNumber);
            PutLE<int32_t>(image, at + k * blobPartSize + 4, parts[k].blockCount);
        }
    }
}

TaaBLOBPart GetPart(std::span<const uint8_t> image, int64_t at) {
    return {GetLE<int32_t>(image, at), GetLE<int32_t>(image, at + 4)};
}

[[noreturn]] void ThrowBroken(const std::string& detail) {
    throw Exception("Error in TEasyDataManager.SaveBLOBHeadersToDisk - " + detail);
}

class TImageChecker {
public:
    TImageChecker(std::string_view tableName, int64_t blockSize, int64_t dataFileSize)
        : tableName_(tableName), blockSize_(blockSize), limit_(dataFileSize >= 0 ? dataFileSize : maxFileBytes) {}

    [[noreturn]] void Fail(const std::string& detail) const {
        throw Exception("Table is corrupted - blob headers are damaged (" + detail + "). TableName = " +
                        std::string(tableName_));
    }

    void Require(bool condition, const char* detail) const {
        if (!condition)
            Fail(detail);
    }

    // A run must address whole blocks inside the data file; returns its bytes.
    int64_t RunBytes(const TaaBLOBPart& p) const {
        Require(p.blockNumber >= 0 && p.blockCount >= 1, "a run of blocks is negative or empty");
        int64_t end = (int64_t(p.blockNumber) + p.blockCount) * blockSize_;
        Require(end <= limit_, "a run of blocks lies outside the data file");
        return int64_t(p.blockCount) * blockSize_;
    }

private:
    std::string_view tableName_;
    int64_t blockSize_;
    int64_t limit_;
};

} // namespace

std::vector<uint8_t> EncodeBLOBIndexImage(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                                          const TaaBLOBMap& blobMap, const TaaBLOBPartsArray& deletedParts) {
    const int64_t fields = header.fieldCount;
    const int64_t records = std::max(header.recordCount, 0);
    if (fields < 0)
        ThrowBroken("negative BLOB field count.");
    if (records > 0 && blobMap.ItemCount < records)
        ThrowBroken("blobMap.ItemCount < blobFileHeader.RecordCount");
    // Where each record's group starts, checked once, and the size of all part lists.
    int64_t partCount = 0;
    for (int64_t r = 0; r < records; ++r) {
        int64_t group = blobMap.Items[size_t(r)];
        if (group == noBLOBGroup)
            continue;
        if (group < 0 || group + fields > headers.ItemCount)
            ThrowBroken("BLOB map entry " + std::to_string(r) + " is outside the headers.");
        for (int64_t f = 0; f < fields; ++f) {
            const TaaBLOBHeader& h = headers.Header(group + f);
            if (h.size > 0) {
                if (h.numParts < 0 || size_t(h.numParts) > headers.Runs(group + f).size())
                    ThrowBroken("a header has fewer runs than its count.");
                partCount += h.numParts;
            }
        }
    }
    const int64_t deleted = records > 0 ? deletedParts.ItemCount : 0;
    const int64_t headersEnd = blobIndexHeaderSize + blobHeaderSize * fields * records;
    const int64_t size = headersEnd + blobPartSize * (partCount + deleted);
    if (size > maxFileBytes - 4)
        ThrowBroken("the BLOB index is too large.");

    std::vector<uint8_t> image(size_t(size), 0);
    PutLE<int32_t>(image, 0, header.blockSize);
    PutLE<int32_t>(image, 4, int32_t(deleted));
    PutLE<int32_t>(image, 8, header.fieldCount);
    PutLE<int32_t>(image, 12, int32_t(records));
    PutLE<double>(image, 16, header.version);
    int64_t headerAt = blobIndexHeaderSize;
    int64_t partAt = headersEnd;
    for (int64_t r = 0; r < records; ++r) {
        int64_t group = blobMap.Items[size_t(r)];
        for (int64_t f = 0; f < fields; ++f, headerAt += blobHeaderSize) {
            if (group == noBLOBGroup) {
                PutHeader(image, headerAt, TaaBLOBHeader{0, int32_t(partAt), 0, 0, {}});
                continue;
            }
            TaaBLOBHeader h = headers.Header(group + f);
            if (h.size <= 0)
                h.size = h.trueSize = h.numParts = 0;
            h.position = int32_t(partAt);
            PutHeader(image, headerAt, h);
            PutParts(image, partAt, headers.Runs(group + f).data(), h.numParts);
            partAt += int64_t(h.numParts) * blobPartSize;
        }
    }
    PutParts(image, partAt, deletedParts.Items.data(), deleted);
    return image;
}

BLOBIndexFileHeaderType DecodeBLOBIndexHeader(std::span<const uint8_t> image, const TBLOBIndexExpectation& expected,
                                              std::string_view tableName) {
    TImageChecker check(tableName, 1, -1);
    check.Require(image.size() >= size_t(blobIndexHeaderSize), "the image is shorter than its header");
    BLOBIndexFileHeaderType header;
    header.blockSize = GetLE<int32_t>(image, 0);
    header.numDeletedParts = GetLE<int32_t>(image, 4);
    header.fieldCount = GetLE<int32_t>(image, 8);
    header.recordCount = GetLE<int32_t>(image, 12);
    header.version = GetLE<double>(image, 16);
    check.Require(header.blockSize > 0, "the block size is not positive");
    check.Require(header.fieldCount == expected.blobFieldCount, "the BLOB field count differs from the table's");
    check.Require(header.recordCount >= 0 && header.numDeletedParts >= 0, "a count is negative");
    return header;
}

void DecodeBLOBIndexImage(std::span<const uint8_t> image, const TBLOBIndexExpectation& expected,
                          std::string_view tableName, TBLOBIndexRefs index) {
    TImageChecker check(tableName, 1, -1);
    BLOBIndexFileHeaderType header = DecodeBLOBIndexHeader(image, expected, tableName);

    const int64_t imageSize = int64_t(image.size());
    const int64_t fields = header.fieldCount;
    const int64_t records = header.recordCount;
    const int64_t headersEnd = blobIndexHeaderSize + blobHeaderSize * fields * records;
    check.Require(headersEnd <= imageSize, "the headers exceed the image");
    const int64_t deleted = records > 0 ? header.numDeletedParts : 0;
    check.Require(deleted * blobPartSize <= imageSize - headersEnd, "the free runs exceed the image");
    const int64_t partsEnd = imageSize - deleted * blobPartSize;

    TImageChecker runs(tableName, header.blockSize, expected.dataFileSize);
    auto headerAt = [&](int64_t i) { return GetHeader(image, blobIndexHeaderSize + i * blobHeaderSize); };
    // Records whose headers are all empty get no group (they are written the same way).
    auto empty = [&](int64_t first) {
        static const TaaBLOBHeader none{};
        for (int64_t i = first; i < first + fields; ++i) {
            const TaaBLOBHeader h = headerAt(i);
            if (h.numParts != 0 || h.size != 0 || h.trueSize != 0 ||
                std::memcmp(&h.crc32, &none.crc32, sizeof none.crc32) != 0)
                return false;
        }
        return true;
    };
    // First every header and run is checked and the groups counted, with nothing kept:
    // the image is read twice rather than held a second time, unpacked, beside the index.
    int64_t groups = 0;
    for (int64_t r = 0; r < records; ++r) {
        for (int64_t i = r * fields; i < (r + 1) * fields; ++i) {
            const TaaBLOBHeader h = headerAt(i);
            runs.Require(h.numParts >= 0, "a run count is negative");
            if (h.numParts == 0)
                continue;
            runs.Require(h.position >= headersEnd && h.position <= partsEnd &&
                             int64_t(h.numParts) * blobPartSize <= partsEnd - h.position,
                         "a run list lies outside the image");
            int64_t bytes = 0;
            for (int32_t k = 0; k < h.numParts; ++k)
                bytes += runs.RunBytes(GetPart(image, int64_t(h.position) + int64_t(k) * blobPartSize));
            runs.Require(h.size >= 0 && h.size <= bytes && h.trueSize >= 0, "a value size exceeds its blocks");
        }
        groups += fields > 0 && !empty(r * fields) ? fields : 0;
    }
    std::vector<TaaBLOBPart> freeRuns;
    freeRuns.reserve(size_t(deleted));
    for (int64_t k = 0; k < deleted; ++k) {
        TaaBLOBPart p = GetPart(image, partsEnd + k * blobPartSize);
        runs.RunBytes(p);
        freeRuns.push_back(p);
    }

    // Everything checked: replace the index.
    index.headers.SetSize(0);
    index.headers.ForgetReleasedGroups();
    index.blobMap.SetSize(int32_t(records));
    index.headers.SetSize(int32_t(groups));
    int32_t at = 0;
    for (int64_t r = 0; r < records; ++r) {
        const bool none = fields == 0 || empty(r * fields);
        index.blobMap.Items[size_t(r)] = none ? noBLOBGroup : at;
        if (none)
            continue;
        for (int64_t i = r * fields; i < (r + 1) * fields; ++i, ++at) {
            const TaaBLOBHeader h = headerAt(i);
            index.headers.Header(at) = h;
            TaaBLOBPartList& parts = index.headers.Runs(at);
            parts.clear();
            parts.reserve(size_t(h.numParts));
            for (int32_t k = 0; k < h.numParts; ++k)
                parts.push_back(GetPart(image, int64_t(h.position) + int64_t(k) * blobPartSize));
        }
    }
    index.deletedParts.SetSize(0);
    index.deletedParts.AppendFrom(freeRuns, int32_t(freeRuns.size()));
    header.numDeletedParts = int32_t(freeRuns.size());
    index.header = header;
}

// ---- saves in pieces ----

namespace {

constexpr int64_t streamStart = 6;    // the plain size, then the zlib header
constexpr int64_t headSlotSize = 64;  // the image's 24-byte header compressed, and room
constexpr int64_t minPadding = 10;    // see TEmptyBlocks: every length from 10 bytes can be made

// Deflate blocks that inflate to nothing, to fill a slot after a byte-aligned piece:
// m empty blocks of fixed codes (10 bits each) and an empty stored block that aligns
// the stream to a byte again, ceil((10m + 3) / 8) + 4 bytes. Those make 5, 6, 7, 9,
// 10, 11, 12 and 14 bytes; joined, any length of 10 bytes or more.
class TEmptyBlocks {
public:
    explicit TEmptyBlocks(std::vector<uint8_t>& out) : out_(out) {}

    void Add(int64_t bytes) {
        while (bytes > 14 || bytes == 13) {
            const int64_t part = bytes == 13 ? 6 : 5;
            AddSequence(FixedBlocksFor(part));
            bytes -= part;
        }
        if (bytes > 0)
            AddSequence(FixedBlocksFor(bytes));
    }

private:
    static int FixedBlocksFor(int64_t bytes) {
        for (int m = 0; m <= 7; ++m)
            if ((10 * m + 3 + 7) / 8 + 4 == bytes)
                return m;
        ThrowBroken("empty deflate blocks cannot fill " + std::to_string(bytes) + " bytes.");
    }

    // Each sequence made once: paddings are written for every slot of a save.
    void AddSequence(int fixedBlocks) {
        static const std::vector<std::vector<uint8_t>> made = [] {
            std::vector<std::vector<uint8_t>> sequences(8);
            for (int m = 0; m < 8; ++m)
                MakeSequence(m, sequences[size_t(m)]);
            return sequences;
        }();
        const std::vector<uint8_t>& sequence = made[size_t(fixedBlocks)];
        out_.insert(out_.end(), sequence.begin(), sequence.end());
    }

    static void MakeSequence(int fixedBlocks, std::vector<uint8_t>& out_) {
        const size_t start = out_.size();
        int64_t bit = 0; // bits go in from the lowest of each byte
        auto put = [&](uint32_t value, int n) {
            for (int k = 0; k < n; ++k, ++bit) {
                if (bit % 8 == 0)
                    out_.push_back(0);
                out_[start + size_t(bit / 8)] |= uint8_t(((value >> k) & 1u) << (bit % 8));
            }
        };
        for (int k = 0; k < fixedBlocks; ++k) {
            put(0, 1); // not the last block
            put(1, 2); // fixed codes
            put(0, 7); // the end-of-block code
        }
        put(0, 3); // not the last block, stored; the rest of the byte is skipped
        for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) // length 0 and its complement
            out_.push_back(b);
    }

    std::vector<uint8_t>& out_;
};

bool FitsSlot(int64_t length, int64_t size) { return size == length || size - length >= minPadding; }

size_t StoredLength(const TDeflatedPiece& piece) { return piece.size == 0 ? 0 : piece.data.size(); }

void AppendSlot(std::vector<uint8_t>& out, const TDeflatedPiece& piece, int64_t slotSize) {
    const size_t length = StoredLength(piece);
    out.insert(out.end(), piece.data.begin(), piece.data.begin() + std::ptrdiff_t(length));
    TEmptyBlocks(out).Add(slotSize - int64_t(length));
}

// A header repeats most of the same field's header of the record before.
size_t HeaderStride(int64_t fields) {
    const int64_t group = fields * blobHeaderSize;
    return group > 0 && group <= int64_t(TPieceDeflater::maxStride) ? size_t(group) : size_t(blobHeaderSize);
}

uint32_t AdlerAfter(uint32_t adler, const TDeflatedPiece& piece) {
    return piece.size == 0 ? adler : uint32_t(adler32_combine(adler, piece.adler, z_off_t(piece.size)));
}

} // namespace

// Filled as entries are added: a chunk's pages are touched as the table reaches them.
std::unique_ptr<TaaBLOBMap::TChunks::TChunkType> TaaBLOBMap::NewChunk() {
    return std::make_unique_for_overwrite<TChunks::TChunkType>();
}

TaaBLOBMap::TaaBLOBMap(const TaaBLOBMap& other) : ItemCount(other.ItemCount) {
    Items.chunks_.GrowTo(other.Items.chunks_.Count(), 0, NewChunk);
    for (size_t c = 0; c < Items.chunks_.Count(); ++c) {
        const int32_t n = std::clamp(ItemCount - int32_t(c << chunkShift), 0, chunkEntries);
        std::copy_n(other.Items.chunks_.Chunk(c).begin(), n, Items.chunks_.Chunk(c).begin());
    }
}

TaaBLOBMap& TaaBLOBMap::operator=(const TaaBLOBMap& other) {
    if (this != &other)
        *this = TaaBLOBMap(other);
    return *this;
}

void TaaBLOBMap::ChunksForSize(int32_t entries) {
    const size_t needed = TChunks::ChunksFor(entries);
    if (needed > Items.chunks_.Count())
        Items.chunks_.GrowTo(needed, needed, NewChunk);
    else
        // One spare chunk stays while the map holds entries: deletes and adds about a
        // chunk's edge neither free nor make one each time.
        Items.chunks_.ShrinkTo(needed == 0 ? 0 : needed + 1);
}

void TaaBLOBMap::SetSize(int32_t newSize) {
    if (newSize < 0)
        throw Exception("TaaBLOBMap.SetSize - negative size " + std::to_string(newSize));
    ChunksForSize(newSize);
    for (int32_t i = ItemCount; i < newSize; ++i)
        Items[size_t(i)] = 0;
    ItemCount = newSize;
}

void TaaBLOBMap::Append(int32_t value) {
    if (ItemCount == std::numeric_limits<int32_t>::max())
        throw Exception("TaaBLOBMap.Append - the map is full");
    // Every record added appends: inside the chunks made (the spare one included) there is
    // nothing to make or give back.
    if (int64_t(ItemCount) >= Items.chunks_.MadeEntries())
        ChunksForSize(ItemCount + 1);
    Items[size_t(ItemCount)] = value;
    ++ItemCount;
}

void TBLOBIndexPieces::Touch(int32_t record) {
    if (record >= 0 && size_t(record / recordsPerPiece) < pieces_.size())
        pieces_[size_t(record / recordsPerPiece)].changed = true;
}

void TBLOBIndexPieces::Reset() {
    capacity_ = 0;
    laidOut_ = false;
    largestHeaders_ = 0;
    pieces_.clear();
    headerSlots_.clear();
    runSlots_.clear();
}

void TBLOBIndexPieces::Grow(int32_t records) {
    // A quarter more than the table holds: the header groups keep their places while
    // the table grows by that much, and the room costs a few bytes per empty group.
    // Each growth makes every piece's headers again (the run area moved), so a table
    // filled from empty costs about five times its headers in all.
    const int64_t wanted = int64_t(records) + records / 4 + 1;
    const int64_t capacity = (wanted + recordsPerPiece - 1) / recordsPerPiece * recordsPerPiece;
    if (capacity > std::numeric_limits<int32_t>::max())
        ThrowBroken("the BLOB index is too large.");
    capacity_ = int32_t(capacity);
    headerEnd_ = blobIndexHeaderSize + blobHeaderSize * fields_ * capacity_;
    if (headerEnd_ > maxFileBytes)
        ThrowBroken("the BLOB index is too large.");
    MakeRoom();
    // Pieces with records keep their compressed runs: only their place moved.
    TPiece roomPiece;
    roomPiece.headers = room_;
    pieces_.resize(size_t(capacity_ / recordsPerPiece), roomPiece);
    for (TPiece& piece : pieces_)
        if (piece.room)
            piece = roomPiece;
    headerSlots_.assign(pieces_.size(), TSlot{});
    runSlots_.assign(pieces_.size(), TSlot{});
    laidOut_ = false;
}

void TBLOBIndexPieces::MakeRoom() {
    // Empty groups point at the start of the run area; with no runs, any place in it will do.
    std::vector<uint8_t> emptyGroups(size_t(recordsPerPiece * fields_ * blobHeaderSize));
    const TaaBLOBHeader empty{0, int32_t(headerEnd_), 0, 0, {}};
    for (int64_t at = 0; at < int64_t(emptyGroups.size()); at += blobHeaderSize)
        PutHeader(emptyGroups, at, empty);
    room_ = deflater_.Deflate(emptyGroups.data(), emptyGroups.size(), HeaderStride(fields_));
}

void TBLOBIndexPieces::Keep(size_t p, int32_t first, int32_t real, int64_t runAt,
                            const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                            const TaaBLOBMap& blobMap, bool runsKept) {
    TPiece& piece = pieces_[p];
    const int64_t fields = header.fieldCount;
    // Every header of the piece is put below, so its bytes are not zeroed first. The runs
    // go into room that grows by doubling, not by a resize for each run.
    std::vector<uint8_t>& headerBytes = headerScratch_;
    headerBytes.resize(size_t(recordsPerPiece * fields * blobHeaderSize));
    std::vector<uint8_t>& runBytes = runScratch_;
    size_t runsPut = 0;
    int64_t at = runAt;
    int64_t headerAt = 0;
    for (int32_t r = first; r < first + real; ++r) {
        const int64_t group = blobMap.Items[size_t(r)];
        if (group == noBLOBGroup) {
            const TaaBLOBHeader empty{0, int32_t(at), 0, 0, {}};
            for (int64_t f = 0; f < fields; ++f, headerAt += blobHeaderSize)
                PutHeader(headerBytes, headerAt, empty);
            continue;
        }
        if (group < 0 || group + fields > headers.ItemCount)
            ThrowBroken("BLOB map entry " + std::to_string(r) + " is outside the headers.");
        for (int64_t f = 0; f < fields; ++f, headerAt += blobHeaderSize) {
            TaaBLOBHeader h = headers.Header(group + f);
            if (h.size <= 0)
                h.size = h.trueSize = h.numParts = 0;
            const TaaBLOBPartList& parts = headers.Runs(group + f);
            if (h.numParts < 0 || size_t(h.numParts) > parts.size())
                ThrowBroken("a header has fewer runs than its count.");
            h.position = int32_t(at);
            PutHeader(headerBytes, headerAt, h);
            if (runsKept) {
                at += int64_t(h.numParts) * blobPartSize;
                continue;
            }
            const size_t bytes = size_t(h.numParts) * blobPartSize;
            if (runBytes.size() - runsPut < bytes)
                runBytes.resize(std::max(runBytes.size() * 2, runsPut + bytes));
            PutParts(runBytes, int64_t(runsPut), parts.data(), h.numParts);
            at += int64_t(bytes);
            runsPut += bytes;
        }
    }
    // Room beyond the table's records: empty groups, as in a piece of room.
    const TaaBLOBHeader empty{0, int32_t(headerEnd_), 0, 0, {}};
    for (; headerAt < int64_t(headerBytes.size()); headerAt += blobHeaderSize)
        PutHeader(headerBytes, headerAt, empty);
    const int64_t runCount = (at - runAt) / blobPartSize;
    if (runsKept && runCount != piece.runCount) // a change nobody noted: make it all
        return Keep(p, first, real, runAt, header, headers, blobMap, false);
    if (!runsKept) {
        // The piece's run area keeps its length while its runs fit, so that the run
        // areas after it keep their places; else it takes an eighth more than needed.
        const int64_t needed = at - runAt;
        if (piece.room || needed > piece.runRoom)
            piece.runRoom = needed + needed / 8 + 32 * blobPartSize;
        runBytes.resize(runsPut); // the rest of the run area is zeros
        runBytes.resize(size_t(piece.runRoom), 0);
        piece.runs = deflater_.Deflate(runBytes.data(), runBytes.size(), blobPartSize);
        runSlots_[p].dirty = true;
    }
    if (runAt + piece.runRoom > maxFileBytes)
        ThrowBroken("the BLOB index is too large.");
    piece.headers = deflater_.Deflate(headerBytes.data(), headerBytes.size(), HeaderStride(fields));
    headerSlots_[p].dirty = true;
    if (real == recordsPerPiece)
        largestHeaders_ = std::max(largestHeaders_, int64_t(piece.headers.data.size()));
    piece.runCount = runCount;
    piece.firstRun = runAt;
    piece.records = real;
    piece.changed = false;
    piece.room = false;
}

void TBLOBIndexPieces::KeepPieces(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                                  const TaaBLOBMap& blobMap, int32_t records) {
    int64_t runAt = headerEnd_;
    for (size_t p = 0; p < pieces_.size(); ++p) {
        const int32_t first = int32_t(p) * recordsPerPiece;
        const int32_t real = std::clamp(records - first, 0, recordsPerPiece);
        TPiece& piece = pieces_[p];
        if (real == 0) {
            if (!piece.room) { // its records went: empty groups again
                piece = TPiece{};
                piece.headers = room_;
                headerSlots_[p].dirty = runSlots_[p].dirty = true;
            }
            continue;
        }
        // A piece whose runs only moved keeps their compressed form; its headers, which
        // point at them, are made again.
        const bool same = !piece.changed && !piece.room && piece.records == real;
        if (!same)
            Keep(p, first, real, runAt, header, headers, blobMap, false);
        else if (piece.firstRun != runAt)
            Keep(p, first, real, runAt, header, headers, blobMap, true);
        runAt += piece.runRoom;
    }
}

int64_t TBLOBIndexPieces::HeaderSlotEstimate() const {
    if (largestHeaders_ > 0)
        return largestHeaders_ + largestHeaders_ / 8 + 64;
    return int64_t(recordsPerPiece) * fields_ * blobHeaderSize / 2;
}

int64_t TBLOBIndexPieces::PlaceSlots() {
    // A slot keeps its place and size while its piece fits; once one moves, every
    // later one moves behind it (keeping its size when its piece fits).
    int64_t at = streamStart + headSlotSize;
    auto place = [&at](TSlot& slot, int64_t length, int64_t wanted) {
        const bool fits = FitsSlot(length, slot.size);
        if (!fits)
            slot.size = wanted;
        if (!fits || slot.at != at) {
            slot.at = at;
            slot.dirty = true;
        }
        at += slot.size;
    };
    // A piece that may still grow (the last with records, the room) gets the room of a
    // full one, so that the slots behind stay where they are while the table grows.
    const int64_t estimate = HeaderSlotEstimate();
    for (size_t p = 0; p < pieces_.size(); ++p) {
        const TPiece& piece = pieces_[p];
        const int64_t length = int64_t(StoredLength(piece.headers));
        int64_t wanted = length + length / 8 + 64;
        if (piece.room || piece.records < recordsPerPiece)
            wanted = std::max(wanted, estimate);
        place(headerSlots_[p], length, wanted);
    }
    for (size_t p = 0; p < pieces_.size(); ++p) {
        const int64_t length = int64_t(StoredLength(pieces_[p].runs));
        place(runSlots_[p], length, length == 0 ? 0 : length + length / 8 + 64);
    }
    return at;
}

void TBLOBIndexPieces::Write(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                             const TaaBLOBMap& blobMap, const TaaBLOBPartsArray& deletedParts, int64_t storedSize,
                             const TWriter& writer) {
    const int32_t records = std::max(header.recordCount, 0);
    if (header.fieldCount <= 0 || records <= 0)
        ThrowBroken("a BLOB index without fields or records is saved exactly.");
    if (blobMap.ItemCount < records)
        ThrowBroken("blobMap.ItemCount < blobFileHeader.RecordCount");
    if (header.fieldCount != fields_)
        Reset();
    fields_ = header.fieldCount;
    if (capacity_ < records || capacity_ / 2 > records + recordsPerPiece)
        Grow(records);
    const bool whole = !laidOut_ || storedSize != fileSize_;
    laidOut_ = false;
    KeepPieces(header, headers, blobMap, records);
    const int64_t tailAt = PlaceSlots();

    int64_t runEnd = headerEnd_;
    for (const TPiece& piece : pieces_)
        runEnd += piece.room ? 0 : piece.runRoom;
    const int64_t deleted = deletedParts.ItemCount;
    // The stream's end: the description of the layout, then the free runs.
    std::vector<uint8_t> end = LayoutRecord(tailAt);
    const int64_t size = runEnd + int64_t(end.size()) + blobPartSize * deleted;
    if (size > maxFileBytes - 4)
        ThrowBroken("the BLOB index is too large.");

    std::vector<uint8_t> head(blobIndexHeaderSize, 0);
    PutLE<int32_t>(head, 0, header.blockSize);
    PutLE<int32_t>(head, 4, int32_t(deleted));
    PutLE<int32_t>(head, 8, header.fieldCount);
    PutLE<int32_t>(head, 12, records);
    PutLE<double>(head, 16, header.version);
    const TDeflatedPiece headPiece = deflater_.Deflate(head.data(), head.size(), 4);
    const size_t freeAt = end.size();
    end.resize(freeAt + size_t(deleted * blobPartSize));
    PutParts(end, int64_t(freeAt), deletedParts.Items.data(), deleted);
    const TDeflatedPiece freePiece = deflater_.Deflate(end.data(), end.size(), blobPartSize);

    uint32_t adler = AdlerAfter(1, headPiece);
    for (const TPiece& piece : pieces_)
        adler = AdlerAfter(adler, piece.headers);
    for (const TPiece& piece : pieces_)
        adler = AdlerAfter(adler, piece.runs);
    adler = AdlerAfter(adler, freePiece);

    std::vector<uint8_t> tail;
    AppendSlot(tail, freePiece, int64_t(StoredLength(freePiece)));
    tail.push_back(0x03); // an empty last block of fixed codes
    tail.push_back(0x00);
    for (int shift = 24; shift >= 0; shift -= 8)
        tail.push_back(uint8_t(adler >> shift));
    const int64_t fileSize = tailAt + int64_t(tail.size());
    writer.size(fileSize);

    // Each slot goes out as its piece's kept bytes and the empty blocks after them: a
    // save copies no piece into an image of the file.
    std::vector<uint8_t>& padding = paddingScratch_;
    auto put = [&](int64_t at, const TDeflatedPiece& piece, int64_t slotSize) {
        const size_t length = StoredLength(piece);
        if (length > 0)
            writer.write(at, std::span<const uint8_t>(piece.data.data(), length));
        padding.clear();
        TEmptyBlocks(padding).Add(slotSize - int64_t(length));
        if (!padding.empty())
            writer.write(at + int64_t(length), padding);
    };
    std::vector<uint8_t> front(4);
    PutLE<uint32_t>(front, 0, uint32_t(size));
    front.push_back(0x78);
    front.push_back(0x01);
    writer.write(0, front);
    put(int64_t(front.size()), headPiece, headSlotSize);
    auto add = [&](const TSlot& slot, const TDeflatedPiece& piece) {
        if (whole || slot.dirty)
            put(slot.at, piece, slot.size);
    };
    for (size_t p = 0; p < pieces_.size(); ++p)
        add(headerSlots_[p], pieces_[p].headers);
    for (size_t p = 0; p < pieces_.size(); ++p)
        add(runSlots_[p], pieces_[p].runs);
    writer.write(tailAt, tail);
    for (TSlot& slot : headerSlots_)
        slot.dirty = false;
    for (TSlot& slot : runSlots_)
        slot.dirty = false;
    fileSize_ = fileSize;
}

TBLOBIndexPieces::TChanges TBLOBIndexPieces::Changes(const BLOBIndexFileHeaderType& header,
                                                     const TaaBLOBHeadersArray& headers, const TaaBLOBMap& blobMap,
                                                     const TaaBLOBPartsArray& deletedParts, int64_t storedSize) {
    TChanges changes;
    TWriter writer;
    writer.size = [&changes](int64_t fileSize) { changes.fileSize = fileSize; };
    writer.write = [&changes](int64_t at, std::span<const uint8_t> bytes) {
        if (changes.regions.empty() ||
            changes.regions.back().offset + int64_t(changes.regions.back().bytes.size()) != at)
            changes.regions.push_back({at, {}});
        std::vector<uint8_t>& region = changes.regions.back().bytes;
        region.insert(region.end(), bytes.begin(), bytes.end());
    };
    Write(header, headers, blobMap, deletedParts, storedSize, writer);
    return changes;
}

// ---- the layout, described in the file ----

namespace {

// Per piece: its run area (length, runs) and its header and run slots (size, compressed
// length), 32-bit each; then the footer. Everything else follows from these: slots lie
// one after another, run areas too, and the pieces hold the table's records in order.
constexpr int64_t layoutPieceBytes = 6 * 4;
constexpr int64_t layoutFooterBytes = 6 * 8 + 8;
constexpr int64_t maxLayoutFields = 1 << 16;
constexpr uint8_t layoutMagic[8] = {'Z', 'a', 'm', 'B', 'i', 'f', 'L', '2'};

// Reads the description's numbers in order; a read past its end fails the recovery.
class TLayoutReader {
public:
    TLayoutReader(std::span<const uint8_t> bytes, int64_t at) : bytes_(bytes), at_(at) {}
    template <class T>
    T Next() {
        const T value = GetLE<T>(bytes_, at_);
        at_ += int64_t(sizeof(T));
        return value;
    }

private:
    std::span<const uint8_t> bytes_;
    int64_t at_;
};

} // namespace

std::vector<uint8_t> TBLOBIndexPieces::LayoutRecord(int64_t tailAt) const {
    const int64_t count = int64_t(pieces_.size());
    std::vector<uint8_t> out(size_t(count * layoutPieceBytes + layoutFooterBytes));
    int64_t at = 0;
    auto put32 = [&](int64_t value) {
        PutLE<int32_t>(out, at, int32_t(value));
        at += 4;
    };
    for (size_t p = 0; p < pieces_.size(); ++p) {
        const TPiece& piece = pieces_[p];
        put32(piece.room ? 0 : piece.runRoom);
        put32(piece.room ? 0 : piece.runCount);
        put32(headerSlots_[p].size);
        put32(int64_t(StoredLength(piece.headers)));
        put32(runSlots_[p].size);
        put32(int64_t(StoredLength(piece.runs)));
    }
    for (int64_t value : {int64_t(capacity_), fields_, headerEnd_, largestHeaders_, tailAt, count}) {
        PutLE<int64_t>(out, at, value);
        at += 8;
    }
    std::copy(std::begin(layoutMagic), std::end(layoutMagic), out.begin() + at);
    return out;
}

bool TBLOBIndexPieces::Recover(std::span<const uint8_t> image, std::span<const uint8_t> file,
                               const BLOBIndexFileHeaderType& header) {
    try {
        if (RecoverLayout(image, file, header))
            return true;
    } catch (const Exception&) {
        // a description that reads past the image: as none
    }
    Reset();
    return false;
}

bool TBLOBIndexPieces::RecoverLayout(std::span<const uint8_t> image, std::span<const uint8_t> file,
                                     const BLOBIndexFileHeaderType& header) {
    Reset();
    const int64_t deleted = header.recordCount > 0 ? header.numDeletedParts : 0;
    const int64_t recordEnd = int64_t(image.size()) - deleted * blobPartSize;
    if (header.fieldCount <= 0 || header.recordCount <= 0 || recordEnd < blobIndexHeaderSize + layoutFooterBytes ||
        !std::equal(std::begin(layoutMagic), std::end(layoutMagic), image.begin() + (recordEnd - 8)))
        return false;
    TLayoutReader footer(image, recordEnd - layoutFooterBytes);
    const int64_t capacity = footer.Next<int64_t>(), fields = footer.Next<int64_t>();
    const int64_t headerEnd = footer.Next<int64_t>(), largest = footer.Next<int64_t>();
    const int64_t tailAt = footer.Next<int64_t>(), count = footer.Next<int64_t>();
    const int64_t recordAt = recordEnd - layoutFooterBytes - count * layoutPieceBytes;
    if (fields != header.fieldCount || fields > maxLayoutFields || capacity < header.recordCount ||
        capacity > std::numeric_limits<int32_t>::max() || capacity % recordsPerPiece != 0 ||
        count != capacity / recordsPerPiece || headerEnd != blobIndexHeaderSize + blobHeaderSize * fields * capacity ||
        recordAt < headerEnd || tailAt <= 0 || tailAt >= int64_t(file.size()) || largest < 0)
        return false;
    capacity_ = int32_t(capacity);
    fields_ = fields;
    headerEnd_ = headerEnd;
    largestHeaders_ = largest;
    pieces_.assign(size_t(count), TPiece{});
    headerSlots_.assign(size_t(count), TSlot{});
    runSlots_.assign(size_t(count), TSlot{});
    if (!RecoverPieces(image, file, recordAt, header.recordCount, tailAt))
        return false;
    MakeRoom();
    fileSize_ = int64_t(file.size());
    laidOut_ = true;
    return true;
}

// Every piece as the last save left it: its slots lie one after another from the
// stream's head to its end, each holding the piece's compressed bytes and the empty
// blocks a save puts after them, and its run area follows the one before.
bool TBLOBIndexPieces::RecoverPieces(std::span<const uint8_t> image, std::span<const uint8_t> file, int64_t recordAt,
                                     int32_t records, int64_t tailAt) {
    struct TStoredSlot {
        int64_t size, length;
    };
    TLayoutReader in(image, recordAt);
    std::vector<TStoredSlot> headerSlots, runSlots;
    int64_t runAt = headerEnd_;
    for (size_t p = 0; p < pieces_.size(); ++p) {
        TPiece& piece = pieces_[p];
        const int64_t runRoom = in.Next<int32_t>(), runCount = in.Next<int32_t>();
        for (std::vector<TStoredSlot>* slots : {&headerSlots, &runSlots}) {
            const int64_t size = in.Next<int32_t>();
            slots->push_back({size, in.Next<int32_t>()});
        }
        piece.records = std::clamp(records - int32_t(p) * recordsPerPiece, 0, recordsPerPiece);
        piece.room = piece.records == 0;
        piece.changed = false;
        if (piece.room) {
            if (runRoom != 0 || runCount != 0)
                return false;
            continue;
        }
        if (runCount < 0 || runRoom < runCount * blobPartSize || runAt + runRoom > recordAt)
            return false;
        piece.firstRun = runAt;
        piece.runRoom = runRoom;
        piece.runCount = runCount;
        runAt += runRoom;
    }
    int64_t slotAt = streamStart + headSlotSize;
    std::vector<uint8_t> padding;
    // False when a slot does not end before the stream's end or does not hold what a
    // save writes.
    auto take = [&](const TStoredSlot& stored, TSlot& slot, TDeflatedPiece& data, int64_t plainAt,
                    int64_t plainSize) {
        if (stored.length < 0 || !FitsSlot(stored.length, stored.size) || slotAt + stored.size > tailAt ||
            (stored.length == 0) != (plainSize == 0))
            return false;
        padding.clear();
        TEmptyBlocks(padding).Add(stored.size - stored.length);
        if (!std::equal(padding.begin(), padding.end(), file.begin() + (slotAt + stored.length)))
            return false;
        slot = TSlot{slotAt, stored.size, false};
        data.data.assign(file.begin() + slotAt, file.begin() + (slotAt + stored.length));
        data.size = uint32_t(plainSize);
        data.adler = plainSize == 0 ? 1u : Adler32Update(1, image.data() + plainAt, size_t(plainSize));
        slotAt += stored.size;
        return true;
    };
    const int64_t headerBytes = int64_t(recordsPerPiece) * fields_ * blobHeaderSize;
    for (size_t p = 0; p < pieces_.size(); ++p)
        if (!take(headerSlots[p], headerSlots_[p], pieces_[p].headers, blobIndexHeaderSize + int64_t(p) * headerBytes,
                  headerBytes))
            return false;
    for (size_t p = 0; p < pieces_.size(); ++p) {
        const TPiece& piece = pieces_[p];
        if (!take(runSlots[p], runSlots_[p], pieces_[p].runs, piece.room ? 0 : piece.firstRun,
                  piece.room ? 0 : piece.runRoom))
            return false;
    }
    return slotAt == tailAt;
}

} // namespace zam
