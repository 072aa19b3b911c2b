/*
 * Drives a dataset from opening to closing: its state, the fields bound to their definitions,
 * calculated values, and the events that reach the data sources. Opening runs the cursor sequence
 * first and enters dsBrowse after it; closing goes to dsInactive first and frees buffers and table
 * after it, so links told of an open state find buffers behind it. FDisableCount is shared by
 * DisableControls and the temporary states, and while it is not 0 DataEvent passes nothing to the
 * data sources.
 */
#include "platform/db/DataSet.h"

#include "platform/db/DataLinks.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace zam {

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
    Destroying();
    while (!FDataSources.empty())
        FDataSources.back()->SetDataSet(nullptr);
    // Fields of this dataset go while it is whole; others only leave it.
    for (int32_t i = FieldCount() - 1; i >= 0; --i) {
        // Counting down keeps the indices still to come valid while fields leave the list.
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
    for (const std::string& name : SplitFieldNames(FieldNames))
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
    // Raising the count directly, without DisableControls, keeps events from the data sources and
    // leaves FDisableState alone. Each call needs its RestoreState, or the controls stay silent.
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
        // Outside the try block: a handler that throws here stops the open before there is
        // anything to undo.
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
            // The inner handler has ended, so this rethrows the exception of the open, not one
            // from the cleanup.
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

// Valid only inside a catch block, as in Loaded: a bare throw with no exception being handled ends
// the program.
void TDataSet::HandleOpenException() { throw; }

void TDataSet::AttachAndOpenCursor() { OpenCursorSequence(); }

void TDataSet::CloseCursorAndDetach() { CloseCursorSequence(); }

void TDataSet::OpenCursorSequence() {
    // Asked before InternalOpen, which may create fields: none beforehand means that those present
    // later were made by the open.
    FDefaultFields = FieldCount() == 0;
    InternalOpen();
    FInternalOpenComplete = true;
    UpdateBufferCount();
    FBOF = true;
}

void TDataSet::CloseCursorSequence() {
    // Runs after a failed open too, so ReleaseTable must cope with an InternalOpen that did not
    // finish. FDefaultFields is cleared last, so that the hook can still ask DefaultFields().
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
            if (field->Lookup()) {
                CheckLookupField(*field);
                if (field->LookupCache())
                    field->RefreshLookupList();
            }
            // Calculated and lookup fields are not looked up in the definitions; they get number
            // -1 and a place in a separate area, each taking its data size plus one byte. Sizes 4
            // and 20 give offsets 0 and 5 and a total of 26.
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

void TDataSet::CheckLookupField(const TField& Field) const {
    if (!Field.LookupInfoComplete())
        Error("Lookup information for field '" + Field.DisplayName() + "' is incomplete");
    if (Field.LookupDataSet() == this)
        Error("Circular datalinks are not allowed");
    // Called only for its exception: a missing key field raises at binding instead of at the first
    // calculation.
    GetFieldList(Field.KeyFields);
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

void TDataSet::UpdateFieldDefs() {
    if (FFieldDefs.Updated)
        return;
    InternalInitFieldDefs();
    // Set after the hook, so that a hook that throws leaves the definitions marked as outdated.
    FFieldDefs.Updated = true;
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
    // Links hear deCheckBrowseMode first, then the buffer is reset and recalculated, and only then
    // is the change announced, so controls read the finished record.
    DataEvent(deCheckBrowseMode);
    InitRecordBuffer(ActiveBuffer());
    GetCalcFields(ActiveBuffer());
    DataEvent(deRecordChange);
}

// ---- calculated fields and filters ----

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
    if (FCalcFieldsSize <= 0)
        return;
    const TDataSetState saved = FState;
    FState = dsCalcFields;
    FCalcBuffer = Buffer;
    TScopeExit restore([&] { FState = saved; });
    // The order matters: old results are cleared, lookups filled, and the handler runs last, so
    // that it can read the lookup values.
    ZeroCalcFields(Buffer);
    CalcLookupFields();
    Fire(OnCalcFields);
}

void TDataSet::CalcLookupFields() {
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TField* field = Fields()[i];
        TDataSet* source = field->Lookup() ? field->LookupDataSet() : nullptr;
        if (!source)
            continue;
        // Fields are filled in list order, so a lookup keyed on another lookup field needs that
        // one earlier. Without a cache and with a closed source the field stays as ZeroCalcFields
        // left it.
        if (field->LookupCache())
            field->SetValue(field->LookupList().ValueOfKey(FieldValues(field->KeyFields)));
        else if (source->Active())
            field->SetValue(
                source->Lookup(field->LookupKeyFields, FieldValues(field->KeyFields), field->LookupResultField));
    }
}

void TDataSet::UpdateCalcFields() {
    if (FState != dsSetKey && AutoCalcFields && FCalcFieldsSize > 0)
        GetCalcFields(ActiveBuffer());
}

bool TDataSet::FilterRecordAccepted() {
    if (!OnFilterRecord)
        return true;
    // Starts as true, so a handler that does not touch it keeps the record; the state is restored
    // even when the handler throws.
    bool accept = true;
    const TDataSetState saved = SetTempState(dsFilter);
    TScopeExit restore([&] { RestoreState(saved); });
    OnFilterRecord(*this, accept);
    return accept;
}

// ---- provider support ----

int32_t TDataSet::ProviderExecute(const std::string&, const TParams&, std::unique_ptr<TDataSet>*) {
    Error("SQL statements are not supported by this dataset");
}

std::string TDataSet::ProviderGetKeyFields() {
    std::string names;
    for (int32_t i = 0; i < FieldCount(); ++i) {
        const TField* field = Fields()[i];
        if (field->ProviderFlags.Contains(pfInKey))
            names += (names.empty() ? "" : ";") + field->FieldName();
    }
    return names;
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
    // A call without a matching DisableControls is ignored; of nested calls only the last goes on,
    // and it compares with the state saved by the outermost DisableControls.
    if (FDisableCount == 0 || --FDisableCount != 0)
        return;
    if (FDisableState != FState)
        DataEvent(deUpdateState);
    // Needed even when the state looks unchanged: closing and reopening while disabled ends in
    // dsBrowse again, but FEnableEvent has become deLayoutChange, so the links still hear of it.
    if (FDisableState != dsInactive && FState != dsInactive)
        DataEvent(FEnableEvent);
}

void TDataSet::DataEvent(TDataEvent Event, TField* Field, int32_t Distance) {
    switch (Event) {
    case deFieldChange:
        // Writes to calculated and lookup fields do not count as a modification. This bookkeeping
        // runs even with controls disabled or no data source joined.
        if (Field && (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc))
            FModified = true;
        UpdateCalcFields();
        if (Field)
            Field->Change();
        break;
    case dePropertyChange:
        FFieldDefs.Updated = false;
        break;
    default:
        break;
    }
    if (FDataSources.empty())
        return;
    if (!ControlsDisabled()) {
        // A copy: a data source may leave while it passes the event on.
        const std::vector<TDataSource*> sources = FDataSources;
        for (TDataSource* source : sources)
            source->DataEvent(Event, Field, Distance);
    } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
        FEnableEvent = deLayoutChange;
    }
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
    // The counterpart of TDataSource::IsLinkedTo, starting from a data source and bounded by the
    // same 1000 steps.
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

std::vector<TDataSet*> TDataSet::GetDetailDataSets() const {
    std::vector<TDataSet*> details;
    for (const TDataSource* source : FDataSources)
        for (TDataLink* link : source->FDataLinks)
            if (auto* detailLink = dynamic_cast<TDetailDataLink*>(link))
                if (TDataSet* detail = detailLink->GetDetailDataSet())
                    details.push_back(detail);
    return details;
}

void TDataSet::AddDataSource(TDataSource* DataSource) {
    FDataSources.push_back(DataSource);
    DataSource->FDataSet = this;
    UpdateBufferCount();
    DataSource->UpdateState();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource) {
    // The pointer is cleared first, so UpdateState yields dsInactive and the source's links let go
    // before the buffer count is worked out again.
    DataSource->FDataSet = nullptr;
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), DataSource), FDataSources.end());
    DataSource->UpdateState();
    UpdateBufferCount();
}

} // namespace zam
