/*
 * Keeps the table engine's process-wide state in one function-local static and hands it out
 * through accessors that raise until start-up has filled it. StartTableEngineRegistries makes the
 * locks, the lists and the file-store manager, and StopTableEngineRegistries empties and frees
 * them in an order that the managers' destructors depend on. TTableEngineScope wraps both around
 * the foundation units. The table-manager list also has a small mutex of its own, so that
 * DataManagersWhere can read it without the registry lock.
 */
#include "engine/table/manager/EasyDataManagerRegistry.h"

#include "engine/storage/base/NativeErrors.h"
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/startup/EngineStartup.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDatabaseManager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace zam {

namespace {

// One of each per process, owned here; the managers listed are owned by themselves.
struct TRegistries {
    TLockSectionPtr databaseLock;
    TLockSectionPtr dataLock;
    std::unique_ptr<std::vector<TEasyDatabaseManager*>> databaseManagers;
    std::unique_ptr<std::vector<TEasyDataManager*>> dataManagers;
    std::mutex dataManagersChange; // a leaf: nothing is locked under it
    std::unique_ptr<TPFSManager> fileStores;
    std::atomic<bool> designMode{false};
};

// Built on the first call, so code that runs during static initialisation still finds a
// constructed object; its pointers stay null until the start-up steps run.
TRegistries& Registries() {
    static TRegistries registries;
    return registries;
}

[[noreturn]] void NotInitialized() { throw ETblException(kNativeEngineNotInitialized); }

// Each value is made once per start-up.
void RequireAbsent(bool absent, const char* what) {
    if (!absent)
        throw Exception(std::string("CreateManagerRegistries - ") + what + " already exists.");
}

} // namespace

void CreateManagerRegistryLocks() {
    TRegistries& r = Registries();
    // One surviving lock of the two is enough to raise, and that happens before either is
    // replaced, so a lock somebody holds is not swapped under them.
    RequireAbsent(!r.databaseLock && !r.dataLock, "a registry lock");
    r.databaseLock = MakeLockSection();
    r.dataLock = MakeLockSection();
    SetLockSectionRank(r.databaseLock.get(), lrRegistry);
    SetLockSectionRank(r.dataLock.get(), lrRegistry);
}

void CreateManagerRegistryLists() {
    TRegistries& r = Registries();
    RequireAbsent(!r.databaseManagers && !r.dataManagers, "a registry list");
    r.databaseManagers = std::make_unique<std::vector<TEasyDatabaseManager*>>();
    r.dataManagers = std::make_unique<std::vector<TEasyDataManager*>>();
}

void CreateFileStoreManager() {
    TRegistries& r = Registries();
    RequireAbsent(!r.fileStores, "the file-store manager");
    r.fileStores = std::make_unique<TPFSManager>();
    r.fileStores->SetVolumeStoreProvider(MakeVolumeStoreProvider());
}

void FreeRegisteredDataManagers() {
    TRegistries& r = Registries();
    // Each destructor takes itself off the list.
    while (r.dataManagers && !r.dataManagers->empty())
        TEasyDataManager::Free(r.dataManagers->front());
}

// The loop ends only because ~TEasyDatabaseManager erases its own entry, which it does only while
// ManagerRegistriesReady() is true. Both locks and both lists must therefore still exist here.
void FreeRegisteredDatabaseManagers() {
    TRegistries& r = Registries();
    while (r.databaseManagers && !r.databaseManagers->empty())
        delete r.databaseManagers->front();
}

void FreeDatabaseManagerRegistryList() { Registries().databaseManagers.reset(); }

void FreeManagerRegistryLocks() {
    TRegistries& r = Registries();
    r.databaseLock.reset();
    r.dataLock.reset();
}

void FreeDataManagerRegistryList() { Registries().dataManagers.reset(); }

void FreeFileStoreManager() { Registries().fileStores.reset(); }

void StartTableEngineRegistries() {
    CreateManagerRegistryLocks();
    ClearDesignMode();
    CreateManagerRegistryLists();
    CreateFileStoreManager();
}

void StopTableEngineRegistries() {
    // Table managers go first because they reach their files through a database manager. The file
    // stores go last, since a database manager's destructor closes its volume through them.
    FreeRegisteredDataManagers();
    FreeRegisteredDatabaseManagers();
    FreeDatabaseManagerRegistryList();
    FreeManagerRegistryLocks();
    FreeDataManagerRegistryList();
    FreeFileStoreManager();
}

TTableEngineScope::TTableEngineScope() {
    FoundationStartup();
    try {
        StartTableEngineRegistries();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the foundation has to be shut down
        // here.
        FoundationShutdown();
        throw;
    }
}

TTableEngineScope::~TTableEngineScope() {
    StopTableEngineRegistries();
    FoundationShutdown();
}

// Turns false as soon as the first list is freed at shut-down. The file-store manager is not part
// of the answer.
bool ManagerRegistriesReady() {
    const TRegistries& r = Registries();
    return r.databaseLock && r.dataLock && r.databaseManagers && r.dataManagers;
}

TLockSection* DatabaseManagerRegistryLock() {
    if (!Registries().databaseLock)
        NotInitialized();
    return Registries().databaseLock.get();
}

TLockSection* DataManagerRegistryLock() {
    if (!Registries().dataLock)
        NotInitialized();
    return Registries().dataLock.get();
}

std::vector<TEasyDatabaseManager*>& DatabaseManagerRegistry() {
    if (!Registries().databaseManagers)
        NotInitialized();
    return *Registries().databaseManagers;
}

std::vector<TEasyDataManager*>& DataManagerRegistry() {
    if (!Registries().dataManagers)
        NotInitialized();
    return *Registries().dataManagers;
}

void AddToDataManagerRegistry(TEasyDataManager* Manager) {
    std::vector<TEasyDataManager*>& list = DataManagerRegistry();
    // The caller's registry lock does not keep out DataManagersWhere, which takes this mutex
    // alone; push_back may move the array it is walking.
    std::lock_guard<std::mutex> change(Registries().dataManagersChange);
    list.push_back(Manager);
}

void RemoveFromDataManagerRegistry(TEasyDataManager* Manager) {
    std::vector<TEasyDataManager*>& list = DataManagerRegistry();
    std::lock_guard<std::mutex> change(Registries().dataManagersChange);
    // Takes out every entry equal to Manager; a manager that is not listed changes nothing.
    list.erase(std::remove(list.begin(), list.end(), Manager), list.end());
}

std::vector<TEasyDataManager*> DataManagersWhere(const std::function<bool(const TEasyDataManager&)>& Wanted) {
    const std::vector<TEasyDataManager*>& list = DataManagerRegistry();
    // Held while Wanted runs. The mutex is not re-entrant, so a Wanted that adds or removes a
    // manager would block on it.
    std::lock_guard<std::mutex> change(Registries().dataManagersChange);
    std::vector<TEasyDataManager*> picked;
    for (TEasyDataManager* m : list)
        if (Wanted(*m))
            picked.push_back(m);
    return picked;
}

TPFSManager& FileStoreManager() {
    if (!Registries().fileStores)
        NotInitialized();
    return *Registries().fileStores;
}

// The flag is atomic, so it can be read and set without a registry lock, and it works before
// start-up too.
bool IsDesignMode() { return Registries().designMode.load(); }
void SetDesignMode() { Registries().designMode.store(true); }
void ClearDesignMode() { Registries().designMode.store(false); }

} // namespace zam
