#include "engine/storage/stores/PFSManager.h"

#include "platform/AsciiText.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace zam {

TPFSManager::TPFSManager(std::shared_ptr<TDiskIO> DiskIO) : FDiskIO(std::move(DiskIO)) {}

TPFSManager::~TPFSManager() {
    for (auto& store : PFSList)
        store.reset();
    PFSList.clear();
}

void TPFSManager::LockSection() { FLock.Enter(); }

void TPFSManager::UnlockSection() { FLock.Leave(); }

void TPFSManager::SetVolumeStoreProvider(std::unique_ptr<TVolumeStoreProvider> Provider) {
    TGuard guard(*this);
    FVolumeStores = std::move(Provider);
}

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

bool TPFSManager::SameStoreName(const std::string& Registered, const std::string& Asked,
                                TaaFileStoreMode FileStoreMode) {
    if (FileStoreMode == fsmInMemory)
        return SameTextAscii(Registered, Asked);
    if (Registered == Asked)
        return true;
    auto a = FDiskIO->Identity(Registered);
    auto b = a ? FDiskIO->Identity(Asked) : std::nullopt;
    return a && b && *a == *b;
}

TAbstractPlainFileSystem* TPFSManager::FindPFS(const std::string& DatabaseName, TaaFileStoreMode FileStoreMode,
                                               bool /*ESFSInMemory*/) {
    TGuard guard(*this);
    for (auto it = PFSList.rbegin(); it != PFSList.rend(); ++it)
        if ((*it)->FileStoreMode() == FileStoreMode && SameStoreName((*it)->DatabaseName(), DatabaseName, FileStoreMode))
            return it->get();
    return nullptr;
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& DatabaseName, const std::string& Password,
                                                    TaaFileStoreMode FileStoreMode, bool& ESFSReadOnly,
                                                    bool ESFSInMemory, TDatabaseFileMode DatabaseFileMode) {
    TGuard guard(*this);
    if (TAbstractPlainFileSystem* found = FindPFS(DatabaseName, FileStoreMode, ESFSInMemory)) {
        if (FileStoreMode == fsmESFS && FVolumeStores)
            ESFSReadOnly = FVolumeStores->StoreReadOnly(*found);
        return found;
    }
    try {
        std::unique_ptr<TAbstractPlainFileSystem> store =
            MakeStore(DatabaseName, Password, FileStoreMode, ESFSReadOnly, ESFSInMemory, DatabaseFileMode);
        if (!store)
            return nullptr;
        PFSList.push_back(std::move(store));
        return PFSList.back().get();
    } catch (...) {
        return nullptr; // the caller reports a missing store in its own words
    }
}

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
        if (!ESFSReadOnly)
            ESFSReadOnly = !FDiskIO->ProbeWritable(DatabaseName);
        return FVolumeStores->CreateStore(DatabaseName, Password, DatabaseFileMode, ESFSReadOnly, ESFSInMemory,
                                          false);
    default:
        throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    }
}

void TPFSManager::ClosePhysESFS(const std::string& DatabaseName, bool InMemory) {
    TGuard guard(*this);
    TAbstractPlainFileSystem* store = FindPFS(DatabaseName, fsmESFS, InMemory);
    if (!store)
        return;
    auto it = std::find_if(PFSList.begin(), PFSList.end(), [store](const auto& p) { return p.get() == store; });
    std::unique_ptr<TAbstractPlainFileSystem> closing = std::move(*it);
    PFSList.erase(it); // off the list before its files and volume are released
}

bool TPFSManager::CreatePhysESFS(const std::string& DatabaseName, const std::string& Password, bool InMemory,
                                 TDatabaseFileMode DatabaseFileMode) {
    TGuard guard(*this);
    ClosePhysESFS(DatabaseName, InMemory);
    if (!FVolumeStores)
        return false;
    try {
        PFSList.push_back(FVolumeStores->CreateStore(DatabaseName, Password, DatabaseFileMode, false, InMemory, true));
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
    if (InMemory)
        return true;
    return FVolumeStores && FVolumeStores->DeleteVolume(DatabaseName);
}

bool TPFSManager::RenamePhysESFS(const std::string& DatabaseName, bool InMemory, const std::string& NewDatabaseName) {
    TGuard guard(*this);
    if (InMemory)
        throw Exception("TPFSManager.RenamePhysESFS - Cannot rename in-memory database.");
    ClosePhysESFS(DatabaseName, false);
    return FVolumeStores && FVolumeStores->RenameVolume(DatabaseName, NewDatabaseName);
}

bool TPFSManager::CopyPhysESFS(const std::string& DatabaseName, bool InMemory, const std::string& NewDatabaseName) {
    TGuard guard(*this);
    TAbstractPlainFileSystem* store = FindPFS(DatabaseName, fsmESFS, InMemory);
    if (!store || !FVolumeStores)
        return false;
    // Saving a volume over its own file would destroy it while it is read.
    if (SameStoreName(store->DatabaseName(), NewDatabaseName, fsmESFS))
        return false;
    FVolumeStores->SaveToFile(*store, NewDatabaseName);
    return true;
}

} // namespace zam
