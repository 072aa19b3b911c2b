// A compiled SQL LIKE pattern: compile once, match many values (filters test every record).
//
// "%" matches any run of characters and "_" exactly one; every other character matches an equal
// one (with ignoreCase: one with the same case-less collation key). There is no escape.
//
// The engine's matcher always tried, for a "%", only the continuations that leave at least one
// character, and accepted a rest of exactly "%" whatever is left. The only visible result of that
// is kept: a trailing run of two or more "%" needs at least one character ("abc" LIKE "abc%%" is
// false). So the pattern is normalised (runs of "%" to one; a trailing run of two or more to
// "_%") and matched segment by segment: the first segment at the start, the last at the end,
// each one between at its leftmost place. That gives the same answers without the recursion,
// whose work grew exponentially with the number of "%"; here it is bounded by
// value length x pattern length, and linear in the value for segments of one character.
#pragma once

#include "engine/storage/text/Collation.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zam {

class TLikePattern {
public:
    TLikePattern(const TCollation& collation, std::string_view pattern, bool ignoreCase);
    TLikePattern(const TCollation& collation, std::u16string_view pattern, bool ignoreCase);

    bool Matches(std::string_view value) const;
    bool Matches(std::u16string_view value) const;

private:
    struct TSegment {
        size_t begin, end; // token range
        size_t Size() const { return end - begin; }
        // Where the segment can start, for skipping ahead without decoding: with skipAscii, only
        // at an ASCII unit c in asciiStarts, or at a non-ASCII unit (with pairSkip, asciiPair
        // holds those ASCII units). findCode >= 0: only at that code unit (a case-sensitive
        // ASCII first character).
        bool skipAscii = false;
        bool pairSkip = false;
        int findCode = -1;
        std::array<uint64_t, 2> asciiStarts{};
        std::array<uint8_t, 2> asciiPair{};
    };

    template <class Text> void Compile(const Text& pattern);
    void PrepareSkip(TSegment& segment) const;
    template <class Text> size_t SkipToCandidate(const Text& value, size_t start, const TSegment& segment) const;
    template <class Text> bool Match(const Text& value) const;
    enum class TStep { Matched, Mismatch, ValueEnded };

    template <class Text> TStep MatchAt(const Text& value, size_t& pos, const TSegment& segment) const;
    template <class Text> bool FindLeftmost(const Text& value, size_t& pos, const TSegment& segment) const;
    uint32_t MatchKey(uint32_t unit) const { return ignoreCase_ ? collation_.FoldKey(unit) : unit; }

    const TCollation& collation_;
    bool ignoreCase_;
    std::vector<uint32_t> tokens_;    // match keys, or kAnyOne for "_"
    std::vector<TSegment> segments_;  // separated by one "%" each; never empty
};

} // namespace zam
