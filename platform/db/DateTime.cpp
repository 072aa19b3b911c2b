/*
 * Converts between the day-count double, the time stamp, calendar parts and text. Calendar work
 * goes through the day number: encoding subtracts DateDelta from it, decoding first rounds the
 * double to a time stamp and then splits that. Formatting decodes a value once in TDateTimeWriter
 * and walks the pattern, which may expand the settings' own formats in turn. Reading moves a
 * TDateTimeReader over the text with ReadDate and ReadTime, and the public Try functions then
 * insist that nothing but blanks is left. The Try forms report failure by their result and the
 * raising forms wrap them.
 */
#include "platform/db/DateTime.h"

#include "platform/AsciiText.h"
#include "platform/SysUtils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace zam {

namespace {

constexpr int monthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                  {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// The day number (1 = 0001-01-01) of a valid date.
int32_t DayNumber(int year, int month, int day) {
    // Example: 1899-12-30 has 334 days before December, so day becomes 364; the 1898 full years
    // add 692770 + 474 - 18 + 4 = 693230, giving 693594, which is DateDelta.
    const int leap = IsLeapYear(year) ? 1 : 0;
    for (int m = 1; m < month; ++m)
        day += monthDays[leap][m - 1];
    const int i = year - 1;
    return i * 365 + i / 4 - i / 100 + i / 400 + day;
}

// Reverses DayNumber by peeling off cycles of 400, 100, 4 and 1 years from a zero-based day count.
// The number must be at least 1.
void CivilFromDayNumber(int32_t number, int& year, int& month, int& day) {
    constexpr int32_t d1 = 365, d4 = d1 * 4 + 1, d100 = d4 * 25 - 1, d400 = d100 * 4 + 1;
    int32_t t = number - 1;
    year = 1 + 400 * (t / d400);
    t %= d400;
    int32_t i = t / d100;
    t %= d100;
    // Four centuries of d100 days are one day short of d400, so that last day divides to 4. For
    // 2000-12-31 (730485) t is 146096 here, i is 4, and the day is put back into the fourth
    // century.
    if (i == 4) { // the last day of a 400-year cycle
        i = 3;
        t += d100;
    }
    year += i * 100;
    year += 4 * (t / d4);
    t %= d4;
    i = t / d1;
    t %= d1;
    // The same correction for four years of 365 days against d4: 2000-12-31 reaches this point
    // with i = 4 and t = 0, and becomes the fourth year with t = 365.
    if (i == 4) { // the last day of a leap cycle
        i = 3;
        t += d1;
    }
    year += i;
    const int leap = IsLeapYear(year) ? 1 : 0;
    month = 1;
    // Here t is the zero-based day of the year; whole months are taken off until the rest fits in
    // one.
    while (t >= monthDays[leap][month - 1]) {
        t -= monthDays[leap][month - 1];
        ++month;
    }
    day = t + 1;
}

// Pads with zeros to at least width characters; a longer number is written whole. The buffer holds
// any int at the widths used here.
std::string Digits(int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    // The position must not exceed the text's length, because the subtraction is unsigned.
    return text.size() - at >= word.size() && SameTextAscii(text.substr(at, word.size()), word);
}

// One date-time value decoded once and written by format patterns.
class TDateTimeWriter {
public:
    // Settings are kept by reference and must outlive the writer. Decoding raises EConvertError
    // for a value outside the date-time range.
    TDateTimeWriter(TDateTime value, const TFormatSettings& settings) : value_(value), settings_(settings) {
        DecodeDate(value, year_, month_, day_);
        DecodeTime(value, hour_, minute_, second_, msec_);
    }

    // Handles the pattern in runs of one letter regardless of case. The 12-hour choice and the
    // last token belong to one call, so a nested format decides both for itself.
    void Write(std::string_view format, std::string& out, int depth = 0) {
        const bool twelveHours = UsesAmPm(format);
        char lastToken = 0;
        size_t i = 0;
        while (i < format.size()) {
            const char c = format[i];
            const char lc = LowerAsciiChar(c);
            if (c == '"' || c == '\'') {
                // Quoted text is copied without its quotes; an unclosed quote runs to the end of
                // the pattern.
                const size_t end = format.find(c, i + 1);
                out.append(format.substr(i + 1, (end == std::string_view::npos ? format.size() : end) - i - 1));
                i = end == std::string_view::npos ? format.size() : end + 1;
                continue;
            }
            size_t run = 1;
            while (i + run < format.size() && LowerAsciiChar(format[i + run]) == lc)
                ++run;
            if (lc == 'a') {
                i += WriteAmPm(format, i, out);
                continue;
            }
            // In "hh:mm" the m run follows an hour and is written as minutes. Three or more
            // letters still mean a month name, and a further m after these minutes is a month
            // again.
            if (lc == 'm' && lastToken == 'h' && run <= 2) {
                out += run == 1 ? std::to_string(minute_) : Digits(minute_, 2);
                lastToken = 'n';
                i += run;
                continue;
            }
            // A character that is no token is copied as it stands, one at a time, so its case
            // survives.
            if (!WriteToken(lc, run, twelveHours, out, depth)) {
                out += c;
                i += 1;
                continue;
            }
            // Separators, quoted text and am/pm markers do not replace the last token, which is
            // why the colon in "h:m" does not hide the hour from the m.
            if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 'n' || lc == 's' || lc == 'z')
                lastToken = lc;
            i += run;
        }
    }

private:
    // Looks through the pattern beforehand because the hour usually stands before its marker.
    static bool UsesAmPm(std::string_view format) {
        for (size_t i = 0; i < format.size(); ++i)
            if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
                StartsWithNoCase(format, i, "ampm"))
                return true;
        return false;
    }

    // Returns how many pattern characters were used. The two slashed forms copy letters from the
    // pattern and so keep its case: "AM/PM" at 15:00 takes the two characters at offset 3, "PM".
    // The form without a slash uses the settings' strings, and any other a is copied literally.
    size_t WriteAmPm(std::string_view format, size_t i, std::string& out) const {
        const bool pm = hour_ >= 12;
        if (StartsWithNoCase(format, i, "am/pm")) {
            const std::string_view word = format.substr(i + (pm ? 3 : 0), 2);
            out.append(word);
            return 5;
        }
        if (StartsWithNoCase(format, i, "a/p")) {
            out += format[i + (pm ? 2 : 0)];
            return 3;
        }
        if (StartsWithNoCase(format, i, "ampm")) {
            out += pm ? settings_.TimePMString : settings_.TimeAMString;
            return 4;
        }
        out += format[i];
        return 1;
    }

    // Writes the token and returns true, or returns false without writing when the character is
    // not one.
    bool WriteToken(char token, size_t run, bool twelveHours, std::string& out, int depth) {
        switch (token) {
        case 'y':
            // One or two letters give the last two digits, more give four: 2024 becomes "24" or
            // "2024".
            out += run <= 2 ? Digits(year_ % 100, 2) : Digits(year_, 4);
            return true;
        case 'm':
            // The month is 0 when the value lies before 0001-01-01; the names are then skipped, as
            // their index would be -1.
            if (run == 1)
                out += std::to_string(month_);
            else if (run == 2)
                out += Digits(month_, 2);
            else if (month_ >= 1)
                out += run == 3 ? settings_.ShortMonthNames[month_ - 1] : settings_.LongMonthNames[month_ - 1];
            return true;
        case 'd':
            WriteDay(run, out, depth);
            return true;
        case 'h': {
            int hour = hour_;
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            if (twelveHours)
                hour = hour % 12 == 0 ? 12 : hour % 12;
            out += run == 1 ? std::to_string(hour) : Digits(hour, 2);
            return true;
        }
        case 'n':
            out += run == 1 ? std::to_string(minute_) : Digits(minute_, 2);
            return true;
        case 's':
            out += run == 1 ? std::to_string(second_) : Digits(second_, 2);
            return true;
        case 'z':
            // Seven milliseconds are "7" with one or two letters and "007" with three or more.
            out += run < 3 ? std::to_string(msec_) : Digits(msec_, 3);
            return true;
        case 't':
            Nested(run == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, out, depth);
            return true;
        case 'c':
            Nested(settings_.ShortDateFormat, out, depth);
            // At exactly midnight only the date is written.
            if (hour_ != 0 || minute_ != 0 || second_ != 0 || msec_ != 0) {
                out += ' ';
                Nested(settings_.LongTimeFormat, out, depth);
            }
            return true;
        case '/':
            out.append(run, settings_.DateSeparator);
            return true;
        case ':':
            out.append(run, settings_.TimeSeparator);
            return true;
        default:
            return false;
        }
    }

    void WriteDay(size_t run, std::string& out, int depth) {
        // DayOfWeek starts at 1 for Sunday, the name tables at 0.
        const int dow = DayOfWeek(value_) - 1;
        switch (run) {
        case 1: out += std::to_string(day_); break;
        case 2: out += Digits(day_, 2); break;
        case 3: out += settings_.ShortDayNames[dow]; break;
        case 4: out += settings_.LongDayNames[dow]; break;
        // Five letters stand for the settings' whole short date, six or more for the long one.
        case 5: Nested(settings_.ShortDateFormat, out, depth); break;
        default: Nested(settings_.LongDateFormat, out, depth); break;
        }
    }

    // Settings' formats may not name themselves endlessly.
    void Nested(std::string_view format, std::string& out, int depth) {
        // The outer pattern has depth 0, so expansion goes two levels down; a format token below
        // that writes nothing.
        if (depth < 2)
            Write(format, out, depth + 1);
    }

    // Kept beside the decoded parts because the weekday is worked out from the value itself.
    TDateTime value_;
    const TFormatSettings& settings_;
    int year_, month_, day_, hour_, minute_, second_, msec_;
};

// A cursor over a date or time text.
class TDateTimeReader {
public:
    explicit TDateTimeReader(std::string_view text) : text_(text) {}

    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool AtEnd() const { return pos_ >= text_.size(); }
    // Takes at most nine digits, so the value cannot overflow an int; further digits stay in the
    // text. The digit count lets callers refuse long numbers, expand short years and scale
    // fractions. Without a digit the position does not move.
    bool Number(int& value, int& digits) {
        digits = 0;
        value = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) && digits < 9) {
            value = value * 10 + (text_[pos_++] - '0');
            ++digits;
        }
        return digits > 0;
    }
    bool Char(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Takes one separator at most: the settings' own or one of the three common ones.
    bool DateSeparator(char settingsSeparator) {
        return Char(settingsSeparator) || Char('-') || Char('/') || Char('.');
    }
    bool Word(std::string_view word) {
        // An empty word would match everywhere, so an empty AM or PM string in the settings counts
        // as no match.
        if (word.empty() || !StartsWithNoCase(text_, pos_, word))
            return false;
        pos_ += word.size();
        return true;
    }
    size_t Position() const { return pos_; }
    void Rewind(size_t pos) { pos_ = pos; }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// The year by local time, for dates typed without one.
int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// Reads two or three numbers, then assigns them to year, month and day by the settings' order. On
// failure the reader may already have moved, so a caller that wants another attempt has to rewind.
bool ReadDate(TDateTimeReader& in, TDateTime& value, const TFormatSettings& settings) {
    int numbers[3], digits[3];
    int count = 0;
    while (count < 3) {
        if (!in.Number(numbers[count], digits[count]))
            return false;
        ++count;
        const size_t before = in.Position();
        if (count == 3 || !in.DateSeparator(settings.DateSeparator))
            break;
        int probe, probeDigits;
        if (!in.Number(probe, probeDigits)) { // a trailing separator ends the date
            in.Rewind(before);
            break;
        }
        // Steps back to just after the separator; the probe only proved that a number follows, and
        // the next pass reads it with its digit count.
        in.Rewind(before + 1);
    }
    // A lone number is no date. This is how "12:30" fails here and gets its chance as a time in
    // TryStrToDateTime.
    if (count < 2)
        return false;
    // The order of year, month and day in the short date format.
    std::string order;
    // Collects each letter at its first appearance: "dd.mm.yyyy" gives "dmy".
    for (char c : settings.ShortDateFormat) {
        const char lc = LowerAsciiChar(c);
        if ((lc == 'y' || lc == 'm' || lc == 'd') && order.find(lc) == std::string::npos)
            order += lc;
    }
    // A format that lacks one of the three letters cannot give an order, so year, month, day is
    // used.
    if (order.size() != 3)
        order = "ymd";
    // With two numbers the year drops out and the others keep their order: "dmy" becomes "dm".
    if (count == 2)
        order.erase(order.find('y'), 1);
    // Starting at four digits keeps the default year out of the two-digit rule below.
    int year = CurrentYear(), month = 0, day = 0, yearDigits = 4;
    for (int k = 0; k < count; ++k) {
        if (order[k] == 'y') {
            year = numbers[k];
            yearDigits = digits[k];
        } else if (order[k] == 'm') {
            month = numbers[k];
        } else {
            day = numbers[k];
        }
    }
    // With a limit of 50, 24 becomes 2024 and 75 becomes 1975. The digits typed decide, so "0024"
    // stays the year 24.
    if (yearDigits <= 2)
        year += year < settings.TwoDigitYearLimit ? 2000 : 1900;
    return TryEncodeDate(year, month, day, value);
}

// Hours and minutes are required, seconds and their fraction optional. Only digit counts and
// marked hours are checked here; TryEncodeTime checks the ranges.
bool ReadTime(TDateTimeReader& in, TDateTime& value, const TFormatSettings& settings) {
    int hour, minute, second = 0, msec = 0, digits;
    if (!in.Number(hour, digits) || digits > 2)
        return false;
    if (!(in.Char(settings.TimeSeparator) || in.Char(':')) || !in.Number(minute, digits) || digits > 2)
        return false;
    if (in.Char(settings.TimeSeparator) || in.Char(':')) {
        if (!in.Number(second, digits) || digits > 2)
            return false;
        if (in.Char('.') || in.Char(settings.DecimalSeparator)) {
            int fraction;
            if (!in.Number(fraction, digits) || digits > 3)
                return false;
            // Scales the fraction by its length: ".5" is 500 ms, ".25" is 250 and ".007" is 7.
            msec = fraction * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
        }
    }
    in.SkipBlanks();
    // Longer words come before the single letter; taking "a" first would leave the "m" of "am"
    // unread.
    const bool am = in.Word(settings.TimeAMString) || in.Word("am") || in.Word("a");
    const bool pm = !am && (in.Word(settings.TimePMString) || in.Word("pm") || in.Word("p"));
    if (am || pm) {
        if (hour < 1 || hour > 12)
            return false;
        // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    return TryEncodeTime(hour, minute, second, msec, value);
}

[[noreturn]] void NotValid(std::string_view text, const char* what) {
    throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

} // namespace

// So 2000 and 2024 are leap years and 1900 is not.
bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) {
    // An invalid month has 0 days, which also keeps the table index in range.
    if (Month < 1 || Month > 12)
        return 0;
    return monthDays[IsLeapYear(Year) ? 1 : 0][Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
    // The month is tested before the day so that DaysInMonth gets a valid one. Date is left as it
    // was on failure.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    Date = double(DayNumber(Year, Month, Day) - DateDelta);
    return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time) {
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
        return false;
    // The milliseconds of a day fit in 32 bits; 06:00 is 21600000 of them, or 0.25.
    Time = double(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime value;
    if (!TryEncodeDate(Year, Month, Day, value))
        throw EConvertError("Invalid argument to date encode");
    return value;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
    TDateTime value;
    if (!TryEncodeTime(Hour, Min, Sec, MSec, value))
        throw EConvertError("Invalid argument to time encode");
    return value;
}

// Takes only the whole days of Date and only the fraction of Time. Before the base day the
// fraction is subtracted: -1 with 0.25 gives -1.25, still 06:00.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) {
    const double fraction = std::fabs(Time - std::trunc(Time));
    return Date < 0 ? std::trunc(Date) - fraction : std::trunc(Date) + fraction;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
    const TTimeStamp stamp = DateTimeToTimeStamp(Value);
    // Days before 0001-01-01 have no calendar date here and come back as zeros, which the writer
    // allows for.
    if (stamp.Date <= 0) {
        Year = Month = Day = 0;
        return;
    }
    CivilFromDayNumber(stamp.Date, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
    int32_t t = DateTimeToTimeStamp(Value).Time;
    MSec = t % 1000;
    t /= 1000;
    Sec = t % 60;
    t /= 60;
    Min = t % 60;
    Hour = t / 60;
}

int DayOfWeek(TDateTime Value) {
    const int32_t date = DateTimeToTimeStamp(Value).Date;
    // Day number 1 is a Monday and gives 2. The second remainder keeps days below zero within
    // 1..7.
    return ((date % 7) + 7) % 7 + 1;
}

// Rounding comes before the split, so a time just short of midnight can carry into the next day
// instead of giving a time of 24 hours.
TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
    const double ms = std::round(Value * MSecsPerDay);
    // Day numbers stay within 32 bits; anything else is no date-time.
    if (!std::isfinite(ms) || std::fabs(ms) > double(MSecsPerDay) * 2.0e9)
        throw EConvertError("Invalid date-time value " + FloatToStr(Value));
    const int64_t total = int64_t(ms);
    TTimeStamp stamp;
    // Division truncates toward zero and the time uses the absolute count: -1.25 is -108000000 ms,
    // giving day 693593 and 21600000 ms, 06:00 on 1899-12-29.
    stamp.Date = int32_t(DateDelta + total / MSecsPerDay);
    stamp.Time = int32_t((total < 0 ? -total : total) % MSecsPerDay);
    return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& Stamp) {
    if (Stamp.Date <= 0 || Stamp.Time < 0 || Stamp.Time >= MSecsPerDay)
        throw EConvertError(Format("'%d.%d' is not a valid timestamp", {Stamp.Date, Stamp.Time}));
    const int64_t days = int64_t(Stamp.Date) - DateDelta;
    // Mirrors the split above: day 693593 with 21600000 ms has days = -1, so the time is
    // subtracted and the result is -1.25.
    const int64_t ms = days * MSecsPerDay + (days >= 0 ? Stamp.Time : -int64_t(Stamp.Time));
    return double(ms) / MSecsPerDay;
}

// A plain running count from the day number, with the time always added, unlike TDateTime before
// its base day. Converting to double first avoids 32-bit overflow.
double TimeStampToMSecs(const TTimeStamp& Stamp) { return double(Stamp.Date) * MSecsPerDay + Stamp.Time; }

TTimeStamp MSecsToTimeStamp(double MSecs) {
    const double ms = std::round(MSecs);
    if (!std::isfinite(ms) || ms < 0 || ms > double(MSecsPerDay) * 2.0e9)
        throw EConvertError("Invalid time stamp milliseconds " + FloatToStr(MSecs));
    TTimeStamp stamp;
    // A count shorter than one day gives Date 0, which TimeStampToDateTime refuses.
    stamp.Date = int32_t(std::floor(ms / MSecsPerDay));
    stamp.Time = int32_t(ms - double(stamp.Date) * MSecsPerDay);
    return stamp;
}

std::string FormatDateTime(std::string_view Format, TDateTime Value, const TFormatSettings& Settings) {
    std::string out;
    TDateTimeWriter(Value, Settings).Write(Format, out);
    return out;
}

std::string DateToStr(TDateTime Value, const TFormatSettings& Settings) {
    return FormatDateTime(Settings.ShortDateFormat, Value, Settings);
}

std::string TimeToStr(TDateTime Value, const TFormatSettings& Settings) {
    return FormatDateTime(Settings.LongTimeFormat, Value, Settings);
}

std::string DateTimeToStr(TDateTime Value, const TFormatSettings& Settings) {
    return FormatDateTime("c", Value, Settings);
}

std::string DateToCanonicalStr(TDateTime Value) {
    int y, m, d;
    DecodeDate(Value, y, m, d);
    // Separators and order are fixed here, so no settings can alter the text.
    return Digits(y, 4) + "-" + Digits(m, 2) + "-" + Digits(d, 2);
}

std::string TimeToCanonicalStr(TDateTime Value) {
    int h, n, s, z;
    DecodeTime(Value, h, n, s, z);
    std::string text = Digits(h, 2) + ":" + Digits(n, 2) + ":" + Digits(s, 2);
    if (z != 0)
        text.append(".").append(Digits(z, 3));
    return text;
}

std::string DateTimeToCanonicalStr(TDateTime Value) { return DateToCanonicalStr(Value) + " " + TimeToCanonicalStr(Value); }

// Value changes only when the whole text was a date; text left over after it is a failure.
bool TryStrToDate(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings) {
    TDateTimeReader in(Text);
    in.SkipBlanks();
    TDateTime date;
    if (!ReadDate(in, date, Settings))
        return false;
    in.SkipBlanks();
    if (!in.AtEnd())
        return false;
    Value = date;
    return true;
}

bool TryStrToTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings) {
    TDateTimeReader in(Text);
    in.SkipBlanks();
    TDateTime time;
    if (!ReadTime(in, time, Settings))
        return false;
    in.SkipBlanks();
    if (!in.AtEnd())
        return false;
    Value = time;
    return true;
}

// Tries a date first, optionally followed by a time, and otherwise reads the whole text as a time.
// A missing part counts as 0.
bool TryStrToDateTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings) {
    TDateTimeReader in(Text);
    in.SkipBlanks();
    TDateTime date = 0, time = 0;
    const size_t start = in.Position();
    if (ReadDate(in, date, Settings)) {
        in.SkipBlanks();
        if (!in.AtEnd() && !ReadTime(in, time, Settings))
            return false;
    } else {
        // The failed date attempt may have used up digits that belong to the time.
        in.Rewind(start);
        if (!ReadTime(in, time, Settings))
            return false;
    }
    in.SkipBlanks();
    if (!in.AtEnd())
        return false;
    // Adding the two would be wrong before 1899-12-30, where the fraction has to be subtracted.
    Value = ComposeDateTime(date, time);
    return true;
}

TDateTime StrToDate(std::string_view Text, const TFormatSettings& Settings) {
    TDateTime value;
    if (!TryStrToDate(Text, value, Settings))
        NotValid(Text, "date");
    return value;
}

TDateTime StrToTime(std::string_view Text, const TFormatSettings& Settings) {
    TDateTime value;
    if (!TryStrToTime(Text, value, Settings))
        NotValid(Text, "time");
    return value;
}

TDateTime StrToDateTime(std::string_view Text, const TFormatSettings& Settings) {
    TDateTime value;
    if (!TryStrToDateTime(Text, value, Settings))
        NotValid(Text, "date and time");
    return value;
}

} // namespace zam
