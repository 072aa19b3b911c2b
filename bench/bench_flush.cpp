// Atomic flushes with syncs on, next to SQLite with journal_mode=DELETE and
// synchronous=FULL, on the collection's "records" table (59 fields, a memo on half
// the records, four indexes):
//   BulkInsertSynced: 100,000 records added to a new table and flushed once (the
//                     table then closed); SQLite: one transaction;
//   PostAndFlush:     one record posted and flushed, 1,000 times; SQLite: 1,000
//                     inserts, each its own transaction.
// The engine's table lives in a folder, a plain volume and an encrypted one, with
// SyncMode Full. Only the work is timed, not making the records. Before the first
// measurement both engines load a small table once, untimed, so that the case that runs
// first does not alone pay for the process's first heap growth and the first touch of
// the code and the disk.
#include "bench/support/CollectionRecords.h"
#include "bench/support/CollectionTables.h"
#include "bench/support/Stopwatch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <functional>

namespace {

using namespace zam;
using namespace zam::bench;

constexpr int64_t kBulk = 100000;
constexpr int64_t kPosts = 1000;

// Adds records first..last-1 through add, timing only the adds.
template <class F> void Feed(int64_t first, int64_t last, TStopwatch& watch, F&& add) {
    constexpr int64_t chunk = 1000;
    std::vector<TCollectionRecord> records;
    for (int64_t k = first; k < last; k += chunk) {
        records.clear();
        for (int64_t j = k; j < std::min(last, k + chunk); ++j)
            records.push_back(MakeCollectionRecord(j));
        watch.Time([&] {
            for (const TCollectionRecord& r : records)
                add(r);
        });
    }
}

const char* const kSqlitePragmas = "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL";

constexpr int64_t kWarmUp = 10000;

double ZamBulkOf(TStore store, int64_t count) {
    TScratchDir dir;
    TZamTable table(dir.path, store, true, true, TSyncMode::Full);
    TStopwatch watch;
    Feed(0, count, watch, [&](const TCollectionRecord& r) { table.Add(r); });
    watch.Time([&] {
        table.Flush();
        table.Close();
    });
    return watch.Seconds();
}

double SqliteBulkOf(int64_t count) {
    TScratchDir dir;
    TSqliteTable table(dir.path, true, true, kSqlitePragmas);
    TStopwatch watch;
    watch.Time([&] { Exec(table.db, "BEGIN"); });
    Feed(0, count, watch, [&](const TCollectionRecord& r) { table.Insert(r); });
    watch.Time([&] { Exec(table.db, "COMMIT"); });
    return watch.Seconds();
}

void WarmUpOnce() {
    static const bool done = [] {
        ZamBulkOf(TStore::Folder, kWarmUp);
        SqliteBulkOf(kWarmUp);
        return true;
    }();
    (void)done;
}

double ZamBulk(TStore store) {
    WarmUpOnce();
    return ZamBulkOf(store, kBulk);
}

double SqliteBulk() {
    WarmUpOnce();
    return SqliteBulkOf(kBulk);
}

double ZamPosts(TStore store) {
    WarmUpOnce();
    TScratchDir dir;
    TZamTable table(dir.path, store, true, true, TSyncMode::Full);
    TStopwatch watch;
    Feed(0, kPosts, watch, [&](const TCollectionRecord& r) {
        table.Add(r);
        table.Flush();
    });
    return watch.Seconds();
}

double SqlitePosts() {
    WarmUpOnce();
    TScratchDir dir;
    TSqliteTable table(dir.path, true, true, kSqlitePragmas);
    TStopwatch watch;
    Feed(0, kPosts, watch, [&](const TCollectionRecord& r) { table.Insert(r); });
    return watch.Seconds();
}

void Register(const std::string& name, double records, std::function<double()> work) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [records, work](benchmark::State& state) {
                                     for (auto _ : state) {
                                         state.SetIterationTime(work());
                                         state.counters["cpu_ms"] = LastCpuSeconds() * 1e3;
                                     }
                                     state.counters["records"] = records;
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    const std::pair<const char*, TStore> stores[] = {
        {"folder", TStore::Folder}, {"plain", TStore::Plain}, {"encrypted", TStore::Encrypted}};
    for (const auto& [label, store] : stores)
        Register(std::string("BulkInsertSynced@zam:") + label + "/100k", double(kBulk),
                 [store = store] { return ZamBulk(store); });
    Register("BulkInsertSynced@sqlite/100k", double(kBulk), SqliteBulk);
    for (const auto& [label, store] : stores)
        Register(std::string("PostAndFlush@zam:") + label + "/1000", double(kPosts),
                 [store = store] { return ZamPosts(store); });
    Register("PostAndFlush@sqlite/1000", double(kPosts), SqlitePosts);
    return true;
}();

} // namespace
