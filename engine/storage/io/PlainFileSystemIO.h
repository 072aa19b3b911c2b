// The operating-system file services of the engine, behind one small interface:
// every file the engine opens, renames, replaces or deletes goes through it, so
// tests can fail any of them (tests/support/FaultDiskIO.h).
#pragma once

#include "engine/storage/base/ETblExcept.h"
#include "platform/Streams.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zam {

// What makes two paths one file: device and inode, links followed.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// Seek origins are the platform's TSeekOrigin. They arrive as the numbers 0/1/2
// at the stores' interfaces; SeekOriginOf is the one place that maps them:
// the origin for a number; nothing for any other value, which every store's
// seek reports as its failure (-1), without moving the file. The volume's
// FileSeek and its host file's Seek answer a position and have no failure
// value: for them an unknown origin leaves the position where it was.
std::optional<TSeekOrigin> SeekOriginOf(int origin);

// Where a seek from origin starts: 0, position() or size(), each asked only
// when that origin needs it; nothing for an origin SeekOriginOf does not know.
template <class TPosition, class TSize>
std::optional<int64_t> SeekBase(int origin, TPosition position, TSize size) {
    const std::optional<TSeekOrigin> from = SeekOriginOf(origin);
    if (!from)
        return std::nullopt;
    switch (*from) {
    case soBeginning:
        return 0;
    case soCurrent:
        return position();
    case soEnd:
        return size();
    }
    return std::nullopt;
}

// One open operating-system file. Destruction closes it. Failures are results
// (-1 or false) with errno set, as the platform's file calls report them.
class TOSFile {
public:
    virtual ~TOSFile() = default;
    virtual int64_t Read(void* buffer, int64_t count) = 0;        // bytes read; -1 on error
    // A read of bytes the caller is about to overwrite: a layer that journals writes
    // may keep them as their original, which then costs the journal no read of its own.
    virtual int64_t ReadForChange(void* buffer, int64_t count) { return Read(buffer, count); }
    virtual int64_t Write(const void* buffer, int64_t count) = 0; // bytes written; -1 on error
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0; // new position or -1
    virtual int64_t Size() = 0;                                   // -1 on error
    virtual bool Truncate(int64_t size) = 0;                      // the file ends at size
    virtual bool Flush() = 0;                                     // data and size on the disk (fsync)
    virtual std::optional<TFileIdentity> Identity() = 0;
    // Locks the file against every other opener, of this process or another,
    // without waiting; the lock holds until the file closes. False (errno
    // EWOULDBLOCK) while another opener holds it locked or open. A journal's
    // writer holds it for its whole span, so that no other process takes a
    // journal in use for the journal of an interrupted write.
    virtual bool TryLock() = 0;
};

// How a file is opened. Sharing follows the platform's rules: an exclusive
// opener shuts every other opener out, shared openers admit one another.
struct TOSOpenRequest {
    bool Write = false;     // reading and writing; else reading only
    bool Exclusive = false; // no other opener; else others may read and write
    bool Create = false;    // create the file, or empty an existing one
};

// The requests the engine makes.
inline constexpr TOSOpenRequest kOpenReadShared{false, false, false};
inline constexpr TOSOpenRequest kOpenWriteShared{true, false, false};
inline constexpr TOSOpenRequest kOpenWriteExclusive{true, true, false};
inline constexpr TOSOpenRequest kCreateExclusive{true, true, true};

// What a file system tells about itself (statfs).
struct TFileSystemSpace {
    uint32_t Kind = 0;     // the file system's magic number
    int64_t FreeBytes = 0; // available to an unprivileged writer
};

struct TDirEntry {
    std::string Name;
    bool IsDirectory = false; // links followed
};

class TDiskIO {
public:
    virtual ~TDiskIO() = default;
    // nullptr on failure (errno tells why).
    virtual std::unique_ptr<TOSFile> Open(const std::string& path, const TOSOpenRequest& request) = 0;
    virtual bool Delete(const std::string& path) = 0;
    // Never replaces another file; a change of letter case only of one file is allowed.
    virtual bool Rename(const std::string& oldPath, const std::string& newPath) = 0;
    // Puts oldPath in the place of newPath in one step, replacing a file there.
    virtual bool Replace(const std::string& oldPath, const std::string& newPath) = 0;
    // Makes the entries of a directory (created, renamed, deleted files) durable.
    virtual bool SyncDirectory(const std::string& directory) = 0;
    // An existing entry that is not a directory; links followed.
    virtual bool FileExists(const std::string& path) = 0;
    virtual std::optional<TFileIdentity> Identity(const std::string& path) = 0;
    // Every entry but "." and ".."; false when the directory cannot be read.
    virtual bool ListDirectory(const std::string& directory, std::vector<TDirEntry>& entries) = 0;
    // Holds an existing file for this program against every other program until
    // the returned object goes: for writing (write and a writable file), or, when
    // it may only be read, for reading, which other readers share. Nothing, errno
    // EWOULDBLOCK, while another program holds it in a way that excludes this
    // hold; nothing with another errno when the file cannot be opened. Holds of
    // one program never exclude one another, however many it takes; where the
    // file system keeps no such locks the hold is given and protects nothing.
    virtual std::unique_ptr<TOSFile> HoldForProgram(const std::string& path, bool write) = 0;
    // Whether the file may be written: it opens for reading and writing, carries
    // write permission and its attributes can be written back.
    virtual bool ProbeWritable(const std::string& path) = 0;
    // The file system holding directory ("" is the working directory).
    virtual std::optional<TFileSystemSpace> SpaceOf(const std::string& directory) = 0;
    // Fills buffer from the system's random source; false when it fails.
    virtual bool RandomBytes(void* buffer, size_t count) = 0;
    // An existing directory; links followed.
    virtual bool DirectoryExists(const std::string& path) = 0;
    // The absolute form of path with ".", ".." and the links of its existing
    // part resolved, so that two spellings of one place read alike; nothing
    // when it cannot be made.
    virtual std::optional<std::string> CanonicalPath(const std::string& path) = 0;
    // Memory the system can give without swapping, in bytes (caches it would
    // drop count); 0 when unknown.
    virtual uint64_t AvailableMemory() = 0;
};

// Raised at an open refused because another program holds the files: the
// database is not shared between programs, and the first to open it keeps it.
class EOpenInAnotherProgram : public ETblException {
public:
    explicit EOpenInAnotherProgram(const std::string& path);
};

// The hold of HoldForProgram; raises EOpenInAnotherProgram while another
// program holds the file, and answers nothing when the file cannot be opened
// (it does not exist, or may not be read).
std::unique_ptr<TOSFile> HoldFileForProgram(TDiskIO& io, const std::string& path, bool write);

// Whether two paths name one file (the same name, or device and inode alike);
// false when either cannot be reached.
bool SameFile(TDiskIO& io, const std::string& a, const std::string& b);

// The process's real file system; stateless and shared.
std::shared_ptr<TDiskIO> SystemDiskIO();

} // namespace zam
