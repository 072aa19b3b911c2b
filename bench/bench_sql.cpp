// SELECT statements run through the query component against SQLite on the same data: a
// collection of 20,000 records (the collection's catalogue columns, artists and labels drawn
// from pools with a few frequent names), 240,000 tracks (12 a record) and 5,000 artists, in a
// folder; indexes on records.artist, tracks.recordid and artists.name on both sides; SQLite
// runs with synchronous=OFF.
//
// Each work opens the statement, reads the first column of every row and closes it, through
// one query component per statement text (the application's way):
//   JoinGroupBy:     tracks per artist, records joined to tracks.
//   JoinLike:        records joined to their tracks whose title starts with "Ka".
//   HavingSubQuery:  tracks per record, HAVING the record IN a sub-query (a HAVING that reads
//                    only grouping columns; one that reads an aggregate cannot hold a
//                    sub-query, as the grouping evaluates it without a dataset).
//   Union:           the artists of the records UNION the artists table.
//   InSubQuery:      the tracks of the records of one frequent artist.
//   OrderByIndex:    every record ordered by artist through the index on artist.
//   LikeIndexed:     the records whose artist begins with the first letters of a frequent
//                    artist, through the index on artist. SQLite's LIKE tells case apart
//                    here (case_sensitive_like), as the engine's does, so that both may read
//                    the index.
// Building the tables is not timed.
//
// The collection's size is its records (tracks 12 a record, artists one per 4 records):
// ZAM_BENCH_SQL_SIZES lists the sizes to run, "20k" by default; "8333,83333" is the scaled
// run with 100k and 1M tracks, the growth of each work from one to the other.
//
//   RecordList:      the record list of the main window, as the application writes it for
//                    the layout artist, title, released, country: every record of the
//                    collection's "records" table (every field of the collection filled,
//                    the liner-notes memo on half of them; indexes on artist, released and
//                    buydate) ordered by artist and country. Its sizes are records, from
//                    ZAM_BENCH_RECORDLIST_SIZES ("20k" by default; "100k,1M" scaled).
#include "bench/support/BenchSettings.h"
#include "bench/support/CollectionRecords.h"
#include "bench/support/CollectionTables.h"
#include "bench/support/XorShift.h"
#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;

constexpr int64_t kTracksPerRecord = 12, kRecordsPerArtist = 4;

struct TColumn {
    const char* name;
    TFieldType type;
    int32_t size;
};

const std::vector<TColumn> kRecordColumns = {{"cat", ftString, 35},      {"title", ftString, 50},
                                             {"artist", ftString, 30},   {"label", ftString, 30},
                                             {"released", ftString, 4},  {"genre", ftString, 20}};

std::string TrackTitle(TXorShift& rng) {
    static const char* const parts[] = {"ka", "lo", "mi", "ne", "ro", "sa", "ti", "vu", "be", "do"};
    std::string s;
    for (int k = 0, n = 2 + int(rng.Next(3)); k < n; ++k)
        s += parts[rng.Next(10)];
    s[0] = char(s[0] - 'a' + 'A');
    return s + " " + std::to_string(rng.Next(100));
}

struct TTrack {
    int32_t recordId;
    std::string side, title;
};

TTrack MakeTrack(int64_t k) {
    TXorShift rng(uint64_t(k) * 2654435761u + 101);
    return {int32_t(k / kTracksPerRecord + 1), (k % kTracksPerRecord) < kTracksPerRecord / 2 ? "A" : "B",
            TrackTitle(rng)};
}

// One table of the engine's side, filled row by row through the dataset.
class TEngineWriter {
public:
    TEngineWriter(const std::string& name, const std::vector<TColumn>& columns) : TEngineWriter("bench", name, columns) {}
    TEngineWriter(const std::string& database, const std::string& name, const std::vector<TColumn>& columns) {
        table_.SetDatabaseName(database);
        table_.SetTableName(name);
        table_.FieldDefs().Add("id", ftAutoInc);
        for (const TColumn& c : columns) {
            table_.FieldDefs().Add(c.name, c.type, c.size);
            names_.push_back(c.name);
        }
        table_.CreateTable();
        table_.Open();
    }
    void Row(const std::vector<std::string>& values) {
        table_.Append();
        for (size_t f = 0; f < values.size(); ++f)
            table_.FieldByName(names_[f])->SetAsString(values[f]);
        table_.Post();
    }
    void Index(const std::string& name, const std::string& fields) { table_.AddIndex(name, fields, 0); }

private:
    TEasyTable table_;
    std::vector<std::string> names_;
};

struct TSqlite {
    explicit TSqlite(const fs::path& file) {
        if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        Exec("PRAGMA synchronous=OFF");
        Exec("PRAGMA case_sensitive_like=ON");
    }
    ~TSqlite() { sqlite3_close(db); }
    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "sqlite";
            sqlite3_free(error);
            throw std::runtime_error(text);
        }
    }
    sqlite3* db = nullptr;
};

class TStatementRows {
public:
    TStatementRows(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~TStatementRows() { sqlite3_finalize(stmt_); }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Opens the statement, reads the first column of every row and closes it.
int64_t ZamRows(TEasyQuery& q) {
    q.Open();
    int64_t rows = 0;
    for (q.First(); !q.Eof(); q.Next(), ++rows)
        benchmark::DoNotOptimize(q.Fields()[0]->AsString());
    q.Close();
    return rows;
}

// One query component per statement text of a data set, as the application runs its
// statements through the query component of its data module: a statement run again finds
// the tables it read still open. Cleared before the data set's database closes.
class TQueryComponents {
public:
    explicit TQueryComponents(std::string database) : database_(std::move(database)) {}
    int64_t Rows(const std::string& sql) {
        std::unique_ptr<TEasyQuery>& q = queries_[sql];
        if (!q) {
            q = std::make_unique<TEasyQuery>();
            q->SetDatabaseName(database_);
            q->SetSQL(sql);
        }
        return ZamRows(*q);
    }
    void Clear() { queries_.clear(); }

private:
    std::string database_;
    std::map<std::string, std::unique_ptr<TEasyQuery>> queries_;
};

int64_t SqliteRows(sqlite3* db, const std::string& sql) {
    TStatementRows s(db, sql);
    int64_t rows = 0;
    for (; sqlite3_step(s.get()) == SQLITE_ROW; ++rows)
        benchmark::DoNotOptimize(sqlite3_column_text(s.get(), 0));
    return rows;
}

// Runs a prepared INSERT once with its bound values and readies it for the next row.
void StepRow(sqlite3* db, sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(s);
}

// Record k (with its catalogue columns r) into both engines' records tables.
void AddRecordRow(TEngineWriter& w, sqlite3* db, sqlite3_stmt* insert, int64_t k, const TCollectionRecord& r) {
    std::vector<std::string> values;
    sqlite3_bind_int64(insert, 1, k + 1);
    int p = 2;
    for (const TColumn& c : kRecordColumns) {
        const std::string& text = r.text[CollectionColumn(c.name)];
        values.push_back(text);
        sqlite3_bind_text(insert, p++, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    }
    w.Row(values);
    StepRow(db, insert);
}

// Track k into both engines' tracks tables.
void AddTrackRow(TEngineWriter& w, sqlite3* db, sqlite3_stmt* insert, int64_t k) {
    const TTrack t = MakeTrack(k);
    w.Row({std::to_string(t.recordId), t.side, t.title});
    sqlite3_bind_int64(insert, 1, k + 1);
    sqlite3_bind_int(insert, 2, t.recordId);
    sqlite3_bind_text(insert, 3, t.side.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, t.title.c_str(), -1, SQLITE_TRANSIENT);
    StepRow(db, insert);
}

class TCollection {
public:
    explicit TCollection(int64_t records)
        : records_(records), artists_(records / kRecordsPerArtist), sqlite_(dir_.path / "c.sqlite") {
        EngineStartup();
        db_ = std::make_unique<TEasyDatabase>();
        db_->SetDatabaseName("bench");
        db_->SetDirectory((dir_.path).string());
        Fill();
    }
    ~TCollection() {
        queries_.Clear();
        db_.reset();
        EngineShutdown();
    }

    int64_t Zam(const std::string& sql) { return queries_.Rows(sql); }
    int64_t Sqlite(const std::string& sql) { return SqliteRows(sqlite_.db, sql); }
private:
    void Fill() {
        sqlite_.Exec("CREATE TABLE records (id INTEGER PRIMARY KEY, cat TEXT, title TEXT, artist TEXT, label TEXT, "
                     "released TEXT, genre TEXT)");
        sqlite_.Exec("CREATE TABLE tracks (id INTEGER PRIMARY KEY, recordid INTEGER, side TEXT, title TEXT)");
        sqlite_.Exec("CREATE TABLE artists (id INTEGER PRIMARY KEY, name TEXT)");
        sqlite_.Exec("BEGIN");
        FillRecords();
        FillTracks();
        FillArtists();
        sqlite_.Exec("COMMIT");
        sqlite_.Exec("CREATE INDEX records_artist ON records(artist)");
        sqlite_.Exec("CREATE INDEX tracks_recordid ON tracks(recordid)");
        sqlite_.Exec("CREATE INDEX artists_name ON artists(name)");
        sqlite_.Exec("ANALYZE");
    }
    void FillRecords() {
        TEngineWriter w("records", kRecordColumns);
        TStatementRows insert(sqlite_.db, "INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (int64_t k = 0; k < records_; ++k) {
            const TCollectionRecord r = MakeCollectionRecord(k);
            AddRecordRow(w, sqlite_.db, insert.get(), k, r);
        }
        w.Index("byArtist", "artist");
    }
    void FillTracks() {
        TEngineWriter w("tracks", {{"recordid", ftInteger, 0}, {"side", ftString, 1}, {"title", ftString, 50}});
        TStatementRows insert(sqlite_.db, "INSERT INTO tracks VALUES (?, ?, ?, ?)");
        for (int64_t k = 0; k < records_ * kTracksPerRecord; ++k) {
            AddTrackRow(w, sqlite_.db, insert.get(), k);
        }
        w.Index("byRecord", "recordid");
    }
    void FillArtists() {
        TEngineWriter w("artists", {{"name", ftString, 30}});
        TStatementRows insert(sqlite_.db, "INSERT INTO artists VALUES (?, ?)");
        for (int64_t k = 0; k < artists_; ++k) {
            const std::string name = CollectionArtist(uint64_t(k));
            w.Row({name});
            sqlite3_bind_int64(insert.get(), 1, k + 1);
            sqlite3_bind_text(insert.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
            StepRow(sqlite_.db, insert.get());
        }
        w.Index("byName", "name");
    }

    int64_t records_, artists_;
    TScratchDir dir_;
    TSqlite sqlite_;
    std::unique_ptr<TEasyDatabase> db_;
    TQueryComponents queries_{"bench"};
};

// One data set is alive at a time: the works of one size and kind run one after another, and
// the next size or kind frees the one before.
// Frees the data set now held, whatever its kind; empty when none is.
std::function<void()>& ReleaseHeld() {
    static std::function<void()> release;
    return release;
}

template <typename TData>
TData& Current(int64_t size) {
    static std::unique_ptr<TData> held;
    static int64_t heldSize = -1;
    if (!held || heldSize != size) {
        if (ReleaseHeld())
            ReleaseHeld()();
        held = std::make_unique<TData>(size);
        heldSize = size;
        ReleaseHeld() = [] { held.reset(); };
        // The engine's own statics, made while the data set was built, go at exit before
        // the held set would: so it goes first, while the engine still stands.
        static const bool releasedAtExit = [] { return std::atexit([] { ReleaseHeld()(); }) == 0; }();
        (void)releasedAtExit;
    }
    return *held;
}

TCollection& Collection(int64_t records) { return Current<TCollection>(records); }

// Runs a work once before its clock starts, on both sides alike: the first run of a statement
// opens its tables, loads their indexes and brings pages and code into the caches, which made
// the first case of a process look many times slower in a case timed in one iteration. Every
// run of the case (the library runs it again once it has estimated its iterations) warms up
// first, so each timed iteration finds the same state. Returns the rows it read.
template <class TRun>
int64_t WarmUp(TRun&& run) {
    return run();
}

// The same text runs on both sides.
struct TWork {
    const char* name;
    std::string sql;
};

// An artist that many records have.
std::string FrequentArtist() { return MakeCollectionRecord(0).text[CollectionColumn("artist")]; }

// The records whose artist begins as Artist does.
std::string LikeIndexed(const std::string& Artist) {
    return "SELECT artist, title FROM records WHERE artist LIKE '" + Artist.substr(0, 5) + "%'";
}

std::vector<TWork> Works() {
    const std::string artist = FrequentArtist();
    const std::string join = "SELECT r.artist, COUNT(*) AS n FROM records r, tracks t WHERE r.id = t.recordid "
                             "GROUP BY r.artist";
    const std::string like = "SELECT r.title, t.title FROM records r, tracks t WHERE r.id = t.recordid "
                             "AND t.title LIKE 'Ka%'";
    const std::string having = "SELECT recordid, COUNT(*) AS n FROM tracks GROUP BY recordid "
                               "HAVING recordid IN (SELECT id FROM records WHERE artist = '" + artist + "')";
    const std::string unions = "SELECT artist FROM records UNION SELECT name FROM artists";
    const std::string in = "SELECT title FROM tracks WHERE recordid IN (SELECT id FROM records WHERE artist = '" +
                           artist + "')";
    const std::string order = "SELECT artist, title FROM records ORDER BY artist";
    return {{"JoinGroupBy", join}, {"JoinLike", like},  {"HavingSubQuery", having},
            {"Union", unions},     {"InSubQuery", in},   {"OrderByIndex", order},
            {"LikeIndexed", LikeIndexed(artist)}};
}

std::string Label(int64_t size) {
    return size % 1000000 == 0 ? std::to_string(size / 1000000) + "M"
           : size % 1000 == 0  ? std::to_string(size / 1000) + "k"
                               : std::to_string(size);
}

// ---- the record list ----

// The collection's "records" table on both sides in one folder, filled with `records` records
// (the engine's through a dataset, as the application writes them).
class TRecordList {
public:
    explicit TRecordList(int64_t records) {
        EngineStartup();
        db_ = std::make_unique<TEasyDatabase>();
        db_->SetDatabaseName("list");
        db_->SetDirectory(dir_.path.string());
        sqlite_ = std::make_unique<TSqliteTable>(dir_.path, true, true);
        TEasyTable table;
        Define(table);
        Exec(sqlite_->db, "BEGIN");
        for (int64_t k = 0; k < records; ++k) {
            const TCollectionRecord r = MakeCollectionRecord(k);
            Append(table, r);
            sqlite_->Insert(r);
        }
        Exec(sqlite_->db, "COMMIT");
        Exec(sqlite_->db, "ANALYZE");
        for (const std::string& column : kIndexedColumns)
            table.AddIndex("by_" + column, column, 0);
    }
    ~TRecordList() {
        queries_.Clear();
        db_.reset();
        EngineShutdown();
    }
    int64_t Zam(const std::string& sql) { return queries_.Rows(sql); }
    int64_t Sqlite(const std::string& sql) { return SqliteRows(sqlite_->db, sql); }

private:
    static void Define(TEasyTable& table) {
        table.SetDatabaseName("list");
        table.SetTableName("records");
        for (const TCollectionColumn& c : CollectionColumns())
            table.FieldDefs().Add(c.name, FieldTypeOf(c.kind), c.kind == TColumnKind::Text ? c.size : 0);
        table.CreateTable();
        table.Open();
    }
    static void Append(TEasyTable& table, const TCollectionRecord& r) {
        const std::vector<TCollectionColumn>& columns = CollectionColumns();
        table.Append();
        for (size_t c = 0; c < columns.size(); ++c) {
            TField& field = *table.FieldByName(columns[c].name);
            switch (columns[c].kind) {
            case TColumnKind::Text:
            case TColumnKind::Memo:
                if (!r.text[c].empty())
                    field.SetAsString(r.text[c]);
                break;
            case TColumnKind::Integer: field.SetAsInteger(int32_t(r.number[c])); break;
            case TColumnKind::Currency: field.SetAsFloat(double(r.number[c]) / 100.0); break;
            case TColumnKind::Date: field.SetAsDateTime(TDateTime(r.number[c])); break;
            case TColumnKind::AutoInc: break;
            }
        }
        table.Post();
    }

    TScratchDir dir_;
    std::unique_ptr<TSqliteTable> sqlite_;
    std::unique_ptr<TEasyDatabase> db_;
    TQueryComponents queries_{"list"};
};

// The statement the record list runs for the layout artist, title, released, country: the
// layout's columns, the two grades and the id, ordered by the first and the last column.
const char* const kRecordListQuery = "SELECT artist, title, released, country, gradecover, gradevinyl, id "
                                     "FROM Records ORDER BY artist, country";

void RegisterRecordList() {
    for (const std::string& label : EnvList("ZAM_BENCH_RECORDLIST_SIZES", "20k")) {
        const int64_t records = SizeOf(label);
        for (bool zam : {true, false}) {
            const std::string name = std::string("RecordList") + (zam ? "@zam/" : "@sqlite/") + Label(records);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
                TRecordList& list = Current<TRecordList>(records); // made before the timing
                int64_t rows = WarmUp([&] { return zam ? list.Zam(kRecordListQuery) : list.Sqlite(kRecordListQuery); });
                for (auto _ : s)
                    rows = zam ? list.Zam(kRecordListQuery) : list.Sqlite(kRecordListQuery);
                s.counters["rows"] = double(rows);
            })->Unit(benchmark::kMillisecond);
        }
    }
}

const bool registered = [] {
    for (const std::string& label : EnvList("ZAM_BENCH_SQL_SIZES", "20k")) {
        const int64_t records = SizeOf(label);
        for (const TWork& work : Works())
            for (bool zam : {true, false}) {
                const std::string name = std::string(work.name) + (zam ? "@zam/" : "@sqlite/") + Label(records);
                const std::string sql = work.sql;
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
                    TCollection& collection = Collection(records); // made before the timing
                    int64_t rows = WarmUp([&] { return zam ? collection.Zam(sql) : collection.Sqlite(sql); });
                    for (auto _ : s)
                        rows = zam ? collection.Zam(sql) : collection.Sqlite(sql);
                    s.counters["rows"] = double(rows);
                })->Unit(benchmark::kMillisecond);
            }
    }
    RegisterRecordList();
    return true;
}();

} // namespace

// ---- the collection at 100k and 1M rows ----
//
// The same shape grown, N = 100,000 and 1,000,000: N records whose artists come from a pool of 3,000 names (a few
// frequent, every one present), and N tracks, 12 to a record, of the first N / 12
// records; indexes as above. At each size:
//   GroupBy3000:  records per artist, N rows into 3,000 groups.
//   JoinGroupBy, JoinLike, LikeIndexed: as above.
// Run one size after the other (--benchmark_filter=@zam/1M etc.): each builds its tables
// once, the larger taking about a minute.
namespace {

constexpr int64_t kScaledArtists = 3000;

// Artist i of the pool: low numbers come up far more often; the first records take
// every name once, so that the pool is whole at any size.
std::string ScaledArtist(int64_t k) {
    TXorShift rng(uint64_t(k) * 40503u + 7);
    const int64_t i = k < kScaledArtists ? k : int64_t(rng.Next(uint32_t(rng.Next(kScaledArtists) + 1)));
    return CollectionArtist(uint64_t(i)) + " " + std::to_string(i);
}

class TScaledCollection {
public:
    TScaledCollection(const std::string& name, int64_t rows)
        : name_(name), rows_(rows), sqlite_(dir_.path / "c.sqlite") {
        EngineStartup();
        db_ = std::make_unique<TEasyDatabase>();
        db_->SetDatabaseName(name_);
        db_->SetDirectory(dir_.path.string());
        sqlite_.Exec("CREATE TABLE records (id INTEGER PRIMARY KEY, cat TEXT, title TEXT, artist TEXT, label TEXT, "
                     "released TEXT, genre TEXT)");
        sqlite_.Exec("CREATE TABLE tracks (id INTEGER PRIMARY KEY, recordid INTEGER, side TEXT, title TEXT)");
        sqlite_.Exec("BEGIN");
        FillRecords();
        FillTracks();
        sqlite_.Exec("COMMIT");
        sqlite_.Exec("CREATE INDEX records_artist ON records(artist)");
        sqlite_.Exec("CREATE INDEX tracks_recordid ON tracks(recordid)");
        sqlite_.Exec("ANALYZE");
    }
    ~TScaledCollection() {
        queries_.Clear();
        db_.reset();
        EngineShutdown();
    }
    int64_t Zam(const std::string& sql) { return queries_.Rows(sql); }
    int64_t Sqlite(const std::string& sql) { return SqliteRows(sqlite_.db, sql); }

private:
    void FillRecords() {
        TEngineWriter w(name_, "records", kRecordColumns);
        TStatementRows insert(sqlite_.db, "INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (int64_t k = 0; k < rows_; ++k) {
            TCollectionRecord r = MakeCollectionRecord(k);
            r.text[CollectionColumn("artist")] = ScaledArtist(k);
            AddRecordRow(w, sqlite_.db, insert.get(), k, r);
        }
        w.Index("byArtist", "artist");
    }
    void FillTracks() {
        TEngineWriter w(name_, "tracks", {{"recordid", ftInteger, 0}, {"side", ftString, 1}, {"title", ftString, 50}});
        TStatementRows insert(sqlite_.db, "INSERT INTO tracks VALUES (?, ?, ?, ?)");
        for (int64_t k = 0; k < rows_; ++k) {
            AddTrackRow(w, sqlite_.db, insert.get(), k);
        }
        w.Index("byRecord", "recordid");
    }

    std::string name_;
    int64_t rows_;
    TScratchDir dir_;
    TSqlite sqlite_;
    std::unique_ptr<TEasyDatabase> db_;
    TQueryComponents queries_{name_};
};

TScaledCollection& Scaled(int64_t rows) {
    if (rows <= 100000) {
        static TScaledCollection c100k("scaled100k", 100000);
        return c100k;
    }
    static TScaledCollection c1m("scaled1m", 1000000);
    return c1m;
}

std::vector<TWork> ScaledWorks() {
    return {{"GroupBy3000", "SELECT artist, COUNT(*) AS n FROM records GROUP BY artist"},
            {"JoinGroupBy", "SELECT r.artist, COUNT(*) AS n FROM records r, tracks t WHERE r.id = t.recordid "
                            "GROUP BY r.artist"},
            {"JoinLike", "SELECT r.title, t.title FROM records r, tracks t WHERE r.id = t.recordid "
                         "AND t.title LIKE 'Ka%'"},
            {"LikeIndexed", LikeIndexed(ScaledArtist(0))}};
}

const bool scaledRegistered = [] {
    for (const auto& [n, size] : {std::pair<int64_t, const char*>{100000, "100k"}, {1000000, "1M"}})
        for (const TWork& work : ScaledWorks())
            for (bool zam : {true, false}) {
                const std::string name = std::string(work.name) + (zam ? "@zam/" : "@sqlite/") + size;
                const std::string sql = work.sql;
                const int64_t rows = n; // a lambda captures a variable, not a structured binding
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
                    Scaled(rows); // built before the clock runs
                    int64_t count = WarmUp([&] { return zam ? Scaled(rows).Zam(sql) : Scaled(rows).Sqlite(sql); });
                    for (auto _ : s)
                        count = zam ? Scaled(rows).Zam(sql) : Scaled(rows).Sqlite(sql);
                    s.counters["rows"] = double(count);
                })->Unit(benchmark::kMillisecond);
            }
    return true;
}();

} // namespace
