// The in-memory image of a table's BLOB index: one header per record and BLOB field
// with its list of block runs, and plain lists of block runs (free runs, logged runs).
#pragma once

#include "engine/storage/base/ShortString.h"
#include "engine/table/containers/GrowArray.h"

#include <span>

namespace zam {

// A run of blocks of the BLOB data file (8 bytes on disk).
struct TaaBLOBPart {
    int32_t blockNumber;
    int32_t blockCount;
};
static_assert(sizeof(TaaBLOBPart) == 8);

// One BLOB value's header (32 bytes on disk).
struct TaaBLOBHeader {
    int32_t numParts;
    int32_t position;
    int32_t size;
    int32_t trueSize;
    ShortString<15> crc32;
};
static_assert(sizeof(TaaBLOBHeader) == 32);

using TaaBLOBPartList = std::vector<TaaBLOBPart>;

// A record whose BLOB values are all empty (and carry no check text) has no header
// group: its map entry is noBLOBGroup, and the index file holds empty headers for it.
inline constexpr int32_t noBLOBGroup = -1;

class TaaBLOBHeadersArray : public TGrowthSettings {
public:
    std::vector<TaaBLOBHeader> Headers;  // AllocItemCount slots
    std::vector<TaaBLOBPartList> Parts;  // parallel to Headers; each entry owns its list
    int32_t LastBlockNumber = 0;         // kept for the BLOB store

    explicit TaaBLOBHeadersArray(int32_t size);

    // A group of `fields` empty headers: one a record gave back, else new ones at the end.
    int32_t TakeGroup(int32_t fields);
    // The group at `first` is no record's any more: its runs go, its place is reused.
    void ReleaseGroup(int32_t first, int32_t fields);
    // Emptied (SetSize) or rebuilt: no group is waiting for reuse.
    void ForgetReleasedGroups() { released_.clear(); }

    void SetSize(int32_t newSize);
    // Removes qty entries from itemNo on and moves the later ones down.
    void Delete(int32_t itemNo, int32_t qty);
    // Empties entry itemNo's value and run list; position and crc32 are kept.
    void ClearParts(int32_t itemNo);

private:
    std::vector<int32_t> released_; // first headers of groups given back
};

class TaaBLOBPartsArray : public TaaGrowArray<TaaBLOBPart> {
public:
    explicit TaaBLOBPartsArray(int32_t size);

    // Appends the first count runs of parts; parts may be this array's own storage.
    void AppendFrom(std::span<const TaaBLOBPart> parts, int32_t count);

protected:
    // An emptied list starts again from one-slot steps.
    void AfterEmptied() override;
};

} // namespace zam
