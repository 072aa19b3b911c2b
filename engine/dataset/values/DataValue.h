// One typed value of the SQL engine: every constant, field value, intermediate result
// and parameter an expression handles, and the exchange format with the datasets.
//
// Storage by type: text is zero-terminated (UTF-8, or UTF-16LE for ftWideString, size in
// bytes with the terminator); integers, Booleans and doubles in their native width; a
// date is its day number (0001-01-01 is day 1) and a time its milliseconds since midnight,
// each in the first 4 of 8 bytes; a date-time is the double day number x 86400000 +
// milliseconds of the day; BLOB types hold their raw bytes. An empty text is NULL.
#pragma once

#include "platform/FieldTypes.h"
#include "platform/db/DateTime.h"
#include "platform/db/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zam {

class TETblDataValue {
public:
    TETblDataValue() noexcept = default;
    // Copies are deep and owned, also of a linked value.
    TETblDataValue(const TETblDataValue& Source);
    TETblDataValue& operator=(const TETblDataValue& Source);
    // A move takes the buffer, or the link, with it.
    TETblDataValue(TETblDataValue&& Source) noexcept;
    TETblDataValue& operator=(TETblDataValue&& Source) noexcept;
    ~TETblDataValue() = default;

    TFieldType DataType() const { return FDataType; }
    int32_t DataSize() const { return FDataSize; }
    bool IsNull() const { return FIsNull; }
    // pData points into memory owned elsewhere (a record buffer, a node's value).
    bool IsDataLinked() const { return FIsDataLinked; }
    const uint8_t* pData() const { return FData; }
    uint8_t* pData() { return FData; }

    // An untyped NULL; an owned buffer is freed, a link dropped.
    void Clear() noexcept;
    // A NULL of the given type.
    void SetNull(TFieldType Type) noexcept;
    // An owned, zero-filled buffer of Size bytes for a value of Type that is not NULL.
    uint8_t* Allocate(TFieldType Type, int32_t Size);
    // The value's bytes stay where they are; the caller keeps them alive.
    void Link(TFieldType Type, uint8_t* Data, int32_t Size, bool IsNull) noexcept;
    // Only the type changes; the bytes stay.
    void Retype(TFieldType Type) noexcept { FDataType = Type; }

private:
    TFieldType FDataType = ftUnknown;
    int32_t FDataSize = 0;
    bool FIsNull = true;
    bool FIsDataLinked = false;
    uint8_t* FData = nullptr;
    std::unique_ptr<uint8_t[]> FOwned;
};

void InitDataValue(TETblDataValue& Value) noexcept;
void ClearDataValue(TETblDataValue& Value) noexcept;
void AssignDataValue(const TETblDataValue& Source, TETblDataValue& Dest);

void SetNullValue(TETblDataValue& Value, TFieldType DataType) noexcept;
void SetIntegerValue(TETblDataValue& Value, int32_t Number);
void SetSmallintValue(TETblDataValue& Value, int16_t Number);
void SetWordValue(TETblDataValue& Value, uint16_t Number);
void SetLargeintValue(TETblDataValue& Value, int64_t Number);
void SetBooleanValue(TETblDataValue& Value, bool Flag);
void SetFloatValue(TETblDataValue& Value, double Number);
void SetCurrencyValue(TETblDataValue& Value, double Number);
// Raise EConvertError for a date-time whose day number does not fit 32 bits.
void SetDateValue(TETblDataValue& Value, TDateTime DateTime);
void SetTimeValue(TETblDataValue& Value, TDateTime DateTime);
void SetDateTimeValue(TETblDataValue& Value, TDateTime DateTime);
void SetStringValue(TETblDataValue& Value, std::string_view Text);
void SetWideStringValue(TETblDataValue& Value, std::u16string_view Text);

// Each raises its native code for another type and for a NULL.
int32_t GetIntegerValue(const TETblDataValue& Value); // ftInteger, ftAutoInc
int16_t GetSmallintValue(const TETblDataValue& Value);
uint16_t GetWordValue(const TETblDataValue& Value);
int64_t GetLargeintValue(const TETblDataValue& Value);
bool GetBooleanValue(const TETblDataValue& Value);
double GetFloatValue(const TETblDataValue& Value); // ftFloat, ftCurrency
// ftDate (00:00 of the day), ftTime (on 1899-12-30) or ftDateTime; raises for another
// type and for a NULL.
TDateTime GetDateTimeValue(const TETblDataValue& Value);
// The text of ftString and the memo types, the decimal text of ftInteger, the general
// text of ftFloat; empty for other types and for NULL.
std::string GetStringValue(const TETblDataValue& Value, const TFormatSettings& Settings = DefaultFormatSettings());
std::u16string GetWideStringValue(const TETblDataValue& Value);
// The stored bytes of a text or memo value up to its first zero byte; empty for NULL.
std::string_view GetTextView(const TETblDataValue& Value);
// The number of an integer-typed value in 64 bits (an ftWord zero-extended); raises
// native 2107 for another type and for NULL.
int64_t GetWidenedIntegerValue(const TETblDataValue& Value);

// Null for a NULL and for the types a variant cannot hold (BLOBs, memos, BCD).
TVariant DataValueToVariant(const TETblDataValue& Value);

} // namespace zam
