// Field types as the SQL engine sees them: the common type of two values, the SQL type
// names and the names of types in messages.
#pragma once

#include "engine/storage/base/EngineHelpers.h"
#include "engine/table/files/TableFiles.h"
#include "platform/FieldTypes.h"

#include <string>
#include <string_view>

namespace zam {

// ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint.
bool IsIntegerFieldType(TFieldType DataType);

// The type both values are converted to before they are compared or combined;
// ftUnknown when there is none. Not symmetric for every pair.
TFieldType GetCommonDataType(TFieldType Type1, TFieldType Type2);

// The type of an SQL type name in any letter case ("varchar", "Boolean", "LARGEINT");
// ftUnknown when unknown.
TFieldType GetFieldTypeBySQLName(std::string_view TypeName);

// "String", "SmallInt", ..., "LargeInt"; "unknown" for the types without an SQL value.
std::string FieldTypeToString(TFieldType DataType);

} // namespace zam
