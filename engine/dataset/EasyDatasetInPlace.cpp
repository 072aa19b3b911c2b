// Reading the records of the view by position, without the cursor: an operator that walks
// a whole input once (a set operation copying its rows) takes each record's image as the
// cursor's buffer would hold it, without the framework's buffer upkeep per row.
#include "engine/dataset/EasyDataset.h"

#include "engine/dataset/Session.h"

#include <cstring>

namespace zam {

bool TEasyDataset::CanReadInPlace() const {
    return isTableOpened && Active() && !Filtered() && !FDirectInsert && visibleRecords;
}

void TEasyDataset::ReadInPlace(int32_t Position, std::vector<uint8_t>& Image) {
    TSessionLock lock(DBSession());
    TEasyDataManager& t = Table();
    // The cursor's buffer: the record as stored, then its id and bookmark flag.
    Image.resize(size_t(t.layout.recInfoBufferSize) + 5);
    CopyStoredRecord(Position, Image.data());
    const int32_t id = RecordIdOf(Image.data(), t.layout);
    std::memcpy(Image.data() + t.layout.recInfoBufferSize, &id, 4);
    Image[size_t(t.layout.recInfoBufferSize) + 4] = uint8_t(bfCurrent);
    ReleaseDirectInsertBuffer(); // one kept from direct writes; a lent one is not ours
    FDirectFilter = true;
    FTemporaryRecordBuffer = Image.data();
}

int32_t TEasyDataset::CopyStoredRecord(int32_t Position, uint8_t* Image) {
    TEasyDataManager& t = Table();
    visibleRecords->ReadAheadFor(Position);
    const int32_t recNo = visibleRecords->RecordAt(Position);
    std::memcpy(Image, t.recordSlots_.GetRecordDataPtr(recNo), size_t(t.layout.recInfoBufferSize));
    return recNo;
}

void TEasyDataset::EndReadInPlace() {
    FDirectFilter = false;
    FTemporaryRecordBuffer = nullptr;
}

} // namespace zam
