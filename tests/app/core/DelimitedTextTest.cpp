// Delimited text as the export writes it and the import reads it: the options, the bytes
// of a line, the values read back whole whatever they hold, and the text of a file.
#include "tests/support/TempFolder.h"

#include "app/core/DelimitedText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zam::app {
namespace {

using TValues = std::vector<std::string>;

// Each separator option writes what its caption says; the text of each index stays as
// files have always had it (2 a semicolon, 3 a blank).
TEST(DelimitedOptions, CaptionsSayWhatEachSeparatorWrites) {
    const struct {
        int index;
        const char* caption;
        const char* written;
    } cases[] = {{0, "Tab", "\t"}, {1, "Comma", ","}, {2, "Semicolon", ";"}, {3, "Space", " "}, {4, "Other", "|~"}};
    ASSERT_EQ(SeparatorCaptions().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(SeparatorCaptions()[size_t(c.index)], c.caption);
        EXPECT_EQ(SeparatorText(c.index, "|~"), c.written);
    }
    EXPECT_EQ(SeparatorText(-1, "|~"), "") << "no option chosen";

    const struct {
        int index;
        const char* caption;
        const char* written;
    } quotes[] = {{0, "\"", "\""}, {1, "'", "'"}, {2, "Other", "#"}, {-1, nullptr, ""}};
    for (const auto& q : quotes) {
        SCOPED_TRACE(q.index);
        if (q.caption) {
            EXPECT_EQ(QuoteCaptions()[size_t(q.index)], q.caption);
        }
        EXPECT_EQ(QuoteText(q.index, "#"), q.written);
    }
}

// The bytes of one line: quotes around every value, quotes inside doubled, CR LF at the end.
TEST(DelimitedLine, BytesOfALine) {
    const struct {
        TValues values;
        TDelimiters delimiters;
        std::string line;
    } cases[] = {
        {{"Blue Train", "BLP 1577"}, {",", "\""}, "\"Blue Train\",\"BLP 1577\"\r\n"},
        {{"Blue Train", "BLP 1577"}, {";", "\""}, "\"Blue Train\";\"BLP 1577\"\r\n"},
        {{"Blue Train", "BLP 1577"}, {"\t", "'"}, "'Blue Train'\t'BLP 1577'\r\n"},
        {{"12\"", "a,b"}, {",", "\""}, "\"12\"\"\",\"a,b\"\r\n"},
        {{"Rock 'n' Roll"}, {",", "'"}, "'Rock ''n'' Roll'\r\n"},
        {{"a", "", "c"}, {",", "\""}, "\"a\",\"\",\"c\"\r\n"},
        {{"a", "b"}, {"", ""}, "ab\r\n"},
        {{"a", "b"}, {" ", ""}, "a b\r\n"},
        {{"x<>y", "z"}, {"::", "<>"}, "<>x<><>y<>::<>z<>\r\n"},
        {{}, {",", "\""}, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = "before|";
        AppendDelimitedLine(out, c.values, c.delimiters);
        EXPECT_EQ(out, "before|" + c.line);
    }
}

// Lines of values each between quotes and divided by the separator read as those values;
// so do lines without quotes, a last value after a separator and single values.
TEST(DelimitedLine, WellFormedLinesReadAsTheirValues) {
    const struct {
        std::string line;
        TDelimiters delimiters;
        TValues values;
    } cases[] = {
        {"\"Blue Train\",\"BLP 1577\",\"1957\"", {",", "\""}, {"Blue Train", "BLP 1577", "1957"}},
        {"'A';'B'", {";", "'"}, {"A", "B"}},
        {"\"only\"", {",", "\""}, {"only"}},
        {"a b c", {" ", ""}, {"a", "b", "c"}},
        {"one\ttwo", {"\t", ""}, {"one", "two"}},
        {"\"a\",\"\",\"c\"", {",", "\""}, {"a", "", "c"}},
        {"\"a\",", {",", "\""}, {"a", ""}},
        {"plain,\"quoted\"", {",", "\""}, {"plain", "quoted"}},
        {"#x#||#y#", {"||", "#"}, {"x", "y"}},
        {"\"a\"\"b\"", {"", "\""}, {"a\"b"}},
        {"whole line", {"", ""}, {"whole line"}},
        // Older files: a quote inside a value, not doubled, that does not end it.
        {"\"He said \"hi\" there\",\"x\"", {",", "\""}, {"He said \"hi\" there", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseDelimitedLine(c.line, c.delimiters), c.values);
    }
}

// What is written reads back: every character of values that hold the quote, the
// separator, both together, line ends, blanks at the edges and letters beyond ASCII.
TEST(DelimitedLine, WrittenValuesReadBackWhole) {
    const TValues values = {"12\"",         "\"",       "\"\"",      "a\",\"b", "x,y",      "semi;colon",
                            "two\r\nlines", "lf\nonly", "  edges  ", "",        "'single'", "Motörhead – Ace of Spades",
                            "tab\there",    "end\""};
    const TDelimiters cases[] = {{",", "\""}, {";", "\""}, {" ", "\""}, {"\t", "'"}, {",", "'"}, {"::", "<>"}};
    for (const TDelimiters& d : cases) {
        SCOPED_TRACE("separator [" + d.Separator + "] quote [" + d.Quote + "]");
        std::string text;
        AppendDelimitedLine(text, values, d);
        AppendDelimitedLine(text, {"next", "row"}, d);
        TDelimitedReader reader(text, d);
        TValues read;
        ASSERT_TRUE(reader.Next(read));
        EXPECT_EQ(read, values);
        ASSERT_TRUE(reader.Next(read));
        EXPECT_EQ(read, (TValues{"next", "row"}));
        EXPECT_FALSE(reader.Next(read));
    }
}

// Rows end at CR LF, LF or CR outside a quoted value; empty lines are no rows; each row
// knows the line it starts on.
TEST(DelimitedReader, RowsAndTheirLines) {
    const std::string text = "\"a\",\"b\"\r\n\r\n\"c\nd\",\"e\"\n\"f\"\r\"g\"\r\n";
    TDelimitedReader reader(text, {",", "\""});
    const struct {
        TValues values;
        int line;
    } rows[] = {{{"a", "b"}, 1}, {{"c\nd", "e"}, 3}, {{"f"}, 5}, {{"g"}, 6}};
    TValues read;
    for (const auto& row : rows) {
        ASSERT_TRUE(reader.Next(read));
        EXPECT_EQ(read, row.values);
        EXPECT_EQ(reader.LineNumber(), row.line);
    }
    EXPECT_FALSE(reader.Next(read));
    EXPECT_TRUE(ParseDelimitedLine("", {",", "\""}).empty());
}

// Files are UTF-8; a byte order mark is dropped; a file that is not UTF-8 (an older
// program's) is read as Windows-1252.
TEST(DelimitedFile, TextOfAFile) {
    test::TTempFolder dir;
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xEF\xBB\xBF\"Motörhead\"\r\n", "\"Motörhead\"\r\n"},
        {"\"Motörhead\"\r\n", "\"Motörhead\"\r\n"},
        {"\"Mot\xF6rhead \x80 5\"", "\"Motörhead € 5\""},
        {"caf\xC3", "cafÃ"},
        {"", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto file = dir.Path / ("file" + std::to_string(n++) + ".txt");
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(ReadTextFile(file), c.text);
    }
    EXPECT_THROW(ReadTextFile(dir.Path / "missing.txt"), std::exception);
}

} // namespace
} // namespace zam::app
