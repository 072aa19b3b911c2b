// The user's locale as the engine and the program see it. One value, passed to every
// conversion that reads or writes numbers and dates; nothing process-wide changes.
#pragma once

#include <array>
#include <string>

namespace zam {

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '-';  // what "/" in a date format writes
    char TimeSeparator = ':';  // what ":" in a time format writes
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongDateFormat = "dddd, mmmm d, yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    // A two-digit year yy reads as the year of the hundred years ending this many years
    // after 2000 (50: 00..49 are 2000..2049, 50..99 are 1950..1999).
    int TwoDigitYearLimit = 50;
};

// The engine's settings: "." decimals, "yyyy-mm-dd" dates, "hh:nn:ss" times, English names.
const TFormatSettings& DefaultFormatSettings();

} // namespace zam
