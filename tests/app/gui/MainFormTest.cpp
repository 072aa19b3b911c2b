// The main window's frame and commands: menus and shortcuts, the two command states, opening
// and closing a collection, the commands of later versions, the layout chooser and the list's
// navigation.
#include "tests/app/gui/MainFormTestFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/support/HttpServer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cctype>

namespace zam::test {
namespace {

using app::TMessageKind;

// The menus with their items, in order, and the shortcuts of those that have one.
TEST_F(MainWindowTest, MenusHoldTheirItemsAndShortcuts) {
    PrepareFolder();
    app::TMainF& f = Start();
    const struct {
        QMenu* menu;
        const char* title;
        std::vector<std::pair<std::string, std::string>> items;
    } menus[] = {
        {f.CollectionMenu,
         "Collection",
         {{"Create ...", ""},
          {"Open ...", "Ctrl+O"},
          {"Close", "Ctrl+C"},
          {"Delete ...", ""},
          {"Configuration ...", ""},
          {"Exit", ""}}},
        {f.RecordsMenu, "Records", {{"Add ...", "Ctrl+A"}, {"Edit ...", "Ctrl+E"}, {"Delete", ""}}},
        {f.ToolsMenu,
         "Tools",
         {{"Compare List ...", ""},
          {"Link with Rillnet ...", ""},
          {"Synch with Rillnet ...", ""},
          {"Manage LookUp-List ...", ""}}},
        {f.DataMenu, "Data", {{"Import data ...", ""}, {"Export data ...", ""}, {"Backup / Restore ...", ""}}},
        {f.HelpMenu, "Help", {{"About ZAM", ""}}},
    };
    std::vector<std::string> titles;
    for (QAction* a : f.menuBar()->actions())
        titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Collection", "Records", "Tools", "Data", "Help"}));
    for (const auto& m : menus) {
        SCOPED_TRACE(m.title);
        EXPECT_EQ(m.menu->title().toStdString(), m.title);
        std::vector<std::pair<std::string, std::string>> items;
        for (QAction* a : m.menu->actions())
            if (!a->isSeparator())
                items.emplace_back(a->text().toStdString(), a->shortcut().toString().toStdString());
        EXPECT_EQ(items, m.items);
    }
    EXPECT_EQ(f.size(), QSize(968, 761));
}

// Closing the collection puts the window into the no-collection state; opening one through the
// file dialog brings the list back; a cancelled dialog changes nothing.
TEST_F(MainWindowTest, CloseAndOpenSwitchTheCommandStates) {
    app::TMainF& f = Start();
    ASSERT_TRUE(f.CollectionShown());
    f.CloseBtn->click();
    EXPECT_FALSE(f.CollectionShown());
    EXPECT_FALSE(dm->CollectionOpen());
    EXPECT_EQ(f.windowTitle().toStdString(), "ZAM");
    const struct {
        const char* name;
        bool expected;
        bool actual;
    } noCollection[] = {
        {"OpenBtn", true, f.OpenBtn->isEnabled()},
        {"Open ...", true, f.OpenCollection->isEnabled()},
        {"CloseBtn", false, f.CloseBtn->isEnabled()},
        {"Close", false, f.CloseCollection->isEnabled()},
        {"EditBtn", false, f.EditBtn->isEnabled()},
        {"Edit ...", false, f.EditRecord->isEnabled()},
        {"AddBtn", false, f.AddBtn->isEnabled()},
        {"Add ...", false, f.NewRecord->isEnabled()},
        {"RemoveBtn", false, f.RemoveBtn->isEnabled()},
        {"Delete", false, f.DeleteRecord->isEnabled()},
        {"Printer", false, f.Printer->isEnabled()},
        {"ReloadBtn", false, f.ReloadBtn->isEnabled()},
        {"Records menu", false, f.RecordsMenu->menuAction()->isVisible()},
        {"Tools menu", false, f.ToolsMenu->menuAction()->isVisible()},
        {"Import data ...", false, f.ImportData->isEnabled()},
        {"Export data ...", false, f.ExportData->isEnabled()},
        {"Liste", false, f.Liste->isVisible()},
        {"AlphaList", false, f.AlphaList->isEnabled()},
        {"RecImg", true, f.RecImg->isVisible()},
    };
    for (const auto& c : noCollection)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    dialogs.AnswerOpenFile(std::nullopt, "Open");
    f.OpenCollection->trigger();
    EXPECT_FALSE(f.CollectionShown());

    dialogs.AnswerOpenFile(Sample(), "Open");
    QApplication::setActiveWindow(&f);
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_TRUE(f.CollectionShown());
    EXPECT_EQ(f.windowTitle().toStdString(), "ZAM: Sample.edb");
    EXPECT_FALSE(RecordRows().empty());
}

// A file that is no collection is refused with a message; the window stays without one.
TEST_F(MainWindowTest, OpeningAFileThatIsNoCollectionIsRefused) {
    app::TMainF& f = Start();
    f.CloseBtn->click();
    const std::filesystem::path bogus = home.Path / "Notes.edb";
    std::ofstream(bogus) << "shopping list: records, more records";
    dialogs.AnswerOpenFile(bogus, "Open").ExpectMessage(TMessageKind::Error, "Notes.edb");
    f.OpenBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_FALSE(f.CollectionShown());
    EXPECT_TRUE(f.OpenBtn->isEnabled());
}

// The ZamToGo button opens its dialog on the service "ZAM.ini" names; one that cannot be
// reached says so, and nothing else happens.
TEST_F(MainWindowTest, ZamToGoReportsAServiceThatCannotBeReached) {
    PrepareFolder();
    std::ofstream(home.Path / "ZAM.ini") << "[ZamToGo]\nHost=127.0.0.1\nPort=" << test::UnusedPort()
                                         << "\nDB=zam\nUser=collector\nPassword=Hidden-4711\n";
    app::TMainF& f = Start();
    ASSERT_TRUE(f.ZamToGoBtn->isEnabled());
    dialogs.ExpectMessage(TMessageKind::Error, "Cannot connect to the online database at 127.0.0.1");
    f.ZamToGoBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(dialogs.Asked().back().Text.find("Hidden-4711"), std::string::npos);
}

// "Compare List ...", "Import data ...", "Export data ..." and "Backup / Restore ..." open
// their dialogs over the window.
TEST_F(MainWindowTest, ToolsAndDataCommandsOpenTheirDialogs) {
    app::TMainF& f = Start();
    for (const auto& [action, form] :
         {std::pair{f.CompareList, "CompareListF"}, std::pair{f.ImportData, "ImportF"},
          std::pair{f.ExportData, "ExportF"}, std::pair{f.BackupRestore, "BackUpRestoreF"},
          std::pair{f.LinkRillnet, "RillnetLinkF"}, std::pair{f.SynchRillnet, "RillnetSyncF"}}) {
        SCOPED_TRACE(form);
        std::string shown;
        WhenModalShown([&shown](QWidget& w) {
            shown = w.objectName().toStdString();
            w.close();
        });
        action->trigger();
        EXPECT_EQ(shown, form);
    }
}

// Choosing a row: a header row leaves Edit and Delete off, a record row turns them on and
// brings its cover into view; a click on a cover chooses its record's row.
TEST_F(MainWindowTest, RowsAndCoversFollowEachOther) {
    app::TMainF& f = Start();
    const std::vector<int> rows = RecordRows();
    ASSERT_GE(rows.size(), 3u);
    f.GoToRow(0);
    EXPECT_FALSE(f.EditBtn->isEnabled()) << "a header row";
    EXPECT_FALSE(f.RemoveBtn->isEnabled());
    EXPECT_TRUE(f.AddBtn->isEnabled());

    const int row = rows[2];
    f.GoToRow(row);
    EXPECT_TRUE(f.EditBtn->isEnabled());
    EXPECT_TRUE(f.RemoveBtn->isEnabled());
    EXPECT_TRUE(f.EditRecord->isEnabled());
    EXPECT_EQ(std::to_string(CurrentCoverId()), f.RowId(row));

    const QModelIndex last = f.Covers->model()->index(CoverCount() - 1, 0);
    emit f.Covers->clicked(last);
    EXPECT_EQ(f.RowId(f.CurrentRow()), std::to_string(CoverId(CoverCount() - 1)));
}

// Another layout chosen in the chooser becomes the active one in "grouporder" and the list is
// built anew by it; the reload button builds the same list again.
TEST_F(MainWindowTest, ChosenLayoutBecomesActiveAndReloads) {
    app::TMainF& f = Start();
    ASSERT_GE(f.IndexBox->count(), 2);
    const int before = f.IndexBox->currentIndex();
    const std::string shownBefore = Shown();
    const int other = before == f.IndexBox->count() - 1 ? 0 : f.IndexBox->count() - 1;
    const std::string chosen = f.IndexBox->itemText(other).toStdString();
    f.IndexBox->setCurrentIndex(other);
    emit f.IndexBox->activated(other);

    EXPECT_EQ(f.IndexBox->currentText().toStdString(), chosen);
    TEasyTable& layouts = dm->GroupOrderTable();
    layouts.Open();
    std::vector<std::string> active;
    for (layouts.First(); !layouts.Eof(); layouts.Next())
        if (layouts.FieldByName("active")->AsInteger() == 1)
            active.push_back(layouts.FieldByName("description")->AsString());
    layouts.Close();
    EXPECT_EQ(active, std::vector<std::string>{chosen});
    EXPECT_NE(Shown(), shownBefore) << "the list is built by the chosen layout";

    std::vector<std::string> ids;
    for (int r : RecordRows())
        ids.push_back(f.RowId(r));
    f.ReloadBtn->click();
    std::vector<std::string> again;
    for (int r : RecordRows())
        again.push_back(f.RowId(r));
    EXPECT_EQ(again, ids);
    EXPECT_FALSE(f.Loading().isVisible()) << "the loading window went";
}

// The alphabet buttons go to their rows; the search edit goes to the first group whose value
// begins with the typed text, and turns red when none does.
TEST_F(MainWindowTest, AlphabetAndSearchGoToTheirRows) {
    app::TMainF& f = Start();
    const QList<QToolButton*> buttons = f.AlphaList->findChildren<QToolButton*>();
    ASSERT_EQ(size_t(buttons.size()), f.AlphaRows().size());
    const int last = int(buttons.size()) - 1;
    buttons[last]->click();
    EXPECT_EQ(f.CurrentRow(), f.AlphaRows()[size_t(last)]);

    // The last group whose value begins with three plain letters (the keys a test can type).
    std::string entry, typed;
    for (const std::string& e : f.SearchList) {
        if (e.size() > 3 && std::isalpha(static_cast<unsigned char>(e[0])) &&
            std::isalpha(static_cast<unsigned char>(e[1])) && std::isalpha(static_cast<unsigned char>(e[2]))) {
            entry = e;
            typed = e.substr(0, 3);
        }
    }
    ASSERT_FALSE(entry.empty());
    // The first group beginning with those letters is the one found.
    int firstHeader = -1;
    for (const std::string& e : f.SearchList) {
        if (QString::fromStdString(e).toUpper().startsWith(QString::fromStdString(typed).toUpper())) {
            firstHeader = std::stoi(e.substr(e.rfind("§") + std::string("§").size()));
            break;
        }
    }
    QTest::keyClicks(f.SearchEdit, QString::fromStdString(typed).toLower());
    EXPECT_GT(f.CurrentRow(), firstHeader);
    EXPECT_FALSE(f.RowId(f.CurrentRow()).empty()) << "a record row under the header";
    EXPECT_NE(f.SearchEdit->palette().color(QPalette::Base), QColor(255, 160, 160));

    f.SearchEdit->clear();
    QTest::keyClicks(f.SearchEdit, "zzzz-no-such-group");
    EXPECT_EQ(f.SearchEdit->palette().color(QPalette::Base), QColor(255, 160, 160));

    // Ctrl+F starts a fresh search.
    QApplication::setActiveWindow(&f);
    f.Liste->setFocus();
    QTest::keyClick(&f, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(f.SearchEdit->text().isEmpty());
    EXPECT_NE(f.SearchEdit->palette().color(QPalette::Base), QColor(255, 160, 160));
}

// The thumbnail size and the view style buttons are kept in the settings row.
TEST_F(MainWindowTest, ThumbSizeAndViewStyleAreKept) {
    app::TMainF& f = Start();
    f.ThumbSize->setValue(160);
    EXPECT_EQ(f.ThumbEdge(), 160);
    EXPECT_GT(f.Covers->gridSize().width(), 160) << "the items grew";
    f.StyleCoversBtn->click();
    EXPECT_FALSE(f.Display->isVisible());
    EXPECT_TRUE(f.Covers->isVisible());
    EXPECT_EQ(dm->ConfigTable().FieldByName("form_thumb")->AsInteger(), 160);
    EXPECT_EQ(dm->ConfigTable().FieldByName("form_style")->AsInteger(), 0);
    form.reset();
    dm.reset();

    app::TMainF& again = Start();
    EXPECT_EQ(again.ThumbSize->value(), 160);
    EXPECT_EQ(again.ThumbEdge(), 160);
    EXPECT_FALSE(again.Display->isVisible());
    SaveScreenshot(again, "MainWindow_CoversOnly");
}

} // namespace
} // namespace zam::test
