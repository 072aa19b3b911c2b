/*
 * Sizes and edits the integer array by one shared growth rule. Changes of length go through
 * SetSize, which asks Resize for an allocation, makes the vector exactly that long and then
 * records the new item count; only an append with room to spare goes round it. The vector can
 * therefore be longer than the item count, so the methods here bound their work by FItemCount and
 * not by the vector's size. Bad sizes, positions and ranges raise an Exception.
 */
#include "engine/storage/volume/ESFSContainers.h"

#include "engine/storage/base/Assert.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace zam {

TArrayGrowth::TArrayGrowth(int32_t defaultAllocBy, int32_t defaultMaxAllocBy)
    : AllocBy(std::max(defaultAllocBy, 1)),
      deAllocBy(std::max(defaultAllocBy, 1)),
      MaxAllocBy(std::max(defaultMaxAllocBy, std::max(defaultAllocBy, 1))) {}

int32_t TArrayGrowth::Resize(int32_t itemCount, int32_t newSize) {
    if (newSize < 0)
        throw Exception("ESFSEngine - invalid array size " + std::to_string(newSize));
    if (newSize == 0) {
        AllocItemCount = 0;
    } else if (newSize > AllocItemCount) {
        // The step doubles before it is used: with the defaults 10 and 1000, the first item gives
        // 20 slots and the 21st gives 60.
        AllocBy = std::min(AllocBy * 2, MaxAllocBy);
        AllocItemCount = static_cast<int32_t>(std::max<int64_t>(newSize, int64_t(AllocItemCount) + AllocBy));
    } else if (newSize < itemCount && AllocItemCount - newSize > deAllocBy) {
        // With 60 slots and a step of 10, shrinking to 50 items keeps them all; 49 leaves 11
        // spare, so the allocation drops to 49 and the step rises to 20.
        deAllocBy = std::min(deAllocBy * 2, MaxAllocBy);
        AllocItemCount = newSize;
    }
    ZAM_ASSERT(AllocItemCount >= newSize && AllocBy <= MaxAllocBy && deAllocBy <= MaxAllocBy);
    return AllocItemCount;
}

TIntegerArray::TIntegerArray(int32_t size, int32_t defaultAllocBy, int32_t defaultMaxAllocBy)
    : FGrowth(defaultAllocBy, defaultMaxAllocBy) {
    SetSize(size);
}

void TIntegerArray::CheckIndex(int32_t i, int32_t limit, const char* method) const {
    if (i < 0 || i > limit)
        throw Exception(std::string("TIntegerArray.") + method + " - invalid itemNo = " + std::to_string(i));
}

void TIntegerArray::SetSize(int32_t newSize) {
    const int32_t alloc = FGrowth.Resize(FItemCount, newSize);
    // Items between the old and the new count start as 0, also when the
    // allocation already held them.
    if (newSize > FItemCount && FItemCount < static_cast<int32_t>(FItems.size()))
        std::fill(FItems.begin() + FItemCount, FItems.begin() + std::min<size_t>(FItems.size(), size_t(newSize)), 0);
    FItems.resize(static_cast<size_t>(alloc), 0);
    if (alloc == 0)
        FItems.shrink_to_fit();
    FItemCount = newSize;
}

void TIntegerArray::Grow(int32_t value) {
    SetSize(FItemCount + 1);
    FItems[static_cast<size_t>(FItemCount - 1)] = value;
}

void TIntegerArray::Insert(int32_t ItemNo, int32_t value) {
    CheckIndex(ItemNo, FItemCount, "Insert");
    SetSize(FItemCount + 1);
    int32_t* p = FItems.data();
    // FItemCount already counts the new slot: with 4 items before and ItemNo 1 it is 5 here, and 3
    // items shift.
    std::memmove(p + ItemNo + 1, p + ItemNo, sizeof(int32_t) * size_t(FItemCount - 1 - ItemNo));
    p[ItemNo] = value;
}

void TIntegerArray::Delete(int32_t ItemNo) {
    CheckIndex(ItemNo, FItemCount - 1, "Delete");
    int32_t* p = FItems.data();
    // The shift must come before SetSize, which may cut the vector to the new count and with it
    // the last item.
    std::memmove(p + ItemNo, p + ItemNo + 1, sizeof(int32_t) * size_t(FItemCount - 1 - ItemNo));
    SetSize(FItemCount - 1);
}

void TIntegerArray::MoveTo(int32_t itemNo, int32_t newItemNo) {
    if (itemNo == newItemNo)
        return;
    CheckIndex(itemNo, FItemCount - 1, "MoveTo");
    CheckIndex(newItemNo, FItemCount, "MoveTo");
    auto first = FItems.begin();
    if (newItemNo == itemNo + 1 || newItemNo == itemNo - 1) {
        // The limit above admits ItemCount, but a swap needs a real item there, so moving the last
        // item to the end raises.
        CheckIndex(newItemNo, FItemCount - 1, "MoveTo");
        std::swap(FItems[size_t(itemNo)], FItems[size_t(newItemNo)]);
    } else if (newItemNo > itemNo) {
        // For a b c d, MoveTo(0, 3) rotates the first three and gives b c a d.
        std::rotate(first + itemNo, first + itemNo + 1, first + newItemNo);
    } else {
        std::rotate(first + newItemNo, first + itemNo, first + itemNo + 1);
    }
}

void TIntegerArray::CopyTo(int32_t first, int32_t count, int32_t* buffer) const {
    if (first < 0 || count < 0 || int64_t(first) + count > FItemCount)
        throw Exception("TIntegerArray.CopyTo - invalid range");
    std::memcpy(buffer, FItems.data() + first, sizeof(int32_t) * size_t(count));
}

void TIntegerArray::Sort(bool Ascending) {
    // Spare slots stay out of the range, or their values would be sorted in among the items.
    auto first = FItems.begin(), last = FItems.begin() + FItemCount;
    if (Ascending)
        std::sort(first, last);
    else
        std::sort(first, last, std::greater<int32_t>());
}

} // namespace zam
