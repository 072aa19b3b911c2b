/*
 * Compares the text made by Format, FloatToStr and AnsiQuotedStr with fixed strings. It also
 * checks that Format raises EConvertError for directives it cannot read and arguments that do not
 * fit. The tests share no state and can run in any order.
 */
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

using namespace zam;

TEST(Format, IntegersStringsAndWidths) {
    struct Case { std::string got, want; };
    // Every entry is formatted while the table is built, so one that throws ends the test before
    // the comparisons. A plain -1 prints as 32 bits under %x, while the int64_t value keeps all
    // its digits.
    const Case cases[] = {
        {Format("%5d", {42}), "   42"},
        {Format("%-5d|", {42}), "42   |"},
        {Format("%.3d", {7}), "007"},
        {Format("%d", {-12}), "-12"},
        {Format("%s: %s", {"Table1", "text"}), "Table1: text"},
        {Format("%.2s", {"abcdef"}), "ab"},
        {Format("%x", {255}), "FF"},
        {Format("%x", {-1}), "FFFFFFFF"},
        {Format("%u", {-1}), "4294967295"},
        {Format("100%%", {}), "100%"},
        {Format("%1:s %0:s", {"a", "b"}), "b a"},
        {Format("%*d", {4, 9}), "   9"},
        {Format("%d", {int64_t(1) << 40}), "1099511627776"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, Floats) {
    EXPECT_EQ(Format("%f", {1.5}), "1.50");
    // 2.25 is exact in binary, so this is a true tie, and it gives 2.2 rather than 2.3.
    EXPECT_EQ(Format("%.1f", {2.25}), "2.2");
    EXPECT_EQ(Format("%n", {1234567.5}), "1,234,567.50");
    EXPECT_EQ(Format("%e", {1000.0}), "1.00000000000000E+003");
    EXPECT_EQ(Format("%g", {0.5}), "0.5");
}

TEST(Format, MismatchedArgumentsRaise) {
    EXPECT_THROW(Format("%d", {}), EConvertError);
    EXPECT_THROW(Format("%d", {"text"}), EConvertError);
    // Numbers are not turned into text for %s, just as text is not parsed for %d.
    EXPECT_THROW(Format("%s", {3}), EConvertError);
    EXPECT_THROW(Format("%", {}), EConvertError);
    EXPECT_THROW(Format("%q", {1}), EConvertError);
}

// A format that stops inside a directive is refused without reading past its end; the
// views are cut from longer texts so that a read beyond them would find a directive.
TEST(Format, FormatEndingInsideADirectiveRaises) {
    // The second argument is the length: the first view is just "%", with "*d" lying behind it.
    const std::string_view cut[] = {
        std::string_view("%*d", 1),   std::string_view("100%*d", 4), std::string_view("%1:*d", 3),
        std::string_view("%-*d", 2),  std::string_view("%5.*d", 3),  std::string_view("%%%*d", 3),
    };
    for (std::string_view format : cut) {
        SCOPED_TRACE(std::string(format));
        // Two integers are passed so that reading on into "%*d" would succeed, with width 7 and
        // value 8, and fail the test.
        EXPECT_THROW(Format(format, {7, 8}), EConvertError);
    }
    EXPECT_EQ(Format(std::string_view("100%%*d", 5), {}), "100%");
}

TEST(FloatToStr, PlatformDefaultText) {
    EXPECT_EQ(FloatToStr(4.4), "4.4");
    EXPECT_EQ(FloatToStr(2.1), "2.1");
    EXPECT_EQ(FloatToStr(0.0), "0");
    EXPECT_EQ(FloatToStr(-3.0), "-3");
    EXPECT_EQ(FloatToStr(1e20), "1E20");
    EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
}

TEST(AnsiQuotedStr, DoublesInnerQuotes) {
    EXPECT_EQ(AnsiQuotedStr("", '"'), "\"\"");
    EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
    EXPECT_EQ(AnsiQuotedStr("it's", '\''), "'it''s'");
}
