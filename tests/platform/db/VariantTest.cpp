/*
 * Pins down how a variant reports its kind, converts its value and compares with another. The type
 * of the constructor's argument picks the kind, and the As methods convert on reading or raise
 * EVariantTypeCastError. Two kinds of nothing run through the tests: an empty variant reads as 0
 * or an empty string, while Null raises on conversion, and the two are not equal.
 */
#include "platform/db/Variant.h"

#include <gtest/gtest.h>

using namespace zam;

TEST(Variant, KindsCarryThePlatformTypeCodes) {
    // The codes are written as numbers and not as named constants, so a changed constant would be
    // noticed. 0x200C is the array flag 0x2000 joined with 12, the code of a variant element.
    EXPECT_EQ(TVariant().VarType(), 0);
    EXPECT_EQ(TVariant::Null().VarType(), 1);
    EXPECT_EQ(TVariant(int16_t(1)).VarType(), 2);
    EXPECT_EQ(TVariant(1).VarType(), 3);
    EXPECT_EQ(TVariant(1.5).VarType(), 5);
    EXPECT_EQ(TVariant(TCurrency{15000}).VarType(), 6);
    EXPECT_EQ(TVariant::FromDateTime(1).VarType(), 7);
    EXPECT_EQ(TVariant(u"w").VarType(), 8);
    EXPECT_EQ(TVariant(true).VarType(), 11);
    EXPECT_EQ(TVariant(int64_t(1)).VarType(), 20);
    EXPECT_EQ(TVariant("s").VarType(), 0x100);
    EXPECT_EQ(VarArrayOf({1, 2}).VarType(), 0x200C);
}

TEST(Variant, ConvertsBetweenKinds) {
    // True converts to -1, yet a true variant does not equal the number -1 in the equality test
    // below.
    EXPECT_EQ(TVariant(true).AsInteger(), -1);
    EXPECT_EQ(TVariant(2.5).AsInteger(), 2);   // half to even
    EXPECT_EQ(TVariant(3.5).AsInt64(), 4);
    EXPECT_EQ(TVariant(" 12 ").AsInteger(), 12);
    EXPECT_EQ(TVariant("1.5").AsDouble(), 1.5);
    // Text with a fraction is rounded as a number is: 7.5 goes to the even 8.
    EXPECT_EQ(TVariant("7.5").AsInteger(), 8);
    EXPECT_TRUE(TVariant("TRUE").AsBoolean());
    EXPECT_FALSE(TVariant("0").AsBoolean());
    EXPECT_TRUE(TVariant(0.25).AsBoolean());
    // Currency keeps four decimals, so 1.23456 is already 1.2346 before it is read back.
    EXPECT_EQ(TVariant(TCurrency::FromDouble(1.23456)).AsDouble(), 1.2346);
    EXPECT_EQ(TVariant(0.1).AsString(), "0.1");
    EXPECT_EQ(TVariant(false).AsString(), "False");
    EXPECT_EQ(TVariant(int64_t(-9000000000)).AsString(), "-9000000000");
    EXPECT_EQ(TVariant(u"Äpfel").AsString(), "Äpfel");
    EXPECT_EQ(TVariant("Äpfel").AsWideString(), u"Äpfel");
    EXPECT_EQ(TVariant::FromDateTime(EncodeDate(2024, 3, 5)).AsString(), "2024-03-05");
    EXPECT_EQ(TVariant::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(1, 2, 3, 4)).AsString(),
              "2024-03-05 01:02:03.004");
    EXPECT_EQ(TVariant("2024-03-05 12:00").AsDateTime(), EncodeDate(2024, 3, 5) + 0.5);
    EXPECT_EQ(TVariant().AsInteger(), 0);
    EXPECT_EQ(TVariant().AsString(), "");
}

TEST(Variant, ConversionsWithoutMeaningRaise) {
    const TVariant null = TVariant::Null();
    EXPECT_THROW(null.AsInteger(), EVariantTypeCastError);
    EXPECT_THROW(null.AsString(), EVariantTypeCastError);
    EXPECT_THROW(TVariant("abc").AsDouble(), EVariantTypeCastError);
    EXPECT_THROW(TVariant("maybe").AsBoolean(), EVariantTypeCastError);
    EXPECT_THROW(TVariant("soon").AsDateTime(), EVariantTypeCastError);
    EXPECT_THROW(TVariant(int64_t(1) << 40).AsInteger(), EVariantTypeCastError);
    EXPECT_THROW(TVariant(1e300).AsInt64(), EVariantTypeCastError);
    EXPECT_THROW(VarArrayOf({1}).AsString(), EVariantTypeCastError);
    // The throw itself is asserted above; this block reads the message, which names both the
    // source and the target kind.
    try {
        null.AsInteger();
    } catch (const EVariantTypeCastError& e) {
        EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Integer)");
    }
    EXPECT_EQ(VarToStr(null), "");
}

TEST(Variant, ArraysAndEquality) {
    const TVariant array = VarArrayOf({1, "two", TVariant::Null()});
    EXPECT_TRUE(array.IsArray());
    EXPECT_EQ(array.ArrayCount(), 3);
    EXPECT_EQ(array[1].AsString(), "two");
    EXPECT_TRUE(array[2].IsNull());
    EXPECT_THROW(array[3], EVariantTypeCastError);
    EXPECT_THROW(TVariant(1).ArrayCount(), EVariantTypeCastError);
    // Null elements at the same place count as equal, but a missing element does not stand for a
    // Null one.
    EXPECT_EQ(array, VarArrayOf({1, "two", TVariant::Null()}));
    EXPECT_FALSE(array == VarArrayOf({1, "two"}));
    // Numbers compare by value across kinds, and so do narrow and wide texts, but the text 1 is
    // not the number 1.
    EXPECT_EQ(TVariant(1), TVariant(int64_t(1)));
    EXPECT_EQ(TVariant(2), TVariant(2.0));
    EXPECT_EQ(TVariant("a"), TVariant(u"a"));
    EXPECT_FALSE(TVariant("1") == TVariant(1));
    EXPECT_FALSE(TVariant::Null() == TVariant());
    EXPECT_FALSE(TVariant(true) == TVariant(-1));
}
