// The start-up of the main window on a data folder of its own: what a first start shows, and
// how each failing step is told while the window stays usable.
#include "tests/app/gui/MainFormTestFixture.h"
#include "tests/app/gui/Screenshots.h"

#include "app/core/DataFolder.h"
#include "app/gui/LoadingForm.h"
#include "app/gui/SplashForm.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>

#include <fstream>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace zam::test {
namespace {

using app::TMessageKind;

std::string ConfigValue(app::TDataModule& dm, const std::string& field) {
    return dm.ConfigTable().FieldByName(field)->AsString();
}

// A first start makes the data folder, fills in the settings row and shows the sample
// collection in the collection-open state.
TEST_F(MainWindowTest, FirstStartShowsTheSampleCollection) {
    app::TMainF& f = Start();
    ASSERT_TRUE(f.StartupDone());
    ASSERT_TRUE(f.CollectionShown()) << "the sample collection is open";
    EXPECT_EQ(f.windowTitle().toStdString(), "ZAM: Sample.edb");
    EXPECT_EQ(f.CollectionName, "Sample");
    EXPECT_FALSE(f.Splash().isVisible()) << "the splash screen went at the end";
    EXPECT_EQ(f.Splash().Lines().join("|").toStdString(),
              "Loading Database...|Generating LookUp for Labels...|Generating LookUp for Countries...|"
              "Generating LookUp for Artists...|Generating LookUp for Genres...");
    EXPECT_FALSE(f.Splash().Version().isEmpty());
    // The record view starts with the collection's first record.
    const std::string first = Select(Sample(), "SELECT title FROM records").front();
    EXPECT_TRUE(f.Display->toPlainText().contains(QString::fromStdString(first))) << first;

    // The list holds every record of the collection once, in rows whose hidden cell is its id.
    const std::vector<std::string> ids = Select(Sample(), "SELECT id FROM records");
    ASSERT_GE(ids.size(), 20u);
    std::vector<std::string> shown;
    for (int r : RecordRows())
        shown.push_back(f.RowId(r));
    std::vector<std::string> expected = ids;
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(f.Liste->isColumnHidden(Columns() - 1)) << "the id column is hidden";
    for (int c = 0; c + 1 < Columns(); ++c)
        EXPECT_FALSE(f.Liste->isColumnHidden(c)) << c;

    // The first row is the header of the first group: bold, merged over every visible column.
    ASSERT_GT(f.RowCount(), 0);
    EXPECT_TRUE(f.RowId(0).empty());
    EXPECT_TRUE(Cell(0, 0).starts_with("<B>")) << Cell(0, 0);
    EXPECT_EQ(f.Liste->columnSpan(0, 0), Columns() - 1);

    // One alphabet button per letter change, each going to a row of the list.
    ASSERT_FALSE(f.AlphaRows().empty());
    EXPECT_EQ(f.AlphaRows().front(), 0);
    EXPECT_TRUE(std::is_sorted(f.AlphaRows().begin(), f.AlphaRows().end()));

    // One cover per record, in list order, each knowing its record's id.
    ASSERT_EQ(size_t(CoverCount()), ids.size());
    for (size_t i = 0; i < RecordRows().size(); ++i)
        EXPECT_EQ(std::to_string(CoverId(int(i))), f.RowId(RecordRows()[i])) << i;

    // The collection-open state.
    EXPECT_FALSE(f.OpenBtn->isEnabled());
    EXPECT_FALSE(f.OpenCollection->isEnabled());
    EXPECT_TRUE(f.CloseBtn->isEnabled());
    EXPECT_TRUE(f.AddBtn->isEnabled());
    EXPECT_FALSE(f.EditBtn->isEnabled()) << "no record row chosen yet";
    EXPECT_FALSE(f.RemoveBtn->isEnabled());
    EXPECT_TRUE(f.ReloadBtn->isEnabled());
    EXPECT_TRUE(f.Printer->isEnabled());
    EXPECT_TRUE(f.RecordsMenu->menuAction()->isVisible());
    EXPECT_TRUE(f.ToolsMenu->menuAction()->isVisible());
    EXPECT_TRUE(f.ImportData->isEnabled());
    EXPECT_TRUE(f.Liste->isVisible());
    EXPECT_TRUE(f.AlphaList->isVisible());
    EXPECT_FALSE(f.RecImg->isVisible());

    // The settings row got its defaults.
    EXPECT_EQ(ConfigValue(*dm, "db_reopen_path_1"), Sample().string());
    EXPECT_EQ(ConfigValue(*dm, "db_reopen"), "1");
    EXPECT_EQ(ConfigValue(*dm, "path_db"), home.str() + "/");
    EXPECT_EQ(ConfigValue(*dm, "path_templates"), home.str() + "/templates/");

    SaveScreenshot(f, "MainWindow_Sample");
}

// A settings database that is missing or damaged is made anew; the user is told, and the
// start goes on to the sample collection.
TEST_F(MainWindowTest, LostSettingsDatabaseIsRebuiltWithAMessage) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        {"missing", [](const std::filesystem::path& f) { std::filesystem::remove(f); }},
        {"damaged",
         [](const std::filesystem::path& f) {
             std::ofstream(f, std::ios::binary | std::ios::trunc) << std::string(5000, 'Z');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareFolder();
        c.damage(app::SettingsFile(home.Path));
        dialogs.ExpectMessage(TMessageKind::Warning, "ZAM.DAT");
        app::TMainF& f = Start();
        EXPECT_TRUE(dialogs.AllAnswered());
        EXPECT_TRUE(f.CollectionShown());
        EXPECT_TRUE(dm->ConfigTable().Active());
        form.reset();
        dm.reset();
    }
}

// A layout column that is not a field of the records is told by name; the collection stays
// open with an empty list, and choosing another layout shows the records again.
TEST_F(MainWindowTest, UnknownLayoutColumnIsToldAndAnotherLayoutCanBeChosen) {
    PrepareFolder();
    std::string broken;
    ChangeTable(Sample(), "grouporder", [&](TEasyTable& t) {
        for (t.First(); !t.Eof(); t.Next()) {
            if (t.FieldByName("active")->AsInteger() == 1) {
                broken = t.FieldByName("description")->AsString();
                t.Edit();
                t.FieldByName("Field2")->SetAsString("sleeve_colour");
                t.Post();
            }
        }
    });
    ASSERT_FALSE(broken.empty());
    dialogs.ExpectMessage(TMessageKind::Error, "sleeve_colour");
    app::TMainF& f = Start();
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_TRUE(f.CollectionShown());
    EXPECT_TRUE(RecordRows().empty());
    ASSERT_GE(f.IndexBox->count(), 2) << "the layouts can still be chosen";
    EXPECT_EQ(f.IndexBox->currentText().toStdString(), broken);

    const int other = f.IndexBox->currentIndex() == 0 ? 1 : 0;
    f.IndexBox->setCurrentIndex(other);
    emit f.IndexBox->activated(other);
    EXPECT_FALSE(RecordRows().empty());
    EXPECT_EQ(f.IndexBox->currentIndex(), other);
}

// A collection that another program holds is refused with the engine's reason; the window
// stays without a collection, ready to open another.
TEST_F(MainWindowTest, CollectionHeldByAnotherProgramIsRefusedWithItsReason) {
    PrepareFolder();
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        close(toChild[1]);
        int code = 0;
        try {
            TEasyDatabase db;
            db.SetDatabaseName("Other");
            db.SetDatabaseFileName(Sample().string());
            db.SetConnected(true);
            TEasyTable records;
            records.SetDatabaseName("Other");
            records.SetTableName("records");
            records.Open();
            const char c = 1;
            if (write(toParent[1], &c, 1) != 1)
                code = 3;
            char d = 0;
            if (read(toChild[0], &d, 1) < 0)
                code = 4;
            records.Close();
            db.SetConnected(false);
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }
    close(toParent[1]);
    close(toChild[0]);
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1) << "the other program opened the collection";

    dialogs.ExpectMessage(TMessageKind::Error, "is open in another program");
    app::TMainF& f = Start();
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_FALSE(f.CollectionShown());
    EXPECT_TRUE(f.OpenBtn->isEnabled());
    EXPECT_FALSE(f.CloseBtn->isEnabled());
    EXPECT_EQ(f.windowTitle().toStdString(), "ZAM");

    const char done = 1;
    ASSERT_EQ(write(toChild[1], &done, 1), 1);
    close(toChild[1]);
    close(toParent[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Once the other program let go, the collection opens.
    dialogs.AnswerOpenFile(Sample());
    f.OpenBtn->click();
    EXPECT_TRUE(f.CollectionShown());
    EXPECT_FALSE(RecordRows().empty());
}

// The settings decide whether the last collection comes back: without the wish, or with a
// path that names nothing, the window starts without a collection and says nothing.
TEST_F(MainWindowTest, ReopenFollowsTheSettings) {
    const struct {
        const char* name;
        const char* reopen;
        std::string path;
        bool shown;
    } cases[] = {
        {"reopen wished", "1", "", true},
        {"reopen not wished", "0", "", false},
        {"path names nothing", "1", "/nonexistent/Gone.edb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareFolder();
        ChangeTable(app::SettingsFile(home.Path), "config", [&](TEasyTable& t) {
            t.Edit();
            t.FieldByName("db_reopen")->SetAsString(c.reopen);
            if (!c.path.empty())
                t.FieldByName("db_reopen_path_1")->SetAsString(c.path);
            t.Post();
        });
        app::TMainF& f = Start();
        EXPECT_EQ(f.CollectionShown(), c.shown);
        EXPECT_EQ(f.RecImg->isVisible(), !c.shown);
        EXPECT_EQ(f.RecordsMenu->menuAction()->isVisible(), c.shown);
        EXPECT_EQ(f.Liste->isVisible(), c.shown);
        if (!c.shown && std::string(c.reopen) == "0")
            SaveScreenshot(f, "MainWindow_NoCollection");
        form.reset();
        dm.reset();
    }
}

// How the right panel is shared by the view style and the stored strip height.
TEST(RightPanelLayout, SharesThePanelByStyleAndSpacer) {
    const struct {
        int style, spacer, panel;
        bool known, covers, display;
        int coversHeight, displayHeight;
    } cases[] = {
        {0, 0, 726, true, true, false, 726, 0},
        {1, 0, 726, true, true, true, 242, 484},
        {1, 0, 100, true, true, true, 33, 66},
        {1, 300, 726, true, true, true, 300, 426},
        {1, 900, 726, true, true, true, 726, 0},
        {2, 120, 726, true, false, true, 0, 726},
        {3, 0, 726, false, false, false, 0, 0},
        {-1, 0, 726, false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " spacer " << c.spacer << " panel " << c.panel);
        const std::optional<app::TRightPanelLayout> layout = app::RightPanelLayout(c.style, c.spacer, c.panel);
        ASSERT_EQ(layout.has_value(), c.known);
        if (!layout)
            continue;
        EXPECT_EQ(layout->CoversVisible, c.covers);
        EXPECT_EQ(layout->DisplayVisible, c.display);
        EXPECT_EQ(layout->CoversHeight, c.coversHeight);
        EXPECT_EQ(layout->DisplayHeight, c.displayHeight);
    }
}

// The stored view style and window place come back at the start.
TEST_F(MainWindowTest, StoredStyleAndGeometryComeBack) {
    const struct {
        int style, spacer;
        bool covers, display;
    } cases[] = {
        {0, 0, true, false},
        {1, 0, true, true},
        {1, 150, true, true},
        {2, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " spacer " << c.spacer);
        PrepareFolder();
        ChangeTable(app::SettingsFile(home.Path), "config", [&](TEasyTable& t) {
            t.Edit();
            t.FieldByName("form_style")->SetAsInteger(c.style);
            t.FieldByName("form_spacer")->SetAsInteger(c.spacer);
            t.FieldByName("form_left")->SetAsInteger(40);
            t.FieldByName("form_top")->SetAsInteger(30);
            t.FieldByName("form_width")->SetAsInteger(900);
            t.FieldByName("form_height")->SetAsInteger(700);
            t.Post();
        });
        app::TMainF& f = Start();
        EXPECT_EQ(f.ViewStyle(), c.style);
        EXPECT_EQ(f.Covers->isVisible(), c.covers);
        EXPECT_EQ(f.Display->isVisible(), c.display);
        EXPECT_EQ(f.size(), QSize(900, 700));
        const QList<int> sizes = f.CoverSplitter->sizes();
        if (c.covers && c.display) {
            const int total = sizes[0] + sizes[1];
            if (c.spacer != 0)
                EXPECT_EQ(sizes[0], c.spacer);
            else
                EXPECT_NEAR(sizes[0] * 3, total, 3) << sizes[0] << " of " << total;
        }
        form.reset();
        dm.reset();
    }
}

// The splash screen and the loading window as the start-up and a reload show them.
TEST_F(MainWindowTest, SplashAndLoadingWindows) {
    app::TMainF& f = Start();
    f.Splash().ShowAt(QPoint(200, 200));
    EXPECT_EQ(f.Splash().pos(), QPoint(200, 200));
    SaveScreenshot(f.Splash(), "Splash");
    f.Splash().hide();

    f.Loading().ShowCentred();
    EXPECT_EQ(f.Loading().size(), QSize(225, 121));
    EXPECT_EQ(app::TLoadingF::MessageText().toStdString(), "Rebuilding database. Please wait.");
    SaveScreenshot(f.Loading(), "LoadingWindow");
    f.Loading().hide();
}

} // namespace
} // namespace zam::test

namespace zam::test {
namespace {

// The program itself, started as a collector starts it (on a data folder of its own, without a
// display): it makes the folder, shows the sample collection, and when its window is closed it
// ends with exit code 0 — the engine shut down, nothing left hanging.
TEST(Program, StartsShowsTheSampleAndEndsCleanly) {
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "zam";
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "the program is not built: " << program;
    TTempFolder home;
    const std::string shot = home / "screen.png";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("ZAM_HOME", home.str().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string option = "--screenshot=" + shot;
        execl(program.c_str(), program.c_str(), option.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // It ends by itself a few seconds after its start; a program that hangs at its end is
    // stopped after two minutes and fails the test.
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 1200 && ended == 0; ++waited) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            usleep(100 * 1000);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program did not end after its window was closed";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(shot)) << "it ran until its window showed";
    EXPECT_TRUE(std::filesystem::exists(home.Path / "Sample.edb"));
    EXPECT_TRUE(std::filesystem::exists(home.Path / "ZAM.DAT"));
}

} // namespace
} // namespace zam::test

#include "app/gui/EngineDialogs.h"

#include "engine/api/UserInterface.h"

#include <QTimer>

namespace zam::test {
namespace {

// The engine lets events through during its long work of a first start (the program's engine
// dialogs process them): a close that comes then waits until the start-up is done, and the
// window then closes with its settings saved and its databases closed.
TEST_F(MainWindowTest, CloseDuringTheStartupWaitsForIt) {
    struct TInstalled {
        explicit TInstalled(std::shared_ptr<TEngineUserInterface> UI) { SetEngineUserInterface(std::move(UI)); }
        ~TInstalled() { SetEngineUserInterface(nullptr); }
    } installed(std::make_shared<app::TQtEngineUserInterface>(dialogs));

    dm = std::make_unique<app::TDataModule>();
    form = std::make_unique<app::TMainF>(*dm, dialogs, home.Path);
    app::TMainF& f = *form;
    bool closedWhileBusy = false;
    QTimer::singleShot(0, &f, [&] {
        closedWhileBusy = !f.centralWidget()->isEnabled();
        f.close();
    });
    f.show();
    EXPECT_TRUE(closedWhileBusy) << "the close came while the start-up ran";
    EXPECT_TRUE(f.isVisible()) << "not closed in the middle of the start-up";
    EXPECT_TRUE(f.CollectionShown());
    QApplication::processEvents();
    EXPECT_FALSE(f.isVisible()) << "closed once the start-up was done";
    EXPECT_FALSE(dm->SettingsOpen());
    EXPECT_FALSE(dm->CollectionOpen());
}

} // namespace
} // namespace zam::test
