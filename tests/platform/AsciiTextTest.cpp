// Names and keys compare with only the letters A to Z folded, in every locale.
#include "platform/AsciiText.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <string>

using namespace zam;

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

TEST(AsciiText, OrderFoldsToUpperCase) {
    EXPECT_EQ(CompareTextAscii("abc", "ABC"), 0);
    EXPECT_LT(CompareTextAscii("abc", "ABD"), 0);
    EXPECT_GT(CompareTextAscii("abcd", "ABC"), 0);
    EXPECT_LT(CompareTextAscii("", "a"), 0);
    EXPECT_GT(CompareTextAscii("_", "a"), 0); // letters fold to upper case, which "_" follows
    EXPECT_GT(CompareTextAscii("\xC3\xA4", "\xC3\x84"), 0); // bytes beyond ASCII as they are
}

TEST(SysUtils, TrimDropsBlanksAndControlCharacters) {
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim("   "), "");
}
