/*
 * Connects a database component to the shared manager its datasets work through, and lets go of
 * that manager again. Open settles the session by name, tries to join another component's manager
 * when handle sharing is on, and otherwise takes one from the registry under the session lock. A
 * folder, a volume file and the remaining case part ways in OpenUnderLock; a volume that is not
 * there yet is created first. Close tells the session, closes the component's own datasets and
 * then detaches. FHandle alone says whether the component is connected, and the manager's lists
 * are read under the registry lock.
 */
#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "platform/AsciiText.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace zam {

namespace {

TDiskIO& Disk() {
    return *FileStoreManager().DiskIO();
}

} // namespace

// The session that asks for a component is passed as its owner, so the constructor finds it by its
// type and binds the component to that session, not to the default one.
void InstallDatabaseComponentFactory() {
    SetDatabaseComponentFactory([](TEasySession& Owner) { return std::make_unique<TEasyDatabase>(&Owner); });
}

TEasyDatabase::TEasyDatabase(TComponent* AOwner) : TAttachedDatabase(AOwner) {
    auto* owningSession = dynamic_cast<TEasySession*>(AOwner);
    FSession = owningSession ? owningSession : GetDefaultSession();
    FSessionName = FSession->SessionName();
    TEasySessionList::NoteChange(); // datasets keep the session they found by name
    // From here on other components can find this one: OpenFromSharedHandle walks the session's
    // list.
    FSession->AddDatabase(this);
}

TEasyDatabase::~TEasyDatabase() {
    Destroying();
    try {
        Close();
    } catch (...) { // a destructor never raises; the managers report their own failures
    }
    // This comes after Close, which still reports dbClose through FSession. The pointer is null
    // when the session went first and Notification cleared it.
    if (FSession)
        FSession->RemoveDatabase(this);
}

// ---- properties ----

void TEasyDatabase::SetConnected(bool Value) {
    // While properties are still being streamed in, the wish to connect is only kept. Loaded acts
    // on it once all of them are set.
    if (ComponentState().Contains(csLoading)) {
        FStreamedConnected = Value;
        return;
    }
    if (Value == Connected())
        return;
    if (Value)
        Open();
    else
        Close();
}

void TEasyDatabase::SetDatabaseName(const std::string& Value) {
    if (ComponentState().Contains(csLoading)) {
        FDatabaseName = Value;
        return;
    }
    if (Value == FDatabaseName)
        return;
    CheckInactive();
    // The name is checked before it is assigned, so a refused one leaves the old name in place.
    ValidateName(Value);
    FDatabaseName = Value;
}

void TEasyDatabase::SetDatabaseFileName(const std::string& Value) {
    if (ComponentState().Contains(csLoading)) {
        FDatabaseFileName = Value;
        return;
    }
    if (Value == FDatabaseFileName)
        return;
    // A new file name closes the connection, where SetDirectory refuses. The folder must be
    // emptied as well, since OpenUnderLock looks at FDirectory first and would open the folder
    // instead of the file.
    SetConnected(false);
    FDatabaseFileName = Value;
    if (!Value.empty())
        FDirectory.clear();
}

void TEasyDatabase::SetDirectory(const std::string& Value) {
    if (Value == FDirectory)
        return;
    CheckInactive();
    if (!Value.empty())
        FDatabaseFileName.clear();
    FDirectory = Value;
}

void TEasyDatabase::SetInMemory(bool Value) {
    if (ComponentState().Contains(csLoading)) {
        FInMemory = Value;
        return;
    }
    if (Value == FInMemory)
        return;
    CheckInactive();
    FInMemory = Value;
}

void TEasyDatabase::SetKeepConnection(bool Value) {
    if (Value == FKeepConnection)
        return;
    FKeepConnection = Value;
    if (!Value && FRefCount == 0)
        Close();
}

void TEasyDatabase::SetSessionName(const std::string& Value) {
    if (ComponentState().Contains(csLoading)) {
        FSessionName = Value;
        TEasySessionList::NoteChange();
        return;
    }
    // The check stands before the comparison, so even the present name is refused while connected.
    CheckInactive();
    if (Value == FSessionName)
        return;
    FSessionName = Value;
    TEasySessionList::NoteChange();
    // Without activation an unknown name is no error: the component stays with its old session
    // until Open binds it again.
    if (!ComponentState().Contains(csDestroying))
        BindToSession(false);
}

void TEasyDatabase::StoreSession(TEasySession& Session) {
    if (FSession == &Session)
        return;
    if (FSession)
        FSession->RemoveDatabase(this);
    FSession = &Session;
    FSessionName = Session.SessionName();
    TEasySessionList::NoteChange();
    FSession->AddDatabase(this);
}

TEasySessionManager* TEasyDatabase::SessionHandle() {
    return FSession ? FSession->Handle() : nullptr;
}

bool TEasyDatabase::Encrypted() const {
    if (FDatabaseFileName.empty())
        return false;
    if (Connected())
        if (auto* store = dynamic_cast<TESFSPlainFileSystem*>(
                FileStoreManager().FindPFS(CanonicalDatabasePath(FDatabaseFileName, Disk()), fsmESFS, FInMemory)))
            return store->Volume().Encrypted();
    return Disk().FileExists(FDatabaseFileName) && IsVolumeEncrypted(FDatabaseFileName);
}

bool TEasyDatabase::Exists() const {
    if (Connected())
        return FHandle->GetExists();
    if (!FDatabaseFileName.empty()) {
        // A memory volume has no file to look for. It exists as long as the file store manager
        // knows its store.
        if (FInMemory)
            return FileStoreManager().FindPFS(CanonicalDatabasePath(FDatabaseFileName, Disk()), fsmESFS, true) !=
                   nullptr;
        return Disk().FileExists(FDatabaseFileName);
    }
    return Disk().DirectoryExists(FDirectory);
}

int32_t TEasyDatabase::DataSetCount() const {
    if (!FHandle)
        return 0;
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    // Several components may share one manager, so its list can hold datasets of others. With five
    // datasets on the manager and two of them opened through this component, the answer is 2.
    return int32_t(std::count_if(FHandle->DataSetList.begin(), FHandle->DataSetList.end(),
                                 [this](const TAttachedDataset* ds) { return ds->Database() == this; }));
}

// ---- the session ----

void TEasyDatabase::BindToSession(bool Activate) {
    // With Activate the named session has to exist and is started; without it a failed lookup
    // leaves FSession as it is. When another session is found, the component moves from the old
    // session's list to the new one's.
    TEasySessionList& list = SessionList();
    TEasySession* found = Activate ? list.SessionByName(FSessionName) : list.FindSession(FSessionName);
    if (found && found != FSession) {
        if (FSession)
            FSession->RemoveDatabase(this);
        FSession = found;
        // The session need not be this component's owner, so its removal has to be announced.
        // Notification then closes the component and clears FSession before the pointer goes
        // stale.
        FSession->FreeNotification(this);
        FSession->AddDatabase(this);
        // The name was free in the old session but may be taken in the new one. The component then
        // stays in the new session without a name, and the caller gets the error.
        try {
            ValidateName(FDatabaseName);
        } catch (...) {
            FDatabaseName.clear();
            throw;
        }
    }
    if (Activate && FSession)
        FSession->SetActive(true);
}

void TEasyDatabase::ValidateName(const std::string& Name) {
    if (Name.empty() || !FSession)
        return;
    TAttachedDatabase* other = FSession->FindDatabase(Name, FDatabaseFileName);
    // Two components may have one name when both share their handles, since Open then puts them on
    // the same manager.
    if (!other || other == this || (other->HandleShared() && FHandleShared))
        return;
    if (other->Temporary() && other->FRefCount == 0) {
        FSession->CloseDatabase(other); // frees a temporary component nobody holds
        // The pointer is only compared here and not followed, because CloseDatabase may have freed
        // the component.
        if (FSession->FindDatabase(Name, FDatabaseFileName) != other)
            return;
    }
    throw ETblException(kNativeDuplicateDatabaseName, this, {Name});
}

void TEasyDatabase::CheckInactive() const {
    if (Connected())
        throw ETblException(kNativeDatabaseOpen, this);
}

void TEasyDatabase::CheckDatabaseName() const {
    if (FDatabaseName.empty() && !FTemporary)
        throw ETblException(kNativeDatabaseNameMissing, this);
}

void TEasyDatabase::Loaded() {
    TAttachedDatabase::Loaded();
    if (FStreamedConnected)
        Open();
    else
        BindToSession(false);
}

void TEasyDatabase::Notification(TComponent* AComponent, TOperation Operation) {
    TAttachedDatabase::Notification(AComponent, Operation);
    if (Operation != opRemove || AComponent != FSession || !FSession || FSession->IsDefault())
        return;
    // Close reports to the session, so FSession is cleared only after it. A failing close must not
    // keep the pointer to a session that is going away.
    try {
        Close();
    } catch (...) { // a notification never raises
    }
    FSession = nullptr;
    FSessionName.clear();
}

// ---- the manager ----

bool TEasyDatabase::AttachedToManager() const {
    // A set FHandle does not prove attachment: ConnectDatabase can return without having taken a
    // component whose volume it could not open. Only the manager's own list tells.
    if (!FHandle)
        return false;
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    const auto& list = FHandle->DatabaseList;
    return std::find(list.begin(), list.end(), this) != list.end();
}

void TEasyDatabase::AcquireManager() {
    // Reading the session's handle may start the session, which takes the engine lock:
    // that comes before the registry lock.
    TEasySessionManager* session = SessionHandle();
    // The lock spans the lookup and the connection, so that the manager found cannot be freed by
    // another holder in between.
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    TEasyDatabaseManager* manager = aaGetDatabaseManager(*this, session);
    FHandle = manager;
    try {
        manager->ConnectDatabase(*this);
    } catch (...) {
        FHandle = nullptr;
        manager->CheckToDestroy();
        throw;
    }
    // With a second component in the list the size is 2 and the mode in force stays. A list
    // without this component, as after a volume that did not open, is left alone too.
    if (manager->DatabaseList.size() == 1 && manager->DatabaseList.front() == this)
        manager->SetSyncMode(FSyncMode);
}

void TEasyDatabase::SetSyncMode(TSyncMode Value) {
    FSyncMode = Value;
    if (FHandle)
        FHandle->SetSyncMode(Value);
}

void TEasyDatabase::ReleaseManager() {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    // FHandle is emptied first, so the component counts as closed even when detaching raises, and
    // a second call finds nothing to release.
    TEasyDatabaseManager* manager = std::exchange(FHandle, nullptr);
    if (!manager)
        return;
    // This reference points into the manager, which DisconnectDatabase may free; it must not be
    // used after the test.
    const auto& list = manager->DatabaseList;
    if (std::find(list.begin(), list.end(), this) != list.end())
        manager->DisconnectDatabase(*this); // frees the manager when it was the last holder
    else
        manager->CheckToDestroy();
}

void TEasyDatabase::SetHandle(TEasyDatabaseManager* Manager) {
    if (Connected())
        Close();
    if (!Manager)
        return;
    CheckDatabaseName();
    BindToSession(true);
    // The session was bound just before, so this compares the manager's session with the one the
    // component's name leads to, not with an earlier one.
    if (Manager->SMHandle != SessionHandle())
        throw ETblException(kNativeHandleOfOtherSession, this);
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    // The adopting component holds the manager like any other, so the manager
    // outlives it whoever made the manager first.
    Manager->ConnectDatabase(*this);
    // Assigned only once the manager has taken the component, so a failure above leaves it closed.
    FHandle = Manager;
    FSession->DBNotify(dbOpen, this);
}

// ---- opening and closing ----

bool TEasyDatabase::OpenFromSharedHandle() {
    // Only a connected component that shares its handle qualifies; this component's own flag was
    // tested by Open. Names compare without regard to ASCII case, so "Main" joins the manager of
    // "MAIN".
    for (int i = 0; i < FSession->DatabaseCount(); ++i) {
        TAttachedDatabase* other = FSession->Databases(i);
        if (other == this || !other->Handle() || !other->HandleShared() ||
            !SameTextAscii(other->DatabaseName(), FDatabaseName))
            continue;
        TLockSectionGuard guard(DatabaseManagerRegistryLock());
        TEasyDatabaseManager* manager = other->Handle();
        manager->ConnectDatabase(*this); // counted: the manager stays while this component holds it
        FHandle = manager;
        return true;
    }
    return false;
}

void TEasyDatabase::Open() {
    if (FHandle)
        return;
    CheckDatabaseName();
    // Binding comes before sharing and locking, as both work on the session it settles.
    BindToSession(true);
    if (FHandleShared && OpenFromSharedHandle())
        return;
    TSessionLock lock(*FSession);
    OpenUnderLock();
    FSession->DBNotify(dbOpen, this);
}

void TEasyDatabase::OpenUnderLock() {
    // The order decides what is opened. A name that reads as a path replaces the folder, a folder
    // wins over a volume file, and with neither the manager is taken without any check on disk.
    if (IsDatabasePath(FDatabaseName) && !FDatabaseName.empty())
        FDirectory = FDatabaseName;
    if (!FDirectory.empty()) {
        if (!Disk().DirectoryExists(FDirectory))
            throw Exception("TEasyDatabase.Open - Directory \"" + FDirectory + "\" doesn't exist.");
        AcquireManager();
        return;
    }
    if (!FDatabaseFileName.empty()) {
        OpenDatabaseFile();
        return;
    }
    AcquireManager();
}

void TEasyDatabase::OpenDatabaseFile() {
    if (!Exists()) {
        // A missing volume is made empty, enciphered under the component's password.
        AcquireManager();
        try {
            FHandle->CreateDatabase();
        } catch (...) {
            ReleaseManager();
            throw;
        }
        // This manager was attached before the volume existed. It is let go so that the next
        // AcquireManager opens the volume just made.
        ReleaseManager();
    }
    AcquireManager();
    // AcquireManager does not raise for a volume that cannot be opened; the failure shows as a
    // missing attachment or a missing store. The manager is released before raising, or Connected
    // would answer true.
    if (!AttachedToManager() || !FHandle->GetFileStore(fsmESFS)) {
        ReleaseManager();
        throw Exception("TEasyDatabase.Open - Invalid password or corrupted database file.");
    }
    if (!Encrypted())
        FPassword.clear();
}

void TEasyDatabase::Close() {
    if (!FHandle)
        return;
    if (FSession)
        FSession->DBNotify(dbClose, this);
    // A closing dataset gives its use back to the session, which would close (or
    // free, when temporary) a component nobody else uses: this one holds itself.
    ++FRefCount;
    try {
        CloseDataSets();
    } catch (...) {
        // Only the component's own hold is taken back. The manager stays attached, so Close can be
        // called again.
        --FRefCount;
        throw;
    }
    ReleaseManager();
    // Set outright, this drops the hold added above together with uses still counted, which end
    // with the connection.
    FRefCount = 0;
}

void TEasyDatabase::CloseDataSets() {
    if (!FHandle)
        return;
    // Closing a dataset takes it off the manager's list; one that stays is passed over.
    std::vector<TAttachedDataset*> mine;
    {
        // The datasets are gathered first because closing them changes the list being walked. The
        // lock ends with this block: closing takes the session lock, which Open takes before the
        // registry lock.
        TLockSectionGuard guard(DatabaseManagerRegistryLock());
        for (TAttachedDataset* ds : FHandle->DataSetList)
            if (ds->Database() == this)
                mine.push_back(ds);
    }
    // The last attached closes first. Active is asked just before each close, in case an earlier
    // close has already ended this one.
    for (auto it = mine.rbegin(); it != mine.rend(); ++it)
        if ((*it)->Active())
            (*it)->SetActive(false);
}

// ---- tables ----

void TEasyDatabase::GetTablesList(std::vector<std::string>& List) {
    List.clear();
    Open();
    FHandle->GetNonTempTablesList(List);
}

namespace {

// Runs Action on a table of the component's database, then connects or
// disconnects the component as it was before.
template <class F>
auto OnTableOf(TEasyDatabase& Database, const std::string& TableName, F&& Action) {
    const bool wasConnected = Database.Connected();
    TEasyTable table;
    if (!Database.DatabaseName().empty())
        table.SetDatabaseName(Database.DatabaseName());
    else
        table.SetDatabaseFileName(Database.DatabaseFileName());
    table.SetSessionName(Database.SessionName());
    table.SetTableName(TableName);
    try {
        // The result is kept while the table closes and the component goes back to its former
        // state. The table has to close first, as it still uses the database.
        auto result = Action(table);
        table.Close();
        Database.SetConnected(wasConnected);
        return result;
    } catch (...) {
        table.Close();
        Database.SetConnected(wasConnected);
        throw;
    }
}

} // namespace

bool TEasyDatabase::TableExists(const std::string& TableName) {
    return OnTableOf(*this, TableName, [](TEasyTable& table) { return table.Exists(); });
}

void TEasyDatabase::DeleteTable(const std::string& TableName) {
    // OnTableOf stores what the action returns, so the action cannot be void; the value true is
    // only a filler and is dropped.
    OnTableOf(*this, TableName, [](TEasyTable& table) {
        table.DeleteTable();
        return true;
    });
}

} // namespace zam
