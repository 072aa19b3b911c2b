// The table manager's files: opening and closing them, loading and saving the
// headers, the index file and the BLOB index, and flushing.
#include "engine/storage/stores/AbstractFile.h"
#include "engine/storage/io/PlainFileSystemIO.h"
#include "engine/table/files/DesignFilesScope.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "engine/table/files/TableFilesIO.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

#include <span>
#include <utility>

namespace zam {

namespace {

constexpr int32_t largeBLOBIndexRecords = 8192;

std::string OpenFailedText(const std::string& fileName, bool bCreated, bool readOnly) {
    return "TEasyDataManager.OpenFiles - can not open file \"" + fileName + "\", bCreated = " +
           (bCreated ? "1" : "0") + ", ReadOnly = " + (readOnly ? "1" : "0");
}

// The password check is left out: one taken up at an open is written with the next
// change, never by itself (a reader's close writes nothing).
bool SameHeader(const TableHeaderType& a, const TableHeaderType& b) {
    return a.sequenceValue == b.sequenceValue && a.sequenceName.str() == b.sequenceName.str() &&
           a.fieldCount == b.fieldCount && a.recordCount == b.recordCount && a.version == b.version &&
           a.ShowAutoInc == b.ShowAutoInc && a.blobCompressed == b.blobCompressed && a.cipherUsed == b.cipherUsed &&
           a.state == b.state;
}

} // namespace

TBLOBIndexRefs TEasyDataManager::BLOBIndex() {
    return TBLOBIndexRefs{blobFileHeader, blobHeaders, blobMap, blobDelParts};
}

// ---- files ----

TAbstractFile* TEasyDataManager::OpenTableFile(std::string_view Ext, bool bCreated, bool CreateWhenMissing) {
    const std::string name = FTableName + std::string(Ext);
    try {
        return DBMHandle->OpenFile(name, FFileStoreMode, bCreated, FExclusive, FReadOnly);
    } catch (const EHotJournal&) {
        throw; // files that cannot be trusted: never made anew
    } catch (const EOpenInAnotherProgram&) {
        throw; // another program's files: never made anew
    } catch (...) {
        if (!CreateWhenMissing)
            throw Exception(OpenFailedText(name, bCreated, FReadOnly));
    }
    try {
        return DBMHandle->OpenFile(name, FFileStoreMode, true, FExclusive, FReadOnly);
    } catch (...) {
        throw Exception(OpenFailedText(name, true, FReadOnly));
    }
}

void TEasyDataManager::NoteFileReadOnly(const TAbstractFile* File) {
    if (!FReadOnly && File && File->ReadOnly())
        FFilesReadOnly = true;
}

bool TEasyDataManager::OpenFiles(bool bCreated) {
    if (!bCreated && FFileStoreMode != fsmInMemory &&
        !DBMHandle->aaFileExists(RecordFileName(), FFileStoreMode))
        return false;
    tableFile = OpenTableFile(recordFileExt, bCreated, false);
    NoteFileReadOnly(tableFile);
    // A missing index file is made anew unless the table may not be written.
    indexFile = OpenTableFile(indexFileExt, bCreated, !FReadOnly);
    NoteFileReadOnly(indexFile);
    if (!bCreated && tableHeader.fieldCount == 0)
        LoadTableHeaders();
    if (bCreated || isBLOBUsed) {
        BLOBIndexFile = OpenTableFile(blobIndexFileExt, bCreated, false);
        NoteFileReadOnly(BLOBIndexFile);
        BLOBDataFile = OpenTableFile(blobDataFileExt, bCreated, false);
        NoteFileReadOnly(BLOBDataFile);
    }
    if (bufferLog) {
        bufferLog->dataFile = tableFile;
        bufferLog->blobFile = BLOBDataFile;
    }
    return true;
}

void TEasyDataManager::CloseTableFile(TAbstractFile*& File) {
    TAbstractFile* open = File;
    File = nullptr;
    if (open)
        DBMHandle->CloseFile(open);
}

void TEasyDataManager::CloseFiles() {
    for (TAbstractFile** file : {&tableFile, &indexFile, &BLOBIndexFile, &BLOBDataFile})
        CloseTableFile(*file);
}

void TEasyDataManager::OpenFilesForDesigning() {
    if (!IsDesignMode())
        return;
    DBMHandle->OpenESFSFile();
    OpenFiles(false);
}

void TEasyDataManager::CloseFilesForDesigning() {
    if (!IsDesignMode())
        return;
    CloseFiles();
    DBMHandle->CloseESFSFile();
}

// ---- headers ----

void TEasyDataManager::SaveTableHeaders() {
    TDataManagerLock lock(*this);
    zam::SaveTableHeaders(*tableFile, headers);
    FStoredHeader = tableHeader;
}

void TEasyDataManager::InternalLoadTableHeader(TableHeaderType& hdr) {
    TDataManagerLock lock(*this);
    hdr = zam::InternalLoadTableHeader(*tableFile, tableHeader.version);
}

void TEasyDataManager::LoadTableHeaders() {
    TDataManagerLock lock(*this);
    headers = zam::LoadTableHeaders(*tableFile, FTableName, FReadOnly || FFilesReadOnly);
    isBLOBUsed = layout.blobFieldCount > 0;
    FOpenedHeader = tableHeader;
    FStoredHeader = tableHeader;
}

// ---- index file ----

// The definitions are read at the open; each array when it is first reached (at
// design time, when the files close after the open, all of them at once).
void TEasyDataManager::LoadIndexesFromDisk() {
    TDataManagerLock lock(*this);
    bool anew;
    if (IsDesignMode()) {
        anew = indexList.LoadFromFile(LoadIndexFile(*indexFile, tableHeader.version, tableHeader.fieldCount,
                                                    tableHeader.recordCount, tableHeader.state));
    } else {
        TIndexFileContents contents = LoadIndexFileDefinitions(
            *indexFile, tableHeader.version, tableHeader.fieldCount, tableHeader.recordCount, tableHeader.state);
        const int64_t offset = contents.arraysOffset;
        const int32_t count = tableHeader.recordCount;
        anew = indexList.LoadFromFile(std::move(contents),
                                      [this, offset, count](int32_t i, int32_t first, int32_t n, int32_t* out) {
                                          return indexFile &&
                                                 LoadIndexArrayPart(*indexFile, offset, i, count, first, n, out);
                                      });
    }
    // Definitions made anew are written at once, so the file is consistent again.
    if (anew && !FReadOnly && !FFilesReadOnly)
        SaveIndexesToDisk();
}

void TEasyDataManager::SaveIndexesToDisk() {
    TDataManagerLock lock(*this);
    indexList.indexes.ReachAll(); // the arrays still in the file, before it is rewritten
    // Every saved index is brought up to date first, so its array goes with the
    // table's own state. An array that does not count the table's records (records
    // written past the record writer) is rebuilt rather than saved.
    for (int32_t i = 0; i < indexList.Count(); ++i)
        if (indexUpdated[size_t(i)] && indexes[size_t(i)]->Count() != tableHeader.recordCount)
            indexList.MarkStale(i);
    std::vector<TIndexToSave> saved = indexList.IndexesToSave();
    SaveIndexFile(*indexFile, [&](const TIndexFileSink& put) {
        EncodeIndexFileTo(indexFileHeader, saved, tableHeader.version, tableHeader.recordCount, tableHeader.state,
                          put);
    });
    indexFileHeader.state = tableHeader.state;
}

void TEasyDataManager::FlushIndexesToDisk() {
    TDataManagerLock lock(*this);
    if (FReadOnly || !indexFile)
        return;
    // One step of its own: written outside a span, the file would be rewritten in place.
    // Saved when the table moved past the index as this manager read or wrote it;
    // what another program wrote there is not this manager's to overwrite.
    if (indexFileHeader.state != tableHeader.state)
        SaveIndexes();
}

// ---- BLOB index ----

void TEasyDataManager::LoadBLOBHeadersFromDisk() {
    TDataManagerLock lock(*this);
    TBLOBIndexExpectation expected{layout.blobFieldCount, BLOBDataFile ? int64_t(BLOBDataFile->Size()) : -1};
    // A file written in pieces keeps its layout: the next save writes what changed.
    LoadBLOBIndexFile(*BLOBIndexFile, tableHeader.version, expected, FTableName, BLOBIndex(), &blobIndexPieces);
    FBLOBIndexRoomy = blobIndexPieces.Capacity() > 0;
    FBLOBIndexUnread = false;
}

void TEasyDataManager::OpenBLOBIndex() {
    // Older formats are upgraded, and a repair rebuilds a damaged index: both need it all.
    if (FRepairIsRunning || HasUncompressedBLOBIndex(tableHeader.version) || NeedsUpgrade(tableHeader.version)) {
        LoadBLOBHeadersFromDisk();
        return;
    }
    TDataManagerLock lock(*this);
    ClearBLOBArrays();
    const TBLOBIndexExpectation expected{layout.blobFieldCount, -1};
    blobFileHeader = LoadBLOBIndexFileHeader(*BLOBIndexFile, expected, FTableName);
    FBLOBIndexRoomy = false;
    FBLOBIndexUnread = true;
}

void TEasyDataManager::ReachBLOBIndex() {
    if (!FBLOBIndexUnread)
        return;
    TDataManagerLock lock(*this);
    TDesignFilesScope designFiles(*this, BLOBIndexFile == nullptr);
    LoadBLOBHeadersFromDisk();
}

void TEasyDataManager::SaveBLOBHeadersToDisk(bool bCreate) {
    TDataManagerLock lock(*this);
    if (!bCreate && (FReadOnly || !isBLOBUsed))
        return;
    ReachBLOBIndex();
    blobIndexPieces.FileReplaced();
    SaveBLOBIndexFile(*BLOBIndexFile, BLOBDataFile, BLOBIndex());
    FBLOBIndexChanged = false;
    FBLOBIndexRoomy = false;
    // Without records the data file was emptied: blocks are handed out from 0 again.
    if (blobFileHeader.recordCount <= 0)
        blobHeaders.LastBlockNumber = 0;
}

// Room and slack cost little beside a large index and save the next open's first
// flush from laying out every piece; a small one is kept exact and compact.
bool TEasyDataManager::LargeBLOBIndex() const {
    return blobFileHeader.recordCount >= largeBLOBIndexRecords;
}

void TEasyDataManager::SaveBLOBHeadersInPieces() {
    TDataManagerLock lock(*this);
    if (FReadOnly || !isBLOBUsed)
        return;
    ReachBLOBIndex();
    if (blobFileHeader.recordCount <= 0) { // emptied: the exact save empties the data file too
        SaveBLOBHeadersToDisk(false);
        return;
    }
    SaveBLOBIndexFileInPieces(*BLOBIndexFile, BLOBIndex(), blobIndexPieces);
    FBLOBIndexChanged = false;
    FBLOBIndexRoomy = true;
}

// ---- upgrade ----

void TEasyDataManager::ConvertToCurrentFormat() {
    TDataManagerLock lock(*this);
    CheckUpgradeAllowed(tableHeader, layout.blobFieldCount, FReadOnly || FFilesReadOnly);
    const double oldVersion = tableHeader.version;
    // Slot offsets and sizes change: nothing may wait in the log, and cache and
    // log are made anew over the new layout.
    if (bufferLog)
        bufferLog->FlushBuffers();
    UpgradeRecordFile(*tableFile, headers, FReadOnly || FFilesReadOnly);
    const bool fast = allRecBuffer ? allRecBuffer->FastOpen : FastOpen;
    MakeRecordCache(fast);
    MakeBufferLog();
    UpgradeIndexes(oldVersion);
    if (IsBlobConvertNeeded)
        RewriteBLOBValues();
    indexFileHeader.version = internalCurrentVersion;
    blobFileHeader.version = internalCurrentVersion;
    FlushBuffers();
    SaveIndexesToDisk();
    if (isBLOBUsed)
        SaveBLOBHeadersToDisk(false);
}

// ---- flushing ----

void TEasyDataManager::FlushBuffers() {
    TDataManagerLock lock(*this);
    if (FReadOnly)
        return;
    TDesignFilesScope designFiles(*this, tableFile == nullptr);
    if (IsDesignMode()) {
        TableHeaderType stored;
        InternalLoadTableHeader(stored);
        if (stored.state != DesignOpenTableState)
            throw Exception(
                "TEasyDataManager.FlushBuffers - Cannot write changes in table, as it was modified outside IDE.");
    }
    // Writes of a flush whose commit failed may still wait for one.
    if (!UnwrittenChanges()) {
        CommitWrites();
        return;
    }
    WriteFlush(false, true);
}

// Anything not yet on disk: a header that differs from the stored one, logged
// images or a changed BLOB index (BLOB changes leave the change counter as it is).
bool TEasyDataManager::UnwrittenChanges() const {
    const bool blobIndex =
        isBLOBUsed && (FBLOBIndexChanged || (FBLOBIndexRoomy && FExactFlush && !LargeBLOBIndex()));
    return !SameHeader(FStoredHeader, tableHeader) || (bufferLog && !bufferLog->Items.empty()) || blobIndex;
}

bool TEasyDataManager::ChangedSinceOpen() const {
    return !SameHeader(FOpenedHeader, tableHeader) || (bufferLog && !bufferLog->Items.empty()) ||
           (isBLOBUsed && FBLOBIndexChanged) || indexFileHeader.state != tableHeader.state;
}

bool TEasyDataManager::PendingWrites() const {
    return (bufferLog && !bufferLog->Items.empty()) || (isBLOBUsed && (FBLOBIndexChanged || FBLOBIndexRoomy));
}

// The store's journal makes the flush atomic: after a crash at any point the files
// hold either the last commit or this one. The order still keeps the header honest
// where nothing journals (memory): slots and BLOB blocks first, then the BLOB
// index that points at them, the header last.
void TEasyDataManager::WriteFlush(bool Overflow, bool WithIndexes, bool Commit) {
    TWriteFailureNote failure(*this);
    TWriteSpan span(*this);
    if (bufferLog && !Overflow)
        bufferLog->FlushBuffers();
    if (isBLOBUsed) {
        // The BLOB index only when it changed since it was saved: in pieces with room,
        // writing what changed; a close's or a save's flush of a small index exactly
        // (a large one stays in pieces, which the next open takes up again).
        // An overflow in a store that journals leaves the index to the next commit: a
        // crash before it returns every file to the last commit anyway, and a long run
        // of writes then saves the index (and journals its old bytes) once, not at
        // every overflow. Without a journal the files must agree after each flush.
        const bool exact = FExactFlush && !Overflow && !LargeBLOBIndex();
        const bool toCommit = Overflow && DBMHandle->JournalsWrites(FFileStoreMode);
        if (!exact && FBLOBIndexChanged && !toCommit) {
            SaveBLOBHeadersInPieces();
            BLOBIndexFile->FlushBuffers();
        } else if (exact && (FBLOBIndexChanged || FBLOBIndexRoomy)) {
            SaveBLOBHeadersToDisk(false);
            BLOBIndexFile->FlushBuffers();
        }
        BLOBDataFile->FlushBuffers();
    }
    tableFile->FlushBuffers();
    SaveTableHeaders();
    FixRecordFileSize(*tableFile, headers);
    tableFile->FlushBuffers();
    // A flush asked for takes the index file along when the table moved past it: one
    // commit instead of two, and the indexes never lag the records they order.
    if (WithIndexes && indexFile && ReadIndexFileState(*indexFile) != tableHeader.state)
        SaveIndexesToDisk();
    // An overflow only makes room: its writes go out through the journal and
    // wait for the next flush's commit, so a crash never leaves part of the
    // changes made between two flushes.
    if (Overflow) {
        DBMHandle->SpillWrites(RecordFileName(), FFileStoreMode);
        FWritesGiven = true;
    } else if (Commit) {
        CommitWrites();
    }
}

// Every write since the last commit becomes durable at once. A failure leaves
// them waiting: the next flush writes the log again and commits all of it. Inside a
// statement they only go out through the journal: the statement's end commits them.
void TEasyDataManager::CommitWrites() {
    TWriteFailureNote failure(*this);
    if (FStatementSpans > 0) {
        DBMHandle->SpillWrites(RecordFileName(), FFileStoreMode);
        FWritesGiven = true;
        return;
    }
    const std::vector<TEasyDataManager*> others = TablesSharingTheCommit();
    for (TEasyDataManager* other : others)
        other->WriteGivenWhole();
    DBMHandle->CommitWrites(RecordFileName(), FFileStoreMode);
    FWritesGiven = false;
    for (TEasyDataManager* other : others)
        other->FWritesGiven = false;
}

std::vector<TEasyDataManager*> TEasyDataManager::TablesSharingTheCommit() {
    if (!DBMHandle->JournalCoversAllTables(FFileStoreMode))
        return {};
    const TaaFileStoreMode store = DBMHandle->MapFileStoreMode(FFileStoreMode);
    return DataManagersWhere([&](const TEasyDataManager& other) {
        return &other != this && other.FWritesGiven && other.DBMHandle == DBMHandle && other.isTableOpened &&
               DBMHandle->MapFileStoreMode(other.FFileStoreMode) == store;
    });
}

void TEasyDataManager::WriteGivenWhole() {
    TDataManagerLock lock(*this);
    if (!FWritesGiven || FReadOnly || !isTableOpened)
        return;
    // Between a record and its BLOB group the table cannot be written whole: the commit
    // waits (its writes stay held) rather than take the table half done.
    if (isBLOBUsed && tableHeader.recordCount != blobFileHeader.recordCount)
        throw Exception("TEasyDataManager.WriteGivenWhole - table " + FTableName +
                        " is between a record and its BLOB group; the commit waits.");
    TWriteSpan span(*this);
    WriteFlush(false, true, false);
}

void TEasyDataManager::BeginStatement() {
    TDataManagerLock lock(*this);
    if (FStatementSpans == 0)
        FStatementWriteFailed = false;
    if (FStatementSpans == 0 && !FReadOnly && isTableOpened) {
        // The store's span stays open: a step of the store that would commit on its own
        // (a volume's page change outside a flush) waits for the statement's commit too.
        DBMHandle->BeginWrites(RecordFileName(), FFileStoreMode);
        FStatementJournalSpan = true;
    }
    ++FStatementSpans;
}

void TEasyDataManager::EndStatement(bool Commit) {
    TDataManagerLock lock(*this);
    if (FStatementSpans == 0 || --FStatementSpans > 0)
        return;
    EndStatementSpan();
    if (Commit && !FReadOnly && OpenTableSucceed)
        FlushBuffers();
}

void TEasyDataManager::EndStatementSpan() noexcept {
    FStatementSpans = 0;
    if (!std::exchange(FStatementJournalSpan, false))
        return;
    try {
        DBMHandle->EndWrites(RecordFileName(), FFileStoreMode);
    } catch (const std::exception&) {
        // The store is gone; nothing of the span is left to end.
    }
}

TEasyDataManager::TWriteSpan::TWriteSpan(TEasyDataManager& Owner) : owner_(Owner) {
    owner_.DBMHandle->BeginWrites(owner_.RecordFileName(), owner_.FFileStoreMode);
}

TEasyDataManager::TWriteSpan::~TWriteSpan() {
    try {
        owner_.DBMHandle->EndWrites(owner_.RecordFileName(), owner_.FFileStoreMode);
    } catch (const std::exception&) {
        // The store is gone; nothing of the span is left to end.
    }
}

void TEasyDataManager::CheckBuffersOverflow() {
    TDataManagerLock lock(*this);
    FlushIfDue();
}

void TEasyDataManager::FlushIfDue() {
    if (!FFlushesEnabled || FReadOnly || IsDesignMode())
        return;
    // Every record write asks; a write span (the journal's look-ups) only when there is
    // something to flush.
    if (!bufferLog || !bufferLog->IsDue())
        return;
    TWriteSpan span(*this);
    if (bufferLog->CheckOverflow())
        WriteFlush(true);
}

void TEasyDataManager::DisableFlushes() {
    LockSection();
    FFlushesEnabled = false;
}

void TEasyDataManager::EnableFlushes(bool DoCheck) {
    // The matching DisableFlushes entered the lock: the check runs under that entry, left
    // afterwards, rather than under one more (every post comes here).
    TScopeExit leave([this] { UnlockSection(); });
    FFlushesEnabled = true;
    if (DoCheck)
        FlushIfDue();
}

} // namespace zam
