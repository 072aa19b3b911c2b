/*
 * Covers three small areas of number handling: the double to int64_t conversions that raise on
 * values they cannot hold, the fixed messages of the arithmetic exceptions, and float text with a
 * chosen decimal separator.
 */
#include "platform/MathErrors.h"
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zam;

TEST(MathErrors, FloatToIntegerRoundsHalfToEvenAndRaisesOutOfRange) {
    // 2.5 and 3.5 both lie halfway and must go to the even neighbour, 2 and 4. Rounding halves
    // away from zero would give 3 for the first.
    EXPECT_EQ(RoundToInt64Checked(2.5), 2);
    EXPECT_EQ(RoundToInt64Checked(3.5), 4);
    EXPECT_EQ(RoundToInt64Checked(-2.5), -2);
    EXPECT_EQ(TruncToInt64Checked(-2.7), -2);
    // A double holds -2^63 exactly and it is the smallest int64_t, so it must pass. +2^63, first
    // in the list below, is one past the largest and must raise.
    EXPECT_EQ(RoundToInt64Checked(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
    for (double bad : {9223372036854775808.0, -1e19, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(RoundToInt64Checked(bad), EInvalidOp);
        EXPECT_THROW(TruncToInt64Checked(bad), EInvalidOp);
    }
}

TEST(MathErrors, PlatformTexts) {
    EXPECT_STREQ(EDivByZero().what(), "Division by zero");
    EXPECT_STREQ(EZeroDivide().what(), "Floating point division by zero");
    EXPECT_STREQ(EOverflow().what(), "Floating point overflow");
    EXPECT_STREQ(EInvalidOp().what(), "Invalid floating point operation");
}

TEST(MathErrors, FloatTextWithTheSettingsSeparator) {
    TFormatSettings settings;
    settings.DecimalSeparator = ',';
    EXPECT_EQ(FloatToStr(2.5, settings), "2,5");
    // Fifteen significant digits come out here, too few to read back as the same double; the
    // shortest exact text of 1.0 / 3 needs sixteen.
    EXPECT_EQ(FloatToStr(1.0 / 3, settings), "0,333333333333333");
    EXPECT_EQ(FloatToStr(1e20, settings), "1E20");
    EXPECT_EQ(FloatToStr(2.5, DefaultFormatSettings()), "2.5");
}
