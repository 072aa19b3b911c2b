// A data-changing statement reaches the disk whole or fails, in a folder and in a plain
// and an encrypted volume. Statements (UPDATE of values and memos, DELETE, INSERT ...
// SELECT, CREATE and DROP INDEX) run through the query component, and after each round
// the collection is opened again and compared with a model:
// - with the n-th write or sync of the disk failing, a statement that returned is on the
//   disk, and one that failed raised ETblException and left all of its changes or none;
// - with the writer killed at a random moment, the table holds the changes of every
//   statement that returned and all or none of the one under way;
// - a statement that reads memos while it writes them (an UPDATE of a memo reads the old
//   value first) commits once at its end, not once per row.
// ZAM_CRASH_ROUNDS sets the rounds (make crashtest runs many).
#include "tests/sql/StatementStores.h"
#include "tests/support/KilledChild.h"

#include <random>
#include <unistd.h>

namespace zam {
namespace {

using test::Apply;
using test::Statement;
using test::StatementRounds;
using test::TStatementCollection;
using test::TStatementState;
using test::TStatementStore;

constexpr int kRows = 60;

class StatementDurability : public ::testing::TestWithParam<TStatementStore> {
protected:
    void SetUp() override {
        TStatementCollection collection(GetParam(), dir);
        collection.CreateTable(kRows);
        durable = collection.State();
    }
    // The state found on the disk, read without faults.
    TStatementState Found() {
        TStatementCollection collection(GetParam(), dir);
        return collection.State();
    }

    test::TTempFolder dir;
    TStatementState durable;
};

TEST_P(StatementDurability, AStatementThatReturnedIsOnTheDiskAndOneThatFailedSaysSo) {
    std::mt19937 random(9090 + uint32_t(GetParam()));
    const int rounds = StatementRounds(10);
    int failed = 0, returned = 0;
    for (int round = 0; round < rounds; ++round) {
        const int k = round;
        const std::string sql = Statement(k, durable.Index);
        // A failing write (a full disk from there on) or a failing sync, somewhere in the
        // statement or the closes after it.
        const bool sync = round % 3 == 2;
        const TDiskFault fault{sync ? TDiskOp::Flush : TDiskOp::Write, "", int(random() % (sync ? 6 : 40)), -1, -1,
                               sync ? EIO : 28};
        SCOPED_TRACE("round " + std::to_string(round) + ": " + sql + (sync ? ", sync " : ", write ") +
                     std::to_string(fault.SkipCalls));
        TStatementState next = durable;
        Apply(k, next);
        bool ok = false;
        {
            auto io = std::make_shared<TFaultInjectingDiskIO>();
            TStatementCollection collection(GetParam(), dir, io);
            io->AddFault(fault);
            try {
                collection.Exec(sql);
                ok = true;
            } catch (const ETblException&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "a failure of another type: " << e.what();
            }
            if (round % 2 == 0)
                io->ClearFaults(); // the closes may commit, or leave it to the next open
        }
        const TStatementState found = Found();
        if (ok) {
            ++returned;
            ASSERT_EQ(found, next) << "a statement that returned is on the disk: found " << Describe(found)
                                   << ", expected " << Describe(next);
        } else {
            ++failed;
            ASSERT_TRUE(found == durable || found == next)
                << "a failed statement left part of its changes: found " << Describe(found) << ", before "
                << Describe(durable) << ", after " << Describe(next);
        }
        durable = found;
    }
    RecordProperty("returned", returned);
    RecordProperty("failed", failed);
}

// Writes statements one after the other, reporting once each returned the number of the
// one after it, until killed. Never returns.
[[noreturn]] void RunStatements(TStatementStore store, const test::TTempFolder& dir, int reportFd, int first,
                                bool index) {
    int status = 0;
    try {
        TStatementCollection collection(store, dir);
        for (int k = first; k < first + 200; ++k) {
            collection.Exec(Statement(k, index));
            if (k % 5 == 4)
                index = !index;
            const int reached = k + 1;
            if (write(reportFd, &reached, sizeof reached) != sizeof reached)
                _exit(4);
        }
    } catch (...) {
        status = 5;
    }
    _exit(status);
}

TEST_P(StatementDurability, AKilledStatementLeavesAllOfItsChangesOrNone) {
    std::mt19937 random(5656 + uint32_t(GetParam()));
    const int rounds = StatementRounds(4);
    int next = 0, whole = 0, none = 0;
    for (int round = 0; round < rounds; ++round) {
        const int killAfter = int(random() % 3);
        const auto delay = useconds_t(random() % 150000);
        SCOPED_TRACE("round " + std::to_string(round) + ", after " + std::to_string(killAfter) + " statements and " +
                     std::to_string(delay) + " us");
        const int first = next;
        const zam::test::TKilledChild child = zam::test::KillChildAfterReports(
            [&](int reportFd) { RunStatements(GetParam(), dir, reportFd, first, durable.Index); }, killAfter, delay);
        ASSERT_FALSE(child.FailedBeforeKill()) << "the writer failed before it was killed";
        // The statements before the last one reported returned (none reported: none did).
        const int done = child.lastReport == 0 ? first : child.lastReport;
        TStatementState before = durable;
        for (int k = first; k < done; ++k)
            Apply(k, before);
        TStatementState after = before;
        Apply(done, after);
        const TStatementState found = Found();
        ASSERT_TRUE(found == before || found == after)
            << "statement " << done << " (" << Statement(done, before.Index) << ") is seen in part: found "
            << Describe(found)
            << ", before " << Describe(before) << ", after " << Describe(after);
        (found == after ? whole : none) += 1;
        durable = found;
        next = found == after ? done + 1 : done;
    }
    RecordProperty("whole", whole);
    RecordProperty("none", none);
}

// An UPDATE of a memo reads each row's old value before it writes the new one; the reads
// find the statement's earlier rows waiting in the table's log. They commit nothing: the
// statement syncs a few times for its one commit, not twice per row.
TEST_P(StatementDurability, AnUpdateOfMemosCommitsOnceAtItsEnd) {
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    TStatementCollection collection(GetParam(), dir, io);
    TEasyQuery& update = collection.Query("UPDATE t SET v = v + 1, m = 'new'");
    const int syncs = io->Calls(TDiskOp::Flush);
    update.ExecSQL();
    EXPECT_EQ(update.RowsAffected(), kRows);
    EXPECT_LE(io->Calls(TDiskOp::Flush) - syncs, 8) << "syncs for one UPDATE of " << kRows << " rows";
}

INSTANTIATE_TEST_SUITE_P(Stores, StatementDurability,
                         ::testing::Values(TStatementStore::Folder, TStatementStore::PlainVolume,
                                           TStatementStore::EncryptedVolume),
                         test::StatementStoreName);

} // namespace
} // namespace zam
