// A flush is atomic: whatever interrupts it (the writer killed at any moment, the
// n-th write failing, the power lost with writes after the last sync dropped or
// torn), the table opens with exactly the records of the last completed flush or
// of the interrupted one, completed. A seeded workload adds, updates and deletes
// records with memo values; a model of the durable state follows it. After each
// round every index checks and every memo reads its own value, so data that an
// earlier flush made durable survives every later interruption, and another
// table, written before the rounds, keeps every byte of its files. Runs in a disk
// folder and in plain, encrypted and multi-part volumes; ZAM_CRASH_ROUNDS sets the
// rounds (make crashtest runs many).
#include "tests/table/manager/CrashTestSupport.h"

#include "tests/support/FaultDiskIO.h"
#include "tests/support/KilledChild.h"

#include <unistd.h>

using namespace zam;
using namespace zam::crashtest;
using zam::test::KillChildAfterReports;
using zam::test::TKilledChild;

namespace {

// The changes between two flushes: a batch of the workload.
void StepBatch(TWorkload& work, TEasyDataManager* m, TModel& model) {
    for (int k = work.Batch(); k > 0; --k)
        work.Step(m, model);
}

// Flushes with the power cut after the given number of disk changes (or at its end
// at the latest); returns whether the flush completed before the cut.
bool FlushUntilPowerCut(TEasyDataManager& m, TFaultInjectingDiskIO& io, int64_t changes) {
    bool flushed = false;
    io.CutPowerAfter(changes);
    try {
        m.FlushBuffers();
        flushed = !io.PowerIsCut();
    } catch (const std::exception&) {
    }
    io.CutPower(); // now at the latest
    return flushed;
}

class FlushAtomicity : public ::testing::TestWithParam<TStore> {
protected:
    void SetUp() override {
        TRegistriesScope engine;
        TDatabaseSession session(GetParam(), dir.str(), nullptr);
        session.CreateTable();
        session.CreateTable("other");
        TModel model;
        TWorkload work(5);
        TEasyDataManager& other = session.Open("other");
        for (int k = 0; k < 12; ++k)
            work.Step(&other, model);
        session.Close();
        otherFiles = session.TableFiles("other");
        if (GetParam() == TStore::MultiPartVolume) {
            ASSERT_TRUE(fs::exists(dir / "coll.edb1")) << "the volume has several parts";
        }
    }
    // Opens the table with the system's disk layer and reads it; the other table
    // must be as it was.
    ::testing::AssertionResult Found(TModel& found) {
        try {
            TRegistriesScope engine;
            TDatabaseSession session(GetParam(), dir.str(), nullptr);
            if (auto read = ReadTable(session.Open(), found); !read)
                return read;
            session.Close();
            if (session.TableFiles("other") != otherFiles)
                return ::testing::AssertionFailure() << "the files of another table changed";
            return ::testing::AssertionSuccess();
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << "the table does not open: " << e.what();
        }
    }
    // Runs work on the open table over a disk that records for a power loss, then
    // closes the session; the disk, for its restart.
    template <class TWork>
    std::shared_ptr<TFaultInjectingDiskIO> OnPowerLossDisk(
        TWork work, int64_t cacheBudget = TRecordCacheHost::defaultRecordCacheBudget) {
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        io->RecordForPowerLoss();
        TRegistriesScope engine;
        TDatabaseSession session(GetParam(), dir.str(), io);
        work(session.Open("t", false, cacheBudget), *io);
        session.Close();
        return io;
    }
    // The table holds next when the flush returned, else before or next; the next
    // round starts from what was found (the model's next number kept).
    void ExpectFlushedOrBefore(bool flushed, const TModel& before, const TModel& next, const char* notFlushed = "") {
        TModel found;
        ASSERT_TRUE(Found(found));
        if (flushed)
            ASSERT_TRUE(IsOneOf(found, {&next})) << "a flush that returned is durable";
        else
            ASSERT_TRUE(IsOneOf(found, {&before, &next})) << notFlushed;
        found.nextId = next.nextId;
        durable = found;
    }

    TTempFolder dir;
    TModel durable;
    std::map<std::string, std::vector<uint8_t>> otherFiles;
};

// Writes batches, flushing after each (the index file too) and reporting the
// flush's number once it returned, until killed. Never returns.
[[noreturn]] void RunWriter(TStore kind, const std::string& folder, int reportFd, uint32_t seed, TModel model) {
    int status = 0;
    try {
        TRegistriesScope engine;
        TDatabaseSession session(kind, folder, nullptr);
        TEasyDataManager& m = session.Open();
        TWorkload work(seed);
        for (int32_t flush = 1; flush <= 400; ++flush) {
            StepBatch(work, &m, model);
            m.FlushBuffers();
            m.FlushIndexesToDisk(); // as a table's close does
            if (write(reportFd, &flush, sizeof flush) != sizeof flush)
                _exit(4);
        }
    } catch (...) {
        status = 5;
    }
    _exit(status);
}

TEST_P(FlushAtomicity, AKilledWriterLeavesTheLastCompletedFlush) {
    std::mt19937 random(20260505 + uint32_t(GetParam()));
    const int rounds = Rounds(3);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint32_t seed = random();
        const int killAfter = int(random() % 12);
        const auto delay = useconds_t(random() % 3000);
        const TKilledChild child = KillChildAfterReports(
            [&](int reportFd) { RunWriter(GetParam(), dir.str(), reportFd, seed, durable); }, killAfter, delay);
        ASSERT_FALSE(child.FailedBeforeKill()) << "the writer failed before it was killed";
        const int32_t reported = child.lastReport;
        // The states after each flush up to the one after the last reported.
        TWorkload work(seed);
        TModel state = durable, next = durable;
        for (int32_t flush = 1; flush <= reported + 1; ++flush) {
            state = next;
            StepBatch(work, nullptr, next);
        }
        TModel found;
        ASSERT_TRUE(Found(found));
        ASSERT_TRUE(IsOneOf(found, {&state, &next})) << "after " << reported << " reported flushes";
        durable = found;
        durable.nextId = (found == next ? next : state).nextId;
    }
}

TEST_P(FlushAtomicity, TheNthWriteFailingLeavesTheLastCompletedFlush) {
    const int rounds = Rounds(2);
    TWorkload work(777 + uint32_t(GetParam()));
    for (int round = 0; round < rounds; ++round) {
        bool faultFired = true;
        for (int n = 0; faultFired; ++n) {
            SCOPED_TRACE("round " + std::to_string(round) + ", write " + std::to_string(n));
            TModel next = durable;
            bool flushed = false;
            {
                TRegistriesScope engine;
                auto io = std::make_shared<TFaultInjectingDiskIO>();
                TDatabaseSession session(GetParam(), dir.str(), io);
                TEasyDataManager& m = session.Open();
                StepBatch(work, &m, next);
                io->AddFault({TDiskOp::Write, "", n, -1, -1, 28}); // the disk is full from here on
                try {
                    m.FlushBuffers();
                    flushed = true;
                } catch (const std::exception&) {
                }
                session.Close();
                faultFired = io->FaultsFired() > 0;
                if (n % 2 == 0)
                    io->ClearFaults(); // the store's close may roll back itself, or leave it to the next open
            }
            ASSERT_NO_FATAL_FAILURE(ExpectFlushedOrBefore(flushed, durable, next));
        }
    }
}

TEST_P(FlushAtomicity, APowerLossLeavesTheLastCompletedFlush) {
    std::mt19937 random(4242 + uint32_t(GetParam()));
    TWorkload work(99 + uint32_t(GetParam()));
    const int rounds = Rounds(6);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TModel next = durable;
        bool flushed = false;
        auto io = OnPowerLossDisk([&](TEasyDataManager& m, TFaultInjectingDiskIO& disk) {
            StepBatch(work, &m, next);
            flushed = FlushUntilPowerCut(m, disk, int64_t(random() % 40));
        });
        io->Restart(RandomPowerLoss(random, true));
        ASSERT_NO_FATAL_FAILURE(ExpectFlushedOrBefore(flushed, durable, next));
    }
}

// A table larger than its record cache reads each record an update changes on its own
// (from a volume for change, so that the page writes that follow take the page from
// there; a folder's file is written in place and its originals are read back by the
// commit). Updates at random places, with the log making room several times before the
// flush, then a power loss during the flush: the table holds the last completed flush's
// records or the interrupted one's, every record whole and in its own slot.
TEST_P(FlushAtomicity, APowerLossDuringUpdatesOfATableLargerThanItsCacheLeavesTheLastCompletedFlush) {
    constexpr int64_t smallCache = 4096;
    constexpr int32_t records = 300;
    {
        TRegistriesScope engine;
        TDatabaseSession session(GetParam(), dir.str(), nullptr);
        TEasyDataManager& m = session.Open();
        for (int32_t k = 0; k < records; ++k) {
            const TRow row{durable.nextId++, k * 7, ""};
            TSlotImage image(m);
            image.Id(row.id).Int(0, row.n);
            m.aaAddRecord(image.data(), -1);
            m.aaAddBLOBRecord();
            durable.rows.push_back(row);
        }
        session.Close();
    }
    std::mt19937 random(6262 + uint32_t(GetParam()));
    const int rounds = Rounds(6);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TModel next = durable;
        bool flushed = false;
        auto io = OnPowerLossDisk(
            [&](TEasyDataManager& m, TFaultInjectingDiskIO& disk) {
                ASSERT_FALSE(m.allRecBuffer->bLargePagesMode) << "the table is larger than its cache";
                m.bufferLog->MaxItems = 8;
                for (int k = 0; k < 60; ++k) {
                    const int32_t pos = int32_t(random() % next.rows.size());
                    TRow& row = next.rows[size_t(pos)];
                    row.n = int32_t(random() % 100000);
                    TSlotImage image(m);
                    image.Id(row.id).Int(0, row.n);
                    m.aaUpdateRecord(image.data(), -1, pos);
                }
                flushed = FlushUntilPowerCut(m, disk, int64_t(random() % 40));
            },
            smallCache);
        io->Restart(RandomPowerLoss(random, true));
        ASSERT_NO_FATAL_FAILURE(ExpectFlushedOrBefore(flushed, durable, next));
    }
}

// The write-behind log fills up between two flushes (here after two changes) and
// writes out to make room. That is no flush: the power lost before the next
// one, with every write that reached the files kept, leaves the last flush's
// records, never part of the changes since.
TEST_P(FlushAtomicity, AnOverflowBetweenFlushesCommitsNothing) {
    TWorkload work(77 + uint32_t(GetParam()));
    TModel changed = durable;
    auto io = OnPowerLossDisk([&](TEasyDataManager& m, TFaultInjectingDiskIO& disk) {
        m.bufferLog->MaxItems = 2;
        for (int k = 0; k < 12; ++k)
            work.Step(&m, changed);
        disk.CutPower();
    });
    io->Restart([](const TPendingChange&, size_t) { return kKeepAll; });
    TModel found;
    ASSERT_TRUE(Found(found));
    EXPECT_TRUE(IsOneOf(found, {&durable}));
}

// With folder entries lost as well (a file system that does not journal them),
// a flush that returned stays durable through a power cut during the next flush
// or right after it: the deleted journal of the completed flush never comes back.
TEST_P(FlushAtomicity, ACompletedFlushSurvivesALaterPowerLossOfFolderEntries) {
    std::mt19937 random(5151 + uint32_t(GetParam()));
    TWorkload work(31 + uint32_t(GetParam()));
    const int rounds = Rounds(6);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TModel completed = durable;
        TModel next;
        bool flushed = false;
        auto io = OnPowerLossDisk([&](TEasyDataManager& m, TFaultInjectingDiskIO& disk) {
            StepBatch(work, &m, completed);
            m.FlushBuffers();
            next = completed;
            StepBatch(work, &m, next);
            // at once, or within the next flush's journal
            flushed = FlushUntilPowerCut(m, disk, int64_t(random() % 8));
        });
        io->Restart(RandomPowerLoss(random, false));
        ASSERT_NO_FATAL_FAILURE(
            ExpectFlushedOrBefore(flushed, completed, next, "the flush before the power loss is durable"));
    }
}

// Appends to a folder table's files go to them before the journal notes them,
// so a crash there leaves a file longer than its header counts. Such a tail
// (nonsense bytes) is ignored: the table opens with its records, every index
// checks, every memo reads its own value, and the next flush writes as before.
TEST(FlushAtomicityTails, ATailPastWhatTheHeadersCountIsIgnored) {
    for (std::string_view ext : {recordFileExt, blobDataFileExt, indexFileExt, blobIndexFileExt}) {
        SCOPED_TRACE(std::string(ext));
        TTempFolder dir;
        TModel model;
        TWorkload work(61);
        {
            TRegistriesScope engine;
            TDatabaseSession session(TStore::Folder, dir.str(), nullptr);
            session.CreateTable();
            TEasyDataManager& m = session.Open();
            for (int k = 0; k < 30; ++k)
                work.Step(&m, model);
            session.Close();
        }
        const std::string path = dir / ("t" + std::string(ext));
        std::vector<uint8_t> bytes = ReadWholeFile(path);
        for (int k = 0; k < 5000; ++k)
            bytes.push_back(uint8_t(0xA5 ^ k));
        WriteFileBytes(path, bytes);
        TRegistriesScope engine;
        TDatabaseSession session(TStore::Folder, dir.str(), nullptr);
        TModel found;
        TEasyDataManager& m = session.Open();
        ASSERT_TRUE(ReadTable(m, found));
        EXPECT_TRUE(found == model);
        for (int k = 0; k < 10; ++k)
            work.Step(&m, model);
        session.Close();
        ASSERT_TRUE(ReadTable(session.Open(), found));
        EXPECT_TRUE(found == model) << "written past the tail";
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, FlushAtomicity,
                         ::testing::Values(TStore::Folder, TStore::PlainVolume, TStore::EncryptedVolume,
                                           TStore::MultiPartVolume),
                         StoreName);

} // namespace
