// Reading the records of the view by position, without the cursor: an operator that walks
// a whole input once (a set operation copying its rows) takes each record's image as the
// cursor's buffer would hold it, without the framework's buffer upkeep per row.
#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"

#include <algorithm>
#include <cstring>

namespace zam {

bool TDatasetAccess::CanReadInPlace() const {
    return ds_.isTableOpened && ds_.Active() && !ds_.Filtered() && !ds_.FDirectInsert && ds_.visibleRecords;
}

void TDatasetAccess::ReadInPlace(int32_t Position, std::vector<uint8_t>& Image) {
    TSessionLock lock(ds_.DBSession());
    TEasyDataManager& t = ds_.Table();
    // The cursor's buffer: the record as stored, then its id and bookmark flag.
    Image.resize(size_t(t.layout.recInfoBufferSize) + 5);
    CopyStoredRecord(Position, Image.data());
    const int32_t id = TEasyDataset::RecordIdOf(Image.data(), t.layout);
    std::memcpy(Image.data() + t.layout.recInfoBufferSize, &id, 4);
    Image[size_t(t.layout.recInfoBufferSize) + 4] = uint8_t(bfCurrent);
    ds_.ReleaseDirectInsertBuffer(); // one kept from direct writes; a lent one is not ours
    ds_.FDirectFilter = true;
    ds_.FTemporaryRecordBuffer = Image.data();
}

int32_t TDatasetAccess::CopyStoredRecord(int32_t Position, uint8_t* Image) {
    TEasyDataManager& t = ds_.Table();
    ds_.visibleRecords->ReadAheadFor(Position);
    const int32_t recNo = ds_.visibleRecords->RecordAt(Position);
    std::memcpy(Image, t.recordSlots_.GetRecordDataPtr(recNo), size_t(t.layout.recInfoBufferSize));
    return recNo;
}

void TDatasetAccess::EndReadInPlace() {
    ds_.FDirectFilter = false;
    ds_.FTemporaryRecordBuffer = nullptr;
}

namespace {

// Records whose pages a read-ahead brings at once, in the file's order, before they are fetched.
constexpr size_t kReadAheadRecords = 1024;

} // namespace

void TDatasetAccess::VisitStoredRecordRuns(const std::function<void(std::span<const int32_t> Records)>& Visit) {
    TSessionLock lock(ds_.DBSession());
    ds_.GetRecordCount(); // the view brought up to date
    TEasyDataManager& t = ds_.Table();
    const std::vector<int32_t> records = ds_.visibleRecords->Records();
    // Pages read ahead go into the cache, where the next walk finds them.
    for (size_t k = 0; k < records.size(); k += kReadAheadRecords) {
        const std::span<const int32_t> next(records.data() + k, std::min(kReadAheadRecords, records.size() - k));
        if (t.allRecBuffer)
            t.allRecBuffer->ReadAhead(next);
        Visit(next);
    }
}

void TDatasetAccess::VisitStoredRecords(const std::function<void(const uint8_t* Image)>& Visit) {
    TEasyDataManager& t = ds_.Table();
    VisitStoredRecordRuns([&](std::span<const int32_t> records) {
        for (const int32_t r : records)
            Visit(t.recordSlots_.GetRecordDataPtr(r));
    });
}

bool TDatasetAccess::CanAppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields) {
    if (!ds_.isTableOpened || ds_.FReadOnly || ds_.FDirectInsert || ds_.HasBlobFields() ||
        !TDatasetAccess(Source).CanReadInPlace() || int32_t(SourceFields.size()) > ds_.FieldCountOfTable())
        return false;
    for (size_t c = 0; c < SourceFields.size(); ++c)
        if (ImageSourceField(Source, SourceFields[c], int32_t(c), false) != SourceFields[c])
            return false;
    return true;
}

void TDatasetAccess::AppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields) {
    TSessionLock lock(ds_.DBSession());
    // Each record as the framework's insert begins it (every field NULL, the next id), its
    // fields copied as CopyFieldImage copies them, kept as DirectAppend keeps it.
    const TRecordLayout& layout = ds_.Layout();
    const int32_t idAt = layout.recordSize;
    std::vector<uint8_t> begun(size_t(layout.recInfoBufferSize)), record(begun.size());
    ds_.InitRecordBuffer(begun.data());
    TDatasetAccess(Source).VisitStoredRecords([&](const uint8_t* image) {
        std::memcpy(record.data(), begun.data(), record.size());
        const int32_t id = ds_.NextRecordId();
        std::memcpy(record.data() + idAt, &id, 4);
        for (size_t c = 0; c < SourceFields.size(); ++c)
            CopyImage(Source, image, -1, SourceFields[c], int32_t(c), record.data());
        if (KeepAppended(record.data()))
            FlushAppended();
    });
}

} // namespace zam
