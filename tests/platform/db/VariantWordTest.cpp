/*
 * Checks that an unsigned 16-bit variant keeps its top value 65535 when converted, where a signed
 * one would give -1.
 */
#include "platform/db/Variant.h"

#include <gtest/gtest.h>

using namespace zam;

TEST(VariantWord, HoldsAnUnsignedSixteenBitNumber) {
    const TVariant w(uint16_t(65535));
    EXPECT_EQ(w.VarType(), varWord);
    EXPECT_EQ(w.AsInteger(), 65535);
    EXPECT_EQ(w.AsInt64(), 65535);
    EXPECT_EQ(w.AsDouble(), 65535.0);
    EXPECT_EQ(w.AsString(), "65535");
    EXPECT_TRUE(w.AsBoolean());
    EXPECT_TRUE(w == TVariant(65535));
}
