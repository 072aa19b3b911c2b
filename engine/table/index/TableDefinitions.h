// What a table is made of, as the dataset layer describes it: field and index
// definitions and the index options. The table manager creates tables from them and
// the platform's definition collections (platform/db) hold them, so they live here,
// below both.
#pragma once

#include "platform/FieldTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

// The platform's index options, one bit each in declaration order (stored in index files).
enum : uint8_t {
    ixPrimary = 1,
    ixUnique = 2,
    ixDescending = 4,
    ixCaseInsensitive = 8,
    ixExpression = 16,
    ixNonMaintained = 32
};
using TIndexOptions = uint8_t;

// One field of a table (the platform's field definition, as far as the engine reads it).
struct TFieldDefinition {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int32_t Size = 0;       // declared size: characters of a string, bytes of ftBytes
    bool Required = false;
};

// One index of a table; field lists are names separated by ";" or ",".
struct TIndexDefinition {
    std::string Name;
    std::string Fields;
    TIndexOptions Options = 0;
    std::string DescFields;
    std::string CaseInsFields;
};

using TFieldDefinitions = std::vector<TFieldDefinition>;
using TIndexDefinitions = std::vector<TIndexDefinition>;

} // namespace zam
