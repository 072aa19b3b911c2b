/*
 * Keeps two kinds of growable integer storage: a plain array, and a key array whose values sit at
 * the same positions in a second array. Size changes go through SetSize, where PlanSize picks a
 * capacity, the storage is resized and CommitSize records the result last. Slots from ItemCount on
 * are spare and may hold zeros or old values, so searches and copies stop at ItemCount. Key
 * lookups are binary searches and depend on inserts keeping the keys ascending.
 */
#include "engine/table/containers/IntArrays.h"

#include <algorithm>
#include <cstring>

namespace zam {

TaaIntArray::TaaIntArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : TaaGrowArray<int32_t>(defaultAllocBy, defaultAllocBy, maximumAllocBy) {
    SetSize(size);
}

void TaaIntArray::Assign(const TaaIntArray& v) {
    if (&v == this)
        return;
    // Only the contents are taken over; the growth steps stay this array's own.
    SetSize(v.ItemCount);
    std::copy_n(v.Items.begin(), v.ItemCount, Items.begin());
}

void TaaIntArray::MoveTo(int32_t itemNo, int32_t newItemNo) {
    CheckIndex(itemNo, ItemCount - 1, "MoveTo");
    CheckIndex(newItemNo, ItemCount, "MoveTo");
    auto at = [this](int32_t i) { return Items.begin() + i; };
    if (newItemNo == itemNo)
        return;
    // Rotating up to the next slot would change nothing, so neighbours are swapped: MoveTo(0, 1)
    // on 5 6 7 8 gives 6 5 7 8. The last item cannot be moved to ItemCount, hence the tighter
    // check.
    if (newItemNo == itemNo + 1 || newItemNo == itemNo - 1) {
        CheckIndex(newItemNo, ItemCount - 1, "MoveTo");
        std::swap(Items[size_t(itemNo)], Items[size_t(newItemNo)]);
    } else if (newItemNo > itemNo) {
        // MoveTo(0, 3) on 5 6 7 8 gives 6 7 5 8; a newItemNo equal to ItemCount puts the item
        // last.
        std::rotate(at(itemNo), at(itemNo + 1), at(newItemNo));
    } else {
        std::rotate(at(newItemNo), at(itemNo), at(itemNo + 1));
    }
}

void TaaIntArray::CopyTo(std::span<int32_t> dest, int32_t startIndex, int32_t count) const {
    if (ItemCount <= 0 || count <= 0)
        return;
    // The subtraction avoids an overflow of startIndex + count; a count above ItemCount makes it
    // negative, which no valid startIndex passes.
    if (startIndex < 0 || startIndex > ItemCount - count || size_t(count) > dest.size())
        throw Exception("TaaIntArray.CopyTo - range out of bounds, startIndex = " + std::to_string(startIndex) +
                        ", count = " + std::to_string(count));
    std::copy_n(Items.begin() + startIndex, count, dest.begin());
}

bool TaaIntArray::IsValueExists(int32_t value) const {
    return std::find(Items.begin(), Items.begin() + ItemCount, value) != Items.begin() + ItemCount;
}

TaaSortedIntArray::TaaSortedIntArray(int32_t size) : TGrowthSettings(1000, 1000, 10000) {
    SetSize(size);
}

void TaaSortedIntArray::SetSize(int32_t newSize) {
    if (newSize < 0)
        throw Exception("TaaSortedIntArray.SetSize - negative size " + std::to_string(newSize));
    TGrowthPlan plan = PlanSize(newSize);
    if (size_t(plan.capacity) != KeyItems.size()) { // both arrays resized, or neither
        // Both copies exist before either swap, so a failed second allocation leaves keys and
        // values still matching.
        std::vector<int32_t> keys = Resized(KeyItems, plan.capacity);
        std::vector<int32_t> values = Resized(ValueItems, plan.capacity);
        KeyItems.swap(keys);
        ValueItems.swap(values);
    }
    CommitSize(plan, newSize);
}

int32_t TaaSortedIntArray::FindPosition(int32_t key) const {
    auto end = KeyItems.begin() + ItemCount;
    return int32_t(std::lower_bound(KeyItems.begin(), end, key) - KeyItems.begin());
}

int32_t TaaSortedIntArray::FindIndex(int32_t key) const {
    int32_t i = FindPosition(key);
    return i < ItemCount && KeyItems[size_t(i)] == key ? i : -1;
}

int32_t TaaSortedIntArray::Find(int32_t key) const {
    int32_t i = FindIndex(key);
    // A stored value of -1 cannot be told from a missing key here; FindIndex can tell them apart.
    return i < 0 ? -1 : ValueItems[size_t(i)];
}

void TaaSortedIntArray::InsertAt(int32_t index, int32_t key, int32_t value) {
    int32_t oldCount = ItemCount;
    // An index out of range is pulled to the nearest end, but key order is not checked: the caller
    // must pass a position that keeps it.
    index = std::clamp(index, 0, oldCount);
    SetSize(oldCount + 1);
    std::move_backward(KeyItems.begin() + index, KeyItems.begin() + oldCount, KeyItems.begin() + oldCount + 1);
    std::move_backward(ValueItems.begin() + index, ValueItems.begin() + oldCount, ValueItems.begin() + oldCount + 1);
    KeyItems[size_t(index)] = key;
    ValueItems[size_t(index)] = value;
}

void TaaSortedIntArray::Insert(int32_t key, int32_t value) {
    int32_t position;
    if (ItemCount == 0)
        position = 0;
    else if (ItemCount == 1)
        position = key >= KeyItems[0] ? 1 : 0;
    else
        position = FindPosition(key);
    InsertAt(position, key, value);
}

void TaaSortedIntArray::DeleteAt(int32_t index) {
    if (index < 0 || index >= ItemCount)
        throw Exception("TaaSortedIntArray.DeleteAt - index " + std::to_string(index) + " out of range");
    // The tail moves down before SetSize, which may cut the storage to the new count and would
    // drop the last entry.
    std::move(KeyItems.begin() + index + 1, KeyItems.begin() + ItemCount, KeyItems.begin() + index);
    std::move(ValueItems.begin() + index + 1, ValueItems.begin() + ItemCount, ValueItems.begin() + index);
    SetSize(ItemCount - 1);
}

void TaaSortedIntArray::Delete(int32_t key) {
    if (ItemCount == 0)
        throw Exception("TaaSortedIntArray.Delete - no elements in array!");
    if (ItemCount == 1) { // callers delete only present keys
        DeleteAt(0);
        return;
    }
    int32_t index = FindIndex(key);
    if (index < 0)
        throw Exception("TaaSortedIntArray.Delete - element not found, key = " + std::to_string(key) +
                        ", itemCount = " + std::to_string(ItemCount) + "!");
    DeleteAt(index);
}

} // namespace zam
