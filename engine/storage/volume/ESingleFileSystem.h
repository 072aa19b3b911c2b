// A single-file volume: a small file system kept in one host file (or a chain of
// part files). Opens or creates the volume and offers a handle-based file
// interface with 64-bit positions and passwords per file, over the page store,
// the free-space manager, the directory and the file page maps.
#pragma once

#include "engine/storage/io/JournalledDiskIO.h"
#include "engine/storage/volume/ByteRuns.h"
#include "engine/storage/volume/ESFSContainers.h"
#include "engine/storage/volume/ESFSDirectory.h"
#include "engine/storage/volume/ESFSFreeSpace.h"
#include "engine/storage/volume/ESFSPageFile.h"
#include "engine/storage/volume/ESFSPageChanges.h"
#include "engine/storage/volume/ESFSPageMap.h"

#include "platform/Streams.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zam {

class TESingleFileSystem;

enum TESFSCompressionLevel : uint8_t {
    esfsNone,
    zlibFastest,
    zlibNormal,
    ppmNormal,
    ppmMax,
    zlibMax,
    ppmFastest,
    bzipFastest,
    bzipNormal,
    bzipMax
};

using TESFSProgressEvent = std::function<void(TESingleFileSystem& Sender, double PercentDone, bool& Cancel)>;
using TESFSFileProgressEvent =
    std::function<void(TESingleFileSystem& Sender, double PercentDone, const std::string& FileName)>;
using TESFSOverwritePromptEvent = std::function<void(TESingleFileSystem& Sender, const std::string& ExistingFileName,
                                                     const std::string& NewFileName, bool& bOverwrite)>;
using TESFSDiskFullEvent = std::function<void(TESingleFileSystem& Sender)>;
// Asked when a file with a password of its own is opened with a wrong one: set
// NewPassword and SkipFile false to try again, SkipFile true to give up.
using TESFSOnPasswordEvent = std::function<void(TESingleFileSystem& Sender, const std::string& FileName,
                                                std::string& NewPassword, bool& SkipFile)>;

// Codes left in LastError besides the page store's (-7 to -13, -17).
constexpr int32_t esfsErrPasswordRefused = -1;
constexpr int32_t esfsErrBadHandle = -6;
constexpr int32_t esfsErrFileInUse = -16;
// A write through a handle or onto a volume opened for reading only.
constexpr int32_t esfsErrReadOnly = -20;
// Codes of a volume rebuild: no page buffer, the swap of the names failed, a
// file's page map or a page could not be read.
constexpr int32_t esfsErrNoBuffer = -14;
constexpr int32_t esfsErrSwapFailed = -15;
constexpr int32_t esfsErrPageMap = -18;
constexpr int32_t esfsErrPageRaised = -19;

struct TUserFileHandle {
    int32_t FileID = -1;
    int64_t Position = 0;
    uint32_t Mode = 0;
    std::string Key; // the file's own key, when it has a password of its own
};

class TESingleFileSystem {
public:
    // Page size 4096, 8 pages per extent, the default part size, on disk.
    TESingleFileSystem(const std::string& FileName, uint16_t Mode, const std::string& Password,
                       const std::string& Question, const std::string& Answer,
                       TESFSCompressionLevel DefaultCompressionLevel = esfsNone);
    TESingleFileSystem(const std::string& FileName, uint16_t Mode, bool InMemoryMode, const std::string& Password,
                       const std::string& Question, const std::string& Answer,
                       TESFSCompressionLevel DefaultCompressionLevel, int32_t PageSize, int32_t ExtentPageCount,
                       int64_t PartFileSize, std::shared_ptr<const TESFSPartFactory> Factory = DefaultPartFactory(),
                       bool Journalled = true);
    ~TESingleFileSystem();
    TESingleFileSystem(const TESingleFileSystem&) = delete;
    TESingleFileSystem& operator=(const TESingleFileSystem&) = delete;

    // A new directory item number, or a negative code (also in LastError).
    int32_t FileCreate(const std::string& FileName, const std::string& Password = "",
                       const std::string& Question = "", const std::string& Answer = "");
    // A handle number, or a negative code.
    int32_t FileOpen(const std::string& FileName, uint32_t Mode, const std::string& Password = "",
                     const std::string& Question = "", const std::string& Answer = "");
    void FileClose(int32_t Handle);
    int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count);
    // FileRead of Count bytes of which only the runs in Wanted (counted from the
    // position, ascending, not overlapping) must reach Buffer: the pages between them
    // are taken along in the same transfer but neither checked nor deciphered, and
    // Buffer keeps whatever it held there. The position moves as for FileRead.
    // forChange: the bytes are about to be overwritten (TOSFile::ReadForChange).
    int32_t FileReadWanted(int32_t Handle, void* Buffer, int32_t Count, std::span<const TByteRun> Wanted,
                           bool forChange = false);
    // Whether the pages of an open file are enciphered: a reader that names the bytes it
    // wants (FileReadWanted) then saves deciphering the others.
    bool FileEnciphered(int32_t Handle) const;
    int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count);
    // Each run written at its position, in the order given, as one step (FileWrite's
    // atomicity); the position ends after the last run. Runs in ascending order, not
    // overlapping, go out together: a page several of them change is read and written
    // once, and the pages are coded side by side. False when a write failed (code in
    // LastError): the runs before it may have reached the file, as the pages before
    // a failed page of FileWrite do.
    bool FileWriteRuns(int32_t Handle, std::span<const TWriteRun> Runs);
    int64_t FileSeek(int32_t Handle, int64_t Offset, int32_t Origin);
    void FlushFileBuffers(int32_t Handle);
    // Size on success; otherwise a negative code.
    int64_t FileSetSize(int32_t Handle, int64_t Size);
    bool DeleteFile(const std::string& FileName);
    bool RenameFile(const std::string& OldName, const std::string& NewName);
    bool FileExists(const std::string& FileName);
    int32_t FileGetAttr(const std::string& FileName);
    int32_t FileSetAttr(const std::string& FileName, int32_t Attr);
    int32_t FileAge(const std::string& FileName);
    int32_t FileGetDate(int32_t Handle);
    int32_t FileSetDate(int32_t Handle, int32_t Age);
    int32_t FindFirst(const std::string& Path, int32_t Attr, TSearchRec& F);
    int32_t FindNext(TSearchRec& F);
    void FindClose(TSearchRec& F);
    bool IsFileEncrypted(const std::string& FileName);
    bool IsPasswordValid(const std::string& FileName, const std::string& Password);
    std::string GetControlQuestion(const std::string& FileName);
    bool RestorePasswordByControlAnswer(const std::string& FileName, const std::string& Answer,
                                        std::string& Password);
    int64_t DiskSize();
    bool ForceDirectories(const std::string& Dir);
    bool DirectoryExists(const std::string& Dir);
    // The size of a file through its handle (-6 for an unknown handle).
    int64_t FileSize(int32_t Handle);

    // Whole-volume operations (ESFSRepair.cpp, ESFSCopy.cpp). A rebuild copies
    // every readable folder and file into a fresh volume that then takes this
    // volume's name; every handle open on the volume is dropped by it. Log lines
    // end in CR LF. True only after a complete swap.
    bool InternalRepair(std::string& Log, bool DeleteCorruptedFiles, bool ChangeEncryption,
                        const std::string& NewPassword, const std::string& NewQuestion, const std::string& NewAnswer);
    bool Repair(std::string& Log, bool DeleteCorruptedFiles);
    // A new password rebuilds the volume under a new master key; the same one
    // keeps the key and rewrites only the password header's question and answer.
    bool ChangeEncryption(const std::string& NewPassword, const std::string& NewQuestion,
                          const std::string& NewAnswer);
    // A part header and every byte of volume data, at the stream's position.
    void SaveToStream(TStream& Stream);
    // A one-part copy of the volume, through a temporary file in the same folder.
    void SaveToFile(const std::string& FileName);
    const std::shared_ptr<const TESFSPartFactory>& PartFactory() const { return FFactory; }

    // The volume on disk keeps a rollback journal next to its host file
    // ("<host>-journal"). Every write since the last commit becomes durable at
    // once; raises when it cannot (the writes are then tried again at the next).
    void CommitWrites();
    // The held page writes go out through the journal without a commit.
    void SpillWrites();
    bool JournalsWrites() const { return FJournalIO != nullptr; }
    // A flush's span: the volume's page writes are held for the commit.
    void BeginWrites();
    void EndWrites();
    // Those writes are given up: rolled back when the volume closes, and no
    // commit is taken before.
    void AbandonWrites();
    // Directory, map and bitmap pages changed inside a span are written once: here,
    // at the commit and when the last span ends.
    void WriteHeldPages();
    void SetSyncMode(TSyncMode Mode);

    bool Encrypted() const;
    std::string ControlQuestion() const;
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value);
    const std::string& Password() const { return FPassword; }
    const std::string& FileName() const { return FFileName; }
    uint16_t OpenMode() const { return FOpenMode; }
    bool IsESFSRelativeOffsets() const { return FIsESFSRelativeOffsets; }
    bool ReadOnly() const { return FReadOnly; }
    bool Exclusive() const { return FExclusive; }
    int32_t LastError() const { return FLastError; }

    TESFSProgressEvent OnProgress;
    TESFSFileProgressEvent OnFileProgress;
    TESFSOverwritePromptEvent OnOverwritePrompt;
    TESFSDiskFullEvent OnDiskFull;
    TESFSOnPasswordEvent OnPassword;
    bool FCancel = false;
    long double FProgress = 0, FProgressMax = 0;

    // The managers, for the whole-volume operations.
    TPageFileManager& PageFileManager() { return *PFMHandle; }
    TFreeSpaceManager& FreeSpaceManager() { return *FSMHandle; }
    TDIRManager& DirManager() { return *DMHandle; }
    TUserFilePageMapManager& PageMaps() { return *UFMHandle; }

    void DoProgress(double Percent);
    void DoDiskFull();
    // Without an OnPassword handler the prompt declines (Skip true).
    void DoPassword(const std::string& FileName, std::string& Password, bool& Skip);

private:
    friend class TESFSRebuild;

    // The managers over PFMHandle and the state read from its header.
    void InitManagers();
    // The managers hold their page writes for WriteHeldPages (inside a span).
    void HoldPageWrites(bool Hold);
    // Each manager that holds page writes, the maps first: writing them never changes
    // a bitmap or the directory.
    template <class TVisit>
    void ForEachPageHolder(TVisit&& visit) const;
    // Some page changed while held is not written yet.
    bool HoldsPages() const;
    // Runs a change of the volume's own pages (directory, maps) as one atomic
    // step: committed at once when it stands alone, else with the open span. A
    // commit that fails raises, unless failed(result) says the step failed anyway.
    template <class TStep, class TFailed>
    auto Atomically(TStep&& step, TFailed&& failed) -> decltype(step());
    // The steps themselves.
    int32_t CreateItem(const std::string& FileName, const std::string& Password, const std::string& Question,
                       const std::string& Answer);
    bool DeleteItem(const std::string& FileName);
    bool MakeFolders(const std::string& Dir);
    int64_t SetItemSize(int32_t Handle, int64_t Size);
    int32_t WriteHere(int32_t Handle, const void* Buffer, int32_t Count);
    bool WriteRunsHere(int32_t Handle, std::span<const TWriteRun> Runs);
    // The runs gathered into FChanges and written, a batch of pages at a time; the
    // file's size follows the bytes written.
    bool WriteGathered(TDirectoryElement& item, const std::string& key, std::span<const TWriteRun> Runs);
    // The pages gathered in FChanges read for change where they are changed in part,
    // changed, coded together and written (consecutive pages in one transfer); then
    // FChanges is empty. False at the first failure (code in LastError).
    bool WriteChanges(const std::string& key, uint8_t encType);
    // The last step of a rebuild: Fresh takes this volume's name and this volume
    // reopens on it; the old volume is deleted only once that succeeded.
    bool SwapInRebuild(std::unique_ptr<TESingleFileSystem>& Fresh, bool ChangeEncryption,
                       const std::string& NewPassword, std::string& Log);
    // Puts a volume renamed (wholly or only its first part) back under Original.
    void UndoRename(const std::string& Renamed, const std::string& Original);
    TUserFileHandle* Handle(int32_t Handle) const { return FFileHandles.Find(Handle); }
    // The element of an open file; raises ECorruptVolume when its size or map
    // cannot be right (it comes from disk).
    TDirectoryElement CheckedItem(const TUserFileHandle& handle) const;
    // The key pages of this file are coded with ("" = the volume key or none).
    std::string FileKey(const TUserFileHandle& handle, const TDirectoryElement& item) const;
    uint8_t FileEncType(const TDirectoryElement& item) const;
    // The pages that hold Count bytes of the file from Position (added when Allocate);
    // false, with the failure reported, when the map cannot give them.
    bool FilePages(TDirectoryElement& item, int64_t Position, int64_t Count, bool Allocate, TIntegerArray& pages);
    // Reports why the file's page map failed (no space when it names nothing else).
    void ReportMapFailure();
    // The file's entry stamped with the time of its change and stored.
    void SaveWrittenItem(const TUserFileHandle& handle, TDirectoryElement& item);
    // Page data at Slice (FRunData's page At) made ready to be coded and written with
    // Runs of bytes (offsets in its data, ascending) from Sources (null: zeros): a page
    // new to the file starts as zeros, one changed in part is read for change, one
    // changed whole by given bytes is coded straight from them. Sets the page's
    // FRunCodeFrom, FRunSources and FRunHeaders; false when the read failed.
    bool FillPage(uint8_t* Slice, int32_t PageNo, bool New, std::span<const TByteRun> Runs,
                  std::span<const uint8_t* const> Sources, uint8_t EncType, const std::string& Key, size_t At);
    // Moves Count bytes between Buffer and the file from Position; Buffer null
    // writes zeros. Stops at the first page that fails (code in LastError).
    int64_t WriteRange(TDirectoryElement& item, const std::string& key, int64_t Position, const uint8_t* Buffer,
                       int64_t Count, bool Allocate);
    // Zeros from FileSize up to NewSize: bytes past the end that pages still hold
    // are overwritten and missing pages added as zero pages. False when that fails.
    bool ZeroBeyondEnd(TDirectoryElement& item, const std::string& key, int64_t NewSize);
    // Delivers the runs FWanted names (counted from Position) of the Size bytes from
    // Position of a file whose pages, from the one that holds Position, are `pages`.
    // Returns the bytes before the first page that failed (code in LastError), else Size.
    int64_t ReadWantedPages(const TIntegerArray& pages, int64_t Position, int64_t Size, const std::string& key,
                            uint8_t* Out, bool forChange);
    // Pages [first, last] of `pages` (consecutive in the volume), read in one transfer;
    // pages with nothing wanted are neither checked nor deciphered. -1 when all went
    // well, else the index of the page that failed (code in LastError).
    int32_t ReadWantedRun(const TIntegerArray& pages, int32_t first, int32_t last, int64_t skew,
                          const std::string& key, uint8_t* Out, bool forChange);
    void ReportFailure(int32_t code);
    // The transfer buffers hold at least Pages pages.
    void HoldRun(int32_t Pages);

    std::unique_ptr<TPageFileManager> PFMHandle;
    std::unique_ptr<TFreeSpaceManager> FSMHandle;
    std::unique_ptr<TDIRManager> DMHandle;
    std::unique_ptr<TUserFilePageMapManager> UFMHandle;
    TSortedPtrArray<TUserFileHandle> FFileHandles;
    bool FReadOnly = false;
    bool FExclusive = false;
    std::string FPassword;
    std::string FFileName;
    uint16_t FOpenMode;
    bool FIsESFSRelativeOffsets = false;
    bool FInMemory = false;
    int32_t FLastError = 0;
    // Runs of consecutive pages move in one transfer, through these.
    TScratchBytes FRunData;
    std::vector<TPageHeader> FRunHeaders;
    std::vector<int32_t> FRunCodeFrom; // where each page of a write is coded from
    std::vector<const uint8_t*> FRunSources; // where its plain bytes are (null: in the run)
    // The pages a vectored write changes, gathered (as many as a run of FileWrite's holds).
    static constexpr int32_t kMaxBatchPages = 64;
    TPageChanges FChanges{kMaxBatchPages};
    // The runs a read delivers, cut to it.
    std::vector<TByteRun> FWanted;
    // The parts of a run's enciphered pages a read takes, deciphered together.
    std::vector<TCipherRange> FParts;
    // Makes the parts of this volume and of its rebuild.
    std::shared_ptr<const TESFSPartFactory> FFactory;
    std::shared_ptr<TJournalledDiskIO> FJournalIO; // null in memory
    int32_t FWriteSpans = 0;                       // BeginWrites not yet ended
};

// Which part paths of the volume FileName its journal covers: the host file and
// its numbered parts.
std::function<std::string(const std::string&)> VolumeJournalOf(const std::string& FileName);

// Any password is right for a volume that is not encrypted.
bool IsVolumePasswordValid(const std::string& FileName, const std::string& Password,
                           std::shared_ptr<const TESFSPartFactory> Factory = DefaultPartFactory());
bool IsVolumeEncrypted(const std::string& FileName,
                       std::shared_ptr<const TESFSPartFactory> Factory = DefaultPartFactory());

} // namespace zam
