// The tests' HTTP server: python's http.server on 127.0.0.1 over a folder, with its request
// log. scripts/run-tests.sh starts one for the whole run and hands it on through
// ZAM_TEST_HTTP_URL, ZAM_TEST_HTTP_DIR and ZAM_TEST_HTTP_LOG; a test program run by hand
// starts its own the same way (and stops it when it ends).
//
// Tests of one run share the server: each serves its files from a folder of its own
// (TServedFolder) and reads only the log lines of that folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zam::test {

class TTestHttpServer {
public:
    // The run's server, or one started for this program; none (and Reason() says why) when
    // neither can be had.
    static TTestHttpServer* Get();
    static const std::string& Reason();

    const std::string& Url() const { return FUrl; }             // "http://127.0.0.1:port"
    const std::filesystem::path& Dir() const { return FDir; }   // the folder it serves
    const std::filesystem::path& Log() const { return FLog; }   // its request log

    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

private:
    TTestHttpServer() = default;

    std::string FUrl;
    std::filesystem::path FDir, FLog;
    int FPid = 0; // a server this program started
};

// A folder of its own on the server, removed with its files when it goes.
class TServedFolder {
public:
    explicit TServedFolder(TTestHttpServer& Server);
    ~TServedFolder();
    TServedFolder(const TServedFolder&) = delete;
    TServedFolder& operator=(const TServedFolder&) = delete;

    // The folder's address, "http://127.0.0.1:port/name".
    const std::string& Url() const { return FUrl; }
    // Writes a file below the folder (Relative may hold folders: "files/zam/Zam.INF").
    void Put(const std::string& Relative, const std::string& Bytes) const;
    // The request lines of the server's log that ask for something in this folder.
    std::vector<std::string> Requests() const;

private:
    TTestHttpServer& FServer;
    std::string FName, FUrl;
};

// A port of 127.0.0.1 where nothing listens (it was free a moment ago).
int UnusedPort();

} // namespace zam::test
