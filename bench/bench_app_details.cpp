// The details dialog and the record commands on a collector's collection: 20,000 records with
// 240,000 tracks and a cover picture each, made by the program's own generator in a data folder
// of its own, the program's main window open on it (offscreen).
//
//   Open@zam/20k: the dialog opened on a record (rows spread over the list): the record located
//       and put into edit state, every control loaded, the showing's work (list selections,
//       grade icons, flags, suggestions, the covers read and drawn), the dialog shown and
//       painted; then aborted (not timed).
//   Open@reference/20k: the engine alone reading that record: "records" located by id in edit
//       state, every field read, its pictures and tracks read through the "id" index.
//   Save@zam/20k: a record edited and saved through "Edit ...": the dialog shown, a changed
//       subtitle stored, the record posted, what the list shows of the record compared (its
//       columns, grades and front cover: unchanged, so the list stays) and the edited record
//       made the current row. The dialog's showing is included.
//   Save@reference/20k: the engine alone: the record located, a field changed and posted, and
//       the list's SELECT (with table "images") read through again.
//   SaveListed@zam/20k: the same with the title changed, a column of the list: the list is read
//       again and the record made the current row. Its reference is the same as Save's.
// The ratio of each pair is what the engine's own reading takes of the program's work.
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
#include "app/gui/DetailsForm.h"
#include "app/gui/MainForm.h"
#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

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


// The program as it runs: its data module and main window, the collection open.
struct TProgram {
    TSilentDialogs Dialogs;
    std::unique_ptr<app::TDataModule> DM;
    std::unique_ptr<app::TMainF> Form;
    std::vector<int> Ids; // record ids spread over the list

    explicit TProgram(const fs::path& Folder) {
        DM = std::make_unique<app::TDataModule>();
        Form = std::make_unique<app::TMainF>(*DM, Dialogs, Folder);
        Form->show();
        QApplication::processEvents();
        const int rows = Form->RowCount();
        for (int row = rows / 7; row < rows && Ids.size() < 64; row += rows / 67 + 1)
            if (const std::string id = Form->RowId(row); !id.empty())
                Ids.push_back(std::stoi(id));
        if (Ids.empty() || !Dialogs.Asked.empty())
            throw std::runtime_error("the program showed no list: " + Dialogs.Asked);
    }
    ~TProgram() {
        Form.reset();
        DM.reset();
    }
    app::TDetailsF& Details() { return *Form->findChild<app::TDetailsF*>(); }
};

TProgram& Program() {
    static TProgram* program = new TProgram(Data().Folder);
    return *program;
}

void Report(benchmark::State& state) {
    state.counters["cpu_ms"] = LastCpuSeconds() * 1000;
}

// Makes the details dialog once (the program keeps it): the first showing is not measured.
app::TDetailsF& DetailsOf(TProgram& program) {
    if (!program.Form->findChild<app::TDetailsF*>()) {
        QTimer::singleShot(0, [&program] { program.Details().Abort(); });
        program.Form->EditRecordWithId(program.Ids.front());
    }
    return program.Details();
}

void OpenZam(benchmark::State& state) {
    TProgram& program = Program();
    app::TDetailsF& details = DetailsOf(program);
    TEasyTable& records = program.DM->RecordsTable();
    size_t next = 0;
    for (auto _ : state) {
        const int id = program.Ids[next++ % program.Ids.size()];
        for (TEasyTable* t : {&records, &program.DM->ImagesTable(), &program.DM->TracksTable(),
                              &program.DM->TracksDisplay()})
            t->Open();
        TStopwatch watch;
        watch.Time([&] {
            records.Locate("id", TVariant(id), {});
            records.Edit();
            details.PrepareShow();
            details.show();
            QApplication::processEvents();
            details.repaint();
        });
        state.SetIterationTime(watch.Seconds());
        if (details.RecordId() != id) {
            state.SkipWithError("the dialog shows another record");
            break;
        }
        details.hide();
        records.Cancel();
        for (TEasyTable* t : {&program.DM->TracksDisplay(), &program.DM->TracksTable(), &program.DM->ImagesTable(),
                              &records})
            t->Close();
    }
    Report(state);
}

void OpenReference(benchmark::State& state) {
    TProgram& program = Program();
    app::TDatabaseFile database(Data().File, false);
    TEasyTable records, images, tracks;
    for (auto [table, name] : {std::pair{&records, "records"}, std::pair{&images, "images"},
                               std::pair{&tracks, "tracks"}}) {
        table->SetDatabaseName(database.Name());
        table->SetTableName(name);
    }
    images.SetIndexFieldNames("id");
    tracks.SetIndexFieldNames("id");
    size_t next = 0;
    for (auto _ : state) {
        const int id = program.Ids[next++ % program.Ids.size()];
        size_t bytes = 0;
        TStopwatch watch;
        watch.Time([&] {
            for (TEasyTable* t : {&records, &images, &tracks})
                t->Open();
            records.Locate("id", TVariant(id), {});
            records.Edit();
            for (int i = 0; i < records.FieldCount(); ++i)
                bytes += records.Fields()[i]->AsString().size();
            for (TEasyTable* t : {&images, &tracks}) {
                if (!t->Locate("id", TVariant(id), {}))
                    continue;
                for (; !t->Eof() && t->FieldByName("id")->AsInteger() == id; t->Next())
                    for (int i = 0; i < t->FieldCount(); ++i)
                        bytes += t->Fields()[i]->AsString().size();
            }
            records.Cancel();
            for (TEasyTable* t : {&records, &images, &tracks})
                t->Close();
        });
        benchmark::DoNotOptimize(bytes);
        state.SetIterationTime(watch.Seconds());
    }
    Report(state);
}

// Title false: the subtitle, which the list does not show, is changed (the list stays as it
// is); true: the record's title, a column of the list, is changed (the list is read again).
void SaveEdit(benchmark::State& state, bool Title) {
    TProgram& program = Program();
    app::TDetailsF& details = DetailsOf(program);
    size_t next = 0;
    int saved = 0;
    for (auto _ : state) {
        const int id = program.Ids[next++ % program.Ids.size()];
        QTimer::singleShot(0, [&] {
            QLineEdit* edit = Title ? details.TitleEdit : details.SubtitleEdit;
            edit->setText(QString::fromStdString("Edition " + std::to_string(saved)));
            details.Save();
        });
        TStopwatch watch;
        watch.Time([&] {
            program.Form->EditRecordWithId(id);
            QApplication::processEvents();
        });
        state.SetIterationTime(watch.Seconds());
        ++saved;
        if (program.Form->RowId(program.Form->CurrentRow()) != std::to_string(id) || !program.Dialogs.Asked.empty()) {
            state.SkipWithError(("the list is not at the saved record: " + program.Dialogs.Asked).c_str());
            break;
        }
    }
    Report(state);
}

void SaveZam(benchmark::State& state) {
    SaveEdit(state, false);
}
void SaveListedZam(benchmark::State& state) {
    SaveEdit(state, true);
}

// The engine's part of a save with the list read again.
void SaveReference(benchmark::State& state) {
    TProgram& program = Program();
    app::TDatabaseFile database(Data().File, false);
    TEasyTable groupOrder;
    groupOrder.SetDatabaseName(database.Name());
    groupOrder.SetTableName("grouporder");
    const app::TListLayouts layouts = app::ReadLayouts(groupOrder);
    std::string sql;
    for (const std::string& line : app::RecordListSqlLines(layouts.Layouts[size_t(layouts.InUse)]))
        sql += line;
    TEasyTable records, images;
    records.SetDatabaseName(database.Name());
    records.SetTableName("records");
    images.SetDatabaseName(database.Name());
    images.SetTableName("images");
    size_t next = 0;
    int saved = 0;
    // The first reading of a fresh connection warms the file cache: it is not timed.
    bool warm = false;
    for (auto _ : state) {
        const int id = program.Ids[next++ % program.Ids.size()];
        size_t bytes = 0;
        TStopwatch watch;
        const auto work = [&] {
            records.Open();
            records.Locate("id", TVariant(id), {});
            records.Edit();
            records.FieldByName("subtitle")->SetAsString("Reference " + std::to_string(saved++));
            records.Post();
            records.Close();
            images.Open();
            for (images.First(); !images.Eof(); images.Next())
                bytes += images.FieldByName("image")->AsString().size();
            images.Close();
            TEasyQuery query;
            query.SetDatabaseName(database.Name());
            query.SetSQL(sql);
            query.Open();
            for (query.First(); !query.Eof(); query.Next())
                for (int i = 0; i < query.FieldCount(); ++i)
                    bytes += query.Fields()[i]->AsString().size();
            query.Close();
        };
        if (!warm) {
            work();
            warm = true;
        }
        watch.Time(work);
        benchmark::DoNotOptimize(bytes);
        state.SetIterationTime(watch.Seconds());
    }
    Report(state);
}

const bool kRegistered = [] {
    using TWork = void (*)(benchmark::State&);
    const std::pair<const char*, TWork> works[] = {{"Open@zam/20k", OpenZam},
                                                   {"Open@reference/20k", OpenReference},
                                                   {"Save@zam/20k", SaveZam},
                                                   {"Save@reference/20k", SaveReference},
                                                   {"SaveListed@zam/20k", SaveListedZam},
                                                   {"SaveListed@reference/20k", SaveReference}};
    for (const auto& [name, work] : works)
        benchmark::RegisterBenchmark(name, work)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    return true;
}();

} // namespace
