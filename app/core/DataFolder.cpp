/*
 * Finds the data folder from the environment, trying each source in turn and creating nothing.
 */
#include "app/core/DataFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace zam::app {

namespace {

// getenv gives null for an unset variable, which std::string must not receive; unset and empty
// thus look alike to the callers.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Without HOME the user database is asked; failing that, the current directory serves.
std::filesystem::path HomeFolder() {
    std::string home = Variable("HOME");
    if (home.empty())
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            home = entry->pw_dir;
    return home.empty() ? std::filesystem::path(".") : std::filesystem::path(home);
}

} // namespace

std::filesystem::path DataFolder() {
    if (std::string zamHome = Variable("ZAM_HOME"); !zamHome.empty())
        return zamHome;
    if (std::string dataHome = Variable("XDG_DATA_HOME"); !dataHome.empty())
        return std::filesystem::path(dataHome) / "zam";
    return HomeFolder() / ".local" / "share" / "zam";
}

} // namespace zam::app
