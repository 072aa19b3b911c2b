#include "engine/storage/text/ETblStrFunc.h"

#include "engine/storage/text/CollationLike.h"
#include "engine/storage/text/CollationText.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace zam {

namespace {

// The collation state of the process: the table setting and the table in use (null until the
// unit is initialised). The tables themselves are immutable, so readers need no lock.
std::mutex settingLock;
TCollationTable setting = ctWestern;
std::atomic<const TCollation*> active{nullptr};

const TCollation& Active() {
    const TCollation* collation = active.load(std::memory_order_acquire);
    if (collation)
        return *collation;
    StrFuncUnitInit();
    return *active.load(std::memory_order_acquire);
}

size_t Limit(int maxLen) {
    return maxLen <= 0 ? 0 : size_t(maxLen);
}

// Where to start decoding after the common prefix [0, d) of identical code units: d itself
// when neither string continues a character there, else the start of the character that
// holds d. Every non-trailing unit starts a character, so at most kMaxUnitLen - 1 steps back.
template <class T>
size_t CharacterStart(const T& s1, const T& s2, size_t d) {
    const bool trailing = (!s1.End(d) && s1.Trailing(d)) || (!s2.End(d) && s2.Trailing(d));
    if (!trailing)
        return d;
    for (size_t k = d; k > 0 && d - k < T::kMaxUnitLen - 1;) {
        --k;
        if (!s1.Trailing(k))
            return k;
    }
    return d; // only trailing units before d: none of them starts a character that reaches d
}

// Length of the run of identical code units at the start of both texts (at most limit).
template <bool Limited, class T>
size_t CommonPrefix(const T& s1, const T& s2, size_t limit) {
    size_t d = 0;
    if constexpr (T::kZeroTerminated) {
        for (uint32_t c; (!Limited || d < limit) && (c = s1.Code(d)) != 0 && c == s2.Code(d);)
            ++d;
    } else {
        while ((!Limited || d < limit) && !s1.End(d) && !s2.End(d) && s1.Code(d) == s2.Code(d))
            ++d;
    }
    return d;
}

// Character by character on collation keys. s2's limit ends the compare (equal) once that many
// code units of s2 have been compared; see CompareAnsiStrLen. Identical code units are skipped
// first without decoding: they are identical characters in both modes. Keys stay below 2^21,
// so their difference is the result.
template <bool NoCase, bool Limited, class T>
int CompareText(const TCollation& collation, const T& s1, const T& s2, size_t limit = 0) {
    size_t i1 = CharacterStart(s1, s2, CommonPrefix<Limited>(s1, s2, limit));
    size_t i2 = i1;
    for (;;) {
        if (Limited && i2 >= limit)
            return 0;
        const bool end1 = s1.End(i1), end2 = s2.End(i2);
        if (end1 || end2)
            return int(end2) - int(end1);
        size_t len1, len2;
        const uint32_t u1 = s1.Decode(i1, len1), u2 = s2.Decode(i2, len2);
        const uint32_t k1 = NoCase ? collation.FoldKey(u1) : collation.Key(u1);
        const uint32_t k2 = NoCase ? collation.FoldKey(u2) : collation.Key(u2);
        if (k1 != k2)
            return int(k1) - int(k2);
        i1 += len1;
        i2 += len2;
    }
}

TUtf8Sized Sized(std::string_view s) {
    return TUtf8Sized(s.data(), s.size());
}

TUtf16Sized Sized(std::u16string_view s) {
    return TUtf16Sized(s.data(), s.size());
}

std::string_view View(const char* s) {
    return s ? std::string_view(s) : std::string_view();
}

std::u16string_view View(const char16_t* s) {
    return s ? std::u16string_view(s) : std::u16string_view();
}

} // namespace

void StrFuncUnitInit() {
    std::lock_guard<std::mutex> lock(settingLock);
    if (!active.load(std::memory_order_relaxed))
        active.store(&TCollation::Get(setting), std::memory_order_release);
}

void SetCollationTable(TCollationTable table) {
    std::lock_guard<std::mutex> lock(settingLock);
    setting = table;
    if (active.load(std::memory_order_relaxed))
        active.store(&TCollation::Get(setting), std::memory_order_release);
}

TCollationTable GetCollationTable() {
    std::lock_guard<std::mutex> lock(settingLock);
    return setting;
}

size_t AnsiStrLength(const char* p) {
    return p ? std::strlen(p) : 0;
}

int CompareAnsiStr(const char* s1, const char* s2) {
    return CompareText<false, false>(Active(), TUtf8Z(s1), TUtf8Z(s2));
}

int CompareAnsiStr(std::string_view s1, std::string_view s2) {
    return CompareText<false, false>(Active(), Sized(s1), Sized(s2));
}

int CompareAnsiStrLen(const char* s1, const char* s2, int maxLen) {
    return CompareText<false, true>(Active(), TUtf8Z(s1), TUtf8Z(s2), Limit(maxLen));
}

int CompareAnsiStrLen(std::string_view s1, std::string_view s2, int maxLen) {
    return CompareText<false, true>(Active(), Sized(s1), Sized(s2), Limit(maxLen));
}

int CompareAnsiStrNoCase(const char* s1, const char* s2) {
    return CompareText<true, false>(Active(), TUtf8Z(s1), TUtf8Z(s2));
}

int CompareAnsiStrNoCase(std::string_view s1, std::string_view s2) {
    return CompareText<true, false>(Active(), Sized(s1), Sized(s2));
}

int CompareAnsiStrLenNoCase(const char* s1, const char* s2, int maxLen) {
    return CompareText<true, true>(Active(), TUtf8Z(s1), TUtf8Z(s2), Limit(maxLen));
}

int CompareAnsiStrLenNoCase(std::string_view s1, std::string_view s2, int maxLen) {
    return CompareText<true, true>(Active(), Sized(s1), Sized(s2), Limit(maxLen));
}

int CompareWideStr(const char16_t* s1, const char16_t* s2) {
    return CompareText<false, false>(Active(), TUtf16Z(s1), TUtf16Z(s2));
}

int CompareWideStr(std::u16string_view s1, std::u16string_view s2) {
    return CompareText<false, false>(Active(), Sized(s1), Sized(s2));
}

int CompareWideStrNoCase(const char16_t* s1, const char16_t* s2) {
    return CompareText<true, false>(Active(), TUtf16Z(s1), TUtf16Z(s2));
}

int CompareWideStrNoCase(std::u16string_view s1, std::u16string_view s2) {
    return CompareText<true, false>(Active(), Sized(s1), Sized(s2));
}

int CompareWideStrLen(const char16_t* s1, const char16_t* s2, int maxLen) {
    return CompareText<false, true>(Active(), TUtf16Z(s1), TUtf16Z(s2), Limit(maxLen));
}

int CompareWideStrLenNoCase(const char16_t* s1, const char16_t* s2, int maxLen) {
    return CompareText<true, true>(Active(), TUtf16Z(s1), TUtf16Z(s2), Limit(maxLen));
}

bool LikeMatchAnsi(const char* value, const char* pattern, bool ignoreCase) {
    return LikeMatchAnsi(View(value), View(pattern), ignoreCase);
}

bool LikeMatchAnsi(std::string_view value, std::string_view pattern, bool ignoreCase) {
    return TLikePattern(Active(), pattern, ignoreCase).Matches(value);
}

bool LikeMatchWide(const char16_t* value, const char16_t* pattern, bool ignoreCase) {
    return LikeMatchWide(View(value), View(pattern), ignoreCase);
}

bool LikeMatchWide(std::u16string_view value, std::u16string_view pattern, bool ignoreCase) {
    return TLikePattern(Active(), pattern, ignoreCase).Matches(value);
}

TCompiledLike::TCompiledLike() = default;
TCompiledLike::~TCompiledLike() = default;

template <class Text>
const TLikePattern& TCompiledLike::For(const Text& pattern, bool wide, bool ignoreCase) {
    const TCollation& collation = Active();
    const std::string_view bytes(reinterpret_cast<const char*>(pattern.data()),
                                 pattern.size() * sizeof(typename Text::value_type));
    if (!compiled_ || collation_ != &collation || wide_ != wide || ignoreCase_ != ignoreCase || bytes_ != bytes) {
        compiled_.reset();
        compiled_ = std::make_unique<TLikePattern>(collation, pattern, ignoreCase);
        bytes_.assign(bytes);
        collation_ = &collation;
        wide_ = wide;
        ignoreCase_ = ignoreCase;
    }
    return *compiled_;
}

bool TCompiledLike::MatchAnsi(std::string_view value, std::string_view pattern, bool ignoreCase) {
    return For(pattern, false, ignoreCase).Matches(value);
}

bool TCompiledLike::MatchWide(std::u16string_view value, std::u16string_view pattern, bool ignoreCase) {
    return For(pattern, true, ignoreCase).Matches(value);
}

} // namespace zam
