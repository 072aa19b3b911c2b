// The table engine's record writer and reads against SQLite on a records-like table
// (the collection's "records" table: 59 fields; three indexes: the record id, artist
// plus title, and the catalogue number), both on disk in a temporary folder. SQLite
// gets the same fields and indexes (id is its INTEGER PRIMARY KEY), one transaction
// per benchmark and synchronous=OFF.
//   BulkInsert<n>:     a new table filled with n records and closed (flushed);
//   LookupById100k:    100,000 random look-ups by record id in a 100,000-record table,
//                      reading the title of each;
//   ScanByArtist:      every record in (artist, title) order, reading its label (which
//                      the index does not hold, so each record is fetched);
//   UpdateArtist1k:    1,000 records get another artist (the index entry moves);
//   DeleteMiddle1k:    1,000 records deleted from the middle of the table;
//   CoverWrite100KiB:  200 cover pictures of 100 KiB stored as BLOB values in a new
//                      table (closed afterwards), CoverRead100KiB: all 200 read back.
// Counters: ns_per_record, and peak_MiB / grown_MiB, the process's peak resident
// memory during the benchmark and its growth over the resident memory at the start
// (a benchmark runs more than once to find its iteration count: the figures are the
// last run's). The look-ups also show table_peak_MiB / table_held_MiB, what making the
// side's 100,000-record table took at its peak and what the open table holds.
// Knobs for experiments (not used for the reported figures): ZAM_PAGE sets the
// dataset's records per cache page, ZAM_KEYCOPY the indexes' key-copy size limit;
// ZAM_BENCH_LARGE adds the 1,000,000-record insert pair (minutes).
// The Volume pairs run the insert and the look-ups in a single-file volume.
#include "bench/support/XorShift.h"
#include "engine/storage/startup/EngineStartup.h"
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zam;
namespace fs = std::filesystem;

// ---- the schema ----

struct TColumn {
    const char* name;
    TFieldType type;
    int32_t size; // characters of a text
};

const std::vector<TColumn>& Columns() {
    static const std::vector<TColumn> columns = [] {
        std::vector<TColumn> c = {{"cat", ftString, 35},       {"title", ftString, 50},   {"subtitle", ftString, 50},
                                  {"artist", ftString, 30},    {"label", ftString, 30},   {"country", ftString, 3},
                                  {"released", ftString, 4},   {"genre", ftString, 20},   {"records", ftInteger, 0},
                                  {"speed", ftString, 2},      {"size", ftString, 3},     {"audio", ftString, 6},
                                  {"price", ftCurrency, 0},    {"pricecurrentfrom", ftCurrency, 0},
                                  {"pricecurrentto", ftCurrency, 0}, {"buydate", ftDate, 0},
                                  {"buyplace", ftString, 25}};
        for (const char* flag : {"RI", "BOOT", "BOOK", "BOX", "LIMITED", "SPLIT", "INS", "WP", "FOC", "PIC", "NUM",
                                 "PROMO", "CV", "CO"})
            c.push_back({flag, ftString, 1});
        c.push_back({"SSP", ftInteger, 0});
        c.push_back({"WOC", ftString, 1});
        c.push_back({"SS", ftString, 1});
        c.push_back({"RW", ftInteger, 0});
        c.push_back({"SOC", ftString, 1});
        c.push_back({"AGING", ftInteger, 0});
        c.push_back({"TPO", ftString, 1});
        c.push_back({"STOC", ftString, 1});
        c.push_back({"CORNERS", ftInteger, 0});
        for (const char* flag : {"TOC", "GR", "EW", "SEW", "NAP", "RPW", "NW", "WOL", "SOL", "TOL", "LCD"})
            c.push_back({flag, ftString, 1});
        c.push_back({"VVG", ftInteger, 0});
        c.push_back({"VAG", ftInteger, 0});
        c.push_back({"gradecover", ftString, 20});
        c.push_back({"gradevinyl", ftString, 20});
        c.push_back({"RNKey", ftInteger, 0});
        c.push_back({"RNUpdated", ftDate, 0});
        c.push_back({"id", ftAutoInc, 0});
        c.push_back({"NOTE", ftString, 125});
        return c;
    }();
    return columns;
}

constexpr int kArtist = 3, kTitle = 1, kCat = 0, kLabel = 4;

using zam::bench::TXorShift;

std::string Word(TXorShift& rng, int syllables) {
    static const char* const parts[] = {"ka", "lo", "mi", "ne", "ro", "sa", "ti", "vu", "be", "do",
                                        "fa", "gu", "ha", "je", "wi", "zo", "ar", "el", "in", "us"};
    std::string s;
    for (int k = 0; k < syllables; ++k)
        s += parts[rng.Next(20)];
    s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// One record's values: texts by column, numbers by column (integers, currencies as
// cents, dates as day numbers); the record id is its number + 1.
struct TRow {
    std::vector<std::string> text;
    std::vector<int64_t> number;
};

TRow MakeRow(TXorShift& rng, int32_t id) {
    const auto& columns = Columns();
    TRow row;
    row.text.resize(columns.size());
    row.number.resize(columns.size());
    static const char* const grades[] = {"MINT", "NEAR MINT", "EXCELLENT", "VERY GOOD PLUS", "VERY GOOD"};
    for (size_t c = 0; c < columns.size(); ++c) {
        const TColumn& col = columns[c];
        if (col.type == ftString) {
            if (col.size == 1)
                row.text[c] = rng.Next(2) ? "1" : "0";
            else if (col.size <= 6)
                row.text[c] = std::string(size_t(col.size), char('A' + rng.Next(26)));
            else
                row.text[c] = Word(rng, 2 + int(rng.Next(3)));
        } else if (col.type == ftAutoInc) {
            row.number[c] = id;
        } else if (col.type == ftDate) {
            row.number[c] = 40000 + rng.Next(9000);
        } else {
            row.number[c] = rng.Next(6);
        }
    }
    row.text[size_t(kCat)] = "CAT-" + std::to_string(100000 + rng.Next(900000));
    row.text[size_t(kArtist)] = "Artist " + Word(rng, 1 + int(rng.Next(3))) + " " + std::to_string(rng.Next(5000));
    row.text[size_t(kTitle)] = Word(rng, 2) + " " + Word(rng, 3);
    row.text[8] = "";
    row.text.back() = "Bought at a fair; sleeve " + Word(rng, 3);
    row.text[48] = grades[rng.Next(5)];
    row.text[49] = grades[rng.Next(5)];
    return row;
}

// ---- memory figures ----

int64_t StatusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(key));
    return 0;
}

class TMemoryProbe {
public:
    TMemoryProbe() {
        ::malloc_trim(0); // freed heap pages leave, so new ones count as growth
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current figure
        start_ = StatusKiB("VmRSS:");
    }
    void Report(benchmark::State& state) const {
        const int64_t peak = StatusKiB("VmHWM:");
        state.counters["peak_MiB"] = double(peak) / 1024.0;
        state.counters["grown_MiB"] = double(peak - start_) / 1024.0;
    }
    // Growth of the peak and of the resident memory since the start, in MiB.
    double GrownPeakMiB() const { return double(StatusKiB("VmHWM:") - start_) / 1024.0; }
    double HeldMiB() const { return double(StatusKiB("VmRSS:") - start_) / 1024.0; }

private:
    int64_t start_;
};

// ---- the engine's side ----

using TEngine = TTableEngineScope;

TEngine& Engine() {
    static TEngine engine;
    return engine;
}

class TBenchDataset : public TAttachedDataset {
public:
    TEasyDataManager* manager = nullptr;
    bool InMemory() const override { return false; }
    bool Temporary() const override { return false; }
    bool ReadOnly() const override { return false; }
    void SetReadOnly(bool) override {}
    bool FastOpen() const override { return false; }
    std::string Password() const override { return ""; }
    bool Encrypted() const override { return false; }
    bool Active() const override { return manager != nullptr; }
    void SetActive(bool v) override {
        if (!v)
            Detach();
    }
    void FlushTable() override {}
    std::string ClassName() const override { return "TBenchDataset"; }
    std::string TableName() const override { return "records"; }
    std::string DatabaseName() const override { return ""; }
    std::string DatabaseFileName() const override { return ""; }
    std::string SessionName() const override { return ""; }
    TAttachedDatabase* Database() const override { return nullptr; }

    void Attach(TEasyDataManager* m) {
        if (m->ConnectDataset(this) != otOpened) {
            TEasyDataManager::Free(m);
            throw std::runtime_error("the table does not open");
        }
        manager = m;
    }
    void Detach() {
        if (TEasyDataManager* m = manager) {
            manager = nullptr;
            m->DisconnectDataset(this);
        }
    }
    ~TBenchDataset() override {
        try {
            Detach();
        } catch (...) {
        }
    }
};

struct TScratchDir {
    TScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "zam-bench-table-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no scratch folder");
        path = pattern;
    }
    ~TScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// The engine's table "records" in a folder, or in a single-file volume made in the
// folder, open through one dataset.
class TZamTable {
public:
    explicit TZamTable(const fs::path& folder, bool volume = false) {
        Engine();
        if (volume) {
            db_ = new TEasyDatabaseManager((folder / "collection.edb").string());
            db_->CreateDatabase();
        } else {
            db_ = new TEasyDatabaseManager(folder.string());
        }
        TFieldDefinitions fields;
        for (const TColumn& c : Columns())
            fields.push_back({c.name, c.type, c.size, false});
        auto* creator = new TEasyDataManager("records", db_);
        creator->CreateTable(fields, {{"byArtist", "artist;title", 0, "", ""}, {"byCat", "cat", 0, "", ""}}, false,
                             1000);
        TEasyDataManager::Free(creator);
        Open();
        slot_.resize(size_t(m->layout.recInfoBufferSize));
    }
    ~TZamTable() {
        ds_.reset();
        delete db_;
    }
    void Open() {
        ds_ = std::make_unique<TBenchDataset>();
        if (const char* page = std::getenv("ZAM_PAGE"))
            ds_->PageRecordCount = std::atoi(page);
        ds_->Attach(new TEasyDataManager("records", db_));
        m = ds_->manager;
        if (const char* limit = std::getenv("ZAM_KEYCOPY"))
            m->indexList.KeyCopyLimit = std::atoi(limit);
    }
    void Close() { ds_.reset(); }

    const uint8_t* Image(const TRow& row) {
        const auto& columns = Columns();
        std::fill(slot_.begin(), slot_.end(), uint8_t(0));
        const TRecordLayout& layout = m->layout;
        int32_t field = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].type == ftAutoInc) {
                const int32_t id = int32_t(row.number[c]);
                std::memcpy(slot_.data() + layout.recordSize, &id, 4);
                continue;
            }
            uint8_t* at = slot_.data() + layout.fieldOffsets[size_t(field)];
            switch (columns[c].type) {
            case ftString:
                std::memcpy(at, row.text[c].data(), std::min<size_t>(row.text[c].size(), size_t(columns[c].size)));
                break;
            case ftCurrency: {
                const double v = double(row.number[c]) / 100.0;
                std::memcpy(at, &v, 8);
                break;
            }
            default: {
                const int32_t v = int32_t(row.number[c]);
                std::memcpy(at, &v, 4);
            }
            }
            ++field;
        }
        return slot_.data();
    }
    int32_t FieldOffset(int column) const { return m->layout.fieldOffsets[size_t(column)]; }

    TEasyDataManager* m = nullptr;

private:
    TEasyDatabaseManager* db_ = nullptr;
    std::unique_ptr<TBenchDataset> ds_;
    std::vector<uint8_t> slot_;
};

// ---- SQLite's side ----

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

class TStatement {
public:
    TStatement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~TStatement() { sqlite3_finalize(s_); }
    sqlite3_stmt* get() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
};

class TSqliteTable {
public:
    explicit TSqliteTable(const fs::path& folder) {
        if (sqlite3_open((folder / "records.sqlite").string().c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        Exec(db, "PRAGMA synchronous=OFF");
        std::string create = "CREATE TABLE records (";
        std::string insert = "INSERT INTO records VALUES (";
        const auto& columns = Columns();
        for (size_t c = 0; c < columns.size(); ++c) {
            const TColumn& col = columns[c];
            create += std::string(c ? ", " : "") + "\"" + col.name + "\" ";
            create += col.type == ftString     ? "TEXT"
                      : col.type == ftAutoInc  ? "INTEGER PRIMARY KEY"
                      : col.type == ftCurrency ? "REAL"
                                               : "INTEGER";
            insert += c ? ", ?" : "?";
        }
        Exec(db, create + ")");
        Exec(db, "CREATE INDEX byArtist ON records(artist, title)");
        Exec(db, "CREATE INDEX byCat ON records(cat)");
        insert_ = std::make_unique<TStatement>(db, insert + ")");
    }
    ~TSqliteTable() {
        insert_.reset();
        sqlite3_close(db);
    }
    void Insert(const TRow& row) {
        sqlite3_stmt* s = insert_->get();
        const auto& columns = Columns();
        for (size_t c = 0; c < columns.size(); ++c) {
            const int p = int(c) + 1;
            if (columns[c].type == ftString)
                sqlite3_bind_text(s, p, row.text[c].data(), int(row.text[c].size()), SQLITE_STATIC);
            else if (columns[c].type == ftCurrency)
                sqlite3_bind_double(s, p, double(row.number[c]) / 100.0);
            else
                sqlite3_bind_int64(s, p, row.number[c]);
        }
        if (sqlite3_step(s) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(s);
    }
    sqlite3* db = nullptr;

private:
    std::unique_ptr<TStatement> insert_;
};

std::vector<TRow> MakeRows(int32_t count, uint64_t seed) {
    TXorShift rng(seed);
    std::vector<TRow> rows;
    rows.reserve(size_t(count));
    for (int32_t k = 0; k < count; ++k)
        rows.push_back(MakeRow(rng, k + 1));
    return rows;
}

const std::vector<TRow>& Rows(int32_t count) {
    static std::vector<TRow> rows;
    if (int32_t(rows.size()) < count)
        rows = MakeRows(count, 0x5EED);
    return rows;
}

void PerRecord(benchmark::State& state, int64_t records) {
    state.counters["ns_per_record"] =
        benchmark::Counter(double(records), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- bulk insert ----

void BulkInsertZam(benchmark::State& state, bool volume) {
    const int32_t n = int32_t(state.range(0));
    const std::vector<TRow>& rows = Rows(n);
    TMemoryProbe memory;
    for (auto _ : state) {
        TScratchDir dir;
        TZamTable table(dir.path, volume);
        for (int32_t k = 0; k < n; ++k)
            table.m->aaAddRecord(table.Image(rows[size_t(k)]), -1);
        table.Close();
    }
    PerRecord(state, n);
    memory.Report(state);
}

void BulkInsertSqlite(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    const std::vector<TRow>& rows = Rows(n);
    TMemoryProbe memory;
    for (auto _ : state) {
        TScratchDir dir;
        TSqliteTable table(dir.path);
        Exec(table.db, "BEGIN");
        for (int32_t k = 0; k < n; ++k)
            table.Insert(rows[size_t(k)]);
        Exec(table.db, "COMMIT");
    }
    PerRecord(state, n);
    memory.Report(state);
}

// ---- reads and changes on a 100,000-record table, made once per side ----

constexpr int32_t kTableRecords = 100000;
constexpr int32_t kLookups = 100000;

// The memory a side's 100,000-record table took to make (peak) and takes open (held).
struct TTableMemory {
    double peakMiB = 0, heldMiB = 0;
    void Report(benchmark::State& state) const {
        state.counters["table_peak_MiB"] = peakMiB;
        state.counters["table_held_MiB"] = heldMiB;
    }
};

struct TZamFixture {
    TScratchDir dir;
    TTableMemory memory;
    std::unique_ptr<TZamTable> table;
    explicit TZamFixture(bool volume) {
        const std::vector<TRow>& rows = Rows(kTableRecords);
        TMemoryProbe probe;
        table = std::make_unique<TZamTable>(dir.path, volume);
        for (int32_t k = 0; k < kTableRecords; ++k)
            table->m->aaAddRecord(table->Image(rows[size_t(k)]), -1);
        table->Close();
        table->Open();
        memory = {probe.GrownPeakMiB(), probe.HeldMiB()};
    }
};

struct TSqliteFixture {
    TScratchDir dir;
    TTableMemory memory;
    std::unique_ptr<TSqliteTable> table;
    TSqliteFixture() {
        const std::vector<TRow>& rows = Rows(kTableRecords);
        TMemoryProbe probe;
        table = std::make_unique<TSqliteTable>(dir.path);
        Exec(table->db, "BEGIN");
        for (int32_t k = 0; k < kTableRecords; ++k)
            table->Insert(rows[size_t(k)]);
        Exec(table->db, "COMMIT");
        memory = {probe.GrownPeakMiB(), probe.HeldMiB()};
    }
};

TZamFixture& ZamFixture(bool volume = false) {
    if (volume) {
        static TZamFixture v(true);
        return v;
    }
    static TZamFixture f(false);
    return f;
}
TSqliteFixture& SqliteFixture() {
    static TSqliteFixture f;
    return f;
}

std::vector<int32_t> RandomIds(int32_t count, int32_t limit) {
    TXorShift rng(77);
    std::vector<int32_t> ids(static_cast<size_t>(count));
    for (int32_t& id : ids)
        id = 1 + int32_t(rng.Next(uint32_t(limit)));
    return ids;
}

void LookupByIdZam(benchmark::State& state, bool volume) {
    TZamFixture& f = ZamFixture(volume);
    TEasyDataManager& m = *f.table->m;
    const std::vector<int32_t> ids = RandomIds(kLookups, kTableRecords - 2000);
    std::vector<uint8_t> key(size_t(m.layout.recInfoBufferSize), 0);
    const int32_t title = f.table->FieldOffset(kTitle);
    TMemoryProbe memory;
    for (auto _ : state) {
        size_t found = 0;
        for (int32_t id : ids) {
            std::memcpy(key.data() + m.layout.recordSize, &id, 4);
            const int32_t pos = m.indexList.FindKeyInIndex(key.data(), 0, 1, false, true);
            if (pos < 0)
                continue;
            const uint8_t* record = m.allRecBuffer->GetRecordDataPtr((*m.indexes[0])[pos]);
            found += std::strlen(reinterpret_cast<const char*>(record + title));
        }
        benchmark::DoNotOptimize(found);
    }
    PerRecord(state, kLookups);
    memory.Report(state);
    f.memory.Report(state);
}

void LookupByIdSqlite(benchmark::State& state) {
    TSqliteFixture& f = SqliteFixture();
    const std::vector<int32_t> ids = RandomIds(kLookups, kTableRecords - 2000);
    TStatement select(f.table->db, "SELECT title FROM records WHERE id = ?");
    TMemoryProbe memory;
    for (auto _ : state) {
        size_t found = 0;
        for (int32_t id : ids) {
            sqlite3_bind_int(select.get(), 1, id);
            if (sqlite3_step(select.get()) == SQLITE_ROW)
                found += size_t(sqlite3_column_bytes(select.get(), 0));
            sqlite3_reset(select.get());
        }
        benchmark::DoNotOptimize(found);
    }
    PerRecord(state, kLookups);
    memory.Report(state);
    f.memory.Report(state);
}

void ScanByArtistZam(benchmark::State& state) {
    TZamFixture& f = ZamFixture();
    TEasyDataManager& m = *f.table->m;
    const int32_t byArtist = m.InternalGetIndexNo("byArtist");
    const int32_t label = f.table->FieldOffset(kLabel);
    int64_t records = 0;
    TMemoryProbe memory;
    for (auto _ : state) {
        m.BuildIndex(byArtist, 1);
        const TIndexEntries& entries = *m.indexes[size_t(byArtist)];
        size_t total = 0;
        size_t hint = 0;
        for (int32_t k = 0; k < entries.Count(); ++k) {
            const uint8_t* record = m.allRecBuffer->GetRecordDataPtr(entries.At(k, hint));
            total += std::strlen(reinterpret_cast<const char*>(record + label));
        }
        records = entries.Count();
        benchmark::DoNotOptimize(total);
    }
    PerRecord(state, records);
    memory.Report(state);
}

void ScanByArtistSqlite(benchmark::State& state) {
    TSqliteFixture& f = SqliteFixture();
    TStatement scan(f.table->db, "SELECT label FROM records ORDER BY artist, title");
    int64_t records = 0;
    TMemoryProbe memory;
    for (auto _ : state) {
        size_t total = 0;
        records = 0;
        while (sqlite3_step(scan.get()) == SQLITE_ROW) {
            total += size_t(sqlite3_column_bytes(scan.get(), 0));
            ++records;
        }
        sqlite3_reset(scan.get());
        benchmark::DoNotOptimize(total);
    }
    PerRecord(state, records);
    memory.Report(state);
}

constexpr int32_t kChanges = 1000;

void UpdateArtistZam(benchmark::State& state) {
    TZamFixture& f = ZamFixture();
    TEasyDataManager& m = *f.table->m;
    const std::vector<int32_t> picks = RandomIds(kChanges, m.tableHeader.recordCount);
    const int32_t artist = f.table->FieldOffset(kArtist);
    std::vector<uint8_t> image(size_t(m.layout.recInfoBufferSize));
    TXorShift rng(5);
    TMemoryProbe memory;
    for (auto _ : state) {
        for (int32_t p : picks) {
            const int32_t recPos = p - 1;
            std::memcpy(image.data(), m.allRecBuffer->GetRecordDataPtr(recPos), image.size());
            const std::string name = "Artist " + Word(rng, 2) + " " + std::to_string(rng.Next(5000));
            std::memset(image.data() + artist, 0, 31);
            std::memcpy(image.data() + artist, name.data(), std::min<size_t>(name.size(), 30));
            m.aaUpdateRecord(image.data(), -1, recPos);
        }
        m.FlushBuffers();
    }
    PerRecord(state, kChanges);
    memory.Report(state);
}

void UpdateArtistSqlite(benchmark::State& state) {
    TSqliteFixture& f = SqliteFixture();
    const std::vector<int32_t> picks = RandomIds(kChanges, kTableRecords - 2000);
    TStatement update(f.table->db, "UPDATE records SET artist = ? WHERE id = ?");
    TXorShift rng(5);
    TMemoryProbe memory;
    for (auto _ : state) {
        Exec(f.table->db, "BEGIN");
        for (int32_t id : picks) {
            const std::string name = "Artist " + Word(rng, 2) + " " + std::to_string(rng.Next(5000));
            sqlite3_bind_text(update.get(), 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(update.get(), 2, id);
            sqlite3_step(update.get());
            sqlite3_reset(update.get());
        }
        Exec(f.table->db, "COMMIT");
    }
    PerRecord(state, kChanges);
    memory.Report(state);
}

void DeleteMiddleZam(benchmark::State& state) {
    TZamFixture& f = ZamFixture();
    TEasyDataManager& m = *f.table->m;
    TMemoryProbe memory;
    for (auto _ : state) {
        for (int32_t k = 0; k < kChanges; ++k)
            m.aaDeleteRecord(-1, m.tableHeader.recordCount / 2);
        m.FlushBuffers();
    }
    PerRecord(state, kChanges);
    memory.Report(state);
}

void DeleteMiddleSqlite(benchmark::State& state) {
    TSqliteFixture& f = SqliteFixture();
    TStatement remove(f.table->db, "DELETE FROM records WHERE id = ?");
    int32_t next = kTableRecords / 2;
    TMemoryProbe memory;
    for (auto _ : state) {
        Exec(f.table->db, "BEGIN");
        for (int32_t k = 0; k < kChanges; ++k) {
            sqlite3_bind_int(remove.get(), 1, next++);
            sqlite3_step(remove.get());
            sqlite3_reset(remove.get());
        }
        Exec(f.table->db, "COMMIT");
    }
    PerRecord(state, kChanges);
    memory.Report(state);
}

// ---- cover pictures: 200 BLOB values of 100 KiB ----

constexpr int32_t kCovers = 200;
constexpr int32_t kCoverBytes = 100 * 1024;

// A picture's bytes: already compressed data compresses no further, so they are noise.
std::string Cover(int32_t k) {
    TXorShift rng(uint64_t(k) * 7919 + 1);
    std::string bytes(size_t(kCoverBytes), '\0');
    for (char& c : bytes)
        c = char(rng.Next(256));
    return bytes;
}

const std::vector<std::string>& Covers() {
    static const std::vector<std::string> covers = [] {
        std::vector<std::string> v;
        for (int32_t k = 0; k < kCovers; ++k)
            v.push_back(Cover(k));
        return v;
    }();
    return covers;
}

// The engine's table "images": the sequence and one BLOB field, in a folder.
class TZamCovers {
public:
    explicit TZamCovers(const fs::path& folder) {
        Engine();
        db_ = new TEasyDatabaseManager(folder.string());
        auto* creator = new TEasyDataManager("images", db_);
        creator->CreateTable({{"id", ftAutoInc, 0, false}, {"cover", ftBlob, 0, false}}, {}, false, 1000);
        TEasyDataManager::Free(creator);
        Open();
    }
    ~TZamCovers() {
        ds_.reset();
        delete db_;
    }
    void Open() {
        ds_ = std::make_unique<TBenchDataset>();
        ds_->Attach(new TEasyDataManager("images", db_));
        m = ds_->manager;
    }
    void Close() { ds_.reset(); }
    void Write(const std::vector<std::string>& covers) {
        std::vector<uint8_t> slot(size_t(m->layout.recInfoBufferSize), 0);
        for (int32_t k = 0; k < int32_t(covers.size()); ++k) {
            const int32_t id = k + 1;
            std::memcpy(slot.data() + m->layout.recordSize, &id, 4);
            m->aaAddRecord(slot.data(), -1);
            m->aaAddBLOBRecord();
            std::istringstream value(covers[size_t(k)]);
            m->aaWriteBLOBValue(&value, 0, k);
        }
    }
    TEasyDataManager* m = nullptr;

private:
    TEasyDatabaseManager* db_ = nullptr;
    std::unique_ptr<TBenchDataset> ds_;
};

void CoverWriteZam(benchmark::State& state) {
    const std::vector<std::string>& covers = Covers();
    TMemoryProbe memory;
    for (auto _ : state) {
        TScratchDir dir;
        TZamCovers table(dir.path);
        table.Write(covers);
        table.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kCovers * kCoverBytes);
    memory.Report(state);
}

void CoverWriteSqlite(benchmark::State& state) {
    const std::vector<std::string>& covers = Covers();
    TMemoryProbe memory;
    for (auto _ : state) {
        TScratchDir dir;
        sqlite3* db = nullptr;
        sqlite3_open((dir.path / "images.sqlite").string().c_str(), &db);
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "CREATE TABLE images (id INTEGER PRIMARY KEY, cover BLOB)");
        {
            TStatement insert(db, "INSERT INTO images VALUES (?, ?)");
            Exec(db, "BEGIN");
            for (int32_t k = 0; k < kCovers; ++k) {
                sqlite3_bind_int(insert.get(), 1, k + 1);
                sqlite3_bind_blob(insert.get(), 2, covers[size_t(k)].data(), kCoverBytes, SQLITE_STATIC);
                sqlite3_step(insert.get());
                sqlite3_reset(insert.get());
            }
            Exec(db, "COMMIT");
        }
        sqlite3_close(db);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kCovers * kCoverBytes);
    memory.Report(state);
}

void CoverReadZam(benchmark::State& state) {
    TScratchDir dir;
    TZamCovers table(dir.path);
    table.Write(Covers());
    table.Close();
    table.Open();
    TMemoryProbe memory;
    for (auto _ : state) {
        size_t total = 0;
        for (int32_t k = 0; k < kCovers; ++k) {
            std::stringstream value;
            table.m->aaReadBLOBValue(&value, 0, k);
            total += value.str().size();
        }
        if (total != size_t(kCovers) * kCoverBytes)
            state.SkipWithError("a cover came back short");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kCovers * kCoverBytes);
    memory.Report(state);
}

void CoverReadSqlite(benchmark::State& state) {
    TScratchDir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir.path / "images.sqlite").string().c_str(), &db);
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "CREATE TABLE images (id INTEGER PRIMARY KEY, cover BLOB)");
    {
        TStatement insert(db, "INSERT INTO images VALUES (?, ?)");
        Exec(db, "BEGIN");
        for (int32_t k = 0; k < kCovers; ++k) {
            sqlite3_bind_int(insert.get(), 1, k + 1);
            sqlite3_bind_blob(insert.get(), 2, Covers()[size_t(k)].data(), kCoverBytes, SQLITE_STATIC);
            sqlite3_step(insert.get());
            sqlite3_reset(insert.get());
        }
        Exec(db, "COMMIT");
    }
    {
        TStatement select(db, "SELECT cover FROM images WHERE id = ?");
        TMemoryProbe memory;
        for (auto _ : state) {
            size_t total = 0;
            for (int32_t k = 0; k < kCovers; ++k) {
                sqlite3_bind_int(select.get(), 1, k + 1);
                if (sqlite3_step(select.get()) == SQLITE_ROW) {
                    // The engine hands a value over as a stream: the copy is part of the read.
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
                    std::string value(bytes, size_t(sqlite3_column_bytes(select.get(), 0)));
                    total += value.size();
                }
                sqlite3_reset(select.get());
            }
            if (total != size_t(kCovers) * kCoverBytes)
                state.SkipWithError("a cover came back short");
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * kCovers * kCoverBytes);
        memory.Report(state);
    }
    sqlite3_close(db);
}

} // namespace

BENCHMARK_CAPTURE(BulkInsertZam, folder, false)->Name("BulkInsert@zam")->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BulkInsertSqlite)->Name("BulkInsert@sqlite")->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);
// The million-record pair takes minutes on the engine's side: registered only when
// ZAM_BENCH_LARGE is set, so the default run stays short.
const bool largeRegistered = [] {
    if (!std::getenv("ZAM_BENCH_LARGE"))
        return false;
    benchmark::RegisterBenchmark("BulkInsert@zam", BulkInsertZam, false)
        ->Arg(1000000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BulkInsert@sqlite", BulkInsertSqlite)
        ->Arg(1000000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();
BENCHMARK_CAPTURE(LookupByIdZam, folder, false)->Name("LookupById100k@zam")->Unit(benchmark::kMillisecond);
BENCHMARK(LookupByIdSqlite)->Name("LookupById100k@sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(ScanByArtistZam)->Name("ScanByArtist@zam")->Unit(benchmark::kMillisecond);
BENCHMARK(ScanByArtistSqlite)->Name("ScanByArtist@sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateArtistZam)->Name("UpdateArtist1k@zam")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateArtistSqlite)->Name("UpdateArtist1k@sqlite")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteMiddleZam)->Name("DeleteMiddle1k@zam")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteMiddleSqlite)->Name("DeleteMiddle1k@sqlite")->Iterations(5)->Unit(benchmark::kMillisecond);
// The same in a single-file volume (SQLite's database is one file either way).
BENCHMARK_CAPTURE(BulkInsertZam, volume, true)->Name("VolumeBulkInsert@zam")->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BulkInsertSqlite)->Name("VolumeBulkInsert@sqlite")->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LookupByIdZam, volume, true)->Name("VolumeLookupById100k@zam")->Unit(benchmark::kMillisecond);
BENCHMARK(LookupByIdSqlite)->Name("VolumeLookupById100k@sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(CoverWriteZam)->Name("CoverWrite100KiB@zam")->Unit(benchmark::kMillisecond);
BENCHMARK(CoverWriteSqlite)->Name("CoverWrite100KiB@sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(CoverReadZam)->Name("CoverRead100KiB@zam")->Unit(benchmark::kMillisecond);
BENCHMARK(CoverReadSqlite)->Name("CoverRead100KiB@sqlite")->Unit(benchmark::kMillisecond);
