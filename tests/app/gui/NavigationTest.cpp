// Moving through the list of the main window: the record view follows the row, the keys of the
// window (whatever widget has the focus), the wheel, double clicks, cover clicks, the template
// in use, the view styles.
#include "tests/app/gui/KnownCollection.h"
#include "tests/app/gui/Screenshots.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>
#include <QWheelEvent>

namespace zam::test {
namespace {

// The known collection (rows: 0 "Annika Berg", 1 "Blue", 2 A-1, 3 B-2, 4 "Bert", 5 "Red",
// 6 C-3), the first record with two tracks.
class NavigationTest : public KnownCollectionTest {
protected:
    app::TMainF& StartKnown() {
        MakeKnownCollection();
        Exec(Sample(), {"INSERT INTO tracks (id, side, track, title) VALUES (" + ids["A-1"] + ", 1, 2, 'Second Song')",
                        "INSERT INTO tracks (id, side, track, title) VALUES (" + ids["A-1"] + ", 1, 1, 'First Song')"});
        app::TMainF& f = Start();
        QApplication::setActiveWindow(&f);
        // What the record commands do is theirs: here only how often the keys run them.
        for (QAction* a : {f.EditRecord, f.NewRecord})
            QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
        return f;
    }
    std::string Shown() const { return form->Display->toPlainText().toStdString(); }
    // A picture as the record view reads it for its page; null when it cannot.
    QPixmap Picture(const std::string& File) const {
        const QVariant loaded =
            form->Display->loadResource(QTextDocument::ImageResource, QUrl(QString::fromStdString(File)));
        if (loaded.typeId() == QMetaType::QByteArray) {
            QPixmap picture;
            picture.loadFromData(loaded.toByteArray());
            return picture;
        }
        return qvariant_cast<QPixmap>(loaded);
    }
    // A double click as the mouse makes it: a click, then the second press.
    static void DoubleClick(QWidget* Widget, QPoint At) {
        QTest::mouseClick(Widget, Qt::LeftButton, {}, At);
        QTest::mouseDClick(Widget, Qt::LeftButton, {}, At);
        QTest::mouseRelease(Widget, Qt::LeftButton, {}, At);
    }
};

// Choosing a record row renders its record from the template; a header row leaves the view.
TEST_F(NavigationTest, TheRecordViewFollowsTheRow) {
    app::TMainF& f = StartKnown();
    f.GoToRow(2);
    EXPECT_NE(Shown().find("Annika Berg"), std::string::npos) << Shown();
    EXPECT_NE(Shown().find("Marigold"), std::string::npos);
    EXPECT_NE(Shown().find("First Song"), std::string::npos);
    EXPECT_LT(Shown().find("First Song"), Shown().find("Second Song")) << "the tracks in their order";
    // The pictures of the page are found: the record's cover and the template's own.
    const std::string html = f.Display->toHtml().toStdString();
    for (const std::string& picture : {(home.Path / "pictures" / "Sample" / "known-front.jpg").string(),
                                       (home.Path / "templates" / "Classic" / "EmptyRecord.png").string(),
                                       (home.Path / "templates" / "Classic" / "Unchecked.jpg").string()}) {
        SCOPED_TRACE(picture);
        EXPECT_NE(html.find(picture), std::string::npos);
        EXPECT_FALSE(Picture(picture).isNull());
    }
    SaveScreenshot(f, "MainWindow_RecordShown");

    // A picture whose file changes is read again.
    const std::string front = (home.Path / "pictures" / "Sample" / "known-front.jpg").string();
    const QSize before = Picture(front).size();
    QImage other(before.width() / 2 + 3, before.height() / 2 + 1, QImage::Format_RGB32);
    other.fill(Qt::darkGreen);
    ASSERT_TRUE(other.save(QString::fromStdString(front), "JPG"));
    EXPECT_EQ(Picture(front).size(), other.size());

    f.GoToRow(4);
    EXPECT_NE(Shown().find("Marigold"), std::string::npos) << "a header row keeps the view";
    f.GoToRow(6);
    EXPECT_NE(Shown().find("Velvet Fox"), std::string::npos);
    EXPECT_EQ(Shown().find("Marigold"), std::string::npos);

    f.ShowRecord(0);
    EXPECT_NE(Shown().find("Marigold"), std::string::npos) << "id 0 shows the first record";
    EXPECT_TRUE(dialogs.Asked().empty());
}

// The keys of the window act on the list wherever the focus is; each runs its command once.
TEST_F(NavigationTest, KeysOfTheWindow) {
    app::TMainF& f = StartKnown();
    QSignalSpy edits(f.EditRecord, &QAction::triggered);
    QSignalSpy adds(f.NewRecord, &QAction::triggered);
    enum TFocus { List, Search };
    const struct {
        const char* name;
        TFocus focus;
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row, edits, adds;
    } cases[] = {
        {"Home", List, 6, Qt::Key_Home, Qt::NoModifier, 0, 0, 0},
        {"End", List, 0, Qt::Key_End, Qt::NoModifier, 6, 0, 0},
        {"Ctrl+End", List, 2, Qt::Key_End, Qt::ControlModifier, 6, 0, 0},
        {"Home in the search", Search, 6, Qt::Key_Home, Qt::NoModifier, 0, 0, 0},
        {"End in the search", Search, 2, Qt::Key_End, Qt::NoModifier, 6, 0, 0},
        {"Enter on a record", List, 3, Qt::Key_Return, Qt::NoModifier, 3, 1, 0},
        {"keypad Enter", Search, 2, Qt::Key_Enter, Qt::KeypadModifier, 2, 1, 0},
        {"Enter on a header", List, 1, Qt::Key_Return, Qt::NoModifier, 1, 0, 0},
        {"Ctrl+E", List, 2, Qt::Key_E, Qt::ControlModifier, 2, 1, 0},
        {"Ctrl+E in the search", Search, 6, Qt::Key_E, Qt::ControlModifier, 6, 1, 0},
        {"Ctrl+E on a header", List, 0, Qt::Key_E, Qt::ControlModifier, 0, 0, 0},
        {"Ctrl+Shift+E", List, 2, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, 2, 0, 0},
        {"Ctrl+A", List, 2, Qt::Key_A, Qt::ControlModifier, 2, 0, 1},
        {"Ctrl+A in the search", Search, 0, Qt::Key_A, Qt::ControlModifier, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.GoToRow(c.from);
        QWidget* target = c.focus == List ? static_cast<QWidget*>(f.Liste) : f.SearchEdit;
        target->setFocus();
        edits.clear();
        adds.clear();
        QTest::keyClick(target, c.key, c.modifiers);
        EXPECT_EQ(f.CurrentRow(), c.row);
        EXPECT_EQ(edits.count(), c.edits);
        EXPECT_EQ(adds.count(), c.adds);
    }

    // Ctrl+F (with any other modifier) starts a fresh search in the search edit.
    for (Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
        f.Liste->setFocus();
        f.SearchEdit->setText("zz");
        QTest::keyClicks(f.SearchEdit, "z");
        ASSERT_EQ(f.SearchEdit->palette().color(QPalette::Base), QColor(255, 160, 160));
        f.Liste->setFocus();
        QTest::keyClick(f.Liste, Qt::Key_F, modifiers);
        EXPECT_TRUE(f.SearchEdit->text().isEmpty());
        EXPECT_TRUE(f.SearchEdit->hasFocus());
        EXPECT_NE(f.SearchEdit->palette().color(QPalette::Base), QColor(255, 160, 160));
    }

    // Alt: held while down, and a key with Alt alone goes nowhere.
    f.SearchEdit->setFocus();
    QTest::keyPress(f.SearchEdit, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(f.AltHeld());
    QTest::keyClick(f.SearchEdit, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(f.SearchEdit->text().isEmpty()) << "the key was consumed";
    QTest::keyRelease(f.SearchEdit, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_FALSE(f.AltHeld());
}

// A click into the search edit starts a fresh search.
TEST_F(NavigationTest, ClickIntoTheSearchEditEmptiesIt) {
    app::TMainF& f = StartKnown();
    QTest::keyClicks(f.SearchEdit, "bx");
    ASSERT_EQ(f.SearchEdit->palette().color(QPalette::Base), QColor(255, 160, 160));
    QTest::mouseClick(f.SearchEdit, Qt::LeftButton);
    EXPECT_TRUE(f.SearchEdit->text().isEmpty());
    EXPECT_NE(f.SearchEdit->palette().color(QPalette::Base), QColor(255, 160, 160));
}

// Double clicks edit a record row's record and a cover's record; a header row does nothing.
TEST_F(NavigationTest, DoubleClicksEditTheRecord) {
    app::TMainF& f = StartKnown();
    QSignalSpy edits(f.EditRecord, &QAction::triggered);
    const struct { int row, edits; } rows[] = {{2, 1}, {0, 0}, {5, 0}, {6, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        edits.clear();
        const QRect cell = f.Liste->visualRect(f.Liste->model()->index(r.row, f.Liste->model()->columnCount() - 2));
        DoubleClick(f.Liste->viewport(), cell.center());
        EXPECT_EQ(f.CurrentRow(), r.row);
        EXPECT_EQ(edits.count(), r.edits);
    }
    edits.clear();
    f.GoToRow(0);
    const QRect cover = f.Covers->visualRect(f.Covers->model()->index(1, 0));
    DoubleClick(f.Covers->viewport(), cover.center());
    EXPECT_EQ(f.CurrentRow(), 3);
    EXPECT_EQ(edits.count(), 1);
}

// A cover click goes to its record's row by the hidden id alone, also when another record
// shows that number in a column of its own.
TEST_F(NavigationTest, CoverClickFindsTheIdNotAnEqualCell) {
    MakeKnownCollection();
    Exec(Sample(), {"UPDATE records SET cat = '" + ids["C-3"] + "' WHERE label = 'Marigold'"});
    app::TMainF& f = Start();
    ASSERT_EQ(Cell(2, 3), ids["C-3"]);
    f.GoToRow(0);
    const QRect cover = f.Covers->visualRect(f.Covers->model()->index(2, 0));
    QTest::mouseClick(f.Covers->viewport(), Qt::LeftButton, {}, cover.center());
    EXPECT_EQ(f.CurrentRow(), 6);
    EXPECT_EQ(f.RowId(6), ids["C-3"]);
    EXPECT_EQ(CurrentCoverId(), std::stoi(ids["C-3"])) << "the clicked cover stays chosen";
    EXPECT_NE(Shown().find("Velvet Fox"), std::string::npos);

    // A row chosen in the list brings its cover along.
    f.GoToRow(3);
    EXPECT_EQ(CurrentCoverId(), std::stoi(ids["B-2"]));
}

// The wheel does not scroll the list.
TEST_F(MainWindowTest, TheWheelDoesNotScrollTheList) {
    app::TMainF& f = Start();
    QScrollBar* bar = f.Liste->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "a list longer than the window";
    const QPoint at = f.Liste->viewport()->rect().center();
    QWheelEvent wheel(at, f.Liste->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.Liste->viewport(), &wheel);
    EXPECT_EQ(bar->value(), 0);
    // The strip scrolls as usual.
    QScrollBar* strip = f.Covers->verticalScrollBar();
    ASSERT_GT(strip->maximum(), 0);
    const QPoint inStrip = f.Covers->viewport()->rect().center();
    QWheelEvent stripWheel(inStrip, f.Covers->viewport()->mapToGlobal(inStrip), QPoint(), QPoint(0, -360), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.Covers->viewport(), &stripWheel);
    EXPECT_GT(strip->value(), 0);
}

// The template the settings name is the one used; a template that cannot be read or that
// names an unknown placeholder is told, and a missing one leaves the view as it was.
TEST_F(NavigationTest, TheTemplateInUse) {
    PrepareFolder();
    const std::filesystem::path mine = home.Path / "templates" / "Mine";
    std::filesystem::create_directories(mine);
    std::ofstream(mine / "Mine.html") << "<html><body>\n<p>[<%title%>] from <%TPLPATH%></p>\n<p><%NOPE%></p>\n"
                                         "</body></html>\n";
    app::TMainF& f = StartKnown();
    f.GoToRow(2);
    ASSERT_NE(Shown().find("Marigold"), std::string::npos);
    auto useTemplate = [&](const std::string& name) {
        TEasyTable& config = dm->ConfigTable();
        config.Edit();
        config.FieldByName("view_template")->SetAsString(name);
        config.Post();
    };

    useTemplate("Gone");
    dialogs.ExpectMessage(app::TMessageKind::Error, "Gone.html");
    f.GoToRow(6);
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_NE(Shown().find("Marigold"), std::string::npos) << "the view keeps what it showed";

    useTemplate("Mine");
    dialogs.ExpectMessage(app::TMessageKind::Error, "Error parsing html-file near: <p><%NOPE%></p>");
    f.GoToRow(2);
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_NE(Shown().find("[Blue] from " + mine.generic_string() + "/"), std::string::npos) << Shown();
}

// The three view styles share the right panel: covers only, both, the record only.
TEST_F(NavigationTest, ViewStyles) {
    app::TMainF& f = StartKnown();
    f.GoToRow(2);
    const struct {
        QToolButton* button;
        int style;
        bool covers, display;
        const char* shot;
    } styles[] = {
        {f.StyleCoversBtn, 0, true, false, "MainWindow_Style0_Covers"},
        {f.StyleBothBtn, 1, true, true, "MainWindow_Style1_Both"},
        {f.StyleViewBtn, 2, false, true, "MainWindow_Style2_Record"},
    };
    for (const auto& s : styles) {
        SCOPED_TRACE(s.style);
        s.button->click();
        QApplication::processEvents();
        EXPECT_EQ(f.ViewStyle(), s.style);
        EXPECT_EQ(f.Covers->isVisible(), s.covers);
        EXPECT_EQ(f.Display->isVisible(), s.display);
        EXPECT_EQ(dm->ConfigTable().FieldByName("form_style")->AsInteger(), s.style);
        SaveScreenshot(f, s.shot);
    }
    // The strip's height as the splitter leaves it is kept.
    f.StyleBothBtn->click();
    emit f.CoverSplitter->splitterMoved(180, 1);
    EXPECT_EQ(dm->ConfigTable().FieldByName("form_spacer")->AsInteger(), 180);
}

} // namespace
} // namespace zam::test
