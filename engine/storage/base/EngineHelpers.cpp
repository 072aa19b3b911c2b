/*
 * Holds small helpers without state of their own: drawing a temporary name, testing for a numeric
 * field type and measuring zero-terminated text.
 */
#include "engine/storage/base/EngineHelpers.h"

#include "platform/Random.h"

#include <cstring>

namespace zam {

void MakeRandomName(const std::string& prefix, std::string& name) {
    name = prefix + std::to_string(Random(2147483647));
}

bool IsNumericFieldType(TFieldType fieldType) {
    switch (fieldType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftAutoInc:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

int StrDataSize(const void* p, bool isWide) {
    if (!p)
        return 0;
    if (!isWide)
        return static_cast<int>(std::strlen(static_cast<const char*>(p)));
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    int offset = 0;
    // Both bytes of a pair must be zero to stop: 41 00 42 00 00 00 gives 4, with the terminator
    // not counted. Reading bytes also avoids any need for aligned text.
    while (bytes[offset] != 0 || bytes[offset + 1] != 0)
        offset += 2;
    return offset;
}

} // namespace zam
