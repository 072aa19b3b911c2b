/*
 * Brings a data folder into the state the program starts from. EnsureDataFolder judges the
 * settings database first, then makes the template files, the picture folder and the sample
 * collection, and makes or completes the settings last, because the default row records the
 * sample's path only when that file already exists. What was made and what went wrong is gathered
 * in one TDataFolderReport. The sample and a new settings database are built under a ".new" name
 * and renamed when finished. CompleteSettingsRow is a separate repair for a table that the caller
 * has already opened.
 */
#include "app/core/DataFiles.h"

#include "app/core/DataFolder.h"
#include "app/core/DatabaseFile.h"
#include "app/core/DefaultLayouts.h"
#include "app/core/SampleCollection.h"
#include "app/core/Schema.h"
#include "app/core/TemplateFiles.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Errors.h"
#include "platform/db/Field.h"

#include <system_error>

namespace zam::app {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSampleSeed = 1957;

// Decides the branch EnsureDataFolder takes: Missing makes a new database, Damaged first renames
// the old one aside, Usable only fills gaps.
enum class TSettingsState { Missing, Usable, Damaged };

// Problem is filled for Damaged alone and ends up in parentheses in the message for the user.
struct TSettingsCheck {
    TSettingsState State = TSettingsState::Missing;
    std::string Problem; // why it cannot be used
};

// The error_code overload keeps a failed lookup from throwing; a path that cannot be examined
// counts as not there.
bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Whether the settings database opens and its "config" has the fields the program reads.
TSettingsCheck CheckSettings(const fs::path& zamDat) {
    if (!Exists(zamDat))
        return {};
    // A failure to open or read becomes Damaged with the exception's text. The one exception is a
    // file held by another program: that error goes on to the caller of EnsureDataFolder, before
    // anything except the folder itself has been made.
    try {
        TDatabaseFile file(zamDat, false);
        if (!file.TableExists("config"))
            return {TSettingsState::Damaged, "it holds no table \"config\""};
        TEasyTable config;
        config.SetDatabaseName(file.Name());
        config.SetTableName("config");
        config.Open();
        // Only the fields are checked, not the rows: an empty "config" still counts as Usable and
        // gets its row later in CompleteSettings.
        if (!HasFieldsOf(config, ConfigTableDesign()))
            return {TSettingsState::Damaged, "its table \"config\" lacks settings"};
        config.Close();
        return {TSettingsState::Usable, ""};
    } catch (const ETblException& e) {
        // Held by another running copy of the program: in use, not damaged.
        if (e.NativeError == kNativeOpenInAnotherProgram)
            throw;
        return {TSettingsState::Damaged, e.what()};
    } catch (const std::exception& e) {
        return {TSettingsState::Damaged, e.what()};
    }
}

// A free name beside the file for its damaged copy.
fs::path DamagedCopyName(const fs::path& file) {
    // For "ZAM.DAT" this tries "ZAM.DAT.damaged", then "ZAM.DAT.damaged-2", "ZAM.DAT.damaged-3"
    // and so on, so an earlier damaged copy is never overwritten by the rename.
    fs::path copy = file.string() + ".damaged";
    for (int n = 2; Exists(copy); ++n)
        copy = file.string() + ".damaged-" + std::to_string(n);
    return copy;
}

// Append puts the open table into insert state, which FillDefaultSettings needs, and Post stores
// the row.
void AddDefaultRow(TEasyTable& config, const fs::path& folder) {
    config.Append();
    FillDefaultSettings(config, folder);
    config.Post();
}

// Makes what is missing of a usable settings database: its template tables, its settings row.
void CompleteSettings(const fs::path& zamDat, const fs::path& folder, TDataFolderReport& report) {
    TDatabaseFile file(zamDat, false);
    for (const TTableDesign* design : CollectionTableDesigns()) {
        if (file.TableExists(design->Name))
            continue;
        CreateTable(file.Name(), *design);
        // The addresses are compared, so the list must hold a pointer to the very object
        // GroupOrderTableDesign returns. Layouts are written only into a table made just now; an
        // existing one keeps its own.
        if (design == &GroupOrderTableDesign())
            WriteDefaultLayouts(file.Name());
        report.Created.push_back("ZAM.DAT: " + design->Name);
    }
    TEasyTable config;
    config.SetDatabaseName(file.Name());
    config.SetTableName("config");
    config.Open();
    // SettingsProblem is set but SettingsRebuilt stays false, since the database itself was kept.
    if (config.RecordCount() == 0) {
        AddDefaultRow(config, folder);
        report.Created.push_back("ZAM.DAT: config row");
        report.SettingsProblem = "The settings database \"" + zamDat.string() +
                                 "\" held no settings. The default settings were written into it.";
    }
    config.Close();
}

// Makes a new settings database with its tables, the default settings and the layouts.
void MakeSettings(const fs::path& zamDat, const fs::path& folder) {
    // An interrupted run can leave this file behind. It is removed first so that the build starts
    // from nothing; finding none is the normal case.
    const fs::path fresh = zamDat.string() + ".new";
    std::error_code ignored;
    fs::remove(fresh, ignored);
    {
        // The block destroys config and then file before the rename below, so neither object still
        // works on the file under its old name.
        TDatabaseFile file(fresh, true);
        CreateConfigTable(file.Name());
        CreateCollectionTables(file.Name());
        WriteDefaultLayouts(file.Name());
        TEasyTable config;
        config.SetDatabaseName(file.Name());
        config.SetTableName("config");
        config.Open();
        AddDefaultRow(config, folder);
        config.Close();
    }
    fs::rename(fresh, zamDat);
}

// The setting of Field in the usable settings database, empty when there is none.
std::string ReadSetting(const fs::path& zamDat, const char* field) {
    TDatabaseFile file(zamDat, false);
    TEasyTable config;
    config.SetDatabaseName(file.Name());
    config.SetTableName("config");
    config.Open();
    config.First();
    // Eof right after First means there is no row. The empty result then makes FolderOf choose the
    // default folder.
    return config.Eof() ? std::string() : config.FieldByName(field)->AsString();
}

// A folder setting when it names a folder, else the default.
fs::path FolderOf(const std::string& setting, const fs::path& fallback) {
    // A setting that names a plain file, or a folder that has since been deleted, also gives the
    // fallback.
    std::error_code error;
    if (!setting.empty() && fs::is_directory(setting, error))
        return fs::path(setting);
    return fallback;
}

// With folder "/d", the path "/d/templates/Classic" gives "templates/Classic". When no relative
// form can be found, the full path is reported instead.
std::string Relative(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path relative = fs::relative(path, folder, error);
    return error || relative.empty() ? path.string() : relative.generic_string();
}

} // namespace

std::string FolderSetting(const fs::path& Folder) {
    std::string text = Folder.generic_string();
    // The empty test must come first, because back() on an empty string is undefined. "/d/zam"
    // becomes "/d/zam/", while "/d/zam/" stays as it is.
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

void FillDefaultSettings(TEasyTable& Config, const fs::path& Folder) {
    auto set = [&](const char* field, const std::string& value) { Config.FieldByName(field)->SetAsString(value); };
    auto number = [&](const char* field, int value) { Config.FieldByName(field)->SetAsInteger(value); };
    // The sample's path is stored only when the file exists at this moment, so a caller that wants
    // it reopened must make the sample before this row.
    const fs::path sample = Folder / (std::string(kSampleCollectionName) + ".edb");
    set("db_reopen", "1");
    set("db_reopen_path_1", Exists(sample) ? sample.generic_string() : std::string());
    set("view_showhint", "1");
    set("view_alpha", "1");
    set("view_template", kDefaultTemplateName);
    set("path_db", FolderSetting(Folder));
    set("path_images", FolderSetting(Folder / "pictures"));
    set("path_templates", FolderSetting(Folder / "templates"));
    set("opt_movecover", "0");
    set("opt_resizecover", "1");
    set("opt_checkversion", "0");
    number("form_top", 0);
    number("form_left", 0);
    number("form_width", 968);
    number("form_height", 761);
    number("form_style", 1);
    number("form_spacer", 0);
    number("form_thumb", 100);
    set("reg_email", "");
}

// Each repair goes through the local set, which also raises changed; a row with nothing to repair
// is posted with its values untouched and gives false.
bool CompleteSettingsRow(TEasyTable& Config, const fs::path& Folder) {
    Config.Edit();
    bool changed = false;
    auto set = [&](const char* field, const std::string& value) {
        Config.FieldByName(field)->SetAsString(value);
        changed = true;
    };
    // An error while looking at the folder counts as missing too, since is_directory then returns
    // false.
    auto folderMissing = [&](const char* field) {
        const std::string value = Config.FieldByName(field)->AsString();
        std::error_code error;
        return value.empty() || !fs::is_directory(value, error);
    };
    if (folderMissing("path_db"))
        set("path_db", FolderSetting(Folder));
    if (folderMissing("path_images"))
        set("path_images", FolderSetting(Folder));
    if (folderMissing("path_templates"))
        set("path_templates", FolderSetting(Folder / "templates"));
    const fs::path sample = Folder / (std::string(kSampleCollectionName) + ".edb");
    if (Config.FieldByName("db_reopen_path_1")->AsString().empty() && Exists(sample))
        set("db_reopen_path_1", sample.generic_string());
    Config.Post();
    return changed;
}

TDataFolderReport EnsureDataFolder(const fs::path& Folder) {
    TDataFolderReport report;
    fs::create_directories(Folder);
    const fs::path zamDat = SettingsFile(Folder);
    const fs::path sample = Folder / (std::string(kSampleCollectionName) + ".edb");

    const TSettingsCheck check = CheckSettings(zamDat);
    const bool newSettings = check.State != TSettingsState::Usable;
    // This must be worked out before the steps below create the templates and the sample, or it
    // would never be true. A folder that holds "Sample.edb" but no "ZAM.DAT" is not a first start,
    // and its new settings are reported as rebuilt.
    report.FirstStart = check.State == TSettingsState::Missing && !Exists(sample) && !Exists(Folder / "templates");

    // The folders the settings name, or the defaults while there are no settings to read.
    std::string imagesSetting, templatesSetting;
    if (!newSettings) {
        imagesSetting = ReadSetting(zamDat, "path_images");
        templatesSetting = ReadSetting(zamDat, "path_templates");
    }
    // With new settings both strings are still empty, so these are the same folders that
    // FillDefaultSettings will write into path_images and path_templates.
    const fs::path pictures = FolderOf(imagesSetting, Folder / "pictures");
    const fs::path templates = FolderOf(templatesSetting, Folder / "templates");

    const fs::path templateFolder = templates / kDefaultTemplateName;
    // Only the names WriteDefaultTemplate returns are reported.
    for (const std::string& name : WriteDefaultTemplate(templateFolder))
        report.Created.push_back(Relative(templateFolder / name, Folder));

    if (!Exists(pictures)) {
        fs::create_directories(pictures);
        report.Created.push_back(Relative(pictures, Folder));
    }
    // With usable settings a missing sample is not made again, so a user who deleted it does not
    // get it back at the next start.
    if (newSettings && !Exists(sample)) {
        // Made under another name and renamed, so that an interrupted start leaves no half
        // collection under the sample's name.
        const fs::path making = Folder / (std::string(kSampleCollectionName) + ".edb.new");
        std::error_code ignored;
        fs::remove(making, ignored);
        // The pictures go into a subfolder named after the collection, which is where the cover
        // folder of "Sample" lies.
        GenerateCollection(making, pictures / kSampleCollectionName, kSampleRecords, kSampleTracksPerRecord,
                           kSampleSeed);
        fs::rename(making, sample);
        report.Created.push_back(Relative(sample, Folder));
    }

    switch (check.State) {
    case TSettingsState::Missing:
        MakeSettings(zamDat, Folder);
        report.Created.push_back("ZAM.DAT");
        // On a first start a missing database is expected, so no problem is reported to the user.
        if (!report.FirstStart) {
            report.SettingsRebuilt = true;
            report.SettingsProblem = "The settings database \"" + zamDat.string() +
                                     "\" was missing. A new one with the default settings was made.";
        }
        break;
    case TSettingsState::Damaged:
        report.DamagedSettingsCopy = DamagedCopyName(zamDat);
        // The old file must be out of the way first: MakeSettings ends with a rename onto this
        // same name, which would replace it.
        fs::rename(zamDat, report.DamagedSettingsCopy);
        MakeSettings(zamDat, Folder);
        report.Created.push_back("ZAM.DAT");
        report.SettingsRebuilt = true;
        report.SettingsProblem = "The settings database \"" + zamDat.string() + "\" could not be used (" +
                                 check.Problem + "). It was kept as \"" + report.DamagedSettingsCopy.string() +
                                 "\" and a new one with the default settings was made.";
        break;
    case TSettingsState::Usable:
        CompleteSettings(zamDat, Folder, report);
        break;
    }
    return report;
}

} // namespace zam::app
