// LikeMatchAnsi and LikeMatchWide.
#include "engine/storage/text/CollationLike.h"
#include "engine/storage/text/CollationText.h"
#include "engine/storage/text/ETblStrFunc.h"

#include "StrFuncTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zam;
using namespace zam::test;

namespace {

// The engine's recursive matcher as it always worked, one character at a time, as the reference
// for the bounded matcher on small cases.
bool ReferenceLike(const std::vector<uint32_t>& v, size_t i, const std::vector<uint32_t>& p, size_t j,
                   bool ignoreCase) {
    const TCollation& c = TCollation::Get(GetCollationTable());
    for (;;) {
        if (p.size() - j == 1 && p[j] == '%') // the rest of the pattern is exactly "%"
            return true;
        if (i == v.size())
            return j == p.size();
        if (j < p.size() && p[j] == '%') {
            for (size_t k = i; k < v.size(); ++k)
                if (ReferenceLike(v, k, p, j + 1, ignoreCase))
                    return true;
            return false;
        }
        if (j == p.size())
            return false;
        if (p[j] != '_' && (ignoreCase ? c.FoldKey(v[i]) != c.FoldKey(p[j]) : v[i] != p[j]))
            return false;
        ++i, ++j;
    }
}

// Every string of up to maxLength of the given pieces.
std::vector<std::string> AllStrings(const std::vector<std::string>& pieces, size_t maxLength) {
    std::vector<std::string> all = {""}, last = {""};
    for (size_t n = 1; n <= maxLength; ++n) {
        std::vector<std::string> next;
        for (const auto& s : last)
            for (const auto& piece : pieces)
                next.push_back(s + piece);
        all.insert(all.end(), next.begin(), next.end());
        last = std::move(next);
    }
    return all;
}

TEST(StrFuncLike, CasesOfTheMatcher) {
    StrFuncUnitInit();
    struct Case { const char* value; const char* pattern; bool ignoreCase, match; };
    const Case cases[] = {
        // a value against itself with one and with two trailing "%"
        {"abc", "abc%", false, true}, {"abc", "abc%%", false, false}, {"abcd", "abc%%", false, true},
        {"", "%", false, true}, {"", "", false, true}, {"", "_", false, false}, {"", "%%", false, false},
        {nullptr, "%", false, true}, {nullptr, nullptr, false, true}, {"a", nullptr, false, false},
        {"xa", "%a%", false, true}, {"ab", "a", false, false}, {"a", "ab", false, false},
        {"a", "%%", false, true}, {"abc", "%%%", false, true}, {"ab", "%_%%", false, true},
        {"a", "%_%%", false, false}, {"abc", "_%_", false, true}, {"ab", "a%b%", false, true},
        // no escape character
        {"50%", "50%", false, true}, {"50x", "50%", false, true}, {"5_0", "5\\_0", false, false},
        {"a\\b", "a\\_", false, true},
        // segments
        {"abcabc", "%bc", false, true}, {"abcab", "%bc", false, false}, {"aXbXc", "a%b%c", false, true},
        {"abc", "a%b%c%d", false, false}, {"mississippi", "m%iss%ppi", false, true},
        {"mississippi", "%s_s%", false, true}, {"mississippi", "%ss%ss%ss%", false, false},
        // case and accents
        {"ABC", "abc", true, true}, {"ABC", "abc", false, false}, {"Straße", "STRASSE", true, false},
        {"été", "ÉTÉ", true, true}, {"été", "ete", true, false}, {"ÉTÉ", "été", false, false},
        {"Äpfel", "ä%", true, true}, {"Äpfel", "a%", true, false},
        // "_" is one character however many bytes it takes
        {"é", "_", false, true}, {"é", "__", false, false}, {"日本", "__", false, true}, {"日本", "_", false, false},
        {"😀", "_", false, true}, {"a😀b", "a_b", false, true}, {"a😀b", "a__b", false, false},
        {"\xC3x", "_x", false, true}, {"\xC3\xA9", "\xC3%", false, false},
        // non-Latin text
        {"Москва", "%СКВ%", true, true}, {"Москва", "%СКВ%", false, false}, {"Ωmega", "ω%", true, true},
        {"東京都", "%京%", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(nil)") + " LIKE " + (c.pattern ? c.pattern : "(nil)") +
                     (c.ignoreCase ? " (case-less)" : ""));
        EXPECT_EQ(LikeMatchAnsi(c.value, c.pattern, c.ignoreCase), c.match);
        const std::string_view value = c.value ? c.value : "", pattern = c.pattern ? c.pattern : "";
        EXPECT_EQ(LikeMatchAnsi(value, pattern, c.ignoreCase), c.match);
        const auto wideValue = ToUtf16(value), widePattern = ToUtf16(pattern);
        if (wideValue && widePattern) { // the wide form agrees with the narrow one
            EXPECT_EQ(LikeMatchWide(wideValue->c_str(), widePattern->c_str(), c.ignoreCase), c.match);
            EXPECT_EQ(LikeMatchWide(std::u16string_view(*wideValue), std::u16string_view(*widePattern), c.ignoreCase),
                      c.match);
        }
    }
    EXPECT_TRUE(LikeMatchWide(nullptr, u"%", false));
    EXPECT_FALSE(LikeMatchWide(u"", u"_", false));
    EXPECT_TRUE(LikeMatchWide(u"", nullptr, false));
}

TEST(StrFuncLike, TurkishCaseLessMatching) {
    CollationTableScope turkish(ctTurkish);
    EXPECT_TRUE(LikeMatchAnsi("istanbul", "İST%", true));
    EXPECT_FALSE(LikeMatchAnsi("ISTANBUL", "ist%", true));
    EXPECT_TRUE(LikeMatchAnsi("IRMAK", "_rmak", true));
    EXPECT_TRUE(LikeMatchAnsi("ırmak", "I%", true));
    EXPECT_TRUE(LikeMatchWide(u"ırmak", u"I%", true));
}

// Every pattern of up to maxPattern pieces against every value of up to maxValue pieces gives the
// answer of the engine's recursive matcher, in the narrow and (for well-formed text) wide form.
void ExpectSameAsReference(const std::vector<std::string>& patternPieces, size_t maxPattern,
                           const std::vector<std::string>& valuePieces, size_t maxValue) {
    const TCollation& collation = TCollation::Get(GetCollationTable());
    const auto values = AllStrings(valuePieces, maxValue);
    std::vector<std::vector<uint32_t>> valueUnits;
    std::vector<std::optional<std::u16string>> wideValues;
    for (const auto& value : values) {
        valueUnits.push_back(Units(value));
        wideValues.push_back(ToUtf16(value));
    }
    for (const auto& pattern : AllStrings(patternPieces, maxPattern)) {
        const auto p = Units(pattern);
        const auto widePattern = ToUtf16(pattern);
        for (bool ignoreCase : {false, true}) {
            const TLikePattern compiled(collation, pattern, ignoreCase);
            std::optional<TLikePattern> wide;
            if (widePattern)
                wide.emplace(collation, std::u16string_view(*widePattern), ignoreCase);
            for (size_t v = 0; v < values.size(); ++v) {
                const bool expected = ReferenceLike(valueUnits[v], 0, p, 0, ignoreCase);
                ASSERT_EQ(compiled.Matches(values[v]), expected)
                    << "'" << values[v] << "' LIKE '" << pattern << "'" << (ignoreCase ? " case-less" : "");
                if (wide && wideValues[v]) {
                    ASSERT_EQ(wide->Matches(std::u16string_view(*wideValues[v])), expected)
                        << "wide '" << values[v] << "' LIKE '" << pattern << "'";
                }
            }
            ASSERT_EQ(LikeMatchAnsi(values.back().c_str(), pattern.c_str(), ignoreCase),
                      ReferenceLike(valueUnits.back(), 0, p, 0, ignoreCase));
        }
    }
}

} // namespace

TEST(StrFuncLike, AgreesWithTheRecursiveMatcherOnAllSmallCases) {
    StrFuncUnitInit();
    ExpectSameAsReference({"a", "É", "%", "_"}, 5, {"a", "A", "é"}, 4);
}

// Malformed bytes (a lead byte alone, a stray continuation byte; together they are "é"), a
// character outside the basic plane and Turkish case pairs of different byte length.
TEST(StrFuncLike, AgreesWithTheRecursiveMatcherOnMixedText) {
    for (TCollationTable table : {ctWestern, ctTurkish}) {
        CollationTableScope scope(table);
        ExpectSameAsReference({"a", "%", "_", "\xA9", "😀", "I"}, 4, {"a", "\xC3", "\xA9", "😀", "ı"}, 3);
    }
}

// The case-less search skips ahead eight bytes at a time: the character must be found wherever it
// stands, also just after multi-byte characters, and a later one must not be taken for it.
TEST(StrFuncLike, CaseLessSearchFindsEveryPlaceInLongText) {
    for (TCollationTable table : {ctWestern, ctTurkish}) {
        CollationTableScope scope(table);
        for (const char* needle : {"x", "X", "é", "ı", "i", "İ"}) {
            for (const char* filler : {"b", "é"}) {
                for (size_t k = 0; k < 20; ++k) {
                    std::string text;
                    for (size_t n = 0; n < k; ++n)
                        text += filler;
                    text += needle;
                    text += std::string(20 - k, 'b') + "x";
                    const std::string patterns[] = {"%X%", "%x" + std::string(20 - k, '_') + "%", "%I_%", "%İb%", "%É%"};
                    for (const auto& pattern : patterns) {
                        for (bool ignoreCase : {false, true}) {
                            SCOPED_TRACE(text + " LIKE " + pattern + (ignoreCase ? " case-less" : ""));
                            EXPECT_EQ(LikeMatchAnsi(text.c_str(), pattern.c_str(), ignoreCase),
                                      ReferenceLike(Units(text), 0, Units(pattern), 0, ignoreCase));
                        }
                    }
                }
            }
        }
    }
}

// Patterns with many "%" over long texts: the recursive matcher would try a number of splits
// that grows with text length to the power of the number of "%"; these must finish at once.
TEST(StrFuncLike, ManyPercentSignsOverLongTextStayBounded) {
    StrFuncUnitInit();
    const std::string as(4000, 'a');
    EXPECT_FALSE(LikeMatchAnsi(as.c_str(), "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", false));
    EXPECT_TRUE(LikeMatchAnsi(as.c_str(), "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%%", false));
    std::string manyRuns;
    for (int k = 0; k < 300; ++k)
        manyRuns += "%a";
    EXPECT_TRUE(LikeMatchAnsi(as.c_str(), (manyRuns + "%").c_str(), false));
    EXPECT_FALSE(LikeMatchAnsi(as.c_str(), (manyRuns + "%b").c_str(), true));
    EXPECT_FALSE(LikeMatchAnsi(as.c_str(), ("%" + std::string(60, 'a') + "b%").c_str(), false));
    const std::u16string wide(4000, u'a');
    EXPECT_FALSE(LikeMatchWide(wide.c_str(), u"%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", false));
}

TEST(StrFuncLike, NeverReadsPastTheText) {
    StrFuncUnitInit();
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ab\xE2\x82", "%\xE2%"}, {"x\xF0\x9F", "x_%%"}, {"é", "é"}, {"abc", "%c"}, {"", "%"}};
    for (const auto& [value, pattern] : cases) {
        SCOPED_TRACE(std::string(value) + " LIKE " + std::string(pattern));
        const bool expected = ReferenceLike(Units(value), 0, Units(pattern), 0, false);
        auto v = std::make_unique<char[]>(value.size());
        auto p = std::make_unique<char[]>(pattern.size());
        std::memcpy(v.get(), value.data(), value.size());
        std::memcpy(p.get(), pattern.data(), pattern.size());
        EXPECT_EQ(LikeMatchAnsi(std::string_view(v.get(), value.size()), std::string_view(p.get(), pattern.size()), false),
                  expected);
    }
}
