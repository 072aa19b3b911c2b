#include "engine/sql/SQLIndexDDL.h"

#include "engine/dataset/EasyTable.h"
#include "engine/sql/SQLDataChange.h"
#include "engine/sql/SQLTableDDL.h"
#include "engine/storage/base/ETblExcept.h"

namespace zam {

namespace {

constexpr int kNativeCreateIndexEnded = 2050;  // "Unexpected token '%s' found ..."
constexpr int kNativeCreateIndexBlank = 2051;  // "Blank SQL command"
constexpr int kNativeIndexKeyword = 2052;      // "'INDEX' keyword expected, but '%s' found ..."
constexpr int kNativeIndexName = 2053;         // "index name expected, but '%s' found ..."
constexpr int kNativeOnKeyword = 2054;         // "'ON' keyword expected, but '%s' found ..."
constexpr int kNativeIndexTable = 2055;        // "Table name expected, but '%s' found ..."
constexpr int kNativeFieldsOpen = 2056;        // "'(' symbol expected, but '%s' found ..."
constexpr int kNativeIndexField = 2057;        // "Field name expected, but '%s' found ..."
constexpr int kNativeFieldOptionsEnd = 2058;   // "Unexpected end of SQL command found at line %d"
constexpr int kNativeIndexPassword = 2059;     // "Quoted password expected (for PASSWORD ...)"
constexpr int kNativeDropTableEnds = 2060;     // "Unexpected end of SQL command found at line %d"
constexpr int kNativeDropIndexEnded = 2061;    // "Unexpected token '%s' found ..."
constexpr int kNativeDropDotEnds = 2063;       // "Unexpected end of SQL command found at line %d"
constexpr int kNativeDropDot = 2064;           // "Token '%s' expected, but '%s' found ..."
constexpr int kNativeDropNameEnds = 2065;      // "Unexpected end of SQL command found at line %d"
constexpr int kNativeDropPassword = 2066;      // "Quoted password expected (for PASSWORD ...)"
constexpr int kNativeMemoryIndexTable = 2160;  // "Table name expected, ..."
constexpr int kNativeDropMemoryEnds = 2161;    // "Unexpected end of SQL command found at line %d"

std::string JoinFields(const std::vector<TEasyIndexField>& Fields, bool TEasyIndexField::*Flag) {
    std::string list;
    for (const TEasyIndexField& field : Fields)
        if (!Flag || field.*Flag)
            list += (list.empty() ? "" : ";") + field.FieldName;
    return list;
}

} // namespace

// ---- CREATE INDEX ----

TEasyDDLCreateIndex::TEasyDDLCreateIndex(TEasyLexer& Lexer) : TEasySQLCommand(Lexer) { Parse(); }

void TEasyDDLCreateIndex::Parse() {
    if (!GetCurrentToken())
        throw ETblException(kNativeCreateIndexBlank);
    if (IsKeyword(rwUNIQUE)) {
        Unique = true;
        GetNextToken(TokenTypeSet(tktReservedWord), kNativeIndexKeyword, true);
    }
    if (!IsKeyword(rwINDEX))
        RaiseAtToken(kNativeIndexKeyword);
    GetNextToken(kNameOrKeywordTokens, kNativeIndexName, true);
    IndexName = Token.Text;
    GetNextToken(0, -1, true);
    if (!IsKeyword(rwON))
        RaiseAtToken(kNativeOnKeyword);
    GetNextToken(kNameOrKeywordTokens, kNativeIndexTable, true);
    IntoMemory = false;
    if (IsKeyword(rwMEMORY)) {
        IntoMemory = true;
        GetNextToken(kNameOrKeywordTokens, kNativeMemoryIndexTable, true);
    }
    TableName = Token.Text;
    GetNextToken(TokenTypeSet(tktLeftParenthesis), kNativeFieldsOpen, true);
    ParseFieldList();
    TToken next;
    if (FLex->LookNextToken(next))
        throw ETblException(kNativeCreateIndexEnded, nullptr, {next.Text, next.LineNum, next.ColumnNum});
}

void TEasyDDLCreateIndex::ParseFieldList() {
    while (!Is(tktRightParenthesis)) {
        GetNextToken(TokenTypeSet(tktString, tktQuotedString, tktBracketedString, tktReservedWord),
                     kNativeIndexField, true);
        if (IsKeyword(rwPASSWORD)) {
            GetNextToken(TokenTypeSet(tktQuotedString), kNativeIndexPassword, true);
            Password = Token.Text;
            GetNextToken();
            continue;
        }
        TEasyIndexField& field = TETIndexFields.emplace_back();
        field.FieldName = Token.Text;
        ParseFieldOptions(field);
    }
}

// The last word of each pair wins; other words are passed over.
void TEasyDDLCreateIndex::ParseFieldOptions(TEasyIndexField& Field) {
    while (!Is(tktRightParenthesis) && !Is(tktComma)) {
        if (!GetNextToken())
            RaiseAtLine(kNativeFieldOptionsEnd);
        if (IsKeyword(rwASC) || IsKeyword(rwDESC))
            Field.desc = IsKeyword(rwDESC);
        else if (IsKeyword(rwCASE) || IsKeyword(rwNOCASE))
            Field.nocase = IsKeyword(rwNOCASE);
    }
}

void TEasyDDLCreateIndex::ExecSQL(TDataSet* Query, bool) {
    TEasyTable T;
    LocateStatementTable(T, Query, TableName, IntoMemory);
    T.SetPassword(Password);
    T.Open();
    {
        TStatementSpan span(T);
        span.Run([&] {
            T.AddIndex(IndexName, JoinFields(TETIndexFields, nullptr),
                       Unique ? TIndexOptions(ixUnique) : TIndexOptions(0),
                       JoinFields(TETIndexFields, &TEasyIndexField::desc),
                       JoinFields(TETIndexFields, &TEasyIndexField::nocase));
        });
        span.Commit();
    }
    T.Close();
}

// ---- DROP INDEX ----

TEasyDDLDropIndex::TEasyDDLDropIndex(TEasyLexer& Lexer) : TEasySQLCommand(Lexer) { Parse(); }

void TEasyDDLDropIndex::Parse() {
    GetCurrentToken();
    if (!GetNextToken())
        RaiseAtLine(kNativeDropTableEnds);
    IntoMemory = false;
    if (IsKeyword(rwMEMORY)) {
        IntoMemory = true;
        if (!GetNextToken())
            RaiseAtLine(kNativeDropMemoryEnds);
    }
    TableName = Token.Text;
    if (!GetNextToken())
        RaiseAtLine(kNativeDropDotEnds);
    if (!Is(tktDot))
        RaiseExpected(kNativeDropDot, ".");
    if (!GetNextToken())
        RaiseAtLine(kNativeDropNameEnds);
    IndexName = Token.Text;
    if (GetNextToken() && IsKeyword(rwPASSWORD)) {
        GetNextToken(TokenTypeSet(tktQuotedString), kNativeDropPassword, true);
        Password = Token.Text;
        GetNextToken();
    }
    if (!Is(tktNone))
        RaiseAtToken(kNativeDropIndexEnded);
}

void TEasyDDLDropIndex::ExecSQL(TDataSet* Query, bool) {
    TEasyTable T;
    LocateStatementTable(T, Query, TableName, IntoMemory);
    T.SetPassword(Password);
    T.Open();
    {
        TStatementSpan span(T);
        span.Run([&] { T.DeleteIndex(IndexName); });
        span.Commit();
    }
    T.Close();
}

} // namespace zam
