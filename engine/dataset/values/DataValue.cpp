/*
 * Holds one typed value as raw bytes plus type, size and NULL flag, and converts those bytes to
 * and from C++ numbers, text, dates and variants. Setters go through Allocate, which gives a fresh
 * zero-filled buffer owned by FOwned; Link points FData at the caller's memory instead and leaves
 * FOwned empty. Typed getters check type and NULL first and then copy the bytes out. Whoever
 * changes the state code has to keep FData, FOwned and FIsDataLinked in step, since Clear frees
 * only what FOwned holds.
 */
#include "engine/dataset/values/DataValue.h"

#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/MathErrors.h"
#include "platform/NumberText.h"
#include "platform/WideText.h"

#include <cmath>
#include <cstring>

namespace zam {

TETblDataValue::TETblDataValue(const TETblDataValue& Source) {
    *this = Source;
}

TETblDataValue& TETblDataValue::operator=(const TETblDataValue& Source) {
    if (this == &Source)
        return *this;
    // The bytes are duplicated before any member changes, so a failed allocation leaves this value
    // as it was, and a Source linked to this value's own buffer is still read before that buffer
    // is freed.
    std::unique_ptr<uint8_t[]> copy;
    if (Source.FData) {
        copy = std::make_unique<uint8_t[]>(size_t(Source.FDataSize));
        std::memcpy(copy.get(), Source.FData, size_t(Source.FDataSize));
    }
    FOwned = std::move(copy);
    FData = FOwned.get();
    FDataType = Source.FDataType;
    FDataSize = Source.FDataSize;
    FIsNull = Source.FIsNull;
    // The result owns its bytes even when Source was only linked, so it outlives the record buffer
    // Source pointed into.
    FIsDataLinked = false;
    return *this;
}

TETblDataValue::TETblDataValue(TETblDataValue&& Source) noexcept {
    *this = std::move(Source);
}

TETblDataValue& TETblDataValue::operator=(TETblDataValue&& Source) noexcept {
    if (this == &Source)
        return *this;
    FOwned = std::move(Source.FOwned);
    // Moving a unique_ptr keeps the buffer's address, so the raw pointer stays right for an owned
    // buffer as well as for a link.
    FData = Source.FData;
    FDataType = Source.FDataType;
    FDataSize = Source.FDataSize;
    FIsNull = Source.FIsNull;
    FIsDataLinked = Source.FIsDataLinked;
    Source.FData = nullptr;
    // Source ends as an untyped NULL and can be filled again.
    Source.Clear();
    return *this;
}

void TETblDataValue::Clear() noexcept {
    // Linked memory is never in FOwned, so dropping a link frees nothing.
    FOwned.reset();
    FData = nullptr;
    FDataType = ftUnknown;
    FDataSize = 0;
    FIsNull = true;
    FIsDataLinked = false;
}

void TETblDataValue::SetNull(TFieldType Type) noexcept {
    Clear();
    FDataType = Type;
}

uint8_t* TETblDataValue::Allocate(TFieldType Type, int32_t Size) {
    // Allocated before Clear: if memory runs out, the old value survives. The zero fill is relied
    // on by the text setters for their terminator and by dates and times for their unused upper 4
    // bytes.
    auto buffer = std::make_unique<uint8_t[]>(size_t(Size > 0 ? Size : 0)); // zero-filled
    Clear();
    FOwned = std::move(buffer);
    FData = FOwned.get();
    FDataType = Type;
    FDataSize = Size;
    FIsNull = false;
    return FData;
}

void TETblDataValue::Link(TFieldType Type, uint8_t* Data, int32_t Size, bool IsNull) noexcept {
    // Frees the buffer held so far, so Data must not point into this value's own buffer.
    Clear();
    FData = Data;
    FDataType = Type;
    FDataSize = Size;
    FIsNull = IsNull;
    FIsDataLinked = Data != nullptr;
}

namespace {

template <class T>
void StoreNumber(TETblDataValue& Value, TFieldType Type, int32_t Size, T Number) {
    // Size may exceed the number's width but must not be below it: a date passes 8 for a 4-byte
    // day number.
    std::memcpy(Value.Allocate(Type, Size), &Number, sizeof Number);
}

template <class T>
T ReadNumber(const TETblDataValue& Value) {
    T number{};
    // A missing or too short buffer reads as zero instead of running past its end. The memcpy also
    // allows for linked bytes that are not aligned for T.
    if (Value.pData() && size_t(Value.DataSize()) >= sizeof number)
        std::memcpy(&number, Value.pData(), sizeof number);
    return number;
}

template <class T>
T ReadChecked(const TETblDataValue& Value, bool TypeFits, int Native) {
    // Native is the caller's own error code, so a wrong type and a NULL are reported alike, each
    // getter under its own number.
    if (!TypeFits || Value.IsNull())
        throw ETblException(Native);
    return ReadNumber<T>(Value);
}

// The TDateTime of a day number and the milliseconds of that day: before 1899-12-30 the
// time still counts forward from midnight.
TDateTime DateTimeOfStamp(int64_t Day, int64_t MSecs) {
    // The time fraction takes the sign of the day. 06:00 on 1899-12-29 is day -1 with 21600000 ms,
    // giving -1 - 0.25 = -1.25.
    const int64_t days = Day - DateDelta;
    return double(days) + double(days >= 0 ? MSecs : -MSecs) / MSecsPerDay;
}

TDateTime DateTimeOfMSecs(double Stored) {
    const int64_t total = TruncToInt64Checked(std::nearbyint(Stored));
    int64_t day = total / MSecsPerDay;
    int64_t msecs = total % MSecsPerDay;
    // C++ division truncates towards zero, so a negative total leaves a negative remainder. A
    // total of -1 gives day 0 and -1 ms, corrected here to day -1 and 86399999 ms.
    if (msecs < 0) {
        msecs += MSecsPerDay;
        --day;
    }
    return DateTimeOfStamp(day, msecs);
}

} // namespace

void InitDataValue(TETblDataValue& Value) noexcept {
    Value.Clear();
}
void ClearDataValue(TETblDataValue& Value) noexcept {
    Value.Clear();
}
void AssignDataValue(const TETblDataValue& Source, TETblDataValue& Dest) {
    Dest = Source;
}
void SetNullValue(TETblDataValue& Value, TFieldType DataType) noexcept {
    Value.SetNull(DataType);
}

void SetIntegerValue(TETblDataValue& Value, int32_t Number) {
    StoreNumber(Value, ftInteger, 4, Number);
}
void SetSmallintValue(TETblDataValue& Value, int16_t Number) {
    StoreNumber(Value, ftSmallint, 2, Number);
}
void SetWordValue(TETblDataValue& Value, uint16_t Number) {
    StoreNumber(Value, ftWord, 2, Number);
}
void SetLargeintValue(TETblDataValue& Value, int64_t Number) {
    StoreNumber(Value, ftLargeint, 8, Number);
}
void SetBooleanValue(TETblDataValue& Value, bool Flag) {
    StoreNumber(Value, ftBoolean, 1, uint8_t(Flag ? 1 : 0));
}
void SetFloatValue(TETblDataValue& Value, double Number) {
    StoreNumber(Value, ftFloat, 8, Number);
}
void SetCurrencyValue(TETblDataValue& Value, double Number) {
    StoreNumber(Value, ftCurrency, 8, Number);
}

void SetDateValue(TETblDataValue& Value, TDateTime DateTime) {
    // The conversion runs before StoreNumber allocates, so when it raises, Value keeps its old
    // content. The time of day is dropped.
    StoreNumber(Value, ftDate, 8, DateTimeToTimeStamp(DateTime).Date);
}

void SetTimeValue(TETblDataValue& Value, TDateTime DateTime) {
    StoreNumber(Value, ftTime, 8, DateTimeToTimeStamp(DateTime).Time);
}

void SetDateTimeValue(TETblDataValue& Value, TDateTime DateTime) {
    const TTimeStamp stamp = DateTimeToTimeStamp(DateTime);
    // The day is made a double before the multiplication, as the product far exceeds 32 bits. Day
    // 2 at 00:00:01 is stored as 2 x 86400000 + 1000 = 172801000.
    StoreNumber(Value, ftDateTime, 8, double(stamp.Date) * MSecsPerDay + stamp.Time);
}

void SetStringValue(TETblDataValue& Value, std::string_view Text) {
    if (Text.empty()) {
        Value.SetNull(ftString);
        return;
    }
    // One byte more than the text is allocated and left zero as the terminator: "abc" takes 4
    // bytes. Text must not view Value's own buffer, which Allocate frees before the copy.
    std::memcpy(Value.Allocate(ftString, int32_t(Text.size() + 1)), Text.data(), Text.size());
}

void SetWideStringValue(TETblDataValue& Value, std::u16string_view Text) {
    if (Text.empty()) {
        Value.SetNull(ftWideString);
        return;
    }
    const size_t bytes = Text.size() * sizeof(char16_t);
    // The size is in bytes, not characters: two UTF-16 units take 4 bytes plus 2 for the
    // terminator.
    std::memcpy(Value.Allocate(ftWideString, int32_t(bytes + sizeof(char16_t))), Text.data(), bytes);
}

int32_t GetIntegerValue(const TETblDataValue& Value) {
    const TFieldType type = Value.DataType();
    return ReadChecked<int32_t>(Value, type == ftInteger || type == ftAutoInc, kNativeNotInteger);
}

int16_t GetSmallintValue(const TETblDataValue& Value) {
    return ReadChecked<int16_t>(Value, Value.DataType() == ftSmallint, kNativeNotSmallint);
}

uint16_t GetWordValue(const TETblDataValue& Value) {
    return ReadChecked<uint16_t>(Value, Value.DataType() == ftWord, kNativeNotWord);
}

int64_t GetLargeintValue(const TETblDataValue& Value) {
    return ReadChecked<int64_t>(Value, Value.DataType() == ftLargeint, kNativeNotLargeint);
}

bool GetBooleanValue(const TETblDataValue& Value) {
    return ReadChecked<uint8_t>(Value, Value.DataType() == ftBoolean, kNativeNotBoolean) != 0;
}

double GetFloatValue(const TETblDataValue& Value) {
    const TFieldType type = Value.DataType();
    return ReadChecked<double>(Value, type == ftFloat || type == ftCurrency, kNativeNotFloat);
}

TDateTime GetDateTimeValue(const TETblDataValue& Value) {
    if (Value.IsNull())
        throw ETblException(kNativeNotDateTime);
    switch (Value.DataType()) {
    case ftDate:
        return DateTimeOfStamp(ReadNumber<int32_t>(Value), 0);
    case ftTime:
        // The fraction of a day alone: 43200000 ms gives 0.5, noon on day zero of TDateTime.
        return double(ReadNumber<int32_t>(Value)) / MSecsPerDay;
    case ftDateTime:
        return DateTimeOfMSecs(ReadNumber<double>(Value));
    default:
        throw ETblException(kNativeNotDateTime);
    }
}

std::string GetStringValue(const TETblDataValue& Value, const TFormatSettings& Settings) {
    if (Value.IsNull())
        return {};
    switch (Value.DataType()) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
        return std::string(GetTextView(Value));
    case ftInteger:
        return std::to_string(ReadNumber<int32_t>(Value));
    case ftFloat:
        return FloatToStr(ReadNumber<double>(Value), Settings);
    default:
        return {};
    }
}

std::u16string GetWideStringValue(const TETblDataValue& Value) {
    if (Value.IsNull() || !Value.pData())
        return {};
    // The type is not checked; the bytes are taken as UTF-16 units whatever DataType says. The
    // whole buffer is copied first and then cut at the first zero unit, or kept whole when there
    // is none.
    const size_t units = size_t(Value.DataSize()) / sizeof(char16_t);
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), Value.pData(), units * sizeof(char16_t));
    return text.substr(0, text.find(u'\0'));
}

std::string_view GetTextView(const TETblDataValue& Value) {
    if (Value.IsNull() || !Value.pData())
        return {};
    const char* text = reinterpret_cast<const char*>(Value.pData());
    // The search is bounded by DataSize, so text filling its buffer without a terminator is
    // returned whole. The view shares the value's bytes and is valid only until they are changed
    // or freed.
    const void* zero = std::memchr(text, 0, size_t(Value.DataSize()));
    return std::string_view(text, zero ? size_t(static_cast<const char*>(zero) - text) : size_t(Value.DataSize()));
}

int64_t GetWidenedIntegerValue(const TETblDataValue& Value) {
    if (Value.IsNull())
        throw ETblException(kNativeNotInteger);
    // Puts integers of different widths on one scale, which the hash join uses to match a key of
    // one integer type with another. An ftWord of 65535 stays 65535 and does not become -1.
    switch (Value.DataType()) {
    case ftSmallint:
        return ReadNumber<int16_t>(Value);
    case ftWord:
        return ReadNumber<uint16_t>(Value);
    case ftInteger:
    case ftAutoInc:
        return ReadNumber<int32_t>(Value);
    case ftLargeint:
        return ReadNumber<int64_t>(Value);
    default:
        throw ETblException(kNativeNotInteger);
    }
}

TVariant DataValueToVariant(const TETblDataValue& Value) {
    if (Value.IsNull())
        return TVariant::Null();
    switch (Value.DataType()) {
    case ftString:
        return TVariant(GetStringValue(Value));
    case ftSmallint:
        return TVariant(ReadNumber<int16_t>(Value));
    case ftInteger:
    case ftAutoInc:
        return TVariant(ReadNumber<int32_t>(Value));
    case ftWord:
        return TVariant(ReadNumber<uint16_t>(Value));
    case ftBoolean:
        return TVariant(ReadNumber<uint8_t>(Value) != 0);
    case ftFloat:
    case ftCurrency:
        return TVariant(ReadNumber<double>(Value));
    case ftDate:
    case ftTime:
    case ftDateTime:
        // The three date types share GetDateTimeValue, which undoes their different storage; a raw
        // read would hand out day numbers or milliseconds.
        return TVariant::FromDateTime(GetDateTimeValue(Value));
    case ftWideString:
        return TVariant(GetWideStringValue(Value));
    case ftLargeint:
        return TVariant(ReadNumber<int64_t>(Value));
    default:
        return TVariant::Null();
    }
}

} // namespace zam
