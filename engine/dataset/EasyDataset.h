// The engine's dataset: one table of the table engine shown through the framework's
// dataset interface. It reaches its table through its session (the database component
// of its database, that component's database manager, the table's manager), shows the
// records of its view (TVisibleRecords) in the order of its current index, keeps them
// in the framework's record buffers, and writes them back through the view so that the
// view never needs a rebuild for the dataset's own writes.
//
// A record buffer is the table's record slot, then the record id and the bookmark flag
// (the bookmark is the record id), then the calculated fields. Every operation runs
// under the engine-wide lock of the dataset's session.
#pragma once

#include "engine/dataset/MasterDataLink.h"
#include "engine/dataset/SQLRecordFilter.h"
#include "engine/dataset/SearchCondition.h"
#include "engine/dataset/Session.h"
#include "engine/dataset/SessionNamed.h"
#include "engine/dataset/values/DataValue.h"
#include "engine/storage/base/ETblConst.h"
#include "engine/storage/base/EngineTypes.h"
#include "engine/table/manager/AttachedDataset.h"
#include "platform/db/DataSet.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zam {

class TEasyDataset;
struct TBLOBPlainValue;
class TBLOBWriteRun;
class TEasyDatabaseManager;
class TEasyDataManager;
class TEasySession;
// The table engine's and the view's types stay behind the dataset: its own sources
// include their headers (EasyDatasetInternals.h).
struct FieldHeaderType;
struct TRecordLayout;
struct TSQLIndexRange;
struct TViewRestrictions;
class TFoundRecords;
class TMasterDetailParser;
class TSearchParser;
class TTableSearch;
class TVisibleRecords;
// What the SQL engine does with a dataset's records (DatasetAccess.h).
class TDatasetAccess;
class TSQLFilterExpression;

// The maintenance operation a dataset's progress reports are about.
enum TaaProgressProcess {
    aappImport,
    aappExport,
    aappRestructure,
    aappRepair,
    aappChangeCompression,
    aappCompactDB,
    aappRepairDB,
    aappChangeEncryption,
    aappChangeEncryptionDB,
    aappAddingRecords
};

// How records of another dataset join a table: appended, updating the records of
// their ids, both, or replacing every record.
enum TAddRecordsMode { arAppend, arUpdate, arAppendUpdate, arReplace };

class TEasyDataset : public TDataSet, public TAttachedDataset, public TSessionNamed {
public:
    explicit TEasyDataset(TComponent* AOwner = nullptr);
    ~TEasyDataset() override;

    // ---- where the table is ----
    std::string TableName() const override { return FTableName; }
    void SetTableName(const std::string& Value);
    std::string DatabaseName() const override { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);
    std::string DatabaseFileName() const override { return FDatabaseFileName; }
    void SetDatabaseFileName(const std::string& Value);
    std::string SessionName() const override { return FSessionName; }
    void SetSessionName(const std::string& Value) override;
    // Beside an auto-named session on the same owner: its name, without the writer's checks.
    void StoreSession(TEasySession& Session) override;
    // The session of the attached database component, else the one SessionName names,
    // else the default session.
    TEasySession& DBSession() const {
        // Asked at every record and field operation: the session found last answers while
        // the session list and the attached database are unchanged.
        const TFoundSession& found = FFoundSession[FDatabase ? 1 : 0];
        if (found.session && found.generation == TEasySessionList::Generation() && found.database == FDatabase)
            [[likely]] return *found.session;
        return FindDBSession();
    }
    TAttachedDatabase* Database() const override { return FDatabase; }
    // The table's manager while the table is open, else nullptr.
    TEasyDataManager* DataManager() const { return DMHandle; }

    // ---- table settings ----
    bool InMemory() const override { return FInMemory; }
    bool Temporary() const override { return FTemporary; }
    bool ReadOnly() const override { return FReadOnly; }
    // An open dataset is closed first.
    void SetReadOnly(bool Value) override;
    bool FastOpen() const override { return FFastOpen; }
    void SetFastOpen(bool Value) { FFastOpen = Value; }
    std::string Password() const override { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    bool Encrypted() const override;
    std::string ClassName() const override { return "TEasyDataset"; }
    bool Active() const override { return TDataSet::Active(); }
    void SetActive(bool Value) override;
    void FlushTable() override;
    // The last record id handed out (0 while closed).
    uint32_t LastAutoIncValue() const;
    // The next record id handed out is value (the table must be open).
    void SetAutoIncValue(int32_t value);
    std::string CurrentVersion() const { return "6.50 "; }
    bool CacheEnabled() const { return !FFastOpen; }
    void SetCacheEnabled(bool Value) { FFastOpen = !Value; }
    bool Exclusive() const override { return FExclusive; }
    // Only on a closed dataset. An exclusive open holds the table's files unshared; a
    // second opener is refused as for locked files.
    void SetExclusive(bool Value);
    // An open table answers with its own settings and ignores writes.
    TCompressionLevel BLOBCompression() const;
    void SetBLOBCompression(TCompressionLevel Value);
    int32_t BLOBBlockSize() const;
    void SetBLOBBlockSize(int32_t Value);
    // Open: whether more than one of the table's indexes is an automatic one ("@").
    bool AutoIndexes() const;
    void SetAutoIndexes(bool Value) { FAutoIndexes = Value; }

    // ---- index ----
    const std::string& IndexName() const { return FIndexName; }
    // The index of that name becomes current (empty: the record-id index).
    void SetIndexName(const std::string& Value);
    int32_t CurrentIndex() const { return currentIndex; }
    const std::string& IndexFieldNames() const { return FIndexFieldNames; }
    // The first index whose leading key fields are these (names separated by ";"; text
    // fields compared with case) becomes current; clears IndexName.
    void SetIndexFieldNames(const std::string& Value);
    // Index IndexNo, or with -1 the index named IndexName (any case), becomes current;
    // an active detail takes the master condition for its key fields, and the view
    // follows with the cursor on its record.
    void OpenIndex(const std::string& IndexName, int32_t IndexNo);
    // The record-id index becomes current; a range is cancelled.
    void ResetIndex();
    // The field of key part Index of the current index (the record id's field, nullptr
    // when the dataset shows none).
    TField* GetIndexField(int32_t Index) const;
    int32_t IndexFieldCount() const;
    // A persistent index; the view keeps its order.
    void InternalAddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                          const std::string& DescFields, const std::string& CaseInsFields);
    // Only while no other dataset uses the table. The current index stays current unless
    // it is the one removed (then the record-id index is).
    void InternalDeleteIndex(const std::string& IndexName);

    // Lets field writes set the record id (table maintenance copying records).
    bool AutoIncChangeEnabled = false;
    // Finds go through the records in order when the dataset is not Filtered.
    bool BDELikeFilter = false;

    // ---- the view ----
    bool IsFilterActive() const;
    bool IsViewRestricted() const;
    void SetFiltered(bool Value) override;
    const std::string& DistinctFields() const { return FDistinctFields; }
    void CreateVisibleRecordsList();
    void RefreshIfTableChanged();
    // The visible position of a record id, or with ReturnPhysRecNo its physical number;
    // -1 when there is none (or it is not visible).
    int32_t GetTablePositionByID(int32_t id, bool IgnoreVisibleRecords, bool ReturnPhysRecNo);
    // GetTablePositionByID(id, true, true) without the id search when the record under the
    // cursor is the one with that id (the common case: reading the fields of the current row).
    int32_t PhysicalRecordNoOfID(int32_t id);
    void FreezeVisibleRecords();
    void UnfreezeVisibleRecords(bool Force);
    bool VisibleRecordsFreezed() const { return FFreezeVisibleRecordCount > 0; }
    const TVisibleRecords* View() const { return visibleRecords.get(); }
    int32_t TablePosition() const { return tablePosition; }

    // ---- statement handles (TDatasetAccess::SetStatementHandle) ----
    // Closes the statement handles on table TableName of database manager Manager but
    // Except; they open again at their next use.
    static void CloseStatementHandles(const TEasyDatabaseManager* Manager, const std::string& TableName,
                                      const TEasyDataset* Except);

    // ---- whole-table maintenance (TableMaintenance.cpp) ----
    // The stored cipher flag of a table to create (an open table answers with its own).
    void SetEncrypted(bool Value) { FEncrypted = Value; }
    // The indexes a table is created with; UpdateIndexDefs fills them from an open table.
    TIndexDefs& IndexDefs() { return FIndexDefs; }
    void RefreshIndexDefs() override;
    // Closes an open dataset for the change and opens it again. KeepSequence keeps the
    // record-id sequence, as deleting every record one by one would.
    void InternalEmptyTable(bool KeepSequence = false);
    // Refused onto an existing table unless Overwrite (a restructure putting its
    // backup back), and while another dataset uses the table unless IgnoreBusy.
    void InternalRenameTable(const std::string& NewTableName, bool IgnoreBusy, bool Overwrite = false);
    // A copy onto the table itself (its database however spelled) does nothing.
    void InternalCopyTable(const std::string& NewTableName, const std::string& NewDatabaseName);
    // Each failed record is cancelled and logged, and the source moves on.
    bool InternalAddRecords(TDataSet& Dataset, TAddRecordsMode Mode, std::string& Log);
    bool InternalImportTable(TDataSource* dataSource, const TIndexDefs* indexDefinitions, std::string& log);
    bool InternalExportTable(TDataSource* dataSource, TIndexDefs* indexDefinitions,
                             const std::function<void()>& createTablePtr, std::string& log, bool ToParadox);

    // ---- bookmarks ----
    bool BookmarkValid(const void* Bookmark) override;
    int32_t CompareBookmarks(const void* Bookmark1, const void* Bookmark2) override;
    void SetRecNo(int32_t Value) override;

    // ---- fields ----
    bool GetFieldData(TField* Field, void* Buffer) override;
    void SetFieldData(TField* Field, const void* Buffer) override;
    std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
    // The field's cached value of the current record, positioned at 0: emptied for
    // bmWrite, else read from the table unless the record is being edited; nullptr
    // without a current record.
    TMemoryStream* InternalCreateBlobStream(TField& Field, TBlobStreamMode Mode);
    // A BLOB stream of the field was closed: its NULL flag follows the cached value.
    void CloseBlobField(TField& Field);
    // The field's value of the current record replaced by Bytes, as through a stream
    // opened for writing.
    void WriteBlobBytes(TField& Field, std::span<const uint8_t> Bytes);
    using TDataSet::GetFieldData;
    using TDataSet::SetFieldData;

    // ---- one record against the view; projection ----
    // Whether a record buffer passes the view's conditions (master, range, filter, SQL
    // filter; not DISTINCT or the row window); with ConsultHandler a Filtered dataset's
    // OnFilterRecord has the last word, shown that record.
    bool IsRecordVisible(const uint8_t* Buffer, bool ConsultHandler);
    // The dataset shows only the table fields of FieldList (or the record id, by the
    // sequence name), in that order, named by AliasList (empty: the field's own name; a
    // name taken already gets "_1", "_2", ...). OnlyStoreLists only remembers the lists.
    // The dataset reopens to apply them; closing ends the projection.
    void SetProjection(const std::vector<std::string>& FieldList, const std::vector<std::string>& AliasList,
                       bool OnlyStoreLists);
    // Applies the remembered lists again (nothing when none).
    void SetProjection();
    bool Projection() const { return FProjection; }
    // The lists remembered for the projection (empty when none).
    const std::vector<std::string>& ProjectionFieldList() const { return FProjectionFieldList; }
    const std::vector<std::string>& ProjectionAliasList() const { return FProjectionAliasList; }

    // ---- the table's existence, storage mode and maintenance ----
    using TProgressEvent = std::function<void(TEasyDataset& Sender, double PercentDone, TaaProgressProcess Process)>;
    using TBuildIndexesProgressEvent =
        std::function<void(TEasyDataset& Sender, double PercentDone, bool bStart, bool bFinish)>;
    TProgressEvent OnProgress;
    TBuildIndexesProgressEvent OnBuildIndexesProgress;
    TUpdateRecordEvent OnUpdateRecord;
    TaaProgressProcess FProgressProcess = aappImport;
    bool SilentMode = false;
    // An active dataset: True; else whether the table's record file is in its database.
    bool Exists();
    // Whether the table's records are enciphered; True when a closed table cannot be examined.
    bool IsTableEncrypted();
    // Both reopen an open dataset; InMemory leaving memory first saves the table to its
    // database and drops the memory copy. Either True clears the other. A folder table
    // opened in memory is a copy of the folder's, also for a dataset alone on its
    // database; when the copy cannot be opened the dataset is reopened as it was and the
    // error raised.
    void SetInMemory(bool Value);
    void SetTemporary(bool Value);
    // A new in-memory table of FieldDefs under a free "@TABLE<n>" name, RecordCount1
    // records per cache page; DeleteTemporaryTable removes only such a table.
    void CreateTemporaryTable(int32_t RecordCount1);
    void DeleteTemporaryTable();
    bool IsTemporaryTable() const { return FTemporaryTable; }
    // The whole-table operations these need (the dataset closed unless said).
    void InternalCreateTable();
    void InternalDeleteTable();
    // Writes an open in-memory table into its database's own store.
    void InternalSaveTable();
    // Closes an active dataset, else leaves its database's dataset list.
    virtual void DetachFromDatabase();
    void DoProgress(double PercentDone);
    void DoBuildIndexesProgress(bool bStart, bool bFinish, double PercentDone) override;
    TaaFileStoreMode GetTableStoreMode() const;

    // ---- provider support ----
    std::string ProviderGetQuoteChar() override { return "'"; }
    bool ProviderInTransaction() override { return false; }
    bool ProviderIsSQLBased() override { return true; }
    bool ProviderIsSQLSupported() override { return true; }
    bool ProviderUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) override;
    // A statement runs through a temporary query component of the SQL layer on this
    // dataset's database, session and memory mode, giving its RowsAffected. This layer does
    // not know the SQL layer: the SQL layer installs the runner when its query component's
    // unit loads (TDatasetAccess::SetProviderExecuteHook); without one the platform's
    // refusal stands.
    int32_t ProviderExecute(const std::string& CommandText, const TParams& Params,
                            std::unique_ptr<TDataSet>* ResultSet) override;

protected:
    // The active filter's text failed to parse when it was last read.
    bool FilterTextRefused() const;
    // ---- opening and closing ----
    void AttachAndOpenCursor() override;
    void CloseCursorAndDetach() override;
    void InternalOpen() override;
    void ReleaseTable() override;
    bool TableIsOpen() const override { return isTableOpened; }
    void InternalInitFieldDefs() override;
    virtual void SetDatabaseUseFlag(int Bit, bool Value);
    void OpenTable();
    void CloseTable();

    // ---- buffers and the cursor ----
    TRecordBuffer AllocRecordBuffer() override;
    void ReleaseRecordBuffer(TRecordBuffer& Buffer) override;
    int32_t GetRecordSize() override;
    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
    // Both drop a re-positioning still pending from a bookmark or a post: the next fetch
    // starts from the end, not from that record.
    void MoveBeforeFirst() override {
        tablePosition = -1;
        FCurrentRecordID = -1;
    }
    void MoveAfterLast() override;
    void InternalGoToBookmark(const void* Bookmark) override;
    void MoveToBufferRecord(TRecordBuffer Buffer) override;
    void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
    void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
    void RefreshView() override;
    int32_t GetRecordCount() override;
    int32_t GetRecNo() override;
    void ZeroCalcFields(TRecordBuffer Buffer) override;
    void CloseBlob(TField* Field) override;

    // ---- writing ----
    void InitRecordBuffer(TRecordBuffer Buffer) override;
    void BeginInsertRecord() override { insertMode = true; }
    void InternalPost() override;
    void CancelRecord() override;
    void InternalDelete() override;
    void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
    bool GetCanModify() override { return !FReadOnly; }
    bool FindFilteredRecord(bool Restart, bool GoForward) override;

private:
    // The SQL engine's access to the records (DatasetAccess.h), which the dataset's own
    // steps share.
    friend class TDatasetAccess;

    // Inline: a post asks for the table and its layout a dozen times.
    TEasyDataManager& Table() const {
        if (!DMHandle) [[unlikely]]
            RaiseTableNotOpened();
        return *DMHandle;
    }
    [[noreturn]] void RaiseTableNotOpened() const;
    inline const TRecordLayout& Layout() const; // EasyDatasetInternals.h
    int32_t FieldCountOfTable() const;
    TRecordBuffer GetActiveRecordBuffer() const;
    // The table field a field object shows; the table's field count for the record id.
    int32_t TableFieldOf(const TField& Field) const;
    static inline int32_t RecordIdOf(const uint8_t* Buffer, const TRecordLayout& Layout); // EasyDatasetInternals.h
    bool IsNullIn(const uint8_t* Buffer, int32_t FieldNo) const;
    void SetNullIn(uint8_t* Buffer, int32_t FieldNo, bool IsNull) const;
    TViewRestrictions Restrictions();
    // The index whose key fields are exactly the DISTINCT fields, made in memory when
    // the table has none; -1 without DISTINCT.
    int32_t DistinctIndex();
    int32_t FindDistinctIndex(const std::vector<int32_t>& FieldNos) const;
    void ChooseIndex();
    // Puts back the index setting a failed IndexName write replaced.
    void RestoreIndexSetting(const std::string& OldName, const std::string& OldFields) noexcept;
    // Ends the freeze of an IndexName write: the view in the new order, the cursor on its record.
    void EndIndexChange();
    void ReloadActiveBuffer();
    // Opens again after a failed change of the storage mode; a failure is dropped.
    void ReopenQuietly() noexcept;
    // Runs Op (an open or a save of this dataset's memory copy) with the folder as the
    // store the copy comes from and goes back to. The first dataset of a folder database
    // decides its store, so a dataset alone in memory makes memory the database's own
    // store, where the folder's table is not; the folder stays the source for the copy.
    void WithFolderBehindMemory(const std::function<void()>& Op);
    // Leaves the table manager and the database manager; the last dataset of a table
    // frees its manager.
    void LeaveManagers();
    // The cursor follows the record of the buffer it was on, wherever a rebuild put it.
    void FollowBufferRecord();
    // The record id at a visible position; -1 outside the view.
    int32_t IdAtPosition(int32_t Position);
    TGetResult MoveCursor(TGetMode GetMode);
    void FillBuffer(TRecordBuffer Buffer);
    bool Accepted(TRecordBuffer Buffer);
    bool HasBlobFields() const;
    bool FindByNavigation(bool Restart, bool GoForward);
    // The found record to go to; -1 when none is left.
    int32_t NextFoundRecord(bool Restart, bool GoForward);
    void ReadBlobStream(int32_t FieldNo, TMemoryStream& Stream);
    // Writes every cached value to the record and sets its NULL flags in Buffer.
    void WriteBlobStreams(uint8_t* Buffer, int32_t PhysRecNo);
    void FreeBlobStreams();
    // Undoes the BLOB group a failed insert added.
    void DropNewBlobGroup() noexcept;

    void CheckRequiredValues(const uint8_t* Buffer) const;
    void CheckKeyViolation(uint8_t* Buffer, bool OnPost, const char* Method);
    [[noreturn]] void RaiseKeyViolation(const char* Method, const std::string& IndexName) const;
    // Whether two records share a key of index IndexNo (built first when stale).
    bool IndexHoldsDuplicateKeys(int32_t IndexNo);
    // The id of a record other than Buffer's with Buffer's key in index IndexNo; -1: none.
    int32_t OtherRecordWithKey(const uint8_t* Buffer, int32_t IndexNo);
    // Whether IndexNo orders by the record id alone and Id is above every stored one.
    bool AboveEveryRecordId(int32_t Id, int32_t IndexNo);
    void InsertRecordIntoView(uint8_t* Buffer);
    void UpdateRecordInView(uint8_t* Buffer);
    // InternalPost's steps: the record buffer once the dataset is found able to post it, and
    // its post (the checks, the write, the view kept up); a run of posts checks once.
    uint8_t* BufferToPost();
    void PostBuffer(uint8_t* Buffer);
    // What every post does before its checks: the view brought up to date, the position kept in it.
    void RefreshViewToPost();
    // Pauses the table's flushes for one write, or for a batch of PostRowsAsImages's posts
    // (marked, so that each post skips its own pause); they resume on every exit, and the
    // flush a completed write owes happens at Done.
    class TFlushPause {
    public:
        explicit TFlushPause(TEasyDataManager& Table, bool* BatchMark = nullptr);
        ~TFlushPause();
        TFlushPause(const TFlushPause&) = delete;
        TFlushPause& operator=(const TFlushPause&) = delete;
        void Done();

    private:
        TEasyDataManager& table_;
        bool* batchMark_;
        bool done_ = false;
    };
    // The state a direct insert leaves once its record is posted.
    void EndDirectInsert();
    void ReleaseDirectInsertBuffer();
    // The id a new record takes: one above the table's sequence and the records kept back.
    int32_t NextRecordId() const;

    // ---- properties ----
    std::string FTableName, FDatabaseName, FDatabaseFileName, FSessionName, FPassword, FIndexName, FIndexFieldNames;
    bool FInMemory = false, FTemporary = false, FReadOnly = false, FFastOpen = false, FEncrypted = false;
    bool FExclusive = false, FAutoIndexes = false;
    TCompressionLevel FBLOBCompression = clNone;
    int32_t FBLOBBlockSize = 512;

    // ---- attachment ----
    uint16_t FDBFlags = 0;
    TAttachedDatabase* FDatabase = nullptr;
    // The session DBSession found last, and what it was found from: every record and
    // field read asks for it, and asking the session list takes its lock. One is kept
    // without a database and one with: a query's run takes its database and lets it go
    // again, and would otherwise look the session up by name twice a statement.
    struct TFoundSession {
        uint64_t generation = 0;
        const TAttachedDatabase* database = nullptr;
        TEasySession* session = nullptr;
    };
    mutable TFoundSession FFoundSession[2];
    TEasySession& FindDBSession() const;
    TEasyDatabaseManager* DBMHandle = nullptr;
    TEasyDataManager* DMHandle = nullptr;
    bool isTableOpened = false;
    // Made when the table opens here, dropped when it closes. A table's definitions change
    // only while no dataset has it open, so what was read from them holds while the mark
    // found then is still this one (a weak reference kept to it keeps its address from
    // being handed to another).
    std::shared_ptr<const void> FOpenMark;
    bool FDetaching = false;

    // ---- the view and the cursor ----
    std::unique_ptr<TTableSearch> search_;
    std::unique_ptr<TSearchParser> FilterParser, FindParser;
    std::unique_ptr<TFoundRecords> FFoundRecordsHeld; // made by the constructor
    TFoundRecords& foundRecords;
    bool FFilterRefused = false; // the filter text's last reading failed
    void PreParseFilter();
    bool foundRecordsNeedUpdate = false;
    // The application's index-build window is up for this dataset, its controls disabled.
    bool FIndexBuildShown = false;
    std::unique_ptr<TVisibleRecords> visibleRecords;
    // The SQL condition, asked for one record slot at a time through the view.
    class TSQLFilterOnSlot : public TSQLRecordFilter {
    public:
        explicit TSQLFilterOnSlot(TEasyDataset& Owner) : owner_(Owner) {}
        TETblDataValue ValueFor(const uint8_t* recordSlot) override;

    private:
        TEasyDataset& owner_;
    };
    TSQLFilterExpression* FSQLFilterExpr = nullptr;
    TSQLFilterOnSlot sqlFilterOnSlot_{*this};
    int32_t FSQLTopRowCount = -1, FSQLFirstRowNo = -1;
    std::string FDistinctFields;
    int32_t FDistinctIndexNo = -1;
    int32_t FFreezeVisibleRecordCount = 0;
    int32_t currentIndex = 0;
    int32_t tablePosition = -1;
    int32_t FCurrentRecordID = -1;
    int32_t FEditedRecordID = -1; // the id an edit found the record under, once it gave it a new one
    // Writes the record id into the record being written; an edit notes the id it replaces.
    void WriteRecordId(uint8_t* Record, int32_t Id);
    int32_t FRecordSize = 0;
    bool FSetActiveBufferFlag = false;
    TRecordBuffer FFilterBuffer = nullptr;

    // ---- writing ----
    bool insertMode = false;
    // A post is under way (its steps must not start another post or a cancel), and the
    // view is following its master (which must not move it again meanwhile).
    bool FPosting = false, FFollowingMaster = false;
    bool FDirectInsert = false;
    bool FStatementHandle = false;
    bool FDirectFilter = false;
    std::vector<std::unique_ptr<TMemoryStream>> blobFields; // per table field while it has BLOB fields
    std::vector<std::unique_ptr<TMemoryStream>> blobSpares; // emptied streams of small values, for the next record
    // By table field: a value a copy from another table read for the record begun, written
    // at its post instead of a cached stream (PostRowsAsImages); dropped with the streams.
    std::vector<const TBLOBPlainValue*> handedBlobs;
    size_t FHighestIdChunk = 0; // where AboveEveryRecordId found the last id index entry
    // While PostRowsAsImages posts its rows nothing else writes the table, so what the first
    // row's checks found holds for the next: whether no field is required, and the highest
    // record id of the table (its id index's last) as of the change counter it was true at.
    struct TRowRun {
        bool active = false;
        bool noneRequired = false;
        // A batch of the run has refreshed the view and paused the table's flushes for all
        // its posts: each post skips both.
        bool batchPaused = false;
        // A post of the batch has freed the record's BLOB streams, and the batch's rows make
        // none: each next post finds them free, and the values handed over stay listed for
        // the rows to overwrite column by column.
        bool streamsFree = false;
        // The batch's values handed over are written through this run of the target's.
        TBLOBWriteRun* blobWrites = nullptr;
        bool highestKnown = false;
        int32_t highestIndex = -1;
        int32_t highestState = 0;
        uint32_t highestId = 0;
    };
    TRowRun FRowRun;
    TRecordBuffer FTemporaryRecordBuffer = nullptr;
    std::vector<uint8_t> FAppended; // records DirectAppend kept, one slot image after another
    int32_t FAppendedCount = 0;
    int32_t FAppendedHighestId = 0; // of the records kept, until they go to the table

    // ---- projection, table life ----
    // Holders of the database in the use mask: the open cursor, short table operations
    // on a closed dataset, a table's deletion.
    static constexpr int kCursorUseBit = 0, kShortUseBit = 3, kDeleteUseBit = 12;
    std::vector<int32_t> FProjectionMap; // per shown field: the table field, -1 the record id
    std::vector<std::string> FProjectionFieldList, FProjectionAliasList;
    bool FProjection = false, FSettingProjection = false;
    bool FTemporaryTable = false;
    // The size a field definition shows: text without its terminator, bytes as stored.
    static int32_t DefinedSize(const FieldHeaderType& h);
    void AddProjectedFieldDefs();
    // The first shown field of a table field (-1: the record id); nullptr when none.
    TField* ShownFieldOf(int32_t TableFieldNo) const;
    // The frame of the whole-table operations: the database held through use bit Bit
    // for the call, the table's manager (refused while a dataset uses it, unless
    // AllowBusy) in the dataset's store mode, freed afterwards.
    void WithIdleTable(int Bit, const char* BusyText, bool AllowBusy, const std::function<void(TEasyDataManager&)>& Op);
    bool TableFileExists(TEasyDatabaseManager* Manager) const;
    // The stored values of the fields that have a cached value, to put back when the
    // write of an edit fails after its BLOB values were written.
    std::vector<std::unique_ptr<TMemoryStream>> StoredBlobValues(int32_t PhysRecNo);
    void RestoreBlobValues(std::vector<std::unique_ptr<TMemoryStream>>& Stored, int32_t PhysRecNo) noexcept;

    // ---- whole-table maintenance ----
    TIndexDefs FIndexDefs;

    // ==== keys and ranges, master-detail, Locate and Lookup ====
public:
    // ---- key searches and ranges on the current index ----
    // Key editing (state dsSetKey): the fields write into a key buffer until Post. The Set
    // forms clear the key first; the Edit forms go on from the last key.
    void SetKey() { BeginKeyEdit(kSearchKey, true); }
    void EditKey() { BeginKeyEdit(kSearchKey, false); }
    void SetRangeStart() { BeginKeyEdit(kRangeStart, true); }
    void SetRangeEnd() { BeginKeyEdit(kRangeEnd, true); }
    void EditRangeStart() { BeginKeyEdit(kRangeStart, false); }
    void EditRangeEnd() { BeginKeyEdit(kRangeEnd, false); }
    // The first visible record with the search key; False leaves the cursor.
    bool GotoKey();
    // The first visible record at or after the search key (the last one past the end).
    void GotoNearest();
    // The search key from values of the leading key fields, then GotoKey / GotoNearest.
    bool FindKey(const std::vector<TVariant>& KeyValues);
    void FindNearest(const std::vector<TVariant>& KeyValues);
    // Both bounds inclusive, then ApplyRange.
    void SetRange(const std::vector<TVariant>& StartValues, const std::vector<TVariant>& EndValues);
    // The view keeps the records between the range keys; the cursor goes to the first.
    void ApplyRange();
    // The whole view again; the cursor stays on its record.
    void CancelRange();
    bool Ranged() const { return IsRanged; }
    // The edited key's number of leading key fields and whether, as a range bound, its
    // own key is outside the range; only in dsSetKey.
    int32_t KeyFieldCount() const;
    void SetKeyFieldCount(int32_t Value);
    bool KeyExclusive() const;
    void SetKeyExclusive(bool Value);
    // In dsSetKey ends the key editing; otherwise the framework's post.
    void Post() override;
    // In dsSetKey ends the key editing and puts the key back as it was before the
    // editing began; otherwise the framework's cancel.
    void Cancel() override;

protected:
    // A table field among the current index's key fields (the record id never is).
    bool IsCurrentIndexField(TField* Field) override;

private:
    // A key: values in a record buffer (fields not given stay NULL).
    struct TKeyBuffer {
        bool Modified = false;
        bool Exclusive = false;
        int32_t FieldCount = 0;
        std::vector<uint8_t> Record;
    };
    enum : uint8_t { kSearchKey, kRangeStart, kRangeEnd, kSpareKey, kKeyBufferCount };
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    void InitKeyBuffer(TKeyBuffer& Key);
    void BeginKeyEdit(uint8_t KeyIndex, bool Clear);
    void EndKeyEdit(bool Commit);
    void FillKeyBuffer(uint8_t KeyIndex, const std::vector<TVariant>& KeyValues);
    void CheckSetKeyMode() const;
    // Refuses, in dsSetKey, a write into a field that is no key field (native 1086).
    void CheckKeyFieldWrite(TField& Field);
    // The visible position of the search key; -1 when none.
    int32_t FindSearchKey(bool Exact);
    void ApplyRangeView();
    void ResetRange();
    // The range and the master condition, as the view applies them.
    void AddKeyRestrictions(TViewRestrictions& r);

    std::vector<TKeyBuffer> FKeyBuffers;
    TKeyBuffer* FKeyBuffer = nullptr;
    // The edited key as it was when its editing began, for a cancel.
    TKeyBuffer FKeyBeforeEdit;
    bool IsRanged = false;

public:
    // ---- master-detail ----
    // The master's data source; one that shows this dataset or a detail of it is refused.
    TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
    void SetMasterSource(TDataSource* Value);
    // The master's fields (names separated by ";") whose values the leading key fields
    // of the current index must have.
    const std::string& MasterFields() const { return FMasterLink->FieldNames(); }
    void SetMasterFields(const std::string& Value) { FMasterLink->SetFieldNames(Value); }
    const TEasyMasterDataLink& MasterLink() const { return *FMasterLink; }
    // The master moved or changed a linked field: the view follows it.
    void MasterChanged();
    // The link stopped being usable: the view without master condition.
    void MasterDisabled();
    // Parses the condition on the current index's key fields for the master fields'
    // values (nothing on a closed table or an index without key fields); the text is
    // MasterCondition() afterwards.
    void BuildMasterCondition(const std::vector<TField*>& MasterFields);
    const std::string& MasterCondition() const;
    // After another index became current: the condition for its key fields.
    void RefreshMasterCondition();
    // The link is active with fields, the current index has a key field for each, and
    // each pair of types agrees (equal, or both numeric or both not).
    bool IsMasterDetailUsable() const;

protected:
    TDataSource* GetDataSource() override { return FMasterLink->DataSource(); }
    // A new record of a detail takes the master's values into its key fields first.
    void DoOnNewRecord() override;

private:
    void CopyMasterFieldsOnNewRecord();
    void AddMasterRestriction(TViewRestrictions& r);

    std::unique_ptr<TMasterDetailParser> MasterDetailParser;

public:
    // ---- Locate and Lookup ----
    // The first visible record whose fields equal the values; False leaves the cursor.
    // An edit stays an edit: the located record is read into the edit buffer.
    bool Locate(std::string_view KeyFields, const TVariant& KeyValues, TLocateOptions Options) override;
    // The result fields of the first visible record whose fields equal the values
    // exactly (Null when none); the cursor stays.
    TVariant Lookup(std::string_view KeyFields, const TVariant& KeyValues, std::string_view ResultFields) override;
    // The field types a table can have: those of the engine's type-name table, in its order.
    static bool IsFieldTypeSupported(TFieldType fType);
    static std::vector<TSQLTypeName> GetSupportedFieldTypes();
    static std::string GetTableFileExtension() { return ".dat"; }

private:
    // The physical number of the first visible record with the values; -1 when none.
    int32_t PrepareAndLocate(std::string_view KeyFields, const TVariant& KeyValues, TSearchOperator so,
                             TFilterOptions fo);
    int32_t InternalLocate(const std::vector<TSearchOperation>& Operations, TFilterOptions fo);
    // The value of a condition in its field's storage form; False for Null.
    bool PrepareLocateValue(TSearchOperation& Operation, const TVariant& Value);
    size_t DrivingCondition(const std::vector<TSearchOperation>& Operations, TFilterOptions fo);
    bool MatchesAll(const std::vector<TSearchOperation>& Operations, TFilterOptions fo, int32_t PhysRecNo,
                    size_t Except);
    // The first record of the view that satisfies the condition.
    int32_t FirstVisibleMatch(const TSearchOperation& Operation, TFilterOptions fo);
    // Of the candidates, the one the view shows first; -1 when it shows none.
    int32_t FirstInView(const std::vector<int32_t>& Candidates);
    // Whether the OnFilterRecord handler of a Filtered dataset accepts the record at a
    // visible position.
    bool AcceptedAt(int32_t Position);

    // Last: destroyed first, while the dataset can still hear of its link leaving.
    std::unique_ptr<TEasyMasterDataLink> FMasterLink = MakeMasterLink();
    std::unique_ptr<TEasyMasterDataLink> MakeMasterLink();
};

} // namespace zam
