// What the whole-table operations share: the table name of a file name and the
// transfer of one field's value between two datasets by a field type.
#pragma once

#include "platform/FieldTypes.h"

#include <string>

namespace zam {

class TDataSet;
class TEasyDataManager;
class TField;
class TIndexDefs;

// The first field of type ftAutoInc; nullptr when none.
TField* FirstAutoIncField(const TDataSet& Dataset);

// The index definitions of an open table (not index 0, which orders the record ids,
// nor temporary ones), each with its key fields, descending and case-less parts.
void ReadIndexDefs(const TEasyDataManager& Table, TIndexDefs& IndexDefs);

// The text before the last "." (all of it when there is none).
std::string ExtractTableName(const std::string& FileName);

// Writes Source's value into Target as the type By reads and writes it: texts as
// strings, small integers as 32 bits, ftLargeint as all 64 bits, floats as doubles,
// dates as date-times, BLOB values through streams of both datasets, wide strings
// as wide strings. False for a type that is not copied this way.
bool TransferFieldValue(TDataSet& SourceSet, TField& Source, TDataSet& TargetSet, TField& Target, TFieldType By);

} // namespace zam
