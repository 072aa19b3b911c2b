// The table engine against SQLite on the collection's "records" table as a collector
// fills it: the 59 fields of the collection plus a memo ("notes") filled on half the
// records, the record-id index the application uses and three more: artist (a
// string), released (the year, about 75 values) and buydate. SQLite gets the same
// columns and indexes (id is its INTEGER PRIMARY KEY), one transaction per piece of
// work and synchronous=OFF. The engine's table lives in a folder, in a plain
// single-file volume and in an encrypted one; SQLite's database is one file.
//
// For each size (ZAM_BENCH_SIZES, default "10k,100k"; "10k,100k,1M" for the full
// run) and each side, on one table:
//   BulkInsert:          a new table filled with n records and closed (flushed); at a
//                        size below the largest, as many tables one after the other as
//                        make up the largest size (the "tables" counter);
//   BulkInsertNoMemo:    the same without the memo field (the folder only);
//   LookupFirstPass:     min(n, 100k) random look-ups by id reading title and artist,
//                        straight after the table is reopened; bytes_per_record is
//                        what the open table then holds (resident memory) per record
//                        beyond its page cache with every index array read and every
//                        index searched once (so with its key copies), cache_MiB that
//                        cache;
//   LookupWarm:          the same look-ups again;
//   ScanByArtist:        every record in artist order, reading its label, read ahead as a
//                        dataset's walk reads ahead;
//   OpenFirstRecord:     the closed table opened and its first record by id read (the
//                        median of 101 opens per run); open_cpu_us the median CPU time
//                        of an open, which a busy machine sways less than the wall time;
//   Update10:            n/10 random records get another artist and year, flushed;
//   Delete10:            n/10 random records deleted by id, flushed.
// Before the first timed piece every side fills a table of the first size once,
// untimed (see WarmUpOnce). Each piece runs ZAM_BENCH_RUNS times (default 3, at every
// size) and the median counts; the deletes each time take another tenth of the first
// count. The first update or delete after an open also pays once for what the open
// left for later (index arrays read, key copies taken), and the first bulk insert often
// runs slowest: the median is a steady run at every size, for both sides alike, so the
// growth from one size to the next compares like with like. The bulk inserts come
// first, in rounds that take each side through its sizes in turn, then the pieces in
// between, size by size; the updates and deletes come last, in rounds that interleave
// the sides and the sizes (five by default), so every side's table and size stays until
// the end. The grid shows the range of the rounds' growth figures next to the growth of
// the medians, the growth of the CPU time, and the pages a run touched afresh.
// Only the work is timed: generating the records is not. The instructions of the timed
// work alone, which a busy machine does not sway, are counted by callgrind (see
// TimedWork), one side and one size at a time, e.g. for the bulk insert per record:
//   ZAM_BENCH_SIZES=100k ZAM_BENCH_RUNS=1 ZAM_BENCH_STORES=plain ZAM_BENCH_WARM_UP=0
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*TimedWork*'
//       bench_table --benchmark_filter='BulkInsert@zam'
// ZAM_BENCH_STORES picks the engine's stores ("folder,plain,encrypted").
// ZAM_BENCH_CACHE_KIB sets the record cache's budget in KiB (default 65536): a table of
// 100k records with a budget of 6400 pays what one of 1M records pays with the
// default (reads of records missing from the cache, the write layer's copies of them),
// at a tenth of the time callgrind takes for the large table.
//
// CoverWrite100KiB / CoverRead100KiB: 200 cover pictures of 100 KiB stored as BLOB
// values in a new table and read back.
#include "bench/support/BenchSettings.h"
#include "bench/support/CollectionRecords.h"
#include "bench/support/CollectionTables.h"
#include "bench/support/Stopwatch.h"
#include "bench/support/XorShift.h"
#include "engine/storage/startup/EngineStartup.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;
namespace fs = std::filesystem;

// ---- settings ----

// Three runs at every size, the bulk insert's too: one bulk insert of a million records
// strays by a fifth from the next on a busy machine, and the first in a process is often
// the slowest, so a single run decides nothing about the growth from 100k.
int RunsFor() {
    if (const char* runs = std::getenv("ZAM_BENCH_RUNS"))
        return std::max(1, std::atoi(runs));
    return 3;
}

// ---- memory ----

int64_t ResidentBytes() { return StatusKiB("VmRSS:") * 1024; }

// ---- timing ----

// Records k in [first, last) in batches, handed to `add` inside the stopwatch only.
template <class F> void FeedRecords(int64_t first, int64_t last, TStopwatch& watch, F&& add) {
    constexpr int64_t batch = 10000;
    std::vector<TCollectionRecord> records;
    for (int64_t k = first; k < last; k += batch) {
        records.clear();
        for (int64_t j = k; j < std::min(last, k + batch); ++j)
            records.push_back(MakeCollectionRecord(j));
        watch.Time([&] {
            for (const TCollectionRecord& r : records)
                add(r);
        });
    }
}

std::vector<int32_t> RandomIds(int64_t count, int64_t limit, uint64_t seed) {
    TXorShift rng(seed);
    std::vector<int32_t> ids(static_cast<size_t>(count));
    for (int32_t& id : ids)
        id = 1 + int32_t(rng.Next(uint32_t(limit)));
    return ids;
}

// count distinct ids out of 1..limit.
std::vector<int32_t> DistinctIds(int64_t count, int64_t limit, uint64_t seed) {
    std::vector<int32_t> all(static_cast<size_t>(limit));
    for (int64_t k = 0; k < limit; ++k)
        all[size_t(k)] = int32_t(k + 1);
    TXorShift rng(seed);
    for (int64_t k = 0; k < count; ++k)
        std::swap(all[size_t(k)], all[size_t(k + rng.Next(uint32_t(limit - k)))]);
    all.resize(size_t(count));
    return all;
}

// ---- the work, once per side ----

constexpr int64_t kMaxLookups = 100000;
constexpr int kOpensPerRun = 101;

// One side's table of the current size and what each piece of work does to it; each
// returns the seconds its work took.
class TSide {
public:
    virtual ~TSide() = default;
    // A new table of n records, closed; with memo it becomes the side's table.
    virtual double BulkInsert(int64_t n, bool memo) = 0;
    // The table reopened, then the look-ups; heldBytes: what the open table holds
    // beyond its page cache, cacheBytes: the cache.
    virtual double LookupFirstPass(const std::vector<int32_t>& ids, double& heldBytes, double& cacheBytes) = 0;
    virtual double Lookup(const std::vector<int32_t>& ids) = 0;
    virtual double ScanByArtist(int64_t& records) = 0;
    // cpuSeconds: the CPU time the open took.
    virtual double OpenFirstRecord(double& cpuSeconds) = 0;
    virtual double Update(const std::vector<int32_t>& ids) = 0;
    virtual double Delete(const std::vector<int32_t>& ids) = 0;
};

// Resident memory before (trimmed) and after a piece of work.
template <class F> double HeldBytes(F&& work) {
    ::malloc_trim(0);
    const int64_t before = ResidentBytes();
    work();
    return double(ResidentBytes() - before);
}

std::string UpdatedYear(int32_t id) { return std::to_string(1950 + (id * 7) % 75); }

class TZamSide : public TSide {
public:
    explicit TZamSide(TStore store) : store_(store) {}

    double BulkInsert(int64_t n, bool memo) override {
        if (memo) {
            table_.reset();
            dir_ = std::make_unique<TScratchDir>();
        }
        TScratchDir other;
        const fs::path& folder = memo ? dir_->path : other.path;
        TStopwatch watch;
        std::unique_ptr<TZamTable> table;
        watch.Time([&] { table = std::make_unique<TZamTable>(folder, store_, memo, true); });
        FeedRecords(0, n, watch, [&](const TCollectionRecord& r) { table->Add(r); });
        watch.Time([&] { table.reset(); });
        return watch.Seconds();
    }
    double LookupFirstPass(const std::vector<int32_t>& ids, double& heldBytes, double& cacheBytes) override {
        table_.reset();
        double seconds = 0;
        heldBytes = HeldBytes([&] {
            table_ = std::make_unique<TZamTable>(dir_->path, store_, true, false);
            seconds = Lookup(ids);
            // Every index array counted, not only the id index's, and each index searched
            // once, so it holds the key copies a search or a write makes.
            table_->m->indexes.ReachAll();
            table_->SearchEveryIndex();
        });
        const TaaRecordsArray& cache = *table_->m->allRecBuffer;
        int64_t pages = 0;
        for (const auto& page : cache.RecordPage)
            pages += page != nullptr;
        cacheBytes = double(pages) * cache.PageRecordCount * table_->m->layout.recInfoBufferSize;
        heldBytes -= cacheBytes;
        return seconds;
    }
    double Lookup(const std::vector<int32_t>& ids) override {
        TEasyDataManager& m = *Table().m;
        const int32_t title = table_->Offset("title"), artist = table_->Offset("artist");
        TStopwatch watch;
        size_t found = 0;
        watch.Time([&] {
            for (int32_t id : ids) {
                const int32_t recPos = table_->Find(id);
                if (recPos < 0)
                    throw std::runtime_error("a record is missing");
                const auto* record = reinterpret_cast<const char*>(m.allRecBuffer->GetRecordDataPtr(recPos));
                found += std::strlen(record + title) + std::strlen(record + artist);
            }
        });
        benchmark::DoNotOptimize(found);
        return watch.Seconds();
    }
    double ScanByArtist(int64_t& records) override {
        TEasyDataManager& m = *Table().m;
        const int32_t byArtist = m.InternalGetIndexNo("by_artist");
        const int32_t label = table_->Offset("label");
        TStopwatch watch;
        size_t total = 0;
        watch.Time([&] {
            m.BuildIndex(byArtist, 1); // nothing when it is up to date
            const TIndexEntries& entries = *m.indexes[size_t(byArtist)];
            size_t hint = 0, aheadHint = 0;
            TRecordReadAhead ahead; // as a dataset's walk reads ahead
            for (int32_t k = 0; k < entries.Count(); ++k) {
                ahead.Before(*m.allRecBuffer, k, entries.Count(),
                             [&](int32_t p) { return entries.At(p, aheadHint); });
                const uint8_t* record = m.allRecBuffer->GetRecordDataPtr(entries.At(k, hint));
                total += std::strlen(reinterpret_cast<const char*>(record + label));
            }
            records = entries.Count();
        });
        benchmark::DoNotOptimize(total);
        return watch.Seconds();
    }
    double OpenFirstRecord(double& cpuSeconds) override {
        table_.reset();
        TStopwatch watch;
        size_t length = 0;
        watch.Time([&] {
            table_ = std::make_unique<TZamTable>(dir_->path, store_, true, false);
            TEasyDataManager& m = *table_->m;
            const int32_t first = (*m.indexes[0])[0];
            const auto* record = reinterpret_cast<const char*>(m.allRecBuffer->GetRecordDataPtr(first));
            length = std::strlen(record + table_->Offset("title"));
        });
        benchmark::DoNotOptimize(length);
        cpuSeconds = watch.CpuSeconds();
        return watch.Seconds();
    }
    double Update(const std::vector<int32_t>& ids) override {
        TEasyDataManager& m = *Table().m;
        const int32_t artist = table_->Offset("artist"), released = table_->Offset("released");
        std::vector<uint8_t> image(size_t(m.layout.recInfoBufferSize));
        TStopwatch watch;
        watch.Time([&] {
            for (int32_t id : ids) {
                const int32_t recPos = table_->Find(id);
                std::memcpy(image.data(), m.allRecBuffer->GetRecordDataPtr(recPos), image.size());
                const std::string name = CollectionArtist(uint64_t(id)), year = UpdatedYear(id);
                std::memset(image.data() + artist, 0, 31);
                std::memcpy(image.data() + artist, name.data(), std::min<size_t>(name.size(), 30));
                std::memcpy(image.data() + released, year.data(), 4);
                m.aaUpdateRecord(image.data(), -1, recPos);
            }
            table_->Flush();
        });
        return watch.Seconds();
    }
    double Delete(const std::vector<int32_t>& ids) override {
        Table();
        TStopwatch watch;
        watch.Time([&] {
            for (int32_t id : ids)
                table_->Delete(table_->Find(id));
            table_->Flush();
        });
        return watch.Seconds();
    }

private:
    TZamTable& Table() {
        if (!table_)
            table_ = std::make_unique<TZamTable>(dir_->path, store_, true, false);
        return *table_;
    }

    TStore store_;
    std::unique_ptr<TScratchDir> dir_;
    std::unique_ptr<TZamTable> table_;
};

class TSqliteSide : public TSide {
public:
    double BulkInsert(int64_t n, bool memo) override {
        if (memo) {
            table_.reset();
            dir_ = std::make_unique<TScratchDir>();
        }
        TScratchDir other;
        const fs::path& folder = memo ? dir_->path : other.path;
        TStopwatch watch;
        std::unique_ptr<TSqliteTable> table;
        watch.Time([&] {
            table = std::make_unique<TSqliteTable>(folder, memo, true);
            Exec(table->db, "BEGIN");
        });
        FeedRecords(0, n, watch, [&](const TCollectionRecord& r) { table->Insert(r); });
        watch.Time([&] {
            Exec(table->db, "COMMIT");
            table.reset();
        });
        return watch.Seconds();
    }
    double LookupFirstPass(const std::vector<int32_t>& ids, double& heldBytes, double& cacheBytes) override {
        table_.reset();
        double seconds = 0;
        heldBytes = HeldBytes([&] {
            table_ = std::make_unique<TSqliteTable>(dir_->path, true, false);
            seconds = Lookup(ids);
        });
        int current = 0, highest = 0;
        sqlite3_db_status(table_->db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
        cacheBytes = current;
        heldBytes -= cacheBytes;
        return seconds;
    }
    double Lookup(const std::vector<int32_t>& ids) override {
        sqlite3* db = Table().db;
        TStopwatch watch;
        size_t found = 0;
        watch.Time([&] {
            TStatement select(db, "SELECT title, artist FROM records WHERE id = ?");
            for (int32_t id : ids) {
                sqlite3_bind_int(select.get(), 1, id);
                if (sqlite3_step(select.get()) != SQLITE_ROW)
                    throw std::runtime_error("a record is missing");
                found += size_t(sqlite3_column_bytes(select.get(), 0)) + size_t(sqlite3_column_bytes(select.get(), 1));
                sqlite3_reset(select.get());
            }
        });
        benchmark::DoNotOptimize(found);
        return watch.Seconds();
    }
    double ScanByArtist(int64_t& records) override {
        sqlite3* db = Table().db;
        TStopwatch watch;
        size_t total = 0;
        watch.Time([&] {
            TStatement scan(db, "SELECT label FROM records ORDER BY artist");
            records = 0;
            while (sqlite3_step(scan.get()) == SQLITE_ROW) {
                total += size_t(sqlite3_column_bytes(scan.get(), 0));
                ++records;
            }
        });
        benchmark::DoNotOptimize(total);
        return watch.Seconds();
    }
    double OpenFirstRecord(double& cpuSeconds) override {
        table_.reset();
        TStopwatch watch;
        size_t length = 0;
        watch.Time([&] {
            table_ = std::make_unique<TSqliteTable>(dir_->path, true, false);
            TStatement first(table_->db, "SELECT title FROM records ORDER BY id LIMIT 1");
            if (sqlite3_step(first.get()) == SQLITE_ROW)
                length = size_t(sqlite3_column_bytes(first.get(), 0));
        });
        benchmark::DoNotOptimize(length);
        cpuSeconds = watch.CpuSeconds();
        return watch.Seconds();
    }
    double Update(const std::vector<int32_t>& ids) override {
        sqlite3* db = Table().db;
        TStopwatch watch;
        watch.Time([&] {
            TStatement update(db, "UPDATE records SET artist = ?, released = ? WHERE id = ?");
            Exec(db, "BEGIN");
            for (int32_t id : ids) {
                const std::string name = CollectionArtist(uint64_t(id)), year = UpdatedYear(id);
                sqlite3_bind_text(update.get(), 1, name.data(), int(std::min<size_t>(name.size(), 30)),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_text(update.get(), 2, year.data(), 4, SQLITE_TRANSIENT);
                sqlite3_bind_int(update.get(), 3, id);
                sqlite3_step(update.get());
                sqlite3_reset(update.get());
            }
            Exec(db, "COMMIT");
        });
        return watch.Seconds();
    }
    double Delete(const std::vector<int32_t>& ids) override {
        sqlite3* db = Table().db;
        TStopwatch watch;
        watch.Time([&] {
            TStatement remove(db, "DELETE FROM records WHERE id = ?");
            Exec(db, "BEGIN");
            for (int32_t id : ids) {
                sqlite3_bind_int(remove.get(), 1, id);
                sqlite3_step(remove.get());
                sqlite3_reset(remove.get());
            }
            Exec(db, "COMMIT");
        });
        return watch.Seconds();
    }

private:
    TSqliteTable& Table() {
        if (!table_)
            table_ = std::make_unique<TSqliteTable>(dir_->path, true, false);
        return *table_;
    }

    std::unique_ptr<TScratchDir> dir_;
    std::unique_ptr<TSqliteTable> table_;
};

// ---- registration: each side's pieces in order, per size ----

// The side a benchmark works on; its bulk insert makes it anew.
struct TSideSlot;

// The sides' tables must go before the engine's scope: they are kept here, made after
// that scope (so destroyed before it) even when a filter skips a side's release.
std::map<const TSideSlot*, std::unique_ptr<TSide>>& LiveSides() {
    Engine();
    static std::map<const TSideSlot*, std::unique_ptr<TSide>> live;
    return live;
}

struct TSideSlot {
    std::function<std::unique_ptr<TSide>()> make;
    int64_t n = 0;

    // The side's table; made (untimed) when no bulk insert ran before, so that a filter
    // may pick the updates and deletes alone.
    TSide& Side() {
        auto it = LiveSides().find(this);
        if (it == LiveSides().end()) {
            Renew();
            LiveSides()[this]->BulkInsert(n, true);
            it = LiveSides().find(this);
        }
        return *it->second;
    }
    void Renew() { LiveSides()[this] = make(); }
    void Release() { LiveSides().erase(this); }
};

void WarmUpOnce();

void Register(const std::string& work, const std::string& impl, const std::string& size, int runs,
              std::function<void(benchmark::State&)> body) {
    auto* b = benchmark::RegisterBenchmark((work + "@" + impl + "/" + size).c_str(),
                                           [body](benchmark::State& state) {
                                               WarmUpOnce();
                                               body(state);
                                           });
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    // The console shows the aggregates; --benchmark_out keeps every run, so the spread
    // behind a median can be seen.
    if (runs > 1)
        b->Repetitions(runs)->DisplayAggregatesOnly(true);
}

void Timed(benchmark::State& state, double records, const std::function<double()>& work) {
    for (auto _ : state) {
        state.SetIterationTime(work());
        state.counters["cpu_ms"] = LastCpuSeconds() * 1e3;
        state.counters["faults"] = double(LastFaults());
    }
    state.counters["records"] = records;
}

// The pieces between the bulk inserts and the updates and deletes, in order on one
// side's table.
void RegisterSide(const std::shared_ptr<TSideSlot>& slot, const std::string& impl, int64_t n,
                  const std::string& size, bool noMemoToo) {
    const int runs = RunsFor();
    if (noMemoToo)
        Register("BulkInsertNoMemo", impl, size, runs, [=](benchmark::State& state) {
            Timed(state, double(n), [&] { return slot->Side().BulkInsert(n, false); });
        });
    const auto ids = std::make_shared<std::vector<int32_t>>(RandomIds(std::min(n, kMaxLookups), n, 77));
    Register("LookupFirstPass", impl, size, runs, [=](benchmark::State& state) {
        double held = 0, cache = 0;
        Timed(state, double(ids->size()), [&] { return slot->Side().LookupFirstPass(*ids, held, cache); });
        state.counters["bytes_per_record"] = held / double(n);
        state.counters["cache_MiB"] = cache / double(1 << 20);
    });
    Register("LookupWarm", impl, size, runs, [=](benchmark::State& state) {
        Timed(state, double(ids->size()), [&] { return slot->Side().Lookup(*ids); });
    });
    Register("ScanByArtist", impl, size, runs, [=](benchmark::State& state) {
        int64_t records = 0;
        for (auto _ : state)
            state.SetIterationTime(slot->Side().ScanByArtist(records));
        state.counters["records"] = double(records);
    });
    // One open takes well under a millisecond: each run counts the median of many, over
    // some 10 ms, so that a busy machine's pauses (often a few ms) do not decide it.
    Register("OpenFirstRecord", impl, size, runs, [=](benchmark::State& state) {
        double cpu = 0;
        Timed(state, 1, [&] {
            std::vector<double> opens, cpus;
            for (int k = 0; k < kOpensPerRun; ++k) {
                double seconds = 0;
                opens.push_back(slot->Side().OpenFirstRecord(seconds));
                cpus.push_back(seconds);
            }
            std::nth_element(cpus.begin(), cpus.begin() + kOpensPerRun / 2, cpus.end());
            cpu = cpus[kOpensPerRun / 2];
            std::nth_element(opens.begin(), opens.begin() + kOpensPerRun / 2, opens.end());
            return opens[kOpensPerRun / 2];
        });
        state.counters["open_cpu_us"] = cpu * 1e6;
    });
}

struct TSideAtSize {
    std::shared_ptr<TSideSlot> slot;
    std::string impl, size;
    int64_t n;
};

// Work in rounds: each round runs once on every side at every size before the next
// round starts, every other round in the opposite order, so that a busy spell of the
// machine falls on all sides and sizes alike rather than on one side's or one size's
// runs. A run is a benchmark of its own (the reporter takes the median of a
// benchmark's runs and shows the range of the rounds' growth figures).
template <class Visit> void InRoundOrder(int round, size_t count, Visit&& visit) {
    for (size_t k = 0; k < count; ++k)
        visit(round % 2 == 0 ? k : count - 1 - k);
}

// The bulk inserts come first, in rounds (ZAM_BENCH_RUNS, default 3) that take one side
// at a time through its sizes: a round's growth figure then compares two runs made
// straight after each other, which a busy machine sways alike. A run at a smaller size
// fills as many tables of that size, one after the other, as make up the largest size,
// so that every size's figure spans about as many seconds: one bulk insert of 100k
// records takes half a second, which a compile starting on a shared machine can double,
// where the million's several seconds even such bursts out. The side's table is the
// last one filled.
void RegisterBulkRounds(const std::vector<TSideAtSize>& sides) {
    int64_t largest = 0;
    for (const TSideAtSize& s : sides)
        largest = std::max(largest, s.n);
    std::vector<TSideAtSize> bySide;
    for (const TSideAtSize& s : sides)
        if (std::none_of(bySide.begin(), bySide.end(), [&](const TSideAtSize& t) { return t.impl == s.impl; }))
            for (const TSideAtSize& t : sides)
                if (t.impl == s.impl)
                    bySide.push_back(t);
    for (int round = 0; round < RunsFor(); ++round)
        InRoundOrder(round, bySide.size(), [&](size_t k) {
            const TSideAtSize s = bySide[k];
            const int64_t tables = std::max<int64_t>(1, largest / std::max<int64_t>(1, s.n));
            Register("BulkInsert", s.impl, s.size, 1, [=](benchmark::State& state) {
                Timed(state, double(s.n * tables), [&] {
                    double seconds = 0, cpu = 0;
                    int64_t faults = 0;
                    for (int64_t t = 0; t < tables; ++t) {
                        s.slot->Renew();
                        seconds += s.slot->Side().BulkInsert(s.n, true);
                        cpu += LastCpuSeconds();
                        faults += LastFaults();
                    }
                    LastCpuSeconds() = cpu;
                    LastFaults() = faults;
                    return seconds;
                });
                state.counters["tables"] = double(tables);
            });
        });
}

// The updates and deletes come last, in rounds over the sides at every size in turn;
// five rounds by default: the growth is a ratio of two medians, each of a noisy figure.
// Round k of a side's deletes takes the (k + 1)th tenth of its first record count.
int InterleavedRunsFor() {
    if (std::getenv("ZAM_BENCH_RUNS"))
        return RunsFor();
    return 5;
}

void RegisterRounds(const std::vector<TSideAtSize>& sides) {
    const int runs = InterleavedRunsFor();
    std::vector<std::shared_ptr<std::vector<int32_t>>> doomed;
    for (const TSideAtSize& s : sides)
        doomed.push_back(std::make_shared<std::vector<int32_t>>(DistinctIds(s.n / 10 * runs, s.n, 99)));
    for (int round = 0; round < runs; ++round)
        InRoundOrder(round, sides.size(), [&](size_t k) {
            const TSideAtSize s = sides[k];
            const int64_t tenth = s.n / 10;
            Register("Update10", s.impl, s.size, 1, [=](benchmark::State& state) {
                Timed(state, double(tenth),
                      [&] { return s.slot->Side().Update(DistinctIds(tenth, s.n, 1000 + uint64_t(round))); });
            });
        });
    for (int round = 0; round < runs; ++round)
        InRoundOrder(round, sides.size(), [&](size_t k) {
            const TSideAtSize s = sides[k];
            const int64_t tenth = s.n / 10;
            const auto ids = doomed[k];
            Register("Delete10", s.impl, s.size, 1, [=](benchmark::State& state) {
                Timed(state, double(tenth), [&] {
                    const auto from = ids->begin() + std::ptrdiff_t(tenth * round);
                    return s.slot->Side().Delete(std::vector<int32_t>(from, from + std::ptrdiff_t(tenth)));
                });
            });
        });
    // The tables' disk space and memory go.
    for (const TSideAtSize& s : sides)
        benchmark::RegisterBenchmark(("Release/" + s.impl + "/" + s.size).c_str(),
                                     [slot = s.slot](benchmark::State& state) {
                                         for (auto _ : state) {
                                             slot->Release();
                                             state.SetIterationTime(0);
                                         }
                                     })
            ->UseManualTime()
            ->Iterations(1);
}

// Each side's maker, in the order the sides run.
std::vector<std::pair<std::string, std::function<std::unique_ptr<TSide>()>>> SideMakers() {
    std::vector<std::pair<std::string, std::function<std::unique_ptr<TSide>()>>> makers = {
        {"sqlite", [] { return std::make_unique<TSqliteSide>(); }}};
    for (const std::string& store : EnvList("ZAM_BENCH_STORES", "folder,plain,encrypted"))
        makers.emplace_back("zam:" + store, [kind = StoreOf(store)] { return std::make_unique<TZamSide>(kind); });
    return makers;
}

// Before the first timed piece of any side, whatever a filter picks, every side fills
// and closes a table of the first size once, untimed: a page touched afresh is dear on
// a virtual machine, and the side that ran first would alone pay for growing the
// process's heap that the later sides reuse. The pages a run still touches afresh are
// its "faults" counter. ZAM_BENCH_WARM_UP=0 leaves it out (to count instructions).
void WarmUpOnce() {
    static const bool done = [] {
        const std::vector<std::string> sizes = EnvList("ZAM_BENCH_SIZES", "10k,100k");
        if (sizes.empty() || EnvList("ZAM_BENCH_WARM_UP", "1").front() == "0")
            return true;
        for (const auto& [impl, make] : SideMakers()) {
            TSideSlot slot;
            slot.make = make;
            slot.n = SizeOf(sizes.front());
            slot.Renew();
            const double seconds = slot.Side().BulkInsert(slot.n, true);
            slot.Release();
            std::fprintf(stderr, "warm-up %s/%s: %.0f ms\n", impl.c_str(), sizes.front().c_str(), seconds * 1e3);
        }
        return true;
    }();
    (void)done;
}

const bool registered = [] {
    std::vector<TSideAtSize> sides;
    for (const std::string& size : EnvList("ZAM_BENCH_SIZES", "10k,100k"))
        for (const auto& [impl, make] : SideMakers()) {
            auto slot = std::make_shared<TSideSlot>();
            slot->make = make;
            slot->n = SizeOf(size);
            sides.push_back({slot, impl, size, slot->n});
        }
    RegisterBulkRounds(sides);
    for (const TSideAtSize& s : sides)
        RegisterSide(s.slot, s.impl, s.n, s.size, s.impl == "zam:folder");
    RegisterRounds(sides);
    return true;
}();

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
            TMemoryStream value(covers[size_t(k)]);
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

// The covers as rows of a fresh images table, in one transaction.
void FillSqliteCovers(sqlite3* db, const std::vector<std::string>& covers) {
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

void CoverWriteSqlite(benchmark::State& state) {
    const std::vector<std::string>& covers = Covers();
    TMemoryProbe memory;
    for (auto _ : state) {
        TScratchDir dir;
        sqlite3* db = nullptr;
        sqlite3_open((dir.path / "images.sqlite").string().c_str(), &db);
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "CREATE TABLE images (id INTEGER PRIMARY KEY, cover BLOB)");
        FillSqliteCovers(db, covers);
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
            TMemoryStream value;
            table.m->aaReadBLOBValue(&value, 0, k);
            total += size_t(value.Size());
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
    FillSqliteCovers(db, Covers());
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

BENCHMARK(CoverWriteZam)->Name("CoverWrite100KiB@zam")->Unit(benchmark::kMillisecond);
BENCHMARK(CoverWriteSqlite)->Name("CoverWrite100KiB@sqlite")->Unit(benchmark::kMillisecond);
BENCHMARK(CoverReadZam)->Name("CoverRead100KiB@zam")->Unit(benchmark::kMillisecond);
BENCHMARK(CoverReadSqlite)->Name("CoverRead100KiB@sqlite")->Unit(benchmark::kMillisecond);
