// Operations on a table as a whole: create, delete, empty, rename, save and copy
// its files. They run on a manager that no dataset holds open, under its lock, and
// reach the files through the database manager in the manager's store mode.
#include "engine/storage/stores/AbstractFile.h"
#include "platform/AsciiText.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "engine/table/files/TableFilesIO.h"
#include "platform/SysUtils.h"

#include <array>
#include <utility>

namespace zam {

namespace {

// The order files are copied in: BLOB files first, the record file (which makes
// a table exist) last. A delete and a rename go the other way round, so that an
// interrupted delete leaves no table rather than one without its files.
constexpr std::array<std::string_view, 4> tableFileExts{blobDataFileExt, blobIndexFileExt, indexFileExt,
                                                        recordFileExt};

// Runs an action at scope end unless released (the clean-up of a failed operation).
template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F f) : f_(std::move(f)) {}
    ~TScopeExit() {
        if (armed_)
            f_();
    }
    void Release() { armed_ = false; }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F f_;
    bool armed_ = true;
};

} // namespace

void TEasyDataManager::RemoveTableFile(std::string_view Ext, const char* method) {
    const std::string name = FTableName + std::string(Ext);
    if (DBMHandle->aaFileExists(name, FFileStoreMode) && !DBMHandle->aaDeleteFile(name, FFileStoreMode))
        throw Exception(std::string("Error in TEasyDataManager.") + method + " - " + name +
                        " file cannot be deleted.");
}

void TEasyDataManager::AbandonQuietly() {
    try {
        DBMHandle->AbandonWrites(RecordFileName(), FFileStoreMode);
    } catch (const std::exception&) {
        // The journal stays hot and is rolled back when the table opens again.
    }
}

void TEasyDataManager::CreateTable(const TFieldDefinitions& FieldDefs, const TIndexDefinitions& IndexDefs,
                                   bool AutoIndexes, int32_t PageRecordCount1) {
    TDataManagerLock lock(*this);
    CheckPlainTableName(FTableName, "Error in TEasyDataManager.CreateTable");
    if (isTableOpened)
        throw Exception("Error in TEasyDataManager.CreateTable - table is opened.");
    CheckDefinitionNames(FieldDefs, IndexDefs);
    PageRecordCount = PageRecordCount1;
    ResetHeaders();
    headers = MakeNewTableHeaders(FieldDefs, tableHeader);
    SetPasswordCheck();
    isBLOBUsed = layout.blobFieldCount > 0;

    // Whatever happens, the table counts as closed afterwards and its structures
    // go; the files of a creation that failed go back to what they were.
    bool committed = false;
    TScopeExit closeAfter([this, &committed] {
        FreeTableState();
        CloseFiles();
        isTableOpened = false;
        if (!committed)
            AbandonQuietly();
    });
    TWriteSpan span(*this);
    OpenFiles(true);
    SaveTableHeaders();
    if (!isBLOBUsed) {
        CloseTableFile(BLOBDataFile);
        CloseTableFile(BLOBIndexFile);
        RemoveTableFile(blobDataFileExt, "CreateTable");
        RemoveTableFile(blobIndexFileExt, "CreateTable");
    } else {
        blobFileHeader.fieldCount = layout.blobFieldCount;
        SaveBLOBHeadersToDisk(true);
    }
    // The indexes are built over the (empty) table through a cache of its own.
    MakeRecordCache(false);
    indexList.CreateAutoIndexes(AutoIndexes);
    for (const TIndexDefinition& ix : IndexDefs)
        if (ix.Name.empty() || ix.Name.front() != '@')
            indexList.AddIndex(ix.Name, ix.Fields, ix.Options, ix.DescFields, ix.CaseInsFields);
    SaveIndexesToDisk();
    CommitWrites();
    committed = true;
}

void TEasyDataManager::DeleteTable() {
    TDataManagerLock lock(*this);
    CheckPlainTableName(FTableName, "Error in TEasyDataManager.DeleteTable");
    if (isTableOpened)
        throw Exception("Error in TEasyDataManager.DeleteTable - table is opened.");
    // The files go as one step, the record file first: in a folder its deletion
    // commits the others (a journal completes them), in a volume the span holds
    // them all.
    std::vector<std::string> names;
    for (auto ext = tableFileExts.rbegin(); ext != tableFileExts.rend(); ++ext)
        if (const std::string name = FTableName + std::string(*ext); DBMHandle->aaFileExists(name, FFileStoreMode))
            names.push_back(name);
    TWriteSpan span(*this);
    if (!DBMHandle->aaDeleteFiles(names, FFileStoreMode))
        throw Exception("Error in TEasyDataManager.DeleteTable - the files of " + FTableName +
                        " cannot be deleted.");
    CommitWrites();
}

void TEasyDataManager::EmptyTable(bool KeepSequence) {
    TDataManagerLock lock(*this);
    if (isTableOpened)
        throw Exception("Error in TEasyDataManager.EmptyTable - table is opened.");
    FReadOnly = false;
    FFilesReadOnly = false;
    const int code = OpenTableFiles();
    if (code != otOpened)
        throw Exception("Error in TEasyDataManager.EmptyTable - table cannot be opened, code = " +
                        std::to_string(code));
    if (FFilesReadOnly) {
        CloseTable();
        throw Exception("Error in TEasyDataManager.EmptyTable - table is read-only.");
    }
    TScopeExit closeAfter([this] {
        FReadOnly = true;
        try {
            CloseTable();
        } catch (...) { // read-only: the close writes nothing that could fail
        }
        AbandonQuietly(); // the table as it was before
    });
    TWriteSpan span(*this);
    // Nothing logged may reach the emptied file.
    bufferLog->SetSize(0);
    tableHeader.recordCount = 0;
    if (!KeepSequence)
        tableHeader.sequenceValue = 0;
    tableHeader.state = 0;
    SaveTableHeaders();
    FixRecordFileSize(*tableFile, headers);
    if (isBLOBUsed) {
        blobFileHeader.recordCount = 0;
        blobFileHeader.numDeletedParts = 0;
        ClearBLOBArrays();
        SaveBLOBHeadersToDisk(true);
    }
    indexFileHeader.state = 0;
    indexList.MarkAllStale();
    indexList.UpdateAllIndexes(); // no records: every array empty and up to date
    SaveIndexesToDisk();
    CommitWrites();
    // Read-only, the close writes nothing more; it stays so until a dataset attaches.
    FReadOnly = true;
    closeAfter.Release();
    CloseTable();
}

void TEasyDataManager::RenameTable(const std::string& NewTableName, bool Overwrite) {
    TDataManagerLock lock(*this);
    CheckPlainTableName(NewTableName, "Error in TEasyDataManager.RenameTable");
    if (isTableOpened)
        throw Exception("Error in TEasyDataManager.RenameTable - table is opened.");
    const bool sameName = SameTextAscii(FTableName, NewTableName);
    // Another table of that name is refused before any file moves.
    if (!sameName && !Overwrite)
        for (std::string_view ext : tableFileExts)
            if (DBMHandle->aaFileExists(NewTableName + std::string(ext), FFileStoreMode))
                throw Exception("Error in TEasyDataManager.RenameTable - table \"" + NewTableName +
                                "\" already exists.");
    TWriteSpan span(*this);
    // The record file moves first: the files move together from it on (a folder's
    // journal completes an interrupted rename; a volume's span holds it whole).
    std::vector<std::pair<std::string, std::string>> moves;
    for (auto ext = tableFileExts.rbegin(); ext != tableFileExts.rend(); ++ext) {
        const std::string oldName = FTableName + std::string(*ext);
        const std::string newName = NewTableName + std::string(*ext);
        if (!DBMHandle->aaFileExists(oldName, FFileStoreMode))
            continue;
        if (!sameName && DBMHandle->aaFileExists(newName, FFileStoreMode) &&
            !DBMHandle->aaDeleteFile(newName, FFileStoreMode))
            throw Exception("Error in TEasyDataManager.RenameTable - " + oldName + " file cannot be overwritten");
        moves.emplace_back(oldName, newName);
    }
    if (!DBMHandle->aaRenameFiles(moves, FFileStoreMode))
        throw Exception("Error in TEasyDataManager.RenameTable - " + RecordFileName() +
                        " file cannot be renamed.");
    CommitWrites();
    FTableName = NewTableName;
}

void TEasyDataManager::SaveTable() {
    TDataManagerLock lock(*this);
    if (isTableOpened) {
        TWriteSpan span(*this);
        TExactFlushScope exact(*this);
        FlushBuffers();
        FlushIndexesToDisk();
        CommitWrites();
    }
    for (std::string_view ext : tableFileExts) {
        const std::string name = FTableName + std::string(ext);
        const bool blobFile = ext == blobDataFileExt || ext == blobIndexFileExt;
        if (blobFile && (isTableOpened ? !isBLOBUsed : !DBMHandle->aaFileExists(name, FFileStoreMode)))
            continue;
        DBMHandle->SaveFile(name);
    }
}

void TEasyDataManager::CopyTable(const std::string& NewTableName, const std::string& NewDatabaseName) {
    CheckPlainTableName(NewTableName, "Error in TEasyDataset.CopyTable");
    // Found before the table's lock: it takes the registry lock, which comes first.
    const TEasyDatabaseManager::TCopyDestination destination =
        DBMHandle->CopyDestination(NewDatabaseName, FFileStoreMode);
    TDataManagerLock lock(*this);
    for (std::string_view ext : tableFileExts) {
        const std::string oldName = FTableName + std::string(ext);
        if (!DBMHandle->aaFileExists(oldName, FFileStoreMode))
            continue;
        if (!DBMHandle->CopyFileInto(oldName, NewTableName + std::string(ext), FFileStoreMode, destination.Store))
            throw Exception("Error in TEasyDataset.CopyTable - " + oldName + " file cannot be copied.");
    }
}

} // namespace zam
