// A database component of its own on one database file, under a name no other component
// of the process uses: for the work on files that the data module does not hold open
// (making the data folder, a collection, a repair).
#pragma once

#include "engine/api/EasyDatabase.h"

#include <filesystem>
#include <string>

namespace zam::app {

class TDatabaseFile {
public:
    // Connects to File; with Create a new empty database is made there first.
    TDatabaseFile(const std::filesystem::path& File, bool Create);
    ~TDatabaseFile();
    TDatabaseFile(const TDatabaseFile&) = delete;
    TDatabaseFile& operator=(const TDatabaseFile&) = delete;

    // The component's name, for the tables and queries that work in the database.
    const std::string& Name() const { return FName; }
    TEasyDatabase& Database() { return FDatabase; }
    bool TableExists(const std::string& Table) { return FDatabase.TableExists(Table); }
    void Close() { FDatabase.Close(); }

private:
    std::string FName;
    TEasyDatabase FDatabase;
};

} // namespace zam::app
