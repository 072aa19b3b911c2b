#include "engine/storage/stores/AbstractFile.h"
#include "engine/table/cache/RecordCache.h"
#include "engine/table/cache/WriteBehindLog.h"
#include "tests/support/TableFilesTestUtil.h"
#include "tests/support/ErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace zam;
using zam::test::ErrorOf;
using namespace zam::testutil;

namespace {

class TTestTicks : public TTickSource {
public:
    uint32_t now = 10000;
    uint32_t GetTickCount() const override { return now; }
};

class TTestMemory : public TMemoryStatusSource {
public:
    uint64_t bytes = uint64_t(1) << 40;
    uint64_t AvailablePhysicalMemory() const override { return bytes; }
};

constexpr int32_t slotSize = 40;
constexpr int32_t headerSize = 64;
// Budgets: 50 pages of 334 records (the default page setting) hold 16,700 records;
// 25 slots give 25 one-record pages once the table does not fit.
constexpr int64_t fiftyLargePages = int64_t(50) * 334 * slotSize;
constexpr int64_t twentyFiveSlots = int64_t(25) * slotSize;
constexpr uint8_t cipherMask = 0x5A;

// A slot image that names its record: the number in the first 4 bytes, a tag after.
std::vector<uint8_t> RecordImage(int32_t recordNo, uint8_t tag = 0) {
    TBytes b(slotSize);
    b.i32(0, recordNo).u8(4, tag).u8(slotSize - 1, 0xC3);
    return b.vec();
}

// The table manager as far as the cache sees it: a record file in memory, a real
// write-behind log, and a toy cipher (xor) so that deciphering can be observed.
class TTestTable : public TRecordCacheHost {
public:
    TTestTable(int32_t records, bool encrypted = false) : count(records), encrypted(encrypted) {
        std::vector<uint8_t> bytes(size_t(headerSize) + size_t(records) * slotSize, 0xEE);
        for (int32_t k = 0; k < records; ++k) {
            std::vector<uint8_t> image = Stored(RecordImage(k));
            std::copy(image.begin(), image.end(), bytes.begin() + headerSize + std::ptrdiff_t(k) * slotSize);
        }
        file = MemoryFile(bytes, "t.dat");
        log = std::make_unique<TaaBufferLogArray>(file.get(), nullptr, 0, headerSize, 0, ticks, memory);
    }

    // The image as file and log hold it.
    std::vector<uint8_t> Stored(std::vector<uint8_t> image) const {
        if (encrypted)
            for (uint8_t& b : image)
                b ^= cipherMask;
        return image;
    }

    // What the record writer does for a new last record.
    void AddRecord(TaaRecordsArray& cache, uint8_t tag = 0) {
        std::vector<uint8_t> image = RecordImage(count, tag);
        cache.Append(image.data());
        log->Append(Stored(image).data(), slotSize, count);
        ++count;
    }

    // What the record writer does for a delete: the last record moves into recordNo.
    void DeleteRecord(TaaRecordsArray& cache, int32_t recordNo) {
        int32_t last = count - 1;
        std::vector<uint8_t> moved(slotSize);
        std::memcpy(moved.data(), cache.GetRecordDataPtr(last), slotSize);
        --count;
        if (recordNo < last)
            log->Append(Stored(moved).data(), slotSize, recordNo);
        cache.Delete(recordNo);
    }

    int32_t RecInfoBufferSize() const override { return slotSize; }
    int32_t RecordCount() const override { return count; }
    int32_t TableHeaderSize() const override { return headerSize; }
    TAbstractFile* TableFile() override { return filesOpen ? file.get() : nullptr; }
    void OpenFilesForDesigning() override {
        ++designOpens;
        filesOpen = true;
    }
    void CloseFilesForDesigning() override { filesOpen = false; }
    bool Encrypted() const override { return encrypted; }
    void ChangeBufferEncryption(uint8_t* buffer, uint8_t mode) override {
        EXPECT_EQ(mode, 0);
        ++deciphered;
        for (int32_t i = 0; i < slotSize; ++i)
            buffer[i] ^= cipherMask;
    }
    int32_t PageRecordCount() const override { return pageSetting; }
    TaaBufferLogArray* BufferLog() override { return log.get(); }
    int64_t CacheBudget() const override { return budget; }

    TTestTicks ticks;
    TTestMemory memory;
    int32_t count;
    bool encrypted;
    int32_t pageSetting = 1000;
    int64_t budget = fiftyLargePages;
    bool filesOpen = true;
    int designOpens = 0;
    int deciphered = 0;
    std::unique_ptr<TMemoryFile> file;
    std::unique_ptr<TaaBufferLogArray> log;
};

int32_t RecordNoOf(const uint8_t* image) { return I32At(std::span<const uint8_t>(image, 4), 0); }

std::unique_ptr<TaaRecordsArray> Cache(TTestTable& t, bool fastOpen = false) {
    return std::make_unique<TaaRecordsArray>(&t, fastOpen, t.ticks, t.memory);
}

bool IsCached(TaaRecordsArray& cache, int32_t recordNo) {
    try {
        TRecordPagePin pin(cache, recordNo);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

TEST(RecordCache, PageModesAtTheBoundarySizes) {
    struct Case {
        const char* what;
        int32_t records;
        int32_t pageSetting;
        int64_t budget;
        uint64_t memory;
        bool fastOpen;
        bool large;
        int32_t perPage;
        int32_t pages;
    } cases[] = {
        {"16,700 records fit 50 pages of 334", 16700, 1000, fiftyLargePages, uint64_t(1) << 40, false, true, 334, 50},
        {"16,701 records do not: pages of about 1 KiB", 16701, 1000, fiftyLargePages, uint64_t(1) << 40, false, false,
         25, 668},
        {"fast opening", 100, 1000, fiftyLargePages, uint64_t(1) << 40, true, false, 25, 668},
        {"an empty table", 0, 1000, fiftyLargePages, uint64_t(1) << 40, false, true, 334, 50},
        {"a third of the memory holds the table", 1000, 1000, fiftyLargePages, 3 * slotSize * 1000, false, true, 334,
         50},
        {"a third of the memory falls one record short", 1001, 1000, fiftyLargePages, 3 * slotSize * 1000, false,
         false, 25, 40},
        {"setting -1 gives 1000 per page", 50000, -1, 50 * 1000 * slotSize, uint64_t(1) << 40, false, true, 1000, 50},
        {"50 pages of 1000 are the most", 50001, -1, 50 * 1000 * slotSize, uint64_t(1) << 40, false, false, 25, 2000},
        {"a negative setting still gives whole pages", 10, -5, fiftyLargePages, uint64_t(1) << 40, false, true, 1,
         16700},
        {"a budget of 25 slots gives 25 one-record pages", 100, 1000, twentyFiveSlots, uint64_t(1) << 40, false, false,
         1, 25},
        {"a smaller budget still gives 25 pages", 100, 1000, 10 * slotSize, uint64_t(1) << 40, false, false, 1, 25},
        {"a larger budget gives more pages of the same size", 110000, 1000, 1000 * 1000, uint64_t(1) << 40, false,
         false, 25, 1000},
    };
    for (const Case& c : cases) {
        TTestTable t(c.records);
        t.pageSetting = c.pageSetting;
        t.budget = c.budget;
        t.memory.bytes = c.memory;
        auto cache = Cache(t, c.fastOpen);
        EXPECT_EQ(cache->bLargePagesMode, c.large) << c.what;
        EXPECT_EQ(cache->PageCount, c.pages) << c.what;
        EXPECT_EQ(cache->PageRecordCount, c.perPage) << c.what;
        if (!c.large) { // small pages stay within the budget (or 25 slots)
            EXPECT_LE(int64_t(cache->PageCount) * cache->PageRecordCount * slotSize,
                      std::max<int64_t>(std::min<int64_t>(c.budget, int64_t(c.memory / 3)), twentyFiveSlots))
                << c.what;
        }
        if (c.records > 0) {
            EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(c.records - 1)), c.records - 1) << c.what;
            EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(c.records / 2)), c.records / 2) << c.what;
        }
    }
}

// Reading a table many times the budget: the pages made never pass the page count,
// the records read stay right, and the most recently used pages stay cached.
TEST(RecordCache, ATableLargerThanTheBudgetIsReadWithinIt) {
    TTestTable t(20000);
    t.budget = 100 * 25 * slotSize; // 100 pages of 25 records
    auto cache = Cache(t);
    ASSERT_FALSE(cache->bLargePagesMode);
    ASSERT_EQ(cache->PageCount, 100);
    for (int32_t pass = 0; pass < 2; ++pass)
        for (int32_t r = 0; r < 20000; r += 7)
            ASSERT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
    int32_t made = 0;
    for (const auto& page : cache->RecordPage)
        made += page != nullptr;
    EXPECT_EQ(made, 100);
    EXPECT_EQ(cache->MappedPageCount(), 100);
    EXPECT_TRUE(IsCached(*cache, 19999 - 7));
    EXPECT_FALSE(IsCached(*cache, 0));
    // A hot record touched between the others' reads is never the one that goes.
    for (int32_t r = 0; r < 20000; r += 7) {
        ASSERT_EQ(RecordNoOf(cache->GetRecordDataPtr(5000)), 5000);
        ASSERT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
    }
    EXPECT_TRUE(IsCached(*cache, 5000));
}

TEST(RecordCache, LoadsFromTheLogFirstAndDeciphersEveryImage) {
    TTestTable t(1000, true);
    std::vector<uint8_t> newer = RecordImage(7, 0x99);
    t.log->Append(t.Stored(newer).data(), slotSize, 7);
    auto cache = Cache(t);
    EXPECT_EQ(std::vector<uint8_t>(cache->GetRecordDataPtr(7), cache->GetRecordDataPtr(7) + slotSize), newer);
    EXPECT_EQ(std::vector<uint8_t>(cache->GetRecordDataPtr(6), cache->GetRecordDataPtr(6) + slotSize),
              RecordImage(6));
    // Only the page read for them (the first, of 334) was read, each image once.
    EXPECT_EQ(t.deciphered, 334);
    // The short last page (records 668..999) reads right when it is reached.
    EXPECT_EQ(std::vector<uint8_t>(cache->GetRecordDataPtr(999), cache->GetRecordDataPtr(999) + slotSize),
              RecordImage(999));
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(668)), 668);
    EXPECT_EQ(ErrorOf([&] { cache->GetRecordDataPtr(1000); }), "TRecordsPage.GetRecordPtr - Cannot find record");
    EXPECT_EQ(t.deciphered, 334 + (1000 - 2 * 334));
}

// Pages a fetch reads while the log holds changes are read for change (records are being
// edited, and a store that journals may keep what it read as their originals), but only in
// a table larger than the budget, whose edits each read their record's page, and only from
// a file whose writes gain by it: never in one that fits, never with nothing logged, never
// for a read-ahead, never from a file written in place. The images are right either way,
// and the log learns of the records read for change.
TEST(RecordCache, OnlyAnEditedTableLargerThanTheBudgetReadsPagesForChange) {
    class TCountingFile : public TMemoryFile {
    public:
        explicit TCountingFile(bool saves) : TMemoryFile(nullptr, "t.dat", false, false), saves_(saves) {}
        void ReadBufferForChange(void* Buffer, int32_t Count) override {
            ++forChange;
            TMemoryFile::ReadBufferForChange(Buffer, Count);
        }
        bool ReadsForChangeSaveWork() override { return saves_; }
        int forChange = 0;

    private:
        bool saves_;
    };
    struct TCase {
        const char* what;
        int64_t budget;
        bool logged;
        bool readAhead;
        bool saves;   // the file's writes gain by reads for change
        int expected; // reads for change of the three records fetched
        // The log's count limit after the fetches: its scattered entries gather past
        // MaxItems (3) until as many records were read for change.
        int64_t itemLimit;
    };
    const TCase cases[] = {
        {"larger than the budget, edits logged", twentyFiveSlots, true, false, true, 3, 3},
        {"larger than the budget, nothing logged", twentyFiveSlots, false, false, true, 0, 3},
        {"larger than the budget, edits logged, read ahead", twentyFiveSlots, true, true, true, 0, 60},
        {"within the budget, edits logged", fiftyLargePages, true, false, true, 0, 60},
        {"larger than the budget, edits logged, file written in place", twentyFiveSlots, true, false, false, 0, 60},
    };
    const int32_t fetched[] = {100, 700, 1500};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTestTable t(2000);
        auto counting = std::make_unique<TCountingFile>(c.saves);
        counting->Open(true);
        std::vector<uint8_t> bytes = Contents(*t.file);
        counting->WriteBuffer(bytes.data(), int32_t(bytes.size()));
        t.file = std::move(counting);
        t.log = std::make_unique<TaaBufferLogArray>(t.file.get(), nullptr, 0, headerSize, 0, t.ticks, t.memory);
        t.budget = c.budget;
        t.log->MaxItems = 3;
        t.log->SpreadSlots = 100; // the table spans twenty times as many
        if (c.logged) {
            t.log->Append(t.Stored(RecordImage(1999, 0x66)).data(), slotSize, 1999);
            t.log->Append(t.Stored(RecordImage(5, 0x77)).data(), slotSize, 5);
        }
        auto cache = Cache(t);
        if (c.readAhead) {
            EXPECT_EQ(cache->ReadAhead(fetched), 3);
        }
        for (int32_t r : fetched)
            EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
        EXPECT_EQ(std::vector<uint8_t>(cache->GetRecordDataPtr(5), cache->GetRecordDataPtr(5) + slotSize),
                  c.logged ? RecordImage(5, 0x77) : RecordImage(5));
        EXPECT_EQ(static_cast<TCountingFile&>(*t.file).forChange, c.expected);
        EXPECT_EQ(t.log->ItemLimit(), c.itemLimit);
    }
}

TEST(RecordCache, ClosedFilesAreOpenedForTheReadAndClosedAgain) {
    TTestTable t(10);
    t.filesOpen = false;
    auto cache = Cache(t);
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(3)), 3);
    EXPECT_EQ(t.designOpens, 1);  // one page holds the whole table
    EXPECT_FALSE(t.filesOpen);
}

TEST(RecordCache, PinLimitAndItsError) {
    TTestTable t(100);
    t.budget = twentyFiveSlots;
    auto cache = Cache(t, true);  // 25 one-record pages
    for (int32_t r = 0; r < 25; ++r) {
        cache->GetRecordDataPtr(r);
        cache->LockRecordPage(r);
    }
    EXPECT_EQ(ErrorOf([&] { cache->GetRecordDataPtr(50); }), "TaaRecordsArray.GetPageToUse - There are no free pages.");
    EXPECT_EQ(ErrorOf([&] { t.AddRecord(*cache); }), "TaaRecordsArray.GetPageToUse - There are no free pages.");
    for (int32_t r = 0; r < 25; ++r)  // the pinned images stayed
        EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
    cache->UnlockRecordPage(10);
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(50)), 50);
    EXPECT_FALSE(IsCached(*cache, 10));
    EXPECT_EQ(ErrorOf([&] { cache->LockRecordPage(10); }), "TaaRecordsArray.LockRecordPage - Page is already unloaded.");
    EXPECT_EQ(ErrorOf([&] { cache->UnlockRecordPage(77); }),
              "TaaRecordsArray.UnlockRecordPage - Page is already unloaded.");
}

TEST(RecordCache, ReadAfterInsertReturnsTheRightRecord) {
    // Small pages by size: the insert loads the end page and, finding it full, makes
    // the next one; the old end page is then an ordinary page that 24 reads reuse, and
    // its old number must not stay mapped.
    TTestTable t(16701);
    t.budget = twentyFiveSlots;
    auto cache = Cache(t);
    ASSERT_FALSE(cache->bLargePagesMode);
    ASSERT_EQ(cache->PageRecordCount, 1);
    t.AddRecord(*cache, 0x11);
    for (int32_t r = 0; r < 24; ++r)
        ASSERT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(16700)), 16700);
    const uint8_t* added = cache->GetRecordDataPtr(16701);
    EXPECT_EQ(RecordNoOf(added), 16701);
    EXPECT_EQ(added[4], 0x11);
    // Every cached page appears in the map exactly once, with its own slot.
    int32_t cached = 0;
    for (int32_t slot = 0; slot < int32_t(cache->RecordPage.size()); ++slot) {
        const auto& page = cache->RecordPage[size_t(slot)];
        if (!page || page->PageNo == -1)
            continue;
        ++cached;
        EXPECT_EQ(cache->FindPage(page->PageNo), slot);
    }
    EXPECT_EQ(cache->MappedPageCount(), cached);
}

TEST(RecordCache, ReuseTakesTheLeastRecentlyUsedPage) {
    TTestTable t(100);
    t.budget = twentyFiveSlots;
    auto cache = Cache(t, true);
    for (int32_t r = 0; r < 25; ++r)
        cache->GetRecordDataPtr(r);
    // The page used longest ago goes.
    cache->GetRecordDataPtr(60);
    EXPECT_FALSE(IsCached(*cache, 0));
    EXPECT_TRUE(IsCached(*cache, 1));

    // Record 1 is touched again: record 2's page is now the one used longest ago.
    cache->GetRecordDataPtr(1);
    cache->GetRecordDataPtr(61);
    EXPECT_TRUE(IsCached(*cache, 1));
    EXPECT_FALSE(IsCached(*cache, 2));
    EXPECT_TRUE(IsCached(*cache, 3));
    EXPECT_TRUE(IsCached(*cache, 60));
}

TEST(RecordCache, EmptyTableFirstAppendFillsPageZero) {
    TTestTable t(0);
    auto cache = Cache(t);
    EXPECT_EQ(ErrorOf([&] { cache->GetRecordDataPtr(0); }), "TRecordsPage.GetRecordPtr - Cannot find record");
    t.AddRecord(*cache, 0x21);
    EXPECT_EQ(cache->RecordPage[size_t(cache->EndPageIndex)]->PageNo, 0);
    EXPECT_EQ(cache->GetRecordDataPtr(0)[4], 0x21);
}

TEST(RecordCache, AppendingToAFullEndPageStartsTheNextPage) {
    TTestTable t(3);
    t.pageSetting = 6;  // 3 records per page
    auto cache = Cache(t);
    cache->GetRecordDataPtr(0);
    const int32_t oldEnd = cache->FindPage(0);  // read as an ordinary page
    ASSERT_NE(oldEnd, -1);
    t.AddRecord(*cache, 0x31);
    EXPECT_NE(cache->EndPageIndex, oldEnd);
    EXPECT_EQ(cache->RecordPage[size_t(cache->EndPageIndex)]->PageNo, 1);
    EXPECT_EQ(cache->FindPage(0), oldEnd);  // the full page stays cached, not read again
    EXPECT_EQ(cache->RecordPage[size_t(oldEnd)]->RecordCount, 3);
    EXPECT_EQ(cache->GetRecordDataPtr(3)[4], 0x31);
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(2)), 2);
}

// A bulk load reuses the pages its appends filled once they hold an eighth of the
// budget (here 6 of the 50 pages), instead of growing the cache by a page for every
// few records; a pinned page stays, and every record reads back from log or file.
TEST(RecordCache, AppendsReuseTheirOldestPagesOnceTheyHoldTheirShare) {
    TTestTable t(0);
    auto cache = Cache(t);
    ASSERT_TRUE(cache->bLargePagesMode);
    ASSERT_EQ(cache->PageCount, 50);
    const int32_t perPage = cache->PageRecordCount;
    for (int32_t r = 0; r < 20 * perPage; ++r) {
        t.AddRecord(*cache, r == perPage ? 0x71 : uint8_t(r));
        if (r == perPage)
            cache->LockRecordPage(r); // the first page the appends made
    }
    EXPECT_LE(cache->RecordPage.size(), 8u);
    EXPECT_LE(cache->MappedPageCount(), 8);
    EXPECT_TRUE(cache->bLargePagesMode);
    EXPECT_FALSE(cache->bAllPagesAllocated);
    EXPECT_TRUE(IsCached(*cache, perPage)); // pinned
    EXPECT_FALSE(IsCached(*cache, 2 * perPage));
    cache->UnlockRecordPage(perPage);
    for (int32_t r : {0, 1, perPage, 2 * perPage, 19 * perPage - 1, 20 * perPage - 1}) {
        const uint8_t* image = cache->GetRecordDataPtr(r);
        EXPECT_EQ(RecordNoOf(image), r);
        EXPECT_EQ(image[4], r == perPage ? 0x71 : uint8_t(r));
    }
    // Written and read back from the file the same.
    t.log->FlushBuffers();
    for (int32_t r = 0; r < 20 * perPage; r += perPage / 2 + 1)
        EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
}

TEST(RecordCache, DeletingMovesTheLastRecord) {
    TTestTable t(7);
    t.pageSetting = 6;  // 3 records per page: pages 0, 1 and the end page 2 with record 6
    auto cache = Cache(t);
    cache->GetRecordDataPtr(1);
    t.DeleteRecord(*cache, 1);  // cached page: the image moves in memory; page 2 empties
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(1)), 6);
    EXPECT_EQ(cache->RecordPage[size_t(cache->EndPageIndex)]->PageNo, 1);
    EXPECT_EQ(ErrorOf([&] { cache->GetRecordDataPtr(6); }), "TRecordsPage.GetRecordPtr - Cannot find record");

    t.DeleteRecord(*cache, 5);  // the last record itself
    EXPECT_EQ(t.count, 5);
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(4)), 4);
    t.AddRecord(*cache, 0x41);
    EXPECT_EQ(cache->GetRecordDataPtr(5)[4], 0x41);
}

TEST(RecordCache, DeletingFromAnUncachedPageReadsTheMovedImageLater) {
    TTestTable t(100);
    t.budget = twentyFiveSlots;
    auto cache = Cache(t, true);
    ASSERT_FALSE(IsCached(*cache, 5));
    t.DeleteRecord(*cache, 5);
    ASSERT_FALSE(IsCached(*cache, 5));  // nothing was read for it
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(5)), 99);
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(98)), 98);
}

TEST(RecordCache, DeletingTheOnlyRecordKeepsPageZeroAsTheEmptyEndPage) {
    TTestTable t(1);
    auto cache = Cache(t);
    t.DeleteRecord(*cache, 0);
    const TRecordsPage& end = *cache->RecordPage[size_t(cache->EndPageIndex)];
    EXPECT_EQ(end.PageNo, 0);
    EXPECT_EQ(end.RecordCount, 0);
    t.AddRecord(*cache, 0x51);
    EXPECT_EQ(cache->GetRecordDataPtr(0)[4], 0x51);
}

TEST(RecordCache, ReusingAUsedLargePageSwitchesToSmallPagesOnceNothingIsPinned) {
    TTestTable t(150);
    t.pageSetting = 6;  // 50 pages of 3 hold exactly 150 records
    t.budget = 150 * slotSize;
    auto cache = Cache(t);
    for (int32_t r = 0; r < 150; r += 3)
        cache->GetRecordDataPtr(r);
    t.AddRecord(*cache);  // page 50 needs a slot: a used page is reused
    EXPECT_TRUE(cache->bLargePagesMode);
    EXPECT_TRUE(cache->bAllPagesAllocated);
    cache->GetRecordDataPtr(100);
    cache->LockRecordPage(100);
    t.AddRecord(*cache);
    EXPECT_TRUE(cache->bLargePagesMode);  // waits while a page is pinned
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(100)), 100);
    cache->UnlockRecordPage(100);
    t.AddRecord(*cache, 0x61);
    EXPECT_FALSE(cache->bLargePagesMode);
    EXPECT_EQ(cache->PageCount, 25);
    EXPECT_EQ(cache->PageRecordCount, 6); // the budget in 25 pages
    for (int32_t r : {0, 77, 149, 150, 151})
        EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
    EXPECT_EQ(cache->GetRecordDataPtr(152)[4], 0x61);
}

// A table whose header count grew past what the large pages hold (records written
// elsewhere) is read in small pages from the first read on, every record right.
TEST(RecordCache, AFirstReadAfterTheTableOutgrewTheLargePagesSwitchesToSmallPages) {
    TTestTable t(200);
    t.pageSetting = 6;  // 50 pages of 3 hold exactly 150 records
    t.budget = 150 * slotSize;
    t.count = 150;
    auto cache = Cache(t);
    ASSERT_TRUE(cache->bLargePagesMode);
    t.count = 200;
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(0)), 0);
    EXPECT_FALSE(cache->bLargePagesMode);
    for (int32_t r : {199, 150, 149, 77})
        EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
}

// A run copy gives every record as a fetch would: cached pages (here changed in memory
// only, so they differ from file and log), logged images and file images, deciphered,
// and takes no page of the cache.
TEST(RecordCache, RecordRunsGiveTheFetchedImagesAndTakeNoPages) {
    TTestTable t(3000, true);
    t.budget = int64_t(25) * 4 * slotSize;  // 25 pages of 4 records
    auto cache = Cache(t);
    ASSERT_FALSE(cache->bLargePagesMode);
    ASSERT_EQ(cache->PageRecordCount, 4);
    const std::vector<int32_t> changedInCache = {0, 1, 6, 1001, 2998};
    for (int32_t r : changedInCache)
        cache->GetRecordDataPtr(r)[4] = 0x77;
    t.log->Append(t.Stored(RecordImage(9, 0x55)).data(), slotSize, 9);
    t.log->Append(t.Stored(RecordImage(1500, 0x55)).data(), slotSize, 1500);
    t.DeleteRecord(*cache, 2000);  // the last record's image moves into an uncached page
    auto expected = [&](int32_t r) {
        uint8_t tag = r == 9 || r == 1500 ? 0x55 : 0;
        if (std::count(changedInCache.begin(), changedInCache.end(), r))
            tag = 0x77;
        return RecordImage(r == 2000 ? 2999 : r, tag);
    };
    const int32_t mapped = cache->MappedPageCount();

    struct Run {
        int32_t first, count;
    };
    for (Run run : {Run{0, 2999}, Run{1, 7}, Run{1499, 3}, Run{2995, 4}, Run{2000, 1}, Run{10, 0}}) {
        std::vector<uint8_t> copied(size_t(run.count) * slotSize);
        cache->CopyRecordRun(run.first, run.count, copied.data());
        for (int32_t k = 0; k < run.count; ++k)
            ASSERT_EQ(std::vector<uint8_t>(copied.begin() + k * slotSize, copied.begin() + (k + 1) * slotSize),
                      expected(run.first + k))
                << "record " << run.first + k;
    }
    EXPECT_EQ(cache->MappedPageCount(), mapped);
    for (int32_t r : changedInCache)
        EXPECT_TRUE(IsCached(*cache, r));
    std::vector<uint8_t> two(2 * slotSize);
    EXPECT_EQ(ErrorOf([&] { cache->CopyRecordRun(2998, 2, two.data()); }),
              "TRecordsPage.GetRecordPtr - Cannot find record");
}

// A read-ahead fills the pages of the records a walk will fetch with the images a fetch
// would give (log first, cached pages left as they are), deciphers only those pages
// (not the short gaps read through between them), stays within its share of the cache, keeps
// pinned pages, and reads nothing while the table fits the large pages.
TEST(RecordCache, ReadAheadGivesTheFetchedImagesWithinItsShareOfTheCache) {
    TTestTable t(3000, true);
    t.budget = int64_t(25) * 4 * slotSize;  // 25 pages of 4 records
    auto cache = Cache(t);
    ASSERT_EQ(cache->PageRecordCount, 4);
    ASSERT_EQ(cache->ReadAheadCapacity(), 18);
    for (int32_t r : {0, 1001})
        cache->GetRecordDataPtr(r)[4] = 0x77;
    t.log->Append(t.Stored(RecordImage(9, 0x55)).data(), slotSize, 9);
    t.log->Append(t.Stored(RecordImage(1500, 0x55)).data(), slotSize, 1500);
    auto tagOf = [](int32_t r) -> uint8_t { return r == 9 || r == 1500 ? 0x55 : (r == 0 || r == 1001 ? 0x77 : 0); };

    // Uncached pages 375, 2, 749, 500, 376 and 380 (377 to 379 read through, not kept).
    const std::vector<int32_t> walk = {1500, 9, 1001, 2999, 10, 2000, 1505, 1502, 11, 1521, 0};
    const int deciphered = t.deciphered;
    EXPECT_EQ(cache->ReadAhead(walk), int32_t(walk.size()));
    EXPECT_EQ(t.deciphered - deciphered, 6 * 4);
    for (int32_t r : walk) {
        ASSERT_TRUE(IsCached(*cache, r)) << r;
        EXPECT_EQ(std::vector<uint8_t>(cache->GetRecordDataPtr(r), cache->GetRecordDataPtr(r) + slotSize),
                  RecordImage(r, tagOf(r)))
            << r;
    }
    EXPECT_FALSE(IsCached(*cache, 1510)); // page 377, read through

    // A longer list: as far as 18 new pages (its first record's page is cached), the
    // pinned page kept.
    cache->LockRecordPage(0);
    std::vector<int32_t> far;
    for (int32_t r = 2; r < 3000; r += 97)
        far.push_back(r);
    const int32_t covered = cache->ReadAhead(far);
    EXPECT_EQ(covered, 19);
    for (int32_t k = 0; k < covered; ++k)
        EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(far[size_t(k)])), far[size_t(k)]);
    EXPECT_LE(cache->MappedPageCount(), cache->PageCount);
    EXPECT_EQ(cache->GetRecordDataPtr(0)[4], 0x77);
    cache->UnlockRecordPage(0);

    TTestTable small(100);
    auto large = Cache(small);
    ASSERT_TRUE(large->bLargePagesMode);
    const int32_t mapped = large->MappedPageCount();
    EXPECT_EQ(large->ReadAhead(std::vector<int32_t>{5, 50}), 2);
    EXPECT_EQ(large->MappedPageCount(), mapped);
}

// A walk through a sequence reads ahead when it starts (also when it starts again) and
// whenever it steps past what was read ahead; a jump reads nothing ahead. Every record
// fetched is the right one.
TEST(RecordCache, AWalkReadsAheadOnlyWhileItMovesForward) {
    TTestTable t(3000);
    t.budget = int64_t(25) * 4 * slotSize;
    auto cache = Cache(t);
    std::vector<int32_t> order(3000);
    for (int32_t k = 0; k < 3000; ++k)
        order[size_t(k)] = int32_t((int64_t(k) * 7919) % 3000);
    const auto at = [&](int32_t k) { return order[size_t(k)]; };
    TRecordReadAhead ahead;
    ahead.Before(*cache, 0, 3000, at);
    for (int32_t k = 0; k < 12; ++k)
        EXPECT_TRUE(IsCached(*cache, order[size_t(k)])) << k;
    ahead.Before(*cache, 2000, 3000, at); // a jump
    ahead.Before(*cache, 1000, 3000, at); // and back
    EXPECT_FALSE(IsCached(*cache, order[1001]));
    EXPECT_FALSE(IsCached(*cache, order[2001]));
    TRecordReadAhead walk;
    for (int32_t k = 0; k < 3000; ++k) {
        walk.Before(*cache, k, 3000, at);
        ASSERT_EQ(RecordNoOf(cache->GetRecordDataPtr(order[size_t(k)])), order[size_t(k)]);
    }
    // The first records' pages went while the walk went on; a walk that starts again
    // from the first record reads them ahead again.
    for (int32_t k = 2; k < 6; ++k)
        ASSERT_FALSE(IsCached(*cache, order[size_t(k)])) << k;
    walk.Before(*cache, 0, 3000, at);
    walk.Before(*cache, 1, 3000, at);
    for (int32_t k = 2; k < 6; ++k)
        EXPECT_TRUE(IsCached(*cache, order[size_t(k)])) << "position " << k;
}

// A walk that fetches each record twice (an update reloads the row it wrote) reads as
// far ahead as one that fetches each once.
TEST(RecordCache, AWalkThatFetchesEachRecordTwiceReadsAheadAsFar) {
    TTestTable t(3000);
    t.budget = int64_t(3000) * slotSize / 2;
    std::vector<int32_t> order(3000);
    for (int32_t k = 0; k < 3000; ++k)
        order[size_t(k)] = int32_t((int64_t(k) * 7919) % 3000);
    const auto at = [&](int32_t k) { return order[size_t(k)]; };
    auto cachedAhead = [&](int fetches) {
        auto cache = Cache(t);
        EXPECT_FALSE(cache->bLargePagesMode);
        TRecordReadAhead walk;
        for (int32_t k = 0; k <= 200; ++k)
            for (int f = 0; f < fetches; ++f) {
                walk.Before(*cache, k, 3000, at);
                cache->GetRecordDataPtr(order[size_t(k)]);
            }
        int32_t cached = 0;
        for (int32_t k = 201; k < 3000; ++k)
            cached += IsCached(*cache, order[size_t(k)]);
        return cached;
    };
    const int32_t once = cachedAhead(1);
    EXPECT_GT(once, 64);
    EXPECT_EQ(cachedAhead(2), once);
}

TEST(RecordCache, AFailedReadLeavesTheSlotFree) {
    TTestTable t(40);
    t.budget = twentyFiveSlots;
    t.count = 42;  // the header claims two slots the file does not hold
    auto cache = Cache(t, true);
    EXPECT_EQ(ErrorOf([&] { cache->GetRecordDataPtr(41); }), "TAbstractFile.ReadBuffer - Stream read error");
    EXPECT_FALSE(IsCached(*cache, 41));
    // Appending needs the end page, which cannot be read either.
    EXPECT_EQ(ErrorOf([&] { t.AddRecord(*cache); }), "TAbstractFile.ReadBuffer - Stream read error");
    EXPECT_EQ(cache->EndPageIndex, -1);
    EXPECT_EQ(cache->MappedPageCount(), 0);
    // The failed slots went back: all 25 pages can still be read and pinned at once.
    for (int32_t r = 0; r < 25; ++r) {
        ASSERT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
        cache->LockRecordPage(r);
    }
    for (int32_t r = 0; r < 25; ++r)
        cache->UnlockRecordPage(r);

    t.count = 40;
    cache = Cache(t, true);
    EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(39)), 39);  // the last page, read with 40 records
    t.count = 42;
    EXPECT_THROW(cache->GetRecordDataPtr(41), Exception);
    EXPECT_FALSE(IsCached(*cache, 41));
    for (int32_t r = 0; r < 24; ++r)  // with record 39's page, every slot is usable
        EXPECT_EQ(RecordNoOf(cache->GetRecordDataPtr(r)), r);
    EXPECT_TRUE(IsCached(*cache, 39));
}

TEST(RecordsPage, OperationsAndTheirErrors) {
    TTestTable t(0);
    TRecordsPage page(3, &t, t.ticks);
    page.Init(2);
    EXPECT_EQ(page.FirstRecordNo, 6);
    EXPECT_EQ(page.PageNo, 2);
    std::vector<uint8_t> a = RecordImage(6), b = RecordImage(7);
    page.AppendRecord(a.data());
    page.AppendRecord(b.data());
    page.AppendRecord(nullptr);
    EXPECT_EQ(ErrorOf([&] { page.AppendRecord(a.data()); }), "TRecordsPage.AppendRecord - Page overflow.");
    EXPECT_TRUE(page.RecordExists(8));
    EXPECT_FALSE(page.RecordExists(9));
    EXPECT_EQ(ErrorOf([&] { page.GetRecordPtr(5); }), "TRecordsPage.GetRecordPtr - Cannot find record");
    std::vector<uint8_t> dest(2 * slotSize);
    page.CopyRecords(6, dest.data(), 2);
    EXPECT_EQ(RecordNoOf(dest.data() + slotSize), 7);
    EXPECT_EQ(ErrorOf([&] { page.CopyRecords(9, dest.data(), 1); }),
              "TRecordsPage.CopyRecords - StartRecNo is not in this page.");
    EXPECT_EQ(ErrorOf([&] { page.CopyRecords(7, dest.data(), 3); }),
              "TRecordsPage.CopyRecords - Copy more records than available.");
    page.DeleteRecords(7);
    EXPECT_EQ(page.RecordCount, 1);
    EXPECT_EQ(ErrorOf([&] { page.DeleteRecords(9); }), "TRecordsPage.DeleteRecords - Cannot find record");
    page.DeleteLastRecord();
    EXPECT_EQ(ErrorOf([&] { page.DeleteLastRecord(); }), "TRecordsPage.DeleteLastRecord - Page is already empty.");
    EXPECT_EQ(ErrorOf([&] { page.ReadRecords(0, 4); }), "TRecordsPage.ReadRecords - Cannot read so many records.");
    EXPECT_EQ(ErrorOf([&] { page.SetMaxRecordCount(-1); }),
              "TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
}
