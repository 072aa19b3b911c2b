// A growable array of plain values under the engine's growth rule; the base of the
// integer array and of the BLOB part list.
#pragma once

#include "engine/table/containers/GrowthRule.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <string>

namespace zam {

template <class T>
class TaaGrowArray : public TGrowthSettings {
public:
    std::vector<T> Items; // AllocItemCount slots; the first ItemCount are the contents

    TaaGrowArray(int32_t allocBy, int32_t deAllocBy, int32_t maxAllocBy)
        : TGrowthSettings(allocBy, deAllocBy, maxAllocBy) {}
    virtual ~TaaGrowArray() = default;

    void SetSize(int32_t newSize) {
        if (newSize < 0)
            throw Exception("TaaGrowArray.SetSize - negative size " + std::to_string(newSize));
        TGrowthPlan plan = PlanSize(newSize);
        ResizeStorage(Items, plan.capacity);
        CommitSize(plan, newSize);
        if (newSize == 0)
            AfterEmptied();
    }

    void Append(T value) {
        int32_t last = ItemCount;
        SetSize(last + 1);
        Items[size_t(last)] = value;
    }

    // ItemNo at or past the end appends.
    void Insert(int32_t itemNo, T value) {
        CheckIndex(itemNo, INT32_MAX, "Insert");
        int32_t oldCount = ItemCount;
        SetSize(oldCount + 1);
        if (itemNo < oldCount) {
            auto at = Items.begin() + itemNo;
            std::move_backward(at, Items.begin() + oldCount, Items.begin() + oldCount + 1);
            *at = value;
        } else {
            Items[size_t(oldCount)] = value;
        }
    }

    void Delete(int32_t itemNo) {
        CheckIndex(itemNo, ItemCount - 1, "Delete");
        std::move(Items.begin() + itemNo + 1, Items.begin() + ItemCount, Items.begin() + itemNo);
        SetSize(ItemCount - 1);
    }

protected:
    // Called when the storage was released by a size of 0.
    virtual void AfterEmptied() {}

    // Indexes are the caller's contract; a breach is reported, never a stray write.
    void CheckIndex(int32_t index, int32_t maxIndex, const char* method) const {
        if (index < 0 || index > maxIndex)
            throw Exception(std::string("TaaGrowArray.") + method + " - index " + std::to_string(index) +
                            " out of range, itemCount = " + std::to_string(ItemCount));
    }
};

} // namespace zam
