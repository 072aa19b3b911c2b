// The growth rule of the engine's arrays: a growth step that doubles up to a cap
// (rather than doubling the capacity), and storage given back only when more than a
// threshold of slots would be spare. The capacities are part of observable behaviour.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zam {

struct TGrowthSettings {
    TGrowthSettings(int32_t allocBy, int32_t deAllocBy, int32_t maxAllocBy)
        : AllocBy(allocBy), deAllocBy(deAllocBy), MaxAllocBy(maxAllocBy) {}

    int32_t ItemCount = 0;
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    int32_t AllocItemCount = 0;

protected:
    struct TGrowthPlan {
        int32_t capacity;
        int32_t allocBy;
        int32_t deAllocBy;
    };

    // What SetSize(newSize) needs: nothing changes until the storage was resized,
    // so a failed allocation leaves contents, count and capacity as they were.
    TGrowthPlan PlanSize(int32_t newSize) const {
        TGrowthPlan plan{AllocItemCount, AllocBy, deAllocBy};
        if (newSize == 0) {
            plan.capacity = 0;
        } else if (newSize > AllocItemCount) {
            plan.allocBy = std::min(Double(AllocBy), MaxAllocBy);
            plan.capacity = std::max(newSize, Sum(AllocItemCount, plan.allocBy));
        } else if (newSize < ItemCount && AllocItemCount - newSize > deAllocBy) {
            plan.deAllocBy = std::min(Double(deAllocBy), MaxAllocBy);
            plan.capacity = newSize;
        }
        return plan;
    }

    void CommitSize(const TGrowthPlan& plan, int32_t newSize) {
        AllocItemCount = plan.capacity;
        AllocBy = plan.allocBy;
        deAllocBy = plan.deAllocBy;
        ItemCount = newSize;
    }

    // A copy of storage with exactly `capacity` slots; new slots are value-initialised (zero).
    template <class T>
    static std::vector<T> Resized(const std::vector<T>& storage, int32_t capacity) {
        size_t n = size_t(capacity);
        std::vector<T> copy;
        copy.reserve(n);
        copy.assign(storage.begin(), storage.begin() + std::ptrdiff_t(std::min(n, storage.size())));
        copy.resize(n);
        return copy;
    }

    // Growing keeps the vector's own geometric reserve, so that a list growing a slot at
    // a time (the free runs of a long run of deletes) is not copied whole at every step;
    // shrinking gives the memory back.
    template <class T>
    static void ResizeStorage(std::vector<T>& storage, int32_t capacity) {
        const size_t n = size_t(capacity);
        if (n > storage.size())
            storage.resize(n);
        else if (n < storage.size())
            Resized(storage, capacity).swap(storage);
    }

private:
    static int32_t Double(int32_t v) { return v > INT32_MAX / 2 ? INT32_MAX : v * 2; }
    static int32_t Sum(int32_t a, int32_t b) { return a > INT32_MAX - b ? INT32_MAX : a + b; }
};

} // namespace zam
