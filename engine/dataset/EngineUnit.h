// Start-up and shut-down of the engine's component unit, and the small helpers
// the table manager, the dataset layer and the SQL engine share.
#pragma once

#include "engine/dataset/EngineLifetime.h"
#include "engine/table/index/IndexKey.h" // IsIndexableFieldType
#include "platform/FieldTypes.h"
#include "platform/Streams.h"

#include <string>
#include <vector>

namespace zam {

// Text appended after "6.50 " by the version reader; empty, cleared at shut-down.
std::string& EngineVersionSuffix();

// Appends the parts of Text separated by "," or ";" (a run of separators ends one
// part), each trimmed of blanks, and returns how many it appended.
int SplitFieldList(const std::string& Text, std::vector<std::string>& List);
// Whether the stream begins with the platform's graphic-field header in front of
// a bitmap (01 00 00 01, four bytes, "BM"); the stream is left at its start.
bool IsStreamGraphic(TStream& Stream);
// Whether a field definition of that name exists, ignoring case.
bool FieldDefsContain(const std::vector<std::string>& FieldNames, const std::string& Name);
// A date-time in the record slot's form of FieldType: ftDate the day number (day 1
// = 0001-01-01) as 32 bits, ftTime the milliseconds of the day as 32 bits, any
// other type the total milliseconds as a double (the time-stamp form of DateTime.h).
// Buffer gets 4 or 8 bytes; a value beyond the days of 32 bits raises EConvertError.
void DateTimeToStorage(TFieldType FieldType, void* Buffer, double Value);
bool IsBlobFieldType(TFieldType FieldType);

} // namespace zam
