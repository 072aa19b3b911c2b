// The platform's variant: one value of a few kinds, with the platform's type codes
// (read by callers that report an unsupported kind by its number) and conversions
// between the kinds. Null is a value ("no value"); Empty is an unassigned variant.
#pragma once

#include "platform/db/DateTime.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zam {

enum TVarType : uint16_t {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varSmallint = 0x0002,
    varInteger = 0x0003,
    varSingle = 0x0004,
    varDouble = 0x0005,
    varCurrency = 0x0006,
    varDate = 0x0007,
    varOleStr = 0x0008, // wide text
    varBoolean = 0x000B,
    varVariant = 0x000C,
    varShortInt = 0x0010,
    varByte = 0x0011,
    varWord = 0x0012,
    varLongWord = 0x0013,
    varInt64 = 0x0014,
    varString = 0x0100, // text (UTF-8)
    varArray = 0x2000,  // combined with varVariant: an array of variants
};

// Raised for a conversion between kinds that has no meaning ("Could not convert variant
// of type (Null) into type (Integer)").
class EVariantTypeCastError : public EConvertError {
public:
    using EConvertError::EConvertError;
};

// Currency: a fixed-point number with four decimals, held as ten-thousandths.
struct TCurrency {
    int64_t Scaled = 0;
    // Rounded to the nearest ten-thousandth; raises EConvertError outside the range.
    static TCurrency FromDouble(double Value);
    double ToDouble() const { return double(Scaled) / 10000.0; }
    friend bool operator==(TCurrency a, TCurrency b) { return a.Scaled == b.Scaled; }
};

class TVariant {
public:
    TVariant() = default; // Empty
    TVariant(bool Value);
    TVariant(int16_t Value);
    TVariant(uint16_t Value);
    TVariant(int32_t Value);
    TVariant(int64_t Value);
    TVariant(double Value);
    TVariant(TCurrency Value);
    TVariant(const char* Value);
    TVariant(std::string Value);
    TVariant(std::u16string Value);
    TVariant(const char16_t* Value) : TVariant(std::u16string(Value ? Value : u"")) {}
    static TVariant Null();
    static TVariant FromDateTime(TDateTime Value);
    // An array of variants with bounds 0 .. size - 1.
    static TVariant Array(std::vector<TVariant> Items);

    TVarType VarType() const { return FType; }
    bool IsEmpty() const { return FType == varEmpty; }
    bool IsNull() const { return FType == varNull; }
    bool IsArray() const { return FType == (varArray | varVariant); }
    // Empty or Null.
    bool IsClear() const { return IsEmpty() || IsNull(); }

    // Conversions. Empty reads as 0, False and ""; Null and arrays raise
    // EVariantTypeCastError, as does text that is not a number, Boolean or date.
    // Boolean True is -1 as a number; numbers are True when not 0.
    bool AsBoolean() const;
    int32_t AsInteger() const; // raises EVariantTypeCastError when out of range
    int64_t AsInt64() const;
    double AsDouble() const;
    TCurrency AsCurrency() const;
    TDateTime AsDateTime() const;
    // Numbers in decimal (floats in their shortest exact form), Booleans "True" and
    // "False", date-times as DateTimeToCanonicalStr without a midnight time.
    std::string AsString() const;
    std::u16string AsWideString() const;
    // The text a String variant holds, read without a copy; nullptr for any other kind.
    const std::string* HeldText() const {
        return FType == varString ? std::get_if<std::string>(&FValue) : nullptr;
    }
    // Becomes a String variant of Text, written into the room of the text it holds: a text
    // set again and again allocates only when it outgrows the last.
    void AssignText(std::string_view Text);

    // Arrays: the number of elements and one element (raises when not an array or out of bounds).
    int32_t ArrayCount() const;
    const TVariant& operator[](int32_t Index) const;

    // Same kind of value and same value; numbers of different kinds compare by value,
    // text and wide text by their characters. Null equals Null, Empty equals Empty.
    friend bool operator==(const TVariant& a, const TVariant& b);

    // The platform's name of a kind: "Empty", "Null", "Integer", "String", ...
    static std::string TypeName(TVarType Type);

private:
    using TArray = std::shared_ptr<const std::vector<TVariant>>;
    using TValue = std::variant<std::monostate, bool, int64_t, double, std::string, std::u16string, TArray>;

    TVariant(TVarType Type, TValue Value) : FType(Type), FValue(std::move(Value)) {}
    [[noreturn]] void CastError(TVarType To) const;
    bool IsIntegerKind() const;
    bool IsFloatKind() const;
    bool IsTextKind() const { return FType == varString || FType == varOleStr; }

    TVarType FType = varEmpty;
    TValue FValue;
};

// The text of a variant; Null and Empty give "".
std::string VarToStr(const TVariant& Value);
// An array of variants (the platform's VarArrayOf).
TVariant VarArrayOf(std::vector<TVariant> Items);

} // namespace zam
