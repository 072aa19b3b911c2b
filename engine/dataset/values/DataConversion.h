// Conversion of a typed value to another field type, and the three-way compare of two
// values in their common type.
#pragma once

#include "engine/dataset/values/DataValue.h"
#include "engine/dataset/values/SqlEnums.h"

namespace zam {

// Converts in place. A NULL only takes the new type. A failed conversion (a text that
// is no number or date, a number out of range, a pair that cannot convert) raises
// native 2093, a pair without a conversion native 2092; either leaves the value as it was.
void ConvertDataValue(TETblDataValue& Value, TFieldType NewType,
                      const TFormatSettings& Settings = DefaultFormatSettings());

// A converted copy; Value is not touched.
TETblDataValue ConvertedDataValue(const TETblDataValue& Value, TFieldType NewType,
                                  const TFormatSettings& Settings = DefaultFormatSettings());

// Value1 against Value2 in their common type (a text against a date reads as a date).
// NULLs give ecrLeftNull, ecrRightNull or ecrBothNull. The operands are never changed:
// a value of another type is compared through a converted copy. Raises native 25 for
// two types without a common type, 28 for a type without an order, and the conversion
// errors. PartialCompare: Value1 equals Value2 when it begins with it (texts).
TETblCompareResult CompareDataValues(const TETblDataValue& Value1, const TETblDataValue& Value2, bool IgnoreCase,
                                     bool PartialCompare, const TFormatSettings& Settings = DefaultFormatSettings());

} // namespace zam
