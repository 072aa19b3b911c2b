// The tests' MariaDB server (started by scripts/run-tests.sh, see scripts/test-mariadb.sh) and
// private copies of its two seeded databases, so that tests running at the same time do not
// see each other's rows.
#pragma once

#include <string>
#include <vector>

namespace zam::test {

struct TOnlineServer {
    std::string Host;
    unsigned Port = 0;
    std::string RillnetUser, RillnetPassword; // reads and writes the online record database
    std::string ZamToGoUser, ZamToGoPassword; // the collection service's account
    std::string AdminUser, AdminPassword;     // makes and drops the copies

    // The run's server; none (Reason() says why) when the run started none.
    static const TOnlineServer* Get();
    static std::string Reason();
};

// Copies of "rillnet" and "zam" with their rows, under names of their own, dropped at the end.
class TOnlineCopy {
public:
    TOnlineCopy();
    ~TOnlineCopy();
    TOnlineCopy(const TOnlineCopy&) = delete;
    TOnlineCopy& operator=(const TOnlineCopy&) = delete;

    const TOnlineServer& Server() const { return *FServer; }
    const std::string& RillnetDB() const { return FRillnet; }
    const std::string& ZamDB() const { return FZam; }

    // Runs a statement as the administrator (to prepare or break a copy); raises on an error.
    void Admin(const std::string& Sql);
    // The rows of a SELECT run as the administrator, each value as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> Select(const std::string& Sql);

private:
    void Copy(const std::string& Source, const std::string& Target, const std::vector<std::string>& Tables);

    const TOnlineServer* FServer;
    void* FHandle = nullptr;
    std::string FRillnet, FZam;
};

} // namespace zam::test
