/*
 * Gives each object a component name from a process-wide atomic counter, so tables and queries can
 * reach its database by that name, connects in the constructor and closes in the destructor.
 */
#include "app/core/DatabaseFile.h"

#include "platform/SysUtils.h"

#include <atomic>
#include <system_error>

namespace zam::app {

namespace {

std::string FreshName() {
    static std::atomic<unsigned> counter{0};
    return "zam_file_" + std::to_string(++counter);
}

} // namespace

TDatabaseFile::TDatabaseFile(const std::filesystem::path& File, bool Create) : FName(FreshName()) {
    FDatabase.SetDatabaseName(FName);
    FDatabase.SetDatabaseFileName(File.string());
    FDatabase.SetKeepConnection(true);
    std::error_code error;
    // A path that cannot be examined counts as missing too, since the error overload returns false
    // instead of throwing.
    if (!Create && !std::filesystem::is_regular_file(File, error))
        throw Exception("The database file \"" + File.string() + "\" does not exist.");
    if (Create)
        FDatabase.CreateDatabase();
    if (!FDatabase.Connected())
        FDatabase.Open();
}

TDatabaseFile::~TDatabaseFile() {
    // An exception leaving a destructor would end the program.
    try {
        FDatabase.Close();
    } catch (...) {
    }
}

} // namespace zam::app
