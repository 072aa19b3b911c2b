// "ZAM.ini": the addresses and accounts of the online services, read once at start-up.
//
// When the file exists every key is read with an empty default, so a key that is missing
// reads empty; when it does not exist, the built-in values hold (the services on this
// computer with their usual ports, no picture address, no cover store host, no update check).
#pragma once

#include <filesystem>
#include <string>

namespace zam::app {

struct TZamIni {
    bool FileFound = false;

    // [Rillnet] Host, DB, User, Password, Port: the online record database.
    std::string RillnetHost, RillnetDB, RillnetUser, RillnetPassword, RillnetPort;
    // [Pictures] URL: base address of the online cover pictures.
    std::string PictureURL;
    // [FTP] Host, Port, User, Password: the online cover store.
    std::string FTPHost, FTPPort, FTPUser, FTPPassword;
    // [ZamToGo] Host, DB, User, Password, Port: the online collection service.
    std::string ZamToGoHost, ZamToGoDB, ZamToGoUser, ZamToGoPassword, ZamToGoPort;
    // [Update] URL: address of the update control file; empty: no update check.
    std::string UpdateURL;
};

// The built-in values (no file).
TZamIni BuiltInZamIni();
// Reads the file; the built-in values when it does not exist. A file that exists but cannot
// be read raises.
TZamIni ReadZamIni(const std::filesystem::path& File);

} // namespace zam::app
