// The PPMd model's memory: one zero-filled heap cut into 12-byte units, handed out by
// a sub-allocator with 38 size classes. The model restarts instead of collecting garbage,
// so the exact moment an allocation fails is part of the coded format: every rule here
// (classes, held-back area, marks, splitting) decides when that happens.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zam::ppmd {

constexpr uint32_t kUnitSize = 12;
constexpr int kSizeClasses = 38;
constexpr uint32_t kHeldBackUnits = 16384;
constexpr uint32_t kLargestClassUnits = 128;

// Heap blocks are addressed by 32-bit offsets from Base(); offset 0 is "none". The heap
// proper starts one unit in, so no block ever sits at offset 0.
class TPpmdSubAllocator {
public:
    // Allocates memBytes of zero-filled model memory; Valid() is false when that fails.
    explicit TPpmdSubAllocator(uint32_t memBytes);

    bool Valid() const { return heap_ != nullptr; }
    uint8_t* Base() const { return heap_.get(); }

    // Start of a model: every free list emptied, the marks back at their start, the
    // held-back area held back again.
    void Reset();

    // One unit for a context: from the high mark while the marks differ. 0 on failure.
    uint32_t AllocContext();
    // A block of the smallest class of at least nu units (1..128). 0 on failure.
    uint32_t AllocUnits(uint32_t nu);
    // Grows a block of oldNU units by one unit, moving it when its class changes.
    // 0 on failure (the old block is then untouched).
    uint32_t ExpandUnits(uint32_t block, uint32_t oldNU);
    // Shrinks a block from oldNU to newNU units; never fails.
    uint32_t ShrinkUnits(uint32_t block, uint32_t oldNU, uint32_t newNU);
    void FreeUnits(uint32_t block, uint32_t nu);

private:
    struct TFree {
        void operator()(uint8_t* p) const noexcept { std::free(p); }
    };

    static uint32_t Bytes(uint32_t units) { return units * kUnitSize; }
    uint32_t AllocUnitsRare(int index);
    void InsertNode(uint32_t block, int index);
    uint32_t RemoveNode(int index);
    void SplitBlock(uint32_t block, int oldIndex, int newIndex);

    std::unique_ptr<uint8_t[], TFree> heap_;
    uint32_t heapStart_ = kUnitSize;
    uint32_t heapEnd_ = 0;       // end of the last whole unit
    uint32_t loUnit_ = 0;        // grows upwards: state arrays
    uint32_t hiUnit_ = 0;        // grows downwards: contexts
    bool heldBackGiven_ = false; // the held-back area went to the free lists
    uint32_t freeList_[kSizeClasses] = {};
};

namespace detail {

// Class sizes: 1, 2, 3, 4, then 6..12 by 2, 15..24 by 3, 28..128 by 4.
constexpr std::array<uint8_t, kSizeClasses> MakeIndx2Units() {
    std::array<uint8_t, kSizeClasses> t{};
    int i = 0;
    for (int u = 1; u <= 4; ++u) t[i++] = uint8_t(u);
    for (int u = 6; u <= 12; u += 2) t[i++] = uint8_t(u);
    for (int u = 15; u <= 24; u += 3) t[i++] = uint8_t(u);
    for (int u = 28; u <= 128; u += 4) t[i++] = uint8_t(u);
    return t;
}

// Smallest class holding n units, indexed by n - 1.
constexpr std::array<uint8_t, kLargestClassUnits> MakeUnits2Indx(const std::array<uint8_t, kSizeClasses>& i2u) {
    std::array<uint8_t, kLargestClassUnits> t{};
    int index = 0;
    for (int n = 1; n <= int(kLargestClassUnits); ++n) {
        if (i2u[index] < n) ++index;
        t[n - 1] = uint8_t(index);
    }
    return t;
}

} // namespace detail

inline constexpr std::array<uint8_t, kSizeClasses> kIndx2Units = detail::MakeIndx2Units();
inline constexpr std::array<uint8_t, kLargestClassUnits> kUnits2Indx = detail::MakeUnits2Indx(kIndx2Units);
static_assert(kIndx2Units[kSizeClasses - 1] == kLargestClassUnits, "38 classes up to 128 units");

} // namespace zam::ppmd
