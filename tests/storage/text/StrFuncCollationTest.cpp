// The collation tables and the order and case-less equality they give.
#include "engine/storage/text/Collation.h"
#include "engine/storage/text/CollationText.h"
#include "engine/storage/text/ETblStrFunc.h"

#include "StrFuncTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zam;
using namespace zam::test;

namespace {

// Every string sorts strictly after the one before it, case-sensitive.
void ExpectAscending(const std::vector<std::string>& order) {
    // Compares neighbours only and relies on the order being transitive for the rest. Both
    // directions are checked, so a compare that is not antisymmetric is caught too. A list of
    // fewer than two strings checks nothing.
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_LT(CompareAnsiStr(order[i - 1].c_str(), order[i].c_str()), 0)
            << "'" << order[i - 1] << "' should sort before '" << order[i] << "'";
        EXPECT_GT(CompareAnsiStr(order[i].c_str(), order[i - 1].c_str()), 0)
            << "'" << order[i] << "' should sort after '" << order[i - 1] << "'";
    }
}

// Malformed bytes decode to this base plus the byte, so 0xC3 gives M + 0xC3 and cannot be taken
// for the character U+00C3.
constexpr uint32_t M = kMalformedUnit;

} // namespace

// Checks the rules the compares build on: every byte has its own rank, CharOfRank undoes Rank, and
// a character of the table has its rank as its key.
TEST(StrFuncCollation, BothTablesArePermutationsWithInverseAndFold) {
    for (TCollationTable table : {ctWestern, ctTurkish}) {
        SCOPED_TRACE(int(table));
        const TCollation& c = TCollation::Get(table);
        std::vector<bool> seen(256);
        for (int n = 0; n < 256; ++n) {
            // 256 bytes without a repeated rank among 256 possible ranks means that every rank is
            // used, so the table is a permutation.
            EXPECT_FALSE(seen[c.Rank(uint8_t(n))]) << "rank of " << n << " used twice";
            seen[c.Rank(uint8_t(n))] = true;
            EXPECT_EQ(c.CharOfRank(c.Rank(uint8_t(n))), n);
            EXPECT_EQ(c.Key(c.CodePoint(uint8_t(n))), c.Rank(uint8_t(n)));
        }
        // The terminator must have the lowest rank, so that a string sorts before its own
        // extensions.
        EXPECT_EQ(c.Rank(0), 0);
        for (int r = 0; r < 256; ++r) {
            // Only the terminator folds to rank 0 (the old Turkish map sent the blank there).
            EXPECT_EQ(c.FoldRank(uint8_t(r)) == 0, r == 0) << "rank " << r;
            // Folding a folded rank again must change nothing, or case-less equality would depend
            // on how often a text was folded.
            EXPECT_EQ(c.FoldRank(c.FoldRank(uint8_t(r))), c.FoldRank(uint8_t(r))) << "fold not stable at " << r;
        }
    }
}

TEST(StrFuncCollation, WesternIsTheDefault) {
    StrFuncUnitInit();
    EXPECT_EQ(GetCollationTable(), ctWestern);
    // Both words agree up to the second character, where e sorts before é.
    EXPECT_LT(CompareAnsiStr("resume", "résumé"), 0);
}

TEST(StrFuncCollation, WesternDictionaryOrderOfCharacters) {
    StrFuncUnitInit();
    // Lower case comes just before upper case, and accented forms follow their base letter before
    // the next letter starts. The single malformed bytes at the end sort among themselves by
    // value, after even the highest code point in the list.
    ExpectAscending({"", "\x01", "\x1F", " ", "\u00A0", "_", "-", "\u2013", ",", ";", ":", "!", "¡", "?",
                     ".", "'", "\"", "«", "(", ")", "[", "{", "§", "@", "*", "/", "\\", "&", "#", "%",
                     "`", "^", "~", "°", "©", "+", "±", "<", "=", ">", "|", "$", "£", "€",
                     "0", "1", "¹", "½", "2", "²", "9",
                     "a", "A", "ª", "à", "À", "á", "Á", "â", "ã", "ä", "Ä", "å", "Å", "æ", "Æ",
                     "b", "B", "c", "C", "ç", "Ç", "d", "D", "ð", "Ð", "e", "E", "è", "é", "É", "ë",
                     "f", "F", "ƒ", "g", "h", "i", "I", "ì", "í", "î", "ï", "Ï", "j", "m", "n", "N", "ñ", "Ñ",
                     "o", "O", "º", "ò", "ó", "ô", "õ", "ö", "Ö", "ø", "Ø", "œ", "Œ", "p", "q", "r",
                     "s", "S", "š", "Š", "ß", "t", "T", "þ", "Þ", "u", "U", "ù", "ú", "û", "ü", "Ü",
                     "v", "w", "x", "y", "Y", "ý", "Ý", "ÿ", "Ÿ", "z", "Z", "ž", "Ž", "µ",
                     // then every other code point by value, then malformed bytes
                     "Ā", "ā", "ı", "Ł", "ł", "Ω", "α", "Я", "я", "日", "\uFFFD", "😀", "\x80", "\xC3", "\xFF"});
}

TEST(StrFuncCollation, WesternOrderOfWords) {
    StrFuncUnitInit();
    ExpectAscending({"apple", "Apple", "Äpfel", "banana"});
    // The blank sorts before letters, so "a b" comes before "ab". é sorts between e and f, which
    // puts "abé" after "abd" and before "abf".
    ExpectAscending({"a", "a b", "ab", "abc", "abd", "abé", "abf"});
    // Ł is not in the Western table, so it sorts after every letter that is, even Z.
    ExpectAscending({"resume", "résumé", "rose", "Rose", "Zürich", "Łódź"});
    // The first differing character decides: case differs only there.
    ExpectAscending({"apple", "apricot", "Apple"});
    // Without case the first two letters are equal and the third decides, p before r. With case,
    // the capital A had already put "Apple" last.
    EXPECT_LT(CompareAnsiStrNoCase("Apple", "apricot"), 0);
}

// Folding maps one character to one character, so ß never equals SS, and σ and ς meet in Σ. An
// accent is not a matter of case, and neither is the Western pair ı and I. In the last row a
// malformed byte 0xC3 stays different from the valid character U+00C3.
TEST(StrFuncCollation, CaseLessEqualityFoldsThenRanks) {
    StrFuncUnitInit();
    struct Case { const char* a; const char* b; bool equal; };
    const Case cases[] = {
        {"ÄPFEL", "äpfel", true}, {"ÿ", "Ÿ", true}, {"œuvre", "ŒUVRE", true}, {"žižka", "ŽIŽKA", true},
        {"þorn", "ÞORN", true},
        {"ő", "Ő", true}, {"ḁ", "Ḁ", true}, {"ạ", "Ạ", true}, {"ｚ", "Ｚ", true},
        {"αβγ", "ΑΒΓ", true}, {"ς", "Σ", true}, {"σ", "Σ", true}, {"ά", "Ά", true}, {"ώ", "Ώ", true},
        {"привет", "ПРИВЕТ", true}, {"ёж", "ЁЖ", true}, {"ѣ", "Ѣ", true}, {"ӂ", "Ӂ", true},
        {"բարեւ", "ԲԱՐԵՒ", true},
        {"istanbul", "ISTANBUL", true},
        {"straße", "STRASSE", false}, {"é", "e", false}, {"ı", "I", false}, {"µ", "Μ", false},
        {"ª", "A", false}, {"\xC3", "\xC3\x83", false}};
    for (const auto& c : cases) {
        // Only equality is checked here, in both directions. The sign of unequal pairs is left to
        // the order tests.
        EXPECT_EQ(CompareAnsiStrNoCase(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(CompareAnsiStrNoCase(c.b, c.a) == 0, c.equal) << c.b << " / " << c.a;
    }
}

TEST(StrFuncCollation, TurkishTableFollowsTheTurkishAlphabet) {
    // The scope switches the active table and puts the former one back when it ends, so tests that
    // follow are not affected.
    CollationTableScope turkish(ctTurkish);
    EXPECT_EQ(GetCollationTable(), ctTurkish);
    ExpectAscending({"a", "b", "c", "ç", "d", "e", "f", "g", "ğ", "h", "ı", "i", "j", "k", "l", "m", "n",
                     "o", "ö", "p", "r", "s", "ş", "t", "u", "ü", "v", "y", "z"});
    ExpectAscending({"A", "B", "C", "Ç", "D", "E", "F", "G", "Ğ", "H", "I", "İ", "J", "K", "L", "M", "N",
                     "O", "Ö", "P", "R", "S", "Ş", "T", "U", "Ü", "V", "Y", "Z"});
    // Both forms of the dotless letter come before both forms of the dotted one, so ı, I, i, İ is
    // the order across the two pairs.
    ExpectAscending({"g", "G", "ğ", "Ğ", "h", "H", "ı", "I", "i", "İ", "j"});
    // The first character decides before any later one: "ısı" sorts before "Irmak" because ı comes
    // before I, though s comes after r.
    ExpectAscending({"ırmak", "ısı", "Irmak", "ilk", "iz", "İlk"});
    // Characters outside Windows-1254 come after the table, by value.
    ExpectAscending({"z", "Z", "Ð", "Þ", "ð", "Ā", "Ž", "ž", "α"});
}

TEST(StrFuncCollation, TurkishCaseFoldKeepsDottedAndDotlessApart) {
    CollationTableScope turkish(ctTurkish);
    const TCollation& c = TCollation::Get(ctTurkish);
    // Rank takes a byte of the table's own code page, not a code point, so İ is 221 here. Folding
    // goes towards upper case.
    EXPECT_EQ(c.FoldRank(c.Rank(105)), c.Rank(221)); // i -> İ
    EXPECT_EQ(c.FoldRank(c.Rank(253)), c.Rank(73));  // ı -> I
    EXPECT_EQ(CompareAnsiStrNoCase("istanbul", "İSTANBUL"), 0);
    EXPECT_EQ(CompareAnsiStrNoCase("ırmak", "IRMAK"), 0);
    EXPECT_NE(CompareAnsiStrNoCase("istanbul", "ISTANBUL"), 0);
    EXPECT_NE(CompareAnsiStrNoCase("ırmak", "İRMAK"), 0);
    EXPECT_EQ(CompareAnsiStrNoCase("şişe", "ŞİŞE"), 0);
    EXPECT_EQ(CompareAnsiStrNoCase("ğ", "Ğ"), 0);
    EXPECT_EQ(CompareAnsiStrNoCase("ž", "Ž"), 0); // outside the table: Western upper case
}

// If the blank folded to rank 0 like the terminator, "AB cd" would end after two characters and
// equal "ab". The limit of 10 reaches past both texts and keeps the difference, while the limit of
// 2 stops before the blank and gives equality.
TEST(StrFuncCollation, TurkishBlankNoLongerEndsCaseLessCompares) {
    for (TCollationTable table : {ctWestern, ctTurkish}) {
        CollationTableScope scope(table);
        EXPECT_LT(CompareAnsiStrNoCase("ab", "AB cd"), 0);
        EXPECT_GT(CompareAnsiStrNoCase("AB cd", "ab"), 0);
        EXPECT_LT(CompareAnsiStrLenNoCase("ab", "AB cd", 10), 0);
        EXPECT_EQ(CompareAnsiStrLenNoCase("ab", "AB cd", 2), 0);
        EXPECT_LT(CompareAnsiStr("ab", "ab cd"), 0);
        EXPECT_LT(CompareAnsiStrNoCase("a b", "ab"), 0);
    }
}

TEST(StrFuncCollation, SettingChangesTheActiveTable) {
    {
        CollationTableScope turkish(ctTurkish);
        // The same pair is compared under both tables. Turkish knows ı as a letter before i.
        EXPECT_LT(CompareAnsiStr("ı", "i"), 0);
    }
    EXPECT_EQ(GetCollationTable(), ctWestern);
    EXPECT_GT(CompareAnsiStr("ı", "i"), 0); // outside Windows-1252: after every letter
}

TEST(StrFuncCollation, DecodingUtf8IsTotalAndStrict) {
    // The input is a std::string, so a row can hold a zero byte with its length given. A plain
    // pointer would end there.
    struct Case { std::string bytes; std::vector<uint32_t> units; };
    const Case cases[] = {
        {"Az", {'A', 'z'}},
        {"é€😀", {0xE9, 0x20AC, 0x1F600}},
        {"\xC3", {M + 0xC3}},                                       // truncated at the end
        {"\xC3(", {M + 0xC3, '('}},                                 // truncated before ASCII
        {"\xA9\xA9", {M + 0xA9, M + 0xA9}},                         // stray continuation bytes
        {"\xC0\x80", {M + 0xC0, M + 0x80}},                         // overlong
        {"\xE0\x80\xAF", {M + 0xE0, M + 0x80, M + 0xAF}},           // overlong
        {"\xED\xA0\x80", {M + 0xED, M + 0xA0, M + 0x80}},           // surrogate
        {"\xF4\x90\x80\x80", {M + 0xF4, M + 0x90, M + 0x80, M + 0x80}}, // above U+10FFFF
        {"\xF0\x9F\x98", {M + 0xF0, M + 0x9F, M + 0x98}},           // truncated 4-byte form
        {"\xFE\xFF", {M + 0xFE, M + 0xFF}},
        {std::string("a\0b", 3), {'a', 0, 'b'}},                    // sized text keeps zero bytes
    };
    // Each byte of a malformed sequence becomes a unit of its own, with nothing skipped or merged.
    // So the overlong form E0 80 AF gives three units, and different malformed texts stay
    // different.
    for (const auto& c : cases)
        EXPECT_EQ(Units(c.bytes), c.units) << c.bytes;
}

TEST(StrFuncCollation, DecodingUtf16PairsSurrogates) {
    // The emoji is the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(Units(std::u16string_view(u"A\u00E9\U0001F600")), (std::vector<uint32_t>{'A', 0xE9, 0x1F600}));
    // A surrogate without its partner keeps its own value as a unit. The closing 0 is needed
    // because the views below are built from a bare pointer.
    const char16_t loneHigh[] = {0xD83D, 'x', 0};
    // The two halves are in the wrong order, so they must not be joined into one character.
    const char16_t loneLow[] = {0xDE00, 0xD83D, 0};
    EXPECT_EQ(Units(std::u16string_view(loneHigh)), (std::vector<uint32_t>{0xD83D, 'x'}));
    EXPECT_EQ(Units(std::u16string_view(loneLow)), (std::vector<uint32_t>{0xDE00, 0xD83D}));
}
