// Changes of a table's files outside a flush are atomic like a flush: an index
// added or deleted, the table emptied or renamed, another table made or deleted in
// the same store (all its files or none; in a volume: its directory and maps). Whatever interrupts one
// (the writer killed, the n-th write failing, the power lost with unsynced writes
// and folder entries dropped or torn), the records that earlier flushes made
// durable read back with every index checking and every memo its own, the change
// is there whole or not at all, and a table written before keeps every byte.
#include "tests/table/manager/CrashTestSupport.h"

#include "tests/support/ErrorText.h"
#include "tests/support/FaultDiskIO.h"
#include "tests/support/KilledChild.h"

#include <unistd.h>

using namespace zam;
using namespace zam::crashtest;
using zam::test::KillChildAfterReports;
using zam::test::TKilledChild;

namespace {

enum class TChange { Index, Empty, Rename, Sibling };

struct TCase {
    TStore Store;
    TChange Change;
};

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    static const char* const changes[] = {"Index", "Empty", "Rename", "Sibling"};
    return StoreName({info.param.Store, info.index}) + changes[int(info.param.Change)];
}

// What the store holds: the main table under its name, its records, whether the
// extra index exists, whether the sibling table exists.
struct TState {
    std::string Name = "t";
    TModel Records;
    bool ExtraIndex = false;
    bool Sibling = false;
    bool operator==(const TState& o) const {
        return Name == o.Name && Records == o.Records && ExtraIndex == o.ExtraIndex && Sibling == o.Sibling;
    }
};

std::string Describe(const TState& s) {
    return "{" + s.Name + ", " + std::to_string(s.Records.rows.size()) + " records" +
           (s.ExtraIndex ? ", extra index" : "") + (s.Sibling ? ", sibling" : "") + "}";
}

const char* const kExtraIndex = "again";

// Applies one change to the store (session may be null: the state alone follows).
// An emptied table is filled again by the next change of that kind, through a flush.
class TChanger {
public:
    TChanger(TChange change, uint32_t seed) : change_(change), work_(seed) {}

    TState Apply(TDatabaseSession* session, const TState& before) {
        TState after = before;
        switch (change_) {
        case TChange::Index:
            after.ExtraIndex = !before.ExtraIndex;
            if (session) {
                TEasyDataManager& m = session->Open(before.Name);
                if (before.ExtraIndex)
                    m.DeleteIndex(kExtraIndex, false);
                else
                    m.AddIndex(kExtraIndex, "n", TIndexOptions{}, "", "", false);
            }
            break;
        case TChange::Empty:
            if (before.Records.rows.empty()) {
                TEasyDataManager* m = session ? &session->Open(before.Name) : nullptr;
                for (int k = 0; k < 6; ++k)
                    work_.Step(m, after.Records);
                if (m)
                    m->FlushBuffers();
            } else {
                after.Records.rows.clear();
                if (session)
                    OnClosedTable(*session, before.Name, [](TEasyDataManager& m) { m.EmptyTable(); });
            }
            break;
        case TChange::Rename:
            after.Name = before.Name == "t" ? "u" : "t";
            if (session)
                OnClosedTable(*session, before.Name, [&](TEasyDataManager& m) { m.RenameTable(after.Name, false); });
            break;
        case TChange::Sibling:
            after.Sibling = !before.Sibling;
            if (session) {
                session->Close();
                if (before.Sibling)
                    OnClosedTable(*session, "x", [](TEasyDataManager& m) { m.DeleteTable(); });
                else
                    session->CreateTable("x");
            }
            break;
        }
        return after;
    }

private:
    template <class TAction>
    static void OnClosedTable(TDatabaseSession& session, const std::string& name, TAction action) {
        session.Close();
        auto* m = new TEasyDataManager(name, &session.Db());
        try {
            action(*m);
        } catch (...) {
            TEasyDataManager::Free(m);
            throw;
        }
        TEasyDataManager::Free(m);
    }

    TChange change_;
    TWorkload work_;
};

class TableChangeAtomicity : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override {
        TRegistriesScope engine;
        TDatabaseSession session(Store(), dir.str(), nullptr);
        session.CreateTable();
        session.CreateTable("other");
        for (const std::string name : {"other", "t"}) {
            TWorkload work(name == "t" ? 31 : 32);
            TModel& model = name == "t" ? durable.Records : otherRecords;
            TEasyDataManager& m = session.Open(name);
            for (int k = 0; k < 20; ++k)
                work.Step(&m, model);
            session.Close();
        }
        otherFiles = session.TableFiles("other");
    }
    TStore Store() const { return GetParam().Store; }

    // The store as the system's disk layer finds it; every table must read whole.
    ::testing::AssertionResult Found(TState& found) {
        try {
            TRegistriesScope engine;
            TDatabaseSession session(Store(), dir.str(), nullptr);
            const bool t = session.TableExists("t"), u = session.TableExists("u");
            if (t == u)
                return ::testing::AssertionFailure() << (t ? "both names hold the table" : "the table is gone");
            found.Name = t ? "t" : "u";
            TEasyDataManager& m = session.Open(found.Name);
            if (auto read = ReadTable(m, found.Records); !read)
                return read;
            found.ExtraIndex = m.IsIndexExists(kExtraIndex);
            session.Close();
            found.Sibling = session.TableExists("x");
            // A table made or deleted is there with all its files or not at all.
            if (const size_t files = session.TableFiles("x").size(); files != (found.Sibling ? 4 : 0))
                return ::testing::AssertionFailure() << "the sibling table is left with " << files << " of its files";
            if (found.Sibling) {
                TModel sibling;
                if (auto read = ReadTable(session.Open("x"), sibling); !read)
                    return read << " (in the sibling table)";
                if (!sibling.rows.empty())
                    return ::testing::AssertionFailure() << "the sibling table holds records";
                session.Close();
            }
            if (session.TableFiles("other") != otherFiles)
                return ::testing::AssertionFailure() << "the files of another table changed";
            return ::testing::AssertionSuccess();
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << "the store does not open: " << e.what();
        }
    }
    static ::testing::AssertionResult IsOneOf(const TState& found, const std::vector<const TState*>& allowed) {
        for (const TState* state : allowed)
            if (found == *state)
                return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "found " << Describe(found) << "; expected";
        for (const TState* state : allowed)
            failure << " " << Describe(*state);
        return failure << " (or records differ)";
    }
    // The next round starts from what was found (the model's next number kept).
    void Accept(TState found, const TState& next) {
        found.Records.nextId = std::max(durable.Records.nextId, next.Records.nextId);
        durable = found;
    }
    // The store holds one of the allowed states, and the next round starts from it.
    void ExpectOneOfAndAccept(const std::vector<const TState*>& allowed, const TState& next,
                              const std::string& otherwise = "") {
        TState found;
        ASSERT_TRUE(Found(found));
        ASSERT_TRUE(IsOneOf(found, allowed)) << otherwise;
        Accept(found, next);
    }
    // Applies the change with the power cut after the given number of disk changes (or
    // at its end at the latest); returns whether the cut came before the change ended.
    bool ApplyUntilPowerCut(TChanger& changer, const std::shared_ptr<TFaultInjectingDiskIO>& io, int64_t changes) {
        TRegistriesScope engine;
        TDatabaseSession session(Store(), dir.str(), io);
        io->CutPowerAfter(changes);
        try {
            changer.Apply(&session, durable);
        } catch (const std::exception&) {
        }
        const bool cut = io->PowerIsCut();
        io->CutPower(); // now at the latest
        session.Close();
        return cut;
    }

    TTempFolder dir;
    TState durable;
    TModel otherRecords;
    std::map<std::string, std::vector<uint8_t>> otherFiles;
};

TEST_P(TableChangeAtomicity, TheNthWriteFailingLeavesTheChangeWholeOrUndone) {
    TChanger changer(GetParam().Change, 501);
    const int rounds = Rounds(2);
    for (int round = 0; round < rounds; ++round) {
        bool faultFired = true;
        for (int n = 0; faultFired; ++n) {
            SCOPED_TRACE("round " + std::to_string(round) + ", write " + std::to_string(n));
            TChanger planned = changer;
            TState next = planned.Apply(nullptr, durable);
            bool changed = false;
            {
                TRegistriesScope engine;
                auto io = std::make_shared<TFaultInjectingDiskIO>();
                TDatabaseSession session(Store(), dir.str(), io);
                io->AddFault({TDiskOp::Write, "", n, -1, -1, 28}); // the disk is full from here on
                try {
                    changer.Apply(&session, durable);
                    changed = true;
                } catch (const std::exception&) {
                }
                session.Close();
                faultFired = io->FaultsFired() > 0;
                if (n % 2 == 0)
                    io->ClearFaults(); // the store's close may roll back itself, or leave it to the next open
            }
            changer = planned;
            if (changed)
                ASSERT_NO_FATAL_FAILURE(ExpectOneOfAndAccept({&next}, next, "a change that returned is durable"));
            else
                ASSERT_NO_FATAL_FAILURE(ExpectOneOfAndAccept({&durable, &next}, next));
        }
    }
}

TEST_P(TableChangeAtomicity, APowerLossLeavesTheChangeWholeOrUndone) {
    std::mt19937 random(8080 + uint32_t(GetParam().Change) * 4 + uint32_t(Store()));
    TChanger changer(GetParam().Change, 502);
    const int rounds = Rounds(12);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TChanger planned = changer;
        const TState next = planned.Apply(nullptr, durable);
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        io->RecordForPowerLoss();
        ApplyUntilPowerCut(changer, io, int64_t(random() % 60));
        io->Restart(RandomPowerLoss(random, false)); // folder entries not synced may be lost too
        changer = planned;
        ASSERT_NO_FATAL_FAILURE(ExpectOneOfAndAccept({&durable, &next}, next));
    }
}

// The worst order a disk may keep unsynced writes in: the journal's header
// reached it but the records it counts did not, while every write to the files
// did. Power lost at every change of a table made and then deleted in turn: the
// deletion shrinks a multi-part volume by a part, whose close in the span
// hardens the journal before the commit hardens it again.
class TableChangeWorstOrder : public TableChangeAtomicity {};

TEST_P(TableChangeWorstOrder, APowerLossKeepingTheJournalHeaderButNotItsRecordsUndoesTheChange) {
    TChanger changer(GetParam().Change, 505);
    for (int round = 0; round < 2; ++round) {
        bool cut = true;
        for (int64_t n = 0; cut; ++n) {
            SCOPED_TRACE("round " + std::to_string(round) + ", power lost after " + std::to_string(n) + " changes");
            TChanger planned = changer;
            const TState next = planned.Apply(nullptr, durable);
            auto io = std::make_shared<TFaultInjectingDiskIO>();
            io->RecordForPowerLoss();
            cut = ApplyUntilPowerCut(changer, io, n);
            io->Restart([](const TPendingChange& change, size_t) {
                const bool journal = change.Path.ends_with("-journal");
                return journal && change.Offset >= TRollbackJournal::HeaderSize ? kDropAll : kKeepAll;
            });
            changer = planned;
            ASSERT_NO_FATAL_FAILURE(ExpectOneOfAndAccept({&durable, &next}, next));
        }
    }
}

// Repeats the change until killed, reporting each one completed. Never returns.
[[noreturn]] void RunChanger(const TCase& c, const std::string& folder, int reportFd, TChanger changer, TState state) {
    int status = 0;
    try {
        TRegistriesScope engine;
        TDatabaseSession session(c.Store, folder, nullptr);
        for (int32_t done = 1; done <= 400; ++done) {
            state = changer.Apply(&session, state);
            if (write(reportFd, &done, sizeof done) != sizeof done)
                _exit(4);
        }
    } catch (...) {
        status = 5;
    }
    _exit(status);
}

TEST_P(TableChangeAtomicity, AKilledWriterLeavesTheChangeWholeOrUndone) {
    std::mt19937 random(9090 + uint32_t(GetParam().Change) * 4 + uint32_t(Store()));
    TChanger changer(GetParam().Change, 503);
    const int rounds = Rounds(4);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int killAfter = int(random() % 6);
        const auto delay = useconds_t(random() % 20000);
        const TKilledChild child = KillChildAfterReports(
            [&](int reportFd) { RunChanger(GetParam(), dir.str(), reportFd, changer, durable); }, killAfter, delay);
        ASSERT_FALSE(child.FailedBeforeKill()) << "the writer failed before it was killed";
        const int32_t reported = child.lastReport;
        // The states after each change up to the one after the last reported.
        TState state = durable, next = changer.Apply(nullptr, durable);
        for (int32_t done = 1; done <= reported; ++done) {
            state = next;
            next = changer.Apply(nullptr, state);
        }
        ASSERT_NO_FATAL_FAILURE(
            ExpectOneOfAndAccept({&state, &next}, next, "after " + std::to_string(reported) + " reported changes"));
        changer = TChanger(GetParam().Change, 504 + uint32_t(round)); // the next round starts afresh
    }
}

// A commit interrupted after it overwrote the start of the record file: its
// journal holds the original bytes.
void LeaveHotJournal(const std::string& folder) {
    const std::string records = folder + "/t.dat", journal = folder + "/t-journal";
    std::vector<uint8_t> original = ReadWholeFile(records);
    {
        TRollbackJournal hot(SystemDiskIO(), journal, TSyncMode::Full);
        const uint32_t file = hot.AddFile(records, int64_t(original.size()));
        hot.AddRegion(file, 0, original.data(), 512);
        hot.Harden();
    }
    std::vector<uint8_t> torn = original;
    std::fill(torn.begin(), torn.begin() + 512, uint8_t(0x5A));
    WriteFileBytes(records, torn);
}

// A reader that may not write cannot roll a hot journal back: its open is refused
// with the reason, never served from files that cannot be trusted; the next
// writer rolls it back and finds the last commit.
TEST(HotJournal, AReadOnlyTableOpenIsRefusedAndAWriterRollsItBack) {
    TTempFolder dir;
    TModel durable;
    {
        TRegistriesScope engine;
        TDatabaseSession session(TStore::Folder, dir.str(), nullptr);
        session.CreateTable();
        TWorkload work(41);
        TEasyDataManager& m = session.Open();
        for (int k = 0; k < 20; ++k)
            work.Step(&m, durable);
    }
    LeaveHotJournal(dir.str());
    {
        TRegistriesScope engine;
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        io->SetHook([](const TDiskCall& call) -> std::optional<TDiskVerdict> {
            if (call.Op == TDiskOp::Open && call.Request.Write)
                return Failure(EROFS); // a read-only medium
            return std::nullopt;
        });
        TDatabaseSession session(TStore::Folder, dir.str(), io);
        const std::string error = ErrorOf([&] { session.Open("t", true); });
        EXPECT_NE(error.find("reading only"), std::string::npos) << error;
    }
    EXPECT_TRUE(fs::exists(dir / "t-journal")) << "the journal waits for a writer";
    TRegistriesScope engine;
    TDatabaseSession session(TStore::Folder, dir.str(), nullptr);
    TModel found;
    ASSERT_TRUE(ReadTable(session.Open(), found));
    EXPECT_TRUE(found == durable);
    EXPECT_FALSE(fs::exists(dir / "t-journal"));
}

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (TStore store : {TStore::Folder, TStore::PlainVolume, TStore::EncryptedVolume, TStore::MultiPartVolume})
        for (TChange change : {TChange::Index, TChange::Empty, TChange::Rename, TChange::Sibling})
            cases.push_back({store, change});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Stores, TableChangeAtomicity, ::testing::ValuesIn(Cases()), CaseName);

std::vector<TCase> SiblingCases() {
    std::vector<TCase> cases;
    for (TStore store : {TStore::Folder, TStore::PlainVolume, TStore::EncryptedVolume, TStore::MultiPartVolume})
        cases.push_back({store, TChange::Sibling});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Stores, TableChangeWorstOrder, ::testing::ValuesIn(SiblingCases()), CaseName);

} // namespace
