// The cached BLOB values of the current record: one memory stream per BLOB field, loaded
// from the table at the first stream asked for, kept while the record is edited, written
// at the post and dropped whenever the cursor moves.
#include "engine/dataset/EasyBlobStream.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"
#include "engine/table/blob/BlobStorage.h"
#include "engine/table/manager/EasyDataManager.h"

#include <new>

namespace zam {

std::unique_ptr<TStream> TEasyDataset::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
    if (Mode != bmRead && FReadOnly)
        throw Exception("Error in TEasyDataset.CreateBlobStream - Dataset is read only!");
    return std::make_unique<TEasyBlobStream>(*this, *Field, Mode);
}

TMemoryStream* TEasyDataset::InternalCreateBlobStream(TField& Field, TBlobStreamMode Mode) {
    TSessionLock lock(DBSession());
    uint8_t* record = GetActiveRecordBuffer();
    if (!record)
        return nullptr;
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.InternalCreateBLOBStream - table is not opened.");
    if (!FDirectInsert) {
        const int32_t position = GetTablePositionByID(RecordIdOf(record, Layout()), false, false);
        if (position != tablePosition) { // the cache belonged to another record
            tablePosition = position;
            FreeBlobStreams();
        }
    }
    const int32_t n = TableFieldOf(Field);
    std::unique_ptr<TMemoryStream>& stream = blobFields.at(size_t(n));
    const bool editing = State() == dsEdit || State() == dsInsert;
    if (stream && !editing)
        stream.reset();
    if (!stream) {
        if (!blobSpares.empty()) {
            stream = std::move(blobSpares.back());
            blobSpares.pop_back();
        } else {
            stream = std::make_unique<TMemoryStream>();
        }
        if (Mode != bmWrite)
            ReadBlobStream(n, *stream);
    } else if (Mode == bmWrite) {
        stream->Clear();
    }
    stream->SetPosition(0);
    return stream.get();
}

// As a stream opened for writing, written with Bytes and closed: the bytes go into the
// field's cached value without a stream object between, and reach the table at the post.
void TEasyDataset::WriteBlobBytes(TField& Field, std::span<const uint8_t> Bytes) {
    if (ReadOnly())
        throw Exception("Error in TEasyBlobStream.Create - Dataset is read only!");
    TMemoryStream* stream = InternalCreateBlobStream(Field, bmWrite);
    if (!stream) { // no current record: as an unopened stream, which takes no byte
        if (!Bytes.empty())
            throw EWriteError("Stream write error");
        return;
    }
    stream->WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    // What a stream's close does, and as it does, raising nothing: the NULL flag follows
    // at the post all the same.
    try {
        DataEvent(deFieldChange, &Field);
        CloseBlobField(Field);
    } catch (...) {
    }
}

void TEasyDataset::ReadBlobStream(int32_t FieldNo, TMemoryStream& Stream) {
    if (State() == dsInsert || FDirectInsert)
        return; // a new record has no stored value
    if (tablePosition >= 0 && tablePosition < visibleRecords->Count())
        Table().aaReadBLOBValue(&Stream, FieldNo, visibleRecords->RecordAt(tablePosition));
}

void TEasyDataset::CloseBlob(TField* Field) {
    CloseBlobField(*Field);
}

void TEasyDataset::CloseBlobField(TField& Field) {
    TSessionLock lock(DBSession());
    uint8_t* record = GetActiveRecordBuffer();
    const int32_t n = TableFieldOf(Field);
    if (record && n >= 0 && size_t(n) < blobFields.size() && blobFields[size_t(n)])
        SetNullIn(record, n, blobFields[size_t(n)]->Size() == 0);
}

void TEasyDataset::WriteBlobStreams(uint8_t* Buffer, int32_t PhysRecNo) {
    // The table's writes leave the dataset's lists as they are: their lengths are taken
    // once, not again around every field of every record posted.
    const size_t fields = blobFields.size(), handed = handedBlobs.size();
    for (size_t n = 0; n < fields; ++n) {
        if (n < handed && handedBlobs[n]) {
            const TBLOBPlainValue& value = *handedBlobs[n];
            if (FRowRun.blobWrites)
                FRowRun.blobWrites->Write(value.bytes, value.checkText, int32_t(n), PhysRecNo);
            else
                Table().aaWriteBLOBValue(value.bytes, value.checkText, int32_t(n), PhysRecNo);
            SetNullIn(Buffer, int32_t(n), value.bytes.empty());
            continue;
        }
        const TMemoryStream* stream = blobFields[n].get();
        if (!stream)
            continue;
        // The cached value's bytes as they lie, stored as the table stores a stream of them.
        Table().aaWriteBLOBValue({stream->Memory(), size_t(stream->Size())}, stream->KnownCheckText(), int32_t(n),
                                 PhysRecNo);
        SetNullIn(Buffer, int32_t(n), stream->Size() == 0);
    }
}

std::vector<std::unique_ptr<TMemoryStream>> TEasyDataset::StoredBlobValues(int32_t PhysRecNo) {
    std::vector<std::unique_ptr<TMemoryStream>> stored(blobFields.size());
    for (size_t n = 0; n < blobFields.size(); ++n) {
        if (!blobFields[n])
            continue;
        stored[n] = std::make_unique<TMemoryStream>();
        Table().aaReadBLOBValue(stored[n].get(), int32_t(n), PhysRecNo);
    }
    return stored;
}

void TEasyDataset::RestoreBlobValues(std::vector<std::unique_ptr<TMemoryStream>>& Stored, int32_t PhysRecNo) noexcept {
    for (size_t n = 0; n < Stored.size(); ++n) {
        if (!Stored[n])
            continue;
        try {
            Stored[n]->SetPosition(0);
            Table().aaWriteBLOBValue(Stored[n].get(), int32_t(n), PhysRecNo);
        } catch (...) { // the failure being reported is the record's
        }
    }
}

// Records added one after another each cache their values: the emptied streams of small
// values (with their memory) serve the next record instead of two allocations a value.
void TEasyDataset::FreeBlobStreams() {
    constexpr int64_t keptValueBytes = int64_t(64) << 10;
    handedBlobs.clear();
    if (blobSpares.capacity() < blobFields.size()) {
        try {
            blobSpares.reserve(blobFields.size());
        } catch (const std::bad_alloc&) { // the streams then simply go
        }
    }
    for (std::unique_ptr<TMemoryStream>& stream : blobFields) {
        if (!stream)
            continue;
        if (stream->Size() <= keptValueBytes && blobSpares.size() < blobSpares.capacity() &&
            blobSpares.size() < blobFields.size()) {
            stream->SetSize(0);
            stream->SetPosition(0);
            blobSpares.push_back(std::move(stream));
        }
        stream.reset();
    }
}

} // namespace zam
