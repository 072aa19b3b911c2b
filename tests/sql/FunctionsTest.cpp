// The arithmetic, string and date function nodes: each case is a call built as a tree,
// its outcome (the value, or the native code it raises) and the type it declares.
#include "tests/sql/ExpressionTestSupport.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::sqltest;

namespace {

// Evaluates arithmetic, string and date function nodes and checks both what they return and what
// they declare. CheckCalls builds a tree per case, compares its value or error as text through
// Outcome, then asks the same node for its data type. Size tests over columns bind the tree to a
// TRowAO first, since a column's size comes from the row. The clock test replaces the time source
// before it evaluates. Neg is a doSUB with one operand, a minus sign, so 10 - 3 is written as
// doADD of 10 and -3.
TETblExprNodePtr Neg(TETblExprNodePtr x) {
    return Ar(doSUB, std::move(x));
}

// The outcome text shows the type the value really has, the last member the one the node declares,
// and they may differ: 7 / 2 yields Integer 3 from a node that declares ftFloat.
struct TCall {
    const char* call;
    std::function<TETblExprNodePtr()> build;
    const char* outcome;
    TFieldType type;
};

void CheckCalls(const std::vector<TCall>& calls) {
    for (const TCall& c : calls) {
        TETblExprNodePtr node = c.build();
        EXPECT_EQ(Outcome(*node), c.outcome) << c.call;
        // Asked also after a call that raised, so error cases need a declared type too: 1 / 0
        // still declares ftFloat.
        EXPECT_EQ(node->GetDataType(), c.type) << c.call;
    }
}

// Two integers divide without a fraction, 7 / 2 giving 3, while 7.0 / 2 gives 3.5. Grouping comes
// from the tree alone: 2 | 1 * 4 is built as (2 | 1) * 4, so 12.
TEST(ArithmeticFunctions, OperatorsAndTheirTypes) {
    // ROUND(2.675, 2) must give 2.68 although the nearest double lies slightly below 2.675, so
    // rounding by the exact binary value would give 2.67. FLOOR goes down and TRUNC towards zero:
    // -2.1 becomes -3, but -2.7 becomes -2. A text that is no number makes the product an untyped
    // NULL, whereas a zero divisor raises.
    CheckCalls({
        {"10 - 3 - 2", [] { return Ar(doADD, K(10), Neg(K(3)), Neg(K(2))); }, "Integer 5", ftInteger},
        {"1 + 2.5", [] { return Ar(doADD, K(1), K(F(2.5))); }, "Float 3.5", ftFloat},
        {"-a * b", [] { return Ar(doMUL, Neg(K(3)), K(4)); }, "Integer -12", ftInteger},
        {"7 / 2", [] { return Ar(doDIV, K(7), K(2)); }, "Integer 3", ftFloat},
        {"7.0 / 2", [] { return Ar(doDIV, K(F(7)), K(2)); }, "Float 3.5", ftFloat},
        {"7 % 3", [] { return Ar(doMOD, K(7), K(3)); }, "Largeint 1", ftLargeint},
        {"2 | 1 * 4", [] { return Ar(doMUL, Ar(doBitwiseOR, K(2), K(1)), K(4)); }, "Integer 12", ftInteger},
        {"6 ^ 3 (XOR)", [] { return Ar(doXOR, K(6), K(3)); }, "Integer 5", ftInteger},
        {"6 & 3", [] { return Ar(doBitwiseAND, K(6), K(3)); }, "Integer 2", ftInteger},
        {"~5", [] { return Ar(doBitwiseNOT, K(5)); }, "Integer -6", ftInteger},
        {"1 << 4", [] { return Ar(doSHL, K(1), K(4)); }, "Integer 16", ftInteger},
        {"256 >> 4", [] { return Ar(doSHR, K(256), K(4)); }, "Integer 16", ftInteger},
        {"ABS(-3)", [] { return Ar(doABS, K(-3)); }, "Integer 3", ftInteger},
        {"CEILING(2.1)", [] { return Ar(doCEILING, K(F(2.1))); }, "Integer 3", ftInteger},
        {"FLOOR(-2.1)", [] { return Ar(doFLOOR, K(F(-2.1))); }, "Integer -3", ftInteger},
        {"SIGN(-5)", [] { return Ar(doSIGN, K(-5)); }, "Integer -1", ftInteger},
        {"POWER(2, 10)", [] { return Ar(doPOWER, K(2), K(10)); }, "Largeint 1024", ftLargeint},
        {"POWER(2.0, 0.5)", [] { return Ar(doPOWER, K(F(4)), K(F(0.5))); }, "Float 2", ftFloat},
        {"ROUND(2.5)", [] { return Ar(doROUND, K(F(2.5))); }, "Largeint 3", ftInteger},
        {"ROUND(2.675, 2)", [] { return Ar(doROUND, K(F(2.675)), K(2)); }, "Float 2.68", ftFloat},
        {"TRUNC(-2.7)", [] { return Ar(doTRUNCATE, K(F(-2.7))); }, "Largeint -2", ftInteger},
        {"HEX(255)", [] { return Ar(doHEX, K(255)); }, "String '000000FF'", ftString},
        {"HEX(255, 1)", [] { return Ar(doHEX, K(255), K(1)); }, "String '$000000FF'", ftString},
        {"NULL + 1", [] { return Ar(doADD, K(Null(ftInteger)), K(1)); }, "NULL Unknown", ftInteger},
        {"1 / 0", [] { return Ar(doDIV, K(1), K(0)); }, "Division by zero", ftFloat},
        {"'a' * 2 (not a number: NULL)", [] { return Ar(doMUL, K("a"), K(2)); }, "NULL Unknown", ftString},
        {"= as arithmetic", [] { return Ar(doEQ, K(1), K(2)); }, "Unknown Operator", ftInteger},
    });
}

// Without an operand doRANDOM gives a Float from 0 up to but excluding 1; with 10 it gives a
// Largeint from 0 to 9.
TEST(ArithmeticFunctions, RandomStaysInItsRange) {
    auto unit = Ar(doRANDOM);
    auto below10 = Ar(doRANDOM, K(10));
    EXPECT_EQ(unit->GetDataType(), ftFloat);
    EXPECT_EQ(below10->GetDataType(), ftLargeint);
    // The draws check the range and nothing about the distribution, so the test does not depend on
    // the seed.
    for (int i = 0; i < 200; ++i) {
        const double x = GetFloatValue(unit->GetDataValue(nullptr));
        EXPECT_TRUE(x >= 0 && x < 1) << x;
        const int64_t n = GetLargeintValue(below10->GetDataValue(nullptr));
        EXPECT_TRUE(n >= 0 && n < 10) << n;
    }
}

// HEX(i, 1) declares 10 while its text, such as $000000FF, has 9 characters; HEX(s) takes two
// digits per character, 2 * 10 = 20. An Integer joined to a text counts 11, the length of
// -2147483648: s + i is 10 + 11 = 21 and w + i is 4 + 11 = 15. A purely numeric result declares 0.
TEST(ArithmeticFunctions, DisplaySizesAndFilterTexts) {
    TRowAO row("t", {{"i", I(255)}, {"s", S("ab"), 10}, {"w", WS("ab"), 4}});
    struct {
        const char* call;
        std::function<TETblExprNodePtr()> build;
        int32_t size;
    } cases[] = {
        {"HEX(i)", [] { return Ar(doHEX, Field("i")); }, 9},
        {"HEX(i, 1)", [] { return Ar(doHEX, Field("i"), K(1)); }, 10},
        {"HEX(i, 2)", [] { return Ar(doHEX, Field("i"), K(2)); }, 11},
        {"HEX(s)", [] { return Ar(doHEX, Field("s")); }, 20},
        {"HEX(i, 2.5)", [] { return Ar(doHEX, Field("i"), K(F(2.5))); }, -2107},
        {"s + i (text and number)", [] { return Ar(doADD, Field("s"), Field("i")); }, 21},
        {"w + i, not doubled", [] { return Ar(doADD, Field("w"), Field("i")); }, 15},
        {"i * 2", [] { return Ar(doMUL, Field("i"), K(2)); }, 0},
    };
    for (const auto& c : cases) {
        TETblExprNodePtr node = c.build();
        node->AssignAO(&row);
        int32_t size;
        try {
            size = node->GetDataSize();
        } catch (const ETblException& e) {
            // A raised code is stored as a negative size, so both kinds of result fit one column:
            // native 2107, for a HEX style that is no integer, becomes -2107.
            size = -e.NativeError;
        }
        EXPECT_EQ(size, c.size) << c.call;
        EXPECT_EQ(node->GetFilter(&row), "") << c.call;
    }
}

// Concatenation needs a text to join: 'a' || 1 is 'a1', but 1 || 2 adds up to 3. A NULL string
// joins as nothing. LENGTH counts bytes in a narrow text and units in a wide one, so 'äb' is 3 in
// UTF-8 and 2 when wide.
TEST(StringFunctions, ValuesAndErrors) {
    // The five functions that refuse a blob have a code of their own, 2098 to 2102, so these cases
    // also catch a mix-up of operators.
    const auto blob = [] { return K(Bytes(ftBlob, "b")); };
    // SUBSTRING counts from 1 and treats a start of 0 like 1. A count past the end is cut, and
    // when nothing is left the result is a NULL String, as with TRIM of blanks. The code for a bad
    // operand depends on the rest of the call: POS(5, ...) raises 2122 against a narrow text and
    // 2123 against a wide one, and SUBSTRING(5, 1) raises 2121 but 2125 once a count is given.
    CheckCalls({
        {"'a' || 'b' || 'c'", [] { return Str(doCONCAT, K("a"), K("b"), K("c")); }, "String 'abc'", ftString},
        {"'a' || 1", [] { return Str(doCONCAT, K("a"), K(1)); }, "String 'a1'", ftString},
        {"1 || 2 (adds)", [] { return Str(doCONCAT, K(1), K(2)); }, "Integer 3", ftInteger},
        {"'a' || NULL string", [] { return Str(doCONCAT, K("a"), K(Null(ftString))); }, "String 'a'", ftString},
        {"UPPER('abc äö')", [] { return Str(doUPPER, K("abc äö")); }, "String 'ABC ÄÖ'", ftString},
        {"LOWER('ABC ÄÖ')", [] { return Str(doLOWER, K("ABC ÄÖ")); }, "String 'abc äö'", ftString},
        {"UPPER(wide)", [] { return Str(doUPPER, K(WS("ab"))); }, "String 'AB'", ftWideString},
        {"UPPER(NULL string)", [] { return Str(doUPPER, K(Null(ftString))); }, "NULL String", ftString},
        {"UPPER(123)", [] { return Str(doUPPER, K(123)); }, "String '123'", ftInteger},
        {"UPPER(blob)", [&] { return Str(doUPPER, blob()); }, "native 2098", ftBlob},
        {"LOWER(blob)", [&] { return Str(doLOWER, blob()); }, "native 2099", ftBlob},
        {"TRIM(blob)", [&] { return Str(doTRIM, blob()); }, "native 2100", ftBlob},
        {"LTRIM(blob)", [&] { return Str(doLTRIM, blob()); }, "native 2101", ftBlob},
        {"RTRIM(blob)", [&] { return Str(doRTRIM, blob()); }, "native 2102", ftBlob},
        {"TRIM(' a b\\t')", [] { return Str(doTRIM, K(" a b\t")); }, "String 'a b'", ftString},
        {"LTRIM(' a ')", [] { return Str(doLTRIM, K(" a ")); }, "String 'a '", ftString},
        {"RTRIM(' a ')", [] { return Str(doRTRIM, K(" a ")); }, "String ' a'", ftString},
        {"TRIM('   ')", [] { return Str(doTRIM, K("   ")); }, "NULL String", ftString},
        {"LENGTH('abc')", [] { return Str(doLENGTH, K("abc")); }, "Integer 3", ftInteger},
        {"LENGTH('äb') in bytes", [] { return Str(doLENGTH, K("äb")); }, "Integer 3", ftInteger},
        {"LENGTH(wide 'äb') in units", [] { return Str(doLENGTH, K(WS("äb"))); }, "Integer 2", ftInteger},
        {"LENGTH(NULL string)", [] { return Str(doLENGTH, K(Null(ftString))); }, "Integer 0", ftInteger},
        {"LENGTH(NULL)", [] { return Str(doLENGTH, KNull()); }, "native 2121", ftInteger},
        {"LENGTH(5)", [] { return Str(doLENGTH, K(5)); }, "native 2121", ftInteger},
        {"POS('c', 'abcd')", [] { return Str(doPOS, K("c"), K("abcd")); }, "Integer 3", ftInteger},
        {"POS('x', 'abc')", [] { return Str(doPOS, K("x"), K("abc")); }, "Integer 0", ftInteger},
        {"POS('abcd', 'ab')", [] { return Str(doPOS, K("abcd"), K("ab")); }, "Integer 0", ftInteger},
        {"POS(wide 'b', 'abc')", [] { return Str(doPOS, K(WS("b")), K("abc")); }, "Integer 2", ftInteger},
        {"POS(5, 'abc')", [] { return Str(doPOS, K(5), K("abc")); }, "native 2122", ftInteger},
        {"POS(5, wide)", [] { return Str(doPOS, K(5), K(WS("abc"))); }, "native 2123", ftInteger},
        {"POS('a', 5)", [] { return Str(doPOS, K("a"), K(5)); }, "native 2124", ftInteger},
        {"SUBSTRING('abcdef', 3)", [] { return Str(doSUBSTRING, K("abcdef"), K(3)); }, "String 'cdef'", ftString},
        {"SUBSTRING('abcdef', 0, 2)", [] { return Str(doSUBSTRING, K("abcdef"), K(0), K(2)); }, "String 'ab'",
         ftString},
        {"SUBSTRING('abcdef', 10, 2)", [] { return Str(doSUBSTRING, K("abcdef"), K(10), K(2)); }, "NULL String",
         ftString},
        {"SUBSTRING('abcdef', 2, -1)", [] { return Str(doSUBSTRING, K("abcdef"), K(2), K(-1)); }, "NULL String",
         ftString},
        {"SUBSTRING(wide, 2, 9)", [] { return Str(doSUBSTRING, K(WS("äbc")), K(2), K(9)); }, "WideString 'bc'",
         ftWideString},
        {"SUBSTRING('abc', 'x')", [] { return Str(doSUBSTRING, K("abc"), K("x")); }, "native 2107", ftString},
        {"SUBSTRING('abc', NULL)", [] { return Str(doSUBSTRING, K("abc"), K(Null(ftInteger))); }, "native 2107",
         ftString},
        {"SUBSTRING(5, 1, 2)", [] { return Str(doSUBSTRING, K(5), K(1), K(2)); }, "native 2125", ftInteger},
        {"SUBSTRING(5, 1)", [] { return Str(doSUBSTRING, K(5), K(1)); }, "native 2121", ftInteger},
        {"CAST as a string function", [] { return Str(doCAST, K("a")); }, "Unknown Operator", ftString},
    });
}

// A concatenation adds the sizes, 8 + 11 = 19 with 11 for the Integer. With a wide operand the sum
// is doubled, (4 + 8) * 2 = 24, unlike the + of the arithmetic node.
TEST(StringFunctions, DisplaySizes) {
    TRowAO row("t", {{"s", S("ab"), 8}, {"w", WS("ab"), 4}, {"i", I(1)}});
    struct {
        const char* call;
        std::function<TETblExprNodePtr()> build;
        int32_t size;
    } cases[] = {
        {"s || i", [] { return Str(doCONCAT, Field("s"), Field("i")); }, 19},
        {"w || s, doubled", [] { return Str(doCONCAT, Field("w"), Field("s")); }, 24},
        {"UPPER(s)", [] { return Str(doUPPER, Field("s")); }, 8},
        {"LENGTH(s)", [] { return Str(doLENGTH, Field("s")); }, 0},
    };
    for (const auto& c : cases) {
        TETblExprNodePtr node = c.build();
        node->AssignAO(&row);
        EXPECT_EQ(node->GetDataSize(), c.size) << c.call;
    }
}

TEST(DateFunctions, TheClockAndTheParts) {
    // A fixed moment gives SYSDATE, CURRENT_DATE and CURRENT_TIME a known answer. It is declared
    // before the override, whose callable refers to it, and so outlives it.
    const TDateTime moment = ComposeDateTime(EncodeDate(2024, 2, 29), EncodeTime(13, 45, 10, 250));
    TSQLClockOverride clock([&] { return moment; });
    // 3 July 2011 is a Sunday, which WEEKDAY numbers 1 and DAYOFWEEK 7, so swapping the two would
    // show.
    const auto sunday = [] { return K(D(2011, 7, 3)); };
    const auto model = [](TETblDataOperator op, const char* format, TETblExprNodePtr x) -> TETblExprNodePtr {
        return std::make_unique<TETblExprNodeDateFunction>(op, format, std::move(x));
    };
    // A bare time lies on day zero of TDateTime, 30 December 1899, hence YEAR(time) is 1899; a
    // bare date has HOUR 0. For a NULL date YEAR returns a NULL Word, but TOSTRING an untyped
    // NULL. An impossible day such as 31.02. is an error and does not roll over into March.
    CheckCalls({
        {"SYSDATE", [] { return Dt(doSYSDATE); }, "DateTime 2024-02-29 13:45:10.250", ftDateTime},
        {"CURRENT_DATE", [] { return Dt(doCURRENT_DATE); }, "Date 2024-02-29", ftDate},
        {"CURRENT_TIME", [] { return Dt(doCURRENT_TIME); }, "Time 13:45:10.250", ftTime},
        {"TODATE('04.07.2011', 'DD.MM.YYYY')", [&] { return model(doTODATE, "DD.MM.YYYY", K("04.07.2011")); },
         "DateTime 2011-07-04 00:00:00", ftDateTime},
        {"TODATE('31.02.2011', 'DD.MM.YYYY')", [&] { return model(doTODATE, "DD.MM.YYYY", K("31.02.2011")); },
         "Invalid argument to date encode", ftDateTime},
        {"TOSTRING(date, 'YYYY/MM/DD')", [&] { return model(doTOSTRING, "YYYY/MM/DD", K(D(2011, 7, 4))); },
         "String '2011/07/04'", ftString},
        {"TOSTRING(NULL date, ...)", [&] { return model(doTOSTRING, "YYYY", K(Null(ftDate))); }, "NULL Unknown",
         ftString},
        {"TOSTRING(5, ...)", [&] { return model(doTOSTRING, "YYYY", K(5)); }, "native 2140", ftString},
        {"YEAR(NULL date)", [] { return Dt(doYEAR, K(Null(ftDate))); }, "NULL Word", ftWord},
        {"YEAR(time)", [] { return Dt(doYEAR, K(T(10, 0, 0))); }, "Word 1899", ftWord},
        {"HOUR(date)", [] { return Dt(doHOUR, K(D(2011, 7, 4))); }, "Word 0", ftWord},
        {"QUARTER(October)", [] { return Dt(doQUARTER, K(D(2011, 10, 31))); }, "Word 4", ftWord},
        {"MONTH", [] { return Dt(doMONTH, K(D(2011, 10, 31))); }, "Word 10", ftWord},
        {"DAY", [] { return Dt(doDAY, K(D(2011, 10, 31))); }, "Word 31", ftWord},
        {"WEEKDAY(Sunday)", [&] { return Dt(doWEEKDAY, sunday()); }, "Word 1", ftWord},
        {"DAYOFWEEK(Sunday)", [&] { return Dt(doDAYOFWEEK, sunday()); }, "Word 7", ftWord},
        {"DAYNAME(Sunday)", [&] { return Dt(doDAYNAME, sunday()); }, "String 'Sunday'", ftString},
        {"MONTHNAME", [&] { return Dt(doMONTHNAME, sunday()); }, "String 'July'", ftString},
        {"MINUTE", [] { return Dt(doMINUTE, K(DT(2011, 7, 4, 13, 5, 9, 7))); }, "Word 5", ftWord},
        {"SECOND", [] { return Dt(doSECOND, K(DT(2011, 7, 4, 13, 5, 9, 7))); }, "Word 9", ftWord},
        {"MSECOND", [] { return Dt(doMSECOND, K(DT(2011, 7, 4, 13, 5, 9, 7))); }, "Word 7", ftWord},
        {"YEAR(5)", [] { return Dt(doYEAR, K(5)); }, "native 2140", ftWord},
        {"YEAR()", [] { return Dt(doYEAR); }, "native 70", ftWord},
    });
    // The node is a temporary here, so its value has to be copied before the return expression
    // ends and the node is destroyed.
    EXPECT_EQ(Outcome([] { return TETblDataValue(Dt(doUPPER)->GetDataValue(nullptr)); }), "Unknown Operator");
}

// TOSTRING declares the longest text its format can give, not the length of this date's text.
TEST(DateFunctions, DisplaySizes) {
    TETblExprNodeDateFunction toText(doTOSTRING, "DD MONTH YYYY", K(D(2011, 7, 4)));
    EXPECT_EQ(toText.GetDataSize(), TDateFormater("DD MONTH YYYY").GetStringMaxSize());
    // Nine characters hold the longest English day name, Wednesday.
    EXPECT_EQ(TETblExprNodeDateFunction(doDAYNAME).GetDataSize(), 9);
    EXPECT_EQ(TETblExprNodeDateFunction(doYEAR).GetDataSize(), 0);
}

} // namespace
