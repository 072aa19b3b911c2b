/*
 * Stands for one open database, which is a folder, a single-file volume or memory, and turns table
 * file requests into calls on the matching file store. The constructors settle the name and the
 * default store mode and then enter the manager in the process registry. Database components and
 * datasets attach and detach under the registry lock, and the detach that leaves both lists empty
 * deletes the manager. File operations map the requested mode with MapFileStoreMode and get the
 * store from StoreOf, which reads a noted copy of the password so that it needs no registry lock.
 * The last part creates, deletes, renames and copies whole databases.
 */
#include "engine/table/manager/EasyDatabaseManager.h"
#include "engine/storage/io/PlainFileSystemIO.h"

#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/EngineHelpers.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/storage/base/LockSection.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/storage/stores/PlainFileSystem.h"
#include "platform/AsciiText.h"
#include "engine/storage/base/QuotedName.h"
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EngineCallbacks.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zam {

namespace {

bool IsMemoryName(const std::string& name) { return SameTextAscii(name, "MEMORY"); }

// The disk layer of the file stores: the one the managers' own file-system
// questions go through too.
std::shared_ptr<TDiskIO> DiskOf() {
    return FileStoreManager().DiskIO();
}

// Compares addresses and removes the first match only. The result tells the caller whether the
// item was listed, which DisconnectDataset uses to ignore a repeated call.
template <class T>
bool EraseFrom(std::vector<T*>& list, const T* item) {
    auto at = std::find(list.begin(), list.end(), item);
    if (at == list.end())
        return false;
    list.erase(at);
    return true;
}

} // namespace

// An empty path, or one the disk layer cannot resolve, comes back as given. Otherwise trailing
// slashes are cut, so that "/data/shop/" and "/data/shop" give one name, while "/" keeps its only
// character.
std::string CanonicalDatabasePath(const std::string& Path, TDiskIO& IO) {
    if (Path.empty())
        return Path;
    std::optional<std::string> canonical = IO.CanonicalPath(Path);
    if (!canonical)
        return Path;
    std::string result = std::move(*canonical);
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string CanonicalDatabasePath(const std::string& Path) { return CanonicalDatabasePath(Path, *DiskOf()); }

// ---- life ----

TEasyDatabaseManager::TEasyDatabaseManager(TAttachedDatabase& Database)
    : TEasyDatabaseManager(Database, Database.SessionHandle()) {}

// A file name wins over the memory name, and the memory name over the directory. A component
// without a file name that is called "memory" in any letter case gets the memory store, and its
// name is kept as spelled rather than made a path.
TEasyDatabaseManager::TEasyDatabaseManager(TAttachedDatabase& Database, TEasySessionManager* Session) {
    if (!Database.DatabaseFileName().empty()) {
        FDatabaseName = CanonicalDatabasePath(Database.DatabaseFileName());
        bDatabaseFile = true;
        DefaultFileStoreMode = fsmESFS;
        FDatabaseFileMode = Database.DatabaseFileMode();
    } else if (IsMemoryName(Database.DatabaseName())) {
        FDatabaseName = Database.DatabaseName();
        DefaultFileStoreMode = fsmInMemory;
        FDatabaseFileMode = Database.DatabaseFileMode();
    } else {
        FDatabaseName = CanonicalDatabasePath(Database.Directory());
        DefaultFileStoreMode = fsmDisk;
    }
    FReadOnly = Database.ReadOnly();
    FInMemory = Database.InMemory();
    SMHandle = Session;
    Register();
}

// The dataset's settings are tried in order: file name, in-memory flag, existing directory. With
// none of them and an empty name, the name and store mode keep their initial values.
TEasyDatabaseManager::TEasyDatabaseManager(TAttachedDataset& Dataset) {
    const std::string name = Dataset.DatabaseName();
    if (!Dataset.DatabaseFileName().empty()) {
        FDatabaseName = CanonicalDatabasePath(Dataset.DatabaseFileName());
        bDatabaseFile = true;
        DefaultFileStoreMode = fsmESFS;
    } else if (Dataset.InMemory()) {
        FDatabaseName = name;
        DefaultFileStoreMode = fsmInMemory;
    } else if (!name.empty() && DiskOf()->DirectoryExists(name)) {
        FDatabaseName = CanonicalDatabasePath(name);
        DefaultFileStoreMode = fsmDisk;
    } else if (!name.empty()) {
        // A name that is no existing directory is taken for a volume file, whether or not that
        // file exists yet.
        FDatabaseName = CanonicalDatabasePath(name);
        bDatabaseFile = true;
        DefaultFileStoreMode = fsmESFS;
    }
    FReadOnly = Dataset.ReadOnly();
    FInMemory = Dataset.InMemory();
    Register();
}

// Serves CopyDestination, which handles the memory name before it gets here; this constructor
// would treat it as a path.
TEasyDatabaseManager::TEasyDatabaseManager(const std::string& DatabaseName) {
    FDatabaseName = CanonicalDatabasePath(DatabaseName);
    if (DiskOf()->DirectoryExists(DatabaseName)) {
        DefaultFileStoreMode = fsmDisk;
    } else {
        bDatabaseFile = true;
        DefaultFileStoreMode = fsmESFS;
    }
    Register();
}

// Comes last in each constructor, so that a thread searching the registry finds the name and modes
// already set.
void TEasyDatabaseManager::Register() {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    DatabaseManagerRegistry().push_back(this);
    registered_ = true;
}

TEasyDatabaseManager::~TEasyDatabaseManager() {
    try {
        CloseESFSFile();
    } catch (...) {
        // A volume that cannot be closed cleanly is the store manager's to report.
    }
    // A manager that outlives the registries has neither a lock to take nor a list to leave.
    if (!ManagerRegistriesReady())
        return;
    // CheckToDestroy already holds this lock when it deletes the manager, so the lock has to be
    // re-entrant.
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    EraseFrom(DatabaseManagerRegistry(), this);
}

// ---- attachment ----

bool TEasyDatabaseManager::HasDatabaseName(const std::string& Name) const {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    // Paths are compared as spelled canonically (Linux names are case-sensitive);
    // a memory database's name and component aliases ignore letter case.
    if (FDatabaseName == Name || (DefaultFileStoreMode == fsmInMemory && !bDatabaseFile &&
                                  SameTextAscii(FDatabaseName, Name)))
        return true;
    // A component's name works as an alias for the database: "Shop" is found as "SHOP", although
    // the path "/data/Shop" does not match "/data/shop". Components without a name are passed
    // over, so an empty Name does not match them.
    return std::any_of(DatabaseList.begin(), DatabaseList.end(), [&](const TAttachedDatabase* db) {
        return !db->DatabaseName().empty() && SameTextAscii(db->DatabaseName(), Name);
    });
}

// The first attached component that is not temporary and names this database supplies the
// password, even an empty one. With no such component the result is empty. Either way the result
// replaces the copy that StorePassword hands out.
std::string TEasyDatabaseManager::GetDatabasePassword() const {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    std::string password;
    for (const TAttachedDatabase* db : DatabaseList) {
        if (db->Temporary())
            continue;
        // The first two comparisons take the names as spelled and ignore case; the last resolves
        // the component's file name, so that a relative or otherwise different spelling of the
        // same path also matches.
        const bool same = SameTextAscii(db->DatabaseName(), FDatabaseName) ||
                          SameTextAscii(db->DatabaseFileName(), FDatabaseName) ||
                          (!db->DatabaseFileName().empty() &&
                           CanonicalDatabasePath(db->DatabaseFileName()) == FDatabaseName);
        if (same) {
            password = db->Password();
            break;
        }
    }
    std::lock_guard<std::mutex> noted(FStorePasswordLock);
    FStorePassword = password;
    return password;
}

// ConnectDatabase and DisconnectDatabase call this after each change to DatabaseList; without it
// StoreOf would go on using the password of a component that has left.
void TEasyDatabaseManager::NoteDatabasePassword() const { GetDatabasePassword(); }

// Takes only the small password lock. StoreOf runs under a table manager's lock, where the
// registry lock may not be taken any more because it comes first in the lock order.
std::string TEasyDatabaseManager::StorePassword() const {
    std::lock_guard<std::mutex> noted(FStorePasswordLock);
    return FStorePassword;
}

// The first component sets the modes and opens the volume; later ones have to fit in with what is
// open. A failed first open raises only when another program holds the file. Otherwise the method
// returns normally with the component detached, so a normal return does not prove that the
// database is open.
void TEasyDatabaseManager::ConnectDatabase(TAttachedDatabase& Database) {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    if (DatabaseList.empty()) {
        FReadOnly = Database.ReadOnly();
        FInMemory = Database.InMemory();
        FDatabaseFileMode = Database.DatabaseFileMode();
        // Attached before the open, because the password is looked up among the attached
        // components.
        DatabaseList.push_back(&Database);
        NoteDatabasePassword();
        try {
            OpenESFSFile();
        } catch (const EOpenInAnotherProgram&) {
            EraseFrom(DatabaseList, &Database);
            NoteDatabasePassword();
            throw; // the program shows it: not a wrong password nor a damaged file
        } catch (...) {
            // The component's open finds no store and reports it; its password
            // stays for the volume it may create next.
            FPasswordForCreate = GetDatabasePassword();
            // The password had to be read before this line: with the component gone the list is
            // empty, and the next call notes an empty password.
            EraseFrom(DatabaseList, &Database);
            NoteDatabasePassword();
            return;
        }
        FPasswordForCreate.clear();
        // While a form is being designed the volume is opened only to see that it can be, and
        // read-only settings are not passed on.
        if (IsDesignMode()) {
            CloseESFSFile();
        } else {
            // Opening may have turned FReadOnly on through StoreOf, so the component is told. A
            // read-write component that joins a read-only database later is made read-only in the
            // same way.
            if (FReadOnly)
                Database.SetReadOnly(true);
            if (Database.ReadOnly())
                FReadOnly = true;
        }
        return;
    }
    if (std::find(DatabaseList.begin(), DatabaseList.end(), &Database) != DatabaseList.end())
        return;
    if (FReadOnly && !Database.ReadOnly() && !IsDesignMode())
        Database.SetReadOnly(true);
    // Raised before the component is listed, so a refused component leaves the list and the noted
    // password as they were.
    if (Database.InMemory() != FInMemory)
        throw Exception(
            "TEasyDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
    DatabaseList.push_back(&Database);
    NoteDatabasePassword();
}

void TEasyDatabaseManager::DisconnectDatabase(TAttachedDatabase& Database) {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    if (std::find(DatabaseList.begin(), DatabaseList.end(), &Database) == DatabaseList.end())
        return;
    size_t i = 0;
    // Closing a dataset can take it off this list, so the loop goes by index and moves on only
    // when the entry stayed. With A, B and C listed, closing A puts B at index 0 and i remains 0;
    // if A stays listed, i becomes 1 and the loop still ends.
    while (i < DataSetList.size()) {
        TAttachedDataset* ds = DataSetList[i];
        if (ds->Database() == &Database && ds->Active()) {
            ds->SetActive(false);
            // Closing detaches the dataset; one that stays is passed over.
            if (i < DataSetList.size() && DataSetList[i] == ds)
                ++i;
        } else {
            ++i;
        }
    }
    // The component leaves only after its datasets are closed. While it is listed, a dataset that
    // detaches in the loop cannot make CheckToDestroy delete this manager.
    EraseFrom(DatabaseList, &Database);
    NoteDatabasePassword();
    // This may delete the manager, so no member may be touched after it.
    CheckToDestroy();
}

void TEasyDatabaseManager::ConnectDataset(TAttachedDataset& Dataset) {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    if (!IsDesignMode()) {
        if (FReadOnly)
            Dataset.SetReadOnly(true);
        // The first dataset decides between a folder and memory; the memory store stays it.
        if (!bDatabaseFile && DataSetList.empty() && !IsMemoryName(FDatabaseName)) {
            // Applies only while no dataset is attached. If the first dataset of a folder database
            // is in memory, the default mode becomes fsmInMemory, and a second dataset with the
            // other setting no longer changes it.
            FInMemory = Dataset.InMemory();
            DefaultFileStoreMode = FInMemory ? fsmInMemory : fsmDisk;
        }
    }
    DataSetList.push_back(&Dataset);
}

void TEasyDatabaseManager::DisconnectDataset(TAttachedDataset& Dataset) {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    // Taken off the list before it is closed, so that a nested call for the same dataset, made
    // while it closes, finds nothing and returns.
    if (!EraseFrom(DataSetList, &Dataset))
        return;
    Dataset.SetActive(false);
    CheckToDestroy();
}

// True means that this object no longer exists. It goes only when both lists are empty and it is
// still in the registry.
bool TEasyDatabaseManager::CheckToDestroy() {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    if (!DatabaseList.empty() || !DataSetList.empty() || !registered_)
        return false;
    auto& registry = DatabaseManagerRegistry();
    if (std::find(registry.begin(), registry.end(), this) == registry.end())
        return false;
    // The guard is released after the deletion; that works because the lock belongs to the
    // registry and not to this object.
    delete this;
    return true;
}

// ---- stores and table files ----

TaaFileStoreMode TEasyDatabaseManager::MapFileStoreMode(TaaFileStoreMode FileStoreMode) const {
    // The tables of a volume held in memory live in that volume.
    if (FileStoreMode == fsmInMemory && FInMemory && DefaultFileStoreMode == fsmESFS)
        FileStoreMode = fsmDefault;
    // For a volume held in memory, fsmInMemory has just become fsmDefault and so ends as fsmESFS.
    // For a folder database fsmInMemory passes through unchanged and means the separate memory
    // store.
    return FileStoreMode == fsmDefault ? DefaultFileStoreMode : FileStoreMode;
}

namespace {

// A file of a volume that has a password of its own asks for it through the
// engine's password prompt (declined while no interface is installed).
void AskVolumeFilePassword(TESingleFileSystem&, const std::string& FileName, std::string& NewPassword,
                           bool& SkipFile) {
    std::string typed;
    // A declined prompt skips the file and leaves NewPassword untouched.
    SkipFile = !EngineAskTablePassword(FileName, typed);
    if (!SkipFile)
        NewPassword = typed;
}

void InstallVolumePasswordPrompt(TAbstractPlainFileSystem* store) {
    // A null store or one of another kind gives null here, which is why StoreOf can call this
    // before it has checked its store.
    auto* volumeStore = dynamic_cast<TESFSPlainFileSystem*>(store);
    if (!volumeStore)
        return;
    // Under the store manager's lock: two managers may reach a new store at once.
    TOwnerLock<TPFSManager> lock(FileStoreManager());
    if (!volumeStore->Volume().OnPassword)
        volumeStore->Volume().OnPassword = AskVolumeFilePassword;
}

} // namespace

// Expects a mode that is already mapped, and returns null when no store can be had; callers either
// raise or treat that as nothing done.
TAbstractPlainFileSystem* TEasyDatabaseManager::StoreOf(TaaFileStoreMode MappedMode) {
    bool readOnly = FReadOnly;
    TAbstractPlainFileSystem* store = FileStoreManager().GetPFSHandle(FDatabaseName, StorePassword(),
                                                                      MappedMode, readOnly, FInMemory, dfmNormal);
    // The call gets the wanted setting and its outcome is kept, so a store that could be had only
    // for reading makes the whole manager read-only.
    FReadOnly = readOnly;
    if (MappedMode == fsmESFS)
        InstallVolumePasswordPrompt(store);
    // Applied on each request, so a store reached for the first time after SetSyncMode also gets
    // the chosen mode.
    if (store)
        store->SetSyncMode(FSyncMode);
    return store;
}

// With no store there is nothing to commit and the call does nothing. The other write-span calls
// below behave the same way, and the two journal questions answer false.
void TEasyDatabaseManager::CommitWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode) {
    if (TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode)))
        store->CommitWrites(FileName);
}

void TEasyDatabaseManager::SpillWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode) {
    if (TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode)))
        store->SpillWrites(FileName);
}

bool TEasyDatabaseManager::JournalsWrites(TaaFileStoreMode FileStoreMode) {
    TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode));
    return store && store->JournalsWrites();
}

bool TEasyDatabaseManager::JournalCoversAllTables(TaaFileStoreMode FileStoreMode) {
    TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode));
    return store && store->JournalCoversAllTables();
}

void TEasyDatabaseManager::BeginWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode) {
    if (TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode)))
        store->BeginWrites(FileName);
}

void TEasyDatabaseManager::EndWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode) {
    if (TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode)))
        store->EndWrites(FileName);
}

void TEasyDatabaseManager::AbandonWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode) {
    if (TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode)))
        store->AbandonWrites(FileName);
}

void TEasyDatabaseManager::SetSyncMode(TSyncMode Mode) {
    FSyncMode = Mode;
    // Reaches stores that are there already; one obtained later gets the mode from StoreOf.
    for (TaaFileStoreMode mode : {fsmDisk, fsmESFS})
        if (TAbstractPlainFileSystem* store = FileStoreManager().FindPFS(FDatabaseName, mode, FInMemory))
            store->SetSyncMode(Mode);
}

TAbstractPlainFileSystem* TEasyDatabaseManager::GetFileStore(TaaFileStoreMode FileStoreMode) {
    return StoreOf(MapFileStoreMode(FileStoreMode));
}

void TEasyDatabaseManager::OpenESFSFile() {
    if (!bDatabaseFile || FInMemory)
        return;
    // Turns a null store into an exception, which ConnectDatabase relies on to detach the
    // component again.
    if (!GetFileStore(fsmESFS))
        throw Exception("TEasyDatabaseManager.OpenESFSFile - the single-file database " + QuotedName(FDatabaseName) +
                        " cannot be opened: the file is missing or damaged, or the password is wrong.");
}

void TEasyDatabaseManager::CloseESFSFile() {
    // The registry test has to precede FileStoreManager(), which raises once the stores are freed.
    // It matters for a manager destroyed after shut-down.
    if (!bDatabaseFile || FInMemory || !ManagerRegistriesReady())
        return;
    FileStoreManager().ClosePhysESFS(FDatabaseName, false);
}

TAbstractFile* TEasyDatabaseManager::OpenFile(const std::string& FileName, TaaFileStoreMode FileStoreMode,
                                              bool bCreateFile, bool bExclusive, bool bReadOnly) {
    const TaaFileStoreMode mode = MapFileStoreMode(FileStoreMode);
    TAbstractPlainFileSystem* store = StoreOf(mode);
    if (!store)
        throw Exception("TEasyDatabaseManager.OpenFile - no file store for " + QuotedName(FileName) + " in database " +
                        QuotedName(FDatabaseName) + ".");
    const bool fromOwnStore = DefaultFileStoreMode != fsmInMemory && DefaultFileStoreMode != fsmDefault;
    // Loads a table into memory only if it is not being created, the database has a store of its
    // own on disk or in a volume, and memory does not hold the file open yet. A second open
    // therefore gets the file already in memory, with its changes, instead of a fresh copy.
    if (mode == fsmInMemory && !bCreateFile && fromOwnStore && !store->GetOpenFile(FileName))
        return LoadIntoMemory(*store, FileName, bExclusive, bReadOnly);
    return store->OpenFile(FileName, bCreateFile, bExclusive, bReadOnly);
}

// The first open of a table in memory copies its file from the database's own store.
TAbstractFile* TEasyDatabaseManager::LoadIntoMemory(TAbstractPlainFileSystem& Memory, const std::string& FileName,
                                                    bool bExclusive, bool bReadOnly) {
    // The default mode needs no mapping, since OpenFile comes here only when it is neither memory
    // nor fsmDefault.
    TAbstractPlainFileSystem* own = StoreOf(DefaultFileStoreMode);
    if (!own)
        throw Exception("TEasyDatabaseManager.OpenFile - no file store for " + QuotedName(FileName) + " in database " +
                        QuotedName(FDatabaseName) + ".");
    TAbstractFile* source = own->OpenFile(FileName, false, false, true);
    TAbstractFile* target = nullptr;
    try {
        target = Memory.OpenFile(FileName, true, bExclusive, bReadOnly);
        target->CopyFrom(*source, 0);
        target->SetPosition(0);
    } catch (...) {
        // The source is closed on this path as well as on the normal one. The target is still null
        // if creating it was what failed, and then there is nothing to delete.
        own->CloseFile(source);
        if (target)
            Memory.DeleteFile(FileName); // no half-loaded copy stays behind
        throw;
    }
    own->CloseFile(source);
    return target;
}

void TEasyDatabaseManager::CloseFile(TAbstractFile* File) {
    // The file knows the store that opened it, so no mode is needed and a file from any store can
    // be passed.
    if (File)
        File->PFSHandle()->CloseFile(File);
}

bool TEasyDatabaseManager::aaFileExists(const std::string& FileName, TaaFileStoreMode FileStoreMode) {
    TAbstractPlainFileSystem* store = StoreOf(FileStoreMode == fsmDefault ? DefaultFileStoreMode : FileStoreMode);
    return store && store->FileExists(FileName);
}

bool TEasyDatabaseManager::aaDeleteFile(const std::string& FileName, TaaFileStoreMode FileStoreMode) {
    TAbstractPlainFileSystem* store = GetFileStore(FileStoreMode);
    return store && store->DeleteFile(FileName);
}

bool TEasyDatabaseManager::aaRenameFile(const std::string& OldFileName, const std::string& NewFileName,
                                        TaaFileStoreMode FileStoreMode) {
    TAbstractPlainFileSystem* store = GetFileStore(FileStoreMode);
    return store && store->RenameFile(OldFileName, NewFileName);
}

bool TEasyDatabaseManager::aaRenameFiles(const std::vector<std::pair<std::string, std::string>>& Names,
                                         TaaFileStoreMode FileStoreMode) {
    TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode));
    // The names go to the store in one call and in the caller's order, so that it can treat them
    // as one step. RenameTable and DeleteTable put the record file first for that reason.
    return store && store->RenameFiles(Names);
}

bool TEasyDatabaseManager::aaDeleteFiles(const std::vector<std::string>& Names, TaaFileStoreMode FileStoreMode) {
    TAbstractPlainFileSystem* store = StoreOf(MapFileStoreMode(FileStoreMode));
    return store && store->DeleteFiles(Names);
}

bool TEasyDatabaseManager::aaCopyFile(const std::string& OldFileName, const std::string& NewFileName,
                                      TaaFileStoreMode FileStoreMode, const std::string& NewDatabaseName) {
    // Kept in a local until the copy is done, because it may own the manager that was made for the
    // target.
    const TCopyDestination destination = CopyDestination(NewDatabaseName, FileStoreMode);
    return CopyFileInto(OldFileName, NewFileName, FileStoreMode, destination.Store);
}

TEasyDatabaseManager::TCopyDestination TEasyDatabaseManager::CopyDestination(const std::string& NewDatabaseName,
                                                                           TaaFileStoreMode FileStoreMode) {
    TCopyDestination destination;
    // An empty name means a copy within this database. That path takes no registry lock.
    if (NewDatabaseName.empty()) {
        destination.Store = StoreOf(MapFileStoreMode(FileStoreMode));
        return destination;
    }
    // The target database as a manager serves it: a registered one of that name, or
    // one made for the copy.
    std::string targetName;
    TaaFileStoreMode targetMode;
    bool targetInMemory = false;
    {
        TLockSectionGuard guard(DatabaseManagerRegistryLock());
        const std::string key = IsMemoryName(NewDatabaseName) ? NewDatabaseName : CanonicalDatabasePath(NewDatabaseName);
        const auto& registry = DatabaseManagerRegistry();
        // Searched from the back, so the manager registered last wins when several answer to the
        // name.
        auto found = std::find_if(registry.rbegin(), registry.rend(),
                                  [&](const TEasyDatabaseManager* m) { return m->HasDatabaseName(key); });
        const TEasyDatabaseManager* target = nullptr;
        if (found != registry.rend())
            target = *found;
        else if (!IsMemoryName(NewDatabaseName)) {
            // The new manager enters the registry in its constructor, under the lock already held
            // here. That can move the registry's array, so the iterator found is not used after
            // this point.
            destination.Made = std::make_unique<TEasyDatabaseManager>(NewDatabaseName);
            target = destination.Made.get();
        }
        // The values are copied out under the lock, because a manager that was found may be
        // deleted by its last detach once the lock is released.
        targetName = target ? target->FDatabaseName : NewDatabaseName;
        targetMode = target ? target->DefaultFileStoreMode : fsmInMemory;
        targetInMemory = target && target->FInMemory;
    }
    // A local copy, so that what the target store reports does not alter this database's own
    // read-only state.
    bool readOnly = FReadOnly;
    destination.Store = FileStoreManager().GetPFSHandle(targetName, StorePassword(), targetMode, readOnly,
                                                        targetInMemory, dfmNormal);
    return destination;
}

bool TEasyDatabaseManager::CopyFileInto(const std::string& OldFileName, const std::string& NewFileName,
                                        TaaFileStoreMode FileStoreMode, TAbstractPlainFileSystem* Destination) {
    TAbstractPlainFileSystem* source = StoreOf(MapFileStoreMode(FileStoreMode));
    if (!source || !Destination)
        return false;
    Destination->ReplaceFileFrom(*source, OldFileName, NewFileName, "TEasyDatabaseManager.aaCopyFile");
    return true;
}

void TEasyDatabaseManager::SaveFile(const std::string& FileName) {
    TAbstractPlainFileSystem* source = StoreOf(fsmInMemory);
    TAbstractPlainFileSystem* target = StoreOf(DefaultFileStoreMode);
    // A database whose default store is memory has nowhere else to save to, and raises here
    // instead of replacing a file with itself.
    if (!source || !target || source == target)
        throw Exception("TEasyDatabaseManager.SaveFile - no store to save " + QuotedName(FileName) + " into.");
    target->ReplaceFileFrom(*source, FileName, FileName, "TEasyDatabaseManager.SaveFile");
}

void TEasyDatabaseManager::GetNonTempTablesList(std::vector<std::string>& List) {
    if (TAbstractPlainFileSystem* store = GetFileStore(DefaultFileStoreMode))
        store->GetFilesListByExt(".dat", List);
    // In the designer the volume is not kept open between two listings.
    if (IsDesignMode())
        CloseESFSFile();
}

// ---- whole databases ----

void TEasyDatabaseManager::RefuseWhileDatasetsConnected(const char* Operation) const {
    if (!DataSetList.empty())
        throw Exception(std::string("TEasyDatabaseManager.") + Operation + " - Some datasets are connected.");
}

void TEasyDatabaseManager::CreateDatabase() {
    RefuseWhileDatasetsConnected("CreateDatabase");
    if (!bDatabaseFile)
        return;
    const std::string prefix = "TEasyDatabaseManager.CreateDatabase - Cannot create database file ";
    const std::string path = DiskOf()->CanonicalPath(FDatabaseName).value_or(FDatabaseName);
    // For "/data/shop" the last slash is at 5, so the first 6 characters, "/data/", are taken.
    // Without a slash, npos + 1 wraps to 0 and the folder is empty.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!DiskOf()->DirectoryExists(folder))
        throw Exception(prefix + QuotedName(FDatabaseName) + " as the directory " + QuotedName(folder) + " does not exist");
    // A component that asked for a missing volume is no longer attached: the
    // volume still takes its password.
    std::string password = GetDatabasePassword();
    if (password.empty())
        password = FPasswordForCreate;
    if (!FileStoreManager().CreatePhysESFS(FDatabaseName, password, FInMemory, FDatabaseFileMode))
        throw Exception(prefix + QuotedName(FDatabaseName));
    // Cleared only after success, so a failed creation can be tried again with the same password.
    FPasswordForCreate.clear();
}

void TEasyDatabaseManager::DeleteDatabase() {
    RefuseWhileDatasetsConnected("DeleteDatabase");
    // The deletion takes the volume for itself: one that stays was held open
    // elsewhere, or could not be removed, and is never passed over as deleted.
    if (bDatabaseFile && !FileStoreManager().DeletePhysESFS(FDatabaseName, FInMemory))
        throw ETblException(kNativeDatabaseOpen);
}

bool TEasyDatabaseManager::RenameDatabase(const std::string& NewDatabaseName) {
    RefuseWhileDatasetsConnected("RenameDatabase");
    // Stays true for a folder or memory database, where only the manager's own name changes and
    // nothing moves on disk.
    bool renamed = true;
    if (bDatabaseFile)
        renamed = FileStoreManager().RenamePhysESFS(FDatabaseName, FInMemory, NewDatabaseName);
    if (renamed)
        FDatabaseName = bDatabaseFile ? CanonicalDatabasePath(NewDatabaseName) : NewDatabaseName;
    return renamed;
}

bool TEasyDatabaseManager::CopyDatabase(const std::string& NewDatabaseName) {
    // Works on a copy of the list, so the loop holds even if a flush attaches or detaches a
    // dataset. Read-only datasets are skipped, and for a database that is not a volume the flush
    // is all that happens.
    const std::vector<TAttachedDataset*> datasets = DataSetList;
    for (TAttachedDataset* ds : datasets)
        if (!ds->ReadOnly())
            ds->FlushTable();
    if (!bDatabaseFile)
        return true;
    return FileStoreManager().CopyPhysESFS(FDatabaseName, FInMemory, NewDatabaseName);
}

bool TEasyDatabaseManager::GetExists() {
    if (bDatabaseFile) {
        // A volume held in memory has no file to look for, so it exists if its store can be had.
        // One on disk is checked by its file alone, without being opened.
        if (FInMemory)
            return GetFileStore(fsmESFS) != nullptr;
        return DiskOf()->FileExists(FDatabaseName);
    }
    return FInMemory || DiskOf()->DirectoryExists(FDatabaseName);
}

void TEasyDatabaseManager::SetInMemory(bool Value) {
    // The volume moves between disk and memory with its tables.
    auto* volumeStore = bDatabaseFile ? dynamic_cast<TESFSPlainFileSystem*>(GetFileStore(fsmESFS)) : nullptr;
    // The store is fetched and switched while FInMemory still has the old value, because StoreOf
    // passes that flag when it asks for the store. Without a volume store only the flag changes.
    if (volumeStore)
        volumeStore->SetInMemory(Value);
    FInMemory = Value;
}

} // namespace zam
