/*
 * Answers questions about field types and operators from constant tables: the type two values
 * share, the type behind an SQL type name, and the text for a type or an operator. A lookup that
 * finds nothing answers ftUnknown or "unknown" and raises no error, so the caller has to test for
 * it. The common-type table is addressed by positions in kTableTypes, so the two must keep the
 * same order.
 */
#include "engine/dataset/values/DataTypes.h"

#include "engine/dataset/values/SqlEnums.h"
#include "engine/storage/base/ETblConst.h"
#include "platform/AsciiText.h"

#include <array>
#include <utility>

namespace zam {

namespace {

// The types of the common-type table, in the order of its rows and columns.
constexpr std::array<TFieldType, 15> kTableTypes = {ftString,  ftSmallint, ftInteger, ftWord,       ftBoolean,
                                                    ftFloat,   ftCurrency, ftDate,    ftTime,       ftDateTime,
                                                    ftAutoInc, ftMemo,     ftFmtMemo, ftWideString, ftLargeint};

// Short names that keep the table below readable. For integers it picks a type that holds both
// operands: ftSmallint with ftWord gives ftInteger, as neither 16-bit type covers the other's
// range, and ftInteger with ftLargeint gives ftLargeint. X marks a pair without a common type.
constexpr TFieldType S = ftString, SI = ftSmallint, I = ftInteger, W = ftWord, B = ftBoolean, F = ftFloat,
                     C = ftCurrency, D = ftDate, T = ftTime, DT = ftDateTime, WS = ftWideString, LI = ftLargeint,
                     X = ftUnknown;

// Rows: the first value's type; columns: the second's.
constexpr TFieldType kCommonType[15][15] = {
    //   S   SI  I   W   B   F   C   D   T   DT  AI  M   FM  WS  LI
    {S, S, S, S, S, S, S, S, S, S, S, S, S, WS, S},               // S
    {S, SI, I, I, SI, F, C, DT, DT, DT, I, X, X, WS, LI},         // SI
    {S, I, I, I, I, F, C, DT, DT, DT, I, X, X, WS, LI},           // I
    {S, I, I, W, W, F, C, DT, DT, DT, I, X, X, WS, LI},           // W
    {S, SI, I, W, B, F, X, X, X, X, I, X, X, WS, LI},             // B
    {S, F, F, F, F, F, C, DT, DT, DT, F, X, X, WS, F},            // F
    {S, C, C, C, C, C, C, X, X, X, C, X, X, WS, C},               // C
    {S, DT, DT, DT, DT, DT, X, D, DT, DT, DT, X, X, WS, DT},      // D
    {S, DT, DT, DT, DT, DT, X, DT, T, DT, DT, X, X, WS, DT},      // T
    {S, DT, DT, DT, DT, DT, X, DT, DT, DT, DT, X, X, WS, DT},     // DT
    {S, I, I, I, I, F, C, DT, DT, DT, I, X, X, WS, LI},           // AI
    {S, X, X, X, X, X, X, X, X, X, X, X, X, WS, X},               // M
    {S, X, X, X, X, X, X, X, X, X, X, X, X, WS, X},               // FM
    {WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS, WS}, // WS
    {S, LI, LI, LI, LI, F, C, DT, DT, DT, LI, X, X, WS, LI},      // LI
};

// The position found here serves as both row and column of kCommonType. A new type therefore needs
// an entry in kTableTypes and a row and a column at the same position; a type not listed gives -1.
int TableIndexOf(TFieldType Type) {
    for (size_t i = 0; i < kTableTypes.size(); ++i)
        if (kTableTypes[i] == Type)
            return int(i);
    return -1;
}

// Maps further spellings to the name that is then searched for. The compare is exact, so the name
// must be in upper case already.
std::string SQLTypeAlias(std::string Name) {
    if (Name == "BOOLEAN")
        return "LOGICAL";
    if (Name == "CHAR" || Name == "VARCHAR" || Name == "VARCHAR2")
        return "STRING";
    return Name;
}

} // namespace

bool IsIntegerFieldType(TFieldType DataType) {
    return DataType == ftSmallint || DataType == ftInteger || DataType == ftWord || DataType == ftAutoInc ||
           DataType == ftLargeint;
}

TFieldType GetCommonDataType(TFieldType Type1, TFieldType Type2) {
    const int row = TableIndexOf(Type1);
    const int column = TableIndexOf(Type2);
    // The test comes first because -1 must not be used as an index. For a text against a date the
    // table says ftString; CompareDataValues settles that pair before it asks here.
    return row < 0 || column < 0 ? ftUnknown : kCommonType[row][column];
}

TFieldType GetFieldTypeBySQLName(std::string_view TypeName) {
    // Upper case first, then the alias: "varchar2" becomes VARCHAR2 and then STRING.
    const std::string name = SQLTypeAlias(UpperAscii(std::string(TypeName)));
    // The search runs from entry 1 to SQLTypeNameCount inclusive, and the first match wins.
    for (int i = 1; i <= SQLTypeNameCount; ++i)
        if (name == SQLTypeNames[i].name)
            return SQLTypeNames[i].fieldType;
    return ftUnknown;
}

namespace {

// Taking the table by reference lets the compiler deduce its length N, so a table can grow without
// a count to maintain.
template <class T, size_t N>
std::string NameIn(const std::pair<T, const char*> (&Names)[N], T Value) {
    for (const auto& [value, name] : Names)
        if (value == Value)
            return name;
    return "unknown";
}

// Names for messages, such as the conversion errors; GetFieldTypeBySQLName does not search them.
constexpr std::pair<TFieldType, const char*> kTypeNames[] = {
    {ftString, "String"},     {ftSmallint, "SmallInt"}, {ftInteger, "Integer"},   {ftWord, "Word"},
    {ftBoolean, "Boolean"},   {ftFloat, "Float"},       {ftCurrency, "Currency"}, {ftDate, "Date"},
    {ftTime, "Time"},         {ftDateTime, "DateTime"}, {ftAutoInc, "AutoInc"},   {ftWideString, "WideString"},
    {ftLargeint, "LargeInt"},
};

// Some entries are easily confused: doISNULLFUNCTION is the function ISNULL and doISNULL the test
// IS NULL, and doCOUNTALL is COUNT(*) as against the plain doCOUNT.
constexpr std::pair<TETblDataOperator, const char*> kOperatorTexts[] = {
    {doEQ, "="},
    {doNE, "<>"},
    {doGT, ">"},
    {doLT, "<"},
    {doGE, ">="},
    {doLE, "<="},
    {doNOT, "NOT"},
    {doAND, "AND"},
    {doOR, "OR"},
    {doLIKE, "LIKE"},
    {doNOTLIKE, "NOT LIKE"},
    {doISNULLFUNCTION, "ISNULL"},
    {doISNULL, "IS NULL"},
    {doISNOTNULL, "IS NOT NULL"},
    {doADD, "+"},
    {doSUB, "-"},
    {doMUL, "*"},
    {doDIV, "/"},
    {doCONCAT, "||"},
    {doUPPER, "UPPER"},
    {doLOWER, "LOWER"},
    {doTRIM, "TRIM"},
    {doLTRIM, "LTRIM"},
    {doRTRIM, "RTRIM"},
    {doSUM, "SUM"},
    {doAVG, "AVG"},
    {doMIN, "MIN"},
    {doMAX, "MAX"},
    {doCOUNT, "COUNT"},
    {doCOUNTALL, "COUNT(*)"},
    {doYEAR, "YEAR"},
    {doQUARTER, "QUARTER"},
    {doMONTH, "MONTH"},
    {doDAY, "DAY"},
    {doWEEKDAY, "WEEKDAY"},
    {doDAYOFWEEK, "DAYOFWEEK"},
    {doDAYNAME, "DAYNAME"},
    {doMONTHNAME, "MONTHNAME"},
    {doHOUR, "HOUR"},
    {doMINUTE, "MINUTE"},
    {doSECOND, "SECOND"},
    {doMSECOND, "MSECOND"},
    {doABS, "ABS"},
    {doCEILING, "CEILING"},
    {doFLOOR, "FLOOR"},
    {doMOD, "MOD"},
    {doPOWER, "POWER"},
    {doRANDOM, "RANDOM"},
    {doROUND, "ROUND"},
    {doSIGN, "SIGN"},
    {doTRUNCATE, "TRUNCATE"},
    {doSHL, "SHL"},
    {doSHR, "SHR"},
    {doXOR, "XOR"},
    {doHEX, "HEX"},
};

} // namespace

std::string FieldTypeToString(TFieldType DataType) {
    return NameIn(kTypeNames, DataType);
}

std::string DataOperatorToString(TETblDataOperator Operator) {
    return NameIn(kOperatorTexts, Operator);
}

} // namespace zam
