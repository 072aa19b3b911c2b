// The commands of the menu "Collection" in the main window: a new collection becomes the one
// shown and worked on, names that cannot be taken are asked for again, a failed create leaves
// the open collection as it was, delete asks first and refuses the open collection, open and
// close, and the configuration dialog.
#include "tests/app/gui/MainFormTestFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"

#include "app/core/Collections.h"
#include "app/core/DataFolder.h"

#include <QCheckBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace zam::test {
namespace {

namespace fs = std::filesystem;
using app::TMessageKind;

class CollectionCommandsTest : public MainWindowTest {
protected:
    // The state the window shows and the collection its data module works on.
    struct TShown {
        bool shown;
        std::string caption;
        std::string name;
        fs::path file;
    };
    TShown State() const {
        return {form->CollectionShown(), form->windowTitle().toStdString(), form->CollectionName, dm->CollectionFile()};
    }
    std::string Setting(const char* Field) { return dm->ConfigTable().FieldByName(Field)->AsString(); }
    void SetSetting(const char* Field, const std::string& Value) {
        dm->ConfigTable().Edit();
        dm->ConfigTable().FieldByName(Field)->SetAsString(Value);
        dm->ConfigTable().Post();
    }
};

void ExpectState(const auto& Actual, bool Shown, const std::string& Caption, const std::string& Name,
                 const fs::path& File) {
    EXPECT_EQ(Actual.shown, Shown);
    EXPECT_EQ(Actual.caption, Caption);
    EXPECT_EQ(Actual.name, Name);
    EXPECT_EQ(Actual.file, File);
}

// "Create ..." with "Jazz": the empty name is asked for again with the program's message, then
// the new collection is made, opened and shown, and a record written through the data module
// goes into its file.
TEST_F(CollectionCommandsTest, CreateOpensTheNewCollection) {
    app::TMainF& f = Start();
    ASSERT_TRUE(f.CollectionShown());
    const fs::path jazz = home.Path / "Jazz.edb";
    dialogs.AnswerText("", "Name of the new collection")
        .ExpectMessage(TMessageKind::Error, app::kMissingCollectionNameText)
        .AnswerText("Jazz", "Name of the new collection")
        .ExpectMessage(TMessageKind::Information, app::kCollectionCreatedText);
    f.CreateCollection->trigger();
    EXPECT_TRUE(dialogs.AllAnswered());
    ExpectState(State(), true, "ZAM: Jazz.edb", "Jazz", jazz);
    EXPECT_TRUE(RecordRows().empty());
    EXPECT_GT(f.IndexBox->count(), 0) << "the layouts came along";
    EXPECT_TRUE(fs::is_directory(home.Path / "pictures" / "Jazz"));
    EXPECT_EQ(Setting("db_reopen_path_1"), jazz.string());
    EXPECT_TRUE(f.AddBtn->isEnabled());

    TEasyQuery& q = dm->EasyQuery();
    q.SetSQL("INSERT INTO records (title) VALUES ('Kind of Blue')");
    q.ExecSQL();
    f.ReloadRecordList();
    EXPECT_EQ(RecordRows().size(), 1u);
    f.CloseBtn->click();
    EXPECT_EQ(Select(jazz, "SELECT title FROM records"), std::vector<std::string>{"Kind of Blue"});
    EXPECT_EQ(Select(Sample(), "SELECT COUNT(*) FROM records WHERE title = 'Kind of Blue'"),
              std::vector<std::string>{"0"});

    // Without a collection open, the new one is opened all the same.
    dialogs.AnswerText("Soul", "New collection").ExpectMessage(TMessageKind::Information, app::kCollectionCreatedText);
    f.CreateCollection->trigger();
    EXPECT_TRUE(dialogs.AllAnswered());
    ExpectState(State(), true, "ZAM: Soul.edb", "Soul", home.Path / "Soul.edb");
    EXPECT_TRUE(f.CloseBtn->isEnabled());
    EXPECT_FALSE(f.OpenBtn->isEnabled());
    EXPECT_TRUE(f.Liste->isVisible());
}

// Names that cannot be taken are told and asked for again; a cancel then leaves the window on
// the collection it showed, which is also the one the data module works on.
TEST_F(CollectionCommandsTest, RefusedNamesAndCancelKeepTheOpenCollection) {
    app::TMainF& f = Start();
    const fs::path sample = Sample();
    const auto sampleBytes = fs::file_size(sample);
    const struct {
        const char* name;
        TMessageKind kind;
        const char* told;
    } refused[] = {
        {"Sample", TMessageKind::Warning, "exists already"},
        {"../Outside", TMessageKind::Error, "cannot be the name of a collection"},
        {"..", TMessageKind::Error, "cannot be the name of a collection"},
        {"   ", TMessageKind::Error, app::kMissingCollectionNameText},
    };
    for (const auto& r : refused)
        dialogs.AnswerText(r.name, "New collection").ExpectMessage(r.kind, r.told);
    dialogs.AnswerText(std::nullopt, "New collection");
    f.CreateCollection->trigger();
    EXPECT_TRUE(dialogs.AllAnswered());
    ExpectState(State(), true, "ZAM: Sample.edb", "Sample", sample);
    EXPECT_EQ(fs::file_size(sample), sampleBytes);
    EXPECT_FALSE(fs::exists(home.Path.parent_path() / "Outside.edb"));
    EXPECT_FALSE(RecordRows().empty());
}

// A create that fails (the picture folder cannot be made) tells so and stays on the open
// collection: list, caption and data module alike, and no file of the new name is left.
TEST_F(CollectionCommandsTest, FailedCreateStaysOnTheOpenCollection) {
    app::TMainF& f = Start();
    const fs::path blocked = home.Path / "blocked";
    std::ofstream(blocked) << "a file where the picture folder would go";
    SetSetting("path_images", blocked.string() + "/");
    const std::vector<int> rows = RecordRows();
    dialogs.AnswerText("Jazz", "New collection").ExpectMessage(TMessageKind::Error, app::kCollectionNotCreatedText);
    f.CreateCollection->trigger();
    EXPECT_TRUE(dialogs.AllAnswered());
    ExpectState(State(), true, "ZAM: Sample.edb", "Sample", Sample());
    EXPECT_EQ(RecordRows(), rows);
    EXPECT_FALSE(fs::exists(home.Path / "Jazz.edb"));
    EXPECT_EQ(Setting("db_reopen_path_1"), Sample().string());
}

// "Delete ..." refuses the open collection, refuses a file that is no collection, asks before
// it deletes, and a "No" keeps everything.
TEST_F(CollectionCommandsTest, DeleteAsksAndRefusesTheOpenCollection) {
    app::TMainF& f = Start();
    dialogs.AnswerText("Jazz", "New collection").ExpectMessage(TMessageKind::Information, app::kCollectionCreatedText);
    f.CreateCollection->trigger();
    const fs::path jazz = home.Path / "Jazz.edb";
    ASSERT_EQ(dm->CollectionFile(), jazz);
    const fs::path notes = home.Path / "Notes.edb";
    std::ofstream(notes) << "shopping list";

    dialogs.AnswerOpenFile(jazz, "Delete").ExpectMessage(TMessageKind::Warning, "Close it before deleting it");
    f.DeleteCollection->trigger();
    EXPECT_TRUE(fs::exists(jazz));

    dialogs.AnswerOpenFile(notes, "Delete").ExpectMessage(TMessageKind::Error, "is no collection");
    f.DeleteCollection->trigger();
    EXPECT_TRUE(fs::exists(notes));

    dialogs.AnswerOpenFile(std::nullopt, "Delete");
    f.DeleteCollection->trigger();

    f.CloseBtn->click();
    dialogs.AnswerOpenFile(jazz, "Delete").AnswerYesNo(false, "\"Jazz\" with its 0 records and 0 cover pictures");
    f.DeleteCollection->trigger();
    EXPECT_TRUE(fs::exists(jazz));

    dialogs.AnswerOpenFile(jazz, "Delete")
        .AnswerYesNo(true, "Delete the collection \"Jazz\"")
        .ExpectMessage(TMessageKind::Information, "\"Jazz\" was deleted");
    f.DeleteCollection->trigger();
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_FALSE(fs::exists(jazz));
    EXPECT_TRUE(Setting("db_reopen_path_1").empty()) << "the start does not look for it";
    EXPECT_TRUE(fs::exists(Sample()));
}

// A cancelled "Open ..." does nothing, also after a file was chosen before: no collection is
// opened again.
TEST_F(CollectionCommandsTest, CancelledOpenDoesNothing) {
    app::TMainF& f = Start();
    f.CloseBtn->click();
    dialogs.AnswerOpenFile(Sample(), "Open");
    f.OpenBtn->click();
    ASSERT_TRUE(f.CollectionShown());
    f.CloseBtn->click();
    dialogs.AnswerOpenFile(std::nullopt, "Open");
    f.OpenBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    ExpectState(State(), false, "ZAM", "", fs::path());
    EXPECT_TRUE(f.OpenBtn->isEnabled());
    EXPECT_FALSE(f.CloseBtn->isEnabled());
}

// "Configuration ..." shows the dialog over the window; "Save" keeps the settings row's change.
TEST_F(CollectionCommandsTest, ConfigurationOpensItsDialog) {
    app::TMainF& f = Start();
    const std::string before = Setting("opt_resizecover");
    std::string shown;
    WhenModalShown([&shown](QWidget& w) {
        shown = w.objectName().toStdString();
        w.findChild<QCheckBox*>("ResizeCover")->click();
        w.findChild<QPushButton*>("SaveBtn")->click();
    });
    f.Configuration->trigger();
    EXPECT_EQ(shown, "ConfigF");
    EXPECT_EQ(Setting("opt_resizecover"), before == "1" ? "0" : "1");
}

} // namespace
} // namespace zam::test
