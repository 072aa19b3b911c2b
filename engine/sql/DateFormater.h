// Date format models such as 'DD.MM.YYYY HH24:NN': parsed once into tokens, then used
// to write a date-time as text (TOSTRING) or to read one from a text (TODATE).
//
// Tokens match in any letter case, the longest first; a single or double quote starts a
// literal run that ends at the same quote. Everything else is literal text.
//
// Reading is strict: a number field must hold digits (fixed widths for YYYY, YY and Q),
// literal text must match, MONTH and MON read month names, DAY and DY weekday names, RM a
// Roman numeral from I to XII, and the whole text must be used. A model without any date
// part gives 1899-12-30; otherwise a missing year is 1899, a missing month January and a
// missing day the 1st (or the day of the year read by DDD). With AMPM the hour is on the
// 12-hour clock: "12 AM" is 0, "12 PM" and "00 PM" are 12.
#pragma once

#include "platform/FormatSettings.h"
#include "platform/db/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

enum TDateFormatType : uint8_t {
    dfYYYY = 0,
    dfYY = 1,
    dfYEAR = 2,
    dfQ = 3,
    dfMONTH = 4,
    dfMON = 5,
    dfMM = 6,
    dfM = 7,
    dfRM = 8,
    dfDDD = 9,
    dfDD = 10,
    dfDAY = 11,
    dfDY = 12,
    dfDW = 13,
    dfD = 14,
    dfHH12 = 15,
    dfHH24 = 16,
    dfHH = 17,
    dfH12 = 18,
    dfH24 = 19,
    dfH = 20,
    dfNN = 21,
    dfN = 22,
    dfSS = 23,
    dfS = 24,
    dfZZZ = 25,
    dfZ = 26,
    dfAMPM = 27,
    dfText = 28
};

struct TDateFormatToken {
    TDateFormatType TokenType;
    std::string Text; // the model's characters of the token, or the literal text
};

class TDateFormater {
public:
    explicit TDateFormater(std::string_view DateFormat);

    // Raises EConvertError for a text that does not match the model or a date or time
    // that does not exist, ETblException native 2146 for a wrong AM/PM word.
    TDateTime ToDate(std::string_view S, const TFormatSettings& Settings = DefaultFormatSettings()) const;
    std::string ToString(TDateTime DateTime, const TFormatSettings& Settings = DefaultFormatSettings()) const;
    // The longest text ToString writes, for the widths of the English names.
    int GetStringMaxSize() const;
    // One line a token: "1 <dfDD> = 'DD'", "2 <dfText> = '.'".
    std::string DebugGetTokenList() const;

    const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

    // The number readers of ToDate; Start counts from 1 and moves past what was read.
    // The character at Start, then up to MaxSigns - 1 further digits, as an integer.
    static void ConvertStrToWord(int MaxSigns, std::string_view Str, uint16_t& W, int& Start);
    // A month as a Roman numeral, I to XII.
    static void ConvertRMToWord(std::string_view Str, int& Start, uint16_t& W);

private:
    std::vector<TDateFormatToken> FDateFormat;
};

// The model text of a token type ("YYYY", ..., "AMPM"); empty for dfText.
std::string_view DateFormatTokenText(TDateFormatType Type);

} // namespace zam
