// The three-way compare: NULL states, the common type, text collation, dates.
#include "tests/support/ErrorText.h"
#include "tests/support/SqlValues.h"

#include "engine/dataset/values/DataConversion.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::sqltest;

namespace {

// Writes the stored form of an ftDate directly: a 32-bit day number at the start of the 8 bytes
// that such a value occupies. This makes day numbers such as 0 and -5 available to the compare
// without a calendar date behind them.
TETblDataValue DayNumber(int32_t day) {
    TETblDataValue v;
    std::memcpy(v.Allocate(ftDate, 8), &day, sizeof day);
    return v;
}

// Stores an ftDateTime as its raw double, a count of milliseconds, so that a test can give it a
// fraction such as 0.4 ms.
TETblDataValue MSecs(double msecs) {
    TETblDataValue v;
    std::memcpy(v.Allocate(ftDateTime, 8), &msecs, sizeof msecs);
    return v;
}

// The flags come last and default to false, so a row names them only when it needs them: a fourth
// entry is ignoreCase, a fifth is partial. Only the text test passes them on; the other loops pass
// false for both, and a flag set in their tables would have no effect.
struct TCompareCase {
    TETblDataValue a, b;
    TETblCompareResult expected;
    bool ignoreCase = false;
    bool partial = false;
};

// The result tells which side is NULL and nothing about the types: two NULLs of different types,
// or one without a type, still give ecrBothNull.
TEST(DataCompare, NullStatesComeFirst) {
    const TCompareCase cases[] = {
        {Null(ftInteger), I(1), ecrLeftNull},
        {I(1), Null(), ecrRightNull},
        {Null(), Null(ftString), ecrBothNull},
        {Null(ftInteger), Null(ftInteger), ecrBothNull},
        {Null(), Bytes(ftBlob, "x"), ecrLeftNull}, // no type test before the NULL states
        {S(""), S("a"), ecrLeftNull},              // an empty text is NULL
    };
    for (const TCompareCase& c : cases)
        EXPECT_EQ(CompareDataValues(c.a, c.b, false, false), c.expected) << Describe(c.a) << " vs " << Describe(c.b);
}

TEST(DataCompare, NumbersInTheirCommonType) {
    // Several rows fail if the wrong width or sign is used. SmallInt -1 and Word 65535 share the
    // same 16 bits, so they must meet as Integer. The low 32 bits of 1 << 40 are zero, so cutting
    // it to Integer would put it below 1. The text "10" is below 9 because '1' sorts before '9'.
    const TCompareCase cases[] = {
        {I(1), I(2), ecrLower},
        {SI(-1), W(65535), ecrLower},
        {W(40000), I(100), ecrGreater},
        {I(100), W(40000), ecrLower},
        {W(65535), W(1), ecrGreater}, // unsigned order
        {LI(int64_t(1) << 40), I(1), ecrGreater},
        {AI(7), I(7), ecrEqual},
        {F(0.1 + 0.2), F(0.3), ecrGreater}, // no tolerance
        {F(2.0), I(2), ecrEqual},
        {C(2.5), F(2.5), ecrEqual},
        {B(true), B(false), ecrGreater},
        {B(true), I(1), ecrEqual},
        {S("10"), I(9), ecrLower}, // a text with a number compares as text
        {S("abc"), I(1), ecrGreater},
    };
    for (const TCompareCase& c : cases)
        EXPECT_EQ(CompareDataValues(c.a, c.b, false, false), c.expected) << Describe(c.a) << " vs " << Describe(c.b);
}

TEST(DataCompare, TextsByCollationCaseAndPrefix) {
    // Byte order would put "Apple" first, but the collation puts lower case first. Ä ranks after A
    // as a letter of its own: if both counted as A, the third letters 'f' and 'p' would reverse
    // the "Äpfel" row. With partial set, the second operand is the prefix, so "abcdef" equals
    // "abc" while the shorter "ab" stays lower. The memo row compares bytes without a terminator
    // with a text that has one.
    const TCompareCase cases[] = {
        {S("apple"), S("Apple"), ecrLower},
        {S("Apple"), S("Äpfel"), ecrLower},
        {S("apple"), S("APPLE"), ecrEqual, true},
        {S("abcdef"), S("abc"), ecrEqual, false, true},
        {S("ABCdef"), S("abc"), ecrEqual, true, true},
        {S("ab"), S("abc"), ecrLower, false, true},
        {S("abcdef"), S("abc"), ecrGreater},
        {WS("apple"), WS("Apple"), ecrLower},
        {WS("äpfel"), WS("ÄPFEL"), ecrEqual, true},
        {WS("abcdef"), WS("abc"), ecrEqual, false, true},
        {WS("ab"), WS("abc"), ecrLower, false, true},
        {Bytes(ftMemo, "note"), S("note"), ecrEqual},
        {S("b"), WS("a"), ecrGreater},
    };
    for (const TCompareCase& c : cases)
        EXPECT_EQ(CompareDataValues(c.a, c.b, c.ignoreCase, c.partial), c.expected)
            << Describe(c.a) << " vs " << Describe(c.b);
}

TEST(DataCompare, DatesAndTimes) {
    // A date meets a date-time as midnight of its day, and the integer 40728 counts days from
    // 1899-12-30. "2001-2-3" equals the date, but as text it is greater than "2001-02-03" because
    // '2' sorts after '0'. As day fractions, 18:00 and 6:00 on 1899-12-29 are -1.75 and -1.25, the
    // wrong way round; the stored millisecond count keeps them in time order.
    const TCompareCase cases[] = {
        {S("2001-2-3"), D(2001, 2, 3), ecrEqual}, // a text against a date reads as a date
        {D(2001, 2, 3), S("2001-02-04"), ecrLower},
        {S("2001-2-3"), WS("2001-02-03"), ecrGreater}, // against a wide text: texts
        {S("13:05"), T(13, 5, 0), ecrEqual},
        {D(2011, 7, 4), DT(2011, 7, 4, 0, 0, 0), ecrEqual},
        {D(2011, 7, 4), DT(2011, 7, 4, 13, 0, 0), ecrLower},
        {T(1, 0, 0), T(2, 0, 0), ecrLower},
        {I(40728), D(2011, 7, 4), ecrEqual},
        {DayNumber(0), DayNumber(-5), ecrEqual}, // days below 1 count as day 1
        {DayNumber(0), DayNumber(2), ecrLower},
        {MSecs(1e12 + 0.4), MSecs(1e12), ecrEqual}, // whole milliseconds
        {MSecs(1e12 + 1), MSecs(1e12), ecrGreater}, // in time order also before 1899-12-30
        {DT(1899, 12, 29, 18, 0, 0), DT(1899, 12, 29, 6, 0, 0), ecrGreater},
    };
    for (const TCompareCase& c : cases)
        EXPECT_EQ(CompareDataValues(c.a, c.b, false, false), c.expected) << Describe(c.a) << " vs " << Describe(c.b);
}

// The first three pairs have no common type, not even memo with memo, and raise 25 whatever the
// values are. Boolean against Currency depends on the order: the common type table has none with
// the Boolean first, but Currency with the Currency first.
TEST(DataCompare, TypesWithoutACommonTypeOrAValue) {
    EXPECT_EQ(test::ErrorOf([] { CompareDataValues(Bytes(ftMemo, "a"), Bytes(ftMemo, "a"), false, false); }),
              "Invalid type cast. - Native error: 00025");
    EXPECT_EQ(test::ErrorOf([] { CompareDataValues(I(1), Bytes(ftBlob, "a"), false, false); }),
              "Invalid type cast. - Native error: 00025");
    EXPECT_EQ(test::ErrorOf([] { CompareDataValues(B(true), C(1), false, false); }),
              "Invalid type cast. - Native error: 00025");
    // This pair is allowed, since a text against a date is read as a date. It is the content "x"
    // that fails, so the error is the conversion's 2093 and not 25.
    EXPECT_EQ(test::ErrorOf([] { CompareDataValues(S("x"), D(2001, 2, 3), false, false); }),
              "Can't convert data type from 'String' to 'Date' - Native error: 02093");
}

TEST(DataCompare, OperandsAreNeverConverted) {
    // A float field compared with integer constants (f IN (1, 2)), a linked record value:
    // both keep their type, their bytes and their link.
    double field = 2.0;
    TETblDataValue linked;
    // The value only points at field, so field has to outlive it. Converting the linked value in
    // place would show up below as a changed pointer or a lost link.
    linked.Link(ftFloat, reinterpret_cast<uint8_t*>(&field), sizeof field, false);
    const TETblDataValue one = I(1), two = I(2);
    EXPECT_EQ(CompareDataValues(linked, one, false, false), ecrGreater);
    // The linked value now stands on the right, so both operand positions are covered. Integer and
    // Float meet as Float, which means the Integer side is the one that needs a converted copy.
    EXPECT_EQ(CompareDataValues(two, linked, false, false), ecrEqual);
    EXPECT_TRUE(linked.IsDataLinked());
    EXPECT_EQ(linked.pData(), reinterpret_cast<uint8_t*>(&field));
    EXPECT_EQ(Describe(one), "Integer 1");
    EXPECT_EQ(Describe(two), "Integer 2");

    // Here the text has to be read as a date to be compared, yet it must still be a String
    // afterwards.
    const TETblDataValue text = S("2001-02-03"), date = D(2001, 2, 3);
    EXPECT_EQ(CompareDataValues(text, date, false, false), ecrEqual);
    EXPECT_EQ(Describe(text), "String '2001-02-03'");
}

TEST(DataCompare, EveryTypePairComparesOrRaisesATypeError) {
    const std::vector<TETblDataValue> samples = SamplesOfEachType();
    for (const TETblDataValue& a : samples)
        for (const TETblDataValue& b : samples) {
            SCOPED_TRACE(Describe(a) + " vs " + Describe(b));
            // Both descriptions are taken before the compare, because they are checked after it
            // whether it returned or raised.
            const std::string beforeA = Describe(a), beforeB = Describe(b);
            try {
                const TETblCompareResult result = CompareDataValues(a, b, false, false);
                if (a.IsNull() || b.IsNull()) {
                    // Relies on the order of the enum: the NULL results lie at or above
                    // ecrLeftNull, and the ordinary results below it.
                    EXPECT_GE(result, ecrLeftNull);
                } else if (&a == &b) {
                    // Both loops run over the same vector, so equal addresses mean the same
                    // sample. A value that is not NULL has to equal itself, unless its type cannot
                    // be compared and raises.
                    EXPECT_EQ(result, ecrEqual);
                }
            } catch (const ETblException& e) {
                // No common type, or a text that is no date ('7' against a date).
                EXPECT_TRUE(e.NativeError == 25 || e.NativeError == 2093) << e.what();
            }
            // Stands outside the try block so that it also runs after a caught error: a failed
            // compare must leave its operands as they were.
            EXPECT_EQ(Describe(a), beforeA);
            EXPECT_EQ(Describe(b), beforeB);
        }
}

} // namespace
