// Parameters of an SQL text: named values with a field type, filled by the caller or
// from a master dataset's fields, and the scan that finds the parameter references
// (":name") in a text.
#pragma once

#include "platform/db/DB.h"
#include "platform/db/DateTime.h"
#include "platform/db/Variant.h"
#include "platform/FieldTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TField;

class TParam {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    // A value was given (by the caller or from a master field).
    bool Bound = false;

    // Null and Empty are no value.
    bool IsNull() const { return FValue.IsClear(); }
    // No value; the type stays.
    void Clear() { FValue = TVariant::Null(); }

    // The value as given. Setting it makes the parameter an input parameter and, while
    // its type is ftUnknown, gives it the type of the variant's kind.
    const TVariant& Value() const { return FValue; }
    void SetValue(const TVariant& Value);

    // Each typed setter also sets DataType. A missing value reads as "", 0, False.
    std::string AsString() const;
    // The value as AsString gives it: the text held, without a copy, or Spare holding the
    // converted text. Valid while the value and Spare are unchanged.
    std::string_view StringView(std::string& Spare) const;
    void SetAsString(const std::string& Value);
    std::u16string AsWideString() const;
    void SetAsWideString(const std::u16string& Value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t Value);
    void SetAsSmallInt(int16_t Value);
    void SetAsWord(uint16_t Value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t Value);
    double AsFloat() const;
    void SetAsFloat(double Value);
    TCurrency AsCurrency() const;
    void SetAsCurrency(TCurrency Value);
    bool AsBoolean() const;
    void SetAsBoolean(bool Value);
    TDateTime AsDateTime() const;
    void SetAsDate(TDateTime Value);
    void SetAsTime(TDateTime Value);
    void SetAsDateTime(TDateTime Value);
    // Raw bytes (ftBlob) and text (ftMemo) of a BLOB value.
    std::string AsBlob() const { return AsString(); }
    void SetAsBlob(const std::string& Value);
    void SetAsMemo(const std::string& Value);

    // Bytes of the value in its native form (see Field.h): text with its terminator,
    // BLOB bytes without one, the fixed size of the other types; 0 without a value.
    int32_t GetDataSize() const;
    // Writes the native form into Buffer (GetDataSize bytes); nothing without a value.
    void GetData(void* Buffer) const;
    // Reads a value of DataType from its native form (Size bytes for BLOB types).
    void SetData(const void* Buffer, int32_t Size = -1);

    // Name, type and value of a field; Bound.
    void AssignField(const TField& Field);
    // Type of a field with the given value.
    void AssignFieldValue(const TField& Field, const TVariant& Value);

private:
    void SetTyped(TFieldType Type, TVariant Value);
    void SetTypedText(TFieldType Type, std::string_view Text);

    TVariant FValue = TVariant::Null();
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams& Other) { Assign(Other); }
    TParams& operator=(const TParams& Other) {
        if (this != &Other)
            Assign(Other);
        return *this;
    }

    int32_t Count() const { return int32_t(FItems.size()); }
    // Changes whenever parameters are added, removed or replaced (not when a value is
    // set), so that a position found by name can be used again while it is unchanged.
    uint64_t ListVersion() const { return FListVersion; }
    // Raises EDatabaseError outside 0 .. Count - 1.
    TParam& operator[](int32_t Index) const {
        if (Index < 0 || Index >= Count())
            [[unlikely]] RaiseIndexError(Index);
        return *FItems[size_t(Index)];
    }

    TParam& CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType = ptInput);
    void Delete(int32_t Index);
    void Clear() {
        FItems.clear();
        ++FListVersion;
    }

    // Names compare ignoring the case of A to Z. nullptr (-1) when none.
    TParam* FindParam(std::string_view Name) const;
    int32_t IndexOfParam(std::string_view Name) const;
    // Raises EDatabaseError "Parameter '<name>' not found".
    TParam& ParamByName(std::string_view Name) const;

    // A copy of every parameter of Source.
    void Assign(const TParams& Source);
    // Each parameter of Source whose name is here gives that parameter its type and value.
    void AssignValues(const TParams& Source);

    // Finds the parameter references in an SQL text: ":" followed by a name, outside
    // quoted texts ('...', "...", [...]) and comments (-- to the line end, /* ... */),
    // the name ending at a blank, a line end or one of > < = ( ) , / * : | . + - ;.
    // With DoCreate, adds one input parameter per name not yet here, in order of first
    // appearance. Returns the text with every reference replaced by "?".
    std::string ParseSQL(std::string_view SQL, bool DoCreate);

private:
    [[noreturn]] static void RaiseIndexError(int32_t Index);

    std::vector<std::unique_ptr<TParam>> FItems;
    uint64_t FListVersion = 0;
};

} // namespace zam
