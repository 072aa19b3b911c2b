// The record writer: records added, updated and deleted with their ids, index
// positions and the change counter; failed writes that change nothing; encrypted
// tables; the manager's index operations.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/storage/base/ETblExcept.h"
#include "engine/table/files/TableFilesIO.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace zam;
using namespace zam::managertest;

namespace {

// A dataset that keeps the build progress it is told.
class TProgressDataset : public TTestDataset {
public:
    struct TReport {
        bool start, finish;
        double percent;
    };
    std::vector<TReport> Reports;
    void DoBuildIndexesProgress(bool bStart, bool bFinish, double PercentDone) override {
        Reports.push_back({bStart, bFinish, PercentDone});
    }
};

// Table t: the sequence "id", "name" (string 20, field 0) and "year" (integer,
// field 1); index 1 "byName" on name, index 2 "byYear" on year.
class RecordWriter : public ::testing::Test {
protected:
    static constexpr int32_t byName = 1;
    static constexpr int32_t byYear = 2;

    void SetUp() override {
        db = new TEasyDatabaseManager(dir.str());
        CreateTableWith(db, "t",
                        {{"id", ftAutoInc, 0, false}, {"name", ftString, 20, false}, {"year", ftInteger, 0, false}},
                        {{"byName", "name", 0, "", ""}, {"byYear", "year", 0, "", ""}}, false, Encrypted());
    }
    virtual bool Encrypted() const { return false; }

    int OpenCode(const std::string& password) {
        ds = std::make_unique<TProgressDataset>();
        ds->password = password;
        auto* manager = new TEasyDataManager("t", db);
        int code = ds->Attach(manager);
        if (code != otOpened) {
            TEasyDataManager::Free(manager);
            ds.reset();
        }
        m = ds ? ds->manager : nullptr;
        if (m)
            m->ThresholdDelay = 0; // no burst limit: every write keeps every index in order
        return code;
    }
    TEasyDataManager& Open(const std::string& password = "") {
        EXPECT_EQ(OpenCode(password), otOpened);
        return *m;
    }
    void Close() {
        ds.reset();
        m = nullptr;
    }
    void EmptyTable() {
        auto* e = new TEasyDataManager("t", db);
        e->EmptyTable();
        TEasyDataManager::Free(e);
    }

    TSlotImage Row(int32_t id, const std::string& name, int32_t year) {
        TSlotImage image(*m);
        image.Id(id).Text(0, name).Int(1, year);
        return image;
    }
    int32_t Add(const std::string& name, int32_t year, int32_t currentIndex = -1) {
        return m->aaAddRecord(Row(++lastId, name, year).data(), currentIndex);
    }
    int32_t Update(int32_t recPos, const std::string& name, int32_t year, int32_t currentIndex = -1) {
        return m->aaUpdateRecord(Row(CachedId(*m, recPos), name, year).data(), currentIndex, recPos);
    }

    // Everything a failed write must leave as it was.
    struct TSnapshot {
        int32_t state, recordCount, sequenceValue;
        size_t logged;
        std::vector<std::vector<int32_t>> entries;
        std::vector<bool> updated;
        std::vector<std::vector<uint8_t>> slots;
        bool operator==(const TSnapshot&) const = default;
    };
    TSnapshot Snapshot() {
        TSnapshot s{m->tableHeader.state,
                    m->tableHeader.recordCount,
                    m->tableHeader.sequenceValue,
                    m->bufferLog->Items.size(),
                    {},
                    m->indexUpdated,
                    {}};
        for (int32_t i = 0; i < m->indexList.Count(); ++i)
            s.entries.push_back(IndexEntries(*m, i));
        for (int32_t r = 0; r < m->tableHeader.recordCount; ++r)
            s.slots.push_back(CachedSlot(*m, r));
        return s;
    }
    // Closes and opens the table again: everything but the log (emptied by the close) must
    // read back as it stood.
    void ExpectSameAfterReopen(const std::string& what = "") {
        const TSnapshot before = Snapshot();
        Close();
        Open();
        TSnapshot after = Snapshot();
        after.logged = before.logged;
        EXPECT_TRUE(after == before) << what;
    }

    TTempFolder dir;
    TRegistriesScope engine;
    TEasyDatabaseManager* db = nullptr;
    std::unique_ptr<TProgressDataset> ds;
    TEasyDataManager* m = nullptr;
    int32_t lastId = 0;
};

TEST_F(RecordWriter, AddingToAnEmptyTableGivesPositionZeroAndCountsOneChange) {
    for (int32_t current : {0, byName, byYear, -1}) {
        SCOPED_TRACE(current);
        Open();
        EXPECT_EQ(Add("Coltrane", 1957, current), 0);
        EXPECT_EQ(m->tableHeader.recordCount, 1);
        EXPECT_EQ(m->tableHeader.state, 1);
        EXPECT_EQ(m->tableHeader.sequenceValue, lastId);
        for (int32_t i = 0; i < m->indexList.Count(); ++i)
            EXPECT_EQ(IndexEntries(*m, i), std::vector<int32_t>{0});
        EXPECT_EQ(CachedText(*m, 0, 0), "Coltrane");
        Close();
        EmptyTable();
    }
}

TEST_F(RecordWriter, TheSequenceFollowsTheHighestIdOnly) {
    Open();
    EXPECT_EQ(m->aaAddRecord(Row(10, "a", 1).data(), -1), 0);
    EXPECT_EQ(m->tableHeader.sequenceValue, 10);
    m->aaAddRecord(Row(5, "b", 2).data(), -1);
    EXPECT_EQ(m->tableHeader.sequenceValue, 10) << "an id below the sequence leaves it";
    m->aaUpdateRecord(Row(12, "b", 2).data(), -1, 1);
    EXPECT_EQ(m->tableHeader.sequenceValue, 12);
    EXPECT_EQ(m->tableHeader.state, 3);
}

TEST_F(RecordWriter, AnEqualKeyGoesWhereTheWalkFirstMeetsTheRun) {
    Open();
    for (const char* name : {"a", "b", "c", "d", "e"})
        Add(name, 2000);
    EXPECT_EQ(Add("f", 2000, byYear), 2);
    EXPECT_EQ(IndexEntries(*m, byYear)[2], 5);
    EXPECT_EQ(m->CheckIndex(byYear), -1);
}

TEST_F(RecordWriter, UpdatesMoveChangedKeysAndLeaveUnchangedOnes) {
    Open();
    for (int32_t year = 1; year <= 5; ++year)
        Add(std::string(1, char('a' + year)), year);
    EXPECT_EQ(Update(1, "c", 9, byYear), 4) << "position 1 to the end of five";
    EXPECT_EQ(IndexEntries(*m, byYear), (std::vector<int32_t>{0, 2, 3, 4, 1}));
    EXPECT_EQ(IndexEntries(*m, byName), (std::vector<int32_t>{0, 1, 2, 3, 4})) << "b -> c: before d, after c";

    const std::vector<int32_t> years = IndexEntries(*m, byYear);
    const int32_t at = int32_t(std::find(years.begin(), years.end(), 3) - years.begin());
    EXPECT_EQ(Update(3, "a", 4, byYear), at) << "an unchanged key keeps its entry";
    EXPECT_EQ(IndexEntries(*m, byYear), years);
    EXPECT_EQ(IndexEntries(*m, byName), (std::vector<int32_t>{3, 0, 1, 2, 4}));

    // The caller's buffer may be the cached slot itself.
    std::vector<uint8_t> before = CachedSlot(*m, 2);
    m->aaUpdateRecord(m->allRecBuffer->GetRecordDataPtr(2), byName, 2);
    EXPECT_EQ(CachedText(*m, 2, 0), "d");
    EXPECT_EQ(m->tableHeader.state, 8);
    m->CheckAllIndexes();
}

TEST_F(RecordWriter, DeletingMovesTheLastRecordIntoTheGap) {
    Open();
    Add("a", 30);
    Add("b", 10);
    Add("c", 20);
    EXPECT_EQ(m->aaDeleteRecord(byYear, 2), 0) << "the last record: nobody moves";
    EXPECT_EQ(m->tableHeader.recordCount, 2);
    EXPECT_EQ(CachedText(*m, 0, 0), "a");
    EXPECT_EQ(CachedText(*m, 1, 0), "b");
    Add("c", 20);
    const int32_t idOfC = lastId;
    // byYear is [b(1), c(2), a(0)]: the entry of the last record c stands at 1.
    EXPECT_EQ(m->aaDeleteRecord(byYear, 0), 1);
    EXPECT_EQ(m->tableHeader.recordCount, 2);
    EXPECT_EQ(m->tableHeader.state, 6);
    EXPECT_EQ(CachedId(*m, 0), idOfC);
    EXPECT_EQ(CachedText(*m, 0, 0), "c");
    EXPECT_EQ(IndexEntries(*m, byYear), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(IndexEntries(*m, byName), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(IndexEntries(*m, 0), (std::vector<int32_t>{1, 0}));
    m->CheckAllIndexes();

    Close();
    Open();
    EXPECT_EQ(m->tableHeader.recordCount, 2);
    EXPECT_EQ(CachedText(*m, 0, 0), "c");
    EXPECT_EQ(CachedId(*m, 0), idOfC);
}

TEST_F(RecordWriter, AFailedDeleteOrUpdateChangesNothing) {
    Open();
    for (const char* name : {"d", "a", "c", "b"})
        Add(name, 1);
    // Damage byName: record 1's entry names record 0 a second time.
    std::vector<int32_t> names = IndexEntries(*m, byName);
    const auto at = std::find(names.begin(), names.end(), 1) - names.begin();
    m->indexes[byName]->Set(int32_t(at), 0);
    const TSnapshot before = Snapshot();

    EXPECT_NE(ErrorOf([&] { m->aaDeleteRecord(-1, 1); }).find("aaDeleteRecord - invalid record Number, recPos = 1"),
              std::string::npos);
    EXPECT_TRUE(Snapshot() == before);
    EXPECT_NE(ErrorOf([&] { Update(1, "z", 1, byYear); }).find("aaUpdateRecord - invalid record Number"),
              std::string::npos);
    EXPECT_TRUE(Snapshot() == before);
    for (int32_t bad : {-1, 4}) {
        EXPECT_THROW(m->aaDeleteRecord(-1, bad), Exception);
        EXPECT_THROW(m->aaUpdateRecord(Row(99, "x", 1).data(), -1, bad), Exception);
        EXPECT_TRUE(Snapshot() == before);
    }
}

TEST_F(RecordWriter, WritesReachTheFilesAndTheIndexesLoadAsSaved) {
    Open();
    for (int32_t k = 0; k < 60; ++k)
        Add("name " + std::to_string((k * 37) % 23), (k * 7919) % 100);
    for (int32_t k = 0; k < 60; k += 7)
        Update(k, "renamed " + std::to_string(k % 5), k);
    for (int32_t k = 0; k < 10; ++k)
        m->aaDeleteRecord(byName, (k * 13) % m->tableHeader.recordCount);
    ExpectSameAfterReopen("records, counters and every index array as written");
    for (int32_t i = 0; i < m->indexList.Count(); ++i)
        EXPECT_EQ(m->CheckIndex(i), -1);
}

// An added record's slot is made where its log entry goes. Adds between updates (whose
// images are logged in between) and past the end of the log's blocks of images must each
// log the image the cache holds, and the files must read back the same.
TEST_F(RecordWriter, EveryAddLogsTheImageTheCacheHolds) {
    Open();
    m->bufferLog->MaxItems = 1 << 20; // nothing flushed: every image stays in the log
    m->bufferLog->MaxTime = 1u << 30;
    constexpr int32_t count = 2500; // more slot images than the log's first block holds
    for (int32_t k = 0; k < count; ++k) {
        Add("add " + std::to_string((k * 37) % 101), k % 50);
        if (k % 7 == 3)
            Update(k / 2, "updated " + std::to_string(k), k % 13);
    }
    ASSERT_EQ(m->tableHeader.recordCount, count);
    for (int32_t r = 0; r < count; ++r) {
        const std::span<const uint8_t> logged = m->bufferLog->FindRecordImage(r);
        ASSERT_TRUE(std::ranges::equal(logged, CachedSlot(*m, r))) << "slot " << r;
    }
    for (int32_t i = 0; i < m->indexList.Count(); ++i)
        EXPECT_EQ(m->CheckIndex(i), -1) << "index " << i;
    ExpectSameAfterReopen();
}

// A flush asked for saves the index file in its own commit whenever the records moved
// past it, so that the files a crash leaves after it never hold a stale index.
TEST_F(RecordWriter, AFlushTakesTheIndexFileAlong) {
    Open();
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t k = 0; k < 20; ++k)
            Add("name " + std::to_string((k * 37) % 23), (k * 7919) % 100);
        m->aaDeleteRecord(byName, round);
        m->FlushBuffers();
        EXPECT_EQ(ReadIndexFileState(*m->indexFile), m->tableHeader.state) << "round " << round;
    }
    ExpectSameAfterReopen();
}

// A post holds the manager's lock from DisableFlushes to EnableFlushes, and the log that
// fell due meanwhile is flushed at the end. The lock must be left as often as it was
// entered, also when that flush fails; the entries then wait for the next flush.
TEST_F(RecordWriter, AFlushPauseLeavesTheLockAsItFoundItAndFlushesAtItsEnd) {
    struct Case {
        const char* name;
        bool fails; // the due flush finds no record file
        bool check; // EnableFlushes asked to flush when due
    };
    const Case cases[] = {
        {"due and flushed", false, true}, {"due, the flush fails", true, true}, {"not asked to flush", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        m->bufferLog->MaxItems = 3;
        m->DisableFlushes();
        for (int32_t k = 0; k < 5; ++k)
            Add("pause " + std::to_string(k), 1960 + k);
        EXPECT_EQ(m->bufferLog->ItemCount, 5); // nothing flushed while paused
        EXPECT_EQ(m->FLock.Count(), 1);
        TAbstractFile* const file = m->bufferLog->dataFile;
        if (c.fails)
            m->bufferLog->dataFile = nullptr;
        if (c.fails)
            EXPECT_THROW(m->EnableFlushes(c.check), Exception);
        else
            m->EnableFlushes(c.check);
        m->bufferLog->dataFile = file;
        EXPECT_EQ(m->FLock.Count(), 0);
        EXPECT_TRUE(m->FFlushesEnabled);
        EXPECT_EQ(m->bufferLog->ItemCount, c.check && !c.fails ? 0 : 5);
        m->FlushBuffers();
        ExpectSameAfterReopen();
        EXPECT_EQ(m->tableHeader.recordCount, 5);
        Close();
        EmptyTable();
    }
}

// A table far larger than its cache: each delete moves the last record into its hole,
// reading the records below the last one ahead. The images moved must be the newest
// ones, also for records whose change still waits in the write-behind log.
TEST_F(RecordWriter, DeletesInATableLargerThanItsCacheMoveTheNewestImages) {
    Open();
    constexpr int32_t count = 300;
    for (int32_t k = 0; k < count; ++k)
        Add("name " + std::to_string(k), k % 40);
    m->FlushBuffers();
    Close();
    ds = std::make_unique<TProgressDataset>();
    auto* manager = new TEasyDataManager("t", db);
    manager->RecordCacheBudget = 4096;
    ASSERT_EQ(ds->Attach(manager), otOpened);
    m = ds->manager;
    m->ThresholdDelay = 0;
    ASSERT_FALSE(m->allRecBuffer->bLargePagesMode);
    // Slot by slot: the id and the name each record should hold.
    std::vector<std::pair<int32_t, std::string>> expected;
    for (int32_t k = 0; k < count; ++k)
        expected.emplace_back(k + 1, "name " + std::to_string(k));
    for (int32_t k = count - 60; k < count; k += 3) {
        Update(k, "changed " + std::to_string(k), k % 40);
        expected[size_t(k)].second = "changed " + std::to_string(k);
    }
    for (int32_t k = 0; k < 150; ++k) {
        const int32_t recPos = (k * 37) % m->tableHeader.recordCount;
        m->aaDeleteRecord(byName, recPos);
        expected[size_t(recPos)] = expected.back();
        expected.pop_back();
    }
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(m->tableHeader.recordCount, int32_t(expected.size()));
        for (int32_t r = 0; r < m->tableHeader.recordCount; ++r) {
            EXPECT_EQ(CachedId(*m, r), expected[size_t(r)].first) << "slot " << r;
            EXPECT_EQ(CachedText(*m, r, 0), expected[size_t(r)].second) << "slot " << r;
        }
        for (int32_t i = 0; i < m->indexList.Count(); ++i)
            EXPECT_EQ(m->CheckIndex(i), -1) << "index " << i;
    };
    check("open");
    Close();
    Open();
    check("reopened");
}

// Every record deleted, in the orders a table meets (its last record first, its first
// record first, at random), after updates that moved indexed keys, in a table larger
// than its cache and in one that fits it: the table is left empty with empty indexes and
// takes new records into the slots from the first on, also after a reopen.
TEST_F(RecordWriter, DeletingEveryRecordLeavesATableThatTakesNewOnes) {
    enum TOrder { lastFirst, firstFirst, atRandom };
    struct TCase {
        const char* what;
        int64_t cacheBudget;
        TOrder order;
    };
    const TCase cases[] = {
        {"the last record first, larger than the cache", 4096, lastFirst},
        {"the first record first, larger than the cache", 4096, firstFirst},
        {"at random, larger than the cache", 4096, atRandom},
        {"at random, in the cache", TRecordCacheHost::defaultRecordCacheBudget, atRandom},
    };
    auto openWith = [&](int64_t budget) {
        ds = std::make_unique<TProgressDataset>();
        auto* manager = new TEasyDataManager("t", db);
        manager->RecordCacheBudget = budget;
        ASSERT_EQ(ds->Attach(manager), otOpened);
        m = ds->manager;
        m->ThresholdDelay = 0;
    };
    // Record k holds the kth name, byName holds the names in order (they are unique);
    // every index is sound.
    auto check = [&](const std::vector<std::string>& names) {
        ASSERT_EQ(m->tableHeader.recordCount, int32_t(names.size()));
        for (int32_t k = 0; k < int32_t(names.size()); ++k)
            EXPECT_EQ(CachedText(*m, k, 0), names[size_t(k)]) << "record " << k;
        std::vector<std::string> inOrder;
        for (int32_t r : IndexEntries(*m, byName))
            inOrder.push_back(CachedText(*m, r, 0));
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(inOrder, sorted);
        for (int32_t i = 0; i < m->indexList.Count(); ++i) {
            EXPECT_EQ(int32_t(IndexEntries(*m, i).size()), m->tableHeader.recordCount) << "index " << i;
            EXPECT_EQ(m->CheckIndex(i), -1) << "index " << i;
        }
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        lastId = 0;
        openWith(c.cacheBudget);
        constexpr int32_t count = 240;
        for (int32_t k = 0; k < count; ++k)
            Add("n" + std::to_string((k * 97) % count + 1000), k % 7);
        m->FlushBuffers();
        for (int32_t k = 0; k < count; k += 5)
            Update(k, "u" + std::to_string(k + 1000), k % 3 + 10);
        for (int32_t left = count; left > 0; --left) {
            const int32_t recPos = c.order == lastFirst    ? left - 1
                                   : c.order == firstFirst ? 0
                                                           : (left * 61 + 17) % left;
            m->aaDeleteRecord(byYear, recPos);
        }
        check({});
        m->FlushBuffers();
        Close();
        openWith(c.cacheBudget);
        check({});
        std::vector<std::string> names;
        for (int32_t k = 0; k < 30; ++k) {
            names.push_back("r" + std::to_string((k * 7) % 30 + 10));
            Add(names.back(), k % 4, byName);
        }
        check(names);
        Close();
        openWith(c.cacheBudget);
        check(names);
        Close();
        EmptyTable();
    }
}

// ---- indexes through the manager ----

TEST_F(RecordWriter, IndexZeroAndTheLastIndexAreNeverDeleted) {
    Open();
    Add("a", 1);
    EXPECT_NE(ErrorOf([&] { m->DeleteIndex("@id", false); }).find("record-id index"), std::string::npos);
    EXPECT_EQ(m->indexList.Count(), 3);
    EXPECT_EQ(m->DeleteIndex("BYNAME", false), 1);
    EXPECT_EQ(m->DeleteIndex("byYear", true), 1);
    EXPECT_EQ(ErrorOf([&] { m->DeleteIndex("@id", false); }), "TEasyDataManager.DeleteIndex - last index deleted!");
    EXPECT_EQ(m->indexList.Count(), 1);
    EXPECT_EQ(m->InternalGetIndexNo("@ID"), 0);
    Close();
    Open();
    EXPECT_EQ(m->indexList.Count(), 2) << "a deletion in memory waits for a save; none came";
    EXPECT_TRUE(m->IsIndexExists("byYear"));
}

TEST_F(RecordWriter, DeletingAllIndexesKeepsTheRecordIdIndexAndSavesAtOnce) {
    Open();
    Add("a", 1);
    m->CreateTemporaryIndex("year", "year", "");
    m->DeleteAllIndexes();
    EXPECT_EQ(m->indexList.Count(), 1);
    EXPECT_EQ(m->indexHeaderList[0].indexName.str(), "@id");
    m->indexFile->FlushBuffers();
    EXPECT_EQ(StoredInt32(dir / "t.idx", 4), 1) << "the index file holds one definition already";
    Close();
    Open();
    EXPECT_EQ(m->indexList.Count(), 1);
    EXPECT_EQ(IndexEntries(*m, 0), std::vector<int32_t>{0});
}

TEST_F(RecordWriter, AnIndexAddedInMemoryReachesTheFileOnlyWithTheNextSave) {
    Open();
    Add("b", 2);
    Add("a", 1);
    Close();
    Open();
    m->AddIndex("tmp", "year", ixDescending, "", "", true);
    EXPECT_TRUE(m->IsIndexExists("TMP"));
    Close();
    Open();
    EXPECT_FALSE(m->IsIndexExists("tmp"));
    m->AddIndex("tmp", "year;name", ixDescending, "", "", false);
    Close();
    Open();
    ASSERT_TRUE(m->IsIndexExists("tmp"));
    EXPECT_EQ(IndexEntries(*m, m->InternalGetIndexNo("tmp")), (std::vector<int32_t>{0, 1}));
    EXPECT_THROW(m->AddIndex("x", "nosuchfield", 0, "", "", false), ETblException);
    EXPECT_FALSE(m->IsIndexExists("x"));
}

TEST_F(RecordWriter, IndexOperationsNeedAnOpenTable) {
    TEasyDataManager* closed = new TEasyDataManager("t", db);
    EXPECT_NE(ErrorOf([&] { closed->AddIndex("x", "name", 0, "", "", false); }).find("table is not opened"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { closed->DeleteIndex("byName", false); }).find("table is not opened"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { closed->aaAddRecord(nullptr, -1); }).find("table is not opened"), std::string::npos);
    TEasyDataManager::Free(closed);
}

// A reopened table reads its index definitions only; each array comes from the file
// when first reached, as it was saved. A write reads all of them first; a damaged
// array is rebuilt from the records instead of being used.
TEST_F(RecordWriter, IndexArraysAreReadWhenFirstReached) {
    Open();
    for (int32_t k = 0; k < 40; ++k)
        Add("n" + std::to_string((k * 7) % 11), 1900 + (k * 13) % 5);
    std::vector<std::vector<int32_t>> saved;
    for (int32_t i = 0; i < m->indexList.Count(); ++i)
        saved.push_back(IndexEntries(*m, i));
    Close();

    Open();
    ASSERT_EQ(m->indexList.Count(), 3);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(m->indexes.Waiting(i)) << i;
    EXPECT_EQ(IndexEntries(*m, byYear), saved[byYear]);
    EXPECT_FALSE(m->indexes.Waiting(byYear));
    EXPECT_TRUE(m->indexes.Waiting(byName)) << "only the index reached is read";
    Add("n3", 1950);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(m->indexes.Waiting(i)) << "a write reads every array first";
    saved.clear();
    for (int32_t i = 0; i < m->indexList.Count(); ++i)
        saved.push_back(IndexEntries(*m, i));
    Close();

    // Record numbers 0 and 1 of the name index's array swapped for the same number.
    const std::string idx = dir / "t.idx";
    std::vector<uint8_t> file = ReadWholeFile(idx);
    const size_t arrays = file.size() - size_t(3) * 41 * 4;
    std::memcpy(file.data() + arrays + 41 * 4 * size_t(byName), file.data() + arrays + 41 * 4 * size_t(byName) + 4, 4);
    WriteFileBytes(idx, file);
    Open();
    const std::vector<int32_t> rebuilt = IndexEntries(*m, byName);
    EXPECT_EQ(m->indexList.CheckIndex(byName), -1);
    m->indexList.MarkStale(byName);
    m->BuildIndex(byName, 1);
    EXPECT_EQ(IndexEntries(*m, byName), rebuilt) << "what a build from the records gives";
    EXPECT_EQ(IndexEntries(*m, 0), saved[0]);
    EXPECT_EQ(IndexEntries(*m, byYear), saved[byYear]) << "the sound arrays are taken as saved";
}

TEST_F(RecordWriter, BuildProgressReachesTheAttachedDatasetsUnlessSilent) {
    Open();
    for (int32_t k = 0; k < 20; ++k)
        Add("n" + std::to_string(k % 7), k);
    m->AddIndex("quiet", "name", 0, "", "", true);
    EXPECT_TRUE(ds->Reports.empty()) << "the manager is silent from creation";
    m->SilentMode = false;
    m->AddIndex("loud", "name;year", 0, "", "", true);
    ASSERT_GE(ds->Reports.size(), 2u);
    EXPECT_TRUE(ds->Reports.front().start);
    EXPECT_TRUE(ds->Reports.back().finish);
    EXPECT_EQ(ds->Reports.back().percent, 100.0);
}

// ---- encrypted tables ----

class EncryptedRecordWriter : public RecordWriter {
protected:
    bool Encrypted() const override { return true; }
};

TEST_F(EncryptedRecordWriter, TheCacheHoldsPlainImagesAndTheFileCipheredOnes) {
    Open("secret");
    Add("Blue Train", 1957);
    EXPECT_EQ(CachedText(*m, 0, 0), "Blue Train") << "right after the write";
    Update(0, "Giant Steps", 1960);
    EXPECT_EQ(CachedText(*m, 0, 0), "Giant Steps");
    Add("Kind of Blue", 1959);
    Close();
    const std::vector<uint8_t> file = ReadWholeFile(dir / "t.dat");
    for (const std::string text : {"Giant Steps", "Kind of Blue"})
        EXPECT_EQ(std::search(file.begin(), file.end(), text.begin(), text.end()), file.end()) << text;
    Open("secret");
    EXPECT_EQ(CachedText(*m, 0, 0), "Giant Steps");
    EXPECT_EQ(CachedText(*m, 1, 0), "Kind of Blue");
}

TEST_F(EncryptedRecordWriter, AWrongPasswordGivesItsOpenCode) {
    Open("secret");
    Add("a", 1);
    Close();
    EXPECT_EQ(OpenCode("Secret"), otWrongPassword);
    EXPECT_EQ(OpenCode("secret"), otOpened);
}

TEST_F(EncryptedRecordWriter, AFlippedByteGivesTheCheckError) {
    Open("secret");
    for (int32_t k = 0; k < 3; ++k)
        Add("record " + std::to_string(k), k);
    const int64_t at = m->layout.SlotOffset(1) + m->layout.fieldOffsets[0] + 2;
    Close();
    std::vector<uint8_t> file = ReadWholeFile(dir / "t.dat");
    file[size_t(at)] ^= 0x40;
    WriteFileBytes(dir / "t.dat", file);
    Open("secret"); // the password test reads record 0 only
    EXPECT_EQ(ErrorOf([&] { m->allRecBuffer->GetRecordDataPtr(1); }),
              "Error in TEasyDataManager.ChangeBufferEncryption - crc error, decoding");
}

} // namespace
