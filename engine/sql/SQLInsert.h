// INSERT INTO [MEMORY] table [PASSWORD 'pw'] [(field, ...)] {VALUES (expr, ...) | select}.
// A VALUES list (or a query's columns) must give exactly one value per column: the named
// fields, else every stored field in order; anything else is refused before a record is
// written. A query over the target table itself has its rows read completely before the
// first one is inserted, so a table can be filled from itself; rows of another table go
// over one by one as they are read, field images as they are stored where the types agree.
#pragma once

#include "engine/sql/SQLCommand.h"

#include "engine/dataset/values/DataValue.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TEasySQLSelect;
class TEasyDataManager;
class TEasyTable;
class TParam;

constexpr int kNativeInsertBlank = 2070;         // "Blank SQL command"
constexpr int kNativeInsertInto = 2071;          // "INTO keyword expected, but '%s' found ..."
constexpr int kNativeInsertTableName = 2072;     // "Table name expected, but '%s' found ..."
constexpr int kNativeInsertValuesEnd = 2073;     // "Unexpected end of SQL command found at line %d"
constexpr int kNativeInsertFieldListNext = 2074; // "')' or ',' symbol expected, but '%s' found ..."
constexpr int kNativeInsertAfterTable = 2075;    // "Unexpected end of SQL command found at line %d"
constexpr int kNativeInsertAfterFields = 2076;
constexpr int kNativeInsertValuesParen = 2077;   // "'(' symbol expected, but '%s' found ..."
constexpr int kNativeInsertAfterPassword = 2079; // "Unexpected end of SQL command found at line %d"
constexpr int kNativeInsertPassword = 2080;      // "Quoted password expected ..."
constexpr int kNativeInsertMemoryTable = 2150;   // "Table name expected, but '%s' found ..."
constexpr int kNativeInsertFieldName = 2156;     // "Field name expected, but '%s' found ..."
constexpr int kNativeInsertAutoInc = 2158;       // "AutoInc uniqueness violation ..."
constexpr int kNativeInsertSelectAutoInc = 2159;

// The parameter references among Tokens.
size_t ParamTokenCount(const std::vector<TToken>& Tokens);

class TEasySQLInsert : public TEasySQLCommand {
public:
    explicit TEasySQLInsert(TEasyLexer& Lexer);
    ~TEasySQLInsert() override;

    void Parse() override;
    // Appends the record (or the query's rows); RowsAffected of the query stays as it was.
    void ExecSQL(TDataSet* Query, bool IsRoot) override;
    // VALUES whose parameters each stand alone as a value take the parameters' new values.
    bool Rebind(const std::vector<TToken>& RawTokens, const TParams& Params) override;
    // The same, given how many of the tokens are parameters (ParamTokenCount).
    bool RebindParams(const std::vector<TToken>& RawTokens, size_t ParamTokens, const TParams& Params);
    // Takes the values of another text (Script, with Params) whose tokens differ from those
    // it was parsed from (Parsed) only in values that each stand alone as a constant; False
    // when the text must be parsed.
    bool RebindText(const std::vector<TToken>& Parsed, std::string_view Script, const TParams& Params);
    // Whether the next run writes bound values only: it reads nothing through the query.
    bool WritesBoundValuesOnly() const;

    std::string TableName, Password;
    std::vector<std::string> FieldNames;
    std::vector<std::unique_ptr<TETblExpression>> FieldValues;
    // Per value: the BLOB parameter it stands for, empty for any other value.
    std::vector<std::string> BlobParams;
    std::unique_ptr<TEasySQLSelect> InternalSelecter; // INSERT ... SELECT only
    // Per value: the command's token it starts at, and whether that token is all of it.
    std::vector<int32_t> ValueTokens;
    std::vector<bool> LoneValues;
    // Per value: the constant a rebind gave it, used instead of its expression.
    std::vector<std::optional<TETblDataValue>> BoundValues;

private:
    // The value places among the parsed tokens (which value each is), and the values a
    // text being matched gives, kept from run to run.
    std::vector<bool> FValueAt;
    std::vector<size_t> FValueOf;
    std::vector<std::optional<TETblDataValue>> FNextValues;
    std::vector<std::string> FNextBlobs;
    // The last text matched, cut at its values, and the places of a text's values.
    TValueTemplate FTextValues;
    std::vector<TValueTemplate::TPlace> FValuePlaces;
    TToken FParamToken; // a parameter's token while its value is substituted
    // Per value: the position of its parameter in the list of that version, found by name.
    std::vector<int32_t> FParamAt;
    const TParams* FParamsOf = nullptr; // compared, never read
    uint64_t FParamsVersion = 0;
    std::string FSpareText; // a value's text when its parameter holds none to read in place
    // The target fields of the last run, the table they were found in and the target's
    // open mark when they were last checked (held weakly, so that no later mark takes its
    // address while it is compared).
    const void* FFieldsOf = nullptr; // the table they were found in (TTableAccess::Identity)
    std::vector<int32_t> FFields;
    std::weak_ptr<const void> FFieldsSeen;
    const void* FFieldsMark = nullptr; // FFieldsSeen's, compared, never read

    // Bytes of the values bound from parameters, kept so that a run allocates none for them.
    std::vector<std::vector<uint8_t>> FHeldBytes;

    // Value I of the next run (or its BLOB parameter) from the lone parameter token Raw;
    // False when the parameter's value is not read as a constant.
    bool BindParam(size_t I, const TToken& Raw, const TParams& Params);
    const TParam& ParamOf(size_t I, std::string_view Name, const TParams& Params);
    uint8_t* HeldValue(size_t I, TFieldType Type, size_t Size);
    // Value I of the next run from a lone constant token; False when it is not one.
    bool BindConstant(size_t I, const TTokenView& Token);
    void NextRequired(int EndNative);
    void ParseFieldNames();
    void ParseValues();
    void InsertValues(TDataSet* Query, TEasyTable& Target);
    void InsertSelected(TDataSet* Query, bool IsRoot, TEasyTable& Target);
    // The target field of each of Count values; refuses a count that differs from the columns.
    const std::vector<int32_t>& TargetFields(TEasyTable& Target, size_t Count);
};

} // namespace zam
