// Operator trees over real tables of a folder database: the tables, an operator that
// passes one input's rows through (standing in for the single-input operators), and the
// rows an operator's result dataset shows, one line per row.
#pragma once

#include "tests/sql/ExpressionTestSupport.h"
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/ErrorText.h"
#include "tests/support/SessionDatabase.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/sql/RelationalAlgebra.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zam::sqltest {

// Every link of the input, in order, hidden until asked for; the cursor is the input's.
// Reads counts the rows it moved over, to show where materialisation stops reading.
class TPassAO : public TEasyAO {
public:
    explicit TPassAO(TEasyAO* Child) {
        InitAO(Child, nullptr, "", "");
        for (int32_t i = 0; i < Child->FieldCount(); ++i) {
            const TETblFieldLink& source = Child->FieldLink(i);
            TETblFieldLink link;
            link.FieldName = source.FieldName;
            link.FieldType = source.FieldType;
            link.FieldSize = source.FieldSize;
            link.AO = Child;
            link.FieldNo = i;
            AddFieldLink(std::move(link));
        }
    }
    // Another link onto input column i (for name clashes).
    void AddLinkTo(int32_t i) {
        TETblFieldLink link = {};
        link.FieldName = FLeftAO->FieldLink(i).FieldName;
        link.FieldType = FLeftAO->FieldLink(i).FieldType;
        link.FieldSize = FLeftAO->FieldLink(i).FieldSize;
        link.AO = FLeftAO;
        link.FieldNo = i;
        AddFieldLink(std::move(link));
    }
    void Hide(int32_t i) { FFieldLinks[size_t(i)].IsHidden = true; }
    std::string NameOf(int32_t i) const { return FFieldLinks[size_t(i)].FieldName; }
    bool HasChild() const { return FLeftAO != nullptr; }

    int reads = 0;

protected:
    void InternalFirst() override { FLeftAO->First(); }
    void InternalNext() override {
        ++reads;
        FLeftAO->Next();
    }
    bool InternalEof() override { return FLeftAO->Eof(); }
    int32_t InternalRecordCount() override { return FLeftAO->RecordCount(); }
};

// Two inputs side by side, left links first (the column layout of a join); only for binding.
class TPairAO : public TEasyAO {
public:
    TPairAO(TEasyAO* Left, TEasyAO* Right) {
        InitAO(Left, Right, "", "");
        for (TEasyAO* child : {Left, Right})
            for (int32_t i = 0; i < child->FieldCount(); ++i) {
                TETblFieldLink link;
                link.FieldName = child->FieldLink(i).FieldName;
                link.FieldType = child->FieldLink(i).FieldType;
                link.AO = child;
                link.FieldNo = i;
                AddFieldLink(std::move(link));
            }
    }
};

struct TRecordRow {
    const char* title;
    std::optional<int32_t> year;
    const char* genre; // nullptr: NULL
};

// The collection's "records" in insertion order; ids 1 .. 6.
inline const std::vector<TRecordRow>& RecordRows() {
    static const std::vector<TRecordRow> rows = {
        {"Abbey Road", 1969, "Rock"}, {"Kind of Blue", 1959, "Jazz"}, {"Aja", 1977, nullptr},
        {"Unknown", std::nullopt, "Rock"}, {"Axis", 1970, "Rock"}, {"Blue Train", 1957, "Jazz"},
    };
    return rows;
}

// Appends the rows to an open dataset with the fields Title, Year and Genre; a missing
// value stays NULL.
inline void AppendRecordRows(TDataSet& writer, std::span<const TRecordRow> rows) {
    for (const TRecordRow& r : rows) {
        writer.Append();
        writer.FieldByName("Title")->SetAsString(r.title);
        if (r.year)
            writer.FieldByName("Year")->SetAsInteger(*r.year);
        if (r.genre)
            writer.FieldByName("Genre")->SetAsString(r.genre);
        writer.Post();
    }
}

class OperatorTables : public ::testing::Test, protected test::TFolderDatabase {
protected:
    OperatorTables() {
        CreateTable("records", {{"Id", ftAutoInc, 0, false},
                                {"Title", ftString, 20, false},
                                {"Year", ftInteger, 0, false},
                                {"Genre", ftString, 10, false}});
        TEasyTable writer;
        writer.SetDatabaseName(dir.str());
        writer.SetTableName("records");
        writer.Open();
        AppendRecordRows(writer, RecordRows());
        writer.Close();
    }

    std::unique_ptr<TEasyAOTable> Leaf(const std::string& table = "records", const std::string& alias = "") {
        return std::make_unique<TEasyAOTable>(table, alias, dir.str(), "", "", false, "");
    }

    // Each row the dataset shows: its fields' texts joined by "|", NULL as "-".
    static std::vector<std::string> Rows(TEasyDataset& ds) {
        std::vector<std::string> rows;
        ds.UnfreezeVisibleRecords(true); // a root's view is built by whoever shows it
        for (ds.First(); !ds.Eof(); ds.Next()) {
            std::string line;
            for (int32_t i = 0; i < ds.Fields().Count(); ++i) {
                TField* f = ds.Fields()[i];
                line += (i ? "|" : "") + (f->IsNull() ? std::string("-") : f->AsString());
            }
            rows.push_back(line);
        }
        return rows;
    }
    static std::vector<std::string> FieldNames(TEasyDataset& ds) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < ds.Fields().Count(); ++i)
            names.push_back(ds.Fields()[i]->FieldName());
        return names;
    }
    // Whether a table of that name is in the memory store (where temporary tables live).
    static bool MemoryTableExists(const std::string& name) {
        TEasyTable probe;
        probe.SetInMemory(true);
        probe.SetDatabaseName("MEMORY");
        probe.SetTableName(name);
        return probe.Exists();
    }
    static TETblSelectListItem Column(const std::string& name, const std::string& alias = "",
                                      const std::string& table = "") {
        TETblSelectListItem item;
        item.FieldName = name;
        item.Pseudonym = alias;
        item.TableName = table;
        return item;
    }
    static TETblSelectListItem AllOf(const std::string& table) {
        TETblSelectListItem item;
        item.TableName = table;
        item.FieldName = "*";
        item.AllFields = true;
        return item;
    }
    static TETblExpression* Condition(TETblExprNodePtr root) { return new TETblExpression(std::move(root)); }
};

} // namespace zam::sqltest
