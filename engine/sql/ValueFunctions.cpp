/*
 * Computes the numeric SQL functions and the hexadecimal text of a typed value, overwriting the
 * first operand with the result. The numeric functions other than the random one start with a
 * guard that turns NULL or non-numeric input into NULL, so the code after it can read the number
 * directly. Rounding to a precision works on decimal text: the double is split into digits and an
 * exponent, shortened there, and parsed back. Without a precision the double itself is rounded and
 * becomes a 64-bit integer.
 */
#include "engine/dataset/values/DataConversion.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/ValueOperands.h"
#include "engine/sql/ValueOperators.h"
#include "engine/storage/crypto/ETblStrFormats.h"
#include "platform/AsciiText.h"
#include "platform/MathErrors.h"
#include "platform/Random.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zam {

namespace {

// The digits and the decimal exponent of a float's shortest decimal text: the number is
// 0.<Digits> x 10^Exponent.
struct TDecimal {
    bool Negative = false;
    // Holds no point and no sign: 12.5 is "125" with Exponent 2.
    std::string Digits;
    int Exponent = 0;
};

TDecimal DecimalOf(double Number) {
    char text[64];
    // Without a precision argument to_chars writes the shortest text that reads back as the same
    // double, which 64 characters hold easily.
    const auto end = std::to_chars(text, text + sizeof text, Number, std::chars_format::scientific).ptr;
    TDecimal d;
    const char* p = text;
    d.Negative = *p == '-';
    if (d.Negative)
        ++p;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            d.Digits += *p;
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so a plus after the 'e' is stepped over.
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    // Scientific text has one digit before the point and this form has none, hence one more: 0.05
    // is "5e-02" and becomes "5" with Exponent -1.
    d.Exponent = exponent + 1;
    return d;
}

// Adds one unit in the last digit; a carry out of the first digit adds a digit.
void IncrementDigits(TDecimal& d) {
    for (size_t i = d.Digits.size(); i-- > 0;) {
        if (d.Digits[i] != '9') {
            ++d.Digits[i];
            return;
        }
        d.Digits[i] = '0';
    }
    // Reached when every digit was 9, so 99 becomes "100" with Exponent 3. It is also reached when
    // no digit was kept: 0.5 rounded to 0 decimals becomes "1" with Exponent 1, which is 1.
    d.Digits.insert(d.Digits.begin(), '1');
    ++d.Exponent;
}

double NumberOfDecimal(const TDecimal& d) {
    // All digits were dropped, so the result is a plain zero without the sign.
    if (d.Digits.empty())
        return 0.0;
    // The digits are written as a whole number, so the exponent falls by their count: "268" with
    // Exponent 1 becomes "268e-2", which is 2.68.
    const std::string text = d.Digits + "e" + std::to_string(d.Exponent - int(d.Digits.size()));
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return d.Negative ? -number : number;
}

// The number rounded (halves away from zero) or cut to Decimals places of its shortest
// decimal text, so that what the user sees is what is rounded.
double ToDecimals(double Number, int Decimals, bool Cut) {
    if (!std::isfinite(Number) || Number == 0)
        return Number;
    TDecimal d = DecimalOf(Number);
    // The count of leading digits that stay. For 2.675 and 2 decimals it is 1 + 2 = 3, the digit
    // after them is 5, and "267" goes up to "268". The sum is taken in 64 bits so that a huge
    // Decimals cannot overflow it.
    const int64_t keep = int64_t(d.Exponent) + Decimals;
    if (keep >= int64_t(d.Digits.size()))
        return Number;
    // A negative keep means that even the first dropped place lies ahead of the digits and holds a
    // zero, so nothing is rounded up: 0.004 to 1 decimal has keep -1 and becomes 0.
    const bool up = !Cut && keep >= 0 && d.Digits[size_t(keep)] >= '5';
    d.Digits.resize(size_t(std::max<int64_t>(keep, 0)));
    if (up)
        IncrementDigits(d);
    return NumberOfDecimal(d);
}

enum class TRounding { Round, Truncate };

void RoundOrCut(TETblDataValue& Value1, const TETblDataValue& Value2, bool HasPrecision, TRounding Mode) {
    // Integers have no decimals to lose and leave here with their type unchanged, whatever the
    // precision.
    if (!PassNumericGuard(Value1, Value2) || IsIntegerFieldType(Value1.DataType()))
        return;
    const int decimals = HasPrecision ? GetIntegerValue(ConvertedDataValue(Value2, ftInteger)) : 0;
    ConvertDataValue(Value1, ftFloat);
    const double x = GetFloatValue(Value1);
    const bool cut = Mode == TRounding::Truncate;
    // A given precision yields ftFloat even when it is 0, and a negative one counts as 0.
    if (HasPrecision)
        SetFloatValue(Value1, ToDecimals(x, std::max(decimals, 0), cut));
    else
        SetLargeintValue(Value1, TruncToInt64Checked(cut ? std::trunc(x) : std::round(x)));
}

void StoreWholeNumber(TETblDataValue& Value, double Whole) {
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused too.
    // Casting a double outside the range to int32_t would be undefined.
    if (!(Whole >= -2147483648.0 && Whole <= 2147483647.0))
        throw EInvalidOp();
    SetIntegerValue(Value, int32_t(Whole));
}

std::string HexPrefix(const TETblDataValue& Value2, bool HasPrefix) {
    if (!HasPrefix)
        return {};
    switch (GetIntegerValue(Value2)) {
    case 1:
        return "$";
    case 2:
        return "0x";
    default:
        return {};
    }
}

std::string HexDigits(const TETblDataValue& Value) {
    // Only integer types have a number to read; the text cases below never use n.
    const int64_t n = IsIntegerFieldType(Value.DataType()) ? GetWidenedIntegerValue(Value) : 0;
    char text[24];
    switch (Value.DataType()) {
    case ftString:
        return ConvertToStringFormat(GetTextView(Value), fmtHEX);
    case ftWideString:
        // The size is given in bytes, two for each character, so each character yields four hex
        // digits.
        return ConvertToStringFormat(Value.pData(), int(GetWideStringValue(Value).size() * sizeof(char16_t)), fmtHEX);
    case ftSmallint:
    case ftWord:
        // The width is a minimum filled with zeros: 255 gives "00FF".
        std::snprintf(text, sizeof text, "%04X", unsigned(uint32_t(n)));
        break;
    case ftLargeint:
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(n));
        break;
    default:
        std::snprintf(text, sizeof text, "%08X", unsigned(uint32_t(n)));
        break;
    }
    return text;
}

} // namespace

void AbsDataValue(TETblDataValue& Value) {
    if (!PassNumericGuard(Value, Value))
        return;
    const TFieldType type = Value.DataType();
    if (type == ftFloat || type == ftCurrency) {
        const double x = std::fabs(GetFloatValue(Value));
        if (type == ftCurrency)
            SetCurrencyValue(Value, x);
        else
            SetFloatValue(Value, x);
    } else if (type != ftWord && GetWidenedIntegerValue(Value) < 0) {
        // An ftWord does not get here: it is never negative, and unary minus would change its type
        // to ftInteger.
        NegateDataValue(Value);
    }
}

void CeilingDataValue(TETblDataValue& Value) {
    if (PassNumericGuard(Value, Value) && !IsIntegerFieldType(Value.DataType()))
        StoreWholeNumber(Value, std::ceil(GetFloatValue(Value)));
}

void FloorDataValue(TETblDataValue& Value) {
    if (PassNumericGuard(Value, Value) && !IsIntegerFieldType(Value.DataType()))
        StoreWholeNumber(Value, std::floor(GetFloatValue(Value)));
}

void SignDataValue(TETblDataValue& Value) {
    if (!PassNumericGuard(Value, Value))
        return;
    if (IsIntegerFieldType(Value.DataType())) {
        const int64_t n = GetWidenedIntegerValue(Value);
        SetIntegerValue(Value, n > 0 ? 1 : (n < 0 ? -1 : 0));
    } else {
        const double x = GetFloatValue(Value);
        // A NaN fails both comparisons and gives 0.
        SetIntegerValue(Value, x > 0 ? 1 : (x < 0 ? -1 : 0));
    }
}

void RandomDataValue(TETblDataValue& Value, bool HasArgument) {
    if (!HasArgument) {
        SetFloatValue(Value, RandomFloat());
        return;
    }
    if (Value.IsNull()) {
        Value.Clear();
        return;
    }
    ConvertDataValue(Value, ftLargeint);
    // Only the low 32 bits count: 4294967301 gives a range of 5.
    const int32_t range = int32_t(uint32_t(GetLargeintValue(Value)));
    SetLargeintValue(Value, Random(range));
}

void RoundDataValue(TETblDataValue& Value1, const TETblDataValue& Value2, bool HasPrecision) {
    RoundOrCut(Value1, Value2, HasPrecision, TRounding::Round);
}

void TruncateDataValue(TETblDataValue& Value1, const TETblDataValue& Value2, bool HasPrecision) {
    RoundOrCut(Value1, Value2, HasPrecision, TRounding::Truncate);
}

void HexDataValue(TETblDataValue& Value1, const TETblDataValue& Value2, bool HasPrefix) {
    const TFieldType type = Value1.DataType();
    if (Value1.IsNull() || !(IsStringFieldType(type) || IsIntegerFieldType(type))) {
        Value1.Clear();
        return;
    }
    // Prefix and digits are both built before Value1 is overwritten, because Value2 may be the
    // same object.
    const std::string prefix = HexPrefix(Value2, HasPrefix);
    const std::string text = prefix + HexDigits(Value1);
    SetStringValue(Value1, prefix == "0x" ? LowerAscii(text) : text);
}

} // namespace zam
