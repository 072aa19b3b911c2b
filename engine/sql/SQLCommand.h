// Every SQL statement becomes a command object: its constructor parses the statement from
// the lexer's current token, and ExecSQL later runs it against the query component that owns
// the script. This header holds the command base classes, the FROM-clause table references
// and the list parsers the commands share.
#pragma once

#include "engine/sql/Expression.h"
#include "engine/dataset/values/SqlEnums.h"
#include "engine/sql/Parser.h"

#include <memory>
#include <string>
#include <vector>

namespace zam {

class TDataSet;
class TParams;
class TEasyDataset;
class TEasyTable;
class TEasyAO;
class TETblFields;

// Native codes of the command parsers' syntax errors (texts in the message table).
constexpr int kNativeBlankCommand = 1004;          // "Blank SQL command"
constexpr int kNativeSQLTokenExpected = 1005;      // "SQL token expected, but '%s' found ..."
constexpr int kNativeSelectPseudonym = 1010;       // "Field pseudonym expected, but '%s' found ..."
constexpr int kNativeIntoTableName = 1012;         // "Table name expected, but '%s' found ..."
constexpr int kNativeFromExpected = 1014;          // "FROM expected, but '%s' found ..."
constexpr int kNativeFirstTableName = 1015;        // "Table name expected, ..."
constexpr int kNativeNextTableName = 1016;
constexpr int kNativeTablePseudonym = 1018;        // "Field pseudonym expected, ..."
constexpr int kNativeFirstTableReference = 1019;   // "Table name expected, ..."
constexpr int kNativeNextTableReference = 1020;
constexpr int kNativeParenthesisedReference = 1022; // "Field name expected, ..."
constexpr int kNativeJoinExpected = 1024;          // "Token '%s' expected, but '%s' found ..."
constexpr int kNativeAfterNatural = 1025;          // "Unexpected token '%s' found ..."
constexpr int kNativeAfterCross = 1026;
constexpr int kNativeAfterInner = 1027;
constexpr int kNativeAfterLeft = 1028;
constexpr int kNativeAfterRight = 1029;
constexpr int kNativeAfterFull = 1030;
constexpr int kNativeAfterOuter = 1031;
constexpr int kNativeJoinedTableName = 1032;       // "Table name expected, ..."
constexpr int kNativeUsingParenthesis = 1033;      // "Token '%s' expected, ..."
constexpr int kNativeNameListNext = 1034;          // "Unexpected token '%s' found ..."
constexpr int kNativeNameListFirst = 1036;         // "Field name expected, ..."
constexpr int kNativeOrderByExpected = 1045;       // "Token '%s' expected, ..."
constexpr int kNativeFieldListNext = 1046;         // "Unexpected token '%s' found ..."
constexpr int kNativeSortFieldName = 1049;         // "Field name expected, ..."
constexpr int kNativeSortColumnName = 1050;        // "Unexpected token '%s' found ..."
constexpr int kNativeTablePassword = 1058;         // "Quoted password expected (for PASSWORD ...)"
constexpr int kNativeGroupByExpected = 1063;       // "Token '%s' expected, ..."
constexpr int kNativeFieldListItem = 1066;         // "Field name expected, ..."
constexpr int kNativeSelectExpression = 1090;      // "Expression expected, but '%s' found ..."
constexpr int kNativeTopCount = 1091;              // "Integer expected, but '%s' found ..."
constexpr int kNativeTopFirstRow = 1092;

// The token kinds that name a table, a column or an alias.
constexpr TTokenTypes kNameTokens = TokenTypeSet(tktString, tktQuotedString, tktBracketedString);
constexpr TTokenTypes kNameOrKeywordTokens =
    TokenTypeSet(tktString, tktQuotedString, tktBracketedString, tktReservedWord);

class TEasySQLCommand : public TEasyParser {
public:
    // The concrete command's constructor parses; a syntax error leaves it with the exception.
    explicit TEasySQLCommand(TEasyLexer& Lexer) : TEasyParser(Lexer) {}

    virtual void ExecSQL(TDataSet* Query, bool IsRoot);
    virtual TDataSet* GetResultDataset();
    // Takes new parameter values without parsing again: RawTokens are the command's tokens
    // with the parameter references left unsubstituted. False when the command cannot (it
    // must be parsed again); a command that can runs as if parsed with the new values.
    virtual bool Rebind(const std::vector<TToken>& RawTokens, const TParams& Params);

    bool IntoMemory = false; // SELECT ... INTO MEMORY

protected:
    // A plain name: a word, a quoted or a bracketed text.
    bool IsName() const { return InTokenTypes(kNameTokens, Token.TokenType); }
    bool IsNameOrKeyword() const { return InTokenTypes(kNameOrKeywordTokens, Token.TokenType); }
    // "a, b, c" of names into List (USING, CORRESPONDING BY).
    void ParseNameList(std::vector<std::string>& List);
    // Column references "t.a, b" into Fields (GROUP BY).
    void ParseFieldList(TETblFields& Fields);
    // A search condition or a value expression read from the current token; the parser's
    // token follows the lexer past it.
    std::unique_ptr<TETblExpression> ParseCondition();
    std::unique_ptr<TETblExpression> ParseValue();
};

// A command with a result set.
class TEasySQLCursorCommand : public TEasySQLCommand {
public:
    explicit TEasySQLCursorCommand(TEasyLexer& Lexer);
    ~TEasySQLCursorCommand() override;

    TEasyAO* GetResultAO() const { return RootAO.get(); }
    // Builds the tree, directs SELECT ... INTO, executes the tree, and makes the query
    // component editable only for a live single-table SELECT.
    void ExecSQL(TDataSet* Query, bool IsRoot) override;
    TDataSet* GetResultDataset() override;
    virtual std::unique_ptr<TEasyAO> BuildAOTree(TDataSet* Query);

    TDataSet* FQueryComponent = nullptr; // the query component of the last ExecSQL
    std::unique_ptr<TEasyAO> RootAO;    // the root of the operator tree
    TDataSet* ResultDataset = nullptr;   // the query component the tree is built for
    std::string IntoDatabase, IntoTable; // SELECT ... INTO target

private:
    void CopyLeafInto(TEasyDataset& Query);
    void LocateIntoTable(TEasyTable& Target, TEasyDataset& Query) const;
    void CheckIntoTableIsNew(TEasyDataset& Query) const;
};

// The query component a statement runs against, as the engine's dataset.
TEasyDataset& QueryDataset(TDataSet* Query);
// Points T at a statement's table: in the query's database and session, in memory when the
// statement (IntoMemory) or the query says so.
void LocateStatementTable(TEasyTable& T, TDataSet* Query, const std::string& TableName, bool IntoMemory);

enum TETblTableType { ettTable, ettJoinedTable, ettSubQuery };

// One FROM item, or one node of a joined-table tree. Joins nest to the left: a JOIN b JOIN c
// is (a JOIN b) JOIN c, and a joined node keeps the names of its leftmost table.
class TETblTableReference {
public:
    TETblTableType TableType = ettTable;
    std::string DatabaseName, TableName, Pseudonym, Password;
    bool InMemory = false;
    bool NaturalJoin = false;
    TETblJoinType JoinType = ejtInner;
    std::unique_ptr<TETblTableReference> LeftTable, RightTable;
    std::unique_ptr<std::vector<std::string>> UsingFields; // null when none
    std::unique_ptr<TETblExpression> SearchCondition;      // the ON condition; null when none

    // Turns this node into a join of (a copy of this node) and RightNode.
    void MakeJoin(std::unique_ptr<TETblTableReference> RightNode, TETblJoinType JType, bool IsNatural,
                  std::unique_ptr<std::vector<std::string>> Fields, std::unique_ptr<TETblExpression> OnCondition);
};

struct TETblSortSpecification {
    std::string TableName, ColumnName;
    bool Descending = false;
};

} // namespace zam
