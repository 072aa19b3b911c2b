// The folder of the program's own data: the settings database "ZAM.DAT", "ZAM.ini", the
// templates, the pictures and the sample collection.
#pragma once

#include <filesystem>

namespace zam::app {

// $ZAM_HOME when set, else $XDG_DATA_HOME/zam, else ~/.local/share/zam (empty variables
// count as unset). Nothing is created here.
std::filesystem::path DataFolder();

// The settings database in Folder.
inline std::filesystem::path SettingsFile(const std::filesystem::path& Folder) {
    return Folder / "ZAM.DAT";
}
// The settings file in Folder.
inline std::filesystem::path IniFile(const std::filesystem::path& Folder) {
    return Folder / "ZAM.ini";
}

} // namespace zam::app
