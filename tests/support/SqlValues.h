// Typed values for tests: short makers and a one-line description ("Integer 5",
// "Float 3.5", "String 'ab'", "NULL SmallInt") to compare results against.
#pragma once

#include "engine/dataset/values/DataValue.h"
#include "platform/NumberText.h"
#include "platform/WideText.h"

#include <cstring>
#include <string>
#include <vector>

namespace zam::sqltest {

// A value as one of the engine's setters makes it.
template <class TSetter, class TArg>
TETblDataValue MadeBy(TSetter set, const TArg& arg) {
    TETblDataValue v;
    set(v, arg);
    return v;
}

inline TETblDataValue I(int32_t n) { return MadeBy(SetIntegerValue, n); }
inline TETblDataValue SI(int16_t n) { return MadeBy(SetSmallintValue, n); }
inline TETblDataValue W(uint16_t n) { return MadeBy(SetWordValue, n); }
inline TETblDataValue LI(int64_t n) { return MadeBy(SetLargeintValue, n); }
// AI(4) is built as I(4) and then retyped, so the number itself goes in through the Integer
// setter.
inline TETblDataValue AI(int32_t n) {
    TETblDataValue v = I(n);
    v.Retype(ftAutoInc);
    return v;
}
inline TETblDataValue B(bool b) { return MadeBy(SetBooleanValue, b); }
inline TETblDataValue F(double x) { return MadeBy(SetFloatValue, x); }
inline TETblDataValue C(double x) { return MadeBy(SetCurrencyValue, x); }
inline TETblDataValue S(const std::string& s) { return MadeBy(SetStringValue, s); }
// Takes UTF-8, as a test writes its literals, and stores UTF-16. Describe converts back, so
// expected texts can stay plain UTF-8.
inline TETblDataValue WS(const std::string& s) { return MadeBy(SetWideStringValue, Utf8ToUtf16(s)); }
inline TETblDataValue D(int y, int m, int d) { return MadeBy(SetDateValue, EncodeDate(y, m, d)); }
inline TETblDataValue T(int h, int n, int s, int ms = 0) { return MadeBy(SetTimeValue, EncodeTime(h, n, s, ms)); }
// Date and time are encoded separately and then joined; milliseconds left out count as 0.
inline TETblDataValue DT(int y, int m, int d, int h, int n, int s, int ms = 0) {
    return MadeBy(SetDateTimeValue, ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms)));
}
inline TETblDataValue Null(TFieldType type = ftUnknown) {
    TETblDataValue v;
    v.SetNull(type);
    return v;
}
// Memo and BLOB values hold their bytes without a terminator.
inline TETblDataValue Bytes(TFieldType type, const std::string& bytes) {
    TETblDataValue v;
    // The length comes from the string object and not from a terminator, so zero bytes inside the
    // content are copied like any others.
    std::memcpy(v.Allocate(type, int32_t(bytes.size())), bytes.data(), bytes.size());
    return v;
}

// One value of each type, then a NULL of each, then an untyped NULL.
inline std::vector<TETblDataValue> SamplesOfEachType() {
    std::vector<TETblDataValue> values = {
        S("7"),
        SI(-3),
        I(5),
        W(65535),
        B(true),
        F(2.5),
        C(1.25),
        D(2011, 7, 4),
        T(6, 0, 0),
        DT(2011, 7, 4, 13, 5, 9),
        AI(4),
        Bytes(ftMemo, "m"),
        Bytes(ftFmtMemo, "f"),
        WS("9"),
        LI(-6),
        Bytes(ftBlob, "b"),
    };
    // The count is taken before the loop because the loop appends to the same vector; a test
    // against values.size() would never end. The 16 samples get 16 typed NULLs, so the NULL
    // matching values[i] stands at i + 16, and the untyped one comes last, at index 32.
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i)
        values.push_back(Null(values[i].DataType()));
    values.push_back(Null());
    return values;
}

// Each result carries the type name as well as the value, so a comparison also catches a result of
// the wrong type: I(5) gives "Integer 5", which differs from the text for SI(5).
inline std::string Describe(const TETblDataValue& v) {
    const std::string type = FieldTypeName(v.DataType());
    // NULL is settled before the switch, so no getter is called on a value that holds nothing.
    if (v.IsNull())
        return "NULL " + type;
    switch (v.DataType()) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
        return type + " " + std::to_string(GetWidenedIntegerValue(v));
    case ftBoolean:
        return type + (GetBooleanValue(v) ? " true" : " false");
    case ftFloat:
    case ftCurrency:
        return type + " " + FloatToCanonicalStr(GetFloatValue(v));
    case ftDate:
        return type + " " + DateToCanonicalStr(GetDateTimeValue(v));
    case ftTime:
        return type + " " + TimeToCanonicalStr(GetDateTimeValue(v));
    case ftDateTime:
        return type + " " + DateTimeToCanonicalStr(GetDateTimeValue(v));
    case ftWideString:
        return type + " '" + Utf16ToUtf8(GetWideStringValue(v)) + "'";
    // Strings, memos and BLOBs end up here. Their bytes are put between quotes without escaping,
    // so S("a'b") gives String 'a'b'.
    default:
        return type + " '" + std::string(GetTextView(v)) + "'";
    }
}

} // namespace zam::sqltest
