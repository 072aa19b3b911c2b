// The BLOB index of a table (t + ".bif"): the image of every record's BLOB headers with
// their runs of blocks and the free runs of the BLOB data file. The file holds the
// image compressed in mode 1 behind its 4-byte plain size (tables below 1.249: the
// image itself). Reading validates every count, offset and run, so a damaged index is
// reported, never followed.
#pragma once

#include "engine/storage/compress/ETblCompress.h"
#include "engine/table/containers/BlobArrays.h"
#include "engine/table/containers/IntArrays.h"

#include <cstdint>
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

// The in-memory BLOB index that the table manager keeps.
struct TBLOBIndexRefs {
    BLOBIndexFileHeaderType& header;
    TaaBLOBHeadersArray& headers;
    TaaIntArray& blobMap;          // record -> index of its group's first header
    TaaBLOBPartsArray& deletedParts;
};

// The plain image, groups taken through the map in record order. Headers with a size
// of 0 or less are written empty; positions point at the part lists. Without records
// it is the header alone with no deleted parts. Raises when the map or a run list does
// not fit the header array (the in-memory index is then broken).
std::vector<uint8_t> EncodeBLOBIndexImage(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                                          const TaaIntArray& blobMap, const TaaBLOBPartsArray& deletedParts);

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
// would cost time in proportion to the table each time. Instead the index is written
// with room for more records than the table has (groups beyond its records are empty,
// and opening the table drops them, as any surplus group), so that a record's header
// group keeps its place and its run list its offset while records are added; the
// compressed form is kept per piece of recordsPerPiece records and made again only for
// pieces whose records changed or moved. The file inflates to the image that
// EncodeBLOBIndexImage makes of the same index grown by those empty groups.
class TBLOBIndexPieces {
public:
    static constexpr int32_t recordsPerPiece = 1024;

    // The header group of a record changed, came or went (the map moved it).
    void Touch(int32_t record);
    // Forget every kept piece (the index was loaded, emptied or rebuilt).
    void Reset();
    // The records the file has room for (0 before the first save).
    int32_t Capacity() const { return capacity_; }
    // The stored file: the 4-byte plain size and the stream. Raises as
    // EncodeBLOBIndexImage does when the index is broken.
    std::vector<uint8_t> File(const BLOBIndexFileHeaderType& header, const TaaBLOBHeadersArray& headers,
                              const TaaIntArray& blobMap, const TaaBLOBPartsArray& deletedParts);

private:
    struct TPiece {
        bool changed = true;
        int32_t records = 0;       // the table's records in the piece when it was kept
        int64_t firstRun = -1;     // the image offset of its first run then
        int64_t runCount = 0;      // runs of its records
        TDeflatedPiece headers;
        TDeflatedPiece runs;
    };
    void Grow(int32_t records);
    // runsKept: the piece's runs are what was kept (only their place moved).
    void Keep(size_t p, int32_t first, int32_t real, int64_t runAt, const BLOBIndexFileHeaderType& header,
              const TaaBLOBHeadersArray& headers, const TaaIntArray& blobMap, int64_t headerEnd, bool runsKept);

    int32_t capacity_ = 0;
    std::vector<TPiece> pieces_;
    TPieceDeflater deflater_;
};

} // namespace zam
