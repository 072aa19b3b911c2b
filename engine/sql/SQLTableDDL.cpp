/*
 * Parses and runs CREATE TABLE, DROP TABLE and ALTER TABLE. Constructing a command runs its Parse,
 * which walks the lexer's tokens and stores names, options and column definitions in the object;
 * ExecSQL later carries them to a local TEasyTable, which does the storage work. The element
 * parsers share one current token: an element has to end on a comma or on the closing parenthesis,
 * because the list loop decides from that token whether to go on. Options left out keep marker
 * values such as 0 or ftUnknown, which the run step reads as not given.
 */
#include "engine/sql/SQLTableDDL.h"

#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/storage/base/ETblConst.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/EngineHelpers.h"
#include "platform/AsciiText.h"
#include "platform/NumberText.h"

#include <exception>

namespace zam {

namespace {

constexpr int kNativeTableName = 2003;         // "Table name expected, but '%s' found ..."
constexpr int kNativeListOpen = 2004;          // "'(' symbol expected, but '%s' found ..."
constexpr int kNativeElementName = 2005;       // "Field name expected, but '%s' found ..."
constexpr int kNativeFieldType = 2006;         // "Field type expected, but '%s' found ..."
constexpr int kNativeUnknownType = 2007;       // "Unknown field type '%s' at line %d, column %d"
constexpr int kNativeSizeOpen = 2008;          // "'(' symbol expected, ..."
constexpr int kNativeSizeValue = 2009;         // "Decimal constant expected, ..."
constexpr int kNativeSizeClose = 2010;         // "')' symbol expected, ..."
constexpr int kNativeNullAfterNot = 2011;      // "'NULL' expected (for NOT NULL), ..."
constexpr int kNativeNotEnds = 2012;           // "Unexpected end of SQL command found at line %d"
constexpr int kNativeCreateFailed = 2014;      // "Error creating table: '%s'"
constexpr int kNativeStatementNotEnded = 2015; // "Unexpected token '%s' found ..."
constexpr int kNativePassword = 2016;          // "Quoted password expected (for PASSWORD ...)"
constexpr int kNativePasswordEnd = 2017;       // "')' or ',' symbol expected, ..."
constexpr int kNativeLevelValue = 2019;        // "Blob Compression Level value expected, ..."
constexpr int kNativeUnknownLevel = 2020;      // "Unknown compress level: '%s' found ..."
constexpr int kNativeLevelEnd = 2021;
constexpr int kNativeBlockSizeValue = 2023;    // "Decimal constant expected, ..."
constexpr int kNativeBlockSizeEnd = 2024;
constexpr int kNativeLastAutoIncValue = 2026;
constexpr int kNativeLastAutoIncEnd = 2027;
constexpr int kNativeDropFailed = 2033;        // "Error dropping table: '%s'"
constexpr int kNativeDropBlank = 2037;         // "Blank SQL command"
constexpr int kNativeAlterBlank = 2039;
constexpr int kNativeAlterKeyword = 2040;      // "ADD, DROP or MODIFY keyword expected, ..."
constexpr int kNativeAlterNotKeyword = 2041;
constexpr int kNativeAlterEnds = 2042;         // "Unexpected end of SQL command found at line %d"
constexpr int kNativeColumnWord = 2044;        // "')' or ',' symbol expected, ..."
constexpr int kNativeAlterFailed = 2047;       // "Error dropping column(s): '%s'"
constexpr int kNativeModifiedNotFound = 2048;  // "Field '%s' not found"
constexpr int kNativeExists = 2117;            // "Cannot create table. Table '%s' already exists"
constexpr int kNativeKeyField = 2119;          // "Field name expected, ..."
constexpr int kNativeKeyFieldEnd = 2120;       // "')' or ',' symbol expected, ..."
constexpr int kNativeMemoryTableName = 2152;   // "Table name expected, ..."

constexpr TTokenTypes kTableNameTokens = TokenTypeSet(tktString, tktBracketedString, tktReservedWord);
constexpr TTokenTypes kWordTokens = TokenTypeSet(tktString, tktReservedWord);
constexpr TTokenTypes kElementEndTokens = TokenTypeSet(tktRightParenthesis, tktComma);
// Quoted strings are allowed among a column's words so that a literal after a word that does not
// count can be passed over; the two end tokens are in the set because they stop the loop in
// ParseColumn.
constexpr TTokenTypes kColumnWordTokens = TokenTypeSet(tktString, tktQuotedString, tktBracketedString,
                                                       tktReservedWord, tktRightParenthesis, tktComma);

// For these types ParseTypeSize demands a size in parentheses; for other types it reads none and
// the length stays 0.
bool IsSizedType(TFieldType Type) { return Type == ftString || Type == ftBytes || Type == ftWideString; }

// Position of the first definition with the ixPrimary bit set, or -1 when there is none; other
// option bits may be set beside it.
int32_t FirstPrimaryIndex(const TIndexDefs& Defs) {
    for (int32_t i = 0; i < Defs.Count(); ++i)
        if (Defs[i].Options & ixPrimary)
            return i;
    return -1;
}

// Does nothing when the list has no primary index, so callers need not test for one first.
void DeletePrimaryIndex(TIndexDefs& Defs) {
    if (const int32_t at = FirstPrimaryIndex(Defs); at >= 0)
        Defs.Delete(at);
}

} // namespace
// ---- parsing ----

void TEasyDDLTableManipulation::Parse() {
    TToken next;
    // Only looks ahead: the current token is still the closing parenthesis of the element list,
    // and a token after it is the error.
    if (FLex->LookNextToken(next))
        throw ETblException(kNativeStatementNotEnded, nullptr, {next.Text, next.LineNum, next.ColumnNum});
}

void TEasyDDLTableManipulation::ParseTableName() {
    if (!InTokenTypes(kTableNameTokens, Token.TokenType))
        RaiseAtToken(kNativeTableName);
    // With "MEMORY t" the flag is set and t becomes the name; without the keyword the current
    // token is the name itself.
    if (IsKeyword(rwMEMORY)) {
        IntoMemory = true;
        GetNextToken(kNameOrKeywordTokens, kNativeMemoryTableName, true);
    }
    TableName = Token.Text;
    // The result is not tested because the name may end the statement, as in DROP TABLE; callers
    // check the token they now stand on.
    GetNextToken();
}

void TEasyDDLTableManipulation::ParseElementList(bool Alter) {
    if (!Is(tktLeftParenthesis))
        RaiseAtToken(kNativeListOpen);
    // Each round starts on the opening parenthesis or on a comma and steps to the first token of
    // an element. An empty list "()" therefore fails with 2005, since the token after the opening
    // parenthesis must be a name or keyword.
    while (!Is(tktRightParenthesis)) {
        GetNextToken(kNameOrKeywordTokens, kNativeElementName, true);
        ParseElement(Alter);
    }
}

void TEasyDDLTableManipulation::ExpectElementEnd(int NativeErrorCode) {
    GetNextToken(kElementEndTokens, NativeErrorCode, true);
}

void TEasyDDLTableManipulation::SkipElement() {
    while (!Is(tktRightParenthesis) && !Is(tktComma))
        GetNextToken(0, -1, true);
}

void TEasyDDLTableManipulation::ParseElement(bool Alter) {
    // Table options are tried before columns, so a word is taken as a column name only when no
    // branch above claims it. ParsePrimaryKey puts the parser back on PRIMARY when it fails, which
    // lets the later tests see the same token: in CREATE TABLE a lone PRIMARY ends up as a column
    // name.
    if (IsKeyword(rwPASSWORD)) {
        GetNextToken(TokenTypeSet(tktQuotedString), kNativePassword, true);
        Password = Token.Text;
        ExpectElementEnd(kNativePasswordEnd);
    } else if (IsKeyword(rwBLOB_COMPRESSION_LEVEL)) {
        ParseCompressionLevel();
    } else if (IsKeyword(rwBLOB_BLOCK_SIZE)) {
        GetNextToken(TokenTypeSet(tktInt), kNativeBlockSizeValue, true);
        BlobBlockSize = StrToInt(Token.Text);
        ExpectElementEnd(kNativeBlockSizeEnd);
    } else if (IsKeyword(rwLAST_AUTOINC)) {
        GetNextToken(TokenTypeSet(tktInt), kNativeLastAutoIncValue, true);
        LastAutoIncValue = StrToInt(Token.Text);
        ExpectElementEnd(kNativeLastAutoIncEnd);
    } else if (IsKeyword(rwPRIMARY) && ParsePrimaryKey()) {
        // the key list is read
    } else if (IsKeyword(rwPRIMARY) && Alter) {
        SkipElement(); // a lone PRIMARY names no column to change
    } else if (IsKeyword(rwAUTOINDEXES) || IsKeyword(rwNOAUTOINDEXES)) {
        // The keyword has to be compared before GetNextToken replaces the current token. When both
        // keywords occur in a list, the later one decides.
        UseAutoIndexes = IsKeyword(rwAUTOINDEXES);
        GetNextToken();
    } else if (!ParseOwnElement()) {
        ParseColumn(Alter);
    }
}

void TEasyDDLTableManipulation::ParseCompressionLevel() {
    GetNextToken(kWordTokens, kNativeLevelValue, true);
    const std::string word = UpperAscii(Token.Text);
    int32_t level = 0;
    // The word was put in upper case, so its case in the statement does not matter. The stored
    // level is the position plus 1, which keeps 0 free for "not given": the third name gives 3.
    for (int32_t i = 0; i < 4 && level == 0; ++i)
        if (word == CompressionLevelNames[i].name)
            level = i + 1;
    if (level == 0)
        RaiseAtToken(kNativeUnknownLevel);
    BlobCompressionLevel = level;
    ExpectElementEnd(kNativeLevelEnd);
}

// PRIMARY KEY ( field [, field ...] ); without KEY and "(" the parser goes back to PRIMARY.
bool TEasyDDLTableManipulation::ParsePrimaryKey() {
    // Up to two tokens are read before it is clear that this is a key list, so the position is
    // kept for going back.
    const int32_t primary = Position();
    if (!GetNextToken() || !IsKeyword(rwKEY) || !GetNextToken() || !Is(tktLeftParenthesis)) {
        Restore(primary);
        return false;
    }
    do {
        GetNextToken(kWordTokens, kNativeKeyField, true);
        // Names are kept in the order written, and AddPrimaryKeyIndex joins them in that order:
        // (a, b) becomes the key "a,b".
        PrimaryKey.push_back(Token.Text);
        GetNextToken(kElementEndTokens, kNativeKeyFieldEnd, true);
    } while (!Is(tktRightParenthesis));
    // Steps past the key list's own closing parenthesis; if the parser stayed there,
    // ParseElementList would take it for the end of the whole element list.
    GetNextToken();
    return true;
}

// CREATE TABLE: name type [(size)] followed by words, of which NOT NULL and NULL count.
// ALTER TABLE: name followed by words in any order, of which a type (with its size), NOT
// NULL and NULL count; what is not written stays unknown.
void TEasyDDLTableManipulation::ParseColumn(bool Alter) {
    TEasyFieldDef def;
    def.FieldName = Token.Text;
    if (!Alter) {
        GetNextToken(kTableNameTokens, kNativeFieldType, true);
        def.FieldType = GetFieldTypeBySQLName(Token.Text);
        if (def.FieldType == ftUnknown)
            RaiseAtToken(kNativeUnknownType);
        ParseTypeSize(def);
        // In CREATE TABLE a column allows nulls unless NOT NULL follows. In ALTER TABLE the field
        // stays rtUndefined, so that ModifyColumn can leave the existing setting alone.
        def.Required = rtNotRequared;
    }
    for (;;) {
        GetNextToken(kColumnWordTokens, kNativeColumnWord, true);
        if (Is(tktRightParenthesis) || Is(tktComma))
            break;
        // ParseNotNull also consumes the NULL. Otherwise the next round would meet it in the
        // branch below and turn the column back to not required.
        if (IsKeyword(rwNOT)) {
            ParseNotNull();
            def.Required = rtRequared;
        } else if (IsKeyword(rwNULL)) {
            def.Required = rtNotRequared;
        } else if (const TFieldType type = GetFieldTypeBySQLName(Token.Text);
                   Alter && type != ftUnknown && InTokenTypes(kTableNameTokens, Token.TokenType)) {
            // Reached in ALTER TABLE only; CREATE TABLE has read its type already and passes over
            // later type words. A quoted string that spells a type name does not count either,
            // because kTableNameTokens leaves quoted strings out.
            def.FieldType = type;
            ParseTypeSize(def);
        }
    }
    TETFieldDefs.push_back(def);
}

// Ends on the last token of the type, either the type word or the closing parenthesis of the size.
// The caller reads on from there, so that parenthesis is not mistaken for the end of the element.
// A string type followed by (20) gets Length 20.
void TEasyDDLTableManipulation::ParseTypeSize(TEasyFieldDef& Def) {
    Def.Length = 0;
    if (!IsSizedType(Def.FieldType))
        return;
    GetNextToken(TokenTypeSet(tktLeftParenthesis), kNativeSizeOpen, true);
    GetNextToken(TokenTypeSet(tktInt), kNativeSizeValue, true);
    Def.Length = StrToInt(Token.Text);
    GetNextToken(TokenTypeSet(tktRightParenthesis), kNativeSizeClose, true);
}

// Starts on NOT and ends on NULL; the caller's loop then reads the next word.
void TEasyDDLTableManipulation::ParseNotNull() {
    if (!GetNextToken() || !Is(tktReservedWord))
        RaiseAtLine(kNativeNotEnds);
    if (!IsKeyword(rwNULL))
        RaiseAtToken(kNativeNullAfterNot);
}

// ---- running ----

TCompressionLevel TEasyDDLTableManipulation::CompressionLevelOr(TCompressionLevel Current) const {
    // The stored level counts from 1 and the table from 0, so level 3 reads entry 2. Level 0
    // returns Current, which keeps the setting the table component already has.
    return BlobCompressionLevel > 0 ? CompressionLevelNames[BlobCompressionLevel - 1].level : Current;
}

// DROP TABLE comes here with only the name and the MEMORY flag filled in, so the options hold
// their defaults and no columns are added.
void TEasyDDLTableManipulation::PrepareTable(TEasyTable& T, TDataSet* Query) const {
    LocateStatementTable(T, Query, TableName, IntoMemory);
    if (!Password.empty())
        T.SetPassword(Password);
    T.SetEncrypted(!Password.empty());
    T.SetAutoIndexes(UseAutoIndexes);
    T.SetBLOBCompression(CompressionLevelOr(T.BLOBCompression()));
    // 0 means the option was not written, and the component's own block size is kept.
    if (BlobBlockSize != 0)
        T.SetBLOBBlockSize(BlobBlockSize);
    for (const TEasyFieldDef& def : TETFieldDefs)
        T.FieldDefs().Add(def.FieldName, def.FieldType, def.Length, def.Required == rtRequared);
}

void TEasyDDLTableManipulation::AddPrimaryKeyIndex(TEasyTable& T) const {
    if (PrimaryKey.empty())
        return;
    std::string fields;
    for (const std::string& field : PrimaryKey)
        fields += (fields.empty() ? "" : ",") + field;
    std::string name;
    // The random name is drawn again until no index definition of the table has it. The first key
    // field is part of the prefix: a key on a and b starts from "PK_a".
    do
        MakeRandomName("PK_" + PrimaryKey.front(), name);
    while (T.IndexDefs().IndexOf(name) >= 0);
    // The same name and field list go into both sets of definitions, so this one method serves the
    // creation of a table as well as its restructuring.
    T.IndexDefs().Add(name, fields, ixPrimary);
    T.RestructureIndexDefs.Add(name, fields, ixPrimary);
}

void TEasyDDLTableManipulation::ApplyLastAutoInc(TEasyTable& T, int32_t Value) {
    // The sign is tested before the cast because a negative value would turn into a large unsigned
    // one: -1 becomes 4294967295 and could match by accident. When the value already holds, the
    // table is not opened at all.
    if (Value >= 0 && uint32_t(Value) == T.LastAutoIncValue())
        return;
    T.Open();
    // The table is given the next id, not the last one: LASTAUTOINC 100 sets 101.
    T.SetAutoIncValue(Value + 1);
    T.Close();
}

// ---- CREATE TABLE ----

TEasyDDLCreateTable::TEasyDDLCreateTable(TEasyLexer& Lexer) : TEasyDDLTableManipulation(Lexer) { Parse(); }

void TEasyDDLCreateTable::Parse() {
    if (!GetNextToken())
        throw ETblException(kNativeBlankCommand);
    ParseTableName();
    ParseElementList(false);
    TEasyDDLTableManipulation::Parse();
}

void TEasyDDLCreateTable::ExecSQL(TDataSet* Query, bool) {
    TEasyTable T;
    PrepareTable(T, Query);
    // Stands outside the try block, so an existing table is reported as 2117 and not wrapped into
    // 2014.
    if (T.Exists())
        throw ETblException(kNativeExists, nullptr, {T.TableName()});
    try {
        // The index definition must be in place before CreateTable runs, while the sequence can be
        // set only afterwards, since ApplyLastAutoInc may open the table.
        AddPrimaryKeyIndex(T);
        T.CreateTable();
        ApplyLastAutoInc(T, LastAutoIncValue);
    } catch (const std::exception& e) {
        throw ETblException(kNativeCreateFailed, nullptr, {std::string(e.what())});
    }
}

// ---- DROP TABLE ----

TEasyDDLDropTable::TEasyDDLDropTable(TEasyLexer& Lexer) : TEasyDDLTableManipulation(Lexer) { Parse(); }

// The name is the statement's last token: the parser already stands on whatever follows it.
void TEasyDDLDropTable::Parse() {
    if (!GetNextToken())
        throw ETblException(kNativeDropBlank);
    ParseTableName();
    if (!Is(tktNone))
        RaiseAtToken(kNativeStatementNotEnded);
}

void TEasyDDLDropTable::ExecSQL(TDataSet* Query, bool) {
    TEasyTable T;
    PrepareTable(T, Query);
    // Only the deletion is covered: errors from PrepareTable leave with their own code, those from
    // DeleteTable are reported as 2033 with the cause's message.
    try {
        T.DeleteTable();
    } catch (const std::exception& e) {
        throw ETblException(kNativeDropFailed, nullptr, {std::string(e.what())});
    }
}

// ---- ALTER TABLE ----

TEasyDDLAlterTable::TEasyDDLAlterTable(TEasyLexer& Lexer) : TEasyDDLTableManipulation(Lexer) { Parse(); }

void TEasyDDLAlterTable::Parse() {
    if (!GetNextToken())
        throw ETblException(kNativeAlterBlank);
    ParseTableName();
    ParseAlterType();
    ParseElementList(true);
    TEasyDDLTableManipulation::Parse();
}

void TEasyDDLAlterTable::ParseAlterType() {
    if (!Is(tktReservedWord))
        RaiseAtToken(kNativeAlterNotKeyword);
    if (IsKeyword(rwADD))
        AlterType = atAdd;
    else if (IsKeyword(rwDROP))
        AlterType = atDrop;
    else if (IsKeyword(rwMODIFY))
        AlterType = atModify;
    else
        RaiseAtToken(kNativeAlterKeyword);
    // Moves to the token where the element list should start; ParseElementList checks that it is
    // the opening parenthesis.
    if (!GetNextToken())
        RaiseAtLine(kNativeAlterEnds);
}

bool TEasyDDLAlterTable::ParseOwnElement() {
    if (!IsKeyword(rwNEW))
        return false;
    GetNextToken(TokenTypeSet(tktReservedWord), kNativePassword, true);
    if (IsKeyword(rwPASSWORD)) {
        GetNextToken(TokenTypeSet(tktQuotedString), kNativePassword, true);
        NewPassword = Token.Text;
        // The flag records that the option was written, because the password text alone cannot
        // tell an empty new password from none given.
        NewEncrypted = true;
        ExpectElementEnd(kNativePasswordEnd);
    } else {
        SkipElement(); // NEW with another word changes nothing
    }
    return true;
}

// The table is opened to learn its structure and settings, edited and rebuilt with every
// record; what the statement does not give (the sequence, BLOB settings, the password)
// stays as the table had it.
void TEasyDDLAlterTable::ExecSQL(TDataSet* Query, bool) {
    TEasyTable T;
    try {
        LocateStatementTable(T, Query, TableName, IntoMemory);
        if (!Password.empty())
            T.SetPassword(Password);
        T.SetEncrypted(!Password.empty());
        T.Open();
        // Needs the open table, since it edits the structure learned from it. The settings below
        // are also read before Close, to be handed on to the rebuild.
        ChangeColumns(T);
        const int32_t lastAutoInc = LastAutoIncValue != 0 ? LastAutoIncValue : int32_t(T.LastAutoIncValue());
        const int32_t blockSize = BlobBlockSize != 0 ? BlobBlockSize : T.BLOBBlockSize();
        const TCompressionLevel level = CompressionLevelOr(T.BLOBCompression());
        // Without NEW PASSWORD the password that opened the table is used again. An empty result
        // passes false as the first argument of RestructureTable.
        const std::string newPassword = NewEncrypted ? NewPassword : Password;
        T.Close();
        T.SetAutoIndexes(UseAutoIndexes);
        T.RestructureTable(!newPassword.empty(), newPassword, blockSize, level);
        // The sequence is set again on the rebuilt table. With no LASTAUTOINC and a last value of
        // 57, ApplyLastAutoInc makes 58 the next id unless the table already stands at 57.
        if (lastAutoInc != 0)
            ApplyLastAutoInc(T, lastAutoInc);
    } catch (const std::exception& e) {
        // An unknown column in MODIFY, raised as 2048 by ModifyColumn, is caught here too and
        // reaches the caller as 2047 with its message.
        throw ETblException(kNativeAlterFailed, nullptr, {std::string(e.what())});
    }
}

void TEasyDDLAlterTable::ChangeColumns(TEasyTable& T) const {
    TFieldDefs& fields = T.RestructureFieldDefs;
    for (const TEasyFieldDef& def : TETFieldDefs) {
        if (AlterType == atAdd) {
            fields.Add(def.FieldName, def.FieldType, def.Length, def.Required == rtRequared);
        } else if (AlterType == atModify) {
            // MODIFY raises an error for a column the table lacks, whereas DROP passes over such a
            // name.
            ModifyColumn(T, def);
        } else if (const int32_t at = fields.IndexOf(def.FieldName); at >= 0) {
            fields.Delete(at);
        }
    }
    // Asked after the column edits because the answer depends on which columns are left. The old
    // primary index has to go before AddPrimaryKeyIndex adds the new one, or the table would have
    // two.
    if (PrimaryIndexGoes(T)) {
        DeletePrimaryIndex(T.IndexDefs());
        DeletePrimaryIndex(T.RestructureIndexDefs);
    }
    AddPrimaryKeyIndex(T);
}

void TEasyDDLAlterTable::ModifyColumn(TEasyTable& T, const TEasyFieldDef& Def) const {
    const int32_t at = T.RestructureFieldDefs.IndexOf(Def.FieldName);
    if (at < 0)
        throw ETblException(kNativeModifiedNotFound, nullptr, {Def.FieldName});
    TFieldDef& field = T.RestructureFieldDefs[at];
    // Only what was written is changed: MODIFY (c NOT NULL) keeps type and size. A new type brings
    // its own size, which is 0 for a type without one.
    if (Def.FieldType != ftUnknown) {
        field.DataType = Def.FieldType;
        field.Size = Def.Length;
    }
    if (Def.Required != rtUndefined)
        field.Required = Def.Required == rtRequared;
}

bool TEasyDDLAlterTable::PrimaryIndexGoes(const TEasyTable& T) const {
    if (!PrimaryKey.empty())
        return true;
    const int32_t at = FirstPrimaryIndex(T.RestructureIndexDefs);
    if (at < 0)
        return false;
    std::vector<std::string> keyFields;
    SplitFieldList(T.RestructureIndexDefs[at].Fields, keyFields);
    // One missing key column is enough: with a key on a and b, dropping b removes the whole index
    // and does not shorten it to a.
    for (const std::string& field : keyFields)
        if (!T.RestructureFieldDefs.Contains(field))
            return true;
    return false;
}

} // namespace zam
