#include "engine/table/containers/BlobArrays.h"
#include "engine/table/containers/TaaList.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace zam;

namespace {
void GiveParts(TaaBLOBHeadersArray& a, int32_t item, int32_t firstBlock, int32_t runs) {
    a.Header(item).numParts = runs;
    a.Header(item).size = runs * 10;
    a.Header(item).position = item;
    a.Header(item).crc32.assign("crc" + std::to_string(item));
    for (int32_t r = 0; r < runs; ++r)
        a.Runs(item).push_back({firstBlock + r, 1});
}
} // namespace

TEST(TaaBLOBHeadersArray, GrowthAndResetAfterRelease) {
    TaaBLOBHeadersArray a(0);
    a.SetSize(1);
    EXPECT_EQ(a.AllocItemCount, 2000);
    a.SetSize(3000);
    EXPECT_EQ(a.AllocItemCount, 6000);
    a.SetSize(0);
    EXPECT_EQ(a.AllocItemCount, 0);
    EXPECT_EQ(a.AllocBy, 1000);
    a.SetSize(1); // from the reset step again
    EXPECT_EQ(a.AllocItemCount, 2000);
}

// A table emptied to be filled again, or closed and opened again, grows back with
// empty slots: no header or run of a value stored before, wherever the memory comes from.
TEST(TaaBLOBHeadersArray, GrowsBackAfterEmptyingWithEmptySlots) {
    auto check = [&](TaaBLOBHeadersArray& a, const char* when) {
        a.SetSize(50000);
        for (int32_t i = 0; i < 50000; i += 999) {
            EXPECT_EQ(a.Header(i).numParts, 0) << when;
            EXPECT_EQ(a.Header(i).position, 0) << when;
            EXPECT_EQ(a.Header(i).crc32.str(), "") << when;
            EXPECT_TRUE(a.Runs(i).empty()) << when;
        }
        for (int32_t i = 0; i < 50000; i += 999)
            GiveParts(a, i, i, i % 3 + 1);
    };
    {
        TaaBLOBHeadersArray a(0);
        a.SetSize(50000);
        for (int32_t i = 0; i < 50000; i += 999)
            GiveParts(a, i, i, 2);
        a.SetSize(0);
        EXPECT_EQ(a.AllocItemCount, 0);
        check(a, "emptied");
    }
    TaaBLOBHeadersArray b(0);
    check(b, "another array");
}

// Growing never moves an entry: a header and its runs stay where they were.
TEST(TaaBLOBHeadersArray, GrowthKeepsEveryEntryInPlace) {
    TaaBLOBHeadersArray a(3);
    GiveParts(a, 2, 7, 3);
    const TaaBLOBHeader* header = &a.Header(2);
    const TaaBLOBPart* runs = a.Runs(2).data();
    for (int32_t size = 10; size <= 300000; size *= 3)
        a.SetSize(size);
    EXPECT_EQ(&a.Header(2), header);
    EXPECT_EQ(a.Runs(2).data(), runs);
    EXPECT_EQ(a.Header(2).crc32.str(), "crc2");
    EXPECT_EQ(a.Runs(2)[2].blockNumber, 9);
}

// One run is held in place, more on the heap; copies, swaps and moves between the two
// keep every run (the sanitizer reports a lost or doubly released list).
TEST(TaaBLOBPartList, HoldsOneRunInPlaceAndMoreOnTheHeap) {
    for (int32_t n : {0, 1, 2, 5}) {
        TaaBLOBPartList list;
        for (int32_t k = 0; k < n; ++k)
            list.push_back({k * 10, k + 1});
        TaaBLOBPartList copy(list);
        TaaBLOBPartList other{{99, 1}};
        other.swap(list);
        ASSERT_EQ(other.size(), size_t(n)) << n;
        ASSERT_EQ(list.size(), 1u) << n;
        EXPECT_EQ(list[0].blockNumber, 99) << n;
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_EQ(other[size_t(k)].blockNumber, k * 10) << n;
            EXPECT_EQ(copy[size_t(k)].blockCount, k + 1) << n;
        }
        TaaBLOBPartList moved(std::move(other));
        EXPECT_EQ(moved.size(), size_t(n)) << n;
        list = moved;
        EXPECT_EQ(list.size(), size_t(n)) << n;
        list.release();
        EXPECT_TRUE(list.empty()) << n;
    }
}

TEST(TaaBLOBHeadersArray, DeleteMovesEntriesWithTheirRuns) {
    TaaBLOBHeadersArray a(5);
    for (int32_t i = 0; i < 5; ++i)
        GiveParts(a, i, i * 100, i + 1);
    a.Delete(1, 2);
    ASSERT_EQ(a.ItemCount, 3);
    const int32_t former[] = {0, 3, 4};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.Header(i).position, former[i]);
        ASSERT_EQ(a.Runs(i).size(), size_t(former[i] + 1));
        EXPECT_EQ(a.Runs(i)[0].blockNumber, former[i] * 100);
    }
    EXPECT_THROW(a.Delete(2, 2), Exception);
}

TEST(TaaBLOBHeadersArray, ClearPartsKeepsPositionAndCheck) {
    TaaBLOBHeadersArray a(2);
    GiveParts(a, 1, 50, 3);
    a.Header(1).trueSize = 99;
    a.ClearParts(1);
    EXPECT_EQ(a.Header(1).numParts, 0);
    EXPECT_EQ(a.Header(1).size, 0);
    EXPECT_EQ(a.Header(1).trueSize, 0);
    EXPECT_TRUE(a.Runs(1).empty());
    EXPECT_EQ(a.Header(1).position, 1);
    EXPECT_EQ(a.Header(1).crc32.str(), "crc1");
}

TEST(TaaBLOBHeadersArray, SlotsComingBackIntoUseCarryNoOldRuns) {
    TaaBLOBHeadersArray a(3);
    GiveParts(a, 2, 7, 2);
    a.SetSize(2); // storage kept: within the shrink threshold
    a.SetSize(3);
    EXPECT_TRUE(a.Runs(2).empty());
    EXPECT_EQ(a.Header(2).numParts, 0);
    EXPECT_EQ(a.Header(2).size, 0);
}

// A group taken for a record's first value is wholly empty wherever it comes from: a
// group given back, slots past the contents that held values before the array shrank
// within its storage, or new storage. A header left with another value's size, check
// text or runs would be written to the index as that value.
TEST(TaaBLOBHeadersArray, AGroupTakenIsWhollyEmptyWhereverItComesFrom) {
    constexpr int32_t fields = 3, records = 1500, last = records - fields;
    struct TCase {
        const char* from;
        std::function<int32_t(TaaBLOBHeadersArray&)> prepare; // the first header the group should take
    };
    const TCase cases[] = {
        {"a group given back",
         [](TaaBLOBHeadersArray& a) {
             a.ReleaseGroup(last, fields);
             return last;
         }},
        {"slots past the contents, storage kept",
         [](TaaBLOBHeadersArray& a) {
             a.SetSize(last); // within the shrink threshold
             return last;
         }},
        {"new storage",
         [](TaaBLOBHeadersArray& a) {
             a.SetSize(a.AllocItemCount - 1);
             return a.ItemCount;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.from);
        TaaBLOBHeadersArray a(records);
        for (int32_t i = last - fields; i < records; ++i) {
            GiveParts(a, i, i * 10, 2);
            a.Header(i).trueSize = 77;
        }
        const int32_t capacity = a.AllocItemCount;
        const int32_t expected = c.prepare(a);
        const int32_t before = a.ItemCount;
        ASSERT_EQ(a.TakeGroup(fields), expected);
        EXPECT_EQ(a.ItemCount, std::max(before, expected + fields));
        EXPECT_GE(a.AllocItemCount, capacity);
        for (int32_t i = expected; i < expected + fields; ++i) {
            const TaaBLOBHeader& h = a.Header(i);
            EXPECT_EQ(std::tie(h.numParts, h.position, h.size, h.trueSize), std::make_tuple(0, 0, 0, 0)) << i;
            EXPECT_EQ(h.crc32.str(), "") << i;
            EXPECT_TRUE(a.Runs(i).empty()) << i;
        }
        // The group before it keeps its value.
        EXPECT_EQ(a.Header(last - 1).crc32.str(), "crc" + std::to_string(last - 1));
        EXPECT_EQ(a.Runs(last - 1).size(), 2u);
    }
}

// Chunks are made as the contents reach them, not for the capacity ahead: a group taken
// across the end of the last chunk made (within the capacity, where no growth step runs)
// must make the next one, and a slot of the capacity never reached holds nothing to clear.
TEST(TaaBLOBHeadersArray, GroupsTakenAcrossTheLastChunkMadeLieInMadeChunks) {
    constexpr int32_t chunk = TaaBLOBHeadersArray::chunkEntries;
    struct TCase {
        int32_t contents, fields;
    };
    const TCase cases[] = {{chunk - 1, 1}, {chunk - 1, 3}, {chunk - 2, 3}, {chunk, 2}, {2 * chunk - 1, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("contents " + std::to_string(c.contents) + ", fields " + std::to_string(c.fields));
        TaaBLOBHeadersArray a(1);
        a.SetSize(c.contents);
        ASSERT_GE(a.AllocItemCount, c.contents + c.fields); // the fast path, without growth
        const int32_t capacity = a.AllocItemCount;
        GiveParts(a, c.contents - 1, 5, 2);
        ASSERT_EQ(a.TakeGroup(c.fields), c.contents);
        EXPECT_EQ(a.AllocItemCount, capacity);
        for (int32_t i = c.contents; i < c.contents + c.fields; ++i) {
            EXPECT_EQ(a.Header(i).numParts, 0) << i;
            EXPECT_EQ(a.Header(i).crc32.str(), "") << i;
            EXPECT_TRUE(a.Runs(i).empty()) << i;
            GiveParts(a, i, i, 2); // the sanitizer reports a write outside a chunk
        }
        a.ClearParts(capacity - 1);
        EXPECT_EQ(a.Runs(c.contents - 1).size(), 2u);
        TaaBLOBHeadersArray copy(a);
        EXPECT_EQ(copy.Runs(c.contents + c.fields - 1).size(), 2u);
    }
}

TEST(TaaBLOBPartsArray, GrowsOneSlotAndAppendsFromItself) {
    TaaBLOBPartsArray a(0);
    a.Append({1, 2});
    a.Append({3, 4});
    EXPECT_EQ(a.AllocItemCount, 2);
    a.AppendFrom(a.Items, a.ItemCount); // own storage as the source
    ASSERT_EQ(a.ItemCount, 4);
    EXPECT_EQ(a.Items[2].blockNumber, 1);
    EXPECT_EQ(a.Items[3].blockCount, 4);
    a.Insert(0, {9, 9});
    a.Delete(4);
    EXPECT_EQ(a.Items[0].blockNumber, 9);
    EXPECT_EQ(a.Items[3].blockNumber, 1);
    a.SetSize(0);
    EXPECT_EQ(a.AllocBy, 1);
    a.Append({5, 5});
    EXPECT_EQ(a.AllocItemCount, 1);
}

TEST(TaaList, ClearReleasesEveryItemOnceAndSkipsNil) {
    TaaList list;
    list.Add(TaaList::AllocItem(16));
    list.Add(nullptr);
    list.Add(TaaList::AllocItem(32));
    void* kept = list.Extract(2);
    EXPECT_EQ(list.Count(), 2);
    list.Clear(); // the sanitizer reports a double or missing release
    EXPECT_EQ(list.Count(), 0);
    std::free(kept);
    list.Add(TaaList::AllocItem(8)); // released by the destructor
}
