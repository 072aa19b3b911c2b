// The process-wide registry of file stores: one store per database name and
// store mode, shared by every database component, dataset and table manager of
// that database, so that a volume is opened once.
#pragma once

#include "engine/storage/base/LockSection.h"
#include "engine/storage/stores/PlainFileSystem.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam {

// What the registry needs of the single-file volume layer. The volume store
// derives from TAbstractPlainFileSystem; this makes it and runs the volume's
// whole-file operations. Without a provider, volume stores cannot be had.
class TVolumeStoreProvider {
public:
    virtual ~TVolumeStoreProvider() = default;
    // Opens (or with bCreate creates) the volume DatabaseName, with the page
    // geometry of DatabaseFileMode for a new one; raises on any failure.
    virtual std::unique_ptr<TAbstractPlainFileSystem> CreateStore(const std::string& DatabaseName,
                                                                  const std::string& Password,
                                                                  TDatabaseFileMode DatabaseFileMode, bool ReadOnly,
                                                                  bool InMemory, bool bCreate) = 0;
    // The store's ReadOnly.
    virtual bool StoreReadOnly(TAbstractPlainFileSystem& Store) = 0;
    // Deletes or renames every part file of a volume on disk.
    virtual bool DeleteVolume(const std::string& DatabaseName) = 0;
    virtual bool RenameVolume(const std::string& DatabaseName, const std::string& NewDatabaseName) = 0;
    // Saves the store's volume into a new file; the volume stays open.
    virtual void SaveToFile(TAbstractPlainFileSystem& Store, const std::string& NewDatabaseName) = 0;
};

class TPFSManager {
public:
    explicit TPFSManager(std::shared_ptr<TDiskIO> DiskIO = SystemDiskIO());
    // Frees every registered store in list order, then the lock.
    ~TPFSManager();
    TPFSManager(const TPFSManager&) = delete;
    TPFSManager& operator=(const TPFSManager&) = delete;

    // Re-entrant: the operations below call one another while holding it.
    void LockSection();
    void UnlockSection();
    int LockCount() const { return FLock.Count(); }

    // The registered store of that name and mode, searched from the last entry
    // to the first; nullptr when none. Names of memory stores are one when they
    // are equal with A-Z folded. Names of disk, temporary and volume stores are
    // one when they are equal or name one existing file: Linux names are
    // case-sensitive, so "/data/Coll" and "/data/coll" are two stores unless the
    // file system makes them one. ESFSInMemory takes no part.
    // Disk stores stay registered for the process's life, so a search asks the
    // disk for the asked name's file once and compares it with the file each
    // store's name named when last looked at; only a store whose file matches,
    // or whose name named no file yet, is looked at afresh. A store whose folder
    // was found gone is found by its own name only, also once the folder is made
    // again.
    TAbstractPlainFileSystem* FindPFS(const std::string& DatabaseName, TaaFileStoreMode FileStoreMode,
                                      bool ESFSInMemory);
    // The registered store, or a new one made and registered; never raises:
    // nullptr for fsmDefault, a missing volume file or any failure to open a store.
    // For a volume, ESFSReadOnly comes back True when the volume may only be read.
    TAbstractPlainFileSystem* GetPFSHandle(const std::string& DatabaseName, const std::string& Password,
                                           TaaFileStoreMode FileStoreMode, bool& ESFSReadOnly, bool ESFSInMemory,
                                           TDatabaseFileMode DatabaseFileMode);

    // Whole single-file volumes.
    void ClosePhysESFS(const std::string& DatabaseName, bool InMemory);
    bool CreatePhysESFS(const std::string& DatabaseName, const std::string& Password, bool InMemory,
                        TDatabaseFileMode DatabaseFileMode);
    bool DeletePhysESFS(const std::string& DatabaseName, bool InMemory);
    bool RenamePhysESFS(const std::string& DatabaseName, bool InMemory, const std::string& NewDatabaseName);
    // False when the volume is not registered or NewDatabaseName is the volume's own file.
    bool CopyPhysESFS(const std::string& DatabaseName, bool InMemory, const std::string& NewDatabaseName);

    // Installed by the volume layer (typically at start-up).
    void SetVolumeStoreProvider(std::unique_ptr<TVolumeStoreProvider> Provider);
    // The disk I/O of stores made from now on and of the volume file probes.
    void SetDiskIO(std::shared_ptr<TDiskIO> DiskIO);
    std::shared_ptr<TDiskIO> DiskIO();
    size_t StoreCount();

private:
    using TGuard = TOwnerLock<TPFSManager>;
    std::unique_ptr<TAbstractPlainFileSystem> MakeStore(const std::string& DatabaseName, const std::string& Password,
                                                        TaaFileStoreMode FileStoreMode, bool& ESFSReadOnly,
                                                        bool ESFSInMemory, TDatabaseFileMode DatabaseFileMode);
    struct TRegisteredStore {
        std::unique_ptr<TAbstractPlainFileSystem> Store;
        // The file its name named when last looked at; nothing while it named none.
        std::optional<TFileIdentity> File;
        // Its name named a file and names none any more.
        bool Gone = false;
    };
    class TAskedFile;
    // Equal names, or two names of one existing file.
    bool NameOneFile(const std::string& First, const std::string& Second);
    // Whether the registered store is the one of the asked name (of its mode).
    bool SameStore(TRegisteredStore& Registered, const std::string& Asked, TAskedFile& AskedFile);
    void Register(std::unique_ptr<TAbstractPlainFileSystem> Store);

    std::vector<TRegisteredStore> PFSList;
    TCountedLockSection FLock;
    std::shared_ptr<TDiskIO> FDiskIO;
    std::unique_ptr<TVolumeStoreProvider> FVolumeStores;
};

} // namespace zam
