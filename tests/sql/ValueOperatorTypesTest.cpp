// Every operator over every pair of value types, NULLs included: the result type each
// operator announces, or its error, and the second operand left as it was.
#include "tests/support/SqlValues.h"

#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/ValueOperators.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/EngineHelpers.h"
#include "platform/MathErrors.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zam;
using namespace zam::sqltest;

namespace {

// A typed NULL, such as a NULL Integer, fails this test as an untyped one does, so the tables
// below expect a NULL result for both.
bool BothNumeric(const TETblDataValue& a, const TETblDataValue& b) {
    return !a.IsNull() && !b.IsNull() && IsNumericFieldType(a.DataType()) && IsNumericFieldType(b.DataType());
}

bool BothInteger(const TETblDataValue& a, const TETblDataValue& b) {
    return !a.IsNull() && !b.IsNull() && IsIntegerFieldType(a.DataType()) && IsIntegerFieldType(b.DataType());
}

// Reads integers through their widened form and the rest as a float, so it must be given a numeric
// value that is not NULL. The POWER branch of the first test is its one caller.
double NumberOfValue(const TETblDataValue& v) {
    return IsIntegerFieldType(v.DataType()) ? double(GetWidenedIntegerValue(v)) : GetFloatValue(v);
}

// Equal types are returned without a call to GetCommonDataType, so two AutoInc operands stay
// AutoInc.
TFieldType CommonOf(const TETblDataValue& a, const TETblDataValue& b) {
    return a.DataType() == b.DataType() ? a.DataType() : GetCommonDataType(a.DataType(), b.DataType());
}

// The type the operator gives the pair; ftUnknown for a NULL result.
using TExpectedType = TFieldType (*)(const TETblDataValue&, const TETblDataValue&);

struct TOperator {
    const char* name;
    // The operator writes its result over the first operand; the second is const and must come
    // back unchanged.
    void (*apply)(TETblDataValue&, const TETblDataValue&);
    TExpectedType expected;
};

// Fixes the last argument at false, the form in which a NULL number makes the sum NULL, so that
// the signature fits the table.
void Plus(TETblDataValue& a, const TETblDataValue& b) {
    AddDataValues(a, b, false);
}

const TOperator kOperators[] = {
    {"*", MultiplyDataValues, [](auto& a, auto& b) { return BothNumeric(a, b) ? CommonOf(a, b) : ftUnknown; }},
    {"/", DivideDataValues,
     [](auto& a, auto& b) {
         if (!BothNumeric(a, b))
             return ftUnknown;
         // Two 32-bit integers divide as integers and the result keeps the left type: AutoInc by
         // Integer is AutoInc. Other numeric pairs, SmallInt by SmallInt included, give Float.
         const auto is32 = [](TFieldType t) { return t == ftInteger || t == ftAutoInc; };
         return is32(a.DataType()) && is32(b.DataType()) ? a.DataType() : ftFloat;
     }},
    {"MOD", ModDataValues, [](auto& a, auto& b) { return BothNumeric(a, b) ? ftLargeint : ftUnknown; }},
    {"POWER", PowerDataValues,
     [](auto& a, auto& b) { return BothNumeric(a, b) ? (BothInteger(a, b) ? ftLargeint : ftFloat) : ftUnknown; }},
    {"AND", BitwiseAndDataValues, [](auto& a, auto& b) { return BothInteger(a, b) ? CommonOf(a, b) : ftUnknown; }},
    {"OR", BitwiseOrDataValues, [](auto& a, auto& b) { return BothInteger(a, b) ? CommonOf(a, b) : ftUnknown; }},
    {"XOR", XorDataValues, [](auto& a, auto& b) { return BothInteger(a, b) ? CommonOf(a, b) : ftUnknown; }},
    {"SHL", ShlDataValues, [](auto& a, auto& b) { return BothInteger(a, b) ? CommonOf(a, b) : ftUnknown; }},
    {"SHR", ShrDataValues, [](auto& a, auto& b) { return BothInteger(a, b) ? CommonOf(a, b) : ftUnknown; }},
    {"+", Plus,
     [](auto& a, auto& b) {
         if (a.IsNull() || b.IsNull()) {
             const auto isText = [](TFieldType t) {
                 return t == ftString || t == ftWideString || t == ftMemo || t == ftFmtMemo;
             };
             // Without a text operand a NULL makes the sum NULL. With one, "+" concatenates and a
             // NULL counts as empty text, even when the text operand is the NULL one.
             if (!isText(a.DataType()) && !isText(b.DataType()))
                 return ftUnknown;
             // Where the pair has no common type, as can happen with an untyped NULL, the result
             // takes the type of the operand that holds a value.
             return a.IsNull() && b.IsNull()      ? ftUnknown
                    : CommonOf(a, b) == ftUnknown ? (a.IsNull() ? b : a).DataType()
                                                  : CommonOf(a, b);
         }
         return CommonOf(a, b);
     }},
};

TEST(ValueOperatorTypes, EachOperatorOverEachTypePair) {
    const std::vector<TETblDataValue> samples = SamplesOfEachType();
    for (const TOperator& op : kOperators)
        for (const TETblDataValue& a : samples)
            for (const TETblDataValue& b : samples) {
                SCOPED_TRACE(Describe(a) + " " + op.name + " " + Describe(b));
                const std::string before = Describe(b);
                // The operator works on a copy, because a is used again for the expected type, the
                // trace and the next pairs.
                TETblDataValue result = a;
                const TFieldType expected = op.expected(a, b);
                try {
                    op.apply(result, b);
                    // Two NULLs may still have a common type, so that case is tested apart from
                    // ftUnknown; either way the result must be NULL.
                    if (expected == ftUnknown || (a.IsNull() && b.IsNull()))
                        EXPECT_TRUE(result.IsNull());
                    else
                        EXPECT_EQ(FieldTypeName(result.DataType()), FieldTypeName(expected));
                } catch (const ETblException& e) {
                    // Sums of types without a sum, pairs without a common type, texts that
                    // are no numbers.
                    EXPECT_TRUE(e.NativeError == 2091 || e.NativeError == 2092 || e.NativeError == 2093) << e.what();
                    EXPECT_STREQ(op.name, "+");
                } catch (const EMathError& e) {
                    // A negative base with a fractional exponent, a power out of range.
                    EXPECT_STREQ(op.name, "POWER") << e.what();
                    // The bound 9.2e18 lies just below 2^63, about 9.223e18, where a Largeint
                    // ends. For a negative base the first half of the condition is enough and the
                    // power is not computed.
                    EXPECT_TRUE(NumberOfValue(a) < 0 || std::pow(NumberOfValue(a), NumberOfValue(b)) > 9.2e18)
                        << e.what();
                }
                // Stands after the handlers, so an operator that raised is also held to leaving b
                // as it was.
                EXPECT_EQ(Describe(b), before);
            }
}

TEST(ValueOperatorTypes, EachOneValueFunctionOverEachType) {
    const std::pair<const char*, void (*)(TETblDataValue&)> functions[] = {
        {"ABS", AbsDataValue},   {"CEILING", CeilingDataValue}, {"FLOOR", FloorDataValue},
        {"SIGN", SignDataValue}, {"NOT", BitwiseNotDataValue},
    };
    for (const auto& [name, apply] : functions)
        for (const TETblDataValue& a : SamplesOfEachType()) {
            SCOPED_TRACE(std::string(name) + " " + Describe(a));
            TETblDataValue result = a;
            apply(result);
            // NOT works on bits and so takes integers alone; the other four functions take
            // fractional numbers too.
            const bool integerOnly = std::string(name) == "NOT";
            const bool accepted =
                !a.IsNull() && (integerOnly ? IsIntegerFieldType(a.DataType()) : IsNumericFieldType(a.DataType()));
            // The equality checks both directions: an accepted value must give a result, and a
            // NULL or a value of another type must give NULL.
            EXPECT_EQ(result.IsNull(), !accepted);
        }
}

} // namespace
