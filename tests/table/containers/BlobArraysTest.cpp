#include "engine/table/containers/BlobArrays.h"
#include "engine/table/containers/TaaList.h"

#include <gtest/gtest.h>

using namespace zam;

namespace {
void GiveParts(TaaBLOBHeadersArray& a, int32_t item, int32_t firstBlock, int32_t runs) {
    a.Headers[size_t(item)].numParts = runs;
    a.Headers[size_t(item)].size = runs * 10;
    a.Headers[size_t(item)].position = item;
    a.Headers[size_t(item)].crc32.assign("crc" + std::to_string(item));
    for (int32_t r = 0; r < runs; ++r)
        a.Parts[size_t(item)].push_back({firstBlock + r, 1});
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

// A table emptied to be filled again grows back in the memory it had, and what grows
// back is empty: no header or run of a value stored before the emptying.
TEST(TaaBLOBHeadersArray, EmptiedArrayRefillsItsOwnStorageWithEmptySlots) {
    TaaBLOBHeadersArray a(0);
    a.SetSize(50000);
    for (int32_t i = 0; i < 50000; i += 999)
        GiveParts(a, i, i, 2);
    const TaaBLOBHeader* headers = a.Headers.data();
    const TaaBLOBPartList* parts = a.Parts.data();
    a.SetSize(0);
    EXPECT_EQ(a.AllocItemCount, 0);
    a.SetSize(50000);
    EXPECT_EQ(a.Headers.data(), headers);
    EXPECT_EQ(a.Parts.data(), parts);
    for (int32_t i = 0; i < 50000; i += 999) {
        EXPECT_EQ(a.Headers[size_t(i)].numParts, 0);
        EXPECT_EQ(a.Headers[size_t(i)].position, 0);
        EXPECT_EQ(a.Headers[size_t(i)].crc32.str(), "");
        EXPECT_TRUE(a.Parts[size_t(i)].empty());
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
        EXPECT_EQ(a.Headers[size_t(i)].position, former[i]);
        ASSERT_EQ(a.Parts[size_t(i)].size(), size_t(former[i] + 1));
        EXPECT_EQ(a.Parts[size_t(i)][0].blockNumber, former[i] * 100);
    }
    EXPECT_THROW(a.Delete(2, 2), Exception);
}

TEST(TaaBLOBHeadersArray, ClearPartsKeepsPositionAndCheck) {
    TaaBLOBHeadersArray a(2);
    GiveParts(a, 1, 50, 3);
    a.Headers[1].trueSize = 99;
    a.ClearParts(1);
    EXPECT_EQ(a.Headers[1].numParts, 0);
    EXPECT_EQ(a.Headers[1].size, 0);
    EXPECT_EQ(a.Headers[1].trueSize, 0);
    EXPECT_TRUE(a.Parts[1].empty());
    EXPECT_EQ(a.Headers[1].position, 1);
    EXPECT_EQ(a.Headers[1].crc32.str(), "crc1");
}

TEST(TaaBLOBHeadersArray, SlotsComingBackIntoUseCarryNoOldRuns) {
    TaaBLOBHeadersArray a(3);
    GiveParts(a, 2, 7, 2);
    a.SetSize(2); // storage kept: within the shrink threshold
    a.SetSize(3);
    EXPECT_TRUE(a.Parts[2].empty());
    EXPECT_EQ(a.Headers[2].numParts, 0);
    EXPECT_EQ(a.Headers[2].size, 0);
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
