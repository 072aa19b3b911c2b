// The field family: one class per kind of value, each with the conversions that make
// sense for it. A NULL value reads as "", 0, False and the Null variant; writing ""
// to a field other than a string field, or an empty or Null variant, stores NULL.
// Floats and date-times read as texts that convert back to exactly the same value.
#pragma once

#include "platform/db/Field.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace zam {

// Fixed-size values move through an 8-byte buffer (see Field.h).
class TFixedSizeField : public TField {
protected:
    using TField::TField;

    template <class T>
    bool GetNative(T& Value, bool NativeFormat = true) const {
        alignas(8) unsigned char buffer[8] = {};
        if (!GetData(buffer, NativeFormat))
            return false;
        std::memcpy(&Value, buffer, sizeof(T));
        return true;
    }
    template <class T>
    void SetNative(const T& Value, bool NativeFormat = true) {
        alignas(8) unsigned char buffer[8] = {};
        std::memcpy(buffer, &Value, sizeof(T));
        SetData(buffer, NativeFormat);
    }
};

// ftString: UTF-8 text of at most Size bytes; longer text is cut at a character boundary.
class TStringField : public TField {
public:
    explicit TStringField(TComponent* AOwner = nullptr, int32_t Size = 20);
    int32_t DataSize() const override { return Size() + 1; }

    std::string AsString() const override;
    void SetAsString(std::string_view Value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t Value) override;
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t Value) override;
    double AsFloat() const override;
    void SetAsFloat(double Value) override;
    // "T", "t", "Y", "y" at the start read True; "F", "f", "N", "n" and "" False.
    bool AsBoolean() const override;
    void SetAsBoolean(bool Value) override; // "T" or "F"
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime Value) override;
    TVariant Value() const override;
    void SetValue(const TVariant& Value) override;

protected:
    TStringField(TComponent* AOwner, TFieldType DataType, int32_t Size);
    void CheckSize(int32_t Value) const override;
};

// ftWideString: UTF-16 text of at most Size bytes (Size / 2 units, a surrogate pair
// never split). AsString is its UTF-8 form.
class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TComponent* AOwner = nullptr, int32_t Size = 40);
    int32_t DataSize() const override { return Size() + 2; }

    std::string AsString() const override;
    void SetAsString(std::string_view Value) override;
    std::u16string AsWideString() const override;
    void SetAsWideString(std::u16string_view Value) override;
    TVariant Value() const override;
    void SetValue(const TVariant& Value) override;
};

// Whole numbers: every conversion goes through the 64-bit value; a subclass reads it
// and stores it within its range.
class TWholeNumberField : public TFixedSizeField {
public:
    std::string AsString() const override;
    void SetAsString(std::string_view Value) override;
    void SetAsInteger(int32_t Value) override { SetAsLargeInt(Value); }
    int64_t AsLargeInt() const override;
    double AsFloat() const override { return double(AsLargeInt()); }
    void SetAsFloat(double Value) override; // rounded half to even
    void SetValue(const TVariant& Value) override;

protected:
    using TFixedSizeField::TFixedSizeField;
    // The value; False for NULL.
    virtual bool GetValue(int64_t& Value) const = 0;
};

// ftSmallint, ftInteger, ftWord, ftAutoInc: 32-bit values within the type's range and,
// when MinValue or MaxValue is not 0, within [MinValue, MaxValue].
class TIntegerField : public TWholeNumberField {
public:
    explicit TIntegerField(TComponent* AOwner = nullptr);
    int32_t DataSize() const override;

    int32_t MinValue() const { return FMinValue; }
    int32_t MaxValue() const { return FMaxValue; }
    void SetMinValue(int32_t Value) { FMinValue = Value; }
    void SetMaxValue(int32_t Value) { FMaxValue = Value; }

    int32_t AsInteger() const override;
    void SetAsLargeInt(int64_t Value) override;
    TVariant Value() const override;

protected:
    TIntegerField(TComponent* AOwner, TFieldType DataType, int64_t MinRange, int64_t MaxRange);
    bool GetValue(int64_t& Value) const override;

private:
    void CheckRange(int64_t Value) const;

    int64_t FMinRange;
    int64_t FMaxRange;
    int32_t FMinValue = 0;
    int32_t FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* AOwner = nullptr);
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* AOwner = nullptr);
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* AOwner = nullptr);
};

// ftLargeint: 64-bit values, within [MinValue, MaxValue] when either is not 0.
class TLargeintField : public TWholeNumberField {
public:
    explicit TLargeintField(TComponent* AOwner = nullptr);
    int32_t DataSize() const override { return 8; }

    int64_t MinValue() const { return FMinValue; }
    int64_t MaxValue() const { return FMaxValue; }
    void SetMinValue(int64_t Value) { FMinValue = Value; }
    void SetMaxValue(int64_t Value) { FMaxValue = Value; }

    int32_t AsInteger() const override; // raises when the value does not fit
    void SetAsLargeInt(int64_t Value) override;
    TVariant Value() const override;

protected:
    bool GetValue(int64_t& Value) const override { return GetNative(Value); }

private:
    void CheckRange(int64_t Value) const;

    int64_t FMinValue = 0;
    int64_t FMaxValue = 0;
};

// ftFloat (and ftCurrency): doubles, within [MinValue, MaxValue] when either is not 0.
class TFloatField : public TFixedSizeField {
public:
    explicit TFloatField(TComponent* AOwner = nullptr);
    int32_t DataSize() const override { return 8; }

    double MinValue() const { return FMinValue; }
    double MaxValue() const { return FMaxValue; }
    void SetMinValue(double Value) { FMinValue = Value; }
    void SetMaxValue(double Value) { FMaxValue = Value; }
    int32_t Precision() const { return FPrecision; }
    void SetPrecision(int32_t Value) { FPrecision = Value; }

    std::string AsString() const override;       // FloatToCanonicalStr
    void SetAsString(std::string_view Value) override; // "." decimals, exponent allowed
    int32_t AsInteger() const override;          // rounded half to even
    void SetAsInteger(int32_t Value) override;
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t Value) override;
    double AsFloat() const override;
    void SetAsFloat(double Value) override;
    TVariant Value() const override;
    void SetValue(const TVariant& Value) override;

protected:
    TFloatField(TComponent* AOwner, TFieldType DataType);

    void CheckRange(double Value) const;

private:
    double FMinValue = 0;
    double FMaxValue = 0;
    int32_t FPrecision = 15;
};

// ftCurrency: stored as a double like a float; its variant is a currency value.
class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* AOwner = nullptr);
    TVariant Value() const override;
};

// ftBCD: a fixed-point number with four decimals; its native form is the 8-byte currency
// form (ten-thousandths in a signed 64-bit integer). Texts are exact ("12.5", "-0.0001").
class TBCDField : public TFloatField {
public:
    explicit TBCDField(TComponent* AOwner = nullptr);

    std::string AsString() const override;
    // A decimal of up to four decimals exactly; any other number as a float.
    void SetAsString(std::string_view Value) override;
    double AsFloat() const override;
    void SetAsFloat(double Value) override;
    TCurrency AsCurrency() const override;
    void SetAsCurrency(TCurrency Value) override;
    TVariant Value() const override;
    void SetValue(const TVariant& Value) override;
};

// ftBoolean. Its texts are DisplayValues "True;False" (any case, and any leading part
// of them, reads back).
class TBooleanField : public TFixedSizeField {
public:
    explicit TBooleanField(TComponent* AOwner = nullptr);
    int32_t DataSize() const override { return 2; }

    const std::string& DisplayValues() const { return FDisplayValues; }
    // "Yes;No": the texts for True and False; a missing part keeps "".
    void SetDisplayValues(const std::string& Value);

    std::string AsString() const override;
    void SetAsString(std::string_view Value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool Value) override;
    TVariant Value() const override;
    void SetValue(const TVariant& Value) override;

private:
    std::string FDisplayValues = "True;False";
    std::string FTrueText = "True";
    std::string FFalseText = "False";
};

// ftDateTime (and ftDate, ftTime): a TDateTime in field form. Texts are
// "yyyy-mm-dd hh:nn:ss[.zzz]" (dates "yyyy-mm-dd", times "hh:nn:ss[.zzz]"); any text
// StrToDateTime reads is accepted.
class TDateTimeField : public TFixedSizeField {
public:
    explicit TDateTimeField(TComponent* AOwner = nullptr);
    int32_t DataSize() const override { return 8; }

    std::string AsString() const override;
    void SetAsString(std::string_view Value) override;
    double AsFloat() const override;
    void SetAsFloat(double Value) override;
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime Value) override;
    TVariant Value() const override;
    void SetValue(const TVariant& Value) override;

protected:
    TDateTimeField(TComponent* AOwner, TFieldType DataType);
    virtual std::string CanonicalText(TDateTime Value) const;
    virtual bool ParseText(std::string_view Text, TDateTime& Value) const;
};

// ftDate: the day; a time of day given to it is dropped.
class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* AOwner = nullptr);
    int32_t DataSize() const override { return 4; }

protected:
    std::string CanonicalText(TDateTime Value) const override;
};

// ftTime: the time of day; a date given to it is dropped.
class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* AOwner = nullptr);
    int32_t DataSize() const override { return 4; }

protected:
    std::string CanonicalText(TDateTime Value) const override;
    bool ParseText(std::string_view Text, TDateTime& Value) const override;
};

// ftBytes: Size raw bytes; AsString gives them all, a shorter value is padded with zeros.
class TBytesField : public TField {
public:
    explicit TBytesField(TComponent* AOwner = nullptr, int32_t Size = 16);
    int32_t DataSize() const override { return Size(); }

    std::string AsString() const override;
    void SetAsString(std::string_view Value) override;
    TVariant Value() const override;
    void SetValue(const TVariant& Value) override;

protected:
    void CheckSize(int32_t Value) const override;
};

// ftBlob, ftMemo, ftGraphic, ftFmtMemo: bytes of any length, read and written through
// the dataset's BLOB streams; an empty value is NULL. AsString gives the bytes as they
// are (a memo's text), AsWideString reads them as UTF-8.
class TBlobField : public TField {
public:
    explicit TBlobField(TComponent* AOwner = nullptr);
    // Any of the four BLOB types.
    TBlobField(TComponent* AOwner, TFieldType DataType);
    int32_t DataSize() const override { return 0; }
    bool IsBlob() const override { return true; }

    int64_t BlobSize() const;
    std::string AsString() const override;
    void SetAsString(std::string_view Value) override;
    TVariant Value() const override;
    void SetValue(const TVariant& Value) override;
    void Clear() override;
    void Assign(const TField& Source) override;

    void LoadFromStream(TStream& Stream); // the whole of Stream from its start
    void SaveToStream(TStream& Stream) const;
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName) const;

protected:
    void CheckSize(int32_t Value) const override;

private:
    std::unique_ptr<TStream> OpenStream(TBlobStreamMode Mode) const;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* AOwner = nullptr);
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* AOwner = nullptr);
};

// A new field of the class for DataType (owned by Owner when given, else by the
// caller); raises EDatabaseError for a type without field class.
TField* CreateFieldOfType(TFieldType DataType, TComponent* Owner, int32_t Size = 0);

} // namespace zam
