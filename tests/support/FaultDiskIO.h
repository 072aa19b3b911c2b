// A disk I/O layer that fails on request, for the tests of every layer above the
// seam: hand it to whatever takes a TDiskIO (the file-store manager, a disk store,
// a volume's part factory, the cipher's file coding, ...). Everything not failed
// passes to the wrapped layer. It offers three kinds of fault:
// - planned faults (AddFault): the n-th call of a kind on a path fails or comes
//   up short;
// - a hook (SetHook) that sees every call first and may fail it or change what
//   a write stores;
// - a power loss (RecordForPowerLoss, CutPower or CutPowerAfter, Restart):
//   writes, size changes and directory entries not yet made durable are dropped
//   or torn as the test chooses (RandomPowerLoss: by chance), the way a machine
//   that lost power finds its disk.
// A space budget (SetSpaceBudget) makes the disk full after so many more bytes.
// Locks between processes (TOSFile::TryLock) are kept in memory as well.
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"

#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zam {

enum class TDiskOp {
    Open,
    Read,
    Write,
    Seek,
    Size,
    Truncate,
    Flush,
    Delete,
    Rename,
    Replace,
    SyncDirectory,
    Exists,
    Identity,
    List,
    Space,
    Random,
    DirectoryExists,
    Canonical,
    Memory,
    Lock,
    Count
};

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
    int Errno = EIO;
};

// A call as a hook sees it. Path is the file or directory (for Rename and
// Replace the old name, NewPath the new one). Offset is the file position of a
// Read or Write and the new size of a Truncate; Data and Count are what a Write
// stores; Request is what an Open asks for.
struct TDiskCall {
    TDiskOp Op;
    const std::string& Path;
    const std::string& NewPath;
    int64_t Offset = 0;
    const void* Data = nullptr;
    int64_t Count = 0;
    TOSOpenRequest Request{};
};

// What a hook decides: fail with Errno, transfer only Count bytes (>= 0), or,
// for a Write, store Replacement instead of the caller's bytes (the caller
// still hears that its count was written: a silent corruption).
struct TDiskVerdict {
    bool Fail = false;
    int Errno = EIO;
    int64_t Count = -1;
    std::optional<std::vector<uint8_t>> Replacement;
};
inline TDiskVerdict Failure(int error = EIO) { return TDiskVerdict{true, error, -1, std::nullopt}; }
using TDiskHook = std::function<std::optional<TDiskVerdict>(const TDiskCall&)>;

// One change not yet durable when the power went. Writes and size changes are
// durable after a Flush of their file; creations, renames and deletions after a
// SyncDirectory of the folder of the (new) name.
struct TPendingChange {
    enum TKind { Write, Truncate, Create, Rename, Delete } Kind;
    std::string Path;    // the file's name when changed; Rename: the new name
    std::string OldPath; // Rename: the old name
    TFileIdentity File;
    int64_t Offset = 0;  // Write: where; Truncate: the new size
    std::vector<uint8_t> Data;
};

// How much of a pending change survives: kKeepAll, kDropAll, or for a Write the
// count of its first bytes that reached the disk (a torn write).
constexpr int64_t kKeepAll = -1;
constexpr int64_t kDropAll = 0;
using TPowerLossChoice = std::function<int64_t(const TPendingChange&, size_t index)>;

// A power loss by chance: each pending write or size change survives or not by
// a coin toss, and a surviving write longer than a 512-byte sector is torn at a
// sector one time in three. Entries (creations, renames, deletions) survive
// when the file system journals them (entriesSurvive), else by the coin too.
TPowerLossChoice RandomPowerLoss(std::mt19937& random, bool entriesSurvive);

// Files it opens call back into it, so it must outlive them (a disk file holds
// its I/O layer by shared pointer, which sees to that).
class TFaultInjectingDiskIO : public TDiskIO {
public:
    explicit TFaultInjectingDiskIO(std::shared_ptr<TDiskIO> inner = SystemDiskIO());

    void AddFault(const TDiskFault& fault);
    void ClearFaults();
    void SetHook(TDiskHook hook);
    // Bytes the files may still grow by (-1: no limit). A write past it comes up
    // short and a size increase past it fails, both with ENOSPC. SpaceOf still
    // tells the real free space, as a disk filled by others would.
    void SetSpaceBudget(int64_t bytes);
    // Calls seen per operation (failed or not) and faults fired so far.
    int Calls(TDiskOp op) const;
    int FaultsFired() const;

    // Power loss. Recording keeps every change from now on until it is durable.
    void RecordForPowerLoss();
    std::vector<TPendingChange> PendingChanges() const;
    // From now on every call fails with EIO, as the machine is gone; the test
    // then lets go of what it had open.
    void CutPower();
    // The power goes once n more writes or size changes have passed (at once
    // for 0; -1: not by count).
    void CutPowerAfter(int64_t changes);
    bool PowerIsCut() const;
    // The disk as the machine finds it again: each pending change survives as
    // choose says (all dropped without a choice); recording stops and calls pass
    // again.
    void Restart(const TPowerLossChoice& choose = {});

    std::unique_ptr<TOSFile> Open(const std::string& path, const TOSOpenRequest& request) override;
    bool Delete(const std::string& path) override;
    bool Rename(const std::string& oldPath, const std::string& newPath) override;
    bool Replace(const std::string& oldPath, const std::string& newPath) override;
    bool SyncDirectory(const std::string& directory) override;
    bool FileExists(const std::string& path) override;
    std::optional<TFileIdentity> Identity(const std::string& path) override;
    bool ListDirectory(const std::string& directory, std::vector<TDirEntry>& entries) override;
    // Holds keep no data: never failed, they are the real file system's.
    std::unique_ptr<TOSFile> HoldForProgram(const std::string& path, bool write) override {
        return inner_->HoldForProgram(path, write);
    }
    bool ProbeWritable(const std::string& path) override;
    std::optional<TFileSystemSpace> SpaceOf(const std::string& directory) override;
    bool RandomBytes(void* buffer, size_t count) override;
    bool DirectoryExists(const std::string& path) override;
    std::optional<std::string> CanonicalPath(const std::string& path) override;
    // A failed call answers 0: the memory is unknown.
    uint64_t AvailableMemory() override;

    // For the files it opens: counts the call and returns the verdict of the
    // power state, the planned faults and the hook (errno set when it fails).
    std::optional<TDiskVerdict> Check(const TDiskCall& call);
    // A write of count bytes at offset to a file now size bytes long: the count
    // the space budget admits (whole: all of it or nothing).
    int64_t AdmitGrowth(int64_t offset, int64_t count, int64_t size, bool whole = false);
    // Content changes of an open file, for the power-loss record; file reads
    // the whole file when its durable content is not known yet.
    void NoteContent(TPendingChange change, TOSFile& file);
    void NoteFlush(TOSFile& file);
    // The lock between processes, kept here for the files it opened (holder: the
    // open file), so a test sees it without a second process; the layer below is
    // asked as well. Released when the holder closes, and all by a restart.
    bool TakeLock(TOSFile& file, const void* holder);
    void ReleaseLocks(const void* holder);

private:
    struct TPlannedFault {
        TDiskFault Fault;
        int Seen = 0;
        int Fired = 0;
    };
    using TKey = std::pair<uint64_t, uint64_t>;
    bool Refused(TDiskOp op, const std::string& path, const std::string& newPath = {});
    std::optional<TDiskVerdict> Planned(const TDiskCall& call);
    // Before a change of the entry path: what it durably names, and that file's content.
    void KnowEntry(const std::string& path);
    void NoteEntry(TPendingChange change);
    // A file made where a deleted one's inode is reused: the deleted file's
    // record moves to a key of its own, so the two are not taken for one.
    void Retire(const TKey& key);

    std::shared_ptr<TDiskIO> inner_;
    mutable std::recursive_mutex mutex_;
    std::vector<TPlannedFault> faults_;
    TDiskHook hook_;
    std::array<int, static_cast<size_t>(TDiskOp::Count)> calls_{};
    int fired_ = 0;
    int64_t budget_ = -1;
    bool recording_ = false;
    bool powerCut_ = false;
    int64_t changesLeft_ = -1;
    std::vector<TPendingChange> pending_;
    // The durable state of what changed since recording began: the file each
    // name stands for (nothing: no file) and each file's content.
    std::map<std::string, std::optional<TKey>> names_;
    std::map<TKey, std::vector<uint8_t>> contents_;
    uint64_t retired_ = 0;
    std::map<TKey, const void*> locks_;
};

} // namespace zam
