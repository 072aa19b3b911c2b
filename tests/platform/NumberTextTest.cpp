/*
 * Checks the conversions between text and numbers in both directions. The Try functions report bad
 * text through their result, while the StrTo functions raise EConvertError for it. Float reading
 * depends on the separator in the settings passed, and the canonical float text uses a point. The
 * last test joins the two directions: what FloatToCanonicalStr writes, StrToFloat must read back
 * bit for bit.
 */
#include "platform/NumberText.h"

#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace zam;

TEST(NumberText, Integers) {
    struct Case { const char* text; bool ok; int64_t value; };
    // Blanks around the number, a sign before a hex prefix and both ends of the int64_t range are
    // accepted. One past the maximum, a lone sign or prefix, a doubled sign and trailing
    // characters are refused.
    const Case cases[] = {
        {"42", true, 42}, {" -17 ", true, -17}, {"+5", true, 5}, {"$FF", true, 255}, {"0x10", true, 16},
        {"-$10", true, -16}, {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0}, {"", false, 0}, {"-", false, 0}, {"1.5", false, 0}, {"12a", false, 0},
        {"--1", false, 0}, {"$", false, 0},
    };
    for (const Case& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(TryStrToInt64(c.text, value), c.ok) << c.text;
        // The result is compared on success only, so the test asks nothing of the output variable
        // after a refusal.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    int32_t small = 0;
    EXPECT_FALSE(TryStrToInt("2147483648", small));
    EXPECT_TRUE(TryStrToInt("-2147483648", small));
    EXPECT_EQ(small, INT32_MIN);
    // Hex text may fill all 32 bits: $FFFFFFFF is 4294967295, above INT32_MAX, yet it is taken as
    // a bit pattern and gives -1. The decimal 2147483648 is refused.
    EXPECT_TRUE(TryStrToInt("$FFFFFFFF", small));
    EXPECT_EQ(small, -1);
    EXPECT_THROW(StrToInt("x"), EConvertError);
    try {
        StrToInt64("seven");
        // Reached only when nothing was raised; without it a conversion that wrongly succeeded
        // would pass unnoticed.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'seven' is not a valid integer value");
    }
}

TEST(NumberText, FloatsFollowTheDecimalSeparatorOfTheSettings) {
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(StrToFloat("1.5"), 1.5);
    EXPECT_EQ(StrToFloat(" -2.5E3 "), -2500);
    EXPECT_EQ(StrToFloat("+.25"), 0.25);
    EXPECT_EQ(StrToFloat("1,5", comma), 1.5);
    double value;
    // The separator replaces the point instead of joining it, so "1.5" is no number under comma
    // settings, just as "1,5" is none under the default ones.
    EXPECT_FALSE(TryStrToFloat("1.5", value, comma));
    for (const char* bad : {"", "abc", "1.5.2", "nan", "inf", "1e", "++1", "1,5"})
        EXPECT_FALSE(TryStrToFloat(bad, value)) << bad;
    EXPECT_THROW(StrToFloat("x"), EConvertError);
}

TEST(NumberText, CanonicalFloatsAreShortestAndExact) {
    struct Case { double value; const char* text; };
    // The extremes are in the table on purpose: 5e-324 is the smallest positive double and
    // 1.7976931348623157e308 the largest finite one.
    const Case cases[] = {
        {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {-2.5e-7, "-2.5E-7"}, {1e20, "1E20"},
        {123456789.125, "123456789.125"}, {0, "0"}, {5e-324, "5E-324"}, {1.7976931348623157e308, "1.7976931348623157E308"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToCanonicalStr(c.value), c.text);
    EXPECT_EQ(FloatToCanonicalStr(std::nan("")), "NAN");
    EXPECT_EQ(FloatToCanonicalStr(-std::numeric_limits<double>::infinity()), "-INF");

    // The fixed seed gives the same 5000 values in each run. Raw random bits spread over the whole
    // exponent range, which a uniform distribution of values would hardly do.
    std::mt19937_64 random(11);
    for (int i = 0; i < 5000; ++i) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Patterns with all exponent bits set are NaN or infinity; the round trip is asked of
        // finite values only.
        if (!std::isfinite(value))
            continue;
        const double back = StrToFloat(FloatToCanonicalStr(value));
        // Comparing bytes is stricter than ==, which would let -0.0 come back as 0.0.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << FloatToCanonicalStr(value);
    }
}
