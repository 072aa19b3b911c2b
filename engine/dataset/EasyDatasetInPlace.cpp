// Reading the records of the view by position, without the cursor: an operator that walks
// a whole input once (a set operation copying its rows) takes each record's image as the
// cursor's buffer would hold it, without the framework's buffer upkeep per row.
#include "engine/dataset/EasyDataset.h"

#include "engine/dataset/Session.h"
#include "engine/table/index/TableIndexSource.h"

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

// Whether the records ascend and lie close together (a table's records in the order they
// were appended, above all a result table's): then one read of each long run of the file
// brings them, and those between them cost less than a look-up each.
bool DenseAscending(const std::vector<int32_t>& records) {
    for (size_t k = 1; k < records.size(); ++k)
        if (records[k] <= records[k - 1])
            return false;
    return records.empty() || int64_t(records.back()) - records.front() < 2 * int64_t(records.size());
}

} // namespace

void TEasyDataset::VisitStoredRecords(const std::function<void(const uint8_t* Image)>& Visit) {
    TSessionLock lock(DBSession());
    const int32_t count = GetRecordCount(); // the view brought up to date
    TEasyDataManager& t = Table();
    const std::vector<int32_t> records = visibleRecords->Records();
    if (DenseAscending(records)) {
        TRecordRunReader run(t.recordSlots_);
        for (const int32_t r : records)
            Visit(run.Record(r));
        return;
    }
    std::vector<uint8_t> image(size_t(t.layout.recInfoBufferSize));
    for (int32_t k = 0; k < count; ++k) {
        CopyStoredRecord(k, image.data());
        Visit(image.data());
    }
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
    std::vector<uint8_t> record(size_t(Layout().recInfoBufferSize));
    Source.VisitStoredRecords([&](const uint8_t* image) {
        InitRecordBuffer(record.data());
        for (size_t c = 0; c < SourceFields.size(); ++c)
            CopyImage(Source, image, -1, SourceFields[c], int32_t(c), record.data());
        if (KeepAppended(record.data()))
            FlushAppended();
    });
}

} // namespace zam
