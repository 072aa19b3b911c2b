// The engine's object for one table of one database. Exactly one exists per table
// and database; it is shared by every dataset opened on the table, found or made
// through the table-manager registry, and freed when the last dataset detaches.
// It owns the table's four files, the in-memory headers, field and index lists,
// the record cache, the write-behind log, the index arrays and the BLOB index.
//
// Its fields are public: the dataset layer reads them directly. Every operation
// that reads or changes the table runs under the manager's own re-entrant lock.
#pragma once

#include "engine/storage/base/LockSection.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"
#include "engine/storage/base/ShortString.h"
#include "engine/storage/crypto/ETblCipher.h"
#include "engine/table/blob/BlobReadAhead.h"
#include "engine/table/blob/BlobStorage.h"
#include "engine/table/containers/BlobArrays.h"
#include "engine/table/containers/IntArrays.h"
#include "engine/table/cache/RecordCache.h"
#include "engine/table/files/TableFiles.h"
#include "engine/table/files/TableFilesBlobIndex.h"
#include "engine/table/files/TableFilesIndex.h"
#include "engine/table/index/TableIndex.h"
#include "engine/table/index/TableIndexSource.h"
#include "engine/table/manager/TableOperations.h"
#include "engine/table/cache/WriteBehindLog.h"
#include "platform/Streams.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

struct TBLOBCoding;
struct TBLOBPlainImage;
struct TBLOBPlainValue;
class TAbstractFile;
class TAttachedDataset;
class TEasyDatabaseManager;
class TBLOBWriteRun;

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
    friend class TBLOBWriteRun; // stores each value through the manager's own write steps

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
    // A repair reads the table: it opens even when the BLOB index cannot be read
    // (which then sets FBLOBIndexLost and leaves every value empty).
    bool FRepairIsRunning = false;
    bool FBLOBIndexLost = false;
    TTableFileHeaders headers;                                   // record file header, fields, slot layout
    TableHeaderType& tableHeader = headers.tableHeader;
    std::vector<FieldHeaderType>& fieldHeaderList = headers.fieldHeaders;
    TRecordLayout& layout = headers.layout;                      // recordSize, fieldOffsets, ...
    bool isTableOpened = false;
    bool isBLOBUsed = false;
    BLOBIndexFileHeaderType blobFileHeader;
    TCompressionLevel FBlobCompression = clNone;
    int32_t FBLOBBlockSize = defaultBLOBBlockSize;
    bool FEncrypted = false;
    bool FReadOnly = false;
    bool FFilesReadOnly = false;
    // The first dataset asked for the table alone: its files are opened without sharing
    // and no further dataset attaches.
    bool FExclusive = false;
    TaaFileStoreMode FFileStoreMode = fsmDefault;
    ShortString<255> FPassword;
    bool FFlushesEnabled = true;
    int32_t FStatementSpans = 0;        // BeginStatement not yet ended
    // Writes went to the store since the last commit without one (an overflow's, a memo
    // read's, a statement's flushes): a commit of the store takes them.
    bool FWritesGiven = false;
    bool FStatementWriteFailed = false; // see StatementWriteFailed
    bool FStatementJournalSpan = false; // the outermost one opened the store's span
    std::unique_ptr<TaaRecordsArray> allRecBuffer;
    // The indexes read records through the cache; both follow whichever cache and
    // record count the open table has. The index state below is the list's.
    TCachedRecordSlotSource recordSlots_{allRecBuffer, headers.tableHeader.recordCount};
    TIndexList indexList{headers, recordSlots_};
    IndexFileHeaderType& indexFileHeader = indexList.indexFileHeader;
    std::vector<IndexHeaderType>& indexHeaderList = indexList.indexHeaderList;
    TIndexArrays& indexes = indexList.indexes;
    const std::vector<bool>& indexUpdated = indexList.indexUpdated; // changed through indexList only
    uint32_t& LastIOOpTime = indexList.LastIOOpTime;
    int32_t& ThresholdDelay = indexList.ThresholdDelay;
    int32_t& ThresholdDelayNo = indexList.ThresholdDelayNo;
    int32_t& ThresholdDelayMaxCount = indexList.ThresholdDelayMaxCount;
    int32_t& ThresholdRecordCount = indexList.ThresholdRecordCount;
    TAbstractFile* tableFile = nullptr;
    TAbstractFile* indexFile = nullptr;
    TAbstractFile* BLOBDataFile = nullptr;
    TAbstractFile* BLOBIndexFile = nullptr;
    TaaBLOBHeadersArray blobHeaders{0};
    TaaBLOBPartsArray blobDelParts{0};
    TBLOBReadAhead blobReadAhead;
    int32_t blobReadAheadScopes = 0;
    TaaBLOBMap blobMap;
    // The in-memory BLOB index differs from the saved one (a deleted value changes
    // neither the log nor the table header, yet must reach the file at the flush).
    bool FBLOBIndexChanged = false;
    // The record file's header as this manager read it at the open, and as it last
    // read or wrote it.
    TableHeaderType FOpenedHeader{};
    TableHeaderType FStoredHeader{};
    // The file holds the index saved in pieces with room for more records (any flush
    // but a close's or a save's): those write a small index exactly, changed or not.
    bool FBLOBIndexRoomy = false;
    // The flush under way is a close's or a save's (TExactFlushScope).
    bool FExactFlush = false;
    // An open reads the BLOB index file's header only; the groups and runs are read at
    // the first use of the index (ReachBLOBIndex), so opening costs nothing per record.
    bool FBLOBIndexUnread = false;
    TBLOBIndexPieces blobIndexPieces;
    std::unique_ptr<TaaBufferLogArray> bufferLog;
    bool FastOpen = false;
    bool OpenTableSucceed = false;
    bool IsBlobConvertNeeded = false;
    int32_t DesignOpenTableState = 0;
    TCountedLockSection FLock{lrManager};
    bool SilentMode = true;
    std::string FTableName;
    TEasyDatabaseManager* DBMHandle;
    int32_t PageRecordCount = 1000;
    // The most memory the record cache takes, in bytes.
    int64_t RecordCacheBudget = TRecordCacheHost::defaultRecordCacheBudget;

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
    // The BLOB index read now when the open left it in its file; raises when it is damaged.
    void ReachBLOBIndex();
    void SaveBLOBHeadersToDisk(bool bCreate);
    // At an overflow flush: the index in pieces with room (TBLOBIndexPieces).
    void SaveBLOBHeadersInPieces();
    // The BLOB index is large enough to stay in pieces at a close too.
    bool LargeBLOBIndex() const;
    void ConvertToCurrentFormat();

    // ---- flushing ----
    void FlushBuffers();
    void CheckBuffersOverflow();
    // The same for a caller that holds the manager's lock already.
    void FlushIfDue();
    // A post's record and BLOB writes are one unit: from DisableFlushes to the matching
    // EnableFlushes the manager's lock is held, so that no flush (of another thread either)
    // falls between them, and their own lock entries inside only re-enter it.
    void DisableFlushes();
    void EnableFlushes(bool DoCheck);
    // A statement's changes form one span of the store's journal: from BeginStatement to
    // the matching EndStatement every flush (one asked for, a BLOB read's, an overflow's)
    // goes out through the journal without a commit, so that a crash leaves all of the
    // statement's changes or none. Spans nest; the outermost one's end with Commit flushes
    // and commits what the statement changed, raising when that fails. A close of the
    // table ends the span and commits as always.
    void BeginStatement();
    void EndStatement(bool Commit);
    bool InStatement() const { return FStatementSpans > 0; }
    // A write to the table's files or its commit failed since the statement began: the
    // statement's failure is that its changes did not reach the disk.
    bool StatementWriteFailed() const { return FStatementWriteFailed; }

    // ---- encryption and checks ----
    void CountBufferCrc(const uint8_t* inBuffer, int32_t inSize, uint8_t* outBuffer) const;
    bool CheckBufferCrc(const uint8_t* inBuffer, int32_t inSize, const uint8_t* crcBuffer) const;
    void ChangeBufferEncryption(uint8_t* inBuffer, uint8_t mode) const;
    // Whether the password opens the table: the header's password check must match,
    // and record 0 must decipher to its check text. An encrypted table without a check
    // (written before tables carried one) that proves its password through a record takes
    // one into its header, written with the header's next write.
    bool TryToOpenEncryptedTable();
    bool IsTableEncrypted();
    // The header's password check made anew for FPassword (cleared for a table that is
    // not encrypted or has no password).
    void SetPasswordCheck();
    bool PasswordCheckMatches() const;
    // The design-time password prompt: True with FPassword set when confirmed.
    bool ShowPassDialog(const std::string& TableName);

    // ---- BLOB values ----
    // Field numbers are the table's numbers of BLOB fields (ftBlob, ftMemo, ftGraphic,
    // ftFmtMemo), record numbers physical ones. A field that is not a BLOB field, or a
    // record without a header group, raises. Each runs under the manager's lock.
    //
    // The record write path keeps the groups in step with the record file: a new last
    // record gets aaAddBLOBRecord, a deleted record aaDeleteBLOBRecord with its number
    // (the last record's group then takes that number, as its slot does). Both do
    // nothing for a table without BLOB fields.
    void aaAddBLOBRecord();
    // Frees the record's values; the last record's group takes its map entry.
    void aaDeleteBLOBRecord(int32_t physRecNo);
    // Frees one value: its runs become free runs (in memory until the BLOB index is
    // saved, which the next flush does). Read-only tables refuse it.
    void aaDeleteBLOBValue(int32_t fieldNo, int32_t physRecNo, bool inMemory);
    // Replaces the stream's content with the plain value, rewound (the dataset's
    // per-field cache is a memory stream). Pending log entries are written first. A
    // value whose check text differs raises "... crc error" with the stream already filled.
    void aaReadBLOBValue(TStream* bStream, int32_t fieldNo, int32_t physRecPos);
    // Stores the stream's whole content (from its start) as the value; an empty stream
    // deletes it; 2 GB or more is refused; a graphic field drops the 8-byte graphic
    // header. The blocks go to the write-behind log; the blocks the old value held
    // become free runs. A failed write changes nothing. Read-only tables refuse it.
    void aaWriteBLOBValue(TStream* bStream, int32_t fieldNo, int32_t physRecPos);
    // The same two without a stream, for a copy of many values from one table into
    // another: the plain value read into Value (its bytes empty when there is none) with
    // the check text verified over it, as aaReadBLOBValue reads and checks it; and those
    // bytes stored as aaWriteBLOBValue stores a stream of them, CheckText taken as it is.
    void aaReadBLOBValue(TBLOBPlainValue& Value, int32_t fieldNo, int32_t physRecPos);
    // The values of field fieldNo of records physRecPos[k] into Values[k] (a negative
    // number: none), read and checked as aaReadBLOBValue reads each, under one entry for
    // all; stops once Bytes were read. Done: how many were read, also when one raises
    // (its error is then that of value Done, the ones before it read).
    void aaReadBLOBValues(int32_t fieldNo, std::span<const int32_t> physRecPos, std::span<TBLOBPlainValue> Values,
                          size_t Bytes, size_t& Done);
    void aaWriteBLOBValue(std::span<const uint8_t> Plain, std::string_view CheckText, int32_t fieldNo,
                          int32_t physRecPos);
    // Many such values one after another (the rows of a copy): TBLOBWriteRun.
    // While a caller reads many BLOB values in a row (between Begin and End, which nest),
    // their blocks are read ahead; any BLOB write, the flush and the end drop what was read.
    void BeginBLOBReadAhead();
    void EndBLOBReadAhead() noexcept;

    // ---- repair ----
    // The stored images of records [first, first + count) read past the record cache,
    // deciphered and checked, into dest (count slots). A run that fails is read again
    // record by record, so one damaged record (a failed check, a slot beyond the end
    // of the file) costs only itself: Readable[i] tells which slots were read.
    void ReadRecordsForRepair(int32_t first, int32_t count, uint8_t* dest, std::vector<bool>& Readable);

    // ---- look-ups ----
    int InternalGetFieldNo(const std::string& FieldName, bool ExceptionAllowed) const;
    int InternalGetIndexNo(const std::string& IndexName) const;
    TFieldType InternalGetFieldType(int FieldNo) const;
    void SetAutoIncValue(int32_t value);

    // ---- indexes ----
    // The index list's operations under the manager's lock. Field lists are names
    // separated by ";" or ",". Without inMemory the index file is written afterwards.
    void AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                  const std::string& DescFields, const std::string& CaseInsFields, bool inMemory);
    bool IsIndexExists(const std::string& IndexName);
    std::string CreateTemporaryIndex(const std::string& Fields, const std::string& DescFields,
                                     const std::string& CaseInsFields);
    // Returns the number the index had. Refused, changing nothing, for an unopened
    // table, the last index and index 0 (the record-id index).
    int32_t DeleteIndex(const std::string& Name, bool inMemory);
    // Every index but index 0 goes; the index file is written.
    void DeleteAllIndexes();
    void BuildIndex(int32_t n, int32_t IndexesToBuild);
    void BuildAllIndexes();
    void UpdateAllIndexes();
    int32_t CheckIndex(int32_t n);
    void CheckAllIndexes();
    void CreateAutoIndexes(bool AutoIndexes);
    bool IsUpdateIndexesNowRecommended();
    int32_t aaFindIndexValue(int32_t indexNum, int32_t position, int32_t recordCount);
    // TIndexList::KeyCopies under the manager's lock.
    const TIndexKeyMirror* IndexKeyCopies(int32_t n);
    int32_t FindIndexValueForDelete(std::span<const int32_t> values, int32_t number, int32_t count,
                                    bool raiseIfMissing);

    // ---- records ----
    // recordBuffer is a plain slot image (recInfoBufferSize bytes) with its record id
    // set; it may point anywhere, also into the record cache. currentIndex is the index
    // the caller browses by (-1: none). Each adds 1 to the change counter, keeps the
    // indexes in order or marks them stale, and logs the stored (enciphered) slot. A
    // failed call changes nothing: positions are found and the slot enciphered first.
    //
    // Appends the record as physical number recordCount; its position in currentIndex,
    // 0 when that index was not maintained.
    int32_t aaAddRecord(const uint8_t* recordBuffer, int32_t currentIndex);
    // Replaces record recPos; its position in currentIndex afterwards, 0 when that
    // index was not maintained.
    int32_t aaUpdateRecord(const uint8_t* recordBuffer, int32_t currentIndex, int32_t recPos);
    // Removes record recPos; the last record takes its number. For currentIndex, the
    // position of the entry that referred to the last record (before the removal), 0
    // when recPos was the last record or the index was not maintained.
    int32_t aaDeleteRecord(int32_t currentIndex, int32_t recPos);
    // Appends count plain slot images (images holds them one after another, ids set) as
    // the new last records, for a table nothing else sees yet (a query's result being
    // made): they go straight to the record file in one write instead of through the
    // write-behind log, every index is left to be built at its next use, and the change
    // counter moves once. A failed write of the file changes nothing.
    void aaAppendRecords(const uint8_t* images, int32_t count);

    // ---- table operations ----
    // On a manager no dataset holds open, under its lock. Table names are plain names.
    void CreateTable(const TFieldDefinitions& FieldDefs, const TIndexDefinitions& IndexDefs, bool AutoIndexes,
                     int32_t PageRecordCount1);
    void DeleteTable();
    // All records and BLOB values go; fields and indexes stay. Leaves the manager
    // read-only until a dataset attaches again. KeepSequence keeps the record-id sequence
    // where it was, as deleting the records one by one would.
    void EmptyTable(bool KeepSequence = false);
    // Refused, changing nothing, when another table of the new name exists, unless
    // Overwrite (the restructure replaces a table by its rebuilt copy).
    void RenameTable(const std::string& NewTableName, bool Overwrite = false);
    void SaveTable();
    void CopyTable(const std::string& NewTableName, const std::string& NewDatabaseName);
    static bool IsValidName(const std::string& Name) { return zam::IsValidName(Name); }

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
        int64_t CacheBudget() const override { return owner_.RecordCacheBudget; }

    private:
        TEasyDataManager& owner_;
    };

    TBLOBIndexRefs BLOBIndex();
    // Index in blobHeaders of the value's header; raises for a field or record that has
    // none. A record without a header group gives -1, or with `make` a new group.
    int32_t BLOBHeaderNo(int32_t fieldNo, int32_t physRecNo, const char* method, bool make);
    // The same in two steps, the first the same for every record: the place of field
    // fieldNo's header in a record's group (raising for a field that is no BLOB field),
    // then the header of that place for record physRecNo.
    int32_t BLOBFieldPlace(int32_t fieldNo, const char* method);
    int32_t BLOBHeaderNo(int32_t place, int32_t fieldNo, int32_t physRecNo, const char* method, bool make);
    void FreeBLOBValue(int32_t headerNo);
    // The first count runs become free runs.
    void ReleaseBLOBRuns(const TaaBLOBPartList& runs, int32_t count);
    // Appends an empty header group for a new last record; a failure changes nothing.
    void AppendBLOBGroup();
    // A record deleted has its BLOB group dropped next (aaDeleteBLOBRecord): its map
    // entry, then the headers it names, are asked of the memory while the indexes drop
    // the record, instead of two waits one after the other at the drop. Only hints: an
    // index not read yet, a record outside the map, or a group dropped already (a caller
    // that drops it before the record) is left alone.
    bool BLOBGroupAwaitsDrop(int32_t physRecNo) const;
    void PrefetchBLOBMapEntry(int32_t physRecNo);
    void PrefetchBLOBGroup(int32_t physRecNo);
    void ClearBLOBArrays();
    // At open: the whole index, or its header alone when the rest can wait.
    void OpenBLOBIndex();
    void RefuseBLOBChangeWhenReadOnly(const char* method) const;
    TBLOBCoding BLOBCoding() const;
    // Tells the read ahead the blocks the values of these records will be read from, and
    // hands back the headers it found for them, checked.
    void ExpectBLOBReads(int32_t place, int32_t fieldNo, std::span<const int32_t> physRecPos, size_t Bytes,
                         std::vector<int32_t>& Found);
    int64_t BLOBBlockBytes(const TaaBLOBHeader& header, const TaaBLOBPartList& runs) const;
    void ReadBLOBBlocks(const TaaBLOBHeader& header, const TaaBLOBPartList& runs, uint8_t* into);
    // An uncompressed value read straight into a memory stream; false for other streams.
    bool ReadPlainBLOBInto(TStream& stream, const TaaBLOBHeader& header, const TaaBLOBPartList& runs,
                           const TBLOBCoding& coding);
    // The plain value of a header into plain, deciphered and decompressed; the header is
    // checked against its blocks first unless headerChecked.
    void ReadPlainBLOB(const TaaBLOBHeader& header, const TaaBLOBPartList& runs, const TBLOBCoding& coding,
                       std::vector<uint8_t>& plain, bool headerChecked);
    // Before a value is read: the log's pending blocks written.
    void WriteLogBeforeBLOBRead();
    // The header of a value to write (-1: the record has no group yet) and its place in a
    // group, the read-ahead dropped; raises for bad arguments and for a read-only table.
    // placeKnown: place was found for this field before (a run of writes to one field).
    int32_t BLOBHeaderToWrite(int32_t fieldNo, int32_t physRecPos, int32_t& place, bool placeKnown = false);
    // Stores a plain value held in value (none: the value is deleted) as field fieldNo of
    // record physRecPos, whose header is `stored` (-1: none yet) at `place` of its group.
    void StoreBLOBPlain(TBLOBPlainImage value, std::string_view knownCheckText, int32_t stored, int32_t place,
                        int32_t fieldNo, int32_t physRecPos, const TBLOBCoding& coding);
    TAbstractFile* OpenTableFile(std::string_view Ext, bool bCreated, bool CreateWhenMissing);
    // Forgets the file, then closes it (nothing when not open).
    void CloseTableFile(TAbstractFile*& File);
    void NoteFileReadOnly(const TAbstractFile* File);
    void MakeRecordCache(bool Fast);
    void MakeBufferLog();
    int FinishOpen();
    void SyncBLOBRecordCount();
    void FreeTableState();
    // Commit: a flush that is not an overflow commits at its end (else the caller does).
    void WriteFlush(bool Overflow, bool WithIndexes = false, bool Commit = true);
    void CommitWrites();
    // Where one journal covers every table, the other open tables of the store whose
    // writes that journal holds uncommitted: a commit takes them, so they are written
    // whole first (WriteGivenWhole) and count as committed with it.
    std::vector<TEasyDataManager*> TablesSharingTheCommit();
    // The table's pending changes written as a flush without its commit.
    void WriteGivenWhole();
    // Ends the statement's span of the store without a commit (a close commits itself).
    void EndStatementSpan() noexcept;
    // The record file's name: the name under which the store journals the table's writes.
    std::string RecordFileName() const { return FTableName + std::string(recordFileExt); }
    // The writes since the last commit are given up (a failed change of the
    // table's files): they go back once the files are closed.
    void AbandonQuietly();
    // Saves the index file as one atomic change.
    void SaveIndexes();
    // A close's or a save's flush over a scope: the BLOB index goes out exactly.
    class TExactFlushScope {
    public:
        explicit TExactFlushScope(TEasyDataManager& Owner) : owner_(Owner) { owner_.FExactFlush = true; }
        ~TExactFlushScope() { owner_.FExactFlush = false; }
        TExactFlushScope(const TExactFlushScope&) = delete;
        TExactFlushScope& operator=(const TExactFlushScope&) = delete;

    private:
        TEasyDataManager& owner_;
    };
    // Notes a failure that leaves the scope of a write to the files or of a commit.
    class TWriteFailureNote {
    public:
        explicit TWriteFailureNote(TEasyDataManager& Owner)
            : owner_(Owner), unwinding_(std::uncaught_exceptions()) {}
        ~TWriteFailureNote() {
            if (std::uncaught_exceptions() > unwinding_)
                owner_.FStatementWriteFailed = true;
        }
        TWriteFailureNote(const TWriteFailureNote&) = delete;
        TWriteFailureNote& operator=(const TWriteFailureNote&) = delete;

    private:
        TEasyDataManager& owner_;
        int unwinding_;
    };
    // The store's atomic span over a scope: the table's writes are held for the commit.
    class TWriteSpan {
    public:
        explicit TWriteSpan(TEasyDataManager& Owner);
        ~TWriteSpan();
        TWriteSpan(const TWriteSpan&) = delete;
        TWriteSpan& operator=(const TWriteSpan&) = delete;

    private:
        TEasyDataManager& owner_;
    };
    // Changes this manager made that its files do not hold yet: a header that
    // differs from the one it last read or wrote, logged images or a changed BLOB
    // index. The files themselves are not asked: what another program wrote there
    // is not this manager's to write back.
    bool UnwrittenChanges() const;
    // Whether this manager changed the table since it opened it: only then does its
    // close write (a table opened only to be read is left as the files hold it).
    bool ChangedSinceOpen() const;
    // Logged images or a changed BLOB index wait (neither moves the change counter).
    bool PendingWrites() const;
    void RemoveFromRegistry();
    void CheckOpenForWrite(const char* method) const;
    std::vector<uint8_t> PrivateImage(const uint8_t* recordBuffer) const;
    // The same into `image`, whose storage is kept (no allocation per record).
    void PrivateImage(const uint8_t* recordBuffer, std::vector<uint8_t>& image) const;
    const uint8_t* StoredImage(std::vector<uint8_t>& image, std::vector<uint8_t>& enciphered) const;
    void NoteRecordId(const uint8_t* image);
    // Reads ahead the records below the last one's page when the page below is not cached.
    void ReadTailAhead(int32_t last);
    // aaAddRecord's working copies of the slot, kept from record to record.
    std::vector<uint8_t> addImage_, addEnciphered_;
    // aaUpdateRecord's and aaDeleteRecord's, the same way.
    std::vector<uint8_t> editImage_, editEnciphered_;
    std::vector<int32_t> tailRecords_; // kept: a run of deletes reads ahead again and again
    void RemoveTableFile(std::string_view Ext, const char* method);
    // The upgrade's index steps: key copies dropped after the new slot layout; below
    // 2.099 the case-insensitive string indexes and the new date-time order.
    void UpgradeIndexes(double oldVersion);
    // The upgrade's BLOB step: every stored value read and written back.
    void RewriteBLOBValues();

    // Build progress goes to every attached dataset unless the manager is silent.
    class TIndexProgress : public TIndexBuildProgress {
    public:
        explicit TIndexProgress(TEasyDataManager& Owner) : owner_(Owner) {}
        bool SilentMode() const override { return owner_.SilentMode; }
        void DoBuildIndexesProgress(bool bStart, bool bFinish, double PercentDone) override;

    private:
        TEasyDataManager& owner_;
    };

    TCacheHost cacheHost_{*this};
    TIndexProgress indexProgress_{*this};
    // Record images and BLOB values are coded under the table password with its key derived once.
    mutable TCipherKeyRing recordCiphers_;
};

// Holds a table manager's lock for a scope.
using TDataManagerLock = TOwnerLock<TEasyDataManager>;

// BLOB values written one after another (the rows of a batch copied from another table),
// each stored exactly as aaWriteBLOBValue stores it and raising what it raises, at that
// value. What holds for all of them is found once: the manager's lock is entered for the
// run's life, the field's place in a record's group and the table's coding are found at
// the first value written (and the place again for another field).
class TBLOBWriteRun {
public:
    explicit TBLOBWriteRun(TEasyDataManager& Table) : table_(Table), lock_(Table) {}
    TBLOBWriteRun(const TBLOBWriteRun&) = delete;
    TBLOBWriteRun& operator=(const TBLOBWriteRun&) = delete;

    // Plain as the value of field fieldNo of record physRecPos (none: the value is
    // deleted), CheckText taken as it is.
    void Write(std::span<const uint8_t> Plain, std::string_view CheckText, int32_t fieldNo, int32_t physRecPos);

private:
    TEasyDataManager& table_;
    TDataManagerLock lock_;
    int32_t fieldNo_ = -1; // the field place_ was found for
    int32_t place_ = 0;
    std::optional<TBLOBCoding> coding_;
};

} // namespace zam
