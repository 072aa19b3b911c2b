// The process-wide values through which the table engine finds its managers: the
// registry of database managers and the registry of table managers (each with its
// own re-entrant lock), the one file-store manager of the process, and the
// design-time flag. The engine's unit start-up makes them and its shut-down frees
// them, step by step in its fixed order; the managers register themselves.
#pragma once

#include "engine/storage/base/LockSection.h"

#include <functional>
#include <vector>

namespace zam {

class TEasyDatabaseManager;
class TEasyDataManager;
class TPFSManager;

// Start-up steps (each raises when its value already exists).
void CreateManagerRegistryLocks();   // database-manager lock, then table-manager lock
void CreateManagerRegistryLists();   // database-manager list, then table-manager list
void CreateFileStoreManager();

// Shut-down steps, in the order the unit runs them.
void FreeRegisteredDataManagers();      // the first entry until the registry is empty
void FreeRegisteredDatabaseManagers();  // the same
void FreeDatabaseManagerRegistryList();
void FreeManagerRegistryLocks();
void FreeDataManagerRegistryList();
void FreeFileStoreManager();            // frees every store still registered

// The table engine's share of the engine's start-up, all steps in their order:
// registry locks, design flag cleared, registry lists, file-store manager.
void StartTableEngineRegistries();
// Its share of the shut-down: managers freed, then lists, locks and the file stores.
void StopTableEngineRegistries();

// Foundation units and table-engine registries made for a scope and freed at
// its end: what a program or test that uses the table engine without sessions needs.
class TTableEngineScope {
public:
    TTableEngineScope();
    ~TTableEngineScope();
    TTableEngineScope(const TTableEngineScope&) = delete;
    TTableEngineScope& operator=(const TTableEngineScope&) = delete;
};

// Whether the registries (locks and lists) exist.
bool ManagerRegistriesReady();

// The values; each raises "EasyTable Engine is not initialized" (1077) when the
// unit has not made it.
TLockSection* DatabaseManagerRegistryLock();
TLockSection* DataManagerRegistryLock();
std::vector<TEasyDatabaseManager*>& DatabaseManagerRegistry();
std::vector<TEasyDataManager*>& DataManagerRegistry();
// The table-manager list changes only under the registry lock and the list's own small
// lock together, so either alone reads it. These two change it; the caller holds the
// registry lock.
void AddToDataManagerRegistry(TEasyDataManager* Manager);
void RemoveFromDataManagerRegistry(TEasyDataManager* Manager);
// The managers of the list that Wanted picks, read under the list's own lock alone (a
// manager leaves the list before it is freed): for a table manager, which holds its lock
// and so must not reach for the registry lock (TLockRank). Wanted must lock nothing.
std::vector<TEasyDataManager*> DataManagersWhere(const std::function<bool(const TEasyDataManager&)>& Wanted);
TPFSManager& FileStoreManager();

// The design-time flag: cleared by start-up, set (never back) by a component
// created on an owner that a form designer is editing.
bool IsDesignMode();
void SetDesignMode();
void ClearDesignMode();

} // namespace zam
