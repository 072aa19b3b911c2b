// The platform's date-time: a double counting days since 1899-12-30, the fraction the
// time of day. Before that day the fraction still counts forward from midnight
// (-1.25 is 1899-12-29 06:00). The time-stamp form splits it into a day number
// (1 = 0001-01-01) and the milliseconds of the day; datasets keep dates and times in
// that form.
#pragma once

#include "platform/FormatSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

using TDateTime = double;

struct TTimeStamp {
    int32_t Time = 0; // milliseconds since midnight
    int32_t Date = 0; // days since 0000-12-31: 0001-01-01 is 1
};

inline constexpr int32_t MSecsPerDay = 24 * 60 * 60 * 1000;
inline constexpr int32_t DateDelta = 693594; // the day number of 1899-12-30

bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);

// Years 1..9999; the raising forms throw EConvertError.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time);
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
// Date plus time of day, the time counted forward from midnight also before 1899-12-30.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);
// Both decode the value rounded to the millisecond, as the time-stamp form does.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime Value);

// Rounded to the millisecond.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
// Raises EConvertError for a day number below 1 or a time outside the day.
TDateTime TimeStampToDateTime(const TTimeStamp& Stamp);
double TimeStampToMSecs(const TTimeStamp& Stamp);
// Raises EConvertError for a negative or non-finite count.
TTimeStamp MSecsToTimeStamp(double MSecs);

// The platform's format patterns: yy yyyy, m mm mmm mmmm, d dd ddd dddd, ddddd (short
// date), h hh, n nn, s ss, z zzz, t tt (short and long time), c (short date, then the
// long time unless midnight), am/pm a/p ampm, "/" and ":" the settings' separators,
// text in quotes as is. An m right after an h means minutes.
std::string FormatDateTime(std::string_view Format, TDateTime Value,
                           const TFormatSettings& Settings = DefaultFormatSettings());
std::string DateToStr(TDateTime Value, const TFormatSettings& Settings = DefaultFormatSettings());
std::string TimeToStr(TDateTime Value, const TFormatSettings& Settings = DefaultFormatSettings());
// The date, followed by the time unless it is midnight.
std::string DateTimeToStr(TDateTime Value, const TFormatSettings& Settings = DefaultFormatSettings());

// Texts that read back as the same value to the millisecond, whatever the settings:
// "yyyy-mm-dd", "hh:nn:ss" and "yyyy-mm-dd hh:nn:ss", with ".zzz" when the
// milliseconds are not 0.
std::string DateToCanonicalStr(TDateTime Value);
std::string TimeToCanonicalStr(TDateTime Value);
std::string DateTimeToCanonicalStr(TDateTime Value);

// Reading: a date in the order of the settings' short date format (its numbers
// separated by the date separator, "-", "/" or "."; a missing year is this year), a time
// as h:n[:s[.zzz]] with an optional AM/PM, or a date, blanks, then a time. Blanks around
// are allowed. The raising forms throw EConvertError ("'<text>' is not a valid date",
// "... time", "... date and time").
bool TryStrToDate(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings = DefaultFormatSettings());
bool TryStrToTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings = DefaultFormatSettings());
bool TryStrToDateTime(std::string_view Text, TDateTime& Value,
                      const TFormatSettings& Settings = DefaultFormatSettings());
TDateTime StrToDate(std::string_view Text, const TFormatSettings& Settings = DefaultFormatSettings());
TDateTime StrToTime(std::string_view Text, const TFormatSettings& Settings = DefaultFormatSettings());
TDateTime StrToDateTime(std::string_view Text, const TFormatSettings& Settings = DefaultFormatSettings());

} // namespace zam
