// A flush is atomic: whatever interrupts it (the writer killed at any moment, the
// n-th write failing, the power lost with writes after the last sync dropped or
// torn), the table opens with exactly the records of the last completed flush or
// of the interrupted one, completed. A seeded workload adds, updates and deletes
// records with memo values; a model of the durable state follows it. After each
// round every index checks and every memo reads its own value, so data that an
// earlier flush made durable survives every later interruption. Runs in a disk
// folder and in plain and encrypted volumes; ZAM_CRASH_ROUNDS sets the rounds
// (make crashtest runs many).
#include "tests/support/EasyDataManagerTestSupport.h"

#include "tests/support/FaultDiskIO.h"
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/stores/PFSManager.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace zam;
using namespace zam::managertest;

namespace {

int Rounds(int quick) {
    const char* value = std::getenv("ZAM_CRASH_ROUNDS");
    return value ? std::max(1, std::atoi(value)) : quick;
}

struct TRow {
    int32_t id = 0;
    int32_t n = 0;
    std::string memo;
    bool operator==(const TRow&) const = default;
};

// The table's records in physical order, as the last completed flush left them.
struct TModel {
    std::vector<TRow> rows;
    int32_t nextId = 1;
    bool operator==(const TModel& o) const { return rows == o.rows; }
};

constexpr int32_t memoField = 1;

// Adds, updates and deletes records with memo values, on a table and on a model
// alike (the table may be null: the model alone follows the same choices).
class TWorkload {
public:
    explicit TWorkload(uint32_t seed) : random_(seed) {}

    void Step(TEasyDataManager* m, TModel& model) {
        const uint32_t kind = random_() % 10;
        if (model.rows.empty() || kind < 5)
            Add(m, model);
        else if (kind < 8)
            Update(m, model);
        else
            Delete(m, model);
    }
    // Ops before the next flush: 1 to 8.
    int Batch() { return 1 + int(random_() % 8); }

private:
    std::string Memo() {
        const size_t length = random_() % 4 == 0 ? 0 : random_() % 3000;
        const char first = char('a' + random_() % 26);
        std::string memo(length, ' ');
        for (size_t i = 0; i < length; ++i)
            memo[i] = char('a' + (first - 'a' + i * 7) % 26);
        return memo;
    }
    static void WriteMemo(TEasyDataManager& m, int32_t pos, const std::string& memo) {
        TMemoryStream value(memo);
        m.aaWriteBLOBValue(&value, memoField, pos);
    }
    void Add(TEasyDataManager* m, TModel& model) {
        TRow row{model.nextId++, int32_t(random_() % 100000), Memo()};
        if (m) {
            TSlotImage image(*m);
            image.Id(row.id).Int(0, row.n);
            m->aaAddRecord(image.data(), -1);
            m->aaAddBLOBRecord();
            WriteMemo(*m, m->tableHeader.recordCount - 1, row.memo);
        }
        model.rows.push_back(row);
    }
    void Update(TEasyDataManager* m, TModel& model) {
        const int32_t pos = int32_t(random_() % model.rows.size());
        TRow& row = model.rows[size_t(pos)];
        row.n = int32_t(random_() % 100000);
        row.memo = Memo();
        if (m) {
            TSlotImage image(*m);
            image.Id(row.id).Int(0, row.n);
            m->aaUpdateRecord(image.data(), -1, pos);
            WriteMemo(*m, pos, row.memo);
        }
    }
    void Delete(TEasyDataManager* m, TModel& model) {
        const int32_t pos = int32_t(random_() % model.rows.size());
        if (m) {
            m->aaDeleteRecord(-1, pos);
            m->aaDeleteBLOBRecord(pos);
        }
        model.rows[size_t(pos)] = model.rows.back();
        model.rows.pop_back();
    }

    std::mt19937 random_;
};

// What the table holds, read through the engine; every index must check.
::testing::AssertionResult ReadTable(TEasyDataManager& m, TModel& found) {
    found.rows.clear();
    for (int32_t i = 0; i < m.indexList.Count(); ++i)
        if (const int32_t bad = m.CheckIndex(i); bad != -1)
            return ::testing::AssertionFailure() << "index " << i << " is bad at " << bad;
    for (int32_t pos = 0; pos < m.tableHeader.recordCount; ++pos) {
        TRow row{CachedId(m, pos), CachedInt(m, pos, 0), ""};
        TMemoryStream memo;
        try {
            m.aaReadBLOBValue(&memo, memoField, pos);
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << "the memo of record " << pos << ": " << e.what();
        }
        row.memo = std::string(memo.View());
        found.rows.push_back(row);
    }
    return ::testing::AssertionSuccess();
}

// The state found must be one of the allowed ones; it becomes the model.
::testing::AssertionResult IsOneOf(const TModel& found, const std::vector<const TModel*>& allowed) {
    for (const TModel* state : allowed)
        if (found == *state)
            return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the table holds " << found.rows.size() << " records; expected";
    for (const TModel* state : allowed)
        failure << " " << state->rows.size();
    return failure << " (or records differ)";
}

enum class TStore { Folder, PlainVolume, EncryptedVolume };

std::string StoreName(const ::testing::TestParamInfo<TStore>& info) {
    switch (info.param) {
    case TStore::Folder:
        return "Folder";
    case TStore::PlainVolume:
        return "PlainVolume";
    default:
        return "EncryptedVolume";
    }
}

// One database of the kind under test, opened in one engine scope.
class TDatabaseSession {
public:
    TDatabaseSession(TStore kind, const std::string& folder, const std::shared_ptr<TDiskIO>& io) : kind_(kind) {
        if (io) {
            FileStoreManager().SetDiskIO(io);
            FileStoreManager().SetVolumeStoreProvider(MakeVolumeStoreProvider(std::make_shared<TESFSPartFactory>(io)));
        }
        if (kind == TStore::Folder) {
            db_ = new TEasyDatabaseManager(folder);
            return;
        }
        component_.databaseFileName = folder + "/coll.edb";
        component_.password = kind == TStore::EncryptedVolume ? "secret" : "";
        if (!fs::exists(component_.databaseFileName) &&
            !FileStoreManager().CreatePhysESFS(component_.databaseFileName, component_.password, false, dfmNormal))
            throw Exception("cannot create the volume");
        db_ = new TEasyDatabaseManager(component_);
        db_->ConnectDatabase(component_);
    }
    ~TDatabaseSession() {
        ds_.reset();
        if (kind_ != TStore::Folder) {
            try {
                db_->DisconnectDatabase(component_);
            } catch (...) {
            }
        }
    }
    void CreateTable() {
        CreateTableWith(db_, "t", {{"n", ftInteger, 0, false}, {"m", ftMemo, 0, false}}, {{"byN", "n", 0, "", ""}});
    }
    TEasyDataManager& Open() {
        ds_ = std::make_unique<TTestDataset>();
        ds_->databaseFileName = component_.databaseFileName;
        auto* m = new TEasyDataManager("t", db_);
        const int code = ds_->Attach(m);
        if (code != otOpened) {
            TEasyDataManager::Free(m);
            throw Exception("the table does not open: code " + std::to_string(code));
        }
        return *ds_->manager;
    }
    // Closes the table; a failed closing flush is swallowed (the round goes on).
    void Close() {
        try {
            ds_.reset();
        } catch (...) {
        }
    }

private:
    TStore kind_;
    TTestDatabase component_;
    TEasyDatabaseManager* db_ = nullptr;
    std::unique_ptr<TTestDataset> ds_;
};

class FlushAtomicity : public ::testing::TestWithParam<TStore> {
protected:
    void SetUp() override {
        TRegistriesScope engine;
        TDatabaseSession session(GetParam(), dir.str(), nullptr);
        session.CreateTable();
    }
    // Opens the table with the system's disk layer and reads it.
    ::testing::AssertionResult Found(TModel& found) {
        try {
            TRegistriesScope engine;
            TDatabaseSession session(GetParam(), dir.str(), nullptr);
            return ReadTable(session.Open(), found);
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << "the table does not open: " << e.what();
        }
    }

    TTempFolder dir;
    TModel durable;
};

// Writes batches, flushing after each and reporting the flush's number once it
// returned, until killed. Never returns.
[[noreturn]] void RunWriter(TStore kind, const std::string& folder, int reportFd, uint32_t seed, TModel model) {
    int status = 0;
    try {
        TRegistriesScope engine;
        TDatabaseSession session(kind, folder, nullptr);
        TEasyDataManager& m = session.Open();
        TWorkload work(seed);
        for (int32_t flush = 1; flush <= 400; ++flush) {
            for (int k = work.Batch(); k > 0; --k)
                work.Step(&m, model);
            m.FlushBuffers();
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
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const uint32_t seed = random();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            RunWriter(GetParam(), dir.str(), pipeFds[1], seed, durable);
        }
        close(pipeFds[1]);
        const int killAfter = int(random() % 12);
        int32_t reported = 0;
        for (int got = 0; got < killAfter;) {
            if (read(pipeFds[0], &reported, sizeof reported) != ssize_t(sizeof reported))
                break;
            ++got;
        }
        usleep(useconds_t(random() % 3000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        for (int32_t more; read(pipeFds[0], &more, sizeof more) == ssize_t(sizeof more);)
            reported = more;
        close(pipeFds[0]);
        // The states after each flush up to the one after the last reported.
        TWorkload work(seed);
        TModel state = durable, next = durable;
        for (int32_t flush = 1; flush <= reported + 1; ++flush) {
            state = next;
            for (int k = work.Batch(); k > 0; --k)
                work.Step(nullptr, next);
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
                for (int k = work.Batch(); k > 0; --k)
                    work.Step(&m, next);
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
            TModel found;
            ASSERT_TRUE(Found(found));
            if (flushed)
                ASSERT_TRUE(IsOneOf(found, {&next})) << "a flush that returned is durable";
            else
                ASSERT_TRUE(IsOneOf(found, {&durable, &next}));
            found.nextId = next.nextId;
            durable = found;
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
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        io->RecordForPowerLoss();
        {
            TRegistriesScope engine;
            TDatabaseSession session(GetParam(), dir.str(), io);
            TEasyDataManager& m = session.Open();
            for (int k = work.Batch(); k > 0; --k)
                work.Step(&m, next);
            io->CutPowerAfter(int64_t(random() % 40));
            try {
                m.FlushBuffers();
                flushed = !io->PowerIsCut();
            } catch (const std::exception&) {
            }
            io->CutPower(); // now at the latest
            session.Close();
        }
        io->Restart(RandomPowerLoss(random, true));
        TModel found;
        ASSERT_TRUE(Found(found));
        if (flushed)
            ASSERT_TRUE(IsOneOf(found, {&next})) << "a flush that returned is durable";
        else
            ASSERT_TRUE(IsOneOf(found, {&durable, &next}));
        found.nextId = next.nextId;
        durable = found;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, FlushAtomicity,
                         ::testing::Values(TStore::Folder, TStore::PlainVolume, TStore::EncryptedVolume), StoreName);

} // namespace
