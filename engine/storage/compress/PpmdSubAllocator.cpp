/*
 * Hands out memory as offsets into one heap: blocks in size classes grow up from the low mark,
 * contexts down from the high mark, until the two meet. Freed blocks wait in one list per class,
 * linked through their own first four bytes. When neither list nor gap can serve a request, the
 * held-back area is released once, then larger blocks are split, and at last 0 is returned.
 */
#include "engine/storage/compress/PpmdSubAllocator.h"

namespace zam::ppmd {

namespace {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Room for the order-0 context, its 256 states and a chain of 16 contexts.
constexpr uint32_t kMinimalWorkUnits = 1 + 128 + 16;

} // namespace

TPpmdSubAllocator::TPpmdSubAllocator(uint32_t memBytes) {
    const uint32_t units = memBytes / kUnitSize;
    // The limit is 16384 + 145 = 16529 units, or 198348 bytes; below it the heap stays null and
    // Valid() is false.
    if (units < kHeldBackUnits + kMinimalWorkUnits)
        return;
    // One spare unit in front keeps offset 0 free to mean "none".
    heap_.reset(static_cast<uint8_t*>(std::calloc(size_t(memBytes) + kUnitSize, 1)));
    heapEnd_ = heapStart_ + Bytes(units);
    Reset();
}

// Only marks and list heads change. The heap keeps the bytes of the previous model, so it is
// zero-filled just for the first one.
void TPpmdSubAllocator::Reset() {
    for (uint32_t& head : freeList_)
        head = 0;
    heldBackGiven_ = false;
    loUnit_ = heapStart_ + Bytes(kHeldBackUnits);
    hiUnit_ = heapEnd_;
}

void TPpmdSubAllocator::InsertNode(uint32_t block, int index) {
    Store32(heap_.get() + block, freeList_[index]);
    freeList_[index] = block;
}

uint32_t TPpmdSubAllocator::RemoveNode(int index) {
    const uint32_t block = freeList_[index];
    freeList_[index] = Load32(heap_.get() + block);
    return block;
}

// The rest of a block cut down to a smaller class goes back as a block of exactly a
// class's size, plus the remainder when the rest is not itself a class size.
void TPpmdSubAllocator::SplitBlock(uint32_t block, int oldIndex, int newIndex) {
    // Cutting 128 units to 1 leaves 127, whose class is 128; the step back stores 124, and the
    // last 3 units are a class of their own.
    uint32_t diff = kIndx2Units[oldIndex] - kIndx2Units[newIndex];
    uint32_t rest = block + Bytes(kIndx2Units[newIndex]);
    int index = kUnits2Indx[diff - 1];
    if (kIndx2Units[index] != diff) {
        --index;
        const uint32_t units = kIndx2Units[index];
        InsertNode(rest, index);
        rest += Bytes(units);
        diff -= units;
    }
    InsertNode(rest, kUnits2Indx[diff - 1]);
}

uint32_t TPpmdSubAllocator::AllocUnitsRare(int index) {
    if (!heldBackGiven_) {
        heldBackGiven_ = true;
        const uint32_t piece = Bytes(kLargestClassUnits);
        for (uint32_t i = 0; i < kHeldBackUnits / kLargestClassUnits; ++i)
            InsertNode(heapStart_ + i * piece, kSizeClasses - 1);
        // Matters for the 128-unit class alone: its list has just been filled, and the loop below
        // starts one class higher.
        if (freeList_[index])
            return RemoveNode(index);
    }
    for (int larger = index + 1; larger < kSizeClasses; ++larger) {
        if (freeList_[larger]) {
            const uint32_t block = RemoveNode(larger);
            SplitBlock(block, larger, index);
            return block;
        }
    }
    return 0;
}

uint32_t TPpmdSubAllocator::AllocContext() {
    // Both marks move by whole units, so unequal marks leave room for at least one.
    if (hiUnit_ != loUnit_) {
        hiUnit_ -= kUnitSize;
        return hiUnit_;
    }
    return AllocUnits(1);
}

uint32_t TPpmdSubAllocator::AllocUnits(uint32_t nu) {
    const int index = kUnits2Indx[nu - 1];
    if (freeList_[index])
        return RemoveNode(index);
    const uint32_t bytes = Bytes(kIndx2Units[index]);
    if (hiUnit_ - loUnit_ >= bytes) {
        const uint32_t block = loUnit_;
        loUnit_ += bytes;
        return block;
    }
    return AllocUnitsRare(index);
}

uint32_t TPpmdSubAllocator::ExpandUnits(uint32_t block, uint32_t oldNU) {
    const int oldIndex = kUnits2Indx[oldNU - 1];
    // The table is indexed by n - 1, so this looks up oldNU + 1 units: 5 to 6 stays in place, 6 to
    // 7 moves to class 8. oldNU may be 127 at most.
    if (oldIndex == kUnits2Indx[oldNU])
        return block;
    const uint32_t moved = AllocUnits(oldNU + 1);
    if (moved) {
        std::memcpy(heap_.get() + moved, heap_.get() + block, Bytes(oldNU));
        InsertNode(block, oldIndex);
    }
    return moved;
}

uint32_t TPpmdSubAllocator::ShrinkUnits(uint32_t block, uint32_t oldNU, uint32_t newNU) {
    const int oldIndex = kUnits2Indx[oldNU - 1];
    const int newIndex = kUnits2Indx[newNU - 1];
    if (oldIndex == newIndex)
        return block;
    if (freeList_[newIndex]) {
        const uint32_t moved = RemoveNode(newIndex);
        std::memcpy(heap_.get() + moved, heap_.get() + block, Bytes(newNU));
        // Must follow the copy, since InsertNode overwrites the block's first four bytes.
        InsertNode(block, oldIndex);
        return moved;
    }
    SplitBlock(block, oldIndex, newIndex);
    return block;
}

void TPpmdSubAllocator::FreeUnits(uint32_t block, uint32_t nu) { InsertNode(block, kUnits2Indx[nu - 1]); }

} // namespace zam::ppmd
