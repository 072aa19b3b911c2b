// The tables the in-memory database holds: the place where the SQL engine's temporary
// tables go, so a test can tell that none was left behind.
#pragma once

#include "engine/dataset/EasyTable.h"

#include <string>
#include <vector>

namespace zam::sqltest {

inline int32_t MemoryTables() {
    TEasyTable lister;
    lister.SetInMemory(true);
    lister.SetDatabaseName("MEMORY");
    std::vector<std::string> names;
    lister.GetTableNameList(names);
    return int32_t(names.size());
}

// An in-memory table kept open for the test's life: it holds the in-memory database, so
// that a table left behind there stays visible instead of going with the database.
class TMemoryKeeper {
public:
    TMemoryKeeper() {
        table_.SetInMemory(true);
        table_.SetDatabaseName("MEMORY");
        table_.SetTableName("keeper");
        table_.FieldDefs().Add("n", ftInteger);
        table_.CreateTable();
        table_.Open();
    }
    ~TMemoryKeeper() {
        table_.Close();
        table_.DeleteTable();
    }
    TMemoryKeeper(const TMemoryKeeper&) = delete;
    TMemoryKeeper& operator=(const TMemoryKeeper&) = delete;

private:
    TEasyTable table_;
};

} // namespace zam::sqltest
