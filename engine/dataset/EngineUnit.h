// Start-up and shut-down of the engine's component unit, and the small helpers
// the table manager, the dataset layer and the SQL engine share.
#pragma once

#include "engine/table/index/IndexKey.h" // IsIndexableFieldType
#include "platform/FieldTypes.h"
#include "platform/Streams.h"

#include <string>
#include <vector>

namespace zam {

// Runs the foundation's start-up first, then makes, in this order: the session
// list (with the engine-wide lock), the default session "Default", the
// database-manager and table-manager registry locks, clears the design flag, the
// two registry lists and the file-store manager. Runs once: a counter makes
// further calls do nothing until the matching shut-down.
void EngineStartup();
// The reverse: frees the sessions, every table manager, then every database
// manager still registered (flushing and closing their tables), the lists, the
// locks and the file-store manager (which flushes and closes every store), then
// the foundation; its string-format and cipher registries stay filled for code that
// runs without the engine.
void EngineShutdown();
bool EngineStarted();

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
