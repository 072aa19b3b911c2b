/*
 * Implements byte streams over memory and over POSIX files, and the replacement of whole files.
 * The base class builds exact reads, exact writes and copying on the virtual Read, Write, Seek and
 * Size. Both streams keep their own position and pass seeks through SeekTarget, which refuses a
 * target before the start. Saving a memory stream to a file goes through ReplaceFileContents,
 * which fills a temporary file and renames it over the target, while TFileStream writes into the
 * opened file directly.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zam {

namespace {

std::string OsText(int error) { return std::strerror(error); }

// A temporary name beside the target; unique in the process and, with the process id, on the machine.
std::string SiblingTemporaryName(const std::string& FileName) {
    // Shared by all threads; the atomic increment gives each call its own number.
    static std::atomic<unsigned> counter{0};
    return FileName + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// write may take only part of the bytes, so the loop goes on from where it stopped. A signal
// before any byte moved is retried, and a result of 0 is reported as a full disk, since errno is
// not set then.
void WriteAll(int fd, std::string_view Bytes) {
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError("Stream write error: " + OsText(n < 0 ? errno : ENOSPC));
        done += size_t(n);
    }
}

// Closes a descriptor and removes the temporary file unless committed.
class TTemporaryFile {
public:
    explicit TTemporaryFile(const std::string& Target) {
        for (int attempt = 0; attempt < 100 && FHandle < 0; ++attempt) {
            FName = SiblingTemporaryName(Target);
            // O_EXCL refuses a name that exists, such as one left behind by an earlier process
            // with the same id. The loop then tries the next number; other errors end it at once.
            FHandle = ::open(FName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (FHandle < 0 && errno != EEXIST)
                break;
        }
        if (FHandle < 0)
            throw EFCreateError("Cannot create file \"" + Target + "\". " + OsText(errno));
    }
    ~TTemporaryFile() {
        if (FHandle >= 0)
            ::close(FHandle);
        if (!FCommitted)
            ::unlink(FName.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Handle() const { return FHandle; }

    void CommitAs(const std::string& Target) {
        // The data is flushed before the rename, so that the target's name does not come to stand
        // for contents that have not reached the disk.
        if (::fsync(FHandle) != 0 || ::close(FHandle) != 0) {
            FHandle = -1;
            throw EWriteError("Stream write error: " + OsText(errno));
        }
        FHandle = -1;
        if (::rename(FName.c_str(), Target.c_str()) != 0)
            throw EFCreateError("Cannot create file \"" + Target + "\". " + OsText(errno));
        // Set only after the rename succeeded; until then the destructor still removes the
        // temporary file.
        FCommitted = true;
    }

private:
    std::string FName;
    int FHandle = -1;
    bool FCommitted = false;
};

} // namespace

// ---- TStream ----

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    // A short read raises, but the bytes that were there have already been moved and the position
    // has advanced.
    if (Count > 0 && Read(Buffer, Count) != Count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    if (Count > 0 && Write(Buffer, Count) != Count)
        throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    if (Count <= 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    constexpr int64_t chunk = 64 * 1024;
    // Small copies allocate only what they need. 150000 bytes go in pieces of 65536, 65536 and
    // 18928; an empty source skips the loop and gives 0.
    std::vector<uint8_t> buffer(size_t(std::min(Count, chunk)));
    int64_t left = Count;
    while (left > 0) {
        const int64_t n = std::min(left, chunk);
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

std::string TStream::ReadRest() {
    // A position past the end would give a negative count, so it is raised to 0 and the result is
    // empty.
    const int64_t left = std::max<int64_t>(0, Size() - Position());
    std::string bytes(size_t(left), '\0');
    ReadBuffer(bytes.data(), left);
    return bytes;
}

int64_t TStream::SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Current, int64_t End) {
    const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? Current : End;
    // From position 3, an offset of -3 gives 0 and one of -5 raises.
    if (Offset < 0 && base < -Offset)
        throw EStreamError("Invalid stream position " + std::to_string(Offset) + " from " + std::to_string(base));
    return base + Offset;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    // With 8 bytes and position 5, a request for 10 yields 3. Past the end the difference is
    // negative and nothing is read.
    const int64_t n = std::min(Count, Size() - FPosition);
    if (n <= 0)
        return 0;
    std::memcpy(Buffer, FData.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0)
        return 0;
    FCheckText.clear();
    // resize fills new bytes with zeros, which also covers a gap left by seeking past the end: 2
    // bytes written at position 10 of a 4-byte stream make it 12 long, with zeros at 4 to 9.
    if (FPosition + Count > Size())
        FData.resize(size_t(FPosition + Count));
    std::memcpy(FData.data() + FPosition, Buffer, size_t(Count));
    FPosition += Count;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    FPosition = SeekTarget(Offset, Origin, FPosition, Size());
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0)
        throw EStreamError("Invalid stream size " + std::to_string(NewSize));
    FCheckText.clear();
    FData.resize(size_t(NewSize));
    FPosition = std::min(FPosition, NewSize);
}

void TMemoryStream::Clear() {
    FCheckText.clear();
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    FCheckText.clear();
    Stream.SetPosition(0);
    // Reads into a separate buffer and swaps it in at the end, so a failed read leaves the old
    // contents in place, though the check text is already forgotten.
    std::vector<uint8_t> data(size_t(Stream.Size()));
    Stream.ReadBuffer(data.data(), int64_t(data.size()));
    FData.swap(data);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) const { Stream.WriteBuffer(FData.data(), Size()); }

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& FileName) const { ReplaceFileContents(FileName, View()); }

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName) {
    // Indexed by TFileMode, so the entries must keep the order of that enum.
    static constexpr int flags[] = {O_RDWR | O_CREAT | O_TRUNC, O_RDONLY, O_WRONLY, O_RDWR};
    FHandle = ::open(FileName.c_str(), flags[Mode] | O_CLOEXEC, 0666);
    if (FHandle < 0) {
        const std::string why = "\"" + FileName + "\". " + OsText(errno);
        if (Mode == fmCreate)
            throw EFCreateError("Cannot create file " + why);
        throw EFOpenError("Cannot open file " + why);
    }
    // Opening a directory read-only succeeds on POSIX, so it is refused here. The descriptor is
    // closed by hand because the destructor does not run when a constructor throws.
    struct stat st {};
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + OsText(EISDIR));
    }
}

TFileStream::~TFileStream() { ::close(FHandle); }

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    int64_t done = 0;
    while (done < Count) {
        // pread takes the offset from FPosition and leaves the descriptor's own offset alone. The
        // loop collects partial reads until Count is met or the file ends; FPosition moves only
        // afterwards, so an error leaves it where it was.
        const ssize_t n = ::pread(FHandle, static_cast<char*>(Buffer) + done, size_t(Count - done), FPosition + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError("Stream read error: " + OsText(errno));
        if (n == 0)
            break;
        done += n;
    }
    FPosition += done;
    return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    int64_t done = 0;
    while (done < Count) {
        const ssize_t n =
            ::pwrite(FHandle, static_cast<const char*>(Buffer) + done, size_t(Count - done), FPosition + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError("Stream write error: " + OsText(n < 0 ? errno : ENOSPC));
        done += n;
    }
    // Reached only when all bytes are written. After an error the position is unchanged, although
    // part of the bytes may already be in the file.
    FPosition += done;
    return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    // The size costs a system call and matters only for soEnd, so the other origins pass 0.
    FPosition = SeekTarget(Offset, Origin, FPosition, Origin == soEnd ? Size() : 0);
    return FPosition;
}

int64_t TFileStream::Size() const {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0)
        throw EStreamError("Cannot read the size of \"" + FFileName + "\". " + OsText(errno));
    return int64_t(st.st_size);
}

void TFileStream::SetSize(int64_t NewSize) {
    if (NewSize < 0 || ::ftruncate(FHandle, NewSize) != 0)
        throw EWriteError("Stream write error: " + OsText(NewSize < 0 ? EINVAL : errno));
    FPosition = std::min(FPosition, NewSize);
}

// ---- whole files ----

void ReplaceFileContents(const std::string& FileName, std::string_view Bytes) {
    TTemporaryFile temporary(FileName);
    struct stat st {};
    // Must come before the rename, so that the file already has the old permissions when it takes
    // the name. The mask drops the file type bits from st_mode. Without an existing target the
    // mode from open stays.
    if (::stat(FileName.c_str(), &st) == 0)
        ::fchmod(temporary.Handle(), st.st_mode & 07777);
    WriteAll(temporary.Handle(), Bytes);
    temporary.CommitAs(FileName);
}

std::string ReadFileContents(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead);
    // The size is taken once before reading, so a file that shrinks meanwhile raises EReadError.
    return file.ReadRest();
}

} // namespace zam
