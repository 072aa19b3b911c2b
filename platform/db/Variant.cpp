/*
 * Conversions and comparison for a value whose type code, FType, tells which alternative of FValue
 * is held. The integer kinds and Currency share int64_t, Double and Date share double, and Empty
 * and Null both hold nothing, so the code and the alternative must be set together or std::get
 * throws. The narrower conversions build on the wider ones: AsInteger on AsInt64, AsCurrency and
 * AsDateTime on AsDouble, and each raises the error again under its own target type. Text is first
 * brought to UTF-8 by AsString and then parsed.
 */
#include "platform/db/Variant.h"

#include "platform/AsciiText.h"
#include "platform/NumberText.h"
#include "platform/WideText.h"

#include <cmath>
#include <limits>

namespace zam {

namespace {

// The platform rounds floats to integers half to even.
bool RoundToInt64(double value, int64_t& result) {
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(value);
    // The upper bound is exclusive because 2^63 is a double but one more than the largest int64_t;
    // the lower bound itself fits. NaN and infinities stop here too, as casting them would be
    // undefined.
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return false;
    result = int64_t(rounded);
    return true;
}

} // namespace

TCurrency TCurrency::FromDouble(double Value) {
    int64_t scaled;
    // Scaling comes before rounding: 1.23456 becomes 12345.6, then 12346, which stands for 1.2346.
    if (!RoundToInt64(Value * 10000.0, scaled))
        throw EConvertError("Currency value out of range: " + FloatToCanonicalStr(Value));
    return TCurrency{scaled};
}

TVariant::TVariant(bool Value) : FType(varBoolean), FValue(Value) {}
TVariant::TVariant(int16_t Value) : FType(varSmallint), FValue(int64_t(Value)) {}
TVariant::TVariant(uint16_t Value) : FType(varWord), FValue(int64_t(Value)) {}
TVariant::TVariant(int32_t Value) : FType(varInteger), FValue(int64_t(Value)) {}
TVariant::TVariant(int64_t Value) : FType(varInt64), FValue(Value) {}
TVariant::TVariant(double Value) : FType(varDouble), FValue(Value) {}
// Holds the ten-thousandths, so 1.5 is stored as 15000 and readers must divide.
TVariant::TVariant(TCurrency Value) : FType(varCurrency), FValue(Value.Scaled) {}
// Without this overload a character pointer would convert to bool. A null pointer gives an empty
// String, not a Null variant.
TVariant::TVariant(const char* Value) : FType(varString), FValue(std::string(Value ? Value : "")) {}
TVariant::TVariant(std::string Value) : FType(varString), FValue(std::move(Value)) {}
TVariant::TVariant(std::u16string Value) : FType(varOleStr), FValue(std::move(Value)) {}

void TVariant::AssignText(std::string_view Text) {
    // Assigning to the held string keeps its capacity; any other kind is replaced by a new string.
    if (std::string* held = FType == varString ? std::get_if<std::string>(&FValue) : nullptr)
        held->assign(Text);
    else
        FValue.emplace<std::string>(Text);
    FType = varString;
}

// Holds the same empty alternative as an unassigned variant; the type code alone tells them apart.
TVariant TVariant::Null() { return TVariant(varNull, std::monostate{}); }
TVariant TVariant::FromDateTime(TDateTime Value) { return TVariant(varDate, Value); }

// Copies of the variant share one constant vector, so copying an array does not copy its elements.
TVariant TVariant::Array(std::vector<TVariant> Items) {
    return TVariant(TVarType(varArray | varVariant), std::make_shared<const std::vector<TVariant>>(std::move(Items)));
}

std::string TVariant::TypeName(TVarType Type) {
    switch (Type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    // An array's code is 0x200C, which matches no case above, so the array bit decides.
    default: return (Type & varArray) ? "Array" : "Unknown";
    }
}

void TVariant::CastError(TVarType To) const {
    throw EVariantTypeCastError("Could not convert variant of type (" + TypeName(FType) + ") into type (" +
                                TypeName(To) + ")");
}

// Currency is left out although it also holds an int64_t: its integer is scaled and needs its own
// branch.
bool TVariant::IsIntegerKind() const {
    return FType == varSmallint || FType == varWord || FType == varInteger || FType == varInt64;
}

bool TVariant::IsFloatKind() const { return FType == varDouble || FType == varDate; }

bool TVariant::AsBoolean() const {
    if (FType == varEmpty)
        return false;
    if (FType == varBoolean)
        return std::get<bool>(FValue);
    // Currency needs no division here, since the scaled value is zero exactly when the amount is.
    if (IsIntegerKind() || FType == varCurrency)
        return std::get<int64_t>(FValue) != 0;
    if (IsFloatKind())
        return std::get<double>(FValue) != 0;
    if (IsTextKind()) {
        const std::string text = AsString();
        if (SameTextAscii(text, "True"))
            return true;
        if (SameTextAscii(text, "False"))
            return false;
        double number;
        // Numeric text follows the rule for numbers: "0" is False and "2.5" is True.
        if (TryStrToFloat(text, number))
            return number != 0;
    }
    CastError(varBoolean);
}

int64_t TVariant::AsInt64() const {
    if (FType == varEmpty)
        return 0;
    if (FType == varBoolean)
        return std::get<bool>(FValue) ? -1 : 0;
    if (IsIntegerKind())
        return std::get<int64_t>(FValue);
    int64_t result;
    // A Currency of 25000 is 2.5 and rounds to 2. When rounding fails, here or for a float,
    // control falls through to CastError.
    if (FType == varCurrency && RoundToInt64(double(std::get<int64_t>(FValue)) / 10000.0, result))
        return result;
    if (IsFloatKind() && RoundToInt64(std::get<double>(FValue), result))
        return result;
    if (IsTextKind()) {
        const std::string text = AsString();
        double number;
        // The integer parse goes first because a double cannot hold every integer above 2^53:
        // 9007199254740993 would come back as 9007199254740992.
        if (TryStrToInt64(text, result) || (TryStrToFloat(text, number) && RoundToInt64(number, result)))
            return result;
    }
    CastError(varInt64);
}

int32_t TVariant::AsInteger() const {
    int64_t value;
    try {
        value = AsInt64();
    } catch (const EVariantTypeCastError&) {
        // Raised again so that the message names Integer and not Int64.
        CastError(varInteger);
    }
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        CastError(varInteger);
    return int32_t(value);
}

double TVariant::AsDouble() const {
    if (FType == varEmpty)
        return 0;
    if (FType == varBoolean)
        return std::get<bool>(FValue) ? -1 : 0;
    if (IsIntegerKind())
        return double(std::get<int64_t>(FValue));
    if (FType == varCurrency)
        return double(std::get<int64_t>(FValue)) / 10000.0;
    if (IsFloatKind())
        return std::get<double>(FValue);
    if (IsTextKind()) {
        double number;
        if (TryStrToFloat(AsString(), number))
            return number;
    }
    CastError(varDouble);
}

TCurrency TVariant::AsCurrency() const {
    // Returned as held, without a detour through double that could lose digits of large amounts.
    if (FType == varCurrency)
        return TCurrency{std::get<int64_t>(FValue)};
    try {
        return TCurrency::FromDouble(AsDouble());
    } catch (const EConvertError&) {
        CastError(varCurrency);
    }
}

TDateTime TVariant::AsDateTime() const {
    if (IsTextKind()) {
        TDateTime value;
        if (TryStrToDateTime(AsString(), value))
            return value;
        // Text that is no date-time fails here and is not tried as a number.
        CastError(varDate);
    }
    try {
        return AsDouble();
    } catch (const EVariantTypeCastError&) {
        CastError(varDate);
    }
}

std::string TVariant::AsString() const {
    switch (FType) {
    case varEmpty: return "";
    case varBoolean: return std::get<bool>(FValue) ? "True" : "False";
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
        return std::to_string(std::get<int64_t>(FValue));
    case varCurrency: return FloatToCanonicalStr(double(std::get<int64_t>(FValue)) / 10000.0);
    case varDouble: return FloatToCanonicalStr(std::get<double>(FValue));
    case varDate: {
        const TDateTime value = std::get<double>(FValue);
        return DateTimeToTimeStamp(value).Time == 0 ? DateToCanonicalStr(value) : DateTimeToCanonicalStr(value);
    }
    case varString: return std::get<std::string>(FValue);
    case varOleStr: return Utf16ToUtf8(std::get<std::u16string>(FValue));
    // Null and arrays end here, which is why VarToStr tests for Null first.
    default: CastError(varString);
    }
}

std::u16string TVariant::AsWideString() const {
    if (FType == varOleStr)
        return std::get<std::u16string>(FValue);
    try {
        return Utf8ToUtf16(AsString());
    } catch (const EVariantTypeCastError&) {
        CastError(varOleStr);
    }
}

int32_t TVariant::ArrayCount() const {
    if (!IsArray())
        throw EVariantTypeCastError("Variant is not an array");
    return int32_t(std::get<TArray>(FValue)->size());
}

const TVariant& TVariant::operator[](int32_t Index) const {
    // A negative index is refused at once; otherwise ArrayCount raises for a variant that is no
    // array, so the std::get below finds one. The returned reference lives as long as some variant
    // shares the array.
    if (Index < 0 || Index >= ArrayCount())
        throw EVariantTypeCastError(Format("Variant array index %d out of bounds", {Index}));
    return (*std::get<TArray>(FValue))[size_t(Index)];
}

bool operator==(const TVariant& a, const TVariant& b) {
    // Settled before any conversion: Null and arrays would raise in one, and Empty would pass for
    // 0 or "".
    if (a.IsClear() || b.IsClear() || a.IsArray() || b.IsArray()) {
        if (a.FType != b.FType)
            return false;
        if (!a.IsArray())
            return true;
        const auto& x = *std::get<TVariant::TArray>(a.FValue);
        const auto& y = *std::get<TVariant::TArray>(b.FValue);
        // Compares the sizes, then the elements with this same operator, so nested arrays work.
        return x == y;
    }
    if (a.IsTextKind() && b.IsTextKind())
        return a.AsString() == b.AsString();
    // Text does not equal a number, even when it would convert: "1" differs from 1.
    if (a.IsTextKind() != b.IsTextKind())
        return false;
    // True converts to -1 but does not equal the number -1.
    if (a.FType == varBoolean || b.FType == varBoolean)
        return a.FType == b.FType && a.AsBoolean() == b.AsBoolean();
    // Compared as integers, because as doubles 2^53 and 2^53 + 1 would be equal.
    if (a.IsIntegerKind() && b.IsIntegerKind())
        return std::get<int64_t>(a.FValue) == std::get<int64_t>(b.FValue);
    if (a.FType == varCurrency && b.FType == varCurrency)
        return std::get<int64_t>(a.FValue) == std::get<int64_t>(b.FValue);
    // Mixed numeric kinds meet as doubles: Integer 2 equals a Currency held as 20000.
    return a.AsDouble() == b.AsDouble();
}

std::string VarToStr(const TVariant& Value) { return Value.IsNull() ? std::string() : Value.AsString(); }

TVariant VarArrayOf(std::vector<TVariant> Items) { return TVariant::Array(std::move(Items)); }

} // namespace zam
