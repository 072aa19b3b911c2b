#include "engine/storage/io/PlainFileSystemIO.h"

#include "engine/storage/base/NativeErrors.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace zam {

namespace {

std::optional<TFileIdentity> IdentityOf(const struct stat& info) {
    return TFileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Keeps the file position itself and moves data with pread/pwrite, so that the
// platform-style "seek, then read" pattern of the layers above costs one system
// call per transfer instead of two.
class TPosixFile final : public TOSFile {
public:
    explicit TPosixFile(int fd) : fd_(fd) {}
    ~TPosixFile() override { ::close(fd_); }
    TPosixFile(const TPosixFile&) = delete;
    TPosixFile& operator=(const TPosixFile&) = delete;

    // Loops over partial transfers and interrupts, as a disk read of the platform
    // returns everything up to the end of the file.
    int64_t Read(void* buffer, int64_t count) override {
        auto* bytes = static_cast<char*>(buffer);
        int64_t done = 0;
        bool failed = false;
        while (done < count) {
            ssize_t n = ::pread(fd_, bytes + done, static_cast<size_t>(count - done), static_cast<off_t>(pos_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            if (n <= 0)
                break;
            done += n;
        }
        pos_ += done;
        return failed && done == 0 ? -1 : done;
    }

    int64_t Write(const void* buffer, int64_t count) override {
        const auto* bytes = static_cast<const char*>(buffer);
        int64_t done = 0;
        while (done < count) {
            ssize_t n = ::pwrite(fd_, bytes + done, static_cast<size_t>(count - done), static_cast<off_t>(pos_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        pos_ += done;
        return done > 0 || count <= 0 ? done : -1;
    }

    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
        if (base < 0)
            return -1;
        if (offset > INT64_MAX - base || base + offset < 0) {
            errno = EINVAL;
            return -1;
        }
        pos_ = base + offset;
        return pos_;
    }

    int64_t Size() override {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    }

    bool Truncate(int64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

    // The data and the size reach the disk; times need not (as a database syncs).
    bool Flush() override { return ::fdatasync(fd_) == 0; }

    std::optional<TFileIdentity> Identity() override {
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            return std::nullopt;
        return IdentityOf(info);
    }

    bool TryLock() override;

private:
    int fd_;
    int64_t pos_ = 0;
};

// flock stands in for the platform's sharing modes. A file system without
// flock support gives no sharing protection rather than no access.
bool TakeShareLock(int fd, bool exclusive) {
    int rc;
    do {
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 || (errno != EWOULDBLOCK && errno != EAGAIN);
}

// The lock between processes is the exclusive form of the sharing lock: it is
// held by the open file, so closing another descriptor of the file keeps it.
bool TPosixFile::TryLock() {
    return TakeShareLock(fd_, true);
}

// The holds this program took, by file: one lock per file and program, shared by
// every hold of the program on it, as locks of open files (unlike the locks of a
// process) conflict between two opens of one program. A child made by fork keeps
// its parent's map but not its holds: entries of another process are not its own.
struct THeldFile {
    pid_t Owner = 0;
    std::shared_ptr<TOSFile> File;
};

std::mutex& HoldsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<THeldFile>>& Holds() {
    static auto* holds = new std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<THeldFile>>;
    return *holds;
}

// One hold of the program's lock on a file; the last to go releases the lock.
class TProgramHold final : public TOSFile {
public:
    explicit TProgramHold(std::shared_ptr<THeldFile> held) : held_(std::move(held)) {}
    int64_t Read(void* buffer, int64_t count) override { return held_->File->Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override { return held_->File->Write(buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return held_->File->Seek(offset, origin); }
    int64_t Size() override { return held_->File->Size(); }
    bool Truncate(int64_t size) override { return held_->File->Truncate(size); }
    bool Flush() override { return held_->File->Flush(); }
    std::optional<TFileIdentity> Identity() override { return held_->File->Identity(); }
    bool TryLock() override { return held_->File->TryLock(); }

private:
    std::shared_ptr<THeldFile> held_;
};

// Files are made readable and writable for all but the umask, and never inherited by a child's program.
int OpenNoInterrupt(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A lock of the open file (not of the process), so that closing another descriptor
// of the file in this program keeps it.
std::unique_ptr<TOSFile> TakeProgramHold(const std::string& path, bool write) {
    int fd = write ? OpenNoInterrupt(path, O_RDWR) : -1;
    const bool writable = fd >= 0;
    if (fd < 0)
        fd = OpenNoInterrupt(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    const std::pair<uint64_t, uint64_t> key{uint64_t(info.st_dev), uint64_t(info.st_ino)};
    std::lock_guard guard(HoldsMutex());
    if (auto held = Holds()[key].lock(); held && held->Owner == ::getpid()) {
        ::close(fd);
        return std::make_unique<TProgramHold>(std::move(held));
    }
    struct flock lock {};
    lock.l_type = writable ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && (errno == EAGAIN || errno == EACCES)) {
        ::close(fd);
        errno = EWOULDBLOCK;
        return nullptr;
    }
    // A file system without such locks gives the hold without protection.
    auto held = std::make_shared<THeldFile>(THeldFile{::getpid(), std::make_shared<TPosixFile>(fd)});
    Holds()[key] = held;
    return std::make_unique<TProgramHold>(std::move(held));
}

// MemAvailable counts the caches the system would drop, which is what
// "available" means here; 0 when the file cannot be read.
uint64_t MemAvailableFromProc() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    std::fclose(f);
    return uint64_t(kib) * 1024;
}

class TSystemDiskIO final : public TDiskIO {
public:
    std::unique_ptr<TOSFile> Open(const std::string& path, const TOSOpenRequest& request) override {
        const int fd = OpenNoInterrupt(path, (request.Write ? O_RDWR : O_RDONLY) | (request.Create ? O_CREAT : 0));
        if (fd < 0)
            return nullptr;
        // Empty the file only once the share lock is held, so a refused open
        // never destroys another opener's data.
        struct stat info {};
        bool ok = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) && TakeShareLock(fd, request.Exclusive);
        if (ok && request.Create && info.st_size != 0)
            ok = request.Write ? ::ftruncate(fd, 0) == 0 : ::truncate(path.c_str(), 0) == 0;
        if (!ok) {
            int saved = S_ISDIR(info.st_mode) ? EISDIR : errno;
            ::close(fd);
            errno = saved;
            return nullptr;
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM); // table files are read by page, not in sequence
        return std::make_unique<TPosixFile>(fd);
    }

    std::unique_ptr<TOSFile> HoldForProgram(const std::string& path, bool write) override {
        return TakeProgramHold(path, write);
    }

    bool Delete(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

    bool Replace(const std::string& oldPath, const std::string& newPath) override {
        return ::rename(oldPath.c_str(), newPath.c_str()) == 0;
    }

    bool SyncDirectory(const std::string& directory) override {
        int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = ::fsync(fd) == 0;
        int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }

    std::optional<TFileSystemSpace> SpaceOf(const std::string& directory) override {
        struct statfs info {};
        if (::statfs(directory.empty() ? "." : directory.c_str(), &info) != 0)
            return std::nullopt;
        return TFileSystemSpace{static_cast<uint32_t>(info.f_type),
                                static_cast<int64_t>(info.f_bavail) *
                                    static_cast<int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize)};
    }

    bool RandomBytes(void* buffer, size_t count) override {
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (size_t done = 0; done < count;) {
            ssize_t n = ::getrandom(bytes + done, count - done, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool DirectoryExists(const std::string& path) override {
        struct stat info {};
        return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    std::optional<std::string> CanonicalPath(const std::string& path) override {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        if (ec)
            return std::nullopt;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
        if (ec)
            return std::nullopt;
        return canonical.string();
    }

    uint64_t AvailableMemory() override {
        if (const uint64_t bytes = MemAvailableFromProc(); bytes > 0)
            return bytes;
        const long pages = ::sysconf(_SC_AVPHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    }

    bool Rename(const std::string& oldPath, const std::string& newPath) override {
        auto from = Identity(oldPath);
        auto to = Identity(newPath);
        if (!from)
            return false;
        if (to && *to != *from) {
            errno = EEXIST;
            return false;
        }
        // renameat2 closes the window between the test above and the rename
        // where the file system supports it.
        if (!to && ::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (!to && errno != EINVAL && errno != ENOSYS)
            return false;
        return ::rename(oldPath.c_str(), newPath.c_str()) == 0;
    }

    bool FileExists(const std::string& path) override {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    }

    std::optional<TFileIdentity> Identity(const std::string& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return std::nullopt;
        return IdentityOf(info);
    }

    bool ListDirectory(const std::string& directory, std::vector<TDirEntry>& entries) override {
        entries.clear();
        const std::string dir = directory.empty() ? "." : directory;
        DIR* handle = ::opendir(dir.c_str());
        if (!handle)
            return false;
        while (dirent* entry = ::readdir(handle)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat info {};
            std::string full = dir + (dir.back() == '/' ? "" : "/") + name;
            bool isDirectory = ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            entries.push_back({std::move(name), isDirectory});
        }
        ::closedir(handle);
        return true;
    }

    bool ProbeWritable(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IWUSR) == 0)
            return false;
        return ::chmod(path.c_str(), info.st_mode & 07777) == 0;
    }
};

} // namespace

std::optional<TSeekOrigin> SeekOriginOf(int origin) {
    if (origin < 0 || origin > 2)
        return std::nullopt;
    return static_cast<TSeekOrigin>(origin);
}

EOpenInAnotherProgram::EOpenInAnotherProgram(const std::string& path)
    : ETblException(kNativeOpenInAnotherProgram, nullptr, {path}) {}

std::unique_ptr<TOSFile> HoldFileForProgram(TDiskIO& io, const std::string& path, bool write) {
    errno = 0;
    std::unique_ptr<TOSFile> hold = io.HoldForProgram(path, write);
    if (!hold && (errno == EWOULDBLOCK || errno == EAGAIN))
        throw EOpenInAnotherProgram(path);
    return hold;
}

bool SameFile(TDiskIO& io, const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    auto first = io.Identity(a);
    auto second = first ? io.Identity(b) : std::nullopt;
    return first && second && *first == *second;
}

std::shared_ptr<TDiskIO> SystemDiskIO() {
    static const std::shared_ptr<TDiskIO> instance = std::make_shared<TSystemDiskIO>();
    return instance;
}

} // namespace zam
