#include "engine/table/containers/BlobArrays.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

namespace zam {

// ---- TaaBLOBPartList ----

TaaBLOBPartList::TaaBLOBPartList(std::span<const TaaBLOBPart> runs) : TaaBLOBPartList() {
    reserve(runs.size());
    for (const TaaBLOBPart& run : runs)
        push_back(run);
}

TaaBLOBPartList::TaaBLOBPartList(const TaaBLOBPartList& other) : TaaBLOBPartList(std::span(other)) {}

void TaaBLOBPartList::reserve(size_t runs) {
    if (runs <= capacity_)
        return;
    if (runs > UINT32_MAX)
        throw Exception("TaaBLOBPartList.reserve - " + std::to_string(runs) + " runs");
    auto* room = new TaaBLOBPart[runs];
    std::copy(begin(), end(), room);
    if (OnHeap())
        delete[] many_;
    many_ = room;
    capacity_ = uint32_t(runs);
}

void TaaBLOBPartList::swap(TaaBLOBPartList& other) noexcept {
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    // Both members of the union are plain 8-byte values: their bytes go over as they are.
    unsigned char held[sizeof(TaaBLOBPart)];
    std::memcpy(held, &one_, sizeof held);
    std::memcpy(&one_, &other.one_, sizeof held);
    std::memcpy(&other.one_, held, sizeof held);
}

// ---- TaaBLOBHeadersArray ----

TaaBLOBHeadersArray::TaaBLOBHeadersArray(int32_t size) : TGrowthSettings(1000, 1000, 10000) {
    SetSize(size);
}

TaaBLOBHeadersArray::TaaBLOBHeadersArray(const TaaBLOBHeadersArray& other)
    : TGrowthSettings(other), LastBlockNumber(other.LastBlockNumber), released_(other.released_) {
    chunks_.GrowTo(other.chunks_.Count(), 0, [] { return std::make_unique<TChunk>(); });
    for (size_t c = 0; c < chunks_.Count(); ++c) {
        const TChunk& from = other.chunks_.Chunk(c);
        std::copy(std::begin(from.headers), std::end(from.headers), chunks_.Chunk(c).headers);
        std::copy(std::begin(from.parts), std::end(from.parts), chunks_.Chunk(c).parts);
    }
}

TaaBLOBHeadersArray::TaaBLOBHeadersArray(TaaBLOBHeadersArray&& other) noexcept
    : TGrowthSettings(other), LastBlockNumber(other.LastBlockNumber), chunks_(std::move(other.chunks_)),
      released_(std::move(other.released_)) {
    other.chunks_.Clear();
    other.released_.clear();
    other.ItemCount = 0;
    other.AllocItemCount = 0;
    other.AllocBy = 1000;
    other.deAllocBy = 1000;
}

TaaBLOBHeadersArray& TaaBLOBHeadersArray::operator=(TaaBLOBHeadersArray other) noexcept {
    std::swap(static_cast<TGrowthSettings&>(*this), static_cast<TGrowthSettings&>(other));
    std::swap(LastBlockNumber, other.LastBlockNumber);
    chunks_.Swap(other.chunks_);
    released_.swap(other.released_);
    return *this;
}

// Every slot past the contents is empty (no runs, size and numParts 0): a slot that
// comes back into use never carries another value's blocks.
void TaaBLOBHeadersArray::EmptySlot(int32_t i) {
    Runs(i).release();
    Header(i).numParts = 0;
    Header(i).size = 0;
}

void TaaBLOBHeadersArray::SetSize(int32_t newSize) {
    if (newSize < 0)
        throw Exception("TaaBLOBHeadersArray.SetSize - negative size " + std::to_string(newSize));
    // Shrinking empties or rebuilds the array: a group given back may be cut off.
    if (newSize < ItemCount)
        released_.clear();
    const TGrowthPlan plan = PlanSize(newSize);
    // Chunks are made as the contents reach them, not for the whole capacity: the growth
    // step runs up to 10,000 entries ahead, and every page of a chunk costs a fault when it
    // is made. Shrinking keeps those of the capacity.
    // A chunk that cannot be had leaves the array as it was, with spare empty chunks.
    chunks_.GrowTo(TChunks::ChunksFor(newSize), TChunks::ChunksFor(plan.capacity),
                   [] { return std::make_unique<TChunk>(); }); // headers zero, run lists empty
    for (int32_t i = newSize; i < ItemCount; ++i)
        EmptySlot(i);
    chunks_.ShrinkTo(TChunks::ChunksFor(plan.capacity));
    CommitSize(plan, newSize);
    if (newSize == 0) {
        AllocBy = 1000;
        deAllocBy = 1000;
    }
}

int32_t TaaBLOBHeadersArray::TakeGroup(int32_t fields) {
    if (fields <= 0)
        throw Exception("TaaBLOBHeadersArray.TakeGroup - " + std::to_string(fields) + " fields");
    int32_t first;
    if (!released_.empty()) {
        first = released_.back();
        released_.pop_back();
    } else {
        first = ItemCount;
        if (fields > AllocItemCount - first || int64_t(first) + fields > chunks_.MadeEntries())
            SetSize(first + fields);
        else
            ItemCount = first + fields; // within made chunks the growth rule has nothing to decide
    }
    // Every record added with a value takes a group: its headers are emptied in place,
    // without the checks of ClearParts (the group lies inside the contents). Its run lists
    // are empty already: a group given back released them, and so did the slots past the
    // contents (EmptySlot, or chunks made empty).
    for (int32_t f = first; f < first + fields; ++f) {
        Header(f) = TaaBLOBHeader{};
        assert(Runs(f).empty());
    }
    return first;
}

void TaaBLOBHeadersArray::ReleaseGroup(int32_t first, int32_t fields) {
    if (first < 0 || fields <= 0 || first > ItemCount - fields)
        throw Exception("TaaBLOBHeadersArray.ReleaseGroup - group " + std::to_string(first) + " of " +
                        std::to_string(fields) + " is outside the headers");
    for (int32_t f = first; f < first + fields; ++f)
        ClearParts(f);
    released_.push_back(first);
}

void TaaBLOBHeadersArray::Delete(int32_t itemNo, int32_t qty) {
    if (qty <= 0)
        return;
    if (itemNo < 0 || itemNo > ItemCount - qty)
        throw Exception("TaaBLOBHeadersArray.Delete - range out of bounds, itemNo = " + std::to_string(itemNo) +
                        ", qty = " + std::to_string(qty) + ", itemCount = " + std::to_string(ItemCount));
    // The later entries move down with their run lists; the deleted entries' lists end
    // past the contents, where the size change releases them.
    for (int32_t i = itemNo; i < ItemCount - qty; ++i) {
        Header(i) = Header(i + qty);
        Runs(i).swap(Runs(i + qty));
    }
    SetSize(ItemCount - qty);
}

void TaaBLOBHeadersArray::ClearParts(int32_t itemNo) {
    if (itemNo < 0 || itemNo >= AllocItemCount)
        throw Exception("TaaBLOBHeadersArray.ClearParts - index " + std::to_string(itemNo) + " out of range");
    if (itemNo >= chunks_.MadeEntries())
        return; // a slot whose chunk was never made holds nothing
    TaaBLOBHeader& header = Header(itemNo);
    header.numParts = 0;
    header.size = 0;
    header.trueSize = 0;
    Runs(itemNo).release();
}

// ---- TaaBLOBPartsArray ----

TaaBLOBPartsArray::TaaBLOBPartsArray(int32_t size) : TaaGrowArray<TaaBLOBPart>(1, 1, 1) {
    SetSize(size);
}

void TaaBLOBPartsArray::AfterEmptied() {
    AllocBy = 1;
    deAllocBy = 1;
}

void TaaBLOBPartsArray::AppendFrom(std::span<const TaaBLOBPart> parts, int32_t count) {
    if (count <= 0)
        return;
    if (size_t(count) > parts.size())
        throw Exception("TaaBLOBPartsArray.AppendFrom - count " + std::to_string(count) + " exceeds the source");
    const std::span<const TaaBLOBPart> source = parts.first(size_t(count));
    // Runs of this array's own storage are copied first: growing may move it.
    const bool own = !Items.empty() && source.data() >= Items.data() && source.data() < Items.data() + Items.size();
    const std::vector<TaaBLOBPart> copy = own ? std::vector<TaaBLOBPart>(source.begin(), source.end())
                                              : std::vector<TaaBLOBPart>();
    const std::span<const TaaBLOBPart> from = own ? std::span<const TaaBLOBPart>(copy) : source;
    const int32_t first = ItemCount;
    SetSize(first + count);
    std::copy(from.begin(), from.end(), Items.begin() + first);
}

} // namespace zam
