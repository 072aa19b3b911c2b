// Indexes over the real record page cache in its one-record-page mode (25 pages): the
// build, search and maintenance must pin what they hold while other pages are loaded,
// and release every pin.
#include "engine/table/index/TableIndex.h"

#include "engine/storage/stores/AbstractFile.h"
#include "platform/Random.h"
#include "tests/support/TableFilesTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zam;
using namespace zam::testutil;

namespace {

// The clock stands still at 5000, so code that measures time through this source sees none pass.
class TTicks : public TTickSource {
public:
    uint32_t GetTickCount() const override { return 5000; }
};

class TMemory : public TMemoryStatusSource {
public:
    // 1 << 40 bytes is 1 TiB, a fixed figure, so the free memory of the machine running the test
    // does not enter through this source.
    uint64_t AvailablePhysicalMemory() const override { return uint64_t(1) << 40; }
};

// A table of (name, n) records in a memory record file, reached through the cache.
class TCachedTable : public TRecordCacheHost {
public:
    // The order matters: the field headers come before UpdateLayout, the layout before the record
    // images that are sized by it, and the file and record count before the cache that reads
    // through this host.
    explicit TCachedTable(int32_t records) {
        headers.tableHeader.sequenceName.assign("id");
        for (auto [name, type, size] : {std::tuple{"name", ftString, 9}, std::tuple{"n", ftInteger, 4}}) {
            FieldHeaderType f;
            f.name.assign(name);
            f.fieldType = type;
            f.size = size;
            headers.fieldHeaders.push_back(f);
        }
        headers.UpdateLayout();
        std::vector<uint8_t> bytes(size_t(headers.layout.tableHeaderSize), 0);
        // Record position r gets id r + 1, so a table of 400 starts with ids 1 to 400.
        for (int32_t r = 0; r < records; ++r) {
            std::vector<uint8_t> image = Image(r + 1);
            bytes.insert(bytes.end(), image.begin(), image.end());
        }
        headers.tableHeader.recordCount = records;
        file = MemoryFile(bytes, "t.dat");
        cache = std::make_unique<TaaRecordsArray>(this, true, ticks, memory);
    }

    // Five names and three values of n make only 15 pairs, so a table of hundreds of records is
    // full of equal keys. "Alpha" and "alpha" differ by case alone, which separates a
    // case-sensitive index from an insensitive one. Though const, each call advances the shared
    // random sequence.
    std::vector<uint8_t> Image(int32_t id) const {
        static const char* const names[] = {"delta", "Alpha", "alpha", "charlie", "Bravo"};
        std::vector<uint8_t> image(size_t(headers.layout.recInfoBufferSize), 0);
        TRecordSlot slot(headers.layout, image);
        slot.SetRecordId(id);
        const char* name = names[Random(5)];
        // The longest name, "charlie", takes 8 bytes with its terminator and fits the field's size
        // of 9; the rest stays zero.
        std::memcpy(slot.FieldData(0).data(), name, std::strlen(name) + 1);
        int32_t n = Random(3);
        std::memcpy(slot.FieldData(1).data(), &n, 4);
        // About one name in six is null, with its text left in the slot: a null key has to be told
        // by the flag, not by empty bytes.
        if (Random(6) == 0)
            slot.SetNull(0, true);
        return image;
    }

    // The record file stands in for the write-behind log: a page dropped from the cache
    // is read back with what was written.
    void WriteSlot(int32_t recNo, const uint8_t* image) {
        file->SetPosition(int32_t(headers.layout.SlotOffset(recNo)));
        file->WriteBuffer(image, headers.layout.recInfoBufferSize);
    }

    // Counts pages, not locks: a page locked twice adds one. Page entries that are null are
    // skipped.
    int32_t PinnedPages() const {
        int32_t pinned = 0;
        for (const auto& page : cache->RecordPage)
            pinned += page && page->LockCount > 0;
        return pinned;
    }

    int32_t RecInfoBufferSize() const override { return headers.layout.recInfoBufferSize; }
    int32_t RecordCount() const override { return headers.tableHeader.recordCount; }
    int32_t TableHeaderSize() const override { return headers.layout.tableHeaderSize; }
    TAbstractFile* TableFile() override { return file.get(); }
    void OpenFilesForDesigning() override {}
    void CloseFilesForDesigning() override {}
    bool Encrypted() const override { return false; }
    void ChangeBufferEncryption(uint8_t*, uint8_t) override {}
    // The host offers 1000 records a page, but the budget below holds only 25 records, and the
    // test asserts that the cache settles on one record a page.
    int32_t PageRecordCount() const override { return 1000; }
    TaaBufferLogArray* BufferLog() override { return nullptr; }
    // 25 one-record pages: every walk loads pages while it holds others.
    int64_t CacheBudget() const override { return 25 * int64_t(headers.layout.recInfoBufferSize); }

    // Members are destroyed in reverse order, so the cache goes first, while the file, headers and
    // both sources it was built with still exist.
    TTicks ticks;
    TMemory memory;
    TTableFileHeaders headers;
    std::unique_ptr<TMemoryFile> file;
    std::unique_ptr<TaaRecordsArray> cache;
};

// The same records copied into memory slots, for the expected arrays.
std::unique_ptr<TMemoryRecordSlots> CopyOf(TCachedTable& t) {
    // Each record is appended before the next is fetched, since with 25 pages a later fetch may
    // drop the page an earlier pointer led into.
    auto slots = std::make_unique<TMemoryRecordSlots>(t.headers.layout.recInfoBufferSize);
    for (int32_t r = 0; r < t.RecordCount(); ++r)
        slots->Append(t.cache->GetRecordDataPtr(r));
    return slots;
}

std::vector<int32_t> ArrayOf(const TIndexList& list, int32_t n) { return list.EntryList(n); }

} // namespace

// Checks the indexes twice against ones built over plain memory slots: after the build entry by
// entry, and after 300 random writes by key. Both rounds, without key copies and with the default
// limit, start from the same seed.
TEST(TableIndexCache, BuildsSearchesAndMaintainsThroughOneRecordPages) {
    for (int32_t keyCopyLimit : {0, int32_t(TIndexKeyMirror::defaultKeySizeLimit)}) {
        SCOPED_TRACE(keyCopyLimit);
        RandSeed = 4242;
        TCachedTable t(400);
        // These three checks guard the premise: with larger pages or more of them, the walks would
        // seldom load a page while holding another.
        ASSERT_FALSE(t.cache->bLargePagesMode);
        ASSERT_EQ(t.cache->PageCount, 25);
        ASSERT_EQ(t.cache->PageRecordCount, 1);
        TCachedRecordSlotSource source(t.cache, t.headers.tableHeader.recordCount);
        TIndexList list(t.headers, source, t.ticks);
        list.KeyCopyLimit = keyCopyLimit;
        list.CreateAutoIndexes(false);
        list.CompactSortBudget = 0; // keys read from the cached records, the pivot pinned
        list.AddIndex("byName", "name;n", 0, "n", "");
        list.CompactSortBudget = uint64_t(1) << 30;
        list.AddIndex("byNameCI", "name", ixCaseInsensitive, "", "");
        EXPECT_EQ(t.PinnedPages(), 0);

        auto copy = CopyOf(t);
        // Takes over the index definitions but rebuilds the entries from the copy. The arrays must
        // match exactly, so records with equal keys have to come out in the same order from both
        // sources.
        TIndexList expected(t.headers, *copy, t.ticks);
        expected.Load(list.indexHeaderList, {});
        expected.UpdateAllIndexes();
        for (int32_t i = 0; i < list.Count(); ++i)
            EXPECT_EQ(ArrayOf(list, i), ArrayOf(expected, i)) << i;

        // Looks up records 0, 37, ... 370. The position found must hold r itself, not just another
        // record with an equal key.
        for (int32_t r = 0; r < 400; r += 37)
            EXPECT_EQ((*list.indexes[1])[list.aaFindIndexValue(1, r, -1)], r);

        // Writes as the record writer makes them, through the cache.
        for (int step = 0; step < 300; ++step) {
            // Starting at 400 and changing by at most one a step, the count stays between 100 and
            // 700, so Random(count) has a record to pick and a delete has a last one to move.
            int32_t count = t.RecordCount();
            int op = Random(3);
            if (op == 0) {
                // New ids run from 10000 and those of updates from 20000, clear of the first 400
                // and of each other, which keeps ids unique for the check of index 0.
                std::vector<uint8_t> image = t.Image(10000 + step);
                list.PrepareIndexesForWrite();
                t.WriteSlot(count, image.data());
                t.cache->Append(image.data());
                t.headers.tableHeader.recordCount = count + 1;
                // The record is already in the cache and counted here; its position is the old
                // count.
                list.AddRecordToIndexes(image.data(), count, 1, list.IsUpdateIndexesNowRecommended());
            } else if (op == 1) {
                int32_t recPos = Random(count);
                std::vector<uint8_t> image = t.Image(20000 + step);
                list.PrepareIndexesForWrite();
                // The indexes are updated while the cache still holds the old record, whose keys
                // lead to the entries to move; the new keys come from the image.
                list.UpdateRecordInIndexes(image.data(), recPos, 1, list.IsUpdateIndexesNowRecommended());
                std::memcpy(t.cache->GetRecordDataPtr(recPos), image.data(), image.size());
                t.WriteSlot(recPos, image.data());
            } else {
                int32_t recPos = Random(count);
                list.PrepareIndexesForWrite();
                // Also runs before the record is overwritten, as its keys are still needed to find
                // its entries.
                list.DeleteRecordFromIndexes(recPos, 1, list.IsUpdateIndexesNowRecommended());
                // The last record fills the gap: deleting 10 of 400 puts record 399 in slot 10 and
                // leaves 399 records. Deleting the last one writes it onto itself.
                std::vector<uint8_t> last(t.cache->GetRecordDataPtr(count - 1),
                                          t.cache->GetRecordDataPtr(count - 1) + t.RecInfoBufferSize());
                t.WriteSlot(recPos, last.data());
                t.headers.tableHeader.recordCount = count - 1;
                t.cache->Delete(recPos);
            }
            // Checked after every write, so a leaked pin is reported at the step that left it.
            ASSERT_EQ(t.PinnedPages(), 0) << "step " << step;
        }
        list.CheckAllIndexes();
        copy = CopyOf(t);
        TIndexList fresh(t.headers, *copy, t.ticks);
        fresh.Load(list.indexHeaderList, {});
        fresh.UpdateAllIndexes();
        EXPECT_EQ(ArrayOf(list, 0), ArrayOf(fresh, 0)); // record ids are unique: one order
        for (int32_t i = 1; i < list.Count(); ++i) {
            // Maintenance may leave equal keys in another order than a fresh build, so the two
            // arrays are compared by the keys of their records, not by record number.
            TIndexKeyCompare keys = list.KeyCompare(i);
            auto kept = ArrayOf(list, i);
            auto built = ArrayOf(fresh, i);
            ASSERT_EQ(kept.size(), built.size());
            for (size_t k = 0; k < kept.size(); ++k)
                ASSERT_EQ(keys.Compare(copy->Slot(kept[k]), copy->Slot(built[k])), 0) << i << " at " << k;
        }
        EXPECT_EQ(t.PinnedPages(), 0);
    }
}

// A scan reads every record once, in runs that grow from a few KiB, from the cache and
// from memory slots alike; a run never reaches past the table's end.
TEST(TableIndexCache, RunReaderGivesEveryRecordInOrder) {
    TCachedTable t(700);
    auto expected = CopyOf(t);
    const size_t slotSize = size_t(t.RecInfoBufferSize());
    TCachedRecordSlotSource cached(t.cache, t.headers.tableHeader.recordCount);
    // The casts give both sources one pointer type, which the braced list needs.
    for (TRecordSlotSource* source : {static_cast<TRecordSlotSource*>(&cached), static_cast<TRecordSlotSource*>(expected.get())})
        for (int32_t runBytes : {1, 3 * int32_t(slotSize), 256 * 1024}) {
            // The run sizes cover less than one record, exactly three records, and 256 KiB.
            TRecordRunReader reader(*source, runBytes);
            // The step depends on r, giving 0, 1, 3, 4, 6, 7 and so on up to 699: the reader is
            // asked for neighbours and across gaps of one record.
            for (int32_t r = 0; r < 700; r += 1 + r % 3)
                ASSERT_EQ(std::memcmp(reader.Record(r), expected->Slot(r), slotSize), 0)
                    << "record " << r << ", runs of " << runBytes << " bytes";
            // 700 is the first position past the end.
            EXPECT_THROW(reader.Record(700), Exception);
        }
    EXPECT_EQ(t.PinnedPages(), 0);
}
