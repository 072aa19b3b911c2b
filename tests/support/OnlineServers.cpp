/*
 * Gives each test private copies of two template databases on a shared MariaDB server, so that
 * tests can change data without disturbing one another. TOnlineServer reads the connection details
 * from the environment once and keeps them for the whole program. TOnlineCopy connects with them
 * as administrator, creates its two databases table by table, and drops them when it goes. Its
 * statements and queries all run over that one connection, so a result has to be fetched in full
 * before the next statement.
 */
#include "tests/support/OnlineServers.h"

#include <mysql.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace zam::test {
namespace {

std::string Env(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? value : "";
}

MYSQL* Handle(void* Handle) { return static_cast<MYSQL*>(Handle); }

} // namespace

const TOnlineServer* TOnlineServer::Get() {
    static const std::unique_ptr<TOnlineServer> server = []() -> std::unique_ptr<TOnlineServer> {
        // The port alone decides whether there is a server; the other values are taken as they
        // are, even when empty. A null result is remembered too.
        if (Env("ZAM_TEST_MARIADB_PORT").empty())
            return nullptr;
        auto s = std::make_unique<TOnlineServer>();
        s->Host = Env("ZAM_TEST_MARIADB_HOST");
        // stoul throws if the text does not start with a number. The static then stays
        // uninitialized, and the next Get() tries again.
        s->Port = static_cast<unsigned>(std::stoul(Env("ZAM_TEST_MARIADB_PORT")));
        s->RillnetUser = Env("ZAM_TEST_RILLNET_USER");
        s->RillnetPassword = Env("ZAM_TEST_RILLNET_PASSWORD");
        s->ZamToGoUser = Env("ZAM_TEST_ZAMTOGO_USER");
        s->ZamToGoPassword = Env("ZAM_TEST_ZAMTOGO_PASSWORD");
        s->AdminUser = Env("ZAM_TEST_MARIADB_ADMIN_USER");
        s->AdminPassword = Env("ZAM_TEST_MARIADB_ADMIN_PASSWORD");
        return s;
    }();
    return server.get();
}

std::string TOnlineServer::Reason() {
    return "no MariaDB server for the tests: run them through scripts/run-tests.sh (make test), which starts one";
}

TOnlineCopy::TOnlineCopy() : FServer(TOnlineServer::Get()) {
    if (!FServer)
        throw std::runtime_error(TOnlineServer::Reason());
    MYSQL* h = ::mysql_init(nullptr);
    // Without this the client library would use the local socket for the host "localhost" and
    // ignore the port.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    ::mysql_options(h, MYSQL_OPT_PROTOCOL, &protocol);
    ::mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!::mysql_real_connect(h, FServer->Host.c_str(), FServer->AdminUser.c_str(), FServer->AdminPassword.c_str(),
                              nullptr, FServer->Port, nullptr, 0)) {
        // Copied before mysql_close, which frees the handle that holds the text.
        const std::string message = ::mysql_error(h);
        ::mysql_close(h);
        throw std::runtime_error("The tests' MariaDB server refused the administrator: " + message);
    }
    // Has to be set before the copying starts, as Admin works on FHandle.
    FHandle = h;
    static std::atomic<int> counter{0};
    // The process id separates programs running at the same time, the counter the copies within
    // one, as in "zt_zam_4211_1".
    const std::string suffix = std::to_string(::getpid()) + "_" + std::to_string(++counter);
    FRillnet = "zt_rillnet_" + suffix;
    FZam = "zt_zam_" + suffix;
    try {
        Copy("rillnet", FRillnet, {"records", "tracks", "covers"});
        Copy("zam", FZam, {"user", "records", "tracks", "images"});
    } catch (...) {
        this->~TOnlineCopy();
        throw;
    }
}

TOnlineCopy::~TOnlineCopy() {
    if (!FHandle)
        return;
    // The results are not looked at, as a destructor must not throw; IF EXISTS covers a database
    // that was never created.
    for (const std::string& db : {FRillnet, FZam})
        if (!db.empty())
            ::mysql_query(Handle(FHandle), ("DROP DATABASE IF EXISTS `" + db + "`").c_str());
    ::mysql_close(Handle(FHandle));
    FHandle = nullptr;
}

void TOnlineCopy::Copy(const std::string& Source, const std::string& Target, const std::vector<std::string>& Tables) {
    Admin("CREATE DATABASE `" + Target + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    for (const std::string& t : Tables) {
        // LIKE takes over columns and indexes but no rows and no foreign keys. The same column
        // order is what lets SELECT * fill the table.
        Admin("CREATE TABLE `" + Target + "`.`" + t + "` LIKE `" + Source + "`.`" + t + "`");
        Admin("INSERT INTO `" + Target + "`.`" + t + "` SELECT * FROM `" + Source + "`.`" + t + "`");
    }
}

void TOnlineCopy::Admin(const std::string& Sql) {
    if (::mysql_real_query(Handle(FHandle), Sql.data(), Sql.size()) != 0)
        throw std::runtime_error("The tests' administrator statement failed: " + std::string(::mysql_error(Handle(FHandle))) +
                                 " (" + Sql + ")");
    // A pending result would make the next statement fail as out of sync. Statements without a
    // result set give null here.
    if (MYSQL_RES* res = ::mysql_store_result(Handle(FHandle)))
        ::mysql_free_result(res);
}

std::vector<std::vector<std::string>> TOnlineCopy::Select(const std::string& Sql) {
    if (::mysql_real_query(Handle(FHandle), Sql.data(), Sql.size()) != 0)
        throw std::runtime_error("The tests' administrator query failed: " + std::string(::mysql_error(Handle(FHandle))) +
                                 " (" + Sql + ")");
    MYSQL_RES* res = ::mysql_store_result(Handle(FHandle));
    std::vector<std::vector<std::string>> rows;
    if (!res)
        return rows;
    const unsigned columns = ::mysql_num_fields(res);
    while (MYSQL_ROW row = ::mysql_fetch_row(res)) {
        // The lengths hold for the current row only. They are needed because a value may contain
        // zero bytes, at which a plain C string would end.
        const unsigned long* lengths = ::mysql_fetch_lengths(res);
        std::vector<std::string> values;
        // A database NULL becomes the text "NULL", which the caller cannot tell from a stored
        // string of that spelling.
        for (unsigned i = 0; i < columns; ++i)
            values.push_back(row[i] ? std::string(row[i], lengths[i]) : "NULL");
        rows.push_back(std::move(values));
    }
    ::mysql_free_result(res);
    return rows;
}

} // namespace zam::test
