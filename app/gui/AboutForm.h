// The about box: the program's version and a few facts about the system it runs on.
#pragma once

#include <QDialog>

#include <filesystem>
#include <string>

class QLabel;

namespace zam::app {

// The program's version, as the build gives it ("0.1").
std::string ProgramVersion();

struct TAboutInfo {
    std::string OsName;                  // the operating system's name and version
    std::filesystem::path DataFolder;    // the program's data folder (shown as "Windows-Dir:")
    std::filesystem::path ProgramFolder; // the folder of the running program (shown as "System-Dir:")
    std::filesystem::path TempFolder;    // the folder for temporary files
};

// The facts of this system: the name from /etc/os-release (PRETTY_NAME), else from
// uname; the folder of the running program; the temporary folder.
TAboutInfo SystemAboutInfo(const std::filesystem::path& DataFolder);

// The four lines of the information text (HTML): each a label, then its value lined up with the others.
std::string AboutInfoHtml(const TAboutInfo& Info);

class TAboutF : public QDialog {
public:
    explicit TAboutF(const TAboutInfo& Info, QWidget* Parent = nullptr);

    QLabel* VersionLabel() const { return FVersion; }
    QLabel* InfoText() const { return FInfoText; }

private:
    QLabel* FVersion;
    QLabel* FInfoText;
};

} // namespace zam::app
