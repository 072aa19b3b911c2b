// The common type of two values, SQL type names, names of types and operators.
#include "engine/dataset/values/DataTypes.h"
#include "engine/dataset/values/SqlEnums.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace zam;

namespace {

// Short names keep the 15 by 15 table below readable as a grid.
struct TAbbreviation {
    const char* text;
    TFieldType type;
};

// The entry "-" maps to ftUnknown, which is how GetCommonDataType reports that two types have
// nothing in common.
constexpr TAbbreviation kAbbreviations[] = {
    {"S", ftString},   {"SI", ftSmallint},   {"I", ftInteger},   {"W", ftWord},      {"B", ftBoolean},  {"F", ftFloat},
    {"C", ftCurrency}, {"D", ftDate},        {"T", ftTime},      {"DT", ftDateTime}, {"AI", ftAutoInc}, {"M", ftMemo},
    {"FM", ftFmtMemo}, {"WS", ftWideString}, {"LI", ftLargeint}, {"-", ftUnknown},
};

// Matches the whole abbreviation. An unlisted one is reported as a failure, because the ftUnknown
// returned for it would otherwise look the same as a deliberate "-" and a typing error in the
// table could pass.
TFieldType TypeOf(const std::string& text) {
    for (const TAbbreviation& a : kAbbreviations)
        if (text == a.text)
            return a.type;
    ADD_FAILURE() << "no type " << text;
    return ftUnknown;
}

// Rows: the first value's type; columns: the second's, in the order of the first column.
constexpr const char* kCommonTypeTable[] = {
    "S  | S  S  S  S  S  S  S  S  S  S  S  S  S  WS S",  "SI | S  SI I  I  SI F  C  DT DT DT I  -  -  WS LI",
    "I  | S  I  I  I  I  F  C  DT DT DT I  -  -  WS LI", "W  | S  I  I  W  W  F  C  DT DT DT I  -  -  WS LI",
    "B  | S  SI I  W  B  F  -  -  -  -  I  -  -  WS LI", "F  | S  F  F  F  F  F  C  DT DT DT F  -  -  WS F",
    "C  | S  C  C  C  C  C  C  -  -  -  C  -  -  WS C",  "D  | S  DT DT DT DT DT -  D  DT DT DT -  -  WS DT",
    "T  | S  DT DT DT DT DT -  DT T  DT DT -  -  WS DT", "DT | S  DT DT DT DT DT -  DT DT DT DT -  -  WS DT",
    "AI | S  I  I  I  I  F  C  DT DT DT I  -  -  WS LI", "M  | S  -  -  -  -  -  -  -  -  -  -  -  -  WS -",
    "FM | S  -  -  -  -  -  -  -  -  -  -  -  -  WS -",  "WS | WS WS WS WS WS WS WS WS WS WS WS WS WS WS WS",
    "LI | S  LI LI LI LI F  C  DT DT DT LI -  -  WS LI",
};

TEST(DataTypes, CommonTypeTableIsExact) {
    // The column order is read from the first cell of each row, so it cannot drift from the row
    // order. Adding a type therefore takes a new row and also a new cell in every existing row, at
    // the matching position.
    std::vector<TFieldType> columns;
    for (const char* row : kCommonTypeTable) {
        std::istringstream in(row);
        std::string first;
        in >> first;
        columns.push_back(TypeOf(first));
    }
    for (const char* row : kCommonTypeTable) {
        std::istringstream in(row);
        // The bar is read into a variable of its own only to step over it, so that the next read
        // yields the first cell.
        std::string first, bar, cell;
        in >> first >> bar;
        for (TFieldType second : columns) {
            in >> cell;
            // The order of the arguments matters, because the table is not symmetric. Boolean with
            // Currency has no common type, but Currency with Boolean gives Currency; Boolean with
            // Date has none, but Date with Boolean gives DateTime.
            EXPECT_EQ(GetCommonDataType(TypeOf(first), second), TypeOf(cell))
                << first << " with " << FieldTypeName(second);
        }
    }
}

TEST(DataTypes, OtherTypesHaveNoCommonType) {
    // Being the same type is not enough: Blob with Blob has no common type either. Nor does String
    // help, though it combines with each type in the table above. Both argument orders are
    // checked.
    for (TFieldType other : {ftUnknown, ftBCD, ftBytes, ftBlob, ftGraphic, ftVarBytes, ftFixedChar})
        for (TFieldType t : {ftString, ftInteger, ftWideString, ftBlob, ftUnknown}) {
            EXPECT_EQ(GetCommonDataType(other, t), ftUnknown);
            EXPECT_EQ(GetCommonDataType(t, other), ftUnknown);
        }
}

TEST(DataTypes, SqlTypeNamesWithAliasesInAnyCase) {
    // Several names can lead to one type, as "varchar", "CHAR" and "Varchar2" do for ftString. A
    // name that is not listed gives ftUnknown and raises nothing, and that includes familiar words
    // such as "int" and "text" as well as the empty name.
    const std::pair<const char*, TFieldType> cases[] = {
        {"varchar", ftString},    {"CHAR", ftString},       {"Varchar2", ftString},   {"Boolean", ftBoolean},
        {"logical", ftBoolean},   {"AutoInc", ftAutoInc},   {"integer", ftInteger},   {"WideString", ftWideString},
        {"date", ftDate},         {"time", ftTime},         {"DateTime", ftDateTime}, {"currency", ftCurrency},
        {"memo", ftMemo},         {"fmtmemo", ftFmtMemo},   {"graphic", ftGraphic},   {"blob", ftBlob},
        {"smallint", ftSmallint}, {"word", ftWord},         {"float", ftFloat},       {"bcd", ftBCD},
        {"bytes", ftBytes},       {"largeint", ftLargeint}, {"int", ftUnknown},       {"string ", ftUnknown},
        {"", ftUnknown},          {"text", ftUnknown},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(GetFieldTypeBySQLName(name), type) << name;
}

TEST(DataTypes, NamesInMessages) {
    // These names end up in the conversion errors. Memo and Blob have none, which is why such an
    // error says 'unknown' for them.
    const std::pair<TFieldType, const char*> types[] = {
        {ftString, "String"},     {ftSmallint, "SmallInt"}, {ftInteger, "Integer"},   {ftWord, "Word"},
        {ftBoolean, "Boolean"},   {ftFloat, "Float"},       {ftCurrency, "Currency"}, {ftDate, "Date"},
        {ftTime, "Time"},         {ftDateTime, "DateTime"}, {ftAutoInc, "AutoInc"},   {ftWideString, "WideString"},
        {ftLargeint, "LargeInt"}, {ftMemo, "unknown"},      {ftBlob, "unknown"},      {ftUnknown, "unknown"},
    };
    for (const auto& [type, name] : types)
        EXPECT_EQ(FieldTypeToString(type), name);

    // Operators without a text of their own give "unknown" and do not fail. This includes real
    // ones such as doIN, doBETWEEN and doCAST, so the result cannot be used to tell whether an
    // operator is valid.
    const std::pair<TETblDataOperator, const char*> operators[] = {
        {doEQ, "="},
        {doNE, "<>"},
        {doGE, ">="},
        {doNOTLIKE, "NOT LIKE"},
        {doISNULLFUNCTION, "ISNULL"},
        {doISNOTNULL, "IS NOT NULL"},
        {doCONCAT, "||"},
        {doCOUNTALL, "COUNT(*)"},
        {doMSECOND, "MSECOND"},
        {doTRUNCATE, "TRUNCATE"},
        {doHEX, "HEX"},
        {doIN, "unknown"},
        {doBETWEEN, "unknown"},
        {doSUBSTRING, "unknown"},
        {doBitwiseAND, "unknown"},
        {doCAST, "unknown"},
        {doUNDEFINED, "unknown"},
    };
    for (const auto& [op, text] : operators)
        EXPECT_EQ(DataOperatorToString(op), text);
}

TEST(DataTypes, IntegerTypes) {
    for (TFieldType t : {ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint})
        EXPECT_TRUE(IsIntegerFieldType(t));
    // Boolean converts to integer types and Currency can hold whole numbers, yet neither counts as
    // an integer type.
    for (TFieldType t : {ftBoolean, ftFloat, ftCurrency, ftString, ftBCD, ftDate})
        EXPECT_FALSE(IsIntegerFieldType(t));
}

} // namespace
