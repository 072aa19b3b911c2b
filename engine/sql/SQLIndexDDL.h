// CREATE INDEX and DROP INDEX:
//   CREATE [UNIQUE] INDEX name ON [MEMORY] table ( field [ASC | DESC] [NOCASE | CASE]
//       [, field ...] [, PASSWORD 'pw'] )
//   DROP INDEX [MEMORY] table . name [PASSWORD 'pw']
// Running opens the table through a table component of the query's database, which builds
// or removes the persistent index; its errors pass through as they are.
#pragma once

#include "engine/sql/SQLCommand.h"

#include <string>
#include <vector>

namespace zam {

struct TEasyIndexField {
    std::string FieldName;
    bool desc = false;   // descending
    bool nocase = false; // case-insensitive
};

class TEasyDDLCreateIndex : public TEasySQLCommand {
public:
    explicit TEasyDDLCreateIndex(TEasyLexer& Lexer);
    void Parse() override;
    void ExecSQL(TDataSet* Query, bool IsRoot) override;

    bool Unique = false;
    std::string IndexName;
    std::string TableName;
    std::string Password;
    std::vector<TEasyIndexField> TETIndexFields;

private:
    void ParseFieldList();
    // After a field name: its order and case words up to ")" or ",".
    void ParseFieldOptions(TEasyIndexField& Field);
};

class TEasyDDLDropIndex : public TEasySQLCommand {
public:
    explicit TEasyDDLDropIndex(TEasyLexer& Lexer);
    void Parse() override;
    void ExecSQL(TDataSet* Query, bool IsRoot) override;

    std::string TableName;
    std::string IndexName;
    std::string Password;
};

} // namespace zam
