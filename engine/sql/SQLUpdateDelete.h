// UPDATE [MEMORY] table [PASSWORD 'pw'] SET field = expr {, field = expr} [WHERE condition]
// and DELETE FROM ... [WHERE condition]. Neither searches on its own: each restates itself
// in the lexer as "select * from ..." with the same WHERE clause and changes the rows that
// SELECT shows of the stored table. Only a plan that is a single stored table qualifies; a
// join or a grouping would change nothing but a temporary result, so it is refused.
// RowsAffected of the query is set on every path: the rows done before an error, or -1
// after an UPDATE gave a record id that a record already has.
#pragma once

#include "engine/sql/SQLCommand.h"

#include <memory>
#include <string>
#include <vector>

namespace zam {

class TEasySQLSelect;
class TEasyTable;

constexpr int kNativeDeleteBlank = 2081;          // "Unexpected token '%s' found ..."
constexpr int kNativeUpdateBlank = 2082;          // "Blank SQL command"
constexpr int kNativeUpdateTableName = 2083;      // "Table name expected, but '%s' found ..."
constexpr int kNativeUpdatePassword = 2084;       // "Quoted password expected ..."
constexpr int kNativeUpdateSet = 2085;            // "'SET' keyword expected, but '%s' found ..."
constexpr int kNativeUpdateEquals = 2086;         // "Token '=' expected, but '%s' found ..."
constexpr int kNativeUpdateAfterComma = 2087;     // "Unexpected end of SQL command found at line %d"
constexpr int kNativeUpdateComma = 2088;          // "Token '%s' expected, but '%s' found ..."
constexpr int kNativeUpdateMemoryTable = 2151;    // "Table name expected, but '%s' found ..."
constexpr int kNativeUpdateAutoInc = 2157;        // "AutoInc uniqueness violation ..."

// What both share: the internal SELECT and the rows of the stored table it shows.
class TEasySQLRowsCommand : public TEasySQLCommand {
public:
    explicit TEasySQLRowsCommand(TEasyLexer& Lexer);
    ~TEasySQLRowsCommand() override;

    std::unique_ptr<TEasySQLSelect> InternalSelecter;

protected:
    // Runs the SELECT; the stored table it reads, showing exactly the rows that match.
    // Native 2171 for any other plan.
    TEasyTable& SelectRows(TDataSet* Query, bool IsRoot);
    // The current command's tokens from TokenNo on follow Head, and the SELECT parses them.
    void ParseRestated(std::vector<TToken> Head, int32_t TokenNo);
};

class TEasySQLDelete : public TEasySQLRowsCommand {
public:
    explicit TEasySQLDelete(TEasyLexer& Lexer);

    void Parse() override;
    void ExecSQL(TDataSet* Query, bool IsRoot) override;
};

class TEasySQLUpdate : public TEasySQLRowsCommand {
public:
    explicit TEasySQLUpdate(TEasyLexer& Lexer);
    ~TEasySQLUpdate() override;

    void Parse() override;
    // The ids of the matching records are taken first and each is changed once, so a change
    // of the view's key or of the record id itself never brings a record back. Within a row
    // an item sees the items before it: SET a = b, b = a gives both the old b.
    void ExecSQL(TDataSet* Query, bool IsRoot) override;

    std::string TableName, Password;
    std::vector<std::string> FieldNames;
    std::vector<std::unique_ptr<TETblExpression>> FieldValues;
    std::vector<std::string> BlobParams; // per item: its BLOB parameter, else empty

private:
    void ParseSetItems();
    void UpdateRow(TDataSet* Query, TEasyTable& Rows, const std::vector<int32_t>& Fields);
};

} // namespace zam
