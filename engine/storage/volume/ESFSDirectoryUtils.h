// Helpers of the volume directory: wildcard masks, path splitting, element names,
// file times (FILETIME: 100 ns steps since 1601-01-01 UTC) and the packed DOS date
// and time of the platform's file-date form, and bits of a byte buffer.
#pragma once

#include "engine/storage/volume/ESFSFormat.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// Both separators are accepted inside a volume path.
inline bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

// "*" any run, "?" any one byte; with IgnoreCase bytes differing by 32 whose AND
// is at least 65 match (a and A, [ and {). A Mask of exactly "*.*" matches
// anything; a remaining "*" matches whatever is left, also nothing.
bool MatchFileMask(std::string_view Name, std::string_view Mask, bool IgnoreCase);

// Splits at the last separator before the last character: Dir the text before it
// ("\" when it is the first character), Name the text after it without a trailing
// separator. False for an empty Path and when no separator stands before the last
// character.
bool SplitFilePath(std::string_view Path, std::string& Dir, std::string& Name);

// At most 259 bytes of Name, never cutting a UTF-8 character.
std::string_view CutElementName(std::string_view Name);
// The element's name (up to its terminator, at most 259 bytes).
std::string_view ElementName(const TDirectoryElement& Element);
void SetElementFileName(std::string_view Name, TDirectoryElement& Element);
void InitDirectoryElement(TDirectoryElement& Element);

// The current local time to two seconds (through a DOS date and time), as a UTC
// FILETIME.
int64_t GetCurrentFileTime();
// A UTC FILETIME as local packed DOS date (high 16 bits) and time (low 16 bits);
// false when it has no DOS form (before 1980 or after 2107).
bool FileTimeToLocalDosDateTime(int64_t FileTime, int32_t& DosDateTime);
// A local packed DOS date and time as a UTC FILETIME; false when it is no valid date.
bool LocalDosDateTimeToFileTime(int32_t DosDateTime, int64_t& FileTime);

// Bit Index mod 8 of byte Index div 8.
void SetBit(uint8_t* Bits, int64_t Index, bool Value);
bool GetBit(const uint8_t* Bits, int64_t Index);

} // namespace zam
