// CREATE TABLE, DROP TABLE and ALTER TABLE:
//   CREATE TABLE [MEMORY] name ( element [, element ...] )
//   DROP TABLE [MEMORY] name
//   ALTER TABLE [MEMORY] name { ADD | DROP | MODIFY } ( element [, element ...] )
// An element is a column (name type [(size)] [NOT NULL | NULL]) or a table option:
// PASSWORD 'pw', BLOBCOMPRESSIONLEVEL level, BLOBBLOCKSIZE n, LASTAUTOINC n,
// PRIMARY KEY (fields), AUTOINDEXES, NOAUTOINDEXES, and in ALTER TABLE NEW PASSWORD 'pw'.
// Parsing fills plain fields; running configures a table component of the query's database
// and creates, deletes or restructures the table through it.
#pragma once

#include "engine/sql/SQLCommand.h"
#include "platform/FieldTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

class TEasyTable;

enum TRequaredType { rtRequared, rtNotRequared, rtUndefined };

struct TEasyFieldDef {
    std::string FieldName;
    TFieldType FieldType = ftUnknown; // ftUnknown: not given (ALTER TABLE)
    int32_t Length = 0;               // the size in parentheses; 0 without
    TRequaredType Required = rtUndefined;
};



class TEasyDDLTableManipulation : public TEasySQLCommand {
public:
    explicit TEasyDDLTableManipulation(TEasyLexer& Lexer) : TEasySQLCommand(Lexer) {}

    // The end check: nothing may follow the statement's last token.
    void Parse() override;
    void ExecSQL(TDataSet* Query, bool IsRoot) override = 0;

    std::string Password;
    int32_t BlobBlockSize = 0;
    int32_t BlobCompressionLevel = 0; // position in the level-name table plus 1; 0: not given
    int32_t LastAutoIncValue = 0;
    std::string TableName;
    std::vector<TEasyFieldDef> TETFieldDefs;
    std::vector<std::string> PrimaryKey;
    bool UseAutoIndexes = false;

protected:
    // From the first token after TABLE; leaves the parser on the token after the name.
    void ParseTableName();
    // From "(" to the matching ")", where the parser stays.
    void ParseElementList(bool Alter);
    // ALTER TABLE's own elements; True when the token started one.
    virtual bool ParseOwnElement() { return false; }
    // Reads the token after an option's value: ")" or ",", else NativeErrorCode.
    void ExpectElementEnd(int NativeErrorCode);
    // Passes over the words of an element that changes nothing, up to ")" or ",".
    void SkipElement();

    // The table component for CREATE and DROP: place, cipher and BLOB settings, columns.
    void PrepareTable(TEasyTable& T, TDataSet* Query) const;
    TCompressionLevel CompressionLevelOr(TCompressionLevel Current) const;
    // The PRIMARY KEY option as a primary index of T (its definitions and restructure ones).
    void AddPrimaryKeyIndex(TEasyTable& T) const;
    // Makes Value + 1 the next record id of the closed table T unless that holds already.
    static void ApplyLastAutoInc(TEasyTable& T, int32_t Value);

private:
    void ParseElement(bool Alter);
    void ParseCompressionLevel();
    bool ParsePrimaryKey();
    void ParseColumn(bool Alter);
    // After a type name: the size in parentheses of the sized types.
    void ParseTypeSize(TEasyFieldDef& Def);
    // After NOT: the keyword NULL.
    void ParseNotNull();
};

class TEasyDDLCreateTable : public TEasyDDLTableManipulation {
public:
    explicit TEasyDDLCreateTable(TEasyLexer& Lexer);
    void Parse() override;
    void ExecSQL(TDataSet* Query, bool IsRoot) override;
};

class TEasyDDLDropTable : public TEasyDDLTableManipulation {
public:
    explicit TEasyDDLDropTable(TEasyLexer& Lexer);
    void Parse() override;
    void ExecSQL(TDataSet* Query, bool IsRoot) override;
};

enum TAlterType { atAdd, atDrop, atModify };

class TEasyDDLAlterTable : public TEasyDDLTableManipulation {
public:
    explicit TEasyDDLAlterTable(TEasyLexer& Lexer);
    void Parse() override;
    // Any failure is reported as 2047 with the cause's message; the table is left as it was.
    void ExecSQL(TDataSet* Query, bool IsRoot) override;

    TAlterType AlterType = atAdd;
    std::string NewPassword;
    bool NewEncrypted = false; // NEW PASSWORD was given

protected:
    bool ParseOwnElement() override;

private:
    void ParseAlterType();
    void ChangeColumns(TEasyTable& T) const;
    void ModifyColumn(TEasyTable& T, const TEasyFieldDef& Def) const;
    // The primary index goes when the statement gives another or when a column of its key
    // is dropped; otherwise the table keeps it.
    bool PrimaryIndexGoes(const TEasyTable& T) const;
};

} // namespace zam
