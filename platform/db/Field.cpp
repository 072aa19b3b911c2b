/*
 * Keeps a dataset's list of fields and moves values between a field and the current record. Reads
 * and writes pass through GetData and SetData to the dataset, which converts between native and
 * field form where the two differ. During validation a field answers from the value about to be
 * stored instead. A write to a look-up field is turned into writes to its key fields, found in the
 * cached list or by searching the look-up dataset. Field and list point at each other, so
 * whichever is destroyed first has to detach itself from the other.
 */
#include "platform/db/Field.h"
#include "platform/db/DataSet.h"

#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"
#include "platform/WideText.h"

#include <algorithm>
#include <cstring>

namespace zam {

// Only ";" separates here, so "A,B" is one name. "A; ;B" gives "A" and "B", and an empty list
// gives an empty result.
std::vector<std::string> SplitFieldNames(std::string_view FieldNames) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= FieldNames.size()) {
        // A missing separator gives npos, which is cut to the length so that the last part ends
        // there. For "A;B" the parts end at 1 and 3; start then becomes 4, beyond the length 3,
        // and the loop ends.
        const size_t end = std::min(FieldNames.find(';', start), FieldNames.size());
        std::string name = Trim(FieldNames.substr(start, end - start));
        if (!name.empty())
            names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

// ---- TFields ----

TFields::~TFields() {
    // Fields may outlive the list. Without this their destructors would call Remove on a list that
    // is gone.
    for (TField* field : FList)
        field->FDataSet = nullptr;
}

TField* TFields::operator[](int32_t Index) const {
    if (Index < 0 || Index >= Count())
        DatabaseError(Format("Field index out of range (%d)", {Index}));
    return FList[size_t(Index)];
}

int32_t TFields::IndexOf(const TField* Field) const {
    auto it = std::find(FList.begin(), FList.end(), Field);
    return it == FList.end() ? -1 : int32_t(it - FList.begin());
}

TField* TFields::FindField(std::string_view FieldName) const {
    for (TField* field : FList)
        if (SameTextAscii(field->FieldName(), FieldName))
            return field;
    return nullptr;
}

TField* TFields::FieldByName(std::string_view FieldName) const {
    TField* field = FindField(FieldName);
    if (!field)
        DatabaseError("Field '" + std::string(FieldName) + "' not found");
    return field;
}

// Order and repeats are kept: "A;A" gives the same field twice. SetLookupValue relies on the order
// to pair keys with values.
std::vector<TField*> TFields::GetFieldList(std::string_view FieldNames) const {
    std::vector<TField*> fields;
    for (const std::string& name : SplitFieldNames(FieldNames))
        fields.push_back(FieldByName(name));
    return fields;
}

// Unbound fields share the number 0, so asking for 0 gives the first of them.
TField* TFields::FieldByNumber(int32_t FieldNo) const {
    for (TField* field : FList)
        if (field->FieldNo() == FieldNo)
            return field;
    return nullptr;
}

void TFields::CheckFieldName(std::string_view FieldName) const {
    if (FieldName.empty())
        DatabaseError("Field name missing");
    if (FindField(FieldName))
        DatabaseError("Duplicate field name '" + std::string(FieldName) + "'");
}

void TFields::CheckRequired() const {
    for (TField* field : FList)
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
            DatabaseError("Field '" + field->DisplayName() + "' must have a value");
}

// The base Clear goes through SetData, so a look-up field empties its key fields here, and a
// refused write raises before the later fields are reached.
void TFields::ClearValues() const {
    for (TField* field : FList)
        field->Clear();
}

// The name is checked before the list changes, so a refused field leaves no trace.
// FieldListChanged runs while Field->DataSet() still gives the former dataset, because SetDataSet
// assigns it last.
void TFields::Add(TField* Field) {
    CheckFieldName(Field->FieldName());
    FList.push_back(Field);
    FDataSet->FieldListChanged();
}

// A field that is not listed is ignored without a notification. The field may be in its
// destructor, so it leaves the list before the dataset hears of the change.
void TFields::Remove(TField* Field) {
    auto it = std::find(FList.begin(), FList.end(), Field);
    if (it == FList.end())
        return;
    FList.erase(it);
    FDataSet->FieldListChanged();
}

// ---- native and field forms ----

bool NeedsDataConvert(TFieldType DataType) {
    return DataType == ftDate || DataType == ftTime || DataType == ftDateTime || DataType == ftWideString;
}

namespace {

// A dataset may copy a fixed-size value's full storage size (up to 8 bytes) or hand out
// a pointer in place of a wide text; two more bytes keep a wide text terminated.
constexpr size_t fixedNativeSize = 8;

// A DataSize of 2 gives 10 bytes, which the callers round up to two 8-byte words; a DataSize of 22
// gives 24, exactly three.
size_t NativeBufferSize(const TField& field) {
    return std::max(size_t(field.DataSize()), fixedNativeSize) + 2;
}

// Dest needs room for maxUnits + 1 units, as the zero is written even after a full copy. Source is
// not read beyond maxUnits units, so a text of full length needs no terminator.
void CopyWideText(const void* source, void* dest, size_t maxUnits) {
    const auto* s = static_cast<const char16_t*>(source);
    auto* d = static_cast<char16_t*>(dest);
    size_t n = 0;
    while (n < maxUnits && s[n] != 0) {
        d[n] = s[n];
        ++n;
    }
    d[n] = 0;
}

} // namespace

void PlatformDataConvert(const TField& Field, const void* Source, void* Dest, bool ToNative) {
    const TFieldType type = Field.DataType();
    if (type == ftWideString) {
        // Size counts bytes, two to a unit: Size 20 copies at most 10 units and a zero, 22 bytes
        // in all. The copy is the same in both directions.
        CopyWideText(Source, Dest, size_t(std::max(Field.Size(), 0)) / 2);
        return;
    }
    if (type != ftDate && type != ftTime && type != ftDateTime) {
        std::memcpy(Dest, Source, size_t(Field.DataSize()));
        return;
    }
    if (ToNative) {
        TDateTime value;
        // Copied rather than read through a cast pointer, since the untyped buffers promise no
        // alignment.
        std::memcpy(&value, Source, sizeof value);
        const TTimeStamp stamp = DateTimeToTimeStamp(value);
        if (type == ftDate)
            std::memcpy(Dest, &stamp.Date, 4);
        else if (type == ftTime)
            std::memcpy(Dest, &stamp.Time, 4);
        else {
            const double ms = TimeStampToMSecs(stamp);
            std::memcpy(Dest, &ms, 8);
        }
        return;
    }
    // Each type fills in only its own part: a date keeps time 0, and a time keeps DateDelta as its
    // date.
    TTimeStamp stamp{0, DateDelta};
    if (type == ftDate) {
        std::memcpy(&stamp.Date, Source, 4);
    } else if (type == ftTime) {
        std::memcpy(&stamp.Time, Source, 4);
    } else {
        double ms;
        std::memcpy(&ms, Source, 8);
        stamp = MSecsToTimeStamp(ms);
    }
    const TDateTime value = TimeStampToDateTime(stamp);
    std::memcpy(Dest, &value, sizeof value);
}

// A null Buffer only asks whether there is a value, so it needs no conversion. For NULL the result
// is False and Buffer stays untouched.
bool TFieldDataAccess::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
    if (NativeFormat || !Buffer || !NeedsDataConvert(Field->DataType()))
        return GetFieldData(Field, Buffer);
    // Whole 64-bit words keep the buffer aligned for an int64, a double or a pointer, and the zero
    // fill ends a text that comes without a terminator.
    std::vector<uint64_t> native((NativeBufferSize(*Field) + 7) / 8, 0);
    if (!GetFieldData(Field, native.data()))
        return false;
    DataConvert(Field, native.data(), Buffer, false);
    return true;
}

void TFieldDataAccess::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) {
    if (NativeFormat || !Buffer || !NeedsDataConvert(Field->DataType())) {
        SetFieldData(Field, Buffer);
        return;
    }
    std::vector<uint64_t> native((NativeBufferSize(*Field) + 7) / 8, 0);
    DataConvert(Field, Buffer, native.data(), true);
    // The native buffer lives only until this call returns, so the dataset must copy the value and
    // not keep the pointer.
    SetFieldData(Field, native.data());
}

void TFieldDataAccess::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
    PlatformDataConvert(*Field, Source, Dest, ToNative);
}

// ---- TField ----

TField::TField(TComponent* AOwner, TFieldType DataType, int32_t Size)
    : TComponent(AOwner), FDataType(DataType), FSize(Size) {}

TField::~TField() {
    if (FDataSet)
        FDataSet->Fields().Remove(this);
}

// FDataSet changes last, so both lists send their notification while DataSet() still gives the
// former dataset. If Add raises, the field stays where it was.
void TField::SetDataSet(TFieldDataAccess* Value) {
    if (Value == FDataSet)
        return;
    if (Value)
        Value->Fields().Add(this); // refuses a taken name before anything changes
    if (FDataSet)
        FDataSet->Fields().Remove(this);
    FDataSet = Value;
}

// The free notification lets Notification drop the pointer when the look-up dataset is destroyed.
// LookupList is not read again here; RefreshLookupList does that.
void TField::SetLookupDataSet(TDataSet* Value) {
    if (Value == FLookupDataSet)
        return;
    if (FLookupDataSet)
        RemoveFreeNotification(FLookupDataSet);
    FLookupDataSet = Value;
    if (Value)
        FreeNotification(Value);
}

// Tests only that the names are filled in. Whether such fields exist shows when they are looked
// up.
bool TField::LookupInfoComplete() const {
    return FLookupDataSet && !KeyFields.empty() && !LookupKeyFields.empty() && !LookupResultField.empty();
}

void TField::LookupInfoError() const {
    DatabaseError("Lookup information for field '" + DisplayName() + "' is incomplete");
}

void TField::SetLookupCache(bool Value) {
    FLookupCache = Value;
    if (!Value)
        FLookupList.Clear();
    else if (Lookup() && FDataSet && FDataSet->State() != dsInactive)
        RefreshLookupList();
}

void TField::RefreshLookupList() {
    if (!LookupInfoComplete())
        LookupInfoError();
    TDataSet& source = *FLookupDataSet;
    const bool wasActive = source.Active();
    source.Open();
    // Set up after Open has succeeded, so a dataset opened just for this is closed again even when
    // reading raises, and one already open stays open.
    TScopeExit close([&] {
        if (!wasActive)
            source.Close();
    });
    // The results are dropped on purpose: these two calls raise for unknown names even when the
    // look-up dataset has no records.
    source.GetFieldList(LookupKeyFields);
    source.FieldByName(LookupResultField);
    // Filled apart and moved in at the end, so a failure while reading leaves the former list in
    // place.
    TLookupList list;
    source.ForEachRecord([&] { list.Add(source.FieldValues(LookupKeyFields), source.FieldValues(LookupResultField)); });
    FLookupList = std::move(list);
}

void TField::SetLookupValue(const TVariant& Value) {
    if (!LookupInfoComplete())
        LookupInfoError();
    // All key fields are resolved before the first write, so an unknown name raises with the keys
    // unchanged.
    const std::vector<TField*> keys = CheckDataSet().Fields().GetFieldList(KeyFields);
    if (Value.IsClear()) {
        for (TField* key : keys)
            key->Clear();
        return;
    }
    // Stays Null when there is no cache and the look-up dataset is closed, which the test below
    // reports as an invalid value. With the cache on, only the list is asked, even if the dataset
    // is open.
    TVariant found = TVariant::Null();
    if (FLookupCache)
        found = FLookupList.KeyOfValue(Value);
    else if (FLookupDataSet->Active())
        found = FLookupDataSet->Lookup(LookupResultField, Value, LookupKeyFields);
    if (found.IsClear())
        InvalidValue(VarToStr(Value));
    if (keys.size() == 1 && !found.IsArray()) {
        keys[0]->SetValue(found);
        return;
    }
    // Several keys need an array with one element for each: KeyFields "A;B" takes exactly two. The
    // count is checked before any key is written.
    if (!found.IsArray() || found.ArrayCount() != int32_t(keys.size()))
        LookupInfoError();
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i]->SetValue(found[int32_t(i)]);
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && FLookupDataSet && AComponent == FLookupDataSet)
        FLookupDataSet = nullptr;
}

void TField::SetFieldName(const std::string& Value) {
    if (Value == FFieldName)
        return;
    // A change of case alone, such as "Name" to "NAME", skips the check, which would find this
    // very field and call it a duplicate. Without a dataset any name is accepted, and Add checks
    // it on joining.
    if (FDataSet && !SameTextAscii(Value, FFieldName))
        FDataSet->Fields().CheckFieldName(Value);
    FFieldName = Value;
}

void TField::SetSize(int32_t Value) {
    CheckSize(Value);
    FSize = Value;
}

// The base accepts only 0. The constructor stores its Size without coming through here.
void TField::CheckSize(int32_t Value) const {
    if (Value != 0)
        DatabaseError(Format("Invalid field size %d for field '%s'", {Value, DisplayName()}));
}

TFieldDataAccess& TField::CheckDataSet() const {
    if (!FDataSet)
        DatabaseError("Field '" + DisplayName() + "' has no dataset");
    return *FDataSet;
}

bool TField::CanModify() const {
    return !FReadOnly && FDataSet && IsWriteState(FDataSet->State());
}

bool TField::IsIndexField() const {
    // The dataset is known only by its access interface; one that is not a TDataSet has no current
    // index, and the answer is False.
    auto* dataSet = dynamic_cast<TDataSet*>(FDataSet);
    return FFieldKind == fkData && dataSet && dataSet->IsCurrentIndexField(const_cast<TField*>(this));
}

void TField::Validate(const void* Buffer) {
    if (OnValidate)
        ShowingValue(Buffer, [this] { OnValidate(*this); });
}

// FValidating is kept apart from the pointer because a null Buffer is itself a value, NULL. The
// guard also resets both when Action raises, as a refusing handler does. It does not restore an
// earlier buffer, so calls on one field must not be nested.
void TField::ShowingValue(const void* Buffer, const std::function<void()>& Action) {
    FValidateBuffer = Buffer;
    FValidating = true;
    TScopeExit reset([this] {
        FValidating = false;
        FValidateBuffer = nullptr;
    });
    Action();
}

TVariant TField::ValueOfData(const void* Buffer, bool NativeFormat) {
    if (!Buffer)
        return TVariant::Null();
    // Declared outside the block because Buffer may point into it until Value() has run. GetData
    // expects the shown value in native form, hence the conversion.
    std::vector<uint64_t> native;
    if (!NativeFormat && NeedsDataConvert(FDataType)) {
        native.assign((NativeBufferSize(*this) + 7) / 8, 0);
        PlatformDataConvert(*this, Buffer, native.data(), true);
        Buffer = native.data();
    }
    TVariant value;
    ShowingValue(Buffer, [&] { value = Value(); });
    return value;
}

void TField::Change() {
    if (OnChange)
        OnChange(*this);
}

bool TField::IsNull() const { return !GetData(nullptr); }

// Goes through SetData, so the read-only test and the look-up redirection apply to NULL as well.
void TField::Clear() { SetData(nullptr); }

bool TField::GetData(void* Buffer, bool NativeFormat) const {
    TFieldDataAccess& dataSet = CheckDataSet();
    if (!FValidating)
        return dataSet.GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
    // Inside OnValidate the field shows the value being stored.
    if (!FValidateBuffer)
        return false;
    if (!Buffer)
        return true;
    if (NativeFormat && FDataType != ftWideString)
        std::memcpy(Buffer, FValidateBuffer, size_t(DataSize()));
    else // the platform's own conversion: FValidateBuffer holds characters, never a dataset's pointer
        PlatformDataConvert(*this, FValidateBuffer, Buffer, false);
    return true;
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
    TFieldDataAccess& dataSet = CheckDataSet();
    const TDataSetState state = dataSet.State();
    // In these three states a read-only field passes this test, and the dataset's SetFieldData
    // then decides by its own state.
    if (FReadOnly && state != dsSetKey && state != dsFilter && state != dsCalcFields)
        DatabaseError("Field '" + DisplayName() + "' cannot be modified");
    // Only the calculation stores a look-up field's own value; a write goes to the keys.
    if (FFieldKind == fkLookup && state != dsCalcFields && state != dsInternalCalc) {
        // The look-up searches by value, so the raw buffer becomes a variant first. A null Buffer
        // becomes Null, which clears the keys.
        SetLookupValue(ValueOfData(Buffer, NativeFormat));
        return;
    }
    dataSet.SetFieldData(this, Buffer, NativeFormat);
}

void TField::AccessError(const char* TypeName) const {
    DatabaseError("Cannot access field '" + DisplayName() + "' as type " + TypeName);
}

void TField::RangeError(const std::string& Value, const std::string& Min, const std::string& Max) const {
    DatabaseError(Value + " is not a valid value for field '" + DisplayName() + "'. The allowed range is " + Min +
                  " to " + Max);
}

void TField::InvalidValue(std::string_view Value) const {
    DatabaseError("'" + std::string(Value) + "' is not a valid value for field '" + DisplayName() + "'");
}

// The base conversions raise, and a field class overrides those its type supports. The wide string
// and currency forms go through AsString and AsFloat, so overriding these serves both.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(std::string_view) { AccessError("String"); }
std::u16string TField::AsWideString() const { return Utf8ToUtf16(AsString()); }
void TField::SetAsWideString(std::u16string_view Value) { SetAsString(Utf16ToUtf8(Value)); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
TCurrency TField::AsCurrency() const { return TCurrency::FromDouble(AsFloat()); }
void TField::SetAsCurrency(TCurrency Value) { SetAsFloat(Value.ToDouble()); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
TVariant TField::Value() const { AccessError("Variant"); }

void TField::SetValue(const TVariant& Value) {
    if (Value.IsClear()) {
        Clear();
        return;
    }
    AccessError("Variant");
}

void TField::Assign(const TField& Source) {
    // NULL is tested first, so it can be copied even from a field whose type has no variant
    // conversion, where Value would raise.
    if (Source.IsNull())
        Clear();
    else
        SetValue(Source.Value());
}

} // namespace zam
