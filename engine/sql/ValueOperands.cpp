/*
 * Provides the steps the value operators are built from. An operator first passes a guard, which
 * clears the first operand when the input does not qualify, then brings both operands to one type,
 * computes, and stores the result wrapped or checked. The guards share one helper that takes the
 * type test as a function pointer.
 */
#include "engine/sql/ValueOperands.h"

#include "engine/dataset/values/DataConversion.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/MathErrors.h"

#include <cmath>

namespace zam {

namespace {

bool PassGuard(TETblDataValue& Value1, const TETblDataValue& Value2, bool (*Accepts)(TFieldType)) {
    if (!Value1.IsNull() && !Value2.IsNull() && Accepts(Value1.DataType()) && Accepts(Value2.DataType()))
        return true;
    Value1.Clear();
    return false;
}

} // namespace

bool PassNumericGuard(TETblDataValue& Value1, const TETblDataValue& Value2) {
    return PassGuard(Value1, Value2, IsNumericFieldType);
}

bool PassIntegerGuard(TETblDataValue& Value1, const TETblDataValue& Value2) {
    return PassGuard(Value1, Value2, IsIntegerFieldType);
}

const TETblDataValue& ApplyCommonType(TETblDataValue& Value1, const TETblDataValue& Value2,
                                      std::optional<TETblDataValue>& Holder, const TFormatSettings& Settings) {
    // Holder stays empty on this path. It also covers an operand paired with itself, so converting
    // Value1 below cannot disturb Value2.
    if (Value1.DataType() == Value2.DataType())
        return Value2;
    const TFieldType common = GetCommonDataType(Value1.DataType(), Value2.DataType());
    if (common == ftUnknown)
        throw ETblException(kNativeConvertResultType, nullptr,
                            {FieldTypeToString(Value1.DataType()), FieldTypeToString(ftUnknown)});
    // The copy is made first, so if its conversion throws, Value1 is still unconverted. The
    // returned reference points into Holder, which must outlive its use.
    Holder = ConvertedDataValue(Value2, common, Settings);
    ConvertDataValue(Value1, common, Settings);
    return *Holder;
}

void StoreWrapped(TETblDataValue& Value, TFieldType Type, uint64_t Bits) {
    switch (Type) {
    case ftSmallint:
        // Keeps the low 16 bits and reads them as signed: 40000 becomes -25536.
        SetSmallintValue(Value, int16_t(uint16_t(Bits)));
        break;
    case ftWord:
        SetWordValue(Value, uint16_t(Bits));
        break;
    case ftLargeint:
        SetLargeintValue(Value, int64_t(Bits));
        break;
    default:
        SetIntegerValue(Value, int32_t(uint32_t(Bits)));
        // Puts back a type such as ftAutoInc, which is stored through the ftInteger setter.
        Value.Retype(Type);
        break;
    }
}

double NumberOf(const TETblDataValue& Value) {
    // An ftLargeint beyond 2^53 may be rounded to the nearest double.
    return IsIntegerFieldType(Value.DataType()) ? double(GetWidenedIntegerValue(Value)) : GetFloatValue(Value);
}

double CheckedFloat(double Result, double Operand1, double Operand2) {
    const bool finiteOperands = std::isfinite(Operand1) && std::isfinite(Operand2);
    // An infinite operand may give an infinite result without an error.
    if (std::isinf(Result) && finiteOperands)
        throw EOverflow();
    // Infinity minus infinity raises here, while a NaN operand passes through as NaN.
    if (std::isnan(Result) && !std::isnan(Operand1) && !std::isnan(Operand2))
        throw EInvalidOp();
    return Result;
}

} // namespace zam
