// The collection service's upload at a collection's full size, against the MariaDB server that
// scripts/run-bench.sh starts (the tests' server, ZAM_TEST_MARIADB_*).
//
//   Upload@zam: 20,000 records with every field filled and their 240,000 tracks replace the
//       service's copy of the collection: read through the tables, each value typed, batched
//       prepared INSERTs in one transaction (the program's upload). Target: 60 s.
//   Upload@reference: the same rows, already written out as tab-separated files, loaded by the
//       server itself (LOAD DATA LOCAL INFILE) after the same DELETEs, in one transaction.
// Making the collection and the reference's files is not timed.
#include "bench/support/OnlineBench.h"
#include "app/core/CollectionUpload.h"
#include "app/core/DataModule.h"
#include "app/core/OnlineDatabase.h"
#include "app/core/SampleCollection.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zam;
using namespace zam::app;
using bench::Env;

constexpr int kRecords = 20000;
constexpr int kTracksPerRecord = 12;

// The environment is read again on each call, so both benchmarks and the clean-up in ~TScene log
// in with the same account and database.
TOnlineAccount Account() {
    return bench::TestServerAccount(Env("ZAM_TEST_ZAMTOGO_USER"), Env("ZAM_TEST_ZAMTOGO_PASSWORD"), "zam");
}

// A value for LOAD DATA's default format (tab-separated, "\" escapes, \N for NULL).
std::string Escaped(const TField& f) {
    // NULL leaves before any escaping, so its backslash stays single. A text that really holds \N
    // gets its backslash doubled below, and the server can tell the two apart.
    if (f.IsNull())
        return "\\N";
    std::string text;
    switch (f.DataType()) {
    case ftDate:
    case ftDateTime:
        return DateToCanonicalStr(f.AsDateTime());
    case ftCurrency:
    case ftFloat:
        // to_string writes six decimals, so 12.5 becomes 12.500000. Like the dates above, such
        // text holds no tab, newline or backslash and can skip the escaping.
        return std::to_string(f.AsFloat());
    default:
        text = f.AsString();
    }
    std::string out;
    for (char c : text) {
        // The backslash goes out first, then a letter for tab and newline: A, tab, B becomes the
        // four characters A\tB. A raw tab would start a new column and a raw newline a new row.
        if (c == '\\' || c == '\t' || c == '\n')
            out += '\\';
        out += c == '\n' ? 'n' : c == '\t' ? 't' : c;
    }
    return out;
}

// The generated collection, its open data module and the two .tsv files, shared by both
// benchmarks. The first call of Get builds them, ahead of that benchmark's timed loop, and they
// are taken down at program exit.
class TScene {
public:
    static TScene& Get() {
        static TScene scene;
        return scene;
    }
    bool ready = false;
    std::filesystem::path folder;
    std::unique_ptr<TDataModule> data;
    // The process id keeps the rows of two simultaneous runs on one server apart. The name must
    // stay free of quotes, tabs and backslashes, because WriteFile and UploadReference insert it
    // unescaped.
    std::string name = "Bench " + std::to_string(::getpid());
    // The server's column names in the order of the fields in records.tsv. WriteFile fills the
    // list and UploadReference names the columns of its LOAD DATA from it, so the two orders must
    // stay equal.
    std::vector<std::string> recordColumns;

private:
    TScene() {
        if (!bench::HaveTestServer())
            return;
        EngineStartup();
        // mkdtemp replaces the six X in place, so it needs a writable string, which afterwards
        // holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-bench-upload-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        GenerateCollection(folder / "Bench.edb", {}, kRecords, kTracksPerRecord, 5);
        data = std::make_unique<TDataModule>();
        // The collection must be open before WriteFile runs, since that reads the tables through
        // this module's database name.
        data->OpenCollection(folder / "Bench.edb");
        WriteFile("records", folder / "records.tsv", true);
        WriteFile("tracks", folder / "tracks.tsv", false);
        // Set last: the benchmarks skip and the destructor does nothing unless all of the set-up
        // succeeded.
        ready = true;
    }
    ~TScene() {
        if (!ready)
            return;
        TOnlineDatabase db;
        db.Connect(Account());
        for (const char* t : {"records", "tracks", "images"})
            db.Execute(std::string("DELETE FROM ") + t + " WHERE collection = ?", {TOnlineValue(name)});
        // The data module has to go while the engine is still up, and the folder is removed only
        // after both are finished with its files.
        data.reset();
        EngineShutdown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void WriteFile(const std::string& table, const std::filesystem::path& file, bool records) {
        TEasyTable t;
        t.SetDatabaseName(data->EasyDB().DatabaseName());
        t.SetTableName(table);
        t.Open();
        std::vector<TField*> fields;
        if (records) {
            for (int32_t k = 0; k < t.Fields().Count(); ++k) {
                fields.push_back(t.Fields()[k]);
                const std::string n = t.Fields()[k]->FieldName();
                recordColumns.push_back(n == "pricecurrentto" ? "pricecurrento" : n);
            }
        } else {
            // These names and their order must match the column list that UploadReference gives
            // for tracks.tsv.
            for (const char* f : {"id", "cat", "side", "track", "title", "artist", "length", "genre"})
                fields.push_back(t.FieldByName(f));
        }
        std::ofstream out(file, std::ios::binary);
        for (t.First(); !t.Eof(); t.Next()) {
            // The two leading columns, userid 1 and the collection name, come from no local field.
            // UploadReference lists them first for both tables.
            out << "1\t" << name;
            for (TField* f : fields)
                out << '\t' << Escaped(*f);
            out << '\n';
        }
        t.Close();
    }
};

void UploadZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    if (!scene.ready) {
        state.SkipWithError("no MariaDB server: run through scripts/run-bench.sh");
        return;
    }
    TOnlineDatabase db;
    db.Connect(Account());
    for (auto _ : state) {
        const TUploadResult result = UploadCollection(db, 1, scene.name, *scene.data);
        state.counters["tracks"] = double(result.Tracks);
    }
}

void Query(MYSQL* h, const std::string& sql) {
    if (mysql_query(h, sql.c_str()) != 0)
        throw std::runtime_error(std::string(mysql_error(h)) + " in " + sql.substr(0, 80));
}

void UploadReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    if (!scene.ready) {
        state.SkipWithError("no MariaDB server: run through scripts/run-bench.sh");
        return;
    }
    const TOnlineAccount a = Account();
    MYSQL* h = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const my_bool local = 1;
    mysql_options(h, MYSQL_OPT_PROTOCOL, &protocol);
    // The client library refuses to send a local file unless this is switched on, and these
    // options count only when set before mysql_real_connect.
    mysql_options(h, MYSQL_OPT_LOCAL_INFILE, &local);
    mysql_options(h, MYSQL_OPT_COMPRESS, nullptr);
    mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(h, a.Host.c_str(), a.User.c_str(), a.Password.c_str(), "zam", a.Port, nullptr, 0))
        throw std::runtime_error(mysql_error(h));
    std::string columns = "userid, collection";
    for (const std::string& c : scene.recordColumns)
        columns += ", " + c;
    const std::string quoted = "'" + scene.name + "'";
    for (auto _ : state) {
        Query(h, "START TRANSACTION");
        for (const char* t : {"records", "tracks", "images"})
            Query(h, std::string("DELETE FROM ") + t + " WHERE userid = 1 AND collection = " + quoted);
        Query(h, "LOAD DATA LOCAL INFILE '" + (scene.folder / "records.tsv").string() + "' INTO TABLE records (" +
                     columns + ")");
        Query(h, "LOAD DATA LOCAL INFILE '" + (scene.folder / "tracks.tsv").string() +
                     "' INTO TABLE tracks (userid, collection, id, cat, side, track, title, artist, length, genre)");
        // The commit lies inside the timed loop, so making the rows durable is part of the
        // measured time.
        Query(h, "COMMIT");
    }
    mysql_close(h);
}

BENCHMARK(UploadZam)->Name("Upload@zam")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
BENCHMARK(UploadReference)->Name("Upload@reference")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);

} // namespace
