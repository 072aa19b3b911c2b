// The one position search of the engine's indexes. Every search of an ordered list of
// records by key goes through FindKeyPosition: the insertion position of a new or
// changed record, the entry of a record in an index, the dataset's key searches. The
// walk's exact path decides where a key equal to existing ones is inserted, and that
// order is stored in index files, so it is kept step for step.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <span>

namespace zam {

// A compare that can ask the memory for entry k before it is compared: `ahead` is the
// number of compares until it may be (1: the next one). At a million entries every step
// of the walk lands in another chunk and waits on the memory; asked a step or two early,
// those waits overlap the compares before them. Only a hint: the path is the same.
template <class CompareAt>
concept PrefetchingCompare = requires(CompareAt& c, int32_t k, int32_t ahead) { c.Prefetch(k, ahead); };

// How many compares ahead the walk asks for its possible next entries (2^levels of them
// at the farthest). One: of the four entries two compares ahead only one is compared,
// and finding the rows of the other three (a chunk lookup each) costs more instructions
// and cache misses than their early arrival saves, at a million entries as at 100k.
inline constexpr int32_t walkPrefetchLevels = 1;

// Whether the walk asks ahead from a pass with this step. Its first passes come to the
// same few entries at every search, which stay in the caches; its last ones stay within a
// few cache lines of where it is. Asking then only costs.
constexpr bool WalkPrefetchPays(int32_t n, int32_t step) {
    return step >= 4 && step <= n / 512;
}

// The walk's next step after `step`.
constexpr int32_t NextWalkStep(int32_t step) {
    return step / 2 > 1 ? step / 2 : 1;
}

// Where the walk goes from mid after a compare (before > 0: the key sorts before entry
// mid), kept within the n entries as the walk keeps it.
constexpr int32_t NextWalkMid(int32_t n, int32_t mid, int32_t step, bool before) {
    mid = before ? mid - step : mid + step;
    return mid < 0 ? 0 : (mid > n - 1 ? n - 1 : mid);
}

// Asks compareAt for the entries the walk may compare up to walkPrefetchLevels compares
// after the one at mid, made with step, the farthest first. With more than one level the
// nearer ones were asked for as the farthest by the passes before and are asked again:
// an entry whose key lies elsewhere (a reference to a shared copy) asks for that key
// once its own row is on its way, a pass before the compare.
template <class CompareAt>
void PrefetchWalkAhead(int32_t n, int32_t mid, int32_t step, CompareAt& compareAt) {
    int32_t at[walkPrefetchLevels + 1][int32_t(1) << walkPrefetchLevels];
    at[0][0] = mid;
    for (int32_t ahead = 1; ahead <= walkPrefetchLevels; ++ahead, step = NextWalkStep(step))
        for (int32_t j = 0; j < int32_t(1) << (ahead - 1); ++j) {
            at[ahead][2 * j] = NextWalkMid(n, at[ahead - 1][j], step, true);
            at[ahead][2 * j + 1] = NextWalkMid(n, at[ahead - 1][j], step, false);
        }
    for (int32_t ahead = walkPrefetchLevels; ahead >= 1; --ahead)
        for (int32_t j = 0; j < int32_t(1) << ahead; ++j)
            compareAt.Prefetch(at[ahead][j], ahead);
}

// The start-position walk over n entries. compareAt(k) compares the searched key with
// entry k: negative when the key sorts before the entry, 0 equal, positive after.
// Result: the position of an entry equal to the key (any of a run of equal ones) or,
// in an ordered list without an equal entry, the first entry after the key: 0 before
// every entry and for n <= 0 (n itself then), n after every entry. `equal`, when given,
// is set when the walk ended on an entry it found equal to the key.
template <class CompareAt>
int32_t FindKeyPosition(int32_t n, CompareAt&& compareAt, bool* equal = nullptr) {
    if (n <= 0)
        return n < 0 ? 0 : n;
    constexpr int none = 2; // no compare made yet
    int32_t mid = n / 2;
    int32_t step = n / 2;
    int32_t result = n;
    int32_t flips = 0;
    int last = none;
    // An ordered list ends the walk within about 2 log2(n) passes; an unordered one
    // (a stale index searched for a record) ends it by this bound at the latest.
    int64_t passesLeft = 4 * int64_t(n) + 64;
    while (passesLeft-- > 0) {
        step = NextWalkStep(step);
        if constexpr (PrefetchingCompare<CompareAt>)
            if (WalkPrefetchPays(n, step))
                PrefetchWalkAhead(n, mid, step, compareAt);
        int prev = last;
        int c = compareAt(mid);
        c = c < 0 ? -1 : (c > 0 ? 1 : 0);
        last = c;
        if (c == 0) {
            if (equal)
                *equal = true;
            return mid;
        }
        if (step == 1 && (c < 0 ? mid - step < 0 : mid + step > n - 1))
            return c < 0 ? 0 : n;
        mid = NextWalkMid(n, mid, step, c < 0);
        if (step == 1 && flips > 1) {
            int c2 = compareAt(mid);
            c2 = c2 < 0 ? -1 : (c2 > 0 ? 1 : 0);
            last = c2;
            if (c2 < 0 && prev > 0 && prev != none)
                result = mid;
            if (c2 > 0 && prev < 0)
                result = mid + 1;
            if (c2 != prev)
                return result;
        } else if (step == 1 && prev != none && c != prev) {
            ++flips;
        }
    }
    return result;
}

// The position where a walk that finds the key after every entry before `first` and
// equal to the ones from there on stops (first < n): it climbs from n / 2 by steps that
// NextWalkStep halves down to 1 and stops at the first position that reaches `first`.
// With h = n / 2 the halvings h >> 1, h >> 2, ... that stay above 0 add up to
// h - popcount(h), so the climb stands at h + h - popcount(h) (at most n - 1) after them
// and then goes on by 1. Found from that top down: a run at the end mostly starts close
// below it, where the steps are small, instead of log2(n) passes up from the middle.
inline int32_t ClimbToRun(int32_t n, int32_t first) {
    const uint32_t h = uint32_t(n / 2);
    if (int64_t(h) >= first)
        return int32_t(h);
    const int32_t halvings = h > 0 ? int32_t(std::bit_width(h)) - 1 : 0;
    int64_t mid = int64_t(h) + int64_t(h) - std::popcount(h);
    if (mid < first)
        return first; // the passes of step 1 stop at the run's first entry
    // Down while the position a pass before still reaches the run: before the pass of
    // step h >> k the climb stood that step lower.
    for (int32_t k = halvings; k > 0 && mid - int64_t(h >> k) >= first; --k)
        mid -= int64_t(h >> k);
    return int32_t(mid);
}

// Where FindKeyPosition puts a key among n ordered entries whose entries equal to the key
// are exactly first .. end - 1 (those before sort before it, those after it after): the
// walk taken step for step, each compare answered from the bounds instead of an entry.
inline int32_t FindKeyPositionInRun(int32_t n, int32_t first, int32_t end) {
    // A run at the end (an add to the last key): every compare before the run finds the
    // key after the entry, so the walk only climbs, turns nowhere, and stops at its first
    // step into the run.
    if (end == n && first >= 0 && first < n)
        return ClimbToRun(n, first);
    return FindKeyPosition(n, [=](int32_t k) { return k < first ? 1 : (k < end ? 0 : -1); });
}

// What FindKeyInEntries gives over n ordered entries whose entries equal to the key are
// exactly first .. end - 1 (as FindKeyPositionInRun).
inline int32_t FindKeyInRun(int32_t n, int32_t first, int32_t end, bool Last, bool Exact) {
    if (first < end)
        return Last ? end - 1 : first;
    if (Exact || n <= 0)
        return -1;
    return first < n ? first : n - 1;
}

// The key search over n ordered entries, after the walk: Exact gives -1 unless an entry
// equals the key; an equal key gives the last (Last) or first entry of its run; not
// Exact and no equal entry gives the first entry after the key, or the last entry when
// the key sorts after all (-1 for n = 0).
template <class CompareAt>
int32_t FindKeyInEntries(int32_t n, CompareAt&& compareAt, bool Last, bool Exact) {
    // A walk that ended on an equal entry is not asked about it again.
    bool equal = false;
    int32_t p = FindKeyPosition(n, compareAt, &equal);
    if (p >= n)
        return Exact ? -1 : n - 1;
    if (!equal && compareAt(p) != 0)
        return Exact ? -1 : p;
    const int32_t direction = Last ? 1 : -1;
    while (p + direction >= 0 && p + direction < n && compareAt(p + direction) == 0)
        p += direction;
    return p;
}

// The entry holding value among the first n entries (entryAt(k) gives entry k), looked
// for at `start` first and then outward, the lower side first at each distance; -1 when
// none holds it. Makes the answer independent of where among equal keys the walk stopped.
template <class EntryAt>
int32_t ScanOutwardBy(int32_t n, int32_t start, int32_t value, EntryAt&& entryAt) {
    if (start > n) // the same answer, without walking the empty distance
        start = n;
    if (start >= 0 && start < n && entryAt(start) == value)
        return start;
    for (int32_t d = start - 1, u = start + 1; u < n || d >= 0; --d, ++u) {
        if (d >= 0 && d < n && entryAt(d) == value)
            return d;
        if (u >= 0 && u < n && entryAt(u) == value)
            return u;
    }
    return -1;
}

inline int32_t ScanOutward(std::span<const int32_t> entries, int32_t n, int32_t start, int32_t value) {
    if (n > int32_t(entries.size()))
        n = int32_t(entries.size());
    return ScanOutwardBy(n, start, value, [&](int32_t k) { return entries[size_t(k)]; });
}

// A plain binary search for number among the first count entries of a sorted array,
// ascending or descending (taken from its ends); -1 when missing, or with raiseIfMissing
// the manager's error. count < 0 stands for recordCount.
int32_t FindIndexValueForDelete(std::span<const int32_t> values, int32_t number, int32_t count,
                                bool raiseIfMissing, int32_t recordCount);

} // namespace zam
