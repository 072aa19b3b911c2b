// Sessions: the engine's unit of connection and locking. Every dataset and
// database component belongs to one session (an empty session name means the
// default session "Default"). A session keeps its database components, finds or
// makes the one a dataset needs, keeps a list of passwords, and every dataset
// operation takes the one engine-wide re-entrant lock through its session.
#pragma once

#include "engine/storage/base/LockSection.h"
#include "platform/Classes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zam {

class TAttachedDatabase;
class TEasyDatabaseManager;
class TEasySession;

enum TETblDatabaseEvent { dbOpen = 0, dbClose = 1, dbAdd = 2, dbRemove = 3 };

using TETblDatabaseNotifyEvent = std::function<void(TETblDatabaseEvent DBEvent, TAttachedDatabase* Param)>;
using TETblPasswordEvent = std::function<void(TEasySession& Sender, bool& Continue)>;
using TNotifyEvent = std::function<void(TEasySession& Sender)>;

// Makes the database component a session creates for a dataset (owned by the
// session, already joined to it). Installed by the component layer.
using TDatabaseComponentFactory = std::function<std::unique_ptr<TAttachedDatabase>(TEasySession& Owner)>;
void SetDatabaseComponentFactory(TDatabaseComponentFactory Factory);

// The handle of an active session: its password list.
class TEasySessionManager {
public:
    void AddPassword(const std::string& Password) { FPasswords.push_back(Password); }
    // Raises the list's index error when the password is not in the list.
    void DeletePassword(const std::string& Password);
    void DeleteAllPasswords() { FPasswords.clear(); }
    const std::vector<std::string>& Passwords() const { return FPasswords; }

private:
    std::vector<std::string> FPasswords;
};

// Every session of the process, in creation order, and the engine-wide lock.
class TEasySessionList {
public:
    // Counts every change of which session a name finds (a session added, removed or
    // renamed, in any list of the process): a session found by name stays the one
    // found while it is unchanged.
    static uint64_t Generation() { return FGeneration.load(std::memory_order_acquire); }
    static void NoteChange() { FGeneration.fetch_add(1, std::memory_order_acq_rel); }
    TEasySessionList();
    // Frees every session, then the engine-wide lock.
    ~TEasySessionList();
    TEasySessionList(const TEasySessionList&) = delete;
    TEasySessionList& operator=(const TEasySessionList&) = delete;

    void AddSession(TEasySession* Session);
    void RemoveSession(TEasySession* Session);
    void FreeAllSessions();
    // Empty name: the default session. Otherwise the first of that name, ignoring case.
    TEasySession* FindSession(const std::string& SessionName);
    // As FindSession; none raises 1072.
    TEasySession* SessionByName(const std::string& SessionName);
    // Finds or makes the session, then activates it.
    TEasySession* OpenSession(const std::string& SessionName);
    void GetSessionNames(std::vector<std::string>& List);
    int Count();
    // A snapshot of the list, in creation order.
    std::vector<TEasySession*> Sessions();
    // The session whose handle is the engine's current session manager; nullptr when none.
    TEasySession* CurrentSession();
    void SetCurrentSession(TEasySession* Session);

    TLockSection* EngineLock() const { return FEngineLock.get(); }
    // Automatic session numbers: the lowest free one is taken.
    int TakeSessionNumber();
    void ReleaseSessionNumber(int Number);

private:
    // Read inline on every dataset operation (TEasyDataset::DBSession).
    static inline std::atomic<uint64_t> FGeneration{1};
    std::vector<TEasySession*> FSessions;
    TLockSectionPtr FListLock;
    std::vector<bool> FSessionNumbers;
    TLockSectionPtr FEngineLock;
    std::vector<std::unique_ptr<TEasySession>> FOwnedSessions; // made by OpenSession
};

class TEasySession : public TComponent {
public:
    explicit TEasySession(TComponent* AOwner = nullptr);
    ~TEasySession() override;

    // ---- state ----
    bool Active() const { return FHandle != nullptr; }
    // While the session is being loaded only the value is kept, applied by Loaded.
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    // The handle; reading it activates the session and makes it current.
    TEasySessionManager* Handle();
    void MakeCurrent();
    bool IsDefault() const { return FDefault; }

    // ---- names ----
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool Value);
    int SessionNumber() const { return FSessionNumber; }
    // The component was renamed: an automatic session name follows.
    void SetName(const std::string& NewName) override;
    // Gives the session's name to the dataset and database components of its
    // owner (TSessionNamed) whose session name differs, in owner order.
    void PropagateSessionName();

    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool Value) { FKeepConnections = Value; }

    // ---- the engine-wide lock ----
    // Every dataset operation of a statement re-enters the lock its run holds: the count
    // alone changes then, without a call.
    void LockSession() {
        if (FLockCount > 0)
            ++FLockCount;
        else
            LockFirst();
    }
    void UnlockSession() {
        if (FLockCount > 1)
            --FLockCount;
        else
            UnlockLast();
    }
    int LockCount() const { return FLockCount; }

    // ---- database components ----
    int DatabaseCount() const { return int(FDatabases.size()); }
    TAttachedDatabase* Databases(int Index) const { return FDatabases.at(size_t(Index)); }
    void AddDatabase(TAttachedDatabase* Database);
    void RemoveDatabase(TAttachedDatabase* Database);
    void DBNotify(TETblDatabaseEvent DBEvent, TAttachedDatabase* Param);
    TAttachedDatabase* FindDatabase(const std::string& DatabaseName, const std::string& DatabaseFileName);
    TAttachedDatabase* FindOwnedDatabase(const std::string& DatabaseName, const std::string& DatabaseFileName,
                                         TComponent* AOwner);
    TEasyDatabaseManager* FindSharedHandle(const std::string& DatabaseName);
    TAttachedDatabase* OpenDatabaseFor(const std::string& DatabaseName, const std::string& DatabaseFileName,
                                       TComponent* AOwner);
    TAttachedDatabase* OpenDatabase(const std::string& DatabaseName, const std::string& DatabaseFileName) {
        return OpenDatabaseFor(DatabaseName, DatabaseFileName, nullptr);
    }
    void CloseDatabase(TAttachedDatabase* Database);
    void DropConnections();
    void GetDatabaseNames(std::vector<std::string>& List);
    void GetTableNames(const std::string& DatabaseName, const std::string& DatabaseFileName,
                       std::vector<std::string>& List);

    // ---- passwords ----
    void AddPassword(const std::string& Password);
    void RemovePassword(const std::string& Password);
    void RemoveAllPasswords();
    bool GetPassword();

    TETblDatabaseNotifyEvent FOnDBNotify;
    TETblPasswordEvent OnPassword;
    TNotifyEvent OnStartup;

protected:
    // After loading: an automatic name reaches the owner's components, then a
    // session read as active starts.
    void Loaded() override;
    // A dataset or database component inserted into the owner of an
    // auto-named session takes the session.
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend class TEasySessionList;
    void SwitchActive(bool Value);
    void StopDatabases();
    void CheckInactive() const;
    // Session, when given, is left out (it is among AOwner's components already).
    static void ValidateAutoSession(const TEasySession* Session, const TComponent* AOwner, bool Enabling);
    static TComponent* ValidatedOwner(TComponent* AOwner);
    void MakeAutoSessionName();
    // Frees a temporary component the session made; closes any other.
    void FreeTemporary(TAttachedDatabase* Database);
    TEasySessionManager& RequireHandle();

    TEasySessionManager* FHandle = nullptr;
    std::unique_ptr<TEasySessionManager> FOwnHandle; // a session other than the default one
    std::vector<TAttachedDatabase*> FDatabases;
    std::vector<std::unique_ptr<TAttachedDatabase>> FTemporaries;
    bool FStreamedActive = false;
    bool FKeepConnections = true;
    bool FDefault = false;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    std::string FSessionName;
    int FSessionNumber = -1;
    int FLockCount = 0;

    void LockFirst();
    void UnlockLast();
};

// Holds a session's lock of the engine for a scope.
using TSessionLock = TOwnerLock<TEasySession, &TEasySession::LockSession, &TEasySession::UnlockSession>;

} // namespace zam
