// "ZAM.ini": built-in values without the file, the file's values with it, and a key the
// file leaves out reads empty.
#include "tests/support/TempFolder.h"

#include "app/core/ZamIni.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zam::app {
namespace {

// Checks the three states of the settings file: absent, filled and present but empty. Each test
// works in a temporary folder of its own, writes the file there if it needs one, and reads it
// once. The text is written in binary mode, so the reader gets exactly the bytes given.
void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

TEST(ZamIni, AbsentFileGivesBuiltInEndpointsAndNoUpdateCheck) {
    test::TTempFolder dir;
    // The folder is new and empty, so this path names no file. Some values then come from the
    // program and the rest stay empty; an empty UpdateURL is what leaves the update check off.
    const TZamIni ini = ReadZamIni(dir.Path / "ZAM.ini");
    EXPECT_FALSE(ini.FileFound);
    EXPECT_EQ(ini.RillnetHost, "127.0.0.1");
    EXPECT_EQ(ini.RillnetDB, "rillnet");
    EXPECT_EQ(ini.RillnetPort, "3306");
    EXPECT_EQ(ini.ZamToGoHost, "127.0.0.1");
    EXPECT_EQ(ini.ZamToGoDB, "zam");
    EXPECT_EQ(ini.FTPPort, "21");
    EXPECT_EQ(ini.PictureURL, "");
    EXPECT_EQ(ini.FTPHost, "");
    EXPECT_EQ(ini.UpdateURL, "");
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "ZAM.ini")) << "reading made the file";
}

TEST(ZamIni, ExistingFileGivesItsValuesAndEmptyForMissingKeys) {
    test::TTempFolder dir;
    // The text mixes cases on purpose: "[pictures]" and "url" must still be found. The quotes
    // around the password are removed while the blanks inside them stay.
    Write(dir.Path / "ZAM.ini", "; online services\n"
                                "[Rillnet]\nHost=db.example.org\nUser=collector\nPassword=\"p a s s\"\nPort=3307\n"
                                "[pictures]\nurl=http://pics.example.org/covers/\n"
                                "[FTP]\nHost=ftp.example.org\nPort=2121\n"
                                "[ZamToGo]\nHost=togo.example.org\nDB=zam\n"
                                "[Update]\nURL=http://updates.example.org/Zam.INF\n");
    const TZamIni ini = ReadZamIni(dir.Path / "ZAM.ini");
    // The cases marked as missing show that built-in values do not fill gaps in an existing file:
    // the missing DB under Rillnet reads empty, not "rillnet".
    const struct {
        const char* key;
        std::string read;
        const char* expected;
    } cases[] = {
        {"Rillnet/Host", ini.RillnetHost, "db.example.org"},
        {"Rillnet/DB (missing)", ini.RillnetDB, ""},
        {"Rillnet/User", ini.RillnetUser, "collector"},
        {"Rillnet/Password", ini.RillnetPassword, "p a s s"},
        {"Rillnet/Port", ini.RillnetPort, "3307"},
        {"Pictures/URL", ini.PictureURL, "http://pics.example.org/covers/"},
        {"FTP/Host", ini.FTPHost, "ftp.example.org"},
        {"FTP/Port", ini.FTPPort, "2121"},
        {"FTP/User (missing)", ini.FTPUser, ""},
        {"FTP/Password (missing)", ini.FTPPassword, ""},
        {"ZamToGo/Host", ini.ZamToGoHost, "togo.example.org"},
        {"ZamToGo/DB", ini.ZamToGoDB, "zam"},
        {"ZamToGo/User (missing)", ini.ZamToGoUser, ""},
        {"ZamToGo/Port (missing)", ini.ZamToGoPort, ""},
        {"Update/URL", ini.UpdateURL, "http://updates.example.org/Zam.INF"},
    };
    EXPECT_TRUE(ini.FileFound);
    for (const auto& c : cases)
        EXPECT_EQ(c.read, c.expected) << c.key;
}

// A file without any content still counts as found, so even the host reads empty instead of
// 127.0.0.1. The built-in values depend on the file being absent, not on a key being absent.
TEST(ZamIni, EmptyFileLeavesEveryValueEmpty) {
    test::TTempFolder dir;
    Write(dir.Path / "ZAM.ini", "");
    const TZamIni ini = ReadZamIni(dir.Path / "ZAM.ini");
    EXPECT_TRUE(ini.FileFound);
    EXPECT_EQ(ini.RillnetHost, "");
    EXPECT_EQ(ini.RillnetPassword, "");
    EXPECT_EQ(ini.ZamToGoHost, "");
    EXPECT_EQ(ini.UpdateURL, "");
}

} // namespace
} // namespace zam::app
