// A folder collection "coll" for definition statements run through the query component,
// and the readers with which the tests look at the resulting tables.
#pragma once

#include "tests/sql/CollectionQueries.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/sql/EasyQuery.h"
#include "engine/sql/SQLProcessor.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/FieldTypes.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zam::test {

// The error of parsing a script (nothing runs).
inline int ParseNative(const std::string& Script, std::string* Message) {
    return NativeOf([&] { TSQLScriptProcessor processor(Script, nullptr); }, Message);
}

// A statement the parser refuses, the native code and a part of the message it gives.
struct TParseError {
    const char* sql;
    int native;
    const char* inMessage;
};

// Parsing each statement fails with its native code and a message holding its part.
inline void ExpectParseErrors(std::span<const TParseError> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string message;
        const int native = ParseNative(c.sql, &message);
        EXPECT_EQ(native, c.native) << message;
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    }
}

class DDLTest : public TCollectionQueries {
protected:
    ~DDLTest() override { tables.clear(); }

    static void Exec(const std::string& sql) {
        TEasyQuery q;
        q.SetDatabaseName("coll");
        q.SetSQL(sql);
        q.ExecSQL();
    }
    static int ExecNative(const std::string& sql, std::string* Message = nullptr) {
        return NativeOf([&] { Exec(sql); }, Message);
    }
    // The rows of a SELECT, fields joined by "|", a NULL as "-" (the query closed afterwards).
    static TRows Select(const std::string& sql) {
        TEasyQuery q;
        q.SetDatabaseName("coll");
        q.SetSQL(sql);
        q.Open();
        return RowsOf(q);
    }
    // The table opened (kept open by the fixture until it ends or Release).
    TEasyTable& Open(const std::string& name, const std::string& password = "", bool inMemory = false) {
        auto& t = *tables.emplace_back(std::make_unique<TEasyTable>());
        t.SetDatabaseName(inMemory ? "MEMORY" : "coll");
        t.SetInMemory(inMemory);
        t.SetTableName(name);
        t.SetPassword(password);
        t.Open();
        return t;
    }
    void Release() { tables.clear(); }
    // "name:type:size:R" per field (R for a required one).
    std::vector<std::string> Fields(const std::string& name, const std::string& password = "") {
        TEasyTable& t = Open(name, password);
        std::vector<std::string> fields;
        for (int32_t i = 0; i < t.FieldDefs().Count(); ++i) {
            const TFieldDef& def = t.FieldDefs()[i];
            fields.push_back(def.Name + ":" + FieldTypeName(def.DataType) + ":" + std::to_string(def.Size) +
                             (def.Required ? ":R" : ""));
        }
        Release();
        return fields;
    }
    // The indexes of the table but its automatic ones: "name|fields|desc|caseins|options".
    std::vector<std::string> Indexes(const std::string& name, bool inMemory = false) {
        TEasyTable& t = Open(name, "", inMemory);
        std::vector<std::string> indexes;
        for (int32_t i = 0; i < t.IndexDefs().Count(); ++i) {
            const TIndexDef& ix = t.IndexDefs()[i];
            if (!ix.Name.starts_with("@"))
                indexes.push_back(ix.Name + "|" + ix.Fields + "|" + ix.DescFields + "|" + ix.CaseInsFields + "|" +
                                  std::to_string(int(ix.Options)));
        }
        Release();
        return indexes;
    }
    // Appends rows of texts (an empty text stays NULL) to the named fields.
    void Append(const std::string& name, const std::vector<std::string>& fields, const std::vector<TRows>& rows,
                const std::string& password = "") {
        TEasyTable& t = Open(name, password);
        for (const TRows& row : rows) {
            t.Append();
            for (size_t i = 0; i < fields.size(); ++i)
                if (!row[i].empty())
                    t.FieldByName(fields[i])->SetAsString(row[i]);
            t.Post();
        }
        Release();
    }
    bool Exists(const std::string& name) {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName(name);
        return t.Exists();
    }

    std::vector<std::unique_ptr<TEasyTable>> tables;
};

} // namespace zam::test
