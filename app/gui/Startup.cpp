#include "app/gui/Startup.h"

#include "app/core/DataFiles.h"
#include "app/core/DataFolder.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/ZamIni.h"
#include "app/gui/AboutForm.h"
#include "app/gui/MainForm.h"
#include "app/gui/SplashForm.h"

#include "platform/db/Field.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLayout>
#include <QSplitter>

#include <exception>
#include <system_error>

namespace zam::app {

namespace {

bool IsFolder(const std::string& Path) {
    std::error_code ec;
    return !Path.empty() && std::filesystem::is_directory(Path, ec);
}

bool IsFile(const std::string& Path) {
    std::error_code ec;
    return !Path.empty() && std::filesystem::is_regular_file(Path, ec);
}

// Step 5: the folders and the reopen path of the settings row, filled in where they are empty
// or name nothing that exists.
void FillSettingDefaults(TEasyTable& Config, const std::filesystem::path& Folder) {
    Config.Edit();
    try {
        if (!IsFolder(Config.FieldByName("path_db")->AsString()))
            Config.FieldByName("path_db")->SetAsString(FolderSetting(Folder));
        if (!IsFolder(Config.FieldByName("path_images")->AsString()))
            Config.FieldByName("path_images")->SetAsString(FolderSetting(Folder / "pictures"));
        if (!IsFolder(Config.FieldByName("path_templates")->AsString()))
            Config.FieldByName("path_templates")->SetAsString(FolderSetting(Folder / "templates"));
        const std::filesystem::path sample = Folder / "Sample.edb";
        if (Config.FieldByName("db_reopen_path_1")->AsString().empty() && IsFile(sample.string()))
            Config.FieldByName("db_reopen_path_1")->SetAsString(sample.string());
        // Never set before: a new user sees the sample collection.
        if (Config.FieldByName("db_reopen")->AsString().empty())
            Config.FieldByName("db_reopen")->SetAsString("1");
        Config.Post();
    } catch (...) {
        Config.Cancel();
        throw;
    }
}

int IntegerSetting(TEasyTable& Config, const char* Field) {
    TField* field = Config.FieldByName(Field);
    return field->IsNull() ? 0 : field->AsInteger();
}

} // namespace

void RunStartup(TMainF& Form, TDataModule& DM, TDialogs& Dialogs, const std::filesystem::path& DataFolder) {
    // The splash screen with the version, at once: a first start takes a moment to make the
    // data folder.
    TSplashF& splash = Form.Splash();
    splash.SetVersion(QString::fromStdString(ProgramVersion()));
    splash.ShowAt(QPoint(200, 200));

    // The data folder made whole first: a first start creates it, a damaged settings database
    // is put aside and made anew, and the user learns what was done.
    try {
        const TDataFolderReport report = EnsureDataFolder(DataFolder);
        if (!report.SettingsProblem.empty()) {
            splash.hide();
            Dialogs.ShowMessage(report.SettingsProblem, TMessageKind::Warning);
            splash.ShowAt(QPoint(200, 200));
        }
    } catch (const std::exception& e) {
        splash.hide();
        Dialogs.ShowMessage("ZAM cannot prepare its data folder \"" + DataFolder.string() + "\".\n\n" + e.what(),
                            TMessageKind::Error);
        splash.ShowAt(QPoint(200, 200));
    }

    try {
        // 1. The settings database.
        DM.OpenSettings(SettingsFile(DataFolder));
        TEasyTable& config = DM.ConfigTable();
        if (config.IsEmpty())
            throw std::runtime_error("The settings database \"" + SettingsFile(DataFolder).string() +
                                     "\" holds no settings row.");

        // 3. The shared lists.
        Form.LabelList.clear();
        Form.ArtistList.clear();
        Form.GenreList.clear();
        Form.CountryList.clear();
        Form.DeleteList.clear();
        Form.SearchList.clear();

        // 4. The window where it was left, and the right panel by the stored view style.
        Form.ApplySavedGeometry(IntegerSetting(config, "form_left"), IntegerSetting(config, "form_top"),
                                IntegerSetting(config, "form_width"), IntegerSetting(config, "form_height"));
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (QLayout* layout = Form.AdvPanel1->layout())
            layout->activate();
        Form.ApplyViewStyle(IntegerSetting(config, "form_style"), IntegerSetting(config, "form_spacer"));

        // 5. Defaults of the settings row.
        FillSettingDefaults(config, DataFolder);

        // 6, 7. The list empty, the window without a collection.
        Form.SetNoCollectionState();

        // 8. The last collection again, when the settings ask for it.
        const std::string reopen = config.FieldByName("db_reopen")->AsString();
        const std::string path = config.FieldByName("db_reopen_path_1")->AsString();
        if (reopen == "1" && !path.empty() && IsFile(path))
            Form.OpenCollectionFile(path, "splash");
    } catch (const std::exception& e) {
        splash.hide();
        Dialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    // 9. The splash screen goes, whatever happened above.
    splash.hide();

    // 10. The online endpoints.
    try {
        const TZamIni ini = ReadZamIni(IniFile(DataFolder));
        Form.PictureURL = ini.PictureURL;
        Form.FTPHost = ini.FTPHost;
        Form.Endpoints = ini;
    } catch (const std::exception& e) {
        Dialogs.ShowMessage("\"" + IniFile(DataFolder).string() + "\" cannot be read.\n\n" + e.what(),
                            TMessageKind::Warning);
    }
    Form.MarkStartupDone();
}

} // namespace zam::app
