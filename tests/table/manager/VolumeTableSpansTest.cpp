// In a single-file volume one journal covers every table, so a commit of one table makes
// whatever another table gave the volume since its own last commit durable too: the
// writes an overflow of its write-behind log sent out to make room, and those a read of a
// memo sent out first. Such a commit takes the other table whole: each table then holds
// the records of its last completed flush or all of its changes up to that commit, every
// memo its own, never a part (records without the BLOB index that points at their memos).
// Shown with the power lost right after the commit, every write that reached the disk
// kept, in a plain and an encrypted volume.
#include "tests/table/manager/CrashTestSupport.h"

#include "tests/support/FaultDiskIO.h"

using namespace zam;
using namespace zam::crashtest;

namespace {

class VolumeTableSpans : public ::testing::TestWithParam<TStore> {
protected:
    void SetUp() override {
        TRegistriesScope engine;
        TDatabaseSession session(GetParam(), dir.str(), nullptr);
        session.CreateTable("a");
        session.CreateTable("b");
        TEasyDataManager& a = session.Open("a");
        for (int k = 0; k < 20; ++k)
            work.Step(&a, durable);
        session.Close();
    }
    ::testing::AssertionResult Found(const std::string& name, TModel& found) {
        return ReadStoredTable(GetParam(), dir.str(), name, found);
    }

    TTempFolder dir;
    TWorkload work{8181};
    TModel durable;
};

// What a table gives the volume between its flushes: writes made room for (an overflow),
// or sent out before a memo of its own is read.
enum class TGiven { Overflow, MemoRead };

TEST_P(VolumeTableSpans, AnotherTablesCommitTakesATableWholeOrNotAtAll) {
    for (TGiven given : {TGiven::Overflow, TGiven::MemoRead}) {
        SCOPED_TRACE(given == TGiven::Overflow ? "overflow" : "memo read");
        TModel changed = durable;
        bool committed = false;
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        io->RecordForPowerLoss();
        {
            TRegistriesScope engine;
            TDatabaseSession session(GetParam(), dir.str(), io);
            // Two handles at once: the session keeps one dataset, so b goes through its own.
            TEasyDataManager& a = session.Open("a");
            if (given == TGiven::Overflow)
                a.bufferLog->MaxItems = 2;
            for (int k = 0; k < 24; ++k)
                work.Step(&a, changed);
            if (given == TGiven::MemoRead) {
                TMemoryStream memo;
                a.aaReadBLOBValue(&memo, memoField, 0);
            }
            TTestDataset other;
            other.databaseFileName = dir.str() + "/coll.edb";
            other.password = "";
            other.tableName = "b";
            auto* b = new TEasyDataManager("b", &session.Db());
            ASSERT_EQ(other.Attach(b), otOpened);
            TSlotImage image(*b);
            image.Id(1).Int(0, 7);
            b->aaAddRecord(image.data(), -1);
            b->aaAddBLOBRecord();
            b->FlushBuffers();
            committed = true;
            io->CutPower();
            try {
                other.Detach(); // its closing flush fails: the power is gone
            } catch (const std::exception&) {
            }
            session.Close();
        }
        ASSERT_TRUE(committed);
        io->Restart([](const TPendingChange&, size_t) { return kKeepAll; });
        TModel found;
        ASSERT_TRUE(Found("a", found));
        EXPECT_TRUE(IsOneOf(found, {&durable, &changed})) << "table a is seen in part";
        durable = found;
        durable.nextId = changed.nextId;
        TModel other;
        ASSERT_TRUE(Found("b", other));
        EXPECT_FALSE(other.rows.empty()) << "the commit of b is durable";
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, VolumeTableSpans, ::testing::Values(TStore::PlainVolume, TStore::EncryptedVolume),
                         StoreName);

} // namespace
