// The program's benchmarks compare with SQLite on the same rows: a statement run on a SQLite
// database, and a table of the open collection copied into one (values as text).
#pragma once

#include "app/core/DataModule.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zam::bench {

inline void SqliteExec(sqlite3* Db, const std::string& Sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text + " in " + Sql);
    }
}

// Copies the named fields of table Name of Data's open collection into a new SQLite table of
// the same name, in one transaction; KeepNulls copies NULL as NULL (otherwise as "").
inline void CopyToSqlite(app::TDataModule& Data, sqlite3* Lite, const std::string& Name,
                         const std::vector<std::string>& Fields, bool KeepNulls = false) {
    std::string create = "CREATE TABLE " + Name + " (", insert = "INSERT INTO " + Name + " VALUES (";
    for (size_t k = 0; k < Fields.size(); ++k) {
        create += (k ? ", \"" : "\"") + Fields[k] + "\" TEXT";
        insert += k ? ", ?" : "?";
    }
    SqliteExec(Lite, create + ")");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(Lite, (insert + ")").c_str(), -1, &stmt, nullptr);
    SqliteExec(Lite, "BEGIN");
    TEasyTable table;
    table.SetDatabaseName(Data.EasyDB().DatabaseName());
    table.SetTableName(Name);
    table.Open();
    std::vector<TField*> fields;
    for (const std::string& f : Fields)
        fields.push_back(table.FieldByName(f));
    for (table.First(); !table.Eof(); table.Next()) {
        for (size_t k = 0; k < fields.size(); ++k) {
            if (KeepNulls && fields[k]->IsNull()) {
                sqlite3_bind_null(stmt, int(k + 1));
                continue;
            }
            const std::string value = fields[k]->AsString();
            sqlite3_bind_text(stmt, int(k + 1), value.c_str(), int(value.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    table.Close();
    SqliteExec(Lite, "COMMIT");
    sqlite3_finalize(stmt);
}

} // namespace zam::bench
