// The compare list's run: a list of 500 lines against the titles of an invented collection
// of 20,000 records (the program's own generator), every line with every title.
//
//   CompareList@zam/500x20k: the program's comparison (the titles made ready once, each line
//       scored against them all) giving the result grid's rows.
//   CompareList@reference/500x20k: the same rows from the plain measure, called for every
//       pair of title and line.
//   CompareCommand/500x20k: the whole command as the dialog runs it: the records read from
//       the collection's table, then the comparison.
// Half of the lines are titles of the collection with a letter or two changed (so that they
// find records), the others titles that the collection does not have. Making the collection
// is not timed; "rows" counts the grid's rows, the same on both sides.
#include "bench/support/Stopwatch.h"
#include "bench/support/XorShift.h"

#include "app/core/CompareList.h"
#include "app/core/DatabaseFile.h"
#include "app/core/SampleCollection.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;

constexpr int kRecords = 20000;
constexpr int kLines = 500;

// The invented collection in a temporary folder, removed at the end.
struct TCollection {
    std::filesystem::path Folder;
    std::filesystem::path File;
    std::vector<app::TCompareRecord> Records;
    std::vector<std::string> Lines;

    TCollection() {
        EngineStartup();
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        Folder = pattern;
        File = Folder / "Bench.edb";
        app::GenerateCollection(File, {}, kRecords, 1, 1959);
        Records = ReadRecords(File);
        TXorShift random(500);
        const char* const invented[] = {
            "Moanin' at Midnight",       "A Love Supreme", "Somethin' Else", "Maiden Voyage",
            "The Shape of Jazz to Come", "Mingus Ah Um",   "Speak No Evil",  "Time Out"};
        for (int i = 0; i < kLines; ++i) {
            if (i % 2 == 0) {
                std::string line = Records[random.Next(uint32_t(Records.size()))].Title;
                for (int k = 0, changes = 1 + int(random.Next(2)); k < changes && !line.empty(); ++k)
                    line[random.Next(uint32_t(line.size()))] = char('a' + random.Next(26));
                Lines.push_back(line);
            } else {
                Lines.push_back(std::string(invented[random.Next(8)]) + " Vol. " + std::to_string(i));
            }
        }
    }
    ~TCollection() {
        EngineShutdown();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    static std::vector<app::TCompareRecord> ReadRecords(const std::filesystem::path& File) {
        app::TDatabaseFile database(File, false);
        TEasyTable records;
        records.SetDatabaseName(database.Name());
        records.SetTableName("records");
        return app::ReadCompareRecords(records);
    }
};

const TCollection& Collection() {
    static TCollection collection;
    return collection;
}

void Report(benchmark::State& state, size_t rows) {
    state.counters["rows"] = double(rows);
    state.counters["cpu_ms"] = LastCpuSeconds() * 1000;
}

void CompareZam(benchmark::State& state) {
    const TCollection& c = Collection();
    size_t rows = 0;
    for (auto _ : state) {
        TStopwatch watch;
        watch.Time([&] {
            const app::TCompareList list(c.Records);
            rows = app::CompareLines(c.Lines, list).size();
        });
        state.SetIterationTime(watch.Seconds());
    }
    Report(state, rows);
}

void CompareReference(benchmark::State& state) {
    const TCollection& c = Collection();
    size_t rows = 0;
    for (auto _ : state) {
        TStopwatch watch;
        watch.Time([&] {
            std::vector<app::TCompareRow> grid;
            for (const std::string& line : c.Lines) {
                grid.push_back({true, {line}});
                for (const app::TCompareRecord& r : c.Records) {
                    if (app::CompareStringsInPercent(r.Title, line) > app::kSimilarAbove)
                        grid.push_back({false, {r.Title, r.Cat, r.Label, r.Country, r.Released}});
                }
            }
            rows = grid.size();
        });
        state.SetIterationTime(watch.Seconds());
    }
    Report(state, rows);
}

void CompareCommand(benchmark::State& state) {
    const TCollection& c = Collection();
    size_t rows = 0;
    for (auto _ : state) {
        TStopwatch watch;
        watch.Time([&] {
            const app::TCompareList list(TCollection::ReadRecords(c.File));
            rows = app::CompareLines(c.Lines, list).size();
        });
        state.SetIterationTime(watch.Seconds());
    }
    Report(state, rows);
}

const bool kRegistered = [] {
    benchmark::RegisterBenchmark("CompareList@zam/500x20k", CompareZam)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("CompareList@reference/500x20k", CompareReference)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("CompareCommand/500x20k", CompareCommand)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    return true;
}();

} // namespace
