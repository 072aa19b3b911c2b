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

inline TETblDataValue I(int32_t n) {
    TETblDataValue v;
    SetIntegerValue(v, n);
    return v;
}
inline TETblDataValue SI(int16_t n) {
    TETblDataValue v;
    SetSmallintValue(v, n);
    return v;
}
inline TETblDataValue W(uint16_t n) {
    TETblDataValue v;
    SetWordValue(v, n);
    return v;
}
inline TETblDataValue LI(int64_t n) {
    TETblDataValue v;
    SetLargeintValue(v, n);
    return v;
}
inline TETblDataValue AI(int32_t n) {
    TETblDataValue v = I(n);
    v.Retype(ftAutoInc);
    return v;
}
inline TETblDataValue B(bool b) {
    TETblDataValue v;
    SetBooleanValue(v, b);
    return v;
}
inline TETblDataValue F(double x) {
    TETblDataValue v;
    SetFloatValue(v, x);
    return v;
}
inline TETblDataValue C(double x) {
    TETblDataValue v;
    SetCurrencyValue(v, x);
    return v;
}
inline TETblDataValue S(const std::string& s) {
    TETblDataValue v;
    SetStringValue(v, s);
    return v;
}
inline TETblDataValue WS(const std::string& s) {
    TETblDataValue v;
    SetWideStringValue(v, Utf8ToUtf16(s));
    return v;
}
inline TETblDataValue D(int y, int m, int d) {
    TETblDataValue v;
    SetDateValue(v, EncodeDate(y, m, d));
    return v;
}
inline TETblDataValue T(int h, int n, int s, int ms = 0) {
    TETblDataValue v;
    SetTimeValue(v, EncodeTime(h, n, s, ms));
    return v;
}
inline TETblDataValue DT(int y, int m, int d, int h, int n, int s, int ms = 0) {
    TETblDataValue v;
    SetDateTimeValue(v, ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms)));
    return v;
}
inline TETblDataValue Null(TFieldType type = ftUnknown) {
    TETblDataValue v;
    v.SetNull(type);
    return v;
}
// Memo and BLOB values hold their bytes without a terminator.
inline TETblDataValue Bytes(TFieldType type, const std::string& bytes) {
    TETblDataValue v;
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
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i)
        values.push_back(Null(values[i].DataType()));
    values.push_back(Null());
    return values;
}

inline std::string Describe(const TETblDataValue& v) {
    const std::string type = FieldTypeName(v.DataType());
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
    default:
        return type + " '" + std::string(GetTextView(v)) + "'";
    }
}

} // namespace zam::sqltest
