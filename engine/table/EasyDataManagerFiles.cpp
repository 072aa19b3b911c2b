// The table manager's files: opening and closing them, loading and saving the
// headers, the index file and the BLOB index, and flushing.
#include "engine/storage/AbstractFile.h"
#include "engine/table/EasyDataManager.h"
#include "engine/table/EasyDataManagerRegistry.h"
#include "engine/table/EasyDatabaseManager.h"
#include "engine/table/TableFilesIO.h"
#include "platform/SysUtils.h"

#include <span>

namespace zam {

namespace {

std::string OpenFailedText(const std::string& fileName, bool bCreated, bool readOnly) {
    return "TEasyDataManager.OpenFiles - can not open file \"" + fileName + "\", bCreated = " +
           (bCreated ? "1" : "0") + ", ReadOnly = " + (readOnly ? "1" : "0");
}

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
        return DBMHandle->OpenFile(name, FFileStoreMode, bCreated, false, FReadOnly);
    } catch (...) {
        if (!CreateWhenMissing)
            throw Exception(OpenFailedText(name, bCreated, FReadOnly));
    }
    try {
        return DBMHandle->OpenFile(name, FFileStoreMode, true, false, FReadOnly);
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
        !DBMHandle->aaFileExists(FTableName + std::string(recordFileExt), FFileStoreMode))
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

void TEasyDataManager::CloseFiles() {
    for (TAbstractFile** file : {&tableFile, &indexFile, &BLOBIndexFile, &BLOBDataFile}) {
        TAbstractFile* open = *file;
        *file = nullptr;
        if (open)
            DBMHandle->CloseFile(open);
    }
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
}

void TEasyDataManager::InternalLoadTableHeader(TableHeaderType& hdr) {
    TDataManagerLock lock(*this);
    hdr = zam::InternalLoadTableHeader(*tableFile, tableHeader.version);
}

void TEasyDataManager::LoadTableHeaders() {
    TDataManagerLock lock(*this);
    headers = zam::LoadTableHeaders(*tableFile, FTableName, FReadOnly || FFilesReadOnly);
    isBLOBUsed = layout.blobFieldCount > 0;
}

// ---- index file ----

void TEasyDataManager::LoadIndexesFromDisk() {
    TDataManagerLock lock(*this);
    TIndexFileContents contents = LoadIndexFile(*indexFile, tableHeader.version, tableHeader.fieldCount,
                                                tableHeader.recordCount, tableHeader.state);
    indexFileHeader = contents.header;
    indexHeaderList.clear();
    indexes.clear();
    indexUpdated.clear();
    if (!contents.definitionsUsable) {
        // Bad definitions are dropped; the automatic indexes come back with the
        // index build. The file is rewritten at once so it is consistent again.
        if (!FReadOnly && !FFilesReadOnly)
            SaveIndexesToDisk();
        return;
    }
    indexHeaderList = std::move(contents.definitions);
    for (size_t i = 0; i < indexHeaderList.size(); ++i) {
        auto array = std::make_unique<TaaIntArray>(0, 1000, 10000);
        bool current = tableHeader.recordCount == 0;
        if (contents.arraysUsable && i < contents.arrays.size()) {
            const std::vector<int32_t>& numbers = contents.arrays[i];
            array->SetSize(int32_t(numbers.size()));
            std::copy(numbers.begin(), numbers.end(), array->Items.begin());
            current = true;
        }
        indexes.push_back(std::move(array));
        indexUpdated.push_back(current);
    }
}

void TEasyDataManager::SaveIndexesToDisk() {
    TDataManagerLock lock(*this);
    std::vector<TIndexToSave> saved;
    bool complete = true;
    for (size_t i = 0; i < indexHeaderList.size(); ++i) {
        const IndexHeaderType& definition = indexHeaderList[i];
        if (IsTemporaryIndexName(definition.indexName.str()))
            continue;
        const TaaIntArray* array = i < indexes.size() ? indexes[i].get() : nullptr;
        const bool current = array && i < indexUpdated.size() && indexUpdated[i] &&
                             array->ItemCount == tableHeader.recordCount;
        complete = complete && current;
        saved.push_back(TIndexToSave{&definition, current ? std::span<const int32_t>(array->Items.data(),
                                                                                     size_t(array->ItemCount))
                                                          : std::span<const int32_t>()});
    }
    int32_t state = tableHeader.state;
    int32_t arrayRecords = tableHeader.recordCount;
    if (!complete) {
        // A stale array is not written: the definitions are, under a state that
        // differs from the table's, so the next open rebuilds the arrays.
        state = int32_t(uint32_t(state) - 1u);
        arrayRecords = 0;
    }
    std::vector<uint8_t> image =
        EncodeIndexFile(indexFileHeader, saved, tableHeader.version, arrayRecords, state);
    SaveIndexFile(*indexFile, image);
    indexFileHeader.state = state;
    indexFileHeader.indexCount = int32_t(saved.size());
}

void TEasyDataManager::FlushIndexesToDisk() {
    TDataManagerLock lock(*this);
    if (FReadOnly || !indexFile)
        return;
    if (ReadIndexFileState(*indexFile) != tableHeader.state)
        SaveIndexesToDisk();
}

// ---- BLOB index ----

void TEasyDataManager::LoadBLOBHeadersFromDisk() {
    TDataManagerLock lock(*this);
    TBLOBIndexExpectation expected{layout.blobFieldCount, BLOBDataFile ? int64_t(BLOBDataFile->Size()) : -1};
    LoadBLOBIndexFile(*BLOBIndexFile, tableHeader.version, expected, FTableName, BLOBIndex());
}

void TEasyDataManager::SaveBLOBHeadersToDisk(bool bCreate) {
    TDataManagerLock lock(*this);
    if (!bCreate && (FReadOnly || !isBLOBUsed))
        return;
    SaveBLOBIndexFile(*BLOBIndexFile, BLOBDataFile, BLOBIndex());
}

// ---- upgrade ----

void TEasyDataManager::ConvertToCurrentFormat() {
    TDataManagerLock lock(*this);
    CheckUpgradeAllowed(tableHeader, layout.blobFieldCount, FReadOnly || FFilesReadOnly);
    // Slot offsets and sizes change: nothing may wait in the log, and cache and
    // log are made anew over the new layout.
    if (bufferLog)
        bufferLog->FlushBuffers();
    UpgradeRecordFile(*tableFile, headers, FReadOnly || FFilesReadOnly);
    const bool fast = allRecBuffer ? allRecBuffer->FastOpen : FastOpen;
    MakeRecordCache(fast);
    MakeBufferLog();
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
    // At design time the files stay closed between operations.
    struct TDesignFiles {
        TEasyDataManager& m;
        bool opened;
        ~TDesignFiles() {
            if (opened)
                m.CloseFilesForDesigning();
        }
    } designFiles{*this, IsDesignMode() && !tableFile};
    if (designFiles.opened)
        OpenFilesForDesigning();
    TableHeaderType stored;
    InternalLoadTableHeader(stored);
    if (IsDesignMode() && stored.state != DesignOpenTableState)
        throw Exception(
            "TEasyDataManager.FlushBuffers - Cannot write changes in table, as it was modified outside IDE.");
    if (!UnwrittenChanges(stored))
        return;
    WriteFlush(false);
}

// Anything not yet on disk: a header that differs from the stored one, or logged
// images (BLOB writes leave the change counter as it is).
bool TEasyDataManager::UnwrittenChanges(const TableHeaderType& Stored) const {
    return !SameHeader(Stored, tableHeader) || (bufferLog && !bufferLog->Items.empty());
}

// The order keeps the header honest after a crash at any point: slots and BLOB
// blocks first, then the BLOB index that points at them, the header last. A header
// never counts a slot that is not written; surplus slots are cut at the next open.
void TEasyDataManager::WriteFlush(bool Overflow) {
    if (bufferLog && !Overflow)
        bufferLog->FlushBuffers();
    if (isBLOBUsed) {
        SaveBLOBHeadersToDisk(false);
        BLOBDataFile->FlushBuffers();
        BLOBIndexFile->FlushBuffers();
    }
    tableFile->FlushBuffers();
    SaveTableHeaders();
    FixRecordFileSize(*tableFile, headers);
    tableFile->FlushBuffers();
}

void TEasyDataManager::CheckBuffersOverflow() {
    TDataManagerLock lock(*this);
    if (!FFlushesEnabled || FReadOnly || IsDesignMode())
        return;
    if (bufferLog && bufferLog->CheckOverflow())
        WriteFlush(true);
}

void TEasyDataManager::EnableFlushes(bool DoCheck) {
    FFlushesEnabled = true;
    if (DoCheck)
        CheckBuffersOverflow();
}

} // namespace zam
