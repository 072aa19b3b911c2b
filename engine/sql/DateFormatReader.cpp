/*
 * Reads a date-time from a text by walking the tokens of a parsed model over it from left to
 * right. ToDate hands the tokens in model order to one TDateReader, whose Read consumes the
 * characters of a token, moves the shared position FStart past them and stores the part found.
 * Nothing is combined until Result, which first demands that the whole text is used and then
 * builds date and time from the stored parts. Parts may therefore come in any order, and a later
 * token for the same part replaces the earlier value.
 */
#include "engine/sql/DateFormatTables.h"
#include "engine/sql/DateFormater.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/AsciiText.h"
#include "platform/NumberText.h"

#include <algorithm>

namespace zam {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsRomanLetter(char c) {
    const char u = UpperAsciiChar(c);
    return u == 'I' || u == 'V' || u == 'X';
}

[[noreturn]] void NotAnInteger(std::string_view Chars) {
    throw EConvertError("'" + std::string(Chars) + "' is not a valid integer value");
}

// A text read by the tokens of a model, part by part.
class TDateReader {
public:
    TDateReader(std::string_view Text, const TFormatSettings& Settings) : FText(Text), FSettings(Settings) {}

    void Read(const TDateFormatToken& Token) {
        switch (Token.TokenType) {
        case dfYYYY:
        case dfYEAR:
            SetYear(Fixed(4));
            break;
        case dfYY:
            SetYear(TwoDigitYear(Fixed(2)));
            break;
        case dfQ:
            // A quarter stands for its first month: 3 gives (3 - 1) * 3 + 1 = 7. A digit outside 1
            // to 4 gives a month outside 1 to 12, which is left to EncodeDate.
            SetMonth((Fixed(1) - 1) * 3 + 1);
            break;
        case dfMONTH:
            SetMonth(Name(FSettings.LongMonthNames, "Month") + 1);
            break;
        case dfMON:
            SetMonth(Name(FSettings.ShortMonthNames, "Month") + 1);
            break;
        case dfMM:
        case dfM:
            SetMonth(Number(2));
            break;
        case dfRM:
            SetMonth(RomanMonth());
            break;
        case dfDDD:
            FDayOfYear = Number(3);
            break;
        case dfDD:
        case dfD:
            SetDay(Number(2));
            break;
        case dfDAY:
            // The name must be a known one, but its index is dropped: a weekday is neither stored
            // nor compared with the date.
            Name(FSettings.LongDayNames, "Day");
            break;
        case dfDY:
            Name(FSettings.ShortDayNames, "Day");
            break;
        case dfDW:
            DayOfWeekDigit();
            break;
        case dfAMPM:
            AmPm();
            break;
        case dfText:
            Literal(Token.Text);
            break;
        default:
            ReadTime(Token.TokenType);
            break;
        }
    }

    TDateTime Result() const {
        if (size_t(FStart - 1) < FText.size())
            NotMatching("'" + std::string(FText.substr(size_t(FStart - 1))) + "' is left over");
        return ComposeDateTime(Date(), EncodeTime(Hour(), FMinute, FSecond, FMSec));
    }

private:
    void ReadTime(TDateFormatType Type) {
        switch (Type) {
        case dfNN:
        case dfN:
            FMinute = Number(2);
            break;
        case dfSS:
        case dfS:
            FSecond = Number(2);
            break;
        case dfZZZ:
        case dfZ:
            FMSec = Number(3);
            break;
        default:
            // The hour tokens all end here and read alike, HH12 the same as HH24; only an AMPM
            // token puts the hour on the 12-hour clock.
            FHour = Number(2);
            break;
        }
    }

    // The century turns at 30: 29 becomes 2029 and 30 becomes 1930.
    static int TwoDigitYear(int Year) { return Year < 30 ? 2000 + Year : 1900 + Year; }
    void SetYear(int Year) { FYear = Year, FHasYear = true; }
    void SetMonth(int Month) { FMonth = Month, FHasMonth = true; }
    void SetDay(int Day) { FDay = Day, FHasDay = true; }

    std::string_view Rest() const { return FText.substr(std::min(FText.size(), size_t(FStart - 1))); }

    int Fixed(size_t Width) {
        const std::string_view chars = Rest().substr(0, Width);
        // The digits are checked before StrToInt sees them, so a sign, a blank or a text that ends
        // early is refused: YYYY does not take "98".
        if (chars.size() < Width || !std::all_of(chars.begin(), chars.end(), IsDigit))
            NotAnInteger(chars);
        FStart += int(Width);
        return StrToInt(chars);
    }

    int Number(int MaxSigns) {
        uint16_t number = 0;
        TDateFormater::ConvertStrToWord(MaxSigns, FText, number, FStart);
        return number;
    }

    int RomanMonth() {
        uint16_t month = 0;
        TDateFormater::ConvertRMToWord(FText, FStart, month);
        return month;
    }

    // The index of the longest name the text continues with.
    template <size_t N>
    int Name(const std::array<std::string, N>& Names, const char* What) {
        int found = -1;
        // Empty names are skipped because they would match anywhere. Among matching names of equal
        // length the first one stays.
        for (size_t i = 0; i < N; ++i)
            if (!Names[i].empty() && Rest().size() >= Names[i].size() &&
                SameTextAscii(Rest().substr(0, Names[i].size()), Names[i]) &&
                (found < 0 || Names[i].size() > Names[size_t(found)].size()))
                found = int(i);
        if (found < 0)
            throw EConvertError(std::string(What) + " name expected, but '" + std::string(Rest()) + "' found");
        FStart += int(Names[size_t(found)].size());
        return found;
    }

    void DayOfWeekDigit() {
        const int day = Fixed(1);
        if (day < 1 || day > 7)
            throw EConvertError("Day of the week expected, but '" + std::to_string(day) + "' found");
    }

    void AmPm() {
        const std::string word = UpperAscii(std::string(Rest().substr(0, 2)));
        if (word != "AM" && word != "PM")
            throw ETblException(kNativeAmPmExpected, nullptr, {word});
        // Only the flags are set here; Hour applies them at the end, so AMPM may stand before the
        // hour in the model.
        FPm = word == "PM";
        FTwelveHours = true;
        FStart += 2;
    }

    void Literal(const std::string& Text) {
        if (!SameTextAscii(Rest().substr(0, Text.size()), Text))
            NotMatching("'" + Text + "' expected at position " + std::to_string(FStart));
        FStart += int(Text.size());
    }

    [[noreturn]] void NotMatching(const std::string& Why) const {
        throw EConvertError("'" + std::string(FText) + "' is not a valid date: " + Why);
    }

    // "12 AM" is midnight; "00 PM", as the writer has it, and "12 PM" are noon.
    int Hour() const {
        if (!FTwelveHours)
            return FHour;
        // Without this check "15 AM" would pass as 15 % 12 = 3.
        if (FHour > 12)
            EncodeTime(24, 0, 0, 0); // raises the platform's time error
        // The remainder turns 12 into 0 before the half day is added: 12 PM gives 0 + 12 = 12, 3
        // PM gives 15 and 12 AM gives 0.
        return FHour % 12 + (FPm ? 12 : 0);
    }

    TDateTime Date() const {
        if (!FHasYear && !FHasMonth && !FHasDay && FDayOfYear == 0)
            return 0;
        const int year = FHasYear ? FYear : 1899;
        // The day of the year counts only when neither a month nor a day was read; otherwise those
        // decide the date.
        if (FDayOfYear != 0 && !FHasMonth && !FHasDay) {
            // The upper bound is checked because the addition below would run on into the next
            // year: day 366 of 2023 would become 2024-01-01.
            if (FDayOfYear < 1 || FDayOfYear > (IsLeapYear(year) ? 366 : 365))
                EncodeDate(year, 1, 0); // raises the platform's date error
            // Day 60 is January 1 plus 59 days: February 29 in 2024, March 1 in 2023.
            return EncodeDate(year, 1, 1) + (FDayOfYear - 1);
        }
        return EncodeDate(year, FHasMonth ? FMonth : 1, FHasDay ? FDay : 1);
    }

    // The text and the settings are referred to, not copied, so both must outlive the reader;
    // ToDate keeps it only for one call.
    std::string_view FText;
    const TFormatSettings& FSettings;
    int FStart = 1;
    int FYear = 0, FMonth = 0, FDay = 0, FDayOfYear = 0;
    int FHour = 0, FMinute = 0, FSecond = 0, FMSec = 0;
    // These keep a part read as 0 apart from one that was not read: month "00" reaches EncodeDate
    // as 0 instead of turning into January.
    bool FHasYear = false, FHasMonth = false, FHasDay = false;
    bool FTwelveHours = false, FPm = false;
};

} // namespace

TDateTime TDateFormater::ToDate(std::string_view S, const TFormatSettings& Settings) const {
    TDateReader reader(S, Settings);
    for (const TDateFormatToken& token : FDateFormat)
        reader.Read(token);
    return reader.Result();
}

void TDateFormater::ConvertStrToWord(int MaxSigns, std::string_view Str, uint16_t& W, int& Start) {
    const size_t begin = size_t(std::max(Start, 1) - 1);
    // The first character is taken whatever it is and left to StrToInt to judge; further ones are
    // taken only while they are digits. With MaxSigns 2, "7.05" yields "7" and Start then points
    // at the dot.
    size_t end = std::min(begin + 1, Str.size());
    while (end < Str.size() && end - begin < size_t(MaxSigns) && IsDigit(Str[end]))
        ++end;
    const std::string_view taken = Str.substr(std::min(begin, Str.size()), end > begin ? end - begin : 0);
    W = uint16_t(StrToInt(taken));
    Start = int(std::max(end, begin)) + 1;
}

void TDateFormater::ConvertRMToWord(std::string_view Str, int& Start, uint16_t& W) {
    const size_t begin = std::min(size_t(std::max(Start, 1) - 1), Str.size());
    size_t end = std::min(begin + 1, Str.size());
    // Four letters suffice for the longest numeral, VIII. The run is greedy, so a literal I, V or
    // X directly after the numeral is taken with it.
    while (end < Str.size() && end - begin < 4 && IsRomanLetter(Str[end]))
        ++end;
    const std::string letters = UpperAscii(std::string(Str.substr(begin, end - begin)));
    const auto found = std::find(kRomanMonths.begin(), kRomanMonths.end(), letters);
    // At the end of the text the letters are empty, which matches no month and raises as well.
    if (found == kRomanMonths.end())
        throw EConvertError("'" + letters + "' is not a valid Roman numeral month");
    W = uint16_t(found - kRomanMonths.begin() + 1);
    Start = int(end) + 1;
}

} // namespace zam
