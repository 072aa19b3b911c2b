// The BLOB index of a table (t + ".bif"): the image of every record's BLOB headers with
// their runs of blocks and the free runs of the BLOB data file. The file holds the
// image compressed in mode 1 behind its 4-byte plain size (tables below 1.249: the
// image itself). Reading validates every count, offset and run, so a damaged index is
// reported, never followed.
#pragma once

#include "engine/storage/compress/ETblCompress.h"
#include "engine/table/containers/BlobArrays.h"
#include "engine/table/containers/ChunkList.h"
#include "engine/table/containers/IntArrays.h"

#include <array>
#include <cstdint>
#include <memory>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

constexpr int32_t blobIndexHeaderSize = 24;
constexpr int32_t blobHeaderSize = 32;
constexpr int32_t blobPartSize = 8;
constexpr int32_t defaultBLOBBlockSize = 512;

struct BLOBIndexFileHeaderType {
    int32_t blockSize = defaultBLOBBlockSize;
    int32_t numDeletedParts = 0;
    int32_t fieldCount = 0;     // BLOB fields only
    int32_t recordCount = 0;
    double version = 4.5;
};

// The BLOB map: record -> the first header of its group (or noBLOBGroup). It grows a
// record at a time with the table, so it lives in chunks of a fixed number of entries:
// growth adds a chunk and never copies the entries already there, nor zero-fills room
// that a doubling array would take ahead (pages touched twice over, the larger blocks
// mapped afresh each time). A chunk stays below the allocator's mapping size, so the
// chunks a closed or emptied table gives back are reused by the next from the heap.
class TaaBLOBMap {
public:
    static constexpr int32_t chunkShift = 14;
    static constexpr int32_t chunkEntries = 1 << chunkShift;
    using TChunks = TChunkList<std::array<int32_t, chunkEntries>, chunkShift>;

    // Entry i below ItemCount, as the array's Items[i].
    class TItems {
    public:
        int32_t& operator[](size_t i) { return chunks_.ChunkOf(i)[TChunks::SlotOf(i)]; }
        int32_t operator[](size_t i) const { return chunks_.ChunkOf(i)[TChunks::SlotOf(i)]; }

    private:
        friend class TaaBLOBMap;
        TChunks chunks_;
    };

    TaaBLOBMap() = default;
    TaaBLOBMap(const TaaBLOBMap& other);
    TaaBLOBMap& operator=(const TaaBLOBMap& other);
    TaaBLOBMap(TaaBLOBMap&&) noexcept = default;
    TaaBLOBMap& operator=(TaaBLOBMap&&) noexcept = default;

    int32_t ItemCount = 0;
    TItems Items;

    // Entries added are 0; chunks beyond the new size are given back. An allocation that
    // fails leaves the map as it was.
    void SetSize(int32_t newSize);
    void Append(int32_t value);

private:
    static std::unique_ptr<TChunks::TChunkType> NewChunk();
    void ChunksForSize(int32_t entries);
};

// The in-memory BLOB index that the table manager keeps.
struct TBLOBIndexRefs {
    BLOBIndexFileHeaderType& header;
    TaaBLOBHeadersArray& headers;
    TaaBLOBMap& blobMap;           // record -> index of its group's first header
    TaaBLOBPartsArray& deletedParts;
};

// The plain image, groups taken through the map in record order. Headers with a size
// of 0 or less are written empty; positions point at the part lists. Without records
// it is the header alone with no deleted parts. Raises when the map or a run list does
// not fit the header array (the in-memory index is then broken).
std::vector<uint8_t> EncodeBLOBIndexImage(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                                          const TaaBLOBMap& blobMap, const TaaBLOBPartsArray& deletedParts);

// What the image must agree with.
struct TBLOBIndexExpectation {
    int32_t blobFieldCount;        // the table's BLOB fields
    int64_t dataFileSize = -1;     // runs must lie inside it; -1: only inside 32-bit files
};

// The header at the image's start, checked as DecodeBLOBIndexImage checks it (the
// image may be its first blobIndexHeaderSize bytes only).
BLOBIndexFileHeaderType DecodeBLOBIndexHeader(std::span<const uint8_t> image, const TBLOBIndexExpectation& expected,
                                              std::string_view tableName);

// Reads an image into the in-memory index. Everything is validated before anything
// is replaced: on a damaged image the index is left as it was and
// "Table is corrupted - ..." is raised.
void DecodeBLOBIndexImage(std::span<const uint8_t> image, const TBLOBIndexExpectation& expected,
                          std::string_view tableName, TBLOBIndexRefs index);

// The saves of a table's BLOB index between the exact ones (the overflow flushes of a
// long run of writes). Rewriting and compressing the whole index at every such flush
// would cost time and writes in proportion to the table each time. Instead the index
// is written with room, so that a flush costs in proportion to what changed:
// - room for more records than the table has (groups beyond its records are empty,
//   and opening the table drops them, as any surplus group), so that a record's
//   header group keeps its place while records are added;
// - room in the run area: each piece of recordsPerPiece records owns a stretch of it
//   a little longer than its runs (the rest is never pointed at), so that runs
//   growing in one piece move no other piece's runs, nor the headers that point at
//   them;
// - room in the file: every piece's compressed form sits in a slot of its own in the
//   one deflate stream, followed by empty deflate blocks up to the slot's end, so
//   that a piece compressed again is written over its slot alone.
// The compressed form is kept per piece and made again only for pieces whose records
// changed; only slots whose bytes changed are written, with the stream's head, its
// end (free runs and checksum) and the plain size in front. The file inflates to an
// image that reads back as the same index as the exact image of it does: its header
// counts the table's records, so the room and the rest of each run area are bytes no
// header points at.
// Where the slots and run areas lie is described in the stream's end, in bytes that no
// header points at (before the free runs), so that a table opened again takes the
// layout from the file (Recover) and its first save writes only what changed.
class TBLOBIndexPieces {
public:
    static constexpr int32_t recordsPerPiece = 1024;

    struct TRegion {
        int64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    // What a save writes: the file's new size and the regions to write over it.
    struct TChanges {
        int64_t fileSize = 0;
        std::vector<TRegion> regions;
    };

    // The header group of a record changed, came or went (the map moved it).
    void Touch(int32_t record);
    // Forget every kept piece (the index was loaded, emptied or rebuilt).
    void Reset();
    // The file was written otherwise (an exact save): the next save writes it whole.
    void FileReplaced() { laidOut_ = false; }
    // The records the file has room for (0 before the first save).
    int32_t Capacity() const { return capacity_; }
    // Where a save's writes go: the file's new size first, then bytes at offsets that
    // rise from one write to the next.
    struct TWriter {
        std::function<void(int64_t)> size;
        std::function<void(int64_t, std::span<const uint8_t>)> write;
    };
    // Hands writer the writes that make a file of storedSize bytes, last written by
    // Written() after these pieces' changes, hold the index (the whole file when it is
    // not such a file): each slot as its piece's kept bytes and the empty blocks after
    // them, so that no image of the file is made. Raises as EncodeBLOBIndexImage does
    // when the index is broken, before the first write.
    void Write(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers, const TaaBLOBMap& blobMap,
               const TaaBLOBPartsArray& deletedParts, int64_t storedSize, const TWriter& writer);
    // The same writes gathered: adjacent ones make one region.
    TChanges Changes(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                     const TaaBLOBMap& blobMap, const TaaBLOBPartsArray& deletedParts, int64_t storedSize);
    // The changes last made are in the file.
    void Written() { laidOut_ = true; }
    // Takes the layout a save in pieces described in its image (the inflated file)
    // from that image and the file's bytes. False, with nothing kept, when the image
    // holds no such description or the file does not match it in every slot.
    bool Recover(std::span<const uint8_t> image, std::span<const uint8_t> file, const BLOBIndexFileHeaderType& header);

private:
    struct TPiece {
        bool changed = true;
        bool room = true;          // all empty groups beyond the table's records
        int32_t records = 0;       // the table's records in the piece when it was kept
        int64_t firstRun = -1;     // the image offset of its run area then
        int64_t runRoom = 0;       // the bytes of its run area
        int64_t runCount = 0;      // runs of its records
        TDeflatedPiece headers;
        TDeflatedPiece runs;       // the runs and the rest of the run area
    };
    // A stretch of the file holding one compressed piece and empty blocks after it.
    struct TSlot {
        int64_t at = 0;
        int64_t size = 0;
        bool dirty = true;
    };
    void Grow(int32_t records);
    void KeepPieces(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                    const TaaBLOBMap& blobMap, int32_t records);
    // runsKept: the piece's runs are what was kept (only their place moved).
    void Keep(size_t p, int32_t first, int32_t real, int64_t runAt, const BLOBIndexFileHeaderType& header,
              const TaaBLOBHeadersArray& headers, const TaaBLOBMap& blobMap, bool runsKept);
    // Places the slots after a change of the pieces' compressed sizes; returns the
    // offset where the stream's end goes.
    int64_t PlaceSlots();
    int64_t HeaderSlotEstimate() const;
    // The description of the layout that ends the image before the free runs.
    std::vector<uint8_t> LayoutRecord(int64_t tailAt) const;
    bool RecoverLayout(std::span<const uint8_t> image, std::span<const uint8_t> file,
                       const BLOBIndexFileHeaderType& header);
    bool RecoverPieces(std::span<const uint8_t> image, std::span<const uint8_t> file, int64_t recordAt,
                       int32_t records, int64_t tailAt);
    void MakeRoom();

    int32_t capacity_ = 0;
    int64_t fields_ = 0;
    int64_t headerEnd_ = 0;
    int64_t fileSize_ = 0;         // of the file the slots describe
    int64_t largestHeaders_ = 0;   // the largest compressed headers of a full piece
    bool laidOut_ = false;         // the file is the one the slots describe
    std::vector<TPiece> pieces_;
    std::vector<TSlot> headerSlots_;
    std::vector<TSlot> runSlots_;
    TDeflatedPiece room_;          // the headers of a piece of empty groups
    // A piece's plain bytes are made here, the room reused from piece to piece.
    std::vector<uint8_t> headerScratch_;
    std::vector<uint8_t> runScratch_;
    std::vector<uint8_t> paddingScratch_; // the empty blocks that end a slot
    TPieceDeflater deflater_;
};

} // namespace zam
