// Filter texts of the dataset layer against SQLite's WHERE on the collection's "records"
// table (without its memo) in a folder, with the same records and an index on the
// catalogue number on both sides; SQLite runs with synchronous=OFF.
//
// For each size (ZAM_BENCH_SIZES, default "100k,1M"):
//   FilterIndexed10: ten catalogue numbers joined by "or", each condition found through
//                    the index on "cat"; the text parsed and the matching record
//                    numbers collected (about 10). Its time should not grow with the
//                    table beyond the index's depth. SQLite: the same WHERE, prepared
//                    and stepped through.
//   FilterScan:      "genre = 'Jazz'" on a column without an index (about 5% match):
//                    every record tested. SQLite: the same WHERE over the whole table.
// Building the tables is not timed.
#include "bench/support/BenchSettings.h"
#include "bench/support/CollectionRecords.h"
#include "bench/support/CollectionTables.h"
#include "engine/dataset/SearchParser.h"
#include "engine/dataset/TableSearch.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;

std::vector<std::string> Sizes() { return EnvList("ZAM_BENCH_SIZES", "100k,1M"); }

// Both sides of one size, filled with records 0 .. n-1.
class TTables {
public:
    explicit TTables(int64_t n) : zam_(dir_.path, TStore::Folder, false, true), sqlite_(dir_.path, false, true) {
        Exec(sqlite_.db, "BEGIN");
        for (int64_t k = 0; k < n; ++k) {
            const TCollectionRecord r = MakeCollectionRecord(k);
            zam_.Add(r);
            sqlite_.Insert(r);
            if (k % (n / 10) == 0)
                catalogue_.push_back(r.text[CollectionColumn("cat")]);
        }
        Exec(sqlite_.db, "COMMIT");
        Exec(sqlite_.db, "CREATE INDEX by_cat ON records(cat)");
        zam_.m->AddIndex("by_cat", "cat", 0, "", "", true);
        zam_.Flush();
        search_ = std::make_unique<TTableSearch>(*zam_.m);
    }

    // The ten catalogue numbers joined by "or", quoted for both sides.
    std::string CatalogueFilter() const {
        std::string text;
        for (const std::string& cat : catalogue_)
            text += (text.empty() ? "" : " or ") + std::string("cat = '") + cat + "'";
        return text;
    }
    TTableSearch& Search() { return *search_; }
    sqlite3* Sqlite() { return sqlite_.db; }

private:
    TTableEngineScope& engine_ = Engine(); // before any table
    TScratchDir dir_;
    TZamTable zam_;
    TSqliteTable sqlite_;
    std::vector<std::string> catalogue_;
    std::unique_ptr<TTableSearch> search_;
};

// One size's tables at a time: the previous size's go before the next is made. The
// engine is made first, so that it outlives the tables at the program's end.
TTables& TablesFor(int64_t n) {
    Engine();
    static std::map<int64_t, std::unique_ptr<TTables>> tables;
    if (!tables.count(n)) {
        tables.clear();
        tables[n] = std::make_unique<TTables>(n);
    }
    return *tables[n];
}

int64_t ZamFilter(TTables& t, const std::string& text) {
    TSearchParser parser(t.Search());
    parser.FilterOptions = TFilterOptions{foNoPartialCompare};
    parser.PreParse(text);
    return int64_t(parser.Matches().Records().size());
}

int64_t SqliteFilter(TTables& t, const std::string& where) {
    TStatement select(t.Sqlite(), "SELECT id FROM records WHERE " + where);
    int64_t rows = 0;
    while (sqlite3_step(select.get()) == SQLITE_ROW)
        rows += sqlite3_column_int64(select.get(), 0) > 0;
    return rows;
}

void Run(benchmark::State& state, int64_t n, bool zam, bool indexed) {
    TTables& t = TablesFor(n);
    const std::string text = indexed ? t.CatalogueFilter() : "genre = 'Jazz'";
    int64_t rows = 0;
    for (auto _ : state)
        rows = zam ? ZamFilter(t, text) : SqliteFilter(t, text);
    state.counters["rows"] = double(rows);
}

const bool registered = [] {
    for (const std::string& size : Sizes()) {
        const int64_t n = SizeOf(size);
        for (bool indexed : {true, false})
            for (bool zam : {true, false}) {
                const std::string name = std::string(indexed ? "FilterIndexed10" : "FilterScan") +
                                         (zam ? "@zam/" : "@sqlite/") + size;
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { Run(s, n, zam, indexed); })
                    ->Unit(indexed ? benchmark::kMicrosecond : benchmark::kMillisecond);
            }
    }
    return true;
}();

} // namespace
