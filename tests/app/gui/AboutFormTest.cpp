// The about box: the build's version and the four facts of the system.
#include "app/gui/AboutForm.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/support/TempFolder.h"

#include <QLabel>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <unistd.h>

namespace zam::app {
namespace {

// The version the project declares in its CMakeLists.txt.
std::string DeclaredVersion() {
    // Reading the version from the build file keeps the test valid when the version is raised. The
    // group in the pattern takes digits and dots only, so "project(ZAM VERSION 1.2)" would give
    // "1.2".
    const std::string text = test::ReadWholeFile(std::string(ZAM_SOURCE_DIR) + "/CMakeLists.txt");
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"(project\(ZAM VERSION ([0-9.]+))")))
        return "(none)";
    return match[1];
}

// The label holds HTML. Turning it back into plain text shows what a reader sees, with markup gone
// and escaped characters restored.
std::string PlainText(const QLabel& Label) {
    QTextDocument document;
    document.setHtml(Label.text());
    return document.toPlainText().toStdString();
}

TEST(AboutForm, ShowsTheVersionAndTheSystemsFacts) {
    TAboutInfo info;
    // The angle brackets and the ampersand would be taken as markup if the form did not escape
    // them, and "<bookworm>" would be lost from the shown text.
    info.OsName = "Debian GNU/Linux 12 <bookworm> & more";
    info.DataFolder = "/home/collector/.local/share/zam";
    info.ProgramFolder = "/opt/zam/bin";
    info.TempFolder = "/tmp";
    TAboutF form(info);
    EXPECT_EQ(form.windowTitle().toStdString(), "About ZAM");
    auto* version = form.findChild<QLabel*>("Version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text().toStdString(), "Version " + DeclaredVersion());
    auto* text = form.findChild<QLabel*>("InfoText");
    ASSERT_NE(text, nullptr);
    const std::string shown = PlainText(*text);
    const char* expected[] = {"OS-Name:",     "Debian GNU/Linux 12 <bookworm> & more",
                              "Windows-Dir:", "/home/collector/.local/share/zam",
                              "System-Dir:",  "/opt/zam/bin",
                              "Temp-Dir:",    "/tmp"};
    // Each search starts behind the previous match, so the captions and values must appear in this
    // order, each value after its own caption.
    size_t at = 0;
    for (const char* part : expected) {
        const size_t found = shown.find(part, at);
        EXPECT_NE(found, std::string::npos) << "\"" << part << "\" missing or out of order in " << shown;
        if (found != std::string::npos)
            at = found + std::string(part).size();
    }
    form.adjustSize();
    test::SaveScreenshot(form, "AboutForm_Shown");
}

TEST(AboutForm, FactsOfThisSystem) {
    test::TTempFolder data;
    const TAboutInfo info = SystemAboutInfo(data.Path);
    EXPECT_FALSE(info.OsName.empty());
    // Compares with the system's own release file. The name is searched within the line because
    // the file may put it in quotes. Without the file the loop does not run and only the check for
    // a non-empty name remains.
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            EXPECT_NE(line.find(info.OsName), std::string::npos) << line;
        }
    }
    EXPECT_EQ(info.DataFolder, data.Path);
    // readlink writes no closing zero. The buffer starts zeroed and its last byte is held back, so
    // the path always ends properly.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    EXPECT_EQ(info.ProgramFolder, std::filesystem::path(self).parent_path());
    EXPECT_EQ(info.TempFolder, std::filesystem::temp_directory_path());
}

} // namespace
} // namespace zam::app
