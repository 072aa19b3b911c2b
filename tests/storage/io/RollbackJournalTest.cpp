// The rollback journal and the journalled disk layer on their own: held writes
// reach the files only at the commit, a commit broken off at any write leaves the
// files as the last commit did once the journal is rolled back, a torn journal
// is recognised, and a read-only opener of files with a hot journal is refused.
#include "engine/storage/io/ESFSHostFile.h"
#include "engine/storage/io/JournalledDiskIO.h"
#include "platform/SysUtils.h"
#include "tests/support/FaultDiskIO.h"
#include "tests/support/KilledChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

using namespace zam;
namespace fs = std::filesystem;

namespace {

struct TScratch {
    TScratch() {
        std::string pattern = (fs::temp_directory_path() / "zam-journal-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TScratch() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every file of the scratch folder but journals ends up in one group.
std::shared_ptr<TJournalledDiskIO> Layer(const TScratch& dir, std::shared_ptr<TDiskIO> inner = SystemDiskIO()) {
    const std::string journal = dir / "set-journal";
    return TJournalledDiskIO::Make(
        std::move(inner), [journal](const std::string& path) { return path == journal ? "" : journal; },
        TSyncMode::Full);
}

void WriteAt(TOSFile& file, int64_t at, const std::string& text) {
    ASSERT_EQ(file.Seek(at, soBeginning), at);
    ASSERT_EQ(file.Write(text.data(), int64_t(text.size())), int64_t(text.size()));
}

std::string ReadAll(TOSFile& file) {
    std::string text(size_t(file.Size()), '\0');
    file.Seek(0, soBeginning);
    EXPECT_EQ(file.Read(text.data(), int64_t(text.size())), int64_t(text.size()));
    return text;
}

// One span's changes over two files and a new one, with the expected results.
struct TSpanCase {
    const char* name;
    std::function<void(TOSFile& a, TOSFile& b)> change;
    std::string a, b;
};

const std::vector<TSpanCase>& SpanCases() {
    static const std::vector<TSpanCase> cases = {
        {"overwrite inside", [](TOSFile& a, TOSFile&) { WriteAt(a, 2, "XY"); }, "01XY456789", "abcdef"},
        {"append past the end", [](TOSFile&, TOSFile& b) { WriteAt(b, 8, "gh"); },
         "0123456789", std::string("abcdef\0\0gh", 10)},
        {"cut, then grow with zeros", [](TOSFile& a, TOSFile&) { a.Truncate(3); a.Truncate(5); WriteAt(a, 5, "!"); },
         std::string("012\0\0!", 6), "abcdef"},
        {"overlapping writes merge", [](TOSFile& a, TOSFile& b) {
             WriteAt(a, 1, "AAAA"); WriteAt(a, 3, "BBBB"); WriteAt(a, 0, "C"); WriteAt(b, 0, "zz"); },
         "CAABBBB789", "zzcdef"},
        {"writes touching held ones on either side", [](TOSFile& a, TOSFile& b) {
             WriteAt(a, 5, "XY"); WriteAt(a, 3, "AB"); WriteAt(a, 7, "CD"); WriteAt(a, 1, "EF");
             WriteAt(b, 8, "gh"); WriteAt(b, 6, "ij"); },
         "0EFABXYCD9", "abcdefijgh"},
        {"a write over touching ones joins them", [](TOSFile& a, TOSFile&) {
             WriteAt(a, 6, "XY"); WriteAt(a, 4, "AB"); WriteAt(a, 2, "CD"); WriteAt(a, 3, "EFGH"); },
         "01CEFGHY89", "abcdef"},
    };
    return cases;
}

TEST(JournalledDiskIO, HeldWritesReachTheFilesOnlyAtTheCommit) {
    for (const TSpanCase& c : SpanCases()) {
        SCOPED_TRACE(c.name);
        TScratch dir;
        Put(dir / "a.dat", "0123456789");
        Put(dir / "b.dat", "abcdef");
        auto io = Layer(dir);
        auto a = io->Open(dir / "a.dat", {true, false, false});
        auto b = io->Open(dir / "b.dat", {true, false, false});
        io->Begin(dir / "set-journal");
        c.change(*a, *b);
        auto fresh = io->Open(dir / "n.dat", {true, false, true});
        WriteAt(*fresh, 0, "new");
        EXPECT_EQ(ReadAll(*a), c.a) << "the opener reads what it wrote";
        EXPECT_EQ(ReadAll(*b), c.b);
        EXPECT_EQ(Contents(dir / "a.dat"), "0123456789") << "nothing reached the file yet";
        EXPECT_EQ(Contents(dir / "b.dat"), "abcdef");
        io->Commit(dir / "set-journal");
        io->End(dir / "set-journal");
        EXPECT_EQ(Contents(dir / "a.dat"), c.a);
        EXPECT_EQ(Contents(dir / "b.dat"), c.b);
        EXPECT_EQ(Contents(dir / "n.dat"), "new");
        a.reset();
        b.reset();
        fresh.reset();
        EXPECT_FALSE(fs::exists(dir / "set-journal")) << "the committed journal goes with its files";
    }
}

// A file is synced when it is flushed or closed only if something was written to it
// since its last sync: readers closing cost no disk flush, and what a writer wrote
// outside a span is durable once it has flushed.
TEST(JournalledDiskIO, OnlyAFileWrittenSinceItsLastSyncIsSyncedAgain) {
    TScratch dir;
    Put(dir / "a.dat", "0123456789");
    auto power = std::make_shared<TFaultInjectingDiskIO>();
    auto io = Layer(dir, power);
    auto writer = io->Open(dir / "a.dat", {true, false, false});
    auto reader = io->Open(dir / "a.dat", {false, false, false});
    EXPECT_EQ(ReadAll(*reader), "0123456789");
    EXPECT_TRUE(reader->Flush());
    EXPECT_TRUE(writer->Flush());
    reader.reset();
    EXPECT_EQ(power->Calls(TDiskOp::Flush), 0);
    power->RecordForPowerLoss();
    WriteAt(*writer, 0, "AB");
    EXPECT_TRUE(writer->Flush());
    EXPECT_EQ(power->Calls(TDiskOp::Flush), 1);
    EXPECT_TRUE(writer->Flush());
    EXPECT_EQ(power->Calls(TDiskOp::Flush), 1) << "nothing new to sync";
    WriteAt(*writer, 2, "CD");
    writer.reset(); // the close syncs what the flush did not
    EXPECT_EQ(power->Calls(TDiskOp::Flush), 2);
    io.reset();
    power->Restart();
    EXPECT_EQ(Contents(dir / "a.dat"), "ABCD456789");
}

// A commit stops at its n-th write for good (the disk is full, the program is
// killed); the next layer to open the files rolls the journal back.
TEST(JournalledDiskIO, ACommitBrokenOffAtAnyWriteRollsBack) {
    for (const TSpanCase& c : SpanCases()) {
        bool fired = true;
        for (int n = 0; fired; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(n));
            TScratch dir;
            Put(dir / "a.dat", "0123456789");
            Put(dir / "b.dat", "abcdef");
            bool committed = false;
            {
                auto faults = std::make_shared<TFaultInjectingDiskIO>();
                auto io = Layer(dir, faults);
                auto a = io->Open(dir / "a.dat", {true, false, false});
                auto b = io->Open(dir / "b.dat", {true, false, false});
                io->Begin(dir / "set-journal");
                c.change(*a, *b);
                auto fresh = io->Open(dir / "n.dat", {true, false, true});
                WriteAt(*fresh, 0, "new");
                faults->AddFault({TDiskOp::Write, "", n, -1});
                faults->AddFault({TDiskOp::Truncate, "", n, -1});
                try {
                    io->Commit(dir / "set-journal");
                    committed = true;
                } catch (const Exception&) {
                }
                fired = faults->FaultsFired() > 0;
                io->End(dir / "set-journal");
                io->Abandon(dir / "set-journal");
                a.reset();
                b.reset();
                fresh.reset();
                io.reset(); // its rollback fails as well: the journal stays hot
            }
            auto io = Layer(dir);
            auto a = io->Open(dir / "a.dat", {false, false, false});
            if (committed) {
                EXPECT_EQ(Contents(dir / "a.dat"), c.a);
                EXPECT_EQ(Contents(dir / "b.dat"), c.b);
            } else {
                EXPECT_EQ(Contents(dir / "a.dat"), "0123456789");
                EXPECT_EQ(Contents(dir / "b.dat"), "abcdef");
                EXPECT_TRUE(!fs::exists(dir / "n.dat") || fs::file_size(dir / "n.dat") == 0)
                    << "a file the span made keeps nothing of it";
            }
            EXPECT_FALSE(fs::exists(dir / "set-journal"));
        }
    }
}

// One span's writes over a larger file, as an update's flush makes them: many ranges a
// few bytes apart, whose originals the journal reads and whose held data goes out a
// stretch at a time with the bytes between them. Spill marks where the held data goes
// out early (journalled) before the span goes on.
struct TScatterStep {
    enum { Write, Cut, Spill } Kind;
    int64_t At = 0, Count = 0;
};

struct TScatterCase {
    const char* name;
    std::vector<TScatterStep> steps;
};

std::vector<TScatterStep> EveryNth(int64_t from, int64_t to, int64_t stride, int64_t count) {
    std::vector<TScatterStep> steps;
    for (int64_t at = from; at + count <= to; at += stride)
        steps.push_back({TScatterStep::Write, at, count});
    return steps;
}

std::vector<TScatterStep> Joined(std::initializer_list<std::vector<TScatterStep>> parts) {
    std::vector<TScatterStep> steps;
    for (const auto& part : parts)
        steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

const std::vector<TScatterCase>& ScatterCases() {
    using S = TScatterStep;
    static const std::vector<TScatterCase> cases = {
        {"records a few bytes apart", EveryNth(1000, 40000, 700, 300)},
        {"far apart, close for the reads only, close for both",
         {{S::Write, 100, 50}, {S::Write, 12000, 50}, {S::Write, 18000, 50}, {S::Write, 21000, 50},
          {S::Write, 21100, 50}}},
        {"overwritten twice, in part and in pieces",
         Joined({EveryNth(2000, 9000, 1000, 400), EveryNth(2200, 9000, 1000, 400),
                 {{S::Write, 20000, 10}, {S::Write, 20010, 10}, {S::Write, 20020, 10}, {S::Write, 20005, 10}}})},
        {"spilled early, then written between and over what went",
         Joined({EveryNth(1000, 30000, 2000, 100), {{S::Spill}}, EveryNth(1050, 30000, 1000, 100),
                 {{S::Spill}}, EveryNth(1500, 30000, 3000, 200)})},
        // The journal notes each spill's ranges in ascending order: a range that only nears
        // the last one noted must not take the bytes between them along.
        {"spilled apart, then the bytes between them written",
         {{S::Write, 1000, 100}, {S::Write, 1150, 100}, {S::Spill}, {S::Write, 1300, 100}, {S::Spill},
          {S::Write, 1100, 50}, {S::Write, 1250, 50}, {S::Write, 1400, 100}}},
        {"cut and grown again",
         Joined({EveryNth(1000, 40000, 900, 100), {{S::Cut, 25000}}, EveryNth(20000, 60000, 1500, 100),
                 {{S::Cut, 70000}}, {{S::Write, 24950, 100}}})},
        {"cut after a spill, then grown past the old end",
         Joined({EveryNth(30000, 60000, 600, 100), {{S::Spill}}, {{S::Cut, 35000}},
                 EveryNth(34000, 80000, 5000, 100)})},
        {"a stretch longer than one read", {{S::Write, 100, 1050000}, {S::Write, 1055000, 10}}},
        // Cuts of most of the file go after the commit point, without their bytes in the
        // journal: what the span writes below the new end still rolls back.
        {"emptied: cut to a header's size and the header written again", {{S::Cut, 1619}, {S::Write, 0, 1619}}},
        {"cut to nothing, then written past a gap", {{S::Cut, 0}, {S::Write, 300, 22}}},
        {"cut short, grown, cut shorter", {{S::Cut, 600000}, {S::Write, 700000, 100}, {S::Cut, 50000},
                                           {S::Write, 40000, 100}, {S::Write, 49990, 10}}},
        {"spilled, then cut short and written",
         Joined({EveryNth(1000, 500000, 50000, 100), {{S::Spill}}, {{S::Cut, 20000}}, {{S::Write, 100, 50}}})},
        // A held extent stops growing once long and full: the file's writes from start
        // to end go on in the next, and a write across where one ends reaches both.
        {"written from start to end past a long extent's room",
         Joined({EveryNth(0, 900000, 4000, 4000), {{S::Write, 511000, 2000}}, {{S::Write, 100, 900000}},
                 EveryNth(300, 900000, 70000, 5000)})},
        // As a log's flushes write: each pass ascends between the extents of the passes
        // before, a few or many of them apart, and over them.
        {"ascending passes between and over earlier ones",
         Joined({EveryNth(1000, 60000, 500, 50), EveryNth(1100, 60000, 6000, 50), EveryNth(1020, 60000, 1000, 100),
                 EveryNth(900, 60000, 700, 30), {{S::Write, 500, 10}}})},
    };
    return cases;
}

std::string ScatterOriginal() {
    std::string text(1100000, '\0');
    for (size_t k = 0; k < text.size(); ++k)
        text[k] = char('a' + (k * 7 + k / 251) % 26);
    return text;
}

// Applies the case to the file and to a model of it; the model is what a commit leaves.
std::string RunScatter(const TScatterCase& c, TJournalledDiskIO& io, TOSFile& file, const std::string& journal,
                       std::string model) {
    int mark = 0;
    for (const TScatterStep& step : c.steps) {
        switch (step.Kind) {
        case TScatterStep::Write: {
            const std::string bytes(size_t(step.Count), char('A' + mark++ % 26));
            WriteAt(file, step.At, bytes);
            if (model.size() < size_t(step.At + step.Count))
                model.resize(size_t(step.At + step.Count), '\0');
            model.replace(size_t(step.At), bytes.size(), bytes);
            break;
        }
        case TScatterStep::Cut:
            EXPECT_TRUE(file.Truncate(step.At));
            model.resize(size_t(step.At), '\0');
            break;
        case TScatterStep::Spill:
            io.SpillHeld(journal);
            break;
        }
    }
    return model;
}

// What became of a span run on a.dat through a disk that fails as a fault says.
struct TFaultedSpan {
    bool committed = false;   // the commit returned
    bool fired = false;       // the fault met a call
    std::string expected;     // what the span wrote, when it ran to its end
    std::string found;        // a.dat as the next layer opens it
    bool journalLeft = false; // the journal is still there then
    // The commit raised past its commit point: the next open completes it.
    bool savedAnyway = false;
};

using TSpanSteps = std::function<std::string(TJournalledDiskIO&, TOSFile&, const std::string& journal)>;

// a.dat holds original; steps write in a span that is then committed, with the fault
// injected. The span is given up whatever happened, and the file opened again through
// a fresh layer, which rolls back what is left hot.
TFaultedSpan RunFaultedSpan(const std::string& original, const TDiskFault& fault, int64_t spillLimit,
                            const TSpanSteps& steps) {
    TScratch dir;
    Put(dir / "a.dat", original);
    TFaultedSpan outcome;
    {
        auto inject = std::make_shared<TFaultInjectingDiskIO>();
        auto io = Layer(dir, inject);
        io->SetSpillLimit(spillLimit);
        auto a = io->Open(dir / "a.dat", {true, false, false});
        io->Begin(dir / "set-journal");
        inject->AddFault(fault);
        try {
            outcome.expected = steps(*io, *a, dir / "set-journal");
            io->Commit(dir / "set-journal");
            outcome.committed = true;
        } catch (const Exception& e) {
            outcome.savedAnyway = std::string(e.what()).find("The change is saved") != std::string::npos;
        }
        outcome.fired = inject->FaultsFired() > 0;
        io->End(dir / "set-journal");
        io->Abandon(dir / "set-journal");
        a.reset();
        io.reset(); // its rollback may fail as well: the journal then stays hot
    }
    auto io = Layer(dir);
    auto a = io->Open(dir / "a.dat", {false, false, false});
    if (!a) {
        ADD_FAILURE() << "a.dat does not open again";
        return outcome;
    }
    outcome.found = ReadAll(*a);
    outcome.journalLeft = fs::exists(dir / "set-journal");
    return outcome;
}

TEST(JournalledDiskIO, ScatteredWritesCommitWhole) {
    const std::string original = ScatterOriginal();
    for (const TScatterCase& c : ScatterCases()) {
        SCOPED_TRACE(c.name);
        TScratch dir;
        Put(dir / "a.dat", original);
        auto io = Layer(dir);
        auto a = io->Open(dir / "a.dat", {true, false, false});
        io->Begin(dir / "set-journal");
        const std::string expected = RunScatter(c, *io, *a, dir / "set-journal", original);
        EXPECT_TRUE(ReadAll(*a) == expected) << "the opener reads what it wrote";
        io->Commit(dir / "set-journal");
        io->End(dir / "set-journal");
        EXPECT_TRUE(Contents(dir / "a.dat") == expected);
    }
}

// The commit (or a spill) stops at its n-th write or read for good, or its n-th write
// to the file goes out in part: the next layer to open the file rolls the journal back
// to the file as it was, or finds the commit whole.
// Runs run(fault) with each kind of fault set to strike at call n, for n = 0, 1, ...
// until run reports that its fault no longer fired: a write failing for good, a read
// failing for good, and the n-th write to the file going out in part.
template <class TRun> void ForEveryFaultAtEveryCall(const char* caseName, TRun run) {
    const std::vector<TDiskFault> faults = {
        {TDiskOp::Write, "", 0, -1}, {TDiskOp::Read, "", 0, -1}, {TDiskOp::Write, "a.dat", 0, 1, 7}};
    for (const TDiskFault& kind : faults) {
        bool fired = true;
        for (int n = 0; fired; ++n) {
            SCOPED_TRACE(std::string(caseName) + ", fault " + std::to_string(&kind - faults.data()) + " at call " +
                         std::to_string(n));
            TDiskFault fault = kind;
            fault.SkipCalls = n;
            fired = run(fault);
            if (::testing::Test::HasFailure())
                return; // one broken case tells it: thousands of repeats would not
        }
    }
}

TEST(JournalledDiskIO, ScatteredWritesBrokenOffAtAnyCallRollBack) {
    const std::string original = ScatterOriginal();
    for (const TScatterCase& c : ScatterCases())
        ForEveryFaultAtEveryCall(c.name, [&](const TDiskFault& fault) {
            const TFaultedSpan span =
                RunFaultedSpan(original, fault, int64_t(1) << 30,
                               [&](TJournalledDiskIO& io, TOSFile& a, const std::string& journal) {
                                   return RunScatter(c, io, a, journal, original);
                               });
            const bool whole = span.committed || span.savedAnyway;
            EXPECT_TRUE(span.found == (whole ? span.expected : original))
                << (whole ? "a commit that returned (or raised past its commit point) is whole"
                          : "the file as the last commit left it");
            EXPECT_FALSE(span.journalLeft);
            return span.fired;
        });
}

// Emptying a large file (a table emptied) copies none of its bytes into the journal: the
// cut goes after the commit point. A cut that fails there leaves the change saved, and
// the next open of the files completes it.
TEST(JournalledDiskIO, ALargeCutGoesAfterTheCommitPointWithoutItsBytesInTheJournal) {
    const std::string original = ScatterOriginal();
    const std::string header(1619, 'H');
    for (const bool cutFails : {false, true}) {
        SCOPED_TRACE(cutFails ? "the cut fails" : "the cut is made");
        TScratch dir;
        Put(dir / "a.dat", original);
        {
            auto inject = std::make_shared<TFaultInjectingDiskIO>();
            auto io = Layer(dir, inject);
            auto a = io->Open(dir / "a.dat", {true, false, false});
            io->Begin(dir / "set-journal");
            ASSERT_TRUE(a->Truncate(1619));
            WriteAt(*a, 0, header);
            if (cutFails)
                inject->AddFault({TDiskOp::Truncate, "a.dat", 0, -1});
            try {
                io->Commit(dir / "set-journal");
                EXPECT_FALSE(cutFails) << "a failed cut is reported";
                EXPECT_EQ(ReadAll(*a), header);
            } catch (const Exception& e) {
                EXPECT_TRUE(cutFails) << e.what();
                EXPECT_NE(std::string(e.what()).find("The change is saved"), std::string::npos) << e.what();
            }
            EXPECT_LT(fs::file_size(dir / "set-journal"), 64u << 10) << "the cut's bytes went into the journal";
            io->End(dir / "set-journal");
            a.reset();
        }
        auto io = Layer(dir);
        auto a = io->Open(dir / "a.dat", {false, false, false});
        EXPECT_EQ(Contents(dir / "a.dat"), header);
        EXPECT_FALSE(fs::exists(dir / "set-journal"));
    }
}

// A span whose writer read what it overwrites for change (TOSFile::ReadForChange): the
// journal takes those originals from what was read, and later reads the bytes a copy
// holds, never once the bytes it read may have changed. Reads outside a span, direct
// writes (outside spans, with nothing held) and commits in between are the cases where
// a copy could go stale; reads while data is held, over held writes and cuts, where it
// could take the held bytes for the file's.
struct TCopyStep {
    // Read: for change; Look: a plain read.
    enum { Read, Look, Write, Direct, Cut, Spill, Commit } Kind;
    int64_t At = 0, Count = 0;
};

struct TCopyCase {
    const char* name;
    std::vector<TCopyStep> steps;
};

const std::vector<TCopyCase>& CopyCases() {
    using S = TCopyStep;
    static const std::vector<TCopyCase> cases = {
        {"read then overwritten",
         {{S::Read, 1000, 600}, {S::Read, 5000, 600}, {S::Write, 1000, 600}, {S::Write, 5000, 600}}},
        {"overwritten in part and in pieces",
         {{S::Read, 2000, 600}, {S::Read, 2600, 600}, {S::Write, 2100, 100}, {S::Write, 2300, 50},
          {S::Write, 2350, 50}, {S::Write, 2500, 400}, {S::Read, 8000, 600}, {S::Write, 7900, 300}}},
        {"overwritten twice, read again between",
         {{S::Read, 3000, 600}, {S::Write, 3000, 600}, {S::Read, 3000, 600}, {S::Write, 3100, 200},
          {S::Write, 2900, 800}}},
        {"a stale copy: written straight to the file after the read",
         {{S::Read, 4000, 600}, {S::Direct, 4100, 100}, {S::Write, 4000, 600}, {S::Commit},
          {S::Read, 6000, 600}, {S::Direct, 5900, 200}, {S::Write, 6000, 600}}},
        {"spilled early, read again after the spill",
         {{S::Read, 1000, 600}, {S::Write, 1000, 600}, {S::Spill}, {S::Read, 1000, 600}, {S::Read, 7000, 600},
          {S::Write, 7000, 600}, {S::Write, 1000, 600}, {S::Spill}, {S::Write, 7100, 100}}},
        {"committed after the read",
         {{S::Read, 1000, 600}, {S::Read, 9000, 600}, {S::Write, 9000, 600}, {S::Commit}, {S::Write, 1000, 600},
          {S::Write, 9000, 600}}},
        {"cut and grown again",
         {{S::Read, 50000, 600}, {S::Read, 30000, 600}, {S::Cut, 40000}, {S::Write, 60000, 100},
          {S::Write, 30000, 600}, {S::Write, 50000, 600}, {S::Commit}, {S::Read, 50000, 600}, {S::Cut, 45000},
          {S::Write, 52000, 100}, {S::Write, 50000, 600}}},
        {"read while other writes are held",
         {{S::Write, 1000, 600}, {S::Read, 5000, 600}, {S::Write, 5000, 600}, {S::Read, 1000, 600},
          {S::Write, 1000, 600}}},
        {"read over held writes",
         {{S::Write, 2000, 300}, {S::Write, 2400, 50}, {S::Read, 1900, 600}, {S::Write, 1900, 600},
          {S::Read, 2300, 600}, {S::Write, 2200, 800}}},
        {"read across a held cut, then grown",
         {{S::Cut, 40000}, {S::Read, 39800, 600}, {S::Write, 39800, 600}, {S::Read, 20000, 600},
          {S::Write, 20000, 600}}},
        {"read again, longer, where a copy starts",
         {{S::Read, 1000, 300}, {S::Read, 1000, 900}, {S::Read, 4000, 600}, {S::Read, 3400, 600},
          {S::Write, 1000, 900}, {S::Write, 3400, 1200}}},
        {"read again inside and over a copy, held data on top",
         {{S::Read, 1000, 1200}, {S::Look, 1600, 300}, {S::Read, 1000, 600}, {S::Look, 1000, 1200},
          {S::Write, 1500, 100}, {S::Look, 1400, 700}, {S::Read, 2000, 200}, {S::Write, 2000, 200}}},
        {"read again after the file changed under the copies",
         {{S::Read, 4000, 600}, {S::Direct, 4100, 100}, {S::Look, 4000, 600}, {S::Read, 6000, 600},
          {S::Write, 6000, 100}, {S::Spill}, {S::Look, 6000, 600}, {S::Read, 30000, 600}, {S::Cut, 30300},
          {S::Look, 30000, 300}, {S::Write, 30300, 300}, {S::Look, 30000, 600}, {S::Commit},
          {S::Look, 30000, 600}}},
    };
    return cases;
}

struct TCopyOutcome {
    bool committed = false; // the last commit returned
    bool fired = false;
    bool known = true;      // false: a direct write failed, leaving bytes no model follows
    std::string expected;   // what the whole case wrote
    std::string durable;    // what the last commit (or direct write) left
    std::string found;      // a.dat as the next layer opens it
    bool journalLeft = false;
};

// Takes a.dat of dir through the steps of a case, keeping a model of what it must read.
struct TCopySteps {
    TCopySteps(const TScratch& dir, const std::string& original)
        : inject(std::make_shared<TFaultInjectingDiskIO>()), io(Layer(dir, inject)), journal(dir / "set-journal"),
          a(io->Open(dir / "a.dat", {true, false, false})), model(original), durable(original) {}
    // Raises when a call fails; durable is then what the last commit or direct write left,
    // unless known is false (a direct write failed).
    void Run(const TCopyStep& step) {
        switch (step.Kind) {
        case TCopyStep::Read:
        case TCopyStep::Look: {
            std::string bytes(size_t(step.Count), '\0');
            if (a->Seek(step.At, soBeginning) != step.At ||
                (step.Kind == TCopyStep::Read ? a->ReadForChange(bytes.data(), step.Count)
                                              : a->Read(bytes.data(), step.Count)) != step.Count)
                throw Exception("the read failed");
            EXPECT_TRUE(bytes == model.substr(size_t(step.At), size_t(step.Count)))
                << "the bytes at " << step.At << " as written";
            break;
        }
        case TCopyStep::Write:
            Begin();
            Write(step.At, step.Count);
            break;
        case TCopyStep::Direct:
            if (inSpan)
                io->End(journal);
            inSpan = false;
            known = false;
            Write(step.At, step.Count);
            durable = model;
            known = true;
            break;
        case TCopyStep::Cut:
            Begin();
            if (!a->Truncate(step.At))
                throw Exception("the cut failed");
            model.resize(size_t(step.At), '\0');
            break;
        case TCopyStep::Spill:
            io->SpillHeld(journal);
            break;
        case TCopyStep::Commit:
            io->Commit(journal);
            durable = model;
            break;
        }
    }
    // Ends the span and lets go of the file; what was not committed is rolled back.
    void Close() {
        if (inSpan)
            io->End(journal);
        io->Abandon(journal);
        a.reset();
        io.reset(); // its rollback may fail as well: the journal then stays hot
    }

    std::shared_ptr<TFaultInjectingDiskIO> inject;
    std::shared_ptr<TJournalledDiskIO> io;
    std::string journal;
    std::unique_ptr<TOSFile> a;
    std::string model, durable;
    bool known = true;

private:
    void Begin() {
        if (!inSpan)
            io->Begin(journal);
        inSpan = true;
    }
    void Write(int64_t at, int64_t count) {
        const std::string bytes(size_t(count), mark++);
        if (a->Seek(at, soBeginning) != at || a->Write(bytes.data(), count) != count)
            throw Exception("the write failed");
        model.resize(std::max(model.size(), size_t(at + count)), '\0');
        model.replace(size_t(at), bytes.size(), bytes);
    }
    bool inSpan = false;
    char mark = 'A';
};

TCopyOutcome RunCopyCase(const TCopyCase& c, const std::string& original, const TDiskFault& fault) {
    TScratch dir;
    Put(dir / "a.dat", original);
    TCopyOutcome out;
    {
        TCopySteps run(dir, original);
        run.inject->AddFault(fault);
        try {
            for (const TCopyStep& step : c.steps)
                run.Run(step);
            run.io->Commit(run.journal);
            run.durable = out.expected = run.model;
            out.committed = true;
        } catch (const Exception&) {
        }
        out.known = run.known;
        out.durable = run.durable;
        out.fired = run.inject->FaultsFired() > 0;
        run.Close();
    }
    auto io = Layer(dir);
    if (auto a = io->Open(dir / "a.dat", {false, false, false}))
        out.found = ReadAll(*a);
    else
        ADD_FAILURE() << "a.dat does not open again";
    out.journalLeft = fs::exists(dir / "set-journal");
    return out;
}

// Every call of a kind failing from the n-th on, or the n-th write to the file going
// out in part, for every n: the file is as the last commit left it, or as the whole
// case wrote it when its commit returned.
void ExpectEveryFaultRollsBackExactly(const TCopyCase& c, size_t fileSize) {
    std::string original(fileSize, '\0');
    for (size_t k = 0; k < original.size(); ++k)
        original[k] = char('a' + (k * 7 + k / 251) % 26);
    ForEveryFaultAtEveryCall(c.name, [&](const TDiskFault& fault) {
        const TCopyOutcome out = RunCopyCase(c, original, fault);
        if (out.known) {
            EXPECT_TRUE(out.found == out.durable)
                << (out.committed ? "a commit that returned is whole" : "the file as the last commit left it");
            EXPECT_FALSE(out.journalLeft);
        }
        return out.fired;
    });
}

TEST(JournalledDiskIO, OriginalsTakenFromReadsForChangeRollBackExactly) {
    for (const TCopyCase& c : CopyCases())
        ExpectEveryFaultRollsBackExactly(c, 70000);
}

// The same over copies that fill more than one of the blocks they are kept in: a read
// that no longer fits the block being filled, one longer than a block, and blocks taken
// again after a commit, the long one then passed over for a read it cannot take.
TEST(JournalledDiskIO, OriginalsTakenFromCopiesAcrossTheirBlocksRollBackExactly) {
    using S = TCopyStep;
    const TCopyCase c = {"copies in several blocks",
                         {{S::Read, 0, 700000},
                          {S::Read, 700000, 500000},
                          {S::Read, 1300000, 1200000},
                          {S::Write, 100, 600000},
                          {S::Write, 900000, 1500000},
                          {S::Commit},
                          {S::Read, 50000, 600000},
                          {S::Read, 800000, 1100000},
                          {S::Write, 0, 2500000}}};
    ExpectEveryFaultRollsBackExactly(c, 2500000);
}

// A read of bytes one copy holds whole takes them from there, not from the file: with every
// read of the file failing from then on, such a read still delivers them, any other fails.
// A copy of bytes the file no longer holds is never taken.
TEST(JournalledDiskIO, ReadsOfBytesACopyHoldsNeedNoReadOfTheFile) {
    using S = TCopyStep;
    struct TCase {
        const char* name;
        std::vector<TCopyStep> before;
        TCopyStep read;
        bool fromCopy;
    };
    const std::vector<TCase> cases = {
        {"inside a copy", {{S::Read, 1000, 1200}}, {S::Look, 1600, 300}, true},
        {"a read for change inside a copy", {{S::Read, 1000, 1200}}, {S::Read, 1000, 600}, true},
        {"over held data", {{S::Read, 1000, 600}, {S::Write, 1200, 100}}, {S::Look, 1000, 600}, true},
        {"up to a held cut", {{S::Read, 1000, 600}, {S::Cut, 1400}}, {S::Look, 1000, 400}, true},
        {"across two copies", {{S::Read, 1000, 600}, {S::Read, 1600, 600}}, {S::Look, 1300, 600}, false},
        {"past the copy's end", {{S::Read, 1000, 600}}, {S::Look, 1500, 200}, false},
        {"after a direct write", {{S::Read, 4000, 600}, {S::Direct, 4100, 100}}, {S::Look, 4000, 600}, false},
        {"after a spill", {{S::Read, 6000, 600}, {S::Write, 6000, 100}, {S::Spill}}, {S::Look, 6000, 600}, false},
        {"after a commit", {{S::Read, 6000, 600}, {S::Write, 6000, 100}, {S::Commit}}, {S::Look, 6000, 600}, false},
    };
    std::string original(20000, '\0');
    for (size_t k = 0; k < original.size(); ++k)
        original[k] = char('a' + (k * 7 + k / 251) % 26);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TScratch dir;
        Put(dir / "a.dat", original);
        TCopySteps run(dir, original);
        for (const TCopyStep& step : c.before)
            run.Run(step);
        run.inject->AddFault({TDiskOp::Read, "a.dat", 0, -1});
        bool delivered = true;
        try {
            run.Run(c.read);
        } catch (const Exception&) {
            delivered = false;
        }
        EXPECT_EQ(delivered, c.fromCopy);
        run.inject->ClearFaults();
        run.Close();
    }
}

// Making room spills all the group holds below 1 MiB, nothing from there on; held data
// past the limit goes out as it is written: the file has the bytes, the commit is still
// to come, and a rollback undoes them.
TEST(JournalledDiskIO, MakeRoomSpillsOnlyBelowAMiBAndWritesPastTheLimit) {
    constexpr int64_t MiB = int64_t(1) << 20;
    TScratch dir;
    const std::string original(size_t(4 * MiB), 'o');
    Put(dir / "a.dat", original);
    const std::string journal = dir / "set-journal";
    auto io = Layer(dir);
    io->SetSpillLimit(4 * MiB);
    auto a = io->Open(dir / "a.dat", {true, false, false});
    io->Begin(journal);
    std::string spilled = original;
    auto write = [&](int64_t at, int64_t count, char mark) {
        WriteAt(*a, at, std::string(size_t(count), mark));
        spilled.replace(size_t(at), size_t(count), size_t(count), mark);
    };
    write(1000, 1000, 'A');
    io->MakeRoom(journal);
    EXPECT_TRUE(Contents(dir / "a.dat") == spilled) << "less than 1 MiB held: spilled";
    write(100000, MiB, 'B');
    io->MakeRoom(journal);
    EXPECT_TRUE(Contents(dir / "a.dat") != spilled) << "1 MiB held of 4: nothing spilled";
    write(2 * MiB, MiB + 1, 'C');
    io->MakeRoom(journal);
    EXPECT_TRUE(Contents(dir / "a.dat") != spilled) << "past half the limit: nothing spilled";
    EXPECT_TRUE(ReadAll(*a) == spilled);
    write(3 * MiB + 10, MiB - 20, 'D');
    write(4 * MiB, MiB, 'E');
    io->MakeRoom(journal);
    EXPECT_TRUE(Contents(dir / "a.dat") != spilled) << "19 bytes short of the limit held: nothing spilled";
    write(200, 100, 'F');
    EXPECT_TRUE(Contents(dir / "a.dat") == spilled) << "past the limit: all of it spilled by the write";
    EXPECT_TRUE(ReadAll(*a) == spilled);
    io->End(journal);
    io->Rollback(journal);
    EXPECT_TRUE(Contents(dir / "a.dat") == original);
}

// A span that hardened several times has two valid headers. A commit whose clearing
// of them goes out in part (a short write at any of the journal's writes) leaves the
// file as the last commit left it or whole as the span wrote it, never with part of
// the span undone by the older header.
TEST(JournalledDiskIO, AJournalWriteGoingOutInPartNeverUndoesPartOfTheSpan) {
    const std::string original(20000, 'o');
    // Spans of more writes harden more often: the newest header lies in either slot.
    for (int writes = 4; writes <= 9; ++writes) {
        std::string whole = original;
        for (int k = 0; k < writes; ++k)
            whole.replace(size_t((k * 7919) % 19000), 1000, 1000, char('A' + k));
        const TSpanSteps steps = [&](TJournalledDiskIO&, TOSFile& a, const std::string&) {
            for (int k = 0; k < writes; ++k) {
                const int64_t at = (k * 7919) % 19000;
                const std::string text(1000, char('A' + k));
                if (a.Seek(at, soBeginning) != at || a.Write(text.data(), 1000) != 1000)
                    throw Exception("the write failed");
            }
            return whole;
        };
        for (const int64_t part : {0, 100, 256, 300}) {
            bool fired = true;
            for (int n = 0; fired; ++n) {
                SCOPED_TRACE(std::to_string(writes) + " writes, " + std::to_string(part) +
                             " bytes of the journal's write " + std::to_string(n));
                const TFaultedSpan span = RunFaultedSpan(original, {TDiskOp::Write, "set-journal", n, 1, part}, 3000, steps);
                fired = span.fired;
                // A commit that failed in its last write may have taken: the span is then
                // whole, though the commit raised.
                if (span.committed)
                    EXPECT_TRUE(span.found == whole) << "a commit that returned is whole";
                else
                    EXPECT_TRUE(span.found == original || span.found == whole) << "part of the span undone";
                if (HasFailure())
                    return;
            }
        }
    }
}

// Writes past the memory limit go out before the commit, journalled: a power
// loss then (writes since the last sync dropped or torn) still rolls back.
TEST(JournalledDiskIO, SpilledWritesAreRolledBackAfterAPowerLoss) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TScratch dir;
        const std::string original(20000, 'o');
        Put(dir / "a.dat", original);
        auto power = std::make_shared<TFaultInjectingDiskIO>();
        power->RecordForPowerLoss();
        {
            auto io = Layer(dir, power);
            io->SetSpillLimit(3000);
            auto a = io->Open(dir / "a.dat", {true, false, false});
            io->Begin(dir / "set-journal");
            power->CutPowerAfter(int64_t(random() % 12));
            for (int k = 0; k < 10; ++k)
                try {
                    WriteAt(*a, int64_t(random() % 19000), std::string(1000, char('A' + k)));
                } catch (const Exception&) {
                    break; // a spill met the stopped machine
                }
            power->CutPower();
            io->Abandon(dir / "set-journal");
        }
        power->Restart(RandomPowerLoss(random, true));
        auto io = Layer(dir);
        auto a = io->Open(dir / "a.dat", {false, false, false});
        EXPECT_EQ(ReadAll(*a), original);
    }
}

// The volume's parts as a commit leaves them when a part's writer closed in the
// span: its close spilled and hardened the journal and synced the part (cut
// shorter), the commit then appended more records and wrote the header that
// counts them. Power went at every change from there on; the records that no
// sync covered are lost while the header that counts them reached the disk (it
// is written after them, but a disk keeps no order among unsynced writes), and
// every other write survives. The rollback must still undo what the first
// hardening covers, the part cut back to its old length included (unless the
// power went after the commit's last write: then the commit holds).
TEST(JournalledDiskIO, AHeaderCountingLostRecordsStillRollsBackTheHardenedOnes) {
    const std::string a0(3000, 'a'), b0(5000, 'b');
    std::string a1 = a0, b1 = b0.substr(0, 2000);
    a1.replace(100, 1000, 1000, 'A');
    a1.replace(2000, 900, 900, 'D');
    b1.replace(0, 500, 500, 'B');
    b1.replace(1000, 800, 800, 'C');
    bool cut = true;
    for (int64_t n = 0; cut; ++n) {
        SCOPED_TRACE("power lost after " + std::to_string(n) + " changes");
        TScratch dir;
        Put(dir / "v.dat", a0);
        Put(dir / "v.dat1", b0);
        auto power = std::make_shared<TFaultInjectingDiskIO>();
        power->RecordForPowerLoss();
        {
            auto io = Layer(dir, power);
            auto a = io->Open(dir / "v.dat", kOpenWriteShared);
            io->Begin(dir / "set-journal");
            power->CutPowerAfter(n);
            try {
                WriteAt(*a, 100, std::string(1000, 'A'));
                auto part = [&] {
                    auto b = io->Open(dir / "v.dat1", kOpenWriteShared);
                    if (!b)
                        throw Exception("the part does not open");
                    return b;
                };
                {
                    auto b = part();
                    b->Truncate(2000);
                    WriteAt(*b, 0, std::string(500, 'B'));
                } // the close spills and syncs the part
                auto b = part();
                WriteAt(*b, 1000, std::string(800, 'C'));
                WriteAt(*a, 2000, std::string(900, 'D'));
                io->Commit(dir / "set-journal");
            } catch (const Exception&) {
            }
            cut = power->PowerIsCut();
            power->CutPower();
            io->Abandon(dir / "set-journal");
        }
        const std::string journal = dir / "set-journal";
        power->Restart([&](const TPendingChange& change, size_t) {
            const bool records = change.Path == journal && change.Offset >= TRollbackJournal::HeaderSize;
            return records ? kDropAll : kKeepAll;
        });
        if (!cut)
            continue; // the commit was whole
        auto io = Layer(dir);
        auto a = io->Open(dir / "v.dat", {false, false, false});
        const std::pair<std::string, std::string> found{ReadAll(*a), Contents(dir / "v.dat1")};
        EXPECT_TRUE(found == std::pair(a0, b0) || found == std::pair(a1, b1)) << found.first << "\n" << found.second;
    }
}

// A committed journal stays, its header zeroed, and the next span writes over
// it: a power loss in that span, at any change and whether the unsynced writes
// survive or not, leaves the first commit or the second, never the original
// nor a mix (no record or header of the first span is taken for the second's).
TEST(JournalledDiskIO, TheNextSpanWritesOverACommittedJournal) {
    for (const bool kept : {true, false}) {
        bool cut = true;
        for (int64_t n = 0; cut; ++n) {
            SCOPED_TRACE(std::string(kept ? "unsynced writes kept" : "unsynced writes lost") + ", power lost after " +
                         std::to_string(n) + " changes");
            TScratch dir;
            Put(dir / "a.dat", std::string(4000, 'o'));
            auto power = std::make_shared<TFaultInjectingDiskIO>();
            {
                auto io = Layer(dir, power);
                auto a = io->Open(dir / "a.dat", kOpenWriteShared);
                io->Begin(dir / "set-journal");
                WriteAt(*a, 0, std::string(3000, '1'));
                io->Commit(dir / "set-journal");
                ASSERT_TRUE(fs::exists(dir / "set-journal")) << "the committed journal stays while its files are open";
                power->RecordForPowerLoss();
                power->CutPowerAfter(n);
                try {
                    WriteAt(*a, 1000, std::string(3500, '2'));
                    io->Commit(dir / "set-journal");
                } catch (const Exception&) {
                }
                cut = power->PowerIsCut();
                power->CutPower();
                io->Abandon(dir / "set-journal");
                io->End(dir / "set-journal");
            }
            power->Restart([kept](const TPendingChange&, size_t) { return kept ? kKeepAll : kDropAll; });
            std::string first(4000, 'o'), second;
            first.replace(0, 3000, 3000, '1');
            second = first.substr(0, 1000) + std::string(3500, '2');
            auto a = Layer(dir)->Open(dir / "a.dat", {false, false, false});
            const std::string found = ReadAll(*a);
            if (cut)
                EXPECT_TRUE(found == first || found == second) << found.substr(0, 40);
            else
                EXPECT_EQ(found, second);
        }
    }
}

// A file whose own header counts what it uses (a volume) grows several times in one
// span: every write past its old end goes straight to it, after the first growth
// as after the later ones, and a span that never commits leaves the old file.
TEST(JournalledDiskIO, WritesPastTheOldEndOfAFileGrownAgainAndAgainGoStraightToIt) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        TScratch dir;
        Put(dir / "a.dat", "0123456789");
        {
            auto io = Layer(dir);
            io->SetReserveGrowth(true);
            auto a = io->Open(dir / "a.dat", {true, false, false});
            io->Begin(dir / "set-journal");
            WriteAt(*a, 0, "A");
            for (int64_t grown = 20; grown <= 40; grown += 10) {
                ASSERT_TRUE(a->Truncate(grown));
                WriteAt(*a, grown - 8, "new");
                EXPECT_EQ(Contents(dir / "a.dat").substr(size_t(grown - 8), 3), "new") << grown;
            }
            EXPECT_EQ(Contents(dir / "a.dat").substr(0, 10), "0123456789") << "an overwrite waits";
            EXPECT_EQ(ReadAll(*a).substr(0, 13), std::string("A123456789\0\0n", 13));
            if (commit)
                io->Commit(dir / "set-journal");
            io->End(dir / "set-journal");
            if (!commit)
                io->Abandon(dir / "set-journal");
        }
        std::string expected = "0123456789";
        if (commit) {
            expected = "A123456789" + std::string(30, '\0');
            for (size_t at : {12, 22, 32})
                expected.replace(at, 3, "new");
        }
        auto io = Layer(dir);
        auto a = io->Open(dir / "a.dat", {false, false, false});
        EXPECT_EQ(ReadAll(*a), expected);
        EXPECT_FALSE(fs::exists(dir / "set-journal"));
    }
}

TEST(JournalledDiskIO, AFileDeletedWhileOpenStaysReadableToItsOpener) {
    TScratch dir;
    Put(dir / "a.dat", "abc");
    auto io = Layer(dir);
    auto a = io->Open(dir / "a.dat", {false, false, false});
    EXPECT_TRUE(io->Delete(dir / "a.dat"));
    EXPECT_EQ(ReadAll(*a), "abc");
}

// A journal as the commit leaves it between its hardening and its end: the file
// already holds the new bytes.
void MakeHotJournal(const TScratch& dir, int hardenings) {
    Put(dir / "a.dat", "NEWNEWNEWN");
    TRollbackJournal journal(SystemDiskIO(), dir / "set-journal", TSyncMode::Full);
    const uint32_t a = journal.AddFile(dir / "a.dat", 10);
    journal.AddRegion(a, 0, reinterpret_cast<const uint8_t*>("01234"), 5);
    journal.Harden();
    if (hardenings > 1) {
        journal.AddRegion(a, 5, reinterpret_cast<const uint8_t*>("56789"), 5);
        journal.Harden();
    }
}

void Corrupt(const std::string& path, int64_t at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.put('\x5A');
}

TEST(RollbackJournal, ATornJournalIsRecognised) {
    struct TCase {
        const char* name;
        int hardenings;
        std::function<void(const std::string&)> damage;
        std::string expected;
    } cases[] = {
        {"intact", 2, [](const std::string&) {}, "0123456789"},
        {"the second region torn: only the first comes back", 2,
         [](const std::string& j) { Corrupt(j, int64_t(fs::file_size(j)) - 2); }, "01234WNEWN"},
        {"the newest header torn: the older counts", 2, [](const std::string& j) { Corrupt(j, 8); }, "01234WNEWN"},
        {"both headers torn: nothing to roll back", 2,
         [](const std::string& j) { Corrupt(j, 8); Corrupt(j, 256 + 8); }, "NEWNEWNEWN"},
        {"the second region lost, the header counting it kept: the first comes back", 2,
         [](const std::string& j) { fs::resize_file(j, fs::file_size(j) - 10); }, "01234WNEWN"},
        {"shorter than its header", 1, [](const std::string& j) { fs::resize_file(j, 100); }, "NEWNEWNEWN"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TScratch dir;
        MakeHotJournal(dir, c.hardenings);
        c.damage(dir / "set-journal");
        EXPECT_TRUE(RollBackJournal(*SystemDiskIO(), dir / "set-journal", TSyncMode::Full));
        EXPECT_EQ(Contents(dir / "a.dat"), c.expected);
        EXPECT_FALSE(fs::exists(dir / "set-journal"));
    }
}

// Originals of a span larger than the journal keeps in memory go to its file
// before the span hardens; only what a valid header counts is rolled back.
TEST(RollbackJournal, ALargeSpanRollsBackWhatItsLastHeaderCounts) {
    constexpr int64_t kRegion = 96 * 1024, kRegions = 40; // several megabytes
    const std::string original = [&] {
        std::string text(size_t(kRegion * kRegions), '\0');
        for (size_t k = 0; k < text.size(); ++k)
            text[k] = char('a' + (k * 7 + k / 4096) % 26);
        return text;
    }();
    const std::string changed(original.size(), 'N');
    struct TCase {
        const char* name;
        int64_t hardenedRegions; // regions counted by the last header
        int64_t addedRegions;    // regions noted in all
    } cases[] = {
        {"all hardened", kRegions, kRegions},
        {"half hardened, the rest written early", kRegions / 2, kRegions},
        {"nothing hardened", 0, kRegions},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TScratch dir;
        Put(dir / "a.dat", changed);
        {
            TRollbackJournal journal(SystemDiskIO(), dir / "set-journal", TSyncMode::Full);
            const uint32_t a = journal.AddFile(dir / "a.dat", int64_t(original.size()));
            for (int64_t r = 0; r < c.addedRegions; ++r) {
                // Every other region first, so that regions are not in file order.
                const int64_t at = ((r * 2) % kRegions + (r * 2) / kRegions) * kRegion;
                journal.AddRegion(a, at, reinterpret_cast<const uint8_t*>(original.data()) + at, kRegion);
                if (r + 1 == c.hardenedRegions)
                    journal.Harden();
            }
        }
        std::string expected = changed;
        for (int64_t r = 0; r < c.hardenedRegions; ++r) {
            const int64_t at = ((r * 2) % kRegions + (r * 2) / kRegions) * kRegion;
            expected.replace(size_t(at), size_t(kRegion), original, size_t(at), size_t(kRegion));
        }
        EXPECT_TRUE(RollBackJournal(*SystemDiskIO(), dir / "set-journal", TSyncMode::Full));
        EXPECT_TRUE(Contents(dir / "a.dat") == expected);
        EXPECT_FALSE(fs::exists(dir / "set-journal"));
    }
}

// Files renamed together: whatever number of the renames was made when the
// journal stayed hot, its rollback leaves all of them under the old names (the
// first not made) or all under the new ones (the first made).
TEST(RollbackJournal, RenamesTogetherEndAllMadeOrNoneMade) {
    const std::vector<std::string> names{"t.dat", "t.idx", "t.bif"};
    for (size_t made = 0; made <= names.size(); ++made) {
        SCOPED_TRACE(std::to_string(made) + " renames made");
        TScratch dir;
        for (const std::string& name : names)
            Put(dir / name, name);
        {
            TRollbackJournal journal(SystemDiskIO(), dir / "u-journal", TSyncMode::Full);
            for (const std::string& name : names)
                journal.AddMove(dir / name, dir / ("u" + name.substr(1)));
            journal.Harden();
        }
        for (size_t k = 0; k < made; ++k)
            fs::rename(dir / names[k], dir / ("u" + names[k].substr(1)));
        EXPECT_TRUE(RollBackJournal(*SystemDiskIO(), dir / "u-journal", TSyncMode::Full));
        const char* const kept = made > 0 ? "u" : "t";
        for (const std::string& name : names)
            EXPECT_EQ(Contents(dir / (kept + name.substr(1))), name);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), int(names.size()));
    }
}

// Files deleted together: whatever number of the deletions was made when the
// journal stayed hot, its rollback leaves all of them (the first not made) or
// none (the first made).
TEST(RollbackJournal, DeletionsTogetherEndAllMadeOrNoneMade) {
    const std::vector<std::string> names{"t.dat", "t.idx", "t.bif"};
    for (size_t made = 0; made <= names.size(); ++made) {
        SCOPED_TRACE(std::to_string(made) + " deletions made");
        TScratch dir;
        for (const std::string& name : names)
            Put(dir / name, name);
        {
            TRollbackJournal journal(SystemDiskIO(), dir / "t-journal", TSyncMode::Full);
            for (const std::string& name : names)
                journal.AddDelete(dir / name);
            journal.Harden();
        }
        for (size_t k = 0; k < made; ++k)
            fs::remove(dir / names[k]);
        EXPECT_TRUE(RollBackJournal(*SystemDiskIO(), dir / "t-journal", TSyncMode::Full));
        for (const std::string& name : names)
            EXPECT_EQ(fs::exists(dir / name), made == 0) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()),
                  made == 0 ? int(names.size()) : 0);
    }
}

TEST(JournalledDiskIO, RenamesTogetherMoveAllOrNone) {
    TScratch dir;
    Put(dir / "t.dat", "d");
    Put(dir / "t.idx", "i");
    auto faults = std::make_shared<TFaultInjectingDiskIO>();
    // A group per table name: "t-journal" and "u-journal".
    auto io = TJournalledDiskIO::Make(
        faults,
        [&dir](const std::string& path) {
            const std::string name = HostNameOf(path);
            return name.find("journal") == std::string::npos ? dir / (name.substr(0, 1) + "-journal") : "";
        },
        TSyncMode::Full);
    const std::vector<std::pair<std::string, std::string>> moves{{dir / "t.dat", dir / "u.dat"},
                                                                 {dir / "t.idx", dir / "u.idx"}};
    faults->AddFault({TDiskOp::Rename, "t.idx", 0, 1, -1, EIO});
    EXPECT_FALSE(io->RenameTogether(moves));
    EXPECT_EQ(Contents(dir / "t.dat"), "d") << "the rename made is undone";
    EXPECT_TRUE(fs::exists(dir / "t.idx"));
    EXPECT_FALSE(fs::exists(dir / "u-journal"));
    EXPECT_TRUE(io->RenameTogether(moves));
    EXPECT_EQ(Contents(dir / "u.dat") + Contents(dir / "u.idx"), "di");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

// A writer in another process holds its journal locked for its whole span. An
// opener meanwhile waits for the span's end and finds the files as its commit
// left them: it never rolls back the journal of a live writer. A writer killed
// in its span leaves the lock with its life, and its journal is rolled back.
TEST(JournalledDiskIO, AnOpenerLeavesTheJournalOfALiveWriterInAnotherProcess) {
    for (const bool killedInSpan : {false, true}) {
        SCOPED_TRACE(killedInSpan ? "the writer killed in its span" : "the writer commits");
        TScratch dir;
        Put(dir / "a.dat", "0123456789");
        std::string seen;
        auto writer = [&](int reportFd) {
            auto faults = std::make_shared<TFaultInjectingDiskIO>();
            // The commit syncs the file it wrote: the writer tells, then lingers in its span.
            faults->SetHook([&](const TDiskCall& call) -> std::optional<TDiskVerdict> {
                const int32_t inSpan = 1;
                if (call.Op == TDiskOp::Flush && call.Path == dir / "a.dat" &&
                    write(reportFd, &inSpan, sizeof inSpan) == sizeof inSpan)
                    usleep(killedInSpan ? 10000000 : 300000);
                return std::nullopt;
            });
            try {
                auto io = Layer(dir, faults);
                auto a = io->Open(dir / "a.dat", {true, false, false});
                io->Begin(dir / "set-journal");
                WriteAt(*a, 0, "ABCDEFGHIJ");
                io->Commit(dir / "set-journal");
                io->End(dir / "set-journal");
            } catch (...) {
                _exit(5);
            }
            const int32_t committed = 2;
            if (write(reportFd, &committed, sizeof committed) == sizeof committed)
                pause();
            _exit(3);
        };
        const auto child = zam::test::KillChildAfterReports(writer, 1, 0, [&] {
            if (killedInSpan)
                return;
            try {
                auto a = Layer(dir)->Open(dir / "a.dat", {false, false, false});
                seen = ReadAll(*a);
            } catch (const Exception& e) {
                seen = e.what();
            }
        });
        if (killedInSpan) {
            ASSERT_EQ(child.lastReport, 1);
            auto a = Layer(dir)->Open(dir / "a.dat", {false, false, false});
            EXPECT_EQ(ReadAll(*a), "0123456789") << "the dead writer's journal is rolled back";
        } else {
            EXPECT_EQ(seen, "ABCDEFGHIJ") << "the opener waited for the live writer's commit";
        }
        EXPECT_FALSE(fs::exists(dir / "set-journal"));
    }
}

TEST(RollbackJournal, AReadOnlyOpenerOfAHotJournalIsRefusedClearly) {
    TScratch dir;
    MakeHotJournal(dir, 2);
    auto faults = std::make_shared<TFaultInjectingDiskIO>();
    faults->AddFault({TDiskOp::Open, "a.dat", 0, -1, -1, 30}); // EROFS: the medium is read-only
    auto io = Layer(dir, faults);
    try {
        io->Open(dir / "a.dat", {false, false, false});
        ADD_FAILURE() << "the open went on over a hot journal";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("must be rolled back"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("reading only"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(dir / "set-journal")) << "the journal stays until it can be rolled back";
    faults->ClearFaults();
    auto a = io->Open(dir / "a.dat", {false, false, false});
    EXPECT_EQ(ReadAll(*a), "0123456789");
}

} // namespace
