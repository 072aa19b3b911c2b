/*
 * Checks conversion between UTF-8 and UTF-16, including broken input, and the prefix functions
 * that cut text to a limit without splitting a character. The limits count bytes for UTF-8 and
 * 16-bit units for UTF-16.
 */
#include "platform/WideText.h"

#include <gtest/gtest.h>

using namespace zam;

TEST(WideText, ConvertsBothWaysAcrossPlanes) {
    const std::string text = "Äpfel, résumé, Ελλάδα, 日本, 🎵";
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, u"Äpfel, résumé, Ελλάδα, 日本, 🎵");
    EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(WideText, MalformedInputBecomesReplacementCharacters) {
    EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");              // cut sequence
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");       // overlong
    // These three bytes would decode to U+D800, which UTF-8 does not allow, so each byte gets a
    // replacement of its own.
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
    // The sequence lacks its third byte. The two bytes read are replaced one by one, and the "x"
    // that broke it off is kept.
    EXPECT_EQ(Utf8ToUtf16("\xE2\x82x"), u"\uFFFD\uFFFDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

TEST(WideText, PrefixesNeverSplitACharacter) {
    const std::string text = "aé🎵"; // 1 + 2 + 4 bytes
    // Indexed by the byte limit. Characters end at 1, 3 and 7, so a limit of 6 falls back to 3.
    const size_t expected[] = {0, 1, 1, 3, 3, 3, 3, 7, 7};
    for (size_t max = 0; max < 9; ++max)
        EXPECT_EQ(Utf8Prefix(text, max).size(), expected[max]) << max;
    // An invalid byte counts as one character. The literal is split because \xFFb would be read as
    // one longer escape.
    EXPECT_EQ(Utf8Prefix("a\xFF" "b", 2), "a\xFF");
    const std::u16string wide = u"a🎵b";
    // The note takes two units, so a limit of 2 would keep half a surrogate pair; the prefix stops
    // before it.
    EXPECT_EQ(Utf16Prefix(wide, 2), u"a");
    EXPECT_EQ(Utf16Prefix(wide, 3), u"a🎵");
    EXPECT_EQ(Utf16Prefix(wide, 9), wide);
}
