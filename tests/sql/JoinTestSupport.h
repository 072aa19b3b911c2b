// Small tables of a folder database for the join and push-down tests: each row a key
// (NULL when absent), a tag naming the row and a second number; operators over them read
// through the engine's own tables and indexes, and the joined rows come back as text.
#pragma once

#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/NativeError.h"
#include "tests/support/SessionDatabase.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/sql/AOJoin.h"
#include "engine/sql/Expression.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/Lexer.h"
#include "engine/sql/ParserExpression.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Field.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam::jointest {

struct TKeyRow {
    std::optional<int32_t> k;
    std::string tag;
    std::optional<int32_t> y = std::nullopt;
};

class TJoinDatabase : public test::TFolderDatabase {
public:
    // Table `name` (k INTEGER, tag STRING, y INTEGER) holding rows in this order.
    void CreateTable(const std::string& name, const std::vector<TKeyRow>& rows) {
        TFolderDatabase::CreateTable(name, {{"k", ftInteger, 0, false}, {"tag", ftString, 10, false},
                                            {"y", ftInteger, 0, false}});
        TEasyDataset& writer = Dataset(name);
        writer.Open();
        for (const TKeyRow& row : rows) {
            writer.Append();
            if (row.k)
                writer.FieldByName("k")->SetAsInteger(*row.k);
            writer.FieldByName("tag")->SetAsString(row.tag);
            if (row.y)
                writer.FieldByName("y")->SetAsInteger(*row.y);
            writer.Post();
        }
        writer.Close();
    }

    std::unique_ptr<TEasyAO> Leaf(const std::string& name, const std::string& alias = "") {
        return std::make_unique<TEasyAOTable>(name, alias, dir.str(), "", "", false, "");
    }
};

// The condition as the parser reads it.
inline std::unique_ptr<TETblExpression> Condition(const std::string& text) {
    TEasyLexer lexer(text, nullptr);
    lexer.GetNextCommand();
    TExpressionParser parser(lexer);
    return std::make_unique<TETblExpression>(parser.ParseSearchExpression());
}

inline TETblFields Keys(std::initializer_list<std::pair<const char*, const char*>> columns) {
    TETblFields fields;
    for (const auto& [table, field] : columns) {
        TETblSelectListItem item;
        item.TableName = table;
        item.FieldName = field;
        fields.Append(item);
    }
    return fields;
}

// The select list T1.tag, T2.tag ... (L and R by default): each joined row reads the tags
// separated by spaces, "-" for NULL.
inline std::vector<std::string> TagRows(TEasyAO& Root, std::vector<std::string> tables = {"L", "R"}) {
    std::vector<TETblSelectListItem> items(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        items[i].TableName = tables[i];
        items[i].FieldName = "tag";
        items[i].Pseudonym = "t" + std::to_string(i);
    }
    Root.SetResultFields(items, false);
    Root.Execute(true);
    std::vector<std::string> rows;
    TEasyTable& result = *Root.ResultDataset();
    result.UnfreezeVisibleRecords(true); // a root's view is built by whoever shows it
    for (result.First(); !result.Eof(); result.Next()) {
        std::string row;
        for (size_t i = 0; i < tables.size(); ++i) {
            TField* f = result.FieldByName("t" + std::to_string(i));
            row += (i ? " " : "") + (f->IsNull() ? std::string("-") : f->AsString());
        }
        rows.push_back(row);
    }
    return rows;
}

inline std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

using test::NativeOf;

} // namespace zam::jointest
