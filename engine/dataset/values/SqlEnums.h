// The SQL engine's small enumerations: the operator of an expression node, the
// three-way compare with its NULL states, join and union kinds.
#pragma once

#include <cstdint>
#include <string>

namespace zam {

// Order and NULL states share one result, so a test for "not equal" also catches the NULL cases.
// The join's key comparison goes on to the next pair only after ecrEqual and stops at any other
// state.
enum TETblCompareResult : uint8_t {
    ecrEqual = 0,
    ecrGreater = 1,
    ecrLower = 2,
    ecrLeftNull = 3,
    ecrRightNull = 4,
    ecrBothNull = 5
};

// TEasyAOJoin turns the kind into its flags: ejtCross takes no key columns, ejtInner is the one
// kind that may be hashed, the three outer kinds go through the merge, and ejtUnion is refused by
// the constructor.
enum TETblJoinType : uint8_t {
    ejtCross = 0,
    ejtInner = 1,
    ejtUnion = 2,
    ejtLeftOuter = 3,
    ejtRightOuter = 4,
    ejtFullOuter = 5
};

enum TETblUnionType : uint8_t { eutUnion = 0, eutIntersect = 1, eutExcept = 2 };

// Zero is the undefined operator, so a zeroed field names no operation. IN, BETWEEN and LIKE are
// each followed directly by their negated form, and the aggregates doSUM to doCOUNTALL are
// contiguous; a new operator appended at the end leaves these groups and numbers as they are.
enum TETblDataOperator : uint8_t {
    doUNDEFINED = 0,
    doEQ = 1,
    doNE = 2,
    doGT = 3,
    doLT = 4,
    doGE = 5,
    doLE = 6,
    doNOT = 7,
    doAND = 8,
    doOR = 9,
    doIN = 10,
    doNOTIN = 11,
    doBETWEEN = 12,
    doNOTBETWEEN = 13,
    doLIKE = 14,
    doNOTLIKE = 15,
    doISNULLFUNCTION = 16,
    doISNULL = 17,
    doISNOTNULL = 18,
    doTRUE = 19,
    doFALSE = 20,
    doADD = 21,
    doSUB = 22,
    doMUL = 23,
    doDIV = 24,
    doPOSITION = 25,
    doCONCAT = 26,
    doUPPER = 27,
    doLOWER = 28,
    doTRIM = 29,
    doLTRIM = 30,
    doRTRIM = 31,
    doLENGTH = 32,
    doPOS = 33,
    doSUBSTRING = 34,
    doSUM = 35,
    doAVG = 36,
    doMIN = 37,
    doMAX = 38,
    doCOUNT = 39,
    doCOUNTALL = 40,
    doSYSDATE = 41,
    doCURRENT_DATE = 42,
    doCURRENT_TIME = 43,
    doTODATE = 44,
    doTOSTRING = 45,
    doYEAR = 46,
    doQUARTER = 47,
    doMONTH = 48,
    doDAY = 49,
    doWEEKDAY = 50,
    doDAYOFWEEK = 51,
    doDAYNAME = 52,
    doMONTHNAME = 53,
    doHOUR = 54,
    doMINUTE = 55,
    doSECOND = 56,
    doMSECOND = 57,
    doABS = 58,
    doCEILING = 59,
    doFLOOR = 60,
    doMOD = 61,
    doPOWER = 62,
    doRANDOM = 63,
    doROUND = 64,
    doSIGN = 65,
    doTRUNCATE = 66,
    doBitwiseNOT = 67,
    doBitwiseAND = 68,
    doBitwiseOR = 69,
    doSHL = 70,
    doSHR = 71,
    doXOR = 72,
    doHEX = 73,
    doCAST = 74
};

// The operator's text in messages and expression dumps; "unknown" for operators
// that have none.
std::string DataOperatorToString(TETblDataOperator Operator);

} // namespace zam
