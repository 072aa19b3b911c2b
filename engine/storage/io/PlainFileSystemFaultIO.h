// A disk I/O layer that fails on request, for tests of every layer above the
// file stores: hand it to TPFSManager::SetDiskIO (or to a disk store) and add
// faults; everything not failed passes to the wrapped layer.
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace zam {

enum class TDiskOp { Open, Read, Write, Seek, Size, Truncate, Flush, Delete, Rename, Exists, List, Count };

// One planned fault. A call of operation Op on a path containing PathPart
// (any path when empty) fails after SkipCalls such calls have passed; it fails
// Times times (-1: for ever). For Read and Write, a ShortCount >= 0 makes the
// call transfer at most that many bytes instead of failing.
struct TDiskFault {
    TDiskOp Op = TDiskOp::Write;
    std::string PathPart;
    int SkipCalls = 0;
    int Times = 1;
    int64_t ShortCount = -1;
    int Errno = 5; // EIO
};

// Files it opens call back into it, so it must outlive them (a disk file holds
// its I/O layer by shared pointer, which sees to that).
class TFaultInjectingDiskIO : public TDiskIO {
public:
    explicit TFaultInjectingDiskIO(std::shared_ptr<TDiskIO> inner = SystemDiskIO());

    void AddFault(const TDiskFault& fault);
    void ClearFaults();
    // Calls seen per operation (failed or not) and faults fired so far.
    int Calls(TDiskOp op) const;
    int FaultsFired() const;

    std::unique_ptr<TOSFile> Open(const std::string& path, const TOSOpenRequest& request) override;
    bool Delete(const std::string& path) override;
    bool Rename(const std::string& oldPath, const std::string& newPath) override;
    bool FileExists(const std::string& path) override;
    std::optional<TFileIdentity> Identity(const std::string& path) override;
    bool ListDirectory(const std::string& directory, std::vector<TDirEntry>& entries) override;
    bool ProbeWritable(const std::string& path) override;

    // Counts the call and, when a fault fires, sets errno and returns it.
    std::optional<TDiskFault> Check(TDiskOp op, const std::string& path);

private:
    struct TPlannedFault {
        TDiskFault Fault;
        int Seen = 0;
        int Fired = 0;
    };

    std::shared_ptr<TDiskIO> inner_;
    mutable std::mutex mutex_;
    std::vector<TPlannedFault> faults_;
    std::array<int, static_cast<size_t>(TDiskOp::Count)> calls_{};
    int fired_ = 0;
};

} // namespace zam
