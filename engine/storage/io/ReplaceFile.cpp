/*
 * Saves a file by filling a temporary neighbour and renaming it over the target. CodeFileWhole
 * opens the source and either lets the callback just read it or hands the callback's output to
 * ReplaceFileWhole, which runs create, fill, flush, close, swap and folder sync in that order. A
 * guard object deletes the temporary file if a step before the swap throws.
 */
#include "engine/storage/io/ReplaceFile.h"

#include "engine/storage/base/QuotedName.h"
#include "engine/storage/io/ESFSHostFile.h"
#include "engine/storage/io/OSFileStream.h"

#include <cerrno>
#include <cstring>

namespace zam {

namespace {

// Deletes the temporary file unless the swap took it.
class TTemporaryFile {
public:
    TTemporaryFile(TDiskIO& io, std::string path) : io_(io), path_(std::move(path)) {}
    ~TTemporaryFile() {
        if (!path_.empty())
            io_.Delete(path_);
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    void Release() { path_.clear(); }

private:
    TDiskIO& io_;
    std::string path_;
};

[[noreturn]] void RaiseStep(std::string_view method, const char* step, const std::string& target) {
    // A step can fail without setting errno; EIO then stands in, so the message never gives
    // "Success" as the reason.
    const int error = errno ? errno : EIO;
    throw Exception(std::string(method) + " - " + step + " " + QuotedName(target) + ": " + std::strerror(error) + ".");
}

} // namespace

std::string ReplacementNameOf(const std::string& target) { return target + ".zam-tmp"; }

void ReplaceFileWhole(TDiskIO& io, const std::string& target, const std::function<void(TOSFile&)>& write,
                      std::string_view method) {
    const std::string temporary = ReplacementNameOf(target);
    {
        // Exclusive: a second writer of the same target is refused, not mixed in.
        std::unique_ptr<TOSFile> file = io.Open(temporary, kCreateExclusive);
        if (!file)
            RaiseStep(method, "Cannot create file", target);
        // Made only after the open succeeded: when it is refused, the temporary file may belong to
        // another writer and must stay.
        TTemporaryFile guard(io, temporary);
        write(*file);
        // Clears what the callback left in errno, so a failed flush does not report a stale
        // reason.
        errno = 0;
        if (!file->Flush())
            RaiseStep(method, "Cannot write file", target);
        file.reset();
        if (!io.Replace(temporary, target))
            RaiseStep(method, "Cannot replace file", target);
        // The temporary name is free again after the swap; a later delete could hit another
        // writer's new file.
        guard.Release();
    }
    if (!io.SyncDirectory(HostFolderOf(target)))
        RaiseStep(method, "Cannot replace file", target);
}

void CodeFileWhole(TDiskIO& io, const std::string& source, const std::string& dest, bool writes,
                   const std::function<void(TStream& in, TStream* out)>& code, std::string_view method) {
    std::unique_ptr<TOSFile> file = io.Open(source, kOpenReadShared);
    if (!file)
        throw Exception(std::string(method) + " - cannot open the file " + source);
    TOSFileStream in(*file);
    if (!writes) {
        code(in, nullptr);
        return;
    }
    // A dest that does not exist yet compares as different, so it is created under its own name.
    const std::string& target = SameFile(io, source, dest) ? source : dest;
    ReplaceFileWhole(
        io, target,
        [&](TOSFile& result) {
            TOSFileStream out(result);
            code(in, &out);
        },
        method);
}

} // namespace zam
