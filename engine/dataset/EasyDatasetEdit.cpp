// Writing: a new record, post with its checks, cancel, delete, the framework's add-record
// hook and the direct insert. Every write goes through the view, which keeps its place.
#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/ScopeExit.h"
#include "platform/db/DB.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zam {

namespace {

constexpr uint8_t kIndexPrimary = 1u << 0;
constexpr uint8_t kIndexUnique = 1u << 1;

std::string DoubledQuotes(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out;
}

} // namespace

void TEasyDataset::InitRecordBuffer(TRecordBuffer Buffer) {
    const TRecordLayout& layout = Layout();
    std::memset(Buffer, 0, size_t(layout.recInfoBufferSize));
    // Every field NULL: the flags of fields 0 to fields - 1 set, eight a byte.
    const int32_t fields = FieldCountOfTable();
    uint8_t* flags = Buffer + layout.recNullOffset;
    std::memset(flags, 0xFF, size_t(fields / 8));
    if (fields % 8 != 0)
        flags[fields / 8] = uint8_t((1u << (fields % 8)) - 1);
    const int32_t id = NextRecordId();
    std::memcpy(Buffer + layout.recordSize, &id, 4);
}

int32_t TEasyDataset::NextRecordId() const {
    uint32_t last = LastAutoIncValue();
    if (FAppendedCount > 0 && FAppendedHighestId > int32_t(last)) // records kept back count too
        last = uint32_t(FAppendedHighestId);
    return int32_t(last + 1);
}

void TEasyDataset::CheckRequiredValues(const uint8_t* Buffer) const {
    const std::vector<FieldHeaderType>& fields = Table().fieldHeaderList;
    for (int32_t f = 0; f < int32_t(fields.size()); ++f)
        if (fields[size_t(f)].required && IsNullIn(Buffer, f))
            throw Exception("Field '" + fields[size_t(f)].name.str() + "' must have a value");
}

int32_t TEasyDataset::OtherRecordWithKey(const uint8_t* Buffer, int32_t IndexNo) {
    TEasyDataManager& t = Table();
    const int32_t ownId = RecordIdOf(Buffer, t.layout);
    // A new id above every stored one is answered before a search is set up (every add of
    // a run comes here).
    const bool updated = t.indexList.indexUpdated[size_t(IndexNo)];
    if (updated && AboveEveryRecordId(ownId, IndexNo))
        return -1;
    TKeySearch search(t);
    // Only an edited record is stored already and may meet itself; a new record meeting its
    // own id meets another record. An edit that gives the record a new id still finds the
    // record under its old one.
    const bool editing = State() == dsEdit;
    const int32_t editedId = editing ? FEditedRecordID : -1;
    const int32_t keyFields = t.indexHeaderList[size_t(IndexNo)].indexCount;
    const auto otherId = [&](int32_t recNo) {
        TRecordSlotPin slot(t.recordSlots_, recNo);
        const int32_t id = RecordIdOf(slot.Image(), t.layout);
        return (editing && id == ownId) || id == editedId ? -1 : id;
    };
    if (updated) {
        const int32_t p = search.FindKeyInIndex(Buffer, IndexNo, keyFields, true, true);
        return p < 0 ? -1 : otherId((*t.indexes[size_t(IndexNo)])[p]);
    }
    // A stale index is not sorted for one look-up: a post would otherwise pay a whole
    // build each time the table leaves it stale. The records are compared directly.
    for (int32_t r = 0; r < t.tableHeader.recordCount; ++r) {
        TRecordSlotPin slot(t.recordSlots_, r);
        if (search.CompareRecordKeys(Buffer, slot.Image(), IndexNo, keyFields) == 0 && otherId(r) >= 0)
            return otherId(r);
    }
    return -1;
}

bool TEasyDataset::AboveEveryRecordId(int32_t Id, int32_t IndexNo) {
    // An index of the record id alone orders the ids as unsigned numbers: its last entry
    // holds the highest. A new record's id above it is answered by that one record, where
    // a look-up would first copy the key of every record of the table. Adds go to the end,
    // so the chunk of the last entry found before mostly holds it again.
    TEasyDataManager& t = Table();
    TRowRun& run = FRowRun;
    if (run.highestKnown && run.highestIndex == IndexNo && run.highestState == t.tableHeader.state)
        return uint32_t(Id) > run.highestId;
    const IndexHeaderType& index = t.indexHeaderList[size_t(IndexNo)];
    const TIndexEntries& entries = *t.indexes[size_t(IndexNo)];
    if (index.indexCount != 1 || index.indexFields[0] != -1)
        return false;
    const int32_t count = entries.Count();
    if (count == 0)
        return true;
    const int32_t last = entries.At(count - 1, FHighestIdChunk);
    const auto highest = uint32_t(RecordIdOf(t.recordSlots_.GetRecordDataPtr(last), t.layout));
    if (run.active) {
        run.highestKnown = true;
        run.highestIndex = IndexNo;
        run.highestState = t.tableHeader.state;
        run.highestId = highest;
    }
    return uint32_t(Id) > highest;
}

void TEasyDataset::CheckKeyViolation(uint8_t* Buffer, bool OnPost, const char* Method) {
    TEasyDataManager& t = Table();
    const TRecordLayout& layout = t.layout;
    const TRowRun& run = FRowRun;
    for (int32_t i = 0; i < int32_t(t.indexHeaderList.size()); ++i) {
        const IndexHeaderType& index = t.indexHeaderList[size_t(i)];
        const bool checked = (index.indexOptions & kIndexUnique) || (OnPost && (index.indexOptions & kIndexPrimary));
        if (!checked)
            continue;
        // A run's new id above the highest one of the table as it stands meets no other
        // record: AboveEveryRecordId's answer, taken without the look-up's setting up.
        if (run.highestKnown && run.highestIndex == i && run.highestState == t.tableHeader.state &&
            t.indexList.indexUpdated[size_t(i)] && uint32_t(RecordIdOf(Buffer, layout)) > run.highestId)
            continue;
        if (OtherRecordWithKey(Buffer, i) < 0)
            continue;
        // A new record whose id is taken takes the next sequence value instead.
        if (OnPost && State() == dsInsert && index.indexCount == 1 && index.indexFields[0] == -1) {
            const int32_t id = t.tableHeader.sequenceValue + 1;
            std::memcpy(Buffer + layout.recordSize, &id, 4);
            continue;
        }
        RaiseKeyViolation(Method, index.indexName.str());
    }
}

void TEasyDataset::RaiseKeyViolation(const char* Method, const std::string& IndexName) const {
    DatabaseError(std::string(Method) + " - key violation.\r\nTable name = \"" + DoubledQuotes(FTableName) +
                  "\".\r\nUnique index name = \"" + DoubledQuotes(IndexName) + "\".");
}

bool TEasyDataset::IndexHoldsDuplicateKeys(int32_t IndexNo) {
    TEasyDataManager& t = Table();
    t.BuildIndex(IndexNo, 1);
    const TKeySearch search(t);
    const int32_t keyFields = t.indexHeaderList[size_t(IndexNo)].indexCount;
    const TIndexEntries& entries = *t.indexes[size_t(IndexNo)];
    for (int32_t k = 1; k < entries.Count(); ++k) {
        TRecordSlotPin before(t.recordSlots_, entries[k - 1]), record(t.recordSlots_, entries[k]);
        if (search.CompareRecordKeys(before.Image(), record.Image(), IndexNo, keyFields) == 0)
            return true;
    }
    return false;
}

bool TEasyDataset::HasBlobFields() const {
    return Table().isBLOBUsed;
}

void TEasyDataset::InsertRecordIntoView(uint8_t* Buffer) {
    TEasyDataManager& t = Table();
    const bool blobs = HasBlobFields();
    int32_t position = -1;
    if (blobs)
        t.aaAddBLOBRecord();
    try {
        if (blobs)
            WriteBlobStreams(Buffer, t.tableHeader.recordCount); // the slot the record takes
        position = FStatementHandle ? visibleRecords->AddUnshown(Buffer) : visibleRecords->InsertRecord(Buffer);
    } catch (...) {
        if (blobs)
            DropNewBlobGroup();
        throw;
    }
    if (!FRowRun.streamsFree)
        FreeBlobStreams();
    foundRecordsNeedUpdate = true;
    if (position >= 0)
        tablePosition = position;
}

void TEasyDataset::DropNewBlobGroup() noexcept {
    try {
        TEasyDataManager& t = Table();
        t.aaDeleteBLOBRecord(t.blobFileHeader.recordCount - 1);
    } catch (...) { // the failure being reported is the record's
    }
}

void TEasyDataset::WriteRecordId(uint8_t* Record, int32_t Id) {
    if (State() == dsEdit && FEditedRecordID < 0)
        FEditedRecordID = RecordIdOf(Record, Layout());
    std::memcpy(Record + Layout().recordSize, &Id, 4);
}

void TEasyDataset::UpdateRecordInView(uint8_t* Buffer) {
    const int32_t editedId = FEditedRecordID >= 0 ? FEditedRecordID : RecordIdOf(Buffer, Layout());
    const int32_t position = GetTablePositionByID(editedId, false, false);
    if (position < 0)
        throw Exception("Error in TEasyDataSet.InternalPost - the record was deleted or left the view, table \"" +
                        FTableName + "\", record id " + std::to_string(editedId) + ".");
    const int32_t recNo = visibleRecords->RecordAt(position);
    std::vector<std::unique_ptr<TMemoryStream>> stored;
    int32_t moved;
    try {
        if (HasBlobFields()) {
            stored = StoredBlobValues(recNo);
            WriteBlobStreams(Buffer, recNo);
        }
        moved = visibleRecords->UpdateRecord(position, Buffer);
    } catch (...) {
        RestoreBlobValues(stored, recNo); // the record keeps the values it has
        throw;
    }
    FreeBlobStreams();
    foundRecordsNeedUpdate = true;
    tablePosition = moved >= 0 ? moved : std::min(position, visibleRecords->Count() - 1);
}

void TEasyDataset::InternalPost() {
    TSessionLock lock(DBSession());
    if (!FDirectInsert)
        TDataSet::InternalPost();
    PostBuffer(BufferToPost());
}

uint8_t* TEasyDataset::BufferToPost() {
    if (FReadOnly)
        throw Exception("Error in TEasyDataSet.InternalPost - table is read only.");
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.InternalPost - table is not open.");
    if (State() != dsEdit && State() != dsInsert)
        throw Exception("Error in TEasyDataSet.InternalPost - invalid state.");
    uint8_t* buffer = GetActiveRecordBuffer();
    if (!buffer)
        throw Exception("Error in TEasyDataSet.InternalPost - 0 pointer to buffer.");
    return buffer;
}

void TEasyDataset::PostBuffer(uint8_t* buffer) {
    ZAM_ASSERT(!FPosting); // an event of the post began another
    ZAM_ASSERT(State() == dsEdit || State() == dsInsert || FDirectInsert);
    FPosting = true;
    TScopeExit posted([this] { FPosting = false; });
    const bool batch = FRowRun.batchPaused;
    if (!batch)
        RefreshViewToPost();
    if (!FRowRun.active || !FRowRun.noneRequired)
        CheckRequiredValues(buffer);
    CheckKeyViolation(buffer, true, "TEasyDataSet.InternalPost");
    std::optional<TFlushPause> pause;
    if (!batch)
        pause.emplace(Table());
    FCurrentRecordID = RecordIdOf(buffer, Layout());
    if (State() == dsInsert)
        InsertRecordIntoView(buffer);
    else
        UpdateRecordInView(buffer);
    insertMode = false;
    FEditedRecordID = -1;
    if (pause)
        pause->Done();
    ZAM_ASSERT(tablePosition >= -1 && tablePosition <= visibleRecords->Count());
}

void TEasyDataset::RefreshViewToPost() {
    RefreshIfTableChanged();
    tablePosition = std::clamp(tablePosition, 0, std::max(visibleRecords->Count() - 1, 0));
}

TEasyDataset::TFlushPause::TFlushPause(TEasyDataManager& Table, bool* BatchMark) : table_(Table), batchMark_(BatchMark) {
    table_.DisableFlushes();
    if (batchMark_)
        *batchMark_ = true;
}

TEasyDataset::TFlushPause::~TFlushPause() {
    if (done_)
        return;
    if (batchMark_)
        *batchMark_ = false;
    table_.EnableFlushes(false);
}

void TEasyDataset::TFlushPause::Done() {
    done_ = true;
    if (batchMark_)
        *batchMark_ = false;
    table_.EnableFlushes(true);
}

void TEasyDataset::CancelRecord() {
    ZAM_ASSERT(!FPosting); // a cancel from inside a post
    FreeBlobStreams();
    FEditedRecordID = -1;
    if (FDirectInsert) {
        FDirectInsert = false;
        ReleaseDirectInsertBuffer();
    }
    insertMode = false;
}

void TEasyDataset::InternalDelete() {
    TSessionLock lock(DBSession());
    if (FReadOnly)
        throw Exception("Error in TEasyDataSet.InternalDelete - table is read only.");
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.InternalDelete - table is not open.");
    RefreshIfTableChanged();
    if (visibleRecords->Count() == 0)
        throw Exception("Error in TEasyDataSet.InternalDelete - no records in table.");
    const TRecordBuffer active = ActiveBuffer();
    const int32_t position = active ? GetTablePositionByID(RecordIdOf(active, Layout()), false, false) : tablePosition;
    if (position < 0 || position >= visibleRecords->Count())
        throw Exception("Error in TEasyDataSet.InternalDelete - the record was deleted or left the view.");
    const int32_t recNo = visibleRecords->RecordAt(position);
    TFlushPause pause(Table());
    tablePosition = visibleRecords->DeleteRecord(position);
    foundRecordsNeedUpdate = true;
    if (HasBlobFields()) // only once the record is gone: its group then follows the moved record
        Table().aaDeleteBLOBRecord(recNo);
    pause.Done();
}

void TEasyDataset::InternalAddRecord(TRecordBuffer Buffer, bool) {
    TSessionLock lock(DBSession());
    if (!Buffer)
        throw Exception("Error in TEasyDataSet.InternalAddRecord - 0 pointer to Buffer.");
    if (FReadOnly)
        throw Exception("Error in TEasyDataSet.InternalAddRecord - table is read only.");
    RefreshIfTableChanged();
    CheckRequiredValues(Buffer);
    CheckKeyViolation(Buffer, false, "TEasyDataSet.InternalAddRecord");
    TFlushPause pause(Table());
    InsertRecordIntoView(Buffer);
    FCurrentRecordID = RecordIdOf(Buffer, Layout());
    pause.Done();
}

void TDatasetAccess::DirectInsert() {
    TSessionLock lock(ds_.DBSession());
    // One buffer serves every record of a run of direct writes; closing the table lets it go.
    // As a new record of the framework's insert: every field NULL, the next record id. The
    // stored part is cleared by InitRecordBuffer, only what lies past it here.
    TRecordBuffer& buffer = ds_.FTemporaryRecordBuffer;
    if (!buffer) {
        buffer = ds_.AllocRecordBuffer();
    } else if (const size_t stored = size_t(ds_.Layout().recInfoBufferSize), size = size_t(ds_.GetRecordSize());
               size > stored) {
        std::memset(buffer + stored, 0, size - stored);
    }
    ds_.InitRecordBuffer(buffer);
    ds_.insertMode = true;
    ds_.FDirectInsert = true;
    ds_.SetState(dsInsert);
}

void TDatasetAccess::DirectPost() {
    TSessionLock lock(ds_.DBSession());
    if (!ds_.FDirectInsert)
        return;
    ds_.InternalPost();
    ds_.EndDirectInsert();
}

void TEasyDataset::EndDirectInsert() {
    SetState(dsBrowse);
    FDirectInsert = false;
}

namespace {

// Appended records go to the table in runs of about this many bytes: few enough writes, and
// a buffer small enough for the heap to hand out again rather than map fresh pages for.
constexpr size_t kAppendRunBytes = size_t(64) << 10;

} // namespace

void TDatasetAccess::DirectAppend() {
    TSessionLock lock(ds_.DBSession());
    if (!ds_.FDirectInsert)
        return;
    if (ds_.FReadOnly)
        throw Exception("Error in TEasyDataSet.DirectAppend - table is read only.");
    if (!ds_.isTableOpened)
        throw Exception("Error in TEasyDataSet.DirectAppend - table is not open.");
    TEasyDataManager& t = ds_.Table();
    uint8_t* buffer = ds_.GetActiveRecordBuffer();
    bool runFull = false;
    if (ds_.HasBlobFields()) {
        // The values go first, to the record's slot number: the records before it are written.
        FlushAppended();
        t.aaAddBLOBRecord();
        try {
            ds_.WriteBlobStreams(buffer, t.tableHeader.recordCount);
            t.aaAppendRecords(buffer, 1);
        } catch (...) {
            ds_.DropNewBlobGroup();
            throw;
        }
        ds_.FreeBlobStreams();
    } else {
        runFull = KeepAppended(buffer);
    }
    ds_.insertMode = false;
    ds_.SetState(dsBrowse);
    ds_.FDirectInsert = false;
    if (runFull)
        FlushAppended();
}

bool TDatasetAccess::KeepAppended(const uint8_t* Image) {
    // The next record's id follows, as after a post: the table's sequence takes the
    // highest id when the run goes to the table, and the kept records count until then.
    const TRecordLayout& layout = ds_.Layout();
    const int32_t id = TEasyDataset::RecordIdOf(Image, layout);
    ds_.FAppended.insert(ds_.FAppended.end(), Image, Image + layout.recInfoBufferSize);
    ds_.FAppendedHighestId = ds_.FAppendedCount++ == 0 ? id : std::max(ds_.FAppendedHighestId, id);
    return ds_.FAppended.size() >= kAppendRunBytes;
}

void TDatasetAccess::FlushAppended() {
    if (ds_.FAppendedCount == 0)
        return;
    TSessionLock lock(ds_.DBSession());
    ds_.Table().aaAppendRecords(ds_.FAppended.data(), ds_.FAppendedCount);
    ds_.FAppended.clear();
    ds_.FAppendedCount = 0;
    ds_.foundRecordsNeedUpdate = true;
}

void TEasyDataset::ReleaseDirectInsertBuffer() {
    // While a filter or a search tests records the pointer holds their buffer, not this one.
    if (FTemporaryRecordBuffer && !FDirectFilter)
        ReleaseRecordBuffer(FTemporaryRecordBuffer);
}

} // namespace zam
