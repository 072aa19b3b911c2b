// Rows copied from one dataset into another field image by field image: a query's result
// being written, or the rows an INSERT ... SELECT takes. Where the two fields store the
// same type in the same size the stored bytes already are the value, so they go over as
// they are, without a typed value made and dropped for each one.
#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"
#include "engine/dataset/VisibleRecords.h"
#include "engine/table/blob/BlobStorage.h"
#include "engine/table/manager/EasyDataManager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

namespace zam {

namespace {

// The types whose stored image is also their value: every byte as it is, NULL only by the
// record's flag, except for the text types, whose empty text is NULL. A date's zero day is
// NULL as well, which the typed value decides; those take that path.
bool CopiedAsImage(TFieldType Type) {
    return Type != ftDate && Type != ftDateTime && Type != ftAutoInc && Type != ftUnknown;
}

// Rows copied as images go over in batches of at most this many rows, whose BLOB values
// are read together up to about this many bytes a column: few entries into the source's
// manager, and buffers small enough to be reused from batch to batch.
constexpr size_t kCopyBatchRows = 256;
constexpr size_t kCopyBatchBytes = size_t(256) << 10;

bool IsEmptyText(TFieldType Type, const uint8_t* Image) {
    if (Type == ftString)
        return Image[0] == 0;
    if (Type == ftWideString)
        return Image[0] == 0 && Image[1] == 0;
    return false;
}

} // namespace

int32_t TDatasetAccess::ImageSourceField(TEasyDataset& Source, int32_t SourceFieldNo, int32_t FieldNo,
                                         bool SourceShown) {
    if (!Source.DMHandle || !ds_.DMHandle || !Source.isTableOpened)
        return -1;
    if (SourceShown && Source.FProjection && SourceFieldNo >= 0 &&
        SourceFieldNo < int32_t(Source.FProjectionMap.size()))
        SourceFieldNo = Source.FProjectionMap[size_t(SourceFieldNo)];
    const TEasyDataManager& from = *Source.DMHandle;
    const TEasyDataManager& to = *ds_.DMHandle;
    if (SourceFieldNo < 0 || SourceFieldNo >= int32_t(from.fieldHeaderList.size()) || FieldNo < 0 ||
        FieldNo >= int32_t(to.fieldHeaderList.size()))
        return -1;
    const TFieldType type = to.fieldHeaderList[size_t(FieldNo)].fieldType;
    if (from.fieldHeaderList[size_t(SourceFieldNo)].fieldType != type || !CopiedAsImage(type) ||
        from.layout.fieldSizes[size_t(SourceFieldNo)] != to.layout.fieldSizes[size_t(FieldNo)])
        return -1;
    if (IsBLOBFieldType(type) && !ds_.ShownFieldOf(FieldNo))
        return -1;
    return SourceFieldNo;
}

TDatasetAccess::TImageCopy TDatasetAccess::ImageCopyOf(TEasyDataset& Source, int32_t SourceFieldNo,
                                                       int32_t FieldNo) const {
    const TRecordLayout& from = Source.Layout();
    const TRecordLayout& to = ds_.Layout();
    TImageCopy copy;
    copy.fromFlags = from.recNullOffset + SourceFieldNo / 8;
    copy.fromBit = uint8_t(1u << (SourceFieldNo % 8));
    copy.toFlags = to.recNullOffset + FieldNo / 8;
    copy.toBit = uint8_t(1u << (FieldNo % 8));
    copy.from = from.fieldOffsets[size_t(SourceFieldNo)];
    copy.to = to.fieldOffsets[size_t(FieldNo)];
    copy.size = to.fieldSizes[size_t(FieldNo)];
    copy.type = ds_.Table().fieldHeaderList[size_t(FieldNo)].fieldType;
    return copy;
}

// Inline: it runs for every column of every row a run copies, and only this file calls it.
inline void TDatasetAccess::CopyFieldData(const TImageCopy& Copy, const uint8_t* SourceImage, uint8_t* Record) {
    const uint8_t* image = SourceImage + Copy.from;
    uint8_t& flags = Record[Copy.toFlags];
    if ((SourceImage[Copy.fromFlags] & Copy.fromBit) != 0 || IsEmptyText(Copy.type, image)) {
        flags = uint8_t(flags | Copy.toBit);
        return;
    }
    flags = uint8_t(flags & ~Copy.toBit);
    // The number types' sizes as moves of their own, not a call.
    uint8_t* to = Record + Copy.to;
    switch (Copy.size) {
    case 2:
        std::memcpy(to, image, 2);
        break;
    case 4:
        std::memcpy(to, image, 4);
        break;
    case 8:
        std::memcpy(to, image, 8);
        break;
    default:
        std::memcpy(to, image, size_t(Copy.size));
    }
}

void TDatasetAccess::CopyImage(TEasyDataset& Source, const uint8_t* SourceImage, int32_t SourceRecNo,
                               int32_t SourceFieldNo, int32_t FieldNo, uint8_t* Record) {
    uint8_t* record = Record ? Record : ds_.GetActiveRecordBuffer();
    if (IsBLOBFieldType(ds_.Table().fieldHeaderList[size_t(FieldNo)].fieldType) &&
        !Source.IsNullIn(SourceImage, SourceFieldNo)) {
        // Read straight into the value the post writes; its NULL flag follows its size.
        TField& field = *ds_.ShownFieldOf(FieldNo);
        TMemoryStream* value = ds_.InternalCreateBlobStream(field, bmWrite);
        Source.Table().aaReadBLOBValue(value, SourceFieldNo, SourceRecNo);
        ds_.CloseBlobField(field);
        return;
    }
    CopyFieldData(ImageCopyOf(Source, SourceFieldNo, FieldNo), SourceImage, record);
}

bool TDatasetAccess::CopyFieldImage(TEasyDataset& Source, int32_t SourceFieldNo, int32_t FieldNo, bool SourceShown) {
    const int32_t from = ds_.FDirectInsert ? ImageSourceField(Source, SourceFieldNo, FieldNo, SourceShown) : -1;
    const uint8_t* source = from >= 0 ? Source.GetActiveRecordBuffer() : nullptr;
    if (!source || !ds_.GetActiveRecordBuffer())
        return false;
    const bool blob = IsBLOBFieldType(ds_.DMHandle->fieldHeaderList[size_t(FieldNo)].fieldType);
    const int32_t recNo =
        blob ? Source.PhysicalRecordNoOfID(TEasyDataset::RecordIdOf(source, Source.DMHandle->layout)) : -1;
    CopyImage(Source, source, recNo, from, FieldNo);
    return true;
}

bool TDatasetAccess::PostRowsAsImages(TEasyDataset& Source, const std::vector<int32_t>& Fields) {
    if (!Source.isTableOpened || !Source.visibleRecords || Source.Filtered() || Source.DMHandle == ds_.DMHandle)
        return false;
    // Every column must go over as its image: that is decided once for all rows.
    std::vector<int32_t> from(Fields.size());
    std::vector<TImageCopy> copies(Fields.size());
    for (size_t c = 0; c < Fields.size(); ++c) {
        from[c] = ImageSourceField(Source, int32_t(c), Fields[c], true);
        if (from[c] < 0)
            return false;
        copies[c] = ImageCopyOf(Source, from[c], Fields[c]);
    }
    // A BLOB value goes from the source's read to the post's write as its plain bytes, with
    // the check text the read verified: no stream between, no second check. The post must
    // not find them once this returns.
    struct THandOver {
        std::vector<const TBLOBPlainValue*>& handed;
        ~THandOver() { handed.clear(); }
    } handOver{ds_.handedBlobs};
    // What the posts check once for the run; forgotten on every exit.
    struct TRunScope {
        TEasyDataset::TRowRun& run;
        ~TRunScope() { run = {}; }
    } runScope{ds_.FRowRun};
    TEasyDataManager& target = *ds_.DMHandle;
    ds_.FRowRun = {};
    ds_.FRowRun.active = true;
    ds_.FRowRun.noneRequired = std::none_of(target.fieldHeaderList.begin(), target.fieldHeaderList.end(),
                                            [](const FieldHeaderType& f) { return f.required; });
    const size_t fieldCount = ds_.DMHandle->fieldHeaderList.size();
    // Every row begins as the framework's insert begins a record: every field NULL, then
    // the next record id.
    const int32_t idAt = ds_.Layout().recordSize;
    std::vector<uint8_t> blank(size_t(ds_.Layout().recInfoBufferSize));
    ds_.InitRecordBuffer(blank.data());
    // The rows the source shows, in its order, read from its records where they are: no
    // cursor moves over them and no record is looked up by its id; each run of them is read
    // ahead. They go over in batches: the records of a batch are copied first (reading
    // values may flush the source's cache), then each BLOB column's values of the batch are
    // read in one call, then the rows are posted. The buffers serve every batch.
    TEasyDataManager& table = Source.Table();
    const size_t slot = size_t(table.layout.recInfoBufferSize);
    std::vector<uint8_t> images(slot * kCopyBatchRows);
    std::vector<int32_t> reads(kCopyBatchRows);
    std::vector<std::vector<TBLOBPlainValue>> values(Fields.size());
    // The columns as each row takes them: first the images copied, then the BLOB values
    // handed over. The lists are fixed here: a row's byte writes could alias any size the
    // loop would otherwise read again at each column.
    std::vector<TImageCopy> imageCopies;
    std::vector<size_t> blobColumns;
    for (size_t c = 0; c < Fields.size(); ++c) {
        if (!IsBLOBFieldType(copies[c].type)) {
            imageCopies.push_back(copies[c]);
            continue;
        }
        values[c].resize(kCopyBatchRows);
        blobColumns.push_back(c);
    }
    TDatasetAccess(Source).VisitStoredRecordRuns([&](std::span<const int32_t> records) {
        for (size_t first = 0; first < records.size();) {
            size_t rows = std::min(kCopyBatchRows, records.size() - first);
            // Records that follow each other in the file (the file's order, the common case)
            // lie one after another in their cached page: one look-up, and one copy, for
            // each stretch of them within a page.
            for (size_t r = 0; r < rows;) {
                const int32_t start = records[first + r];
                const uint8_t* at = table.recordSlots_.GetRecordDataPtr(start);
                const int32_t perPage = table.allRecBuffer->PageRecordCount;
                const int32_t pageEnd = perPage > 0 ? (start / perPage + 1) * perPage : start + 1;
                size_t end = r + 1;
                while (end < rows && start + int32_t(end - r) < pageEnd &&
                       records[first + end] == start + int32_t(end - r))
                    ++end;
                std::memcpy(images.data() + r * slot, at, (end - r) * slot);
                r = end;
            }
            // Rows up to a value that cannot be read are posted before its error is raised,
            // as when each row read its own; rows past the batch's bytes wait for the next.
            std::exception_ptr failure;
            for (size_t c = 0; c < Fields.size() && rows > 0; ++c) {
                const TImageCopy& copy = copies[c];
                if (!IsBLOBFieldType(copy.type))
                    continue;
                for (size_t r = 0; r < rows; ++r)
                    reads[r] = (images[r * slot + size_t(copy.fromFlags)] & copy.fromBit) != 0 ? -1 : records[first + r];
                size_t done = 0;
                try {
                    table.aaReadBLOBValues(from[c], {reads.data(), rows}, values[c], kCopyBatchBytes, done);
                    if (done < rows)
                        failure = nullptr; // an error further on comes in a later batch
                } catch (...) {
                    failure = std::current_exception();
                }
                rows = done;
            }
            // Each row is posted as DirectInsert and DirectPost would post it, the steps that
            // hold for the whole batch taken once: the locks, which every step would enter
            // again by a count, the insert state, the dataset's check that it can post, the
            // record's blank image, the view's refresh (only the batch's own posts change the
            // table, and each keeps the view current) and the pause of the table's flushes,
            // whose check for a flush due follows the batch's last post.
            TSessionLock session(ds_.DBSession());
            TDataManagerLock hold(target);
            uint8_t* record = nullptr;
            if (rows > 0) {
                DirectInsert();
                record = ds_.BufferToPost();
                ds_.RefreshViewToPost();
            }
            std::optional<TEasyDataset::TFlushPause> batchPause;
            if (rows > 0)
                batchPause.emplace(ds_.Table(), &ds_.FRowRun.batchPaused);
            // The batch's values go to the target as one run of writes: its lock, checks and
            // coding taken once for them all.
            std::optional<TBLOBWriteRun> blobWrites;
            if (rows > 0 && !blobColumns.empty())
                blobWrites.emplace(target);
            struct TRunOfWrites {
                TEasyDataset::TRowRun& run;
                explicit TRunOfWrites(TEasyDataset::TRowRun& Run, TBLOBWriteRun* Writes) : run(Run) {
                    run.blobWrites = Writes;
                }
                ~TRunOfWrites() { run.blobWrites = nullptr; }
            } runOfWrites{ds_.FRowRun, blobWrites ? &*blobWrites : nullptr};
            for (size_t r = 0; r < rows; ++r) {
                const uint8_t* image = images.data() + r * slot;
                std::memcpy(record, blank.data(), blank.size());
                const int32_t id = ds_.NextRecordId();
                std::memcpy(record + idAt, &id, 4);
                ds_.insertMode = true;
                // The first post of the batch frees every stream (and the list of handed
                // values); the next ones find them free and the list as the row before left
                // it, each copied BLOB column's entry to be overwritten.
                const bool streamsFree = ds_.FRowRun.streamsFree;
                if (!streamsFree)
                    ds_.handedBlobs.assign(fieldCount, nullptr);
                for (const TImageCopy& copy : imageCopies)
                    CopyFieldData(copy, image, record);
                for (const size_t c : blobColumns) {
                    const TImageCopy& copy = copies[c];
                    const auto field = size_t(Fields[c]);
                    if (!streamsFree && field < ds_.blobFields.size())
                        ds_.blobFields[field].reset(); // a value cached before is not the one copied
                    const TBLOBPlainValue& value = values[c][r];
                    uint8_t& flags = record[copy.toFlags]; // its NULL flag follows its size
                    flags = value.bytes.empty() ? uint8_t(flags | copy.toBit) : uint8_t(flags & ~copy.toBit);
                    ds_.handedBlobs[field] = value.bytes.empty() ? nullptr : &value;
                }
                const int32_t stateBefore = target.tableHeader.state;
                ds_.PostBuffer(record);
                if (!streamsFree) {
                    ds_.handedBlobs.assign(fieldCount, nullptr);
                    ds_.FRowRun.streamsFree = true;
                }
                NotePostedId(stateBefore);
            }
            // The last post left its handed values listed: they go with the batch.
            ds_.FRowRun.streamsFree = false;
            ds_.handedBlobs.clear();
            if (rows > 0) {
                batchPause->Done();
                ds_.EndDirectInsert();
            }
            if (failure) {
                DirectInsert(); // the failed row was begun, as it is when it reads its own values
                std::rethrow_exception(failure);
            }
            first += rows;
        }
    });
    return true;
}

void TDatasetAccess::NotePostedId(int32_t StateBefore) {
    // The known highest id holds after the post only when the post was the one change since.
    TEasyDataset::TRowRun& run = ds_.FRowRun;
    if (!run.highestKnown || run.highestState != StateBefore) {
        run.highestKnown = false;
        return;
    }
    run.highestId = std::max(run.highestId, uint32_t(ds_.FCurrentRecordID));
    run.highestState = ds_.DMHandle->tableHeader.state;
}

} // namespace zam
