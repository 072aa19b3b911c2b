// Datasets over the collection's "records" table (memo filled on half the records, the
// indexes on artist, released and buydate) against SQLite with the same table and
// indexes in the same run; SQLite runs with synchronous=OFF, the engine with SyncMode Off.
//
// For each store (ZAM_BENCH_STORES, default "folder,plain,encrypted") and size
// (ZAM_BENCH_SIZES, default "100k,1M"):
//   Open:      open a dataset on the index on "released" up to its first row, close.
//              SQLite: a connection opened, the ordered SELECT of the title prepared and
//              stepped once, closed.
//   Walk:      walk the whole view of an open dataset to its end reading the title of
//              every record. SQLite: the same ordered SELECT stepped through. The
//              counter first_dataset_MiB is the peak memory one open dataset (with its
//              table) grew the process by, next_dataset_MiB that of a second dataset
//              on the open table; SQLite's figure is the memory of one connection that
//              ran the walk.
//   PostMove:  one post that moves the current record's "released" key from one end of
//              a filtered view ("genre = 'Jazz'", ordered by "released") to the other.
//              SQLite: the same UPDATE by id. Its time should not grow with the table
//              beyond the search's depth (the 1M time within 2x of the 100k time).
//   Insert10k: 10,000 records appended and posted through a dataset, then the table
//              flushed. SQLite: 10,000 INSERTs in one transaction. The counter
//              first_post_ms is the dataset's first post after its open, not timed.
//   Rebuild:   the view of an open dataset built again after another dataset changed
//              one record. SQLite: a full ordered scan of the title.
// Building the tables is not timed.
#include "bench/support/BenchSettings.h"
#include "bench/support/CollectionRecords.h"
#include "bench/support/CollectionTables.h"
#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;

constexpr char kVolumePassword[] = "Vinyl-Bench-Secret";
constexpr char kDatabaseName[] = "BenchCollection";

// The sessions of the dataset layer over the table engine the shared tables start.
class TSessions {
public:
    TSessions() {
        Engine();
        SetSessionGlobals(list_.get(), nullptr);
        auto* defaultSession = new TEasySession(nullptr); // the list owns it
        SetSessionGlobals(list_.get(), defaultSession);
        defaultSession->SetSessionName("Default");
        InstallDatabaseComponentFactory();
    }
    ~TSessions() {
        SetDatabaseComponentFactory(nullptr);
        list_->FreeAllSessions();
        SetSessionGlobals(nullptr, nullptr);
    }
    TSessions(const TSessions&) = delete;
    TSessions& operator=(const TSessions&) = delete;

private:
    std::unique_ptr<TEasySessionList> list_ = std::make_unique<TEasySessionList>();
};

TSessions& Sessions() {
    static TSessions sessions;
    return sessions;
}

// Both sides of one store and size, filled with records 0 .. n-1.
class TTables {
public:
    TTables(TStore store, int64_t n) : n_(n), sqlite_(dir_.path, true, true) {
        Sessions();
        {
            TZamTable zam(dir_.path, store, true, true);
            for (int64_t k = 0; k < n; ++k)
                zam.Add(MakeCollectionRecord(k));
            zam.Flush();
            fileName_ = store == TStore::Folder ? "" : (dir_.path / "collection.edb").string();
        }
        Exec(sqlite_.db, "BEGIN");
        for (int64_t k = 0; k < n; ++k)
            sqlite_.Insert(MakeCollectionRecord(k));
        Exec(sqlite_.db, "COMMIT");
        // The datasets reach the tables through the application's database component.
        database_ = std::make_unique<TEasyDatabase>();
        database_->SetDatabaseName(kDatabaseName);
        if (fileName_.empty())
            database_->SetDirectory(dir_.path.string());
        else
            database_->SetDatabaseFileName(fileName_);
        database_->SetPassword(store == TStore::Encrypted ? kVolumePassword : "");
        database_->SetSyncMode(TSyncMode::Off);
        database_->Open();
    }

    std::unique_ptr<TEasyDataset> Dataset(const std::string& index) const {
        auto ds = std::make_unique<TEasyDataset>();
        ds->SetDatabaseName(kDatabaseName);
        ds->SetTableName("records");
        ds->SetIndexName(index);
        return ds;
    }
    sqlite3* Sqlite() { return sqlite_.db; }
    int64_t Size() const { return n_; }

private:
    int64_t n_;
    TScratchDir dir_;
    std::string fileName_;
    TSqliteTable sqlite_;
    std::unique_ptr<TEasyDatabase> database_;
};

// One store and size at a time: the previous tables go before the next are made. The
// sessions are made first, so that they outlive the tables at the program's end.
TTables& TablesFor(TStore store, int64_t n) {
    Sessions();
    static std::map<std::pair<TStore, int64_t>, std::unique_ptr<TTables>> tables;
    const auto key = std::make_pair(store, n);
    if (!tables.count(key)) {
        tables.clear();
        tables[key] = std::make_unique<TTables>(store, n);
    }
    return *tables[key];
}

// ---- the works ----

int64_t WalkDataset(TEasyDataset& ds) {
    TField* title = ds.FieldByName("title");
    int64_t letters = 0;
    for (ds.First(); !ds.Eof(); ds.Next())
        letters += int64_t(title->AsString().size());
    return letters;
}

int64_t WalkSqlite(sqlite3* db) {
    TStatement select(db, "SELECT title FROM records ORDER BY released");
    int64_t letters = 0;
    while (sqlite3_step(select.get()) == SQLITE_ROW)
        letters += sqlite3_column_bytes(select.get(), 0);
    return letters;
}

void Open(benchmark::State& state, TTables& t, bool zam) {
    int64_t letters = 0;
    for (auto _ : state) {
        if (zam) {
            auto ds = t.Dataset("by_released");
            ds->Open();
            letters = int64_t(ds->FieldByName("title")->AsString().size());
            ds->Close();
        } else {
            sqlite3* db = nullptr;
            sqlite3_open(sqlite3_db_filename(t.Sqlite(), "main"), &db);
            {
                TStatement select(db, "SELECT title FROM records ORDER BY released");
                if (sqlite3_step(select.get()) == SQLITE_ROW)
                    letters = sqlite3_column_bytes(select.get(), 0);
            }
            sqlite3_close(db);
        }
    }
    benchmark::DoNotOptimize(letters);
}

void Walk(benchmark::State& state, TTables& t, bool zam) {
    int64_t letters = 0;
    if (zam) {
        TMemoryProbe first;
        auto ds = t.Dataset("by_released");
        ds->Open();
        letters = WalkDataset(*ds);
        state.counters["first_dataset_MiB"] = first.GrownMiB();
        TMemoryProbe next;
        auto other = t.Dataset("by_released");
        other->Open();
        WalkDataset(*other);
        state.counters["next_dataset_MiB"] = next.GrownMiB();
        for (auto _ : state)
            letters = WalkDataset(*ds);
    } else {
        const int64_t before = sqlite3_memory_used();
        sqlite3* db = nullptr;
        sqlite3_open(sqlite3_db_filename(t.Sqlite(), "main"), &db);
        WalkSqlite(db);
        state.counters["first_dataset_MiB"] = double(sqlite3_memory_used() - before) / (1024.0 * 1024.0);
        sqlite3_close(db);
        for (auto _ : state)
            letters = WalkSqlite(t.Sqlite());
    }
    benchmark::DoNotOptimize(letters);
    state.counters["records"] = double(t.Size());
}

void PostMove(benchmark::State& state, TTables& t, bool zam) {
    if (zam) {
        auto ds = t.Dataset("by_released");
        ds->SetFilter("genre = 'Jazz'");
        ds->SetFiltered(true);
        ds->Open();
        ds->First();
        TField* released = ds->FieldByName("released");
        bool high = true;
        const auto post = [&] {
            ds->Edit();
            released->SetAsString(high ? "2999" : "1000"); // from one end of the view to the other
            ds->Post();
            high = !high;
        };
        post(); // the first write reads what the table keeps on disk until then
        for (auto _ : state)
            post();
        state.counters["view"] = double(ds->RecordCount());
        return;
    }
    TStatement update(t.Sqlite(), "UPDATE records SET released = ? WHERE id = ?");
    bool high = true;
    for (auto _ : state) {
        sqlite3_bind_text(update.get(), 1, high ? "2999" : "1000", 4, SQLITE_STATIC);
        sqlite3_bind_int64(update.get(), 2, 7);
        if (sqlite3_step(update.get()) != SQLITE_DONE)
            state.SkipWithError("update");
        sqlite3_reset(update.get());
        high = !high;
    }
}

constexpr int64_t kInserts = 10000;

void Insert10k(benchmark::State& state, TTables& t, bool zam) {
    static const char* const columns[] = {"cat", "title", "artist", "label", "released", "genre", "NOTE"};
    // The values are made before the timing: the same 10,000 records for every round.
    std::vector<std::vector<std::string>> values;
    for (int64_t k = 0; k < kInserts; ++k) {
        const TCollectionRecord r = MakeCollectionRecord(t.Size() + k);
        values.emplace_back();
        for (const char* column : columns)
            values.back().push_back(r.text[CollectionColumn(column)]);
    }
    if (zam) {
        auto ds = t.Dataset("");
        ds->Open();
        std::vector<TField*> fields;
        for (const char* name : columns)
            fields.push_back(ds->FieldByName(name));
        // The first write reads what the table keeps on disk until then: timed apart.
        const auto start = std::chrono::steady_clock::now();
        ds->Append();
        ds->Post();
        state.counters["first_post_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        for (auto _ : state) {
            for (const std::vector<std::string>& record : values) {
                ds->Append();
                for (size_t c = 0; c < fields.size(); ++c)
                    fields[c]->SetAsString(record[c]);
                ds->Post();
            }
            ds->FlushTable();
        }
    } else {
        TStatement insert(t.Sqlite(), "INSERT INTO records (cat, title, artist, label, released, genre, NOTE) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (auto _ : state) {
            Exec(t.Sqlite(), "BEGIN");
            for (const std::vector<std::string>& record : values) {
                for (int c = 0; c < 7; ++c)
                    sqlite3_bind_text(insert.get(), c + 1, record[size_t(c)].data(), int(record[size_t(c)].size()),
                                      SQLITE_STATIC);
                if (sqlite3_step(insert.get()) != SQLITE_DONE)
                    state.SkipWithError("insert");
                sqlite3_reset(insert.get());
            }
            Exec(t.Sqlite(), "COMMIT");
        }
    }
    state.counters["records"] = double(kInserts);
}

void Rebuild(benchmark::State& state, TTables& t, bool zam) {
    if (!zam) {
        int64_t letters = 0;
        for (auto _ : state)
            letters = WalkSqlite(t.Sqlite());
        benchmark::DoNotOptimize(letters);
        return;
    }
    auto view = t.Dataset("by_released");
    view->Open();
    auto writer = t.Dataset("");
    writer->Open();
    writer->First();
    TField* note = writer->FieldByName("NOTE");
    int32_t count = 0;
    int64_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writer->Edit();
        note->SetAsString("changed " + std::to_string(k++));
        writer->Post();
        state.ResumeTiming();
        count = view->RecordCount(); // sees the change and builds its view again
    }
    state.counters["records"] = double(count);
}

const bool registered = [] {
    using TWork = void (*)(benchmark::State&, TTables&, bool);
    // The inserts grow the tables: they come last.
    const std::vector<std::pair<const char*, TWork>> works = {
        {"Open", Open}, {"Walk", Walk}, {"PostMove", PostMove}, {"Rebuild", Rebuild}, {"Insert10k", Insert10k}};
    for (const std::string& size : EnvList("ZAM_BENCH_SIZES", "100k,1M")) {
        const int64_t n = SizeOf(size);
        const std::vector<std::string> stores = EnvList("ZAM_BENCH_STORES", "folder,plain,encrypted");
        for (size_t s = 0; s < stores.size(); ++s) {
            const TStore store = StoreOf(stores[s]);
            for (const auto& [work, each] : works)
                for (const bool zam : {true, false}) {
                    const TWork run = each; // a copy the registered closure can hold
                    if (!zam && s > 0)
                        continue; // the reference once per work and size, next to the first store
                    const std::string name =
                        std::string(work) + (zam ? "@zam:" + stores[s] : std::string("@sqlite")) + "/" + size;
                    benchmark::RegisterBenchmark(name.c_str(),
                                                 [=](benchmark::State& st) { run(st, TablesFor(store, n), zam); })
                        ->Unit(benchmark::kMillisecond);
                }
        }
    }
    return true;
}();

} // namespace
