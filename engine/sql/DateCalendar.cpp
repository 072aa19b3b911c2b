/*
 * Turns a TDateTime into calendar numbers by two routes: year, month and hour come from decoding
 * it, while day of year and weekday are arithmetic on whole day numbers.
 */
#include "engine/sql/DateCalendar.h"

namespace zam {

namespace {

int32_t DayNumberOf(TDateTime Value) {
    return DateTimeToTimeStamp(Value).Date;
}

// The % of C++ keeps the sign of the dividend, so -1 % 7 is -1; adding the divisor and reducing
// again gives 6.
int PositiveModulo(int32_t Number, int Divisor) {
    return int((Number % Divisor + Divisor) % Divisor);
}

} // namespace

int GetYear(TDateTime Value) {
    int year, month, day;
    DecodeDate(Value, year, month, day);
    return year;
}

int GetMonth(TDateTime Value) {
    int year, month, day;
    DecodeDate(Value, year, month, day);
    return month;
}

int GetHour(TDateTime Value) {
    int hour, minute, second, msec;
    DecodeTime(Value, hour, minute, second, msec);
    return hour;
}

TDateTime GetFirstDayOfYear(TDateTime Value) {
    return EncodeDate(GetYear(Value), 1, 1);
}

int GetDayOfYear(TDateTime Value) {
    return DayNumberOf(Value) - DayNumberOf(GetFirstDayOfYear(Value)) + 1;
}

// Day 1, 0001-01-01, was a Monday.
int GetDayOfWeekFromMonday(TDateTime Value) {
    return PositiveModulo(DayNumberOf(Value) - 1, 7) + 1;
}

int GetDayOfWeekFromSunday(TDateTime Value) {
    return PositiveModulo(DayNumberOf(Value), 7) + 1;
}

} // namespace zam
