// The table behind a dataset as a whole: whether it exists, whether it is enciphered,
// where it lives (the database's store, memory, temporary files), the whole-table
// operations the dataset needs itself (create, delete, save a memory table), progress
// reports and the provider hooks.
#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"
#include "engine/storage/base/EngineHelpers.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "engine/table/manager/EngineCallbacks.h"

namespace zam {

namespace {

// Holds the dataset's database through one bit of its use mask for a scope.
class TDatabaseUse {
public:
    // If taking the database throws here, the destructor does not run, so the bit is not cleared
    // through this object.
    explicit TDatabaseUse(std::function<void(bool)> set) : set_(std::move(set)) { set_(true); }
    ~TDatabaseUse() {
        try {
            set_(false);
        } catch (...) { // letting go of a database reports nothing worth more than the result
        }
    }
    // A copy would clear the same use bit a second time, while the other object still counts on
    // it.
    TDatabaseUse(const TDatabaseUse&) = delete;
    TDatabaseUse& operator=(const TDatabaseUse&) = delete;

private:
    std::function<void(bool)> set_;
};

} // namespace

TaaFileStoreMode TEasyDataset::GetTableStoreMode() const {
    // Temporary wins over in-memory when both flags are set.
    return FTemporary ? fsmTemporary : FInMemory ? fsmInMemory : fsmDefault;
}

bool TEasyDataset::TableFileExists(TEasyDatabaseManager* Manager) const {
    if (!Manager)
        return false;
    // An in-memory table counts as such just when no database file is named; with one, the default
    // store is asked.
    const TaaFileStoreMode mode = FInMemory && FDatabaseFileName.empty() ? fsmInMemory : fsmDefault;
    return Manager->aaFileExists(FTableName + ".dat", mode);
}

bool TEasyDataset::Exists() {
    if (Active())
        return true;
    TSessionLock lock(DBSession());
    try {
        TDatabaseUse use([&](bool on) { SetDatabaseUseFlag(kShortUseBit, on); });
        // DBMHandle is read after the use bit has been set, since taking the database is what may
        // provide the handle.
        return TableFileExists(DBMHandle);
    } catch (const std::exception&) { // a database that cannot be opened holds no table
        return false;
    }
}

bool TEasyDataset::IsTableEncrypted() {
    TSessionLock lock(DBSession());
    if (isTableOpened)
        return DMHandle->IsTableEncrypted();
    bool encrypted = true; // what cannot be examined is taken as enciphered
    try {
        TDatabaseUse use([&](bool on) { SetDatabaseUseFlag(kShortUseBit, on); });
        TEasyDataManager* m = aaGetDataManager(FTableName, DBMHandle);
        try {
            // The store mode may be set while no dataset has the table open; otherwise the manager
            // is shared and keeps the mode it works in.
            if (m->GetDatasetCount() == 0)
                m->SetFileStoreMode(GetTableStoreMode());
            encrypted = m->IsTableEncrypted();
        } catch (const std::exception&) {
        }
        // Reached even when the examination failed, because the inner catch swallows the error. A
        // manager that other datasets use is left alone.
        if (m->GetDatasetCount() == 0)
            TEasyDataManager::Free(m);
    } catch (const std::exception&) {
    }
    return encrypted;
}

// Runs Op on the table's manager while holding the database, and throws BusyText with the table
// name if a dataset has the table open and AllowBusy is false. The manager is released before the
// database is let go, on failure as well.
void TEasyDataset::WithIdleTable(int Bit, const char* BusyText, bool AllowBusy,
                                 const std::function<void(TEasyDataManager&)>& Op) {
    TSessionLock lock(DBSession());
    TDatabaseUse use([&](bool on) { SetDatabaseUseFlag(Bit, on); });
    // Done before the count is tested, so that statements left open on the table do not make it
    // look busy.
    CloseStatementHandles(DBMHandle, FTableName, this);
    TEasyDataManager* m = aaGetDataManager(FTableName, DBMHandle);
    const auto release = [&] {
        if (m->GetDatasetCount() == 0)
            TEasyDataManager::Free(m);
    };
    try {
        if (m->GetDatasetCount() > 0 && !AllowBusy)
            throw Exception(BusyText + FTableName);
        if (m->GetDatasetCount() == 0)
            m->SetFileStoreMode(GetTableStoreMode());
        Op(*m);
    } catch (...) {
        release();
        throw;
    }
    release();
}

// True when the dataset is writable, shows as many records as the table holds and is the one
// dataset on it. A filter or range that hides a record makes the counts differ.
bool TDatasetAccess::ShowsWholeIdleTable() {
    TSessionLock lock(ds_.DBSession());
    if (!ds_.Active() || !ds_.isTableOpened || ds_.FReadOnly || ds_.DMHandle->FReadOnly)
        return false;
    ds_.RefreshIfTableChanged();
    if (ds_.visibleRecords->Count() != ds_.DMHandle->tableHeader.recordCount)
        return false;
    TEasyDataset::CloseStatementHandles(ds_.DBMHandle, ds_.FTableName, &ds_);
    // The one remaining dataset is this one; handles held by other statements were closed just
    // above.
    return ds_.DMHandle->GetDatasetCount() == 1;
}

void TEasyDataset::InternalCreateTable() {
    if (Active())
        throw Exception("TEasyDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
    if (FInMemory && FDatabaseName.empty() && FDatabaseFileName.empty())
        FDatabaseName = "MEMORY";
    if (FBLOBBlockSize < 1)
        throw Exception("TEasyDataSet.InternalCreateTable - BlobBlockSize must be > 0");
    TFieldDefinitions fields;
    for (int32_t i = 0; i < FieldDefs().Count(); ++i)
        fields.push_back(FieldDefs()[i]);
    // Field objects add the data fields that the definitions lack; where both name a field, the
    // definition counts. Calculated and lookup fields are not of kind fkData and stay out.
    for (int32_t i = 0; i < Fields().Count(); ++i) {
        const TField& field = *Fields()[i];
        if (field.FieldKind() == fkData && !FieldDefs().Contains(field.FieldName()))
            fields.push_back({field.FieldName(), field.DataType(), field.Size(), field.Required()});
    }
    WithIdleTable(kShortUseBit, "TEasyDataSet.InternalCreateTable - Table is busy, table ", false,
                  [&](TEasyDataManager& m) {
                      // An existing table of the same name is replaced, its records included.
                      if (TableFileExists(DBMHandle))
                          m.DeleteTable();
                      // The settings are handed over after the old table is gone and before
                      // CreateTable, which takes just the fields, indexes and page size as
                      // arguments.
                      m.FBlobCompression = FBLOBCompression;
                      m.FBLOBBlockSize = FBLOBBlockSize;
                      m.FEncrypted = FEncrypted;
                      m.FPassword.assign(FPassword);
                      m.CreateTable(fields, FIndexDefs.Definitions(), FAutoIndexes, PageRecordCount);
                  });
}

void TEasyDataset::InternalDeleteTable() {
    if (Active())
        throw Exception("Error in TEasyDataset.InternalDeleteTable - table is opened.");
    // A temporary table may be deleted even while a dataset still has it open.
    WithIdleTable(kDeleteUseBit, "TEasyDataSet.InternalDeleteTable - Table is busy, table ", FTemporary,
                  [](TEasyDataManager& m) { m.DeleteTable(); });
}

void TEasyDataset::InternalSaveTable() {
    if (!Active())
        throw Exception("TEasyDataset.InternalSaveTable - table is not opened.");
    if (!FInMemory)
        throw Exception("TEasyDataset.InternalSaveTable - table is not in in-memory mode.");
    TSessionLock lock(DBSession());
    WithFolderBehindMemory([&] { Table().SaveTable(); });
}

// Runs Op with the database's default store switched to disk when an in-memory database has a real
// folder of its name; otherwise Op runs unchanged. The mode is put back on both ways out, as the
// other tables of the database rely on it.
void TEasyDataset::WithFolderBehindMemory(const std::function<void()>& Op) {
    TEasyDatabaseManager* m = DBMHandle;
    const bool folderBehind = FInMemory && m && !m->bDatabaseFile && m->DefaultFileStoreMode == fsmInMemory &&
                              FileStoreManager().DiskIO()->DirectoryExists(m->FDatabaseName);
    if (!folderBehind) {
        Op();
        return;
    }
    m->DefaultFileStoreMode = fsmDisk;
    try {
        Op();
    } catch (...) {
        m->DefaultFileStoreMode = fsmInMemory;
        throw;
    }
    m->DefaultFileStoreMode = fsmInMemory;
}

void TEasyDataset::SetInMemory(bool Value) {
    TSessionLock lock(DBSession());
    const bool reopen = isTableOpened && Active();
    const bool leaving = FInMemory && !Value;
    if (reopen) {
        // The order matters: saving needs the table open, deleting needs it closed, and both need
        // FInMemory still set. The flag is therefore changed further down.
        if (leaving)
            InternalSaveTable();
        Close();
        if (leaving)
            InternalDeleteTable();
    }
    const bool wasInMemory = FInMemory, wasTemporary = FTemporary;
    FInMemory = Value;
    // The two modes exclude each other; SetTemporary clears FInMemory in the same way.
    if (Value)
        FTemporary = false;
    if (!reopen)
        return;
    try {
        Open();
    } catch (...) {
        // The table is shown as it was, and the reason reported.
        FInMemory = wasInMemory;
        FTemporary = wasTemporary;
        // When leaving memory, the in-memory table has been deleted by now, so there is nothing to
        // show again.
        if (!leaving)
            ReopenQuietly();
        throw;
    }
}

void TEasyDataset::ReopenQuietly() noexcept {
    try {
        Open();
    } catch (...) { // the error of the failed change is the one reported
    }
}

void TEasyDataset::SetTemporary(bool Value) {
    TSessionLock lock(DBSession());
    const bool reopen = isTableOpened && Active();
    if (reopen)
        Close();
    FTemporary = Value;
    if (Value)
        FInMemory = false;
    if (reopen)
        Open();
}

void TEasyDataset::CreateTemporaryTable(int32_t RecordCount1) {
    TSessionLock lock(DBSession());
    Close();
    PageRecordCount = RecordCount1;
    // Called on a closed dataset, so it changes the mode without opening anything.
    SetInMemory(true);
    FAutoIndexes = false;
    SetDatabaseName("");
    if (FDatabaseFileName.empty())
        FDatabaseName = "MEMORY"; // where an in-memory table without a database lives
    std::string name;
    do {
        MakeRandomName("@TABLE", name);
        // Exists looks for FTableName, so each drawn name is set before it is tested; the loop
        // ends with one that is not taken.
        FTableName = name;
    } while (Exists());
    InternalCreateTable();
    // Set after the table has been made, so a failed creation leaves DeleteTemporaryTable nothing
    // to do.
    FTemporaryTable = true;
    // Keeps the application's index-build window away while the temporary table is worked on.
    SilentMode = true;
}

void TEasyDataset::DeleteTemporaryTable() {
    if (!FTemporaryTable)
        return;
    TSessionLock lock(DBSession());
    // InternalDeleteTable refuses an open dataset. The flag is cleared last, so a failed delete
    // can be tried again.
    Close();
    InternalDeleteTable();
    FTemporaryTable = false;
}

void TEasyDataset::DetachFromDatabase() {
    TSessionLock lock(DBSession());
    if (Active()) {
        Close();
        return;
    }
    // A closed dataset can still be connected to the database, and is then taken off its list
    // here.
    if (FDatabase && DBMHandle)
        DBMHandle->DisconnectDataset(*this);
}

void TEasyDataset::DoProgress(double PercentDone) {
    if (OnProgress)
        OnProgress(*this, PercentDone, FProgressProcess);
}

// Without a handler the build goes to the application's index-build window (the engine
// has no user interface of its own), unless the dataset is silent; the dataset's controls
// wait while the window is up.
void TEasyDataset::DoBuildIndexesProgress(bool bStart, bool bFinish, double PercentDone) {
    if (OnBuildIndexesProgress) {
        OnBuildIndexesProgress(*this, PercentDone, bStart, bFinish);
        return;
    }
    if (SilentMode)
        return;
    // The flag pairs each DisableControls with one EnableControls, even if the start or the finish
    // is reported more than once.
    if (bStart && !FIndexBuildShown) {
        DisableControls();
        FIndexBuildShown = true;
    }
    EngineReportIndexBuild(FTableName, bStart, bFinish, PercentDone);
    if (bFinish && FIndexBuildShown) {
        FIndexBuildShown = false;
        EnableControls();
    }
}

bool TEasyDataset::ProviderUpdateRecord(TUpdateKind UpdateKind, TDataSet& Delta) {
    if (!OnUpdateRecord)
        return false;
    // Starts as a failure, so a handler that does not set the action counts as not having applied
    // the update.
    TUpdateAction action = uaFail;
    OnUpdateRecord(Delta, UpdateKind, action);
    return action == uaApplied;
}

namespace {

TDatasetAccess::TProviderExecuteHook& ProviderExecuteHook() {
    // Made on first use, so it can be set while other static objects are still being built. One
    // hook serves all datasets.
    static TDatasetAccess::TProviderExecuteHook hook;
    return hook;
}

} // namespace

void TDatasetAccess::SetProviderExecuteHook(TProviderExecuteHook Hook) {
    ProviderExecuteHook() = std::move(Hook);
}

int32_t TEasyDataset::ProviderExecute(const std::string& CommandText, const TParams& Params,
                                      std::unique_ptr<TDataSet>* ResultSet) {
    // Emptied first, so no earlier result is mistaken for a new one. The hook is not given
    // ResultSet, so the pointer stays empty on that path.
    if (ResultSet)
        ResultSet->reset();
    if (!ProviderExecuteHook())
        return TDataSet::ProviderExecute(CommandText, Params, ResultSet);
    return ProviderExecuteHook()(*this, CommandText, Params);
}

} // namespace zam
