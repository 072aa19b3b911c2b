// Data sources and data links: how controls and detail datasets follow a dataset.
//
// A data source joins one dataset and passes the dataset's data events on to its data
// links, details (links that are no visual control) before controls. A data link
// turns the events into its hooks: it became active or inactive, the dataset changed
// or scrolled, the record or one field changed, the layout changed, the dataset is
// about to leave edit mode, controls should write their values. A link that asks for
// more than one buffer sees that many records around the cursor.
//
// Neither owns the other: a data source leaves its dataset and its links when freed,
// a link leaves its data source, a dataset lets go of its data sources.
#pragma once

#include "platform/Classes.h"
#include "platform/db/DB.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zam {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
public:
    using TNotifyEvent = std::function<void(TDataSource& Sender)>;
    using TDataChangeEvent = std::function<void(TDataSource& Sender, TField* Field)>;

    explicit TDataSource(TComponent* AOwner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return FDataSet; }
    // Raises "Circular datalinks are not allowed" when the dataset is linked to this source.
    void SetDataSet(TDataSet* Value);
    // The dataset's state while enabled and joined, else dsInactive.
    TDataSetState State() const { return FState; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    // Edit puts a browsing dataset into edit state when AutoEdit is set.
    bool AutoEdit = true;
    void Edit();
    // Whether DataSet, or a master of it (through their data sources), uses this source.
    bool IsLinkedTo(TDataSet* DataSet) const;

    // State changed; a record or field changed (Field nullptr: the record); controls to write back.
    TNotifyEvent OnStateChange;
    TDataChangeEvent OnDataChange;
    TNotifyEvent OnUpdateData;

private:
    friend class TDataSet;
    friend class TDataLink;

    void DataEvent(TDataEvent Event, TField* Field, int32_t Distance);
    void NotifyDataLinks(TDataEvent Event, TField* Field, int32_t Distance);
    void UpdateState();
    void SetState(TDataSetState Value);
    void AddDataLink(TDataLink* Link);
    void RemoveDataLink(TDataLink* Link);

    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FDataLinks;
    TDataSetState FState = dsInactive;
    bool FEnabled = true;
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return FDataSource; }
    // Raises "DataSource cannot be changed" while DataSourceFixed.
    void SetDataSource(TDataSource* Value);
    bool DataSourceFixed = false;
    TDataSet* DataSet() const;
    // The data source is joined to an open dataset.
    bool Active() const { return FActive; }
    // The dataset is in edit or insert state and the link is not read-only.
    bool Editing() const { return FEditing; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    // A control link; details hear every event before controls do.
    bool VisualControl = false;

    // The records this link looks at: BufferCount around the cursor.
    int32_t BufferCount() const { return FBufferCount; }
    void SetBufferCount(int32_t Value);
    // The current record's place among them, and how many there are.
    int32_t ActiveRecord() const;
    void SetActiveRecord(int32_t Value);
    int32_t RecordCount() const;

    // Asks the data source to edit; whether the link is editing afterwards.
    bool Edit();
    // Lets the link write its control's value (LinkUpdateData), without hearing it back.
    void UpdateRecord();

protected:
    // ==== hooks ====
    virtual void LinkActiveChanged() {}
    virtual void LinkCheckBrowseMode() {}
    virtual void LinkLayoutChanged() { LinkDataSetChanged(); }
    // Field nullptr: the record moved or changed as a whole.
    virtual void LinkRecordChanged(TField*) {}
    virtual void LinkDataSetChanged() { LinkRecordChanged(nullptr); }
    // The link's window moved by Distance records.
    virtual void LinkDataSetScrolled(int32_t) { LinkDataSetChanged(); }
    virtual void LinkEditingChanged() {}
    virtual void LinkUpdateData() {}

private:
    friend class TDataSource;
    friend class TDataSet;

    void DataEvent(TDataEvent Event, TField* Field, int32_t Distance);
    void UpdateState();
    void SetActive(bool Value);
    void SetEditing(bool Value);
    void UpdateRange();
    int32_t FollowCursor(int32_t Distance);

    TDataSource* FDataSource = nullptr;
    int32_t FFirstRecord = 0;
    int32_t FBufferCount = 1;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    bool FUpdating = false;
};

// The link through which a detail dataset follows its master: the master's dataset
// finds its details through these links (TDataSet::GetDetailDataSets).
class TDetailDataLink : public TDataLink {
public:
    // The detail dataset this link feeds; nullptr when none.
    virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

} // namespace zam
