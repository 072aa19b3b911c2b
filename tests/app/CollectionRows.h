// Collections in the program's tests: an empty collection file, rows added to a table of the
// open collection and read back as text.
#pragma once

#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"

#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zam::test {

// A row as field name -> text.
using TFieldTexts = std::map<std::string, std::string>;

// A new collection file with the collection's four tables and no rows.
inline void MakeEmptyCollection(const std::filesystem::path& Edb) {
    app::TDatabaseFile file(Edb, true);
    app::CreateCollectionTables(file.Name());
}

// Appends Rows to table Table of the collection Data has open.
inline void AddRows(app::TDataModule& Data, const std::string& Table, const std::vector<TFieldTexts>& Rows) {
    TEasyTable table;
    table.SetDatabaseName(Data.EasyDB().DatabaseName());
    table.SetTableName(Table);
    table.Open();
    for (const TFieldTexts& row : Rows) {
        table.Append();
        for (const auto& [field, value] : row)
            table.FieldByName(field)->SetAsString(value);
        table.Post();
    }
    table.Close();
}

// Every row of table Table in the table's order: the fields named (every field when none).
inline std::vector<TFieldTexts> ReadRows(app::TDataModule& Data, const std::string& Table,
                                        const std::vector<std::string>& Fields = {}) {
    TEasyTable table;
    table.SetDatabaseName(Data.EasyDB().DatabaseName());
    table.SetTableName(Table);
    table.Open();
    std::vector<TFieldTexts> rows;
    for (table.First(); !table.Eof(); table.Next()) {
        TFieldTexts row;
        if (Fields.empty()) {
            for (int32_t k = 0; k < table.Fields().Count(); ++k)
                row[table.Fields()[k]->FieldName()] = table.Fields()[k]->AsString();
        } else {
            for (const std::string& f : Fields)
                row[f] = table.FieldByName(f)->AsString();
        }
        rows.push_back(std::move(row));
    }
    table.Close();
    return rows;
}

} // namespace zam::test
