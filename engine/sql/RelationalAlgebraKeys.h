// Key values as bytes, for the operators that find rows with equal keys by hashing (the
// grouping, the hash join): two encoded keys are equal exactly when the values compare
// equal, so a hash table over the bytes finds the same matches a comparison would.
#pragma once

#include "engine/dataset/values/DataValue.h"

#include <cstddef>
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

// What the hash table of a grouping or of a hash join may hold, in bytes. Past it they
// take their bounded paths (the walk in index order, the merge of sorted inputs), whose
// memory does not grow with the rows or groups.
constexpr size_t kHashMemoryBudget = size_t(64) << 20;
// What an entry of a hash table costs beyond its key and its values.
constexpr size_t kHashEntryBytes = 64;
size_t HashMemoryBudget();
// Tests shrink the budget to reach the bounded paths with few rows; 0 restores it.
void SetHashMemoryBudget(size_t Bytes);

} // namespace zam
