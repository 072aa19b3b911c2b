// Growable integer arrays of the table engine: TaaIntArray holds record-number arrays
// (indexes, views, BLOB maps); TaaSortedIntArray maps keys to values in key order
// (the record cache's page map). Neither locks: they live under their owner's lock.
#pragma once

#include "engine/table/containers/GrowArray.h"

#include <span>

namespace zam {

class TaaIntArray : public TaaGrowArray<int32_t> {
public:
    TaaIntArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy);

    void Assign(const TaaIntArray& v);
    // Moves one item: to the neighbouring slot by a swap; forward it lands just before
    // the item that stood at newItemNo; backward it lands at newItemNo.
    void MoveTo(int32_t itemNo, int32_t newItemNo);
    // Copies count items from startIndex into the start of dest; nothing when empty.
    void CopyTo(std::span<int32_t> dest, int32_t startIndex, int32_t count) const;
    bool IsValueExists(int32_t value) const;
};

class TaaSortedIntArray : public TGrowthSettings {
public:
    std::vector<int32_t> KeyItems;   // ascending in the first ItemCount slots
    std::vector<int32_t> ValueItems; // parallel to KeyItems

    explicit TaaSortedIntArray(int32_t size);

    void SetSize(int32_t newSize);
    // Index of key when present, else the number of smaller keys (the insert position).
    int32_t FindPosition(int32_t key) const;
    // Index of key, or -1.
    int32_t FindIndex(int32_t key) const;
    // Value stored with key, or -1.
    int32_t Find(int32_t key) const;
    void InsertAt(int32_t index, int32_t key, int32_t value);
    // A key already present is inserted again, before the equal entry.
    void Insert(int32_t key, int32_t value);
    void DeleteAt(int32_t index);
    // Removes the entry with key; raises when the array is empty or the key is absent.
    void Delete(int32_t key);
};

} // namespace zam
