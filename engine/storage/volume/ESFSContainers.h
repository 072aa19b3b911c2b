// The small growable containers of the single-file volume: an integer array
// (page lists, directory indexes, open counts) and an array of values sorted by
// an integer key (file page-map caches, open handles). Both grow and shrink by
// steps that double up to a limit, so long runs of appends stay cheap.
#pragma once

#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zam {

// A transfer buffer that keeps its memory and is not zero-filled: page transfers
// overwrite every byte they use, and a volume opened to read one record touches
// only what that read needs.
class TScratchBytes {
public:
    // At least n bytes; their contents are unspecified (earlier ones are not kept).
    uint8_t* Hold(size_t n) {
        if (n > size_) {
            data_ = std::make_unique_for_overwrite<uint8_t[]>(n);
            size_ = n;
        }
        return data_.get();
    }
    uint8_t* Data() const { return data_.get(); }
    size_t Size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

// The allocation rule both arrays share.
struct TArrayGrowth {
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    int32_t AllocItemCount = 0;

    TArrayGrowth(int32_t defaultAllocBy, int32_t defaultMaxAllocBy);
    // The allocation for newSize when itemCount items are held now: past the
    // allocation it grows by AllocBy (doubled, at most MaxAllocBy); below the
    // items with more than deAllocBy spare it shrinks to newSize; 0 frees all.
    int32_t Resize(int32_t itemCount, int32_t newSize);
};

class TIntegerArray {
public:
    explicit TIntegerArray(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t defaultMaxAllocBy = 1000);

    int32_t ItemCount() const { return FItemCount; }
    int32_t AllocItemCount() const { return FGrowth.AllocItemCount; }
    int32_t& operator[](int32_t i) { return FItems[static_cast<size_t>(i)]; }
    int32_t operator[](int32_t i) const { return FItems[static_cast<size_t>(i)]; }
    const int32_t* Data() const { return FItems.data(); }
    int32_t Last() const { return FItems[static_cast<size_t>(FItemCount - 1)]; }

    // New items are 0.
    void SetSize(int32_t newSize);
    // Room for count items without moving them: later growth up to count less the
    // growth step neither copies the items nor touches memory beyond them.
    void Reserve(int32_t count) { FItems.reserve(size_t(std::max(count, 0))); }
    void Append(int32_t value) {
        // With room held the growth rule has nothing to decide: a page map's pages are
        // appended one at a time at every write.
        if (FItemCount < FGrowth.AllocItemCount)
            FItems[static_cast<size_t>(FItemCount++)] = value;
        else
            Grow(value);
    }
    // Shifts later items up; ItemNo may be ItemCount.
    void Insert(int32_t ItemNo, int32_t value);
    // Shifts later items down.
    void Delete(int32_t ItemNo);
    // Neighbours swap; upward the item lands at newItemNo - 1 (positions are
    // computed while it is still in place), downward at newItemNo.
    void MoveTo(int32_t itemNo, int32_t newItemNo);
    void CopyTo(int32_t first, int32_t count, int32_t* buffer) const;
    void Sort(bool Ascending);

    int32_t CurrentItem = 0; // a cursor kept by the array's users

private:
    void CheckIndex(int32_t i, int32_t limit, const char* method) const;
    // Append past the allocation.
    void Grow(int32_t value);

    std::vector<int32_t> FItems; // AllocItemCount long
    int32_t FItemCount = 0;
    TArrayGrowth FGrowth;
};

// Values sorted by an integer key (ascending; equal keys allowed). The array owns
// its values: every user of it (page-map caches, the handle map) owns what it
// files there.
template <class T>
class TSortedPtrArray {
public:
    explicit TSortedPtrArray(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t defaultMaxAllocBy = 1000)
        : FGrowth(defaultAllocBy, defaultMaxAllocBy) {
        SetSize(size);
    }

    int32_t ItemCount() const { return static_cast<int32_t>(FKeys.size()); }
    int32_t KeyAt(int32_t i) const { return FKeys[static_cast<size_t>(i)]; }
    T* ValueAt(int32_t i) const { return FValues[static_cast<size_t>(i)].get(); }

    // Grows with empty entries (key 0, no value) or drops the last entries.
    void SetSize(int32_t newSize) {
        const int32_t alloc = FGrowth.Resize(ItemCount(), newSize);
        FKeys.resize(static_cast<size_t>(newSize));
        FValues.resize(static_cast<size_t>(newSize));
        if (alloc == 0) {
            FKeys.shrink_to_fit();
            FValues.shrink_to_fit();
        } else {
            FKeys.reserve(static_cast<size_t>(alloc));
            FValues.reserve(static_cast<size_t>(alloc));
        }
    }
    // The value of an equal key; nullptr when absent.
    T* Find(int32_t key) const {
        const int32_t i = FindIndex(key);
        return i < 0 ? nullptr : ValueAt(i);
    }
    T* Insert(int32_t key, std::unique_ptr<T> value) {
        return InsertAt(FindPosition(key), key, std::move(value));
    }
    void Delete(int32_t key) {
        if (FKeys.empty())
            throw Exception("TSortedPtrArray.Delete - no elements in array!");
        if (FKeys.size() == 1) {
            DeleteAt(0);
            return;
        }
        const int32_t i = FindIndex(key);
        if (i < 0)
            throw Exception("TSortedPtrArray.Delete - element not found, key = " + std::to_string(key) +
                            ", itemCount = " + std::to_string(ItemCount()) + "!");
        DeleteAt(i);
    }
    // 0, 1, 2, ... per array: never the same number twice.
    int32_t GetNextKeyValue() { return ++uniqueKeyValue; }

    // Where key goes: where an equal key stands, else after every smaller key.
    int32_t FindPosition(int32_t key) const {
        int32_t lo = 0, hi = ItemCount();
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (FKeys[static_cast<size_t>(mid)] < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    int32_t FindIndex(int32_t key) const {
        const int32_t i = FindPosition(key);
        return i < ItemCount() && FKeys[static_cast<size_t>(i)] == key ? i : -1;
    }
    T* InsertAt(int32_t index, int32_t key, std::unique_ptr<T> value) {
        if (index < 0 || index > ItemCount())
            throw Exception("TSortedPtrArray.InsertAt - invalid index = " + std::to_string(index));
        const int32_t alloc = FGrowth.Resize(ItemCount(), ItemCount() + 1);
        FKeys.reserve(static_cast<size_t>(alloc));
        FValues.reserve(static_cast<size_t>(alloc));
        FKeys.insert(FKeys.begin() + index, key);
        FValues.insert(FValues.begin() + index, std::move(value));
        return ValueAt(index);
    }
    void DeleteAt(int32_t index) {
        if (index < 0 || index >= ItemCount())
            throw Exception("TSortedPtrArray.DeleteAt - invalid index = " + std::to_string(index));
        FGrowth.Resize(ItemCount(), ItemCount() - 1);
        FKeys.erase(FKeys.begin() + index);
        FValues.erase(FValues.begin() + index);
    }
    void Clear() { SetSize(0); }

private:
    int32_t uniqueKeyValue = -1;
    TArrayGrowth FGrowth;
    std::vector<int32_t> FKeys;
    std::vector<std::unique_ptr<T>> FValues;
};

} // namespace zam
