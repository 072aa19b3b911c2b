/*
 * Exercises an integer array that manages its own capacity, and a key/value array ordered by key.
 * The plain-array tests compare the used items with literal lists and, where growth matters, check
 * the capacity and step fields too. The sorted-array tests look up present and absent keys, then
 * replay a long run of inserts and deletes against a sorted vector. Several expectations depend on
 * the calls before them, because growth steps and shrink thresholds carry over within one array.
 */
#include "engine/table/containers/IntArrays.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace zam;

namespace {
// Items spans the whole capacity, so only the first ItemCount entries are compared; the rest are
// spare slots.
std::vector<int32_t> Contents(const TaaIntArray& a) {
    return std::vector<int32_t>(a.Items.begin(), a.Items.begin() + a.ItemCount);
}

// Each value equals its starting index, so an expected list shows directly which item moved where.
TaaIntArray Sequence(int n) {
    TaaIntArray a(0, 100, 1000);
    for (int i = 0; i < n; ++i)
        a.Append(i);
    return a;
}
} // namespace

TEST(TaaIntArray, CapacityFollowsTheCappedDoublingStep) {
    struct Case { int32_t allocBy, maxAllocBy; std::vector<std::pair<int32_t, int32_t>> sizeToCapacity; };
    // The step doubles before each growth, up to the cap. With 100 and 1000: 0 + 200 = 200, then
    // 200 + 400 = 600, 600 + 800 = 1400, and 1400 + 1000 = 2400. For size 5000, 3400 + 1000 is
    // still too small, so the capacity becomes exactly 5000.
    const Case cases[] = {
        {100, 1000, {{1, 200}, {201, 600}, {601, 1400}, {1401, 2400}, {2401, 3400}, {5000, 5000}}},
        {10000, 1000, {{1, 1000}, {1001, 2000}, {2500, 3000}}}, // the first step is already capped
    };
    for (const auto& c : cases) {
        // One array serves all sizes of a case, so the pairs must stay in growing order: each
        // capacity builds on the previous one.
        TaaIntArray a(0, c.allocBy, c.maxAllocBy);
        for (auto [size, capacity] : c.sizeToCapacity) {
            a.SetSize(size);
            EXPECT_EQ(a.ItemCount, size);
            EXPECT_EQ(a.AllocItemCount, capacity) << "size " << size;
            EXPECT_EQ(a.Items.size(), size_t(capacity));
        }
    }
}

TEST(TaaIntArray, CreatedWithItemsReadsZeros) {
    TaaIntArray a(5, 100, 1000);
    EXPECT_EQ(a.ItemCount, 5);
    EXPECT_EQ(a.AllocItemCount, 200);
    EXPECT_EQ(Contents(a), std::vector<int32_t>(5, 0));
}

TEST(TaaIntArray, ShrinksOnlyPastTheThresholdAndReleasesAtZero) {
    TaaIntArray a(0, 100, 1000);
    a.SetSize(1000); // capacity 1000, deAllocBy 100
    a.SetSize(950);  // 50 spare: kept
    EXPECT_EQ(a.AllocItemCount, 1000);
    a.SetSize(800);  // 200 spare > 100: cut, threshold doubles
    EXPECT_EQ(a.AllocItemCount, 800);
    EXPECT_EQ(a.deAllocBy, 200);
    a.SetSize(0);
    EXPECT_EQ(a.AllocItemCount, 0);
    EXPECT_TRUE(a.Items.empty());
    a.Append(7); // AllocBy was 200 after the first growth: doubles again
    EXPECT_EQ(a.AllocItemCount, 400);
    EXPECT_EQ(Contents(a), std::vector<int32_t>{7});
}

TEST(TaaIntArray, InsertDeleteKeepOrder) {
    TaaIntArray a = Sequence(5);
    a.Insert(2, 99);
    EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 1, 99, 2, 3, 4}));
    a.Insert(6, 50);  // at the end: appended
    a.Insert(100, 51); // past the end: appended
    EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 1, 99, 2, 3, 4, 50, 51}));
    a.Delete(2);
    a.Delete(a.ItemCount - 1); // the last only drops
    EXPECT_EQ(Contents(a), (std::vector<int32_t>{0, 1, 2, 3, 4, 50}));
    EXPECT_THROW(a.Delete(6), Exception);
    EXPECT_THROW(a.Insert(-1, 0), Exception);
    EXPECT_TRUE(a.IsValueExists(50));
    EXPECT_FALSE(a.IsValueExists(99));
}

TEST(TaaIntArray, MoveTo) {
    // The target is an insert position counted before the item is taken out. Moving 3 to 6
    // therefore leaves it at index 5, while neighbours simply trade places.
    struct Case { int32_t from, to; std::vector<int32_t> want; };
    const Case cases[] = {
        {3, 3, {0, 1, 2, 3, 4, 5, 6, 7}},
        {3, 4, {0, 1, 2, 4, 3, 5, 6, 7}}, // neighbours swap
        {4, 3, {0, 1, 2, 4, 3, 5, 6, 7}},
        {3, 6, {0, 1, 2, 4, 5, 3, 6, 7}}, // forward: just before the former item 6
        {6, 3, {0, 1, 2, 6, 3, 4, 5, 7}}, // backward: at position 3
        {0, 8, {1, 2, 3, 4, 5, 6, 7, 0}}, // insert position at the end
    };
    for (const auto& c : cases) {
        TaaIntArray a = Sequence(8);
        a.MoveTo(c.from, c.to);
        EXPECT_EQ(Contents(a), c.want) << c.from << " -> " << c.to;
    }
    TaaIntArray a = Sequence(8);
    EXPECT_THROW(a.MoveTo(7, 9), Exception);
    EXPECT_THROW(a.MoveTo(7, 8), Exception); // a swap with a slot past the end
}

TEST(TaaIntArray, AssignAndCopyTo) {
    // 300 items outgrow the first capacity of 200, so the source has been enlarged midway through
    // the appends.
    TaaIntArray a = Sequence(300);
    TaaIntArray b(0, 10, 10);
    b.Assign(a);
    EXPECT_EQ(Contents(b), Contents(a));
    std::vector<int32_t> dest(3, -1);
    a.CopyTo(dest, 10, 3);
    EXPECT_EQ(dest, (std::vector<int32_t>{10, 11, 12}));
    // Only one item remains from index 299, so asking for three raises.
    EXPECT_THROW(a.CopyTo(dest, 299, 3), Exception);
    TaaIntArray empty(0, 10, 10);
    empty.CopyTo(dest, 5, 3); // nothing to copy from an empty array
    EXPECT_EQ(dest, (std::vector<int32_t>{10, 11, 12}));
}

TEST(TaaSortedIntArray, FindsPositionsOfPresentAndAbsentKeys) {
    TaaSortedIntArray a(0);
    for (int32_t k : {20, 10, 30})
        a.Insert(k, k * 100);
    ASSERT_EQ(a.ItemCount, 3);
    // For an absent key, position is where it would be inserted: 25 belongs between 20 and 30, at
    // 2. Index and value are both -1 then.
    struct Case { int32_t key, position, index, value; };
    const Case cases[] = {
        {20, 1, 1, 2000}, {25, 2, -1, -1}, {5, 0, -1, -1}, {35, 3, -1, -1}, {10, 0, 0, 1000}, {30, 2, 2, 3000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(a.FindPosition(c.key), c.position) << c.key;
        EXPECT_EQ(a.FindIndex(c.key), c.index) << c.key;
        EXPECT_EQ(a.Find(c.key), c.value) << c.key;
    }
    EXPECT_EQ(TaaSortedIntArray(0).FindPosition(4), 0);
}

TEST(TaaSortedIntArray, InsertIntoOneEntryAndDuplicates) {
    TaaSortedIntArray a(0);
    a.Insert(10, 1);
    a.Insert(10, 2); // goes after the single existing key
    EXPECT_EQ(a.ValueItems[1], 2);
    a.Insert(9, 3);
    EXPECT_EQ(a.KeyItems[0], 9);
    // The keys are 9, 10, 10 here, and the new entry lands at index 1, ahead of both equal keys.
    a.Insert(10, 4); // with more entries an equal key goes before the equal entry
    EXPECT_EQ(std::vector<int32_t>(a.KeyItems.begin(), a.KeyItems.begin() + 4), (std::vector<int32_t>{9, 10, 10, 10}));
    EXPECT_EQ(a.ValueItems[1], 4);
}

TEST(TaaSortedIntArray, DeleteRaisesForEmptyAndAbsent) {
    TaaSortedIntArray a(0);
    try {
        a.Delete(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TaaSortedIntArray.Delete - no elements in array!");
    }
    a.Insert(7, 70);
    a.Insert(8, 80);
    try {
        a.Delete(99);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TaaSortedIntArray.Delete - element not found, key = 99, itemCount = 2!");
    }
    // The failed delete must leave both entries in place.
    EXPECT_EQ(a.ItemCount, 2);
    a.Delete(7);
    EXPECT_EQ(a.Find(8), 80);
    a.Delete(12345); // a single entry is removed without comparing
    EXPECT_EQ(a.ItemCount, 0);
}

TEST(TaaSortedIntArray, StaysSortedUnderRandomWork) {
    TaaSortedIntArray a(0);
    std::vector<int32_t> model;
    uint32_t seed = 12345;
    // The fixed seed repeats the same sequence on every run, and unsigned arithmetic wraps without
    // undefined behaviour.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int step = 0; step < 20000; ++step) {
        int32_t key = int32_t(next() % 5000);
        // Toggling presence keeps keys unique, so the order of equal keys never matters to the
        // model.
        if (a.FindIndex(key) >= 0) {
            a.Delete(key);
            model.erase(std::find(model.begin(), model.end(), key));
        } else {
            // The value is derived from the key, so a value array shifted out of step with its
            // keys shows up in the final loop.
            a.Insert(key, -key);
            model.insert(std::lower_bound(model.begin(), model.end(), key), key);
        }
    }
    // A fatal check, because the loop below indexes both arrays by the model's size.
    ASSERT_EQ(size_t(a.ItemCount), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(a.KeyItems[i], model[i]);
        EXPECT_EQ(a.ValueItems[i], -model[i]);
    }
}
