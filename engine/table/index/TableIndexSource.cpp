#include "engine/table/index/TableIndexSource.h"

#include "platform/SysUtils.h"

#include <cstring>
#include <string>

namespace zam {

TaaRecordsArray& TCachedRecordSlotSource::Cache() const {
    if (!cache_)
        throw Exception("TCachedRecordSlotSource - the table has no record cache");
    return *cache_;
}

int32_t TCachedRecordSlotSource::RecordCount() const { return recordCount_; }

const uint8_t* TCachedRecordSlotSource::GetRecordDataPtr(int32_t recordNo) {
    return Cache().GetRecordDataPtr(recordNo);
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

uint8_t* TMemoryRecordSlots::Append(const uint8_t* image) {
    data_.resize(data_.size() + size_t(slotSize_));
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
