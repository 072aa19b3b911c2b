// What a new table is made from: the field and index definitions the dataset layer
// passes to the table manager's CreateTable, the checks of their names, and the
// record-file headers they give. The checks and headers are plain functions so that
// a table is refused before any of its files exists.
#pragma once

#include "engine/table/files/TableFiles.h"
#include "engine/table/index/TableDefinitions.h"
#include "engine/table/index/TableIndex.h"
#include "platform/FieldTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The longest field or index name a new table takes.
inline constexpr int32_t maxDefinitionNameLength = 253;

// No ".", "[" or "]", and no leading or trailing blanks or control characters.
bool IsValidName(std::string_view Name);

// A name that can become part of a file path: not empty, no "/", "\", NUL, no ".."
// and not "." (names arrive from outside: a dataset's table name, an SQL statement).
bool IsPlainTableName(std::string_view Name);
// Raises "<method> - invalid table name "<name>"" unless IsPlainTableName.
void CheckPlainTableName(std::string_view Name, const char* method);

// The length and validity checks of the definitions' names, in the order tables are
// refused: every field name's length, every index name's length and emptiness, then
// the first invalid field name, then the first invalid index name.
void CheckDefinitionNames(const TFieldDefinitions& FieldDefs, const TIndexDefinitions& IndexDefs);

// The record-file headers of a new table: the sequence field (the first ftAutoInc
// definition, else a generated "id..." name), one field header per other definition
// (ftAutoInc stored as ftInteger), storage sizes checked. `header` brings the reset
// header (version, cipher and compression settings) and is completed here.
TTableFileHeaders MakeNewTableHeaders(const TFieldDefinitions& FieldDefs, const TableHeaderType& header);

} // namespace zam
