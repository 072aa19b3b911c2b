// Life, locking, attachment of datasets, and the open and close of the table.
#include "engine/table/manager/EasyDataManager.h"
#include "engine/storage/io/PlainFileSystemIO.h"

#include "engine/storage/stores/AbstractFile.h"
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "engine/table/manager/EngineCallbacks.h"
#include "engine/table/cache/EngineClock.h"
#include "engine/table/files/TableFilesIO.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

namespace zam {

namespace {

const char* const flushFailedText =
    "TEasyDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.";

std::string BoolText(bool b) { return b ? "True" : "False"; }

} // namespace

// ---- life ----

TEasyDataManager::TEasyDataManager(const std::string& TableName, TEasyDatabaseManager* newDBMHandle)
    : FTableName(TableName), DBMHandle(newDBMHandle) {
    LastIOOpTime = SystemTickSource().GetTickCount();
    indexList.SetProgress(&indexProgress_);
    TLockSectionGuard guard(DataManagerRegistryLock());
    // Registration comes last, so other threads that look under the registry lock find a manager
    // whose body has finished its setup.
    AddToDataManagerRegistry(this);
}

TEasyDataManager::~TEasyDataManager() {
    // The lock is optional because a manager may be destroyed while the registries are not ready;
    // it then skips both the lock and the removal. When held, it covers the close and the removal,
    // in the same lock order as Free.
    std::optional<TLockSectionGuard> registryLock;
    if (ManagerRegistriesReady())
        registryLock.emplace(DataManagerRegistryLock());
    try {
        if (isTableOpened)
            CloseTable();
    } catch (...) {
        // Free reports a failed close; a plain destruction cannot.
    }
    if (registryLock) {
        RemoveFromRegistry();
        registryLock.reset();
    }
    FreeTableState();
}

void TEasyDataManager::RemoveFromRegistry() { RemoveFromDataManagerRegistry(this); }

void TEasyDataManager::Free(TEasyDataManager* Manager) {
    if (!Manager)
        return;
    std::exception_ptr failure;
    {
        // The registry lock is taken before the manager's own (lock order).
        TLockSectionGuard guard(DataManagerRegistryLock());
        try {
            if (Manager->isTableOpened)
                Manager->CloseTable();
        } catch (...) {
            // Kept until the manager is deleted and the registry lock released. CloseTable has
            // cleared isTableOpened even when it raises, so the destructor does not try the close
            // a second time.
            failure = std::current_exception();
        }
        delete Manager;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TEasyDataManager::LockSection() { FLock.Enter(); }

void TEasyDataManager::UnlockSection() { FLock.Leave(); }

bool TEasyDataManager::IsDesignMode() { return zam::IsDesignMode(); }

// ---- attachment ----

TaaFileStoreMode TEasyDataManager::DetectFileStoreMode() const {
    if (DatasetList.empty())
        throw Exception("TEasyDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = " +
                        std::to_string(DatasetList.size()));
    bool temporarySeen = false;
    bool inMemory = false;
    bool onStore = false;
    for (const TAttachedDataset* ds : DatasetList) {
        if (ds->Temporary())
            temporarySeen = true;
        else if (temporarySeen)
            throw Exception(
                "TEasyDataManager.DetectFileStoreMode - more then one dataset was opened in temporary mode!");
        (ds->InMemory() ? inMemory : onStore) = true;
    }
    // Temporary takes precedence over memory and disk, so the mixed-mode check below concerns only
    // lists without a temporary dataset.
    if (temporarySeen)
        return fsmTemporary;
    if (inMemory && onStore)
        throw Exception(
            "TEasyDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not InMemory modes.");
    return inMemory ? fsmInMemory : fsmDefault;
}

// The first dataset sets the manager's modes and password and opens the files; later ones share
// that open table and are checked against it. Failures come back either as an open code or as an
// exception, so callers must handle both.
int TEasyDataManager::ConnectDataset(TAttachedDataset* DSHandle) {
    TDataManagerLock lock(*this);
    // A table held alone refuses a second dataset, as its files refuse a second opener,
    // and a dataset asking for it alone cannot share it.
    if (!DatasetList.empty() && (FExclusive || DSHandle->Exclusive()))
        return otFilesFailed;
    if (DatasetList.size() >= 2) {
        if (DSHandle->InMemory() != (FFileStoreMode == fsmInMemory))
            throw Exception("TEasyDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
        if (DSHandle->Temporary() && FFileStoreMode != fsmTemporary)
            throw Exception("TEasyDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
    }
    // Added before the open because DetectFileStoreMode reads the list and raises when it is
    // empty.
    DatasetList.push_back(DSHandle);
    if (DatasetList.size() == 1) {
        int result;
        try {
            PageRecordCount = DSHandle->PageRecordCount;
            FPassword.assign(DSHandle->Password());
            FastOpen = DSHandle->FastOpen();
            FFileStoreMode = DetectFileStoreMode();
            FReadOnly = DSHandle->ReadOnly();
            FExclusive = DSHandle->Exclusive();
            result = OpenTableFiles();
        } catch (...) {
            // The dataset was pushed last, so removing the last entry undoes exactly this
            // attachment. The list is empty again and the next dataset starts a fresh open with
            // its own settings.
            DatasetList.pop_back();
            FExclusive = false;
            throw;
        }
        if (result != otOpened) {
            DatasetList.pop_back();
            FExclusive = false;
            return result;
        }
        if (FFilesReadOnly) {
            DSHandle->SetReadOnly(true);
            FReadOnly = true;
        }
        return otOpened;
    }
    // The table's own flag counts too: a dataset that does not declare itself
    // encrypted must not read an enciphered table under another password.
    if (DSHandle->Password() != FPassword.str() && (DSHandle->Encrypted() || tableHeader.cipherUsed))
        throw Exception("TEasyDataManager.ConnectDataset - Inavlid password for table \"" + FTableName + "\"");
    if (FReadOnly && !DSHandle->ReadOnly() && !FFilesReadOnly) {
        // The files were opened for reading only: open them again for writing.
        FReadOnly = false;
        try {
            CloseFiles();
            OpenFiles(false);
        } catch (...) {
            // Back to reading only, so that the datasets already attached keep their files. The
            // first error is then raised, unless this second open fails too and its error replaces
            // it.
            FReadOnly = true;
            CloseFiles();
            OpenFiles(false);
            throw;
        }
        if (FFilesReadOnly)
            FReadOnly = true;
    }
    if (FFilesReadOnly)
        DSHandle->SetReadOnly(true);
    return otOpened;
}

void TEasyDataManager::DisconnectDataset(TAttachedDataset* DSHandle) {
    {
        TDataManagerLock lock(*this);
        // Only the sole remaining dataset leads to Free below. The lock's scope has to end first:
        // Free destroys the manager together with its lock, and it takes the registry lock before
        // the manager's own. A dataset that is not in the list is ignored.
        if (!(DatasetList.size() == 1 && DatasetList.front() == DSHandle)) {
            auto at = std::find(DatasetList.begin(), DatasetList.end(), DSHandle);
            if (at != DatasetList.end()) {
                DatasetList.erase(at);
                if (!DatasetList.empty())
                    FFileStoreMode = DetectFileStoreMode();
            }
            return;
        }
    }
    Free(this);
}

void TEasyDataManager::CloseAllDatasets() {
    std::vector<TAttachedDataset*> datasets;
    {
        TDataManagerLock lock(*this);
        // Iterates over a copy, because each dataset that closes detaches and erases itself from
        // DatasetList, which would invalidate an iterator into it.
        datasets = DatasetList;
    }
    // The last close frees the manager: nothing of it is touched from here on.
    for (TAttachedDataset* ds : datasets)
        ds->SetActive(false);
}

std::string TEasyDataManager::GetDatasetsInfo() const {
    const std::string crlf = "\r\n";
    std::string info = "Count = " + std::to_string(DatasetList.size()) + crlf;
    for (const TAttachedDataset* ds : DatasetList) {
        char address[32];
        // At least eight uppercase hex digits, so 0x1A2B prints as 00001A2B. The address is
        // written before the null test, so a null entry still shows in the text.
        std::snprintf(address, sizeof address, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(ds));
        info += crlf + "ds = " + address + crlf;
        if (!ds)
            continue;
        info += "ds.classname = " + ds->ClassName() + crlf;
        info += "ds.tablename = " + ds->TableName() + crlf;
        info += "ds.databasename = " + ds->DatabaseName() + crlf;
        info += "ds.databasefilename = " + ds->DatabaseFileName() + crlf;
        info += "ds.sessionname = " + ds->SessionName() + crlf;
        info += "ds.active = " + BoolText(ds->Active()) + crlf;
        const TAttachedDatabase* db = ds->Database();
        if (!db) {
            info += "ds.Fdatabase = nil" + crlf;
            continue;
        }
        info += "ds.Fdatabase.name = " + db->Name + crlf;
        info += "ds.Fdatabase.DatabaseName = " + db->DatabaseName() + crlf;
        info += "ds.Fdatabase.SessionName = " + db->SessionName() + crlf;
        if (!db->Owner) {
            info += "ds.FDatabase.Owner = nil" + crlf;
        } else {
            info += "ds.FDatabase.Owner.Name = " + db->Owner->Name + crlf;
            info += "ds.FDatabase.Owner.ClassName = " + db->Owner->ClassName() + crlf;
        }
    }
    return info;
}

// ---- open and close ----

void TEasyDataManager::ResetHeaders() {
    // Brings the manager to the state of an empty table with no fields, for an open to fill from
    // the files. Encryption, compression and block size come from the manager's own settings
    // rather than from fixed defaults.
    ClearBLOBArrays();
    FBLOBIndexChanged = false;
    FBLOBIndexRoomy = false;
    indexList.Clear();
    fieldHeaderList.clear();
    tableHeader = TableHeaderType{};
    tableHeader.fieldCount = 0;
    tableHeader.recordCount = 0;
    tableHeader.version = internalCurrentVersion;
    tableHeader.ShowAutoInc = autoIncHidden;
    tableHeader.state = 0;
    tableHeader.sequenceValue = 0;
    tableHeader.cipherUsed = FEncrypted;
    tableHeader.blobCompressed = FBlobCompression;
    headers.UpdateLayout();
    indexFileHeader = IndexFileHeaderType{};
    // A block size taken over from an earlier open is kept; only zero or a negative value falls
    // back to the default.
    if (FBLOBBlockSize <= 0)
        FBLOBBlockSize = defaultBLOBBlockSize;
    blobFileHeader = BLOBIndexFileHeaderType{};
    blobFileHeader.blockSize = FBLOBBlockSize;
    isBLOBUsed = false;
}

void TEasyDataManager::MakeRecordCache(bool Fast) {
    // The old cache goes before the new one is built, so their pages are not in memory together.
    // recordSlots_ refers to this pointer itself and therefore follows the change.
    allRecBuffer.reset();
    allRecBuffer = std::make_unique<TaaRecordsArray>(&cacheHost_, Fast);
}

void TEasyDataManager::MakeBufferLog() {
    bufferLog.reset();
    // Needs open files and a loaded layout, since it takes the file pointers and the table header
    // size as they are now. Without BLOB fields the log gets no data file and a block size of 0.
    bufferLog = std::make_unique<TaaBufferLogArray>(tableFile, isBLOBUsed ? BLOBDataFile : nullptr,
                                                    isBLOBUsed ? FBLOBBlockSize : 0, layout.tableHeaderSize, 0);
}

int TEasyDataManager::OpenTableFiles() {
    TDataManagerLock lock(*this);
    IsBlobConvertNeeded = false;
    if (isTableOpened)
        return otOpened;
    // Stays false until FinishOpen reaches its end. CloseTable writes only when it is true, so a
    // table whose open broke off halfway is closed without a flush.
    OpenTableSucceed = false;
    FBLOBIndexLost = false;
    ResetHeaders();
    bool opened;
    try {
        opened = OpenFiles(false);
    } catch (const EHotJournal&) {
        CloseFiles(); // the reason is worth more than a code
        throw;
    } catch (const EOpenInAnotherProgram&) {
        CloseFiles();
        throw;
    } catch (...) {
        CloseFiles();
        return otFilesFailed;
    }
    if (!opened) {
        CloseFiles();
        return otNoRecordFile;
    }
    // Made before the password test, which has to read record 0. FinishOpen replaces it when the
    // dataset asked for the other FastOpen mode.
    MakeRecordCache(false);
    if (isBLOBUsed) {
        try {
            OpenBLOBIndex();
        } catch (...) {
            if (!FRepairIsRunning) {
                CloseFiles();
                allRecBuffer.reset();
                return otBLOBIndexFailed;
            }
            // A repair goes on with an empty index built from the record file's header. Its record
            // count of 0 makes FinishOpen add one empty group per record: for a table of 50
            // records, SyncBLOBRecordCount appends 50.
            FBLOBIndexLost = true;
            blobFileHeader.recordCount = 0;
            blobFileHeader.numDeletedParts = 0;
            blobFileHeader.fieldCount = layout.blobFieldCount;
            blobFileHeader.version = tableHeader.version;
            ClearBLOBArrays();
            FBLOBIndexChanged = true;
        }
        // The size divides the file length just below, so zero must not get through.
        if (blobFileHeader.blockSize <= 0) {
            blobFileHeader.blockSize = defaultBLOBBlockSize;
            FBLOBIndexChanged = true;
        }
        // Whole blocks only: a file of 10240 bytes with blocks of 4096 gives 2, and the partial
        // block at the end is not counted.
        blobHeaders.LastBlockNumber = BLOBDataFile->Size() / blobFileHeader.blockSize;
        FBLOBBlockSize = blobFileHeader.blockSize;
    }
    if (tableHeader.cipherUsed && !TryToOpenEncryptedTable()) {
        int refused = otWrongPassword;
        if (IsDesignMode()) {
            // At design time the user may try again until a password opens the table or the prompt
            // is cancelled. Elsewhere the first failure is final.
            refused = otPasswordCancelled;
            while (ShowPassDialog(FTableName)) {
                if (TryToOpenEncryptedTable()) {
                    refused = otOpened;
                    break;
                }
            }
        }
        if (refused != otOpened) {
            CloseFiles();
            allRecBuffer.reset();
            return refused;
        }
    }
    return FinishOpen();
}

// Steps after the files proved readable; their exceptions reach the caller.
int TEasyDataManager::FinishOpen() {
    // Set before the steps that may raise, so that Free or the destructor still closes the files
    // after a failure here.
    isTableOpened = true;
    MakeBufferLog();
    LoadIndexesFromDisk();
    if (FastOpen != allRecBuffer->FastOpen)
        MakeRecordCache(FastOpen);
    if (tableHeader.ShowAutoInc != autoIncShown && tableHeader.ShowAutoInc != autoIncHidden)
        tableHeader.ShowAutoInc = autoIncShown;
    if (NeedsUpgrade(tableHeader.version)) {
        // The flag holds only for the conversion, and only for tables whose BLOB values use
        // clFastest. If the conversion raises, the next OpenTableFiles clears it.
        IsBlobConvertNeeded = tableHeader.blobCompressed == clFastest;
        ConvertToCurrentFormat();
        IsBlobConvertNeeded = false;
    }
    if (IsDesignMode()) {
        // The counter as opened, against which CloseTable later decides whether design-time work
        // changed the table.
        DesignOpenTableState = tableHeader.state;
        CloseFilesForDesigning();
    }
    if (isBLOBUsed && blobFileHeader.recordCount != tableHeader.recordCount) {
        SyncBLOBRecordCount();
        // Moving the change counter makes the header differ from the stored one, so the corrected
        // BLOB index is written along with a header that records a change.
        ++tableHeader.state;
        FlushBuffers();
    }
    OpenTableSucceed = true;
    return otOpened;
}

// The BLOB index follows the record file: surplus groups are dropped (their
// blocks become free runs), missing ones are added empty.
void TEasyDataManager::SyncBLOBRecordCount() {
    // The open may have read only the index header; the map and the headers used below must be in
    // memory first.
    ReachBLOBIndex();
    const int32_t fieldCount = blobFileHeader.fieldCount;
    // Works from the end so that the remaining records keep their numbers. With 12 records in the
    // index and 10 in the table, records 11 and 10 are dropped.
    while (blobFileHeader.recordCount > tableHeader.recordCount) {
        const int32_t record = blobFileHeader.recordCount - 1;
        // A record's headers lie side by side, one per BLOB field: with first = 6 and three fields
        // they are 6, 7 and 8. A record marked noBLOBGroup has none, so there is nothing to
        // release.
        const int32_t first = blobMap.Items[size_t(record)];
        for (int32_t f = 0; first != noBLOBGroup && f < fieldCount; ++f) {
            const TaaBLOBPartList& parts = blobHeaders.Runs(first + f);
            const int32_t n = blobHeaders.Header(first + f).numParts;
            // Blocks become free runs only when the header's count fits the list of runs. A count
            // beyond the list is not followed; that value is just cleared.
            if (n > 0 && size_t(n) <= parts.size())
                ReleaseBLOBRuns(parts, n);
            blobHeaders.ClearParts(first + f);
        }
        if (first != noBLOBGroup)
            blobHeaders.ReleaseGroup(first, fieldCount);
        blobMap.SetSize(record);
        blobFileHeader.recordCount = record;
    }
    while (blobFileHeader.recordCount < tableHeader.recordCount)
        AppendBLOBGroup();
    blobIndexPieces.Reset();
    // The change touches neither the log nor the table header, so this flag is what tells a flush
    // to write the index.
    FBLOBIndexChanged = true;
}

void TEasyDataManager::FreeTableState() {
    // The log holds pointers to the table's files, so CloseTable calls this before CloseFiles. The
    // destructor calls it again after a close, when it finds everything empty already.
    bufferLog.reset();
    indexList.Clear();
    allRecBuffer.reset();
    ClearBLOBArrays();
    fieldHeaderList.clear();
    tableHeader.fieldCount = 0;
}

// Flushes when this manager has something to write, then releases memory and files whether or not
// the flush worked, and raises a failure last. The manager can therefore be opened again or
// deleted after a failed close.
void TEasyDataManager::CloseTable() {
    TDataManagerLock lock(*this);
    EndStatementSpan(); // the close's flush commits whatever a statement left
    std::exception_ptr failure;
    // At design time an unchanged counter means nothing to write, unless BLOB
    // changes wait: they leave the counter as it is.
    const bool flush = !FReadOnly && OpenTableSucceed && ChangedSinceOpen() &&
                       (!IsDesignMode() || tableHeader.state != DesignOpenTableState || PendingWrites());
    if (flush) {
        try {
            // FinishOpen closed the files at design time, so they are opened just for this flush
            // and closed again after it.
            if (IsDesignMode())
                OpenFilesForDesigning();
            // Tested before any write: storing a record file and a BLOB index of different lengths
            // would leave records without their groups. A repair is let through because it may
            // work on a lost index.
            if (isBLOBUsed && tableHeader.recordCount != blobFileHeader.recordCount && !FRepairIsRunning)
                throw Exception("TEasyDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
            try {
                // Everything down to CommitWrites forms one atomic change. The spans end in
                // reverse order, so the exact-flush mark is cleared before the store's span
                // closes.
                TWriteSpan span(*this);
                TExactFlushScope exact(*this);
                FlushBuffers();
                FlushIndexesToDisk();
                // The file's size is corrected after the records are flushed, when the header is
                // final, and before the commit, so that it belongs to the same change.
                FixRecordFileSize(*tableFile, headers);
                CommitWrites();
            } catch (const std::exception& e) {
                EngineShowMessage(flushFailedText, TEngineMessageKind::Error);
                // The new text keeps the cause, since the message shown to the user does not name
                // it. Exceptions not derived from std::exception skip this and reach the outer
                // handler unchanged.
                throw Exception(std::string(flushFailedText) + " " + e.what());
            }
            if (IsDesignMode())
                CloseFilesForDesigning();
        } catch (...) {
            // Held back so that the files are closed and the flags cleared first.
            failure = std::current_exception();
        }
    }
    FreeTableState();
    CloseFiles();
    isTableOpened = false;
    OpenTableSucceed = false;
    if (failure) {
        // The files go back to the last completed flush rather than keep half of this one.
        try {
            // Comes after CloseFiles, because the store can put the files back only once they are
            // closed. An error here is dropped in favour of the flush failure that caused it.
            DBMHandle->AbandonWrites(RecordFileName(), FFileStoreMode);
        } catch (const std::exception&) {
            // The journal stays hot and is rolled back when the table opens again.
        }
        std::rethrow_exception(failure);
    }
}

} // namespace zam
