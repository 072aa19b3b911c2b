/*
 * Orders two typed values against each other. CompareDataValues settles NULLs first, picks the one
 * type both operands are compared in, brings each operand to it and lets CompareAs order them by
 * that type's rules. The helpers keep no state and never change an operand, so a conversion works
 * on a copy. The order of the steps matters, because CompareAs reads the stored bytes without
 * testing for NULL.
 */
#include "engine/dataset/values/DataConversion.h"

#include "engine/dataset/values/DataTypes.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/storage/text/ETblStrFunc.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace zam {

namespace {

template <class T>
T StoredNumber(const TETblDataValue& Value) {
    // Copied out bytewise because the stored bytes need not be aligned for T. The value must hold
    // at least sizeof(T) bytes, so T has to match its type.
    T number{};
    std::memcpy(&number, Value.pData(), sizeof number);
    return number;
}

template <class T>
TETblCompareResult Order(T a, T b) {
    return a == b ? ecrEqual : (a > b ? ecrGreater : ecrLower);
}

TETblCompareResult OrderOf(int Difference) {
    return Difference == 0 ? ecrEqual : (Difference > 0 ? ecrGreater : ecrLower);
}

// The type two values compare in: a text against a date reads as a date.
TFieldType CompareType(TFieldType Type1, TFieldType Type2) {
    const auto isDate = [](TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; };
    // Tested ahead of the table, which would answer ftString and compare the date as text. A wide
    // string is left to the table: against a date both compare as wide texts.
    if (Type1 == ftString && isDate(Type2))
        return Type2;
    if (Type2 == ftString && isDate(Type1))
        return Type1;
    return GetCommonDataType(Type1, Type2);
}

TETblCompareResult CompareTexts(std::string_view a, std::string_view b, bool IgnoreCase, bool Partial) {
    if (Partial) {
        // The length of b caps the compare, so "abc" equals "ab".
        const int length = int(b.size());
        return OrderOf(IgnoreCase ? CompareAnsiStrLenNoCase(a, b, length) : CompareAnsiStrLen(a, b, length));
    }
    return OrderOf(IgnoreCase ? CompareAnsiStrNoCase(a, b) : CompareAnsiStr(a, b));
}

TETblCompareResult CompareWideTexts(std::u16string a, const std::u16string& b, bool IgnoreCase, bool Partial) {
    // a is this function's own copy and can be cut; a shorter a is compared whole.
    if (Partial && a.size() > b.size())
        a.resize(b.size());
    return OrderOf(IgnoreCase ? CompareWideStrNoCase(a, b) : CompareWideStr(a, b));
}

// Whole milliseconds since 0001-01-01 order date-times by time also before 1899-12-30,
// where the TDateTime's fraction counts the other way.
double RoundedMSecs(const TETblDataValue& Value) {
    // Parts of a millisecond do not count: 1000.2 and 1000.4 compare as equal.
    return std::nearbyint(StoredNumber<double>(Value));
}

TETblCompareResult CompareAs(TFieldType Type, const TETblDataValue& a, const TETblDataValue& b, bool IgnoreCase,
                             bool Partial) {
    switch (Type) {
    case ftString:
        return CompareTexts(GetTextView(a), GetTextView(b), IgnoreCase, Partial);
    case ftWideString:
        return CompareWideTexts(GetWideStringValue(a), GetWideStringValue(b), IgnoreCase, Partial);
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftWord:
        return Order(GetWidenedIntegerValue(a), GetWidenedIntegerValue(b));
    case ftTime:
        return Order(StoredNumber<int32_t>(a), StoredNumber<int32_t>(b));
    case ftBoolean:
        // Any nonzero byte is true, so 1 and 255 compare as equal.
        return Order(StoredNumber<uint8_t>(a) != 0, StoredNumber<uint8_t>(b) != 0);
    case ftFloat:
    case ftCurrency:
        return Order(StoredNumber<double>(a), StoredNumber<double>(b));
    case ftDate:
        // Day numbers below 1 count as day 1, so 0 and 1 compare as equal.
        return Order(std::max(StoredNumber<int32_t>(a), 1), std::max(StoredNumber<int32_t>(b), 1));
    case ftDateTime:
        return Order(RoundedMSecs(a), RoundedMSecs(b));
    default:
        throw ETblException(kNativeCompareNotSupported);
    }
}

// The value itself when it has the type, else a converted copy held in Holder.
const TETblDataValue& AsType(const TETblDataValue& Value, TFieldType Type, std::optional<TETblDataValue>& Holder,
                             const TFormatSettings& Settings) {
    if (Value.DataType() == Type)
        return Value;
    Holder = ConvertedDataValue(Value, Type, Settings);
    return *Holder;
}

} // namespace

TETblCompareResult CompareDataValues(const TETblDataValue& Value1, const TETblDataValue& Value2, bool IgnoreCase,
                                     bool PartialCompare, const TFormatSettings& Settings) {
    // Ahead of the type check, so that NULLs of types without a common type still get an answer.
    if (Value1.IsNull() || Value2.IsNull())
        return Value1.IsNull() ? (Value2.IsNull() ? ecrBothNull : ecrLeftNull) : ecrRightNull;
    const TFieldType type = CompareType(Value1.DataType(), Value2.DataType());
    if (type == ftUnknown)
        throw ETblException(kNativeInvalidTypeCast);
    // The converted copies live here because a and b may refer to them until the compare is done.
    // Both may be needed: a date against an integer compares as ftDateTime.
    std::optional<TETblDataValue> holder1, holder2;
    const TETblDataValue& a = AsType(Value1, type, holder1, Settings);
    const TETblDataValue& b = AsType(Value2, type, holder2, Settings);
    return CompareAs(type, a, b, IgnoreCase, PartialCompare);
}

} // namespace zam
