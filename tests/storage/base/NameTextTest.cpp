#include "engine/storage/base/AsciiText.h"
#include "engine/storage/base/QuotedName.h"

#include <gtest/gtest.h>

#include <string>

using namespace zam;

TEST(QuotedName, QuotesDoublesInnerQuotesAndShowsNul) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"records.dat", "\"records.dat\""},
        {"/tmp/My Records/a.dat", "\"/tmp/My Records/a.dat\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {std::string("t\0.dat", 6), "\"t\\0.dat\""},
        {"\xC3\xA4pfel", "\"\xC3\xA4pfel\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(QuotedName(c.name), c.shown);
        EXPECT_EQ(std::string(QuotedName(c.name).c_str()), c.shown) << "a NUL would cut the message short";
    }
}

TEST(AsciiText, FoldsOnlyTheLettersAToZ) {
    EXPECT_EQ(LowerAscii("Records_2024.DAT"), "records_2024.dat");
    EXPECT_EQ(UpperAscii("Records_2024.dat"), "RECORDS_2024.DAT");
    // Bytes outside A-Z (punctuation next to the letters, UTF-8, Latin-1) stay as they are.
    EXPECT_EQ(LowerAscii("@[`{\xC3\x84\xC4"), "@[`{\xC3\x84\xC4");
    EXPECT_EQ(UpperAscii("@[`{\xC3\xA4\xE4"), "@[`{\xC3\xA4\xE4");

    EXPECT_TRUE(SameTextAscii("MEMORY", "memory"));
    EXPECT_TRUE(SameTextAscii("", ""));
    EXPECT_FALSE(SameTextAscii("memory", "memor"));
    EXPECT_FALSE(SameTextAscii("\xC3\x84", "\xC3\xA4")) << "no folding beyond ASCII";
    EXPECT_FALSE(SameTextAscii("@", "`")) << "neighbours of the letters are not case pairs";
}
