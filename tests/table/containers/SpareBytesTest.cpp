#include "engine/table/containers/SpareBytes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zam;

namespace {
// Empties the shelf of buffers of at least this capacity, so a case sees only its own.
void DrainSpares(size_t minCapacity) {
    while (TakeSpareBytes(minCapacity).capacity() > 0) {
    }
}
} // namespace

// A buffer given back is handed to the next owner that asks for no more than it holds,
// the smallest that fits first, and it comes empty; one too small is not handed out.
TEST(SpareBytes, HandsBackTheSmallestBufferThatFitsEmptied) {
    DrainSpares(0);
    std::vector<uint8_t> small(1000, 7), large(100000, 9);
    const uint8_t* smallAt = small.data();
    const uint8_t* largeAt = large.data();
    GiveSpareBytes(std::move(large));
    GiveSpareBytes(std::move(small));
    std::vector<uint8_t> taken = TakeSpareBytes(500);
    EXPECT_EQ(taken.data(), smallAt);
    EXPECT_TRUE(taken.empty());
    EXPECT_GE(taken.capacity(), 1000u);
    EXPECT_EQ(TakeSpareBytes(200000).capacity(), 0u) << "none holds that much";
    EXPECT_EQ(TakeSpareBytes(2000).data(), largeAt);
    EXPECT_EQ(TakeSpareBytes(0).capacity(), 0u);
    GiveSpareBytes(std::vector<uint8_t>()); // nothing to keep
    EXPECT_EQ(TakeSpareBytes(0).capacity(), 0u);
}

// The shelf keeps a bounded amount: buffers beyond it are freed (the sanitizer reports
// a buffer lost or freed twice), never kept without end.
TEST(SpareBytes, KeepsNoMoreThanItsLimit) {
    DrainSpares(0);
    for (int i = 0; i < 100; ++i)
        GiveSpareBytes(std::vector<uint8_t>(size_t(1) << 20));
    size_t kept = 0;
    for (std::vector<uint8_t> b = TakeSpareBytes(0); b.capacity() > 0; b = TakeSpareBytes(0))
        kept += b.capacity();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, size_t(32) << 20);
}
