// The data folder as the program needs it at its start: the settings database "ZAM.DAT"
// (its one settings row, the list layouts and the empty collection tables a new collection
// is copied from), the default template, the picture folder and the sample collection.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zam {
class TEasyTable;
}

namespace zam::app {

struct TDataFolderReport {
    // Nothing of the program's data was there: the folder was set up from scratch.
    bool FirstStart = false;
    // What was made, as paths relative to the folder ("ZAM.DAT", "templates/Classic/Sample.jpg", ...).
    std::vector<std::string> Created;
    // The settings database was missing (after a first start) or could not be used, and was
    // made anew with the default settings; SettingsProblem says what happened, for the user.
    bool SettingsRebuilt = false;
    std::string SettingsProblem;
    // Where a damaged settings database was put aside (empty when none was).
    std::filesystem::path DamagedSettingsCopy;
};

// The sample collection's name and size.
inline constexpr const char* kSampleCollectionName = "Sample";
inline constexpr int kSampleRecords = 50;
inline constexpr int kSampleTracksPerRecord = 11;

// Makes whatever is missing of the program's data in Folder (made when missing); nothing
// that is there is overwritten. A settings database that cannot be opened, or whose table
// "config" lacks its fields, is renamed aside and made anew; an empty "config" gets its
// default row; missing tables of ZAM.DAT are made. A settings database that another running
// copy of the program holds is left alone: the engine's refusal is raised. The sample
// collection is made when the settings database is made (first start, or rebuilt) and
// "Sample.edb" is not there.
TDataFolderReport EnsureDataFolder(const std::filesystem::path& Folder);

// The default settings in Folder: writes them into the current row of Config (in edit or
// insert state).
void FillDefaultSettings(TEasyTable& Config, const std::filesystem::path& Folder);

// The start's repair of the settings row of the open table Config (its current row, put into
// edit state and posted): path_db and path_images that are empty or name no folder become
// Folder, path_templates Folder + "templates/"; an empty db_reopen_path_1 becomes the sample
// collection in Folder when that file is there. Returns whether a value changed.
bool CompleteSettingsRow(TEasyTable& Config, const std::filesystem::path& Folder);

// A folder as the settings hold it: with a trailing "/".
std::string FolderSetting(const std::filesystem::path& Folder);

} // namespace zam::app
