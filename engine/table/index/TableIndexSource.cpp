/*
 * Feeds record images to index code from one of two sources: the table manager's record cache, or
 * slots held back to back in one vector. TRecordRunReader sits on top of either and turns an
 * ascending scan into a few growing calls of RecordRun. The pointers handed out are borrowed, from
 * the cache, the vector or the caller's buffer, so a scan must finish with one run before asking
 * for the next.
 */
#include "engine/table/index/TableIndexSource.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zam {

// Copies slot by slot because a pointer from GetRecordDataPtr lasts only until the next fetch. A
// negative count gives an empty run.
const uint8_t* TRecordSlotSource::RecordRun(int32_t first, int32_t count, std::vector<uint8_t>& buffer) {
    const size_t slotSize = size_t(SlotSize());
    buffer.resize(size_t(std::max(count, 0)) * slotSize);
    for (int32_t k = 0; k < count; ++k)
        std::memcpy(buffer.data() + size_t(k) * slotSize, GetRecordDataPtr(first + k), slotSize);
    return buffer.data();
}

// With 100-byte slots and the default 262144 bytes, runs hold 40, 80, 160 and so on up to 2560
// records, then stay at 2621. Slots larger than the limit still give one record per run.
TRecordRunReader::TRecordRunReader(TRecordSlotSource& source, int32_t runBytes)
    : source_(source), slotSize_(size_t(std::max(source.SlotSize(), 1))),
      maxRunRecords_(std::max(int32_t(size_t(std::max(runBytes, 1)) / slotSize_), 1)),
      runRecords_(std::min(std::max(int32_t(firstRunBytes / slotSize_), 1), maxRunRecords_)) {}

void TRecordRunReader::ReadRunAt(int32_t recordNo) {
    const int32_t count = std::min(runRecords_, source_.RecordCount() - recordNo);
    // A negative number would pass the count test, since subtracting it makes the count larger.
    if (recordNo < 0 || count <= 0)
        throw Exception("TRecordRunReader - record " + std::to_string(recordNo) + " is not in the table");
    run_ = source_.RecordRun(recordNo, count, buffer_);
    first_ = recordNo;
    end_ = recordNo + count;
    runRecords_ = std::min(runRecords_ * 2, maxRunRecords_);
}

TaaRecordsArray& TCachedRecordSlotSource::Cache() const {
    if (!cache_)
        throw Exception("TCachedRecordSlotSource - the table has no record cache");
    return *cache_;
}

int32_t TCachedRecordSlotSource::RecordCount() const { return recordCount_; }

const uint8_t* TCachedRecordSlotSource::GetRecordDataPtr(int32_t recordNo) {
    return Cache().GetRecordDataPtr(recordNo);
}

int32_t TCachedRecordSlotSource::SlotSize() const { return Cache().DMHandle->RecInfoBufferSize(); }

const uint8_t* TCachedRecordSlotSource::RecordRun(int32_t first, int32_t count, std::vector<uint8_t>& buffer) {
    buffer.resize(size_t(std::max(count, 0)) * size_t(SlotSize()));
    Cache().CopyRecordRun(first, count, buffer.data());
    return buffer.data();
}

void TCachedRecordSlotSource::LockRecordPage(int32_t recordNo) { Cache().LockRecordPage(recordNo); }

void TCachedRecordSlotSource::UnlockRecordPage(int32_t recordNo) { Cache().UnlockRecordPage(recordNo); }

void TMemoryRecordSlots::Check(int32_t recordNo) const {
    if (recordNo < 0 || recordNo >= count_)
        throw Exception("TMemoryRecordSlots - record " + std::to_string(recordNo) + " is not in the table of " +
                        std::to_string(count_) + " records");
}

uint8_t* TMemoryRecordSlots::Slot(int32_t recordNo) {
    Check(recordNo);
    return data_.data() + size_t(recordNo) * size_t(slotSize_);
}

void TMemoryRecordSlots::LockRecordPage(int32_t recordNo) {
    Check(recordNo);
    ++pins_;
}

void TMemoryRecordSlots::UnlockRecordPage(int32_t recordNo) {
    Check(recordNo);
    if (pins_ > 0)
        --pins_;
}

const uint8_t* TMemoryRecordSlots::RecordRun(int32_t first, int32_t count, std::vector<uint8_t>&) {
    if (count <= 0)
        return data_.data();
    // Checking the last record here and the first in Slot covers the whole run.
    Check(first + count - 1);
    return Slot(first);
}

uint8_t* TMemoryRecordSlots::Append(const uint8_t* image) {
    data_.resize(data_.size() + size_t(slotSize_));
    // Counted before Slot is called, since Slot refuses numbers at or above count_. The resize may
    // move the vector, which invalidates earlier slot pointers.
    ++count_;
    uint8_t* slot = Slot(count_ - 1);
    if (image)
        std::memcpy(slot, image, size_t(slotSize_));
    return slot;
}

void TMemoryRecordSlots::Delete(int32_t recordNo) {
    Check(recordNo);
    if (recordNo != count_ - 1)
        std::memcpy(Slot(recordNo), Slot(count_ - 1), size_t(slotSize_));
    --count_;
    data_.resize(size_t(count_) * size_t(slotSize_));
}

} // namespace zam
