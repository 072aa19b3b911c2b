#include "engine/storage/text/Collation.h"

#include "engine/storage/text/CollationText.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zam {

namespace {

// Code points of bytes 0x80..0x9F. Bytes the code page leaves undefined keep their own value
// (the C1 control of that number), so every byte has a character and the repertoire is 256 strong.
constexpr uint32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint32_t Cp1252(uint8_t b) {
    return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : b;
}

// Windows-1254 is Windows-1252 except for six Turkish letters and two undefined bytes.
uint32_t Cp1254(uint8_t b) {
    switch (b) {
    case 0x8E: return 0x008E;
    case 0x9E: return 0x009E;
    case 0xD0: return 0x011E; // Ğ
    case 0xDD: return 0x0130; // İ
    case 0xDE: return 0x015E; // Ş
    case 0xF0: return 0x011F; // ğ
    case 0xFD: return 0x0131; // ı
    case 0xFE: return 0x015F; // ş
    default: return Cp1252(b);
    }
}

// Western order after U+0000 and the controls (which come first, by value): every other
// character of Windows-1252, lowest first.
const char* const kWesternOrder =
    // blanks and the soft hyphen
    " \u00A0\u00AD"
    // punctuation and symbols
    "_-\u2013\u2014,;:!¡?¿.\u2026·'\u2018\u2019\u201A\"\u201C\u201D\u201E«»\u2039\u203A()[]{}§¶"
    "@*/\\&#%\u2030\u2020\u2021\u2022`´^\u02C6¨~\u02DC¯¸°©®\u2122+±÷×<=>¬|¦¤¢$£¥\u20AC"
    // digits, with the superscripts and fractions after their leading digit
    "01¹¼½2²3³¾456789"
    // letters: each followed by its upper case, then its accented forms
    "aAªàÀáÁâÂãÃäÄåÅæÆbBcCçÇdDðÐeEèÈéÉêÊëËfF\u0192gGhHiIìÌíÍîÎïÏjJkKlLmMnNñÑ"
    "oOºòÒóÓôÔõÕöÖøØ\u0153\u0152pPqQrRsS\u0161\u0160ßtTþÞuUùÙúÚûÛüÜvVwWxXyYýÝÿ\u0178"
    "zZ\u017E\u017Dµ";

// Rank of each byte of Windows-1254 in the Turkish table (16 per row).
constexpr uint8_t kTurkishRank[256] = {
    0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    1, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
    64, 72, 82, 84, 88, 94, 100, 102, 106, 112, 120, 122, 124, 126, 129, 136,
    144, 146, 148, 150, 155, 160, 167, 169, 171, 174, 176, 177, 178, 179, 180, 181,
    182, 65, 81, 83, 87, 89, 99, 101, 105, 117, 119, 121, 123, 125, 127, 131,
    143, 145, 147, 149, 154, 156, 166, 168, 170, 172, 175, 183, 184, 185, 186, 187,
    248, 249, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 250, 251, 252,
    253, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 254, 255, 211,
    212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227,
    228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243,
    74, 76, 75, 77, 80, 73, 78, 86, 98, 95, 96, 97, 116, 113, 114, 115,
    104, 130, 139, 137, 138, 140, 142, 244, 245, 163, 161, 162, 165, 118, 153, 151,
    67, 69, 68, 70, 79, 66, 71, 85, 93, 90, 91, 92, 111, 110, 109, 108,
    103, 128, 133, 132, 134, 135, 141, 246, 247, 158, 159, 157, 164, 107, 152, 173};

// Turkish upper-case map (byte -> byte); bytes not listed map to themselves. The old map also
// sent the blank (32) to 0, which made a blank opposite the end of the other string compare
// equal; the blank is left to itself here.
constexpr uint8_t kTurkishUpper[][2] = {
    {97, 65}, {98, 66}, {99, 67}, {100, 68}, {101, 69}, {102, 70}, {103, 71}, {104, 72},
    {105, 221}, {106, 74}, {107, 75}, {108, 76}, {109, 77}, {110, 78}, {111, 79}, {112, 80},
    {113, 81}, {114, 82}, {115, 83}, {116, 84}, {117, 85}, {118, 86}, {119, 87}, {120, 88},
    {121, 89}, {122, 90}, {224, 192}, {225, 193}, {226, 194}, {227, 195}, {228, 196},
    {229, 197}, {230, 198}, {231, 199}, {232, 200}, {233, 201}, {234, 202}, {235, 203},
    {236, 204}, {237, 205}, {238, 206}, {239, 207}, {240, 208}, {241, 209}, {242, 210},
    {243, 211}, {244, 212}, {245, 213}, {246, 214}, {249, 217}, {250, 218}, {251, 219},
    {252, 220}, {253, 73}, {254, 222}};

[[noreturn]] void BuildFault(const std::string& cause) {
    throw Exception("TCollation.Build - " + cause);
}

// Upper case by pairs: lower = upper + 1 where the upper-case letter has the given parity.
uint32_t PairUpper(uint32_t cp, bool upperIsEven) {
    return ((cp & 1u) == 0) == upperIsEven ? cp : cp - 1;
}

} // namespace

uint32_t CollationUpper(uint32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') ? cp - 0x20 : cp;
    if (cp < 0x100) {
        if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)
            return cp - 0x20;
        return cp == 0xFF ? 0x178 : cp;
    }
    if (cp < 0x180) { // Latin Extended-A; İ ı ĸ ŉ ſ have no same-length partner
        if (cp == 0x130 || cp == 0x131 || cp == 0x138 || cp == 0x149 || cp >= 0x17F)
            return cp;
        if (cp <= 0x137 || (cp >= 0x14A && cp <= 0x177))
            return PairUpper(cp, true);
        if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E))
            return PairUpper(cp, false);
        return cp;
    }
    if (cp >= 0x386 && cp <= 0x3CE) { // Greek
        if (cp == 0x3C2) return 0x3A3;                     // final sigma
        if (cp >= 0x3B1 && cp <= 0x3CB) return cp - 0x20;
        if (cp == 0x3AC) return 0x386;
        if (cp >= 0x3AD && cp <= 0x3AF) return cp - 0x25;
        if (cp == 0x3CC) return 0x38C;
        if (cp == 0x3CD || cp == 0x3CE) return cp - 0x3F;
        return cp;
    }
    if (cp >= 0x400 && cp <= 0x52F) { // Cyrillic
        if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;
        if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;
        if ((cp >= 0x460 && cp <= 0x481) || (cp >= 0x48A && cp <= 0x4BF) || cp >= 0x4D0)
            return PairUpper(cp, true);
        if (cp >= 0x4C1 && cp <= 0x4CE) return PairUpper(cp, false);
        if (cp == 0x4CF) return 0x4C0;
        return cp;
    }
    if (cp >= 0x561 && cp <= 0x586) // Armenian
        return cp - 0x30;
    if ((cp >= 0x1E00 && cp <= 0x1E95) || (cp >= 0x1EA0 && cp <= 0x1EFF)) // Latin Extended Additional
        return PairUpper(cp, true);
    if (cp >= 0xFF41 && cp <= 0xFF5A) // full-width Latin
        return cp - 0x20;
    return cp;
}

const TCollation& TCollation::Get(TCollationTable table) {
    static const TCollation western(ctWestern);
    static const TCollation turkish(ctTurkish);
    return table == ctTurkish ? turkish : western;
}

TCollation::TCollation(TCollationTable table) : table_(table) {
    if (table == ctTurkish)
        BuildTurkish();
    else
        BuildWestern();
    BuildKeys();
}

int TCollation::RepertoireIndex(uint32_t cp) const {
    auto it = std::find(codePoints_.begin(), codePoints_.end(), cp);
    return it == codePoints_.end() ? -1 : int(it - codePoints_.begin());
}

void TCollation::BuildWestern() {
    for (int n = 0; n < 256; ++n)
        codePoints_[n] = Cp1252(uint8_t(n));
    // Ranks in order: U+0000, the controls by value, then kWesternOrder.
    std::vector<uint32_t> order;
    for (int n = 0; n < 256; ++n)
        if (codePoints_[n] < 0x20 || codePoints_[n] == 0x7F || (codePoints_[n] >= 0x80 && codePoints_[n] <= 0x9F))
            order.push_back(codePoints_[n]);
    std::sort(order.begin(), order.end());
    TUtf8Z text(kWesternOrder);
    for (size_t i = 0, len = 0; !text.End(i); i += len)
        order.push_back(text.Decode(i, len));

    std::array<bool, 256> seen{};
    if (order.size() != 256)
        BuildFault("the Western order lists " + std::to_string(order.size()) + " characters");
    for (size_t r = 0; r < order.size(); ++r) {
        const int n = RepertoireIndex(order[r]);
        if (n < 0 || seen[n])
            BuildFault("character " + std::to_string(order[r]) + " misplaced in the Western order");
        seen[n] = true;
        rank_[n] = uint8_t(r);
    }
    BuildInverse();
    for (int n = 0; n < 256; ++n) {
        const int upper = RepertoireIndex(CollationUpper(codePoints_[n]));
        if (upper < 0)
            BuildFault("upper case of character " + std::to_string(codePoints_[n]) + " is outside the table");
        fold_[rank_[n]] = rank_[upper];
    }
}

void TCollation::BuildTurkish() {
    for (int n = 0; n < 256; ++n) {
        codePoints_[n] = Cp1254(uint8_t(n));
        rank_[n] = kTurkishRank[n];
    }
    BuildInverse();
    std::array<uint8_t, 256> upper;
    for (int n = 0; n < 256; ++n)
        upper[n] = uint8_t(n);
    for (const auto& pair : kTurkishUpper)
        upper[pair[0]] = pair[1];
    for (int n = 0; n < 256; ++n)
        fold_[rank_[n]] = rank_[upper[n]];
}

void TCollation::BuildInverse() {
    std::array<bool, 256> seen{};
    for (int n = 0; n < 256; ++n) {
        if (seen[rank_[n]])
            BuildFault("the rank table is not a permutation");
        seen[rank_[n]] = true;
        inverse_[rank_[n]] = uint8_t(n);
    }
    // Rank 0 ends a string; only U+0000 may hold it.
    if (codePoints_[inverse_[0]] != 0)
        BuildFault("rank 0 is not the terminator");
}

void TCollation::BuildKeys() {
    for (uint32_t cp = 0; cp < kDirect; ++cp)
        keys_[cp] = kOutside + cp;
    for (int n = 0; n < 256; ++n) {
        if (codePoints_[n] < kDirect)
            keys_[codePoints_[n]] = rank_[n];
        else
            highRanks_.emplace_back(codePoints_[n], rank_[n]);
    }
    std::sort(highRanks_.begin(), highRanks_.end());
    for (uint32_t cp = 0; cp < kDirect; ++cp) {
        const uint32_t key = keys_[cp];
        foldKeys_[cp] = key < kOutside ? fold_[key] : Key(CollationUpper(cp));
    }
    if (foldKeys_[0] != 0 || std::count(foldKeys_.begin(), foldKeys_.end(), 0u) != 1)
        BuildFault("a character other than the terminator folds to rank 0");
    for (uint32_t c = 0; c < 128; ++c) // ASCII is in every repertoire, so these keys are ranks
        asciiByFoldKey_[foldKeys_[c]][c / 64] |= uint64_t(1) << (c % 64);
}

uint32_t TCollation::KeyAbove(uint32_t unit) const {
    auto it = std::lower_bound(highRanks_.begin(), highRanks_.end(), std::make_pair(unit, uint8_t(0)));
    if (it != highRanks_.end() && it->first == unit)
        return it->second;
    return kOutside + unit;
}

uint32_t TCollation::FoldKeyAbove(uint32_t unit) const {
    const uint32_t key = KeyAbove(unit);
    if (key < kOutside)
        return fold_[key];
    return Key(CollationUpper(unit));
}

} // namespace zam
