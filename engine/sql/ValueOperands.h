// What the value operators share: the NULL and type guards, the common-type rule and
// the storing of wrapped integers.
#pragma once

#include "engine/dataset/values/DataValue.h"

#include <optional>

namespace zam {

// When either operand is NULL or not numeric, Value1 becomes an untyped NULL and the
// guard answers false.
bool PassNumericGuard(TETblDataValue& Value1, const TETblDataValue& Value2);
// The same for the integer types.
bool PassIntegerGuard(TETblDataValue& Value1, const TETblDataValue& Value2);

// Value1 converted in place to the common type of the two; the answer is Value2 itself
// when it has that type already, else a converted copy kept in Holder. Two types without
// a common type raise native 2092.
const TETblDataValue& ApplyCommonType(TETblDataValue& Value1, const TETblDataValue& Value2,
                                      std::optional<TETblDataValue>& Holder,
                                      const TFormatSettings& Settings = DefaultFormatSettings());

// The low bits of a two's complement number stored in Type's width, Type kept.
void StoreWrapped(TETblDataValue& Value, TFieldType Type, uint64_t Bits);
// The number of an integer, float or currency value.
double NumberOf(const TETblDataValue& Value);
// A float result of finite operands that is infinite raises EOverflow, one that is not
// a number raises EInvalidOp.
double CheckedFloat(double Result, double Operand1, double Operand2);

} // namespace zam
