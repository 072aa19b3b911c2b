// Synchronising linked records with the online record database of the tests' MariaDB server
// (and, for covers, the tests' FTP server): the conflict modes with their log, the values only
// one side holds, size and audio, records missing online, tracks and covers handed over.
#include "app/core/OnlineSync.h"

#include "app/core/Clock.h"
#include "app/core/Covers.h"
#include "app/core/Schema.h"

#include "tests/app/core/OnlineTestFixture.h"
#include "tests/support/HttpServer.h"

#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zam::test {
namespace {

using namespace zam::app;
namespace fs = std::filesystem;

using TValues = std::map<std::string, std::string>;

class OnlineSyncTest : public OnlineTest {
protected:
    void SetUp() override {
        StartOnline(TService::Rillnet);
        if (IsSkipped())
            return;
        OpenEmptyCollection();
        options.CoverFolder = dir.Path / "pictures" / "Shelf";
    }

    // A local record (records "1" unless given) and its id.
    int Local(TValues values) {
        values.emplace("records", "1");
        TEasyTable& t = data.RecordsTable();
        t.Open();
        t.Append();
        for (const auto& [f, v] : values)
            t.FieldByName(f)->SetAsString(v);
        t.Post();
        const int id = t.FieldByName("id")->AsInteger();
        t.Close();
        return id;
    }
    TValues LocalRecord(int id) {
        TEasyTable& t = data.RecordsTable();
        t.Open();
        EXPECT_TRUE(t.Locate("id", TVariant(int32_t(id)), {}));
        TValues values;
        for (const std::string& f : RecordFieldNames())
            values[f] = t.FieldByName(f)->AsString();
        t.Close();
        return values;
    }
    // An online record with these values (the others as the server's defaults) and its key.
    int64_t Online(const std::map<std::string, TOnlineValue>& values) {
        std::string columns = "added", marks = "CURRENT_TIMESTAMP";
        std::vector<TOnlineValue> params;
        for (const auto& [c, v] : values) {
            columns += ", " + c;
            marks += ", ?";
            params.push_back(v);
        }
        db.Execute("INSERT INTO records (" + columns + ") VALUES (" + marks + ")", params);
        return int64_t(db.LastInsertId());
    }
    std::string OnlineValue(int64_t key, const std::string& column) {
        return copy->Select("SELECT " + column + " FROM " + Rillnet("records") +
                            " WHERE intcat = " + std::to_string(key))[0][0];
    }
    // A linked pair: the local record holds Local, the online one Remote (both with the title
    // "Same" unless given) and the local one is linked to it.
    struct TPair {
        int Id;
        int64_t Key;
    };
    TPair Pair(TValues local, std::map<std::string, TOnlineValue> remote) {
        local.emplace("title", "Same");
        remote.emplace("title", std::string("Same"));
        const int64_t key = Online(remote);
        local["RNKey"] = std::to_string(key);
        return {Local(local), key};
    }
    void AddLocalTrack(int id, int side, int track, const std::string& title) {
        TEasyTable& t = data.TracksTable();
        t.Open();
        t.Append();
        t.FieldByName("id")->SetAsInteger(id);
        t.FieldByName("side")->SetAsInteger(side);
        t.FieldByName("track")->SetAsInteger(track);
        t.FieldByName("title")->SetAsString(title);
        t.FieldByName("length")->SetAsString("3:00");
        t.Post();
        t.Close();
    }
    // The record's tracks in the order of the table's index: "side/track title|artist|length|genre".
    std::vector<std::string> LocalTracks(int id) {
        std::vector<std::string> rows;
        TEasyTable& t = data.TracksTable();
        t.Open();
        for (t.First(); !t.Eof(); t.Next()) {
            auto text = [&](const char* f) { return t.FieldByName(f)->AsString(); };
            if (t.FieldByName("id")->AsInteger() == id)
                rows.push_back(text("side") + "/" + text("track") + " " + text("title") + "|" + text("artist") + "|" +
                               text("length") + "|" + text("genre"));
        }
        t.Close();
        return rows;
    }
    std::vector<std::string> LocalImages(int id) {
        std::vector<std::string> rows;
        TEasyTable& t = data.ImagesTable();
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("id")->AsInteger() == id)
                rows.push_back(t.FieldByName("image")->AsString() + " " + t.FieldByName("tag")->AsString());
        t.Close();
        return rows;
    }

    // One run in Mode; conflicts in the mode Ask are answered with Choice and kept.
    TSyncResult Sync(TConflictMode mode, TConflictChoice choice = TConflictChoice::Skip) {
        options.Mode = mode;
        log.Clear();
        conflicts.clear();
        TSyncHandlers handlers;
        handlers.Log = [this](const std::string& line, TLogPlace place) { log.Add(line, place); };
        handlers.Decide = [this, choice](const TSyncConflict& c) {
            conflicts.push_back(c);
            return choice;
        };
        return SyncWithOnline(data, db, clock, options, handlers);
    }
    std::vector<std::string> Log() const { return {log.Lines().begin(), log.Lines().end()}; }
    // Lines with "<id>" and "<key>" standing for the pair's numbers.
    static std::vector<std::string> Expanded(const std::vector<std::string>& lines, const TPair& p) {
        std::vector<std::string> out;
        for (std::string line : lines) {
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"<id>", std::to_string(p.Id)}, {"<key>", std::to_string(p.Key)}})
                if (const size_t at = line.find(mark); at != std::string::npos)
                    line.replace(at, mark.size(), value);
            out.push_back(line);
        }
        return out;
    }

    TFixedClock clock{EncodeDate(2026, 12, 16) + EncodeTime(9, 30, 0, 0)};
    TSyncOptions options;
    TSyncLog log;
    std::vector<TSyncConflict> conflicts;
};

// A local "Blue" against an online "Blues" in each mode: who wins, the time stamps, and the log
// lines in their places (conflicts and remote changes at the top, local changes at the bottom).
TEST_F(OnlineSyncTest, AConflictIsDecidedByTheModeAndLogged) {
    const struct {
        const char* Name;
        TConflictMode Mode;
        TConflictChoice Choice;
        const char* LocalTitle;
        const char* OnlineTitle;
        bool LocalStamped, OnlineStamped;
        std::vector<std::string> Log; // with <id> and <key> for the pair's numbers
    } cases[] = {
        {"remote data",
         TConflictMode::UseRemote,
         TConflictChoice::Skip,
         "Blues",
         "Blues",
         true,
         false,
         {"Conflict \"title\":Local: Blue<> Remote: Blues", "Local: records, <id>, title, Blues"}},
        {"local data",
         TConflictMode::UseLocal,
         TConflictChoice::Skip,
         "Blue",
         "Blue",
         false,
         true,
         {"Remote: records, <key>, title, Blue", "Conflict \"title\":Local: Blue<> Remote: Blues"}},
        {"ask, SKIP",
         TConflictMode::Ask,
         TConflictChoice::Skip,
         "Blue",
         "Blues",
         false,
         false,
         {"Conflict \"title\":Local: Blue<> Remote: Blues"}},
        {"ask, Choose LOCAL",
         TConflictMode::Ask,
         TConflictChoice::Local,
         "Blue",
         "Blue",
         false,
         true,
         {"Remote: records, <key>, title, Blue", "Conflict \"title\":Local: Blue<> Remote: Blues"}},
        {"ask, Choose REMOTE",
         TConflictMode::Ask,
         TConflictChoice::Remote,
         "Blues",
         "Blues",
         true,
         false,
         {"Conflict \"title\":Local: Blue<> Remote: Blues", "Local: records, <id>, title, Blues"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEasyTable& records = data.RecordsTable();
        records.Open();
        while (!records.IsEmpty())
            records.Delete();
        records.Close();
        const TPair p = Pair({{"title", "Blue"}, {"cat", "BL 1"}, {"size", "12\""}, {"audio", "STEREO"}},
                             {{"title", std::string("Blues")},
                              {"cat", std::string("BL 1")},
                              {"size", std::string("12")},
                              {"audio", int64_t{2}}});

        const TSyncResult result = Sync(c.Mode, c.Choice);
        EXPECT_EQ(result.Records, 1u);
        EXPECT_EQ(result.Conflicts, 1u);
        const TValues local = LocalRecord(p.Id);
        EXPECT_EQ(local.at("title"), c.LocalTitle);
        EXPECT_EQ(OnlineValue(p.Key, "title"), c.OnlineTitle);
        EXPECT_EQ(local.at("RNUpdated"), c.LocalStamped ? "2026-12-16" : "");
        EXPECT_EQ(OnlineValue(p.Key, "updated") != "NULL", c.OnlineStamped);
        EXPECT_EQ(Log(), Expanded(c.Log, p));
        if (c.Mode == TConflictMode::Ask) {
            ASSERT_EQ(conflicts.size(), 1u);
            EXPECT_EQ(conflicts[0].Field, "title");
            EXPECT_EQ(conflicts[0].RecordId, p.Id);
            EXPECT_EQ(conflicts[0].LocalRecord.at("title"), "Blue");
            EXPECT_EQ(conflicts[0].RemoteRecord.at("title"), "Blues");
            EXPECT_EQ(conflicts[0].RemoteRecord.at("size"), "12\"");
            EXPECT_EQ(conflicts[0].RemoteRecord.at("audio"), "STEREO");
        } else {
            EXPECT_TRUE(conflicts.empty()) << "the mode decides without asking";
        }
    }
}

// One field per record, each against the other side's value: values only one side holds go
// across without a conflict, size is compared without the inch mark, audio by its code.
TEST_F(OnlineSyncTest, EachFieldIsComparedByItsRule) {
    const struct {
        const char* Field;
        const char* Local;
        TOnlineValue Remote;
        const char* LocalAfter;
        const char* OnlineAfter;
        bool Sent;                    // the online record was changed (and stamped)
        std::vector<std::string> Log; // <id>, <key> as above
    } cases[] = {
        {"label",
         "",
         std::string("Lakeside"),
         "Lakeside",
         "Lakeside",
         false,
         {"Local: records, <id>, label, Lakeside"}},
        {"subtitle",
         "Live at Home",
         std::string(""),
         "Live at Home",
         "Live at Home",
         true,
         {"Remote: records, <key>, subtitle, Live at Home"}},
        {"released",
         "1971",
         std::string("1972"),
         "1971",
         "1972",
         false,
         {"Conflict \"released\":Local: 1971<> Remote: 1972"}},
        {"records", "2", int64_t{1}, "2", "1", false, {"Conflict \"records\":Local: 2<> Remote: 1"}},
        {"records", "", int64_t{3}, "3", "3", false, {"Local: records, <id>, records, 3"}},
        {"speed", "45", std::string("45"), "45", "45", false, {}},
        {"size", "12\"", std::string("12"), "12\"", "12", false, {}},
        {"size", "7\"", std::string(""), "7\"", "7", true, {}},
        {"size", "", std::string("10"), "10\"", "10", false, {}},
        {"size", "7\"", std::string("12"), "7\"", "12", false, {"Conflict \"size\":Local: 7<> Remote: 12"}},
        // A size stored without its inch mark is still the same size.
        {"size", "12", std::string("12"), "12", "12", false, {}},
        {"audio", "", int64_t{2}, "", "2", false, {"Conflict \"audio\":Local: 0<> Remote: 2"}},
        {"audio", "MONO", int64_t{1}, "MONO", "1", false, {}},
        {"audio", "MULTI", int64_t{5}, "MULTI", "5", false, {}},
        // A local text that is no audio mode is not synchronised.
        {"audio", "QUAD", int64_t{2}, "QUAD", "2", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Field) + " " + c.Local);
        TEasyTable& records = data.RecordsTable();
        records.Open();
        while (!records.IsEmpty())
            records.Delete();
        records.Close();
        TValues local = {{"size", "12\""}, {"audio", "STEREO"}};
        local[c.Field] = c.Local;
        std::map<std::string, TOnlineValue> remote = {{"size", std::string("12")}, {"audio", int64_t{2}}};
        remote[c.Field] = c.Remote;
        const TPair p = Pair(local, remote);

        Sync(TConflictMode::Ask, TConflictChoice::Skip);
        EXPECT_EQ(LocalRecord(p.Id).at(c.Field), c.LocalAfter);
        EXPECT_EQ(OnlineValue(p.Key, c.Field), c.OnlineAfter);
        EXPECT_EQ(OnlineValue(p.Key, "updated") != "NULL", c.Sent);
        EXPECT_EQ(Log(), Expanded(c.Log, p));
    }
}

// A record whose online record is gone is reported and left alone; the others are synchronised,
// and afterwards the records table shows every record again.
TEST_F(OnlineSyncTest, ARecordMissingOnlineIsReportedAndSkipped) {
    const TPair gone = Pair({{"title", "Lost"}, {"cat", "LO 1"}, {"label", "Somewhere"}}, {});
    copy->Admin("DELETE FROM " + Rillnet("records") + " WHERE intcat = " + std::to_string(gone.Key));
    const TPair found = Pair({{"title", "Found"}}, {{"title", std::string("Found")}, {"label", std::string("Here")}});
    Local({{"title", "Not linked"}});

    TEasyTable& records = data.RecordsTable();
    records.Open();
    const TSyncResult result = Sync(TConflictMode::UseLocal);
    EXPECT_EQ(result.Records, 2u);
    EXPECT_EQ(result.NotFound, 1u);
    EXPECT_EQ(result.RemoteChanges, 0u);
    EXPECT_EQ(Log(), (std::vector<std::string>{std::to_string(gone.Id) + ": Lost (LO 1): not found online (RNKey " +
                                                   std::to_string(gone.Key) + "), skipped",
                                               "Local: records, " + std::to_string(found.Id) + ", label, Here"}));
    EXPECT_TRUE(records.Active());
    EXPECT_FALSE(records.Filtered());
    EXPECT_EQ(records.RecordCount(), 3);
    records.Close();
    EXPECT_EQ(LocalRecord(gone.Id).at("RNUpdated"), "");
    EXPECT_EQ(LocalRecord(gone.Id).at("label"), "Somewhere");
}

// Tracks go to the side that has none: 8 local ones online, the online ones of a record with
// quotes and backslashes into the collection as they are; a record with tracks on both sides
// keeps them.
TEST_F(OnlineSyncTest, TracksGoToTheSideWithout) {
    const TPair pushed = Pair({{"title", "Eight"}}, {{"title", std::string("Eight")}});
    for (int k = 1; k <= 8; ++k)
        AddLocalTrack(pushed.Id, k <= 4 ? 1 : 2, k <= 4 ? k : k - 4, "Song " + std::to_string(k) + " 'n' \\ more");
    const int fetched = Local({{"title", "Back\\' slash"},
                               {"cat", "EV 2"},
                               {"RNKey", "6"},
                               {"artist", "Mallory \\'s Band"},
                               {"label", "Trapdoor"},
                               {"country", "US"},
                               {"released", "1999"},
                               {"genre", "Noise"},
                               {"speed", "33"},
                               {"size", "12\""},
                               {"audio", "STEREO"}});
    const int both = Local({{"title", "Harbour Lights"}, {"cat", "HV 2001"}, {"RNKey", "1"}});
    AddLocalTrack(both, 1, 1, "My own");
    // A record whose online tracks do not all fit gets none of them.
    const TPair unfit = Pair({{"title", "Unfit"}}, {{"title", std::string("Unfit")}});
    db.Execute("INSERT INTO tracks (intcat, side, track, title) VALUES (?, 1, 1, 'Fits'), (?, 1, 2, ?)",
               {TOnlineValue(unfit.Key), TOnlineValue(unfit.Key), TOnlineValue(std::string(200, 'x'))});

    Sync(TConflictMode::Ask);
    const auto pushedRows =
        copy->Select("SELECT side, track, title, length FROM " + Rillnet("tracks") +
                     " WHERE intcat = " + std::to_string(pushed.Key) + " AND added IS NOT NULL ORDER BY side, track");
    ASSERT_EQ(pushedRows.size(), 8u);
    EXPECT_EQ(pushedRows[0], (std::vector<std::string>{"1", "1", "Song 1 'n' \\ more", "3:00"}));
    EXPECT_EQ(pushedRows[7], (std::vector<std::string>{"2", "4", "Song 8 'n' \\ more", "3:00"}));
    EXPECT_EQ(LocalTracks(fetched), (std::vector<std::string>{"1/1 Quote\\' me|Mallory|1:00|Noise"}));
    EXPECT_EQ(LocalTracks(both), (std::vector<std::string>{"1/1 My own||3:00|"}));
    EXPECT_EQ(copy->Select("SELECT COUNT(*) FROM " + Rillnet("tracks") + " WHERE intcat = 1")[0][0], "3");

    const std::vector<std::string> lines = Log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Eight: Added 8 Tracks"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Back\\' slash: Added 1 Tracks"), lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Added") != std::string::npos; }),
              2);
    EXPECT_TRUE(LocalTracks(unfit.Id).empty());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.rfind("Unfit: Tracks not added (", 0) == 0 &&
                                      l.find("too long") != std::string::npos;
                           }),
              lines.end());

    // Once both sides have them, a second run hands nothing over.
    Sync(TConflictMode::Ask);
    EXPECT_EQ(LocalTracks(fetched).size(), 1u);
    EXPECT_EQ(copy->Select("SELECT COUNT(*) FROM " + Rillnet("tracks") +
                           " WHERE intcat = " + std::to_string(pushed.Key))[0][0],
              "8");
}

// Covers are exchanged only with a cover folder; a cover that cannot be fetched is reported and
// gets no images row (here the cover store is not configured).
TEST_F(OnlineSyncTest, ACoverThatDoesNotArriveGetsNoRow) {
    const int id = Local({{"title", "Harbour Lights"}, {"cat", "HV 2001"}, {"RNKey", "1"}});
    const fs::path folder = options.CoverFolder;
    options.CoverFolder.clear();
    Sync(TConflictMode::Ask);
    EXPECT_TRUE(LocalImages(id).empty());
    for (const std::string& line : Log())
        EXPECT_EQ(line.find("hv2001_front.jpg"), std::string::npos) << line;

    options.CoverFolder = folder;
    Sync(TConflictMode::Ask);
    EXPECT_TRUE(LocalImages(id).empty());
    const std::vector<std::string> lines = Log();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.rfind("Harbour Lights: Cover hv2001_front.jpg not transferred (", 0) == 0;
                           }),
              lines.end());
    EXPECT_FALSE(fs::exists(folder / "hv2001_front.jpg"));
}

// Only the fixed fields can be set online; the value is a parameter whatever it holds.
TEST_F(OnlineSyncTest, UpdateRemoteTakesOnlySynchronisedFields) {
    EXPECT_THROW(UpdateRemote(db, 1, "title = 'x', cat", TOnlineValue(std::string("y"))), Exception);
    EXPECT_THROW(UpdateRemote(db, 1, "notes", TOnlineValue(std::string("y"))), Exception);
    EXPECT_EQ(OnlineValue(1, "title"), "Harbour Lights");
    EXPECT_EQ(OnlineValue(1, "updated"), "NULL");
    UpdateRemote(db, 1, "title", TOnlineValue(std::string("Tom's \\' Lights")));
    EXPECT_EQ(OnlineValue(1, "title"), "Tom's \\' Lights");
    EXPECT_NE(OnlineValue(1, "updated"), "NULL");
    EXPECT_EQ(OnlineValue(2, "updated"), "NULL");
}

class OnlineSyncCoversTest : public OnlineSyncTest {
protected:
    void SetUp() override {
        for (const char* name : {"ZAM_TEST_FTP_HOST", "ZAM_TEST_FTP_PORT", "ZAM_TEST_FTP_USER", "ZAM_TEST_FTP_PASSWORD",
                                 "ZAM_TEST_FTP_DIR"})
            if (!std::getenv(name))
                GTEST_SKIP() << name << " is not set: the cover tests need the FTP server of scripts/run-tests.sh.";
        OnlineSyncTest::SetUp();
        options.Ftp = {std::getenv("ZAM_TEST_FTP_HOST"), std::getenv("ZAM_TEST_FTP_PORT"),
                       std::getenv("ZAM_TEST_FTP_USER"), std::getenv("ZAM_TEST_FTP_PASSWORD")};
        root = std::getenv("ZAM_TEST_FTP_DIR");
    }
    void TearDown() override {
        std::error_code ignored;
        for (const fs::path& where : {root, root / "thumbs"})
            if (!root.empty())
                for (const std::string& name : names)
                    fs::remove(where / name, ignored);
        OnlineSyncTest::TearDown();
    }
    std::string Name(const std::string& part) {
        names.push_back("s" + std::to_string(::getpid()) + "-" + part + ".jpg");
        return names.back();
    }
    static TBitmap Picture(int edge) {
        TBitmap b(edge, edge, 3);
        for (int y = 0; y < edge; ++y)
            for (int x = 0; x < edge; ++x) {
                uint8_t* p = b.Pixel(x, y);
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = uint8_t(x ^ y);
            }
        return b;
    }
    void AddImage(int id, const std::string& name, const std::string& tag) {
        TEasyTable& t = data.ImagesTable();
        t.Open();
        t.Append();
        t.FieldByName("id")->SetAsInteger(id);
        t.FieldByName("image")->SetAsString(name);
        t.FieldByName("tag")->SetAsString(tag);
        t.Post();
        t.Close();
    }

    fs::path root;
    std::vector<std::string> names;
};

// Covers go to the side that has none: online ones are fetched into the cover folder and get
// their images rows (a name that leaves the folder gets neither); local ones of at least 400 by
// 400 pixels are sent with their thumbnails and get their covers rows, smaller ones stay home.
TEST_F(OnlineSyncCoversTest, CoversGoToTheSideWithout) {
    const std::string front = Name("front"), back = Name("back");
    WriteWholeFile((root / front).string(), EncodeJpeg(Picture(400), 100));
    const TPair fetched = Pair({{"title", "Fetched"}}, {{"title", std::string("Fetched")}});
    db.Execute("INSERT INTO covers (intcat, filename, width, height, type) VALUES (?, ?, 400, 400, 'front'), "
               "(?, '../x.jpg', 400, 400, 'back')",
               {TOnlineValue(fetched.Key), TOnlineValue(front), TOnlineValue(fetched.Key)});

    const std::string big = Name("big"), small = Name("small");
    fs::create_directories(options.CoverFolder);
    SaveJpegFile(Picture(600), options.CoverFolder / big, 95);
    SaveJpegFile(Picture(300), options.CoverFolder / small, 95);
    const TPair sent = Pair({{"title", "Sent"}}, {{"title", std::string("Sent")}});
    AddImage(sent.Id, big, "front");
    AddImage(sent.Id, small, "back");

    Sync(TConflictMode::Ask);
    EXPECT_EQ(LocalImages(fetched.Id), (std::vector<std::string>{front + " front"}));
    EXPECT_TRUE(fs::is_regular_file(options.CoverFolder / front));
    EXPECT_FALSE(fs::exists(dir.Path / "pictures" / "x.jpg"));
    EXPECT_EQ(LoadJpegFile(root / big).Width, 400);
    EXPECT_EQ(LoadJpegFile(root / "thumbs" / big).Width, 75);
    EXPECT_FALSE(fs::exists(root / small));
    EXPECT_EQ(copy->Select("SELECT filename, width, height, type, added IS NOT NULL FROM " + Rillnet("covers") +
                           " WHERE intcat = " + std::to_string(sent.Key)),
              (std::vector<std::vector<std::string>>{{big, "400", "400", "front", "1"}}));

    const std::vector<std::string> lines = Log();
    for (const std::string& line : {"Fetched: Downloaded " + front, "Sent: Uploaded " + big})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("../x.jpg") != std::string::npos; }),
              1)
        << "the refused name is reported";
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(small), std::string::npos) << line;
}

} // namespace
} // namespace zam::test
