/*
 * Keeps the process-wide session pointers and finds or makes the managers that datasets share.
 * Start-up sets the session list and default session, and shut-down clears them; the session
 * manager functions work apart from that, guarded by their own initialised flag. Both manager
 * look-ups search a registry and, if nothing matches, create the manager under the same lock, so
 * two threads asking for one table cannot each make their own.
 */
#include "engine/dataset/EngineRegistries.h"

#include "engine/dataset/Session.h"
#include "platform/AsciiText.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/LockSection.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <atomic>

namespace zam {

namespace {

// Set and cleared by the unit's start-up and shut-down only.
TEasySessionList* sessionList = nullptr;
// Borrowed, like the list above: the start-up unit owns the list, and freeing the list's sessions
// frees this one.
TEasySession* defaultSession = nullptr;
// Changed by the sessions inside the engine-wide lock.
bool engineInitialized = false;
// Does not own its target, which is either the default manager below or one passed to
// SetCurrentSessionManager.
TEasySessionManager* currentSessionManager = nullptr;
std::unique_ptr<TEasySessionManager> defaultSessionManager;

} // namespace

TEasySessionList& SessionList() {
    if (!sessionList)
        throw ETblException(kNativeEngineNotInitialized);
    return *sessionList;
}

// Gives nullptr before start-up and after shut-down, where SessionList() throws.
TEasySession* GetDefaultSession() { return defaultSession; }

// Start-up calls this twice: first with the list and nullptr, so that SessionList() already works
// while the default session is constructed, then with that session.
void SetSessionGlobals(TEasySessionList* List, TEasySession* DefaultSession) {
    sessionList = List;
    defaultSession = DefaultSession;
}

void CreateDefaultSessionManager() {
    // Calls are not counted: repeated ones do nothing, and a single FreeDefaultSessionManager
    // undoes them all.
    if (engineInitialized)
        return;
    engineInitialized = true;
    defaultSessionManager = std::make_unique<TEasySessionManager>();
    currentSessionManager = defaultSessionManager.get();
}

void FreeDefaultSessionManager() {
    if (!engineInitialized)
        return;
    engineInitialized = false;
    if (currentSessionManager == defaultSessionManager.get())
        currentSessionManager = nullptr; // never left pointing at freed memory
    defaultSessionManager.reset();
}

TEasySessionManager* GetCurrentSessionManager() {
    if (!engineInitialized)
        throw ETblException(kNativeEngineNotInitialized);
    // Can be nullptr even while the flag is set, for instance after the current manager was freed
    // by FreeSessionManager.
    return currentSessionManager;
}

void SetCurrentSessionManager(TEasySessionManager* Manager) { currentSessionManager = Manager; }

void CreateSessionManager(std::unique_ptr<TEasySessionManager>& Manager) {
    Manager = std::make_unique<TEasySessionManager>();
}

void FreeSessionManager(std::unique_ptr<TEasySessionManager>& Manager) {
    // Compared before the reset, while the address is still valid. The default manager does not
    // step in; another has to be set.
    if (Manager && currentSessionManager == Manager.get())
        currentSessionManager = nullptr;
    Manager.reset();
}

// UTF-8 trail bytes are never ASCII, so no character can hide a separator.
bool IsDatabasePath(const std::string& Name) {
    return Name.empty() || Name.find_first_of(":\\/") != std::string::npos;
}

TEasyDatabaseManager* aaGetDatabaseManager(TAttachedDatabase& Database) {
    return aaGetDatabaseManager(Database, Database.SessionHandle());
}

TEasyDatabaseManager* aaGetDatabaseManager(TAttachedDatabase& Database, TEasySessionManager* Session) {
    TLockSectionGuard guard(DatabaseManagerRegistryLock());
    // The directory decides when there is one, then the name MEMORY in any ASCII case, then the
    // file name. MEMORY keeps the spelling given, while paths are made canonical so that they can
    // be compared.
    std::string key;
    if (!Database.Directory().empty())
        key = CanonicalDatabasePath(Database.Directory());
    else if (UpperAscii(Database.DatabaseName()) == "MEMORY")
        key = Database.DatabaseName();
    else
        key = CanonicalDatabasePath(Database.DatabaseFileName());
    // An empty key is not looked up, so such a component gets a new manager.
    if (!key.empty()) {
        const auto& registry = DatabaseManagerRegistry();
        for (auto it = registry.rbegin(); it != registry.rend(); ++it)
            if ((*it)->HasDatabaseName(key))
                return *it;
    }
    return new TEasyDatabaseManager(Database, Session);
}

TEasyDataManager* aaGetDataManager(const std::string& TableName, TEasyDatabaseManager* DBManager) {
    TLockSectionGuard guard(DataManagerRegistryLock());
    if (!DBManager)
        throw Exception("aaGetDataManager - nil pointer to DatabaseManager.");
    const auto& registry = DataManagerRegistry();
    // Searched from the end, so a later entry wins. "Orders" and "ORDERS" share a manager within
    // one database, but the database names must be exactly equal.
    for (auto it = registry.rbegin(); it != registry.rend(); ++it)
        if (SameTextAscii((*it)->FTableName, TableName) &&
            (*it)->DBMHandle->FDatabaseName == DBManager->FDatabaseName)
            return *it;
    return new TEasyDataManager(TableName, DBManager);
}

TAttachedDatabase* FindDatabaseByName(const std::string& Name, const std::vector<TAttachedDatabase*>& List) {
    if (Name.empty())
        return nullptr;
    // List order decides, not the kind of match: an earlier component whose file name fits wins
    // over a later one whose DatabaseName fits.
    for (TAttachedDatabase* db : List)
        if (!db->Temporary() &&
            (SameTextAscii(db->DatabaseName(), Name) || SameTextAscii(db->DatabaseFileName(), Name)))
            return db;
    return nullptr;
}

int FindIndexDefByFields(const std::vector<TIndexDefFields>& IndexDefs, const std::string& Fields,
                         const std::string& DescFields, const std::string& CaseInsFields) {
    for (size_t i = 0; i < IndexDefs.size(); ++i) {
        const TIndexDefFields& def = IndexDefs[i];
        // All three lists must agree, so a definition on "City" with "City" descending is not
        // found when DescFields is passed empty.
        if (SameTextAscii(def.Fields, Fields) && SameTextAscii(def.DescFields, DescFields) &&
            SameTextAscii(def.CaseInsFields, CaseInsFields))
            return int(i);
    }
    return -1;
}

} // namespace zam
