/*
 * Computes SQL arithmetic on typed values in place: Value1 is the left operand and is overwritten
 * with the result. NULL is dealt with first, by AddNull and ConcatWithNull for sums and by
 * PassNumericGuard for the other two-operand operators. Operands then go to a common type, or to
 * float or 64-bit integer where the operator demands it, and the type reached decides how the
 * result is computed and stored. Integer sums and products wrap around, whereas division by zero
 * and integer powers out of range raise exceptions.
 */
#include "engine/dataset/values/DataConversion.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/ValueOperands.h"
#include "engine/sql/ValueOperators.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/MathErrors.h"

#include <cmath>
#include <limits>

namespace zam {

namespace {

bool IsTextType(TFieldType Type) {
    return Type == ftString || Type == ftWideString || Type == ftMemo || Type == ftFmtMemo;
}

// One operand is NULL and stands for the empty text: the result is the other one, in the
// common type of the two when there is one.
void ConcatWithNull(TETblDataValue& Value1, const TETblDataValue& Value2, const TFormatSettings& Settings) {
    // Has to be worked out before Value1 is overwritten, since the assignment replaces its type as
    // well.
    const TFieldType common = GetCommonDataType(Value1.DataType(), Value2.DataType());
    if (Value1.IsNull() && !Value2.IsNull())
        Value1 = Value2;
    // Still NULL here means both were; the result is then a NULL of the common type, or else of
    // whichever type is known, the left one first.
    if (Value1.IsNull())
        Value1.SetNull(common != ftUnknown              ? common
                       : Value1.DataType() != ftUnknown ? Value1.DataType()
                                                        : Value2.DataType());
    else if (common != ftUnknown)
        ConvertDataValue(Value1, common, Settings);
}

// With NullStart a NULL left side takes over the right one, so a running total can begin empty,
// while a NULL on the right clears the left. Without it, NULL + 'ab' gives 'ab' through
// ConcatWithNull, and NULL + 5 is cleared.
void AddNull(TETblDataValue& Value1, const TETblDataValue& Value2, bool NullStart, const TFormatSettings& Settings) {
    if (NullStart) {
        if (Value1.IsNull())
            Value1 = Value2;
        else
            Value1.Clear();
    } else if (IsTextType(Value1.DataType()) || IsTextType(Value2.DataType())) {
        ConcatWithNull(Value1, Value2, Settings);
    } else {
        Value1.Clear();
    }
}

void StoreDateTimeSum(TETblDataValue& Value1, TDateTime Sum) {
    switch (Value1.DataType()) {
    case ftDate:
        SetDateValue(Value1, Sum);
        break;
    case ftTime:
        SetTimeValue(Value1, Sum);
        break;
    default:
        SetDateTimeValue(Value1, Sum);
        break;
    }
}

void StoreFloat(TETblDataValue& Value, TFieldType Type, double Number) {
    if (Type == ftCurrency)
        SetCurrencyValue(Value, Number);
    else
        SetFloatValue(Value, Number);
}

void AddNonNull(TETblDataValue& Value1, const TETblDataValue& Value2, const TFormatSettings& Settings) {
    std::optional<TETblDataValue> holder;
    // The result may refer to a converted copy inside holder, which must therefore live as long as
    // b. Value1 itself may change type, so type is read afterwards.
    const TETblDataValue& b = ApplyCommonType(Value1, Value2, holder, Settings);
    const TFieldType type = Value1.DataType();
    switch (type) {
    case ftString:
        SetStringValue(Value1, std::string(GetTextView(Value1)).append(GetTextView(b)));
        break;
    case ftWideString:
        SetWideStringValue(Value1, GetWideStringValue(Value1) + GetWideStringValue(b));
        break;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
        // Unsigned addition has defined overflow: in ftLargeint, 9223372036854775807 + 1 ends as
        // -9223372036854775808.
        StoreWrapped(Value1, type, uint64_t(GetWidenedIntegerValue(Value1)) + uint64_t(GetWidenedIntegerValue(b)));
        break;
    case ftFloat:
    case ftCurrency: {
        const double x = GetFloatValue(Value1), y = GetFloatValue(b);
        StoreFloat(Value1, type, CheckedFloat(x + y, x, y));
        break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
        StoreDateTimeSum(Value1, GetDateTimeValue(Value1) + GetDateTimeValue(b));
        break;
    default:
        throw ETblException(kNativeNotNumericOperator, nullptr, {"+"});
    }
}

// Decides between whole and floating division: 7 / 2 is 3 for two ftInteger values, but 3.5 once
// one of them is ftSmallint, ftWord or ftLargeint.
bool BothInteger32(const TETblDataValue& a, const TETblDataValue& b) {
    const auto is32 = [](TFieldType t) { return t == ftInteger || t == ftAutoInc; };
    return is32(a.DataType()) && is32(b.DataType());
}

void DivideIntegers(TETblDataValue& Value1, int32_t Divisor) {
    const int32_t dividend = GetIntegerValue(Value1);
    if (Divisor == 0)
        throw EDivByZero();
    // Dividing -2147483648 by -1 overflows int32_t, so -1 is handled by unsigned negation, which
    // gives -2147483648 again. Other quotients are cut toward zero: -7 / 2 is -3.
    const int32_t quotient = Divisor == -1 ? int32_t(0u - uint32_t(dividend)) : dividend / Divisor;
    StoreWrapped(Value1, Value1.DataType(), uint64_t(int64_t(quotient)));
}

double FloatOperand(TETblDataValue& Value1) {
    ConvertDataValue(Value1, ftFloat);
    return GetFloatValue(Value1);
}

// An integer power computed with the platform's extended precision, rounded half to even.
int64_t IntegerPower(int64_t Base, int64_t Exponent) {
    const long double power = std::pow(static_cast<long double>(Base), static_cast<long double>(Exponent));
    const long double rounded = std::nearbyint(power);
    // The negated range test refuses NaN as well. 2 to the power 62 passes, 2 to the power 63
    // raises EInvalidOp, and 2 to the power -1 is 0.5, which has been rounded to 0.
    if (!(rounded >= -9223372036854775808.0L && rounded < 9223372036854775808.0L))
        throw EInvalidOp();
    return int64_t(rounded);
}

} // namespace

void AddDataValues(TETblDataValue& Value1, const TETblDataValue& Value2, bool NullStart,
                   const TFormatSettings& Settings) {
    if (Value1.IsNull() || Value2.IsNull())
        AddNull(Value1, Value2, NullStart, Settings);
    else
        AddNonNull(Value1, Value2, Settings);
}

// Differs from AddDataValues only around NULL: NULL and 5 give 5 here, where a plain sum gives
// NULL.
void ConcatDataValues(TETblDataValue& Value1, const TETblDataValue& Value2, const TFormatSettings& Settings) {
    if (Value1.IsNull() || Value2.IsNull())
        ConcatWithNull(Value1, Value2, Settings);
    else
        AddNonNull(Value1, Value2, Settings);
}

// Skips NULL values, so a total that starts as NULL goes through NULL, 4, 4 and 10 for the values
// NULL, 4, NULL and 6, and stays NULL when there is nothing else to add.
void AccumulateDataValue(TETblDataValue& Sum, const TETblDataValue& Value, TFieldType SumType) {
    if (Value.IsNull())
        return;
    AddDataValues(Sum, ConvertedDataValue(Value, SumType), true);
}

void NegateDataValue(TETblDataValue& Value) {
    if (Value.IsNull())
        return;
    const TFieldType type = Value.DataType();
    switch (type) {
    case ftWord:
        // An unsigned 16-bit word cannot hold a negative number, so the result becomes ftInteger:
        // 65535 gives -65535.
        SetIntegerValue(Value, -int32_t(GetWordValue(Value)));
        break;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
        StoreWrapped(Value, type, 0u - uint64_t(GetWidenedIntegerValue(Value)));
        break;
    case ftFloat:
    case ftCurrency:
        StoreFloat(Value, type, -GetFloatValue(Value));
        break;
    default:
        throw ETblException(kNativeNotNumericNegate, nullptr, {"-"});
    }
}

void MultiplyDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    if (!PassNumericGuard(Value1, Value2))
        return;
    std::optional<TETblDataValue> holder;
    const TETblDataValue& b = ApplyCommonType(Value1, Value2, holder);
    const TFieldType type = Value1.DataType();
    if (IsIntegerFieldType(type)) {
        // The low 64 bits of a product are the same signed or unsigned, so -3 * 4 still gives -12.
        StoreWrapped(Value1, type, uint64_t(GetWidenedIntegerValue(Value1)) * uint64_t(GetWidenedIntegerValue(b)));
    } else if (type == ftFloat || type == ftCurrency) {
        const double x = GetFloatValue(Value1), y = GetFloatValue(b);
        StoreFloat(Value1, type, CheckedFloat(x * y, x, y));
    } else {
        throw ETblException(kNativeNotNumericOperator, nullptr, {"*"});
    }
}

void DivideDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    if (!PassNumericGuard(Value1, Value2))
        return;
    if (BothInteger32(Value1, Value2)) {
        DivideIntegers(Value1, GetIntegerValue(Value2));
        return;
    }
    const double y = NumberOf(ConvertedDataValue(Value2, ftFloat));
    const double x = FloatOperand(Value1);
    // Has to come before the plain zero test: 0 / 0 and NaN / 0 raise EInvalidOp, while 5 / 0
    // raises EZeroDivide.
    if (y == 0 && (x == 0 || std::isnan(x)))
        throw EInvalidOp();
    if (y == 0)
        throw EZeroDivide();
    SetFloatValue(Value1, CheckedFloat(x / y, x, y));
}

void ModDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    if (!PassNumericGuard(Value1, Value2))
        return;
    const int64_t y = GetLargeintValue(ConvertedDataValue(Value2, ftLargeint));
    ConvertDataValue(Value1, ftLargeint);
    const int64_t x = GetLargeintValue(Value1);
    if (y == 0)
        throw EDivByZero();
    // The lowest 64-bit number % -1 overflows in C++, though a remainder by -1 is 0 for every x.
    // Otherwise the sign follows the dividend: -7 mod 3 is -1.
    SetLargeintValue(Value1, y == -1 ? 0 : x % y);
}

void PowerDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    if (!PassNumericGuard(Value1, Value2))
        return;
    // Two integers give an ftLargeint, so 2 to the power 10 is 1024; other operands are computed
    // as doubles and stay unrounded.
    if (IsIntegerFieldType(Value1.DataType()) && IsIntegerFieldType(Value2.DataType())) {
        const int64_t exponent = GetWidenedIntegerValue(Value2);
        SetLargeintValue(Value1, IntegerPower(GetWidenedIntegerValue(Value1), exponent));
        return;
    }
    const double y = NumberOf(Value2);
    const double x = FloatOperand(Value1);
    SetFloatValue(Value1, CheckedFloat(std::pow(x, y), x, y));
}

} // namespace zam
