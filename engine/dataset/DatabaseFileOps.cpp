// The database component's operations on the database as a whole: create, delete,
// compact, rename and copy its volume, change its encryption, write it behind an
// executable stub. Each attaches the component to its database manager for the call
// and lets it go on every path.
#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/storage/volume/ESFSCopy.h"
#include "engine/storage/volume/ESFSPartFiles.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <exception>

namespace zam {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Path canonicalising and file identity both go through the file store manager's disk layer.
TDiskIO& Disk() { return *FileStoreManager().DiskIO(); }

// Whether Target names the volume's host file or could be one of its part files
// (the host's name followed by a number): a copy there would overwrite what it reads.
bool IsOwnVolumeFile(const std::string& Volume, const std::string& Target) {
    // Both names are made canonical first, so two spellings of one path compare equal as text.
    const std::string host = CanonicalDatabasePath(Volume, Disk());
    const std::string target = CanonicalDatabasePath(Target, Disk());
    if (target == host)
        return true;
    // Different paths can still lead to one file, so the file identities are compared too. A file
    // for which no identity is given counts as no match.
    const std::optional<TFileIdentity> hostId = Disk().Identity(Volume), targetId = Disk().Identity(Target);
    if (hostId && targetId && *hostId == *targetId)
        return true;
    // Past the equality test above, only a strictly longer name with the host as its prefix goes
    // on, so the digit test has at least one character to look at. With host "x.db", the target
    // "x.db12" leaves "12" and is refused, while "x.db1a" leaves "1a" and is allowed.
    if (target.size() <= host.size() || target.compare(0, host.size(), host) != 0)
        return false;
    return std::all_of(target.begin() + std::ptrdiff_t(host.size()), target.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Whether any manager or store other than the caller's still has the volume.
bool VolumeInUse(const std::string& FileName, bool InMemory) {
    const std::string name = CanonicalDatabasePath(FileName, Disk());
    {
        // The registry lock covers just the walk over the managers and is released before the file
        // store manager is asked about open stores.
        TLockSectionGuard guard(DatabaseManagerRegistryLock());
        for (const TEasyDatabaseManager* m : DatabaseManagerRegistry())
            if (m->bDatabaseFile && m->FDatabaseName == name)
                return true;
    }
    return FileStoreManager().FindPFS(name, fsmESFS, InMemory) != nullptr;
}

} // namespace

void TEasyDatabase::DoProgress(TaaProgressProcess Process, double PercentDone) {
    // FCancel travels with each report, and the long operations read it afterwards to learn
    // whether they should stop.
    if (OnProgress)
        OnProgress(*this, PercentDone, Process, FCancel);
}

void TEasyDatabase::RequireFileName(const std::string& Prefix) const {
    if (FDatabaseFileName.empty())
        throw Exception(Prefix + "DatabaseFileName property is blank.");
}

void TEasyDatabase::CreateDatabase() {
    RequireFileName("");
    if (Connected())
        throw Exception("CreateDatabase error. Database is connected.");
    AcquireManager();
    // The guard is made after AcquireManager has returned, so an acquire that throws is not
    // followed by a release, while a throw from the handle's call still is.
    TScopeExit release([this] { ReleaseManager(); });
    FHandle->CreateDatabase();
}

void TEasyDatabase::CreateDatabase(const std::string& NewDatabaseFileName) {
    // The name is stored before any check runs, so the component keeps it even when the creation
    // raises.
    FDatabaseFileName = NewDatabaseFileName;
    CreateDatabase();
}

void TEasyDatabase::DeleteDatabase() {
    RequireFileName("");
    if (Connected())
        throw Exception("DeleteDatabase error. Database is connected.");
    AcquireManager();
    TScopeExit release([this] { ReleaseManager(); });
    FHandle->DeleteDatabase();
}

// The caller must have acquired the manager already, because FHandle is dereferenced before the
// attachment is tested. It must also keep the manager for as long as it uses the returned volume.
// Open datasets are refused first, since the callers go on to rebuild the volume under them.
TESingleFileSystem& TEasyDatabase::AttachedVolume(const std::string& Method, const std::string& NoStoreText) {
    if (!FHandle->DataSetList.empty())
        throw Exception(Method + " - Some datasets are connected.");
    // Not being attached, having no single-file store and having a store of another class all end
    // as a null pointer. The text of the exception then depends on Encrypted(): a missing store is
    // reported as a wrong password if the component is encrypted.
    auto* store = AttachedToManager() ? dynamic_cast<TESFSPlainFileSystem*>(FHandle->GetFileStore(fsmESFS)) : nullptr;
    if (!store)
        throw Exception(Method + (Encrypted() ? " - Invalid password." : " - " + NoStoreText));
    return store->Volume();
}

bool TEasyDatabase::WithVolumeProgress(TESingleFileSystem& Volume, TaaProgressProcess Process,
                                       const std::function<bool()>& Rebuild) {
    // The cancel flag makes a round trip: the volume's value goes into FCancel, DoProgress shows
    // it to the handler, and the result goes back to the volume.
    Volume.OnProgress = [this, Process](TESingleFileSystem&, double PercentDone, bool& Cancel) {
        FCancel = Cancel;
        DoProgress(Process, PercentDone);
        Cancel = FCancel;
    };
    // The callback captures this component, so it must not stay on the volume after the call,
    // whether Rebuild returns or throws.
    TScopeExit unhook([&Volume] { Volume.OnProgress = nullptr; });
    return Rebuild();
}

bool TEasyDatabase::CompactDatabase(std::string& log) {
    log.clear();
    FCancel = false;
    RequireFileName("TEasyDatabase.CompactDatabase - ");
    if (Connected())
        throw Exception("TEasyDatabase.CompactDatabase -  Database is connected.");
    DoProgress(aappCompactDB, 0);
    bool result = true;
    {
        AcquireManager();
        TScopeExit release([this] { ReleaseManager(); });
        // Without a database file there is no volume to compact, which counts as success.
        if (!FHandle->bDatabaseFile)
            return true;
        TESingleFileSystem& volume = AttachedVolume("TEasyDatabase.CompactDatabase", "PFSHandle = nil.");
        result = WithVolumeProgress(volume, aappCompactDB, [&] { return volume.Repair(log, false); });
    }
    DoProgress(aappCompactDB, 100);
    if (FCancel) {
        result = false;
        log += std::string(kLineEnd) + "CompactDatabase cancelled. Original database file restored.";
    }
    return result;
}

bool TEasyDatabase::RepairDatabase(std::string& log, bool DeleteCorruptedFiles) {
    log.clear();
    FCancel = false;
    if (Connected())
        throw Exception("TEasyDatabase.RepairDatabase -  Database is connected.");
    DoProgress(aappRepairDB, 0);
    bool result = true;
    {
        AcquireManager();
        TScopeExit release([this] { ReleaseManager(); });
        // Unlike compacting, a repair accepts a blank file name: the volume step is then skipped
        // and just the tables are repaired.
        if (!FDatabaseFileName.empty()) {
            if (!FHandle->bDatabaseFile)
                return true;
            result = RepairVolume(log, DeleteCorruptedFiles);
            DoProgress(aappRepairDB, 50);
        }
        // RepairTables stands on the left of the && so that it runs even when the volume repair
        // returned false. Swapping the operands would leave the tables untouched after such a
        // result.
        if (!FCancel)
            result = RepairTables(log, DeleteCorruptedFiles) && result;
    }
    DoProgress(aappRepairDB, 100);
    if (FCancel) {
        result = false;
        log += std::string(kLineEnd) + "RepairDatabase cancelled. Original database file restored.";
    }
    return result;
}

bool TEasyDatabase::RepairVolume(std::string& log, bool DeleteCorruptedFiles) {
    TESingleFileSystem& volume = AttachedVolume("TEasyDatabase.RepairDatabase", " PFSHandle = nil.");
    // The volume fills the first half of the progress.
    volume.OnProgress = [this](TESingleFileSystem&, double PercentDone, bool& Cancel) {
        FCancel = Cancel;
        // Halving maps the volume's 0 to 100 onto 0 to 50, so 60 percent of the volume is shown as
        // 30. RepairTables reports the range from 50 upwards.
        DoProgress(aappRepairDB, PercentDone / 2);
        Cancel = FCancel;
    };
    TScopeExit unhook([&volume] { volume.OnProgress = nullptr; });
    return volume.Repair(log, DeleteCorruptedFiles);
}

bool TEasyDatabase::AskTablePassword(TEasyTable& Table) {
    TEasyDataManager* m = aaGetDataManager(Table.TableName(), FHandle);
    // The data manager may be shared with open datasets, so it is freed here just when none is
    // attached to it.
    TScopeExit free([m] {
        if (m->GetDatasetCount() == 0)
            TEasyDataManager::Free(m);
    });
    std::string quoted = "\"";
    quoted.append(Table.TableName()).append("\"");
    do {
        if (!m->ShowPassDialog(quoted))
            return false;
        // The table receives each typed password before it is tried, so when the loop ends with
        // success it holds the one that opened the table.
        Table.SetPassword(m->FPassword.str());
    } while (!m->TryToOpenEncryptedTable());
    return true;
}

bool TEasyDatabase::RepairTables(std::string& log, bool DeleteCorruptedFiles) {
    bool result = true;
    TEasyTable table;
    // The tables are found where the database is: its volume file, else its folder.
    if (!FDatabaseFileName.empty())
        table.SetDatabaseFileName(FDatabaseFileName);
    else
        table.SetDatabaseName(FDirectory.empty() ? FDatabaseName : FDirectory);
    table.SetSessionName(FSessionName);
    std::vector<std::string> names;
    table.GetTableNameList(names);
    for (size_t i = 0; i < names.size() && !FCancel; ++i) {
        const std::string& name = names[i];
        // One table component serves the whole list, so the password of the previous table is
        // cleared before the next is selected.
        table.SetPassword("");
        table.SetTableName(name);
        if (!table.Exists())
            continue;
        if (table.IsTableEncrypted() && !AskTablePassword(table)) {
            // Declining the password prompt cancels the whole repair, not just this table;
            // RepairDatabase sees FCancel and returns false.
            FCancel = true;
            break;
        }
        std::string tableLog;
        bool repaired;
        // An exception is turned into this table's error log, so one table that cannot be repaired
        // does not keep the rest from being tried.
        try {
            repaired = table.RepairTable(tableLog);
        } catch (const std::exception& e) {
            repaired = false;
            tableLog += e.what();
        }
        if (!repaired) {
            result = false;
            log += "Table \"" + name + "\" repaired with errors. Error log:" + kLineEnd + tableLog + kLineEnd;
            // The rebuilt table holds every record that could be read: what goes is
            // the damaged copy the repair kept.
            if (DeleteCorruptedFiles && !table.RepairBackupName().empty()) {
                // The component is pointed at the damaged copy to delete it, so TableName() in the
                // log line below is the copy's name. The loop is not disturbed, as it selects the
                // next table by name.
                table.SetTableName(table.RepairBackupName());
                table.DeleteTable();
                log += "Damaged copy \"" + table.TableName() + "\" deleted." + kLineEnd;
            }
        }
        // With four tables, the first one done gives 1 / 4 * 50 + 50 = 62.5 and the last gives
        // 100.
        DoProgress(aappRepairDB, double(i + 1) / double(names.size()) * 50 + 50);
    }
    return result;
}

bool TEasyDatabase::RenameDatabase(const std::string& NewDatabaseName) {
    RequireFileName("");
    if (Connected())
        throw Exception("RenameDatabase error. Database is connected.");
    if (FInMemory)
        throw Exception("Cannot rename in-memory database. Only disk database can be renamed.");
    // The database stays in its folder: any folder in the new name is dropped. Renaming
    // "data/a.db" to "other/b.db" gives "data/b.db". A name without a slash works too, because
    // npos + 1 wraps to 0.
    const std::string folder = FDatabaseFileName.substr(0, FDatabaseFileName.rfind('/') + 1);
    const std::string target = folder + NewDatabaseName.substr(NewDatabaseName.rfind('/') + 1);
    bool renamed;
    {
        AcquireManager();
        TScopeExit release([this] { ReleaseManager(); });
        renamed = FHandle->RenameDatabase(target);
    }
    // The component takes the new name after a successful rename only, and after the manager has
    // been released.
    if (renamed)
        FDatabaseFileName = target;
    return renamed;
}

bool TEasyDatabase::CopyDatabase(const std::string& NewDatabaseName) {
    RequireFileName("");
    if (IsOwnVolumeFile(FDatabaseFileName, NewDatabaseName))
        throw Exception("TEasyDatabase.CopyDatabase - Cannot copy database \"" + FDatabaseFileName +
                        "\" onto its own file \"" + NewDatabaseName + "\".");
    // A connected component already holds its manager and copies through it; otherwise one is
    // acquired just for the copy.
    if (Connected())
        return FHandle->CopyDatabase(NewDatabaseName);
    AcquireManager();
    TScopeExit release([this] { ReleaseManager(); });
    return FHandle->CopyDatabase(NewDatabaseName);
}

// True means the volume is under newPassword afterwards. The component's Password may not
// be the volume's: a plain volume has none, whatever the component holds.
bool TEasyDatabase::ChangeEncryption(const std::string& newPassword) {
    // An equal password is not enough for a disk volume: if the component holds "a" but the volume
    // is plain, VolumeUnderPassword gives false and the change goes ahead.
    if (newPassword == FPassword && (FInMemory || FDatabaseFileName.empty() || VolumeUnderPassword()))
        return true;
    RequireFileName("TEasyDatabase.ChangeEncryption - ");
    // The state is noted before Close, which has to come ahead of VolumeInUse so that this
    // component's own connection is not taken for another user.
    const bool wasConnected = Connected();
    Close();
    // Whatever happens, the component is connected again as it was, under the
    // password that opens the volume now.
    TScopeExit reconnect([this, wasConnected] {
        if (wasConnected && !Connected())
            Open();
    });
    FCancel = false;
    if (VolumeInUse(FDatabaseFileName, FInMemory))
        throw Exception("TEasyDatabase.ChangeEncryption - Database is in use.");
    if (!FInMemory && !IsVolumePasswordValid(FDatabaseFileName, FPassword))
        throw Exception("TEasyDatabase.ChangeEncryption - Invalid password.");
    // A plain volume opens without a password; the component keeps its own on failure.
    const std::string held = FPassword;
    if (!FInMemory && !IsVolumeEncrypted(FDatabaseFileName))
        FPassword.clear();
    bool result = false;
    // Guards run in reverse order of their making, so on failure the old password is back before
    // the reconnect guard calls Open.
    TScopeExit keep([&] {
        if (!result)
            FPassword = held;
    });
    {
        AcquireManager();
        TScopeExit release([this] { ReleaseManager(); });
        TESingleFileSystem& volume = AttachedVolume("TEasyDatabase.ChangeEncryption", "PFSHandle = nil.");
        DoProgress(aappChangeEncryptionDB, 0);
        result = WithVolumeProgress(volume, aappChangeEncryptionDB,
                                    [&] { return volume.ChangeEncryption(newPassword, "", ""); });
        DoProgress(aappChangeEncryptionDB, 100);
    }
    if (result)
        FPassword = newPassword;
    return result;
}

bool TEasyDatabase::VolumeUnderPassword() const {
    try {
        if (FPassword.empty())
            return !IsVolumeEncrypted(FDatabaseFileName);
        // Both tests are needed, since a plain volume is not under a non-empty password whatever
        // the validity check says.
        return IsVolumeEncrypted(FDatabaseFileName) && IsVolumePasswordValid(FDatabaseFileName, FPassword);
    } catch (const std::exception&) {
        return false; // the full change reports what is wrong with the volume
    }
}

void TEasyDatabase::MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName) {
    MakeSFX(FDatabaseFileName, ExeFileName, ExeDatabaseFileName);
}

bool TEasyDatabase::IsEasyTableDatabaseFile(const std::string& FileName) {
    return IsVolumeFile(FileName);
}

} // namespace zam
