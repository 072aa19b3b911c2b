// Key searches and ranges on the current index. A key is a record buffer whose leading
// key fields hold the values looked for; the fields write into it while the dataset is
// in dsSetKey, or it is filled from a list of values. A search looks for the key among
// the visible records; a range keeps the view to the index entries between two keys.
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/ScopeExit.h"

#include <cstring>

namespace zam {

// ---- key buffers ----

void TEasyDataset::AllocKeyBuffers() {
    // The buffers are made together, and AddKeyRestrictions takes a vector of exactly this size as
    // the sign that both range keys exist. FKeyBuffer points into this vector, so it has to be
    // reset whenever the elements are replaced.
    FKeyBuffers.assign(kKeyBufferCount, TKeyBuffer());
    for (TKeyBuffer& key : FKeyBuffers)
        InitKeyBuffer(key);
    FKeyBuffer = nullptr;
    IsRanged = false;
}

void TEasyDataset::FreeKeyBuffers() {
    MasterDetailParser.reset(); // it searches the table being closed
    FKeyBuffers.clear();
    // Clearing the vector destroyed the element this pointed at.
    FKeyBuffer = nullptr;
    IsRanged = false;
}

// Brings a key to its blank state: a zeroed record passed through InitRecordBuffer, with as many
// fields to compare as the current index has. A caller that wants a shorter key lowers FieldCount
// afterwards.
void TEasyDataset::InitKeyBuffer(TKeyBuffer& Key) {
    Key.Record.assign(size_t(FRecordSize), 0);
    InitRecordBuffer(Key.Record.data());
    Key.FieldCount = IndexFieldCount();
    Key.Exclusive = false;
    Key.Modified = false;
}

// ---- key editing ----

void TEasyDataset::BeginKeyEdit(uint8_t KeyIndex, bool Clear) {
    CheckBrowseMode();
    FKeyBuffer = &FKeyBuffers.at(KeyIndex);
    // The copy is taken before Clear wipes the buffer, so cancelling brings back the key as it was
    // before the edit, not the blank one.
    FKeyBeforeEdit = *FKeyBuffer;
    if (Clear)
        InitKeyBuffer(*FKeyBuffer);
    SetState(dsSetKey);
    DataEvent(deDataSetChange);
}

void TEasyDataset::EndKeyEdit(bool Commit) {
    if (Commit)
        DataEvent(deCheckBrowseMode);
    // On commit the typed values already sit in the buffer and just the Modified flag is recorded;
    // on cancel the saved copy replaces the whole key, its field count and Exclusive flag
    // included.
    if (FKeyBuffer && Commit)
        FKeyBuffer->Modified = Modified();
    else if (FKeyBuffer)
        *FKeyBuffer = std::move(FKeyBeforeEdit);
    FKeyBeforeEdit = TKeyBuffer();
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
}

void TEasyDataset::Post() {
    // Outside a key edit this is an ordinary post. In dsSetKey no record is stored: the edit ends
    // and the key stays in its buffer for a later search or range.
    if (State() != dsSetKey) {
        TDataSet::Post();
        return;
    }
    // Has to run while the state is still dsSetKey, since EndKeyEdit puts the dataset back into
    // dsBrowse.
    UpdateRecord();
    EndKeyEdit(true);
}

void TEasyDataset::Cancel() {
    if (State() != dsSetKey) {
        TDataSet::Cancel();
        return;
    }
    EndKeyEdit(false);
}

void TEasyDataset::CheckSetKeyMode() const {
    // The key accessors below dereference FKeyBuffer without a test of their own; they rely on
    // dsSetKey being entered together with a current key, as BeginKeyEdit does.
    if (State() != dsSetKey)
        throw Exception("TEasyDataset.CheckSetKeyMode: Current state is not dsSetKey");
}

int32_t TEasyDataset::KeyFieldCount() const {
    CheckSetKeyMode();
    return FKeyBuffer->FieldCount;
}

void TEasyDataset::SetKeyFieldCount(int32_t Value) {
    CheckSetKeyMode();
    FKeyBuffer->FieldCount = Value;
}

bool TEasyDataset::KeyExclusive() const {
    CheckSetKeyMode();
    return FKeyBuffer->Exclusive;
}

void TEasyDataset::SetKeyExclusive(bool Value) {
    CheckSetKeyMode();
    FKeyBuffer->Exclusive = Value;
}

bool TEasyDataset::IsCurrentIndexField(TField* Field) {
    if (!Field || Field->FieldNo() <= 0 || !isTableOpened)
        return false;
    // The index lists table field numbers, so a projected field is mapped first. The record id
    // comes out as FieldCountOfTable(), while an index marks it with -1; it therefore finds no
    // match here, and CheckKeyFieldWrite tests for it separately.
    const int32_t n = TableFieldOf(*Field);
    const IndexHeaderType& index = DMHandle->indexHeaderList[size_t(currentIndex)];
    for (int32_t k = 0; k < index.indexCount && size_t(k) < index.indexFields.size(); ++k)
        if (index.indexFields[size_t(k)] == n)
            return true;
    return false;
}

void TEasyDataset::CheckKeyFieldWrite(TField& Field) {
    // With no index fields at all, any field that has a field number may be written.
    if (Field.FieldNo() > 0 && (IndexFieldCount() == 0 || IsCurrentIndexField(&Field)))
        return;
    // The record id is a key field of an index over it: its field object may set it.
    if (Field.FieldNo() > 0 && TableFieldOf(Field) == FieldCountOfTable()) {
        const IndexHeaderType& index = Table().indexHeaderList[size_t(currentIndex)];
        for (int32_t k = 0; k < index.indexCount && size_t(k) < index.indexFields.size(); ++k)
            if (index.indexFields[size_t(k)] == -1)
                return;
    }
    throw ETblException(kNativeFieldNotIndexed, nullptr, {Field.DisplayName()});
}

// Fills a key from a list of values, in the order of the index fields. The dataset is put into
// dsSetKey with FKeyBuffer on this key, so that SetValue writes into the key and not into a
// record.
void TEasyDataset::FillKeyBuffer(uint8_t KeyIndex, const std::vector<TVariant>& KeyValues) {
    const bool wasModified = Modified();
    const TDataSetState saved = SetTempState(dsSetKey);
    TKeyBuffer* const previous = FKeyBuffer;
    // Also runs when a value cannot be converted and SetValue throws, so the state, the current
    // key and the Modified flag come back either way.
    TScopeExit restore([&] {
        RestoreState(saved);
        FKeyBuffer = previous;
        SetModified(wasModified);
    });
    TKeyBuffer& key = FKeyBuffers.at(KeyIndex);
    FKeyBuffer = &key;
    InitKeyBuffer(key);
    const IndexHeaderType& index = Table().indexHeaderList[size_t(currentIndex)];
    for (int32_t i = 0; i < int32_t(KeyValues.size()); ++i) {
        TField* field = GetIndexField(i);
        const bool recordId = index.indexFields[size_t(i)] == -1 || (field && field->DataType() == ftAutoInc);
        // The id has no place among the record's fields: it goes into the four bytes behind them,
        // where RecordIdOf reads it.
        if (recordId) {
            const int32_t id = KeyValues[size_t(i)].AsInteger();
            std::memcpy(key.Record.data() + Layout().recordSize, &id, 4);
        } else {
            field->SetValue(KeyValues[size_t(i)]);
        }
    }
    // Replaces the full count set by InitKeyBuffer. Two values on an index of three fields give a
    // FieldCount of 2, so the third field takes no part in the search.
    key.FieldCount = int32_t(KeyValues.size());
}

// ---- searches ----

int32_t TEasyDataset::FindSearchKey(bool Exact) {
    TSessionLock lock(DBSession());
    // The search runs over visibleRecords, so the view has to catch up with table changes first.
    // The result is a position in that view, negative when there is none.
    RefreshIfTableChanged();
    const TKeyBuffer& key = FKeyBuffers.at(kSearchKey);
    TKeySearch search(Table());
    return search.FindKeyInView(key.Record.data(), *visibleRecords, currentIndex, key.FieldCount, false, Exact);
}

bool TEasyDataset::GotoKey() {
    TSessionLock lock(DBSession());
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    const int32_t position = FindSearchKey(true);
    if (position < 0)
        return false;
    // The position is set first; Resync then loads the records around it.
    tablePosition = position;
    Resync(TResyncModes{rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

void TEasyDataset::GotoNearest() {
    TSessionLock lock(DBSession());
    CheckBrowseMode();
    CursorPosChanged();
    const int32_t position = FindSearchKey(false);
    if (position < 0)
        return;
    // The nearest place can lie behind the last record: in a view of 10 records, position 10
    // becomes 9.
    tablePosition = std::min(position, visibleRecords->Count() - 1);
    Resync(TResyncModes{rmCenter});
    DoAfterScroll();
}

bool TEasyDataset::FindKey(const std::vector<TVariant>& KeyValues) {
    CheckBrowseMode();
    // Overwrites whatever key was edited into kSearchKey before, as GotoKey reads the same buffer.
    FillKeyBuffer(kSearchKey, KeyValues);
    return GotoKey();
}

void TEasyDataset::FindNearest(const std::vector<TVariant>& KeyValues) {
    CheckBrowseMode();
    FillKeyBuffer(kSearchKey, KeyValues);
    GotoNearest();
}

// ---- ranges ----

void TEasyDataset::SetRange(const std::vector<TVariant>& StartValues, const std::vector<TVariant>& EndValues) {
    CheckBrowseMode();
    // Both bounds are filled before the view is touched, so a value that fails to convert leaves
    // the present view in force.
    FillKeyBuffer(kRangeStart, StartValues);
    FillKeyBuffer(kRangeEnd, EndValues);
    ApplyRange();
}

void TEasyDataset::ApplyRange() {
    CheckBrowseMode();
    ApplyRangeView();
    First();
}

void TEasyDataset::CancelRange() {
    CheckBrowseMode();
    // Unlike ApplyRange, this does not go to the first record: the cursor is brought up to date
    // before the view changes and the dataset is synchronised again afterwards.
    UpdateCursorPos();
    ResetRange();
    Resync({});
}

void TEasyDataset::ApplyRangeView() {
    TSessionLock lock(DBSession());
    // AddKeyRestrictions reads this flag, so it must be set before the view is made again.
    // ResetRange clears it at the same point for the same reason; the range keys themselves stay
    // in their buffers.
    IsRanged = true;
    CreateVisibleRecordsList();
    if (Active()) {
        ReloadActiveBuffer();
        Refresh();
    }
}

void TEasyDataset::ResetRange() {
    TSessionLock lock(DBSession());
    IsRanged = false;
    CreateVisibleRecordsList();
    if (Active()) {
        ReloadActiveBuffer();
        Refresh();
    }
}

void TEasyDataset::AddKeyRestrictions(TViewRestrictions& r) {
    // The size test guards the two element accesses below when the key buffers have been freed.
    if (IsRanged && FKeyBuffers.size() == kKeyBufferCount) {
        const auto bound = [](const TKeyBuffer& key) {
            return TRangeBound{key.Record, key.FieldCount, key.Exclusive};
        };
        r.range = TViewRange{bound(FKeyBuffers[kRangeStart]), bound(FKeyBuffers[kRangeEnd])};
    }
    // Added whether or not a range is set, so a detail dataset can have a range within its
    // master's records.
    AddMasterRestriction(r);
}

} // namespace zam
