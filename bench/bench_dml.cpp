// Adding tracks through SQL against SQLite, on a collection-shaped "tracks" table (id, the
// record it belongs to, track number, song, duration in seconds and a memo of notes, filled on
// every track) with an index on the record, on the engine's side in each store
// (ZAM_BENCH_STORES: a folder, a plain and an encrypted single-file volume). Both sides
// write without waiting for the disk (SQLite's synchronous=OFF, the engine's sync mode Off);
// SQLite's statements are prepared once and run in one transaction.
//
//   InsertStatements/10k: 10,000 single-row INSERTs, the application's way of adding a
//       track: one query component, its parameters set and ExecSQL run for every track,
//       while the tracks are shown (a dataset holds each table open, as the window does;
//       without one every statement opens the table's files afresh).
//   InsertLiterals/10k: the same 10,000 tracks, each INSERT written out with its values as
//       literals, run through one query component whose text changes every time.
//   InsertSelect/100k: INSERT ... SELECT of a 100,000-track table into an empty copy.
//   UpdateTenth/<n>, DeleteAll/<n>: UPDATE of every tenth track (a key of one of its three
//       indexes changed) and DELETE of every track, of a table of n tracks (ZAM_BENCH_SIZES,
//       100k and 1M) indexed on the record, the song and the duration. The growth from one
//       size to the next shows whether the work stays n log n.
// The engine's time of the INSERTs includes writing the target table's buffers to its files
// at the end, as SQLite's includes its COMMIT.
// Making the tables, filling them and emptying the target between iterations are not timed.
// A page of memory touched for the first time is dear on a virtual machine, and the side
// that runs first grows the process's heap for those after it. So every side runs each
// INSERT work once, untimed, before any is timed, and the timed runs go in rounds
// (ZAM_BENCH_RUNS, default 3) over all sides, every other round in the opposite order,
// SQLite first in those; the median of a side's runs counts. Each run reports its CPU time
// and the pages it touched afresh ("faults") next to its wall time.
#include "bench/support/BenchSettings.h"
#include "bench/support/CollectionTables.h"
#include "bench/support/Stopwatch.h"
#include "bench/support/XorShift.h"
#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;

constexpr int64_t kStatements = 10000;
constexpr int64_t kSelectedRows = 100000;

struct TTrack {
    int32_t record, trackNo, duration;
    std::string song, notes;
};

TTrack MakeTrack(int64_t k) {
    TXorShift rng(uint64_t(k) * 2654435761u + 5);
    return {int32_t(k / 9 + 1), int32_t(k % 9 + 1), int32_t(120 + rng.Next(600)),
            "Song " + std::to_string(k) + " of the side",
            "Recorded live, take " + std::to_string(rng.Next(12)) + "; remastered from the original tapes."};
}

// Appends a track to an open engine table of the five track columns.
void AppendTrack(TEasyTable& t, const TTrack& track) {
    t.Append();
    t.FieldByName("RecordId")->SetAsInteger(track.record);
    t.FieldByName("TrackNo")->SetAsInteger(track.trackNo);
    t.FieldByName("Song")->SetAsString(track.song);
    t.FieldByName("Duration")->SetAsInteger(track.duration);
    t.FieldByName("Notes")->SetAsString(track.notes);
    t.Post();
}

// Binds a track to a prepared INSERT of its five columns and runs it once.
void StepTrack(sqlite3* db, sqlite3_stmt* insert, const TTrack& t) {
    sqlite3_bind_int(insert, 1, t.record);
    sqlite3_bind_int(insert, 2, t.trackNo);
    sqlite3_bind_text(insert, 3, t.song.data(), int(t.song.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, t.duration);
    sqlite3_bind_text(insert, 5, t.notes.data(), int(t.notes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert);
}

const char* const kCopyText = "INSERT INTO copy (RecordId, TrackNo, Song, Duration, Notes) "
                              "SELECT RecordId, TrackNo, Song, Duration, Notes FROM tracks";

std::string InsertInto(const std::string& table) {
    return "INSERT INTO " + table + " (RecordId, TrackNo, Song, Duration, Notes) VALUES (:r, :p, :s, :d, :n)";
}

constexpr char kVolumePassword[] = "Vinyl-Bench-Secret";

// The engine's database component named Name over Dir: the folder itself, or a volume in it.
std::unique_ptr<TEasyDatabase> OpenDatabase(const char* Name, const fs::path& Dir, TStore Store) {
    auto db = std::make_unique<TEasyDatabase>();
    db->SetDatabaseName(Name);
    if (Store == TStore::Folder) {
        db->SetDirectory(Dir.string());
    } else {
        db->SetDatabaseFileName((Dir / "collection.edb").string());
        db->SetPassword(Store == TStore::Encrypted ? kVolumePassword : "");
    }
    db->SetSyncMode(TSyncMode::Off);
    db->Open();
    return db;
}

class TZamSide {
public:
    TZamSide(const fs::path& dir, TStore store) {
        EngineStartup();
        db_ = OpenDatabase("bench", dir, store);
        for (const char* name : {"tracks", "added", "copy"}) {
            Create(name);
            shown_.push_back(Open(name));
        }
        insert_ = Query(InsertInto("added"));
        literal_ = Query(InsertInto("added"));
    }
    ~TZamSide() {
        insert_.reset();
        literal_.reset();
        shown_.clear();
        db_.reset();
        EngineShutdown();
    }

    void Add(const TTrack& t) {
        TEasyQuery& q = *insert_;
        q.ParamByName("r").SetAsInteger(t.record);
        q.ParamByName("p").SetAsInteger(t.trackNo);
        q.ParamByName("s").SetAsString(t.song);
        q.ParamByName("d").SetAsInteger(t.duration);
        q.ParamByName("n").SetAsMemo(t.notes);
        q.ExecSQL();
    }
    void AddLiteral(const TTrack& t) {
        literal_->SetSQL("INSERT INTO added (RecordId, TrackNo, Song, Duration, Notes) VALUES (" +
                         std::to_string(t.record) + ", " + std::to_string(t.trackNo) + ", '" + t.song + "', " +
                         std::to_string(t.duration) + ", '" + t.notes + "')");
        literal_->ExecSQL();
    }
    // The source of INSERT ... SELECT, filled when first needed.
    void FillSource(int64_t n) {
        TEasyTable& t = *shown_[0];
        if (t.RecordCount() >= n)
            return;
        for (int64_t k = 0; k < n; ++k) {
            AppendTrack(t, MakeTrack(k));
        }
    }
    void Copy() { Query(kCopyText)->ExecSQL(); }
    void Empty(const char* name) { Shown(name).EmptyTable(); }
    // Writes what the statements left in the table's buffers to its files, as SQLite's
    // COMMIT writes its pages: without it the shown table would keep the last of them.
    void Flush(const char* name) { Shown(name).FlushBuffers(); }

private:
    TEasyTable& Shown(const char* name) {
        for (auto& t : shown_)
            if (t->TableName() == name)
                return *t;
        throw std::runtime_error(std::string("no shown table ") + name);
    }
    std::unique_ptr<TEasyTable> Open(const char* name) {
        auto t = std::make_unique<TEasyTable>();
        t->SetDatabaseName("bench");
        t->SetTableName(name);
        t->Open();
        return t;
    }
    std::unique_ptr<TEasyQuery> Query(const std::string& text) {
        auto q = std::make_unique<TEasyQuery>();
        q->SetDatabaseName("bench");
        q->SetSQL(text);
        return q;
    }
    void Create(const char* name) {
        TEasyTable t;
        t.SetDatabaseName("bench");
        t.SetTableName(name);
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("RecordId", ftInteger);
        t.FieldDefs().Add("TrackNo", ftInteger);
        t.FieldDefs().Add("Song", ftString, 60);
        t.FieldDefs().Add("Duration", ftInteger);
        t.FieldDefs().Add("Notes", ftMemo);
        t.IndexDefs().Add("ByRecord", "RecordId", TIndexOptions());
        t.CreateTable();
    }

    std::unique_ptr<TEasyDatabase> db_;
    std::vector<std::unique_ptr<TEasyTable>> shown_; // tracks, added, copy
    std::unique_ptr<TEasyQuery> insert_, literal_;
};

class TSqliteSide {
public:
    explicit TSqliteSide(const fs::path& file) {
        if (sqlite3_open(file.string().c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        Exec(db_, "PRAGMA synchronous=OFF");
        for (const char* name : {"tracks", "added", "copy"}) {
            Exec(db_, std::string("CREATE TABLE ") + name +
                          " (id INTEGER PRIMARY KEY, RecordId INTEGER, TrackNo INTEGER, Song TEXT, "
                          "Duration INTEGER, Notes TEXT)");
            Exec(db_, std::string("CREATE INDEX ") + name + "_by_record ON " + name + "(RecordId)");
        }
    }
    ~TSqliteSide() { sqlite3_close(db_); }

    // The tracks added in one transaction through one prepared statement.
    void AddAll(const char* table, int64_t n) {
        Exec(db_, "BEGIN");
        TStatement insert(db_, "INSERT INTO " + std::string(table) +
                                   " (RecordId, TrackNo, Song, Duration, Notes) VALUES (?, ?, ?, ?, ?)");
        for (int64_t k = 0; k < n; ++k) {
            StepTrack(db_, insert.get(), MakeTrack(k));
        }
        Exec(db_, "COMMIT");
    }
    void Copy() {
        Exec(db_, "BEGIN");
        Exec(db_, kCopyText);
        Exec(db_, "COMMIT");
    }
    void Empty(const char* name) { Exec(db_, std::string("DELETE FROM ") + name); }

private:
    sqlite3* db_ = nullptr;
};

struct TSqliteTracks {
    TSqliteTracks() : sqlite(dir.path / "bench.sqlite") { sqlite.AddAll("tracks", kSelectedRows); }
    TScratchDir dir;
    TSqliteSide sqlite;
};

struct TZamTracks {
    explicit TZamTracks(TStore store) : zam(dir.path, store) {}
    TScratchDir dir;
    TZamSide zam;
};

TSqliteSide& SqliteSide() {
    static TSqliteTracks tracks;
    return tracks.sqlite;
}

// The engine's sides, one store at a time: the previous store's tables go before the next
// are made. The engine starts before the holder is complete, so its own statics outlive it.
struct TZamSides {
    TZamSides() { EngineStartup(); }
    ~TZamSides() {
        sides.clear();
        EngineShutdown();
    }
    std::map<TStore, std::unique_ptr<TZamTracks>> sides;
};

TZamSide& ZamSide(TStore store) {
    static TZamSides held;
    auto& sides = held.sides;
    if (!sides.count(store)) {
        sides.clear();
        sides[store] = std::make_unique<TZamTracks>(store);
    }
    return sides[store]->zam;
}

// The engine's side in a store, or SQLite's when there is none.
using TSide = std::optional<TStore>;

// One run of a work: setup untimed, then the timed part.
struct TRun {
    std::function<void()> setup, timed;
};

TRun InsertStatements(TSide store, bool literals) {
    if (store)
        return {[=] { ZamSide(*store).Empty("added"); },
                [=] {
                    TZamSide& zam = ZamSide(*store);
                    for (int64_t k = 0; k < kStatements; ++k)
                        literals ? zam.AddLiteral(MakeTrack(k)) : zam.Add(MakeTrack(k));
                    zam.Flush("added");
                }};
    return {[] { SqliteSide().Empty("added"); }, [] { SqliteSide().AddAll("added", kStatements); }};
}

TRun InsertSelect(TSide store) {
    if (store)
        return {[=] {
                    TZamSide& zam = ZamSide(*store);
                    zam.FillSource(kSelectedRows);
                    zam.Empty("copy");
                },
                [=] {
                    TZamSide& zam = ZamSide(*store);
                    zam.Copy();
                    zam.Flush("copy");
                }};
    return {[] { SqliteSide().Empty("copy"); }, [] { SqliteSide().Copy(); }};
}

void Timed(benchmark::State& state, const TRun& run, int64_t records) {
    for (auto _ : state) {
        run.setup();
        TStopwatch watch;
        watch.Time(run.timed);
        state.SetIterationTime(watch.Seconds());
        state.counters["cpu_ms"] = watch.CpuSeconds() * 1e3;
        state.counters["faults"] = double(watch.Faults());
    }
    state.counters["records"] = double(records);
}

// ---- UPDATE and DELETE of a large indexed table ----

const char* const kUpdateText = "UPDATE big SET Duration = Duration + 1, Song = 'Changed' WHERE TrackNo = 4";
const char* const kDeleteText = "DELETE FROM big";

// The tracks of the large table: TrackNo runs 0 to 9, so one value holds a tenth of them.
TTrack BigTrack(int64_t k) {
    TTrack t = MakeTrack(k);
    t.trackNo = int32_t(k % 10);
    return t;
}

class TZamBig {
public:
    TZamBig(const fs::path& dir, TStore store, int64_t n) {
        EngineStartup();
        db_ = OpenDatabase("big", dir, store);
        TEasyTable t;
        t.SetDatabaseName("big");
        t.SetTableName("big");
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("RecordId", ftInteger);
        t.FieldDefs().Add("TrackNo", ftInteger);
        t.FieldDefs().Add("Song", ftString, 60);
        t.FieldDefs().Add("Duration", ftInteger);
        t.FieldDefs().Add("Notes", ftMemo);
        t.IndexDefs().Add("ByRecord", "RecordId", TIndexOptions());
        t.IndexDefs().Add("BySong", "Song", TIndexOptions());
        t.IndexDefs().Add("ByDuration", "Duration", TIndexOptions());
        t.CreateTable();
        t.Open();
        for (int64_t k = 0; k < n; ++k) {
            AppendTrack(t, BigTrack(k));
        }
    }
    ~TZamBig() {
        db_.reset();
        EngineShutdown();
    }
    int32_t Run(const char* text) {
        TEasyQuery q;
        q.SetDatabaseName("big");
        q.SetSQL(text);
        q.ExecSQL();
        return q.RowsAffected();
    }

private:
    std::unique_ptr<TEasyDatabase> db_;
};

class TSqliteBig {
public:
    TSqliteBig(const fs::path& file, int64_t n) {
        if (sqlite3_open(file.string().c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        Exec(db_, "PRAGMA synchronous=OFF");
        Exec(db_, "CREATE TABLE big (id INTEGER PRIMARY KEY, RecordId INTEGER, TrackNo INTEGER, Song TEXT, "
                  "Duration INTEGER, Notes TEXT)");
        Exec(db_, "CREATE INDEX big_record ON big(RecordId)");
        Exec(db_, "CREATE INDEX big_song ON big(Song)");
        Exec(db_, "CREATE INDEX big_duration ON big(Duration)");
        Exec(db_, "BEGIN");
        TStatement insert(db_, "INSERT INTO big (RecordId, TrackNo, Song, Duration, Notes) VALUES (?, ?, ?, ?, ?)");
        for (int64_t k = 0; k < n; ++k) {
            StepTrack(db_, insert.get(), BigTrack(k));
        }
        Exec(db_, "COMMIT");
    }
    ~TSqliteBig() { sqlite3_close(db_); }
    int32_t Run(const char* text) {
        Exec(db_, "BEGIN");
        Exec(db_, text);
        Exec(db_, "COMMIT");
        return sqlite3_changes(db_);
    }

private:
    sqlite3* db_ = nullptr;
};

// One statement over a freshly filled table per iteration; only the statement is timed.
void ChangeBig(benchmark::State& state, TSide store, int64_t n, const char* text) {
    int32_t rows = 0;
    for (auto _ : state) {
        TScratchDir dir;
        TStopwatch watch;
        if (store) {
            TZamBig big(dir.path, *store, n);
            watch.Time([&] { rows = big.Run(text); });
        } else {
            TSqliteBig big(dir.path / "big.sqlite", n);
            watch.Time([&] { rows = big.Run(text); });
        }
        state.SetIterationTime(watch.Seconds());
        state.counters["cpu_ms"] = watch.CpuSeconds() * 1e3;
        state.counters["faults"] = double(watch.Faults());
    }
    state.counters["records"] = double(n);
    state.counters["rows"] = double(rows);
}

// Every work on the engine in each store, next to SQLite once.
std::vector<std::pair<std::string, TSide>> Sides() {
    std::vector<std::pair<std::string, TSide>> sides;
    for (const std::string& store : EnvList("ZAM_BENCH_STORES", "folder,plain,encrypted"))
        sides.emplace_back("@zam:" + store + "/", StoreOf(store));
    sides.emplace_back("@sqlite/", std::nullopt);
    return sides;
}

int RunsFor() {
    if (const char* runs = std::getenv("ZAM_BENCH_RUNS"))
        return std::max(1, std::atoi(runs));
    return 3;
}

// The INSERT works of a side: name and run.
std::vector<std::pair<std::string, TRun>> InsertWorks(TSide on) {
    return {{"InsertStatements", InsertStatements(on, false)},
            {"InsertLiterals", InsertStatements(on, true)},
            {"InsertSelect", InsertSelect(on)}};
}

int64_t RecordsOf(const std::string& work) { return work == "InsertSelect" ? kSelectedRows : kStatements; }

std::string SizeLabel(const std::string& work) { return work == "InsertSelect" ? "100k" : "10k"; }

const bool registered = [] {
    const auto sides = Sides();
    // The warm-up: outside the reporter's pairs (no '@' in the name).
    for (const auto& [side, store] : sides)
        for (const auto& [work, run] : InsertWorks(store))
            benchmark::RegisterBenchmark(("WarmUp:" + work + side.substr(1) + SizeLabel(work)).c_str(),
                                         [run = run, n = RecordsOf(work)](benchmark::State& s) { Timed(s, run, n); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    const int runs = RunsFor();
    for (int round = 0; round < runs; ++round)
        for (size_t k = 0; k < sides.size(); ++k) {
            const auto& [side, store] = sides[round % 2 == 0 ? k : sides.size() - 1 - k];
            for (const auto& [work, run] : InsertWorks(store))
                benchmark::RegisterBenchmark((work + side + SizeLabel(work)).c_str(),
                                             [run = run, n = RecordsOf(work)](benchmark::State& s) { Timed(s, run, n); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
        }
    for (const std::string& size : EnvList("ZAM_BENCH_SIZES", "100k,1M"))
        for (const auto& [side, store] : Sides()) {
            const TSide on = store;
            const int64_t n = SizeOf(size);
            benchmark::RegisterBenchmark(("UpdateTenth" + side + size).c_str(),
                                         [=](benchmark::State& s) { ChangeBig(s, on, n, kUpdateText); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(("DeleteAll" + side + size).c_str(),
                                         [=](benchmark::State& s) { ChangeBig(s, on, n, kDeleteText); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    return true;
}();

} // namespace
