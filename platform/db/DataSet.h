// The dataset base: the state machine and public operations of every dataset (open,
// close, navigation, edit, insert, post, cancel, delete, bookmarks, filters, locate),
// its events, the ring of record buffers that data links look through, calculated
// fields, and the data events it sends to its data sources.
//
// A concrete dataset supplies the cursor through the protected hooks below: it keeps
// its own position, fills record buffers on request (GetRecord), and writes records
// (InternalPost, InternalDelete, InternalAddRecord). The base never looks inside a
// record buffer; it asks the hooks for bookmarks and flags.
//
// The buffers: BufferCount() buffers hold consecutive records around the cursor, the
// one at ActiveRecord() is the current record; one more spare buffer receives the next
// fetch. CurrentRecord() is the buffer whose record the hooks' own position is on (-1:
// unknown; the next fetch repositions through MoveToBufferRecord).
//
// A subclass destructor calls Destroying() and Close() first: the base destructor can
// no longer reach the hooks.
#pragma once

#include "platform/Classes.h"
#include "platform/db/DB.h"
#include "platform/db/Defs.h"
#include "platform/db/Field.h"
#include "platform/db/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TDataSource;
class TDataLink;
class TParams;
class TStream;

using TRecordBuffer = uint8_t*;
// A bookmark's bytes (BookmarkSize() of them); empty = none.
using TBookmark = std::vector<uint8_t>;

class TDataSet : public TComponent, public TFieldDataAccess {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet& DataSet)>;
    using TFilterRecordEvent = std::function<void(TDataSet& DataSet, bool& Accept)>;
    // Told of a framework error of an edit, post or delete; Action starts as daFail.
    using TDataSetErrorEvent = std::function<void(TDataSet& DataSet, EDatabaseError& E, TDataAction& Action)>;
    // Applies one change of a provider's delta (the dataset shows the changed record) and
    // answers how it went; UpdateAction starts as uaFail.
    using TUpdateRecordEvent =
        std::function<void(TDataSet& DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

    explicit TDataSet(TComponent* AOwner = nullptr);
    ~TDataSet() override;

    // ---- opening and closing ----
    bool Active() const { return FState != dsInactive; }
    // True opens, False closes; while loading only remembered (Loaded opens).
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const override { return FState; }
    // Whether the open is running.
    bool Opening() const { return FOpening; }

    // ---- fields ----
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    const TFieldDefs& FieldDefs() const { return FFieldDefs; }
    int32_t FieldCount() const { return Fields().Count(); }
    TField* FindField(std::string_view FieldName) const { return Fields().FindField(FieldName); }
    // Raises EDatabaseError "Field '<name>' not found" (prefixed by the dataset's name).
    TField* FieldByName(std::string_view FieldName) const;
    // The fields named in FieldNames (separated by ";"), in that order; raises for a missing one.
    std::vector<TField*> GetFieldList(std::string_view FieldNames) const;
    // The values of the fields named in FieldNames: one field's value, or an array of
    // one per field.
    TVariant FieldValues(std::string_view FieldNames) const { return ValuesOf(GetFieldList(FieldNames)); }
    // The fields were made by the dataset from its definitions at open.
    bool DefaultFields() const { return FDefaultFields; }
    // Sets every field from Values in order (an Empty variant leaves the field); edit
    // and insert state only.
    void SetFields(const std::vector<TVariant>& Values);
    // Every field NULL again (edit and insert state only).
    void ClearFields();
    // Fills FieldDefs from the dataset (InternalInitFieldDefs) unless they are up to date
    // (FieldDefs().Updated, which a property change clears); also on a closed dataset.
    void UpdateFieldDefs();
    // Fills the dataset's index definitions again from what it shows (RefreshIndexDefs).
    void UpdateIndexDefs() { RefreshIndexDefs(); }

    // ---- navigation ----
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // The distance moved; stops at either end.
    int32_t MoveBy(int32_t Distance);
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
    // The dataset's count of records, -1 when it cannot tell.
    int32_t RecordCount() { CheckActive(); return GetRecordCount(); }
    // The current record's 1-based number; -1 when the dataset cannot tell.
    int32_t RecNo() { return GetRecNo(); }
    // Moves to that record; the default cannot and does nothing.
    virtual void SetRecNo(int32_t) {}
    // Re-reads the records around the cursor (after browse-mode check).
    void Refresh();
    // Reloads the buffers around the cursor: rmExact raises when the current record is
    // gone, rmCenter puts it in the middle of the buffers.
    void Resync(TResyncModes Mode);

    // ---- editing ----
    bool CanModify() { return GetCanModify(); }
    // Edit on an empty dataset inserts.
    void Edit();
    void Insert();
    void Append();
    // Posts edit and insert state (a subclass also ends its own write states).
    virtual void Post();
    // Drops an edit or an insert (a subclass also ends its own write states).
    virtual void Cancel();
    void Delete();
    // A new record with Values (as SetFields) added in one step through InternalAddRecord,
    // before the current record or at the end; the cursor moves onto it. Controls hear
    // of it once, at the end.
    void InsertRecord(const std::vector<TVariant>& Values) { AddRecord(Values, false); }
    void AppendRecord(const std::vector<TVariant>& Values) { AddRecord(Values, true); }
    // Asks the data links to write pending control values into the fields.
    void UpdateRecord();
    bool Modified() const { return FModified; }
    // Posts pending changes (Modified) or cancels them, and ends key editing: what every
    // move and command runs first. Raises on a closed dataset.
    void CheckBrowseMode();

    // ---- bookmarks ----
    int32_t BookmarkSize() const { return FBookmarkSize; }
    // The current record's bookmark; empty when there is none (empty dataset, new record).
    TBookmark Bookmark();
    // Raises "Record not found" when the record is gone.
    void GotoBookmark(const TBookmark& Bookmark);
    virtual bool BookmarkValid(const void* Bookmark);
    // Negative, 0 or positive by position; nullptr (none) sorts last.
    virtual int32_t CompareBookmarks(const void* Bookmark1, const void* Bookmark2);

    // ---- searches and filters ----
    const std::string& Filter() const { return FFilterText; }
    void SetFilter(const std::string& Value);
    bool Filtered() const { return FFiltered; }
    // Moves to the first record of the new view on an active dataset.
    virtual void SetFiltered(bool Value);
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptions(TFilterOptions Value);
    bool FindFirst() { return FindFilteredRecord(true, true); }
    bool FindLast() { return FindFilteredRecord(true, false); }
    bool FindNext() { return FindFilteredRecord(false, true); }
    bool FindPrior() { return FindFilteredRecord(false, false); }
    // Whether the last find found a record.
    bool Found() const { return FFound; }
    // Moves to the first record whose fields named in KeyFields (separated by ";") equal
    // KeyValues (one value, or an array of one per field); False leaves the cursor.
    virtual bool Locate(std::string_view KeyFields, const TVariant& KeyValues, TLocateOptions Options);
    // The value of ResultFields (one field: its value; several: an array) in the first
    // record matching exactly; Null when none. The cursor stays.
    virtual TVariant Lookup(std::string_view KeyFields, const TVariant& KeyValues, std::string_view ResultFields);

    // Shows every record in turn to Visit, silently (no scroll or data events), after
    // posting or cancelling pending changes; the cursor stays where it was.
    void ForEachRecord(const std::function<void()>& Visit);

    // ---- data sources and controls ----
    // While disabled, data sources hear nothing; enabling tells them once what changed.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }
    // The master data source of a detail dataset (nullptr: none).
    TDataSource* DataSource() { return GetDataSource(); }
    // Whether DataSource shows this dataset or a detail of it (through their masters'
    // data sources): such a source cannot become this dataset's master.
    bool IsLinkedTo(TDataSource* DataSource);
    // The datasets that follow this one through detail data links of its data sources,
    // in the order the links joined.
    std::vector<TDataSet*> GetDetailDataSets() const;
    // The master's fields and this dataset's fields that a master-detail link pairs, in
    // pairs; none by default.
    virtual void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
        MasterFields.clear();
        DetailFields.clear();
    }
    // Passes the event to every data source (and through them to their data links);
    // a field change also marks the record modified, recomputes calculated fields and
    // runs the field's OnChange.
    void DataEvent(TDataEvent Event, TField* Field = nullptr, int32_t Distance = 0);

    // ---- calculated fields ----
    bool AutoCalcFields = true;
    int32_t CalcFieldsSize() const { return FCalcFieldsSize; }

    // ---- events ----
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TFilterRecordEvent OnFilterRecord;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

    // ---- provider support ----
    // What a data provider asks of a dataset to read it and resolve changes through it.
    // The defaults decline: no SQL, no transactions, no table, no order, no parameters,
    // no record applied.
    // Runs an SQL statement with Params and answers the rows it changed; a statement with a
    // result hands its dataset over through ResultSet when given. Raises by default.
    virtual int32_t ProviderExecute(const std::string& CommandText, const TParams& Params,
                                    std::unique_ptr<TDataSet>* ResultSet = nullptr);
    // The character that quotes names in SQL texts ("" = none).
    virtual std::string ProviderGetQuoteChar() { return {}; }
    virtual void ProviderStartTransaction() {}
    virtual void ProviderEndTransaction(bool Commit) { (void)Commit; }
    virtual bool ProviderInTransaction() { return false; }
    virtual bool ProviderIsSQLBased() { return false; }
    virtual bool ProviderIsSQLSupported() { return false; }
    // Back to the first record after the provider changed what the dataset shows.
    virtual void ProviderReset() {}
    // Applies one change of Delta itself; False leaves it to the provider.
    virtual bool ProviderUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) {
        (void)UpdateKind;
        (void)Delta;
        return false;
    }
    // The names of the fields flagged pfInKey, separated by ";".
    virtual std::string ProviderGetKeyFields();
    virtual std::string ProviderGetTableName() { return {}; }
    virtual void ProviderSetCommandText(const std::string& CommandText) { (void)CommandText; }
    // The order the records come in, as an index definition; nullptr when none is known.
    virtual std::unique_ptr<TIndexDef> ProviderGetDefaultOrder() { return nullptr; }
    // The index definitions having any of the options in IndexTypes (0 = all).
    virtual TIndexDefs ProviderGetIndexDefs(TIndexOptions IndexTypes) {
        (void)IndexTypes;
        return {};
    }
    // The dataset's parameters; nullptr when it has none.
    virtual TParams* ProviderGetParams() { return nullptr; }
    virtual void ProviderSetParams(const TParams& Params) { (void)Params; }

    // ---- what fields ask of their dataset (TFieldDataAccess) ----
    using TFieldDataAccess::GetFieldData;
    using TFieldDataAccess::SetFieldData;

protected:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField; // IsIndexField asks IsCurrentIndexField

    // ==== hooks of a concrete dataset ====
    // Opening: the open-cursor sequence (InternalOpen, buffers, first fetch); a subclass
    // that takes resources around it overrides and calls the base.
    virtual void AttachAndOpenCursor();
    // Closing: the close-cursor sequence (buffers freed, ReleaseTable).
    virtual void CloseCursorAndDetach();
    virtual void InternalOpen() = 0;
    virtual void ReleaseTable() = 0;
    virtual bool TableIsOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    // An open at the end of loading failed; the default passes the exception on.
    virtual void HandleOpenException();

    // Buffers: zero-filled blocks of GetRecordSize() bytes.
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void ReleaseRecordBuffer(TRecordBuffer& Buffer) = 0;
    virtual int32_t GetRecordSize() = 0;
    // Fills Buffer with the record gmCurrent/gmNext/gmPrior from the own position and moves
    // there; grBOF/grEOF at either end, grError when the current one is gone (raising
    // instead when DoCheck). Records a filter rejects are skipped.
    virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
    // Positions: before the first record, after the last, on a bookmark, on a buffer's record.
    virtual void MoveBeforeFirst() = 0;
    virtual void MoveAfterLast() = 0;
    virtual void InternalGoToBookmark(const void* Bookmark) = 0;
    virtual void MoveToBufferRecord(TRecordBuffer Buffer) = 0;
    virtual void GetBookmarkData(TRecordBuffer Buffer, void* Data) = 0;
    virtual void SetBookmarkData(TRecordBuffer Buffer, const void* Data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;

    // Writing: a new record's buffer, the start of an insert, the post of the active
    // buffer (the base checks required fields; subclasses call it first), the cancel,
    // the delete of the current record, and a record added from a buffer.
    virtual void InitRecordBuffer(TRecordBuffer Buffer) = 0;
    virtual void BeginInsertRecord() {}
    // The start of an edit of the current record (a dataset may refuse it); nothing by default.
    virtual void InternalEdit() {}
    virtual void InternalPost();
    virtual void CancelRecord() {}
    virtual void InternalDelete() = 0;
    virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
    virtual bool GetCanModify() { return true; }

    // The view: re-reading (Refresh), counting and numbering.
    virtual void RefreshView() {}
    virtual int32_t GetRecordCount() { return -1; }
    virtual int32_t GetRecNo() { return -1; }
    // The find behind FindFirst/Last/Next/Prior; the default finds nothing.
    virtual bool FindFilteredRecord(bool Restart, bool GoForward);
    virtual TDataSource* GetDataSource() { return nullptr; }
    virtual bool IsCurrentIndexField(TField*) { return false; }
    virtual void RefreshIndexDefs() {}
    // Calculated fields: the area cleared before they are computed.
    virtual void ZeroCalcFields(TRecordBuffer) {}
    virtual void CloseBlob(TField*) {}
    // The new-record event (OnNewRecord); a subclass may prefill fields first.
    virtual void DoOnNewRecord();

    // ==== services for subclasses ====
    void CheckActive() const;
    void CheckInactive() const;
    // Changes the state and tells the data sources (deUpdateState); clears Modified.
    void SetState(TDataSetState Value);
    // A state for a moment (calculating, filtering, key filling): no event; pairs with RestoreState.
    TDataSetState SetTempState(TDataSetState Value);
    void RestoreState(TDataSetState Value);
    void SetModified(bool Value) { FModified = Value; }
    void SetBookmarkSize(int32_t Value) { FBookmarkSize = Value; }
    void SetFound(bool Value) { FFound = Value; }

    // Fields: made from FieldDefs when there are none, bound to their definitions (field
    // numbers, calculated-field offsets), unbound, and freed when made at open.
    void CreateFields();
    void BindFields(bool Binding);
    void DestroyFields();
    void FieldListChanged() override;

    // Buffers.
    TRecordBuffer ActiveBuffer() const;
    TRecordBuffer Buffers(int32_t Index) const { return FBuffers[size_t(Index)]; }
    int32_t BufferCount() const { return FBufferCount; }
    // Buffers holding records (at most BufferCount()).
    int32_t BufferRecordCount() const { return FRecordCount; }
    int32_t ActiveRecord() const { return FActiveRecord; }
    int32_t CurrentRecord() const { return FCurrentRecord; }
    // The buffer of the record being calculated (state dsCalcFields).
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    // Computes the calculated fields of Buffer (state dsCalcFields, OnCalcFields); nothing
    // when the dataset has none.
    void GetCalcFields(TRecordBuffer Buffer);
    // OnFilterRecord's answer for the record a subclass shows in state dsFilter; True without handler.
    bool FilterRecordAccepted();
    // The hooks' position no longer matches CurrentRecord(); the next fetch repositions.
    void CursorPosChanged() { FCurrentRecord = -1; }
    // Puts the hooks' position back on the active record.
    void UpdateCursorPos();

    // Events, for subclasses that move the cursor themselves.
    void DoBeforeScroll() { Fire(BeforeScroll); }
    void DoAfterScroll() { Fire(AfterScroll); }

    void Loaded() override;

private:
    // Buffer ring.
    void SetBufListSize(int32_t Value);
    void SetBufferCount(int32_t Value);
    void UpdateBufferCount();
    void ClearBuffers();
    void ActivateBuffers();
    void MoveBuffer(int32_t CurIndex, int32_t NewIndex);
    void SetCurrentRecord(int32_t Index);
    bool GetNextRecord();
    bool GetPriorRecord();
    int32_t GetNextRecords();
    int32_t GetPriorRecords();
    void AdjustFirstRecords(int32_t Delta);

    // Opening, closing and editing steps.
    void OpenCursorSequence();
    void CloseCursorSequence();
    void BeginInsertAppend();
    void EndInsertAppend();
    void AddRecord(const std::vector<TVariant>& Values, bool Append);
    void InitRecord(TRecordBuffer Buffer);
    void CheckCanModify();
    void CheckLookupField(const TField& Field) const;
    void CalcLookupFields();
    static TVariant ValuesOf(const std::vector<TField*>& Fields);
    // Runs Operation on the active record; a framework error goes to ErrorEvent, whose
    // answer raises it again (daFail, also without handler), aborts silently or retries.
    void CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent);
    void UpdateCalcFields();

    // A silent walk over every record for Locate and Lookup: the record where Match
    // answers True, its bookmark (empty: none); the cursor is back where it was.
    TBookmark ScanFor(const std::function<bool()>& Match);
    bool RecordMatches(const std::vector<TField*>& KeyFields, const TVariant& KeyValues, TLocateOptions Options) const;

    static bool IsEditState(TDataSetState State) { return State == dsEdit || State == dsInsert; }
    void Fire(const TDataSetNotifyEvent& Event) {
        if (Event)
            Event(*this);
    }
    [[noreturn]] void Error(const std::string& Message) const;

    void AddDataSource(TDataSource* DataSource);
    void RemoveDataSource(TDataSource* DataSource);

    TFieldDefs FFieldDefs;
    std::vector<TDataSource*> FDataSources;
    std::vector<TDataLink*> FLinks; // every link of every data source, for the buffer ring
    std::vector<TRecordBuffer> FBuffers;
    int32_t FBufferCount = 0;
    int32_t FRecordCount = 0;
    int32_t FActiveRecord = 0;
    int32_t FCurrentRecord = -1;
    int32_t FBookmarkSize = 0;
    int32_t FCalcFieldsSize = 0;
    TRecordBuffer FCalcBuffer = nullptr;
    TDataSetState FState = dsInactive;
    TDataSetState FDisableState = dsInactive;
    TDataEvent FEnableEvent = deDataSetChange;
    int32_t FDisableCount = 0;
    bool FBOF = true;
    bool FEOF = true;
    bool FModified = false;
    bool FFound = false;
    bool FDefaultFields = false;
    bool FInternalOpenComplete = false;
    bool FOpening = false;
    bool FStreamedActive = false;
    bool FFiltered = false;
    std::string FFilterText;
    TFilterOptions FFilterOptions;
};

} // namespace zam
