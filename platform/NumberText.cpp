/*
 * Converts numbers to and from text. Parsing rests on std::from_chars, so the process locale plays
 * no part. Integer text goes through one 64-bit parser, whose result the 32-bit form narrows. The
 * Try functions return false on bad text and leave the output untouched; the raising functions
 * call them and throw EConvertError. Float text is first brought to "." as decimal point before it
 * is parsed.
 */
#include "platform/NumberText.h"

#include "platform/SysUtils.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zam {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Takes off the sign and the base prefix by hand, because from_chars knows no "+", "$" or "0x",
// and reads the digits as unsigned so that all 64 bits fit.
bool ParseInt64(std::string_view text, int64_t& value) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // A bare "0x" does not get here: it is read as decimal and fails at the "x".
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return false;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The whole text must be used up: "12a" stops at the "a" and fails. A magnitude over 64 bits
    // fails through ec.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    if (base == 16 && !negative) { // hexadecimal is a bit pattern: $FFFFFFFFFFFFFFFF is -1
        value = int64_t(magnitude);
        return true;
    }
    // The negative side reaches one further, so 9223372036854775808 passes only with a minus sign.
    // The negation below is done unsigned, as that value has no positive int64_t.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    if (magnitude > limit)
        return false;
    value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

[[noreturn]] void NotAnInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

} // namespace

bool TryStrToInt64(std::string_view Text, int64_t& Value) { return ParseInt64(Text, Value); }

bool TryStrToInt(std::string_view Text, int32_t& Value) {
    int64_t wide = 0;
    if (!ParseInt64(Text, wide))
        return false;
    // ParseInt64 does not hand back the base, but in text it accepted, "$" or "x" can only be the
    // prefix. So $80000000 becomes -2147483648, while 2147483648 in decimal fails the range check
    // below.
    std::string_view digits = TrimBlanks(Text);
    const bool hex = digits.find_first_of("$xX") != std::string_view::npos;
    if (hex && wide >= 0 && wide <= int64_t(UINT32_MAX)) { // $FFFFFFFF is -1 as for 64 bits
        Value = int32_t(uint32_t(wide));
        return true;
    }
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        return false;
    Value = int32_t(wide);
    return true;
}

int32_t StrToInt(std::string_view Text) {
    int32_t value = 0;
    if (!TryStrToInt(Text, value))
        NotAnInteger(Text);
    return value;
}

int64_t StrToInt64(std::string_view Text) {
    int64_t value = 0;
    if (!TryStrToInt64(Text, value))
        NotAnInteger(Text);
    return value;
}

bool TryStrToFloat(std::string_view Text, double& Value, const TFormatSettings& Settings) {
    std::string text(TrimBlanks(Text));
    if (text.empty())
        return false;
    for (char& c : text) {
        if (c == Settings.DecimalSeparator)
            c = '.';
        else if (c == '.')
            return false; // only the settings' separator is a decimal point
    }
    // from_chars accepts a leading minus but no plus, so the plus is skipped here. Without the
    // second test "+-1" would pass as -1.
    size_t start = text[0] == '+' ? 1 : 0;
    if (start == text.size() || (start == 1 && (text[1] == '+' || text[1] == '-')))
        return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    if (std::isnan(value) || std::isinf(value)) // "nan", "inf" are no numbers of the platform
        return false;
    Value = value;
    return true;
}

double StrToFloat(std::string_view Text, const TFormatSettings& Settings) {
    double value = 0;
    if (!TryStrToFloat(Text, value, Settings))
        throw EConvertError("'" + std::string(Text) + "' is not a valid floating point value");
    return value;
}

std::string FloatToStr(double Value, const TFormatSettings& Settings) {
    std::string text = FloatToStr(Value);
    for (char& c : text)
        if (c == '.')
            c = Settings.DecimalSeparator;
    return text;
}

std::string FloatToCanonicalStr(double Value) {
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value > 0 ? "INF" : "-INF";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value);
    (void)ec; // 64 bytes always hold the shortest form
    std::string text(buf, end);
    // to_chars writes the exponent with a sign and at least two digits: "1e+20" becomes "1E20" and
    // "2.5e-07" becomes "2.5E-7".
    const size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    size_t digits = (exponent[0] == '-' || exponent[0] == '+') ? 1 : 0;
    // Stops before the last digit, so the exponent keeps at least one.
    while (digits + 1 < exponent.size() && exponent[digits] == '0')
        ++digits;
    return text.substr(0, e) + "E" + (negative ? "-" : "") + exponent.substr(digits);
}

} // namespace zam
