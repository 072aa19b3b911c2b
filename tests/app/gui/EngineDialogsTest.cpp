// The engine's questions and progress as the program shows them: the table password
// prompt during a repair, the index-build window during an index build, and the rules of
// the window's progress bar.
#include "app/gui/EngineDialogs.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zam::app {
namespace {

using test::TEngineRun;

// Installs a program's engine interface for the test's time.
template <class T>
struct TInstalled {
    // UI has been moved from by the time the body runs, so the member Interface is what gets
    // installed.
    explicit TInstalled(std::shared_ptr<T> UI) : Interface(std::move(UI)) { SetEngineUserInterface(Interface); }
    // The body runs before the member is released, so the engine is detached from the interface
    // before this holder lets go of it, and the next test starts with none installed.
    ~TInstalled() { SetEngineUserInterface(nullptr); }
    std::shared_ptr<T> Interface;
};

TEST(TETGauge, ProgressCaptionAndLimits) {
    TTETGauge gauge;
    EXPECT_EQ(gauge.Caption().toStdString(), "TETGauge");
    EXPECT_EQ(gauge.FilledWidth(), 0);
    // The steps run in order on one gauge, and each row expects the state left by the rows before
    // it. Percent is the progress between Min and Max, rounded: with Min 1 and Max 100, 37 gives
    // 36 * 100 / 99 = 36; with Max 50, 49 gives 48 * 100 / 49 = 98. A progress above Max is
    // ignored, not clamped, and so are a Max below Min and a Min equal to Max. An accepted limit
    // moves a progress that falls outside it.
    const struct {
        const char* step;
        std::function<void(TTETGauge&)> act;
        int progress;
        const char* caption;
        int percent;
    } steps[] = {
        {"0 is below Min", [](TTETGauge& g) { g.SetProgress(0); }, 1, "TETGauge", 0},
        {"37", [](TTETGauge& g) { g.SetProgress(37); }, 37, "37/100", 36},
        {"above Max", [](TTETGauge& g) { g.SetProgress(101); }, 37, "37/100", 36},
        {"100 fills the bar", [](TTETGauge& g) { g.SetProgress(100); }, 100, "100/100", 100},
        {"inc at Max", [](TTETGauge& g) { g.inc(); }, 100, "100/100", 100},
        {"Max below Min", [](TTETGauge& g) { g.SetMax(0); }, 100, "100/100", 100},
        {"Min to Max", [](TTETGauge& g) { g.SetMin(100); }, 100, "100/100", 100},
        {"Max lowers the progress", [](TTETGauge& g) { g.SetMax(50); }, 50, "100/100", 100},
        {"Autocaption renews the caption", [](TTETGauge& g) { g.SetAutocaption(true); }, 50, "50/50", 100},
        {"dec", [](TTETGauge& g) { g.dec(); }, 49, "49/50", 98},
        {"Max with Autocaption", [](TTETGauge& g) { g.SetMax(200); }, 49, "49/200", 24},
        {"Min raises the progress", [](TTETGauge& g) { g.SetMin(60); }, 60, "49/200", 0},
        {"Caption", [](TTETGauge& g) { g.SetCaption("half"); }, 60, "half", 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.act(gauge);
        EXPECT_EQ(gauge.Progress(), s.progress);
        EXPECT_EQ(gauge.Caption().toStdString(), s.caption);
        EXPECT_EQ(gauge.Percent(), s.percent);
    }
    // The steps end with Min 60, Max 200 and progress 60, so the range is put back before filling
    // the bar. A full bar is three pixels narrower than the widget.
    gauge.SetMin(1);
    gauge.SetMax(100);
    gauge.SetProgress(100);
    EXPECT_EQ(gauge.FilledWidth(), gauge.width() - 3);
}

TEST(TETGauge, MulDivRoundsHalfAwayFromZero) {
    // Halves move away from zero for either sign: 128 * 35 / 256 = 17.5 gives 18, and 7 * 3 / -2 =
    // -10.5 gives -11. A zero divisor gives -1 instead of a division error.
    const struct {
        int a, b, c, expected;
    } cases[] = {{1, 1, 2, 1}, {-1, 1, 2, -1}, {255, 35, 256, 35}, {128, 35, 256, 18}, {7, 3, -2, -11}, {5, 5, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

// Gives each test its own database in a temporary folder. Tables reach it by the name "Vault", not
// through the database member, so that name must stay the same in the constructor, MakeRecords and
// the tests.
class EngineDialogs : public ::testing::Test {
protected:
    EngineDialogs() {
        database.SetDatabaseName("Vault");
        database.SetDatabaseFileName(dir / "Vault.edb");
        database.CreateDatabase();
    }
    // The body runs before the members are destroyed, so the database is closed while the engine
    // and the folder still exist.
    ~EngineDialogs() override { database.Close(); }

    // Creates the table "records" with Count rows and closes it again. A non-empty password makes
    // it enciphered, and both settings are made before CreateTable. Only the title is filled in,
    // since id is an auto-increment field.
    void MakeRecords(int Count, const std::string& Password = {}) {
        TEasyTable t;
        t.SetDatabaseName("Vault");
        t.SetTableName("records");
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("title", ftString, 80);
        t.SetEncrypted(!Password.empty());
        t.SetPassword(Password);
        t.CreateTable();
        t.Open();
        for (int i = 0; i < Count; ++i) {
            t.Append();
            // 7919 is a prime that divides neither 20 nor 3000, so each number from 0 to Count - 1
            // comes up once, out of ascending order: with 3000 rows the titles start 0, 1919, 838.
            // The product is an int, so a Count above roughly 271,000 would overflow it.
            t.FieldByName("title")->SetAsString("Title " + std::to_string((i * 7919) % Count));
            t.Post();
        }
        t.Close();
    }

    // The order of declaration matters: the folder and the engine are built before the database
    // that uses them, and destroyed after it.
    test::TTempFolder dir;
    TEngineRun engine;
    TEasyDatabase database;
    test::TTestDialogs dialogs;
};

// A repair meets an enciphered table whose password it does not know: the prompt names
// the table; a wrong password asks again, the right one repairs, Cancel ends the repair.
TEST_F(EngineDialogs, RepairAsksForTheTablePassword) {
    MakeRecords(20, "secret");
    database.Close();
    TInstalled installed(std::make_shared<TQtEngineUserInterface>(dialogs));

    const struct {
        std::vector<std::string> answers; // typed and confirmed in turn; "" ends with Cancel
        bool repaired;
    } cases[] = {
        {{"secret"}, true},
        {{"wrong", "secret"}, true},
        {{""}, false},
        {{"wrong", ""}, false},
    };
    // Kept outside the loop so that the picture is taken once over all cases, at the first prompt
    // that gets a typed password.
    bool shot = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.size());
        std::vector<std::string> names;
        size_t asked = 0;
        // Declared as std::function rather than auto because the body calls answerNext itself.
        // Everything is captured by reference, which works because the prompts appear during
        // RepairDatabase, within the same round of the loop.
        std::function<void()> answerNext = [&] {
            test::WhenModalShown([&](QWidget& modal) {
                auto* dialog = qobject_cast<QDialog*>(&modal);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->windowTitle().toStdString(), "Table authentication");
                auto* name = dialog->findChild<QLabel*>("lbName");
                auto* pass = dialog->findChild<QLineEdit*>("Pass");
                ASSERT_TRUE(name && pass);
                names.push_back(name->text().toStdString());
                EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
                EXPECT_TRUE(pass->text().isEmpty()) << "the prompt starts empty";
                // Checked before the answers are indexed, so a surplus prompt fails the test
                // instead of reading past the end of the list.
                ASSERT_LT(asked, c.answers.size()) << "asked once more than answered";
                const std::string answer = c.answers[asked++];
                if (answer.empty()) {
                    // Cancel ends the repair, so this path returns without preparing for another
                    // prompt.
                    QTest::mouseClick(dialog->findChild<QPushButton*>("cbCancel"), Qt::LeftButton);
                    return;
                }
                QTest::keyClicks(pass, QString::fromStdString(answer));
                if (!shot) {
                    test::SaveScreenshot(*dialog, "EngineDialogs_TableAuthentication");
                    shot = true;
                }
                // The next handler must be ready before Return is pressed, because a wrong
                // password brings up the next prompt from inside RepairDatabase, where the test
                // has no other chance to act. For "wrong", "secret", asked is 1 at the first
                // prompt, so another handler is set; at the second it is 2 and none is.
                if (asked < c.answers.size())
                    answerNext();
                QTest::keyClick(pass, Qt::Key_Return); // the default button, OK
            });
        };
        answerNext();
        std::string log;
        EXPECT_EQ(database.RepairDatabase(log, false), c.repaired) << log;
        // Fewer prompts than answers would leave asked short, so this catches a repair that gives
        // up early. The next check expects the quoted table name once per prompt.
        EXPECT_EQ(asked, c.answers.size());
        EXPECT_EQ(names, std::vector<std::string>(c.answers.size(), "\"records\""));
        if (!c.repaired) {
            EXPECT_NE(log.find("RepairDatabase cancelled"), std::string::npos) << log;
        }
    }

    // The records are all there after the repairs.
    TEasyTable t;
    t.SetDatabaseName("Vault");
    t.SetTableName("records");
    // Given before Open, so that no prompt is needed. The last two repairs were cancelled, so the
    // count also shows that a cancelled repair loses no records.
    t.SetPassword("secret");
    t.Open();
    EXPECT_EQ(t.RecordCount(), 20);
    t.Close();
}

// The engine's messages go to the program's message boxes with their kind.
TEST_F(EngineDialogs, MessagesGoThroughTheProgramsDialogs) {
    TInstalled installed(std::make_shared<TQtEngineUserInterface>(dialogs));
    // The expectations are met in the order given, each by kind and by a fragment of the message.
    dialogs.ExpectMessage(TMessageKind::Warning, "index is damaged").ExpectMessage(TMessageKind::Error, "failed");
    EngineShowMessage("The index is damaged.", TEngineMessageKind::Warning);
    EngineShowMessage("The repair failed.", TEngineMessageKind::Error);
    EXPECT_TRUE(dialogs.AllAnswered());
}

// A question from another thread than the windows' is declined without a window.
TEST_F(EngineDialogs, QuestionsFromAnotherThreadAreDeclined) {
    TInstalled installed(std::make_shared<TQtEngineUserInterface>(dialogs));
    // Both variables start with values that a declined question must change or keep: true has to
    // become false, and the password has to stay untouched.
    bool answered = true;
    std::string password = "kept";
    // Joining at once makes the captured locals safe to read below. It also blocks the windows'
    // thread, so a question that waited for that thread to show a prompt would never return.
    std::thread([&] { answered = EngineAskTablePassword("\"records\"", password); }).join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(password, "kept");
}

// An index added to an open table is built under the index-build window: it shows the
// table's name, its progress only rises, reaches 100, and the window closes.
TEST_F(EngineDialogs, IndexBuildShowsItsProgressWindow) {
    // Records what the window shows while the index is being built, because the form is gone by
    // the time AddIndex returns. Each override calls the base class first, so that the form is
    // read after it has been opened or updated.
    struct TWatched : TQtEngineUserInterface {
        using TQtEngineUserInterface::TQtEngineUserInterface;
        void IndexBuildStarted(const std::string& TableName, int Percent) override {
            TQtEngineUserInterface::IndexBuildStarted(TableName, Percent);
            ++Started;
            Table = IndexBuildForm()->TableLabel()->text().toStdString();
            Visible = IndexBuildForm()->isVisible();
            StartCaption = IndexBuildForm()->Indicator().Caption().toStdString();
            StartPercent = Percent;
            Shown.push_back(IndexBuildForm()->Indicator().Progress());
        }
        void IndexBuildProgress(int Percent) override {
            TQtEngineUserInterface::IndexBuildProgress(Percent);
            TFormBuildIndex* form = IndexBuildForm();
            Shown.push_back(form->Indicator().Progress());
            // Takes one picture, at the first step that shows 40 % or more. Shot then also tells
            // the test that such a step came.
            if (!Shot && form->Indicator().Percent() >= 40) {
                test::SaveScreenshot(*form, "EngineDialogs_BuildingIndexes");
                Shot = true;
            }
        }
        int Started = 0;
        std::string Table;
        bool Visible = false;
        std::string StartCaption;
        int StartPercent = -1;
        bool Shot = false;
        std::vector<int> Shown;
    };
    MakeRecords(3000);
    auto watched = std::make_shared<TWatched>(dialogs);
    TInstalled installed(watched);

    TEasyTable table;
    table.SetDatabaseName("Vault");
    table.SetTableName("records");
    table.Open();
    table.AddIndex("byTitle", "title", 0);
    EXPECT_EQ(watched->Started, 1);
    EXPECT_EQ(watched->Table, "records");
    EXPECT_TRUE(watched->Visible);
    // A build starting at 0 must show "0/100". A fresh gauge set to 0 would keep the caption
    // "TETGauge", as the gauge test shows.
    EXPECT_EQ(watched->StartCaption, std::to_string(watched->StartPercent) + "/100")
        << "the count shows from the start, also at 0 %";
    EXPECT_TRUE(watched->Shot) << "no step showed 40 % or more";
    // Equal neighbours count as sorted, so a repeated percentage is accepted and only a fall
    // fails.
    EXPECT_TRUE(std::is_sorted(watched->Shown.begin(), watched->Shown.end()));
    // The final progress is asked of the interface because there is no longer a form to read it
    // from.
    EXPECT_EQ(watched->LastFinishedProgress(), 100);
    EXPECT_EQ(watched->IndexBuildForm(), nullptr) << "the window is closed";
    table.SetIndexName("byTitle");
    table.First();
    EXPECT_EQ(table.FieldByName("title")->AsString(), "Title 0");
    table.Close();
}

} // namespace
} // namespace zam::app
