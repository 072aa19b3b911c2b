// Field objects: one value of the current record of a dataset, read and written
// through conversions (AsString, AsInteger, ...), and the dataset's list of them.
//
// What the dataset provides (TFieldDataAccess, which the dataset class derives from):
//   - GetFieldData(Field, Buffer): copies the field's value of the active record into
//     Buffer in the native form below and answers True, or answers False for NULL.
//     Buffer may be nullptr: only the NULL test. Fixed-size values are read into an
//     8-byte buffer, so the dataset may copy its storage size of up to 8 bytes.
//   - SetFieldData(Field, Buffer): stores the native value (nullptr = NULL) into the
//     active record; it checks its own state, calls Field->Validate(Buffer) first and
//     sends its field-change event afterwards.
//   - State(): the dataset's state (field writes are refused outside the write states).
//   - CreateBlobStream(Field, Mode): a stream over a BLOB field's value of the active
//     record (bmWrite: empty at first); the value written is the field's once the stream
//     is destroyed, and an empty one is NULL.
//   - DataConvert(Field, Source, Dest, ToNative): turns native into field form and back
//     for dates, times, date-times and wide strings (the default does the platform's
//     conversion; a dataset whose native wide strings differ overrides it).
//
// Native forms (those of the engine's record slot): ftString the text NUL-terminated,
// Size + 1 bytes; ftWideString UTF-16 ended by a zero unit, Size + 2 bytes;
// ftSmallint int16; ftWord uint16; ftBoolean a 16-bit flag (0 = False); ftInteger and
// ftAutoInc int32; ftLargeint int64; ftFloat and ftCurrency double; ftDate the day
// number (int32, 1 = 0001-01-01); ftTime the milliseconds of the day (int32); ftDateTime
// the milliseconds since 0001-01-01 minus one day (double, TimeStampToMSecs); ftBytes
// Size bytes. The field form of dates and times is a TDateTime double, of wide strings
// the characters ended by a zero unit.
//
// Fields are components. A field joins its dataset's list when given the dataset and
// leaves it when destroyed or given another; the list never owns its fields. A dataset
// frees the fields it owns in its own destructor, while it is still whole.
#pragma once

#include "platform/Classes.h"
#include "platform/FieldTypes.h"
#include "platform/Streams.h"
#include "platform/db/DB.h"
#include "platform/db/DateTime.h"
#include "platform/db/LookupList.h"
#include "platform/db/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TDataSet;
class TField;
class TFieldDataAccess;

// The names of a field list: parts separated by ";", trimmed of blanks, empty parts left out.
std::vector<std::string> SplitFieldNames(std::string_view FieldNames);

// The fields of one dataset, in order. Names compare ignoring the case of A to Z.
class TFields {
public:
    explicit TFields(TFieldDataAccess* DataSet) : FDataSet(DataSet) {}
    TFields(const TFields&) = delete;
    TFields& operator=(const TFields&) = delete;
    ~TFields();

    int32_t Count() const { return int32_t(FList.size()); }
    // Raises EDatabaseError outside 0 .. Count - 1.
    TField* operator[](int32_t Index) const;
    int32_t IndexOf(const TField* Field) const;
    // nullptr when no field has that name.
    TField* FindField(std::string_view FieldName) const;
    // Raises EDatabaseError "Field '<name>' not found".
    TField* FieldByName(std::string_view FieldName) const;
    // The fields named in FieldNames (separated by ";"), in that order; raises for a missing one.
    std::vector<TField*> GetFieldList(std::string_view FieldNames) const;
    // The field whose FieldNo is FieldNo; nullptr when none.
    TField* FieldByNumber(int32_t FieldNo) const;

    // Raises when the name is empty or taken ("Duplicate field name '<name>'").
    void CheckFieldName(std::string_view FieldName) const;
    // "Field '<display name>' must have a value" for the first data field that is
    // required, not read-only and NULL.
    void CheckRequired() const;
    // Every field empties its value (Clear), in order.
    void ClearValues() const;

private:
    friend class TField;
    void Add(TField* Field);
    void Remove(TField* Field);

    TFieldDataAccess* FDataSet;
    std::vector<TField*> FList;
};

// What a field needs of its dataset (see the header comment).
class TFieldDataAccess {
public:
    TFieldDataAccess() : FFields(this) {}
    TFieldDataAccess(const TFieldDataAccess&) = delete;
    TFieldDataAccess& operator=(const TFieldDataAccess&) = delete;
    virtual ~TFieldDataAccess() = default;

    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }

    virtual TDataSetState State() const = 0;
    virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
    virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) = 0;

    // In field form unless NativeFormat: through a native buffer and DataConvert.
    virtual bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat);
    virtual void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat);
    virtual void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative);
    // A field joined or left the list.
    virtual void FieldListChanged() {}

private:
    TFields FFields;
};

// The platform's conversion between native and field forms (see the header comment).
void PlatformDataConvert(const TField& Field, const void* Source, void* Dest, bool ToNative);
// Whether the field form of the type differs from its native form.
bool NeedsDataConvert(TFieldType DataType);

class TField : public TComponent {
public:
    using TFieldNotifyEvent = std::function<void(TField& Sender)>;

    TField(TComponent* AOwner, TFieldType DataType, int32_t Size = 0);
    ~TField() override;

    // ---- identity and layout ----
    TFieldDataAccess* DataSet() const { return FDataSet; }
    // Leaves the former dataset's field list and joins the new one's.
    void SetDataSet(TFieldDataAccess* Value);
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& Value);
    TFieldType DataType() const { return FDataType; }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t Value);
    // Bytes of the native value.
    virtual int32_t DataSize() const = 0;
    // The 1-based number of the definition the field shows (set by the dataset when it
    // binds its fields); 0 when unbound, negative for calculated fields.
    int32_t FieldNo() const { return FFieldNo; }
    void SetFieldNo(int32_t Value) { FFieldNo = Value; }
    // A calculated or lookup field's place in the dataset's calculated-field area.
    int32_t Offset() const { return FOffset; }
    void SetOffset(int32_t Value) { FOffset = Value; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
    bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkInternalCalc; }
    bool Lookup() const { return FFieldKind == fkLookup; }
    virtual bool IsBlob() const { return false; }

    // ---- look-up fields (fkLookup) ----
    // The value of LookupResultField in the record of LookupDataSet whose LookupKeyFields
    // equal this dataset's KeyFields (names separated by ";"), computed with the
    // calculated fields; NULL when none matches or the look-up dataset is closed. The
    // look-up dataset is forgotten when it is destroyed.
    //
    // Writing a value (edit and insert state) writes the key fields instead: they take
    // the LookupKeyFields of the look-up record whose result is that value (NULL clears
    // them); a value that no record has raises and leaves the keys.
    TDataSet* LookupDataSet() const { return FLookupDataSet; }
    void SetLookupDataSet(TDataSet* Value);
    std::string KeyFields, LookupKeyFields, LookupResultField;
    // The dataset, the key fields on both sides and the result field are all named.
    bool LookupInfoComplete() const;
    // With LookupCache the field reads the key and result values of every look-up record
    // once, into LookupList, when its dataset opens and on RefreshLookupList, and looks
    // keys up there instead of searching the look-up dataset for each record. Switching
    // it on for an open dataset reads the list at once; off empties it.
    bool LookupCache() const { return FLookupCache; }
    void SetLookupCache(bool Value);
    const TLookupList& LookupList() const { return FLookupList; }
    // Reads LookupList again from every record of the look-up dataset, which is opened for
    // it when closed (and closed again) and keeps its cursor. Raises when the look-up
    // information is incomplete or names fields the look-up dataset does not have.
    void RefreshLookupList();

    // ---- presentation ----
    const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
    const std::string& DisplayName() const { return DisplayLabel(); }
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }

    // ---- constraints ----
    bool Required() const { return FRequired; }
    void SetRequired(bool Value) { FRequired = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    // Not read-only and the dataset in a write state.
    bool CanModify() const;
    // A key field of the index the dataset is ordered by.
    bool IsIndexField() const;
    // What a data provider does with the field.
    TProviderFlags ProviderFlags{pfInUpdate, pfInWhere};
    // Runs OnValidate with the new native value readable through the field (called by
    // the dataset before it stores Buffer; nullptr = NULL). The handler raises to refuse.
    void Validate(const void* Buffer);
    // Runs OnChange (the dataset calls it after storing a value).
    void Change();
    TFieldNotifyEvent OnValidate;
    TFieldNotifyEvent OnChange;

    // ---- value ----
    virtual bool IsNull() const;
    // Stores NULL.
    virtual void Clear();
    // Raw access in native form or field form; False for NULL.
    bool GetData(void* Buffer, bool NativeFormat = true) const;
    void SetData(const void* Buffer, bool NativeFormat = true);

    // Conversions; a NULL value reads as "", 0, False, 0.0 and the Null variant. A
    // conversion the type does not have raises EDatabaseError
    // ("Cannot access field '<name>' as type <type>").
    virtual std::string AsString() const;
    virtual void SetAsString(std::string_view Value);
    virtual std::u16string AsWideString() const;
    virtual void SetAsWideString(std::u16string_view Value);
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t Value);
    virtual int64_t AsLargeInt() const;
    virtual void SetAsLargeInt(int64_t Value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double Value);
    virtual TCurrency AsCurrency() const;
    virtual void SetAsCurrency(TCurrency Value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool Value);
    virtual TDateTime AsDateTime() const;
    virtual void SetAsDateTime(TDateTime Value);
    // Null for NULL; an empty or Null variant stores NULL.
    virtual TVariant Value() const;
    virtual void SetValue(const TVariant& Value);
    // Text for editing and for display (the same as AsString unless a type says otherwise).
    virtual std::string Text() const { return AsString(); }
    virtual std::string DisplayText() const { return AsString(); }
    // Copies another field's value (NULL included).
    virtual void Assign(const TField& Source);

protected:
    [[noreturn]] void AccessError(const char* TypeName) const;
    [[noreturn]] void RangeError(const std::string& Value, const std::string& Min, const std::string& Max) const;
    [[noreturn]] void InvalidValue(std::string_view Value) const;
    TFieldDataAccess& CheckDataSet() const;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    // A subclass that counts Size differently checks it here.
    virtual void CheckSize(int32_t Value) const;

private:
    friend class TFields;

    [[noreturn]] void LookupInfoError() const;
    // Runs Action with the field showing the native value at Buffer (nullptr = NULL)
    // instead of its dataset's.
    void ShowingValue(const void* Buffer, const std::function<void()>& Action);
    // The value that Buffer holds (native or field form; nullptr = NULL) as a variant.
    TVariant ValueOfData(const void* Buffer, bool NativeFormat);
    void SetLookupValue(const TVariant& Value);

    TFieldDataAccess* FDataSet = nullptr;
    TDataSet* FLookupDataSet = nullptr;
    std::string FFieldName;
    TFieldType FDataType;
    int32_t FSize = 0;
    int32_t FFieldNo = 0;
    int32_t FOffset = 0;
    TFieldKind FFieldKind = fkData;
    std::string FDisplayLabel;
    bool FVisible = true;
    bool FRequired = false;
    bool FReadOnly = false;
    TLookupList FLookupList;
    bool FLookupCache = false;
    // While OnValidate runs (ShowingValue): the native value the field shows instead of
    // its dataset's (nullptr = NULL).
    const void* FValidateBuffer = nullptr;
    bool FValidating = false;
};

} // namespace zam
