#include "platform/db/DataSet.h"

#include "platform/AsciiText.h"
#include "platform/db/DataLinks.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace zam {

namespace {

// Runs Undo on leaving the scope, also when an exception passes.
template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F Undo) : FUndo(std::move(Undo)) {}
    ~TScopeExit() noexcept(false) { FUndo(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F FUndo;
};

bool IsEditState(TDataSetState State) { return State == dsEdit || State == dsInsert; }

std::vector<std::string> SplitNames(std::string_view Names) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= Names.size()) {
        const size_t end = std::min(Names.find(';', start), Names.size());
        std::string name = Trim(Names.substr(start, end - start));
        if (!name.empty())
            names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

} // namespace

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
    Destroying();
    while (!FDataSources.empty())
        FDataSources.back()->SetDataSet(nullptr);
    // Fields of this dataset go while it is whole; others only leave it.
    for (int32_t i = FieldCount() - 1; i >= 0; --i) {
        TField* field = Fields()[i];
        if (field->Owner == this)
            delete field;
        else
            field->SetDataSet(nullptr);
    }
}

void TDataSet::Error(const std::string& Message) const {
    DatabaseError(Name.empty() ? Message : std::string(Name) + ": " + Message);
}

void TDataSet::CheckActive() const {
    if (!Active())
        Error("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
    if (Active())
        Error("Cannot perform this operation on an open dataset");
}

TField* TDataSet::FieldByName(std::string_view FieldName) const {
    TField* field = FindField(FieldName);
    if (!field)
        Error("Field '" + std::string(FieldName) + "' not found");
    return field;
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view FieldNames) const {
    std::vector<TField*> fields;
    for (const std::string& name : SplitNames(FieldNames))
        fields.push_back(FieldByName(name));
    return fields;
}

// ---- state ----

void TDataSet::SetState(TDataSetState Value) {
    if (FState == Value)
        return;
    FState = Value;
    FModified = false;
    DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
    const TDataSetState saved = FState;
    FState = Value;
    ++FDisableCount;
    return saved;
}

void TDataSet::RestoreState(TDataSetState Value) {
    FState = Value;
    --FDisableCount;
}

// ---- opening and closing ----

void TDataSet::SetActive(bool Value) {
    if (ComponentState().Contains(csLoading)) {
        FStreamedActive = Value;
        return;
    }
    if (Value == Active())
        return;
    if (Value) {
        Fire(BeforeOpen);
        FOpening = true;
        try {
            AttachAndOpenCursor();
        } catch (...) {
            FOpening = false;
            try {
                CloseCursorAndDetach(); // the open's failure is the one to report
            } catch (...) {
            }
            throw;
        }
        FOpening = false;
        SetState(dsBrowse);
        Fire(AfterOpen);
        if (!IsEmpty())
            DoAfterScroll();
        return;
    }
    const bool destroying = ComponentState().Contains(csDestroying);
    if (!destroying)
        Fire(BeforeClose);
    SetState(dsInactive);
    CloseCursorAndDetach();
    if (!destroying)
        Fire(AfterClose);
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    if (!FStreamedActive)
        return;
    try {
        SetActive(true);
    } catch (...) {
        HandleOpenException();
    }
}

void TDataSet::HandleOpenException() { throw; }

void TDataSet::AttachAndOpenCursor() { OpenCursorSequence(); }

void TDataSet::CloseCursorAndDetach() { CloseCursorSequence(); }

void TDataSet::OpenCursorSequence() {
    FDefaultFields = FieldCount() == 0;
    InternalOpen();
    FInternalOpenComplete = true;
    UpdateBufferCount();
    FBOF = true;
}

void TDataSet::CloseCursorSequence() {
    FInternalOpenComplete = false;
    ClearBuffers();
    SetBufListSize(0);
    FBufferCount = 0;
    ReleaseTable();
    FDefaultFields = false;
}

// ---- fields ----

void TDataSet::CreateFields() {
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& def = FFieldDefs[i];
        if (!FindField(def.Name))
            def.CreateField(this, this);
    }
}

void TDataSet::BindFields(bool Binding) {
    FCalcFieldsSize = 0;
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TField* field = Fields()[i];
        if (!Binding) {
            field->SetFieldNo(0);
            continue;
        }
        if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
            field->SetFieldNo(-1);
            field->SetOffset(FCalcFieldsSize);
            FCalcFieldsSize += field->DataSize() + 1;
            continue;
        }
        const TFieldDef& def = FFieldDefs.Find(field->FieldName());
        if (def.DataType != field->DataType())
            Error("Type mismatch for field '" + field->DisplayName() + "', expecting: " +
                  FieldTypeName(field->DataType()) + " actual: " + FieldTypeName(def.DataType));
        field->SetFieldNo(def.FieldNo);
    }
}

void TDataSet::DestroyFields() {
    for (int32_t i = FieldCount() - 1; i >= 0; --i) {
        TField* field = Fields()[i];
        if (field->Owner == this)
            delete field;
    }
}

void TDataSet::FieldListChanged() {
    if (!ComponentState().Contains(csDestroying) && Active())
        DataEvent(deFieldListChange);
}

void TDataSet::SetFields(const std::vector<TVariant>& Values) {
    if (!IsEditState(FState))
        Error("Dataset not in edit or insert mode");
    for (size_t i = 0; i < Values.size() && int32_t(i) < FieldCount(); ++i)
        if (!Values[i].IsEmpty())
            Fields()[int32_t(i)]->SetValue(Values[i]);
}

void TDataSet::ClearFields() {
    if (!IsEditState(FState))
        Error("Dataset not in edit or insert mode");
    DataEvent(deCheckBrowseMode);
    InitRecordBuffer(ActiveBuffer());
    GetCalcFields(ActiveBuffer());
    DataEvent(deRecordChange);
}

// ---- calculated fields and filters ----

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
    if (FCalcFieldsSize <= 0 && !OnCalcFields)
        return;
    const TDataSetState saved = FState;
    FState = dsCalcFields;
    FCalcBuffer = Buffer;
    TScopeExit restore([&] { FState = saved; });
    ZeroCalcFields(Buffer);
    Fire(OnCalcFields);
}

void TDataSet::UpdateCalcFields() {
    if (FState != dsSetKey && AutoCalcFields && FCalcFieldsSize > 0)
        GetCalcFields(ActiveBuffer());
}

bool TDataSet::FilterRecordAccepted() {
    if (!OnFilterRecord)
        return true;
    bool accept = true;
    const TDataSetState saved = SetTempState(dsFilter);
    TScopeExit restore([&] { RestoreState(saved); });
    OnFilterRecord(*this, accept);
    return accept;
}

// ---- the buffer ring ----

TRecordBuffer TDataSet::ActiveBuffer() const {
    return size_t(FActiveRecord) < FBuffers.size() ? FBuffers[size_t(FActiveRecord)] : nullptr;
}

void TDataSet::SetBufListSize(int32_t Value) {
    // Value buffers plus the spare one; none at all for 0.
    const size_t wanted = Value > 0 ? size_t(Value) + 1 : 0;
    while (FBuffers.size() > wanted) {
        ReleaseRecordBuffer(FBuffers.back());
        FBuffers.pop_back();
    }
    while (FBuffers.size() < wanted)
        FBuffers.push_back(AllocRecordBuffer());
}

void TDataSet::AdjustFirstRecords(int32_t Delta) {
    if (Delta == 0)
        return;
    for (TDataLink* link : FLinks)
        if (link->Active())
            link->FFirstRecord += Delta;
}

void TDataSet::SetBufferCount(int32_t Value) {
    if (FBufferCount == Value)
        return;
    if (FBufferCount > Value && FRecordCount > 0) {
        // Keep the records the links look at: drop from the front first.
        int32_t delta = FActiveRecord;
        for (TDataLink* link : FLinks)
            if (link->Active() && link->FFirstRecord < delta)
                delta = link->FFirstRecord;
        for (int32_t i = 0; i < Value; ++i)
            MoveBuffer(i + delta, i);
        FActiveRecord -= delta;
        if (FCurrentRecord != -1)
            FCurrentRecord -= delta;
        FRecordCount = std::min(FRecordCount, Value);
        AdjustFirstRecords(-delta);
    }
    // The spare buffer keeps its place behind the used ones.
    SetBufListSize(Value);
    FBufferCount = Value;
    GetNextRecords();
    AdjustFirstRecords(GetPriorRecords());
}

void TDataSet::UpdateBufferCount() {
    int32_t wanted = 1;
    FLinks.clear();
    for (TDataSource* source : FDataSources)
        for (TDataLink* link : source->FDataLinks) {
            FLinks.push_back(link);
            wanted = std::max(wanted, link->FBufferCount);
        }
    if (FInternalOpenComplete)
        SetBufferCount(wanted);
}

void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
    if (CurIndex == NewIndex)
        return;
    const TRecordBuffer buffer = FBuffers[size_t(CurIndex)];
    if (CurIndex < NewIndex)
        std::copy(FBuffers.begin() + CurIndex + 1, FBuffers.begin() + NewIndex + 1, FBuffers.begin() + CurIndex);
    else
        std::copy_backward(FBuffers.begin() + NewIndex, FBuffers.begin() + CurIndex, FBuffers.begin() + CurIndex + 1);
    FBuffers[size_t(NewIndex)] = buffer;
}

void TDataSet::SetCurrentRecord(int32_t Index) {
    if (FCurrentRecord == Index)
        return;
    const TRecordBuffer buffer = FBuffers[size_t(Index)];
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
        MoveToBufferRecord(buffer);
        break;
    case bfBOF:
        MoveBeforeFirst();
        break;
    case bfEOF:
        MoveAfterLast();
        break;
    }
    FCurrentRecord = Index;
}

bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (FRecordCount > 0) {
        SetCurrentRecord(FRecordCount - 1);
        // The new record of an insert is where the cursor already is.
        if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    if (GetRecord(FBuffers[size_t(FRecordCount)], mode, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0)
        ActivateBuffers();
    else if (FRecordCount < FBufferCount)
        ++FRecordCount;
    else
        MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
    return true;
}

bool TDataSet::GetPriorRecord() {
    if (FRecordCount > 0)
        SetCurrentRecord(0);
    if (GetRecord(FBuffers[size_t(FRecordCount)], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(FRecordCount, 0);
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

int32_t TDataSet::GetNextRecords() {
    int32_t n = 0;
    while (FRecordCount < FBufferCount && GetNextRecord())
        ++n;
    return n;
}

int32_t TDataSet::GetPriorRecords() {
    int32_t n = 0;
    while (FRecordCount < FBufferCount && GetPriorRecord())
        ++n;
    return n;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0)
        SetCurrentRecord(FActiveRecord);
}

void TDataSet::Resync(TResyncModes Mode) {
    const TRecordBuffer spare = FBuffers[size_t(FRecordCount)];
    if (Mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK)
            Error("Record not found");
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    int32_t before = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    TScopeExit changed([&] { DataEvent(deDataSetChange); });
    while (before > 0 && GetPriorRecord())
        --before;
    GetNextRecords();
    GetPriorRecords();
}

// ---- navigation ----

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    TScopeExit after([&] {
        FBOF = true;
        DataEvent(deDataSetChange);
        DoAfterScroll();
    });
    MoveBeforeFirst();
    GetNextRecord();
    GetNextRecords();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    TScopeExit after([&] {
        FEOF = true;
        DataEvent(deDataSetChange);
        DoAfterScroll();
    });
    MoveAfterLast();
    GetPriorRecord();
    GetPriorRecords();
}

int32_t TDataSet::MoveBy(int32_t Distance) {
    CheckBrowseMode();
    int32_t moved = 0;
    DoBeforeScroll();
    if (!((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)))
        return 0;
    FBOF = false;
    FEOF = false;
    const int32_t oldRecordCount = FRecordCount;
    int32_t scrolled = 0;
    TScopeExit after([&] {
        if (FRecordCount != oldRecordCount)
            DataEvent(deDataSetChange);
        else
            DataEvent(deDataSetScroll, nullptr, scrolled);
        DoAfterScroll();
    });
    for (; Distance > 0; --Distance, ++moved) {
        if (FActiveRecord < FRecordCount - 1) {
            ++FActiveRecord;
            continue;
        }
        const int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
        if (!GetNextRecord()) {
            FEOF = true;
            break;
        }
        scrolled -= shift;
        if (FActiveRecord < FRecordCount - 1)
            ++FActiveRecord;
    }
    for (; Distance < 0; ++Distance, --moved) {
        if (FActiveRecord > 0) {
            --FActiveRecord;
            continue;
        }
        const int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
        if (!GetPriorRecord()) {
            FBOF = true;
            break;
        }
        scrolled += shift;
        if (FActiveRecord > 0)
            --FActiveRecord;
    }
    return moved;
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    Fire(BeforeRefresh);
    UpdateCursorPos();
    RefreshView();
    Resync({});
    Fire(AfterRefresh);
}

// ---- editing ----

void TDataSet::CheckCanModify() {
    if (!GetCanModify())
        Error("Cannot modify a read-only dataset");
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (IsEditState(FState)) {
        UpdateRecord();
        if (FModified)
            Post();
        else
            Cancel();
    } else if (FState == dsSetKey) {
        Post();
    }
}

void TDataSet::UpdateRecord() {
    if (!IsWriteState(FState))
        Error("Dataset not in edit or insert mode");
    DataEvent(deUpdateRecord);
}

void TDataSet::Edit() {
    if (IsEditState(FState))
        return;
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit);
    UpdateCursorPos();
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    Fire(AfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
    InitRecordBuffer(Buffer);
    ZeroCalcFields(Buffer);
    SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
}

void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        CancelRecord();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    FModified = false;
    DataEvent(deDataSetChange);
    Fire(AfterInsert);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::Insert() {
    BeginInsertAppend();
    const TBookmark current = Bookmark();
    MoveBuffer(FRecordCount, FActiveRecord);
    const TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (FRecordCount == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, current.empty() ? nullptr : current.data());
    if (FRecordCount < FBufferCount)
        ++FRecordCount;
    BeginInsertRecord();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    const TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    GetPriorRecords();
    BeginInsertRecord();
    EndInsertAppend();
}

void TDataSet::InternalPost() { Fields().CheckRequired(); }

void TDataSet::Post() {
    UpdateRecord();
    if (!IsEditState(FState))
        return;
    DataEvent(deCheckBrowseMode);
    Fire(BeforePost);
    InternalPost();
    SetState(dsBrowse);
    Resync({});
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (!IsEditState(FState))
        return;
    DataEvent(deCheckBrowseMode);
    Fire(BeforeCancel);
    const bool scrolls = FState == dsInsert;
    if (scrolls)
        DoBeforeScroll();
    UpdateCursorPos();
    CancelRecord();
    SetState(dsBrowse);
    Resync({});
    Fire(AfterCancel);
    if (scrolls)
        DoAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0)
        Error("Cannot perform this operation on an empty dataset");
    DataEvent(deCheckBrowseMode);
    Fire(BeforeDelete);
    DoBeforeScroll();
    UpdateCursorPos();
    InternalDelete();
    SetState(dsBrowse);
    Resync({});
    Fire(AfterDelete);
    DoAfterScroll();
}

void TDataSet::InsertRecord(const std::vector<TVariant>& Values) {
    Insert();
    SetFields(Values);
    Post();
}

void TDataSet::AppendRecord(const std::vector<TVariant>& Values) {
    Append();
    SetFields(Values);
    Post();
}

// ---- bookmarks ----

TBookmark TDataSet::Bookmark() {
    const TRecordBuffer buffer = ActiveBuffer();
    if (!Active() || IsEmpty() || !buffer || GetBookmarkFlag(buffer) != bfCurrent)
        return {};
    TBookmark bookmark(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(buffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
    if (Bookmark.empty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGoToBookmark(Bookmark.data());
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const void*) { return false; }

int32_t TDataSet::CompareBookmarks(const void*, const void*) { return 0; }

// ---- searches and filters ----

void TDataSet::SetFilter(const std::string& Value) {
    if (Active() && FFiltered)
        CheckBrowseMode();
    FFilterText = Value;
}

void TDataSet::SetFiltered(bool Value) {
    if (!Active()) {
        FFiltered = Value;
        return;
    }
    CheckBrowseMode();
    if (FFiltered == Value)
        return;
    FFiltered = Value;
    First();
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
    if (Active() && FFiltered)
        CheckBrowseMode();
    FFilterOptions = Value;
}

bool TDataSet::FindFilteredRecord(bool, bool) { return false; }

TBookmark TDataSet::ScanFor(const std::function<bool()>& Match) {
    CheckBrowseMode();
    if (IsEmpty())
        return {};
    DisableControls();
    TScopeExit enable([&] { EnableControls(); });
    const TBookmark start = Bookmark();
    TBookmark found;
    // Walk with the hooks alone: no scroll events, no data events.
    const TRecordBuffer spare = FBuffers[size_t(FRecordCount)];
    std::swap(FBuffers[size_t(FActiveRecord)], FBuffers[size_t(FRecordCount)]);
    TScopeExit back([&] {
        std::swap(FBuffers[size_t(FActiveRecord)], FBuffers[size_t(FRecordCount)]);
        if (!start.empty())
            InternalGoToBookmark(start.data());
        CursorPosChanged();
    });
    CursorPosChanged(); // the fetches follow the hooks' position, not a buffer
    MoveBeforeFirst();
    while (GetRecord(spare, gmNext, true) == grOK)
        if (Match()) {
            found.resize(size_t(FBookmarkSize));
            GetBookmarkData(spare, found.data());
            break;
        }
    return found;
}

bool TDataSet::RecordMatches(const std::vector<TField*>& KeyFields, const TVariant& KeyValues,
                             TLocateOptions Options) const {
    for (size_t i = 0; i < KeyFields.size(); ++i) {
        const TVariant& key = KeyFields.size() == 1 && !KeyValues.IsArray() ? KeyValues : KeyValues[int32_t(i)];
        const TField& field = *KeyFields[i];
        if (key.IsClear() || field.IsNull()) {
            if (!(key.IsClear() && field.IsNull()))
                return false;
            continue;
        }
        if (field.DataType() == ftString || field.DataType() == ftWideString || field.DataType() == ftMemo ||
            field.DataType() == ftFixedChar) {
            std::string value = field.AsString();
            const std::string wanted = key.AsString();
            if (Options.Contains(loPartialKey) && value.size() > wanted.size())
                value.resize(wanted.size());
            const bool same = Options.Contains(loCaseInsensitive) ? SameTextAscii(value, wanted) : value == wanted;
            if (!same)
                return false;
        } else if (!(field.Value() == key)) {
            return false;
        }
    }
    return true;
}

bool TDataSet::Locate(std::string_view KeyFields, const TVariant& KeyValues, TLocateOptions Options) {
    CheckActive();
    const std::vector<TField*> fields = GetFieldList(KeyFields);
    const TBookmark found = ScanFor([&] { return RecordMatches(fields, KeyValues, Options); });
    if (found.empty())
        return false;
    DoBeforeScroll();
    InternalGoToBookmark(found.data());
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

TVariant TDataSet::Lookup(std::string_view KeyFields, const TVariant& KeyValues, std::string_view ResultFields) {
    CheckActive();
    const std::vector<TField*> keys = GetFieldList(KeyFields);
    const std::vector<TField*> results = GetFieldList(ResultFields);
    TVariant result = TVariant::Null();
    ScanFor([&] {
        if (!RecordMatches(keys, KeyValues, {}))
            return false;
        if (results.size() == 1) {
            result = results[0]->Value();
        } else {
            std::vector<TVariant> values;
            for (TField* field : results)
                values.push_back(field->Value());
            result = TVariant::Array(std::move(values));
        }
        return true;
    });
    return result;
}

// ---- data events and controls ----

void TDataSet::DisableControls() {
    if (FDisableCount == 0) {
        FDisableState = FState;
        FEnableEvent = deDataSetChange;
    }
    ++FDisableCount;
}

void TDataSet::EnableControls() {
    if (FDisableCount == 0 || --FDisableCount != 0)
        return;
    if (FDisableState != FState)
        DataEvent(deUpdateState);
    if (FDisableState != dsInactive && FState != dsInactive)
        DataEvent(FEnableEvent);
}

void TDataSet::DataEvent(TDataEvent Event, TField* Field, int32_t Distance) {
    switch (Event) {
    case deFieldChange:
        if (Field && (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc))
            FModified = true;
        UpdateCalcFields();
        break;
    case dePropertyChange:
        FFieldDefs.Updated = false;
        break;
    default:
        break;
    }
    if (!ControlsDisabled()) {
        const std::vector<TDataSource*> sources = FDataSources;
        for (TDataSource* source : sources)
            source->DataEvent(Event, Field, Distance);
    } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
        FEnableEvent = deLayoutChange;
    }
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
    for (int guard = 0; DataSource && guard < 1000; ++guard) {
        TDataSet* dataSet = DataSource->DataSet();
        if (!dataSet)
            return false;
        if (dataSet == this)
            return true;
        DataSource = dataSet->GetDataSource();
    }
    return false;
}

void TDataSet::AddDataSource(TDataSource* DataSource) {
    FDataSources.push_back(DataSource);
    DataSource->FDataSet = this;
    UpdateBufferCount();
    DataSource->UpdateState();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource) {
    DataSource->FDataSet = nullptr;
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), DataSource), FDataSources.end());
    DataSource->UpdateState();
    UpdateBufferCount();
}

} // namespace zam
