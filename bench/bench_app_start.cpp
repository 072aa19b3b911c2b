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
//   RowChange@zam/20k: another record row chosen in the open window (rows spread over the
//       list), its record read and rendered into the record view.
//   RowChange@reference/20k: the engine alone reading that record: "records" opened and the
//       record located by id, its tracks and pictures read through the "id" index.
//   SearchKey@zam/20k: one key of the incremental search (the first, second or third letter
//       of a group value), the list moved to the group's first record and that record shown.
//   SearchKey@reference/20k: the engine finding the first record whose artist begins with
//       those letters (Locate, partial key, any case) in an open "records".
//   Alphabet@zam/20k: a click on an alphabet button, the list at the letter's first row.
//   Alphabet@reference/20k: a plain QTableWidget of as many rows brought to the same row.
// The ratio of each pair is the share the engine's reading takes of the program's work (for
// the alphabet: what the plain table takes of it).
// "peak_MiB" is the process's peak resident memory (VmHWM) after the program's runs; "rows"
// counts the list's rows (group rows too) on the program's side and the SELECT's rows on the
// engine's. Making the collection is not timed.
#include "bench/support/BenchSettings.h"
#include "bench/support/ProgramScene.h"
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
#include <QLineEdit>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;
namespace fs = std::filesystem;

constexpr int kRecords = kProgramRecords;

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

// Rows of the list's records spread evenly over the list, so that each move goes far.
std::vector<int> SpreadRecordRows(const app::TMainF& Form, size_t Count) {
    std::vector<int> records;
    for (int row = 0; row < Form.RowCount(); ++row)
        if (!Form.RowId(row).empty())
            records.push_back(row);
    std::vector<int> rows;
    for (size_t i = 0; i < Count && !records.empty(); ++i)
        rows.push_back(records[(i * 7919) % records.size()]);
    return rows;
}

void RowChangeZam(benchmark::State& state) {
    TDataFolder& data = Data();
    TProgram program;
    program.Start(data.Folder);
    const std::vector<int> rows = SpreadRecordRows(*program.Form, 64);
    size_t next = 0;
    for (auto _ : state) {
        const int row = rows[next++ % rows.size()];
        TStopwatch watch;
        watch.Time([&] {
            program.Form->GoToRow(row);
            QApplication::processEvents();
        });
        state.SetIterationTime(watch.Seconds());
        if (program.Form->CurrentRow() != row || program.Form->Display->document()->isEmpty() ||
            !program.Dialogs.Asked.empty()) {
            state.SkipWithError(("the record was not shown: " + program.Dialogs.Asked).c_str());
            break;
        }
    }
    Report(state, program.Rows());
    program.Stop();
}

// The engine's part of showing a record: the record located, its tracks and pictures read.
size_t ReadRecordLikeTheView(const std::string& Database, int Id) {
    size_t bytes = 0;
    TEasyTable records;
    records.SetDatabaseName(Database);
    records.SetTableName("records");
    records.Open();
    records.Locate("id", TVariant(int32_t(Id)), TLocateOptions());
    for (int i = 0; i < records.FieldCount(); ++i)
        bytes += records.Fields()[i]->AsString().size();
    records.Close();
    for (const char* table : {"tracks", "images"}) {
        TEasyTable t;
        t.SetDatabaseName(Database);
        t.SetTableName(table);
        t.SetIndexFieldNames("id");
        t.Open();
        t.SetRange({TVariant(int32_t(Id))}, {TVariant(int32_t(Id))});
        for (t.First(); !t.Eof(); t.Next())
            for (int i = 0; i < t.FieldCount(); ++i)
                bytes += t.Fields()[i]->AsString().size();
        t.Close();
    }
    return bytes;
}

void RowChangeReference(benchmark::State& state) {
    TDataFolder& data = Data();
    app::TDatabaseFile database(data.File, false);
    size_t next = 0;
    for (auto _ : state) {
        const int id = int(1 + (next++ * 7919) % kRecords);
        TStopwatch watch;
        watch.Time([&] { benchmark::DoNotOptimize(ReadRecordLikeTheView(database.Name(), id)); });
        state.SetIterationTime(watch.Seconds());
    }
    Report(state, kRecords);
}

// The first three letters of group values spread over the search list.
std::vector<std::string> SearchPrefixes(const std::vector<std::string>& SearchList, size_t Count) {
    std::vector<std::string> prefixes;
    for (size_t i = 0; i < Count && !SearchList.empty(); ++i) {
        const std::string& entry = SearchList[(i * 7919) % SearchList.size()];
        prefixes.push_back(QString::fromStdString(entry.substr(0, entry.find("\xC2\xA7"))).left(3).toStdString());
    }
    return prefixes;
}

void SearchKeyZam(benchmark::State& state) {
    TDataFolder& data = Data();
    TProgram program;
    program.Start(data.Folder);
    const std::vector<std::string> prefixes = SearchPrefixes(program.Form->SearchList, 64);
    size_t next = 0;
    for (auto _ : state) {
        // Each key of a prefix in turn: one letter, two, three.
        const QString word = QString::fromStdString(prefixes[(next / 3) % prefixes.size()]);
        const QString typed = word.left(int(next++ % 3) + 1);
        QLineEdit& edit = *program.Form->SearchEdit;
        TStopwatch watch;
        watch.Time([&] {
            edit.setText(typed);
            emit edit.textEdited(typed);
            QApplication::processEvents();
        });
        state.SetIterationTime(watch.Seconds());
        if (program.Form->RowId(program.Form->CurrentRow()).empty() || !program.Dialogs.Asked.empty()) {
            state.SkipWithError(("the search found no record: " + typed.toStdString()).c_str());
            break;
        }
    }
    Report(state, program.Rows());
    program.Stop();
}

void SearchKeyReference(benchmark::State& state) {
    TDataFolder& data = Data();
    std::vector<std::string> artists;
    {
        TProgram program;
        program.Start(data.Folder);
        artists = SearchPrefixes(program.Form->SearchList, 64);
        program.Stop();
    }
    app::TDatabaseFile database(data.File, false);
    TEasyTable records;
    records.SetDatabaseName(database.Name());
    records.SetTableName("records");
    records.Open();
    size_t next = 0;
    for (auto _ : state) {
        const std::string& word = artists[(next / 3) % artists.size()];
        const std::string typed = QString::fromStdString(word).left(int(next++ % 3) + 1).toStdString();
        TStopwatch watch;
        bool found = false;
        watch.Time([&] {
            found = records.Locate("artist", TVariant(typed), TLocateOptions{loCaseInsensitive, loPartialKey});
        });
        state.SetIterationTime(watch.Seconds());
        if (!found) {
            state.SkipWithError(("the engine found no artist: " + typed).c_str());
            break;
        }
    }
    records.Close();
    Report(state, kRecords);
}

void AlphabetZam(benchmark::State& state) {
    TDataFolder& data = Data();
    TProgram program;
    program.Start(data.Folder);
    const QList<QToolButton*> buttons = program.Form->AlphaList->findChildren<QToolButton*>();
    size_t next = 0;
    for (auto _ : state) {
        const size_t i = (next++ * 7) % size_t(buttons.size());
        TStopwatch watch;
        watch.Time([&] {
            buttons[qsizetype(i)]->click();
            QApplication::processEvents();
        });
        state.SetIterationTime(watch.Seconds());
        if (program.Form->CurrentRow() != program.Form->AlphaRows()[i]) {
            state.SkipWithError("the alphabet went elsewhere");
            break;
        }
    }
    Report(state, program.Rows());
    program.Stop();
}

void AlphabetReference(benchmark::State& state) {
    TDataFolder& data = Data();
    std::vector<int> letterRows;
    int rowCount = 0;
    {
        TProgram program;
        program.Start(data.Folder);
        letterRows = program.Form->AlphaRows();
        rowCount = program.Rows();
        program.Stop();
    }
    QTableWidget table(rowCount, 6);
    table.resize(470, 660);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.show();
    QApplication::processEvents();
    size_t next = 0;
    for (auto _ : state) {
        const int row = letterRows[(next++ * 7) % letterRows.size()];
        TStopwatch watch;
        watch.Time([&] {
            table.scrollTo(table.model()->index(row, 0), QAbstractItemView::PositionAtTop);
            table.setCurrentCell(row, 0);
            QApplication::processEvents();
        });
        state.SetIterationTime(watch.Seconds());
    }
    Report(state, rowCount);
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
    // Moving in the list: many short steps.
    const std::pair<const char*, TWork> moves[] = {
        {"RowChange@zam/20k", RowChangeZam}, {"RowChange@reference/20k", RowChangeReference},
        {"SearchKey@zam/20k", SearchKeyZam}, {"SearchKey@reference/20k", SearchKeyReference},
        {"Alphabet@zam/20k", AlphabetZam},   {"Alphabet@reference/20k", AlphabetReference}};
    for (const auto& [name, work] : moves)
        benchmark::RegisterBenchmark(name, work)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
    return true;
}();

} // namespace
