// A one-record dataset for field tests: it keeps each field's value in the engine's
// record-slot form (storage sizes, NULL flags, strings cut and terminated, date 0 and
// an empty text stored as NULL) and answers the field data calls as the dataset layer
// does. Fields are numbered by the order they are added.
#pragma once

#include "platform/db/FieldClasses.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace zam::test {

class TFieldRecordStore : public TComponent, public TFieldDataAccess {
public:
    TFieldRecordStore() = default;
    ~TFieldRecordStore() override { DestroyComponents(); }

    // A field of DataType owned by the store, numbered after the others.
    TField* AddField(TFieldType DataType, const std::string& Name, int32_t Size = 0) {
        TField* field = CreateFieldOfType(DataType, this, Size);
        field->SetFieldName(Name);
        field->SetDataSet(this);
        field->SetFieldNo(Fields().Count());
        slots_.push_back(TSlot{std::vector<uint8_t>(size_t(StorageSize(*field)), 0), true, {}});
        return field;
    }

    TDataSetState state = dsEdit;
    int fieldChanges = 0;

    TDataSetState State() const override { return state; }

    bool GetFieldData(TField* Field, void* Buffer) override {
        const TSlot& slot = Slot(*Field);
        if (slot.null)
            return false;
        if (Field->DataType() == ftDate && Read<int32_t>(slot) <= 0)
            return false;
        if (Field->DataType() == ftDateTime && std::trunc(std::round(Read<double>(slot)) / MSecsPerDay) == 0)
            return false;
        if (Buffer)
            std::memcpy(Buffer, slot.bytes.data(), slot.bytes.size());
        return true;
    }

    void SetFieldData(TField* Field, const void* Buffer) override {
        if (!IsWriteState(state))
            DatabaseError("Dataset not in edit or insert mode");
        Field->Validate(Buffer);
        TSlot& slot = Slot(*Field);
        if (IsNullValue(*Field, Buffer)) {
            slot.null = true;
        } else {
            slot.null = false;
            std::fill(slot.bytes.begin(), slot.bytes.end(), 0);
            std::memcpy(slot.bytes.data(), Buffer, CopySize(*Field, Buffer, slot.bytes.size()));
        }
        ++fieldChanges;
        Field->Change();
    }

    // The value is the field's once the stream is destroyed (empty = NULL), as the
    // dataset's BLOB cache does on closing.
    std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
        ++blobStreams;
        return std::make_unique<TSlotBlobStream>(Slot(*Field), Mode);
    }
    int blobStreams = 0;

    // The stored bytes of a field, as the record slot holds them.
    const std::vector<uint8_t>& Stored(const TField& Field) { return Slot(Field).bytes; }
    bool StoredNull(const TField& Field) { return Slot(Field).null; }

private:
    struct TSlot {
        std::vector<uint8_t> bytes;
        bool null;
        std::string blob;
    };

    class TSlotBlobStream : public TMemoryStream {
    public:
        TSlotBlobStream(TSlot& slot, TBlobStreamMode mode) : slot_(slot), mode_(mode) {
            if (mode != bmWrite && !slot.null)
                WriteBuffer(slot.blob);
            SetPosition(0);
        }
        ~TSlotBlobStream() override {
            if (mode_ == bmRead)
                return;
            slot_.blob.assign(View());
            slot_.null = slot_.blob.empty();
        }

    private:
        TSlot& slot_;
        TBlobStreamMode mode_;
    };

    static int32_t StorageSize(const TField& field) {
        switch (field.DataType()) {
        case ftString: return field.Size() + 1;
        case ftWideString: return field.Size() + 2;
        case ftBytes: return field.Size();
        case ftSmallint: case ftWord: case ftBoolean: return 2;
        case ftInteger: case ftAutoInc: return 4;
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: return 0;
        default: return 8;
        }
    }

    template <class T>
    static T Read(const TSlot& slot) {
        T value;
        std::memcpy(&value, slot.bytes.data(), sizeof value);
        return value;
    }

    static bool IsNullValue(const TField& field, const void* buffer) {
        if (!buffer)
            return true;
        switch (field.DataType()) {
        case ftString: return *static_cast<const char*>(buffer) == 0;
        case ftWideString: return *static_cast<const char16_t*>(buffer) == 0;
        case ftDate: {
            int32_t day;
            std::memcpy(&day, buffer, 4);
            return day == 0;
        }
        case ftDateTime: {
            double ms;
            std::memcpy(&ms, buffer, 8);
            return std::trunc(std::round(ms) / MSecsPerDay) == 0;
        }
        default: return false;
        }
    }

    static size_t CopySize(const TField& field, const void* buffer, size_t storage) {
        if (field.DataType() == ftString)
            return storage - 1;
        if (field.DataType() == ftWideString) {
            size_t units = std::char_traits<char16_t>::length(static_cast<const char16_t*>(buffer));
            return std::min(units * 2, storage - 2);
        }
        return storage;
    }

    TSlot& Slot(const TField& field) { return slots_.at(size_t(field.FieldNo() - 1)); }

    std::vector<TSlot> slots_;
};

} // namespace zam::test
