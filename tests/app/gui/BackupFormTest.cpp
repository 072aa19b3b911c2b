// The dialog "BackUp and Restore" driven as a person would: the collection files of the
// settings' collection folder, the backup folder chosen, the archives written with the log on
// top, the messages of a run without folder or collection, a failure, and the restore check.
#include "app/gui/BackupForm.h"
#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;

using test::TEngineRun;

// Drives the backup dialog through its buttons, with prepared answers standing in for message
// boxes and file choosers. The fixture builds a settings database and small collection and picture
// files in a temporary folder. The tests then click, and check the log, the archives and the
// folders left on disk. An answer or expected message has to be registered before the click that
// needs it, because the dialog asks during the click. The collection files hold plain text, as
// only their names and bytes matter here.
void WriteFile(const fs::path& File, const std::string& Content) {
    fs::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << Content;
}

// Lists the entries in the order they were stored. An archive that cannot be opened is recorded as
// a failure and gives an empty list: the fatal assertions of the test library cannot be used in a
// function that returns a value.
std::vector<std::string> ArchiveNames(const fs::path& File) {
    std::vector<std::string> names;
    int code = 0;
    zip_t* archive = zip_open(File.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        ADD_FAILURE() << "cannot open " << File;
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    zip_close(archive);
    return names;
}

// A settings database whose collection folder holds two collections, one with pictures;
// the data module has it open; the clock shows 5 March 2011.
class BackupFormTest : public ::testing::Test {
protected:
    BackupFormTest() {
        const fs::path zamDat = home.Path / "ZAM.DAT";
        {
            // The inner block closes the new database and its table before the data module opens
            // the same file below.
            TDatabaseFile file(zamDat, true);
            CreateConfigTable(file.Name());
            TEasyTable config;
            config.SetDatabaseName(file.Name());
            config.SetTableName("config");
            config.Open();
            config.Append();
            // Both folders are stored with a slash at the end.
            config.FieldByName("path_db")->SetAsString((home.Path / "db").string() + "/");
            config.FieldByName("path_images")->SetAsString((home.Path / "pictures").string() + "/");
            config.Post();
            config.Close();
        }
        // One name contains a second dot, to show that only the last ending is cut off. The text
        // file next to them must not be listed as a collection. Each picture folder bears the name
        // of its collection without ".edb".
        WriteFile(home.Path / "db" / "Jazz.edb", "the jazz collection");
        WriteFile(home.Path / "db" / "Rock.old.edb", "the old rock collection");
        WriteFile(home.Path / "db" / "notes.txt", "not a collection");
        WriteFile(home.Path / "pictures" / "Jazz" / "KINBLU_F.jpg", "front cover");
        WriteFile(home.Path / "pictures" / "Rock.old" / "STIFIN_F.jpg", "another cover");
        // The backup folder has to exist beforehand, since a run refuses a missing folder and does
        // not create it.
        fs::create_directories(backups);
        dm.OpenSettings(zamDat);
    }
    ~BackupFormTest() override { dm.CloseSettings(); }

    // Finds a list entry by its exact text, or gives null if it is not listed.
    QListWidgetItem* Entry(TBackUpRestoreF& Form, const std::string& Name) {
        const auto found = Form.BackUpList->findItems(QString::fromStdString(Name), Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }
    // Empty lines are skipped, so a log with nothing in it gives an empty list.
    std::vector<std::string> LogLines(const TBackUpRestoreF& Form) const {
        std::vector<std::string> lines;
        for (const QString& line : Form.LogMemo->toPlainText().split('\n', Qt::SkipEmptyParts))
            lines.push_back(line.toStdString());
        return lines;
    }

    // The order of these members matters. "backups" is built from "home", which must therefore
    // come first; and since members are destroyed in reverse, the temporary folder outlives the
    // engine and the data module that use files in it.
    test::TTempFolder home;
    TEngineRun engine;
    TDataModule dm;
    test::TTestDialogs dialogs;
    TFixedClock clock{EncodeDate(2011, 3, 5) + EncodeTime(10, 30, 0, 0)};
    fs::path backups = home.Path / "backups";
};

TEST_F(BackupFormTest, ShowsTheCollectionFilesAndItsOptions) {
    TBackUpRestoreF form(dm, dialogs, clock);
    form.FillBackUpList();
    EXPECT_EQ(form.windowTitle().toStdString(), "BackUp and Restore");
    std::vector<std::string> listed;
    for (int i = 0; i < form.BackUpList->count(); ++i) {
        listed.push_back(form.BackUpList->item(i)->text().toStdString());
        EXPECT_EQ(form.BackUpList->item(i)->checkState(), Qt::Unchecked);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"Jazz.edb", "Rock.old.edb"}));
    std::vector<std::string> sections;
    // Group boxes without a title are passed over, so only the named sections are compared.
    for (const QGroupBox* box : form.findChildren<QGroupBox*>())
        if (!box->title().isEmpty())
            sections.push_back(box->title().toStdString());
    EXPECT_EQ(sections, (std::vector<std::string>{"BACKUP", "RESTORE", "LOG"}));
    EXPECT_EQ(form.IncPic->text().toStdString(), "Include pictures");
    EXPECT_FALSE(form.IncPic->isChecked());
    EXPECT_EQ(form.AddDate->text().toStdString(), "Add date to filename");
    EXPECT_TRUE(form.AddDate->isChecked());
    EXPECT_EQ(form.OverwriteDatabase->text().toStdString(), "Overwrite database");
    EXPECT_EQ(form.OverwritePictures->text().toStdString(), "Overwrite pictures");
    EXPECT_TRUE(form.LogMemo->isReadOnly());
    test::SaveScreenshot(form, "BackupForm_Shown");
}

// Without a folder, then without a checked collection, the run says what is missing and
// writes nothing; with both, the archive is written and the log shows the run newest first.
TEST_F(BackupFormTest, BackupOfACheckedCollectionWithItsPictures) {
    TBackUpRestoreF form(dm, dialogs, clock);
    form.FillBackUpList();
    // No folder is set and nothing is checked, yet only the message about the folder is expected:
    // the folder is tested first and ends the run.
    dialogs.ExpectMessage(TMessageKind::Information, "Please select path for backup.");
    form.BackupBtn->click();

    dialogs.AnswerFolder(backups, "BackUp directory");
    form.BPathBtn->click();
    EXPECT_EQ(form.BPath->text().toStdString(), backups.string());
    dialogs.ExpectMessage(TMessageKind::Information, "No collection selected.");
    form.BackupBtn->click();
    // Neither of the two refused runs may leave a file behind, and both expected messages must
    // have been shown.
    EXPECT_TRUE(fs::is_empty(backups));
    EXPECT_TRUE(dialogs.AllAnswered());

    ASSERT_NE(Entry(form, "Rock.old.edb"), nullptr);
    Entry(form, "Rock.old.edb")->setCheckState(Qt::Checked);
    form.IncPic->setChecked(true);
    form.BackupBtn->click();
    // The clock's 5 March 2011 becomes "_050311" (day, month, year) behind the name without its
    // last ending. The pictures lie beside the collection file in the archive, without their
    // folder.
    EXPECT_EQ(ArchiveNames(backups / "Rock.old_050311.zip"),
              (std::vector<std::string>{"Rock.old.edb", "STIFIN_F.jpg"}));
    const std::vector<std::string> expectedLog = {"BackUp finished succesfully !", "Processing: STIFIN_F.jpg",
                                                  "Processing: Rock.old.edb", "Saving file..."};
    EXPECT_EQ(LogLines(form), expectedLog);
    // The button must be usable again once the run is over.
    EXPECT_TRUE(form.BackupBtn->isEnabled());
    test::SaveScreenshot(form, "BackupForm_AfterBackup");

    // Both collections without the date: the log of the second run goes on top of the first.
    Entry(form, "Jazz.edb")->setCheckState(Qt::Checked);
    form.AddDate->setChecked(false);
    form.BackupBtn->click();
    EXPECT_EQ(ArchiveNames(backups / "Jazz.zip"), (std::vector<std::string>{"Jazz.edb", "KINBLU_F.jpg"}));
    EXPECT_EQ(ArchiveNames(backups / "Rock.old.zip"), (std::vector<std::string>{"Rock.old.edb", "STIFIN_F.jpg"}));
    const std::vector<std::string> lines = LogLines(form);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "BackUp finished succesfully !");
    EXPECT_EQ(lines[3], "Saving file...");
    EXPECT_EQ(lines[4], "BackUp finished succesfully !");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()), expectedLog);
}

TEST_F(BackupFormTest, AFailureIsShownAsAFailure) {
    TBackUpRestoreF form(dm, dialogs, clock);
    form.FillBackUpList();
    // The path is typed instead of chosen, so it can name a folder that does not exist.
    form.BPath->setText(QString::fromStdString((home.Path / "no such folder").string()));
    Entry(form, "Jazz.edb")->setCheckState(Qt::Checked);
    dialogs.ExpectMessage(TMessageKind::Error, "does not exist");
    form.BackupBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    const std::vector<std::string> lines = LogLines(form);
    ASSERT_FALSE(lines.empty());
    // The failure must be the newest line of the log and name the collection. The line about
    // success must not appear anywhere, or a failed backup could pass for a good one.
    EXPECT_EQ(lines.front().rfind("BackUp of Jazz.edb failed: ", 0), 0u) << lines.front();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "BackUp finished succesfully !"), lines.end());
    // The run must not create the missing folder, and both buttons must work again so that the
    // user can correct the path or leave.
    EXPECT_FALSE(fs::exists(home.Path / "no such folder"));
    EXPECT_TRUE(form.BackupBtn->isEnabled());
    EXPECT_TRUE(form.FinishBtn->isEnabled());
    test::SaveScreenshot(form, "BackupForm_Failure");
}

// Restore checks the file; with one, nothing is changed, and the log says so.
TEST_F(BackupFormTest, RestoreChecksTheFile) {
    TBackUpRestoreF form(dm, dialogs, clock);
    dialogs.ExpectMessage(TMessageKind::Information, "Please file to restore.");
    form.RestoreBtn->click();
    // This file does not exist yet, so a path that leads nowhere gets the same message as an empty
    // one, and neither attempt writes to the log.
    form.RPath->setText(QString::fromStdString((backups / "Jazz.zip").string()));
    dialogs.ExpectMessage(TMessageKind::Information, "Please file to restore.");
    form.RestoreBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_TRUE(LogLines(form).empty());

    // The content is no real archive, which is enough because the file is checked for being there
    // and is not unpacked.
    WriteFile(backups / "Jazz_050311.zip", "an archive");
    dialogs.AnswerOpenFile(backups / "Jazz_050311.zip", "File to restore from:");
    form.RPathBtn->click();
    EXPECT_EQ(form.RPath->text().toStdString(), (backups / "Jazz_050311.zip").string());
    form.RestoreBtn->click();
    EXPECT_EQ(LogLines(form), std::vector<std::string>{"Restoring is not part of this version: nothing was changed."});
    EXPECT_EQ(test::ReadWholeFile((home.Path / "db" / "Jazz.edb").string()), "the jazz collection");
}

// What the main window runs: the list filled anew each time, "Finish" closes with 1.
TEST_F(BackupFormTest, ExecuteListsAnewAndFinishClosesWithOne) {
    // The form is built before "Blues.edb" exists and the test never fills the list itself, so the
    // entry can only come from Execute reading the folder again.
    TBackUpRestoreF form(dm, dialogs, clock);
    WriteFile(home.Path / "db" / "Blues.edb", "blues");
    std::vector<std::string> listed;
    // Registered before Execute, which does not return until the dialog is closed. The list is
    // read while the dialog is showing, and the click on Finish then ends it.
    test::WhenModalShown([&](QWidget& modal) {
        EXPECT_EQ(&modal, &form);
        for (int i = 0; i < form.BackUpList->count(); ++i)
            listed.push_back(form.BackUpList->item(i)->text().toStdString());
        form.FinishBtn->click();
    });
    EXPECT_EQ(form.Execute(), 1);
    EXPECT_EQ(listed, (std::vector<std::string>{"Blues.edb", "Jazz.edb", "Rock.old.edb"}));
}

} // namespace
} // namespace zam::app
