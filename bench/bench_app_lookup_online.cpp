// The details dialog's online look-up of one record, covers included, against servers on this
// computer: the MariaDB server that scripts/run-bench.sh starts (ZAM_TEST_MARIADB_*, the seeded
// online record database), and an HTTP picture store and an FTP cover store this program starts
// itself (python's http.server and scripts/ftp-server.py over a folder of its own). The local
// collection has 20,000 records with 12 tracks each.
//
//   LookUp@zam: a new record with the catalogue number of an online record that has three tracks
//       and a 400 by 400 front cover is looked up (LookUpOnline): connect, search, the candidate's
//       cover over HTTP for the dialog "Rillnet" (offscreen, answered "Choose" at once), the
//       fields copied, the record posted, the three tracks added, the cover fetched over FTP into
//       the cover folder and its "images" row added. Target: 1 s.
//   LookUp@reference: the same round trips by hand: libmariadb's text queries (search, cover
//       name, tracks, covers), libcurl's GET of the picture decoded by Qt, libcurl's FTP download
//       of the cover into a file, and the record, its three tracks and its images row written
//       to SQLite.
// Removing what a look-up added is not timed.
#include "bench/support/OnlineBench.h"
#include "app/core/Clock.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/SampleCollection.h"
#include "app/core/ZamIni.h"
#include "app/gui/OnlineRecord.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <mysql.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zam;
using namespace zam::app;
using bench::Env;
namespace fs = std::filesystem;

constexpr int kRecords = 20000;
constexpr int kTracksPerRecord = 12;

// Made once and never deleted, so the application still exists when the static TScene is destroyed
// at exit. The platform is set to offscreen only if the environment names none, because setenv is
// told not to overwrite.
QApplication& Application() {
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of the call.
    static int argc = 1;
    static char name[] = "bench_app_lookup_online";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// A server child process; its first line of output holds its port after Marker.
struct TChild {
    pid_t Pid = 0;
    int Port = 0;
    // Forks, runs Args[0] with its standard output on a pipe, and blocks until the child has
    // written one full line or closed the pipe. execv does not search PATH, so Args[0] must be a
    // full path. The child asks for SIGTERM on its parent's death, which covers an end of the
    // benchmark that runs no destructors.
    TChild(const std::vector<std::string>& Args, const std::string& Marker) {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("no pipe");
        Pid = ::fork();
        if (Pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], 1);
            // The child's error output is dropped: http.server logs every request there, which
            // would mix with the benchmark's results.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::close(out[0]);
            ::close(out[1]);
            // The pointers refer to the strings in Args, which live on in the child's copy of the
            // memory until execv replaces it. execv needs the null pointer at the end.
            std::vector<char*> argv;
            for (const std::string& a : Args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent's write end is closed by now. With it open, read would never report the end
        // of the pipe, and a child that died before printing would hang the benchmark; this way
        // the line stays empty and the check below throws.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        const size_t at = line.find(Marker);
        if (at == std::string::npos)
            throw std::runtime_error("a server did not start: " + line);
        Port = std::atoi(line.c_str() + at + Marker.size());
    }
    // waitpid reaps the child after the signal, so the server has really ended when the destructor
    // returns and no zombie process is left.
    ~TChild() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
};

// Answers each question at once, with a refusal or as if cancelled, so that no prompt can stop a
// run that nobody watches.
class TNoDialogs : public TDialogs {
public:
    // The last text of a message or yes/no question; LookUpZam puts it into its error when a
    // look-up fails.
    std::string Shown;
    void ShowMessage(const std::string& Text, TMessageKind, const std::string&) override { Shown = Text; }
    bool AskYesNo(const std::string& Text, const std::string&) override {
        Shown = Text;
        return false;
    }
    TAnswer AskYesNoCancel(const std::string&, const std::string&) override { return TAnswer::Cancel; }
    std::optional<std::string> AskText(const std::string&, const std::string&, const std::string&, bool) override {
        return std::nullopt;
    }
    std::optional<fs::path> AskOpenFile(const std::string&, const std::string&, const fs::path&) override {
        return std::nullopt;
    }
    std::optional<fs::path> AskSaveFile(const std::string&, const std::string&, const fs::path&) override {
        return std::nullopt;
    }
    std::optional<fs::path> AskFolder(const std::string&, const fs::path&) override { return std::nullopt; }
    std::optional<int> AskChoice(const std::string&, const std::string&, const std::vector<std::string>&,
                                 int) override {
        return std::nullopt;
    }
};

// Returns the JPEG bytes of a pattern whose channels wrap at 256: the pixel at x 300, y 100 gets
// red 44, green 100 and blue 48 (30000 % 256).
std::string Picture() {
    QImage image(400, 400, QImage::Format_RGB32);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes.toStdString();
}

// The stream closes on return, so the file is complete before a server can be asked for it. Binary
// mode keeps the JPEG bytes unchanged.
void Write(const fs::path& File, const std::string& Bytes) {
    std::ofstream out(File, std::ios::binary);
    out.write(Bytes.data(), std::streamsize(Bytes.size()));
}

// What both benchmarks share: the servers, the online record, the local collection and the
// settings that lead to them. It is built by the first call of Get, which comes before the timed
// loop, and taken down when the program exits.
class TScene {
public:
    static TScene& Get() {
        static TScene scene;
        return scene;
    }
    // Set as the constructor's last step. While it is false the benchmarks skip themselves with
    // the text in "why", and the destructor has nothing to take down.
    bool ready = false;
    std::string why = "no MariaDB server: run through scripts/run-bench.sh";
    fs::path folder, covers, served, ftpRoot;
    std::unique_ptr<TChild> http, ftp;
    std::unique_ptr<TDataModule> data;
    TZamIni ini;
    // The process id keeps this run's record apart from those of another run on the same server.
    // The catalogue number is also what the searches look for and what the destructor deletes by.
    std::string cat = "BENCH " + std::to_string(::getpid());
    std::string cover = "bench-" + std::to_string(::getpid()) + ".jpg";
    std::string ftpPassword = "bench" + std::to_string(::getpid());

    // Opens a new connection from the settings, which must be filled in first: stoul throws on an
    // empty port. The caller closes the handle with mysql_close.
    MYSQL* Connect() {
        MYSQL* db = mysql_init(nullptr);
        if (!mysql_real_connect(db, ini.RillnetHost.c_str(), ini.RillnetUser.c_str(), ini.RillnetPassword.c_str(),
                                ini.RillnetDB.c_str(), unsigned(std::stoul(ini.RillnetPort)), nullptr, 0))
            throw std::runtime_error(mysql_error(db));
        mysql_set_character_set(db, "utf8mb4");
        return db;
    }
    static void Run(MYSQL* db, const std::string& Sql) {
        if (mysql_query(db, Sql.c_str()) != 0)
            throw std::runtime_error(mysql_error(db));
        // A statement without a result set, such as an INSERT, gives null here. A result that does
        // come has to be fetched and freed before the connection accepts its next query.
        if (MYSQL_RES* result = mysql_store_result(db))
            mysql_free_result(result);
    }

private:
    TScene() {
        if (!bench::HaveTestServer())
            return;
        Application();
        EngineStartup();
        // mkdtemp replaces the six X characters in place, so the string must be writable, and it
        // holds the folder's real name only after the call.
        std::string pattern = (fs::temp_directory_path() / "zam-bench-lookup-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        folder = pattern;
        covers = folder / "covers";
        served = folder / "served";
        ftpRoot = folder / "ftp";
        fs::create_directories(covers);
        fs::create_directories(served);
        fs::create_directories(ftpRoot / "thumbs");
        const std::string jpeg = Picture();
        Write(served / cover, jpeg);
        Write(ftpRoot / cover, jpeg);
        // Port 0 lets the system choose a free port, which TChild reads from the output. Without
        // "-u" Python would hold the line back in its buffer, as its output is a pipe, and TChild
        // would wait for it without end.
        http = std::make_unique<TChild>(std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0",
                                                                 "--bind", "127.0.0.1", "--directory", served.string()},
                                        " port ");
        // User and password are handed to the server here and must be the same as those stored in
        // the settings below.
        ftp = std::make_unique<TChild>(std::vector<std::string>{"/usr/bin/python3", "-u",
                                                                std::string(ZAM_SOURCE_DIR) + "/scripts/ftp-server.py",
                                                                ftpRoot.string(), "bench", ftpPassword},
                                       "port ");

        ini.RillnetHost = Env("ZAM_TEST_MARIADB_HOST");
        ini.RillnetPort = Env("ZAM_TEST_MARIADB_PORT");
        ini.RillnetUser = Env("ZAM_TEST_RILLNET_USER");
        ini.RillnetPassword = Env("ZAM_TEST_RILLNET_PASSWORD");
        ini.RillnetDB = "rillnet";
        // The slash at the end is needed: LookUpReference appends the bare file name to this text.
        ini.PictureURL = "http://127.0.0.1:" + std::to_string(http->Port) + "/";
        ini.FTPHost = "127.0.0.1";
        ini.FTPPort = std::to_string(ftp->Port);
        ini.FTPUser = "bench";
        ini.FTPPassword = ftpPassword;

        // The online record: three tracks and a front cover, under a catalogue number of its own.
        MYSQL* db = Connect();
        Run(db, "INSERT INTO records (cat, title, artist, label, country, released, genre, speed, size, audio, "
                "records, added) VALUES ('" +
                    cat +
                    "', 'Bench Lights', 'Band', 'Label', 'UK', '1971', 'Rock', "
                    "'33', '12', 2, 1, CURRENT_TIMESTAMP)");
        // The key the server gave the new record. It is read before the next INSERT on this
        // connection, which could change the value, and it ties the tracks and the cover to the
        // record.
        const std::string intcat = std::to_string(mysql_insert_id(db));
        for (int k = 1; k <= 3; ++k)
            Run(db, "INSERT INTO tracks (intcat, cat, side, track, title, artist, length, genre) VALUES (" + intcat +
                        ", '" + cat + "', 1, " + std::to_string(k) + ", 'Track " + std::to_string(k) +
                        "', 'Band', '3:00', 'Rock')");
        // The file name must be that of the picture written to both the HTTP and the FTP folder,
        // since both downloads take it from this row.
        Run(db, "INSERT INTO covers (intcat, filename, width, height, type) VALUES (" + intcat + ", '" + cover +
                    "', 400, 400, 'front')");
        mysql_close(db);

        GenerateCollection(folder / "Bench.edb", {}, kRecords, kTracksPerRecord, 7);
        data = std::make_unique<TDataModule>();
        data->OpenCollection(folder / "Bench.edb");
        // The three tables stay open from here on, so opening them is not part of a measured
        // look-up.
        data->RecordsTable().Open();
        data->TracksTable().Open();
        data->ImagesTable().Open();
        ready = true;
    }
    ~TScene() {
        if (!ready)
            return;
        // An exception leaving a destructor would end the program, and the server may be gone by
        // now; the local clean-up below goes on in either case.
        try {
            MYSQL* db = Connect();
            // Covers and tracks go first: they are found through the record's row, so once that is
            // deleted the subselect would match nothing and they would stay behind.
            for (const char* table : {"covers", "tracks"})
                Run(db, std::string("DELETE FROM ") + table +
                            " WHERE intcat IN (SELECT intcat FROM records WHERE cat = '" + cat + "')");
            Run(db, "DELETE FROM records WHERE cat = '" + cat + "'");
            mysql_close(db);
        } catch (const std::exception&) {
        }
        // The data module goes before the engine it works with, and the servers stop before the
        // folder they serve is removed.
        data.reset();
        EngineShutdown();
        http.reset();
        ftp.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Removes the record a look-up added with its tracks, images row and cover file.
void RemoveLookedUp(TScene& scene) {
    TEasyTable& records = scene.data->RecordsTable();
    // Relies on the table still standing on the record that the look-up added. The id is read
    // before the deletes, and the same "id" selects the rows in all three tables.
    const std::string id = records.FieldByName("id")->AsString();
    TEasyQuery& query = scene.data->EasyQuery();
    for (const char* table : {"tracks", "images", "records"}) {
        query.Close();
        query.SetSQL(std::string("DELETE FROM ") + table + " WHERE id = " + id);
        query.ExecSQL();
    }
    query.SetSQL("");
    // Cancel comes before Refresh so that a pending edit of the deleted row is dropped first.
    records.Cancel();
    records.Refresh();
    // A cover left here would satisfy LookUpZam's check for the file in the next round even if
    // that round had fetched nothing.
    fs::remove(scene.covers / scene.cover);
}

void LookUpZam(benchmark::State& state) {
    TScene& scene = TScene::Get();
    if (!scene.ready) {
        state.SkipWithError(scene.why.c_str());
        return;
    }
    TNoDialogs dialogs;
    const TSystemClock clock;
    bool autoAdd = false;
    // LookUpOnline does not return while its dialog is open, so the answer has to come from inside
    // the dialog's own event loop. A timer with interval 0 fires there whenever the loop has no
    // other events.
    QTimer answer;
    answer.setInterval(0);
    // Acts only when the active modal window has a button named "ChooseBtn"; at other times the
    // tick does nothing and the next one looks again.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget())
            if (auto* choose = modal->findChild<QPushButton*>("ChooseBtn"))
                choose->click();
    });
    answer.start();
    for (auto _ : state) {
        TEasyTable& records = scene.data->RecordsTable();
        // Each round starts as a user would: a new record, not yet posted, with nothing but the
        // catalogue number filled in.
        records.Append();
        records.FieldByName("cat")->SetAsString(scene.cat);
        TOnlineRecordContext context{*scene.data, dialogs, scene.ini, records, scene.covers, autoAdd, nullptr, clock};
        // The cover file is checked as well as the result, so that a round without its download is
        // not counted as a measurement.
        if (!LookUpOnline(context) || !fs::exists(scene.covers / scene.cover)) {
            state.SkipWithError(("the look-up did not complete: " + dialogs.Shown).c_str());
            break;
        }
        state.PauseTiming();
        RemoveLookedUp(scene);
        state.ResumeTiming();
    }
}

// libcurl may deliver one transfer in several pieces, so each is appended. Returning a number
// other than the bytes received would make libcurl abort the transfer.
size_t ToString(char* Data, size_t Size, size_t Count, void* Target) {
    static_cast<std::string*>(Target)->append(Data, Size * Count);
    return Size * Count;
}
size_t ToFile(char* Data, size_t Size, size_t Count, void* Target) {
    static_cast<std::ofstream*>(Target)->write(Data, std::streamsize(Size * Count));
    return Size * Count;
}

// Runs a SELECT and returns all its rows as text, with NULL as an empty string. The result is
// fetched whole and freed, so the connection is ready for the next query.
std::vector<std::vector<std::string>> Rows(MYSQL* db, const std::string& Sql) {
    if (mysql_query(db, Sql.c_str()) != 0)
        throw std::runtime_error(mysql_error(db));
    MYSQL_RES* result = mysql_store_result(db);
    std::vector<std::vector<std::string>> rows;
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        rows.emplace_back();
        for (unsigned k = 0; k < columns; ++k)
            rows.back().push_back(row[k] ? row[k] : "");
    }
    mysql_free_result(result);
    return rows;
}

void LookUpReference(benchmark::State& state) {
    TScene& scene = TScene::Get();
    if (!scene.ready) {
        state.SkipWithError(scene.why.c_str());
        return;
    }
    sqlite3* lite = nullptr;
    sqlite3_open((scene.folder / "reference.db").c_str(), &lite);
    // The library calls this function several times while it settles the number of iterations, and
    // the database file stays in between, hence IF NOT EXISTS.
    sqlite3_exec(lite,
                 "CREATE TABLE IF NOT EXISTS records (id INTEGER PRIMARY KEY, cat TEXT, title TEXT, artist TEXT);"
                 "CREATE TABLE IF NOT EXISTS tracks (id INTEGER, cat TEXT, side INTEGER, track INTEGER, title TEXT);"
                 "CREATE TABLE IF NOT EXISTS images (id INTEGER, image TEXT, tag TEXT);",
                 nullptr, nullptr, nullptr);
    for (auto _ : state) {
        // Connecting is inside the timed part because the program's look-up connects each time
        // too.
        MYSQL* db = scene.Connect();
        const auto found =
            Rows(db, "SELECT intcat, cat, title, artist FROM records WHERE cat LIKE '%" + scene.cat + "%'");
        // at() throws if the search found nothing, where [] would read past the end of an empty
        // list.
        const std::string intcat = found.at(0).at(0);
        const auto first = Rows(db, "SELECT filename FROM covers WHERE intcat = " + intcat);
        std::string bytes;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, (scene.ini.PictureURL + first.at(0).at(0)).c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ToString);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        QImage thumb;
        thumb.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), qsizetype(bytes.size()), "JPG");
        benchmark::DoNotOptimize(thumb.width());

        const auto tracks = Rows(db, "SELECT side, track, title FROM tracks WHERE intcat = " + intcat);
        const auto covers = Rows(db, "SELECT filename, type FROM covers WHERE intcat = " + intcat);
        mysql_close(db);

        // One transaction for the five inserts (a record, three tracks, an image row); otherwise
        // SQLite would commit each of them separately.
        sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
        const std::string insert = "INSERT INTO records (cat, title, artist) VALUES ('" + found[0][1] + "', '" +
                                   found[0][2] + "', '" + found[0][3] + "')";
        sqlite3_exec(lite, insert.c_str(), nullptr, nullptr, nullptr);
        // Taken before the tracks are inserted, because every later insert changes the value that
        // SQLite returns here.
        const std::string id = std::to_string(sqlite3_last_insert_rowid(lite));
        for (const auto& t : tracks)
            sqlite3_exec(lite,
                         ("INSERT INTO tracks VALUES (" + id + ", '" + found[0][1] + "', " + t[0] + ", " + t[1] +
                          ", '" + t[2] + "')")
                             .c_str(),
                         nullptr, nullptr, nullptr);
        for (const auto& c : covers) {
            const fs::path file = scene.covers / c[0];
            {
                // The inner block closes the stream, so the cover is completely written before its
                // row is added.
                std::ofstream out(file, std::ios::binary);
                CURL* ftp = curl_easy_init();
                curl_easy_setopt(ftp, CURLOPT_URL, ("ftp://127.0.0.1:" + scene.ini.FTPPort + "/" + c[0]).c_str());
                curl_easy_setopt(ftp, CURLOPT_USERNAME, scene.ini.FTPUser.c_str());
                curl_easy_setopt(ftp, CURLOPT_PASSWORD, scene.ini.FTPPassword.c_str());
                curl_easy_setopt(ftp, CURLOPT_WRITEFUNCTION, ToFile);
                curl_easy_setopt(ftp, CURLOPT_WRITEDATA, &out);
                curl_easy_perform(ftp);
                curl_easy_cleanup(ftp);
            }
            sqlite3_exec(lite, ("INSERT INTO images VALUES (" + id + ", '" + c[0] + "', '" + c[1] + "')").c_str(),
                         nullptr, nullptr, nullptr);
        }
        sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);

        state.PauseTiming();
        fs::remove(scene.covers / scene.cover);
        // Emptying the tables gives each round the same start: the key has no AUTOINCREMENT, so
        // the next record gets id 1 again.
        sqlite3_exec(lite, "DELETE FROM tracks; DELETE FROM images; DELETE FROM records;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    sqlite3_close(lite);
}

// Wall-clock time is used because much of a look-up is spent waiting for servers in other
// processes, which this program's CPU time would not show. Rounds repeat until about three seconds
// are measured: at 100 ms each, some 30 of them.
BENCHMARK(LookUpZam)->Name("LookUp@zam")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(LookUpReference)->Name("LookUp@reference")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace
