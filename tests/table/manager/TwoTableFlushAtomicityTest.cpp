// Two tables written by one process, killed at a random moment: each table adds (the
// record, then its BLOB group, then its memo), updates and deletes records, its
// write-behind log making room often, and the two flush in turn. Whatever the kill
// interrupts, each table opens with the records of one of the moments between its
// batches of changes, not before its last flush that returned: every index checks, every
// memo is its own record's and reads (no record with another's memo, no BLOB index that
// cannot be read). In a folder each table has its own journal; in a volume one commit
// takes both, each whole. ZAM_CRASH_ROUNDS sets the rounds (make crashtest runs many).
#include "tests/table/manager/CrashTestSupport.h"

#include "tests/support/KilledChild.h"

#include <unistd.h>

using namespace zam;
using namespace zam::crashtest;
using zam::test::KillChildAfterReports;
using zam::test::TKilledChild;

namespace {

constexpr int32_t kSmallLog = 4;

void StepBatch(TWorkload& work, TEasyDataManager* m, TModel& model) {
    for (int k = work.Batch(); k > 0; --k)
        work.Step(m, model);
}

// The second table, attached beside the session's own dataset.
class TSecondTable {
public:
    TSecondTable(TDatabaseSession& session, const std::string& folder, TStore kind) {
        if (kind != TStore::Folder)
            ds_.databaseFileName = folder + "/coll.edb";
        ds_.tableName = "u";
        auto* m = new TEasyDataManager("u", &session.Db());
        if (ds_.Attach(m) != otOpened) {
            TEasyDataManager::Free(m);
            throw Exception("the second table does not open");
        }
    }
    TEasyDataManager& Manager() { return *ds_.manager; }

private:
    TTestDataset ds_;
};

// Batches on both tables, then a flush of one of them in turn (t after odd batches, u
// after even ones), reporting the batch's number once the flush returned. Never returns.
[[noreturn]] void RunWriter(TStore kind, const std::string& folder, int reportFd, uint32_t seed, TModel t,
                            TModel u) {
    int status = 0;
    try {
        TRegistriesScope engine;
        TDatabaseSession session(kind, folder, nullptr);
        TEasyDataManager& mt = session.Open("t");
        TSecondTable second(session, folder, kind);
        TEasyDataManager& mu = second.Manager();
        mt.bufferLog->MaxItems = kSmallLog;
        mu.bufferLog->MaxItems = kSmallLog;
        TWorkload workT(seed), workU(seed + 1);
        for (int32_t batch = 1; batch <= 400; ++batch) {
            StepBatch(workT, &mt, t);
            StepBatch(workU, &mu, u);
            TEasyDataManager& flushed = batch % 2 == 1 ? mt : mu;
            flushed.FlushBuffers();
            flushed.FlushIndexesToDisk();
            if (write(reportFd, &batch, sizeof batch) != sizeof batch)
                _exit(4);
        }
    } catch (...) {
        status = 5;
    }
    _exit(status);
}

class TwoTableFlushAtomicity : public ::testing::TestWithParam<TStore> {
protected:
    void SetUp() override {
        TRegistriesScope engine;
        TDatabaseSession session(GetParam(), dir.str(), nullptr);
        session.CreateTable("t");
        session.CreateTable("u");
    }
    ::testing::AssertionResult Found(const std::string& name, TModel& found) {
        return ReadStoredTable(GetParam(), dir.str(), name, found);
    }
    // The table found must hold one of the states from the first allowed one on.
    ::testing::AssertionResult Check(const std::string& name, const std::vector<TModel>& states, size_t first,
                                     TModel& durable) {
        TModel found;
        if (auto read = Found(name, found); !read)
            return read << " (table " << name << ")";
        for (size_t i = first; i < states.size(); ++i)
            if (found == states[i]) {
                durable = states[i];
                durable.nextId = states.back().nextId;
                return ::testing::AssertionSuccess();
            }
        return ::testing::AssertionFailure() << "table " << name << " holds " << found.rows.size()
                                             << " records, none of its states from the last flush that returned on ("
                                             << states.size() - first << ")";
    }

    TTempFolder dir;
    TModel durableT, durableU;
};

TEST_P(TwoTableFlushAtomicity, EachTableHoldsAWholeStateNotBeforeItsLastFlush) {
    std::mt19937 random(707070 + uint32_t(GetParam()));
    const int rounds = Rounds(4);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint32_t seed = random();
        const int killAfter = int(random() % 8);
        const auto delay = useconds_t(random() % 4000);
        const TKilledChild child = KillChildAfterReports(
            [&](int reportFd) { RunWriter(GetParam(), dir.str(), reportFd, seed, durableT, durableU); }, killAfter,
            delay);
        ASSERT_FALSE(child.FailedBeforeKill()) << "the writer failed before it was killed";
        const int32_t reported = child.lastReport;
        // Each table's states between batches, up to the batch after the last reported, and
        // the first one its last reported flush allows.
        TWorkload workT(seed), workU(seed + 1);
        std::vector<TModel> statesT{durableT}, statesU{durableU};
        size_t firstT = 0, firstU = 0;
        for (int32_t batch = 1; batch <= reported + 1; ++batch) {
            TModel t = statesT.back(), u = statesU.back();
            StepBatch(workT, nullptr, t);
            StepBatch(workU, nullptr, u);
            statesT.push_back(t);
            statesU.push_back(u);
            if (batch <= reported)
                (batch % 2 == 1 ? firstT : firstU) = size_t(batch);
        }
        ASSERT_TRUE(Check("t", statesT, firstT, durableT)) << "after " << reported << " reported flushes";
        ASSERT_TRUE(Check("u", statesU, firstU, durableU)) << "after " << reported << " reported flushes";
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoTableFlushAtomicity,
                         ::testing::Values(TStore::Folder, TStore::PlainVolume, TStore::EncryptedVolume),
                         StoreName);

} // namespace
