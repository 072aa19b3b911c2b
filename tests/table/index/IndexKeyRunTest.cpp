// The key copies find the run of keys equal to a searched one by the first key of each
// chunk, kept by chunk id while the copies change under it. Against a sorted vector:
// every run must come out as equal_range finds it, through inserts, erases, overwrites
// and moves at chunk edges, splits and joins of chunks and of their groups, for inline
// and shared keys, in ascending and descending order.
#include "engine/table/index/TableIndexKeys.h"
#include "engine/table/index/TableIndexSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zam {
namespace {

// A key of `width` bytes holding v in its first four; the rest filler that differs per
// copy, which the order ignores (so equal keys are not byte-equal, as letter case makes
// them in an index).
std::vector<uint8_t> KeyOf(int32_t v, int32_t width, uint8_t filler) {
    std::vector<uint8_t> key(size_t(width), filler);
    std::memcpy(key.data(), &v, 4);
    return key;
}

int32_t ValueOf(const uint8_t* key) {
    int32_t v;
    std::memcpy(&v, key, 4);
    return v;
}

struct TCase {
    const char* what;
    int32_t width;
    bool descending;
    int32_t distinct; // keys drawn from 0 .. distinct - 1: long runs when few
};

class TRunModel {
public:
    explicit TRunModel(const TCase& c) : c_(c) {}

    // The walk's compare of searched value v with a key of the copies.
    int Compare(int32_t v, const uint8_t* key) const {
        const int32_t k = ValueOf(key);
        const int order = v < k ? -1 : (v > k ? 1 : 0);
        return c_.descending ? -order : order;
    }
    bool Before(int32_t a, int32_t b) const { return c_.descending ? a > b : a < b; }
    // Where a key of value v may go among the model's entries and still leave them in
    // order: anywhere in its run, or at its place between the others.
    int32_t OrderedPlace(int32_t v, std::mt19937& random) const {
        auto [lo, hi] = Bounds(v);
        return lo + int32_t(random() % uint32_t(hi - lo + 1));
    }
    std::pair<int32_t, int32_t> Bounds(int32_t v) const {
        auto lo = std::lower_bound(values.begin(), values.end(), v, [&](int32_t a, int32_t b) { return Before(a, b); });
        auto hi = std::upper_bound(values.begin(), values.end(), v, [&](int32_t a, int32_t b) { return Before(a, b); });
        return {int32_t(lo - values.begin()), int32_t(hi - values.begin())};
    }

    std::vector<int32_t> values;

private:
    TCase c_;
};

TEST(IndexKeyRuns, RunsFollowASortedModelThroughEveryKindOfWrite) {
    const TCase cases[] = {
        {"inline keys, short runs", 4, false, 4000},
        {"inline keys, descending", 4, true, 4000},
        {"inline keys, runs across chunks", 4, false, 7},
        {"shared keys, short runs", 31, false, 3000},
        {"shared keys, descending, runs across chunks", 31, true, 9},
        {"distinct keys", 8, false, 1 << 30},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(20261214);
        TRunModel model(c);
        const auto draw = [&] { return int32_t(random() % uint32_t(std::min(c.distinct, 1 << 30))); };
        for (int32_t k = 0; k < 30000; ++k)
            model.values.push_back(draw());
        std::sort(model.values.begin(), model.values.end(), [&](int32_t a, int32_t b) { return model.Before(a, b); });
        std::vector<uint8_t> bytes;
        for (int32_t v : model.values) {
            const std::vector<uint8_t> key = KeyOf(v, c.width, uint8_t(random()));
            bytes.insert(bytes.end(), key.begin(), key.end());
        }
        TIndexKeyMirror keys;
        keys.Assign(c.width, bytes, int32_t(model.values.size()));
        // Probes: present values (their runs), absent ones between and beyond them.
        const auto probe = [&](int32_t v, int32_t step) {
            int32_t first = -1, end = -1;
            ASSERT_TRUE(keys.FindRun([&](const uint8_t* key) { return model.Compare(v, key); }, first, end))
                << "value " << v << ", step " << step;
            const auto [lo, hi] = model.Bounds(v);
            ASSERT_EQ(first, lo) << "value " << v << ", step " << step;
            ASSERT_EQ(end, hi) << "value " << v << ", step " << step;
            // The walk's position follows from the run as from the walk over the keys.
            const int32_t n = int32_t(model.values.size());
            EXPECT_EQ(FindKeyPositionInRun(n, first, end),
                      FindKeyPosition(n, [&](int32_t k) { return model.Compare(v, keys.Key(k)); }))
                << "value " << v << ", step " << step;
        };
        const auto probeAround = [&](int32_t at, int32_t step) {
            if (model.values.empty())
                return;
            at = std::clamp(at, 0, int32_t(model.values.size()) - 1);
            const int32_t v = model.values[size_t(at)];
            for (int32_t d : {-1, 0, 1})
                probe(v + d, step);
        };
        for (int32_t k = 0; k < 200; ++k)
            probeAround(int32_t(random() % model.values.size()), -1);
        probe(-5, -1);
        probe(std::numeric_limits<int32_t>::max(), -1);
        for (int32_t step = 0; step < 40000; ++step) {
            const int32_t n = int32_t(model.values.size());
            // Writes crowd at a few places (chunk edges meet them often) or land anywhere.
            const int32_t at = step % 3 == 0 ? int32_t(random() % uint32_t(n))
                                             : std::clamp(n / 3 + int32_t(random() % 64) - 32, 0, n - 1);
            switch (random() % 5) {
            case 0:
            case 1: { // an insert where the order allows it: next to `at`'s value or new
                const int32_t v = random() % 2 ? model.values[size_t(at)] : draw();
                const int32_t place = model.OrderedPlace(v, random);
                keys.Insert(place, KeyOf(v, c.width, uint8_t(random())).data());
                model.values.insert(model.values.begin() + place, v);
                break;
            }
            case 2: // an erase, a chunk's first row as often as any
                keys.Erase(at);
                model.values.erase(model.values.begin() + at);
                break;
            case 3: { // the same value written again in other bytes
                keys.Set(at, KeyOf(model.values[size_t(at)], c.width, uint8_t(random())).data());
                break;
            }
            default: { // a key changed: its entry moved to where the new value belongs
                const int32_t v = draw();
                model.values.erase(model.values.begin() + at);
                const int32_t place = model.OrderedPlace(v, random);
                // Forward, MoveTo puts the entry before the one that stood at its target,
                // except next door.
                keys.MoveTo(at, place <= at + 1 ? place : place + 1);
                keys.Set(place, KeyOf(v, c.width, uint8_t(random())).data());
                model.values.insert(model.values.begin() + place, v);
                break;
            }
            }
            if (step % 7 == 0)
                probeAround(at, step);
            if (testing::Test::HasFatalFailure())
                return;
        }
        for (int32_t k = 0; k < 200; ++k)
            probeAround(int32_t(random() % model.values.size()), -2);
        // Down to a few entries: chunks and groups join, ids are freed and used again.
        while (model.values.size() > 3) {
            const int32_t at = int32_t(random() % model.values.size());
            keys.Erase(at);
            model.values.erase(model.values.begin() + at);
            if (model.values.size() % 997 == 0)
                probeAround(at, -3);
        }
        for (int32_t k = 0; k < 50; ++k) {
            const int32_t v = draw();
            const int32_t place = model.OrderedPlace(v, random);
            keys.Insert(place, KeyOf(v, c.width, uint8_t(random())).data());
            model.values.insert(model.values.begin() + place, v);
            probeAround(place, -4);
        }
    }
}

// A kept first key that no longer matches its chunk is caught by the compares at the
// chunk's edges: the search then declines instead of giving a wrong run.
TEST(IndexKeyRuns, InvalidCopiesFindNothing) {
    TIndexKeyMirror keys;
    int32_t first = 0, end = 0;
    EXPECT_FALSE(keys.FindRun([](const uint8_t*) { return 0; }, first, end));
    keys.Assign(4, std::vector<uint8_t>(), 0);
    EXPECT_FALSE(keys.FindRun([](const uint8_t*) { return 0; }, first, end));
}

} // namespace
} // namespace zam
