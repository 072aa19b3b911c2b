// Key values as bytes, for the operators that find rows with equal keys by hashing (the
// grouping, the hash join): two encoded keys are equal exactly when the values compare
// equal, so a hash table over the bytes finds the same matches a comparison would.
#pragma once

#include "engine/dataset/values/DataValue.h"

#include <string>

namespace zam {

// The integer types, whose values all widen to 64 bits.
bool IsIntegerKeyType(TFieldType Type);
// Whether values of the type have such an encoding.
bool HasByteExactEquality(TFieldType Type);
// Whether values of the two types are encoded alike (the integer types among themselves).
bool SameKeyEncoding(TFieldType Type1, TFieldType Type2);
// Appends one value; NULL has an encoding of its own.
void AppendKeyPart(std::string& Key, const TETblDataValue& Value);

} // namespace zam
