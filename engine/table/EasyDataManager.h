// The engine's object for one table of one database. Exactly one exists per table
// and database; it is shared by every dataset opened on the table, found or made
// through the table-manager registry, and freed when the last dataset detaches.
// It owns the table's four files, the in-memory headers, field and index lists,
// the record cache, the write-behind log, the index arrays and the BLOB index.
//
// Its fields are public: the dataset layer reads them directly. Every operation
// that reads or changes the table runs under the manager's own re-entrant lock.
#pragma once

#include "engine/storage/LockSection.h"
#include "engine/storage/PlainFileSystemTypes.h"
#include "engine/storage/ShortString.h"
#include "engine/table/BlobArrays.h"
#include "engine/table/IntArrays.h"
#include "engine/table/RecordCache.h"
#include "engine/table/TableFiles.h"
#include "engine/table/TableFilesBlobIndex.h"
#include "engine/table/TableFilesIndex.h"
#include "engine/table/WriteBehindLog.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace zam {

class TAbstractFile;
class TAttachedDataset;
class TEasyDatabaseManager;

// Results of opening a table.
enum : int {
    otOpened = 0,
    otNoRecordFile = -1,      // the record file does not exist
    otPasswordCancelled = -2, // design time: no valid password before the prompt was cancelled
    otWrongPassword = -3,     // encrypted and the password does not open it
    otFilesFailed = -4,       // a table file failed to open or its header failed to read
    otBLOBIndexFailed = -5    // the BLOB index failed to read
};

class TEasyDataManager {
public:
    // Registers itself under the table-manager registry lock; the table is closed.
    TEasyDataManager(const std::string& TableName, TEasyDatabaseManager* newDBMHandle);
    // Closes an open table (a failed flush is lost here: use Free to learn of it)
    // and leaves the registry. Never raises.
    ~TEasyDataManager();
    TEasyDataManager(const TEasyDataManager&) = delete;
    TEasyDataManager& operator=(const TEasyDataManager&) = delete;

    // Closes the table and frees the manager, under the registry lock; the
    // manager is gone whatever happens, and a failure of the closing flush is
    // raised afterwards.
    static void Free(TEasyDataManager* Manager);

    // ---- data ----
    std::vector<TAttachedDataset*> DatasetList;
    bool FRepairIsRunning = false;
    TTableFileHeaders headers;                                   // record file header, fields, slot layout
    TableHeaderType& tableHeader = headers.tableHeader;
    std::vector<FieldHeaderType>& fieldHeaderList = headers.fieldHeaders;
    TRecordLayout& layout = headers.layout;                      // recordSize, fieldOffsets, ...
    IndexFileHeaderType indexFileHeader;
    bool isTableOpened = false;
    bool isBLOBUsed = false;
    std::vector<IndexHeaderType> indexHeaderList;
    BLOBIndexFileHeaderType blobFileHeader;
    TCompressionLevel FBlobCompression = clNone;
    int32_t FBLOBBlockSize = defaultBLOBBlockSize;
    bool FEncrypted = false;
    bool FReadOnly = false;
    bool FFilesReadOnly = false;
    TaaFileStoreMode FFileStoreMode = fsmDefault;
    ShortString<255> FPassword;
    uint32_t LastIOOpTime = 0;
    int32_t ThresholdDelay = 1000;
    int32_t ThresholdDelayNo = 0;
    int32_t ThresholdDelayMaxCount = 100;
    int32_t ThresholdRecordCount = 10;
    bool FFlushesEnabled = true;
    std::vector<bool> indexUpdated;
    std::unique_ptr<TaaRecordsArray> allRecBuffer;
    std::vector<std::unique_ptr<TaaIntArray>> indexes;
    TAbstractFile* tableFile = nullptr;
    TAbstractFile* indexFile = nullptr;
    TAbstractFile* BLOBDataFile = nullptr;
    TAbstractFile* BLOBIndexFile = nullptr;
    TaaBLOBHeadersArray blobHeaders{0};
    TaaBLOBPartsArray blobDelParts{0};
    TaaIntArray blobMap{0, 1000, 10000};
    std::unique_ptr<TaaBufferLogArray> bufferLog;
    bool FastOpen = false;
    bool OpenTableSucceed = false;
    bool IsBlobConvertNeeded = false;
    int32_t DesignOpenTableState = 0;
    TLockSection* FLockSection = nullptr;
    int32_t FLockCount = 0;
    bool SilentMode = true;
    std::string FTableName;
    TEasyDatabaseManager* DBMHandle;
    int32_t PageRecordCount = 1000;

    // ---- life and attachment ----
    int GetDatasetCount() const { return int(DatasetList.size()); }
    // 0 or an open code; a dataset refused by the open leaves the list again.
    int ConnectDataset(TAttachedDataset* DSHandle);
    // The last dataset frees the manager (closing the table); the caller must not
    // touch it afterwards. A failure of that close is raised after the manager is gone.
    void DisconnectDataset(TAttachedDataset* DSHandle);
    void CloseAllDatasets();
    std::string GetDatasetsInfo() const;
    void LockSection();
    void UnlockSection();
    TaaFileStoreMode DetectFileStoreMode() const;
    void SetFileStoreMode(TaaFileStoreMode Mode) { FFileStoreMode = Mode; }
    static bool IsDesignMode();

    // ---- files and headers ----
    bool OpenFiles(bool bCreated);
    void CloseFiles();
    void OpenFilesForDesigning();
    void CloseFilesForDesigning();
    void SaveTableHeaders();
    void InternalLoadTableHeader(TableHeaderType& hdr);
    void LoadTableHeaders();
    void LoadIndexesFromDisk();
    void SaveIndexesToDisk();
    void FlushIndexesToDisk();
    void LoadBLOBHeadersFromDisk();
    void SaveBLOBHeadersToDisk(bool bCreate);
    void ConvertToCurrentFormat();

    // ---- flushing ----
    void FlushBuffers();
    void CheckBuffersOverflow();
    void DisableFlushes() { FFlushesEnabled = false; }
    void EnableFlushes(bool DoCheck);

    // ---- encryption and checks ----
    void CountBufferCrc(const uint8_t* inBuffer, int32_t inSize, uint8_t* outBuffer) const;
    bool CheckBufferCrc(const uint8_t* inBuffer, int32_t inSize, const uint8_t* crcBuffer) const;
    void ChangeBufferEncryption(uint8_t* inBuffer, uint8_t mode) const;
    bool TryToOpenEncryptedTable();
    bool IsTableEncrypted();
    // The design-time password prompt: True with FPassword set when confirmed.
    bool ShowPassDialog(const std::string& TableName);

    // ---- look-ups ----
    int InternalGetFieldNo(const std::string& FieldName, bool ExceptionAllowed) const;
    int InternalGetIndexNo(const std::string& IndexName) const;
    TFieldType InternalGetFieldType(int FieldNo) const;
    void SetAutoIncValue(int32_t value);

    // ---- internal ----
    void ResetHeaders();
    int OpenTableFiles();
    // Flushes (unless read-only) and closes; the close always completes, and a
    // failed flush is then raised.
    void CloseTable();

    // Convenience for the layout fields the dataset layer reads.
    int32_t recordSize() const { return layout.recordSize; }
    int32_t recInfoBufferSize() const { return layout.recInfoBufferSize; }
    int32_t tableHeaderSize() const { return layout.tableHeaderSize; }
    int32_t recCrcOffset() const { return layout.recCrcOffset; }

private:
    // The record cache reaches the manager through this.
    class TCacheHost : public TRecordCacheHost {
    public:
        explicit TCacheHost(TEasyDataManager& Owner) : owner_(Owner) {}
        int32_t RecInfoBufferSize() const override { return owner_.layout.recInfoBufferSize; }
        int32_t RecordCount() const override { return owner_.tableHeader.recordCount; }
        int32_t TableHeaderSize() const override { return owner_.layout.tableHeaderSize; }
        TAbstractFile* TableFile() override { return owner_.tableFile; }
        void OpenFilesForDesigning() override { owner_.OpenFilesForDesigning(); }
        void CloseFilesForDesigning() override { owner_.CloseFilesForDesigning(); }
        bool Encrypted() const override { return owner_.tableHeader.cipherUsed; }
        void ChangeBufferEncryption(uint8_t* buffer, uint8_t mode) override {
            owner_.ChangeBufferEncryption(buffer, mode);
        }
        int32_t PageRecordCount() const override { return owner_.PageRecordCount; }
        TaaBufferLogArray* BufferLog() override { return owner_.bufferLog.get(); }

    private:
        TEasyDataManager& owner_;
    };

    TBLOBIndexRefs BLOBIndex();
    TAbstractFile* OpenTableFile(std::string_view Ext, bool bCreated, bool CreateWhenMissing);
    void NoteFileReadOnly(const TAbstractFile* File);
    void MakeRecordCache(bool Fast);
    void MakeBufferLog();
    int FinishOpen();
    void SyncBLOBRecordCount();
    void FreeTableState();
    void WriteFlush(bool Overflow);
    bool UnwrittenChanges(const TableHeaderType& Stored) const;
    void RemoveFromRegistry();

    TCacheHost cacheHost_{*this};
};

// Holds a table manager's lock for a scope.
class TDataManagerLock {
public:
    explicit TDataManagerLock(TEasyDataManager& Manager) : manager_(Manager) { manager_.LockSection(); }
    ~TDataManagerLock() { manager_.UnlockSection(); }
    TDataManagerLock(const TDataManagerLock&) = delete;
    TDataManagerLock& operator=(const TDataManagerLock&) = delete;

private:
    TEasyDataManager& manager_;
};

} // namespace zam
