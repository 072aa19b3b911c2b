// The walk asks a compare that can prefetch for the entries it may compare next: the
// path it takes (and so where equal keys land) must be the one it takes without.
#include "engine/table/index/TableIndexSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace zam {
namespace {

struct TWalkLog {
    struct TAsked {
        int32_t k;
        int32_t ahead;
        size_t comparesBefore; // compares made when it was asked for
    };
    std::vector<int32_t> compared;
    std::vector<TAsked> asked;
};

struct TLoggedCompare {
    const std::vector<int>& keys;
    int key;
    TWalkLog& log;
    int operator()(int32_t k) {
        log.compared.push_back(k);
        const int entry = keys[size_t(k)];
        return key < entry ? -1 : (key > entry ? 1 : 0);
    }
};

struct TLoggedPrefetchingCompare : TLoggedCompare {
    void Prefetch(int32_t k, int32_t ahead) { log.asked.push_back({k, ahead, log.compared.size()}); }
};

// Walks keys for key with and without a Prefetch member and checks that both take the
// same path to the same result, that every position asked for is an entry, and that the
// entries asked for at once, `ahead` compares ahead, hold the one then compared: else the
// prefetches miss the walk's steps. Returns how many such batches there were.
size_t CheckWalk(const std::vector<int>& keys, int key, const std::string& what) {
    const int32_t n = int32_t(keys.size());
    TWalkLog plain, ahead;
    const int32_t expected = FindKeyPosition(n, TLoggedCompare{keys, key, plain});
    const int32_t got = FindKeyPosition(n, TLoggedPrefetchingCompare{{keys, key, ahead}});
    EXPECT_EQ(got, expected) << what;
    EXPECT_EQ(ahead.compared, plain.compared) << what;
    EXPECT_TRUE(plain.asked.empty()) << what;
    for (const TWalkLog::TAsked& a : ahead.asked) {
        EXPECT_TRUE(a.k >= 0 && a.k < n) << what << ": asked for " << a.k;
        EXPECT_TRUE(a.ahead >= 1 && a.ahead <= walkPrefetchLevels) << what << ": " << a.ahead << " ahead";
    }
    // A batch: the asks of one level made before one compare. At its last steps the walk
    // may compare twice in a pass, after the pass's asks: the compare looked ahead to then
    // comes up to a compare per level later.
    size_t batches = 0;
    for (size_t i = 0; i < ahead.asked.size();) {
        size_t end = i;
        while (end < ahead.asked.size() && ahead.asked[end].comparesBefore == ahead.asked[i].comparesBefore &&
               ahead.asked[end].ahead == ahead.asked[i].ahead)
            ++end;
        const size_t due = ahead.asked[i].comparesBefore + size_t(ahead.asked[i].ahead);
        bool hit = due >= ahead.compared.size(); // the walk ended before
        for (size_t j = due; !hit && j < ahead.compared.size() && j <= due + size_t(walkPrefetchLevels); ++j)
            for (size_t a = i; a < end; ++a)
                hit = hit || ahead.asked[a].k == ahead.compared[j];
        EXPECT_TRUE(hit) << what << ": asked before compare " << ahead.asked[i].comparesBefore << ", "
                         << ahead.asked[i].ahead << " ahead";
        ++batches;
        i = end;
    }
    // An entry asked for two compares ahead is asked for again just before its compare
    // by a pass that asks ahead: a key copy that refers to a shared key asks for that key
    // then, once its own row is on its way.
    for (const TWalkLog::TAsked& far : ahead.asked) {
        const size_t at = far.comparesBefore + 1;
        if (far.ahead != 2 || at >= ahead.compared.size() || ahead.compared[at] != far.k)
            continue;
        bool passAsks = false, askedAgain = false;
        for (const TWalkLog::TAsked& near : ahead.asked)
            if (near.comparesBefore == at) {
                passAsks = true;
                askedAgain = askedAgain || (near.ahead == 1 && near.k == far.k);
            }
        EXPECT_TRUE(!passAsks || askedAgain) << what << ": entry " << far.k << " not asked for again at compare " << at;
    }
    return batches;
}

// Ordered keys 0, 0, 0, 2, 2, 2, ... (runs of three even ones) searched for every key
// before, among, equal to and after them.
std::vector<int> RunsOfThree(int32_t n) {
    std::vector<int> keys(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        keys[size_t(k)] = 2 * (k / 3);
    return keys;
}

TEST(IndexWalkAhead, SmallTablesTakeTheSamePath) {
    size_t batches = 0;
    for (int32_t n : {0, 1, 2, 3, 7, 64, 1000, 5000}) {
        const std::vector<int> keys = RunsOfThree(n);
        const int top = n > 0 ? keys.back() : 0;
        for (int key = -3; key <= top + 3; key += n > 1000 ? 7 : 1)
            batches += CheckWalk(keys, key, "n " + std::to_string(n) + ", key " + std::to_string(key));
    }
    EXPECT_GT(batches, 0u); // a walk over thousands of entries asks ahead
}

TEST(IndexWalkAhead, RandomTablesTakeTheSamePath) {
    std::mt19937 rng(20261213);
    size_t batches = 0;
    for (int table = 0; table < 40; ++table) {
        const int32_t n = int32_t(rng() % 100000) + 1;
        // Long runs of equal keys on some tables, none on others; an unordered (stale)
        // one now and then, whose walk ends by its bound.
        const int distinct = table % 3 == 0 ? 5 : int(n);
        std::vector<int> keys(static_cast<size_t>(n));
        for (int& k : keys)
            k = 2 * int(rng() % unsigned(distinct));
        if (table % 7 != 6)
            std::sort(keys.begin(), keys.end());
        for (int probe = 0; probe < 40; ++probe) {
            const int key = probe == 0 ? -1 : (probe == 1 ? 2 * distinct : int(rng() % unsigned(2 * distinct)));
            batches += CheckWalk(keys, key, "table " + std::to_string(table) + ", n " + std::to_string(n) + ", key " +
                                               std::to_string(key));
        }
    }
    EXPECT_GT(batches, 0u);
}

// The key search after the walk: the first or last entry of the key's run, the entry
// after it, or -1 (Exact), as a sorted model gives them; the entry the walk ended on
// equal is not compared again, so the search makes the walk's compares plus one per
// step along the run and one past its end.
TEST(IndexWalkAhead, KeySearchFollowsTheModelWithoutComparingAgain) {
    for (int32_t n : {1, 2, 7, 300, 5000}) {
        const std::vector<int> keys = RunsOfThree(n);
        for (int key = -1; key <= keys.back() + 1; key += n > 300 ? 5 : 1) {
            for (const bool last : {false, true})
                for (const bool exact : {false, true}) {
                    const std::string what = "n " + std::to_string(n) + ", key " + std::to_string(key) +
                                             (last ? ", last" : ", first") + (exact ? ", exact" : "");
                    const auto lower = std::lower_bound(keys.begin(), keys.end(), key);
                    const auto upper = std::upper_bound(keys.begin(), keys.end(), key);
                    int32_t expected;
                    if (lower == upper)
                        expected = exact ? -1 : int32_t(std::min(lower - keys.begin(), std::ptrdiff_t(n - 1)));
                    else
                        expected = int32_t((last ? upper - 1 : lower) - keys.begin());
                    TWalkLog walk, search;
                    const int32_t at = FindKeyPosition(n, TLoggedCompare{keys, key, walk});
                    EXPECT_EQ(FindKeyInEntries(n, TLoggedCompare{keys, key, search}, last, exact), expected) << what;
                    if (lower == upper || at >= n)
                        continue;
                    // From the walk's equal entry to the run's end, then the entry past it.
                    const int32_t end = int32_t((last ? upper - 1 : lower) - keys.begin());
                    const size_t steps = size_t(std::abs(end - at));
                    const bool pastEnd = last ? end + 1 < n : end > 0;
                    EXPECT_EQ(search.compared.size(), walk.compared.size() + steps + (pastEnd ? 1 : 0)) << what;
                }
        }
    }
}

} // namespace
} // namespace zam
