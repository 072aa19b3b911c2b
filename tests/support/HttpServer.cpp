// The tests' HTTP server (see HttpServer.h).
#include "tests/support/HttpServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zam::test {
namespace {

// Filled on the paths where Get() ends with no server, and handed out by Reason(). Get() tries
// only once per program, so the text stays as that attempt left it.
std::string gReason;

// An unset variable and an empty one both give "", so callers need only one test for either.
std::string Env(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? value : "";
}

// Starts /usr/bin/python3 -m http.server on a port of the system's choice and reads the port
// from its first line.
std::unique_ptr<TTestHttpServer> Start(std::unique_ptr<TTestHttpServer> Server, std::filesystem::path& Dir,
                                       std::filesystem::path& Log, std::string& Url, int& Pid) {
    const char* python = "/usr/bin/python3";
    if (::access(python, X_OK) != 0) {
        gReason = "no /usr/bin/python3 to serve HTTP; run the tests with scripts/run-tests.sh";
        return nullptr;
    }
    // mkdtemp replaces the six X in place, which is why the pattern is a modifiable string and is
    // read again below.
    std::string pattern = (std::filesystem::temp_directory_path() / "zam-http-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        gReason = "cannot make a folder for the HTTP server";
        return nullptr;
    }
    // The served folder lies one level below the temporary one, so the log beside it is not
    // served, and removing the parent takes both away.
    Dir = std::filesystem::path(pattern) / "served";
    Log = std::filesystem::path(pattern) / "requests.log";
    std::filesystem::create_directory(Dir);
    int out[2];
    if (::pipe(out) != 0) {
        gReason = "cannot make a pipe";
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // a test program that crashes takes its server along
        ::dup2(out[1], 1);
        // http.server writes its request lines to stderr, so descriptor 2 goes to the log. If the
        // log cannot be opened, stderr stays as inherited.
        const int log = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0)
            ::dup2(log, 2);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(python, python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", Dir.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its write end by now; otherwise the read loop below would never see
    // end of file when the child exits without printing a line.
    if (pid < 0) {
        ::close(out[0]);
        gReason = "cannot start the HTTP server";
        return nullptr;
    }
    // Stored before the first line is awaited: from here on the destructor of Server stops the
    // child, whatever the line holds.
    Pid = pid;
    // "Serving HTTP on 127.0.0.1 port 43517 (http://127.0.0.1:43517/) ..."
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    const size_t at = line.find(" port ");
    if (at == std::string::npos) {
        gReason = "the HTTP server did not start: \"" + line + "\"";
        return Server; // the destructor stops what was started
    }
    // " port " is six characters, so at + 6 is the first digit; atoi stops at the blank after it,
    // giving 43517 for the line shown above.
    Url = "http://127.0.0.1:" + std::to_string(std::atoi(line.c_str() + at + 6));
    return Server;
}

} // namespace

TTestHttpServer* TTestHttpServer::Get() {
    // The initializer runs once, and a null result is kept as well: later calls do not try again.
    static std::unique_ptr<TTestHttpServer> server = [] {
        std::unique_ptr<TTestHttpServer> made(new TTestHttpServer);
        // FPid stays 0 on this path, so the destructor leaves the shared server and its folder
        // alone.
        if (!Env("ZAM_TEST_HTTP_URL").empty()) {
            made->FUrl = Env("ZAM_TEST_HTTP_URL");
            made->FDir = Env("ZAM_TEST_HTTP_DIR");
            made->FLog = Env("ZAM_TEST_HTTP_LOG");
            if (made->FDir.empty() || made->FLog.empty()) {
                gReason = "ZAM_TEST_HTTP_URL is set without ZAM_TEST_HTTP_DIR and ZAM_TEST_HTTP_LOG";
                return std::unique_ptr<TTestHttpServer>();
            }
            return made;
        }
        // The references passed to Start point into the object itself, which stays where it is on
        // the heap while its ownership moves through the call.
        TTestHttpServer* raw = made.get();
        made = Start(std::move(made), raw->FDir, raw->FLog, raw->FUrl, raw->FPid);
        // An empty URL means that a child was started but named no port; reset() runs the
        // destructor, which ends it.
        if (made && made->FUrl.empty())
            made.reset();
        return made;
    }();
    return server.get();
}

const std::string& TTestHttpServer::Reason() { return gReason; }

TTestHttpServer::~TTestHttpServer() {
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
    // The server has been waited for, so it no longer writes to the log when the folder goes. The
    // error code keeps a failed removal from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(FDir.parent_path(), ignored);
}

TServedFolder::TServedFolder(TTestHttpServer& Server) : FServer(Server) {
    std::random_device random;
    do {
        char name[32];
        // The process id separates test programs that share the server, the random part the
        // folders of one program, as in "t4211-0a1b2c3d". The loop draws again if the name exists.
        std::snprintf(name, sizeof name, "t%d-%08x", static_cast<int>(::getpid()), random());
        FName = name;
    } while (std::filesystem::exists(FServer.Dir() / FName));
    std::filesystem::create_directories(FServer.Dir() / FName);
    FUrl = FServer.Url() + "/" + FName;
}

TServedFolder::~TServedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FServer.Dir() / FName, ignored);
}

void TServedFolder::Put(const std::string& Relative, const std::string& Bytes) const {
    const std::filesystem::path file = FServer.Dir() / FName / Relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << Bytes;
}

std::vector<std::string> TServedFolder::Requests() const {
    std::vector<std::string> lines;
    std::ifstream log(FServer.Log());
    std::string line;
    // The blank and both slashes tie the match to the first path segment, so a longer name that
    // merely starts with FName does not count.
    const std::string asked = " /" + FName + "/";
    while (std::getline(log, line))
        if (line.find(asked) != std::string::npos)
            lines.push_back(line);
    return lines;
}

int UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 lets the system choose, and getsockname tells which port it took. The
    // socket never listens and is closed before the return; 0 means that a step failed.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

} // namespace zam::test
