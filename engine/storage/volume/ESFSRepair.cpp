#include "engine/storage/volume/ESFSRepair.h"

#include "engine/storage/base/QuotedName.h"
#include "engine/storage/volume/ESFSPassword.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zam {

namespace {

// Pages of a file allocated at once in the rebuild (4 MiB of 4 KiB pages).
constexpr int64_t kCopyRunPages = 1024;

// A full disk is told to the handler; what the handler throws is not the
// rebuild's concern.
void TellDiskFull(TESingleFileSystem& volume) {
    try {
        volume.DoDiskFull();
    } catch (...) {
    }
}

// Lowers the process-wide minimal page size to a volume's own for as long as its
// rebuild is being made, and puts it back however that ends.
class TMinimalPageSizeScope {
public:
    explicit TMinimalPageSizeScope(int32_t pageSize) : saved_(ESFSMinimalPageSize.load()) {
        if (pageSize < saved_)
            ESFSMinimalPageSize = pageSize;
    }
    ~TMinimalPageSizeScope() { ESFSMinimalPageSize = saved_; }
    TMinimalPageSizeScope(const TMinimalPageSizeScope&) = delete;
    TMinimalPageSizeScope& operator=(const TMinimalPageSizeScope&) = delete;

private:
    int32_t saved_;
};

// Frees a rebuild and deletes its part files.
void DiscardVolume(std::unique_ptr<TESingleFileSystem>& volume,
                   const std::shared_ptr<const TESFSPartFactory>& factory) {
    if (!volume)
        return;
    const std::string name = volume->FileName();
    volume.reset();
    try {
        DeleteVolume(name, factory);
    } catch (const std::exception&) {
        // Left under the rebuild's name; the old volume is what matters.
    }
}

} // namespace

void TESingleFileSystem::UndoRename(const std::string& Renamed, const std::string& Original) {
    TDiskIO& io = FFactory->IO();
    if (io.FileExists(Original) || !io.FileExists(Renamed))
        return; // nothing of it was renamed
    // A chain rename can stop after its first part; that part at least goes back.
    if (!RenameVolume(Renamed, Original, FFactory) && !io.FileExists(Original))
        io.Rename(Renamed, Original);
}

std::string RebuildNameOf(const std::string& FileName) {
    return FileName + "_new";
}

std::string BackupNameOf(const std::string& FileName, TDiskIO& IO) {
    for (uint64_t k = 0;; ++k) {
        std::string name = FileName + std::to_string(k);
        if (!IO.FileExists(name))
            return name;
    }
}

// ---------------------------------------------------------------- TESFSRebuild

TESFSRebuild::TESFSRebuild(TESingleFileSystem& Old, std::string& Log, bool DeleteCorruptedFiles,
                           bool ChangeEncryption, const std::string& NewPassword)
    : FOld(Old),
      FLog(Log),
      FDeleteCorruptedFiles(DeleteCorruptedFiles),
      FChangeEncryption(ChangeEncryption),
      FNewPassword(NewPassword),
      FPageDataSize(Old.PageFileManager().PageDataSize()) {}

std::unique_ptr<TESingleFileSystem> TESFSRebuild::MakeVolume(const std::string& NewQuestion,
                                                             const std::string& NewAnswer) {
    TPageFileManager& old = FOld.PageFileManager();
    const TSingleFileHeader& header = old.Header();
    std::unique_ptr<TESingleFileSystem> fresh;
    {
        TMinimalPageSizeScope scope(header.PageSize);
        const std::string& password = FChangeEncryption ? FNewPassword : FOld.Password();
        fresh = std::make_unique<TESingleFileSystem>(
            RebuildNameOf(FOld.FileName()), kModeCreate, false, password, FChangeEncryption ? NewQuestion : "",
            FChangeEncryption ? NewAnswer : "", zlibFastest, header.PageSize, header.ExtentPageCount, -1,
            FOld.PartFactory(), false); // no journal: a rebuild is discarded unless it completes
    }
    if (!FChangeEncryption) {
        // Pages are copied as stored: the rebuild takes the old master key.
        TPageFileManager& made = fresh->PageFileManager();
        made.Header().PasswordHeader = header.PasswordHeader;
        made.Header().EncMethod = header.EncMethod;
        made.SetKey(old.Key());
    }
    return fresh;
}

bool TESFSRebuild::CopyItems(TESingleFileSystem& Fresh) {
    Fresh.PageFileManager().SaveSFHeader();
    FBuffer.assign(static_cast<size_t>(FPageDataSize), 0);
    TDIRManager& dir = FOld.DirManager();
    FOld.FProgressMax = dir.ItemCount();
    FOld.FProgress = 0;
    for (int32_t n = 0; n < dir.ItemCount(); ++n) {
        FOld.DoProgress(static_cast<double>(FOld.FProgress / FOld.FProgressMax * 100));
        if (FOld.FCancel)
            return false;
        FOld.FProgress = n + 1;
        const TDirectoryElement item = dir.DIR().ReadItem(n);
        if (item.IsDeleted)
            continue;
        if (item.IsFolder) {
            MakeFolder(Fresh, n);
            continue;
        }
        if (item.ParentID != kRootID && !MakeFolder(Fresh, item.ParentID))
            continue;
        CopyFile(Fresh, n, item);
    }
    return true;
}

bool TESFSRebuild::MakeFolder(TESingleFileSystem& Fresh, int32_t ItemNo) {
    // A folder that could not be made is reported once; its files are skipped.
    if (FFailedFolders.count(ItemNo))
        return false;
    const std::string path = FOld.DirManager().GetFullFilePath(ItemNo);
    try {
        Fresh.ForceDirectories(path);
    } catch (const std::exception& e) {
        FLog += "Directory #" + std::to_string(ItemNo) + ": " + QuotedName(path) + " deleted. Error: " + kRepairLineEnd +
                e.what() + kRepairLineEnd;
        FFailedFolders.insert(ItemNo);
        return false;
    }
    if (!Fresh.DirectoryExists(path)) {
        FLog += "Directory " + QuotedName(path) + " deleted. " + kRepairLineEnd;
        FFailedFolders.insert(ItemNo);
        return false;
    }
    return true;
}

void TESFSRebuild::CopyFile(TESingleFileSystem& Fresh, int32_t ItemNo, const TDirectoryElement& Item) {
    const std::string path = FOld.DirManager().GetFullFilePath(ItemNo);
    const int32_t newId = Fresh.FileCreate(path);
    FMadeId = newId;
    if (newId < 0) {
        FLog += "File " + QuotedName(path) + " deleted. " + kRepairLineEnd;
        return;
    }
    TDIRManager& freshDir = Fresh.DirManager();
    TDirectoryElement made = freshDir.DIR().ReadItem(newId);
    made.PasswordHeader = Item.PasswordHeader;
    made.EncMethod = Item.EncMethod;
    made.Attributes = Item.Attributes;
    made.CreationTime = Item.CreationTime;
    made.LastModifiedTime = Item.LastModifiedTime;
    made.LastAccessTime = Item.LastAccessTime;
    freshDir.WriteItem(newId, made);

    TDirectoryElement source = Item; // the page maps take it by reference
    const int64_t size = Item.FileSize;
    const int64_t count = size / FPageDataSize + (size % FPageDataSize != 0 ? 1 : 0);
    // Pages move a run at a time in long transfers, as stored (or, under a new
    // password, enciphered from plain); a run that cannot be read whole, and a
    // change of cipher on enciphered pages, page by page, where a damaged page is
    // told or ends the file.
    const bool inRuns = !FChangeEncryption || (!FOld.Encrypted() && Item.EncMethod == 0);
    bool stopped = false;
    TIntegerArray run(0, 16, 4096);
    for (int64_t first = 0; first < count && !stopped; first += kCopyRunPages) {
        const int64_t n = std::min<int64_t>(kCopyRunPages, count - first);
        // The new file's pages are allocated a run at a time: one page at a time,
        // the allocation costs more than the copy of the page itself.
        AllocateRun(Fresh, made, first, n, size, run);
        if (inRuns && run.ItemCount() == n && CopyRunWhole(Fresh, source, made, first, n, run))
            continue;
        stopped = !CopyRunByPage(Fresh, source, made, path, first, n, run);
    }
    freshDir.WriteItem(newId, made);
    if (stopped) {
        // A file whose copy stopped early is dropped whatever the reason, so
        // the rebuild never holds a shortened file.
        FLog += "File " + QuotedName(path) + " deleted. " + kRepairLineEnd;
        FOld.FLastError = 0;
        Fresh.DeleteFile(path);
        return;
    }
    made = freshDir.DIR().ReadItem(newId);
    if (FDeleteCorruptedFiles && made.FileSize != Item.FileSize)
        throw Exception("");
}

bool TESFSRebuild::CopyRunByPage(TESingleFileSystem& Fresh, TDirectoryElement& Source, TDirectoryElement& Made,
                                 const std::string& Path, int64_t First, int64_t Count, const TIntegerArray& Run) {
    const int64_t size = Source.FileSize;
    for (int64_t i = First; i < First + Count; ++i) {
        std::fill(FBuffer.begin(), FBuffer.end(), uint8_t(0));
        int32_t code = 0;
        const int32_t got = ReadOldPage(Source, i, code);
        const int32_t w = static_cast<int32_t>(std::min<int64_t>(FPageDataSize, size - i * FPageDataSize));
        if (FDeleteCorruptedFiles && (code != 0 || got != w))
            return false;
        // A damaged page that is kept is still told.
        if (code != 0 || got != w)
            FLog += "File " + QuotedName(Path) + ": page " + std::to_string(i) + " is damaged and was copied as read. " +
                    kRepairLineEnd;
        const int32_t pageNo = Run.ItemCount() == Count ? Run[static_cast<int32_t>(i - First)] : -1;
        if (WriteNewPage(Fresh, Made, i, w, pageNo) < w)
            NoSpace(Fresh, Made);
    }
    return true;
}

bool TESFSRebuild::CopyRunWhole(TESingleFileSystem& Fresh, TDirectoryElement& Source, TDirectoryElement& Made,
                                int64_t First, int64_t Count, const TIntegerArray& Run) {
    const int64_t position = First * FPageDataSize;
    const int64_t bytes = std::min<int64_t>(Count * FPageDataSize, Source.FileSize - position);
    TIntegerArray old(0, 16, 4096);
    try {
        if (!FOld.PageMaps().GetPages(Source, position, bytes, false, old) || old.ItemCount() != Count)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    FRunData.assign(static_cast<size_t>(Count) * static_cast<size_t>(FPageDataSize), 0);
    TPageFileManager& oldPages = FOld.PageFileManager();
    // Each stretch of consecutive pages is one read, and then one write.
    const auto stretch = [](const TIntegerArray& pages, int32_t from) {
        int32_t to = from + 1;
        while (to < pages.ItemCount() && pages[to] == pages[to - 1] + 1)
            ++to;
        return to - from;
    };
    for (int32_t i = 0; i < Count;) {
        const int32_t n = stretch(old, i);
        if (oldPages.ReadPages(old[i], n, FRunData.data() + size_t(i) * size_t(FPageDataSize), "", true) != n)
            return false; // read again page by page, which tells the damage
        i += n;
    }
    TPageFileManager& newPages = Fresh.PageFileManager();
    TPageHeader header{};
    header.NextPageNo = -1;
    header.PageType = ptFileData;
    // As stored: under the file's own cipher, else the volume's; plain pages under a
    // new password are enciphered as the new volume is.
    const uint8_t volumeType = newPages.Header().EncMethod;
    header.EncType = !FChangeEncryption && Source.EncMethod != 0 ? Source.EncMethod : volumeType;
    header.CrcType = 0;
    FRunHeaders.assign(static_cast<size_t>(Count), header);
    for (int32_t i = 0; i < Count;) {
        const int32_t n = stretch(Run, i);
        if (newPages.WritePages(Run[i], n, FRunHeaders.data() + i, FRunData.data() + size_t(i) * size_t(FPageDataSize),
                                "", !FChangeEncryption) != n)
            NoSpace(Fresh, Made);
        i += n;
    }
    const int64_t made = Made.FileSize; // by value: the field is not 8-byte aligned
    Made.FileSize = std::max(made, position + bytes);
    return true;
}

void TESFSRebuild::NoSpace(TESingleFileSystem& Fresh, TDirectoryElement& Made) {
    TDIRManager& dir = Fresh.DirManager();
    dir.WriteItem(FMadeId, Made);
    TellDiskFull(FOld);
    throw Exception("Not enough space");
}

int32_t TESFSRebuild::ReadOldPage(TDirectoryElement& Item, int64_t PageIndex, int32_t& Code) {
    const int64_t position = PageIndex * FPageDataSize;
    const int64_t size = std::min<int64_t>(FPageDataSize, Item.FileSize - position);
    if (size <= 0)
        return 0;
    TIntegerArray pages(0, 16, 4096);
    try {
        FOld.PageMaps().GetPages(Item, position, size, false, pages);
    } catch (const std::exception&) {
        if (!FDeleteCorruptedFiles)
            throw;
        Code = FOld.FLastError = esfsErrPageMap;
        return 0;
    }
    if (pages.ItemCount() == 0)
        return 0;
    TPageFileManager& pfm = FOld.PageFileManager();
    // Pages move in their stored form, except that a change of password
    // deciphers the pages coded under the old volume key.
    const bool decipher = FChangeEncryption && FOld.Encrypted() && Item.EncMethod == 0;
    TFFPage page;
    page.pData = FBuffer.data();
    bool read;
    try {
        read = pfm.ReadPage(page, pages[0], FPageDataSize, "", !decipher);
    } catch (const std::exception&) {
        if (!FDeleteCorruptedFiles)
            throw;
        Code = FOld.FLastError = esfsErrPageRaised;
        return 0;
    }
    if (!read) {
        Code = FOld.FLastError = pfm.LastError();
        if (FDeleteCorruptedFiles)
            return 0;
    }
    return static_cast<int32_t>(size);
}

void TESFSRebuild::AllocateRun(TESingleFileSystem& Fresh, TDirectoryElement& Item, int64_t First, int64_t Count,
                               int64_t Size, TIntegerArray& Pages) {
    const int64_t position = First * FPageDataSize;
    const int64_t bytes = std::min<int64_t>(Count * FPageDataSize, Size - position);
    try {
        if (Fresh.PageMaps().GetPages(Item, position, bytes, true, Pages) && Pages.ItemCount() == Count)
            return;
    } catch (const std::exception&) {
    }
    Pages.SetSize(0);
}

int32_t TESFSRebuild::WriteNewPage(TESingleFileSystem& Fresh, TDirectoryElement& Item, int64_t PageIndex,
                                   int32_t W, int32_t PageNo) {
    FOld.FLastError = 0;
    if (W < 1)
        return 0;
    const int64_t position = PageIndex * FPageDataSize;
    if (PageNo < 0) {
        TIntegerArray pages(0, 16, 4096);
        try {
            if (!Fresh.PageMaps().GetPages(Item, position, W, true, pages))
                return 0;
        } catch (const std::exception&) {
            return 0;
        }
        if (pages.ItemCount() == 0)
            return 0;
        PageNo = pages[0];
    }
    TPageFileManager& pfm = Fresh.PageFileManager();
    const uint8_t volumeType = pfm.Header().EncMethod;
    const bool encipher = FChangeEncryption && Item.EncMethod == 0 && !FNewPassword.empty();
    // The page is marked enciphered exactly when its data are.
    const uint8_t storedType = Item.EncMethod != 0 ? Item.EncMethod : volumeType;
    TFFPage page;
    page.pData = FBuffer.data();
    page.PageHeader.NextPageNo = -1;
    page.PageHeader.PageType = ptFileData;
    page.PageHeader.EncType = encipher ? volumeType : 0;
    page.PageHeader.CrcType = 0;
    if (!pfm.WritePage(page, PageNo, FPageDataSize, "")) {
        FOld.FLastError = pfm.LastError();
        return 0;
    }
    if (page.PageHeader.EncType != storedType) {
        page.PageHeader.EncType = storedType;
        if (!pfm.WritePage(page, PageNo, 0, "")) {
            FOld.FLastError = pfm.LastError();
            return 0;
        }
    }
    const int64_t size = Item.FileSize; // by value: the field is not 8-byte aligned
    if (position + W > size)
        Item.FileSize = position + W;
    return W;
}

// ---------------------------------------------------------------- the volume's operations

bool TESingleFileSystem::Repair(std::string& Log, bool DeleteCorruptedFiles) {
    if (FReadOnly)
        return false;
    return InternalRepair(Log, DeleteCorruptedFiles, false, "", "", "");
}

bool TESingleFileSystem::ChangeEncryption(const std::string& NewPassword, const std::string& NewQuestion,
                                          const std::string& NewAnswer) {
    if (FReadOnly)
        return false;
    if (NewPassword != FPassword) {
        std::string log;
        return InternalRepair(log, false, true, NewPassword, NewQuestion, NewAnswer);
    }
    DoProgress(0);
    TSingleFileHeader& header = PFMHandle->Header();
    TPasswordHeader made;
    const std::string& key = PFMHandle->Key();
    if (Encrypted() && key.size() >= size_t(kMasterKeySize)) {
        // The data stay enciphered under the master key they have: only its
        // wrapping under the question and answer changes.
        MakePasswordHeaderForKey(made, reinterpret_cast<const uint8_t*>(key.data()), FPassword, NewQuestion,
                                 NewAnswer);
    } else {
        // Without a key there is no password either, and the cipher refuses.
        MakePasswordHeader(made, FPassword, NewQuestion, NewAnswer, FFactory->IO());
    }
    header.PasswordHeader = made;
    PFMHandle->SaveSFHeader();
    if (Encrypted()) {
        std::string derived;
        if (DecodeMasterKey(header.PasswordHeader, FPassword, derived))
            PFMHandle->SetKey(derived);
    }
    DoProgress(100);
    return true;
}

bool TESingleFileSystem::InternalRepair(std::string& Log, bool DeleteCorruptedFiles, bool ChangeEncryption,
                                        const std::string& NewPassword, const std::string& NewQuestion,
                                        const std::string& NewAnswer) {
    Log.clear();
    FCancel = false;
    if (FInMemory)
        return false;
    WriteHeldPages(); // the rebuild reads the directory and map pages from the volume
    const int64_t free = PFMHandle->DiskFree();
    if (free > 0 && free < DiskSize()) {
        Log = kRepairNoSpace;
        TellDiskFull(*this);
        return false;
    }
    FLastError = 0;
    PFMHandle->FlushFileBuffers();
    TESFSRebuild rebuild(*this, Log, DeleteCorruptedFiles, ChangeEncryption, NewPassword);
    std::unique_ptr<TESingleFileSystem> fresh = rebuild.MakeVolume(NewQuestion, NewAnswer);
    try {
        if (!rebuild.CopyItems(*fresh)) {
            DiscardVolume(fresh, FFactory);
            Log += std::string(kRepairCancelled) + kRepairLineEnd;
            return false;
        }
        fresh->PageFileManager().FlushFileBuffers();
    } catch (const std::bad_alloc&) {
        DiscardVolume(fresh, FFactory);
        FLastError = esfsErrNoBuffer;
        Log += std::string(kRepairCritical) + kRepairLineEnd + "out of memory";
        return false;
    } catch (const std::exception& e) {
        DiscardVolume(fresh, FFactory);
        Log += std::string(kRepairCritical) + kRepairLineEnd + e.what();
        return false;
    }
    return SwapInRebuild(fresh, ChangeEncryption, NewPassword, Log);
}

bool TESingleFileSystem::SwapInRebuild(std::unique_ptr<TESingleFileSystem>& Fresh, bool ChangeEncryption,
                                       const std::string& NewPassword, std::string& Log) {
    const std::string oldName = FFileName;
    const std::string freshName = Fresh->FileName();
    Fresh.reset(); // its files stay; the object holds them open
    TESFSHugeFile& host = PFMHandle->HostFile();
    host.Close();
    auto reopenOld = [this] {
        try {
            PFMHandle->HostFile().Open(false, true);
        } catch (const std::exception&) {
            // Reported by the next access to the volume.
        }
    };
    const std::string backup = BackupNameOf(oldName, FFactory->IO());
    // One attempt: a rename that fails leaves the volume as it was.
    if (!PFMHandle->RenameFile(backup)) {
        if (PFMHandle->HostFile().FileName() != oldName)
            PFMHandle->RenameFile(oldName); // it stopped after the first part
        reopenOld();
        DeleteVolume(freshName, FFactory);
        FLastError = esfsErrSwapFailed;
        Log += "File " + QuotedName(oldName) + " cannot be renamed to " + QuotedName(backup) + ". Original file restored." +
               kRepairLineEnd;
        return false;
    }
    if (!RenameVolume(freshName, oldName, FFactory)) {
        UndoRename(oldName, freshName);
        PFMHandle->RenameFile(oldName);
        reopenOld();
        FLastError = esfsErrSwapFailed;
        Log += "File " + QuotedName(freshName) + " cannot be renamed to " + QuotedName(oldName) +
               ". Original file restored." + kRepairLineEnd;
        return false;
    }

    // The rebuilt volume is opened before anything of the old one goes; the old
    // managers stay whole until then (declared in this order so that they are
    // destroyed users first, page store last).
    std::unique_ptr<TPageFileManager> oldPFM = std::move(PFMHandle);
    std::unique_ptr<TFreeSpaceManager> oldFSM = std::move(FSMHandle);
    std::unique_ptr<TDIRManager> oldDIR = std::move(DMHandle);
    std::unique_ptr<TUserFilePageMapManager> oldUFM = std::move(UFMHandle);
    const std::string oldPassword = FPassword;
    if (ChangeEncryption)
        FPassword = NewPassword;
    try {
        // Opened as before: a volume this object created stays exclusive.
        const uint16_t mode = FOpenMode != kModeCreate ? FOpenMode : uint16_t(FExclusive ? 0x12 : 0x02);
        PFMHandle = std::make_unique<TPageFileManager>(oldName, mode, FPassword, "", "", false, 4096, 8, -1, FFactory);
        if (!PFMHandle->PasswordAccepted())
            throw Exception("TESingleFileSystem.InternalRepair - the rebuilt volume refuses its password.");
        InitManagers();
    } catch (const std::exception& e) {
        UFMHandle.reset();
        DMHandle.reset();
        FSMHandle.reset();
        PFMHandle.reset();
        PFMHandle = std::move(oldPFM);
        FSMHandle = std::move(oldFSM);
        DMHandle = std::move(oldDIR);
        UFMHandle = std::move(oldUFM);
        FPassword = oldPassword;
        UndoRename(oldName, freshName);
        PFMHandle->RenameFile(oldName);
        reopenOld();
        FLastError = esfsErrSwapFailed;
        Log += std::string(kRepairCritical) + kRepairLineEnd + e.what();
        return false;
    }
    oldUFM.reset();
    oldDIR.reset();
    oldFSM.reset();
    oldPFM.reset();
    if (!DeleteVolume(backup, FFactory))
        Log += "File " + QuotedName(backup) + " cannot be deleted. " + kRepairLineEnd;
    DoProgress(100);
    return true;
}

} // namespace zam
