#include "engine/storage/volume/ESingleFileSystem.h"

#include "engine/storage/base/Assert.h"
#include "engine/storage/base/QuotedName.h"
#include "engine/storage/volume/ESFSDirectoryUtils.h"
#include "engine/storage/volume/ESFSPassword.h"

#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace zam {

namespace {

// Pages per write: large enough to keep system calls few, small enough to keep the
// scratch buffers modest. Reads take up to a mebibyte at once (a table's read-ahead
// asks for that much), stored pages only, in the page store's transfer buffer.
constexpr int32_t kMaxRunPages = 64;
constexpr int32_t kMaxReadRunBytes = 1 << 20;

// The length of the run of consecutive page numbers from index i; at most maxPages.
int32_t RunLength(const TIntegerArray& pages, int32_t i, int32_t maxPages = kMaxRunPages) {
    int32_t j = i + 1;
    while (j < pages.ItemCount() && j - i < maxPages && pages[j] == pages[j - 1] + 1)
        ++j;
    return j - i;
}

// The header a page of a file's data is written under.
TPageHeader FileDataHeader(uint8_t encType) {
    TPageHeader header{};
    header.NextPageNo = -1;
    header.PageType = ptFileData;
    header.EncType = encType;
    header.CrcType = 0;
    return header;
}

// The first of the runs (ascending) that ends after at.
std::vector<TByteRun>::const_iterator FirstRunAfter(const std::vector<TByteRun>& runs, int64_t at) {
    return std::lower_bound(runs.begin(), runs.end(), at,
                            [](const TByteRun& run, int64_t x) { return run.Offset + run.Count <= x; });
}

// How the atomic steps tell a failure.
bool Negative(int64_t result) {
    return result < 0;
}

bool Not(bool result) {
    return !result;
}

bool IsReadOnlyHandle(const TUserFileHandle& h) {
    return h.Mode != kModeCreate && (h.Mode & 3) == 0;
}

} // namespace

// ---------------------------------------------------------------- life

TESingleFileSystem::TESingleFileSystem(const std::string& FileName, uint16_t Mode, const std::string& Password,
                                       const std::string& Question, const std::string& Answer,
                                       TESFSCompressionLevel DefaultCompressionLevel)
    : TESingleFileSystem(FileName, Mode, false, Password, Question, Answer, DefaultCompressionLevel, 4096, 8, -1) {}

TESingleFileSystem::TESingleFileSystem(const std::string& FileName, uint16_t Mode, bool InMemoryMode,
                                       const std::string& Password, const std::string& Question,
                                       const std::string& Answer, TESFSCompressionLevel /*DefaultCompressionLevel*/,
                                       int32_t PageSize, int32_t ExtentPageCount, int64_t PartFileSize,
                                       std::shared_ptr<const TESFSPartFactory> Factory, bool Journalled)
    : FFileName(FileName), FOpenMode(Mode), FInMemory(InMemoryMode) {
    if (!Factory)
        Factory = DefaultPartFactory();
    // The parts on disk go through the volume's journal, so that a commit changes
    // every page it wrote (directory, maps, data) at once.
    if (!InMemoryMode && Journalled) {
        FJournalIO = TJournalledDiskIO::Make(Factory->SharedIO(), VolumeJournalOf(FileName), TSyncMode::Full);
        FJournalIO->SetReserveGrowth(true);
        Factory = Factory->OverIO(FJournalIO);
    }
    FFactory = Factory;
    // An in-memory volume is loaded from an existing file instead of replacing it.
    if (InMemoryMode && Mode == kModeCreate && Factory->IO().FileExists(FileName))
        Mode = 2;
    PFMHandle = std::make_unique<TPageFileManager>(FileName, Mode, Password, Question, Answer, InMemoryMode, PageSize,
                                                   ExtentPageCount, PartFileSize, Factory);
    // The page store has read the header and tried the password: the host file is
    // opened once, and nothing is read past the header under a refused one.
    if (Mode != kModeCreate && !PFMHandle->PasswordAccepted())
        throw Exception("TESingleFileSystem.Create - invalid password specified, file name = " + QuotedName(FileName));
    FPassword = Password;
    InitManagers();
}

TESingleFileSystem::~TESingleFileSystem() {
    FFileHandles.Clear();
    try {
        if (PFMHandle)
            PFMHandle->FlushFileBuffers();
        CommitWrites();
    } catch (const std::exception&) {
        // A destructor cannot report it; an uncommitted journal stays hot and is
        // rolled back at the next open. Held pages that could not be written must
        // not be left out of a commit the journal would still take when it goes.
        if (FJournalIO && HoldsPages()) {
            try {
                FJournalIO->Abandon(JournalPathFor(FFileName));
            } catch (const std::exception&) {
            }
        }
    }
    UFMHandle.reset();
    DMHandle.reset();
    FSMHandle.reset();
    PFMHandle.reset();
}

std::function<std::string(const std::string&)> VolumeJournalOf(const std::string& FileName) {
    return [FileName](const std::string& path) {
        if (path.compare(0, FileName.size(), FileName) != 0)
            return std::string();
        const std::string rest = path.substr(FileName.size());
        if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::string();
        return JournalPathFor(FileName);
    };
}

void TESingleFileSystem::CommitWrites() {
    WriteHeldPages();
    // The room a span grew the host by goes with its commit: a volume left alone is as long as its data.
    PFMHandle->TrimHost();
    if (FJournalIO)
        FJournalIO->CommitAll();
}

void TESingleFileSystem::SpillWrites() {
    if (FJournalIO)
        FJournalIO->SpillHeld(JournalPathFor(FFileName));
}

// Inside a span the journal holds every page write until the commit anyway, so a
// directory, map or bitmap page changed by many file writes is written once, before
// the commit.
void TESingleFileSystem::BeginWrites() {
    if (!FJournalIO)
        return;
    FJournalIO->Begin(JournalPathFor(FFileName));
    if (FWriteSpans++ == 0)
        HoldPageWrites(true);
}

void TESingleFileSystem::EndWrites() {
    if (!FJournalIO)
        return;
    if (FWriteSpans > 0 && --FWriteSpans == 0) {
        HoldPageWrites(false);
        try {
            WriteHeldPages();
        } catch (const std::exception&) {
            // The pages stay marked for the next commit, which raises if they still fail.
        }
    }
    FJournalIO->End(JournalPathFor(FFileName));
}

template <class TVisit>
void TESingleFileSystem::ForEachPageHolder(TVisit&& visit) const {
    if (UFMHandle)
        visit(*UFMHandle);
    if (FSMHandle)
        visit(*FSMHandle);
    if (DMHandle)
        visit(*DMHandle);
}

void TESingleFileSystem::AbandonWrites() {
    if (!FJournalIO) {
        WriteHeldPages(); // nothing is held without a journal
        return;
    }
    // Pages still held go with the span: once it is given up, a write would no longer
    // be journalled, and would reach the disk as the last commit never knew it.
    ForEachPageHolder([](auto& holder) { holder.DropHeldPages(); });
    PFMHandle->ForgetKeptPage();
    PFMHandle->HostFile().ForgetRoom(); // the rollback cuts the host file back
    FJournalIO->Abandon(JournalPathFor(FFileName));
}

void TESingleFileSystem::HoldPageWrites(bool Hold) {
    ForEachPageHolder([Hold](auto& holder) { holder.HoldPageWrites(Hold); });
    // A span ends in a commit, which gives back the room its growths took ahead.
    PFMHandle->SetGrowAhead(Hold);
}

bool TESingleFileSystem::HoldsPages() const {
    bool holds = false;
    ForEachPageHolder([&holds](const auto& holder) { holds = holds || holder.HoldsPages(); });
    return holds;
}

void TESingleFileSystem::WriteHeldPages() {
    ForEachPageHolder([](auto& holder) { holder.WriteHeldPages(); });
}

template <class TStep, class TFailed>
auto TESingleFileSystem::Atomically(TStep&& step, TFailed&& failed) -> decltype(step()) {
    if (!FJournalIO || FReadOnly)
        return step();
    const std::string journal = JournalPathFor(FFileName);
    FJournalIO->Begin(journal);
    struct TEnd {
        TJournalledDiskIO& io;
        const std::string& journal;
        ~TEnd() { io.End(journal); }
    };
    auto result = [&] {
        TEnd end{*FJournalIO, journal};
        return step();
    }();
    try {
        // Pages a span's end could not write go with the first commit, or none is taken.
        if (FWriteSpans == 0)
            WriteHeldPages();
        FJournalIO->CommitOutsideSpans(journal);
    } catch (const Exception&) {
        // A step that failed says so itself; what it wrote stays held for the next commit.
        if (!failed(result))
            throw;
    }
    return result;
}

void TESingleFileSystem::SetSyncMode(TSyncMode Mode) {
    if (FJournalIO)
        FJournalIO->SetSyncMode(Mode);
}

void TESingleFileSystem::InitManagers() {
    FSMHandle = std::make_unique<TFreeSpaceManager>(*PFMHandle);
    DMHandle = std::make_unique<TDIRManager>(*PFMHandle, *FSMHandle);
    UFMHandle = std::make_unique<TUserFilePageMapManager>(*PFMHandle, *FSMHandle);
    HoldPageWrites(FWriteSpans > 0);
    FFileHandles.Clear();
    FReadOnly = PFMHandle->ReadOnly();
    FExclusive = PFMHandle->Exclusive();
    FIsESFSRelativeOffsets = PFMHandle->Header().Version > 2.601f;
    // The transfer buffers grow with the runs met: a volume opened to read a record
    // does not fill a quarter megabyte first.
    FRunHeaders.clear();
    if (!Encrypted())
        FPassword.clear();
}

void TESingleFileSystem::HoldRun(int32_t Pages) {
    ZAM_ASSERT(Pages >= 0 && Pages <= kMaxRunPages);
    FRunData.Hold(size_t(Pages) * size_t(PFMHandle->PageDataSize()));
    if (FRunHeaders.size() < size_t(Pages)) {
        FRunHeaders.resize(size_t(Pages));
        FRunCodeFrom.resize(size_t(Pages));
        FRunSources.resize(size_t(Pages));
    }
}

// ---------------------------------------------------------------- events

void TESingleFileSystem::DoProgress(double Percent) {
    if (OnProgress)
        OnProgress(*this, Percent, FCancel);
}

void TESingleFileSystem::DoDiskFull() {
    if (OnDiskFull)
        OnDiskFull(*this);
}

void TESingleFileSystem::DoPassword(const std::string& FileName, std::string& Password, bool& Skip) {
    if (OnPassword)
        OnPassword(*this, FileName, Password, Skip);
    else
        Skip = true; // no prompt installed: decline
}

void TESingleFileSystem::ReportFailure(int32_t code) {
    FLastError = code;
    if (code == esfsErrNoSpace)
        DoDiskFull();
}

// ---------------------------------------------------------------- properties

bool TESingleFileSystem::Encrypted() const {
    return PFMHandle->Header().EncMethod != 0;
}

std::string TESingleFileSystem::ControlQuestion() const {
    const TPasswordHeader header = PFMHandle->Header().PasswordHeader;
    if (Encrypted())
        return DecodeControlQuestion(header);
    const char* text = reinterpret_cast<const char*>(header.Question);
    return std::string(text, ::strnlen(text, sizeof header.Question));
}

void TESingleFileSystem::SetInMemory(bool Value) {
    PFMHandle->SetInMemory(Value);
    FInMemory = Value;
}

int64_t TESingleFileSystem::DiskSize() {
    return PFMHandle->HostFile().Size();
}

// ---------------------------------------------------------------- files by name

int32_t TESingleFileSystem::FileCreate(const std::string& FileName, const std::string& Password,
                                       const std::string& Question, const std::string& Answer) {
    return Atomically([&] { return CreateItem(FileName, Password, Question, Answer); }, Negative);
}

int32_t TESingleFileSystem::CreateItem(const std::string& FileName, const std::string& Password,
                                       const std::string& Question, const std::string& Answer) {
    FLastError = 0;
    if (FReadOnly) {
        FLastError = esfsErrReadOnly;
        return FLastError;
    }
    if (const int32_t existing = DMHandle->FindByName(FileName); existing >= 0) {
        // A folder is not replaced by a file, nor is an open file.
        if (DMHandle->DIR().Item(existing).IsFolder || !DeleteItem(FileName)) {
            FLastError = esfsErrFileInUse;
            return FLastError;
        }
    }
    DMHandle->SetLastError(0);
    const int32_t item = DMHandle->FileCreate(FileName, Password, Question, Answer);
    if (item < 0) {
        ReportFailure(DMHandle->LastError() == esfsErrNoSpace ? esfsErrNoSpace : item);
        return FLastError;
    }
    return item;
}

bool TESingleFileSystem::DeleteFile(const std::string& FileName) {
    return Atomically([&] { return DeleteItem(FileName); }, Not);
}

bool TESingleFileSystem::DeleteItem(const std::string& FileName) {
    const int32_t id = DMHandle->FindByName(FileName);
    if (id < 0 || FReadOnly || DMHandle->GetOpenFiles(id) > 0)
        return false;
    TDirectoryElement item = DMHandle->DIR().ReadItem(id);
    if (item.IsFolder)
        return false; // folders go with RemoveDir, which keeps their files reachable
    const int64_t now = GetCurrentFileTime();
    item.IsDeleted = 1;
    item.LastModifiedTime = item.LastAccessTime = now;
    // Deleted on disk before its pages are given back: a failure in between
    // leaves unused pages, never a file whose pages belong to another.
    DMHandle->WriteItem(id, item);
    if (item.FirstMapPageNo != -1) {
        try {
            UFMHandle->CheckFileRec(item);
            UFMHandle->SetSize(item, 0, false);
        } catch (const ECorruptVolume&) {
            // A damaged map keeps its pages: room is lost, but no page is ever
            // handed to a second file on the word of a map that cannot be trusted.
            return true;
        }
        item.FileSize = 0;
        DMHandle->WriteItem(id, item);
    }
    return true;
}

bool TESingleFileSystem::RenameFile(const std::string& OldName, const std::string& NewName) {
    return !FReadOnly && Atomically([&] { return DMHandle->RenameFile(OldName, NewName); }, Not);
}

bool TESingleFileSystem::FileExists(const std::string& FileName) {
    return DMHandle->FindByName(FileName) >= 0;
}

int32_t TESingleFileSystem::FileGetAttr(const std::string& FileName) {
    const int32_t id = DMHandle->FindByName(FileName);
    return id < 0 ? 0 : static_cast<int32_t>(DMHandle->DIR().Item(id).Attributes);
}

int32_t TESingleFileSystem::FileSetAttr(const std::string& FileName, int32_t Attr) {
    const int32_t id = DMHandle->FindByName(FileName);
    if (id < 0 || FReadOnly)
        return -1;
    return Atomically(
        [&] {
            TDirectoryElement item = DMHandle->DIR().ReadItem(id);
            item.Attributes = static_cast<uint32_t>(Attr);
            DMHandle->WriteItem(id, item);
            return 0;
        },
        Negative);
}

int32_t TESingleFileSystem::FileAge(const std::string& FileName) {
    const int32_t id = DMHandle->FindByName(FileName);
    if (id < 0)
        return -1;
    int32_t age;
    return FileTimeToLocalDosDateTime(DMHandle->DIR().Item(id).LastModifiedTime, age) ? age : -1;
}

int32_t TESingleFileSystem::FindFirst(const std::string& Path, int32_t Attr, TSearchRec& F) {
    return DMHandle->FindFirst(Path, Attr, F);
}

int32_t TESingleFileSystem::FindNext(TSearchRec& F) {
    return DMHandle->FindNext(F);
}

void TESingleFileSystem::FindClose(TSearchRec& F) {
    DMHandle->FindClose(F);
}

bool TESingleFileSystem::IsFileEncrypted(const std::string& FileName) {
    return DMHandle->IsFileEncrypted(FileName);
}

bool TESingleFileSystem::IsPasswordValid(const std::string& FileName, const std::string& Password) {
    return DMHandle->IsPasswordValid(FileName, Password);
}

std::string TESingleFileSystem::GetControlQuestion(const std::string& FileName) {
    return DMHandle->GetControlQuestion(FileName);
}

bool TESingleFileSystem::RestorePasswordByControlAnswer(const std::string& FileName, const std::string& Answer,
                                                        std::string& Password) {
    return DMHandle->RestorePasswordByControlAnswer(FileName, Answer, Password);
}

bool TESingleFileSystem::ForceDirectories(const std::string& Dir) {
    return !FReadOnly && Atomically([&] { return MakeFolders(Dir); }, Not);
}

bool TESingleFileSystem::MakeFolders(const std::string& Dir) {
    DMHandle->SetLastError(0);
    try {
        if (DMHandle->ForceDirectories(Dir))
            return true;
    } catch (const Exception&) {
        // A parent folder that could not be made for want of room is a full
        // disk, reported like any other; anything else passes on.
        if (DMHandle->LastError() != esfsErrNoSpace)
            throw;
    }
    ReportFailure(DMHandle->LastError());
    return false;
}

bool TESingleFileSystem::DirectoryExists(const std::string& Dir) {
    return DMHandle->DirectoryExists(Dir);
}

// ---------------------------------------------------------------- handles

int32_t TESingleFileSystem::FileOpen(const std::string& FileName, uint32_t Mode, const std::string& Password,
                                     const std::string& Question, const std::string& Answer) {
    FLastError = 0;
    if (FReadOnly && (Mode == kModeCreate || (Mode & 3) != 0)) {
        FLastError = esfsErrReadOnly;
        return FLastError;
    }
    std::string password = Password;
    if (Mode == kModeCreate) {
        FileCreate(FileName, Password, Question, Answer);
    } else if (DMHandle->FindByName(FileName) >= 0 && !DMHandle->IsPasswordValid(FileName, password)) {
        // Each test derives the file's key, so every offered password is tested once.
        bool skip = true;
        bool valid = false;
        do {
            DoPassword(FileName, password, skip);
            valid = DMHandle->IsPasswordValid(FileName, password);
        } while (!skip && !valid);
        if (!valid) {
            FLastError = esfsErrPasswordRefused;
            return FLastError;
        }
    }
    std::string key;
    // The access stamp goes out with the volume's next commit: written in place
    // on its own, a power loss could tear the directory page that holds it.
    BeginWrites();
    const int32_t item = [&] {
        TScopeExit end([this] { EndWrites(); });
        return DMHandle->FileOpen(FileName, password, key);
    }();
    if (item < 0) {
        FLastError = item;
        return item;
    }
    auto handle = std::make_unique<TUserFileHandle>();
    handle->FileID = item;
    handle->Position = 0;
    handle->Mode = Mode;
    handle->Key = std::move(key);
    const int32_t number = FFileHandles.GetNextKeyValue();
    FFileHandles.Insert(number, std::move(handle));
    return number;
}

void TESingleFileSystem::FileClose(int32_t Handle) {
    TUserFileHandle* h = this->Handle(Handle);
    if (!h)
        return;
    DMHandle->FileClose(h->FileID);
    FFileHandles.Delete(Handle);
}

std::string TESingleFileSystem::FileKey(const TUserFileHandle& handle, const TDirectoryElement& item) const {
    // "" makes the page store use the volume key (none for a plain volume).
    return item.EncMethod != 0 ? handle.Key : std::string();
}

TDirectoryElement TESingleFileSystem::CheckedItem(const TUserFileHandle& handle) const {
    TDirectoryElement item = DMHandle->DIR().ReadItem(handle.FileID);
    UFMHandle->CheckFileRec(item);
    return item;
}

uint8_t TESingleFileSystem::FileEncType(const TDirectoryElement& item) const {
    return item.EncMethod != 0 ? item.EncMethod : PFMHandle->Header().EncMethod;
}

bool TESingleFileSystem::FilePages(TDirectoryElement& item, int64_t Position, int64_t Count, bool Allocate,
                                   TIntegerArray& pages) {
    if (UFMHandle->GetPages(item, Position, Count, Allocate, pages))
        return true;
    ReportMapFailure();
    return false;
}

void TESingleFileSystem::ReportMapFailure() {
    ReportFailure(UFMHandle->LastError() != 0 ? UFMHandle->LastError() : esfsErrNoSpace);
}

void TESingleFileSystem::SaveWrittenItem(const TUserFileHandle& handle, TDirectoryElement& item) {
    item.LastModifiedTime = GetCurrentFileTime();
    DMHandle->WriteItem(handle.FileID, item);
}

bool TESingleFileSystem::FillPage(uint8_t* Slice, int32_t PageNo, bool New, std::span<const TByteRun> Runs,
                                  std::span<const uint8_t* const> Sources, uint8_t EncType, const std::string& Key,
                                  size_t At) {
    const int32_t pds = PFMHandle->PageDataSize();
    const bool whole = Runs.size() == 1 && Runs[0].Offset == 0 && Runs[0].Count == pds;
    // A page changed in part keeps the code of its blocks before the change.
    FRunCodeFrom[At] = 0;
    if (!whole && New)
        std::memset(Slice, 0, size_t(pds));
    else if (!whole && !PFMHandle->ReadPageForChange(PageNo, Runs, EncType, Slice, Key, FRunCodeFrom[At]))
        return false;
    // A whole page of given bytes is enciphered straight from them into the run.
    FRunSources[At] = whole && EncType != 0 ? Sources[0] : nullptr;
    if (FRunSources[At] == nullptr)
        for (size_t r = 0; r < Runs.size(); ++r) {
            uint8_t* to = Slice + Runs[r].Offset;
            if (Sources[r])
                std::memcpy(to, Sources[r], size_t(Runs[r].Count));
            else
                std::memset(to, 0, size_t(Runs[r].Count));
        }
    FRunHeaders[At] = FileDataHeader(EncType);
    return true;
}

int64_t TESingleFileSystem::WriteRange(TDirectoryElement& item, const std::string& key, int64_t Position,
                                       const uint8_t* Buffer, int64_t Count, bool Allocate) {
    // Pages past the ones the file had are new to it: whatever they held belongs
    // to no one, so they start as zeros and are never read.
    const int32_t had = UFMHandle->GetFilePageCount(item);
    TIntegerArray pages(0, 16, 4096);
    if (!FilePages(item, Position, Count, Allocate, pages))
        return -1;
    const int32_t pds = PFMHandle->PageDataSize();
    // The run is laid out as stored, each page's data after the room for its header,
    // so that it goes out from here without another copy.
    const size_t pageSize = size_t(pds) + kPageHeaderSize;
    const uint8_t encType = FileEncType(item);
    const int64_t firstPage = Position / pds;
    int64_t done = 0;
    for (int32_t i = 0; i < pages.ItemCount() && done < Count;) {
        const int32_t run = RunLength(pages, i);
        HoldRun(run);
        FRunData.Hold(size_t(run) * pageSize);
        uint8_t* const runData = FRunData.Data() + kPageHeaderSize;
        int64_t taken = done; // bytes of the run's pages, counted as they are filled
        int32_t filled = 0;
        bool endsInPage = false; // the run's last page is written only in part
        for (; filled < run && taken < Count; ++filled) {
            const int32_t index = i + filled;
            uint8_t* slice = runData + size_t(filled) * pageSize;
            const int32_t start = index == 0 ? static_cast<int32_t>(Position % pds) : 0;
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count - taken, pds - start));
            endsInPage = start + n < pds;
            const TByteRun change{start, n};
            const uint8_t* const source = Buffer ? Buffer + taken : nullptr;
            if (!FillPage(slice, pages[index], firstPage + index >= had, std::span(&change, 1), std::span(&source, 1),
                          encType, key, size_t(filled))) {
                FLastError = PFMHandle->LastError();
                break;
            }
            taken += n;
        }
        if (!PFMHandle->EncodePages(runData, filled, FRunCodeFrom.data(), encType, key, pageSize,
                                    FRunSources.data())) {
            FLastError = PFMHandle->LastError();
            break;
        }
        const int32_t written =
            filled > 0 ? PFMHandle->WriteStoredRun(pages[i], filled, FRunHeaders.data(), FRunData.Data(), endsInPage)
                       : 0;
        if (written == filled) {
            done = taken;
        } else {
            // Only whole pages that reached the file count.
            for (int32_t k = 0; k < written; ++k) {
                const int32_t start = i + k == 0 ? static_cast<int32_t>(Position % pds) : 0;
                done += std::min<int64_t>(Count - done, pds - start);
            }
            FLastError = PFMHandle->LastError();
        }
        if (written < run || FLastError != 0)
            break;
        i += run;
    }
    return done;
}

bool TESingleFileSystem::ZeroBeyondEnd(TDirectoryElement& item, const std::string& key, int64_t NewSize) {
    const int64_t from = item.FileSize;
    const int64_t held = int64_t(UFMHandle->GetFilePageCount(item)) * PFMHandle->PageDataSize();
    const int64_t zeroEnd = std::min(NewSize, held);
    if (from < zeroEnd && WriteRange(item, key, from, nullptr, zeroEnd - from, false) != zeroEnd - from)
        return false;
    if (NewSize > held && !UFMHandle->SetSize(item, NewSize, true)) {
        ReportFailure(UFMHandle->LastError());
        return false;
    }
    return true;
}

int32_t TESingleFileSystem::FileRead(int32_t Handle, void* Buffer, int32_t Count) {
    const TByteRun all{0, Count};
    return FileReadWanted(Handle, Buffer, Count, std::span<const TByteRun>(&all, 1));
}

int32_t TESingleFileSystem::FileReadWanted(int32_t Handle, void* Buffer, int32_t Count,
                                           std::span<const TByteRun> Wanted, bool forChange) {
    FLastError = 0;
    TUserFileHandle* h = this->Handle(Handle);
    if (!h || Count < 1)
        return 0;
    TDirectoryElement item = CheckedItem(*h);
    const int64_t fileSize = item.FileSize;
    if (h->Position < 0 || h->Position >= fileSize)
        return 0;
    const int64_t size = std::min<int64_t>(Count, fileSize - h->Position);
    TIntegerArray pages(0, 16, 4096);
    UFMHandle->GetPages(item, h->Position, size, false, pages);
    if (pages.ItemCount() == 0)
        throw ECorruptVolume("TESingleFileSystem.FileRead - no pages were found by UFM.");
    ClipByteRuns(Wanted, 0, size, FWanted);
    const int64_t done =
        ReadWantedPages(pages, h->Position, size, FileKey(*h, item), static_cast<uint8_t*>(Buffer), forChange);
    h->Position += done;
    return static_cast<int32_t>(done);
}

bool TESingleFileSystem::FileEnciphered(int32_t Handle) const {
    const TUserFileHandle* h = this->Handle(Handle);
    return h && FileEncType(DMHandle->DIR().Item(h->FileID)) != 0;
}

int64_t TESingleFileSystem::ReadWantedPages(const TIntegerArray& pages, int64_t Position, int64_t Size,
                                            const std::string& key, uint8_t* Out, bool forChange) {
    const int32_t pds = PFMHandle->PageDataSize();
    const int64_t skew = Position % pds; // page k holds bytes [k * pds - skew, (k + 1) * pds - skew) of the read
    const int32_t maxRun = std::max(1, kMaxReadRunBytes / PFMHandle->Header().PageSize);
    // A map shorter than the file's size (damage) ends the read early.
    const int64_t covered = std::min<int64_t>(Size, int64_t(pages.ItemCount()) * pds - skew);
    for (int32_t i = 0; i < pages.ItemCount();) {
        const int32_t run = RunLength(pages, i, maxRun);
        // Only the stretch from the run's first wanted page to its last is read.
        auto wanted = FirstRunAfter(FWanted, std::max<int64_t>(int64_t(i) * pds - skew, 0));
        const int64_t runEnd = std::min<int64_t>(int64_t(i + run) * pds - skew, Size);
        if (wanted != FWanted.end() && wanted->Offset < runEnd) {
            const int32_t first = static_cast<int32_t>((std::max(wanted->Offset, int64_t(i) * pds - skew) + skew) / pds);
            const auto last = std::prev(std::lower_bound(
                wanted, FWanted.cend(), runEnd, [](const TByteRun& r, int64_t x) { return r.Offset < x; }));
            const int64_t lastByte = std::min(last->Offset + last->Count, runEnd) - 1;
            const int32_t lastPage = static_cast<int32_t>((lastByte + skew) / pds);
            const int32_t failed = ReadWantedRun(pages, first, lastPage, skew, key, Out, forChange);
            if (failed >= 0) {
                FLastError = PFMHandle->LastError();
                return std::max<int64_t>(int64_t(failed) * pds - skew, 0);
            }
        }
        i += run;
    }
    return covered;
}

int32_t TESingleFileSystem::ReadWantedRun(const TIntegerArray& pages, int32_t first, int32_t last, int64_t skew,
                                          const std::string& key, uint8_t* Out, bool forChange) {
    const int32_t pds = PFMHandle->PageDataSize();
    int32_t got = 0;
    const uint8_t* stored = PFMHandle->ReadStoredPages(pages[first], last - first + 1, got, forChange);
    if (!stored)
        HoldRun(1); // pages that cannot come in one transfer come one by one, deciphered whole
    // The wanted parts of the pages read in one transfer are taken at once, after the
    // pages are checked: their cipher blocks go through the cipher side by side. The
    // wanted runs are walked once, along the pages; a page nothing is wanted from is
    // passed over.
    FParts.clear();
    int32_t failed = -1, firstCoded = -1;
    auto run = FirstRunAfter(FWanted, std::max<int64_t>(int64_t(first) * pds - skew, 0));
    for (int32_t k = first; k <= last && run != FWanted.end();) {
        const int64_t base = int64_t(k) * pds - skew; // where the page's data begins in the read
        if (run->Offset >= base + pds) {
            k = static_cast<int32_t>((run->Offset + skew) / pds);
            continue;
        }
        const uint8_t* raw = stored ? stored + size_t(k - first) * size_t(PFMHandle->Header().PageSize) : nullptr;
        if (stored ? k - first >= got || !PFMHandle->CheckStoredPage(raw)
                   : PFMHandle->ReadPages(pages[k], 1, FRunData.Data(), key) != 1) {
            failed = k;
            break;
        }
        // Plain pages (and those read one by one) give their bytes as they are.
        const int32_t coding = stored ? PFMHandle->StoredCoding(raw) : 0;
        if (coding < 0) {
            failed = k;
            break;
        }
        const uint8_t* data = stored ? raw + kPageHeaderSize : FRunData.Data();
        if (coding == 1 && firstCoded < 0)
            firstCoded = k;
        for (; run != FWanted.end() && run->Offset < base + pds; ++run) {
            const int64_t lo = std::max(run->Offset, base);
            const int64_t hi = std::min(run->Offset + run->Count, base + pds);
            const int32_t from = static_cast<int32_t>(lo - base);
            const int32_t n = static_cast<int32_t>(hi - lo);
            if (coding == 1)
                FParts.push_back({data, pds, from, n, Out + lo});
            else
                std::memcpy(Out + lo, data + from, size_t(n));
            if (hi < run->Offset + run->Count)
                break; // the run goes on in the next page
        }
        ++k;
    }
    // Parts that cannot be deciphered lie before any page that failed.
    if (!FParts.empty() && !PFMHandle->DecipherStoredParts(FParts, key))
        return firstCoded;
    return failed;
}

// Outside a flush a write is a step of its own, committed at once through the
// journal: a crash never leaves it torn over the pages it overwrites.
int32_t TESingleFileSystem::FileWrite(int32_t Handle, const void* Buffer, int32_t Count) {
    return Atomically([&] { return WriteHere(Handle, Buffer, Count); }, [Count](int32_t n) { return n < Count; });
}

int32_t TESingleFileSystem::WriteHere(int32_t Handle, const void* Buffer, int32_t Count) {
    FLastError = 0;
    TUserFileHandle* h = this->Handle(Handle);
    if (!h || Count < 1)
        return 0;
    if (FReadOnly || IsReadOnlyHandle(*h)) {
        FLastError = esfsErrReadOnly;
        return 0;
    }
    if (h->Position < 0) {
        FLastError = esfsErrBadHandle;
        return 0;
    }
    TDirectoryElement item = CheckedItem(*h);
    const std::string key = FileKey(*h, item);
    int64_t written = 0;
    // A gap left by a seek past the end reads as zeros.
    if (h->Position <= item.FileSize || ZeroBeyondEnd(item, key, h->Position))
        written = std::max<int64_t>(
            WriteRange(item, key, h->Position, static_cast<const uint8_t*>(Buffer), Count, true), 0);
    h->Position += written;
    if (written > 0 && h->Position > item.FileSize)
        item.FileSize = h->Position;
    SaveWrittenItem(*h, item); // also when it failed: the map may have moved
    return static_cast<int32_t>(written);
}

bool TESingleFileSystem::FileWriteRuns(int32_t Handle, std::span<const TWriteRun> Runs) {
    return Atomically([&] { return WriteRunsHere(Handle, Runs); }, [](bool ok) { return !ok; });
}

bool TESingleFileSystem::WriteRunsHere(int32_t Handle, std::span<const TWriteRun> Runs) {
    FLastError = 0;
    TUserFileHandle* h = this->Handle(Handle);
    if (!h) {
        FLastError = esfsErrBadHandle;
        return false;
    }
    if (Runs.empty())
        return true;
    if (FReadOnly || IsReadOnlyHandle(*h)) {
        FLastError = esfsErrReadOnly;
        return false;
    }
    TDirectoryElement item = CheckedItem(*h);
    const bool written = WriteGathered(item, FileKey(*h, item), Runs);
    if (written)
        h->Position = Runs.back().Position + Runs.back().Count;
    SaveWrittenItem(*h, item); // also when it failed: the map may have moved
    return written;
}

bool TESingleFileSystem::WriteGathered(TDirectoryElement& item, const std::string& key,
                                       std::span<const TWriteRun> Runs) {
    const int32_t pds = PFMHandle->PageDataSize();
    const uint8_t encType = FileEncType(item);
    FChanges.Clear();
    // The size the file has once the gathered runs are written, and where the last ends.
    int64_t size = item.FileSize, last = 0;
    const auto writeChanges = [&] {
        if (!WriteChanges(key, encType))
            return false;
        item.FileSize = size;
        return true;
    };
    // Pages from here on were not in the file before the run that asked for them.
    int32_t had = UFMHandle->GetFilePageCount(item);
    for (const TWriteRun& run : Runs) {
        if (run.Position < 0 || run.Count < 0) {
            FLastError = esfsErrBadHandle;
            return false;
        }
        if (run.Count == 0)
            continue;
        // A run out of order, or one past the end (whose gap reads as zeros), follows the
        // runs gathered before it once they are written.
        if (run.Position < last || run.Position > size) {
            if (!writeChanges() || (run.Position > item.FileSize && !ZeroBeyondEnd(item, key, run.Position)))
                return false;
            const int64_t grown = item.FileSize; // by value: the field is not 8-byte aligned
            size = std::max(size, grown);
            had = UFMHandle->GetFilePageCount(item);
        }
        // Fresh for each run, as in WriteRange: a list emptied keeps the growth step it
        // reached, and its next page would allocate (and zero) that many.
        TIntegerArray pages(0, 16, 4096);
        if (!FilePages(item, run.Position, run.Count, true, pages))
            return false;
        const int64_t firstPage = run.Position / pds;
        int64_t taken = 0;
        for (int32_t k = 0; k < pages.ItemCount() && taken < run.Count; ++k) {
            const int32_t start = k == 0 ? static_cast<int32_t>(run.Position % pds) : 0;
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(run.Count - taken, pds - start));
            if (FChanges.NeedsRoom(pages[k]) && !WriteChanges(key, encType))
                return false;
            FChanges.Add(pages[k], firstPage + k >= had, start, n, run.Bytes + taken);
            taken += n;
        }
        if (taken < run.Count) { // a map that ends before the run does
            ReportFailure(esfsErrNoSpace);
            return false;
        }
        last = run.Position + run.Count;
        size = std::max(size, last);
        had = static_cast<int32_t>(std::max<int64_t>(had, (last + pds - 1) / pds));
    }
    return writeChanges();
}

bool TESingleFileSystem::WriteChanges(const std::string& key, uint8_t encType) {
    const std::vector<TPageChanges::TPage>& changed = FChanges.Pages();
    const int32_t count = int32_t(changed.size());
    if (count == 0)
        return true;
    // Written or not, the gathered changes are spent.
    TScopeExit spent([&] { FChanges.Clear(); });
    const auto failed = [&] {
        FLastError = PFMHandle->LastError();
        return false;
    };
    const int32_t pds = PFMHandle->PageDataSize();
    // The pages are laid out as stored, each page's data after the room for its header,
    // so that consecutive ones go out from here without another copy.
    const size_t pageSize = size_t(pds) + kPageHeaderSize;
    HoldRun(count);
    FRunData.Hold(size_t(count) * pageSize);
    uint8_t* const data = FRunData.Data() + kPageHeaderSize;
    for (int32_t i = 0; i < count; ++i) {
        const TPageChanges::TPage& page = changed[size_t(i)];
        if (!FillPage(data + size_t(i) * pageSize, page.PageNo, page.New, FChanges.RunsOf(page),
                      FChanges.SourcesOf(page), encType, key, size_t(i)))
            return failed();
    }
    if (!PFMHandle->EncodePages(data, count, FRunCodeFrom.data(), encType, key, pageSize, FRunSources.data()))
        return failed();
    // Consecutive pages go out in one transfer; the last page, when changed in part, is
    // kept as stored for a write that goes on in it.
    for (int32_t i = 0; i < count;) {
        int32_t n = 1;
        while (i + n < count && changed[size_t(i + n)].PageNo == changed[size_t(i + n - 1)].PageNo + 1)
            ++n;
        const TByteRun& lastRun = FChanges.RunsOf(changed[size_t(i + n - 1)]).back();
        const bool keepLast = i + n == count && lastRun.Offset + lastRun.Count < pds;
        if (PFMHandle->WriteStoredRun(changed[size_t(i)].PageNo, n, FRunHeaders.data() + i,
                                      FRunData.Data() + size_t(i) * pageSize, keepLast) != n)
            return failed();
        i += n;
    }
    return true;
}

int64_t TESingleFileSystem::FileSeek(int32_t Handle, int64_t Offset, int32_t Origin) {
    TUserFileHandle* h = this->Handle(Handle);
    if (!h)
        return 0;
    const std::optional<int64_t> base = SeekBase(
        Origin, [h] { return h->Position; }, [&] { return DMHandle->DIR().Item(h->FileID).FileSize; });
    if (!base)
        return h->Position; // the result is a position: an unknown origin leaves it
    // No bound is checked, but a sum past 64 bits leaves the position as it was.
    int64_t target;
    if (!__builtin_add_overflow(*base, Offset, &target))
        h->Position = target;
    return h->Position;
}

void TESingleFileSystem::FlushFileBuffers(int32_t /*Handle*/) {
    PFMHandle->FlushFileBuffers();
}

int64_t TESingleFileSystem::FileSize(int32_t Handle) {
    TUserFileHandle* h = this->Handle(Handle);
    return h ? DMHandle->DIR().Item(h->FileID).FileSize : esfsErrBadHandle;
}

int64_t TESingleFileSystem::FileSetSize(int32_t Handle, int64_t Size) {
    return Atomically([&] { return SetItemSize(Handle, Size); }, Negative);
}

int64_t TESingleFileSystem::SetItemSize(int32_t Handle, int64_t Size) {
    FLastError = 0;
    TUserFileHandle* h = this->Handle(Handle);
    if (!h || Size < 0) {
        FLastError = esfsErrBadHandle;
        return FLastError;
    }
    if (FReadOnly || IsReadOnlyHandle(*h)) {
        FLastError = esfsErrReadOnly;
        return FLastError;
    }
    TDirectoryElement item = CheckedItem(*h);
    const std::string key = FileKey(*h, item);
    const bool ok = Size > item.FileSize ? ZeroBeyondEnd(item, key, Size) : UFMHandle->SetSize(item, Size, true);
    if (!ok) {
        if (FLastError == 0)
            ReportMapFailure();
        DMHandle->WriteItem(h->FileID, item);
        return FLastError;
    }
    item.FileSize = Size;
    SaveWrittenItem(*h, item);
    h->Position = Size;
    return Size;
}

int32_t TESingleFileSystem::FileGetDate(int32_t Handle) {
    TUserFileHandle* h = this->Handle(Handle);
    if (!h)
        return -1;
    int32_t age;
    return FileTimeToLocalDosDateTime(DMHandle->DIR().Item(h->FileID).LastModifiedTime, age) ? age : -1;
}

int32_t TESingleFileSystem::FileSetDate(int32_t Handle, int32_t Age) {
    TUserFileHandle* h = this->Handle(Handle);
    int64_t fileTime;
    if (!h || FReadOnly || !LocalDosDateTimeToFileTime(Age, fileTime))
        return -1;
    return Atomically(
        [&] {
            TDirectoryElement item = DMHandle->DIR().ReadItem(h->FileID);
            item.LastModifiedTime = fileTime;
            DMHandle->WriteItem(h->FileID, item);
            return 0;
        },
        Negative);
}

// ---------------------------------------------------------------- unit functions

bool IsVolumePasswordValid(const std::string& FileName, const std::string& Password,
                           std::shared_ptr<const TESFSPartFactory> Factory) {
    TPageFileManager pfm(FileName, 0, Password, "", "", false, 4096, 8, -1, std::move(Factory));
    return pfm.Header().EncMethod == 0 || pfm.PasswordAccepted();
}

bool IsVolumeEncrypted(const std::string& FileName, std::shared_ptr<const TESFSPartFactory> Factory) {
    TPageFileManager pfm(FileName, 0, "", "", "", false, 4096, 8, -1, std::move(Factory));
    return pfm.Header().EncMethod != 0;
}

} // namespace zam
