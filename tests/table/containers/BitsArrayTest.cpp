/*
 * Checks searching, combining and resizing of a flag array on sizes small enough to work out by
 * hand.
 */
#include "engine/table/containers/BitsArray.h"

#include "platform/SysUtils.h"

#include <gtest/gtest.h>

using namespace zam;

TEST(TBitsArray, FindFirstAndNext) {
    TBitsArray b(10);
    EXPECT_EQ(b.FindFirst(true), -1);
    b.SetBit(2, true);
    b.SetBit(7, true);
    EXPECT_EQ(b.FindFirst(true), 2);
    EXPECT_EQ(b.FindNext(), 7);
    EXPECT_EQ(b.FindNext(), -1);
    // FindNext takes no argument: it goes on from the last find and looks for the value FindFirst
    // was given, so clear flags come as 0, 1, 3, skipping the set 2.
    EXPECT_EQ(b.FindFirst(false), 0);
    EXPECT_EQ(b.FindNext(), 1);
    EXPECT_EQ(b.FindNext(), 3);
}

TEST(TBitsArray, NotAndOrKeepOnlyZeroAndOne) {
    TBitsArray b(2);
    b.SetBit(0, true);
    b.NotBits();
    EXPECT_FALSE(b.GetBit(0));
    EXPECT_TRUE(b.GetBit(1));
    EXPECT_EQ(b.FindFirst(true), 1);
    b.NotBits();
    EXPECT_TRUE(b.GetBit(0));
    EXPECT_FALSE(b.GetBit(1));

    TBitsArray x(4), y(5);
    x.SetBit(0, true); x.SetBit(1, true);
    y.SetBit(1, true); y.SetBit(2, true); y.SetBit(4, true);
    TBitsArray andResult(4), orResult(4);
    // A new array is all clear, so OR with x copies x; flags {0, 1} AND {1, 2, 4} then leave only
    // 1.
    andResult.OrBits(x); andResult.AndBits(y);
    orResult.OrBits(x); orResult.OrBits(y);
    for (int i = 0; i < 4; ++i) {
        // Compares the stored bytes, since GetBit could hide a nonzero value other than 1.
        EXPECT_EQ(andResult.bits[i], uint8_t(i == 1));
        EXPECT_EQ(orResult.bits[i], uint8_t(i <= 2));
    }
    EXPECT_THROW(y.AndBits(x), Exception); // the second array is shorter
    x.AndBit(0, false);
    x.OrBit(3, true);
    EXPECT_FALSE(x.GetBit(0));
    EXPECT_TRUE(x.GetBit(3));
    EXPECT_THROW(x.SetBit(4, true), Exception);
}

TEST(TBitsArray, SetSizeKeepsFlagsAndAddsClearOnes) {
    TBitsArray b(3);
    b.SetBits(true);
    b.SetSize(6);
    EXPECT_EQ(b.bitCount, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(b.GetBit(i), i < 3);
}
