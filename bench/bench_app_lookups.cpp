// The look-up lists of a collector's collection: 20,000 records with 240,000 tracks (every
// track with its artist and genre), made by the program's own generator.
//
//   ArtistList@zam/20k: the program's artist list as it is built when the collection has just
//       been opened: the distinct artists of "records", then those of "tracks", each SELECT
//       run on the data module's query and read into the case-insensitive list. Target:
//       100 ms.
//   ArtistList@reference/20k: SQLite, its database just opened, running the same two
//       statements on tables holding the same rows, read into the same kind of list.
//   ArtistListAgain@zam/20k, ArtistListAgain@reference/20k: the list built again on the
//       open collection (as after a rename), and SQLite again on its open database.
//   LookUps@zam/20k, LookUps@reference/20k: the four lists (label, country, artist, genre)
//       after the collection was just opened, and SQLite likewise.
//   TracksCount@zam/20k, TracksCount@reference/20k: "SELECT COUNT(*) FROM Tracks" after
//       the collection (the SQLite database) was just opened: the engine's own first reading
//       of "tracks", which every list of artists or genres pays once per opening.
// "values" counts the list's entries (the artists; all four lists together). Making the
// collection and its SQLite copy, and opening them, are not timed; the first run of each
// side warms the file cache and is left out.
#include "app/core/DataModule.h"
#include "app/core/LookUps.h"
#include "app/core/SampleCollection.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
constexpr int kTracksPerRecord = 12;

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text + " in " + sql);
    }
}

// The collection open in a data module, and its SQLite copy; made once for all runs.
class TScene {
public:
    static TScene& Get() {
        static TScene scene;
        return scene;
    }

    std::filesystem::path folder;
    sqlite3* lite = nullptr;
    std::unique_ptr<TDataModule> data;

    // The collection closed and opened again: the engine has read nothing of it yet.
    void ReopenCollection() {
        const std::filesystem::path file = data->CollectionFile();
        data->CloseCollection();
        data->OpenCollection(file);
    }
    // The SQLite database closed and opened again: its page cache is empty.
    void ReopenReference() {
        sqlite3_close(lite);
        lite = nullptr;
        if (sqlite3_open((folder / "reference.db").c_str(), &lite) != SQLITE_OK)
            throw std::runtime_error("sqlite");
    }

private:
    TScene() {
        EngineStartup();
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-bench-lookups-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        const std::filesystem::path edb = folder / "Bench.edb";
        GenerateCollection(edb, {}, kRecords, kTracksPerRecord, 29);
        data = std::make_unique<TDataModule>();
        data->OpenCollection(edb);
        if (sqlite3_open((folder / "reference.db").c_str(), &lite) != SQLITE_OK)
            throw std::runtime_error("sqlite");
        Exec(lite, "PRAGMA synchronous=OFF");
        CopyTable("records", {"label", "country", "artist", "genre"});
        CopyTable("tracks", {"artist", "genre"});
    }
    ~TScene() {
        data.reset();
        sqlite3_close(lite);
        EngineShutdown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The look-up fields of a table, nulls kept.
    void CopyTable(const std::string& name, const std::vector<std::string>& fields) {
        std::string create = "CREATE TABLE " + name + " (", insert = "INSERT INTO " + name + " VALUES (";
        for (size_t k = 0; k < fields.size(); ++k) {
            create += (k ? ", " : "") + fields[k] + " TEXT";
            insert += k ? ", ?" : "?";
        }
        Exec(lite, create + ")");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(lite, (insert + ")").c_str(), -1, &stmt, nullptr);
        Exec(lite, "BEGIN");
        TEasyTable table;
        table.SetDatabaseName(data->EasyDB().DatabaseName());
        table.SetTableName(name);
        table.Open();
        for (table.First(); !table.Eof(); table.Next()) {
            for (size_t k = 0; k < fields.size(); ++k) {
                TField* field = table.FieldByName(fields[k]);
                if (field->IsNull()) {
                    sqlite3_bind_null(stmt, int(k + 1));
                } else {
                    const std::string value = field->AsString();
                    sqlite3_bind_text(stmt, int(k + 1), value.c_str(), int(value.size()), SQLITE_TRANSIENT);
                }
            }
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        table.Close();
        Exec(lite, "COMMIT");
        sqlite3_finalize(stmt);
    }
};

// The same statements as the program's, on SQLite, into the same kind of list.
void FillFromSqlite(sqlite3* lite, TLookUpKind kind, TLookUpList& list) {
    list.clear();
    const std::string field = LookUpField(kind);
    for (const char* table : {"Records", "Tracks"}) {
        if (std::string(table) == "Tracks" && !LookUpUsesTracks(kind))
            break;
        const std::string sql =
            "SELECT DISTINCT " + field + " FROM " + table + " where " + field + " is not null ORDER BY " + field;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(lite, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(lite));
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            std::string value(text, size_t(sqlite3_column_bytes(stmt, 0)));
            if (!value.empty())
                list.insert(std::move(value));
        }
        sqlite3_finalize(stmt);
    }
}

constexpr TLookUpKind kAllKinds[] = {TLookUpKind::Label, TLookUpKind::Country, TLookUpKind::Artist, TLookUpKind::Genre};

// Runs Work once untimed, then in every iteration after Reopen (untimed).
template <class TReopen, class TWork>
void Timed(benchmark::State& state, TReopen Reopen, TWork Work) {
    Reopen();
    Work();
    for (auto _ : state) {
        state.PauseTiming();
        Reopen();
        state.ResumeTiming();
        Work();
    }
}

size_t AllLists(TScene& scene) {
    const TLookUpLists lists = BuildLookUpLists(scene.data->EasyQuery());
    return lists.Labels.size() + lists.Countries.size() + lists.Artists.size() + lists.Genres.size();
}

size_t AllListsReference(TScene& scene) {
    size_t values = 0;
    for (TLookUpKind kind : kAllKinds) {
        TLookUpList list;
        FillFromSqlite(scene.lite, kind, list);
        values += list.size();
    }
    return values;
}

int CountTracks(TEasyQuery& query) {
    query.Close();
    query.SetSQL("SELECT COUNT(*) FROM Tracks");
    query.Open();
    const int count = query.Fields()[0]->AsInteger();
    query.Close();
    query.SetSQL("");
    return count;
}

int CountTracksReference(sqlite3* lite) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(lite, "SELECT COUNT(*) FROM Tracks", -1, &stmt, nullptr);
    const int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return count;
}

void ArtistListZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    TLookUpList list;
    Timed(
        state, [&] { scene.ReopenCollection(); },
        [&] { FillLookUpList(scene.data->EasyQuery(), TLookUpKind::Artist, list); });
    state.counters["values"] = double(list.size());
    state.counters["target_ms"] = 100;
}

void ArtistListReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    TLookUpList list;
    Timed(
        state, [&] { scene.ReopenReference(); }, [&] { FillFromSqlite(scene.lite, TLookUpKind::Artist, list); });
    state.counters["values"] = double(list.size());
}

void ArtistListAgainZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    TLookUpList list;
    Timed(
        state, [] {}, [&] { FillLookUpList(scene.data->EasyQuery(), TLookUpKind::Artist, list); });
    state.counters["values"] = double(list.size());
}

void ArtistListAgainReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    TLookUpList list;
    Timed(
        state, [] {}, [&] { FillFromSqlite(scene.lite, TLookUpKind::Artist, list); });
    state.counters["values"] = double(list.size());
}

void LookUpsZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    size_t values = 0;
    Timed(
        state, [&] { scene.ReopenCollection(); }, [&] { values = AllLists(scene); });
    state.counters["values"] = double(values);
}

void LookUpsReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    size_t values = 0;
    Timed(
        state, [&] { scene.ReopenReference(); }, [&] { values = AllListsReference(scene); });
    state.counters["values"] = double(values);
}

void TracksCountZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    int count = 0;
    Timed(
        state, [&] { scene.ReopenCollection(); }, [&] { count = CountTracks(scene.data->EasyQuery()); });
    state.counters["rows"] = count;
}

void TracksCountReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    int count = 0;
    Timed(
        state, [&] { scene.ReopenReference(); }, [&] { count = CountTracksReference(scene.lite); });
    state.counters["rows"] = count;
}

const bool kRegistered = [] {
    using TWork = void (*)(benchmark::State&);
    const std::pair<const char*, TWork> works[] = {{"ArtistList@zam/20k", ArtistListZam},
                                                   {"ArtistList@reference/20k", ArtistListReference},
                                                   {"ArtistListAgain@zam/20k", ArtistListAgainZam},
                                                   {"ArtistListAgain@reference/20k", ArtistListAgainReference},
                                                   {"LookUps@zam/20k", LookUpsZam},
                                                   {"LookUps@reference/20k", LookUpsReference},
                                                   {"TracksCount@zam/20k", TracksCountZam},
                                                   {"TracksCount@reference/20k", TracksCountReference}};
    for (const auto& [name, work] : works)
        benchmark::RegisterBenchmark(name, work)->Unit(benchmark::kMillisecond)->Iterations(5);
    return true;
}();

} // namespace
