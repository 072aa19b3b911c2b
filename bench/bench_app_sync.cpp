// The synchronisation of 1,000 linked records with the online record database of the MariaDB
// server that scripts/run-bench.sh starts (the tests' server, ZAM_TEST_MARIADB_*), in a database
// of its own.
//
//   Sync@zam: 1,000 records with about 12 tracks each, linked to online records that hold the
//       same values except a different title on every tenth (a conflict; the online title is
//       taken) and an empty label on every tenth other (the local label is sent); no online
//       tracks, so every record's tracks are sent. The program's run: every field compared,
//       the local changes posted, the remote updates and the track inserts. Target: 10 s.
//   Sync@reference: the same statements on the server alone (the three reads per record, the
//       updates, the track inserts in a transaction per record) from values already in memory.
// Before each run both sides go back to their first state (not timed).
#include "bench/support/OnlineBench.h"
#include "app/core/Clock.h"
#include "app/core/DataModule.h"
#include "app/core/OnlineDatabase.h"
#include "app/core/OnlineSync.h"
#include "app/core/SampleCollection.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>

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
using bench::Env;

constexpr int kRecords = 1000;
constexpr int kTracksPerRecord = 12;

struct TTrack {
    std::string Cat;
    int64_t Side, Track;
    std::string Title, Artist, Length, Genre;
};
struct TLinkedRecord {
    int64_t Key = 0;
    bool LabelSent = false;
    std::vector<TTrack> Tracks;
};

class TScene {
public:
    static TScene& Get() {
        static TScene scene;
        return scene;
    }
    bool ready = false;
    std::filesystem::path folder;
    std::unique_ptr<TDataModule> data;
    std::string database = "zt_rillnet_bench_" + std::to_string(::getpid());
    std::vector<TLinkedRecord> records;

    TOnlineAccount Rillnet() const {
        return bench::TestServerAccount(Env("ZAM_TEST_RILLNET_USER"), Env("ZAM_TEST_RILLNET_PASSWORD"), database);
    }

    // Both sides as they were before the first run (not timed), and Db connected to Rillnet.
    void Reset(benchmark::State& state, TOnlineDatabase& Db) {
        state.PauseTiming();
        Reset();
        state.ResumeTiming();
        Db.Connect(Rillnet());
    }
    void Reset() {
        admin.Execute("DELETE FROM `" + database + "`.tracks");
        admin.Execute("DELETE FROM `" + database + "`.records");
        admin.Execute("INSERT INTO `" + database + "`.records SELECT * FROM `" + database + "`.first_records");
        data->CloseCollection();
        std::filesystem::copy_file(folder / "First.edb", folder / "Bench.edb",
                                   std::filesystem::copy_options::overwrite_existing);
        data->OpenCollection(folder / "Bench.edb");
    }

private:
    TOnlineDatabase admin;

    TScene() {
        if (!bench::HaveTestServer())
            return;
        EngineStartup();
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-bench-sync-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        GenerateCollection(folder / "Bench.edb", {}, kRecords, kTracksPerRecord, 11);

        admin.Connect(bench::TestServerAccount(Env("ZAM_TEST_MARIADB_ADMIN_USER"), Env("ZAM_TEST_MARIADB_ADMIN_PASSWORD"), ""));
        admin.Execute("CREATE DATABASE `" + database + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
        for (const char* t : {"records", "tracks", "covers"})
            admin.Execute("CREATE TABLE `" + database + "`." + t + " LIKE rillnet." + t);
        admin.Execute("CREATE TABLE `" + database + "`.first_records LIKE rillnet.records");

        data = std::make_unique<TDataModule>();
        data->OpenCollection(folder / "Bench.edb");
        Link();
        admin.Execute("INSERT INTO `" + database + "`.first_records SELECT * FROM `" + database + "`.records");
        data->CloseCollection();
        std::filesystem::copy_file(folder / "Bench.edb", folder / "First.edb");
        data->OpenCollection(folder / "Bench.edb");
        ready = true;
    }
    ~TScene() {
        if (!ready)
            return;
        admin.Execute("DROP DATABASE `" + database + "`");
        data.reset();
        EngineShutdown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Every local record gets an online record with its values (but for the differences above)
    // and is linked to it.
    void Link() {
        TOnlineDatabase db;
        db.Connect(Rillnet());
        auto insert = db.Prepare("INSERT INTO records (cat, title, subtitle, artist, label, country, released, genre, "
                                 "records, speed, size, audio, added) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");
        TEasyTable& t = data->RecordsTable();
        t.Open();
        int k = 0;
        for (t.First(); !t.Eof(); t.Next(), ++k) {
            auto text = [&](const char* f) { return t.FieldByName(f)->AsString(); };
            std::string size = text("size");
            if (!size.empty() && size.back() == '"')
                size.pop_back();
            const std::string audio = text("audio");
            const int64_t code = audio == "MONO" ? 1 : audio == "STEREO" ? 2 : audio == "MULTI" ? 3 : 0;
            TLinkedRecord linked;
            linked.LabelSent = k % 10 == 5 && !text("label").empty();
            insert->Execute({text("cat"), k % 10 == 0 ? text("title") + " (remastered)" : text("title"),
                             text("subtitle"), text("artist"), linked.LabelSent ? std::string() : text("label"),
                             text("country"), text("released"), text("genre"),
                             TOnlineValue(int64_t{t.FieldByName("records")->AsInteger()}), text("speed"), size,
                             TOnlineValue(code)});
            linked.Key = int64_t(insert->LastInsertId());
            t.Edit();
            t.FieldByName("RNKey")->SetAsLargeInt(linked.Key);
            t.Post();
            const int id = t.FieldByName("id")->AsInteger();
            TEasyTable& tracks = data->TracksTable();
            tracks.Open();
            tracks.SetFilter("id = " + std::to_string(id));
            tracks.SetFiltered(true);
            for (tracks.First(); !tracks.Eof(); tracks.Next()) {
                auto track = [&](const char* f) { return tracks.FieldByName(f)->AsString(); };
                linked.Tracks.push_back({track("cat"), tracks.FieldByName("side")->AsInteger(),
                                         tracks.FieldByName("track")->AsInteger(), track("title"), track("artist"),
                                         track("length"), track("genre")});
            }
            tracks.SetFiltered(false);
            tracks.Close();
            records.push_back(std::move(linked));
        }
        t.Close();
    }
};

void SyncZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    if (!scene.ready) {
        state.SkipWithError("no MariaDB server: run through scripts/run-bench.sh");
        return;
    }
    const TSystemClock clock;
    TSyncOptions options;
    options.Mode = TConflictMode::UseRemote;
    for (auto _ : state) {
        TOnlineDatabase db;
        scene.Reset(state, db);
        const TSyncResult result = SyncWithOnline(*scene.data, db, clock, options, {});
        state.counters["records"] = double(result.Records);
        state.counters["local"] = double(result.LocalChanges);
        state.counters["remote"] = double(result.RemoteChanges);
    }
}

void SyncReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    if (!scene.ready) {
        state.SkipWithError("no MariaDB server: run through scripts/run-bench.sh");
        return;
    }
    for (auto _ : state) {
        TOnlineDatabase db;
        scene.Reset(state, db);
        auto insert = db.Prepare("INSERT INTO tracks (intcat, cat, side, track, title, artist, length, genre, added) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");
        for (const TLinkedRecord& r : scene.records) {
            const TOnlineValue key(r.Key);
            const TOnlineRows online = db.Query("SELECT * FROM records WHERE intcat = ?", {key});
            if (r.LabelSent)
                db.Execute("UPDATE records SET label = ?, updated = CURRENT_TIMESTAMP WHERE intcat = ?",
                           {TOnlineValue(std::string("label")), key});
            db.Query("SELECT * FROM tracks WHERE intcat = ? ORDER BY side, track", {key});
            TOnlineTransaction transaction(db);
            for (const TTrack& t : r.Tracks)
                insert->Execute({key, TOnlineValue(t.Cat), TOnlineValue(t.Side), TOnlineValue(t.Track),
                                 TOnlineValue(t.Title), TOnlineValue(t.Artist), TOnlineValue(t.Length),
                                 TOnlineValue(t.Genre)});
            transaction.Commit();
            db.Query("SELECT * FROM covers WHERE intcat = ?", {key});
            benchmark::DoNotOptimize(online.Count());
        }
    }
}

BENCHMARK(SyncZam)->Name("Sync@zam")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
BENCHMARK(SyncReference)->Name("Sync@reference")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);

} // namespace
