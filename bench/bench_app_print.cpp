// The compact report of a collection's full size written as a PDF file, next to the same
// report made from SQLite's copy of the records.
//
//   CompactPdf@zam: 20,000 records read from the collection sorted by title, laid out as the
//       compact report (A4, two columns) and painted into a PDF file, the progress told as
//       the print dialog tells it. The counter gap_ms is the longest time between two reports
//       of progress: how long the window goes without painting.
//   CompactPdf@reference: the same records read sorted by title from SQLite, the same layout
//       and the same PDF.
// The collection comes from the program's invented collection (no pictures, one track each);
// making it and its SQLite copy is not timed.
#include "app/core/DataModule.h"
#include "bench/support/SqliteCopy.h"
#include "app/core/Reports.h"
#include "app/core/SampleCollection.h"
#include "app/gui/ReportPainter.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zam;
using namespace zam::app;

constexpr int kRecords = 20000;

QGuiApplication& Application() {
    static int argc = 1;
    static char name[] = "bench_app_print";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Made once and left to the end of the process: Qt's own globals are gone before the
    // destructor of a static would run.
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    return *application;
}

// The longest time between two reports of progress.
class TGaps {
public:
    void Tick() {
        const auto now = std::chrono::steady_clock::now();
        FLongest = std::max(FLongest, std::chrono::duration<double, std::milli>(now - FLast).count());
        FLast = now;
    }
    double Longest() const { return FLongest; }

private:
    std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
    double FLongest = 0;
};

class TScene {
public:
    static TScene& Get() {
        static TScene scene;
        return scene;
    }

    std::filesystem::path folder;
    sqlite3* lite = nullptr;
    std::unique_ptr<TDataModule> data;

private:
    TScene() {
        Application();
        EngineStartup();
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-bench-print-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        const std::filesystem::path edb = folder / "Bench.edb";
        GenerateCollection(edb, {}, kRecords, 1, 11);
        data = std::make_unique<TDataModule>();
        data->OpenCollection(edb);

        if (sqlite3_open((folder / "reference.db").c_str(), &lite) != SQLITE_OK)
            throw std::runtime_error("sqlite");
        bench::SqliteExec(lite, "PRAGMA synchronous=OFF");
        bench::CopyToSqlite(*data, lite, "records", {"title", "cat", "label", "country", "released"});
    }
    ~TScene() {
        data.reset();
        sqlite3_close(lite);
        EngineShutdown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void CompactPdfZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    double gap = 0;
    size_t pages = 0;
    for (auto _ : state) {
        TGaps gaps;
        const auto records = ReadReportRecords(*scene.data, TReportKind::Compact, [&](int64_t, int64_t) {
            gaps.Tick();
            return true;
        });
        const TReport report = BuildCompactReport(*records, EncodeDate(2011, 3, 5));
        WriteReportPdf(scene.folder / "zam.pdf", report, [&](size_t, size_t) {
            gaps.Tick();
            return true;
        });
        gaps.Tick();
        gap = std::max(gap, gaps.Longest());
        pages = report.Pages.size();
    }
    state.counters["records"] = kRecords;
    state.counters["pages"] = double(pages);
    state.counters["gap_ms"] = gap;
}

void CompactPdfReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    for (auto _ : state) {
        std::vector<TReportRecord> records;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(scene.lite, "SELECT title, cat, label, country, released FROM records ORDER BY title", -1,
                           &stmt, nullptr);
        auto text = [&](int Column) {
            const auto* value = sqlite3_column_text(stmt, Column);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        while (sqlite3_step(stmt) == SQLITE_ROW)
            records.push_back({text(0), text(1), text(2), text(3), text(4), {}, {}, {}, {}});
        sqlite3_finalize(stmt);
        const TReport report = BuildCompactReport(records, EncodeDate(2011, 3, 5));
        WriteReportPdf(scene.folder / "reference.pdf", report);
    }
    state.counters["records"] = kRecords;
}

const bool kRegistered = [] {
    benchmark::RegisterBenchmark("CompactPdf@zam", CompactPdfZam)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("CompactPdf@reference", CompactPdfReference)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    return true;
}();

} // namespace
