// The single-file volume as a file store: table files inside a volume
// (TESFSFile), the store that owns the volume (TESFSPlainFileSystem) and the
// provider through which the file-store manager makes such stores and runs the
// volume's whole-file operations.
#pragma once

#include "engine/storage/stores/AbstractFile.h"
#include "engine/storage/volume/ESingleFileSystem.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/storage/stores/PlainFileSystem.h"

#include <memory>
#include <string>

namespace zam {

// A table file inside a volume, reached through the volume's file handles.
// Positions and sizes are 32-bit, as for every table file.
class TESFSFile : public TAbstractFile {
public:
    TESFSFile(TESingleFileSystem* ESFSHandle1, TAbstractPlainFileSystem* PFSHandle, std::string FileName,
              bool bReadOnly, bool bExclusive);
    ~TESFSFile() override;

    // Both reopen the file when the value changes.
    void SetExclusive(bool Value) override;
    void SetReadOnly(bool Value) override;
    // Raises when the volume refuses (no room, a read-only file): a size that was
    // not set is never taken for one that was.
    void SetSize(int32_t Value) override;
    void Close() override;
    // Flushes the whole volume.
    void FlushBuffers() override;
    // Opening for writing falls back to reading only, as for a disk file.
    void Open(bool bCreate) override;
    int32_t Read(void* Buffer, int32_t Count) override;
    // Only the pages that hold wanted runs are checked and deciphered.
    void ReadWanted(void* Buffer, int32_t Count, std::span<const TByteRun> Wanted) override;
    // So it is when the file's pages are enciphered.
    bool WantedRunsSaveWork() override;
    // The volume's host file may keep what it reads as the pages' originals, and the
    // write that follows takes them from there.
    void ReadBufferForChange(void* Buffer, int32_t Count) override;
    // A write of part of a page reads the page first.
    bool ReadsForChangeSaveWork() override { return true; }
    int32_t Seek(int32_t Offset, uint16_t Origin) override;
    // -1 on a read-only file; a short count when the volume is full.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // All runs in one write of the volume (TESingleFileSystem::FileWriteRuns); false,
    // with nothing written, on a read-only file.
    bool WriteRuns(std::span<const TWriteRun> Runs) override;

    bool IsOpen() const { return FHandle >= 0; }
    int32_t Handle() const { return FHandle; }
    const std::string& Directory() const { return FDirectory; }

private:
    void OpenRoutine(bool bCreate);
    // Count bytes at the position of which the Wanted runs must arrive; raises on a short read.
    void ReadRuns(void* Buffer, int32_t Count, std::span<const TByteRun> Wanted, bool forChange);

    TESingleFileSystem* ESFSHandle; // the store's volume; not owned
    int32_t FHandle = -1;
    std::string FDirectory; // always empty
};

class TESFSPlainFileSystem : public TAbstractPlainFileSystem {
public:
    // Opens (bCreate: creates) the volume NewDatabaseName: mode 0xFF00 to create,
    // 0x40 to read, else 0x22; the page geometry of DatabaseFileMode, which also
    // becomes the process-wide ESFSDefaultExtentPageCount. Raises on any failure;
    // EOpenInAnotherProgram, before anything is read, when another program holds
    // the volume's file.
    TESFSPlainFileSystem(std::string NewDatabaseName, const std::string& Password, TaaFileStoreMode NewFileStoreMode,
                         TDatabaseFileMode DatabaseFileMode, bool ReadOnly, bool InMemory, bool bCreate,
                         std::shared_ptr<const TESFSPartFactory> Factory = DefaultPartFactory());
    // Frees the open files first, the volume last.
    ~TESFSPlainFileSystem() override;

    bool ReadOnly() const { return FReadOnly; }
    bool InMemory() const { return FInMemory; }
    // Moves the volume's part files between disk and memory.
    void SetInMemory(bool Value);
    TESingleFileSystem& Volume() { return *ESFSHandle; }
    const char* ClassName() const override { return "TESFSPlainFileSystem"; }
    // One journal for the whole volume: a commit takes every table's writes.
    void CommitWrites(const std::string& FileName) override;
    void SpillWrites(const std::string& FileName) override;
    bool JournalsWrites() const override { return ESFSHandle && ESFSHandle->JournalsWrites(); }
    bool JournalCoversAllTables() const override { return JournalsWrites(); }
    void BeginWrites(const std::string& FileName) override;
    // The copy, the old file's deletion and the rename in one span of the
    // volume's journal, committed together.
    void ReplaceFileFrom(TAbstractPlainFileSystem& Source, const std::string& SourceName, const std::string& FileName,
                         std::string_view Method) override;
    void EndWrites(const std::string& FileName) override;
    void AbandonWrites(const std::string& FileName) override;
    void SetSyncMode(TSyncMode Mode) override;

protected:
    // A second open of one name raises.
    TAbstractFile* DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive, bool bReadOnly) override;
    void DoCloseFile(TAbstractFile* FileHandle) override;
    // An open file is neither deleted nor renamed; a rename never replaces a file.
    bool DoDeleteFile(const std::string& FileName) override;
    bool DoRenameFile(const std::string& OldName, const std::string& NewName) override;
    bool DoFileExists(const std::string& FileName) override;
    // The files of the volume's root whose extension is Ext, each base name once.
    void DoGetFilesListByExt(const std::string& Ext, std::vector<std::string>& List) override;

private:
    bool FReadOnly;
    bool FInMemory;
    // The host file held against other programs from before the volume reads it
    // (a volume on disk is this program's alone; readers of a volume that may only
    // be read share it); released after the volume closed.
    std::unique_ptr<TOSFile> FProgramHold;
    std::unique_ptr<TESingleFileSystem> ESFSHandle;
};

// Writes a copy of an open volume to NewFileName (through a temporary file in
// the same folder, so a failure never leaves a truncated copy). Raises on failure.
void SaveVolumeToFile(TESingleFileSystem& Volume, const std::string& NewFileName);

// The volume stores for TPFSManager::SetVolumeStoreProvider.
std::unique_ptr<TVolumeStoreProvider> MakeVolumeStoreProvider(
    std::shared_ptr<const TESFSPartFactory> Factory = DefaultPartFactory());

} // namespace zam
