// Reading the records of the view by position, without the cursor: an operator that walks
// a whole input once (a set operation copying its rows) takes each record's image as the
// cursor's buffer would hold it, without the framework's buffer upkeep per row.
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"

#include <algorithm>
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

namespace {

// Records whose pages a read-ahead brings at once, in the file's order, before they are fetched.
constexpr size_t kReadAheadRecords = 1024;

} // namespace

void TEasyDataset::VisitStoredRecordRuns(const std::function<void(std::span<const int32_t> Records)>& Visit) {
    TSessionLock lock(DBSession());
    GetRecordCount(); // the view brought up to date
    TEasyDataManager& t = Table();
    const std::vector<int32_t> records = visibleRecords->Records();
    // Pages read ahead go into the cache, where the next walk finds them.
    for (size_t k = 0; k < records.size(); k += kReadAheadRecords) {
        const std::span<const int32_t> next(records.data() + k, std::min(kReadAheadRecords, records.size() - k));
        if (t.allRecBuffer)
            t.allRecBuffer->ReadAhead(next);
        Visit(next);
    }
}

void TEasyDataset::VisitStoredRecords(const std::function<void(const uint8_t* Image)>& Visit) {
    TEasyDataManager& t = Table();
    VisitStoredRecordRuns([&](std::span<const int32_t> records) {
        for (const int32_t r : records)
            Visit(t.recordSlots_.GetRecordDataPtr(r));
    });
}

bool TEasyDataset::CanAppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields) {
    if (!isTableOpened || FReadOnly || FDirectInsert || HasBlobFields() || !Source.CanReadInPlace() ||
        int32_t(SourceFields.size()) > FieldCountOfTable())
        return false;
    for (size_t c = 0; c < SourceFields.size(); ++c)
        if (ImageSourceField(Source, SourceFields[c], int32_t(c), false) != SourceFields[c])
            return false;
    return true;
}

void TEasyDataset::AppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields) {
    TSessionLock lock(DBSession());
    // Each record as the framework's insert begins it (every field NULL, the next id), its
    // fields copied as CopyFieldImage copies them, kept as DirectAppend keeps it.
    const int32_t idAt = Layout().recordSize;
    std::vector<uint8_t> begun(size_t(Layout().recInfoBufferSize)), record(begun.size());
    InitRecordBuffer(begun.data());
    Source.VisitStoredRecords([&](const uint8_t* image) {
        std::memcpy(record.data(), begun.data(), record.size());
        const int32_t id = NextRecordId();
        std::memcpy(record.data() + idAt, &id, 4);
        for (size_t c = 0; c < SourceFields.size(); ++c)
            CopyImage(Source, image, -1, SourceFields[c], int32_t(c), record.data());
        if (KeepAppended(record.data()))
            FlushAppended();
    });
}

} // namespace zam
