// Field values between the record buffers and their users: the framework's field
// objects (native forms, which are the record slot's) and the SQL engine's typed values.
#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/KeySearch.h"
#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zam {

namespace {

// Moves single field values in and out of the active record buffer, along two paths that share the
// NULL flags, the slot layout and StoreValue. The framework's fields use GetFieldData and
// SetFieldData, which check the write state and validate; typed values use GetFieldValue and
// SetFieldValue, which take -1 or the field count as the number of the record id. A set NULL flag
// outranks whatever bytes the slot holds, so it is tested before the data. The key image methods
// put one value into a separate record-sized buffer and leave the active record alone.
constexpr double kMSecsPerDay = 86400000.0;

// A date-time slot value whose day part (of the rounded milliseconds) is 0.
bool IsDayZero(const uint8_t* data) {
    double ms;
    std::memcpy(&ms, data, 8);
    // Rounding before the division puts a fraction next to midnight on the right day: 86399999.6
    // becomes 86400000, day 1, while 43200000 gives 0.5 and truncates to day 0. Truncation goes
    // toward zero, so -1 ms is day 0 too. NaN and infinities are not day zero and so do not count
    // as NULL.
    return std::isfinite(ms) ? std::trunc(std::round(ms) / kMSecsPerDay) == 0 : false;
}

int32_t DayNumber(const uint8_t* data) {
    int32_t day;
    std::memcpy(&day, data, 4);
    return day;
}

// The NULL forms of a native value.
bool IsNullValue(TFieldType type, const uint8_t* value) {
    // No length is passed, so the value must be non-null and hold the bytes its case reads: 1, 2,
    // 4 or 8. The other types have no NULL form; an integer 0 is a value.
    switch (type) {
    case ftString:
        return value[0] == 0;
    case ftWideString:
        return value[0] == 0 && value[1] == 0;
    case ftDate:
        return DayNumber(value) == 0;
    case ftDateTime:
        return IsDayZero(value);
    default:
        return false;
    }
}

// Copies a value into a field's storage: text up to its terminator and at most `limit`
// bytes, the rest of the field cleared; other values as they are, up to `limit`.
void StoreValue(TFieldType type, uint8_t* field, int32_t size, const uint8_t* value, int32_t available) {
    int32_t length = std::min(available, size);
    if (type == ftString) {
        // One byte stays free for the terminator: an 11-byte slot takes at most 10 bytes of text.
        // The search is bounded by `available` too, so a value without a terminator is not read
        // past its end.
        length = int32_t(std::find(value, value + std::min(available, size - 1), uint8_t(0)) - value);
    } else if (type == ftWideString) {
        // Counted in two-byte units with the last one kept for the terminator: a 10-byte slot
        // holds at most 4 units.
        const int32_t units = std::min(available, size - 2) / 2;
        int32_t n = 0;
        while (n < units && (value[2 * n] | value[2 * n + 1]) != 0)
            ++n;
        // The high byte of the last unit is 0xD8 to 0xDB for the first half of a pair. If unit 4
        // of 4 is such a half, n drops to 3; a second half (0xDC to 0xDF) ends a whole pair and
        // stays.
        if (n > 0 && n == units && (value[2 * n - 1] & 0xFC) == 0xD8)
            --n; // never keep half of a surrogate pair
        length = 2 * n;
    }
    std::memcpy(field, value, size_t(length));
    std::memset(field + length, 0, size_t(size - length));
}

} // namespace

bool TEasyDataset::IsNullIn(const uint8_t* Buffer, int32_t FieldNo) const {
    // A set bit means NULL. Field 10 is bit 2 of flag byte 1, mask 0x04. FieldNo is not checked,
    // so callers must rule out the record id and negative numbers first.
    return (Buffer[Layout().recNullOffset + FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

void TEasyDataset::SetNullIn(uint8_t* Buffer, int32_t FieldNo, bool IsNull) const {
    uint8_t& flags = Buffer[Layout().recNullOffset + FieldNo / 8];
    const uint8_t bit = uint8_t(1u << (FieldNo % 8));
    flags = IsNull ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}

// ---- the framework's fields ----

bool TEasyDataset::GetFieldData(TField* Field, void* Buffer) {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        return false;
    const uint8_t* record = GetActiveRecordBuffer();
    if (!record)
        return false;
    const TRecordLayout& layout = Layout();
    // These fields live past the stored part: one byte that says whether there is a value, then
    // the value itself. A null Buffer only asks whether there is one.
    if (Field->Calculated() || Field->Lookup()) {
        const uint8_t* at = record + layout.calculatedOffset + Field->Offset();
        if (at[0] && Buffer)
            std::memcpy(Buffer, at + 1, size_t(Field->DataSize()));
        return at[0] != 0;
    }
    const int32_t n = TableFieldOf(*Field);
    // A number at or past the table's fields stands for the record id, which lies at recordSize,
    // has no NULL flag and so always has a value.
    if (n >= FieldCountOfTable()) {
        if (Buffer)
            std::memcpy(Buffer, record + layout.recordSize, 4);
        return true;
    }
    if (n < 0 || IsNullIn(record, n))
        return false;
    const TFieldType type = DMHandle->fieldHeaderList[size_t(n)].fieldType;
    // Only the presence of a blob value is reported here; Buffer is left unwritten.
    if (IsBLOBFieldType(type))
        return true;
    const uint8_t* data = record + layout.fieldOffsets[size_t(n)];
    const int32_t size = layout.fieldSizes[size_t(n)];
    if (Buffer) {
        uint8_t* out = static_cast<uint8_t*>(Buffer);
        // The whole slot is copied, so Buffer must have room for the slot's size, not just for the
        // text in it.
        std::memcpy(out, data, size_t(size));
        if (type == ftString)
            out[size - 1] = 0; // a read never runs past the field
        else if (type == ftWideString)
            out[size - 1] = out[size - 2] = 0;
    }
    // Dates can be NULL with their flag clear. Buffer is already filled by now, so the caller must
    // go by the result, not by the bytes.
    if (type == ftDate && DayNumber(data) <= 0)
        return false;
    return !(type == ftDateTime && IsDayZero(data));
}

void TEasyDataset::SetFieldData(TField* Field, const void* Buffer) {
    TSessionLock lock(DBSession());
    if (!IsWriteState(State()))
        throw ETblException(kNativeNotInEditMode);
    if (State() == dsSetKey)
        CheckKeyFieldWrite(*Field);
    uint8_t* record = GetActiveRecordBuffer();
    if (!record)
        return;
    const TRecordLayout& layout = Layout();
    const uint8_t* value = static_cast<const uint8_t*>(Buffer);
    if (Field->Calculated() || Field->Lookup()) {
        uint8_t* at = record + layout.calculatedOffset + Field->Offset();
        // Clearing only resets the leading byte; the old value bytes remain and are ignored by
        // GetFieldData.
        at[0] = value ? 1 : 0;
        if (value)
            std::memcpy(at + 1, value, size_t(Field->DataSize()));
    } else {
        const int32_t n = TableFieldOf(*Field);
        if (n < 0)
            return;
        if (n < FieldCountOfTable()) {
            // Runs before the record is touched, so an exception from it leaves flag and slot as
            // they were.
            Field->Validate(Buffer);
            const TFieldType type = DMHandle->fieldHeaderList[size_t(n)].fieldType;
            if (!value || IsNullValue(type, value)) {
                // The slot keeps its old bytes; the flag alone makes the field NULL.
                SetNullIn(record, n, true);
            } else {
                SetNullIn(record, n, false);
                StoreValue(type, record + layout.fieldOffsets[size_t(n)], layout.fieldSizes[size_t(n)], value,
                           Field->DataSize());
            }
        } else {
            if ((State() == dsSetKey || AutoIncChangeEnabled) && value) {
                int32_t id;
                std::memcpy(&id, value, 4);
                // While editing, WriteRecordId first remembers the old id, by which
                // UpdateRecordInView finds the record at post.
                WriteRecordId(record, id);
            }
            if (DMHandle->tableHeader.ShowAutoInc != autoIncShown)
                return;
        }
    }
    if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
        DataEvent(deFieldChange, Field);
}

// ---- typed values ----

void TDatasetAccess::GetFieldValue(TETblDataValue& value, int32_t FieldNo, bool bCopy) {
    if (!ds_.DMHandle)
        throw Exception("TEasyDataSet.GetFieldValue - DMHandle = nil");
    TSessionLock lock(ds_.DBSession());
    TEasyDataManager& t = *ds_.DMHandle;
    const int32_t fieldCount = ds_.FieldCountOfTable();
    if (FieldNo == -1)
        FieldNo = fieldCount;
    value.Clear();
    uint8_t* record = ds_.GetActiveRecordBuffer();
    if (!ds_.isTableOpened)
        throw ETblException(kNativeTableNotOpened, nullptr, {ds_.FTableName});
    if (!record)
        throw ETblException(kNativeRecordBufferNil, nullptr, {ds_.FTableName});
    const TRecordLayout& layout = t.layout;
    if (FieldNo == fieldCount) {
        if (bCopy)
            std::memcpy(value.Allocate(ftAutoInc, 4), record + layout.recordSize, 4);
        else
            value.Link(ftAutoInc, record + layout.recordSize, 4, false);
        return;
    }
    if (FieldNo < 0 || FieldNo > fieldCount)
        throw ETblException(kNativeInvalidFieldNumber, nullptr, {ds_.FTableName, FieldNo});
    const TFieldType type = t.fieldHeaderList[size_t(FieldNo)].fieldType;
    if (ds_.IsNullIn(record, FieldNo)) {
        value.SetNull(type);
        return;
    }
    // The bytes come from a stream local to this block, so they are copied whatever bCopy says.
    if (IsBLOBFieldType(type)) {
        // A record read apart from the cursor (the one a condition tests while the view is
        // built, or one read in place) is found without the view, which may be what asks.
        const int32_t id = TEasyDataset::RecordIdOf(record, layout);
        const int32_t recNo = ds_.FDirectFilter ? TKeySearch(t).FindStoredId(id) : ds_.PhysicalRecordNoOfID(id);
        TMemoryStream stream;
        t.aaReadBLOBValue(&stream, FieldNo, recNo);
        const int32_t size = int32_t(stream.Size());
        uint8_t* data = value.Allocate(type, size);
        if (size > 0)
            std::memcpy(data, stream.Memory(), size_t(size));
        return;
    }
    uint8_t* data = record + layout.fieldOffsets[size_t(FieldNo)];
    const int32_t size = layout.fieldSizes[size_t(FieldNo)];
    const bool nullDate = (type == ftDate && DayNumber(data) == 0) || (type == ftDateTime && IsDayZero(data));
    if (!bCopy) {
        // The value gets the record buffer's own address and the full slot size: five letters in
        // an 11-byte slot are passed as 11. No terminator is forced on this path.
        value.Link(type, data, size, nullDate);
        return;
    }
    if (nullDate) {
        value.SetNull(type);
        return;
    }
    uint8_t* copy = value.Allocate(type, size);
    std::memcpy(copy, data, size_t(size));
    if (type == ftString)
        copy[size - 1] = 0;
    else if (type == ftWideString)
        copy[size - 1] = copy[size - 2] = 0;
}

void TDatasetAccess::SetFieldValue(const TETblDataValue& value, int32_t FieldNo) {
    TSessionLock lock(ds_.DBSession());
    TEasyDataManager& t = ds_.Table();
    const auto fieldCount = int32_t(t.fieldHeaderList.size());
    if (FieldNo == -1)
        FieldNo = fieldCount;
    if (FieldNo < 0)
        return;
    uint8_t* record = ds_.GetActiveRecordBuffer();
    if (FieldNo >= fieldCount) {
        if (!record || !value.pData())
            return;
        int32_t id;
        std::memcpy(&id, value.pData(), 4);
        ds_.WriteRecordId(record, id);
        // NextRecordId counts on from LastAutoIncValue, so an explicit id above it, say 12 after
        // 7, is handed to the table. Without the sign test -1 would compare as 4294967295 and
        // pass.
        if (id >= 0 && uint32_t(id) > ds_.LastAutoIncValue())
            t.SetAutoIncValue(id);
        return;
    }
    if (!record)
        throw ETblException(kNativeRecordBufferNilOnWrite, nullptr, {ds_.FTableName});
    const TFieldType type = t.fieldHeaderList[size_t(FieldNo)].fieldType;
    TField* field = ds_.ShownFieldOf(FieldNo);
    if (IsBLOBFieldType(type) && !value.IsNull() && field) {
        // A negative DataSize becomes 0 here, as the cast to size_t would turn it into a huge
        // length.
        ds_.WriteBlobBytes(*field, {value.pData(), size_t(std::max(value.DataSize(), 0))});
        return;
    }
    // NULL is settled before the data pointer is required, so a NULL value may come without data.
    if (value.IsNull() || (value.pData() && IsNullValue(type, value.pData()))) {
        ds_.SetNullIn(record, FieldNo, true);
    } else {
        if (!value.pData())
            throw ETblException(kNativeValueDataNil, nullptr, {ds_.FTableName});
        ds_.SetNullIn(record, FieldNo, false);
        StoreValue(type, record + t.layout.fieldOffsets[size_t(FieldNo)], t.layout.fieldSizes[size_t(FieldNo)],
                   value.pData(), value.DataSize());
    }
    // A field that ShownFieldOf does not find has nobody to notify; its value is stored all the
    // same.
    if (field && ds_.State() != dsCalcFields && ds_.State() != dsFilter && ds_.State() != dsNewValue)
        ds_.DataEvent(deFieldChange, field);
}

std::optional<std::vector<uint8_t>> TDatasetAccess::IntegerKeyImage(int32_t FieldNo, int64_t Value) {
    TEasyDataManager& t = ds_.Table();
    const TFieldType type = t.fieldHeaderList[size_t(FieldNo)].fieldType;
    // The range is tested before the value is narrowed, since a wrapped number would yield the key
    // of another value. 40000 fits ftWord but not ftSmallint, where the result is nullopt, as it
    // is for types not listed.
    const auto within = [&](int64_t low, int64_t high) { return Value >= low && Value <= high; };
    TETblDataValue value;
    if (type == ftSmallint && within(INT16_MIN, INT16_MAX))
        SetSmallintValue(value, int16_t(Value));
    else if (type == ftWord && within(0, UINT16_MAX))
        SetWordValue(value, uint16_t(Value));
    else if ((type == ftInteger || type == ftAutoInc) && within(INT32_MIN, INT32_MAX))
        SetIntegerValue(value, int32_t(Value));
    else if (type == ftLargeint)
        SetLargeintValue(value, Value);
    else
        return std::nullopt;
    return KeyImage(FieldNo, value);
}

std::optional<std::vector<uint8_t>> TDatasetAccess::TextKeyImage(int32_t FieldNo, std::string_view Text) {
    TEasyDataManager& t = ds_.Table();
    // Refuses text the slot could not hold unchanged: StoreValue would stop at an embedded zero
    // and cut what is too long. An 11-byte slot accepts 10 bytes and refuses 11. Empty text is
    // refused because it is the NULL form of a string.
    if (t.fieldHeaderList[size_t(FieldNo)].fieldType != ftString || Text.empty() ||
        Text.find('\0') != std::string_view::npos || int64_t(Text.size()) >= t.layout.fieldSizes[size_t(FieldNo)])
        return std::nullopt;
    TETblDataValue value;
    SetStringValue(value, std::string(Text));
    return KeyImage(FieldNo, value);
}

std::vector<uint8_t> TDatasetAccess::KeyImage(int32_t FieldNo, const TETblDataValue& Value) {
    TEasyDataManager& t = ds_.Table();
    // All zero means that every other field reads as not NULL with zero bytes, and the record id
    // as 0, so the image is meaningful for FieldNo alone. Value must carry data, as NULL is not
    // handled here.
    std::vector<uint8_t> image(size_t(t.layout.recInfoBufferSize), 0);
    ds_.SetNullIn(image.data(), FieldNo, false);
    StoreValue(t.fieldHeaderList[size_t(FieldNo)].fieldType, image.data() + t.layout.fieldOffsets[size_t(FieldNo)],
               t.layout.fieldSizes[size_t(FieldNo)], Value.pData(), Value.DataSize());
    return image;
}

} // namespace zam
