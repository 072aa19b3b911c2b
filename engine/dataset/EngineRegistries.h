// The dataset layer's process-wide values and look-ups: the session list and the
// default session, the engine's current session manager with the flag that says
// the engine is initialised, and the look-ups that give exactly one database
// manager per database and one table manager per table of a database. The
// registries themselves (lists, locks, file-store manager, design flag) are the
// table engine's (engine/table/EasyDataManagerRegistry.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zam {

class TAttachedDatabase;
class TEasyDatabaseManager;
class TEasyDataManager;
class TEasySession;
class TEasySessionList;
class TEasySessionManager;

// Raise 1077 ("EasyTable Engine is not initialized") before start-up.
TEasySessionList& SessionList();
TEasySession* GetDefaultSession();
// Set by the unit's start-up, cleared by its shut-down.
void SetSessionGlobals(TEasySessionList* List, TEasySession* DefaultSession);

void CreateDefaultSessionManager();
void FreeDefaultSessionManager();
// 1077 while the engine-initialised flag is clear.
TEasySessionManager* GetCurrentSessionManager();
void SetCurrentSessionManager(TEasySessionManager* Manager);
void CreateSessionManager(std::unique_ptr<TEasySessionManager>& Manager);
void FreeSessionManager(std::unique_ptr<TEasySessionManager>& Manager);

// True for an empty name or one holding a colon, a backslash or a slash: such a
// name is a path, not an alias.
bool IsDatabasePath(const std::string& Name);

// The registered manager of the component's database, or a new one. The component's
// session handle is read first, outside the registry lock (it may start the session).
TEasyDatabaseManager* aaGetDatabaseManager(TAttachedDatabase& Database);
// The same with the handle read already: for a caller that holds the registry lock.
TEasyDatabaseManager* aaGetDatabaseManager(TAttachedDatabase& Database, TEasySessionManager* Session);
// The registered manager of that table of that database, or a new one (not opened).
TEasyDataManager* aaGetDataManager(const std::string& TableName, TEasyDatabaseManager* DBManager);

// The first component that is not temporary and whose DatabaseName or
// DatabaseFileName equals Name ignoring ASCII case; nullptr for an empty Name.
TAttachedDatabase* FindDatabaseByName(const std::string& Name, const std::vector<TAttachedDatabase*>& List);

// One entry of a dataset's index definitions, as far as the look-up reads it.
struct TIndexDefFields {
    std::string Fields;
    std::string DescFields;
    std::string CaseInsFields;
};
// The first definition whose three field lists equal the given ones after ASCII
// upper-casing (whole texts); -1 when none.
int FindIndexDefByFields(const std::vector<TIndexDefFields>& IndexDefs, const std::string& Fields,
                         const std::string& DescFields, const std::string& CaseInsFields);

} // namespace zam
