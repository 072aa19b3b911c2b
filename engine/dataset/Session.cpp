/*
 * Keeps the list of sessions and runs each one: its engine handle, the database components open in
 * it, its name and its passwords. A session joins the list in its constructor and leaves it in its
 * destructor; the first to join an empty list is the default, which other sessions start before
 * themselves. Starting creates the session manager behind FHandle; stopping closes the databases
 * first, then frees that manager. OpenDatabaseFor finds or makes a database component and counts a
 * use, and CloseDatabase takes one off, closing at zero unless the connection is kept. Starting
 * and stopping run under the engine-wide lock.
 */
#include "engine/dataset/Session.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/SessionNamed.h"
#include "platform/AsciiText.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "engine/table/manager/EngineCallbacks.h"

#include <atomic>
#include "platform/SysUtils.h"

#include <algorithm>
#include <mutex>

namespace zam {

namespace {

// Guards databaseFactory alone. It is held just long enough to store or copy the factory, so a
// factory runs without it and may itself reach SetDatabaseComponentFactory.
std::mutex factoryMutex;
TDatabaseComponentFactory databaseFactory;

bool SameText(const std::string& a, const std::string& b) { return CompareAnsiStrNoCase(a, b) == 0; }

// Enters the engine-wide lock for a scope.
class TEngineLock {
public:
    TEngineLock() : guard_(SessionList().EngineLock()) {}

private:
    TLockSectionGuard guard_;
};

} // namespace

void SetDatabaseComponentFactory(TDatabaseComponentFactory Factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    databaseFactory = std::move(Factory);
}

// The match is exact, letter case included, and one entry goes per call: a password that was added
// twice stays in the list once.
void TEasySessionManager::DeletePassword(const std::string& Password) {
    auto at = std::find(FPasswords.begin(), FPasswords.end(), Password);
    if (at == FPasswords.end())
        throw Exception("List index out of bounds (-1)");
    FPasswords.erase(at);
}

// ---- TEasySessionList ----

// The engine lock comes before every registry and table-manager lock (TLockRank). The
// list lock guards the list alone and is taken under any of them.
TEasySessionList::TEasySessionList() : FListLock(MakeLockSection()), FEngineLock(MakeLockSection()) {
    SetLockSectionRank(FEngineLock.get(), lrSession);
}

TEasySessionList::~TEasySessionList() {
    FreeAllSessions();
}

// The default mark is given only when the list is empty. If the default session leaves while
// others remain, none of them inherits the mark here.
void TEasySessionList::AddSession(TEasySession* Session) {
    TLockSectionGuard guard(FListLock.get());
    if (FSessions.empty())
        Session->FDefault = true;
    FSessions.push_back(Session);
    NoteChange();
}

void TEasySessionList::RemoveSession(TEasySession* Session) {
    TLockSectionGuard guard(FListLock.get());
    FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), Session), FSessions.end());
    NoteChange();
}

// Works from the newest session to the oldest, so the first one registered, normally the default,
// goes last. The others need it until then: on stopping they make the default's handle current
// again.
void TEasySessionList::FreeAllSessions() {
    // Each destructor takes itself off the list.
    while (true) {
        TEasySession* last;
        {
            // The list lock ends with this block, before the session is destroyed. The destructor
            // may take the engine lock, and the list lock has to be the inner one of the two.
            TLockSectionGuard guard(FListLock.get());
            if (FSessions.empty())
                break;
            last = FSessions.back();
        }
        // Sessions made by OpenSession are destroyed through their owning pointer, all others by a
        // plain delete. A session still listed here must therefore live on the heap, and its
        // creator must not free it again.
        auto owned = std::find_if(FOwnedSessions.begin(), FOwnedSessions.end(),
                                  [&](const std::unique_ptr<TEasySession>& s) { return s.get() == last; });
        if (owned != FOwnedSessions.end())
            FOwnedSessions.erase(owned);
        else
            delete last;
    }
    FOwnedSessions.clear();
}

// An empty name stands for the default session; an unknown one gives null. Letter case does not
// count, so "Main" finds "MAIN".
TEasySession* TEasySessionList::FindSession(const std::string& SessionName) {
    if (SessionName.empty())
        return GetDefaultSession();
    TLockSectionGuard guard(FListLock.get());
    for (TEasySession* s : FSessions)
        if (SameText(s->SessionName(), SessionName))
            return s;
    return nullptr;
}

// Same lookup as FindSession, but an unknown name raises, so callers that cannot go on without the
// session need no test of their own.
TEasySession* TEasySessionList::SessionByName(const std::string& SessionName) {
    if (SessionName.empty())
        return GetDefaultSession();
    TEasySession* session = FindSession(SessionName);
    if (!session)
        throw ETblException(kNativeInvalidSessionName, nullptr, {SessionName});
    return session;
}

TEasySession* TEasySessionList::OpenSession(const std::string& SessionName) {
    TEasySession* session = FindSession(SessionName);
    if (!session) {
        // The constructor has already put the new session on the list. Until the pointer moves to
        // FOwnedSessions, `made` owns it, so a refused name destroys the session and its
        // destructor takes it off the list again.
        auto made = std::make_unique<TEasySession>(nullptr);
        made->SetSessionName(SessionName);
        session = made.get();
        FOwnedSessions.push_back(std::move(made));
    }
    session->SetActive(true);
    return session;
}

void TEasySessionList::GetSessionNames(std::vector<std::string>& List) {
    List.clear();
    TLockSectionGuard guard(FListLock.get());
    for (TEasySession* s : FSessions)
        List.push_back(s->SessionName());
}

// Returns a copy, so the caller can walk it without the list lock while sessions come and go. The
// copy does not keep the sessions alive.
std::vector<TEasySession*> TEasySessionList::Sessions() {
    TLockSectionGuard guard(FListLock.get());
    return FSessions;
}

int TEasySessionList::Count() {
    TLockSectionGuard guard(FListLock.get());
    return int(FSessions.size());
}

// Translates the current session manager back to its session by comparing handles. An engine
// exception while asking for the manager counts as "no current session" and gives null.
TEasySession* TEasySessionList::CurrentSession() {
    TEasySessionManager* current = nullptr;
    try {
        current = GetCurrentSessionManager();
    } catch (const ETblException&) {
        return nullptr;
    }
    TLockSectionGuard guard(FListLock.get());
    // The handle is tested for null first, because an inactive session would otherwise match a
    // current manager that is null.
    for (TEasySession* s : FSessions)
        if (s->FHandle && s->FHandle == current)
            return s;
    return nullptr;
}

void TEasySessionList::SetCurrentSession(TEasySession* Session) {
    SetCurrentSessionManager(Session ? Session->FHandle : nullptr);
}

// Hands out the lowest free number: with 0 and 2 taken it gives 1, with 0 and 1 taken the list
// grows and it gives 2. The table has no lock of its own; the callers here hold the engine lock.
int TEasySessionList::TakeSessionNumber() {
    auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
    // Worked out before push_back, which may move the vector's storage and make the iterator
    // invalid.
    const int number = int(free - FSessionNumbers.begin());
    if (free == FSessionNumbers.end())
        FSessionNumbers.push_back(true);
    else
        *free = true;
    return number;
}

void TEasySessionList::ReleaseSessionNumber(int Number) {
    if (Number >= 0 && size_t(Number) < FSessionNumbers.size())
        FSessionNumbers[size_t(Number)] = false;
}

// ---- TEasySession: life and activation ----

// Checked before the component joins its owner, so a refused session is never
// reported to the owner's components.
TComponent* TEasySession::ValidatedOwner(TComponent* AOwner) {
    // There is no session to exclude yet, hence the null. With Enabling false the owner may hold
    // other sessions, as long as none of them has an automatic name.
    ValidateAutoSession(nullptr, AOwner, false);
    return AOwner;
}

TEasySession::TEasySession(TComponent* AOwner) : TComponent(ValidatedOwner(AOwner)) {
    SessionList().AddSession(this);
}

TEasySession::~TEasySession() {
    Destroying();
    try {
        // Not through SetActive: a session freed while loading must stop all the same.
        if (Active())
            SwitchActive(false);
    } catch (...) {
        // A destructor cannot report; the databases are closed as far as possible.
    }
    try {
        SessionList().RemoveSession(this);
    } catch (...) {
        // The engine is already shut down: there is no list to leave.
    }
}

// While the component is loading, the wish is only stored; Loaded carries it out. A value equal to
// the present state does nothing, so OnStartup does not run again for an active session.
void TEasySession::SetActive(bool Value) {
    if (ComponentState().Contains(csLoading)) {
        FStreamedActive = Value;
        return;
    }
    if (Value != Active())
        SwitchActive(Value);
}

void TEasySession::SwitchActive(bool Value) {
    TEngineLock lock;
    if (Value) {
        // The handler runs before the name is checked, so it can still supply one.
        if (OnStartup)
            OnStartup(*this);
        if (FSessionName.empty())
            throw ETblException(kNativeSessionNameMissing, this);
        TEasySession* defaultSession = GetDefaultSession();
        // The default session borrows the engine's default manager and leaves FOwnHandle unused,
        // while any other session owns its manager there. Stopping must follow the same split, or
        // a manager would be freed by the wrong call.
        if (this != defaultSession) {
            defaultSession->SetActive(true);
            CreateSessionManager(FOwnHandle);
            FHandle = FOwnHandle.get();
        } else {
            CreateDefaultSessionManager();
            FHandle = GetCurrentSessionManager();
        }
        return;
    }
    // The session being stopped is made current first, so its databases close with its own manager
    // as the current one.
    SetCurrentSessionManager(FHandle);
    StopDatabases();
    if (FDefault) {
        FreeDefaultSessionManager();
    } else {
        FreeSessionManager(FOwnHandle);
        TEasySession* defaultSession = GetDefaultSession();
        // The manager just freed was the current one, so the default session's handle takes its
        // place, or null when there is no default session.
        SetCurrentSessionManager(defaultSession ? defaultSession->FHandle : nullptr);
    }
    // Cleared last: if closing a database raises, the session still has its handle.
    FHandle = nullptr;
}

// From the last to the first: temporary components are freed, the others closed.
void TEasySession::StopDatabases() {
    for (size_t i = FDatabases.size(); i-- > 0;) {
        // Closing one component can take others off the list as well. If three are listed and
        // handling index 2 leaves one, index 1 is skipped and index 0 is still visited.
        if (i >= FDatabases.size())
            continue;
        TAttachedDatabase* db = FDatabases[i];
        if (db->Temporary())
            FreeTemporary(db);
        else
            db->Close();
    }
}

// A component marked temporary but not owned by this session is only closed, since its lifetime
// belongs to someone else.
void TEasySession::FreeTemporary(TAttachedDatabase* Database) {
    auto owned = std::find_if(FTemporaries.begin(), FTemporaries.end(),
                              [&](const std::unique_ptr<TAttachedDatabase>& d) { return d.get() == Database; });
    if (owned == FTemporaries.end()) {
        Database->Close();
        return;
    }
    // Taken out of FTemporaries before it is destroyed, because the destructor calls back into the
    // session and must not meet a vector in the middle of an erase.
    std::unique_ptr<TAttachedDatabase> freed = std::move(*owned);
    FTemporaries.erase(owned);
    freed.reset(); // its destructor closes it and leaves the session
}

// Starting the session is part of making it current (reading its handle or
// locking it from depth 0 both leave it current).
void TEasySession::MakeCurrent() {
    if (!FHandle)
        SetActive(true);
    SetCurrentSessionManager(FHandle);
}

TEasySessionManager* TEasySession::Handle() {
    MakeCurrent();
    return FHandle;
}

// The handle can still be null after MakeCurrent: during loading SetActive only notes the wish and
// starts nothing. That case raises here, so callers get a reference they can use.
TEasySessionManager& TEasySession::RequireHandle() {
    TEasySessionManager* handle = Handle();
    if (!handle)
        throw ETblException(kNativeEngineNotInitialized);
    return *handle;
}

// ---- names ----

void TEasySession::CheckInactive() const {
    if (Active())
        throw ETblException(kNativeSessionActive, this);
}

// The name can change only while the session is inactive, and an automatic name only through
// MakeAutoSessionName, which raises FUpdatingAutoSessionName. An empty name is accepted here but
// refused when the session starts.
void TEasySession::SetSessionName(const std::string& Value) {
    if (FAutoSessionName && !FUpdatingAutoSessionName)
        throw ETblException(kNativeSessionNameLocked, this);
    CheckInactive();
    if (!Value.empty()) {
        TEasySession* other = SessionList().FindSession(Value);
        // Names are compared without letter case, so changing "main" to "Main" finds this very
        // session, which is no duplicate.
        if (other && other != this)
            throw ETblException(kNativeDuplicateSessionName, this, {Value});
    }
    FSessionName = Value;
    TEasySessionList::NoteChange();
}

// An automatic name is told to the whole owner: it must be the owner's only session.
void TEasySession::ValidateAutoSession(const TEasySession* Session, const TComponent* AOwner, bool Enabling) {
    if (!AOwner)
        return;
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
        const auto* other = dynamic_cast<const TEasySession*>(AOwner->Components(i));
        if (!other || other == Session)
            continue;
        // Switching the automatic name on fails for any other session of the owner; merely joining
        // the owner fails only if one there already has an automatic name.
        if (Enabling)
            throw ETblException(kNativeAutoSessionNotAlone, Session);
        if (other->FAutoSessionName)
            throw ETblException(kNativeOwnerHasAutoSession, Session, {std::string(other->Name)});
    }
}

void TEasySession::SetAutoSessionName(bool Value) {
    if (Value == FAutoSessionName)
        return;
    if (Value) {
        CheckInactive();
        ValidateAutoSession(this, Owner, true);
        // Reset first, so that if taking a number raises, no old number is left that could be
        // released a second time.
        FSessionNumber = -1;
        {
            TEngineLock lock;
            FSessionNumber = SessionList().TakeSessionNumber();
        }
        FAutoSessionName = true;
        MakeAutoSessionName();
        return;
    }
    if (FSessionNumber >= 0) {
        TEngineLock lock;
        SessionList().ReleaseSessionNumber(FSessionNumber);
    }
    // The session keeps the last automatic name; from here on SetSessionName may change it.
    FAutoSessionName = false;
}

void TEasySession::MakeAutoSessionName() {
    FUpdatingAutoSessionName = true;
    try {
        // The stored number counts from 0 and the name from 1: a component named "Session1" with
        // number 0 becomes "Session1_1". The number tells apart sessions whose components have the
        // same name under different owners.
        SetSessionName(Format("%s_%d", {Name, FSessionNumber + 1}));
    } catch (...) {
        FUpdatingAutoSessionName = false;
        throw;
    }
    // Lowered before the name is passed on, so the components written to cannot rename the session
    // in turn.
    FUpdatingAutoSessionName = false;
    PropagateSessionName();
}

void TEasySession::SetName(const std::string& NewName) {
    TComponent::SetName(NewName);
    if (FAutoSessionName)
        MakeAutoSessionName();
}

void TEasySession::PropagateSessionName() {
    if (!Owner)
        return;
    // By index: a writer may change the owner's components.
    for (int i = 0; i < Owner->ComponentCount(); ++i)
        if (auto* named = dynamic_cast<TSessionNamed*>(Owner->Components(i)))
            if (!SameText(named->SessionName(), FSessionName))
                named->SetSessionName(FSessionName);
}

// The owner's components receive the automatic name before a stored activation starts the session.
void TEasySession::Loaded() {
    TComponent::Loaded();
    if (FAutoSessionName)
        PropagateSessionName();
    if (FStreamedActive)
        SetActive(true);
}

// A component made with the owner is reported from its TComponent constructor,
// before it is a dataset or database component: only a finished component
// inserted into the owner is recognised here.
void TEasySession::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (!FAutoSessionName || Operation != opInsert || !AComponent || !Owner || AComponent->Owner != Owner)
        return;
    if (auto* named = dynamic_cast<TSessionNamed*>(AComponent))
        named->StoreSession(*this);
}

// ---- the engine-wide lock ----

void TEasySession::LockFirst() {
    EnterLockSection(SessionList().EngineLock());
    // Set before MakeCurrent, so that if starting the session fails, the unlock in the handler
    // finds a level to give back and leaves the engine lock.
    FLockCount = 1;
    try {
        MakeCurrent();
    } catch (...) {
        UnlockSession();
        throw;
    }
}

void TEasySession::UnlockLast() {
    if (FLockCount <= 0)
        return;
    // Only the outermost unlock leaves the engine lock: from depth 2 the count falls to 1 and the
    // lock stays held.
    if (--FLockCount == 0)
        LeaveLockSection(SessionList().EngineLock());
}

// ---- database components ----

void TEasySession::AddDatabase(TAttachedDatabase* Database) {
    FDatabases.push_back(Database);
    DBNotify(dbAdd, Database);
}

void TEasySession::RemoveDatabase(TAttachedDatabase* Database) {
    // Removed before the notification, so a handler that walks the session's databases no longer
    // meets this one.
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), Database), FDatabases.end());
    DBNotify(dbRemove, Database);
}

void TEasySession::DBNotify(TETblDatabaseEvent DBEvent, TAttachedDatabase* Param) {
    if (FOnDBNotify)
        FOnDBNotify(DBEvent, Param);
}

// A named request matches by name alone, whatever the file. An empty name matches only nameless
// temporary components, and there the file name decides, so two files opened without a name get
// separate components.
TAttachedDatabase* TEasySession::FindDatabase(const std::string& DatabaseName, const std::string& DatabaseFileName) {
    for (TAttachedDatabase* db : FDatabases) {
        const std::string name = db->DatabaseName();
        if (name.empty() && !db->Temporary())
            continue;
        // Mostly written as the database component names itself: compared as bytes first.
        if (name != DatabaseName && !SameText(name, DatabaseName))
            continue;
        if (DatabaseName.empty() && db->DatabaseFileName() != DatabaseFileName)
            continue;
        return db;
    }
    return nullptr;
}

// Prefers a component of the same owner that shares its handle, then falls back to any match in
// the session. Without an owner only the second search runs.
TAttachedDatabase* TEasySession::FindOwnedDatabase(const std::string& DatabaseName,
                                                   const std::string& DatabaseFileName, TComponent* AOwner) {
    if (AOwner) {
        for (TAttachedDatabase* db : FDatabases)
            if (db->Owner == AOwner && db->HandleShared() && SameText(db->DatabaseName(), DatabaseName))
                return db;
    }
    return FindDatabase(DatabaseName, DatabaseFileName);
}

// Gives a manager only from a component that is open and shares its handle; null tells the caller
// that there is none to join.
TEasyDatabaseManager* TEasySession::FindSharedHandle(const std::string& DatabaseName) {
    for (TAttachedDatabase* db : FDatabases)
        if (db->Handle() && SameText(db->DatabaseName(), DatabaseName) && db->HandleShared())
            return db->Handle();
    return nullptr;
}

TAttachedDatabase* TEasySession::OpenDatabaseFor(const std::string& DatabaseName,
                                                 const std::string& DatabaseFileName, TComponent* AOwner) {
    TSessionLock lock(*this);
    // Stays null when an existing component is found, so the handler below frees only what this
    // call has made.
    TAttachedDatabase* made = nullptr;
    try {
        TAttachedDatabase* db = FindOwnedDatabase(DatabaseName, DatabaseFileName, AOwner);
        if (!db) {
            // The factory is copied under its mutex and called after the mutex is released, so its
            // code does not run inside that lock.
            TDatabaseComponentFactory factory;
            {
                std::lock_guard<std::mutex> lock(factoryMutex);
                factory = databaseFactory;
            }
            if (!factory)
                throw Exception("TEasySession.OpenDatabaseFor - no database component class is installed.");
            std::unique_ptr<TAttachedDatabase> component = factory(*this);
            made = component.get();
            // Ownership passes to the session before the component is set up, because
            // FreeTemporary destroys only components it finds in this list.
            FTemporaries.push_back(std::move(component));
            made->SetDatabaseName(DatabaseName);
            made->SetDatabaseFileName(DatabaseFileName);
            made->SetKeepConnection(FKeepConnections);
            made->SetTemporary(true);
            // The name is the switch: "MEMORY" in any letter case makes the new component an
            // in-memory database.
            if (UpperAscii(DatabaseName) == "MEMORY")
                made->SetInMemory(true);
            db = made;
        }
        db->Open();
        // Counted only after Open has succeeded, so a failed open leaves the count of an existing
        // component unchanged.
        ++db->FRefCount;
        return db;
    } catch (...) {
        if (made)
            FreeTemporary(made);
        throw;
    }
}

// Gives back one use taken by OpenDatabaseFor. After two opens, the first close only lowers the
// count to 1 and the second reaches 0 and closes. A component whose count is already 0 is closed
// at once unless it keeps its connection.
void TEasySession::CloseDatabase(TAttachedDatabase* Database) {
    if (!Database)
        return;
    if (Database->FRefCount > 0)
        --Database->FRefCount;
    if (Database->FRefCount != 0 || Database->KeepConnection())
        return;
    if (!Database->Temporary())
        Database->Close();
    else if (!Database->ComponentState().Contains(csDestroying)) // else its destructor is under way
        FreeTemporary(Database);
}

// Frees the temporary components that CloseDatabase left open because they keep their connection.
// Those still in use, and components that are not temporary, stay.
void TEasySession::DropConnections() {
    for (size_t i = FDatabases.size(); i-- > 0;) {
        // Freeing one component may shorten the list by more than one, as in StopDatabases.
        if (i >= FDatabases.size())
            continue;
        TAttachedDatabase* db = FDatabases[i];
        if (db->Temporary() && db->FRefCount == 0)
            FreeTemporary(db);
    }
}

void TEasySession::GetDatabaseNames(std::vector<std::string>& List) {
    std::vector<std::string> names;
    for (const TAttachedDatabase* db : FDatabases) {
        const std::string name = db->DatabaseName();
        if (name.empty() || IsDatabasePath(name))
            continue;
        // Of names that differ only in letter case the first one met is kept: "Sales" followed by
        // "SALES" lists "Sales".
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); }))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareAnsiStrNoCase(a, b) < 0; });
    List = std::move(names);
}

void TEasySession::GetTableNames(const std::string& DatabaseName, const std::string& DatabaseFileName,
                                 std::vector<std::string>& List) {
    List.clear();
    // This open takes a use that must be given back on both ways out; otherwise the count would
    // never return to 0 and the database would stay open.
    TAttachedDatabase* db = OpenDatabase(DatabaseName, DatabaseFileName);
    try {
        if (TEasyDatabaseManager* manager = db->Handle())
            manager->GetNonTempTablesList(List);
    } catch (...) {
        CloseDatabase(db);
        throw;
    }
    CloseDatabase(db);
}

// ---- passwords ----

void TEasySession::AddPassword(const std::string& Password) {
    // The session lock keeps this session current for the whole call, and RequireHandle starts the
    // session if necessary, so adding a password can activate it.
    TSessionLock lock(*this);
    RequireHandle().AddPassword(Password);
}

void TEasySession::RemovePassword(const std::string& Password) {
    TSessionLock lock(*this);
    RequireHandle().DeletePassword(Password);
}

void TEasySession::RemoveAllPasswords() {
    TSessionLock lock(*this);
    RequireHandle().DeleteAllPasswords();
}

// Without a handler the user is asked; a confirmed password joins the session's
// list (the prompt has no table manager to give it to).
bool TEasySession::GetPassword() {
    if (OnPassword) {
        // The handler must set this to true for the caller to try again; one that leaves it alone
        // counts as a refusal.
        bool Continue = false;
        OnPassword(*this, Continue);
        return Continue;
    }
    std::string typed;
    if (!EngineAskTablePassword("", typed))
        return false;
    AddPassword(typed);
    return true;
}

} // namespace zam
