// The program's start and its list reload on a collector's collection: 20,000 records with
// 240,000 tracks and a cover picture each, in one collection file, made by the program's own
// generator in a data folder of its own (ZAM.DAT set to reopen the collection at the start).
//
//   Start@zam/20k: the main window made and shown (offscreen), through the real start-up:
//       settings opened, splash, the collection reopened, its list built and shown.
//   Start@reference/20k: the engine alone doing the same reading: the collection file
//       connected, table "images" read, the list's SELECT opened and every row read.
//   Reload@zam/20k: the list loaded again in the open window ("loading"), as after a change.
//   Reload@reference/20k: the images table and the list's SELECT read again on a connected
//       database.
// The ratio of each pair is the share the engine's reading takes of the program's work.
// "peak_MiB" is the process's peak resident memory (VmHWM) after the program's runs; "rows"
// counts the list's rows (group rows too) on the program's side and the SELECT's rows on the
// engine's. Making the collection is not timed.
#include "bench/support/BenchSettings.h"
#include "bench/support/Stopwatch.h"

#include "app/core/DataFiles.h"
#include "app/core/DataFolder.h"
#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Dialogs.h"
#include "app/core/RecordList.h"
#include "app/core/SampleCollection.h"
#include "app/gui/MainForm.h"
#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

using namespace zam;
using namespace zam::bench;
namespace fs = std::filesystem;

constexpr int kRecords = 20000;
constexpr int kTracksPerRecord = 12;
const char* const kCollection = "Collection";

// Every question is declined and remembered: the start must ask nothing.
class TSilentDialogs : public app::TDialogs {
public:
    std::string Asked;

    void ShowMessage(const std::string& Text, app::TMessageKind, const std::string& = {}) override { Note(Text); }
    bool AskYesNo(const std::string& Text, const std::string& = {}) override { return Note(Text), false; }
    app::TAnswer AskYesNoCancel(const std::string& Text, const std::string& = {}) override {
        Note(Text);
        return app::TAnswer::Cancel;
    }
    std::optional<std::string> AskText(const std::string&, const std::string& Prompt, const std::string& = {},
                                       bool = false) override {
        return Note(Prompt), std::nullopt;
    }
    std::optional<fs::path> AskOpenFile(const std::string& Caption, const std::string&, const fs::path& = {}) override {
        return Note(Caption), std::nullopt;
    }
    std::optional<fs::path> AskSaveFile(const std::string& Caption, const std::string&, const fs::path& = {}) override {
        return Note(Caption), std::nullopt;
    }
    std::optional<fs::path> AskFolder(const std::string& Caption, const fs::path& = {}) override {
        return Note(Caption), std::nullopt;
    }
    std::optional<int> AskChoice(const std::string& Caption, const std::string&, const std::vector<std::string>&,
                                 int = 0) override {
        return Note(Caption), std::nullopt;
    }

private:
    void Note(const std::string& Text) { Asked += Text + "\n"; }
};

QApplication& Application() {
    static int argc = 1;
    static char name[] = "bench_app_start";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Made once and left to the end of the process: Qt's own globals are gone before the
    // destructor of a static would run.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// The data folder with the collection, removed at the end.
struct TDataFolder {
    fs::path Folder;
    fs::path File;

    TDataFolder() {
        Application();
        EngineStartup();
        std::string pattern = (fs::temp_directory_path() / "zam-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        Folder = pattern;
        ::setenv("ZAM_HOME", Folder.c_str(), 1);
        app::EnsureDataFolder(Folder);
        File = Folder / (std::string(kCollection) + ".edb");
        app::GenerateCollection(File, Folder / "pictures" / kCollection, kRecords, kTracksPerRecord, 1977);
        // The settings reopen the collection at the start.
        app::TDatabaseFile settings(app::SettingsFile(Folder), false);
        TEasyTable config;
        config.SetDatabaseName(settings.Name());
        config.SetTableName("config");
        config.Open();
        config.First();
        config.Edit();
        config.FieldByName("db_reopen")->SetAsString("1");
        config.FieldByName("db_reopen_path_1")->SetAsString(File.string());
        config.Post();
        config.Close();
    }
    ~TDataFolder() {
        EngineShutdown();
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
};

TDataFolder& Data() {
    static TDataFolder data;
    return data;
}

// The program as it runs: its data module and main window.
struct TProgram {
    TSilentDialogs Dialogs;
    std::unique_ptr<app::TDataModule> DM;
    std::unique_ptr<app::TMainF> Form;

    void Start(const fs::path& Folder) {
        DM = std::make_unique<app::TDataModule>();
        Form = std::make_unique<app::TMainF>(*DM, Dialogs, Folder);
        Form->show();
        QApplication::processEvents();
    }
    void Stop() {
        Form.reset();
        DM.reset();
    }
    int Rows() const { return Form->RowCount(); }
};

// The engine's part of building the list: table "images" and the list's SELECT read through.
int ReadLikeTheList(const std::string& Database) {
    TEasyTable groupOrder;
    groupOrder.SetDatabaseName(Database);
    groupOrder.SetTableName("grouporder");
    const app::TListLayouts layouts = app::ReadLayouts(groupOrder);
    if (layouts.InUse < 0)
        throw std::runtime_error("the collection has no list layout");

    size_t bytes = 0;
    TEasyTable images;
    images.SetDatabaseName(Database);
    images.SetTableName("images");
    images.Open();
    for (images.First(); !images.Eof(); images.Next())
        for (int i = 0; i < images.FieldCount(); ++i)
            bytes += images.Fields()[i]->AsString().size();
    images.Close();

    std::string sql;
    for (const std::string& line : app::RecordListSqlLines(layouts.Layouts[size_t(layouts.InUse)]))
        sql += line;
    TEasyQuery query;
    query.SetDatabaseName(Database);
    query.SetSQL(sql);
    query.Open();
    int rows = 0;
    for (query.First(); !query.Eof(); query.Next(), ++rows)
        for (int i = 0; i < query.FieldCount(); ++i)
            bytes += query.Fields()[i]->AsString().size();
    query.Close();
    benchmark::DoNotOptimize(bytes);
    return rows;
}

void Report(benchmark::State& state, int rows) {
    state.counters["rows"] = double(rows);
    state.counters["cpu_ms"] = LastCpuSeconds() * 1000;
}

void StartZam(benchmark::State& state) {
    TDataFolder& data = Data();
    int rows = 0;
    for (auto _ : state) {
        TProgram program;
        TStopwatch watch;
        watch.Time([&] { program.Start(data.Folder); });
        state.SetIterationTime(watch.Seconds());
        rows = program.Rows();
        if (!program.Dialogs.Asked.empty() || rows == 0) {
            state.SkipWithError(("the start showed no list: " + program.Dialogs.Asked).c_str());
            break;
        }
        program.Stop();
    }
    Report(state, rows);
    state.counters["peak_MiB"] = double(StatusKiB("VmHWM:")) / 1024.0;
}

void StartReference(benchmark::State& state) {
    TDataFolder& data = Data();
    int rows = 0;
    for (auto _ : state) {
        TStopwatch watch;
        watch.Time([&] {
            app::TDatabaseFile database(data.File, false);
            rows = ReadLikeTheList(database.Name());
        });
        state.SetIterationTime(watch.Seconds());
    }
    Report(state, rows);
}

void ReloadZam(benchmark::State& state) {
    TDataFolder& data = Data();
    TProgram program;
    program.Start(data.Folder);
    int rows = 0;
    for (auto _ : state) {
        TStopwatch watch;
        watch.Time([&] {
            program.Form->LoadRecordList("loading");
            QApplication::processEvents();
        });
        state.SetIterationTime(watch.Seconds());
        rows = program.Rows();
        if (!program.Dialogs.Asked.empty() || rows == 0) {
            state.SkipWithError(("the reload showed no list: " + program.Dialogs.Asked).c_str());
            break;
        }
    }
    Report(state, rows);
    state.counters["peak_MiB"] = double(StatusKiB("VmHWM:")) / 1024.0;
    program.Stop();
}

void ReloadReference(benchmark::State& state) {
    TDataFolder& data = Data();
    app::TDatabaseFile database(data.File, false);
    int rows = 0;
    for (auto _ : state) {
        TStopwatch watch;
        watch.Time([&] { rows = ReadLikeTheList(database.Name()); });
        state.SetIterationTime(watch.Seconds());
    }
    Report(state, rows);
}

const bool kRegistered = [] {
    // The first start of each side warms the file cache; the figures are of warm starts.
    using TWork = void (*)(benchmark::State&);
    const std::pair<const char*, TWork> works[] = {{"Start@zam/20k", StartZam},
                                                   {"Start@reference/20k", StartReference},
                                                   {"Reload@zam/20k", ReloadZam},
                                                   {"Reload@reference/20k", ReloadReference}};
    for (const auto& [name, work] : works)
        benchmark::RegisterBenchmark(name, work)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    return true;
}();

} // namespace
