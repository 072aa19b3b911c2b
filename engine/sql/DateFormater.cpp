/*
 * Splits a date format model into tokens once and writes date-times from them. The constructor
 * runs TModelParser, which fills FDateFormat in model order; ToString then decodes its value once
 * in a TDateWriter and appends the text of each token. GetStringMaxSize and DebugGetTokenList walk
 * the same list without needing a date. TDateFormatType and kDateTokenTexts must keep the same
 * order, since a position in the table is used directly as the enum value and back.
 */
#include "engine/sql/DateFormater.h"

#include "engine/sql/DateCalendar.h"
#include "engine/sql/DateFormatTables.h"
#include "platform/AsciiText.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zam {

namespace {

constexpr size_t LongestTokenText() {
    size_t longest = 0;
    for (std::string_view text : kDateTokenTexts)
        longest = std::max(longest, text.size());
    return longest;
}

// Taken from the table at compile time, so a longer token text widens the search in MatchToken by
// itself; at present it is 5, for MONTH.
constexpr size_t kLongestToken = LongestTokenText();

// The token whose text the next characters of the model spell, longest first.
bool MatchToken(std::string_view Rest, TDateFormatType& Type, size_t& Length) {
    // Shorter matches first would break up longer tokens: MONTH would become MON, a literal T and
    // the hour token H.
    for (size_t n = std::min(kLongestToken, Rest.size()); n > 0; --n) {
        const std::string upper = UpperAscii(std::string(Rest.substr(0, n)));
        const auto found = std::find(kDateTokenTexts.begin(), kDateTokenTexts.end(), upper);
        if (found != kDateTokenTexts.end()) {
            Type = TDateFormatType(found - kDateTokenTexts.begin());
            Length = n;
            return true;
        }
    }
    return false;
}

class TModelParser {
public:
    explicit TModelParser(std::vector<TDateFormatToken>& Tokens) : FTokens(Tokens) {}

    void Parse(std::string_view Model) {
        size_t i = 0;
        while (i < Model.size()) {
            const char c = Model[i];
            if (c == '\'' || c == '"') {
                i = QuotedRun(Model, i);
                continue;
            }
            TDateFormatType type;
            size_t length;
            if (MatchToken(Model.substr(i), type, length)) {
                // The literal text gathered so far stands before this token in the model, so it
                // has to enter the list first.
                EmitPending();
                // The model's own spelling is kept, but writing goes by the type alone: "Month"
                // and "MONTH" give the same name.
                FTokens.push_back({type, std::string(Model.substr(i, length))});
                i += length;
            } else {
                // Characters that start no token are gathered, so ", " becomes one literal token.
                // Unquoted words are still searched: SUN gives the token S, a literal U and the
                // token N.
                FPending += c;
                ++i;
            }
        }
        EmitPending();
    }

private:
    // The run after the quote at Open, up to the same quote or the model's end; answers
    // the position after it.
    size_t QuotedRun(std::string_view Model, size_t Open) {
        EmitPending();
        // Only the same kind of quote closes the run, so "o'clock" in double quotes keeps its
        // apostrophe. A doubled quote is no escape: it ends one run and opens the next. A run left
        // open reaches to the end of the model.
        const size_t close = Model.find(Model[Open], Open + 1);
        const size_t end = close == std::string_view::npos ? Model.size() : close;
        FTokens.push_back({dfText, std::string(Model.substr(Open + 1, end - Open - 1))});
        return close == std::string_view::npos ? Model.size() : close + 1;
    }

    void EmitPending() {
        if (!FPending.empty())
            FTokens.push_back({dfText, std::move(FPending)});
        // A moved-from string has an unspecified value, so it is emptied before more characters
        // are gathered.
        FPending.clear();
    }

    std::vector<TDateFormatToken>& FTokens;
    std::string FPending;
};

std::string Padded(int Number, int Width) {
    char text[16];
    // The width is a minimum and cuts nothing: 7 at width 2 gives "07", 123 stays "123".
    std::snprintf(text, sizeof text, "%0*d", Width, Number);
    return text;
}

// One date-time decoded once, written token by token.
class TDateWriter {
public:
    TDateWriter(TDateTime Value, const TFormatSettings& Settings) : FValue(Value), FSettings(Settings) {
        DecodeDate(Value, FYear, FMonth, FDay);
        DecodeTime(Value, FHour, FMinute, FSecond, FMSec);
        // Write uses the month less 1 as an array index without a check, so a value with no valid
        // year is refused here, even when the model has only time tokens.
        if (FYear < 1)
            throw EConvertError("'" + FloatToStr(Value) + "' is not a valid date");
    }

    std::string Write(const TDateFormatToken& Token) const {
        switch (Token.TokenType) {
        case dfYYYY:
        case dfYEAR:
            return Padded(FYear, 4);
        case dfYY:
            return Padded(FYear % 100, 2);
        case dfQ:
            // Integer division groups the months by three: March gives 2 / 3 + 1 = 1, April 3 / 3
            // + 1 = 2.
            return std::to_string((FMonth - 1) / 3 + 1);
        case dfMONTH:
            return FSettings.LongMonthNames[size_t(FMonth - 1)];
        case dfMON:
            return FSettings.ShortMonthNames[size_t(FMonth - 1)];
        case dfMM:
            return Padded(FMonth, 2);
        case dfM:
            return std::to_string(FMonth);
        case dfRM:
            return std::string(kRomanMonths[size_t(FMonth - 1)]);
        case dfDDD:
            return std::to_string(GetDayOfYear(FValue));
        case dfDD:
            return Padded(FDay, 2);
        case dfD:
            return std::to_string(FDay);
        case dfDAY:
            return FSettings.LongDayNames[size_t(DayOfWeek(FValue) - 1)];
        case dfDY:
            return FSettings.ShortDayNames[size_t(DayOfWeek(FValue) - 1)];
        case dfDW:
            return std::to_string(GetDayOfWeekFromMonday(FValue));
        default:
            return WriteTime(Token);
        }
    }

private:
    std::string WriteTime(const TDateFormatToken& Token) const {
        switch (Token.TokenType) {
        case dfHH12:
        case dfHH:
            // The remainder writes both midnight and noon as "00", and 13 hours as "01"; only an
            // AMPM token tells the halves of the day apart.
            return Padded(FHour % 12, 2);
        case dfH12:
        case dfH:
            return std::to_string(FHour % 12);
        case dfHH24:
            return Padded(FHour, 2);
        case dfH24:
            return std::to_string(FHour);
        case dfNN:
            return Padded(FMinute, 2);
        case dfN:
            return std::to_string(FMinute);
        case dfSS:
            return Padded(FSecond, 2);
        case dfS:
            return std::to_string(FSecond);
        case dfZZZ:
            return Padded(FMSec, 3);
        case dfZ:
            return std::to_string(FMSec);
        case dfAMPM:
            return FHour > 11 ? "PM" : "AM";
        case dfText:
            return Token.Text;
        default:
            throw Exception("Unknown DateFormatType");
        }
    }

    TDateTime FValue;
    const TFormatSettings& FSettings;
    int FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMinute = 0, FSecond = 0, FMSec = 0;
};

// The sizes are bounds, not exact lengths: RM counts 4 for VIII although May writes only V, and D
// counts 2 although the 7th writes one digit.
int MaxSizeOf(const TDateFormatToken& Token) {
    switch (Token.TokenType) {
    case dfYYYY:
    case dfYEAR:
    case dfRM:
        return 4;
    case dfQ:
        return 1;
    case dfMONTH:
        return 9;
    case dfMON:
    case dfDDD:
    case dfDY:
    case dfZZZ:
    case dfZ:
        return 3;
    case dfDAY:
        return 12;
    case dfText:
        return int(Token.Text.size());
    default:
        // dfText is the last enumerator, so a higher value is no token type. The types left over
        // write two characters at most.
        if (Token.TokenType > dfText)
            throw Exception("Unknown DateFormatType");
        return 2;
    }
}

} // namespace

std::string_view DateFormatTokenText(TDateFormatType Type) {
    // dfText is 28, the size of the table, so this bound is what makes it answer an empty text
    // instead of reading past the end.
    return size_t(Type) < kDateTokenTexts.size() ? kDateTokenTexts[Type] : std::string_view();
}

TDateFormater::TDateFormater(std::string_view DateFormat) {
    TModelParser(FDateFormat).Parse(DateFormat);
}

std::string TDateFormater::ToString(TDateTime DateTime, const TFormatSettings& Settings) const {
    const TDateWriter writer(DateTime, Settings);
    std::string text;
    for (const TDateFormatToken& token : FDateFormat)
        text += writer.Write(token);
    return text;
}

int TDateFormater::GetStringMaxSize() const {
    int size = 0;
    for (const TDateFormatToken& token : FDateFormat)
        size += MaxSizeOf(token);
    return size;
}

std::string TDateFormater::DebugGetTokenList() const {
    std::string text;
    int number = 0;
    for (const TDateFormatToken& token : FDateFormat) {
        text += std::to_string(++number);
        // The table has no text for dfText, so its name is written out here.
        text += token.TokenType == dfText ? " <dfText> = '"
                                          : " <df" + std::string(DateFormatTokenText(token.TokenType)) + "> = '";
        text += token.Text + "'\r\n";
    }
    return text;
}

} // namespace zam
