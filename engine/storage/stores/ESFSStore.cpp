/*
 * Adapts a single-file volume to the table-file and file-store interfaces. A file object holds an
 * integer handle into the volume, and its reads, writes and seeks become volume calls on that
 * handle, with results narrowed to the 32-bit positions of table files. The store owns the volume
 * and lends its files a raw pointer to it, so the files must be gone before the volume is. The
 * volume journals as a whole, which is why the store's commit calls ignore the file name they are
 * given. A provider object at the end makes such stores and passes one part factory on to them and
 * to the deletion and renaming of volumes.
 */
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/io/PlainFileSystemIO.h"

#include "engine/storage/base/QuotedName.h"
#include "engine/storage/volume/ESFSDirectoryArray.h"
#include "engine/storage/volume/ESFSPartFiles.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"
#include "platform/ScopeExit.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zam {

namespace {

// Kept as a 64-bit value so that sums of a position and a count are compared in 64 bits and cannot
// overflow first.
constexpr int64_t kMaxTablePosition = std::numeric_limits<int32_t>::max();

} // namespace

// ---------------------------------------------------------------- TESFSFile

TESFSFile::TESFSFile(TESingleFileSystem* ESFSHandle1, TAbstractPlainFileSystem* PFSHandle, std::string FileName,
                     bool bReadOnly, bool bExclusive)
    : TAbstractFile(PFSHandle, std::move(FileName), bReadOnly, bExclusive), ESFSHandle(ESFSHandle1) {}

// Close has to run here, while this class's members still exist. The base destructor, which
// follows, takes the file off the store's list.
TESFSFile::~TESFSFile() {
    try {
        Close();
    } catch (const std::exception&) {
        // Closing flushes; a destructor cannot report a failed flush.
    }
}

void TESFSFile::SetExclusive(bool Value) {
    if (Value == FExclusive)
        return;
    // Set before the reopening, because OpenRoutine builds the open mode from the flag. On a
    // closed file the new value just waits for the next Open.
    FExclusive = Value;
    if (IsOpen())
        Reopen();
}

// After a change to false the file may still end up read-only, since the reopening goes through
// the fallback of OpenFallingBackToReading. Callers should ask ReadOnly() again instead of relying
// on the value they passed.
void TESFSFile::SetReadOnly(bool Value) {
    if (Value == FReadOnly)
        return;
    FReadOnly = Value;
    if (IsOpen())
        Reopen();
}

void TESFSFile::OpenRoutine(bool bCreate) {
    OpenFallingBackToReading(bCreate, FFileName, [this](bool create) {
        // The flags are read at each attempt, so a second attempt for reading only gets its own
        // mode. A shared writable file opens with 2 | 0x40 = 0x42, an exclusive read-only one with
        // 0x10. Creation ignores both flags.
        const uint32_t mode = create ? kModeCreate : (FReadOnly ? 0u : 2u) | (FExclusive ? 0x10u : 0x40u);
        // Whatever negative code the volume returns is folded into -1, the one value FHandle has
        // while closed.
        FHandle = std::max(ESFSHandle->FileOpen(FFileName, mode, "", "", ""), -1);
        return FHandle >= 0;
    });
}

void TESFSFile::Open(bool bCreate) {
    OpenRoutine(bCreate);
}

void TESFSFile::Close() {
    if (FHandle < 0)
        return;
    const int32_t handle = FHandle;
    // Cleared before the flush, so the object already counts as closed if the flush raises, and a
    // later Close, such as the destructor's, does not use the handle again.
    FHandle = -1;
    try {
        ESFSHandle->FlushFileBuffers(handle);
    } catch (...) {
        ESFSHandle->FileClose(handle); // the handle goes whatever the flush did
        throw;
    }
    ESFSHandle->FileClose(handle);
}

void TESFSFile::FlushBuffers() {
    if (IsOpen())
        ESFSHandle->FlushFileBuffers(FHandle);
}

int32_t TESFSFile::Read(void* Buffer, int32_t Count) {
    if (!IsOpen() || Count < 0)
        return -1;
    return ESFSHandle->FileRead(FHandle, Buffer, Count);
}

void TESFSFile::ReadWanted(void* Buffer, int32_t Count, std::span<const TByteRun> Wanted) {
    ReadRuns(Buffer, Count, Wanted, false);
}

bool TESFSFile::WantedRunsSaveWork() {
    return IsOpen() && ESFSHandle->FileEnciphered(FHandle);
}

void TESFSFile::ReadBufferForChange(void* Buffer, int32_t Count) {
    // One run covering the whole buffer marks all bytes as wanted. The span points at this local,
    // which outlives the call.
    const TByteRun all{0, Count};
    ReadRuns(Buffer, Count, std::span<const TByteRun>(&all, 1), true);
}

// A Count of 0 succeeds without any check, even on a closed file. Otherwise the conditions are
// tested in order, so the volume is not called with a closed handle or a negative count, and
// anything but exactly Count bytes raises.
void TESFSFile::ReadRuns(void* Buffer, int32_t Count, std::span<const TByteRun> Wanted, bool forChange) {
    if (Count != 0 &&
        (!IsOpen() || Count < 0 || ESFSHandle->FileReadWanted(FHandle, Buffer, Count, Wanted, forChange) != Count))
        throw Exception("TAbstractFile.ReadBuffer - Stream read error");
}

int32_t TESFSFile::Seek(int32_t Offset, uint16_t Origin) {
    if (!IsOpen())
        return -1;
    const std::optional<int64_t> base = SeekBase(
        Origin, [this] { return ESFSHandle->FileSeek(FHandle, 0, soCurrent); },
        [this] { return ESFSHandle->FileSize(FHandle); });
    if (!base)
        return -1;
    // Added in 64 bits: from position 2,147,483,000 an Offset of 1,000 gives 2,147,484,000, which
    // is beyond the limit and returns -1. In 32 bits the sum would overflow. The volume's position
    // has not been moved at that point.
    const int64_t target = *base + Offset;
    if (target < 0 || target > kMaxTablePosition)
        return -1;
    // The target is already absolute, hence origin 0, and the range check above makes the
    // narrowing cast lossless.
    return static_cast<int32_t>(ESFSHandle->FileSeek(FHandle, target, 0));
}

int32_t TESFSFile::Write(const void* Buffer, int32_t Count) {
    if (!IsOpen() || FReadOnly || Count < 0)
        return -1;
    if (Count == 0)
        return 0;
    const int64_t position = ESFSHandle->FileSeek(FHandle, 0, 1);
    // Checked before anything is written, so a write is refused whole and not cut at the limit. At
    // position 2,147,483,600 a Count of 100 would end at 2,147,483,700 and returns -1, while a
    // Count of 47 ends exactly on the limit and passes.
    if (position + Count > kMaxTablePosition)
        return -1; // a table file stays within 32-bit positions
    const int32_t written = ESFSHandle->FileWrite(FHandle, Buffer, Count);
    // Zero bytes together with an error code become -1. A partial count is returned as it is, even
    // if an error is set, so callers must compare the result with Count.
    return written == 0 && ESFSHandle->LastError() != 0 ? -1 : written;
}

bool TESFSFile::WriteRuns(std::span<const TWriteRun> Runs) {
    // The order matters: the runs reach the volume after the handle, the read-only flag and the
    // 32-bit limits have been checked, so a refusal by those leaves the file untouched.
    return IsOpen() && !FReadOnly && WriteRunsFit(Runs) && ESFSHandle->FileWriteRuns(FHandle, Runs);
}

void TESFSFile::SetSize(int32_t Value) {
    if (!IsOpen())
        throw Exception("TESFSFile.SetSize - File " + QuotedName(FFileName) + " is not open.");
    if (Value < 0)
        throw Exception("TESFSFile.SetSize - Invalid size " + std::to_string(Value) + ".");
    // A negative result is the volume's error code. Lack of space gets its own wording, other
    // codes are shown as numbers.
    const int64_t result = ESFSHandle->FileSetSize(FHandle, Value);
    if (result < 0)
        throw Exception("TESFSFile.SetSize - Cannot set the size of file " + QuotedName(FFileName) + " to " +
                        std::to_string(Value) + (result == esfsErrNoSpace ? ": disk full." : ", code " +
                        std::to_string(result) + "."));
}

// ---------------------------------------------------------------- TESFSPlainFileSystem

namespace {

// Creation takes precedence: with bCreate set, ReadOnly has no influence on the mode.
uint16_t VolumeOpenMode(bool ReadOnly, bool bCreate) {
    if (bCreate)
        return kModeCreate;
    return ReadOnly ? 0x40 : 0x22;
}

std::unique_ptr<TESingleFileSystem> OpenVolume(const std::string& name, const std::string& password,
                                               TDatabaseFileMode mode, bool readOnly, bool inMemory, bool bCreate,
                                               std::shared_ptr<const TESFSPartFactory> factory) {
    const TVolumeGeometry geometry = VolumeGeometry(mode);
    // This is shared by the whole process, so the volume opened last decides it, and the value
    // stays even if the construction below raises. The volume itself gets its extent size as an
    // argument as well.
    ESFSDefaultExtentPageCount = geometry.ExtentPageCount;
    return std::make_unique<TESingleFileSystem>(name, VolumeOpenMode(readOnly, bCreate), inMemory, password, "", "",
                                                esfsNone, geometry.PageSize, geometry.ExtentPageCount, -1,
                                                std::move(factory));
}

} // namespace

// The initializers run in the order the members are declared, so the hold on the host file is
// tried before the volume opens it, and on destruction the volume goes before the hold. A volume
// in memory takes no hold. Factory is passed to OpenVolume by copy because the body may need it
// again.
TESFSPlainFileSystem::TESFSPlainFileSystem(std::string NewDatabaseName, const std::string& Password,
                                           TaaFileStoreMode NewFileStoreMode, TDatabaseFileMode DatabaseFileMode,
                                           bool ReadOnly, bool InMemory, bool bCreate,
                                           std::shared_ptr<const TESFSPartFactory> Factory)
    : TAbstractPlainFileSystem(std::move(NewDatabaseName), NewFileStoreMode),
      FReadOnly(ReadOnly),
      FInMemory(InMemory),
      FProgramHold(InMemory ? nullptr : HoldFileForProgram(Factory->IO(), DatabaseName(), !ReadOnly)),
      ESFSHandle(OpenVolume(DatabaseName(), Password, DatabaseFileMode, ReadOnly, InMemory, bCreate, Factory)) {
    // A volume made here was not there to be held before.
    if (!FProgramHold && !InMemory)
        FProgramHold = HoldFileForProgram(Factory->IO(), DatabaseName(), !ReadOnly);
}

// Deleting a file takes it off the open-file list through its base destructor, so the front
// changes each time and the loop ends. The volume is a member and is destroyed after this body.
TESFSPlainFileSystem::~TESFSPlainFileSystem() {
    // The files close through the volume, so they go before it.
    while (!OpenFileList().empty())
        delete OpenFileList().front();
}

void TESFSPlainFileSystem::SetInMemory(bool Value) {
    // The volume moves first. If that raises, FInMemory keeps its old value.
    ESFSHandle->SetInMemory(Value);
    FInMemory = Value;
}

TAbstractFile* TESFSPlainFileSystem::DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                                                bool bReadOnly) {
    // Tested before the file object exists, so a second open, even one that asks for creation,
    // never reaches the volume.
    if (GetOpenFile(FileName))
        throw Exception("TESFSPlainFileSystem.OpenFile - File " + QuotedName(FileName) + " is already open.");
    // Owned by the unique_ptr until Adopt takes it, so a failing Open frees the object and leaves
    // no half-opened file behind.
    auto file = std::make_unique<TESFSFile>(ESFSHandle.get(), this, FileName, bReadOnly, bExclusive);
    file->Open(bCreate);
    return Adopt(std::move(file));
}

void TESFSPlainFileSystem::DoCloseFile(TAbstractFile* FileHandle) {
    // The destructor flushes and closes but swallows a failed flush. A caller that has to know the
    // outcome calls FlushBuffers or Close first.
    delete FileHandle;
}

bool TESFSPlainFileSystem::DoDeleteFile(const std::string& FileName) {
    return ESFSHandle->DeleteFile(FileName);
}

bool TESFSPlainFileSystem::DoRenameFile(const std::string& OldName, const std::string& NewName) {
    return ESFSHandle->RenameFile(OldName, NewName);
}

bool TESFSPlainFileSystem::DoFileExists(const std::string& FileName) {
    return ESFSHandle->FileExists(FileName);
}

void TESFSPlainFileSystem::DoGetFilesListByExt(const std::string& Ext, std::vector<std::string>& List) {
    TSearchRec F;
    // Ext brings its own dot: ".dat" searches for "\*.dat" in the root, and a file orders.dat is
    // listed as orders. A result other than 0 ends the search, and FindClose follows even when
    // nothing matched.
    for (int32_t found = ESFSHandle->FindFirst("\\*" + Ext, static_cast<int32_t>(faAnyFile), F); found == 0;
         found = ESFSHandle->FindNext(F)) {
        if (F.Attr & static_cast<int32_t>(faDirectory))
            continue;
        AddUniqueFileName(List, WithoutFileExt(F.Name));
    }
    ESFSHandle->FindClose(F);
}

// ---------------------------------------------------------------- copies and the provider

void SaveVolumeToFile(TESingleFileSystem& Volume, const std::string& NewFileName) {
    Volume.SaveToFile(NewFileName);
}

namespace {

class TESFSVolumeStoreProvider final : public TVolumeStoreProvider {
public:
    explicit TESFSVolumeStoreProvider(std::shared_ptr<const TESFSPartFactory> factory) : FFactory(std::move(factory)) {}

    std::unique_ptr<TAbstractPlainFileSystem> CreateStore(const std::string& DatabaseName, const std::string& Password,
                                                          TDatabaseFileMode DatabaseFileMode, bool ReadOnly,
                                                          bool InMemory, bool bCreate) override {
        return std::make_unique<TESFSPlainFileSystem>(DatabaseName, Password, fsmESFS, DatabaseFileMode, ReadOnly,
                                                      InMemory, bCreate, FFactory);
    }
    bool StoreReadOnly(TAbstractPlainFileSystem& Store) override {
        // A store of another kind gives a null pointer here and is reported as not read-only,
        // whereas SaveToFile raises for it.
        auto* store = dynamic_cast<TESFSPlainFileSystem*>(&Store);
        return store && store->ReadOnly();
    }
    // The zam:: qualifier is needed because the member of the same name hides the free function.
    bool DeleteVolume(const std::string& DatabaseName) override { return zam::DeleteVolume(DatabaseName, FFactory); }
    bool RenameVolume(const std::string& DatabaseName, const std::string& NewDatabaseName) override {
        return zam::RenameVolume(DatabaseName, NewDatabaseName, FFactory);
    }
    void SaveToFile(TAbstractPlainFileSystem& Store, const std::string& NewDatabaseName) override {
        auto* store = dynamic_cast<TESFSPlainFileSystem*>(&Store);
        if (!store)
            throw Exception("TPFSManager.CopyPhysESFS - Not a single-file volume store.");
        SaveVolumeToFile(store->Volume(), NewDatabaseName);
    }

private:
    std::shared_ptr<const TESFSPartFactory> FFactory;
};

} // namespace

std::unique_ptr<TVolumeStoreProvider> MakeVolumeStoreProvider(std::shared_ptr<const TESFSPartFactory> Factory) {
    return std::make_unique<TESFSVolumeStoreProvider>(std::move(Factory));
}

// ---------------------------------------------------------------- commits

void TESFSPlainFileSystem::CommitWrites(const std::string& /*FileName*/) {
    ESFSHandle->CommitWrites();
}

void TESFSPlainFileSystem::SpillWrites(const std::string& /*FileName*/) {
    ESFSHandle->SpillWrites();
}

void TESFSPlainFileSystem::BeginWrites(const std::string& /*FileName*/) {
    ESFSHandle->BeginWrites();
}

void TESFSPlainFileSystem::EndWrites(const std::string& /*FileName*/) {
    ESFSHandle->EndWrites();
}

void TESFSPlainFileSystem::ReplaceFileFrom(TAbstractPlainFileSystem& Source, const std::string& SourceName,
                                           const std::string& FileName, std::string_view Method) {
    // Stands outside the guarded block, so EndWrites is not called for a span that failed to
    // begin.
    BeginWrites(FileName);
    {
        // Ends the span on both ways out of the block. When the copy raises, the exception passes
        // the CommitWrites below, so this method commits nothing. On success the span is closed
        // before the commit.
        TScopeExit end([&] { EndWrites(FileName); });
        // Named with its class to run the general copy and rename; an unqualified call would come
        // back to this override without end.
        TAbstractPlainFileSystem::ReplaceFileFrom(Source, SourceName, FileName, Method);
    }
    CommitWrites(FileName);
}

void TESFSPlainFileSystem::AbandonWrites(const std::string& /*FileName*/) {
    ESFSHandle->AbandonWrites();
}

void TESFSPlainFileSystem::SetSyncMode(TSyncMode Mode) {
    ESFSHandle->SetSyncMode(Mode);
}

} // namespace zam
