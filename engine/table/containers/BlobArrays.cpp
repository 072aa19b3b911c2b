#include "engine/table/containers/BlobArrays.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <string>

namespace zam {

TaaBLOBHeadersArray::TaaBLOBHeadersArray(int32_t size) : TGrowthSettings(1000, 1000, 10000) {
    SetSize(size);
}

void TaaBLOBHeadersArray::SetSize(int32_t newSize) {
    if (newSize < 0)
        throw Exception("TaaBLOBHeadersArray.SetSize - negative size " + std::to_string(newSize));
    // Shrinking empties or rebuilds the array: a group given back may be cut off.
    if (newSize < ItemCount)
        released_.clear();
    TGrowthPlan plan = PlanSize(newSize);
    // Slots that leave the contents give up their runs even when the storage stays,
    // so a slot that comes back into use never carries another value's blocks.
    for (int32_t i = newSize; i < ItemCount; ++i) {
        TaaBLOBPartList().swap(Parts[size_t(i)]);
        Headers[size_t(i)].numParts = 0;
        Headers[size_t(i)].size = 0;
    }
    if (size_t(plan.capacity) > Headers.size()) {
        // Growing keeps a geometric reserve: a bulk load adds a group per record, and a
        // copy of the whole array at every growth step is quadratic. The reserve is taken
        // four times ahead (at most 4M headers more): each move to a larger block copies
        // every header into fresh memory, whose first touch costs more than the copy,
        // while reserved memory that is never reached is never touched.
        if (size_t(plan.capacity) > Headers.capacity()) {
            const size_t current = Headers.capacity();
            const size_t ahead = std::max(size_t(plan.capacity), std::min(current * 4, current + (size_t(1) << 22)));
            Headers.reserve(ahead);
            Parts.reserve(ahead);
        }
        ResizeStorage(Headers, plan.capacity);
        Parts.resize(size_t(plan.capacity));
    } else if (plan.capacity == 0) {
        // An emptied table (emptied to be filled again, most often) keeps its storage:
        // handing it back and growing into fresh memory costs a page fault for every
        // page touched again. What is kept is the reserve the table's own count took.
        Headers.clear();
        Parts.clear();
    } else if (size_t(plan.capacity) < Headers.size()) { // both arrays resized, or neither
        std::vector<TaaBLOBHeader> headers = Resized(Headers, plan.capacity);
        std::vector<TaaBLOBPartList> parts(size_t(plan.capacity));
        for (size_t i = 0; i < std::min(parts.size(), Parts.size()); ++i)
            parts[i].swap(Parts[i]);
        Headers.swap(headers);
        Parts.swap(parts);
    }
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
        SetSize(first + fields);
    }
    for (int32_t f = first; f < first + fields; ++f) {
        ClearParts(f);
        Headers[size_t(f)].position = 0;
        Headers[size_t(f)].crc32.assign("");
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
    auto h = Headers.begin();
    auto p = Parts.begin();
    std::move(h + itemNo + qty, h + ItemCount, h + itemNo);
    std::move(p + itemNo + qty, p + ItemCount, p + itemNo); // moves ownership of the run lists
    SetSize(ItemCount - qty);
}

void TaaBLOBHeadersArray::ClearParts(int32_t itemNo) {
    if (itemNo < 0 || itemNo >= AllocItemCount)
        throw Exception("TaaBLOBHeadersArray.ClearParts - index " + std::to_string(itemNo) + " out of range");
    TaaBLOBHeader& header = Headers[size_t(itemNo)];
    header.numParts = 0;
    header.size = 0;
    header.trueSize = 0;
    TaaBLOBPartList().swap(Parts[size_t(itemNo)]);
}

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
    TaaBLOBPartList copy(parts.begin(), parts.begin() + count); // the source may be our own storage
    int32_t first = ItemCount;
    SetSize(first + count);
    std::copy(copy.begin(), copy.end(), Items.begin() + first);
}

} // namespace zam
