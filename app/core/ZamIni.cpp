/*
 * Fills a TZamIni either from the file or from fixed values and does not mix the two: one
 * existence test decides, and the result is returned by value. FileFound tells the caller which
 * way was taken, since the built-in branch leaves it false.
 */
#include "app/core/ZamIni.h"

#include "platform/IniFiles.h"

#include <system_error>

namespace zam::app {

namespace {

constexpr const char* kLocalHost = "127.0.0.1";
constexpr const char* kDatabasePort = "3306";
constexpr const char* kServicePassword = "TulipOrbRaven";

} // namespace

TZamIni BuiltInZamIni() {
    TZamIni ini;
    ini.RillnetHost = kLocalHost;
    ini.RillnetDB = "rillnet";
    ini.RillnetUser = "root";
    ini.RillnetPassword = kServicePassword;
    ini.RillnetPort = kDatabasePort;
    ini.FTPPort = "21";
    ini.FTPUser = "zam";
    ini.FTPPassword = "RunMossyFence4826";
    ini.ZamToGoHost = kLocalHost;
    ini.ZamToGoDB = "zam";
    ini.ZamToGoUser = "root";
    ini.ZamToGoPassword = kServicePassword;
    ini.ZamToGoPort = kDatabasePort;
    return ini;
}

TZamIni ReadZamIni(const std::filesystem::path& File) {
    std::error_code error;
    // The error_code overload does not throw. A test that fails, for instance below a folder that
    // cannot be entered, returns false and so gives the built-in values too.
    if (!std::filesystem::exists(File, error))
        return BuiltInZamIni();
    const TMemIniFile file(File.string());
    auto read = [&](const char* section, const char* key) { return file.ReadString(section, key, ""); };
    // Starts from an empty TZamIni, not the built-in one: with only Host in [Rillnet], RillnetPort
    // becomes "" and not "3306".
    TZamIni ini;
    ini.FileFound = true;
    ini.RillnetHost = read("Rillnet", "Host");
    ini.RillnetDB = read("Rillnet", "DB");
    ini.RillnetUser = read("Rillnet", "User");
    ini.RillnetPassword = read("Rillnet", "Password");
    ini.RillnetPort = read("Rillnet", "Port");
    ini.PictureURL = read("Pictures", "URL");
    ini.FTPHost = read("FTP", "Host");
    ini.FTPPort = read("FTP", "Port");
    ini.FTPUser = read("FTP", "User");
    ini.FTPPassword = read("FTP", "Password");
    ini.ZamToGoHost = read("ZamToGo", "Host");
    ini.ZamToGoDB = read("ZamToGo", "DB");
    ini.ZamToGoUser = read("ZamToGo", "User");
    ini.ZamToGoPassword = read("ZamToGo", "Password");
    ini.ZamToGoPort = read("ZamToGo", "Port");
    ini.UpdateURL = read("Update", "URL");
    return ini;
}

} // namespace zam::app
