// The program's delimited export and import at a collection's full size, each next to
// SQLite doing the same work with the same text handling.
//
//   Export@zam: every field of 20,000 records and of their 240,000 tracks written to two
//       files (the program's export of each table: read through a table, each value as
//       text, quotes doubled, CR LF, the file replaced at the end). Target: 2 s.
//   Export@reference: the same two files from SQLite tables holding the same rows.
//   Import@zam: 20,000 lines of every field of "records" (the export's own file with its
//       header line) read, checked, converted and added one record per INSERT with
//       parameters into an empty collection. Target: 5 s.
//   Import@reference: the same lines read and added to SQLite through one prepared INSERT
//       in one transaction (synchronous=OFF).
// The collection comes from the program's invented collection (no pictures); making it,
// the SQLite copy and the empty target of each import are not timed.
#include "app/core/DataModule.h"
#include "bench/support/SqliteCopy.h"
#include "app/core/DatabaseFile.h"
#include "app/core/DelimitedText.h"
#include "app/core/Export.h"
#include "app/core/Import.h"
#include "app/core/SampleCollection.h"
#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace zam;
using namespace zam::app;

constexpr int kRecords = 20000;
constexpr int kTracksPerRecord = 12;
const TDelimiters kDelimiters{",", "\""};

// The collection, its SQLite copy and the import's text, made once for all runs.
class TScene {
public:
    static TScene& Get() {
        static TScene scene;
        return scene;
    }

    std::filesystem::path folder;
    std::filesystem::path edb;
    sqlite3* lite = nullptr;
    std::vector<std::string> recordFields, trackFields;
    std::string importText;
    std::unique_ptr<TDataModule> data;

private:
    TScene() {
        EngineStartup();
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-bench-port-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        edb = folder / "Bench.edb";
        GenerateCollection(edb, {}, kRecords, kTracksPerRecord, 11);
        data = std::make_unique<TDataModule>();
        data->OpenCollection(edb);
        recordFields = ExportFieldNames(*data, TExportTable::Records);
        trackFields = ExportFieldNames(*data, TExportTable::Tracks);

        // The import's text: the export of every field of "records" but the id.
        TExportOptions options;
        options.Fields = ImportFieldNames();
        options.Delimiters = kDelimiters;
        options.FieldNamesFirst = true;
        options.File = folder / "import.txt";
        ExportTable(*data, options);
        importText = ReadTextFile(options.File);

        if (sqlite3_open((folder / "reference.db").c_str(), &lite) != SQLITE_OK)
            throw std::runtime_error("sqlite");
        bench::SqliteExec(lite, "PRAGMA synchronous=OFF");
        bench::CopyToSqlite(*data, lite, "records", recordFields);
        bench::CopyToSqlite(*data, lite, "tracks", trackFields);
        bench::SqliteExec(lite, "CREATE INDEX tracks_id ON tracks(id, side, track)");
    }
    ~TScene() {
        data.reset();
        sqlite3_close(lite);
        EngineShutdown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

};

void ExportZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    for (auto _ : state) {
        for (const auto& [table, fields, file] : {std::tuple{TExportTable::Records, &scene.recordFields, "records.txt"},
                                                  std::tuple{TExportTable::Tracks, &scene.trackFields, "tracks.txt"}}) {
            TExportOptions options;
            options.Table = table;
            options.Fields = *fields;
            options.Delimiters = kDelimiters;
            options.FieldNamesFirst = true;
            options.File = scene.folder / file;
            ExportTable(*scene.data, options);
        }
    }
    state.counters["records"] = kRecords;
}

void ExportReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    for (auto _ : state) {
        for (const auto& [sql, fields, file] :
             {std::tuple{"SELECT * FROM records", &scene.recordFields, "records-ref.txt"},
              std::tuple{"SELECT * FROM tracks ORDER BY id, side, track", &scene.trackFields, "tracks-ref.txt"}}) {
            std::string text;
            AppendDelimitedLine(text, *fields, kDelimiters);
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(scene.lite, sql, -1, &stmt, nullptr);
            std::vector<std::string> values(fields->size());
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (size_t k = 0; k < values.size(); ++k) {
                    const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(stmt, int(k)));
                    values[k] = v ? v : "";
                }
                AppendDelimitedLine(text, values, kDelimiters);
            }
            sqlite3_finalize(stmt);
            ReplaceFile(scene.folder / file, text);
        }
    }
    state.counters["records"] = kRecords;
}

void ImportZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    TImportOptions options;
    options.Delimiters = kDelimiters;
    options.FieldNamesFirst = true;
    const std::vector<std::string> names = ImportFieldNames();
    for (size_t k = 0; k < names.size(); ++k)
        options.Assignments.push_back({names[k], int(k)});
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.data->CloseCollection();
        const auto target = scene.folder / ("Target" + std::to_string(round++) + ".edb");
        {
            TDatabaseFile file(target, true);
            CreateCollectionTables(file.Name());
        }
        scene.data->OpenCollection(target);
        state.ResumeTiming();
        const TImportResult result = ImportRecords(*scene.data, scene.importText, options);
        if (result.Rows != kRecords)
            state.SkipWithError("not every line was imported");
        state.PauseTiming();
        scene.data->CloseCollection();
        std::filesystem::remove(target);
        scene.data->OpenCollection(scene.edb);
        state.ResumeTiming();
    }
    state.counters["records"] = kRecords;
}

void ImportReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    const std::vector<std::string> names = ImportFieldNames();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string table = "imported" + std::to_string(round++);
        std::string create = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY",
                    insert = "INSERT INTO " + table + " (";
        std::string marks;
        for (size_t k = 0; k < names.size(); ++k) {
            create += ", \"" + names[k] + "\" TEXT";
            insert += (k ? ", \"" : "\"") + names[k] + "\"";
            marks += k ? ", ?" : "?";
        }
        bench::SqliteExec(scene.lite, create + ")");
        state.ResumeTiming();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(scene.lite, (insert + ") VALUES (" + marks + ")").c_str(), -1, &stmt, nullptr);
        bench::SqliteExec(scene.lite, "BEGIN");
        TDelimitedReader reader(scene.importText, kDelimiters);
        std::vector<std::string> values;
        reader.Next(values);
        while (reader.Next(values)) {
            for (size_t k = 0; k < names.size(); ++k) {
                if (k < values.size() && !values[k].empty())
                    sqlite3_bind_text(stmt, int(k + 1), values[k].c_str(), int(values[k].size()), SQLITE_STATIC);
                else
                    sqlite3_bind_null(stmt, int(k + 1));
            }
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        bench::SqliteExec(scene.lite, "COMMIT");
        sqlite3_finalize(stmt);
    }
    state.counters["records"] = kRecords;
}

const bool kRegistered = [] {
    benchmark::RegisterBenchmark("Export@zam", ExportZam)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("Export@reference", ExportReference)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("Import@zam", ImportZam)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("Import@reference", ImportReference)->Unit(benchmark::kMillisecond)->Iterations(2);
    return true;
}();

} // namespace
