// The dialogs "Sync Rillnet" and "Choose correct data" against the tests' MariaDB server: the run
// in a chosen mode with its progress and log, a conflict put to the user with both records and
// the field marked, and the conflict dialog's answers.
#include "app/gui/RillnetSyncForm.h"

#include "app/core/DataFiles.h"
#include "tests/app/core/OnlineTestFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/HttpServer.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zam::test {
namespace {

using namespace zam::app;

using TValues = std::map<std::string, std::string>;

// The dialogs mark a field through its palette's Base role, which is the background of an edit, so
// the tests read the mark from there.
QColor BaseColour(const QWidget* w) {
    return w->palette().color(QPalette::Base);
}

class RillnetSyncFormTest : public OnlineTest {
protected:
    // StartOnline can skip the test, but a skip returns only from the function that raised it.
    // SetUp therefore has to stop by itself before it touches the ini and the collection.
    void SetUp() override {
        StartOnline(TService::Rillnet);
        if (IsSkipped())
            return;
        ini = RillnetIni();
        // The folder has to exist first, since the settings file is opened inside it.
        EnsureDataFolder(dir.Path);
        data.OpenSettings(dir.Path / "ZAM.DAT");
        OpenEmptyCollection();
    }
    // A skipped SetUp returns before OpenSettings, so the settings are closed only if they were
    // opened.
    void TearDown() override {
        OnlineTest::TearDown();
        if (data.SettingsOpen())
            data.CloseSettings();
    }

    // A local record linked to a new online record; both "1" disc, 12", STEREO unless given.
    struct TPair {
        int Id;
        // The online record's own number, which the local record keeps as text in RNKey and
        // OnlineValue looks up as intcat.
        int64_t Key;
    };
    TPair Pair(TValues local, std::map<std::string, TOnlineValue> remote) {
        // emplace leaves a key that is already there, so a value given by the test wins over the
        // default.
        for (const auto& [f, v] : TValues{{"records", "1"}, {"size", "12\""}, {"audio", "STEREO"}})
            local.emplace(f, v);
        // The online side holds the same facts in another form: "12" stands against the local 12",
        // and 2 against STEREO. These defaults therefore add no lines to the expected logs.
        remote.emplace("size", std::string("12"));
        remote.emplace("audio", int64_t{2});
        // Names, marks and params grow in step, in the map's sorted order. A remote title with the
        // two defaults gives "added, audio, size, title" and "CURRENT_TIMESTAMP, ?, ?, ?".
        std::string columns = "added", marks = "CURRENT_TIMESTAMP";
        std::vector<TOnlineValue> params;
        for (const auto& [c, v] : remote) {
            columns += ", " + c;
            marks += ", ?";
            params.push_back(v);
        }
        db.Execute("INSERT INTO records (" + columns + ") VALUES (" + marks + ")", params);
        // Read straight after the insert, as a later insert on the same connection would replace
        // it.
        const int64_t key = int64_t(db.LastInsertId());
        local["RNKey"] = std::to_string(key);
        TEasyTable& t = data.RecordsTable();
        t.Open();
        t.Append();
        for (const auto& [f, v] : local)
            t.FieldByName(f)->SetAsString(v);
        t.Post();
        // The test never sets the id, so it is read back after Post, while the table still stands
        // on the new record.
        const int id = t.FieldByName("id")->AsInteger();
        t.Close();
        return {id, key};
    }
    // The record must exist, because the first cell of the first row is taken without a check.
    std::string OnlineValue(int64_t key, const std::string& column) {
        return copy->Select("SELECT " + column + " FROM " + Rillnet("records") +
                            " WHERE intcat = " + std::to_string(key))[0][0];
    }
    // An empty edit gives one empty line, not an empty list, so an empty log is better compared
    // through toPlainText.
    static std::vector<std::string> Lines(const QPlainTextEdit& edit) {
        std::vector<std::string> lines;
        for (const QString& line : edit.toPlainText().split('\n'))
            lines.push_back(line.toStdString());
        return lines;
    }

    TTestDialogs dialogs;
    // A fixed date keeps a run independent of the day on which the tests are started.
    TFixedClock clock{EncodeDate(2026, 12, 16)};
    TZamIni ini;
};

// "Always use remote data": the run shows its progress and the record it works on, and the log
// lists the conflict and the local changes in their places.
TEST_F(RillnetSyncFormTest, ARunInAModeShowsItsProgressAndLog) {
    {
        // The collection is still empty here. A run without linked records counts as a success and
        // says so in the edit; the block ends this form before the pairs are made.
        TRillnetSyncF form(data, dialogs, ini, clock);
        EXPECT_TRUE(form.Sync());
        EXPECT_EQ(form.CurrentEdit->text(), "No entry of the collection is linked with Rillnet.");
    }
    // The titles differ and both are filled, which makes a conflict; the equal cat must leave no
    // line.
    const TPair blue =
        Pair({{"title", "Blue"}, {"cat", "BL 1"}}, {{"title", std::string("Blues")}, {"cat", std::string("BL 1")}});
    // Only the online side has a label, so it is taken over without a conflict.
    const TPair lake =
        Pair({{"title", "Lake"}, {"cat", "LK 2"}},
             {{"title", std::string("Lake")}, {"cat", std::string("LK 2")}, {"label", std::string("Lakeside")}});
    TRillnetSyncF form(data, dialogs, ini, clock);
    EXPECT_EQ(form.windowTitle(), "Sync Rillnet");
    EXPECT_TRUE(form.AskMode->isChecked());
    form.show();
    form.RemoteMode->click();
    EXPECT_EQ(form.Mode(), TConflictMode::UseRemote);
    form.SyncBtn->click();

    // Blue gives two lines, the conflict and the change that settles it; Lake gives only its
    // change.
    const std::vector<std::string> expected = {"Conflict \"title\":Local: Blue<> Remote: Blues",
                                               "Local: records, " + std::to_string(blue.Id) + ", title, Blues",
                                               "Local: records, " + std::to_string(lake.Id) + ", label, Lakeside"};
    EXPECT_EQ(Lines(*form.Working), expected);
    EXPECT_EQ(std::vector<std::string>(form.Log().Lines().begin(), form.Log().Lines().end()), expected);
    // One step for each linked record, and the last record worked on stays in CurrentEdit.
    EXPECT_EQ(form.Progress->maximum(), 2);
    EXPECT_EQ(form.Progress->value(), 2);
    EXPECT_EQ(form.CurrentEdit->text().toStdString(), std::to_string(lake.Id) + ": Lake (LK 2)");
    EXPECT_TRUE(form.ModeGroup->isEnabled());
    EXPECT_TRUE(form.SyncBtn->isEnabled());
    // Blue's title and Lake's label; the conflict line itself is no change.
    EXPECT_EQ(form.Result().LocalChanges, 2u);
    SaveScreenshot(form, "RillnetSyncForm_Finished");

    // A second run starts with an empty log and finds both sides in step.
    form.SyncBtn->click();
    // The first run wrote both online values into the collection, so nothing differs now. The
    // records are still counted as visited.
    EXPECT_EQ(form.Working->toPlainText(), "");
    EXPECT_EQ(form.Result().Records, 2u);
}

// "Ask": the conflict dialog shows both records with the pair of the field in conflict marked
// (the year's for "released"), the mode cannot be changed meanwhile, and the answer is applied.
TEST_F(RillnetSyncFormTest, AConflictIsPutToTheUserWithBothRecords) {
    // Three fields differ: released is filled on both sides and conflicts, label is filled only
    // online, and RI is set only locally.
    const TPair p = Pair({{"title", "Harvest"}, {"cat", "HA 1"}, {"released", "1971"}, {"RI", "1"}},
                         {{"title", std::string("Harvest")},
                          {"cat", std::string("HA 1")},
                          {"released", std::string("1972")},
                          {"label", std::string("Reprise")}});
    TRillnetSyncF form(data, dialogs, ini, clock);
    bool asked = false;
    // Registered before the click, because the click on SyncBtn returns only once the dialog has
    // been answered. That also keeps the captured locals alive while the handler runs.
    WhenModalShown([&](QWidget& modal) {
        asked = true;
        auto* dialog = qobject_cast<QDialog*>(&modal);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(modal.windowTitle(), "Choose correct data");
        EXPECT_FALSE(form.ModeGroup->isEnabled());
        EXPECT_FALSE(form.FinishBtn->isEnabled());
        auto edit = [&](const char* name) { return modal.findChild<QLineEdit*>(name); };
        auto* localRI = modal.findChild<QCheckBox*>("LRI");
        auto* remoteRI = modal.findChild<QCheckBox*>("RRI");
        auto* choose = modal.findChild<QPushButton*>("ChooseLocalBtn");
        if (!edit("LYear") || !edit("RYear") || !edit("LTitle") || !edit("LLabel") || !edit("RSize") ||
            !edit("RAudio") || !localRI || !remoteRI || !choose) {
            ADD_FAILURE() << "a control of the conflict dialog is missing";
            // Without an answer the modal dialog would stay open and the test would never get past
            // the click.
            dialog->done(0);
            return;
        }
        EXPECT_EQ(edit("LYear")->text(), "1971");
        EXPECT_EQ(edit("RYear")->text(), "1972");
        EXPECT_EQ(BaseColour(edit("LYear")), QColor(255, 128, 128));
        EXPECT_EQ(BaseColour(edit("RYear")), QColor(255, 128, 128));
        // A field without a conflict shows that only the pair in question is marked.
        EXPECT_EQ(BaseColour(edit("LTitle")), QColor(Qt::white));
        // The local label was already filled in from Rillnet (no conflict) before the question.
        EXPECT_EQ(edit("LLabel")->text(), "Reprise");
        // The online values "12" and 2 appear in the collection's own form, so both sides can be
        // compared by eye.
        EXPECT_EQ(edit("RSize")->text(), "12\"");
        EXPECT_EQ(edit("RAudio")->text(), "STEREO");
        EXPECT_TRUE(localRI->isChecked());
        EXPECT_FALSE(remoteRI->isChecked());
        SaveScreenshot(modal, "CompRecordsForm_Released");
        choose->click();
    });
    form.SyncBtn->click();
    // Without this check a dialog that never opened would silently skip every expectation in the
    // handler.
    EXPECT_TRUE(asked);
    // The local year was chosen, so it must have reached the online record itself, not just the
    // log.
    EXPECT_EQ(OnlineValue(p.Key, "released"), "1971");
    // The log is grouped, not in order of time: changes to the remote side, then conflicts, then
    // changes to the local side. The label was filled in before the question and still comes last.
    EXPECT_EQ(Lines(*form.Working),
              (std::vector<std::string>{"Remote: records, " + std::to_string(p.Key) + ", released, 1971",
                                        "Conflict \"released\":Local: 1971<> Remote: 1972",
                                        "Local: records, " + std::to_string(p.Id) + ", label, Reprise"}));
    SaveScreenshot(form, "RillnetSyncForm_Asked");
}

// A Rillnet that cannot be reached is reported without its password; the dialog can run again.
TEST_F(RillnetSyncFormTest, ARillnetThatCannotBeReachedIsReported) {
    // The ini is changed before the form is built from it, and a port nobody listens on makes the
    // connection fail while the server keeps running.
    ini.RillnetPort = std::to_string(UnusedPort());
    ini.RillnetPassword = "Hidden-4711";
    dialogs.ExpectMessage(TMessageKind::Error, "Cannot connect to the online database");
    TRillnetSyncF form(data, dialogs, ini, clock);
    EXPECT_FALSE(form.Sync());
    EXPECT_TRUE(dialogs.AllAnswered());
    ASSERT_FALSE(dialogs.Asked().empty());
    // The password must appear neither in the message nor in the log; a failed search gives npos
    // for the one and -1 for the other.
    EXPECT_EQ(dialogs.Asked().back().Text.find("Hidden-4711"), std::string::npos);
    EXPECT_EQ(form.Working->toPlainText().indexOf("Hidden-4711"), -1);
    EXPECT_TRUE(form.Working->toPlainText().startsWith("Stopped: "));
    EXPECT_TRUE(form.SyncBtn->isEnabled());
    EXPECT_TRUE(form.ModeGroup->isEnabled());
}

// The conflict dialog's answers, closing it skips; once hidden, no control stays marked.
TEST(CompRecordsFormTest, EachButtonGivesItsAnswer) {
    // Built by hand, so this test needs no server. Only title is named as the field in conflict;
    // size is equal on both sides and serves as the counter-check.
    TSyncConflict conflict;
    conflict.Field = "title";
    conflict.Local = "Blue";
    conflict.Remote = "Blues";
    conflict.LocalRecord = {{"title", "Blue"}, {"size", "7\""}, {"CV", "1"}};
    conflict.RemoteRecord = {{"title", "Blues"}, {"size", "7\""}, {"CV", "0"}};
    const struct {
        const char* Button; // none: the dialog is closed with Esc
        TConflictChoice Choice;
    } cases[] = {{"ChooseLocalBtn", TConflictChoice::Local},
                 {"ChooseRemoteBtn", TConflictChoice::Remote},
                 {"SkipBtn", TConflictChoice::Skip},
                 {nullptr, TConflictChoice::Skip}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Button ? c.Button : "Esc");
        TCompRecordsF form;
        WhenModalShown([&](QWidget& modal) {
            if (c.Button) {
                modal.findChild<QPushButton*>(c.Button)->click();
            } else {
                // QDialog turns Esc into a rejection, which has to give the same answer as
                // SkipBtn, so that closing the dialog chooses neither side.
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&modal, &esc);
            }
        });
        // Ask returns only after the handler above has answered, so the dialog is already hidden
        // when the colours are read.
        EXPECT_EQ(form.Ask(conflict), c.Choice);
        EXPECT_EQ(BaseColour(form.LocalControl("title")), QColor(Qt::white));
        EXPECT_EQ(BaseColour(form.RemoteControl("title")), QColor(Qt::white));
    }

    // Every shown field has its pair of controls, named after it ("released": the year's).
    TCompRecordsF form;
    for (const std::string& field : SyncShownFields()) {
        SCOPED_TRACE(field);
        // Stops the test here, as both pointers are used in the lines below.
        ASSERT_TRUE(form.LocalControl(field) && form.RemoteControl(field));
        const QString name = field == "released" ? "Year" : QString::fromStdString(field);
        // The case is ignored because field names are written differently from control names:
        // "title" belongs to "LTitle". A result of 0 means equal.
        EXPECT_EQ(form.LocalControl(field)->objectName().compare("L" + name, Qt::CaseInsensitive), 0);
        EXPECT_EQ(form.RemoteControl(field)->objectName().compare("R" + name, Qt::CaseInsensitive), 0);
    }
    // Show fills in and marks the controls without waiting for an answer, so they can be read
    // directly, without a handler.
    form.Show(conflict);
    EXPECT_EQ(qobject_cast<QLineEdit*>(form.RemoteControl("title"))->text(), "Blues");
    // "1" checks the box and "0" leaves it empty. CV differs here too, yet only the field named in
    // the conflict decides what is marked.
    EXPECT_TRUE(qobject_cast<QCheckBox*>(form.LocalControl("CV"))->isChecked());
    EXPECT_FALSE(qobject_cast<QCheckBox*>(form.RemoteControl("CV"))->isChecked());
    EXPECT_EQ(BaseColour(form.LocalControl("title")), QColor(255, 128, 128));
    EXPECT_EQ(BaseColour(form.LocalControl("size")), QColor(Qt::white));
}

} // namespace
} // namespace zam::test
