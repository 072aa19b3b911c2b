// The in-memory image of a table's BLOB index: one header per record and BLOB field
// with its list of block runs, and plain lists of block runs (free runs, logged runs).
#pragma once

#include "engine/storage/base/ShortString.h"
#include "engine/table/containers/ChunkList.h"
#include "engine/table/containers/GrowArray.h"

#include <initializer_list>
#include <memory>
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

// The runs of one value. Nearly every value lies in one run (the blocks at the end of
// the data file, or one free run), so one run is held in place: a value written costs
// no allocation for its run list, and a table's lists no heap block each.
class TaaBLOBPartList {
public:
    TaaBLOBPartList() noexcept : one_{0, 0} {}
    TaaBLOBPartList(std::initializer_list<TaaBLOBPart> runs) : TaaBLOBPartList(std::span(runs)) {}
    explicit TaaBLOBPartList(std::span<const TaaBLOBPart> runs);
    TaaBLOBPartList(const TaaBLOBPartList& other);
    TaaBLOBPartList(TaaBLOBPartList&& other) noexcept : TaaBLOBPartList() { swap(other); }
    TaaBLOBPartList& operator=(TaaBLOBPartList other) noexcept {
        swap(other);
        return *this;
    }
    ~TaaBLOBPartList() {
        if (OnHeap())
            delete[] many_;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    TaaBLOBPart* data() { return OnHeap() ? many_ : &one_; }
    const TaaBLOBPart* data() const { return OnHeap() ? many_ : &one_; }
    TaaBLOBPart* begin() { return data(); }
    TaaBLOBPart* end() { return data() + size_; }
    const TaaBLOBPart* begin() const { return data(); }
    const TaaBLOBPart* end() const { return data() + size_; }
    TaaBLOBPart& operator[](size_t k) { return data()[k]; }
    const TaaBLOBPart& operator[](size_t k) const { return data()[k]; }

    // Inline: every value written plans its runs with it, and nearly always into the
    // room held in place.
    void push_back(TaaBLOBPart run) {
        if (size_ == capacity_)
            reserve(size_t(capacity_) * 2);
        data()[size_++] = run;
    }
    void reserve(size_t runs);
    // Drops the runs; room taken on the heap is kept.
    void clear() { size_ = 0; }
    // Drops the runs and any room on the heap.
    void release() noexcept { TaaBLOBPartList().swap(*this); }
    void swap(TaaBLOBPartList& other) noexcept;

private:
    bool OnHeap() const { return capacity_ > 1; }

    uint32_t size_ = 0;
    uint32_t capacity_ = 1; // more than 1: the runs lie in many_
    union {
        TaaBLOBPart one_;
        TaaBLOBPart* many_;
    };
};
static_assert(sizeof(TaaBLOBPartList) == 16);

// A record whose BLOB values are all empty (and carry no check text) has no header
// group: its map entry is noBLOBGroup, and the index file holds empty headers for it.
inline constexpr int32_t noBLOBGroup = -1;

// The headers live in chunks of a fixed number of entries: growing adds chunks and
// never copies the headers already there, and touches no memory beyond the chunks the
// contents reach. A chunk is small enough to come from the allocator's heap, not from
// pages mapped afresh for it: the chunks a closed or emptied table gives back are
// reused from the heap by the next table that grows, without a page fault.
class TaaBLOBHeadersArray : public TGrowthSettings {
public:
    static constexpr int32_t chunkShift = 10;
    static constexpr int32_t chunkEntries = 1 << chunkShift;
    struct TChunk {
        TaaBLOBHeader headers[chunkEntries];
        TaaBLOBPartList parts[chunkEntries];
    };
    using TChunks = TChunkList<TChunk, chunkShift>;

    explicit TaaBLOBHeadersArray(int32_t size);
    TaaBLOBHeadersArray(const TaaBLOBHeadersArray& other);
    // The source is left empty.
    TaaBLOBHeadersArray(TaaBLOBHeadersArray&& other) noexcept;
    TaaBLOBHeadersArray& operator=(TaaBLOBHeadersArray other) noexcept;

    int32_t LastBlockNumber = 0; // kept for the BLOB store

    // Entry i (below ItemCount, or past it in chunks already made): its header and its run list.
    TaaBLOBHeader& Header(int32_t i) { return chunks_.ChunkOf(size_t(i)).headers[TChunks::SlotOf(size_t(i))]; }
    const TaaBLOBHeader& Header(int32_t i) const {
        return chunks_.ChunkOf(size_t(i)).headers[TChunks::SlotOf(size_t(i))];
    }
    TaaBLOBPartList& Runs(int32_t i) { return chunks_.ChunkOf(size_t(i)).parts[TChunks::SlotOf(size_t(i))]; }
    const TaaBLOBPartList& Runs(int32_t i) const {
        return chunks_.ChunkOf(size_t(i)).parts[TChunks::SlotOf(size_t(i))];
    }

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
    void EmptySlot(int32_t i);
    TChunks chunks_; // enough for AllocItemCount entries
    std::vector<int32_t> released_;               // first headers of groups given back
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
