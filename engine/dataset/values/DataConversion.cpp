/*
 * Turns a typed value into another field type, in place or as a copy. ConvertDataValue deals
 * itself with NULLs and with pairs whose bytes can stay as they are, and hands the rest to
 * Convert. That runs a TConversion, which dispatches on the source type; the method for that
 * source then picks the result by the target type. A pair without a rule shows only in the type of
 * the result, so Convert compares that type with the one asked for. Conversion and math errors
 * become engine errors there too.
 */
#include "engine/dataset/values/DataConversion.h"

#include "engine/dataset/values/DataTypes.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/AsciiText.h"
#include "platform/MathErrors.h"
#include "platform/NumberText.h"
#include "platform/WideText.h"

#include <algorithm>

namespace zam {

namespace {

bool IsMemoType(TFieldType Type) {
    return Type == ftMemo || Type == ftFmtMemo;
}
bool IsDateType(TFieldType Type) {
    return Type == ftDate || Type == ftTime || Type == ftDateTime;
}

// One conversion from a source value to a target type. The result's type differs from
// the target when the pair has no conversion.
class TConversion {
public:
    TConversion(TFieldType Target, const TFormatSettings& Settings) : FTarget(Target), FSettings(Settings) {}

    TETblDataValue From(const TETblDataValue& Source) {
        // Handing back the source is the sign for no conversion: its type is not the target, and
        // Convert raises on that.
        if (!HasRule(Source.DataType()))
            return Source;
        switch (Source.DataType()) {
        case ftString:
            return FromText(std::string(GetTextView(Source)), Source);
        case ftWideString:
            return FromWideText(GetWideStringValue(Source));
        case ftMemo:
        case ftFmtMemo:
            return FromMemo(Source);
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftLargeint:
            return FromInteger(Source);
        case ftBoolean:
            return FromBoolean(GetBooleanValue(Source));
        case ftFloat:
        case ftCurrency:
            return FromFloat(GetFloatValue(Source), Source.DataType() == ftCurrency);
        case ftDate:
        case ftDateTime:
        case ftTime:
            // The flag is needed because a plain TDateTime no longer tells a time of day from a
            // date-time.
            return FromDateTime(GetDateTimeValue(Source), Source.DataType() == ftTime);
        default:
            return Source;
        }
    }

private:
    bool HasRule(TFieldType Source) const {
        // A memo target turns every source but the two text types away here. For the other targets
        // the source is not looked at, as From's default case returns a type it does not know
        // unchanged.
        if (IsMemoType(FTarget))
            return Source == ftString || Source == ftWideString;
        return FTarget == ftString || FTarget == ftWideString || FTarget == ftBoolean || FTarget == ftFloat ||
               FTarget == ftCurrency || IsDateType(FTarget) || IsIntegerFieldType(FTarget);
    }

    TETblDataValue FromText(const std::string& Text, const TETblDataValue& Source) {
        switch (FTarget) {
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftLargeint:
            return Integer(StrToInt(Text));
        case ftBoolean:
            // Only the word true, in upper or lower case, gives true; any other text, such as "1"
            // or "yes", gives false without an error.
            return Boolean(SameTextAscii(Text, "true"));
        case ftFloat:
        case ftCurrency:
            return Float(StrToFloat(Text, FSettings));
        case ftDate:
            return DateTime(StrToDate(Text, FSettings));
        case ftTime:
            return DateTime(StrToTime(Text, FSettings));
        case ftDateTime:
            return DateTime(StrToDateTime(Text, FSettings));
        case ftMemo:
        case ftFmtMemo:
            return Retyped(Source);
        case ftWideString:
            return WideText(Utf8ToUtf16(Text));
        default:
            return Source;
        }
    }

    TETblDataValue FromWideText(const std::u16string& Text) {
        // Narrowed to UTF-8 first, so that a wide text goes through the same parsers as a narrow
        // one: "12" gives the same integer from either.
        TETblDataValue narrowed;
        SetStringValue(narrowed, Utf16ToUtf8(Text));
        if (FTarget == ftString || IsMemoType(FTarget))
            return narrowed;
        return FromText(std::string(GetTextView(narrowed)), narrowed);
    }

    TETblDataValue FromMemo(const TETblDataValue& Source) {
        if (FTarget == ftWideString)
            return WideText(Utf8ToUtf16(GetTextView(Source)));
        // Text is all a memo converts to. For a number or date target the source goes back
        // unchanged, and Convert raises kNativeConvertResultType.
        if (FTarget != ftString)
            return Source;
        TETblDataValue text;
        uint8_t* bytes = text.Allocate(ftString, Source.DataSize() + 1);
        std::copy_n(Source.pData(), Source.DataSize(), bytes);
        return text;
    }

    TETblDataValue FromInteger(const TETblDataValue& Source) {
        const int64_t number = GetWidenedIntegerValue(Source);
        switch (FTarget) {
        case ftString:
            return Text(std::to_string(number));
        case ftWideString:
            return WideText(Utf8ToUtf16(std::to_string(number)));
        case ftAutoInc:
            return Source.DataType() == ftInteger ? Retyped(Source) : Integer(number);
        case ftBoolean:
            return Boolean(number != 0);
        case ftFloat:
        case ftCurrency:
            return Float(double(number));
        case ftDate:
        case ftTime:
        case ftDateTime:
            // The number counts whole days, so a date-time made from it has no time of day.
            return DateTime(double(number));
        default:
            return Integer(number);
        }
    }

    TETblDataValue FromBoolean(bool Flag) {
        switch (FTarget) {
        case ftString:
        case ftWideString:
            return TextOf(Flag ? "true" : "false");
        case ftFloat:
            return Float(Flag ? 1.0 : 0.0);
        case ftCurrency:
        case ftDate:
        case ftTime:
        case ftDateTime:
            // Convert catches this and reports kNativeConvertFailed, not the error for a pair
            // without a rule.
            throw EConvertError("A Boolean has no " + FieldTypeToString(FTarget) + " value");
        default:
            return Integer(Flag ? 1 : 0);
        }
    }

    TETblDataValue FromFloat(double Number, bool IsCurrency) {
        switch (FTarget) {
        case ftString:
        case ftWideString:
            return TextOf(FloatToStr(Number, FSettings));
        case ftBoolean:
            return Boolean(Number != 0);
        case ftFloat:
        case ftCurrency:
            return Float(Number);
        case ftDate:
        case ftTime:
        case ftDateTime:
            // A currency and a float both arrive here as a double, but only the float may be read
            // as a day count. The common-type table likewise has no common type for a currency and
            // a date.
            if (IsCurrency)
                throw EConvertError("A Currency has no " + FieldTypeToString(FTarget) + " value");
            return DateTime(Number);
        default:
            return Integer(RoundToInt64Checked(Number));
        }
    }

    // A time of day has no date part: it gives day 0 as a date and 0 as a number.
    TETblDataValue FromDateTime(TDateTime Value, bool TimeOfDay) {
        switch (FTarget) {
        case ftString:
        case ftWideString:
            return TextOf(TimeOfDay ? TimeToStr(Value, FSettings) : DateTimeToStr(Value, FSettings));
        case ftBoolean:
            // False only for the value 0, so midnight as a time of day is false as well.
            return Boolean(Value != 0);
        case ftFloat:
        case ftCurrency:
            // A floating-point target gets the value with its fraction, for a time of day too,
            // such as 0.25 for 06:00; the plain 0 is for the integer targets.
            return Float(Value);
        case ftDate:
            return DateTime(TimeOfDay ? 0 : Value);
        case ftTime:
        case ftDateTime:
            return DateTime(Value);
        default:
            return Integer(TimeOfDay ? 0 : RoundToInt64Checked(Value));
        }
    }

    // The target's text type: a string, or a wide string.
    TETblDataValue TextOf(const std::string& Value) const {
        return FTarget == ftWideString ? WideText(Utf8ToUtf16(Value)) : Text(Value);
    }

    // The target's integer type, cut to its width; any other target keeps ftInteger.
    TETblDataValue Integer(int64_t Number) const {
        TETblDataValue result;
        switch (FTarget) {
        case ftSmallint:
            // The low 16 bits are kept and read as signed: 40000 becomes -25536, and 70000 becomes
            // 4464.
            SetSmallintValue(result, int16_t(uint16_t(Number)));
            break;
        case ftWord:
            // Without a sign the same cut turns -1 into 65535.
            SetWordValue(result, uint16_t(Number));
            break;
        case ftLargeint:
            SetLargeintValue(result, Number);
            break;
        default:
            // Going through the unsigned type takes the low 32 bits: 4294967301 becomes 5.
            SetIntegerValue(result, int32_t(uint32_t(Number)));
            break;
        }
        return result;
    }

    TETblDataValue Float(double Number) const {
        TETblDataValue result;
        if (FTarget == ftCurrency)
            SetCurrencyValue(result, Number);
        else
            SetFloatValue(result, Number);
        return result;
    }

    TETblDataValue DateTime(TDateTime Value) const {
        TETblDataValue result;
        if (FTarget == ftDate)
            SetDateValue(result, Value);
        else if (FTarget == ftTime)
            SetTimeValue(result, Value);
        else
            SetDateTimeValue(result, Value);
        return result;
    }

    static TETblDataValue Boolean(bool Flag) {
        TETblDataValue result;
        SetBooleanValue(result, Flag);
        return result;
    }

    static TETblDataValue Text(const std::string& Text) {
        TETblDataValue result;
        SetStringValue(result, Text);
        return result;
    }

    static TETblDataValue WideText(const std::u16string& Text) {
        TETblDataValue result;
        SetWideStringValue(result, Text);
        return result;
    }

    // Copies the value and changes only its type, not its bytes, so it suits only types that are
    // stored alike, such as ftInteger and ftAutoInc.
    TETblDataValue Retyped(const TETblDataValue& Source) const {
        TETblDataValue result = Source;
        result.Retype(FTarget);
        return result;
    }

    TFieldType FTarget;
    // A reference, so the settings must outlive the object; Convert uses it as a temporary within
    // one statement.
    const TFormatSettings& FSettings;
};

[[noreturn]] void RaiseConvertError(int Native, TFieldType From, TFieldType To) {
    // The two type names become arguments of the error; a type without an entry in kTypeNames,
    // such as ftMemo, appears as "unknown".
    throw ETblException(Native, nullptr, {FieldTypeToString(From), FieldTypeToString(To)});
}

TETblDataValue Convert(const TETblDataValue& Value, TFieldType NewType, const TFormatSettings& Settings) {
    TETblDataValue result;
    try {
        result = TConversion(NewType, Settings).From(Value);
    } catch (const EConvertError&) {
        RaiseConvertError(kNativeConvertFailed, Value.DataType(), NewType);
    } catch (const EMathError&) {
        RaiseConvertError(kNativeConvertFailed, Value.DataType(), NewType);
    }
    // Finds a pair without a rule: a memo asked for as an integer comes back as a memo. The error
    // names the type that came back, not the one Value had.
    if (result.DataType() != NewType)
        RaiseConvertError(kNativeConvertResultType, result.DataType(), NewType);
    return result;
}

bool NeedsNoConversion(const TETblDataValue& Value, TFieldType NewType) {
    // The two memo types count as the same: the value keeps the one it has, even when the other
    // was asked for.
    return Value.DataType() == NewType || (IsMemoType(Value.DataType()) && IsMemoType(NewType));
}

} // namespace

void ConvertDataValue(TETblDataValue& Value, TFieldType NewType, const TFormatSettings& Settings) {
    // Ahead of everything else, since a NULL has no value to convert; it takes the new type even
    // where the pair has no conversion.
    if (Value.IsNull()) {
        Value.SetNull(NewType);
        return;
    }
    // A text taken as a memo and an integer as an auto-increment value keep their bytes, as
    // their conversion would copy them: only the type changes, in place.
    const TFieldType type = Value.DataType();
    if ((type == ftString && IsMemoType(NewType)) || (type == ftInteger && NewType == ftAutoInc)) {
        Value.Retype(NewType);
        return;
    }
    // Value is assigned only after Convert has returned, so an error raised there leaves it whole.
    if (!NeedsNoConversion(Value, NewType))
        Value = Convert(Value, NewType, Settings);
}

TETblDataValue ConvertedDataValue(const TETblDataValue& Value, TFieldType NewType, const TFormatSettings& Settings) {
    TETblDataValue copy = Value;
    ConvertDataValue(copy, NewType, Settings);
    return copy;
}

} // namespace zam
