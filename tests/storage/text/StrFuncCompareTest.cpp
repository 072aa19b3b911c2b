// CompareAnsiStr and its length-limited, case-less and wide forms.
#include "engine/storage/text/Collation.h"
#include "engine/storage/text/CollationText.h"
#include "engine/storage/text/ETblStrFunc.h"

#include "StrFuncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zam;
using namespace zam::test;

namespace {

// The compares promise only a sign, not a size, so results are brought to -1, 0 or 1 before they
// are matched with a table or negated.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

// The definition, independent of the compare's shortcuts: decode everything, then compare keys.
std::vector<uint32_t> Keys(std::string_view s, bool noCase) {
    // Uses the table active at the time of the call, so the keys follow the scope a test has set.
    const TCollation& c = TCollation::Get(GetCollationTable());
    std::vector<uint32_t> keys;
    TUtf8Sized text(s.data(), s.size());
    // Decode sets len to the bytes it used, and the loop moves on by that. The text is sized, so a
    // zero byte would be decoded like any other and not end it.
    for (size_t i = 0, len = 0; !text.End(i); i += len) {
        const uint32_t unit = text.Decode(i, len);
        keys.push_back(noCase ? c.FoldKey(unit) : c.Key(unit));
    }
    return keys;
}

// A text whose keys are a true prefix of the other's sorts first, and two texts with the same keys
// give 0.
int ReferenceCompare(std::string_view a, std::string_view b, bool noCase) {
    const auto ka = Keys(a, noCase), kb = Keys(b, noCase);
    return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end())   ? -1
           : std::lexicographical_compare(kb.begin(), kb.end(), ka.begin(), ka.end()) ? 1
                                                                                      : 0;
}

// The prefix is judged by keys, not bytes, because a folded match may have another byte length:
// under the Turkish table "ist" starts "İSTANBUL" though it has 3 bytes against 4. The size test
// comes first, as std::equal would otherwise read past the shorter list. An empty prefix fits
// everything.
bool StartsWith(std::string_view s, std::string_view prefix, bool noCase) {
    const auto ks = Keys(s, noCase), kp = Keys(prefix, noCase);
    return ks.size() >= kp.size() && std::equal(kp.begin(), kp.end(), ks.begin());
}

// Random strings made of pieces that share lead bytes, differ only in case, change length when
// upper-cased (Turkish i and ı) or are malformed, so every path of the compare is taken.
std::vector<std::string> RandomStrings(unsigned seed, int count) {
    // Neighbouring pieces can join: \xC3 followed by \xA9 becomes a valid é, while either one
    // alone is malformed. \xE2\x82 is the beginning of € without its last byte.
    static const char* const pieces[] = {"a", "A", "b", "e", "E", "é", "É", "è", "€", "‚", "😀", "i", "I", "İ",
                                         "ı", " ", "z", "ß", "Ω", "ω", "\xC3", "\xA9", "\xE2\x82", "\x80"};
    // The generator is seeded with a fixed number, so a failure comes back with the same strings
    // on the next run.
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int n = 0; n < count; ++n) {
        std::string s;
        // Takes 0 to 5 pieces, so empty strings can turn up as well.
        for (int k = int(rng() % 6); k > 0; --k)
            s += pieces[rng() % std::size(pieces)];
        out.push_back(s);
    }
    return out;
}

// Exact-size heap copy, so AddressSanitizer sees any read past the text (or its terminator).
std::unique_ptr<char[]> ExactCopy(std::string_view s, bool terminated) {
    // make_unique fills the array with zeros, so the extra byte is already the terminator. Without
    // it the block ends right behind the last character.
    auto p = std::make_unique<char[]>(s.size() + (terminated ? 1 : 0));
    std::memcpy(p.get(), s.data(), s.size());
    return p;
}

} // namespace

TEST(StrFuncCompare, CaseAccentsEmptyAndNonLatin) {
    StrFuncUnitInit();
    // cs is the expected sign with case, ci without. They can even point opposite ways: "Ab" sorts
    // after "aC" because A follows a, but before it without case, because b comes before c.
    struct Case { const char* a; const char* b; int cs, ci; };
    const Case cases[] = {
        {nullptr, nullptr, 0, 0}, {nullptr, "", 0, 0}, {nullptr, "a", -1, -1}, {"", "a", -1, -1},
        {"abc", "abc", 0, 0}, {"abc", "ABC", -1, 0}, {"ab", "abc", -1, -1}, {"abd", "abc", 1, 1},
        {"Ab", "aC", 1, -1}, {"a", "B", -1, -1},
        {"é", "e", 1, 1}, {"é", "f", -1, -1}, {"É", "é", 1, 0}, {"Ä", "b", -1, -1}, {"é", "è", 1, 1},
        {"€", "‚", 1, 1}, {"ß", "ss", 1, 1}, {"ÿ", "Ÿ", -1, 0},
        {"日本", "日本語", -1, -1}, {"Ωmega", "ωMEGA", -1, 0}, {"Москва", "МОСКВА", 1, 0}, {"z", "α", -1, -1},
        {"😀", "日", 1, 1}, {"a\xC3", "a\xC3\xA9", 1, 1}, {"\x80", "\xF0\x9F\x98\x80", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(nil)") + " / " + (c.b ? c.b : "(nil)"));
        EXPECT_EQ(Sign(CompareAnsiStr(c.a, c.b)), c.cs);
        // Swapping the arguments must turn the sign around, which the table need not list.
        EXPECT_EQ(Sign(CompareAnsiStr(c.b, c.a)), -c.cs);
        EXPECT_EQ(Sign(CompareAnsiStrNoCase(c.a, c.b)), c.ci);
        EXPECT_EQ(Sign(CompareAnsiStrNoCase(c.b, c.a)), -c.ci);
        // A string_view may not be built from a null pointer, so null becomes the empty text it is
        // expected to equal.
        const std::string_view a = c.a ? c.a : "", b = c.b ? c.b : "";
        EXPECT_EQ(Sign(CompareAnsiStr(a, b)), c.cs);
        EXPECT_EQ(Sign(CompareAnsiStrNoCase(a, b)), c.ci);
        // 100 is longer than every text here, so the limited forms must give the same result as
        // the full ones.
        EXPECT_EQ(Sign(CompareAnsiStrLen(c.a, c.b, 100)), c.cs);
        EXPECT_EQ(Sign(CompareAnsiStrLenNoCase(c.a, c.b, 100)), c.ci);
        // Rows that have no UTF-16 form, such as those with malformed bytes, skip the wide checks.
        const auto wa = ToUtf16(a), wb = ToUtf16(b);
        if (wa && wb) { // the wide forms agree with the narrow ones
            EXPECT_EQ(Sign(CompareWideStr(wa->c_str(), wb->c_str())), c.cs);
            EXPECT_EQ(Sign(CompareWideStrNoCase(wa->c_str(), wb->c_str())), c.ci);
            EXPECT_EQ(Sign(CompareWideStr(std::u16string_view(*wa), std::u16string_view(*wb))), c.cs);
            EXPECT_EQ(Sign(CompareWideStrNoCase(std::u16string_view(*wa), std::u16string_view(*wb))), c.ci);
            EXPECT_EQ(Sign(CompareWideStrLen(wa->c_str(), wb->c_str(), 100)), c.cs);
            EXPECT_EQ(Sign(CompareWideStrLenNoCase(wa->c_str(), wb->c_str(), 100)), c.ci);
        }
    }
    // The table reaches the wide forms only with real strings, so null against empty is checked
    // here.
    EXPECT_EQ(Sign(CompareWideStr(nullptr, u"")), 0);
    EXPECT_EQ(Sign(CompareWideStrNoCase(u"", nullptr)), 0);
}

TEST(StrFuncCompare, LengthLimitedFormsComparePrefixes) {
    StrFuncUnitInit();
    // maxLen counts bytes for narrow text, so "Mü" needs 3: one for M and two for ü. A length of 0
    // or below compares nothing and gives equality.
    struct Case { const char* a; const char* b; int maxLen, cs, ci; };
    const Case cases[] = {
        {"abc", "abd", 2, 0, 0}, {"abc", "abd", 3, -1, -1}, {"abc", "xyz", 0, 0, 0}, {"abc", "xyz", -5, 0, 0},
        {"ab", "abc", 5, -1, -1},  // the shorter string's end takes part
        {"abc", "ab", 2, 0, 0}, {"abc", "ab", 3, 1, 1}, {nullptr, "a", 1, -1, -1}, {nullptr, "", 1, 0, 0},
        {"ABx", "abY", 2, 1, 0}, {"ABx", "abY", 3, 1, -1},
        {"Müller", "Mü", 3, 0, 0}, {"MÜLLER", "Mü", 3, 1, 0}, {"Muller", "Mü", 3, -1, -1},
        {"ab€x", "ab€y", 3, 0, 0},   // a character that starts inside the length counts whole
        {"ab€", "ab‚", 3, 1, 1},
        {"ab😀", "ab€", 5, 1, 1},    // not a prefix: the full order decides, not a cut character
        {"ab€", "ab😀", 6, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(nil)") + " / " + c.b + " / " + std::to_string(c.maxLen));
        EXPECT_EQ(Sign(CompareAnsiStrLen(c.a, c.b, c.maxLen)), c.cs);
        EXPECT_EQ(Sign(CompareAnsiStrLenNoCase(c.a, c.b, c.maxLen)), c.ci);
        const std::string_view a = c.a ? c.a : "";
        EXPECT_EQ(Sign(CompareAnsiStrLen(a, std::string_view(c.b), c.maxLen)), c.cs);
        EXPECT_EQ(Sign(CompareAnsiStrLenNoCase(a, std::string_view(c.b), c.maxLen)), c.ci);
    }
    // Wide lengths count 16-bit code units.
    EXPECT_EQ(CompareWideStrLen(u"Müller", u"Mü", 2), 0);
    // In UTF-16 ü is one unit, so the same prefix that took 3 bytes above takes a length of 2.
    EXPECT_EQ(CompareWideStrLenNoCase(u"MÜLLER", u"Mü", 2), 0);
    EXPECT_NE(CompareWideStrLen(u"MÜLLER", u"Mü", 2), 0);
    // The emoji takes two units, so a length of 2 ends in its middle. It started inside the length
    // and counts whole, but the a and b behind it do not. A length of 4 reaches them.
    EXPECT_EQ(CompareWideStrLen(u"x\U0001F600a", u"x\U0001F600b", 2), 0);
    EXPECT_LT(CompareWideStrLen(u"x\U0001F600a", u"x\U0001F600b", 4), 0);
}

// The length given is that of the search text in bytes, while the matching part of the key may be
// longer or shorter. "İST" has 4 bytes and matches the 3 bytes "ist", and "ist" with 3 matches 4.
// Cutting both texts at the same byte would miss these.
TEST(StrFuncCompare, TurkishPrefixSearchAcrossCharactersOfOtherLength) {
    CollationTableScope turkish(ctTurkish);
    // i is one byte, its upper case İ two; ı two bytes, its upper case I one.
    EXPECT_EQ(CompareAnsiStrLenNoCase("istanbul", "İST", int(strlen("İST"))), 0);
    EXPECT_EQ(CompareAnsiStrLenNoCase("İSTANBUL", "ist", 3), 0);
    EXPECT_GT(CompareAnsiStrLenNoCase("İSTANBUL", "isa", 3), 0);
    EXPECT_LT(CompareAnsiStrLenNoCase("İSA", "ist", 3), 0);
    EXPECT_EQ(CompareAnsiStrLenNoCase("IRMAK", "ır", int(strlen("ır"))), 0);
    EXPECT_EQ(CompareAnsiStrLenNoCase("ırmak", "IR", 2), 0);
}

// Matches the definition (decode, then compare keys) on random text in both tables and modes,
// and is a consistent order: antisymmetric, and case-sensitive equal only for equal bytes.
TEST(StrFuncCompare, AgreesWithTheDefinitionOnRandomText) {
    // 120 strings against each other are 14400 pairs for each table, including every string with
    // itself.
    const auto strings = RandomStrings(7, 120);
    for (TCollationTable table : {ctWestern, ctTurkish}) {
        CollationTableScope scope(table);
        for (const auto& a : strings) {
            for (const auto& b : strings) {
                SCOPED_TRACE("'" + a + "' / '" + b + "' table " + std::to_string(int(table)));
                const int cs = Sign(CompareAnsiStr(a.c_str(), b.c_str()));
                const int ci = Sign(CompareAnsiStrNoCase(a.c_str(), b.c_str()));
                // Asserted, so the first wrong pair ends the test with its trace instead of
                // thousands of failures following it.
                ASSERT_EQ(cs, ReferenceCompare(a, b, false));
                ASSERT_EQ(ci, ReferenceCompare(a, b, true));
                // Two different byte strings may not compare equal with case, even malformed ones.
                // The case-less result has no such rule, since it merges upper and lower case.
                ASSERT_EQ(cs == 0, a == b);
                ASSERT_EQ(Sign(CompareAnsiStr(std::string_view(a), std::string_view(b))), cs);
                ASSERT_EQ(Sign(CompareAnsiStrNoCase(std::string_view(a), std::string_view(b))), ci);
                ASSERT_EQ(Sign(CompareAnsiStr(b.c_str(), a.c_str())), -cs);
                ASSERT_EQ(Sign(CompareAnsiStrNoCase(b.c_str(), a.c_str())), -ci);
            }
        }
    }
}

// What index searches need of the length-limited forms: over keys sorted by the full compare, the
// partial compare with a search text and its length runs -, 0, + and is 0 exactly for the keys
// that begin with the search text.
TEST(StrFuncCompare, PrefixCompareIsMonotoneOverSortedKeys) {
    auto keys = RandomStrings(11, 150);
    for (TCollationTable table : {ctWestern, ctTurkish}) {
        CollationTableScope scope(table);
        for (bool noCase : {false, true}) {
            // Sorted again for every table and mode, because each of them gives another order, and
            // the run of signs only holds over keys in the order of the same compare.
            std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
                return (noCase ? CompareAnsiStrNoCase(a.c_str(), b.c_str()) : CompareAnsiStr(a.c_str(), b.c_str())) < 0;
            });
            for (const auto& search : keys) {
                // Starts at the lowest sign, so any first result is accepted, and from there r may
                // stay or rise but not fall. For the keys a, ab, abc, b and the search text ab the
                // run is -1, 0, 0, 1.
                int previous = -1;
                for (const auto& key : keys) {
                    SCOPED_TRACE("'" + key + "' / '" + search + "'");
                    const int n = int(search.size());
                    const int r = Sign(noCase ? CompareAnsiStrLenNoCase(key.c_str(), search.c_str(), n)
                                              : CompareAnsiStrLen(key.c_str(), search.c_str(), n));
                    ASSERT_GE(r, previous);
                    // The zeros must be exactly the keys with this prefix. One too many would give
                    // an index search a false match, and one too few would lose a key.
                    ASSERT_EQ(r == 0, StartsWith(key, search, noCase));
                    previous = r;
                }
            }
        }
    }
}

TEST(StrFuncCompare, NeverReadsPastTheShorterText) {
    StrFuncUnitInit();
    // Most pairs end inside a multi-byte character or differ by just one more byte of it, which is
    // where a decoder is tempted to look at a byte that is not there.
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"abc", "abcd"}, {"ab\xE2\x82", "ab\xE2\x82\xAC"}, {"x\xF0\x9F", "x\xF0\x9F\x98"}, {"a\xC3", "a\xC3"},
        {"", "é"}, {"\xC3", "\xC3\xA9"}, {"ABC", "abc"}};
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(std::string(a) + " / " + std::string(b));
        const auto za = ExactCopy(a, true), zb = ExactCopy(b, true);
        // The expected signs come from the reference compare, which works on the original views
        // and not on the exact copies.
        const int expected = ReferenceCompare(a, b, false), expectedNoCase = ReferenceCompare(a, b, true);
        EXPECT_EQ(Sign(CompareAnsiStr(za.get(), zb.get())), expected);
        EXPECT_EQ(Sign(CompareAnsiStrNoCase(zb.get(), za.get())), -expectedNoCase);
        // The limit of 1000 is far beyond the blocks, so the end of the text and not the limit has
        // to stop the compare.
        EXPECT_EQ(Sign(CompareAnsiStrLen(za.get(), zb.get(), 1000)), expected);
        EXPECT_EQ(Sign(CompareAnsiStrLenNoCase(za.get(), zb.get(), 1000)), expectedNoCase);
        // Sized text has no terminator to stop at.
        const auto sa = ExactCopy(a, false), sb = ExactCopy(b, false);
        const std::string_view va(sa.get(), a.size()), vb(sb.get(), b.size());
        EXPECT_EQ(Sign(CompareAnsiStr(va, vb)), expected);
        EXPECT_EQ(Sign(CompareAnsiStrNoCase(vb, va)), -expectedNoCase);
        EXPECT_EQ(Sign(CompareAnsiStrLen(va, vb, 1000)), expected);
        EXPECT_EQ(Sign(CompareAnsiStrLenNoCase(vb, va, 1000)), -expectedNoCase);
    }
    // A high surrogate at the very end of sized wide text.
    const auto wide = std::make_unique<char16_t[]>(2);
    wide[0] = u'a';
    wide[1] = char16_t(0xD83D);
    // The first view is the single unit a, a prefix of the second, so it sorts first.
    EXPECT_LT(CompareWideStr(std::u16string_view(wide.get(), 1), std::u16string_view(wide.get(), 2)), 0);
    EXPECT_EQ(CompareWideStrNoCase(std::u16string_view(wide.get(), 2), std::u16string_view(wide.get(), 2)), 0);
}

// The compares only read their arguments: threads may compare the same buffers at once, and the
// buffers are as before afterwards.
TEST(StrFuncCompare, NeverWritesItsArguments) {
    StrFuncUnitInit();
    std::vector<std::string> texts = {"Äpfel", "apple", "Apple", "banana", "Straße", "été", "日本", "a\xC3", ""};
    // A separate copy to hold the buffers against after the threads are done.
    const std::vector<std::string> original = texts;
    std::vector<int> expected;
    // Packs both signs into one number, worked out on one thread before the others start. With
    // case equal means equal bytes, so 0 stands for that alone, and otherwise the doubled sign
    // keeps the pairs apart: 1 and -1 give 1, 1 and 0 give 2, 1 and 1 give 3.
    for (const auto& a : texts)
        for (const auto& b : texts)
            expected.push_back(Sign(CompareAnsiStr(a.c_str(), b.c_str())) * 2 + Sign(CompareAnsiStrNoCase(a.c_str(), b.c_str())));
    // Atomic because four threads may count at once. They count instead of reporting each
    // mismatch, and the check is made once after they have ended.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures by reference, so texts, expected and mismatches must outlive the threads. The
        // joins below ensure that.
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                // Starts again for each round, as the two loops walk the pairs in the same order
                // in which expected was filled.
                size_t k = 0;
                for (const auto& a : texts)
                    for (const auto& b : texts) {
                        const int r = Sign(CompareAnsiStr(a.c_str(), b.c_str())) * 2 +
                                      Sign(CompareAnsiStrNoCase(a.c_str(), b.c_str()));
                        if (r != expected[k++])
                            ++mismatches;
                    }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Compared after all threads have been joined, so no reader is left and any change made by a
    // compare would show.
    EXPECT_EQ(texts, original);
}
