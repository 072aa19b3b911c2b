// Small helpers shared by the engine's layers: temporary names, field-type tests,
// string sizes and the directory test of directory databases.
#pragma once

#include "platform/FieldTypes.h"

#include <string>

namespace zam {

// Name := Prefix followed by a pseudo-random number in 0..2147483646 from the
// process-wide generator. Callers draw again while the name exists.
void MakeRandomName(const std::string& prefix, std::string& name);

// True for the integer, float and currency types; ftBCD is not numeric here.
bool IsNumericFieldType(TFieldType fieldType);

// Byte length of a zero-terminated string. Wide strings are scanned in whole
// 16-bit characters, so a zero byte inside a character does not end them.
int StrDataSize(const void* p, bool isWide);

} // namespace zam
