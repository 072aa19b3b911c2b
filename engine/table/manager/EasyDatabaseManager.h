// The engine's object for one database: one per database, shared by every database
// component and dataset attached to it, freed when the last of them detaches. It
// decides what kind of database it serves (a single-file volume, a directory of
// table files, or a memory database), reaches every table file through the
// process-wide file-store manager on behalf of the table managers, and runs the
// whole-database operations. It lives in the database-manager registry from
// creation to destruction.
#pragma once

#include "engine/storage/io/RollbackJournal.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zam {

class TAbstractFile;
class TAbstractPlainFileSystem;
class TAttachedDatabase;
class TAttachedDataset;
class TEasySessionManager;

// A directory or file name in the one spelling that names it: absolute, "." and
// ".." resolved, symbolic links followed where the path exists, no trailing "/".
// Directory databases are known by it, so two spellings of one folder never get
// two managers over the same files.
std::string CanonicalDatabasePath(const std::string& Path, TDiskIO& IO);
// The same through the file stores' disk layer, the one the managers answer from.
std::string CanonicalDatabasePath(const std::string& Path);

class TEasyDatabaseManager {
public:
    // The three forms register the manager under the registry lock.
    explicit TEasyDatabaseManager(TAttachedDatabase& Database);
    // With the component's session manager read already: the reading may start the
    // session, which takes the engine lock, so a caller that holds the registry lock
    // reads it before taking that lock.
    TEasyDatabaseManager(TAttachedDatabase& Database, TEasySessionManager* Session);
    explicit TEasyDatabaseManager(TAttachedDataset& Dataset);
    explicit TEasyDatabaseManager(const std::string& DatabaseName);
    // Closes the volume's store, leaves the registry. Never raises.
    ~TEasyDatabaseManager();
    TEasyDatabaseManager(const TEasyDatabaseManager&) = delete;
    TEasyDatabaseManager& operator=(const TEasyDatabaseManager&) = delete;

    std::vector<TAttachedDatabase*> DatabaseList;
    std::vector<TAttachedDataset*> DataSetList;
    bool FReadOnly = false;
    bool FInMemory = false;
    TDatabaseFileMode FDatabaseFileMode = dfmNormal;
    TEasySessionManager* SMHandle = nullptr;
    bool bDatabaseFile = false;
    std::string FDatabaseName;
    TaaFileStoreMode DefaultFileStoreMode = fsmDefault;

    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value);
    bool GetExists();

    // Attachment (each under the database-manager registry lock).
    bool HasDatabaseName(const std::string& Name) const;
    std::string GetDatabasePassword() const;
    void ConnectDatabase(TAttachedDatabase& Database);
    // May free the manager: the caller must not touch it afterwards.
    void DisconnectDatabase(TAttachedDatabase& Database);
    void ConnectDataset(TAttachedDataset& Dataset);
    // May free the manager: the caller must not touch it afterwards.
    void DisconnectDataset(TAttachedDataset& Dataset);
    // Frees the manager when nothing is attached and it is still registered;
    // returns whether it did.
    bool CheckToDestroy();

    // Stores and table files.
    TAbstractPlainFileSystem* GetFileStore(TaaFileStoreMode FileStoreMode);
    void OpenESFSFile();
    void CloseESFSFile();
    TAbstractFile* OpenFile(const std::string& FileName, TaaFileStoreMode FileStoreMode, bool bCreateFile,
                            bool bExclusive, bool bReadOnly);
    void CloseFile(TAbstractFile* File);
    bool aaFileExists(const std::string& FileName, TaaFileStoreMode FileStoreMode);
    // A table flush's commit and its undoing, through the store of FileStoreMode
    // (see TAbstractPlainFileSystem::CommitWrites).
    void CommitWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode);
    void SpillWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode);
    // Whether the store's writes wait in a journal for the next commit.
    bool JournalsWrites(TaaFileStoreMode FileStoreMode);
    // Whether that journal covers every table of the store (a volume's).
    bool JournalCoversAllTables(TaaFileStoreMode FileStoreMode);
    void BeginWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode);
    void EndWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode);
    void AbandonWrites(const std::string& FileName, TaaFileStoreMode FileStoreMode);
    // How hard commits push the data to the disk; Full unless set. Applies to
    // the database's stores, which the database shares with every manager of it.
    TSyncMode SyncMode() const { return FSyncMode; }
    void SetSyncMode(TSyncMode Mode);
    bool aaDeleteFile(const std::string& FileName, TaaFileStoreMode FileStoreMode);
    bool aaRenameFile(const std::string& OldFileName, const std::string& NewFileName, TaaFileStoreMode FileStoreMode);
    // Renames files as one step where the store can (see TAbstractPlainFileSystem::RenameFiles).
    bool aaRenameFiles(const std::vector<std::pair<std::string, std::string>>& Names, TaaFileStoreMode FileStoreMode);
    // Deletes files as one step where the store can (see TAbstractPlainFileSystem::DeleteFiles).
    bool aaDeleteFiles(const std::vector<std::string>& Names, TaaFileStoreMode FileStoreMode);
    // True when copied; False when a store cannot be had; raises on a copy of a
    // file onto itself and on every failure of the copy. CopyDestination, then
    // CopyFileInto.
    bool aaCopyFile(const std::string& OldFileName, const std::string& NewFileName, TaaFileStoreMode FileStoreMode,
                    const std::string& NewDatabaseName);
    // The store a copy into NewDatabaseName (empty: this database) writes to: that of
    // its registered manager, or of one made for the copy, kept in the result while the
    // copy runs. Takes the registry lock, so a table manager finds it before its own.
    struct TCopyDestination;
    TCopyDestination CopyDestination(const std::string& NewDatabaseName, TaaFileStoreMode FileStoreMode);
    // The copy into a destination found so (null: False).
    bool CopyFileInto(const std::string& OldFileName, const std::string& NewFileName, TaaFileStoreMode FileStoreMode,
                      TAbstractPlainFileSystem* Destination);
    // Writes a memory table file back into the database's own store through a
    // temporary file that then replaces the old one; raises on failure, leaving
    // the old file as it was.
    void SaveFile(const std::string& FileName);
    void GetNonTempTablesList(std::vector<std::string>& List);

    // Whole databases.
    void CreateDatabase();
    void DeleteDatabase();
    bool RenameDatabase(const std::string& NewDatabaseName);
    bool CopyDatabase(const std::string& NewDatabaseName);

    // The mode a request for FileStoreMode is served by.
    TaaFileStoreMode MapFileStoreMode(TaaFileStoreMode FileStoreMode) const;

private:
    void Register();
    // The password of the attached components as GetDatabasePassword finds it, kept for
    // the store's opening: that happens under a table manager's lock, which must not
    // reach for the registry lock (TLockRank). Noted under the registry lock whenever
    // the component list changes.
    void NoteDatabasePassword() const;
    std::string StorePassword() const;
    mutable std::mutex FStorePasswordLock; // a leaf: nothing is locked under it
    mutable std::string FStorePassword;
    TAbstractPlainFileSystem* StoreOf(TaaFileStoreMode MappedMode);
    TAbstractFile* LoadIntoMemory(TAbstractPlainFileSystem& Memory, const std::string& FileName, bool bExclusive,
                                  bool bReadOnly);
    void RefuseWhileDatasetsConnected(const char* Operation) const;
    bool registered_ = false;
    TSyncMode FSyncMode = TSyncMode::Full;
    // The password of the component whose attach could not open the volume: a
    // missing volume it goes on to create is enciphered under it.
    std::string FPasswordForCreate;
};

struct TEasyDatabaseManager::TCopyDestination {
    TAbstractPlainFileSystem* Store = nullptr;
    std::unique_ptr<TEasyDatabaseManager> Made; // freed with the result, after the copy
};

} // namespace zam
