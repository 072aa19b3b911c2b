/*
 * Keeps the list of open file stores and hands out plain pointers to them while owning the stores
 * itself. A request goes to FindPFS first, where SameStore compares names and then files; on a
 * miss, MakeStore builds a store for the mode and Register appends it with the file its name names
 * now. The volume operations take the store off the list before the provider touches the volume's
 * files, except for copying, which needs the open store. The operations on the list hold one
 * re-entrant lock, so a search and the change that follows it are one step to other threads.
 */
#include "engine/storage/stores/PFSManager.h"
#include "engine/storage/io/PlainFileSystemIO.h"

#include "platform/AsciiText.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace zam {

TPFSManager::TPFSManager(std::shared_ptr<TDiskIO> DiskIO) : FDiskIO(std::move(DiskIO)) {}

TPFSManager::~TPFSManager() {
    // Stores are freed here, not left to member destruction: members go in reverse order of
    // declaration, so the provider, the disk I/O and the lock would otherwise be gone before the
    // stores.
    for (auto& registered : PFSList)
        registered.Store.reset();
    PFSList.clear();
}

void TPFSManager::LockSection() { FLock.Enter(); }

void TPFSManager::UnlockSection() { FLock.Leave(); }

void TPFSManager::SetVolumeStoreProvider(std::unique_ptr<TVolumeStoreProvider> Provider) {
    TGuard guard(*this);
    FVolumeStores = std::move(Provider);
}

// Stores made earlier hold their own shared reference, so they go on working with the former disk
// I/O.
void TPFSManager::SetDiskIO(std::shared_ptr<TDiskIO> DiskIO) {
    TGuard guard(*this);
    FDiskIO = std::move(DiskIO);
}

std::shared_ptr<TDiskIO> TPFSManager::DiskIO() {
    TGuard guard(*this);
    return FDiskIO;
}

size_t TPFSManager::StoreCount() {
    TGuard guard(*this);
    return PFSList.size();
}

bool TPFSManager::NameOneFile(const std::string& First, const std::string& Second) {
    if (First == Second)
        return true;
    auto a = FDiskIO->Identity(First);
    // The second name is looked up only when the first names a file. Two different names that both
    // name nothing are not one file, hence the test of both before comparing.
    auto b = a ? FDiskIO->Identity(Second) : std::nullopt;
    return a && b && *a == *b;
}

// The asked name's file, asked of the disk once a search needs it.
class TPFSManager::TAskedFile {
public:
    // Keeps references only, so the disk I/O and the name must outlive it; FindPFS has both for
    // the whole search.
    TAskedFile(TDiskIO& DiskIO, const std::string& Name) : FDiskIO(DiskIO), FName(Name) {}
    // nullptr when the name names no file.
    const TFileIdentity* File() {
        if (!FAsked) {
            // Set before the lookup, so that a name without a file is also asked only once.
            FAsked = true;
            if (std::optional<TFileIdentity> file = FDiskIO.Identity(FName)) {
                FFile = *file;
                FExists = true;
            }
        }
        return FExists ? &FFile : nullptr;
    }

private:
    TDiskIO& FDiskIO;
    const std::string& FName;
    TFileIdentity FFile;
    bool FExists = false;
    bool FAsked = false;
};

// Decides from cheap to costly: the names, then the remembered file, then a fresh look at the
// disk. May update File and Gone of the entry on the way, so it needs the lock.
bool TPFSManager::SameStore(TRegisteredStore& Registered, const std::string& Asked, TAskedFile& AskedFile) {
    const std::string& name = Registered.Store->DatabaseName();
    if (Registered.Store->FileStoreMode() == fsmInMemory)
        return SameTextAscii(name, Asked);
    // Comes before the Gone test, which is how a store whose folder is gone is still found by its
    // own name.
    if (name == Asked)
        return true;
    const TFileIdentity* asked = AskedFile.File();
    // Settles most entries without a disk call for each. If the asked name is file X and the entry
    // was last seen as file Y, it is refused here; an entry with no file seen yet passes on to the
    // fresh look.
    if (!asked || Registered.Gone || (Registered.File && *Registered.File != *asked))
        return false;
    // The same file as when last looked at, or a name that named none then: look
    // again, as the folder may be gone (its file number given to another) or made
    // since. A name found gone is found by itself only from then on, so searches
    // do not look at the folders of stores long closed again and again.
    const std::optional<TFileIdentity> now = FDiskIO->Identity(name);
    if (!now) {
        // Only a name that once named a file becomes Gone. One that never did stays open to later
        // looks, since its folder may still be made.
        Registered.Gone = Registered.File.has_value();
        return false;
    }
    Registered.File = now;
    return *now == *asked;
}

// Takes ownership and appends, so PFSList.back() is the new store. Memory stores have no file to
// ask for and keep File empty, as does a store whose folder does not exist yet.
void TPFSManager::Register(std::unique_ptr<TAbstractPlainFileSystem> Store) {
    std::optional<TFileIdentity> file;
    if (Store->FileStoreMode() != fsmInMemory)
        file = FDiskIO->Identity(Store->DatabaseName());
    PFSList.push_back({std::move(Store), file, false});
}

TAbstractPlainFileSystem* TPFSManager::FindPFS(const std::string& DatabaseName, TaaFileStoreMode FileStoreMode,
                                               bool /*ESFSInMemory*/) {
    TGuard guard(*this);
    // One object for the whole loop, so the asked name costs at most one lookup however many
    // stores are compared.
    TAskedFile asked(*FDiskIO, DatabaseName);
    for (auto it = PFSList.rbegin(); it != PFSList.rend(); ++it)
        if (it->Store->FileStoreMode() == FileStoreMode && SameStore(*it, DatabaseName, asked))
            return it->Store.get();
    return nullptr;
}

// The returned pointer stays owned by the list. It survives growth of the vector, which moves the
// unique_ptr and not the store, but not a ClosePhysESFS of that volume.
TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& DatabaseName, const std::string& Password,
                                                    TaaFileStoreMode FileStoreMode, bool& ESFSReadOnly,
                                                    bool ESFSInMemory, TDatabaseFileMode DatabaseFileMode) {
    TGuard guard(*this);
    if (TAbstractPlainFileSystem* found = FindPFS(DatabaseName, FileStoreMode, ESFSInMemory)) {
        // A volume already open answers with its own state, replacing what the caller passed in.
        // For other modes ESFSReadOnly is left as it was.
        if (FileStoreMode == fsmESFS && FVolumeStores)
            ESFSReadOnly = FVolumeStores->StoreReadOnly(*found);
        return found;
    }
    try {
        std::unique_ptr<TAbstractPlainFileSystem> store =
            MakeStore(DatabaseName, Password, FileStoreMode, ESFSReadOnly, ESFSInMemory, DatabaseFileMode);
        if (!store)
            return nullptr;
        Register(std::move(store));
        return PFSList.back().Store.get();
    } catch (const EOpenInAnotherProgram&) {
        throw; // worth more than a missing store: the caller shows it
    } catch (...) {
        return nullptr; // the caller reports a missing store in its own words
    }
}

// Builds a store without registering it. What it raises passes through the handlers in
// GetPFSHandle, which turn a missing provider or an unknown mode into nullptr.
std::unique_ptr<TAbstractPlainFileSystem> TPFSManager::MakeStore(const std::string& DatabaseName,
                                                                 const std::string& Password,
                                                                 TaaFileStoreMode FileStoreMode, bool& ESFSReadOnly,
                                                                 bool ESFSInMemory,
                                                                 TDatabaseFileMode DatabaseFileMode) {
    switch (FileStoreMode) {
    case fsmDisk:
        return std::make_unique<TDiskPlainFileSystem>(DatabaseName, fsmDisk, FDiskIO);
    case fsmInMemory:
        return std::make_unique<TMemoryPlainFileSystem>(DatabaseName, fsmInMemory);
    case fsmTemporary:
        return std::make_unique<TTemporaryPlainFileSystem>(DatabaseName, fsmTemporary, FDiskIO);
    case fsmESFS:
        if (!FDiskIO->FileExists(DatabaseName))
            return nullptr;
        if (!FVolumeStores)
            throw Exception("TPFSManager.GetPFSHandle - Single-file volumes are not available.");
        // The probe can only tighten the request: a caller asking for read-only keeps it, and one
        // asking to write gets read-only when the file cannot be written. The result goes back
        // through the reference.
        if (!ESFSReadOnly)
            ESFSReadOnly = !FDiskIO->ProbeWritable(DatabaseName);
        return FVolumeStores->CreateStore(DatabaseName, Password, DatabaseFileMode, ESFSReadOnly, ESFSInMemory,
                                          false);
    default:
        throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    }
}

// Closing frees the store, so pointers handed out for it are invalid afterwards. A volume that is
// not registered is no error.
void TPFSManager::ClosePhysESFS(const std::string& DatabaseName, bool InMemory) {
    TGuard guard(*this);
    TAbstractPlainFileSystem* store = FindPFS(DatabaseName, fsmESFS, InMemory);
    if (!store)
        return;
    auto it = std::find_if(PFSList.begin(), PFSList.end(), [store](const auto& p) { return p.Store.get() == store; });
    // Moved out first, so erase drops an empty entry. The store itself dies at the end of the
    // function, before the guard declared above it, hence still under the lock.
    std::unique_ptr<TAbstractPlainFileSystem> closing = std::move(it->Store);
    PFSList.erase(it); // off the list before its files and volume are released
}

bool TPFSManager::CreatePhysESFS(const std::string& DatabaseName, const std::string& Password, bool InMemory,
                                 TDatabaseFileMode DatabaseFileMode) {
    TGuard guard(*this);
    // A volume still open under this name must go first, or the new one would be made beneath a
    // live store and FindPFS could meet two entries.
    ClosePhysESFS(DatabaseName, InMemory);
    if (!FVolumeStores)
        return false;
    try {
        Register(FVolumeStores->CreateStore(DatabaseName, Password, DatabaseFileMode, false, InMemory, true));
        // A volume on disk is complete once made; only an in-memory one stays registered.
        if (!InMemory)
            ClosePhysESFS(DatabaseName, InMemory);
        return true;
    } catch (...) {
        return false;
    }
}

bool TPFSManager::DeletePhysESFS(const std::string& DatabaseName, bool InMemory) {
    TGuard guard(*this);
    ClosePhysESFS(DatabaseName, InMemory);
    // An in-memory volume lives only in its store, so closing it was the whole deletion.
    if (InMemory)
        return true;
    return FVolumeStores && FVolumeStores->DeleteVolume(DatabaseName);
}

bool TPFSManager::RenamePhysESFS(const std::string& DatabaseName, bool InMemory, const std::string& NewDatabaseName) {
    TGuard guard(*this);
    if (InMemory)
        throw Exception("TPFSManager.RenamePhysESFS - Cannot rename in-memory database.");
    // Closed first, so that no open store keeps the old name while the part files move.
    ClosePhysESFS(DatabaseName, false);
    return FVolumeStores && FVolumeStores->RenameVolume(DatabaseName, NewDatabaseName);
}

bool TPFSManager::CopyPhysESFS(const std::string& DatabaseName, bool InMemory, const std::string& NewDatabaseName) {
    TGuard guard(*this);
    TAbstractPlainFileSystem* store = FindPFS(DatabaseName, fsmESFS, InMemory);
    if (!store || !FVolumeStores)
        return false;
    // Saving a volume over its own file would destroy it while it is read.
    if (NameOneFile(store->DatabaseName(), NewDatabaseName))
        return false;
    // Not caught here, unlike in CreatePhysESFS: a failed save reaches the caller as an exception,
    // while false means that no copy was tried.
    FVolumeStores->SaveToFile(*store, NewDatabaseName);
    return true;
}

} // namespace zam
