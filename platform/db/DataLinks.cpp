/*
 * Carries a dataset's events through its data sources to their data links and keeps each link's
 * window over the record buffers in step with the cursor. A data source caches the dataset's
 * state; when that changes, the links derive FActive and FEditing from it and call their hooks.
 * Joining and leaving go through the Add and Remove methods, which update both sides' pointers
 * before they announce the new state. A link's window is FBufferCount buffers starting at
 * FFirstRecord, an index into the dataset's buffers.
 */
#include "platform/db/DataLinks.h"

#include "platform/db/DataSet.h"

#include <algorithm>

namespace zam {

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
    Destroying();
    while (!FDataLinks.empty())
        FDataLinks.back()->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
    // Walks up the chain of masters: the dataset's own master source, that source's dataset, and
    // so on. A null DataSet answers false, so SetDataSet(nullptr) passes the check, and the guard
    // ends the walk after 1000 steps should the chain be a ring.
    for (int guard = 0; DataSet && guard < 1000; ++guard) {
        TDataSource* source = DataSet->GetDataSource();
        if (!source)
            return false;
        if (source == this)
            return true;
        DataSet = source->FDataSet;
    }
    return false;
}

void TDataSource::SetDataSet(TDataSet* Value) {
    if (Value == FDataSet)
        return;
    if (IsLinkedTo(Value))
        DatabaseError((Name.empty() ? std::string() : std::string(Name) + ": ") +
                      "Circular datalinks are not allowed");
    // Leaving first takes the source through dsInactive, so links that were active reset their
    // windows before they meet the new dataset.
    if (FDataSet)
        FDataSet->RemoveDataSource(this);
    if (Value)
        Value->AddDataSource(this);
}

void TDataSource::SetEnabled(bool Value) {
    FEnabled = Value;
    UpdateState();
}

void TDataSource::Edit() {
    if (AutoEdit && FState == dsBrowse)
        FDataSet->Edit();
}

void TDataSource::UpdateState() { SetState(FEnabled && FDataSet ? FDataSet->State() : dsInactive); }

void TDataSource::SetState(TDataSetState Value) {
    if (FState == Value)
        return;
    const TDataSetState prior = FState;
    FState = Value;
    NotifyDataLinks(deUpdateState, nullptr, 0);
    if (ComponentState().Contains(csDestroying))
        return;
    if (OnStateChange)
        OnStateChange(*this);
    if (prior == dsInactive && OnDataChange)
        OnDataChange(*this, nullptr);
}

void TDataSource::NotifyDataLinks(TDataEvent Event, TField* Field, int32_t Distance) {
    // Details first, so that they follow the master before controls redraw; a copy,
    // because a link may leave while it hears the event.
    const std::vector<TDataLink*> links = FDataLinks;
    // Within each pass the newest link hears first; the search in FDataLinks skips one that an
    // earlier link's reaction removed.
    for (bool visual : {false, true})
        for (auto it = links.rbegin(); it != links.rend(); ++it)
            if ((*it)->VisualControl == visual &&
                std::find(FDataLinks.begin(), FDataLinks.end(), *it) != FDataLinks.end())
                (*it)->DataEvent(Event, Field, Distance);
}

void TDataSource::DataEvent(TDataEvent Event, TField* Field, int32_t Distance) {
    // A state event is recomputed rather than passed on: a disabled source stays dsInactive, and
    // SetState tells the links only of a real change.
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    if (FState == dsInactive)
        return;
    NotifyDataLinks(Event, Field, Distance);
    switch (Event) {
    case deFieldChange:
        if (OnDataChange)
            OnDataChange(*this, Field);
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            OnDataChange(*this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(*this);
        break;
    default:
        break;
    }
}

void TDataSource::AddDataLink(TDataLink* Link) {
    FDataLinks.push_back(Link);
    Link->FDataSource = this;
    // The buffer count is settled before the link wakes up, since its activation runs UpdateRange,
    // which reads the dataset's FBufferCount.
    if (FDataSet)
        FDataSet->UpdateBufferCount();
    Link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
    Link->FDataSource = nullptr;
    FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
    Link->UpdateState();
    if (FDataSet)
        FDataSet->UpdateBufferCount();
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
    // The derived part is already gone here, so the hooks called on leaving are TDataLink's own. A
    // class that must hear LinkActiveChanged then has to call SetDataSource(nullptr) in its own
    // destructor.
    if (FDataSource)
        FDataSource->RemoveDataLink(this);
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* Value) {
    if (Value == FDataSource)
        return;
    if (DataSourceFixed)
        DatabaseError("DataSource cannot be changed");
    if (FDataSource)
        FDataSource->RemoveDataLink(this);
    if (Value)
        Value->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool Value) {
    if (FReadOnly == Value)
        return;
    FReadOnly = Value;
    UpdateState();
}

void TDataLink::SetBufferCount(int32_t Value) {
    if (Value < 1 || Value == FBufferCount)
        return;
    FBufferCount = Value;
    if (TDataSet* dataSet = DataSet(); FActive && dataSet)
        dataSet->UpdateBufferCount();
    if (FActive)
        UpdateRange();
}

int32_t TDataLink::ActiveRecord() const {
    TDataSet* dataSet = DataSet();
    if (!dataSet || !FActive || FDataSource->State() == dsSetKey)
        return 0;
    return dataSet->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(int32_t Value) {
    // Value counts from the window's start: with FFirstRecord 5 and 7 loaded records, Value 3
    // gives 8 and is cut to 6. Only the index moves; no event is sent.
    if (TDataSet* dataSet = DataSet(); dataSet && FActive && FDataSource->State() != dsSetKey)
        dataSet->FActiveRecord = std::clamp(Value + FFirstRecord, 0, std::max(dataSet->FRecordCount - 1, 0));
}

int32_t TDataLink::RecordCount() const {
    TDataSet* dataSet = DataSet();
    if (!dataSet || !FActive || FDataSource->State() == dsSetKey)
        return FActive ? 1 : 0;
    return std::clamp(dataSet->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
    if (!FReadOnly && FDataSource)
        FDataSource->Edit();
    return FEditing;
}

void TDataLink::UpdateRecord() {
    FUpdating = true;
    // Clears the flag even when LinkUpdateData throws; left set, it would keep the link deaf to
    // field and record changes.
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{FUpdating};
    LinkUpdateData();
}

void TDataLink::UpdateState() {
    SetActive(FDataSource && FDataSource->State() != dsInactive);
    // Read again, because a LinkActiveChanged hook may have changed the data source.
    const TDataSetState state = FDataSource ? FDataSource->State() : dsInactive;
    SetEditing((state == dsEdit || state == dsInsert || state == dsSetKey) && !FReadOnly);
}

void TDataLink::SetActive(bool Value) {
    if (FActive == Value)
        return;
    FActive = Value;
    if (Value)
        UpdateRange();
    else
        FFirstRecord = 0;
    LinkActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
    if (FEditing == Value)
        return;
    FEditing = Value;
    LinkEditingChanged();
}

void TDataLink::UpdateRange() {
    TDataSet* dataSet = DataSet();
    if (!dataSet)
        return;
    // low is the smallest start that still reaches the active record, high the largest that stays
    // inside the dataset's buffers and not past that record. With 5 of 10 buffers and active
    // record 7, low is 3 and high is 5, so a start of 0 becomes 3.
    const int32_t low = std::max(dataSet->FActiveRecord - FBufferCount + 1, 0);
    const int32_t high = std::min(std::max(dataSet->FBufferCount - FBufferCount, 0), dataSet->FActiveRecord);
    FFirstRecord = std::clamp(FFirstRecord, low, std::max(low, high));
}

// Keeps the dataset's active record inside this link's window after the buffers
// scrolled by Distance; how far the window moved.
int32_t TDataLink::FollowCursor(int32_t Distance) {
    TDataSet* dataSet = DataSet();
    if (!dataSet || FDataSource->State() == dsSetKey)
        return 0;
    const int32_t active = dataSet->FActiveRecord;
    // The window first moves along with its records. From FFirstRecord 2, Distance -1 and
    // FBufferCount 3 it covers 1 to 3; active record 4 then gives a shift of 1 and a start of 2
    // again.
    const int32_t first = FFirstRecord + Distance;
    const int32_t last = first + FBufferCount - 1;
    int32_t shift = 0;
    if (active > last)
        shift = active - last;
    else if (active < first)
        shift = active - first;
    FFirstRecord = first + shift;
    return shift;
}

void TDataLink::DataEvent(TDataEvent Event, TField* Field, int32_t Distance) {
    // Handled before the FActive test, as this is the event that wakes an inactive link.
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!FActive)
        return;
    switch (Event) {
    case deFieldChange:
    case deRecordChange:
        if (!FUpdating)
            LinkRecordChanged(Field);
        break;
    case deDataSetChange:
        FollowCursor(Distance);
        LinkDataSetChanged();
        break;
    case deDataSetScroll:
        LinkDataSetScrolled(FollowCursor(Distance));
        break;
    case deLayoutChange:
        FollowCursor(Distance);
        LinkLayoutChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        LinkCheckBrowseMode();
        break;
    default:
        break;
    }
}

} // namespace zam
