// The dialog "Configuration" driven as a person would: every control shows its setting, "Save"
// keeps what was changed and "Abort" forgets it, the template list with its preview, and the
// folder choosers.
#include "app/gui/ConfigForm.h"

#include "app/core/DataFiles.h"
#include "app/core/DataFolder.h"
#include "app/core/DataModule.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zam::test {
namespace {

namespace fs = std::filesystem;

// The settings of the configuration dialog, field by field.
const std::vector<std::string>& ConfigFields() {
    // Only the fields named here are read and compared by the tests' snapshots; a change to
    // another setting would go unnoticed.
    static const std::vector<std::string> fields{"opt_movecover", "opt_resizecover", "view_alpha",
                                                 "db_reopen",     "path_db",         "path_images",
                                                 "reg_email",     "path_templates",  "view_template"};
    return fields;
}

// Whatever is not "1" counts as off, so "0" and an empty value both become "1".
std::string Flipped(const std::string& Flag) {
    return Flag == "1" ? "0" : "1";
}

// The colour in the middle of what a label shows.
QColor MiddleColour(const QLabel& Label) {
    // The label must show a picture, since a null pixmap has no pixel to read. For one of 160 by
    // 120 the point is (80, 60).
    const QImage image = Label.pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

class ConfigFormTest : public ::testing::Test {
protected:
    // EnsureDataFolder has to come first: the settings file opened at the end and the "Classic"
    // template the tests rely on are not made by anything else here.
    ConfigFormTest() {
        app::EnsureDataFolder(home.Path);
        templates = home.Path / "templates";
        // A second template with a preview of its own colour, a file and a hidden folder that
        // are no templates.
        fs::create_directories(templates / "Modern");
        // JPEG is lossy, so the tests check this red by wide bounds and not by its exact values.
        QImage red(160, 120, QImage::Format_RGB32);
        red.fill(QColor(200, 30, 30));
        red.save(QString::fromStdString((templates / "Modern" / "Sample.jpg").string()), "JPG");
        std::ofstream(templates / "ReadMe.txt") << "templates go into folders";
        fs::create_directories(templates / ".cache");
        dm.OpenSettings(app::SettingsFile(home.Path));
    }

    // A copy of the values at this moment, keyed by field name, so that whole states can be
    // compared before and after the dialog.
    std::map<std::string, std::string> Settings() {
        std::map<std::string, std::string> values;
        for (const std::string& field : ConfigFields())
            values[field] = dm.ConfigTable().FieldByName(field)->AsString();
        return values;
    }

    // Declared first and so destroyed last, after the data module and the engine that use files in
    // it.
    TTempFolder home;
    TEngineRun engine;
    TTestDialogs dialogs;
    app::TDataModule dm;
    fs::path templates;
};

// Each control shows its setting; the changes of a person reach the settings row after "Save"
// and are forgotten after "Abort" (also on the disk); a cancelled folder chooser keeps the path.
TEST_F(ConfigFormTest, SaveKeepsAndAbortForgetsTheChanges) {
    // The name has a letter outside ASCII, so the path must survive the way through the edit, the
    // settings row and the file.
    const fs::path elsewhere = home.Path / "Sammlung Ö";
    fs::create_directories(elsewhere);
    // "Abort" has to run first. It leaves "Classic" in place for the next case, while "Save"
    // stores "Modern", and the ASSERT on "Classic" would then stop the test.
    const struct {
        const char* button;
        bool saved;
    } cases[] = {{"AbortBtn", false}, {"SaveBtn", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const std::map<std::string, std::string> before = Settings();
        ASSERT_EQ(before.at("view_template"), "Classic");
        // The full state expected after "Save": a copy of the old one with five fields replaced.
        // The other four, among them path_images with its cancelled chooser, must come out
        // unchanged.
        std::map<std::string, std::string> changed = before;
        changed["opt_movecover"] = Flipped(before.at("opt_movecover"));
        changed["db_reopen"] = Flipped(before.at("db_reopen"));
        changed["reg_email"] = "sammler@example.org";
        changed["view_template"] = "Modern";
        changed["path_db"] = app::FolderSetting(elsewhere);

        app::TConfigF form(dm, dialogs);
        // The answers are used in the order of the clicks below: the database folder is chosen,
        // the images folder is cancelled.
        dialogs.AnswerFolder(elsewhere, "Path to store database").AnswerFolder(std::nullopt, "Path to store images");
        // Registered before Execute, which blocks until the dialog closes. The captured references
        // stay valid because the handler runs inside that call.
        WhenModalShown([&](QWidget& shown) {
            EXPECT_EQ(shown.objectName().toStdString(), "ConfigF");
            EXPECT_EQ(shown.windowTitle().toStdString(), "Configuration");
            EXPECT_EQ(form.Pages->currentIndex(), 0);
            EXPECT_EQ(form.MoveCover->isChecked(), before.at("opt_movecover") == "1");
            EXPECT_EQ(form.ReopenDatabase->isChecked(), before.at("db_reopen") == "1");
            EXPECT_EQ(form.PathDB->text().toStdString(), before.at("path_db"));
            EXPECT_EQ(form.PathImages->text().toStdString(), before.at("path_images"));
            EXPECT_EQ(form.PathTemplates->text().toStdString(), before.at("path_templates"));
            EXPECT_EQ(form.TemplateList->currentText().toStdString(), "Classic");
            EXPECT_FALSE(form.Preview->pixmap().isNull()) << "the preview of the active template";

            // A click toggles the box from the value it shows, which is why the expected value is
            // the flipped one.
            form.MoveCover->click();
            form.ReopenDatabase->click();
            // Typed keys are inserted into the text that is there, so an old address has to be
            // cleared first.
            form.RegEmail->clear();
            QTest::keyClicks(form.RegEmail, "sammler@example.org");
            form.PathDBBtn->click();
            form.PathImagesBtn->click();
            EXPECT_EQ(form.PathDB->text().toStdString(), changed.at("path_db"));
            EXPECT_EQ(form.PathImages->text().toStdString(), before.at("path_images")) << "a cancelled chooser";
            SaveScreenshot(shown, "ConfigF-Preferences");

            form.Pages->setCurrentIndex(1);
            SaveScreenshot(shown, "ConfigF-Templates-Classic");
            form.TemplateList->setCurrentIndex(form.TemplateList->findText("Modern"));
            // The fill was (200, 30, 30). Red above 150 with green below 80 still holds after JPEG
            // loss and scaling, but not for a grey or white picture.
            const QColor preview = MiddleColour(*form.Preview);
            EXPECT_GT(preview.red(), 150);
            EXPECT_LT(preview.green(), 80);
            SaveScreenshot(shown, "ConfigF-Templates");
            // Looking the button up by its object name lets one handler serve both cases.
            shown.findChild<QPushButton*>(c.button)->click();
        });
        EXPECT_EQ(form.Execute(), c.saved);
        EXPECT_TRUE(dialogs.AllAnswered());
        // Neither button may leave the settings row in edit state, or the half-made changes would
        // still be pending.
        EXPECT_EQ(dm.ConfigTable().State(), dsBrowse);
        const std::map<std::string, std::string>& expected = c.saved ? changed : before;
        EXPECT_EQ(Settings(), expected);
        // Opening the settings again reads them from the file, so a change kept only in memory, or
        // an aborted one that was written, shows up here.
        dm.OpenSettings(app::SettingsFile(home.Path));
        EXPECT_EQ(Settings(), expected) << "as the disk holds them";
    }
}

// The list holds the folders of the templates folder; a template without "Sample.jpg" shows no
// preview and no error; another templates folder chosen fills the list anew.
TEST_F(ConfigFormTest, TemplateListAndPreview) {
    fs::create_directories(templates / "Bare");
    const fs::path other = home.Path / "more templates";
    fs::create_directories(other / "Zebra");
    fs::create_directories(other / "alpha");

    app::TConfigF form(dm, dialogs);
    // The first click on the chooser is cancelled and the second picks the other folder, so the
    // list can be checked after each.
    dialogs.AnswerFolder(std::nullopt, "templates").AnswerFolder(other, "templates");
    WhenModalShown([&](QWidget& shown) {
        SaveScreenshot(shown, "ConfigF-Preferences-Start");
        // Reads the box anew at each call, because its items change while the dialog is open.
        const auto items = [&form] {
            std::vector<std::string> names;
            for (int i = 0; i < form.TemplateList->count(); ++i)
                names.push_back(form.TemplateList->itemText(i).toStdString());
            return names;
        };
        // "ReadMe.txt" is a file and ".cache" a hidden folder, so both are missing from the names.
        EXPECT_EQ(items(), (std::vector<std::string>{"Bare", "Classic", "Modern"}));
        form.TemplateList->setCurrentIndex(form.TemplateList->findText("Bare"));
        EXPECT_TRUE(form.Preview->pixmap().isNull());
        EXPECT_EQ(form.Preview->text().toStdString(), "No preview");

        const QString path = form.PathTemplates->text();
        form.PathTemplatesBtn->click();
        EXPECT_EQ(form.PathTemplates->text(), path) << "a cancelled chooser";
        EXPECT_EQ(items(), (std::vector<std::string>{"Bare", "Classic", "Modern"}));
        form.PathTemplatesBtn->click();
        EXPECT_EQ(form.PathTemplates->text().toStdString(), app::FolderSetting(other));
        // The order ignores case: compared by character codes, "Zebra" would come before "alpha",
        // as 'Z' is 90 and 'a' is 97.
        EXPECT_EQ(items(), (std::vector<std::string>{"alpha", "Zebra"}));
        // The new folder has no template of the name chosen before, so none is selected and the
        // preview says so; the first entry is not taken instead.
        EXPECT_EQ(form.TemplateList->currentIndex(), -1);
        EXPECT_EQ(form.Preview->text().toStdString(), "No template chosen");
        form.AbortBtn->click();
    });
    // Although another template and another folder were chosen in the dialog, "Abort" gives false
    // and the stored template is still "Classic".
    EXPECT_FALSE(form.Execute());
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(dm.ConfigTable().FieldByName("view_template")->AsString(), "Classic");
}

} // namespace
} // namespace zam::test
