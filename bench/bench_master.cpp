// A detail dataset following its master, and Locate, against SQLite on the same data in
// the same run. The catalogue's shape: "records" (auto-increment id, title) and "tracks"
// (auto-increment tid, the record's id, a catalogue number, a title), about 12 tracks
// per record; the tracks indexed on the record and on the catalogue number on both
// sides (SQLite with synchronous=OFF, each table with an integer primary key).
//
// For each size of the tracks table (ZAM_BENCH_SIZES, default "100k,1M"):
//   MasterScroll: the master moves to its next record and the detail's tracks are
//                 read (title of each). Its time should not grow with the tracks
//                 table: the detail reads only the index slice of the record. p50 and
//                 p95 per step are counters. SQLite: "SELECT title FROM tracks WHERE
//                 record = ?" for the next record, stepped through.
//   LocateById:   Locate of a random track by its auto-increment id. SQLite: WHERE tid = ?.
//   LocateByCat:  Locate of a random track by its indexed catalogue number. SQLite:
//                 WHERE cat = ?.
// Building the tables is not timed.
#include "bench/support/BenchSettings.h"
#include "bench/support/CollectionTables.h"
#include "bench/support/FolderDatabase.h"
#include "bench/support/XorShift.h"
#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "platform/db/DataLinks.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;

constexpr int64_t kTracksPerRecord = 12;

std::vector<std::string> Sizes() { return EnvList("ZAM_BENCH_SIZES", "100k,1M"); }

std::string CatOf(int64_t track) {
    char text[32];
    std::snprintf(text, sizeof text, "T%08lld", static_cast<long long>(track));
    return text;
}


struct TDatasetEngine {
    TDatasetEngine() {
        EngineStartup();
        SetDatabaseComponentFactory([](TEasySession& owner) { return std::make_unique<TFolderDatabase>(owner); });
    }
    // The sessions and their databases go while the engine's locks still stand.
    ~TDatasetEngine() {
        EngineShutdown();
        SetDatabaseComponentFactory(nullptr);
    }
};

TDatasetEngine& DatasetEngine() {
    static TDatasetEngine engine;
    return engine;
}

// Both sides of one size, the engine's tables open through datasets.
class TTables {
public:
    explicit TTables(int64_t tracks) : tracks_(tracks), records_(tracks / kTracksPerRecord) {
        CreateZam();
        CreateSqlite();
        master_ = Open("records", "");
        detail_ = Open("tracks", "");
        detail_->SetIndexFieldNames("record");
        detail_->SetMasterFields("id");
        source_.SetDataSet(master_.get());
        detail_->SetMasterSource(&source_);
        all_ = Open("tracks", "");
    }
    ~TTables() {
        detail_->SetMasterSource(nullptr);
        source_.SetDataSet(nullptr);
        all_.reset();
        detail_.reset();
        master_.reset();
        sqlite3_close(db_);
    }

    int64_t Tracks() const { return tracks_; }
    int64_t Records() const { return records_; }
    TEasyDataset& Master() { return *master_; }
    TEasyDataset& Detail() { return *detail_; }
    TEasyDataset& AllTracks() { return *all_; }
    sqlite3* Sqlite() { return db_; }

private:
    std::unique_ptr<TEasyDataset> Open(const std::string& table, const std::string& index) {
        auto ds = std::make_unique<TEasyDataset>();
        ds->SetDatabaseName(dir_.path.string());
        ds->SetTableName(table);
        ds->SetIndexName(index);
        ds->Open();
        return ds;
    }
    void CreateZam() {
        TEasySession& session = *GetDefaultSession();
        TAttachedDatabase* db = session.OpenDatabase(dir_.path.string(), "");
        auto create = [&](const std::string& name, const TFieldDefinitions& fields, const TIndexDefinitions& indexes) {
            auto* m = new TEasyDataManager(name, db->Handle());
            m->CreateTable(fields, indexes, false, 1000);
            TEasyDataManager::Free(m);
        };
        create("records", {{"id", ftAutoInc, 0, false}, {"title", ftString, 40, false}}, {});
        create("tracks",
               {{"tid", ftAutoInc, 0, false},
                {"record", ftInteger, 0, false},
                {"cat", ftString, 12, false},
                {"title", ftString, 40, false}},
               {{"byRecord", "record", 0, "", ""}, {"byCat", "cat", 0, "", ""}});
        session.CloseDatabase(db);
        // Filled through the table managers: a dataset's posts would only be slower.
        Fill("records", records_, [](TRecordSlot& slot, int64_t k) {
            Text(slot.FieldData(0), "Record " + std::to_string(k + 1));
        });
        Fill("tracks", tracks_, [](TRecordSlot& slot, int64_t k) {
            const int32_t record = int32_t(k / kTracksPerRecord + 1);
            std::memcpy(slot.FieldData(0).data(), &record, 4);
            Text(slot.FieldData(1), CatOf(k + 1));
            Text(slot.FieldData(2), "Track " + std::to_string(k % kTracksPerRecord + 1));
        });
    }
    static void Text(std::span<uint8_t> field, const std::string& text) {
        std::memcpy(field.data(), text.data(), std::min(text.size(), field.size() - 1));
    }
    template <class Make>
    void Fill(const std::string& table, int64_t count, Make make) {
        TEasyDataset ds;
        ds.SetDatabaseName(dir_.path.string());
        ds.SetTableName(table);
        ds.Open();
        TEasyDataManager& m = *ds.DataManager();
        std::vector<uint8_t> image(size_t(m.layout.recInfoBufferSize));
        for (int64_t k = 0; k < count; ++k) {
            std::fill(image.begin(), image.end(), uint8_t(0));
            TRecordSlot slot(m.layout, image);
            slot.SetRecordId(int32_t(k + 1));
            make(slot, k);
            m.aaAddRecord(image.data(), -1);
        }
        m.SetAutoIncValue(int32_t(count + 1));
        ds.FlushTable();
        ds.Close();
    }
    void CreateSqlite() {
        if (sqlite3_open((dir_.path / "tracks.sqlite").string().c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("sqlite");
        Exec(db_, "PRAGMA synchronous=OFF");
        Exec(db_, "CREATE TABLE records (id INTEGER PRIMARY KEY, title TEXT)");
        Exec(db_, "CREATE TABLE tracks (tid INTEGER PRIMARY KEY, record INTEGER, cat TEXT, title TEXT)");
        Exec(db_, "BEGIN");
        {
            TStatement insert(db_, "INSERT INTO records VALUES (?, ?)");
            for (int64_t k = 0; k < records_; ++k) {
                const std::string title = "Record " + std::to_string(k + 1);
                sqlite3_bind_int64(insert.get(), 1, k + 1);
                sqlite3_bind_text(insert.get(), 2, title.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert.get());
                sqlite3_reset(insert.get());
            }
        }
        {
            TStatement insert(db_, "INSERT INTO tracks VALUES (?, ?, ?, ?)");
            for (int64_t k = 0; k < tracks_; ++k) {
                const std::string cat = CatOf(k + 1), title = "Track " + std::to_string(k % kTracksPerRecord + 1);
                sqlite3_bind_int64(insert.get(), 1, k + 1);
                sqlite3_bind_int64(insert.get(), 2, k / kTracksPerRecord + 1);
                sqlite3_bind_text(insert.get(), 3, cat.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert.get(), 4, title.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert.get());
                sqlite3_reset(insert.get());
            }
        }
        Exec(db_, "COMMIT");
        Exec(db_, "CREATE INDEX tracks_record ON tracks(record)");
        Exec(db_, "CREATE INDEX tracks_cat ON tracks(cat)");
    }

    TDatasetEngine& engine_ = DatasetEngine(); // before any table
    TScratchDir dir_;
    int64_t tracks_, records_;
    sqlite3* db_ = nullptr;
    TDataSource source_;
    std::unique_ptr<TEasyDataset> master_, detail_, all_;
};

// One size's tables at a time; the engine is made first, so that it outlives them.
TTables& TablesFor(int64_t n) {
    DatasetEngine();
    static std::map<int64_t, std::unique_ptr<TTables>> tables;
    if (!tables.count(n)) {
        tables.clear();
        tables[n] = std::make_unique<TTables>(n);
    }
    return *tables[n];
}

// ---- the works ----

int64_t ZamMasterStep(TTables& t) {
    TEasyDataset& master = t.Master();
    master.Next();
    if (master.Eof())
        master.First();
    TEasyDataset& detail = t.Detail();
    int64_t rows = 0;
    for (detail.First(); !detail.Eof(); detail.Next())
        rows += detail.FieldByName("title")->AsString().empty() ? 0 : 1;
    return rows;
}

int64_t SqliteMasterStep(TTables& t, sqlite3_stmt* select, int64_t& record) {
    record = record % t.Records() + 1;
    sqlite3_reset(select);
    sqlite3_bind_int64(select, 1, record);
    int64_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW)
        rows += sqlite3_column_bytes(select, 0) > 0 ? 1 : 0;
    return rows;
}

double Percentile(std::vector<double>& values, double share) {
    if (values.empty())
        return 0;
    const size_t k = std::min(values.size() - 1, size_t(share * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(k), values.end());
    return values[k];
}

void MasterScroll(benchmark::State& state, int64_t n, bool zam) {
    TTables& t = TablesFor(n);
    TStatement select(t.Sqlite(), "SELECT title FROM tracks WHERE record = ?");
    int64_t record = 0, rows = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rows = zam ? ZamMasterStep(t) : SqliteMasterStep(t, select.get(), record);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["rows"] = double(rows);
    state.counters["p50_us"] = Percentile(micros, 0.50);
    state.counters["p95_us"] = Percentile(micros, 0.95);
}

void Locate(benchmark::State& state, int64_t n, bool zam, bool byCat) {
    TTables& t = TablesFor(n);
    TStatement select(t.Sqlite(), byCat ? "SELECT title FROM tracks WHERE cat = ?" : "SELECT title FROM tracks WHERE tid = ?");
    TXorShift random(uint64_t(n) * 7919 + (byCat ? 1 : 2));
    int64_t found = 0;
    for (auto _ : state) {
        const int64_t track = int64_t(random.Next(uint32_t(t.Tracks()))) + 1;
        if (zam) {
            const TVariant key = byCat ? TVariant(CatOf(track)) : TVariant(int32_t(track));
            found += t.AllTracks().Locate(byCat ? "cat" : "tid", key, {}) ? 1 : 0;
        } else {
            const std::string cat = CatOf(track);
            sqlite3_reset(select.get());
            if (byCat)
                sqlite3_bind_text(select.get(), 1, cat.c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64(select.get(), 1, track);
            found += sqlite3_step(select.get()) == SQLITE_ROW ? 1 : 0;
        }
    }
    if (found != int64_t(state.iterations()))
        state.SkipWithError("a track was not found");
}

const bool registered = [] {
    for (const std::string& size : Sizes()) {
        const int64_t n = SizeOf(size);
        for (bool zam : {true, false}) {
            const std::string impl = zam ? "@zam/" : "@sqlite/";
            benchmark::RegisterBenchmark(("MasterScroll" + impl + size).c_str(),
                                         [=](benchmark::State& s) { MasterScroll(s, n, zam); })
                ->Unit(benchmark::kMicrosecond);
            for (bool byCat : {false, true})
                benchmark::RegisterBenchmark(((byCat ? "LocateByCat" : "LocateById") + impl + size).c_str(),
                                             [=](benchmark::State& s) { Locate(s, n, zam, byCat); })
                    ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

} // namespace
