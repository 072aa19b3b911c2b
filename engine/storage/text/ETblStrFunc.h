// String order, case-less equality and SQL LIKE for the engine's text.
//
// Every ordering of text in the engine goes through these compares: index keys (build, insert,
// search), key searches and ranges, DISTINCT, the SQL value compare, file-name look-ups in a
// volume. Index files store records in this order, so it is the fixed collation of Collation.h
// (never the process locale), chosen once per process with SetCollationTable.
//
// Text is UTF-8 (wide forms: UTF-16). A character is a code point, and a multi-byte character
// sorts by its code point's collation key like any other, never by its bytes: the 256 characters
// of the table (Windows-1252 for the Western table) by their rank, every other code point after
// them by value, then malformed bytes, each on its own. Narrow and wide text of the same
// characters compare alike.
//
// Arguments are never written, and never read past their terminator (or their size for the
// string_view forms); nullptr is the empty string. Results are negative, zero or positive.
#pragma once

#include "engine/storage/text/Collation.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zam {

// Builds the collation tables once and applies the chosen table; later calls do nothing.
// The compares call it themselves when needed, so the engine's start-up call is about timing.
void StrFuncUnitInit();

// Engine setting: the collation table of every compare (ctWestern by default). Choose it
// before any table is opened: index files hold records in the order of the table they were
// built with.
void SetCollationTable(TCollationTable table);
TCollationTable GetCollationTable();

// Number of bytes before the terminator; 0 for nullptr.
size_t AnsiStrLength(const char* p);

// Case-sensitive order.
int CompareAnsiStr(const char* s1, const char* s2);
int CompareAnsiStr(std::string_view s1, std::string_view s2);

// Order of the leading characters: the compare ends equal once the characters within the first
// maxLen bytes of s2 have matched (a character that starts inside that length counts whole);
// a string that ends first takes part with its end. Callers pass the length of s2 for a prefix
// compare: the result is 0 exactly when s1 begins with s2. maxLen <= 0 gives 0.
int CompareAnsiStrLen(const char* s1, const char* s2, int maxLen);
int CompareAnsiStrLen(std::string_view s1, std::string_view s2, int maxLen);

// Case-less order: each character stands for its upper-case form.
int CompareAnsiStrNoCase(const char* s1, const char* s2);
int CompareAnsiStrNoCase(std::string_view s1, std::string_view s2);
int CompareAnsiStrLenNoCase(const char* s1, const char* s2, int maxLen);
int CompareAnsiStrLenNoCase(std::string_view s1, std::string_view s2, int maxLen);

// The same compares on UTF-16 text (ftWideString); maxLen counts 16-bit code units of s2.
int CompareWideStr(const char16_t* s1, const char16_t* s2);
int CompareWideStr(std::u16string_view s1, std::u16string_view s2);
int CompareWideStrNoCase(const char16_t* s1, const char16_t* s2);
int CompareWideStrNoCase(std::u16string_view s1, std::u16string_view s2);
int CompareWideStrLen(const char16_t* s1, const char16_t* s2, int maxLen);
int CompareWideStrLenNoCase(const char16_t* s1, const char16_t* s2, int maxLen);

// SQL LIKE: "%" matches any run of characters, "_" exactly one character; there is no escape.
// Other characters match when equal (case-less equal with ignoreCase). As the engine always
// did: a pattern ending in two or more "%" needs at least one character where they start
// ("abc" LIKE "abc%%" is false, "abcd" LIKE "abc%%" is true), while a single trailing "%" also
// matches nothing. The work is bounded by text length x pattern length (linear in the text for
// a given pattern), whatever the number of "%".
bool LikeMatchAnsi(const char* value, const char* pattern, bool ignoreCase);
bool LikeMatchAnsi(std::string_view value, std::string_view pattern, bool ignoreCase);
bool LikeMatchWide(const char16_t* value, const char16_t* pattern, bool ignoreCase);
bool LikeMatchWide(std::u16string_view value, std::u16string_view pattern, bool ignoreCase);

class TLikePattern;

// The same matches, with the pattern kept compiled while it stays the same text under the
// same collation: a filter tests every record of a table against one pattern.
class TCompiledLike {
public:
    TCompiledLike();
    ~TCompiledLike();
    TCompiledLike(const TCompiledLike&) = delete;
    TCompiledLike& operator=(const TCompiledLike&) = delete;

    bool MatchAnsi(std::string_view value, std::string_view pattern, bool ignoreCase);
    bool MatchWide(std::u16string_view value, std::u16string_view pattern, bool ignoreCase);

private:
    // The compiled pattern for this text, compiled again when anything of it changed.
    template <class Text> const TLikePattern& For(const Text& pattern, bool wide, bool ignoreCase);

    std::unique_ptr<TLikePattern> compiled_;
    std::string bytes_; // the pattern's code units as bytes
    const void* collation_ = nullptr;
    bool wide_ = false, ignoreCase_ = false;
};

} // namespace zam
