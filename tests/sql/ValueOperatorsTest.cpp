// The value operators over each type pair, with NULLs and the edges of each width.
#include "tests/support/SqlValues.h"

#include "engine/sql/ValueOperators.h"
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zam;
using namespace zam::sqltest;

namespace {

using TBinary = void (*)(TETblDataValue&, const TETblDataValue&);
using TUnary = void (*)(TETblDataValue&);

// At these limits a result wraps. The two minimums have no positive counterpart in their width, so
// negating them gives the same value again.
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// The result's description, or the message of what the operator raised.
std::string Apply(TBinary op, TETblDataValue a, const TETblDataValue& b) {
    // The first operand arrives by value, so the operator overwrites a copy and the case can still
    // be described after a mismatch. An exception's text becomes the result, which lets one table
    // hold values and errors side by side.
    try {
        op(a, b);
        return Describe(a);
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string Apply(TUnary op, TETblDataValue a) {
    try {
        op(a);
        return Describe(a);
    } catch (const std::exception& e) {
        return e.what();
    }
}

void Plus(TETblDataValue& a, const TETblDataValue& b) {
    AddDataValues(a, b, false);
}
// Negates a copy of the const operand and adds it, so subtraction takes on the rules of both
// steps. For Word 3 minus Word 10 the negation widens 10 to Integer -10, and the sum is Integer
// -7.
void Minus(TETblDataValue& a, const TETblDataValue& b) {
    TETblDataValue negated = b;
    NegateDataValue(negated);
    AddDataValues(a, negated, false);
}
void Concat(TETblDataValue& a, const TETblDataValue& b) {
    ConcatDataValues(a, b);
}
// The true flag selects the summing form: a NULL first operand is replaced by the second value,
// where Plus would give NULL.
void Sum(TETblDataValue& a, const TETblDataValue& b) {
    AddDataValues(a, b, true);
}
void RoundTo(TETblDataValue& a, const TETblDataValue& n) {
    RoundDataValue(a, n, true);
}
// With the flag false no digit count applies, and a only fills the parameter. Both parameters then
// refer to the same object. Truncate and Hex below do likewise.
void Round(TETblDataValue& a) {
    RoundDataValue(a, a, false);
}
void TruncateTo(TETblDataValue& a, const TETblDataValue& n) {
    TruncateDataValue(a, n, true);
}
void Truncate(TETblDataValue& a) {
    TruncateDataValue(a, a, false);
}
void HexWith(TETblDataValue& a, const TETblDataValue& p) {
    HexDataValue(a, p, true);
}
void Hex(TETblDataValue& a) {
    HexDataValue(a, a, false);
}

// The expected text is the description of the result, type name included, or the message of the
// exception; a right number in the wrong type therefore fails.
struct TBinaryCase {
    TBinary op;
    TETblDataValue a, b;
    std::string expected;
};

struct TUnaryCase {
    TUnary op;
    TETblDataValue a;
    std::string expected;
};

// The braces of a case list choose the overload: four members per entry make binary cases, three
// make unary ones. The operands are printed on a mismatch, since a table has a single call site.
void Check(const std::vector<TBinaryCase>& cases) {
    for (const TBinaryCase& c : cases)
        EXPECT_EQ(Apply(c.op, c.a, c.b), c.expected) << Describe(c.a) << " with " << Describe(c.b);
}

void Check(const std::vector<TUnaryCase>& cases) {
    for (const TUnaryCase& c : cases)
        EXPECT_EQ(Apply(c.op, c.a), c.expected) << Describe(c.a);
}

// Messages of the floating point errors, compared as whole strings, so their wording must match
// exactly.
const std::string kOverflow = "Floating point overflow";
const std::string kInvalidOp = "Invalid floating point operation";

TEST(ValueOperators, AdditionWithNulls) {
    // For numbers and dates the NULL result loses its type: a NULL Integer plus a Float is "NULL
    // Unknown". Two text NULLs stay a NULL String instead of becoming an empty text.
    Check({
        {Plus, I(5), Null(), "NULL Unknown"},
        {Plus, Null(), I(5), "NULL Unknown"},
        {Plus, Null(ftInteger), F(1), "NULL Unknown"},
        {Plus, F(1), Null(ftFloat), "NULL Unknown"},
        {Plus, D(2011, 7, 4), Null(ftInteger), "NULL Unknown"},
        // A text operand makes "+" a concatenation: NULL is the empty text there.
        {Plus, S("ab"), Null(), "String 'ab'"},
        {Plus, Null(), S("ab"), "String 'ab'"},
        {Plus, Null(ftString), Null(ftString), "NULL String"},
        {Plus, I(5), Null(ftString), "String '5'"},
        {Plus, Null(ftWideString), S("ab"), "WideString 'ab'"},
        // The aggregates' start: a NULL sum becomes the first value.
        {Sum, Null(), I(5), "Integer 5"},
        {Sum, Null(ftLargeint), SI(5), "SmallInt 5"},
        {Sum, I(5), Null(), "NULL Unknown"},
    });
}

TEST(ValueOperators, ConcatenationTreatsNullAsEmptyText) {
    // One wide operand makes the whole text wide, and a number joins as its text. Integer 5 with
    // an untyped NULL has no text on either side and stays Integer 5.
    Check({
        {Concat, S("ab"), Null(), "String 'ab'"},
        {Concat, Null(), S("ab"), "String 'ab'"},
        {Concat, S("ab"), Null(ftString), "String 'ab'"},
        {Concat, Null(ftString), Null(), "NULL String"},
        {Concat, S("ab"), S("cd"), "String 'abcd'"},
        {Concat, WS("é"), S("cd"), "WideString 'écd'"},
        {Concat, S("n"), I(1), "String 'n1'"},
        {Concat, I(5), Null(), "Integer 5"},
    });
    // The settings given by the caller decide the separator, so 2.5 joins as '2,5'. AddDataValues
    // must pass them on too when a text operand, even a NULL one, turns its sum into a
    // concatenation.
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    TETblDataValue text = S("x");
    ConcatDataValues(text, F(2.5), comma);
    EXPECT_EQ(Describe(text), "String 'x2,5'");
    TETblDataValue number = F(2.5);
    AddDataValues(number, Null(ftString), false, comma);
    EXPECT_EQ(Describe(number), "String '2,5'");
}

TEST(ValueOperators, AdditionByType) {
    // Sums wrap in the common type: SmallInt 32767 + 1 is 32768, which reads as -32768, and Word
    // 65535 + 1 is 65536, which leaves 0. Word with SmallInt goes to Integer, as neither holds the
    // other's range. Dates add as day numbers: 1899-12-31 is day 1, so it moves 2011-07-04 on by
    // one day. Times drop whole days, so 23:00 plus 2:00 is 01:00.
    Check({
        {Plus, S("ab"), S("cd"), "String 'abcd'"},
        {Plus, S("a"), I(1), "String 'a1'"},
        {Plus, I(1), WS("a"), "WideString '1a'"},
        {Plus, SI(32767), SI(1), "SmallInt -32768"},
        {Plus, W(65535), W(1), "Word 0"},
        {Plus, I(kIntMax), I(1), "Integer -2147483648"},
        {Plus, AI(1), AI(1), "AutoInc 2"},
        {Plus, LI(kInt64Max), LI(1), "Largeint -9223372036854775808"},
        {Plus, SI(1), I(2), "Integer 3"},
        {Plus, W(1), SI(-2), "Integer -1"},
        {Plus, I(1), LI(2), "Largeint 3"},
        {Plus, B(true), I(1), "Integer 2"},
        {Plus, B(true), B(true), "Not numeric argument in numeric operator '+' - Native error: 02091"},
        {Plus, F(0.5), I(1), "Float 1.5"},
        {Plus, C(1), F(2), "Currency 3"},
        {Plus, LI(1), F(0.5), "Float 1.5"},
        {Plus, F(1e308), F(1e308), kOverflow},
        {Plus, D(2011, 7, 4), I(1), "DateTime 2011-07-05 00:00:00"},
        {Plus, D(2011, 7, 4), F(0.5), "DateTime 2011-07-04 12:00:00"},
        {Plus, D(2011, 7, 4), D(1899, 12, 31), "Date 2011-07-05"},
        {Plus, T(23, 0, 0), T(2, 0, 0), "Time 01:00:00"},
        {Plus, DT(2011, 7, 4, 13, 0, 0), I(-1), "DateTime 2011-07-03 13:00:00"},
        {Plus, Bytes(ftMemo, "a"), Bytes(ftMemo, "b"),
         "Not numeric argument in numeric operator '+' - Native error: 02091"},
        {Plus, Bytes(ftMemo, "a"), I(1), "Can't convert data type from 'unknown' to 'unknown' - Native error: 02092"},
        {Plus, I(1), S("x"), "String '1x'"},
        {Plus, D(2011, 7, 4), C(1), "Can't convert data type from 'Date' to 'unknown' - Native error: 02092"},
    });
}

TEST(ValueOperators, SubtractionIsAdditionOfTheNegation) {
    // SmallInt -32768 minus 1 adds -1 and wraps from -32769 to 32767; Integer does the same at its
    // own minimum. A NULL passes through the negation without an error and then makes the sum
    // NULL.
    Check({
        {Minus, I(10), W(3), "Integer 7"},
        {Minus, W(3), W(10), "Integer -7"},
        {Minus, SI(-32768), SI(1), "SmallInt 32767"},
        {Minus, I(kIntMin), I(1), "Integer 2147483647"},
        {Minus, F(1), I(3), "Float -2"},
        {Minus, D(2011, 7, 4), I(1), "DateTime 2011-07-03 00:00:00"},
        {Minus, I(5), Null(), "NULL Unknown"},
        {Minus, Null(), I(5), "NULL Unknown"},
    });
    // A Word widens to Integer, because its negative does not fit an unsigned width; the other
    // numeric types keep theirs. SmallInt -32768 would become 32768, which wraps back to -32768.
    // Texts, dates and booleans raise instead of giving NULL, unlike in multiplication.
    Check({
        {NegateDataValue, SI(5), "SmallInt -5"},
        {NegateDataValue, SI(-32768), "SmallInt -32768"},
        {NegateDataValue, W(65535), "Integer -65535"},
        {NegateDataValue, I(kIntMin), "Integer -2147483648"},
        {NegateDataValue, AI(4), "AutoInc -4"},
        {NegateDataValue, LI(kInt64Min), "Largeint -9223372036854775808"},
        {NegateDataValue, F(2.5), "Float -2.5"},
        {NegateDataValue, C(1), "Currency -1"},
        {NegateDataValue, Null(ftInteger), "NULL Integer"},
        {NegateDataValue, S("a"), "Not numeric argument in numeric operator '-' - Native error: 02089"},
        {NegateDataValue, D(2011, 7, 4), "Not numeric argument in numeric operator '-' - Native error: 02089"},
        {NegateDataValue, B(true), "Not numeric argument in numeric operator '-' - Native error: 02089"},
    });
}

TEST(ValueOperators, MultiplicationWrapsInItsWidth) {
    // The product is cut to the width of the common type. 200 * 200 is 40000, and 40000 - 65536 is
    // -25536 as a SmallInt; 300 * 300 is 90000, which leaves 24464 as a Word. 65536 squared is
    // 2^32 and 2^62 * 4 is 2^64, so both leave 0. Floats cannot wrap and raise an overflow.
    Check({
        {MultiplyDataValues, S("a"), I(2), "NULL Unknown"},
        {MultiplyDataValues, I(2), Null(ftInteger), "NULL Unknown"},
        {MultiplyDataValues, B(true), I(2), "NULL Unknown"},
        {MultiplyDataValues, SI(200), SI(200), "SmallInt -25536"},
        {MultiplyDataValues, W(300), W(300), "Word 24464"},
        {MultiplyDataValues, I(65536), I(65536), "Integer 0"},
        {MultiplyDataValues, I(kIntMin), I(-1), "Integer -2147483648"},
        {MultiplyDataValues, LI(int64_t(1) << 62), LI(4), "Largeint 0"},
        {MultiplyDataValues, SI(2), F(1.5), "Float 3"},
        {MultiplyDataValues, C(2), I(3), "Currency 6"},
        {MultiplyDataValues, AI(3), AI(3), "AutoInc 9"},
        {MultiplyDataValues, F(1e200), F(1e200), kOverflow},
    });
}

TEST(ValueOperators, DivisionAndRemainder) {
    // Integer quotients are cut towards zero, so -7 / 2 is -3, and the remainder takes the sign of
    // the dividend. The minimum divided by -1 needs its own handling, because plain C++ leaves
    // that overflow undefined. Integer and floating zero divisors raise different messages, and 0
    // / 0 counts as an invalid operation. For 7.5 MOD 3 the answer is 2; cutting 7.5 to 7 first
    // would give 1.
    Check({
        {DivideDataValues, I(7), I(2), "Integer 3"},
        {DivideDataValues, I(-7), I(2), "Integer -3"},
        {DivideDataValues, AI(7), I(2), "AutoInc 3"},
        {DivideDataValues, I(7), F(2), "Float 3.5"},
        {DivideDataValues, SI(7), SI(2), "Float 3.5"},
        {DivideDataValues, LI(7), LI(2), "Float 3.5"},
        {DivideDataValues, C(1), I(4), "Float 0.25"},
        {DivideDataValues, I(kIntMin), I(-1), "Integer -2147483648"},
        {DivideDataValues, I(7), I(0), "Division by zero"},
        {DivideDataValues, F(7), I(0), "Floating point division by zero"},
        {DivideDataValues, F(0), F(0), kInvalidOp},
        {DivideDataValues, F(1e300), F(1e-300), kOverflow},
        {DivideDataValues, Null(ftInteger), I(2), "NULL Unknown"},
        {DivideDataValues, I(2), Null(), "NULL Unknown"},
        {DivideDataValues, S("4"), I(2), "NULL Unknown"},
        {ModDataValues, I(-7), I(3), "Largeint -1"},
        {ModDataValues, I(7), I(-3), "Largeint 1"},
        {ModDataValues, SI(7), W(4), "Largeint 3"},
        {ModDataValues, F(7.5), I(3), "Largeint 2"},
        {ModDataValues, LI(kInt64Min), LI(-1), "Largeint 0"},
        {ModDataValues, I(7), I(0), "Division by zero"},
        {ModDataValues, I(7), Null(), "NULL Unknown"},
    });
}

TEST(ValueOperators, Powers) {
    // Two integers give a Largeint even when the exponent is negative, so 2 to the -1 is 0.5 cut
    // to 0. 3^39 must come out exactly, though it is odd and above 2^53, where a double can no
    // longer hold odd numbers. 2^63 is one more than the largest Largeint and raises an invalid
    // operation, while a Float result out of range raises an overflow. A negative base with a
    // fractional exponent raises even for the cube root of -8.
    Check({
        {PowerDataValues, I(2), I(10), "Largeint 1024"},
        {PowerDataValues, SI(3), LI(39), "Largeint 4052555153018976267"},
        {PowerDataValues, I(2), I(-1), "Largeint 0"},
        {PowerDataValues, I(0), I(0), "Largeint 1"},
        {PowerDataValues, I(2), F(0.5), "Float 1.4142135623730951"},
        {PowerDataValues, F(2), F(0.5), "Float 1.4142135623730951"},
        {PowerDataValues, F(2.5), I(2), "Float 6.25"},
        {PowerDataValues, I(2), I(63), kInvalidOp},
        {PowerDataValues, F(10), F(400), kOverflow},
        {PowerDataValues, F(-8), F(1.0 / 3), kInvalidOp},
        {PowerDataValues, I(2), Null(), "NULL Unknown"},
        {PowerDataValues, S("2"), I(2), "NULL Unknown"},
    });
}

TEST(ValueOperators, NumericFunctionsOfOneValue) {
    // ABS of a width's minimum stays negative, as the positive value does not fit. CEILING and
    // FLOOR turn fractional types into a 32-bit Integer, so 1e10 raises, yet they hand integer
    // types back in their own type, which is why 2^40 passes as a Largeint. SIGN gives an Integer
    // whatever the operand's width, and -0.5 counts as negative, so nothing may be cut off before
    // the comparison.
    Check({
        {AbsDataValue, SI(-5), "SmallInt 5"},
        {AbsDataValue, SI(-32768), "SmallInt -32768"},
        {AbsDataValue, I(kIntMin), "Integer -2147483648"},
        {AbsDataValue, AI(-3), "AutoInc 3"},
        {AbsDataValue, LI(-5), "Largeint 5"},
        {AbsDataValue, W(5), "Word 5"},
        {AbsDataValue, F(-2.5), "Float 2.5"},
        {AbsDataValue, C(-1), "Currency 1"},
        {AbsDataValue, S("-1"), "NULL Unknown"},
        {AbsDataValue, Null(ftInteger), "NULL Unknown"},
        {CeilingDataValue, F(2.1), "Integer 3"},
        {CeilingDataValue, F(-2.1), "Integer -2"},
        {CeilingDataValue, C(2.5), "Integer 3"},
        {CeilingDataValue, I(5), "Integer 5"},
        {CeilingDataValue, LI(int64_t(1) << 40), "Largeint 1099511627776"},
        {CeilingDataValue, F(1e10), kInvalidOp},
        {FloorDataValue, F(-2.1), "Integer -3"},
        {FloorDataValue, F(2.9), "Integer 2"},
        {FloorDataValue, SI(-4), "SmallInt -4"},
        {FloorDataValue, Null(), "NULL Unknown"},
        {SignDataValue, F(-0.5), "Integer -1"},
        {SignDataValue, I(0), "Integer 0"},
        {SignDataValue, LI(kInt64Max), "Integer 1"},
        {SignDataValue, W(65535), "Integer 1"},
        {SignDataValue, C(0), "Integer 0"},
        {SignDataValue, S("1"), "NULL Unknown"},
    });
}

TEST(ValueOperators, RoundingHalvesAwayFromZero) {
    // Without a digit count a fractional value becomes a Largeint and an integer keeps its type.
    // 0.49999999999999994 guards against rounding by adding 0.5 and taking the floor: that sum is
    // 1.0 in a double, and the result would be 1 instead of 0.
    Check({
        {Round, F(2.5), "Largeint 3"},
        {Round, F(-2.5), "Largeint -3"},
        {Round, F(-2.7), "Largeint -3"},
        {Round, F(0.49999999999999994), "Largeint 0"},
        {Round, C(1.5), "Largeint 2"},
        {Round, I(5), "Integer 5"},
        {Round, Null(ftFloat), "NULL Unknown"},
        {Round, F(1e300), kInvalidOp},
        {Truncate, F(-2.7), "Largeint -2"},
        {Truncate, F(2.7), "Largeint 2"},
        {Truncate, W(7), "Word 7"},
    });
    // With a digit count the result stays Float, and halves are judged by the decimal text of the
    // number. The double nearest 2.675 lies slightly below it, yet 2.68 is expected. Likewise 0.29
    // * 100 is 28.999999999999996 in doubles, and cutting that would give 0.28. A digit count of
    // -1 acts as 0, so 123.556 becomes 124 and not 120. Very large counts must leave the number as
    // it is instead of overflowing a scale factor.
    Check({
        {RoundTo, F(3.14159), I(2), "Float 3.14"},
        {RoundTo, F(3.146), I(2), "Float 3.15"},
        {RoundTo, F(2.675), I(2), "Float 2.68"},
        {RoundTo, F(1.005), I(2), "Float 1.01"},
        {RoundTo, F(-1.005), I(2), "Float -1.01"},
        {RoundTo, F(9.995), I(2), "Float 10"},
        {RoundTo, F(0.0004), I(3), "Float 0"},
        {RoundTo, F(0.0005), I(3), "Float 0.001"},
        {RoundTo, F(123.456), I(0), "Float 123"},
        {RoundTo, F(123.556), I(-1), "Float 124"},
        {RoundTo, F(0.1), I(1000000000), "Float 0.1"},
        {RoundTo, F(1e300), I(2), "Float 1E300"},
        {RoundTo, C(2.345), I(2), "Float 2.35"},
        {RoundTo, F(2.5), F(1.6), "Float 2.5"},
        {RoundTo, I(7), I(2), "Integer 7"},
        {RoundTo, F(2.5), Null(), "NULL Unknown"},
        {RoundTo, F(2.5), S("1"), "NULL Unknown"},
        {TruncateTo, F(2.349), I(2), "Float 2.34"},
        {TruncateTo, F(0.29), I(2), "Float 0.29"},
        {TruncateTo, F(-2.349), I(2), "Float -2.34"},
        {TruncateTo, F(-0.001), I(2), "Float 0"},
        {TruncateTo, F(2.349), I(2147483647), "Float 2.349"},
    });
}

TEST(ValueOperators, RandomNumbers) {
    // The values are random, so the loop checks type and range over many draws and expects no
    // particular number. Without a bound the result is a Float from 0 up to but not including 1;
    // with bound 3 it is a Largeint of 0, 1 or 2.
    for (int i = 0; i < 200; ++i) {
        TETblDataValue v = Null();
        RandomDataValue(v, false);
        ASSERT_EQ(v.DataType(), ftFloat);
        EXPECT_GE(GetFloatValue(v), 0.0);
        EXPECT_LT(GetFloatValue(v), 1.0);
        TETblDataValue n = SI(3);
        RandomDataValue(n, true);
        ASSERT_EQ(n.DataType(), ftLargeint);
        EXPECT_GE(GetLargeintValue(n), 0);
        EXPECT_LT(GetLargeintValue(n), 3);
    }
    // The edges of the bound: a NULL gives NULL, and 0, which leaves no number below it, gives 0
    // without a division error.
    TETblDataValue none = Null(ftInteger);
    RandomDataValue(none, true);
    EXPECT_EQ(Describe(none), "NULL Unknown");
    TETblDataValue zero = I(0);
    RandomDataValue(zero, true);
    EXPECT_EQ(Describe(zero), "Largeint 0");
}

TEST(ValueOperators, BitwiseOperatorsInTheCommonWidth) {
    // Operands widen before the bits meet: SmallInt -1 becomes Integer -1, so AND with Word 255 is
    // 255. Integer shift counts wrap at 32 and Largeint counts at 64: 33 acts as 1, -1 as 31.
    // Small widths act as if shifted in 32 bits and then cut, so SmallInt 1 shifted left by 16 is
    // 0. SHR brings in zeros from the left: Integer -1 by 28 is 15, while SmallInt -1 by 4 still
    // has its low 16 bits set and stays -1.
    Check({
        {BitwiseAndDataValues, I(12), I(10), "Integer 8"},
        {BitwiseOrDataValues, I(12), I(10), "Integer 14"},
        {XorDataValues, I(12), I(10), "Integer 6"},
        {BitwiseAndDataValues, SI(-1), W(255), "Integer 255"},
        {BitwiseOrDataValues, W(0x8000), W(1), "Word 32769"},
        {XorDataValues, SI(-1), SI(1), "SmallInt -2"},
        {BitwiseAndDataValues, LI(-1), I(-1), "Largeint -1"},
        {BitwiseOrDataValues, AI(1), AI(2), "AutoInc 3"},
        {BitwiseAndDataValues, F(1), I(1), "NULL Unknown"},
        {BitwiseOrDataValues, I(1), Null(ftInteger), "NULL Unknown"},
        {XorDataValues, B(true), I(1), "NULL Unknown"},
        {ShlDataValues, I(1), I(33), "Integer 2"},
        {ShlDataValues, I(1), I(31), "Integer -2147483648"},
        {ShlDataValues, I(1), I(-1), "Integer -2147483648"},
        {ShlDataValues, SI(1), SI(16), "SmallInt 0"},
        {ShlDataValues, W(1), W(15), "Word 32768"},
        {ShlDataValues, LI(1), LI(63), "Largeint -9223372036854775808"},
        {ShlDataValues, LI(1), LI(64), "Largeint 1"},
        {ShlDataValues, I(1), LI(33), "Largeint 8589934592"},
        {ShrDataValues, I(-1), I(28), "Integer 15"},
        {ShrDataValues, SI(-1), SI(4), "SmallInt -1"},
        {ShrDataValues, SI(-32768), SI(16), "SmallInt -1"},
        {ShrDataValues, W(65535), W(4), "Word 4095"},
        {ShrDataValues, LI(-1), LI(60), "Largeint 15"},
        {ShrDataValues, I(256), I(36), "Integer 16"},
        {ShrDataValues, S("1"), I(1), "NULL Unknown"},
    });
    // The bits flip within the operand's own width, so 0 becomes 65535 as a Word but -1 in the
    // signed types.
    Check({
        {BitwiseNotDataValue, I(0), "Integer -1"},
        {BitwiseNotDataValue, W(0), "Word 65535"},
        {BitwiseNotDataValue, SI(0), "SmallInt -1"},
        {BitwiseNotDataValue, LI(0), "Largeint -1"},
        {BitwiseNotDataValue, F(0), "NULL Unknown"},
        {BitwiseNotDataValue, Null(ftInteger), "NULL Unknown"},
    });
}

TEST(ValueOperators, HexadecimalTexts) {
    // Numbers are padded to their width, four digits for SmallInt and Word, eight for Integer,
    // sixteen for Largeint. A negative SmallInt is extended first and shows eight digits. Texts
    // are written byte by byte, so a wide 'A' is 4100, low byte first.
    Check({
        {Hex, I(255), "String '000000FF'"},
        {Hex, I(-1), "String 'FFFFFFFF'"},
        {Hex, AI(16), "String '00000010'"},
        {Hex, SI(255), "String '00FF'"},
        {Hex, SI(-1), "String 'FFFFFFFF'"},
        {Hex, W(65535), "String 'FFFF'"},
        {Hex, LI(255), "String '00000000000000FF'"},
        {Hex, S("AB"), "String '4142'"},
        {Hex, WS("AB"), "String '41004200'"},
        {Hex, F(1), "NULL Unknown"},
        {Hex, Null(ftInteger), "NULL Unknown"},
    });
    // The second operand picks the form: 1 puts $ before capital digits, 2 puts 0x before small
    // ones, and a text gets no prefix here. It must be a true Integer: a SmallInt 1 raises the
    // same error as a NULL.
    Check({
        {HexWith, I(255), I(1), "String '$000000FF'"},
        {HexWith, I(255), I(2), "String '0x000000ff'"},
        {HexWith, S("AB"), I(3), "String '4142'"},
        {HexWith, I(255), SI(1), "Not Integer data type - Native error: 02107"},
        {HexWith, I(255), Null(ftInteger), "Not Integer data type - Native error: 02107"},
    });
}

TEST(ValueOperators, SumsAccumulateInTheirAnnouncedType) {
    // Each value is added in the announced type, not in its own: three times 30000 is 90000, which
    // would wrap in a SmallInt. The NULL that follows is skipped, whereas a plain "+" would make
    // the whole sum NULL.
    TETblDataValue sum;
    for (int i = 0; i < 3; ++i)
        AccumulateDataValue(sum, SI(30000), ftLargeint);
    AccumulateDataValue(sum, Null(ftSmallint), ftLargeint);
    EXPECT_EQ(Describe(sum), "Largeint 90000");

    // Two Integer maximums add up to 4294967294, which needs the Largeint from the first addition
    // on.
    TETblDataValue wide;
    AccumulateDataValue(wide, I(kIntMax), ftLargeint);
    AccumulateDataValue(wide, I(kIntMax), ftLargeint);
    EXPECT_EQ(Describe(wide), "Largeint 4294967294");

    // The Float sum of 3 divides to 1.5. As an Integer sum it would divide as integers and give 1.
    TETblDataValue average;
    AccumulateDataValue(average, I(1), ftFloat);
    AccumulateDataValue(average, I(2), ftFloat);
    DivideDataValues(average, I(2));
    EXPECT_EQ(Describe(average), "Float 1.5");

    // A sum that has met nothing but NULLs stays NULL and does not become 0.
    TETblDataValue none;
    AccumulateDataValue(none, Null(ftInteger), ftLargeint);
    EXPECT_TRUE(none.IsNull());
}

TEST(ValueOperators, TheSecondOperandNeverChanges) {
    double field = 2.0;
    // The operand refers to the local double instead of holding data of its own, so field must
    // outlive it. An operator that converted its second operand in place would break the link or
    // write into field; the checks look for both.
    TETblDataValue linked;
    linked.Link(ftFloat, reinterpret_cast<uint8_t*>(&field), sizeof field, false);
    const TBinary ops[] = {Plus, MultiplyDataValues, DivideDataValues, ModDataValues, PowerDataValues, RoundTo};
    for (TBinary op : ops) {
        // A fresh first operand for each operator, since the one before has overwritten it with
        // its result.
        TETblDataValue a = I(7);
        op(a, linked);
        EXPECT_TRUE(linked.IsDataLinked());
        EXPECT_EQ(Describe(linked), "Float 2");
    }
    // SmallInt 3 must widen to Largeint to meet the first operand. That widening belongs on a
    // copy, so the operand still describes itself as a SmallInt afterwards.
    const TETblDataValue small = SI(3);
    for (TBinary op : {ShlDataValues, BitwiseAndDataValues}) {
        TETblDataValue a = LI(1);
        op(a, small);
        EXPECT_EQ(Describe(small), "SmallInt 3");
    }
}

} // namespace
