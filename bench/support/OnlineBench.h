// The online benchmarks use the tests' MariaDB server, which scripts/run-bench.sh starts and
// hands on through ZAM_TEST_MARIADB_* and the accounts' variables.
#pragma once

#include "app/core/OnlineDatabase.h"

#include <cstdlib>
#include <string>

namespace zam::bench {

// An environment variable's value; empty when unset.
inline std::string Env(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? value : "";
}

// Whether the run has the tests' server.
inline bool HaveTestServer() { return !Env("ZAM_TEST_MARIADB_PORT").empty(); }

// An account on the tests' server.
inline app::TOnlineAccount TestServerAccount(const std::string& User, const std::string& Password,
                                             const std::string& Database) {
    return {Env("ZAM_TEST_MARIADB_HOST"), static_cast<unsigned>(std::stoul(Env("ZAM_TEST_MARIADB_PORT"))), User,
            Password, Database, 30};
}

} // namespace zam::bench
