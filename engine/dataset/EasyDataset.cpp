/*
 * Opens and closes a dataset on its table and switches the index it is read by. Opening takes the
 * database into use through the session, attaches the dataset to the database manager and the
 * table manager, then sets up fields, index and the view of visible records. Closing runs the
 * other way: what was built on the table goes first, then the two managers, and the use of the
 * database last. DBMHandle, DMHandle and isTableOpened carry this state between the methods. Index
 * changes freeze the view so that it is built once, and a process-wide list of statement handles
 * lets an index deletion close those on the same table.
 */
#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <exception>

namespace zam {

namespace {

// Gives the text OpenTable raises for the code with which the table manager answered
// ConnectDataset. Codes without a case of their own share the general text.
std::string OpenCodeText(int code, const std::string& tableName) {
    const std::string quoted = "\"" + tableName + "\"";
    switch (code) {
    case otNoRecordFile:
        return "TEasyDataset.OpenTable - table " + quoted + " does not exist.";
    case otPasswordCancelled:
        return "TEasyDataset.OpenTable - no password specified.";
    case otWrongPassword:
        return "TEasyDataset.OpenTable - invalid password.";
    case otFilesFailed:
        return "TEasyDataset.OpenTable - table " + quoted +
               " does not exist or some files of table are missed or locked.";
    case otBLOBIndexFailed:
        return "TEasyDataset.OpenTable - table " + quoted + " has a corrupted blob headers.";
    default:
        return "TEasyDataset.OpenTable - error.";
    }
}

constexpr int32_t kBookmarkSize = 8;

} // namespace

// The stored size of strings exceeds the defined one: an ftString header of size 21 is defined as
// 20, an ftWideString header of 22 as 20. Bytes count in full, and other types are defined with
// size 0.
int32_t TEasyDataset::DefinedSize(const FieldHeaderType& h) {
    switch (h.fieldType) {
    case ftString:
        return h.size - 1;
    case ftWideString:
        return h.size - 2;
    case ftBytes:
        return h.size;
    default:
        return 0;
    }
}

TEasyDataset::TEasyDataset(TComponent* AOwner)
    : TDataSet(AOwner), FFoundRecordsHeld(std::make_unique<TFoundRecords>()), foundRecords(*FFoundRecordsHeld) {}

TEasyDataset::~TEasyDataset() {
    TDatasetAccess(*this).SetStatementHandle(false);
    Destroying();
    try {
        Close();
    } catch (...) { // a destructor never raises; Close first to hear of a failed flush
    }
    ReleaseDirectInsertBuffer();
}

// ---- properties ----

void TEasyDataset::SetTableName(const std::string& Value) {
    if (Value == FTableName)
        return;
    CheckInactive();
    FTableName = Value;
    DataEvent(dePropertyChange);
}

// Database name and file name exclude each other. A non-empty value clears the other one, while an
// empty value leaves it alone. The dataset closes before either changes.
void TEasyDataset::SetDatabaseName(const std::string& Value) {
    Close();
    if (!Value.empty())
        FDatabaseFileName.clear();
    FDatabaseName = Value;
}

void TEasyDataset::SetDatabaseFileName(const std::string& Value) {
    Close();
    if (!Value.empty())
        FDatabaseName.clear();
    FDatabaseFileName = Value;
}

void TEasyDataset::SetSessionName(const std::string& Value) {
    CheckInactive();
    FSessionName = Value;
    TEasySessionList::NoteChange(); // a name a dataset found its session by
    DataEvent(dePropertyChange);
}

void TEasyDataset::StoreSession(TEasySession& Session) {
    FSessionName = Session.SessionName();
    TEasySessionList::NoteChange();
}

void TEasyDataset::SetReadOnly(bool Value) {
    // An open table was attached under the old setting, so the dataset closes and the new one
    // counts from the next opening. During opening or detaching a close would cut into the step
    // already running.
    if (Active() && !Opening() && isTableOpened && !FDetaching)
        Close();
    FReadOnly = Value;
}

void TEasyDataset::SetActive(bool Value) {
    if (!Value && FDetaching)
        return; // the managers close what they let go of; this dataset is leaving already
    TDataSet::SetActive(Value);
}

// The session list looked up: the names need no compare on DBSession's path, as every
// change of a session's, a database's or a dataset's session name counts as a change of
// the session list.
TEasySession& TEasyDataset::FindDBSession() const {
    // The number is read before the lookup. If the list changes meanwhile, the entry is stored
    // with an outdated number and does not pass for a current one.
    const uint64_t generation = TEasySessionList::Generation();
    // There is one entry for the time with a database and one for the time without, so taking a
    // database into use does not overwrite the answer found without it.
    TFoundSession& found = FFoundSession[FDatabase ? 1 : 0];
    const std::string databaseSession = FDatabase ? FDatabase->SessionName() : std::string();
    TEasySessionList& list = SessionList();
    TEasySession* session = FDatabase ? list.FindSession(databaseSession) : nullptr;
    // The session of the database in use comes first, then the dataset's own session name, then
    // the default session.
    if (!session)
        session = list.FindSession(FSessionName);
    if (!session)
        session = GetDefaultSession();
    found = TFoundSession{generation, FDatabase, session};
    return *session;
}

bool TEasyDataset::Encrypted() const {
    return DMHandle ? DMHandle->tableHeader.cipherUsed : FEncrypted;
}

uint32_t TEasyDataset::LastAutoIncValue() const {
    return isTableOpened ? uint32_t(DMHandle->tableHeader.sequenceValue) : 0;
}

void TEasyDataset::FlushTable() {
    if (DMHandle)
        DMHandle->FlushBuffers();
}

void TEasyDataset::RaiseTableNotOpened() const {
    throw ETblException(kNativeTableNotOpened, nullptr, {FTableName});
}

int32_t TEasyDataset::FieldCountOfTable() const {
    return int32_t(Table().fieldHeaderList.size());
}

// ---- the database and the table ----

void TEasyDataset::SetDatabaseUseFlag(int Bit, bool Value) {
    // Each bit is one reason for using the database. The first one set opens it, later ones are
    // only marked, and clearing the last gives it back. A short use on top of an open cursor
    // therefore ends without closing the database.
    const uint16_t bit = uint16_t(1u << Bit);
    if (Value) {
        if (FDBFlags & bit)
            return;
        if (FDBFlags == 0) {
            // The session the dataset names must be there (1072): no other opens for it.
            TEasySession& session = *SessionList().SessionByName(FSessionName);
            TAttachedDatabase* db = session.OpenDatabaseFor(FDatabaseName, FDatabaseFileName, Owner);
            FDatabase = db;
            DBMHandle = db->Handle();
        }
        // The bit is set only after the database has opened, so a failure above leaves no use
        // behind to be given back.
        FDBFlags |= bit;
        return;
    }
    if (!(FDBFlags & bit))
        return;
    FDBFlags &= uint16_t(~bit);
    if (FDBFlags != 0)
        return;
    // FDatabase is emptied before DBSession is asked. The session is then looked up by
    // FSessionName, the name under which the database was opened.
    TAttachedDatabase* db = std::exchange(FDatabase, nullptr);
    DBMHandle = nullptr;
    DBSession().CloseDatabase(db);
}

void TEasyDataset::AttachAndOpenCursor() {
    TSessionLock lock(DBSession());
    SetDatabaseUseFlag(kCursorUseBit, true);
    try {
        TDataSet::AttachAndOpenCursor();
    } catch (...) {
        // A cursor that did not open must give its use back, or the database would go on counting
        // a closed dataset as its user.
        SetDatabaseUseFlag(kCursorUseBit, false);
        throw;
    }
}

void TEasyDataset::CloseCursorAndDetach() {
    TSessionLock lock(DBSession());
    // A close whose last flush fails has closed the dataset all the same: it lets go of
    // the database too, then reports the failure.
    std::exception_ptr failure;
    try {
        TDataSet::CloseCursorAndDetach();
    } catch (...) {
        failure = std::current_exception();
    }
    SetDatabaseUseFlag(kCursorUseBit, false);
    if (failure)
        std::rethrow_exception(failure);
}

void TEasyDataset::OpenTable() {
    TSessionLock lock(DBSession());
    if (!DBMHandle)
        throw Exception("TEasyDataset.OpenTable - the database is not in use.");
    DBMHandle->ConnectDataset(*this);
    DMHandle = aaGetDataManager(FTableName, DBMHandle);
    // This value stands until ConnectDataset has answered, so a table manager that was not reached
    // is reported as failed files.
    int code = otFilesFailed;
    try {
        WithFolderBehindMemory([&] { code = DMHandle->ConnectDataset(this); });
    } catch (...) {
        LeaveManagers();
        throw;
    }
    if (code != otOpened) {
        LeaveManagers();
        throw Exception(OpenCodeText(code, FTableName));
    }
    isTableOpened = true;
    // Each opening gets a mark of its own, and LeaveManagers drops it. A weak reference to the
    // mark expires with the opening it was taken in.
    FOpenMark = std::make_shared<const char>(0);
    SetBookmarkSize(kBookmarkSize);
    // The parsers are built on search_, and search_ on the table manager. CloseTable therefore
    // takes them down in the opposite order.
    search_ = std::make_unique<TTableSearch>(*DMHandle);
    FilterParser = std::make_unique<TSearchParser>(*search_);
    FindParser = std::make_unique<TSearchParser>(*search_);
    foundRecords = TFoundRecords();
    visibleRecords = std::make_unique<TVisibleRecords>(*DMHandle);
    blobFields.clear();
    // Tables with BLOBs get one entry for each stored field; in others the list stays empty.
    if (DMHandle->isBLOBUsed)
        blobFields.resize(DMHandle->fieldHeaderList.size());
    tablePosition = -1;
    insertMode = false;
}

void TEasyDataset::LeaveManagers() {
    // While this is set, SetActive(false) returns at once and SetReadOnly does not close. A
    // manager that closes the datasets it lets go of thus cannot start a second close of this one.
    FDetaching = true;
    // The database manager forgets the dataset even when the table's last flush fails:
    // it must never keep a dataset that may be gone.
    std::exception_ptr failure;
    try {
        if (TEasyDataManager* m = std::exchange(DMHandle, nullptr)) {
            // A count of zero means that the connection did not come about, this dataset included.
            // There is nothing to disconnect, and the manager is freed directly.
            if (m->GetDatasetCount() == 0)
                TEasyDataManager::Free(m);
            else
                m->DisconnectDataset(this);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (DBMHandle)
            DBMHandle->DisconnectDataset(*this);
    } catch (...) {
        // When both managers fail, the first failure is the one reported.
        if (!failure)
            failure = std::current_exception();
    }
    FDetaching = false;
    // The state is cleared before the failure is raised again, so the dataset counts as closed
    // either way.
    isTableOpened = false;
    FOpenMark.reset();
    if (failure)
        std::rethrow_exception(failure);
}

void TEasyDataset::CloseTable() {
    TSessionLock lock(DBSession());
    FreeKeyBuffers();
    blobFields.clear();
    blobSpares.clear();
    FAppended.clear();
    FAppendedCount = 0;
    ReleaseDirectInsertBuffer(); // the next table may lay its records out otherwise
    // The view, the parsers and the search all work on the table manager, which LeaveManagers may
    // free. They have to go before it, the parsers ahead of the search they refer to.
    visibleRecords.reset();
    FEditedRecordID = -1;
    FilterParser.reset();
    FindParser.reset();
    search_.reset();
    tablePosition = -1;
    LeaveManagers();
}

void TEasyDataset::InternalOpen() {
    TSessionLock lock(DBSession());
    FCurrentRecordID = -1;
    // The freeze keeps the steps below, above all the choice of an index, from building the view
    // early. The unfreeze at the end builds it once, when fields, index and key buffers are ready.
    FreezeVisibleRecords();
    try {
        OpenTable();
        InternalInitFieldDefs();
        if (DefaultFields())
            CreateFields();
        BindFields(true);
        FRecordSize = Layout().bufferSize + CalcFieldsSize();
        ChooseIndex();
        AllocKeyBuffers();
        UnfreezeVisibleRecords(false); // builds the view, where an SQL filter may fail
    } catch (...) {
        // The table is left while the database is still in use: afterwards the managers
        // would keep a dataset that is gone.
        FFreezeVisibleRecordCount = 0;
        // OpenTable leaves the managers itself when connecting fails; isTableOpened is then false
        // and nothing is left to close.
        if (isTableOpened)
            CloseTable();
        throw;
    }
}

void TEasyDataset::ChooseIndex() {
    // An index name wins over a list of index fields. With neither set, the table is read by index
    // 0.
    currentIndex = 0;
    if (FIndexName.empty()) {
        if (!FIndexFieldNames.empty())
            SetIndexFieldNames(FIndexFieldNames);
        return;
    }
    const int32_t n = DMHandle->InternalGetIndexNo(FIndexName);
    if (n < 0)
        throw Exception("TEasyDataSet.InternalOpen - Invalid index name '" + FIndexName + "'");
    currentIndex = n;
}

void TEasyDataset::ReleaseTable() {
    TSessionLock lock(DBSession());
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    if (isTableOpened)
        CloseTable();
    // A projection ends when the table is released. The exception is a release made while a
    // projection is being set, where the new map has to outlast the reopening.
    if (!FSettingProjection) {
        FProjection = false;
        FProjectionMap.clear();
    }
}

void TEasyDataset::InternalInitFieldDefs() {
    TSessionLock lock(DBSession());
    FieldDefs().Clear();
    // Definitions can also be asked of a closed dataset. The table is then opened under a use bit
    // of its own, the method calls itself with DMHandle set, and table and database are given
    // back.
    if (!DMHandle) {
        SetDatabaseUseFlag(kShortUseBit, true);
        try {
            OpenTable();
            InternalInitFieldDefs();
            CloseTable();
        } catch (...) {
            // The table closes before the use is given back, since leaving the managers still
            // needs DBMHandle.
            if (isTableOpened)
                CloseTable();
            SetDatabaseUseFlag(kShortUseBit, false);
            throw;
        }
        SetDatabaseUseFlag(kShortUseBit, false);
        return;
    }
    const TEasyDataManager& t = *DMHandle;
    if (FProjection) {
        AddProjectedFieldDefs();
        return;
    }
    for (const FieldHeaderType& h : t.fieldHeaderList) {
        FieldDefs().Add(h.name.str(), h.fieldType, DefinedSize(h), h.required);
    }
    // The auto-increment column is not in the list of field headers. When the table shows it, it
    // comes last, under the name of its sequence.
    if (t.tableHeader.ShowAutoInc == autoIncShown)
        FieldDefs().Add(t.tableHeader.sequenceName.str(), ftAutoInc, 0, false);
}

int32_t TEasyDataset::IndexFieldCount() const {
    if (!isTableOpened)
        return 0;
    return DMHandle->indexHeaderList[size_t(currentIndex)].indexCount;
}

void TEasyDataset::SetIndexName(const std::string& Value) {
    TSessionLock lock(DBSession());
    const std::string oldName = FIndexName, oldFields = FIndexFieldNames;
    FIndexName = Value;
    FIndexFieldNames.clear();
    // On a closed table the name is only stored, and ChooseIndex applies it at opening. If the
    // index in use already has this name, apart from ASCII case, no rebuild is needed.
    if (!isTableOpened || SameTextAscii(DMHandle->indexHeaderList[size_t(currentIndex)].indexName.str(), Value))
        return;
    if (Value.empty()) {
        ResetIndex();
        return;
    }
    // One rebuild for the whole change, after the index is chosen.
    FreezeVisibleRecords();
    try {
        ResetIndex();
        OpenIndex(Value, -1);
    } catch (...) {
        // The old setting returns while the view is still frozen, so EndIndexChange builds it
        // once, for the index that is in force in the end.
        RestoreIndexSetting(oldName, oldFields);
        EndIndexChange();
        throw;
    }
    EndIndexChange();
}

// At most one of the two texts is filled, since setting an index by name clears the fields and the
// other way round. With both empty, SetIndexFieldNames leaves the table on index 0.
void TEasyDataset::RestoreIndexSetting(const std::string& OldName, const std::string& OldFields) noexcept {
    try {
        if (!OldName.empty())
            SetIndexName(OldName);
        else
            SetIndexFieldNames(OldFields);
    } catch (...) { // the error that made the restore needed is the one reported
    }
}

void TEasyDataset::EndIndexChange() {
    UnfreezeVisibleRecords(false);
    // Freezes nest. If an outer one is still in force, the cursor and buffers are left to whoever
    // ends it.
    if (VisibleRecordsFreezed() || !Active())
        return;
    RefreshMasterCondition();
    UpdateCursorPos();
    ReloadActiveBuffer();
    Resync({});
}

void TEasyDataset::OpenIndex(const std::string& IndexName, int32_t IndexNo) {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.OpenIndex - table is not opened.");
    const int32_t count = int32_t(DMHandle->indexHeaderList.size());
    if (count == 0)
        throw Exception("Error in TEasyDataSet.OpenIndex - empty index header list.");
    // The index is chosen by number, or by name when the number is -1. With three indexes, 0 to 2
    // are accepted and 3 raises. currentIndex changes only after these checks, so a failed call
    // keeps the index in use.
    int32_t n = IndexNo;
    if (IndexNo == -1) {
        n = DMHandle->InternalGetIndexNo(IndexName);
        if (n < 0)
            throw Exception("Error in TEasyDataSet.OpenIndex - index \"" + IndexName + "\" not found!");
    } else if (IndexNo < 0 || IndexNo >= count) {
        throw Exception("Error in TEasyDataSet.OpenIndex - index number \"" + std::to_string(IndexNo) +
                        "\" not found!");
    }
    currentIndex = n;
    // Under a freeze only the choice is recorded; the view is rebuilt when the freeze ends.
    if (!Active() || VisibleRecordsFreezed())
        return;
    // The master condition names the new index's key fields, on the master's latest values.
    RefreshMasterCondition();
    CreateVisibleRecordsList();
    ReloadActiveBuffer();
    Resync({});
}

void TEasyDataset::ResetIndex() {
    TSessionLock lock(DBSession());
    currentIndex = 0;
    if (Active() && IsRanged)
        CancelRange(); // a range's keys belong to the index it was set on
    IsRanged = false;
    CreateVisibleRecordsList();
    if (!Active() || VisibleRecordsFreezed())
        return;
    ReloadActiveBuffer();
    Resync({});
}

} // namespace zam

namespace zam {

void TEasyDataset::SetIndexFieldNames(const std::string& Value) {
    TSessionLock lock(DBSession());
    FIndexFieldNames = Value;
    FIndexName.clear();
    if (!isTableOpened)
        return;
    // Index 0 is in force before the search begins. An empty value stops there, and a list that no
    // index fits raises from that state.
    ResetIndex();
    if (Value.empty())
        return;
    const int32_t n = search_->FindIndexForFields(Value, "*", true);
    if (n < 0)
        throw Exception("Index for fields \"" + Value + "\" does not exist.");
    OpenIndex(std::string(), n);
}

TField* TEasyDataset::GetIndexField(int32_t Index) const {
    const IndexHeaderType& index = Table().indexHeaderList[size_t(currentIndex)];
    if (Index < 0 || Index >= index.indexCount)
        throw Exception("Error in TEasyDataSet.GetIndexField - invalid index, index = " + std::to_string(Index) + ".");
    const int32_t fieldNo = index.indexFields[size_t(Index)];
    // A field number of -1 stands for the auto-increment column. It has no field header, so it is
    // found by the name of its sequence.
    if (fieldNo == -1)
        return FindField(DMHandle->tableHeader.sequenceName.str());
    // A key field of the index need not be among the fields this dataset shows.
    TField* field = ShownFieldOf(fieldNo);
    if (!field)
        throw Exception("Error in TEasyDataSet.GetIndexField - no such field, FieldNo = " + std::to_string(fieldNo) + ".");
    return field;
}

void TEasyDataset::InternalAddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                                    const std::string& DescFields, const std::string& CaseInsFields) {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        throw Exception("Error in TEasyDataset.InternalAddIndex - table is not opened.");
    DMHandle->AddIndex(Name, Fields, Options, DescFields, CaseInsFields, false);
    // Records that already share a key refuse a unique index, which is removed again.
    const int32_t added = DMHandle->InternalGetIndexNo(Name);
    // The keys can be compared only through the finished index, so it is added first and then
    // tested. Without ixUnique the test is skipped.
    if ((Options & ixUnique) != 0 && added >= 0 && IndexHoldsDuplicateKeys(added)) {
        DMHandle->DeleteIndex(Name, false);
        RaiseKeyViolation("TEasyDataSet.InternalAddIndex", Name);
    }
    CreateVisibleRecordsList();
}

void TEasyDataset::InternalDeleteIndex(const std::string& IndexName) {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        throw Exception("Error in TEasyDataset.InternalDeleteIndex - table is not opened.");
    // Statement handles on this table would count as users in the test below, so they are closed
    // first. This dataset is excepted, as it carries out the deletion.
    CloseStatementHandles(DBMHandle, FTableName, this);
    // This dataset is itself one of those attached, so a count of 1 means that nobody else uses
    // the table.
    if (DMHandle->GetDatasetCount() > 1)
        throw Exception("Error in TEasyDataset.InternalDeleteIndex - table \"" + FTableName +
                        "\" is busy: other datasets use it.");
    visibleRecords->Materialise(); // the index list shifts under the view until it is built again
    const int32_t removed = DMHandle->DeleteIndex(IndexName, false);
    // Indexes behind the removed one move up a place. With currentIndex 3, removing index 1 gives
    // 2, removing 3 falls back to index 0, and removing 5 changes nothing. A negative result
    // leaves the choice alone.
    if (removed == currentIndex) {
        currentIndex = 0;
        FIndexName.clear();
    } else if (removed >= 0 && removed < currentIndex) {
        --currentIndex; // the same index, one place further up the list
    }
    CreateVisibleRecordsList();
}

} // namespace zam

namespace zam {

void TEasyDataset::SetAutoIncValue(int32_t value) {
    TSessionLock lock(DBSession());
    TEasyDataManager& t = Table();
    t.SetAutoIncValue(value);
    ++t.tableHeader.state;
}

void TEasyDataset::SetExclusive(bool Value) {
    CheckInactive();
    FExclusive = Value;
}

TCompressionLevel TEasyDataset::BLOBCompression() const {
    // An open table answers with the level its header stores.
    return isTableOpened ? DMHandle->tableHeader.blobCompressed : FBLOBCompression;
}

void TEasyDataset::SetBLOBCompression(TCompressionLevel Value) {
    // On an open table the value is ignored, because the getter then answers from the table's
    // header. The field serves the time when no table is open.
    if (!isTableOpened)
        FBLOBCompression = Value;
}

int32_t TEasyDataset::BLOBBlockSize() const {
    return isTableOpened ? DMHandle->FBLOBBlockSize : FBLOBBlockSize;
}

void TEasyDataset::SetBLOBBlockSize(int32_t Value) {
    if (!isTableOpened)
        FBLOBBlockSize = Value;
}

bool TEasyDataset::AutoIndexes() const {
    if (!Active() || !isTableOpened)
        return FAutoIndexes;
    // Index names that start with "@" count as automatic. One such index does not suffice: with
    // one the answer is false, with two it is true.
    int32_t automatic = 0;
    for (const IndexHeaderType& index : DMHandle->indexHeaderList)
        automatic += index.indexName.str().starts_with("@") ? 1 : 0;
    return automatic > 1;
}

namespace {

// The statement handles alive in the process; guarded by its mutex.
struct TStatementHandles {
    std::mutex lock;
    std::vector<TEasyDataset*> handles;
};

TStatementHandles& StatementHandles() {
    // The registry is made on first use, which the language guards against several threads
    // arriving at once. It is thus ready for datasets created during static initialisation too.
    static TStatementHandles registry;
    return registry;
}

} // namespace

void TDatasetAccess::SetStatementHandle(bool Value) {
    if (Value == ds_.FStatementHandle)
        return;
    // An active dataset is refused before the registry is touched, so the list and the flag stay
    // in step.
    ds_.CheckInactive();
    TStatementHandles& registry = StatementHandles();
    std::lock_guard guard(registry.lock);
    if (Value)
        registry.handles.push_back(&ds_);
    else
        std::erase(registry.handles, &ds_);
    ds_.FStatementHandle = Value;
}

bool TDatasetAccess::StatementHandle() const {
    return ds_.FStatementHandle;
}

void TEasyDataset::CloseStatementHandles(const TEasyDatabaseManager* Manager, const std::string& TableName,
                                         const TEasyDataset* Except) {
    // Matching handles are gathered under the lock and closed after its release. The mutex is not
    // recursive, so a Close that led back to the registry would block on it.
    std::vector<TEasyDataset*> open;
    {
        TStatementHandles& registry = StatementHandles();
        std::lock_guard guard(registry.lock);
        // A handle matches when its table is open under the same database manager and the table
        // names agree apart from ASCII case. A table of the same name in another database is left
        // open.
        for (TEasyDataset* handle : registry.handles)
            if (handle != Except && handle->isTableOpened && handle->DBMHandle == Manager &&
                SameTextAscii(handle->FTableName, TableName))
                open.push_back(handle);
    }
    for (TEasyDataset* handle : open)
        handle->Close();
}

} // namespace zam
