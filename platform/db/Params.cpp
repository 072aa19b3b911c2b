/*
 * Holds the values given to the parameters of an SQL text, converts them to and from native
 * buffers, and finds the references to them in the text. The typed setters and SetValue end in
 * SetTyped or SetTypedText, which record type, value and Bound together. GetDataSize, GetData and
 * SetData then go by DataType, not by the variant's own kind, and a caller needs GetDataSize first
 * to provide the room GetData writes into. In TParams the lookups by name run through
 * IndexOfParam, and adding, removing or replacing parameters raises FListVersion, after which a
 * remembered position no longer holds.
 */
#include "platform/db/Params.h"

#include "platform/AsciiText.h"
#include "platform/db/Field.h"
#include "platform/WideText.h"

#include <cstring>
#include <utility>

namespace zam {

namespace {

bool IsBlobType(TFieldType type) {
    return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo;
}

// Includes the BLOB types, so code for which the terminator matters must test IsBlobType first, as
// GetDataSize and SetData do.
bool IsTextType(TFieldType type) {
    return type == ftString || type == ftFixedChar || type == ftWideString || IsBlobType(type);
}

// Gives a still untyped parameter its type. A kind not listed, such as that of a Null variant,
// gives ftUnknown, so a later value can still decide the type.
TFieldType TypeOfKind(TVarType kind) {
    switch (kind) {
    case varSmallint: return ftSmallint;
    case varWord:
        return ftWord;
    case varInteger: return ftInteger;
    case varInt64: return ftLargeint;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varOleStr: return ftWideString;
    case varString: return ftString;
    default: return ftUnknown;
    }
}

// Bytes of the fixed-size native forms; 0 for the others.
int32_t FixedSize(TFieldType type) {
    // These sizes must match what GetData writes and SetData reads: ftBoolean is a 16-bit value,
    // ftDateTime a double of milliseconds.
    switch (type) {
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    default: return 0;
    }
}

template <class T>
void Put(void* buffer, T value) {
    // Copying bytes works at any alignment of the buffer, where writing through a cast pointer
    // would not.
    std::memcpy(buffer, &value, sizeof value);
}

template <class T>
T Get(const void* buffer) {
    T value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

bool EndsParameterName(char c) {
    // A quote or an opening bracket ends a name too, so in :a'x' the literal is left for ParseSQL
    // to read as a piece of its own.
    return std::strchr(" \t\r\n><=(),/*:|.+-;'\"[", c) != nullptr || c == '\0';
}

} // namespace

// ---- TParam ----

void TParam::SetValue(const TVariant& Value) {
    // A type chosen earlier wins: an integer given to an ftString parameter leaves it ftString,
    // and AsString converts when the value is read.
    SetTyped(DataType == ftUnknown ? TypeOfKind(Value.VarType()) : DataType, Value);
}

// The value is taken, not copied again: a text set for every run is copied once.
void TParam::SetTyped(TFieldType Type, TVariant Value) {
    // Only an undecided direction becomes input; one set at creation stays.
    if (ParamType == ptUnknown)
        ParamType = ptInput;
    DataType = Type;
    // Empty is stored as Null, yet Bound is still set below: a Null given on purpose differs from
    // a parameter nobody has filled.
    FValue = Value.IsEmpty() ? TVariant::Null() : std::move(Value);
    Bound = true;
}

// A text goes into the room of the text held before: a parameter set for every run of a
// statement allocates only when its text grows.
void TParam::SetTypedText(TFieldType Type, std::string_view Text) {
    if (ParamType == ptUnknown)
        ParamType = ptInput;
    DataType = Type;
    FValue.AssignText(Text);
    Bound = true;
}

std::string TParam::AsString() const { return IsNull() ? std::string() : FValue.AsString(); }
std::string_view TParam::StringView(std::string& Spare) const {
    if (const std::string* held = IsNull() ? nullptr : FValue.HeldText())
        return *held;
    // A missing value comes here too and empties Spare, so no text from an earlier call shows
    // through.
    Spare = AsString();
    return Spare;
}
void TParam::SetAsString(const std::string& Value) {
    SetTypedText(ftString, Value);
}
std::u16string TParam::AsWideString() const { return IsNull() ? std::u16string() : FValue.AsWideString(); }
void TParam::SetAsWideString(const std::u16string& Value) { SetTyped(ftWideString, TVariant(Value)); }
int32_t TParam::AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
void TParam::SetAsInteger(int32_t Value) { SetTyped(ftInteger, TVariant(Value)); }
void TParam::SetAsSmallInt(int16_t Value) { SetTyped(ftSmallint, TVariant(Value)); }
// Widened to int32_t so that 40000 stays positive; ftWord then makes GetData write it as 16 bits
// again.
void TParam::SetAsWord(uint16_t Value) { SetTyped(ftWord, TVariant(int32_t(Value))); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
void TParam::SetAsLargeInt(int64_t Value) { SetTyped(ftLargeint, TVariant(Value)); }
double TParam::AsFloat() const { return IsNull() ? 0 : FValue.AsDouble(); }
void TParam::SetAsFloat(double Value) { SetTyped(ftFloat, TVariant(Value)); }
TCurrency TParam::AsCurrency() const { return IsNull() ? TCurrency{} : FValue.AsCurrency(); }
void TParam::SetAsCurrency(TCurrency Value) { SetTyped(ftCurrency, TVariant(Value)); }
bool TParam::AsBoolean() const { return !IsNull() && FValue.AsBoolean(); }
void TParam::SetAsBoolean(bool Value) { SetTyped(ftBoolean, TVariant(Value)); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : FValue.AsDateTime(); }
// The three date setters differ only in DataType, and that decides what GetData writes: the day,
// the time of day or both.
void TParam::SetAsDate(TDateTime Value) { SetTyped(ftDate, TVariant::FromDateTime(Value)); }
void TParam::SetAsTime(TDateTime Value) { SetTyped(ftTime, TVariant::FromDateTime(Value)); }
void TParam::SetAsDateTime(TDateTime Value) { SetTyped(ftDateTime, TVariant::FromDateTime(Value)); }
void TParam::SetAsBlob(const std::string& Value) {
    SetTypedText(ftBlob, Value);
}
void TParam::SetAsMemo(const std::string& Value) {
    SetTypedText(ftMemo, Value);
}

// For the text AB the result is 6 as ftWideString (three units of two bytes), 2 as ftBlob and 3 as
// ftString.
int32_t TParam::GetDataSize() const {
    if (IsNull())
        return 0;
    if (DataType == ftWideString)
        return int32_t(AsWideString().size() + 1) * 2;
    if (IsBlobType(DataType))
        return int32_t(AsString().size());
    if (IsTextType(DataType))
        return int32_t(AsString().size() + 1);
    const int32_t size = FixedSize(DataType);
    // Zero means that DataType has no native form, as with ftUnknown, so the call fails instead of
    // reporting an empty value.
    if (size == 0)
        DatabaseError(Format("Parameter '%s' has no data of type %d", {Name, int(DataType)}));
    return size;
}

void TParam::GetData(void* Buffer) const {
    // Buffer stays untouched here. A caller tells Null by IsNull, since an empty BLOB has the size
    // 0 as well.
    if (IsNull())
        return;
    switch (DataType) {
    case ftSmallint: Put(Buffer, int16_t(AsInteger())); break;
    case ftWord: Put(Buffer, uint16_t(AsInteger())); break;
    case ftBoolean: Put(Buffer, uint16_t(AsBoolean() ? 1 : 0)); break;
    case ftInteger: case ftAutoInc: Put(Buffer, AsInteger()); break;
    case ftLargeint: Put(Buffer, AsLargeInt()); break;
    // Currency travels as a double; SetData turns it back with FromDouble.
    case ftFloat: case ftCurrency: Put(Buffer, AsFloat()); break;
    case ftDate: Put(Buffer, DateTimeToTimeStamp(AsDateTime()).Date); break;
    case ftTime: Put(Buffer, DateTimeToTimeStamp(AsDateTime()).Time); break;
    case ftDateTime: Put(Buffer, TimeStampToMSecs(DateTimeToTimeStamp(AsDateTime()))); break;
    case ftWideString: {
        const std::u16string text = AsWideString();
        std::memcpy(Buffer, text.c_str(), (text.size() + 1) * 2);
        break;
    }
    default: {
        // Text and BLOB types share this copy: GetDataSize counts a terminator for text only, and
        // data() has one behind its characters. For a type without a native form GetDataSize
        // raises before anything is written.
        const std::string text = AsString();
        std::memcpy(Buffer, text.data(), size_t(GetDataSize()));
        break;
    }
    }
}

void TParam::SetData(const void* Buffer, int32_t Size) {
    // No buffer means no value. DataType and Bound keep what they had.
    if (!Buffer) {
        Clear();
        return;
    }
    // DataType must be set beforehand, as it alone says how the bytes are read; being set, it also
    // survives the SetValue calls below.
    const TFieldType type = DataType;
    switch (type) {
    case ftSmallint: SetValue(TVariant(Get<int16_t>(Buffer))); break;
    case ftWord: SetValue(TVariant(int32_t(Get<uint16_t>(Buffer)))); break;
    case ftBoolean: SetValue(TVariant(Get<uint16_t>(Buffer) != 0)); break;
    case ftInteger: case ftAutoInc: SetValue(TVariant(Get<int32_t>(Buffer))); break;
    case ftLargeint: SetValue(TVariant(Get<int64_t>(Buffer))); break;
    case ftFloat: SetValue(TVariant(Get<double>(Buffer))); break;
    case ftCurrency: SetValue(TVariant(TCurrency::FromDouble(Get<double>(Buffer)))); break;
    // The buffer holds one half of a time stamp and the other half is supplied: time 0 for a date,
    // the day DateDelta for a time.
    case ftDate: SetValue(TVariant::FromDateTime(TimeStampToDateTime({0, Get<int32_t>(Buffer)}))); break;
    case ftTime: SetValue(TVariant::FromDateTime(TimeStampToDateTime({Get<int32_t>(Buffer), DateDelta}))); break;
    case ftDateTime:
        SetValue(TVariant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(Get<double>(Buffer)))));
        break;
    case ftWideString: SetValue(TVariant(std::u16string(static_cast<const char16_t*>(Buffer)))); break;
    default:
        if (IsBlobType(type)) {
            // BLOB bytes may contain zeros, so their length cannot be found by scanning, and the
            // default Size of -1 is refused.
            if (Size < 0)
                DatabaseError("Parameter '" + Name + "' needs the size of its BLOB data");
            SetValue(TVariant(std::string(static_cast<const char*>(Buffer), size_t(Size))));
        } else if (IsTextType(type)) {
            // Reads up to the terminator; Size plays no part for text.
            SetValue(TVariant(std::string(static_cast<const char*>(Buffer))));
        } else {
            DatabaseError(Format("Parameter '%s' has no data of type %d", {Name, int(type)}));
        }
    }
}

void TParam::AssignFieldValue(const TField& Field, const TVariant& Value) {
    // Set before the value, so that SetValue takes the field's type and not the one matching the
    // variant's kind.
    DataType = Field.DataType();
    SetValue(Value);
}

void TParam::AssignField(const TField& Field) {
    AssignFieldValue(Field, Field.Value());
    Name = Field.FieldName();
}

// ---- TParams ----

void TParams::RaiseIndexError(int32_t Index) { DatabaseError(Format("List index out of bounds (%d)", {Index})); }

TParam& TParams::CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType) {
    // Each parameter is held by pointer, so the reference returned stays valid while the list
    // grows. A name already present is not rejected; lookups then find the earlier one.
    auto param = std::make_unique<TParam>();
    param->Name = Name;
    param->DataType = DataType;
    param->ParamType = ParamType;
    FItems.push_back(std::move(param));
    ++FListVersion;
    return *FItems.back();
}

// The indexing is there for its range check alone: a bad Index raises before the list or its
// version changes.
void TParams::Delete(int32_t Index) {
    (*this)[Index];
    FItems.erase(FItems.begin() + Index);
    ++FListVersion;
}

int32_t TParams::IndexOfParam(std::string_view Name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameTextAscii(FItems[i]->Name, Name))
            return int32_t(i);
    return -1;
}

TParam* TParams::FindParam(std::string_view Name) const {
    const int32_t at = IndexOfParam(Name);
    return at < 0 ? nullptr : FItems[size_t(at)].get();
}

TParam& TParams::ParamByName(std::string_view Name) const {
    TParam* param = FindParam(Name);
    if (!param)
        DatabaseError("Parameter '" + std::string(Name) + "' not found");
    return *param;
}

void TParams::Assign(const TParams& Source) {
    // The copies are built aside, so the old list stays whole if one of them fails. Once they are
    // moved in, the former TParam objects are gone and references to them are dangling.
    std::vector<std::unique_ptr<TParam>> items;
    for (const auto& param : Source.FItems)
        items.push_back(std::make_unique<TParam>(*param));
    FItems = std::move(items);
    ++FListVersion;
}

void TParams::AssignValues(const TParams& Source) {
    for (const auto& source : Source.FItems)
        if (TParam* param = FindParam(source->Name)) {
            // The whole parameter is copied, direction and Bound included, and only Name is put
            // back, since the two spellings may differ in case. Positions do not move, so
            // FListVersion stays.
            const std::string name = param->Name;
            *param = *source;
            param->Name = name;
        }
}

// Scans once from left to right, each branch consuming one whole piece. With DoCreate and an empty
// list, A = :id OR B = :ID becomes A = ? OR B = ? and adds the single parameter id, because
// FindParam ignores case. The result can therefore hold more question marks than the list has
// parameters.
std::string TParams::ParseSQL(std::string_view SQL, bool DoCreate) {
    std::string out;
    out.reserve(SQL.size());
    size_t i = 0;
    auto copyUpTo = [&](size_t end) {
        out.append(SQL.substr(i, end - i));
        i = end;
    };
    while (i < SQL.size()) {
        const char c = SQL[i];
        if (c == '\'' || c == '"' || c == '[') {
            // Quoted text is copied whole, so the colon in '12:30' is not taken for a reference.
            const char close = c == '[' ? ']' : c;
            size_t end = i + 1;
            while (end < SQL.size() && SQL[end] != close)
                ++end;
            copyUpTo(std::min(end + 1, SQL.size())); // a doubled quote reads as two texts: same effect
        } else if (SQL.compare(i, 2, "--") == 0) {
            // The line end is left for the next round, which copies it as a plain character.
            const size_t end = SQL.find('\n', i);
            copyUpTo(end == std::string_view::npos ? SQL.size() : end);
        } else if (SQL.compare(i, 2, "/*") == 0) {
            const size_t end = SQL.find("*/", i + 2);
            copyUpTo(end == std::string_view::npos ? SQL.size() : end + 2);
        } else if (c == ':' && i + 1 < SQL.size() && !EndsParameterName(SQL[i + 1])) {
            size_t end = i + 1;
            while (end < SQL.size() && !EndsParameterName(SQL[end]))
                ++end;
            const std::string name(SQL.substr(i + 1, end - i - 1));
            if (DoCreate && !FindParam(name))
                CreateParam(ftUnknown, name, ptInput);
            out += '?';
            i = end;
        } else {
            // A colon lands here when no name follows it, as in := or at the end of the text.
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace zam
