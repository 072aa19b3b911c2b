// The database component: names one database of the engine (a single-file volume,
// a directory of table files, or the memory store) within a session and, while
// connected, holds the shared database manager through which the datasets of that
// database reach their table files. Every component that holds a manager is
// attached to it, also one that shares another component's handle, so a manager
// lives exactly as long as someone holds it.
#pragma once

#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/SessionNamed.h"
#include "engine/storage/base/EngineTypes.h"
#include "engine/table/manager/AttachedDataset.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zam {

class TEasySession;

class TESingleFileSystem;
class TEasyTable;

class TEasyDatabase : public TAttachedDatabase, public TSessionNamed {
public:
    // Cancel (the component's cancel flag) may be set to stop the operation.
    using TProgressEvent =
        std::function<void(TComponent& Sender, double PercentDone, TaaProgressProcess Process, bool& Cancel)>;

    // The session is AOwner when that is a session, else the default session.
    explicit TEasyDatabase(TComponent* AOwner = nullptr);
    ~TEasyDatabase() override;

    // ---- connection ----
    bool Connected() const { return FHandle != nullptr; }
    void SetConnected(bool Value);
    void Open() override;
    void Close() override;
    // Closes every open dataset of this component.
    void CloseDataSets();
    // The datasets of this component attached to its manager.
    int32_t DataSetCount() const;
    TEasyDatabaseManager* Handle() const override { return FHandle; }
    // Adopts a manager of the same session (closing first); nullptr only closes.
    void SetHandle(TEasyDatabaseManager* Manager);

    // ---- what the database is ----
    std::string DatabaseName() const override { return FDatabaseName; }
    // Refused while connected; the name must be free in the session.
    void SetDatabaseName(const std::string& Value) override;
    std::string DatabaseFileName() const override { return FDatabaseFileName; }
    // Disconnects; a non-empty value clears Directory.
    void SetDatabaseFileName(const std::string& Value) override;
    std::string Directory() const override { return FDirectory; }
    // Refused while connected; a non-empty value clears DatabaseFileName.
    void SetDirectory(const std::string& Value);
    bool InMemory() const override { return FInMemory; }
    void SetInMemory(bool Value) override;
    std::string Password() const override { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    bool ReadOnly() const override { return FReadOnly; }
    void SetReadOnly(bool Value) override { FReadOnly = Value; }
    bool HandleShared() const override { return FHandleShared; }
    void SetHandleShared(bool Value) { FHandleShared = Value; }
    bool KeepConnection() const override { return FKeepConnection; }
    // False closes a component nobody uses through the session.
    void SetKeepConnection(bool Value) override;
    bool Temporary() const override { return FTemporary; }
    void SetTemporary(bool Value) override { FTemporary = Value; }
    TDatabaseFileMode DatabaseFileMode() const override { return FDatabaseFileMode; }
    void SetDatabaseFileMode(TDatabaseFileMode Value) { FDatabaseFileMode = Value; }
    // How hard the database's commits push its data to the disk (Full unless set). The
    // first component to attach gives the manager its mode, as it gives its read-only
    // state; a change on a connected component applies at once.
    TSyncMode SyncMode() const { return FSyncMode; }
    void SetSyncMode(TSyncMode Value);
    // Whether the volume is enciphered: asked of its open store, else of its file.
    bool Encrypted() const;
    // Connected: the manager's answer; else whether the volume or folder is there.
    bool Exists() const;

    // ---- the session ----
    std::string SessionName() const override { return FSessionName; }
    // Refused while connected.
    void SetSessionName(const std::string& Value) override;
    void StoreSession(TEasySession& Session) override;
    TEasySession* Session() const { return FSession; }
    TEasySessionManager* SessionHandle() override;
    std::string ClassName() const override { return "TEasyDatabase"; }

    // ---- tables ----
    // Connects when needed (and stays connected).
    void GetTablesList(std::vector<std::string>& List);
    // Both leave Connected as it was.
    bool TableExists(const std::string& TableName);
    void DeleteTable(const std::string& TableName);

    // ---- whole-database operations (a closed component unless said) ----
    TProgressEvent OnProgress;
    bool FCancel = false;
    void DoProgress(TaaProgressProcess Process, double PercentDone);
    // A new empty volume (DatabaseFileName); the file's folder must exist.
    void CreateDatabase();
    void CreateDatabase(const std::string& NewDatabaseFileName);
    void DeleteDatabase();
    // Rebuilds the volume without its free space; False when cancelled (the file
    // as it was) or when items could not be copied (told in log).
    bool CompactDatabase(std::string& log);
    // Repairs the volume (a single-file database), then every table of the database;
    // False when cancelled or when anything had errors (told in log). A table with
    // errors keeps its rebuilt records; DeleteCorruptedFiles deletes the damaged
    // copy the table repair kept of it.
    bool RepairDatabase(std::string& log, bool DeleteCorruptedFiles);
    // The file keeps its folder: only the file-name part of NewDatabaseName counts.
    bool RenameDatabase(const std::string& NewDatabaseName);
    // Also on a connected component (its datasets write their pending changes
    // first); refused onto the volume's own file or one of its part files.
    bool CopyDatabase(const std::string& NewDatabaseName);
    // Enciphers the volume under newPassword (empty: deciphers). The current
    // Password must open the volume and nothing else may have it open; the
    // component's connection is as before afterwards, also after an error.
    bool ChangeEncryption(const std::string& newPassword);
    void MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName);
    static bool IsEasyTableDatabaseFile(const std::string& FileName);

    // Raises 1082 when another component of the session has Name (a temporary one
    // nobody uses gives way); nothing for an empty name.
    void ValidateName(const std::string& Name);

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

    // Attaches to the registered manager of this database (or a new one). The
    // component counts as attached only when the manager took it: a volume that
    // cannot be opened leaves it unattached, and the manager is then held for the
    // call only (the whole-database operations create and delete such volumes).
    void AcquireManager();
    // Detaches (or, unattached, lets an unused manager go); Handle becomes nullptr.
    void ReleaseManager();
    bool AttachedToManager() const;

private:
    // The volume of the attached manager for a whole-volume operation: refuses
    // attached datasets, raises "<Method> - Invalid password." or "<Method> -
    // <NoStoreText>" when it cannot be had.
    TESingleFileSystem& AttachedVolume(const std::string& Method, const std::string& NoStoreText);
    // Runs a volume rebuild with its progress reported as Process.
    bool WithVolumeProgress(TESingleFileSystem& Volume, TaaProgressProcess Process,
                            const std::function<bool()>& Rebuild);
    void RequireFileName(const std::string& Prefix) const;
    // Whether the volume is enciphered under Password (plain when Password is empty).
    bool VolumeUnderPassword() const;
    // RepairDatabase's steps: the volume, then the tables one by one.
    bool RepairVolume(std::string& log, bool DeleteCorruptedFiles);
    bool RepairTables(std::string& log, bool DeleteCorruptedFiles);
    // Asks for the password of an encrypted table until it opens the table; False
    // when the user cancels.
    bool AskTablePassword(TEasyTable& Table);
    void BindToSession(bool Activate);
    void CheckInactive() const;
    void CheckDatabaseName() const;
    bool OpenFromSharedHandle();
    void OpenUnderLock();
    void OpenDatabaseFile();

    TEasySession* FSession = nullptr;
    TEasyDatabaseManager* FHandle = nullptr;
    bool FKeepConnection = true, FTemporary = false, FStreamedConnected = false, FHandleShared = false;
    bool FReadOnly = false, FInMemory = false;
    std::string FSessionName, FDatabaseName, FDirectory, FDatabaseFileName, FPassword;
    TDatabaseFileMode FDatabaseFileMode = dfmNormal;
    TSyncMode FSyncMode = TSyncMode::Full;
};

// The session's factory of database components makes these (installed at start-up).
void InstallDatabaseComponentFactory();

} // namespace zam
