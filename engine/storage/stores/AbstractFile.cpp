/*
 * Gives files with 32-bit positions over two back ends, a disk handle and a memory stream. The
 * base class builds size, position, exact-count transfers, copies and batched writes out of the
 * virtual Seek, Read and Write that each back end supplies. Those three answer -1 when the file is
 * not open, and the Buffer forms turn a short count into an exception. A disk file also carries a
 * hold against other programs, taken on opening and given up after its handle on closing.
 */
#include "engine/storage/stores/AbstractFile.h"
#include "engine/storage/io/PlainFileSystemIO.h"

#include "engine/storage/base/Assert.h"
#include "engine/storage/base/QuotedName.h"
#include "engine/storage/stores/PlainFileSystem.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zam {

namespace {

// Seek returns positions as int32_t and keeps -1 for failure, so 2147483647 is the last usable
// one.
constexpr int64_t MaxPosition = std::numeric_limits<int32_t>::max();

// The platform's operating-system error for the last failed call.
[[noreturn]] void RaiseLastOSError(int code) {
    throw Exception("System Error.  Code: " + std::to_string(code) + ".\n" + std::strerror(code));
}

// The target of a seek from a base position, or -1 when it leaves 0..MaxPosition.
int64_t SeekTarget(int64_t base, int32_t offset) {
    if (base < 0)
        return -1;
    // Added in 64 bits, so passing the 32-bit limit is seen: base 2147483647 with offset 1 gives
    // 2147483648 and is refused, as is base 100 with offset -101.
    int64_t target = base + offset;
    return target < 0 || target > MaxPosition ? -1 : target;
}

} // namespace

// ---- TAbstractFile ----

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* PFSHandle, std::string FileName, bool bReadOnly,
                             bool bExclusive)
    : FFileName(std::move(FileName)), FExclusive(bExclusive), FReadOnly(bReadOnly), FPFSHandle(PFSHandle) {}

TAbstractFile::~TAbstractFile() {
    if (FPFSHandle)
        FPFSHandle->Forget(this);
}

void TAbstractFile::SetExclusive(bool Value) {
    FExclusive = Value;
}

void TAbstractFile::SetPosition(int32_t Value) {
    Seek(Value, 0);
}

int32_t TAbstractFile::GetPosition() {
    return Seek(0, 1);
}

void TAbstractFile::SetReadOnly(bool Value) {
    FReadOnly = Value;
}

// Measured by seeking to the end and back, so the position is kept. A file that is not open, or is
// longer than MaxPosition, gives -1.
int32_t TAbstractFile::GetSize() {
    int32_t position = Seek(0, 1);
    int32_t size = Seek(0, 2);
    Seek(position, 0);
    return size;
}

void TAbstractFile::SetTemporary(bool Value) {
    FTemporary = Value;
}

void TAbstractFile::OpenFallingBackToReading(bool bCreate, const std::string& Shown,
                                             const std::function<bool(bool)>& TryOpen) {
    // Only a false result leads on to the second try; an exception from this first one goes
    // straight to the caller.
    if (TryOpen(bCreate))
        return;
    if (bCreate)
        throw Exception("Cannot create file " + QuotedName(Shown));
    if (FReadOnly)
        throw Exception("Cannot open file " + QuotedName(Shown));
    // Set before the second try because TryOpen takes its access mode from this member. It stays
    // true when that try works, which is how a caller learns that the file can only be read.
    FReadOnly = true;
    bool opened = false;
    try {
        opened = TryOpen(false);
    } catch (...) {
        // Reported as the file that cannot be opened, like a plain failure.
    }
    if (!opened) {
        FReadOnly = false;
        throw Exception("Cannot open file " + QuotedName(Shown));
    }
}

int32_t TAbstractFile::CopyFrom(TAbstractFile& Source, int32_t Count) {
    // Asked from both sides, since each class judges sameness by its own means.
    if (IsSameFile(Source) || Source.IsSameFile(*this))
        throw Exception("TAbstractFile.CopyFrom - Cannot copy file " + QuotedName(FFileName) + " onto itself.");
    if (Count < 0)
        throw Exception("TAbstractFile.CopyFrom - Invalid count.");
    // A Count of 0 means the whole source from its start; any other copies from the source's
    // current position. An empty source copies nothing and returns 0.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
        if (Count < 0)
            throw Exception("TAbstractFile.CopyFrom - Cannot get the size of file " +
                            QuotedName(Source.FileName()) + ".");
    }
    // Never larger than the copy itself. A Count of twice CopyBufferSize plus 1 takes three
    // rounds, the last of 1 byte. A failure midway raises and leaves the earlier rounds written.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(Count, CopyBufferSize)));
    for (int32_t left = Count; left > 0;) {
        int32_t n = std::min(left, static_cast<int32_t>(buffer.size()));
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

void TAbstractFile::ReadBuffer(void* Buffer, int32_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count)
        throw Exception("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::ReadWanted(void* Buffer, int32_t Count, std::span<const TByteRun> /*Wanted*/) {
    ReadBuffer(Buffer, Count); // every byte costs the same here
}

bool TAbstractFile::WriteRuns(std::span<const TWriteRun> Runs) {
    // All runs are checked before the first is written, so one out of range leaves the file
    // untouched. A write that fails later leaves the runs before it in place.
    if (!WriteRunsFit(Runs))
        return false;
    for (const TWriteRun& run : Runs)
        if (Seek(int32_t(run.Position), 0) != run.Position || (run.Count > 0 && Write(run.Bytes, run.Count) != run.Count))
            return false;
    return true;
}

bool TAbstractFile::WriteRunsFit(std::span<const TWriteRun> Runs) {
    return std::all_of(Runs.begin(), Runs.end(), [](const TWriteRun& run) {
        // A run may end exactly at MaxPosition: 7 bytes at 2147483640 fit, 8 do not. WriteRuns
        // relies on this check when it narrows the position to 32 bits.
        return run.Position >= 0 && run.Count >= 0 && run.Position + run.Count <= MaxPosition;
    });
}

void TAbstractFile::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count)
        throw Exception("TAbstractFile.WriteBuffer - Stream write error");
}

void TAbstractFile::Reopen() {
    // Taken before Close, which loses it; -1 means the file was not open, and the position is then
    // left as Open sets it.
    int32_t position = GetPosition();
    Close();
    Open(false);
    if (position >= 0)
        SetPosition(position);
}

// ---- TDiskFile ----

TDiskFile::TDiskFile(TDiskPlainFileSystem* PFSHandle, std::string FileName, bool bReadOnly, bool bExclusive)
    : TDiskFile(PFSHandle, PFSHandle->Directory(), PFSHandle->IO(), std::move(FileName), bReadOnly, bExclusive) {}

TDiskFile::TDiskFile(TAbstractPlainFileSystem* PFSHandle, std::string Directory, std::shared_ptr<TDiskIO> IO,
                     std::string FileName, bool bReadOnly, bool bExclusive)
    : TAbstractFile(PFSHandle, std::move(FileName), bReadOnly, bExclusive),
      FIO(std::move(IO)),
      FDirectory(std::move(Directory)) {
    // Paths are made by plain joining, so "data" becomes "data/". An empty directory stays empty,
    // which leaves the file name as it is.
    if (!FDirectory.empty() && FDirectory.back() != '/')
        FDirectory += '/';
}

// Closing has to happen here: when the base destructor runs, the handle and the path needed to
// delete a scratch file are already gone.
TDiskFile::~TDiskFile() {
    Close();
}

void TDiskFile::SetExclusive(bool Value) {
    if (Value == FExclusive)
        return;
    // The sharing mode is fixed when the handle is opened, so a change takes effect through a
    // reopening, or at the next Open if the file is closed.
    FExclusive = Value;
    ReopenKeepingTemporary();
}

void TDiskFile::SetReadOnly(bool Value) {
    if (Value == FReadOnly)
        return;
    // Asking for writing may not hold: if the file then opens only for reading, the reopening sets
    // the member back to true without raising.
    FReadOnly = Value;
    ReopenKeepingTemporary();
}

// Reopening a scratch file must not delete it on the way.
void TDiskFile::ReopenKeepingTemporary() {
    if (!FHandle)
        return;
    int32_t position = GetPosition();
    CloseHandle(false);
    Open(false);
    if (position >= 0)
        SetPosition(position);
}

void TDiskFile::SetSize(int32_t Value) {
    if (!FHandle)
        RaiseLastOSError(EBADF);
    // Cleared so that an older error is not reported. A refusal that sets none, such as a negative
    // Value, comes out as EINVAL.
    errno = 0;
    if (Seek(Value, 0) < 0 || !FHandle->Truncate(Value))
        RaiseLastOSError(errno ? errno : EINVAL);
}

void TDiskFile::Close() {
    CloseHandle(true);
}

// The flush at close cannot be acted upon (close runs in destructors too); an
// explicit FlushBuffers reports failure.
void TDiskFile::CloseHandle(bool DeleteTemporary) {
    if (!FHandle)
        return;
    if (!FTemporary)
        FHandle->Flush();
    // The handle goes before the hold, so the hold outlasts it. The deletion comes last, as some
    // platforms refuse to delete an open file.
    FHandle.reset();
    FProgramHold.reset();
    if (FTemporary && DeleteTemporary)
        FIO->Delete(FPath);
}

void TDiskFile::FlushBuffers() {
    errno = 0;
    if (FHandle && !FHandle->Flush())
        RaiseLastOSError(errno ? errno : EIO);
}

void TDiskFile::Open(bool bCreate) {
    // Opening again keeps a scratch file on the disk; only Close deletes it.
    CloseHandle(false);
    OpenRoutine(bCreate);
}

// A table's file is held against other programs before anything of it, its journal
// included, is read; a file made here is held once it is there. Scratch files are
// the program's own.
void TDiskFile::OpenRoutine(bool bCreate) {
    const std::string path = FDirectory + FindDiskFileName(*FIO, FDirectory, FFileName);
    std::unique_ptr<TOSFile> hold = FTemporary ? nullptr : HoldFileForProgram(*FIO, path, !FReadOnly);
    OpenFallingBackToReading(bCreate, path, [this, &path](bool create) {
        // FReadOnly is read afresh on each try, so the fallback asks for reading only. FPath is
        // set on success alone, since closing a scratch file deletes that path.
        FHandle = FIO->Open(path, TOSOpenRequest{!FReadOnly, FExclusive, create});
        if (FHandle)
            FPath = path;
        return FHandle != nullptr;
    });
    // Tried again now that the file is there. FReadOnly may have become true in between, and the
    // hold then asks for no writing.
    if (!hold && !FTemporary && FHandle)
        hold = HoldFileForProgram(*FIO, path, !FReadOnly);
    FProgramHold = std::move(hold);
}

int32_t TDiskFile::Read(void* Buffer, int32_t Count) {
    if (!FHandle || Count < 0)
        return -1;
    if (Count == 0)
        return 0;
    return static_cast<int32_t>(FHandle->Read(Buffer, Count));
}

void TDiskFile::ReadBufferForChange(void* Buffer, int32_t Count) {
    if (Count != 0 && (!FHandle || Count < 0 || FHandle->ReadForChange(Buffer, Count) != Count))
        throw Exception("TAbstractFile.ReadBuffer - Stream read error");
}

int32_t TDiskFile::Seek(int32_t Offset, uint16_t Origin) {
    if (!FHandle)
        return -1;
    // Skips the base and target steps below, as GetPosition comes through here.
    if (Offset == 0 && SeekOriginOf(Origin) == soCurrent) { // asking the position: one call
        const int64_t at = FHandle->Seek(0, soCurrent);
        return at < 0 || at > MaxPosition ? -1 : static_cast<int32_t>(at);
    }
    // Every other seek becomes an absolute one: offset -10 from the end of a 100-byte file has
    // base 100 and goes to 90.
    const std::optional<int64_t> base = SeekBase(
        Origin, [this] { return FHandle->Seek(0, soCurrent); }, [this] { return FHandle->Size(); });
    if (!base) {
        errno = EINVAL;
        return -1;
    }
    int64_t target = SeekTarget(*base, Offset);
    if (target < 0)
        return -1;
    int64_t result = FHandle->Seek(target, soBeginning);
    return result < 0 ? -1 : static_cast<int32_t>(result);
}

int32_t TDiskFile::Write(const void* Buffer, int32_t Count) {
    if (!FHandle || Count < 0)
        return -1;
    if (Count == 0)
        return 0;
    int64_t position = FHandle->Seek(0, soCurrent);
    if (position < 0)
        return -1;
    // A table file never grows past the 32-bit limit: the write comes up short.
    int64_t room = MaxPosition - position;
    // At position 2147483640 the room is 7, so a write of 20 bytes stores at most 7, and
    // WriteBuffer raises on the short count.
    if (room <= 0)
        return 0;
    return static_cast<int32_t>(FHandle->Write(Buffer, std::min<int64_t>(Count, room)));
}

bool TDiskFile::IsSameFile(const TAbstractFile& Other) const {
    if (this == &Other)
        return true;
    const auto* other = dynamic_cast<const TDiskFile*>(&Other);
    if (!other || !FHandle || !other->FHandle)
        return false;
    // Compares what the handles refer to, not names, so two paths to one file match. An identity
    // that cannot be had counts as different.
    auto mine = FHandle->Identity();
    auto theirs = other->FHandle->Identity();
    return mine && theirs && *mine == *theirs;
}

// ---- TMemoryFile ----

TMemoryFile::TMemoryFile(TAbstractPlainFileSystem* PFSHandle, std::string FileName, bool bReadOnly,
                         bool bExclusive)
    : TAbstractFile(PFSHandle, std::move(FileName), bReadOnly, bExclusive) {}

TMemoryFile::~TMemoryFile() {
    Close();
}

void TMemoryFile::Open(bool bCreate) {
    if (!bCreate)
        throw Exception("TMemoryFile.Open - File cannot be open, only creation is available.");
    // Creating again drops the earlier stream and its contents.
    FStream = std::make_unique<TMemoryStream>();
}

void TMemoryFile::UseStorage(std::unique_ptr<TMemoryStream> Storage) {
    // Call it after Open(true) and before the first write: the file takes over Storage in place of
    // its own stream, which must still be empty.
    ZAM_ASSERT(FStream && FStream->Size() == 0);
    Storage->SetSize(0); // empty, but the memory stays
    FStream = std::move(Storage);
}

void TMemoryFile::Close() {
    FStream.reset();
}

// As the platform's memory stream: a position past the new end moves to the end.
void TMemoryFile::SetSize(int32_t Value) {
    if (!FStream)
        throw Exception("TMemoryFile.SetSize - File " + QuotedName(FFileName) + " is not open.");
    if (Value < 0)
        throw Exception("TMemoryFile.SetSize - Invalid size.");
    FStream->SetSize(Value);
}

int32_t TMemoryFile::Read(void* Buffer, int32_t Count) {
    if (!FStream || Count < 0)
        return -1;
    return static_cast<int32_t>(FStream->Read(Buffer, Count));
}

int32_t TMemoryFile::Seek(int32_t Offset, uint16_t Origin) {
    if (!FStream)
        return -1;
    const std::optional<int64_t> base =
        SeekBase(Origin, [this] { return FStream->Position(); }, [this] { return FStream->Size(); });
    if (!base)
        return -1;
    int64_t target = SeekTarget(*base, Offset);
    if (target < 0)
        return -1;
    return static_cast<int32_t>(FStream->Seek(target, soBeginning));
}

// Writing past the end fills the gap with zeros.
int32_t TMemoryFile::Write(const void* Buffer, int32_t Count) {
    if (!FStream || Count < 0)
        return -1;
    // Cut to the room below MaxPosition, as on disk; at the limit nothing is written and the
    // result is 0.
    const int64_t n = std::min<int64_t>(Count, MaxPosition - FStream->Position());
    return n <= 0 ? 0 : static_cast<int32_t>(FStream->Write(Buffer, n));
}

} // namespace zam
