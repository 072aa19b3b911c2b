/*
 * Converts values between a dataset record's storage and the types callers ask for: texts, whole
 * numbers, floats, currency, booleans, date-times, raw bytes and BLOBs. Fixed-size kinds pass
 * through GetNative and SetNative, strings and byte fields through a buffer of DataSize bytes, and
 * BLOBs through streams opened for each operation. Most setters parse or convert first, then hand
 * over to one central virtual setter per kind, which checks the range and stores, so a subclass
 * changes the storage by overriding that setter. CreateFieldOfType picks the class for a field
 * type.
 */
#include "platform/db/FieldClasses.h"

#include "platform/AsciiText.h"
#include "platform/NumberText.h"
#include "platform/WideText.h"

#include <cmath>
#include <limits>

namespace zam {

namespace {

// 16777216, the largest Size that string and byte fields accept. It counts bytes for wide strings
// too, so those hold at most half as many UTF-16 units.
constexpr int32_t maxTextFieldSize = 1 << 24;

// The platform rounds floats to integers half to even.
int64_t RoundHalfEven(double value, const TField& field) {
    // nearbyint follows the current rounding mode; in the default mode 2.5 gives 2 and 3.5 gives
    // 4.
    const double rounded = std::nearbyint(value);
    // The test is negated so that NaN, for which every comparison is false, is refused as well.
    // The upper bound is exclusive because 2^63 is itself a double but does not fit in int64_t,
    // and the cast below would then be undefined.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        DatabaseError(FloatToCanonicalStr(value) + " is not a valid value for field '" + field.DisplayName() + "'");
    return int64_t(rounded);
}

// The length is compared first, so a prefix longer than the text never matches. An empty prefix
// matches every text; callers have to sort out empty input beforehand.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return prefix.size() <= text.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

} // namespace

// ---- TStringField ----

TStringField::TStringField(TComponent* AOwner, int32_t Size) : TStringField(AOwner, ftString, Size) {}

TStringField::TStringField(TComponent* AOwner, TFieldType DataType, int32_t Size) : TField(AOwner, DataType) {
    SetSize(Size);
}

// Sizes are in bytes. TWideStringField inherits this check unchanged.
void TStringField::CheckSize(int32_t Value) const {
    if (Value < 1 || Value > maxTextFieldSize)
        DatabaseError(Format("Invalid field size %d for field '%s'", {Value, DisplayName()}));
}

std::string TStringField::AsString() const {
    // One byte more than Size, filled with zeros, so that the strlen below finds a terminator even
    // when the text uses the full Size.
    std::string buffer(size_t(DataSize()), '\0');
    if (!GetData(buffer.data()))
        return {};
    // The value ends at its first zero byte; whatever follows in the buffer is not part of the
    // text.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

void TStringField::SetAsString(std::string_view Value) {
    // The replace below swaps equal lengths, so the buffer keeps its DataSize bytes and the rest
    // stays zero. That pads the stored value and terminates it.
    std::string buffer(size_t(DataSize()), '\0');
    const std::string_view text = Utf8Prefix(Value, size_t(Size()));
    buffer.replace(0, text.size(), text);
    SetData(buffer.data());
}

// AsString is virtual, so this and the other conversions below also serve wide strings. NULL and a
// stored "" both give 0; other text that does not parse raises an error instead of reading as 0.
int32_t TStringField::AsInteger() const {
    const std::string text = AsString();
    int32_t value = 0;
    if (!text.empty() && !TryStrToInt(text, value))
        DatabaseError("'" + text + "' is not a valid integer value for field '" + DisplayName() + "'");
    return value;
}

void TStringField::SetAsInteger(int32_t Value) { SetAsString(std::to_string(Value)); }

int64_t TStringField::AsLargeInt() const {
    const std::string text = AsString();
    int64_t value = 0;
    if (!text.empty() && !TryStrToInt64(text, value))
        DatabaseError("'" + text + "' is not a valid integer value for field '" + DisplayName() + "'");
    return value;
}

void TStringField::SetAsLargeInt(int64_t Value) { SetAsString(std::to_string(Value)); }

double TStringField::AsFloat() const {
    const std::string text = AsString();
    double value = 0;
    if (!text.empty() && !TryStrToFloat(text, value))
        DatabaseError("'" + text + "' is not a valid floating point value for field '" + DisplayName() + "'");
    return value;
}

void TStringField::SetAsFloat(double Value) { SetAsString(FloatToCanonicalStr(Value)); }

bool TStringField::AsBoolean() const {
    const std::string text = AsString();
    if (text.empty())
        return false;
    // Only the first character decides: "Yes" and "tomorrow" are both True, while "1" raises.
    switch (text[0]) {
    case 'T': case 't': case 'Y': case 'y': return true;
    case 'F': case 'f': case 'N': case 'n': return false;
    default: DatabaseError("'" + text + "' is not a valid boolean value for field '" + DisplayName() + "'");
    }
}

void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? "T" : "F"); }

TDateTime TStringField::AsDateTime() const {
    const std::string text = AsString();
    TDateTime value = 0;
    if (!text.empty() && !TryStrToDateTime(text, value))
        DatabaseError("'" + text + "' is not a valid date and time for field '" + DisplayName() + "'");
    return value;
}

// The variant supplies the text form, which AsDateTime must be able to parse back.
void TStringField::SetAsDateTime(TDateTime Value) { SetAsString(TVariant::FromDateTime(Value).AsString()); }

// IsNull is asked first because AsString returns "" for NULL and for an empty text alike; the
// variant keeps the two apart.
TVariant TStringField::Value() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }

void TStringField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsString(Value.AsString());
}

// ---- TWideStringField ----

TWideStringField::TWideStringField(TComponent* AOwner, int32_t Size) : TStringField(AOwner, ftWideString, Size) {}

std::u16string TWideStringField::AsWideString() const {
    // The extra unit rounds up an odd DataSize. With Size 41, DataSize is 43 bytes and 43 / 2 + 1
    // = 22 units give 44 bytes; without it the buffer would be one byte short.
    std::u16string buffer(size_t(DataSize()) / 2 + 1, u'\0');
    if (!GetData(buffer.data(), false))
        return {};
    buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
    return buffer;
}

// Reading and writing both pass false as the format argument; the two must stay alike, or the
// value would be stored in one form and read in another.
void TWideStringField::SetAsWideString(std::u16string_view Value) {
    std::u16string buffer(size_t(DataSize()) / 2 + 1, u'\0');
    // Size counts bytes, so Size 40 leaves room for 20 units. The buffer is longer than that, so a
    // zero unit always follows the text.
    const std::u16string_view text = Utf16Prefix(Value, size_t(Size()) / 2);
    buffer.replace(0, text.size(), text);
    SetData(buffer.data(), false);
}

// This override and the next one redirect the inherited number, boolean and date conversions to
// the UTF-16 value, since those are written in terms of AsString and SetAsString.
std::string TWideStringField::AsString() const { return Utf16ToUtf8(AsWideString()); }

void TWideStringField::SetAsString(std::string_view Value) { SetAsWideString(Utf8ToUtf16(Value)); }

TVariant TWideStringField::Value() const { return IsNull() ? TVariant::Null() : TVariant(AsWideString()); }

void TWideStringField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsWideString(Value.AsWideString());
}

// ---- TWholeNumberField ----

int64_t TWholeNumberField::AsLargeInt() const {
    // GetValue leaves its argument untouched for NULL, so this 0 is what a NULL field returns.
    int64_t value = 0;
    GetValue(value);
    return value;
}

// Rounding comes before the range check in SetAsLargeInt, so the limits apply to the rounded
// number: 32767.4 fits a smallint, 32767.5 becomes 32768 and is refused.
void TWholeNumberField::SetAsFloat(double Value) { SetAsLargeInt(RoundHalfEven(Value, *this)); }

std::string TWholeNumberField::AsString() const {
    int64_t value;
    return GetValue(value) ? std::to_string(value) : std::string();
}

void TWholeNumberField::SetAsString(std::string_view Value) {
    // An empty text means NULL here, whereas a string field would store it as a value.
    if (Value.empty()) {
        Clear();
        return;
    }
    int64_t value;
    if (!TryStrToInt64(Value, value))
        DatabaseError("'" + std::string(Value) + "' is not a valid integer value for field '" + DisplayName() + "'");
    SetAsLargeInt(value);
}

void TWholeNumberField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsLargeInt(Value.AsInt64());
}

// ---- TIntegerField and its kinds ----

TIntegerField::TIntegerField(TComponent* AOwner)
    : TIntegerField(AOwner, ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

// The type's range is kept in 64 bits so that a value can be compared with it before being
// narrowed.
TIntegerField::TIntegerField(TComponent* AOwner, TFieldType DataType, int64_t MinRange, int64_t MaxRange)
    : TWholeNumberField(AOwner, DataType), FMinRange(MinRange), FMaxRange(MaxRange) {}

TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner, ftSmallint, -32768, 32767) {}
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner, ftWord, 0, 65535) {}
TAutoIncField::TAutoIncField(TComponent* AOwner)
    : TIntegerField(AOwner, ftAutoInc, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

// Must agree with the native types used in GetValue and SetAsLargeInt: 16 bits for these two
// types, 32 for the others.
int32_t TIntegerField::DataSize() const { return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4; }

// Each type is read into a variable of its own width and sign before widening. The bytes FF FF are
// -1 as a smallint but 65535 as a word.
bool TIntegerField::GetValue(int64_t& Value) const {
    switch (DataType()) {
    case ftSmallint: {
        int16_t v;
        if (!GetNative(v))
            return false;
        Value = v;
        return true;
    }
    case ftWord: {
        uint16_t v;
        if (!GetNative(v))
            return false;
        Value = v;
        return true;
    }
    default: {
        int32_t v;
        if (!GetNative(v))
            return false;
        Value = v;
        return true;
    }
    }
}

void TIntegerField::CheckRange(int64_t Value) const {
    int64_t low = FMinRange, high = FMaxRange;
    // Both limits at 0 mean that none are set. As soon as one is not 0, both count, so a MinValue
    // of 10 with MaxValue left at 0 admits nothing. They can only narrow the type's range: on a
    // smallint, 0 to 100000 becomes 0 to 32767.
    if (FMinValue != 0 || FMaxValue != 0) {
        low = std::max<int64_t>(low, FMinValue);
        high = std::min<int64_t>(high, FMaxValue);
    }
    if (Value < low || Value > high)
        RangeError(std::to_string(Value), std::to_string(low), std::to_string(high));
}

void TIntegerField::SetAsLargeInt(int64_t Value) {
    // Has to come before the casts, which would silently wrap: 70000 cast to uint16_t is 4464.
    CheckRange(Value);
    switch (DataType()) {
    case ftSmallint: SetNative(int16_t(Value)); break;
    case ftWord: SetNative(uint16_t(Value)); break;
    default: SetNative(int32_t(Value)); break;
    }
}

// The cast loses nothing, because GetValue reads at most 32 bits for these types.
int32_t TIntegerField::AsInteger() const { return int32_t(AsLargeInt()); }

TVariant TIntegerField::Value() const {
    int64_t value;
    if (!GetValue(value))
        return TVariant::Null();
    // A word goes into the 32-bit variant along with the integers, since 65535 does not fit in
    // int16_t.
    return DataType() == ftSmallint ? TVariant(int16_t(value)) : TVariant(int32_t(value));
}

// ---- TLargeintField ----

TLargeintField::TLargeintField(TComponent* AOwner) : TWholeNumberField(AOwner, ftLargeint) {}

// Every int64_t fits the type, so only the user's limits are tested, and only when at least one of
// them is not 0.
void TLargeintField::CheckRange(int64_t Value) const {
    if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue))
        RangeError(std::to_string(Value), std::to_string(FMinValue), std::to_string(FMaxValue));
}

void TLargeintField::SetAsLargeInt(int64_t Value) {
    CheckRange(Value);
    SetNative(Value);
}

int32_t TLargeintField::AsInteger() const {
    const int64_t value = AsLargeInt();
    // The field holds 64 bits, so a value may be valid here and still not fit the result; it
    // raises rather than being cut.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        DatabaseError("Value of field '" + DisplayName() + "' is out of range: " + std::to_string(value));
    return int32_t(value);
}

TVariant TLargeintField::Value() const {
    int64_t value;
    return GetNative(value) ? TVariant(value) : TVariant::Null();
}


// ---- TFloatField, TCurrencyField ----

TFloatField::TFloatField(TComponent* AOwner) : TFloatField(AOwner, ftFloat) {}
TFloatField::TFloatField(TComponent* AOwner, TFieldType DataType) : TFixedSizeField(AOwner, DataType) {}
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner, ftCurrency) {}

void TFloatField::CheckRange(double Value) const {
    // Written as a negated "inside" test so that NaN is refused whenever limits are set. Without
    // limits nothing is tested.
    if ((FMinValue != 0 || FMaxValue != 0) && !(Value >= FMinValue && Value <= FMaxValue))
        RangeError(FloatToCanonicalStr(Value), FloatToCanonicalStr(FMinValue), FloatToCanonicalStr(FMaxValue));
}

double TFloatField::AsFloat() const {
    double value = 0;
    GetNative(value);
    return value;
}

// The central setter of the float family. The integer and text setters call it virtually, so they
// reach TBCDField's version on a BCD field.
void TFloatField::SetAsFloat(double Value) {
    CheckRange(Value);
    SetNative(Value);
}

int32_t TFloatField::AsInteger() const {
    const int64_t value = RoundHalfEven(AsFloat(), *this);
    // The rounded value is tested, not the stored one: 2147483647.4 still fits, but 2147483647.5
    // rounds to 2147483648 and raises.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        DatabaseError("Value of field '" + DisplayName() + "' is out of range: " + std::to_string(value));
    return int32_t(value);
}

void TFloatField::SetAsInteger(int32_t Value) { SetAsFloat(double(Value)); }
int64_t TFloatField::AsLargeInt() const { return RoundHalfEven(AsFloat(), *this); }
// A double holds whole numbers exactly only up to 2^53, so 9007199254740993 arrives as
// 9007199254740992.
void TFloatField::SetAsLargeInt(int64_t Value) { SetAsFloat(double(Value)); }

std::string TFloatField::AsString() const {
    double value;
    return GetNative(value) ? FloatToCanonicalStr(value) : std::string();
}

void TFloatField::SetAsString(std::string_view Value) {
    if (Value.empty()) {
        Clear();
        return;
    }
    double value;
    if (!TryStrToFloat(Value, value))
        DatabaseError("'" + std::string(Value) + "' is not a valid floating point value for field '" + DisplayName() +
                      "'");
    SetAsFloat(value);
}

TVariant TFloatField::Value() const {
    double value;
    return GetNative(value) ? TVariant(value) : TVariant::Null();
}

void TFloatField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsFloat(Value.AsDouble());
}

// The stored form is a plain double, as in TFloatField; the conversion to currency happens only
// for the variant.
TVariant TCurrencyField::Value() const {
    double value;
    return GetNative(value) ? TVariant(TCurrency::FromDouble(value)) : TVariant::Null();
}

// ---- TBCDField ----

TBCDField::TBCDField(TComponent* AOwner) : TFloatField(AOwner, ftBCD) {}

// Reads the 64-bit count of ten-thousandths directly, with no double in between: a stored 125000
// is 12.5.
TCurrency TBCDField::AsCurrency() const {
    TCurrency value;
    GetNative(value.Scaled);
    return value;
}

void TBCDField::SetAsCurrency(TCurrency Value) {
    // Only the comparison with the limits uses a double; the exact scaled integer is what gets
    // stored.
    CheckRange(Value.ToDouble());
    SetNative(Value.Scaled);
}

// Needed because the record holds a scaled integer, whose bits the inherited version would take
// for a double. The inherited AsInteger and AsLargeInt get their value from here.
double TBCDField::AsFloat() const {
    return AsCurrency().ToDouble();
}

void TBCDField::SetAsFloat(double Value) {
    TCurrency value;
    try {
        // A number the currency form cannot hold makes FromDouble throw; the handler reports it as
        // an invalid value of this field.
        value = TCurrency::FromDouble(Value);
    } catch (const EConvertError&) {
        InvalidValue(FloatToCanonicalStr(Value));
    }
    SetAsCurrency(value);
}

std::string TBCDField::AsString() const {
    int64_t scaled;
    if (!GetNative(scaled))
        return {};
    // The negation is done unsigned because the lowest int64_t has no positive counterpart; here
    // it correctly yields 2^63.
    const uint64_t magnitude = scaled < 0 ? 0 - uint64_t(scaled) : uint64_t(scaled);
    std::string text = std::to_string(magnitude / 10000);
    // Adding 10000 keeps the leading zeros: a remainder of 1 gives "10001" and then "0001". For
    // 125000 the whole part is 12 and the remainder 5000 gives "5000", which the loop trims to
    // "5", so the text is "12.5".
    std::string fraction = std::to_string(magnitude % 10000 + 10000).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    // The sign comes from the scaled value because the whole part may be 0: -5000 reads "-0.5".
    return scaled < 0 ? "-" + text : text;
}

namespace {

// "-12.5" -> -125000: a plain decimal of at most four decimals within the currency range.
bool TryDecimalToScaled(std::string_view Text, int64_t& Scaled) {
    // The sign is noted before it is stripped. Only one is removed, so the second minus in "--5"
    // fails as a non-digit.
    const bool negative = !Text.empty() && Text[0] == '-';
    if (!Text.empty() && (Text[0] == '-' || Text[0] == '+'))
        Text.remove_prefix(1);
    const size_t point = Text.find('.');
    const std::string_view whole = Text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : Text.substr(point + 1);
    // Refuses "", "-" and ".", which have no digits, but lets ".5" and "5." through. More than
    // four decimals cannot be kept exactly, so such texts are left to the caller's float path.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 4)
        return false;
    uint64_t magnitude = 0;
    // The negative side reaches one further than the positive one, as int64_t does.
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    auto append = [&](char c) {
        // Tests for overflow before multiplying: magnitude * 10 + digit stays within limit exactly
        // when magnitude <= (limit - digit) / 10. After 922337203685477580, a final 7 passes for
        // either sign and a final 8 only for a negative number. The digit tests come first so that
        // the subtraction works on 0 to 9.
        if (c < '0' || c > '9' || magnitude > (limit - uint64_t(c - '0')) / 10)
            return false;
        magnitude = magnitude * 10 + uint64_t(c - '0');
        return true;
    };
    for (const char c : whole)
        if (!append(c))
            return false;
    // Always appends four decimals, with zeros for the missing ones, which does the scaling:
    // "12.5" becomes 12, then 5, 0, 0, 0, giving 125000.
    for (size_t i = 0; i < 4; ++i)
        if (!append(i < fraction.size() ? fraction[i] : '0'))
            return false;
    Scaled = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

} // namespace

// Plain decimals go straight to the scaled integer and never become a double. Everything else,
// such as "1e3" or "1.23456", takes the inherited route, which also turns "" into NULL and raises
// for unreadable text. That route ends in this class's SetAsFloat, so the value is still stored in
// scaled form.
void TBCDField::SetAsString(std::string_view Value) {
    int64_t scaled;
    const std::string text = Trim(Value);
    if (TryDecimalToScaled(text, scaled))
        SetAsCurrency(TCurrency{scaled});
    else
        TFloatField::SetAsString(Value);
}

TVariant TBCDField::Value() const {
    int64_t scaled;
    return GetNative(scaled) ? TVariant(TCurrency{scaled}) : TVariant::Null();
}

// Asks the variant for a currency rather than a double, so the four decimals are not passed
// through binary floating point.
void TBCDField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsCurrency(Value.AsCurrency());
}

// ---- TBooleanField ----

TBooleanField::TBooleanField(TComponent* AOwner) : TFixedSizeField(AOwner, ftBoolean) {}

void TBooleanField::SetDisplayValues(const std::string& Value) {
    // Only the first ";" separates, so "a;b;c" gives "a" for True and "b;c" for False. Without
    // one, the whole text stands for True and the text for False is empty.
    const size_t split = Value.find(';');
    FTrueText = Value.substr(0, split);
    FFalseText = split == std::string::npos ? std::string() : Value.substr(split + 1);
    FDisplayValues = Value;
}

// Any value other than 0 reads as True, though SetAsBoolean writes only 1. NULL leaves the initial
// 0 and reads as False.
bool TBooleanField::AsBoolean() const {
    uint16_t value = 0;
    GetNative(value);
    return value != 0;
}

void TBooleanField::SetAsBoolean(bool Value) { SetNative(uint16_t(Value ? 1 : 0)); }

std::string TBooleanField::AsString() const {
    uint16_t value;
    if (!GetNative(value))
        return {};
    return value != 0 ? FTrueText : FFalseText;
}

void TBooleanField::SetAsString(std::string_view Value) {
    // Must precede the prefix tests, since an empty text is a prefix of both display texts and
    // would be stored as False.
    if (Value.empty()) {
        Clear();
        return;
    }
    // The input has to be a leading part of the display text, not the reverse: "f" and "FAL" match
    // "False", "Falsely" does not. False is tried first and wins when both match, so with "On;Off"
    // the input "O" stores False.
    if (StartsWithNoCase(FFalseText, Value))
        SetAsBoolean(false);
    else if (StartsWithNoCase(FTrueText, Value))
        SetAsBoolean(true);
    else
        DatabaseError("'" + std::string(Value) + "' is not a valid boolean value for field '" + DisplayName() + "'");
}

TVariant TBooleanField::Value() const {
    uint16_t value;
    return GetNative(value) ? TVariant(value != 0) : TVariant::Null();
}

void TBooleanField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsBoolean(Value.AsBoolean());
}

// ---- TDateTimeField, TDateField, TTimeField ----

TDateTimeField::TDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftDateTime) {}
TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType DataType) : TFixedSizeField(AOwner, DataType) {}
TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}

// AsString calls this virtually, so a date field shows only the day and a time field only the time
// of day.
std::string TDateTimeField::CanonicalText(TDateTime Value) const { return DateTimeToCanonicalStr(Value); }
std::string TDateField::CanonicalText(TDateTime Value) const { return DateToCanonicalStr(Value); }
std::string TTimeField::CanonicalText(TDateTime Value) const { return TimeToCanonicalStr(Value); }

bool TDateTimeField::ParseText(std::string_view Text, TDateTime& Value) const { return TryStrToDateTime(Text, Value); }

// A bare time is tried first; a full date and time is accepted as the second choice.
bool TTimeField::ParseText(std::string_view Text, TDateTime& Value) const {
    return TryStrToTime(Text, Value) || TryStrToDateTime(Text, Value);
}

TDateTime TDateTimeField::AsDateTime() const {
    TDateTime value = 0;
    // With false, the 8-byte buffer carries the TDateTime itself, also for date and time fields,
    // whose DataSize is only 4. SetAsDateTime has to pass the same flag.
    GetNative(value, false);
    return value;
}

void TDateTimeField::SetAsDateTime(TDateTime Value) {
    // Serves only to test the day; what is stored below is Value.
    TTimeStamp stamp;
    try {
        stamp = DateTimeToTimeStamp(Value);
    } catch (const EConvertError&) {
        // Turns a failed conversion into day 0, so that the check below reports it as an invalid
        // date of this field. A time field skips that check, as its date does not matter.
        stamp.Date = 0;
    }
    // Day 1 is 0001-01-01; a native date of 0 or less would read back as NULL.
    if (DataType() != ftTime && stamp.Date <= 0)
        DatabaseError(FloatToCanonicalStr(Value) + " is not a valid date for field '" + DisplayName() + "'");
    SetNative(Value, false);
}

double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double Value) { SetAsDateTime(Value); }

std::string TDateTimeField::AsString() const {
    TDateTime value;
    return GetNative(value, false) ? CanonicalText(value) : std::string();
}

void TDateTimeField::SetAsString(std::string_view Value) {
    if (Value.empty()) {
        Clear();
        return;
    }
    TDateTime value;
    if (!ParseText(Value, value))
        DatabaseError("'" + std::string(Value) + "' is not a valid date and time for field '" + DisplayName() + "'");
    // Going through SetAsDateTime subjects parsed texts to the same day check as values set
    // directly.
    SetAsDateTime(value);
}

TVariant TDateTimeField::Value() const {
    TDateTime value;
    return GetNative(value, false) ? TVariant::FromDateTime(value) : TVariant::Null();
}

void TDateTimeField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsDateTime(Value.AsDateTime());
}

// ---- TBytesField ----

TBytesField::TBytesField(TComponent* AOwner, int32_t Size) : TField(AOwner, ftBytes) { SetSize(Size); }

void TBytesField::CheckSize(int32_t Value) const {
    if (Value < 1 || Value > maxTextFieldSize)
        DatabaseError(Format("Invalid field size %d for field '%s'", {Value, DisplayName()}));
}

std::string TBytesField::AsString() const {
    // Unlike a string field, the result keeps its full length, zero bytes included, because zeros
    // are data here.
    std::string buffer(size_t(DataSize()), '\0');
    return GetData(buffer.data()) ? buffer : std::string();
}

void TBytesField::SetAsString(std::string_view Value) {
    std::string buffer(size_t(DataSize()), '\0');
    // A longer value is cut at the buffer's end, and a shorter one leaves the zeros behind it:
    // "AB" in a field of Size 4 is stored as 41 42 00 00.
    buffer.replace(0, std::min(Value.size(), buffer.size()), Value.substr(0, buffer.size()));
    SetData(buffer.data());
}

TVariant TBytesField::Value() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }

void TBytesField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsString(Value.AsString());
}

// ---- TBlobField, TMemoField, TGraphicField ----

TBlobField::TBlobField(TComponent* AOwner) : TBlobField(AOwner, ftBlob) {}
TBlobField::TBlobField(TComponent* AOwner, TFieldType DataType) : TField(AOwner, DataType) {
    // This constructor is public and takes any field type, so it has to turn away those that are
    // not BLOBs.
    if (DataType != ftBlob && DataType != ftMemo && DataType != ftGraphic && DataType != ftFmtMemo)
        DatabaseError(Format("Field type %d is no BLOB type", {int(DataType)}));
}
TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner, ftMemo) {}
TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner, ftGraphic) {}

// Size 0 is allowed here, unlike for string and byte fields, as a BLOB's length is not bound to
// Size.
void TBlobField::CheckSize(int32_t Value) const {
    if (Value < 0)
        DatabaseError(Format("Invalid field size %d for field '%s'", {Value, DisplayName()}));
}

// The single way to a BLOB's data. Writing to a read-only field is refused except while the
// dataset is in the dsSetKey state. The caller owns the stream, which is never null because a
// missing one raises. The const_cast is needed as CreateBlobStream takes a non-const field even
// for reading.
std::unique_ptr<TStream> TBlobField::OpenStream(TBlobStreamMode Mode) const {
    TFieldDataAccess& dataSet = CheckDataSet();
    if (Mode != bmRead && ReadOnly() && dataSet.State() != dsSetKey)
        DatabaseError("Field '" + DisplayName() + "' cannot be modified");
    std::unique_ptr<TStream> stream = dataSet.CreateBlobStream(const_cast<TBlobField*>(this), Mode);
    if (!stream)
        DatabaseError("Field '" + DisplayName() + "' has no BLOB stream");
    return stream;
}

int64_t TBlobField::BlobSize() const { return OpenStream(bmRead)->Size(); }

std::string TBlobField::AsString() const {
    std::unique_ptr<TStream> stream = OpenStream(bmRead);
    // Reading starts at the beginning, wherever the dataset left the position of the new stream.
    stream->SetPosition(0);
    return stream->ReadRest();
}

// The temporary stream lives until the end of the statement, so it is closed as soon as the bytes
// are written.
void TBlobField::SetAsString(std::string_view Value) { OpenStream(bmWrite)->WriteBuffer(Value); }

// Opens a write stream and drops it at once. With nothing written the value is left empty, which
// for a BLOB means NULL.
void TBlobField::Clear() { OpenStream(bmWrite); }

TVariant TBlobField::Value() const { return IsNull() ? TVariant::Null() : TVariant(AsString()); }

void TBlobField::SetValue(const TVariant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsString(Value.AsString());
}

// Copies by way of the source's text form, so any kind of field can be the source; a float field,
// for instance, arrives as its decimal text.
void TBlobField::Assign(const TField& Source) {
    if (Source.IsNull())
        Clear();
    else
        SetAsString(Source.AsString());
}

void TBlobField::LoadFromStream(TStream& Stream) { OpenStream(bmWrite)->CopyFrom(Stream, 0); }

void TBlobField::SaveToStream(TStream& Stream) const {
    std::unique_ptr<TStream> stream = OpenStream(bmRead);
    // The count 0 asks for the whole source stream, as in LoadFromStream.
    Stream.CopyFrom(*stream, 0);
}

// The file is read completely before the BLOB is opened for writing, so an exception while reading
// leaves the field as it was.
void TBlobField::LoadFromFile(const std::string& FileName) { SetAsString(ReadFileContents(FileName)); }

void TBlobField::SaveToFile(const std::string& FileName) const { ReplaceFileContents(FileName, AsString()); }

// ---- the class of a type ----

TField* CreateFieldOfType(TFieldType DataType, TComponent* Owner, int32_t Size) {
    // Size reaches only the string, wide string and byte fields, and it is always passed on, so
    // their constructors' default sizes do not apply here.
    switch (DataType) {
    case ftString: return new TStringField(Owner, Size);
    case ftWideString: return new TWideStringField(Owner, Size);
    case ftSmallint: return new TSmallintField(Owner);
    case ftInteger: return new TIntegerField(Owner);
    case ftWord: return new TWordField(Owner);
    case ftAutoInc: return new TAutoIncField(Owner);
    case ftLargeint: return new TLargeintField(Owner);
    case ftBoolean: return new TBooleanField(Owner);
    case ftFloat: return new TFloatField(Owner);
    case ftCurrency: return new TCurrencyField(Owner);
    case ftBCD:
        return new TBCDField(Owner);
    case ftDate: return new TDateField(Owner);
    case ftTime: return new TTimeField(Owner);
    case ftDateTime: return new TDateTimeField(Owner);
    case ftBytes: return new TBytesField(Owner, Size);
    case ftBlob: return new TBlobField(Owner);
    case ftMemo: return new TMemoField(Owner);
    // This type has no class of its own, so the general BLOB class is told which type it stands
    // for.
    case ftFmtMemo: return new TBlobField(Owner, ftFmtMemo);
    case ftGraphic: return new TGraphicField(Owner);
    default: DatabaseError(Format("Field type %d has no field class", {int(DataType)}));
    }
}

} // namespace zam
