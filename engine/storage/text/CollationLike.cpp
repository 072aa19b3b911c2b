/*
 * Compiles a LIKE pattern into match keys grouped in segments, then tests values against them
 * without decoding the pattern again. Compile fills tokens_ and segments_ during construction, and
 * PrepareSkip adds search hints to each segment. Match anchors the first segment at the start,
 * places middle ones through FindLeftmost and checks the last from the end. One position runs
 * through these steps, so segments never overlap.
 */
#include "engine/storage/text/CollationLike.h"

#include "engine/storage/text/CollationText.h"

#include <bit>

namespace zam {

namespace {

constexpr uint32_t kAnyOne = 0xFFFFFFFFu; // no unit or key reaches this value

} // namespace

// The collation is held by reference and must outlive this object. The pattern text is only read
// during construction.
TLikePattern::TLikePattern(const TCollation& collation, std::string_view pattern, bool ignoreCase)
    : collation_(collation), ignoreCase_(ignoreCase) {
    Compile(TUtf8Sized(pattern.data(), pattern.size()));
}

TLikePattern::TLikePattern(const TCollation& collation, std::u16string_view pattern, bool ignoreCase)
    : collation_(collation), ignoreCase_(ignoreCase) {
    Compile(TUtf16Sized(pattern.data(), pattern.size()));
}

bool TLikePattern::Matches(std::string_view value) const {
    return Match(TUtf8Sized(value.data(), value.size()));
}

bool TLikePattern::Matches(std::u16string_view value) const {
    return Match(TUtf16Sized(value.data(), value.size()));
}

template <class Text>
void TLikePattern::Compile(const Text& pattern) {
    // Every "%" is counted, even within a run, so the reserved sizes are upper bounds.
    size_t runs = 0;
    for (size_t i = 0; i < pattern.n; ++i)
        runs += pattern.Code(i) == '%';
    tokens_.reserve(pattern.n - runs + 1);
    segments_.reserve(runs + 2);
    size_t run = 0; // "%" since the last other character
    size_t begin = 0;
    for (size_t i = 0, len = 0; !pattern.End(i); i += len) {
        const uint32_t unit = pattern.Decode(i, len);
        if (unit == '%') {
            ++run;
            continue;
        }
        // A run closes the segment before it. For a leading "%" that segment is empty, so the
        // first one matches at position 0 without consuming anything.
        if (run > 0) {
            segments_.push_back({begin, tokens_.size()});
            begin = tokens_.size();
            run = 0;
        }
        tokens_.push_back(unit == '_' ? kAnyOne : MatchKey(unit));
    }
    if (run >= 2) // a trailing "%%" needs one character: "_%"
        tokens_.push_back(kAnyOne);
    segments_.push_back({begin, tokens_.size()});
    // The empty last segment lets Match accept whatever is left: "a%" becomes [0,1) and [1,1).
    if (run > 0)
        segments_.push_back({tokens_.size(), tokens_.size()});
    // Runs only once tokens_ is complete, because the hints are derived from each segment's first
    // token.
    for (TSegment& segment : segments_)
        PrepareSkip(segment);
}

void TLikePattern::PrepareSkip(TSegment& segment) const {
    if (segment.Size() == 0 || tokens_[segment.begin] == kAnyOne)
        return;
    const uint32_t first = tokens_[segment.begin];
    if (!ignoreCase_) {
        if (first < 128)
            segment.findCode = int(first);
        else
            segment.skipAscii = true; // no ASCII character can start it
        return;
    }
    segment.skipAscii = true;
    segment.asciiStarts = collation_.AsciiWithFoldKey(first);
    // Usually a letter and its other case: then a search for two values and non-ASCII units.
    const int count = std::popcount(segment.asciiStarts[0]) + std::popcount(segment.asciiStarts[1]);
    if (count > 2)
        return;
    // The filler 0x80 adds no candidates, since the search stops at every non-ASCII unit anyway.
    segment.asciiPair = {0x80, 0x80};
    for (uint32_t c = 0, k = 0; c < 128; ++c)
        if ((segment.asciiStarts[c / 64] >> (c % 64)) & 1)
            segment.asciiPair[k++] = uint8_t(c);
    if (count == 1)
        segment.asciiPair[1] = segment.asciiPair[0];
    segment.pairSkip = true;
}

template <class Text>
size_t TLikePattern::SkipToCandidate(const Text& value, size_t start, const TSegment& segment) const {
    // When nothing is found this gives the value's end, which MatchAt then reports as ValueEnded.
    if (segment.findCode >= 0)
        return value.Find(start, uint32_t(segment.findCode));
    if (segment.pairSkip)
        return value.FindAsciiOrHigh(start, segment.asciiPair[0], segment.asciiPair[1]);
    if (segment.skipAscii)
        for (uint32_t c; !value.End(start) && (c = value.Code(start)) < 128 &&
                         !((segment.asciiStarts[c / 64] >> (c % 64)) & 1);)
            ++start; // an ASCII unit is always a whole character
    return start;
}

template <class Text>
bool TLikePattern::Match(const Text& value) const {
    size_t pos = 0;
    if (MatchAt(value, pos, segments_.front()) != TStep::Matched)
        return false;
    if (segments_.size() == 1)
        return value.End(pos);
    for (size_t s = 1; s + 1 < segments_.size(); ++s)
        if (!FindLeftmost(value, pos, segments_[s]))
            return false;
    // The last segment ends at the end of the value.
    const TSegment& last = segments_.back();
    if (last.Size() == 0)
        return true;
    // Each token takes exactly one character, so stepping back last.Size() characters gives the
    // only possible start. Reaching pos too early means an overlap: "ab%bc" on "abc" has pos 2,
    // steps from 3 to 2, and fails with one token still to place.
    size_t start = value.n;
    for (size_t k = 0; k < last.Size(); ++k) {
        if (start <= pos)
            return false;
        start = value.CharacterBefore(start);
    }
    return MatchAt(value, start, last) == TStep::Matched;
}

// Moves pos past the segment only on a full match; otherwise pos is unchanged.
template <class Text>
TLikePattern::TStep TLikePattern::MatchAt(const Text& value, size_t& pos, const TSegment& segment) const {
    size_t i = pos;
    for (size_t t = segment.begin; t < segment.end; ++t) {
        if (value.End(i))
            return TStep::ValueEnded;
        size_t len;
        const uint32_t unit = value.Decode(i, len);
        if (tokens_[t] != kAnyOne && tokens_[t] != MatchKey(unit))
            return TStep::Mismatch;
        i += len;
    }
    pos = i;
    return TStep::Matched;
}

// Leftmost is best: any later place leaves less of the value to the segments that follow.
// Once the value ends inside the segment, no later place can hold it either.
template <class Text>
bool TLikePattern::FindLeftmost(const Text& value, size_t& pos, const TSegment& segment) const {
    for (size_t start = pos;;) {
        start = SkipToCandidate(value, start, segment);
        size_t i = start;
        const TStep step = MatchAt(value, i, segment);
        // ValueEnded stops the search, while Mismatch moves on by one whole character: "%ab%" on
        // "aab" fails at 0, matches at 1 and leaves pos at 3.
        if (step != TStep::Mismatch) {
            if (step == TStep::Matched)
                pos = i;
            return step == TStep::Matched;
        }
        size_t len;
        value.Decode(start, len); // a mismatch means a character was there
        start += len;
    }
}

} // namespace zam
