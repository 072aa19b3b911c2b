// A disk I/O layer that makes writes atomic per journal. Files are grouped by
// the journal that covers them (a table's files in a folder, a volume's parts).
// Between Begin and Commit (a flush) writes to them are held in memory and read
// back from there. A commit notes the original bytes and old sizes in the group's
// rollback journal (RollbackJournal.h), hardens it, writes the held data, syncs
// the files and invalidates the journal, whose file stays until the group's
// files are all closed. Held data past a memory limit, or of a file
// being closed, goes out early under the same journal; data held when a span
// ends without its commit (a failed flush) stays held, and every later write to
// that file with it, until a commit takes it all. Outside a span, writes to a
// file that holds nothing go straight to it, as the layer below reports them.
// A hot journal is rolled back before the first file of its group opens.
#pragma once

#include "engine/storage/io/RollbackJournal.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zam {

class TJournalledDiskIO final : public TDiskIO, public std::enable_shared_from_this<TJournalledDiskIO> {
public:
    // The journal path of a file; "" for a file no journal covers (passed through).
    using TJournalOf = std::function<std::string(const std::string& path)>;

    static std::shared_ptr<TJournalledDiskIO> Make(std::shared_ptr<TDiskIO> inner, TJournalOf journalOf,
                                                   TSyncMode mode);
    // Commits what is left; a group whose writes were abandoned is rolled back.
    ~TJournalledDiskIO() override;

    TSyncMode SyncMode() const;
    void SetSyncMode(TSyncMode mode);
    // Held data of one group past this many bytes goes out early (journalled).
    void SetSpillLimit(int64_t bytes);
    // A size set larger in a span takes its room at once, so that a full disk
    // shows there and not at the commit, and bytes written past the file's size
    // at the span's start go to it at once (they overwrite nothing durable); a
    // crash before the journal notes the file leaves it longer (for files whose
    // own header counts what is used, as a volume's does).
    void SetReserveGrowth(bool reserve);
    const std::shared_ptr<TDiskIO>& Inner() const { return inner_; }

    // Opens and closes an atomic span of the group (spans nest).
    void Begin(const std::string& journalPath);
    void End(const std::string& journalPath);
    // Makes every write to the group's files since its last commit durable at
    // once. Raises when a write fails (the data stays held, so a later commit
    // tries again) and when the group's writes were abandoned.
    void Commit(const std::string& journalPath);
    // Commits the group unless a span of it is open (a step that stands alone).
    void CommitOutsideSpans(const std::string& journalPath);
    // Journals what the group holds, hardens the journal and writes the held data
    // to the files, without a commit (nothing for a group whose writes were
    // abandoned). Raises when a write fails (the group is then abandoned).
    void SpillHeld(const std::string& journalPath);
    // Makes room for more held data: SpillHeld, unless the group holds 1 MiB or more
    // (held data past the spill limit goes out as it is written). Held data gathered over
    // several calls lies closer together in the files, so it goes out in fewer writes,
    // its originals in fewer reads.
    void MakeRoom(const std::string& journalPath);
    void CommitAll();
    // Drops the held data and rolls back what went out: the files return to the
    // last commit. Files must not be written meanwhile; raises when it cannot
    // write them back (the journal then stays hot).
    void Rollback(const std::string& journalPath);
    // The group's writes may not be committed any more; they are rolled back
    // when this layer goes (for files that stay open, such as a volume's parts).
    void Abandon(const std::string& journalPath);

    std::unique_ptr<TOSFile> Open(const std::string& path, const TOSOpenRequest& request) override;
    // Outside a span the group is committed first; inside one the deletion is
    // part of the span (the file is emptied through the journal, deleted by the
    // commit and no longer seen meanwhile).
    bool Delete(const std::string& path) override;
    bool Rename(const std::string& oldPath, const std::string& newPath) override;
    // Renames files as one step (a table's files): the moves go to the journal of
    // the first new name's group, hardened, are made in order, the folder synced
    // and the journal deleted. The first move commits them (see RollBackJournal).
    // False when one fails; the moves made are undone where they can be, else the
    // journal stays hot and the next open completes them.
    bool RenameTogether(const std::vector<std::pair<std::string, std::string>>& moves);
    // Deletes files as one step (a table's files), the same way: the deletions go
    // to the journal of the first file's group, hardened; the first deletion
    // commits them (made durable before the others go). False when the first
    // fails (nothing went); raises when a later one fails (the journal stays hot
    // and the next open completes them).
    bool DeleteTogether(const std::vector<std::string>& paths);
    bool Replace(const std::string& oldPath, const std::string& newPath) override;
    bool SyncDirectory(const std::string& directory) override { return inner_->SyncDirectory(directory); }
    std::optional<TFileSystemSpace> SpaceOf(const std::string& directory) override {
        return inner_->SpaceOf(directory);
    }
    bool RandomBytes(void* buffer, size_t count) override { return inner_->RandomBytes(buffer, count); }
    bool FileExists(const std::string& path) override;
    std::optional<TFileIdentity> Identity(const std::string& path) override { return inner_->Identity(path); }
    bool ListDirectory(const std::string& directory, std::vector<TDirEntry>& entries) override {
        return inner_->ListDirectory(directory, entries);
    }
    // Before any journal is looked at: a program refused must not touch another's.
    std::unique_ptr<TOSFile> HoldForProgram(const std::string& path, bool write) override {
        return inner_->HoldForProgram(path, write);
    }
    bool ProbeWritable(const std::string& path) override { return inner_->ProbeWritable(path); }
    bool DirectoryExists(const std::string& path) override { return inner_->DirectoryExists(path); }
    std::optional<std::string> CanonicalPath(const std::string& path) override { return inner_->CanonicalPath(path); }
    uint64_t AvailableMemory() override { return inner_->AvailableMemory(); }

private:
    class TView;
    // The group of a file about to move or go as a whole is committed, and
    // forgets the file unless it is open.
    void CommitBeforeMoving(const std::string& path);
    // Makes the folder's entries durable in Full mode; raises when it cannot.
    void SyncFolderOf(const std::string& journalPath);
    struct TGroup;
    bool DeleteInSpan(TGroup& group, const std::string& path);
    struct TFileState;
    void ReleaseOwn(TFileState& file);

    TJournalledDiskIO(std::shared_ptr<TDiskIO> inner, TJournalOf journalOf, TSyncMode mode);

    TGroup& GroupOf(const std::string& journalPath);
    void RecoverOnce(TGroup& group, bool readOnly);
    void StartSpan(TFileState& file, TOSFile& handle, bool existed);
    bool NoteNewFile(TGroup& group, TFileState& file);
    void MakeDirty(TFileState& file, TOSFile& handle);
    int64_t ReadAt(TFileState& file, TOSFile& handle, int64_t pos, uint8_t* buffer, int64_t count, bool forChange);
    // Where a read at a position stands among the file's copies: found by one search that
    // serves both the read's look-up and the copy it may keep.
    struct TCopyPlace;
    // Keeps the file's bytes read for change at the place TakeFromCopy was given, unless the
    // file's copies are at their limit: where the span has not journalled them yet, they
    // are the originals.
    void KeepCopy(const TCopyPlace& place, const uint8_t* bytes, int64_t count);
    // Reads [pos, pos + count) of the file's own bytes from a copy that holds them all;
    // false when none does. place: where pos stands among the copies.
    static bool TakeFromCopy(const TCopyPlace& place, TOSFile& handle, uint8_t* buffer, int64_t count);
    // Journals each of the ranges (ascending, apart) that the copies hold all of, and drops
    // it from ranges.
    void JournalFromCopies(TGroup& group, TFileState& file, TOSFile& handle,
                           std::vector<std::pair<int64_t, int64_t>>& ranges);
    int64_t WriteAt(TGroup& group, TFileState& file, TOSFile& handle, int64_t pos, const uint8_t* data,
                    int64_t count);
    bool TruncateAt(TGroup& group, TFileState& file, TOSFile& handle, int64_t size);
    static bool PastTheOldEnd(const TFileState& file, int64_t pos, int64_t end);
    void TruncateTo(TFileState& file, TOSFile& handle, int64_t size);
    int64_t SizeOf(TFileState& file, TOSFile& handle);
    // The group's journal of the current span, opened (or made) at its first use.
    TRollbackJournal& OpenJournal(TGroup& group);
    void HardenJournal(TGroup& group);
    // Deletes the group's committed journal once none of its files is open; the room
    // kept for the group's journals goes then too.
    void DropJournalWhenClosed(TGroup& group);
    // Journals the originals the held data will overwrite, hardens, writes it.
    // committing: the spill is a commit's, which makes large cuts after its commit point.
    void Spill(TGroup& group, bool committing = false);
    void JournalOriginals(TGroup& group, TFileState& file, TOSFile& handle, bool committing);
    // Appends the parts of [from, to) below the old size that the journal lacks, in
    // pieces of a bounded length, joined to the last range when they touch it.
    static void AddUnjournalled(const TFileState& file, int64_t from, int64_t to,
                                std::vector<std::pair<int64_t, int64_t>>& ranges);
    static void NoteJournalled(TFileState& file, int64_t from, int64_t to);
    void ApplyHeld(TFileState& file, TOSFile& handle, bool committing);
    // Whether a commit makes the file's cut after its commit point: a large one, whose
    // bytes would otherwise all be copied into the journal.
    static bool CutsAfterCommit(const TFileState& file);
    void ZeroFill(TFileState& file, TOSFile& handle, int64_t from, int64_t to);
    // Commits a group whose files wait for cuts: the journal is marked committed with
    // them, the files cut and synced, the journal invalidated.
    void CommitWithCuts(TGroup& group);
    void CommitGroup(TGroup& group);
    void RollbackGroup(TGroup& group);
    void CloseView(TGroup& group, TFileState& file, TOSFile* handle, bool writer);

    std::shared_ptr<TDiskIO> inner_;
    TJournalOf journalOf_;
    TSyncMode mode_;
    int64_t spillLimit_ = int64_t(64) << 20;
    bool reserveGrowth_ = false;
    mutable std::recursive_mutex mutex_;
    std::map<std::string, std::unique_ptr<TGroup>> groups_;
};

} // namespace zam
