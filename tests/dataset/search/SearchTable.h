// A real table of the table engine for the search tests: created in a temporary folder,
// opened through its table manager, filled through the record writer (BLOB values
// through the manager's BLOB storage). Rows are built field by field by name.
#pragma once

#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/dataset/EngineUnit.h"
#include "platform/Streams.h"
#include "platform/WideText.h"
#include "platform/db/DateTime.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zam::searchtest {

using managertest::CreateTableWith;
using managertest::TTestDataset;

// One row to add: field values by name; unnamed fields are NULL.
class TRow {
public:
    TRow& Text(const std::string& f, const std::string& v) { return Set(f, [v](TSlot s) { Copy(s, v.data(), v.size(), 1); }); }
    TRow& Wide(const std::string& f, const std::string& v) {
        std::u16string w = Utf8ToUtf16(v);
        return Set(f, [w](TSlot s) { Copy(s, w.data(), w.size() * 2, 2); });
    }
    // 16 or 32 bits, as the field holds.
    TRow& Int(const std::string& f, int32_t v) {
        return Set(f, [v](TSlot s) {
            if (s.data.size() == 2) {
                int16_t small = int16_t(v);
                std::memcpy(s.data.data(), &small, 2);
            } else {
                std::memcpy(s.data.data(), &v, 4);
            }
        });
    }
    TRow& Large(const std::string& f, int64_t v) { return Set(f, [v](TSlot s) { std::memcpy(s.data.data(), &v, 8); }); }
    TRow& Float(const std::string& f, double v) { return Set(f, [v](TSlot s) { std::memcpy(s.data.data(), &v, 8); }); }
    TRow& Bool(const std::string& f, bool v) {
        return Set(f, [v](TSlot s) {
            int16_t b = v ? 1 : 0;
            std::memcpy(s.data.data(), &b, 2);
        });
    }
    TRow& Date(const std::string& f, int y, int m, int d) {
        return Set(f, [y, m, d](TSlot s) { DateTimeToStorage(ftDate, s.data.data(), EncodeDate(y, m, d)); });
    }
    TRow& Stamp(const std::string& f, int y, int mo, int d, int h, int mi) {
        return Set(f, [=](TSlot s) {
            DateTimeToStorage(ftDateTime, s.data.data(), ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, 0, 0)));
        });
    }
    TRow& Memo(const std::string& f, const std::string& v) {
        memos_[f] = v;
        return *this;
    }

private:
    friend class TSearchTable;
    struct TSlot {
        std::span<uint8_t> data;
    };
    template <class Fill>
    TRow& Set(const std::string& f, Fill fill) {
        fills_[f] = fill;
        return *this;
    }
    static void Copy(TSlot s, const void* p, size_t bytes, size_t terminator) {
        std::fill(s.data.begin(), s.data.end(), uint8_t(0));
        std::memcpy(s.data.data(), p, std::min(bytes, s.data.size() - terminator));
    }
    std::map<std::string, std::function<void(TSlot)>> fills_;
    std::map<std::string, std::string> memos_;
};

// A database in a temporary folder, with the table engine's registries for its life.
class TSearchDatabase {
public:
    TSearchDatabase() : manager(new TEasyDatabaseManager(dir_.str())) {}

private:
    test::TTempFolder dir_;
    managertest::TRegistriesScope engine_;

public:
    TEasyDatabaseManager* const manager; // freed with the registries
};

class TSearchTable {
public:
    // A table "records" in a database of its own.
    TSearchTable(const TFieldDefinitions& fields, const TIndexDefinitions& indexes)
        : own_(std::make_unique<TSearchDatabase>()) {
        Open(*own_, "records", fields, indexes);
    }
    // Another table of a database.
    TSearchTable(TSearchDatabase& database, const std::string& name, const TFieldDefinitions& fields,
                 const TIndexDefinitions& indexes) {
        Open(database, name, fields, indexes);
    }

    TEasyDataManager* m = nullptr;

private:
    void Open(TSearchDatabase& database, const std::string& name, const TFieldDefinitions& fields,
              const TIndexDefinitions& indexes) {
        CreateTableWith(database.manager, name, fields, indexes);
        ds_.tableName = name;
        auto* manager = new TEasyDataManager(name, database.manager);
        if (ds_.Attach(manager) != otOpened) {
            TEasyDataManager::Free(manager);
            throw std::runtime_error("table did not open");
        }
        m = ds_.manager;
        m->ThresholdDelay = 0; // every write keeps every index in order
    }

public:

    int32_t FieldNo(const std::string& name) const { return m->InternalGetFieldNo(name, true); }
    int32_t IndexNo(const std::string& name) const { return m->InternalGetIndexNo(name); }

    // Adds the row with the next record id; returns the id.
    int32_t Add(const TRow& row) {
        std::vector<uint8_t> image = Image(row, ++lastId_);
        m->aaAddBLOBRecord(); // as a dataset's insert does, before the record
        m->aaAddRecord(image.data(), -1);
        const int32_t physRecNo = m->tableHeader.recordCount - 1;
        for (const auto& [name, text] : row.memos_) {
            TMemoryStream stream(text);
            m->aaWriteBLOBValue(&stream, FieldNo(name), physRecNo);
        }
        return lastId_;
    }

    // The slot image of a row (a key buffer), with a record id.
    std::vector<uint8_t> Image(const TRow& row, int32_t id = 0) const {
        std::vector<uint8_t> image(size_t(m->layout.bufferSize), 0);
        TRecordSlot slot(m->layout, image);
        slot.SetRecordId(id);
        for (int32_t f = 0; f < int32_t(m->fieldHeaderList.size()); ++f)
            slot.SetNull(f, true);
        for (const auto& [name, fill] : row.fills_) {
            const int32_t f = FieldNo(name);
            slot.SetNull(f, false);
            fill(TRow::TSlot{slot.FieldData(f)});
        }
        for (const auto& memo : row.memos_)
            slot.SetNull(FieldNo(memo.first), false);
        return image;
    }

    // The record id of a physical record.
    int32_t IdOf(int32_t physRecNo) {
        const uint8_t* p = m->recordSlots_.GetRecordDataPtr(physRecNo);
        int32_t id;
        std::memcpy(&id, p + m->layout.recordSize, 4);
        return id;
    }
    // A copy of a physical record's slot.
    std::vector<uint8_t> Image(int32_t physRecNo) {
        const uint8_t* p = m->recordSlots_.GetRecordDataPtr(physRecNo);
        return std::vector<uint8_t>(p, p + m->layout.recInfoBufferSize);
    }
    std::vector<int32_t> Entries(int32_t indexNo) {
        m->BuildIndex(indexNo, 1);
        return m->indexList.EntryList(indexNo);
    }

private:
    std::unique_ptr<TSearchDatabase> own_; // goes after the table
    TTestDataset ds_;
    int32_t lastId_ = 0;
};

} // namespace zam::searchtest
