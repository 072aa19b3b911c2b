// The key copies find the run of keys equal to a searched one by the first key of each
// chunk, kept by chunk id while the copies change under it, or with few distinct keys by
// the runs they keep. Against a sorted vector:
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

// The run the copies find for value v is the model's, and the walk's position follows
// from it as from the walk over the copies.
// Given the searched key's bytes too, the kept runs find a run of the same bytes by them:
// the same run again.
void ProbeRun(const TIndexKeyMirror& keys, const TRunModel& model, int32_t v, int32_t step) {
    int32_t first = -1, end = -1;
    const auto compare = [&](const uint8_t* key) { return model.Compare(v, key); };
    const auto order = [&](const uint8_t* a, const uint8_t* b) { return model.Compare(ValueOf(a), b); };
    ASSERT_TRUE(keys.FindRun(compare, order, nullptr, first, end)) << "value " << v << ", step " << step;
    int32_t bytesFirst = -1, bytesEnd = -1;
    ASSERT_TRUE(keys.FindRun(compare, order, KeyOf(v, keys.KeySize(), 1).data(), bytesFirst, bytesEnd));
    ASSERT_EQ(bytesFirst, first) << "value " << v << ", step " << step;
    ASSERT_EQ(bytesEnd, end) << "value " << v << ", step " << step;
    // Kept runs of ordered copies always answer.
    if (keys.KeyRuns()) {
        ASSERT_TRUE(keys.FindKeptRun(compare, order, nullptr, bytesFirst, bytesEnd)) << "value " << v;
    }
    const auto [lo, hi] = model.Bounds(v);
    ASSERT_EQ(first, lo) << "value " << v << ", step " << step;
    ASSERT_EQ(end, hi) << "value " << v << ", step " << step;
    const int32_t n = int32_t(model.values.size());
    ASSERT_EQ(FindKeyPositionInRun(n, first, end),
              FindKeyPosition(n, [&](int32_t k) { return model.Compare(v, keys.Key(k)); }))
        << "value " << v << ", step " << step;
}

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
        const auto probe = [&](int32_t v, int32_t step) { ProbeRun(keys, model, v, step); };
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

// The runs of byte-equal keys kept for an index of few distinct keys, against a flat scan
// of the copies after every write; the runs a search finds on them against a sorted model
// and the walk. Equal keys may differ in their bytes (the order ignores the filler), so
// runs the order finds equal stand side by side; some cases pass the directory's limit and
// come back below it.
struct TDirectoryCase {
    const char* what;
    int32_t width;
    bool descending;
    int32_t distinct;      // values drawn from 0 .. distinct - 1 at first
    uint8_t spellings;     // fillers an equal value comes in: above 1, runs split in bytes
    int32_t crowdDistinct; // values of a stretch of inserts past the limit, then erased: 0 none
};

// The runs of byte-equal neighbours in the copies: first entries, keys one after another.
void FlatRuns(const TIndexKeyMirror& keys, int32_t width, std::vector<int32_t>& starts, std::vector<uint8_t>& bytes) {
    starts.clear();
    bytes.clear();
    size_t hint = 0;
    const uint8_t* last = nullptr;
    for (int32_t k = 0; k < keys.Count(); ++k) {
        const uint8_t* key = keys.Key(k, hint);
        if (!last || std::memcmp(key, last, size_t(width)) != 0) {
            starts.push_back(k);
            bytes.insert(bytes.end(), key, key + width);
        }
        last = key;
    }
}

TEST(IndexKeyRuns, KeptRunsFollowTheCopiesThroughEveryKindOfWrite) {
    const TDirectoryCase cases[] = {
        {"inline keys, a year's values", 4, false, 75, 1, 0},
        {"inline keys, descending, two spellings", 8, true, 40, 2, 0},
        {"shared keys", 31, false, 60, 1, 0},
        {"shared keys, descending, three spellings", 31, true, 12, 3, 0},
        {"inline keys past the limit and back", 4, false, 30, 1, 4 * TIndexKeyRuns::runLimit},
        {"shared keys past the limit and back, two spellings", 31, true, 20, 2, 4 * TIndexKeyRuns::runLimit},
    };
    for (const TDirectoryCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(20261215);
        TRunModel model({c.what, c.width, c.descending, c.distinct});
        // Another spelling now and then: runs of one spelling with a few of others in them.
        const auto keyOf = [&](int32_t v) {
            return KeyOf(v, c.width,
                         uint8_t(c.spellings > 1 && random() % 64 == 0 ? 2 + random() % (c.spellings - 1) : 1));
        };
        for (int32_t k = 0; k < 800; ++k)
            model.values.push_back(int32_t(random() % uint32_t(c.distinct)));
        std::sort(model.values.begin(), model.values.end(), [&](int32_t a, int32_t b) { return model.Before(a, b); });
        std::vector<uint8_t> bytes;
        for (int32_t v : model.values) {
            const std::vector<uint8_t> key = keyOf(v);
            bytes.insert(bytes.end(), key.begin(), key.end());
        }
        TIndexKeyMirror keys;
        keys.Assign(c.width, bytes, int32_t(model.values.size()));
        std::vector<int32_t> starts;
        std::vector<uint8_t> runKeys;
        int32_t kept = 0;
        bool pastLimit = false;
        const auto check = [&](int32_t step) {
            FlatRuns(keys, c.width, starts, runKeys);
            const TIndexKeyRuns* runs = keys.KeyRuns();
            if (int32_t(starts.size()) > TIndexKeyRuns::runLimit) {
                pastLimit = true;
                ASSERT_EQ(runs, nullptr) << "step " << step;
                return;
            }
            if (!runs)
                return; // given up a while ago: not tried again yet
            ++kept;
            ASSERT_EQ(runs->Count(), keys.Count()) << "step " << step;
            ASSERT_EQ(runs->Runs(), int32_t(starts.size())) << "step " << step;
            for (int32_t r = 0; r < runs->Runs(); ++r) {
                ASSERT_EQ(runs->RunStart(r), starts[size_t(r)]) << "step " << step << ", run " << r;
                ASSERT_EQ(std::memcmp(runs->RunKey(r), runKeys.data() + size_t(r) * size_t(c.width), size_t(c.width)),
                          0)
                    << "step " << step << ", run " << r;
            }
        };
        // A search on the kept runs gives the model's bounds and the walk's position.
        const auto probe = [&](int32_t v, int32_t step) { ProbeRun(keys, model, v, step); };
        const int32_t steps = 4000;
        for (int32_t step = 0; step < steps; ++step) {
            // The second quarter crowds in values beyond the first ones, erased after it.
            const bool crowd = c.crowdDistinct > 0 && step >= steps / 4 && step < steps / 2;
            if (c.crowdDistinct > 0 && step == steps / 2)
                for (int32_t k = int32_t(model.values.size()) - 1; k >= 0; --k)
                    if (model.values[size_t(k)] >= c.distinct) {
                        keys.Erase(k);
                        model.values.erase(model.values.begin() + k);
                        check(step);
                        ASSERT_FALSE(testing::Test::HasFatalFailure());
                    }
            const auto draw = [&] { return int32_t(random() % uint32_t(crowd ? c.crowdDistinct : c.distinct)); };
            const int32_t n = int32_t(model.values.size());
            const int32_t at = int32_t(random() % uint32_t(n));
            switch (random() % 5) {
            case 0:
            case 1: {
                const int32_t v = random() % 2 && !crowd ? model.values[size_t(at)] : draw();
                const int32_t place = model.OrderedPlace(v, random);
                keys.Insert(place, keyOf(v).data());
                model.values.insert(model.values.begin() + place, v);
                break;
            }
            case 2:
                keys.Erase(at);
                model.values.erase(model.values.begin() + at);
                break;
            case 3: // the same value, perhaps in another spelling: runs split and join
                keys.Set(at, keyOf(model.values[size_t(at)]).data());
                break;
            default: {
                const int32_t v = draw();
                model.values.erase(model.values.begin() + at);
                const int32_t place = model.OrderedPlace(v, random);
                // In two steps, or in one (a record's key changed).
                if (random() % 2) {
                    keys.MoveTo(at, place <= at + 1 ? place : place + 1);
                    keys.Set(place, keyOf(v).data());
                } else {
                    keys.MoveTo(at, place <= at ? place : place + 1, keyOf(v).data());
                }
                model.values.insert(model.values.begin() + place, v);
                break;
            }
            }
            check(step);
            if (step % 5 == 0 && keys.KeyRuns())
                probe(draw() + int32_t(random() % 3) - 1, step);
            if (testing::Test::HasFatalFailure())
                return;
        }
        // Below the limit again after many changes: the runs are kept once more.
        FlatRuns(keys, c.width, starts, runKeys);
        ASSERT_LE(int32_t(starts.size()), TIndexKeyRuns::runLimit);
        EXPECT_NE(keys.KeyRuns(), nullptr);
        EXPECT_GT(kept, steps / 4);
        EXPECT_EQ(pastLimit, c.crowdDistinct > 0);
        // Down to nothing, and up again from an empty start.
        while (keys.Count() > 0) {
            keys.Erase(int32_t(random() % uint32_t(keys.Count())));
            check(-1);
            if (testing::Test::HasFatalFailure())
                return;
        }
        model.values.clear();
        for (int32_t k = 0; k < 300; ++k) {
            const int32_t v = int32_t(random() % uint32_t(c.distinct));
            const int32_t place = model.OrderedPlace(v, random);
            keys.Insert(place, keyOf(v).data());
            model.values.insert(model.values.begin() + place, v);
            check(-2);
            probe(v, -2);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// Copies out of order (an index taken as it was stored): the kept runs decline, since the
// walk's path decides there, and answer again once the runs that met out of order are gone.
TEST(IndexKeyRuns, KeptRunsOfCopiesOutOfOrderFindNothing) {
    TIndexKeyMirror keys;
    std::vector<uint8_t> bytes;
    for (int32_t v : {1, 1, 3, 3, 2, 2, 4})
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
    keys.Assign(4, bytes, 7);
    const auto compare = [](const uint8_t* key) { return 2 - ValueOf(key); };
    const auto order = [](const uint8_t* a, const uint8_t* b) { return ValueOf(a) - ValueOf(b); };
    ASSERT_NE(keys.KeyRuns(), nullptr);
    int32_t first = -1, end = -1;
    EXPECT_FALSE(keys.FindKeptRun(compare, order, nullptr, first, end));
    const int32_t two = 2;
    EXPECT_FALSE(keys.FindKeptRun(compare, order, reinterpret_cast<const uint8_t*>(&two), first, end));
    keys.MoveTo(4, 2); // 1 1 2 3 3 2 4: still out of order
    EXPECT_FALSE(keys.FindKeptRun(compare, order, nullptr, first, end));
    keys.MoveTo(5, 3); // 1 1 2 2 3 3 4
    ASSERT_TRUE(keys.FindKeptRun(compare, order, nullptr, first, end));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(end, 4);
}

// A kept first key that no longer matches its chunk is caught by the compares at the
// chunk's edges: the search then declines instead of giving a wrong run.
TEST(IndexKeyRuns, InvalidCopiesFindNothing) {
    TIndexKeyMirror keys;
    int32_t first = 0, end = 0;
    EXPECT_FALSE(keys.FindRun([](const uint8_t*) { return 0; }, [](const uint8_t*, const uint8_t*) { return 0; },
                              nullptr, first, end));
    keys.Assign(4, std::vector<uint8_t>(), 0);
    EXPECT_FALSE(keys.FindRun([](const uint8_t*) { return 0; }, [](const uint8_t*, const uint8_t*) { return 0; },
                              nullptr, first, end));
}

} // namespace
} // namespace zam
