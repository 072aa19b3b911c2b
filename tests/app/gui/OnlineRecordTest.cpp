// The details dialog's online commands against the tests' real servers (MariaDB with the seeded
// online record database, the FTP cover store, the HTTP picture store): the look-up with its
// choice dialog, the copy of fields, tracks and covers, the auto-add answers and the unlink; the
// contribution of a record with its tracks and covers; hostile rows end to end.
#include "app/gui/OnlineRecord.h"
#include "app/gui/RillnetForm.h"
#include "tests/app/CollectionRows.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/HttpServer.h"
#include "tests/support/OnlineServers.h"
#include "tests/support/TempFolder.h"

#include "app/core/Clock.h"
#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/ZamIni.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace zam::test {
namespace {

using namespace zam::app;
namespace fs = std::filesystem;
using TTable = std::vector<std::vector<std::string>>;

// Builds a gradient: the first byte is constant, the second grows from left to right and the third
// from top to bottom. At width 400, x = 200 gives 200 * 255 / 399 = 127 and x = 399 gives 255. The
// max with 1 keeps a picture one pixel wide or high from dividing by zero. Different Red values
// make pictures that can be told apart.
TBitmap Picture(int Width, int Height, uint8_t Red) {
    TBitmap b(Width, Height, 3);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint8_t* p = b.Pixel(x, y);
            p[0] = Red;
            p[1] = uint8_t(x * 255 / std::max(1, Width - 1));
            p[2] = uint8_t(y * 255 / std::max(1, Height - 1));
        }
    return b;
}

// Turns an unset variable into an empty string, since building a std::string from a null pointer
// is undefined.
const char* Env(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? value : "";
}

// Sets TMPDIR for as long as it lives.
class TTemporaryFolderSwitch {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    explicit TTemporaryFolderSwitch(const fs::path& Folder) {
        if (const char* before = std::getenv("TMPDIR"))
            FBefore = before;
        ::setenv("TMPDIR", Folder.c_str(), 1);
    }
    // An empty FBefore stands for "there was no value", so the variable is removed then instead of
    // being set to an empty text.
    ~TTemporaryFolderSwitch() {
        if (FBefore.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", FBefore.c_str(), 1);
    }

private:
    std::string FBefore;
};

// Gives each test a fresh local collection and its own online copy, with the settings pointing at
// the test servers. A test puts the records table into insert or edit state, runs LookUp, and then
// compares the record buffer (Field), the posted local rows (Local), the online rows (Online) and
// the files. The FTP folder comes from the environment and outlives the test, so TearDown has to
// clear it by name.
class OnlineRecordTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here and the test body is then not run, but TearDown still is.
    // Whatever TearDown touches must therefore cope with a setup that stopped at one of the first
    // checks.
    void SetUp() override {
        if (!TOnlineServer::Get())
            GTEST_SKIP() << TOnlineServer::Reason();
        // This is the one FTP variable that is checked; the host, port, user and password below
        // become empty strings when they are unset.
        if (!std::getenv("ZAM_TEST_FTP_DIR"))
            GTEST_SKIP() << "ZAM_TEST_FTP_DIR is not set: these tests need the FTP server that scripts/run-tests.sh "
                            "starts.";
        http = TTestHttpServer::Get();
        if (!http)
            GTEST_SKIP() << TTestHttpServer::Reason();
        served = std::make_unique<TServedFolder>(*http);
        copy = std::make_unique<TOnlineCopy>();
        ftpRoot = Env("ZAM_TEST_FTP_DIR");

        // Tests overwrite single settings after this to break one server at a time. That works
        // because the context is built from ini at each call and not here.
        const TOnlineServer& s = copy->Server();
        ini.RillnetHost = s.Host;
        ini.RillnetPort = std::to_string(s.Port);
        ini.RillnetUser = s.RillnetUser;
        ini.RillnetPassword = s.RillnetPassword;
        ini.RillnetDB = copy->RillnetDB();
        ini.PictureURL = served->Url() + "/";
        ini.FTPHost = Env("ZAM_TEST_FTP_HOST");
        ini.FTPPort = Env("ZAM_TEST_FTP_PORT");
        ini.FTPUser = Env("ZAM_TEST_FTP_USER");
        ini.FTPPassword = Env("ZAM_TEST_FTP_PASSWORD");

        // The seeded front cover under a name of this test's own, in both stores.
        front = Name("hv2001_front");
        // The encoded bytes are kept so that a test can compare the downloaded file with them byte
        // for byte.
        frontBytes = EncodeJpeg(Picture(400, 400, 180), 90);
        copy->Admin("UPDATE " + Db() + "covers SET filename = '" + front + "' WHERE intcat = 1");
        PutInStore(front, frontBytes);

        const fs::path edb = home.Path / "Shelf.edb";
        MakeEmptyCollection(edb);
        // The three tables are opened here because the row helpers append to them directly.
        dm.OpenCollection(edb);
        dm.RecordsTable().Open();
        dm.TracksTable().Open();
        dm.ImagesTable().Open();
        fs::create_directories(folder);
    }
    void TearDown() override {
        // After a skipped setup no collection is open and this block is passed over. Otherwise a
        // record still in edit or insert state, as most tests leave it, is cancelled before the
        // collection closes under it.
        if (dm.CollectionOpen()) {
            TEasyTable& records = dm.RecordsTable();
            if (records.Active() && (records.State() == dsEdit || records.State() == dsInsert))
                records.Cancel();
            dm.CloseCollection();
        }
        // The error code overload of remove does not throw, so one file that cannot be removed
        // does not stop the rest of the clean-up. Names that never became files are no error
        // either.
        std::error_code ignored;
        for (const std::string& name : stored) {
            fs::remove(ftpRoot / name, ignored);
            fs::remove(ftpRoot / "thumbs" / name, ignored);
        }
    }

    // A file name no other test of the run uses.
    std::string Name(const std::string& Part) {
        // With process id 4321, "mine" becomes "t4321-mine.jpg". The process id keeps runs that
        // share one FTP folder apart. The same Part gives the same name again within a process, so
        // two pictures of one test need different parts. The name is noted for TearDown whether or
        // not a file is ever written.
        std::string name = "t" + std::to_string(::getpid()) + "-" + Part + ".jpg";
        stored.push_back(name);
        return name;
    }
    // Both stores need the picture: the dialog's thumbnail is requested over HTTP, while the cover
    // that is copied into the collection comes from the FTP folder.
    void PutInStore(const std::string& Name, const std::string& Bytes) {
        WriteWholeFile(ftpRoot / Name, Bytes);
        served->Put(Name, Bytes);
    }
    // Ends with the dot, so a table name can follow directly: Db() + "covers" names the covers
    // table of this test's own copy.
    std::string Db() const { return "`" + copy->RillnetDB() + "`."; }

    // A new record (insert state) with these values, as the details dialog holds it.
    void NewRecord(const std::vector<std::pair<std::string, std::string>>& Values) {
        // Nothing is posted here, so the values are in the record buffer alone, Local does not see
        // them, and the code under test has to post before it can attach tracks or covers to the
        // id.
        TEasyTable& records = dm.RecordsTable();
        records.Append();
        for (const auto& [field, text] : Values)
            records.FieldByName(field)->SetAsString(text);
    }
    // The same, posted and in edit state again (a record the collection holds already).
    int StoredRecord(const std::vector<std::pair<std::string, std::string>>& Values) {
        // Post is what gives the record its id and makes it visible to queries; Edit then brings
        // back the state the look-up expects. Tests that store several records post the previous
        // one before they call this again.
        NewRecord(Values);
        dm.RecordsTable().Post();
        dm.RecordsTable().Edit();
        return Id();
    }
    int Id() { return dm.RecordsTable().FieldByName("id")->AsInteger(); }
    // Reads the buffer of the current record, so it also sees changes that are not posted yet. A
    // field without a value compares equal to an empty string.
    std::string Field(const char* Name) { return dm.RecordsTable().FieldByName(Name)->AsString(); }

    // Posted at once, so that the row exists as a stored track before the look-up or the
    // contribution runs.
    void AddTrackRow(int Id, int Side, int Track, const std::string& Title) {
        TEasyTable& tracks = dm.TracksTable();
        tracks.Append();
        tracks.FieldByName("id")->SetAsInteger(Id);
        tracks.FieldByName("side")->SetAsInteger(Side);
        tracks.FieldByName("track")->SetAsInteger(Track);
        tracks.FieldByName("title")->SetAsString(Title);
        tracks.Post();
    }
    void AddImageRow(int Id, const std::string& Image, const std::string& Tag) {
        TEasyTable& images = dm.ImagesTable();
        images.Append();
        images.FieldByName("id")->SetAsInteger(Id);
        images.FieldByName("image")->SetAsString(Image);
        images.FieldByName("tag")->SetAsString(Tag);
        images.Post();
    }

    // The rows of a SELECT on the collection, each value as text.
    TTable Local(const std::string& Sql) {
        // Attaches to the data module's open database by name. It sees what was posted, not the
        // pending edit of the current record, which lets a test tell the two apart.
        TEasyQuery query;
        query.SetDatabaseName(dm.EasyDB().DatabaseName());
        query.SetSQL(Sql);
        query.Open();
        TTable rows;
        for (query.First(); !query.Eof(); query.Next()) {
            std::vector<std::string> row;
            for (int k = 0; k < query.FieldCount(); ++k)
                row.push_back(query.Fields()[k]->AsString());
            rows.push_back(std::move(row));
        }
        query.Close();
        return rows;
    }
    // Adds the SELECT itself, so callers start with the column list.
    TTable Online(const std::string& Sql) { return copy->Select("SELECT " + Sql); }

    // Built anew for each call so that changed settings count. The autoAdd member is handed over
    // by reference: the tests read the look-up's answer from it afterwards.
    TOnlineRecordContext Context() { return {dm, dialogs, ini, dm.RecordsTable(), folder, autoAdd, nullptr, clock}; }

    // Looks the record up; Act answers the dialog "Rillnet" when it comes.
    bool LookUp(std::function<void(TRillnetF&)> Act) {
        // The answer must be armed before LookUpOnline, which does not return while its dialog is
        // open. An empty Act arms nothing and is meant for cases in which no dialog of that kind
        // is due, since nobody would close it.
        if (Act)
            WhenModalShown([Act](QWidget& shown) {
                // A modal widget of another type is reported and closed, so that the waiting call
                // returns and the test ends with a failure instead of hanging.
                auto* form = dynamic_cast<TRillnetF*>(&shown);
                if (!form) {
                    ADD_FAILURE() << "another dialog was shown: " << shown.objectName().toStdString();
                    shown.close();
                    return;
                }
                Act(*form);
                // An ASSERT inside Act merely leaves Act, with the dialog still open. Ending the
                // dialog here lets the look-up return in that case too.
                if (form->isVisible()) {
                    ADD_FAILURE() << "the dialog is still open";
                    form->done(0);
                }
            });
        TOnlineRecordContext context = Context();
        return LookUpOnline(context);
    }

    // Member order matters: folder is initialised from home.Path, so home has to come first, and
    // dm is declared after engine so that it is destroyed while the engine is still there.
    TTempFolder home;
    TEngineRun engine;
    TDataModule dm;
    TTestDialogs dialogs;
    TZamIni ini;
    // Noon of a fixed day, the 0.5 being half a day. The tests expect RNUpdated to equal the day
    // without that fraction, which shows that the time part is dropped.
    TFixedClock clock{EncodeDate(2026, 12, 16) + 0.5};
    // Carries the answer from one command to the next: the look-up sets it when the user agrees to
    // add the record, and the contribution runs on it, clears it on success and leaves it set on
    // failure.
    bool autoAdd = false;
    fs::path folder = home.Path / "pictures" / "Shelf";
    fs::path ftpRoot;
    TTestHttpServer* http = nullptr;
    std::unique_ptr<TServedFolder> served;
    std::unique_ptr<TOnlineCopy> copy;
    std::string front, frontBytes;
    // Each name handed out by Name, for removal from the FTP folder and its thumbs folder.
    std::vector<std::string> stored;
};

// Starts from a record that was never posted and whose title, label and size differ from the
// online ones, so the comparison shows that a chosen candidate overwrites what was typed: size 7\"
// becomes 10\".
TEST_F(OnlineRecordTest, ChoosingTheOnlyCandidateCopiesItsValuesTracksAndCover) {
    NewRecord({{"cat", "HV 2001"}, {"title", "My title"}, {"label", "My label"}, {"size", "7\""}});
    const bool changed = LookUp([&](TRillnetF& form) {
        EXPECT_EQ(form.windowTitle(), "Rillnet");
        EXPECT_EQ(form.RNGrid->rowCount(), 1);
        EXPECT_EQ(form.RNGrid->item(0, 1)->text(), "Harbour Lights");
        EXPECT_EQ(form.RNGrid->item(0, 2)->text(), "HV 2001");
        EXPECT_EQ(form.TitleEdit->text(), "My title");
        EXPECT_EQ(form.LabelEdit->text(), "My label");
        EXPECT_FALSE(form.TitleEdit->isEnabled());
        EXPECT_TRUE(form.AutoAddBtn->isEnabled());
        SaveScreenshot(form, "RillnetForm_OneCandidate");
        form.ChooseBtn->click();
    });
    EXPECT_TRUE(changed);
    EXPECT_FALSE(autoAdd);

    // The fields, with the size's inch mark, audio 3 as MULTI, the flags, the link and its date.
    const std::vector<std::pair<const char*, std::string>> fields = {{"title", "Harbour Lights"},
                                                                     {"subtitle", "Original Recording"},
                                                                     {"artist", "The Tidewater Band"},
                                                                     {"label", "Harbour Vinyl"},
                                                                     {"country", "UK"},
                                                                     {"released", "1971"},
                                                                     {"genre", "Folk Rock"},
                                                                     {"cat", "HV 2001"},
                                                                     {"speed", "33"},
                                                                     {"size", "10\""},
                                                                     {"audio", "MULTI"},
                                                                     {"records", "1"},
                                                                     {"RI", "1"},
                                                                     {"PIC", "0"},
                                                                     {"BOOK", "1"},
                                                                     {"LIMITED", "0"},
                                                                     {"FOC", "1"},
                                                                     {"BOOT", "0"},
                                                                     {"BOX", "0"},
                                                                     {"INS", "1"},
                                                                     {"SPLIT", "0"},
                                                                     {"WP", "0"},
                                                                     {"NUM", "1"},
                                                                     {"CV", "0"},
                                                                     {"RNKey", "1"}};
    for (const auto& [name, value] : fields)
        EXPECT_EQ(Field(name), value) << name;
    EXPECT_EQ(dm.RecordsTable().FieldByName("RNUpdated")->AsDateTime(), EncodeDate(2026, 12, 16));

    // The new record was posted for its id; it has the three tracks and the front cover.
    ASSERT_EQ(dm.RecordsTable().State(), dsEdit);
    const std::string id = std::to_string(Id());
    EXPECT_EQ(Local("SELECT cat, side, track, title, artist, [length], genre FROM tracks WHERE id = " + id +
                    " ORDER BY side, track"),
              (TTable{{"HV 2001", "1", "1", "Low Tide", "The Tidewater Band", "3:12", "Folk Rock"},
                      {"HV 2001", "1", "2", "Pier Song", "The Tidewater Band", "4:05", "Folk Rock"},
                      {"HV 2001", "2", "1", "High Water", "The Tidewater Band", "5:40", "Folk Rock"}}));
    EXPECT_EQ(Local("SELECT image, tag FROM images WHERE id = " + id), (TTable{{front, "front"}}));
    // Equal bytes mean that the cover was stored as it came, without being decoded and encoded
    // again.
    EXPECT_EQ(ReadWholeFile(folder / front), frontBytes);

    // The thumbnail came over HTTP, once.
    const std::vector<std::string> requests = served->Requests();
    // A single request also shows that the full cover did not come this way; it was taken from the
    // FTP store.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("GET /"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find(front), std::string::npos) << requests[0];
}

// The fields are still overwritten, but a record that has tracks and a cover gets none from
// online. The local cover is tagged "back" while the online one is a front, so a cover with a
// different tag is enough to keep the download away.
TEST_F(OnlineRecordTest, ARecordWithTracksAndCoversKeepsExactlyItsOwn) {
    const int id = StoredRecord({{"cat", "HV 2001"}});
    AddTrackRow(id, 1, 1, "My only track");
    const std::string mine = Name("mine");
    SaveJpegFile(Picture(300, 300, 10), folder / mine, 90);
    AddImageRow(id, mine, "back");
    const std::string before = ReadWholeFile(folder / mine);

    EXPECT_TRUE(LookUp([](TRillnetF& form) { form.ChooseBtn->click(); }));
    EXPECT_EQ(Field("title"), "Harbour Lights");
    const std::string key = std::to_string(id);
    EXPECT_EQ(Local("SELECT side, track, title FROM tracks WHERE id = " + key), (TTable{{"1", "1", "My only track"}}));
    EXPECT_EQ(Local("SELECT image, tag FROM images WHERE id = " + key), (TTable{{mine, "back"}}));
    EXPECT_EQ(ReadWholeFile(folder / mine), before);
    EXPECT_FALSE(fs::exists(folder / front)); // nothing was downloaded
}

// Each way of leaving the dialog, on a record the collection holds.
TEST_F(OnlineRecordTest, TheDialogsAnswers) {
    const struct {
        const char* how;
        std::function<void(TRillnetF&)> act;
        bool chosen, autoAdd;
    } cases[] = {
        {"Choose", [](TRillnetF& f) { f.ChooseBtn->click(); }, true, false},
        {"Enter on the grid", [](TRillnetF& f) { QTest::keyClick(f.RNGrid, Qt::Key_Return); }, true, false},
        {"Enter on the dialog", [](TRillnetF& f) { QTest::keyClick(&f, Qt::Key_Enter); }, true, false},
        {"double click",
         [](TRillnetF& f) {
             // The item's rectangle is in viewport coordinates, so the events go to the viewport
             // and not to the table itself. A double click arrives as press, release, double
             // click, release; a release reports no button as still held, hence NoButton for its
             // button state.
             QWidget* cells = f.RNGrid->viewport();
             const QPointF at = f.RNGrid->visualItemRect(f.RNGrid->item(0, 1)).center();
             const QPointF global = cells->mapToGlobal(at);
             for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                             QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
                 QMouseEvent event(type, at, global, Qt::LeftButton,
                                   type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                 QApplication::sendEvent(cells, &event);
             }
         },
         true, false},
        {"Abort", [](TRillnetF& f) { f.AbortBtn->click(); }, false, false},
        {"Esc on the grid", [](TRillnetF& f) { QTest::keyClick(f.RNGrid, Qt::Key_Escape); }, false, false},
        {"the window's close button", [](TRillnetF& f) { f.close(); }, false, false},
        {"Auto-add", [](TRillnetF& f) { f.AutoAddBtn->click(); }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        autoAdd = false;
        const int id = StoredRecord({{"cat", "HV 2001"}, {"title", "Mine"}});
        // The result tells whether the record was changed. Auto-add therefore returns false like
        // the ways of giving up, and differs from them by the flag alone.
        EXPECT_EQ(LookUp(c.act), c.chosen);
        EXPECT_EQ(autoAdd, c.autoAdd);
        EXPECT_EQ(Field("title"), c.chosen ? "Harbour Lights" : "Mine");
        EXPECT_EQ(Field("RNKey"), c.chosen ? "1" : "");
        EXPECT_EQ(Local("SELECT id FROM tracks WHERE id = " + std::to_string(id)).size(), c.chosen ? 3u : 0u);
        dm.RecordsTable().Post();
        std::error_code ignored;
        // A cover left behind would still be in the folder when the next case chooses the same
        // candidate, and a name already taken there brings up a warning that this test does not
        // expect.
        fs::remove(folder / front, ignored);
    }
}

TEST_F(OnlineRecordTest, NothingFoundAsksWhetherToAddTheRecordOnline) {
    // Both answers leave the record unlinked and return false; the answer is seen in autoAdd. The
    // question goes through the test's dialogs and not through a modal window, so LookUp gets no
    // Act.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        autoAdd = false;
        StoredRecord({{"cat", "NOPE 1"}, {"title", "Nowhere"}});
        dialogs.AnswerYesNo(yes, "No data available from Rillnet.\n\nDo you want to auto-add your entries ?");
        EXPECT_FALSE(LookUp({}));
        EXPECT_EQ(autoAdd, yes);
        EXPECT_EQ(Field("RNKey"), "");
        dm.RecordsTable().Post();
    }
    // Without catalogue number and title nothing is asked at all.
    NewRecord({{"artist", "Someone"}});
    EXPECT_FALSE(LookUp({}));
    EXPECT_TRUE(dialogs.AllAnswered());
}

TEST_F(OnlineRecordTest, AnApostropheAndABackslashAreFoundAndCopiedAsTheyAre) {
    // The title alone is enough to search by, and a part of it suffices: "O'Neil" finds "O'Neil
    // Blues". The apostrophe must reach the server as text and not end the SQL string.
    StoredRecord({{"title", "O'Neil"}});
    EXPECT_TRUE(LookUp([](TRillnetF& form) {
        ASSERT_EQ(form.RNGrid->rowCount(), 1);
        form.ChooseBtn->click();
    }));
    EXPECT_EQ(Field("title"), "O'Neil Blues");
    EXPECT_EQ(Field("artist"), "Ruth O'Neil");
    EXPECT_EQ(Field("RNKey"), "4");
    EXPECT_EQ(Field("speed"), "33");
    EXPECT_EQ(Field("size"), "12\"");
    EXPECT_EQ(Field("audio"), "STEREO");
    dm.RecordsTable().Post();

    const int id = StoredRecord({{"cat", "EV 2"}});
    EXPECT_TRUE(LookUp([](TRillnetF& form) { form.ChooseBtn->click(); }));
    // The C++ literal stands for Back\' slash: the backslash and the apostrophe both arrive,
    // neither taken as an escape nor doubled.
    EXPECT_EQ(Field("title"), "Back\\' slash");
    EXPECT_EQ(Field("artist"), "Mallory \\'s Band");
    EXPECT_EQ(Local("SELECT title FROM tracks WHERE id = " + std::to_string(id)), (TTable{{"Quote\\' me"}}));
}

// Online tracks reach the collection only whole: a side that is not a whole number stops the
// copy of the tracks before the first one is written.
TEST_F(OnlineRecordTest, OnlineTracksWithASideThatIsNoNumberAreNotCopied) {
    // The column has to become text first, or the row with side 'B' could not be stored. The three
    // good tracks of the same record stay in place, so finding no local track at all shows that
    // the sides are checked before anything is written.
    copy->Admin("ALTER TABLE " + Db() + "tracks MODIFY side VARCHAR(8) NOT NULL");
    copy->Admin("INSERT INTO " + Db() + "tracks (intcat, cat, side, track, title) VALUES (1, 'HV 2001', 'B', 1, 'X')");
    const int id = StoredRecord({{"cat", "HV 2001"}});
    dialogs.ExpectMessage(TMessageKind::Error, "\"B\"");
    EXPECT_TRUE(LookUp([](TRillnetF& form) { form.ChooseBtn->click(); }));
    EXPECT_EQ(Field("title"), "Harbour Lights");
    EXPECT_TRUE(Local("SELECT id FROM tracks WHERE id = " + std::to_string(id)).empty());
}

// A candidate whose cover name leaves the picture folder: no request for it, no file anywhere,
// no images row; the placeholder is shown and the user is told.
TEST_F(OnlineRecordTest, ACoverNameFromTheServerNeverLeavesTheCoverFolder) {
    const int id = StoredRecord({{"cat", "EV 1"}});
    dialogs.ExpectMessage(TMessageKind::Warning, "\"../x.jpg\" is not the name of a cover picture");
    EXPECT_TRUE(LookUp([](TRillnetF& form) {
        ASSERT_EQ(form.RNGrid->rowCount(), 1);
        // The title looks like a template placeholder and has to be shown, and later stored, as
        // plain text.
        EXPECT_EQ(form.RNGrid->item(0, 1)->text(), "x<%TITLE%>");
        SaveScreenshot(form, "RillnetForm_NoCover");
        form.ChooseBtn->click();
    }));
    EXPECT_EQ(Field("title"), "x<%TITLE%>");
    EXPECT_TRUE(Local("SELECT image FROM images WHERE id = " + std::to_string(id)).empty());
    // Joined to pictures/Shelf, "../x.jpg" would end up as pictures/x.jpg, one folder above the
    // covers of this collection.
    EXPECT_FALSE(fs::exists(folder.parent_path() / "x.jpg"));
    EXPECT_FALSE(fs::exists(home.Path / "x.jpg"));
    EXPECT_TRUE(served->Requests().empty());
}

TEST_F(OnlineRecordTest, SeveralCandidatesEachWithItsPicture) {
    // Candidate 3 gets a cover of its own; 2 has none.
    const std::string third = Name("mx1001");
    PutInStore(third, EncodeJpeg(Picture(500, 500, 30), 90));
    copy->Admin("INSERT INTO " + Db() + "covers (intcat, filename, width, height, type) VALUES (3, '" + third +
                "', 400, 400, 'front')");
    // "MX 100" is only the beginning of "MX 1001", so the search has to match parts of a catalogue
    // number to offer both candidates.
    StoredRecord({{"cat", "MX 100"}});
    EXPECT_TRUE(LookUp([&](TRillnetF& form) {
        ASSERT_EQ(form.RNGrid->rowCount(), 2);
        // The order of the candidates is not assumed: the row is found by its catalogue number in
        // column 2. With two rows, 1 - row is the other one, whose picture is the placeholder.
        int row = -1;
        for (int r = 0; r < 2; ++r)
            if (form.RNGrid->item(r, 2)->text() == "MX 1001")
                row = r;
        ASSERT_GE(row, 0);
        const QPixmap own = form.RNGrid->item(row, 0)->data(Qt::DecorationRole).value<QPixmap>();
        const QPixmap none = form.RNGrid->item(1 - row, 0)->data(Qt::DecorationRole).value<QPixmap>();
        EXPECT_FALSE(own.isNull());
        EXPECT_NE(own.toImage(), none.toImage());
        SaveScreenshot(form, "RillnetForm_TwoCandidates");
        // Enter has to choose the current row, so the wanted one is made current first; the RNKey
        // of 3 below proves that it was taken.
        form.RNGrid->setCurrentCell(row, 1);
        QTest::keyClick(form.RNGrid, Qt::Key_Return);
    }));
    EXPECT_EQ(Field("cat"), "MX 1001");
    EXPECT_EQ(Field("RNKey"), "3");
    EXPECT_EQ(Field("records"), "2");
    EXPECT_EQ(Field("size"), "12\"");
    EXPECT_EQ(ReadWholeFile(folder / third), ReadWholeFile(ftpRoot / third));
    // The candidate without a cover costs no request; it shows the placeholder right away.
    ASSERT_EQ(served->Requests().size(), 1u);
}

// Stores that cannot be reached: the dialog shows the placeholder, the fields and tracks are
// copied, the cover is left out with a warning (no images row, no file) and can come later.
TEST_F(OnlineRecordTest, StoresThatCannotBeReachedCostOnlyTheCover) {
    ini.PictureURL = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/";
    ini.FTPPort = std::to_string(UnusedPort());
    // The password is replaced by a distinctive word so that the last check can search the message
    // for it.
    ini.FTPPassword = "Secret-Ftp-Word";
    const int id = StoredRecord({{"cat", "HV 2001"}});
    dialogs.ExpectMessage(TMessageKind::Warning, "\"" + front + "\"");
    EXPECT_TRUE(LookUp([](TRillnetF& form) {
        ASSERT_EQ(form.RNGrid->rowCount(), 1);
        form.ChooseBtn->click();
    }));
    EXPECT_EQ(Field("title"), "Harbour Lights");
    EXPECT_EQ(Local("SELECT id FROM tracks WHERE id = " + std::to_string(id)).size(), 3u);
    EXPECT_TRUE(Local("SELECT id FROM images WHERE id = " + std::to_string(id)).empty());
    EXPECT_FALSE(fs::exists(folder / front));
    // ASSERT and not EXPECT, because calling back() on an empty list is undefined.
    ASSERT_FALSE(dialogs.Asked().empty());
    EXPECT_EQ(dialogs.Asked().back().Text.find("Secret-Ftp-Word"), std::string::npos);
}

// A record with an RNKey is asked about instead of being searched for. No leaves it as it is and
// returns false; Yes clears the key, posts, and puts the record back into edit state, which counts
// as a change.
TEST_F(OnlineRecordTest, ALinkedRecordIsUnlinkedOnlyOnYes) {
    StoredRecord({{"cat", "HV 2001"}, {"RNKey", "1"}});
    dialogs.AnswerYesNo(false, "This will unlink your entry from Rillnet.");
    EXPECT_FALSE(LookUp({}));
    EXPECT_EQ(Field("RNKey"), "1");

    dialogs.AnswerYesNo(true, "This will unlink your entry from Rillnet.");
    EXPECT_TRUE(LookUp({}));
    EXPECT_EQ(Field("RNKey"), "");
    EXPECT_EQ(dm.RecordsTable().State(), dsEdit);
    // Queries see posted rows alone, so this proves that the unlinking was stored. It also shows
    // that the key becomes NULL and not an empty value.
    EXPECT_TRUE(Local("SELECT id FROM records WHERE RNKey IS NOT NULL").empty()); // posted
    EXPECT_TRUE(served->Requests().empty());
}

TEST_F(OnlineRecordTest, AServerThatCannotBeReachedIsReportedWithoutItsPassword) {
    ini.RillnetPort = std::to_string(UnusedPort());
    ini.RillnetPassword = "Secret-Rillnet-Word";
    StoredRecord({{"cat", "HV 2001"}});
    // No text is given here because the wording is not fixed by this test; what matters is checked
    // below, namely that the password does not appear in it.
    dialogs.ExpectMessage(TMessageKind::Error);
    EXPECT_FALSE(LookUp({}));
    EXPECT_EQ(Field("title"), "");
    ASSERT_FALSE(dialogs.Asked().empty());
    EXPECT_EQ(dialogs.Asked().back().Text.find("Secret-Rillnet-Word"), std::string::npos);
}

// ---- contribution ----

class OnlineContributionFlowTest : public OnlineRecordTest {
protected:
    // Makes a stored record in edit state with quotes and backslashes in its texts, three tracks
    // and two covers on either side of the online size: the 600 pixel front is large enough to be
    // sent, the 300 pixel back is not. The file names stay in the members for the checks that
    // follow.
    int ContributedRecord(const std::string& Cat) {
        const int id = StoredRecord({{"cat", Cat},
                                     {"title", "Tom's \\' Song"},
                                     {"artist", "O'Brien \\\" Band"},
                                     {"label", "Label"},
                                     {"speed", "33"},
                                     {"size", "12\""},
                                     {"audio", "STEREO"},
                                     {"records", "1"},
                                     {"RI", "1"},
                                     {"CV", "1"}});
        AddTrackRow(id, 1, 1, "It's one");
        AddTrackRow(id, 1, 2, "Two \\' two");
        AddTrackRow(id, 2, 1, "Three");
        frontName = Name("front600");
        backName = Name("back300");
        SaveJpegFile(Picture(600, 600, 200), folder / frontName, 95);
        SaveJpegFile(Picture(300, 300, 20), folder / backName, 95);
        AddImageRow(id, frontName, "front");
        AddImageRow(id, backName, "back");
        return id;
    }
    void Contribute() {
        // TMPDIR points to the scratch folder just for this call, so whatever the contribution
        // leaves among its temporary files shows up in scratch.Listing(). The caller sets autoAdd
        // beforehand.
        TTemporaryFolderSwitch temporary(scratch.Path);
        TOnlineRecordContext context = Context();
        ContributeOnline(context);
    }

    TTempFolder scratch;
    std::string frontName, backName;
};

TEST_F(OnlineContributionFlowTest, TheRecordItsTracksAndLargeCoversGoOnline) {
    ContributedRecord("ZX 1");
    autoAdd = true;
    Contribute();
    EXPECT_FALSE(autoAdd);

    const TTable records = Online("intcat, title, artist, speed, size, audio, records, RI, PIC, BOOK, LIMITED, FOC, "
                                  "BOOT, BOX, INS, SPLIT, WP, NUM, CV FROM " +
                                  Db() + "records WHERE cat = 'ZX 1'");
    ASSERT_EQ(records.size(), 1u);
    const std::string key = records[0][0];
    // Values are translated on the way out: size 12\" is sent as 12 and STEREO as 2. Flags that
    // were not filled in locally arrive as 0, so of the twelve flags just RI and CV are 1.
    EXPECT_EQ(records[0], (std::vector<std::string>{key, "Tom's \\' Song", "O'Brien \\\" Band", "33", "12", "2", "1",
                                                    "1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "1"}));
    EXPECT_EQ(Field("RNKey"), key);
    EXPECT_GT(std::stoi(key), 6);

    EXPECT_EQ(Online("cat, side, track, title FROM " + Db() + "tracks WHERE intcat = " + key + " ORDER BY side, track"),
              (TTable{{"ZX 1", "1", "1", "It's one"}, {"ZX 1", "1", "2", "Two \\' two"}, {"ZX 1", "2", "1", "Three"}}));
    // The 600 by 600 front is recorded with its reduced size of 400 by 400, the size of the file
    // in the store, and the back has no row.
    EXPECT_EQ(Online("filename, width, height, type FROM " + Db() + "covers WHERE intcat = " + key),
              (TTable{{frontName, "400", "400", "front"}}));

    const TBitmap large = LoadJpegFile(ftpRoot / frontName);
    EXPECT_EQ(large.Width, 400);
    EXPECT_EQ(large.Height, 400);
    const TBitmap thumb = LoadJpegFile(ftpRoot / "thumbs" / frontName);
    EXPECT_EQ(thumb.Width, 75);
    EXPECT_EQ(thumb.Height, 75);
    EXPECT_FALSE(fs::exists(ftpRoot / backName));
    EXPECT_FALSE(fs::exists(ftpRoot / "thumbs" / backName));
    EXPECT_EQ(scratch.Listing(), ""); // the pictures made for sending are gone

    // What went online comes back as it was sent.
    dm.RecordsTable().Post();
    const int again = StoredRecord({{"cat", "ZX 1"}});
    // The contributed front still lies in the local cover folder under the name it was sent with.
    // Looking the record up again meets that file, and the user is told about it.
    dialogs.ExpectMessage(TMessageKind::Warning, "\"" + frontName + "\" is already in the cover folder");
    EXPECT_TRUE(LookUp([](TRillnetF& form) { form.ChooseBtn->click(); }));
    EXPECT_EQ(Field("title"), "Tom's \\' Song");
    EXPECT_EQ(Field("artist"), "O'Brien \\\" Band");
    EXPECT_EQ(Local("SELECT title FROM tracks WHERE id = " + std::to_string(again) + " ORDER BY side, track"),
              (TTable{{"It's one"}, {"Two \\' two"}, {"Three"}}));
}

// autoAdd keeps its initial false, which is enough to make the contribution do nothing, even
// though the record is complete.
TEST_F(OnlineContributionFlowTest, NothingIsSentWithoutAutoAdd) {
    ContributedRecord("ZX 2");
    Contribute();
    EXPECT_TRUE(Online("intcat FROM " + Db() + "records WHERE cat = 'ZX 2'").empty());
    EXPECT_EQ(Field("RNKey"), "");
    EXPECT_FALSE(fs::exists(ftpRoot / frontName));
}

// A contribution that fails leaves nothing online, says why without a password, and keeps
// AutoAdd so that the dialog stays open.
TEST_F(OnlineContributionFlowTest, AFailureLeavesNothingOnline) {
    const struct {
        const char* what;
        std::function<void()> spoil;
        const char* message;
    } cases[] = {
        {"the cover store cannot be reached",
         [&] {
             ini.FTPPort = std::to_string(UnusedPort());
             ini.FTPPassword = "Secret-Ftp-Word";
         },
         "could not be sent"},
        {"no speed",
         [&] {
             dm.RecordsTable().FieldByName("speed")->SetAsString("");
             // The password is replaced as well, yet the expected message is about the speed, so
             // the missing value has to be reported ahead of a failed login. The word also serves
             // the "Secret-" search below.
             ini.RillnetPassword = "Secret-Rillnet-Word";
         },
         "Choose the speed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered from "ZX F1" so that the online queries of one case cannot match rows of
        // another.
        const std::string cat = "ZX F" + std::to_string(++n);
        ContributedRecord(cat);
        const TOnlineServer& s = copy->Server();
        // Undoes what the previous case spoiled, so that each case fails for its own reason. This
        // has to come before c.spoil().
        ini.RillnetPassword = s.RillnetPassword;
        ini.FTPPort = Env("ZAM_TEST_FTP_PORT");
        ini.FTPPassword = Env("ZAM_TEST_FTP_PASSWORD");
        c.spoil();
        autoAdd = true;
        dialogs.ExpectMessage(TMessageKind::Error, c.message);
        Contribute();
        EXPECT_TRUE(autoAdd);
        EXPECT_EQ(Field("RNKey"), "");
        EXPECT_TRUE(Online("intcat FROM " + Db() + "records WHERE cat = '" + cat + "'").empty());
        // There is no key to search by after a failure, so leftover tracks are looked for by the
        // catalogue number.
        EXPECT_TRUE(Online("intcat FROM " + Db() + "tracks WHERE cat = '" + cat + "'").empty());
        ASSERT_FALSE(dialogs.Asked().empty());
        EXPECT_EQ(dialogs.Asked().back().Text.find("Secret-"), std::string::npos) << dialogs.Asked().back().Text;
        EXPECT_EQ(scratch.Listing(), "");
        dm.RecordsTable().Post();
    }
}

} // namespace
} // namespace zam::test
