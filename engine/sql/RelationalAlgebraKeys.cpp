/*
 * Encodes field values as byte strings for hashing by appending one part per value: a marker byte,
 * 0 for NULL and 1 otherwise, then bytes that are fixed in width or end in a terminator, so that
 * parts can follow one another in one key. AppendKeyPart does not test whether a type is fit for
 * this; HasByteExactEquality and SameKeyEncoding answer that beforehand. The hash memory budget
 * kept here is one atomic shared by the whole process.
 */
#include "engine/sql/RelationalAlgebraKeys.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace zam {

namespace {

// Copies the number in the machine's own byte order, so the bytes serve equality but not sorting.
template <class T>
void AppendBytes(std::string& Key, T Number) {
    char bytes[sizeof Number];
    std::memcpy(bytes, &Number, sizeof Number);
    Key.append(bytes, sizeof bytes);
}

std::atomic<size_t> HashBudget{kHashMemoryBudget};

} // namespace

size_t HashMemoryBudget() {
    return HashBudget.load(std::memory_order_relaxed);
}

void SetHashMemoryBudget(size_t Bytes) {
    HashBudget.store(Bytes == 0 ? kHashMemoryBudget : Bytes, std::memory_order_relaxed);
}

bool IsIntegerKeyType(TFieldType Type) {
    return Type == ftSmallint || Type == ftInteger || Type == ftWord || Type == ftLargeint || Type == ftAutoInc;
}

bool HasByteExactEquality(TFieldType Type) {
    switch (Type) {
    case ftString:
    case ftWideString:
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBoolean:
        return true;
    default:
        return IsIntegerKeyType(Type);
    }
}

bool SameKeyEncoding(TFieldType Type1, TFieldType Type2) {
    return Type1 == Type2 || (IsIntegerKeyType(Type1) && IsIntegerKeyType(Type2));
}

void AppendKeyPart(std::string& Key, const TETblDataValue& Value) {
    if (Value.IsNull()) {
        Key += '\0';
        return;
    }
    Key += '\1';
    const TFieldType type = Value.DataType();
    if (IsIntegerKeyType(type)) {
        AppendBytes(Key, GetWidenedIntegerValue(Value));
        return;
    }
    switch (type) {
    case ftString:
        // A text ends at its terminator, whatever its column's width.
        Key.append(GetTextView(Value));
        // Without the terminator the pairs ("a", "b\1c") and ("a\1b", "c") would both give
        // \1a\1b\1c.
        Key += '\0';
        return;
    case ftWideString: {
        const std::u16string text = GetWideStringValue(Value);
        Key.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
        Key.append(2, '\0');
        return;
    }
    case ftBoolean:
        Key += GetBooleanValue(Value) ? '\1' : '\0';
        return;
    case ftFloat: {
        const double number = GetFloatValue(Value);
        AppendBytes(Key, number == 0 ? 0.0 : number); // -0 and 0 are one value
        return;
    }
    default:
        Key.append(reinterpret_cast<const char*>(Value.pData()), size_t(Value.DataSize()));
        return;
    }
}

} // namespace zam
