// A new, empty collection open in a data module, with helpers that add rows to its tables
// and read them back through SQL.
#pragma once

#include "tests/app/CollectionRows.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DataModule.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zam::test {

class CollectionFixture : public ::testing::Test {
protected:
    using TRow = std::map<std::string, std::string>;

    CollectionFixture() {
        MakeEmptyCollection(edb);
        data.OpenCollection(edb);
    }
    ~CollectionFixture() override { data.CloseCollection(); }

    // Adds rows (field name -> text) to a table of the collection; answers the last row's
    // "id" as the table holds it after the post.
    int Add(const std::string& Table, const std::vector<TRow>& Rows) {
        TEasyTable table;
        table.SetDatabaseName(data.EasyDB().DatabaseName());
        table.SetTableName(Table);
        table.Open();
        int id = 0;
        for (const TRow& row : Rows) {
            table.Append();
            for (const auto& [field, value] : row)
                table.FieldByName(field)->SetAsString(value);
            table.Post();
            id = table.FieldByName("id")->AsInteger();
        }
        table.Close();
        return id;
    }

    // The rows of a SELECT, each row's values joined by "|".
    std::vector<std::string> Select(const std::string& Sql) {
        TEasyQuery q;
        q.SetDatabaseName(data.EasyDB().DatabaseName());
        q.SetSQL(Sql);
        q.Open();
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row += (i ? "|" : "") + q.Fields()[i]->AsString();
            rows.push_back(row);
        }
        q.Close();
        return rows;
    }

    TTempFolder dir;
    TEngineRun engine;
    std::filesystem::path edb = dir.Path / "Shelf.edb";
    app::TDataModule data;
};

} // namespace zam::test
