// Where the indexes read record images from. The table manager plugs in its record
// cache (TCachedRecordSlotSource); tests and benchmarks use a table of slots in memory.
#pragma once

#include "engine/table/cache/RecordCache.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zam {

class TRecordSlotSource {
public:
    virtual ~TRecordSlotSource() = default;
    virtual int32_t RecordCount() const = 0;
    // The slot image of a physical record; valid until the next fetch, unless its page
    // is pinned.
    virtual const uint8_t* GetRecordDataPtr(int32_t recordNo) = 0;
    virtual void LockRecordPage(int32_t recordNo) = 0;
    virtual void UnlockRecordPage(int32_t recordNo) = 0;
    virtual int32_t SlotSize() const = 0;
    // The images of records [first, first + count), slot after slot, as GetRecordDataPtr
    // gives them; buffer may hold them. Valid until the next call on the source.
    virtual const uint8_t* RecordRun(int32_t first, int32_t count, std::vector<uint8_t>& buffer);
};

// Hands out every record of a source in ascending order, a long run at a time, for
// scans that visit each record once: one read per run instead of one per cache page.
// Runs start at a few KiB, for scans that stop at their first match, and double.
class TRecordRunReader {
public:
    explicit TRecordRunReader(TRecordSlotSource& source, int32_t runBytes = 256 * 1024);
    // recordNo ascends from one call to the next.
    const uint8_t* Record(int32_t recordNo) {
        if (recordNo < first_ || recordNo >= end_)
            ReadRunAt(recordNo);
        return run_ + size_t(recordNo - first_) * slotSize_;
    }

private:
    void ReadRunAt(int32_t recordNo);
    static constexpr size_t firstRunBytes = 4096;
    TRecordSlotSource& source_;
    size_t slotSize_;
    int32_t maxRunRecords_;
    int32_t runRecords_;
    int32_t first_ = 0, end_ = 0;
    const uint8_t* run_ = nullptr;
    std::vector<uint8_t> buffer_;
};

// Fetches a record and pins its page for a scope, so its image stays valid while
// others are fetched (the cache pins only loaded pages: fetch first, then pin).
class TRecordSlotPin {
public:
    TRecordSlotPin(TRecordSlotSource& source, int32_t recordNo)
        : source_(source), recordNo_(recordNo), image_(source.GetRecordDataPtr(recordNo)) {
        source_.LockRecordPage(recordNo_);
    }
    ~TRecordSlotPin() {
        try {
            source_.UnlockRecordPage(recordNo_);
        } catch (...) { // a pinned page stays loaded; nothing to undo if it did not
        }
    }
    const uint8_t* Image() const { return image_; }
    TRecordSlotPin(const TRecordSlotPin&) = delete;
    TRecordSlotPin& operator=(const TRecordSlotPin&) = delete;

private:
    TRecordSlotSource& source_;
    int32_t recordNo_;
    const uint8_t* image_;
};

// The table manager's record cache as a slot source. Holds the manager's cache pointer
// and record count (the table header's) by reference: the manager makes a new cache
// whenever it opens the table, and the count changes with every add and delete.
class TCachedRecordSlotSource : public TRecordSlotSource {
public:
    TCachedRecordSlotSource(const std::unique_ptr<TaaRecordsArray>& cache, const int32_t& recordCount)
        : cache_(cache), recordCount_(recordCount) {}
    int32_t RecordCount() const override;
    const uint8_t* GetRecordDataPtr(int32_t recordNo) override;
    void LockRecordPage(int32_t recordNo) override;
    void UnlockRecordPage(int32_t recordNo) override;
    int32_t SlotSize() const override;
    const uint8_t* RecordRun(int32_t first, int32_t count, std::vector<uint8_t>& buffer) override;

private:
    TaaRecordsArray& Cache() const;
    const std::unique_ptr<TaaRecordsArray>& cache_;
    const int32_t& recordCount_;
};

// Record slots held in one vector: the image of record k at k x slotSize. Record numbers
// outside the table raise.
class TMemoryRecordSlots : public TRecordSlotSource {
public:
    explicit TMemoryRecordSlots(int32_t slotSize) : slotSize_(slotSize) {}

    int32_t SlotSize() const override { return slotSize_; }
    int32_t RecordCount() const override { return count_; }
    const uint8_t* GetRecordDataPtr(int32_t recordNo) override { return Slot(recordNo); }
    void LockRecordPage(int32_t recordNo) override;
    void UnlockRecordPage(int32_t recordNo) override;
    const uint8_t* RecordRun(int32_t first, int32_t count, std::vector<uint8_t>& buffer) override;
    int32_t PinCount() const { return pins_; }

    uint8_t* Slot(int32_t recordNo);
    // A new last record; image may be null for a zeroed slot.
    uint8_t* Append(const uint8_t* image);
    // The last record's image moves into recordNo (the engine's delete), then the last
    // slot goes.
    void Delete(int32_t recordNo);
    void Reserve(int32_t count) { data_.reserve(size_t(count) * size_t(slotSize_)); }

private:
    void Check(int32_t recordNo) const;
    int32_t slotSize_;
    int32_t count_ = 0;
    int32_t pins_ = 0;
    std::vector<uint8_t> data_;
};

} // namespace zam
