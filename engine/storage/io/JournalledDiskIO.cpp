#include "engine/storage/io/JournalledDiskIO.h"

#include "engine/storage/base/Assert.h"
#include "engine/storage/io/ESFSHostFile.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory_resource>
#include <vector>

namespace zam {

// One covered file: its state in the current span and the data held for it.
struct TJournalledDiskIO::TFileState {
    std::string Path;
    bool InSpan = false;
    int64_t OldSize = -1;                              // at the span's start; -1: absent
    int64_t FileNo = -1;                               // in the journal; -1: not noted yet
    std::map<int64_t, int64_t> Journalled;             // original ranges in the journal
    // Held extents come from a pool of the file's own: a record-sized write costs
    // no allocation of its own. The pool keeps its blocks while the file is open for
    // writing, so held data gathered again after a spill or a commit lands in memory
    // already touched (a fresh page costs far more than the bytes written into it);
    // it goes back to the heap when the last writer closes.
    std::pmr::unsynchronized_pool_resource Pool;
    // Extents by start, never overlapping. Touching ones stay apart: joining a
    // write to an extent that starts where it ends would copy the whole extent.
    std::pmr::map<int64_t, std::pmr::vector<uint8_t>> Held{&Pool};
    using THeldExtent = decltype(Held)::iterator;
    // The extent the last held write went to: a log's flush writes its records in file
    // order, so the next write's place lies a few extents on, and a walk from here
    // costs less than a search of a map of many thousand extents.
    THeldExtent LastHeld = Held.end();
    // The first held extent that starts past pos.
    THeldExtent FirstHeldAfter(int64_t pos) {
        constexpr int kSteps = 8;
        if (auto it = LastHeld; it != Held.end() && it->first <= pos)
            for (int step = 0; step < kSteps; ++step)
                if (++it == Held.end() || it->first > pos)
                    return it;
        return Held.upper_bound(pos);
    }
    // Where held extents may lie, a bit for each unit of the file: a read for change of
    // a large file while much is held (an update's records gathered over several of its
    // log's flushes) seldom meets one, and a bit costs less than a look-up in Held.
    static constexpr int kHeldUnitShift = 10;
    std::vector<uint64_t> HeldUnits;
    void MarkHeld(int64_t from, int64_t to) {
        const uint64_t last = uint64_t(to - 1) >> kHeldUnitShift;
        if (last / 64 >= HeldUnits.size())
            HeldUnits.resize(size_t(last / 64 + 1), 0);
        for (uint64_t unit = uint64_t(from) >> kHeldUnitShift; unit <= last; ++unit)
            HeldUnits[unit / 64] |= uint64_t(1) << (unit % 64);
    }
    bool MayHold(int64_t from, int64_t to) const {
        const uint64_t last = uint64_t(to - 1) >> kHeldUnitShift;
        for (uint64_t unit = uint64_t(from) >> kHeldUnitShift; unit <= last && unit / 64 < HeldUnits.size(); ++unit)
            if (HeldUnits[unit / 64] & (uint64_t(1) << (unit % 64)))
                return true;
        return false;
    }
    void DropHeld() {
        LastHeld = Held.end();
        Held.clear();
        std::fill(HeldUnits.begin(), HeldUnits.end(), 0);
    }
    bool Dirty = false;                                // held data or a cut waits
    // The file's own bytes as its writer read them for change (TOSFile::ReadForChange),
    // without the held data on top: the journal takes such an original from here instead
    // of reading it back, and a later read of bytes a copy holds takes them from it (a
    // volume reads a record's page for the record and again to write it back). Whatever
    // changes the file's bytes drops them, so a copy is always what the file holds; the
    // memory stays for the next ones until the last writer closes.
    struct TCopy {
        int64_t Length;
        const uint8_t* Bytes; // in a block of CopyBlocks
    };
    // By start; of two copies that start at one place the longer stays. Their entries
    // come from the pool the held extents come from: a record-sized read costs no
    // allocation of its own either.
    std::pmr::map<int64_t, TCopy> Copies{&Pool};
    // The copies' bytes lie in blocks that are filled in turn and kept when the copies
    // go: one growing buffer moved at every doubling into fresh memory (a page touched
    // afresh costs far more than its bytes), and the next span found it back at its
    // full room only by chance.
    struct TCopyBlock {
        std::unique_ptr<uint8_t[]> Bytes;
        size_t Room;
    };
    std::vector<TCopyBlock> CopyBlocks;
    size_t CopyBlock = 0;     // the block being filled
    size_t CopyBlockUsed = 0; // bytes of it taken
    size_t CopiedBytes = 0;   // bytes taken in all blocks
    void DropCopies() {
        Copies.clear();
        CopyBlock = 0;
        CopyBlockUsed = 0;
        CopiedBytes = 0;
    }
    // Room for count bytes of a copy, in the block being filled or the next that takes them.
    uint8_t* CopyRoom(size_t count);
    int64_t LogicalSize = 0;                           // while dirty
    int64_t InnerSize = 0;                             // while dirty: the file's own size
    int64_t CutTo = INT64_MAX;                         // the smallest size set while dirty
    // A commit made the cut after its commit point (see CutsAfterCommit): until it is made,
    // the size the file is to be cut to (its bytes past it are still there).
    int64_t PendingCut = -1;
    bool Unsynced = false;
    std::vector<TOSFile*> Writers;                     // handles open for writing
    int Views = 0;                                     // openers of any kind
    // Deleted in the span: emptied through the journal, gone at the commit.
    bool Deleted = false;
    std::unique_ptr<TOSFile> Own;                      // its writer until then
};

struct TJournalledDiskIO::TGroup {
    std::string JournalPath;
    bool Recovered = false;
    bool Abandoned = false;
    int Depth = 0;                                     // open atomic spans
    int64_t HeldBytes = 0;
    std::unique_ptr<TRollbackJournal> Journal;
    // The room of the journal's waiting records between spans, given from one journal
    // to the next while a file of the group is open: a span's originals pass through
    // a megabyte of it, which made afresh each time is faulted in page by page.
    std::vector<uint8_t> JournalBuffer;
    // The journal goes, its room stays.
    void DropJournal() {
        JournalBuffer = Journal->TakeBuffer();
        Journal.reset();
    }
    bool JournalEntryDurable = false;                  // its committed file's entry is on the disk
    std::map<std::string, std::unique_ptr<TFileState>> Files;
};

// The copy that starts at pos or before it, found once: in a table larger than its cache
// every edited record is read for change, looked up among the copies and kept as one, and
// three searches of a map of many thousand copies cost a cache miss at nearly every step.
// Valid while the copies stay as they are: a read takes it, then the bytes, then keeps them.
struct TJournalledDiskIO::TCopyPlace {
    TCopyPlace(TFileState& file, int64_t at) : File(file), Pos(at), After(file.Copies.upper_bound(at)) {}
    TFileState& File;
    const int64_t Pos;
    const decltype(TFileState::Copies)::iterator After; // the first copy that starts past Pos
    // The last copy that starts at Pos or before, or none.
    decltype(TFileState::Copies)::iterator Before() const {
        return After == File.Copies.begin() ? File.Copies.end() : std::prev(After);
    }
};

// A covered file as its opener sees it: reads and writes pass through the layer.
class TJournalledDiskIO::TView final : public TOSFile {
public:
    TView(std::shared_ptr<TJournalledDiskIO> owner, TGroup& group, TFileState& file, std::unique_ptr<TOSFile> handle,
          bool writer)
        : owner_(std::move(owner)), group_(group), file_(file), handle_(std::move(handle)), writer_(writer) {}
    ~TView() override { owner_->CloseView(group_, file_, handle_.get(), writer_); }
    TView(const TView&) = delete;
    TView& operator=(const TView&) = delete;

    int64_t Read(void* buffer, int64_t count) override { return ReadAt(buffer, count, false); }
    // Only a writer's reads are copies: a reader's could outlive the writer that keeps them current.
    int64_t ReadForChange(void* buffer, int64_t count) override { return ReadAt(buffer, count, writer_); }
    int64_t Write(const void* buffer, int64_t count) override {
        if (!writer_) {
            errno = EBADF;
            return -1;
        }
        std::lock_guard lock(owner_->mutex_);
        const int64_t n = owner_->WriteAt(group_, file_, *handle_, pos_, static_cast<const uint8_t*>(buffer), count);
        if (n > 0)
            pos_ += n;
        return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        std::lock_guard lock(owner_->mutex_);
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : owner_->SizeOf(file_, *handle_);
        if (base < 0 || offset > INT64_MAX - base || base + offset < 0) {
            errno = EINVAL;
            return -1;
        }
        return pos_ = base + offset;
    }
    int64_t Size() override {
        std::lock_guard lock(owner_->mutex_);
        return owner_->SizeOf(file_, *handle_);
    }
    bool Truncate(int64_t size) override {
        if (!writer_ || size < 0) {
            errno = !writer_ ? EBADF : EINVAL;
            return false;
        }
        std::lock_guard lock(owner_->mutex_);
        return owner_->TruncateAt(group_, file_, *handle_, size);
    }
    // Held data is synced by the group's commit; a file nothing was written to since its
    // last sync is not synced again (a reader's close costs no disk flush). Mode Off
    // leaves the data to the system, as the commit and the close do: a table's flush
    // would otherwise wait for the write-back of everything it appended.
    bool Flush() override {
        std::lock_guard lock(owner_->mutex_);
        if (file_.Dirty || !file_.Unsynced || owner_->mode_ == TSyncMode::Off)
            return true;
        if (!handle_->Flush())
            return false;
        file_.Unsynced = false;
        return true;
    }
    std::optional<TFileIdentity> Identity() override { return handle_->Identity(); }
    bool TryLock() override { return handle_->TryLock(); }

private:
    int64_t ReadAt(void* buffer, int64_t count, bool forChange) {
        std::lock_guard lock(owner_->mutex_);
        const int64_t n = owner_->ReadAt(file_, *handle_, pos_, static_cast<uint8_t*>(buffer), count, forChange);
        if (n > 0)
            pos_ += n;
        return n;
    }

    std::shared_ptr<TJournalledDiskIO> owner_;
    TGroup& group_;
    TFileState& file_;
    std::unique_ptr<TOSFile> handle_;
    bool writer_;
    int64_t pos_ = 0;
};

namespace {

// A held extent this long grows no further once its room is full (see WriteAt).
constexpr size_t kLongExtent = size_t(256) << 10;

std::string FileError(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\" (" + std::strerror(errno) + ").";
}

[[noreturn]] void FailFile(const std::string& what, const std::string& path) {
    throw Exception(FileError(what, path));
}

} // namespace

std::shared_ptr<TJournalledDiskIO> TJournalledDiskIO::Make(std::shared_ptr<TDiskIO> inner, TJournalOf journalOf,
                                                           TSyncMode mode) {
    return std::shared_ptr<TJournalledDiskIO>(new TJournalledDiskIO(std::move(inner), std::move(journalOf), mode));
}

TJournalledDiskIO::TJournalledDiskIO(std::shared_ptr<TDiskIO> inner, TJournalOf journalOf, TSyncMode mode)
    : inner_(std::move(inner)), journalOf_(std::move(journalOf)), mode_(mode) {}

TJournalledDiskIO::~TJournalledDiskIO() {
    for (auto& [path, group] : groups_) {
        try {
            if (group->Abandoned)
                RollbackGroup(*group);
            else
                CommitGroup(*group);
            if (!group->Journal && group->JournalEntryDurable)
                DropCommittedJournal(*inner_, path);
        } catch (const std::exception&) {
            // The journal stays hot and is rolled back at the next open.
        }
    }
}

TSyncMode TJournalledDiskIO::SyncMode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void TJournalledDiskIO::SetSyncMode(TSyncMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void TJournalledDiskIO::SetReserveGrowth(bool reserve) {
    std::lock_guard lock(mutex_);
    reserveGrowth_ = reserve;
}

void TJournalledDiskIO::SetSpillLimit(int64_t bytes) {
    std::lock_guard lock(mutex_);
    spillLimit_ = bytes;
}

TJournalledDiskIO::TGroup& TJournalledDiskIO::GroupOf(const std::string& journalPath) {
    auto& group = groups_[journalPath];
    if (!group) {
        group = std::make_unique<TGroup>();
        group->JournalPath = journalPath;
    }
    return *group;
}

void TJournalledDiskIO::RecoverOnce(TGroup& group, bool readOnly) {
    if (group.Recovered)
        return;
    try {
        RollBackJournal(*inner_, group.JournalPath, mode_);
    } catch (const EJournalInUse&) {
        throw; // not interrupted: a live writer's
    } catch (const std::exception& e) {
        throw EHotJournal(std::string("An interrupted write left a journal that must be rolled back before the files "
                                      "can be used") +
                          (readOnly ? ", and they are opened for reading only: open them once for writing. " : ". ") +
                          e.what());
    }
    group.Recovered = true;
}

// ---- opening and closing ----

std::unique_ptr<TOSFile> TJournalledDiskIO::Open(const std::string& path, const TOSOpenRequest& request) {
    const std::string journalPath = journalOf_(path);
    if (journalPath.empty())
        return inner_->Open(path, request);
    std::lock_guard lock(mutex_);
    TGroup& group = GroupOf(journalPath);
    RecoverOnce(group, !request.Write);
    auto& state = group.Files[path];
    if (!state) {
        state = std::make_unique<TFileState>();
        state->Path = path;
    }
    if (request.Create)
        state->DropCopies(); // made again or emptied: whatever was read is gone
    if (state->Deleted) {
        if (!request.Create) {
            errno = ENOENT;
            return nullptr;
        }
        state->Deleted = false; // made again: it starts empty, as the held cut says
    }
    const bool existed = inner_->FileExists(path);
    if (!existed && request.Create && !state->InSpan && group.Depth > 0 && !NoteNewFile(group, *state))
        return nullptr;
    // An existing file is emptied through the journal, never by the open.
    TOSOpenRequest asked = request;
    asked.Create = request.Create && (!existed || !request.Write);
    auto handle = inner_->Open(path, asked);
    if (!handle)
        return nullptr;
    if (request.Write)
        state->Writers.push_back(handle.get());
    ++state->Views;
    TOSFile& raw = *handle;
    auto view = std::make_unique<TView>(shared_from_this(), group, *state, std::move(handle), request.Write);
    if (existed && request.Create && request.Write && !TruncateAt(group, *state, raw, 0))
        return nullptr;
    return view;
}

// A file the span makes is in the hardened journal before it exists, so that
// whatever interrupts the span, the rollback deletes it.
bool TJournalledDiskIO::NoteNewFile(TGroup& group, TFileState& file) {
    try {
        file.FileNo = OpenJournal(group).AddFile(file.Path, -1);
        HardenJournal(group);
        // Only a durable note lets the file be made: an open tried again after a
        // failed one must note it again.
        file.InSpan = true;
        file.OldSize = -1;
        file.Journalled.clear();
        return true;
    } catch (const std::exception&) {
        file.FileNo = -1;
        if (errno == 0)
            errno = EIO;
        return false;
    }
}

void TJournalledDiskIO::CloseView(TGroup& group, TFileState& file, TOSFile* handle, bool writer) {
    std::lock_guard lock(mutex_);
    --file.Views;
    if (!writer) {
        DropJournalWhenClosed(group);
        return;
    }
    if (file.Writers.size() == 1) {
        // Another process may change the file once it is closed.
        file.DropCopies();
        std::vector<TFileState::TCopyBlock>().swap(file.CopyBlocks);
        // The last writer takes the held data out: nothing may wait on a closed file.
        try {
            if (file.Dirty)
                Spill(group);
            if (file.Unsynced && mode_ != TSyncMode::Off && handle->Flush())
                file.Unsynced = false;
        } catch (const std::exception&) {
            // A close cannot report it. What went out is journalled; what did not
            // is lost, so the group's writes may not be committed any more.
            group.Abandoned = true;
        }
        if (file.Dirty) {
            for (const auto& [start, bytes] : file.Held)
                group.HeldBytes -= int64_t(bytes.size());
            file.DropHeld();
            file.Dirty = false;
            group.Abandoned = true;
        }
        if (file.PendingCut >= 0) {
            // A commit failed before its cut: the span can only roll back now.
            file.PendingCut = -1;
            group.Abandoned = true;
        }
        file.Pool.release(); // nothing is held now
    }
    file.Writers.erase(std::find(file.Writers.begin(), file.Writers.end(), handle));
    DropJournalWhenClosed(group);
}

void TJournalledDiskIO::DropJournalWhenClosed(TGroup& group) {
    // A group none of whose files is open keeps no room for a journal.
    if (std::none_of(group.Files.begin(), group.Files.end(), [](const auto& f) { return f.second->Views > 0; }))
        std::vector<uint8_t>().swap(group.JournalBuffer);
    if (group.Journal || group.Depth > 0 || group.Abandoned || !group.JournalEntryDurable)
        return;
    for (const auto& [path, file] : group.Files)
        if (file->Views > 0 || file->Dirty || file->Own)
            return;
    group.JournalEntryDurable = false;
    DropCommittedJournal(*inner_, group.JournalPath);
}

// ---- the span and the held data ----

void TJournalledDiskIO::StartSpan(TFileState& file, TOSFile& handle, bool existed) {
    file.InSpan = true;
    file.OldSize = existed ? handle.Size() : -1;
    file.FileNo = -1;
    file.Journalled.clear();
}

void TJournalledDiskIO::MakeDirty(TFileState& file, TOSFile& handle) {
    if (!file.InSpan)
        StartSpan(file, handle, true);
    if (file.Dirty)
        return;
    file.InnerSize = handle.Size();
    if (file.InnerSize < 0)
        FailFile("Cannot read the size of", file.Path);
    file.LogicalSize = file.InnerSize;
    file.CutTo = INT64_MAX;
    if (file.PendingCut >= 0) {
        // A commit that failed before its cut: the cut is held again.
        file.LogicalSize = file.CutTo = file.PendingCut;
        file.PendingCut = -1;
    }
    file.Dirty = true;
}

int64_t TJournalledDiskIO::SizeOf(TFileState& file, TOSFile& handle) {
    return file.Dirty ? file.LogicalSize : file.PendingCut >= 0 ? file.PendingCut : handle.Size();
}

int64_t TJournalledDiskIO::ReadAt(TFileState& file, TOSFile& handle, int64_t pos, uint8_t* buffer, int64_t count,
                                  bool forChange) {
    if (!file.Dirty) {
        if (file.PendingCut >= 0)
            count = std::min(count, std::max<int64_t>(file.PendingCut - pos, 0));
        const TCopyPlace place(file, pos);
        if (count > 0 && TakeFromCopy(place, handle, buffer, count))
            return count;
        const int64_t n = handle.Seek(pos, soBeginning) == pos ? handle.Read(buffer, count) : -1;
        if (forChange && n > 0)
            KeepCopy(place, buffer, n);
        return n;
    }
    if (count <= 0 || pos >= file.LogicalSize)
        return 0;
    const int64_t n = std::min(count, file.LogicalSize - pos);
    // The file's own bytes up to a cut, zeros past it, the held extents on top.
    const int64_t own = std::clamp<int64_t>(std::min(file.CutTo, file.InnerSize) - pos, 0, n);
    if (own > 0) {
        const TCopyPlace place(file, pos);
        if (!TakeFromCopy(place, handle, buffer, own)) {
            if (handle.Seek(pos, soBeginning) != pos || handle.Read(buffer, own) != own)
                return -1;
            if (forChange)
                KeepCopy(place, buffer, own);
        }
    }
    std::memset(buffer + own, 0, size_t(n - own));
    if (!file.MayHold(pos, pos + n))
        return n;
    auto it = file.Held.upper_bound(pos);
    if (it != file.Held.begin())
        --it;
    for (; it != file.Held.end() && it->first < pos + n; ++it) {
        const int64_t start = std::max(it->first, pos);
        const int64_t end = std::min(it->first + int64_t(it->second.size()), pos + n);
        if (start < end)
            std::memcpy(buffer + (start - pos), it->second.data() + (start - it->first), size_t(end - start));
    }
    return n;
}

int64_t TJournalledDiskIO::WriteAt(TGroup& group, TFileState& file, TOSFile& handle, int64_t pos,
                                   const uint8_t* data, int64_t count) {
    if (group.Depth == 0 && !file.Dirty && file.PendingCut < 0) {
        file.Unsynced = true;
        file.DropCopies();
        return handle.Seek(pos, soBeginning) == pos ? handle.Write(data, count) : -1;
    }
    if (count <= 0)
        return 0;
    MakeDirty(file, handle);
    const int64_t end = pos + count;
    if (reserveGrowth_ && PastTheOldEnd(file, pos, end)) {
        // Nothing durable is overwritten, so nothing is journalled or held: the
        // rollback cuts the file back to its old size.
        file.DropCopies();
        if (handle.Seek(pos, soBeginning) != pos || handle.Write(data, count) != count)
            return -1;
        file.InnerSize = std::max(file.InnerSize, end);
        file.LogicalSize = std::max(file.LogicalSize, end);
        file.Unsynced = true;
        return count;
    }
    // The extent that starts at or before pos and reaches it (a write in ascending
    // order grows it in place), else the first after; then those the write overlaps.
    auto first = file.FirstHeldAfter(pos);
    if (first != file.Held.begin() && std::prev(first)->first + int64_t(std::prev(first)->second.size()) >= pos)
        --first;
    auto last = first;
    while (last != file.Held.end() && last->first < end)
        ++last;
    if (first == last) {
        first = file.Held.try_emplace(first, pos, data, data + count); // it goes just before first
    } else if (std::next(first) == last && first->first <= pos) {
        // The common case: a write inside or at the end of one extent.
        auto& bytes = first->second;
        const size_t at = size_t(pos - first->first);
        const size_t overlap = std::min(bytes.size() - at, size_t(count));
        std::memcpy(bytes.data() + at, data, overlap);
        const size_t rest = size_t(count) - overlap;
        if (rest > 0 && bytes.size() >= kLongExtent && bytes.capacity() - bytes.size() < rest)
            // A long extent at its room's end is not moved into a larger room (a file
            // written from start to end, such as an index file, would be copied into
            // fresh memory at every doubling): the rest starts the next extent.
            first = file.Held.try_emplace(last, first->first + int64_t(bytes.size()), data + overlap, data + count);
        else
            bytes.insert(bytes.end(), data + overlap, data + count); // no zeros written first
        group.HeldBytes -= int64_t(overlap);
    } else if (first->first <= pos) {
        // A write that reaches into later extents: they join the first, which grows
        // in place (a new extent for every such write made filling a file quadratic).
        auto& bytes = first->second;
        const int64_t start = first->first;
        const auto lastJoined = std::prev(last);
        const int64_t stop = std::max(lastJoined->first + int64_t(lastJoined->second.size()), end);
        group.HeldBytes -= int64_t(bytes.size());
        bytes.resize(size_t(stop - start));
        for (auto it = std::next(first); it != last; ++it) {
            std::memcpy(bytes.data() + (it->first - start), it->second.data(), it->second.size());
            group.HeldBytes -= int64_t(it->second.size());
        }
        std::memcpy(bytes.data() + (pos - start), data, size_t(count));
        group.HeldBytes += int64_t(bytes.size()) - count;
        file.Held.erase(std::next(first), last);
    } else {
        const int64_t start = std::min(first->first, pos);
        const int64_t stop = std::max(std::prev(last)->first + int64_t(std::prev(last)->second.size()), end);
        std::pmr::vector<uint8_t> merged(size_t(stop - start), file.Held.get_allocator());
        for (auto it = first; it != last; ++it) {
            std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
            group.HeldBytes -= int64_t(it->second.size());
        }
        std::memcpy(merged.data() + (pos - start), data, size_t(count));
        group.HeldBytes += int64_t(merged.size()) - count;
        file.Held.erase(first, last);
        first = file.Held.emplace(start, std::move(merged)).first;
    }
    file.LastHeld = first;
    group.HeldBytes += count;
    file.MarkHeld(pos, end);
    file.LogicalSize = std::max(file.LogicalSize, end);
    if (group.HeldBytes > spillLimit_)
        Spill(group);
    return count;
}

// Whether pos..end lies past the file's size at the span's start, with no held
// extent and no pending cut that the file's own bytes there would have to obey.
bool TJournalledDiskIO::PastTheOldEnd(const TFileState& file, int64_t pos, int64_t end) {
    if (pos < std::max<int64_t>(file.OldSize, 0) || file.CutTo < file.InnerSize)
        return false;
    auto next = file.Held.lower_bound(end);
    return next == file.Held.begin() || std::prev(next)->first + int64_t(std::prev(next)->second.size()) <= pos;
}

bool TJournalledDiskIO::TruncateAt(TGroup& group, TFileState& file, TOSFile& handle, int64_t size) {
    if (group.Depth == 0 && !file.Dirty && file.PendingCut < 0) {
        file.Unsynced = true;
        file.DropCopies();
        return handle.Truncate(size);
    }
    if (reserveGrowth_ && size > (file.Dirty ? file.InnerSize : handle.Size())) {
        MakeDirty(file, handle);
        file.Unsynced = true;
        file.DropCopies();
        // A growth is no cut: unless one is held, the file's own bytes reach the new
        // end, so later writes past the old end still go straight to the file.
        const bool cutHeld = file.CutTo < file.InnerSize;
        if (!handle.Truncate(size))
            return false;
        file.InnerSize = size; // zeros past the old end; a held cut still hides what lies before
        if (!cutHeld)
            file.CutTo = INT64_MAX;
    }
    TruncateTo(file, handle, size);
    return true;
}

void TJournalledDiskIO::TruncateTo(TFileState& file, TOSFile& handle, int64_t size) {
    MakeDirty(file, handle);
    file.LastHeld = file.Held.end();
    auto it = file.Held.lower_bound(size);
    file.Held.erase(it, file.Held.end());
    if (!file.Held.empty()) {
        auto& [start, bytes] = *file.Held.rbegin();
        if (start + int64_t(bytes.size()) > size)
            bytes.resize(size_t(size - start));
    }
    file.CutTo = std::min(file.CutTo, size);
    file.LogicalSize = size;
}

// ---- going out ----

namespace {

// Originals are read in stretches of at most this many bytes: a cut of a large file
// never needs a buffer the size of the whole file.
constexpr int64_t kMaxOriginalStretch = int64_t(1) << 20;
// Ranges this close go in one read, the bytes between them read along: an update's
// records lie a few slots apart, and a read call costs more than that many bytes
// copied from the system's cache.
constexpr int64_t kOriginalGapBytes = int64_t(8) << 10;
// Held extents this close go out in one write (see ApplyHeld): at most one page of the
// system's cache between them is written that no extent changes.
constexpr int64_t kApplyGapBytes = int64_t(4) << 10;
// A cut that drops at least this many bytes past what the span writes goes after the
// commit point: the bytes stay in the file until the commit and need no copy in the
// journal (emptying a large table would copy the whole table into it).
constexpr int64_t kCutAfterCommitBytes = int64_t(256) << 10;
// A file keeps at most this many bytes of copies read for change, or the spill limit
// when more: the originals of what its records edited one by one hold until it spills.
constexpr size_t kMinCopyLimit = size_t(16) << 20;
// The copies' blocks: a few hundred records' read pages each.
constexpr size_t kCopyBlockBytes = size_t(1) << 20;

} // namespace

void TJournalledDiskIO::KeepCopy(const TCopyPlace& place, const uint8_t* bytes, int64_t count) {
    TFileState& file = place.File;
    // Bytes the span journalled already are kept too: the journal never asks for them
    // again, and looking them up cost more than the copy.
    if (file.CopiedBytes + size_t(count) > std::max(kMinCopyLimit, size_t(spillLimit_)))
        return;
    const auto before = place.Before();
    const bool samePlace = before != file.Copies.end() && before->first == place.Pos;
    if (samePlace && before->second.Length >= count)
        return;
    uint8_t* room = file.CopyRoom(size_t(count));
    std::memcpy(room, bytes, size_t(count));
    file.CopiedBytes += size_t(count);
    if (samePlace)
        before->second = TFileState::TCopy{count, room}; // the longer stays
    else
        file.Copies.emplace_hint(place.After, place.Pos, TFileState::TCopy{count, room});
}

bool TJournalledDiskIO::TakeFromCopy(const TCopyPlace& place, TOSFile& handle, uint8_t* buffer, int64_t count) {
    const auto copy = place.Before();
    const int64_t pos = place.Pos;
    if (copy == place.File.Copies.end() || copy->first + copy->second.Length < pos + count)
        return false;
    std::memcpy(buffer, copy->second.Bytes + (pos - copy->first), size_t(count));
#if defined(ZAM_ASSERTIONS)
    // The copy must be the file's bytes (a read that fails tells nothing either way).
    std::vector<uint8_t> onDisk(static_cast<size_t>(count));
    const bool read = handle.Seek(pos, soBeginning) == pos && handle.Read(onDisk.data(), count) == count;
    ZAM_ASSERT(!read || std::memcmp(onDisk.data(), buffer, onDisk.size()) == 0);
#else
    (void)handle;
#endif
    return true;
}

uint8_t* TJournalledDiskIO::TFileState::CopyRoom(size_t count) {
    // A block too short for the copy is passed over (only a copy longer than a block
    // meets one): a copy never spans two blocks.
    while (CopyBlock < CopyBlocks.size() && CopyBlocks[CopyBlock].Room - CopyBlockUsed < count) {
        ++CopyBlock;
        CopyBlockUsed = 0;
    }
    if (CopyBlock == CopyBlocks.size()) {
        const size_t room = std::max(kCopyBlockBytes, count);
        // Left unfilled: a block's bytes are written before they are read.
        CopyBlocks.push_back({std::make_unique_for_overwrite<uint8_t[]>(room), room});
        CopyBlockUsed = 0;
    }
    uint8_t* at = CopyBlocks[CopyBlock].Bytes.get() + CopyBlockUsed;
    CopyBlockUsed += count;
    return at;
}

void TJournalledDiskIO::JournalFromCopies(TGroup& group, TFileState& file, TOSFile& handle,
                                          std::vector<std::pair<int64_t, int64_t>>& ranges) {
    // The ranges ascend, and so do the copies: one walk forward through both finds each
    // range's copies. A search of the copies for every range (an update's records, each
    // one range and one copy) missed the processor's caches at nearly every step of a
    // map of many thousand copies.
    using TCopyIt = decltype(TFileState::Copies)::iterator;
    const TCopyIt none = file.Copies.end();
    TCopyIt next = file.Copies.begin(); // the first copy that starts past the position last asked for
    // The copy that holds position at (the last one that starts at or before it), or none.
    const auto holding = [&](int64_t at) {
        constexpr int kSteps = 8;
        int steps = 0;
        if (next != file.Copies.begin() && std::prev(next)->first > at)
            next = file.Copies.upper_bound(at); // asked out of order
        while (next != none && next->first <= at)
            if (++steps > kSteps)
                next = file.Copies.upper_bound(at);
            else
                ++next;
        if (next == file.Copies.begin() || std::prev(next)->first + std::prev(next)->second.Length <= at)
            return none;
        return std::prev(next);
    };
    std::vector<TCopyIt> found;
    std::erase_if(ranges, [&](const std::pair<int64_t, int64_t>& range) {
        const auto [from, to] = range;
        // Copies of one read size at fixed places seldom overlap; a miss only costs a read.
        found.clear();
        for (int64_t at = from; at < to;) {
            const TCopyIt copy = holding(at);
            if (copy == none)
                return false;
            found.push_back(copy);
            at = copy->first + copy->second.Length;
        }
        int64_t at = from;
        for (const TCopyIt copy : found) {
            const int64_t end = std::min(copy->first + copy->second.Length, to);
            const uint8_t* original = copy->second.Bytes + (at - copy->first);
#if defined(ZAM_ASSERTIONS)
            // The copy must be the file's bytes (a read that fails tells nothing either way).
            std::vector<uint8_t> onDisk(size_t(end - at));
            const bool read =
                handle.Seek(at, soBeginning) == at && handle.Read(onDisk.data(), end - at) == end - at;
            ZAM_ASSERT(!read || std::memcmp(onDisk.data(), original, onDisk.size()) == 0);
#else
            (void)handle;
#endif
            group.Journal->AddRegion(uint32_t(file.FileNo), at, original, end - at);
            NoteJournalled(file, at, end);
            at = end;
        }
        return true;
    });
}

void TJournalledDiskIO::NoteJournalled(TFileState& file, int64_t from, int64_t to) {
    // A spill notes its ranges in ascending order, mostly past all the span noted before:
    // such a range joins the last one or goes after it without a search (three searches
    // of a map of many thousand ranges, one for each record an update wrote, missed the
    // processor's caches at nearly every step).
    if (file.Journalled.empty() || file.Journalled.rbegin()->second < from) {
        file.Journalled.emplace_hint(file.Journalled.end(), from, to);
        return;
    }
    if (auto last = std::prev(file.Journalled.end()); last->second == from) {
        last->second = to;
        return;
    }
    // Merged with the neighbours so the map stays short.
    int64_t start = from, stop = to;
    auto prev = file.Journalled.upper_bound(from);
    if (prev != file.Journalled.begin() && std::prev(prev)->second == from) {
        start = std::prev(prev)->first;
        file.Journalled.erase(std::prev(prev));
    }
    auto after = file.Journalled.find(to);
    if (after != file.Journalled.end()) {
        stop = after->second;
        file.Journalled.erase(after);
    }
    file.Journalled.emplace_hint(file.Journalled.lower_bound(start), start, stop);
}

void TJournalledDiskIO::AddUnjournalled(const TFileState& file, int64_t from, int64_t to,
                                        std::vector<std::pair<int64_t, int64_t>>& ranges) {
    to = std::min(to, file.OldSize);
    while (from < to) {
        // Skip what the journal holds already, and what an earlier range takes.
        auto next = file.Journalled.upper_bound(from);
        if (next != file.Journalled.begin() && std::prev(next)->second > from) {
            from = std::prev(next)->second;
            continue;
        }
        if (!ranges.empty() && ranges.back().second > from) {
            from = ranges.back().second;
            continue;
        }
        const int64_t gapEnd =
            std::min(next == file.Journalled.end() ? to : std::min(to, next->first), from + kMaxOriginalStretch);
        if (!ranges.empty() && ranges.back().second == from && gapEnd - ranges.back().first <= kMaxOriginalStretch)
            ranges.back().second = gapEnd;
        else
            ranges.emplace_back(from, gapEnd);
        from = gapEnd;
    }
}

void TJournalledDiskIO::JournalOriginals(TGroup& group, TFileState& file, TOSFile& handle, bool committing) {
    TRollbackJournal& journal = OpenJournal(group);
    if (file.FileNo < 0)
        file.FileNo = journal.AddFile(file.Path, file.OldSize);
    // What the held data and a cut overwrite, by start: touching extents as one range,
    // as one extent would be. Only the cut's range may come out of order.
    std::vector<std::pair<int64_t, int64_t>> overwritten;
    // A cut made after the commit point journals only what the span writes over: the bytes
    // past its new size stay in the file until the span is committed.
    const int64_t cutEnd =
        committing && CutsAfterCommit(file) ? std::min(file.InnerSize, file.LogicalSize) : file.InnerSize;
    if (file.CutTo < cutEnd)
        overwritten.emplace_back(file.CutTo, cutEnd);
    for (const auto& [start, bytes] : file.Held) {
        const int64_t end = start + int64_t(bytes.size());
        if (!overwritten.empty() && overwritten.back().second == start)
            overwritten.back().second = end;
        else
            overwritten.emplace_back(start, end);
    }
    if (file.CutTo < cutEnd)
        std::sort(overwritten.begin(), overwritten.end());
    // The parts the journal lacks, ascending and apart.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& [from, to] : overwritten)
        AddUnjournalled(file, from, to, ranges);
    // Those the copies hold go from there; the rest are read back.
    if (!file.Copies.empty())
        JournalFromCopies(group, file, handle, ranges);
    // Left unfilled: every byte of it is read before it is used.
    std::unique_ptr<uint8_t[]> stretch;
    size_t room = 0;
    for (size_t first = 0; first < ranges.size();) {
        // Close ranges are read at once, up to a stretch's limit.
        size_t last = first + 1;
        while (last < ranges.size() && ranges[last].first - ranges[last - 1].second <= kOriginalGapBytes &&
               ranges[last].second - ranges[first].first <= kMaxOriginalStretch)
            ++last;
        const int64_t at = ranges[first].first;
        const int64_t count = ranges[last - 1].second - at;
        if (size_t(count) > room) {
            room = std::max(size_t(count), std::min(room * 2, size_t(kMaxOriginalStretch)));
            stretch = std::make_unique_for_overwrite<uint8_t[]>(room);
        }
        if (handle.Seek(at, soBeginning) != at || handle.Read(stretch.get(), count) != count)
            FailFile("Cannot read the original content of", file.Path);
        for (size_t k = first; k < last; ++k) {
            const auto [begin, end] = ranges[k];
            group.Journal->AddRegion(uint32_t(file.FileNo), begin, stretch.get() + (begin - at), end - begin);
            NoteJournalled(file, begin, end);
        }
        first = last;
    }
}

void TJournalledDiskIO::ApplyHeld(TFileState& file, TOSFile& handle, bool committing) {
    // First: an apply that fails part way leaves bytes no copy tells.
    file.DropCopies();
    // As JournalOriginals decided, before the sizes below move.
    const bool cutAfterCommit = committing && CutsAfterCommit(file);
    if (cutAfterCommit) {
        // The bytes the cut hid up to the new size read as zeros: they are written so.
        ZeroFill(file, handle, file.CutTo, std::min(file.InnerSize, file.LogicalSize));
    } else if (file.CutTo < file.InnerSize) {
        if (!handle.Truncate(file.CutTo))
            FailFile("Cannot cut", file.Path);
        file.InnerSize = file.CutTo;
    }
    // Left unfilled: every byte of it is read or copied before it is written.
    std::unique_ptr<uint8_t[]> span;
    size_t room = 0;
    for (auto it = file.Held.begin(); it != file.Held.end();) {
        // Extents close together inside the file go out in one write, the bytes between
        // them read first and written back unchanged: one read and one write cost less
        // than a write call for each of an update's records. No original of those bytes
        // is needed, as a torn write leaves them as they were.
        const int64_t start = it->first;
        int64_t end = start + int64_t(it->second.size());
        auto last = std::next(it);
        bool gaps = false;
        while (last != file.Held.end() && last->first - end <= kApplyGapBytes &&
               last->first + int64_t(last->second.size()) - start <= kMaxOriginalStretch &&
               last->first + int64_t(last->second.size()) <= file.InnerSize) {
            gaps = gaps || last->first > end;
            end = last->first + int64_t(last->second.size());
            ++last;
        }
        const uint8_t* data = it->second.data();
        if (last != std::next(it)) {
            if (size_t(end - start) > room) {
                room = std::max(size_t(end - start), std::min(room * 2, size_t(kMaxOriginalStretch)));
                span = std::make_unique_for_overwrite<uint8_t[]>(room);
            }
            if (gaps && (handle.Seek(start, soBeginning) != start || handle.Read(span.get(), end - start) != end - start))
                FailFile("Cannot read", file.Path);
            for (auto held = it; held != last; ++held)
                std::memcpy(span.get() + (held->first - start), held->second.data(), held->second.size());
            data = span.get();
        }
        const int64_t count = end - start;
        if (handle.Seek(start, soBeginning) != start || handle.Write(data, count) != count)
            FailFile("Cannot write", file.Path);
        file.InnerSize = std::max(file.InnerSize, end);
        it = last;
    }
    if (cutAfterCommit)
        file.PendingCut = file.LogicalSize; // below the file's size: CutsAfterCommit asks that much
    else if (file.InnerSize != file.LogicalSize && !handle.Truncate(file.LogicalSize))
        FailFile("Cannot set the size of", file.Path);
    file.DropHeld();
    file.Dirty = false;
    file.Unsynced = true;
}

TRollbackJournal& TJournalledDiskIO::OpenJournal(TGroup& group) {
    if (group.Journal && group.Journal->Committed())
        throw Exception("Cannot write to the files of \"" + group.JournalPath +
                        "\": a committed change waits to be completed when they are opened again.");
    if (!group.Journal)
        group.Journal = std::make_unique<TRollbackJournal>(inner_, group.JournalPath, mode_,
                                                           group.JournalEntryDurable, std::move(group.JournalBuffer));
    return *group.Journal;
}

void TJournalledDiskIO::HardenJournal(TGroup& group) {
    group.Journal->Harden();
    group.JournalEntryDurable = group.Journal->EntryDurable();
}

void TJournalledDiskIO::Spill(TGroup& group, bool committing) {
    for (auto& [path, file] : group.Files)
        if (file->Dirty)
            JournalOriginals(group, *file, *file->Writers.front(), committing);
    if (group.Journal)
        HardenJournal(group);
    for (auto& [path, file] : group.Files)
        if (file->Dirty)
            ApplyHeld(*file, *file->Writers.front(), committing);
    group.HeldBytes = 0;
}

// ---- commit and rollback ----

void TJournalledDiskIO::CommitGroup(TGroup& group) {
    if (group.Abandoned)
        throw Exception("Cannot commit to \"" + group.JournalPath +
                        "\": an earlier write failed; the files return to their last commit when closed.");
    Spill(group, true);
    if (!group.Journal)
        return;
    bool entries = false;
    for (auto& [path, file] : group.Files) {
        // A file deleted in the span needs no sync: until the commit, it comes back.
        if (file->Unsynced && !file->Deleted && mode_ != TSyncMode::Off && !file->Writers.empty() &&
            !file->Writers.front()->Flush())
            FailFile("Cannot sync", path);
        file->Unsynced = false;
        entries = entries || (file->InSpan && file->OldSize < 0) || file->Deleted;
    }
    for (auto& [path, file] : group.Files)
        if (file->Deleted) {
            ReleaseOwn(*file);
            if (!inner_->Delete(path) && inner_->FileExists(path))
                FailFile("Cannot delete", path);
        }
    // Files the span made must not vanish, nor files it deleted come back, once the
    // journal that would undo them is committed.
    if (entries && mode_ == TSyncMode::Full && !inner_->SyncDirectory(HostFolderOf(group.JournalPath)))
        FailFile("Cannot sync the folder of", group.JournalPath);
    if (std::any_of(group.Files.begin(), group.Files.end(), [](const auto& f) { return f.second->PendingCut >= 0; }))
        CommitWithCuts(group);
    else
        group.Journal->Invalidate(); // the commit: the header is zeroed; the file stays for the next span
    group.DropJournal();
    for (auto it = group.Files.begin(); it != group.Files.end();) {
        TFileState& file = *it->second;
        file.InSpan = false;
        file.FileNo = -1;
        file.Journalled.clear();
        if (file.Deleted && file.Views == 0)
            it = group.Files.erase(it);
        else
            ++it;
    }
}

bool TJournalledDiskIO::CutsAfterCommit(const TFileState& file) {
    return !file.Deleted && file.CutTo < file.InnerSize &&
           file.InnerSize - std::max(file.CutTo, file.LogicalSize) >= kCutAfterCommitBytes;
}

void TJournalledDiskIO::ZeroFill(TFileState& file, TOSFile& handle, int64_t from, int64_t to) {
    const std::vector<uint8_t> zeros(size_t(std::clamp<int64_t>(to - from, 0, kMaxOriginalStretch)), 0);
    for (int64_t at = from; at < to; at += int64_t(zeros.size())) {
        const int64_t count = std::min(to - at, int64_t(zeros.size()));
        if (handle.Seek(at, soBeginning) != at || handle.Write(zeros.data(), count) != count)
            FailFile("Cannot write", file.Path);
    }
}

void TJournalledDiskIO::CommitWithCuts(TGroup& group) {
    // The commit point: every write is in the files and synced, and the journal notes the
    // cuts. From here a failure leaves a journal that completes them at the next open.
    for (auto& [path, file] : group.Files)
        if (file->PendingCut >= 0)
            group.Journal->AddCut(uint32_t(file->FileNo), file->PendingCut);
    group.Journal->MarkCommitted();
    std::string failure;
    for (auto& [path, file] : group.Files) {
        if (file->PendingCut < 0)
            continue;
        TOSFile& handle = *file->Writers.front();
        if (!handle.Truncate(file->PendingCut) || (mode_ != TSyncMode::Off && !handle.Flush())) {
            failure = FileError("Cannot cut", path);
            continue; // its reads keep to the cut's size meanwhile
        }
        file->PendingCut = -1;
    }
    if (failure.empty()) {
        try {
            group.Journal->Invalidate();
            return;
        } catch (const Exception& e) {
            failure = e.what();
        }
        // The journal may not stay: a later span that only grows the files would leave it,
        // and the next open would cut them again. Gone, it commits just as well.
        try {
            group.Journal->Finish();
            return;
        } catch (const Exception& e) {
            failure += std::string(" ") + e.what();
        }
    }
    // Not rolled back: the files are committed and wait for what is left, which the
    // journal completes when the files are opened again. Until then nothing more may
    // be written to them (the journal takes no more records).
    group.Abandoned = true;
    throw Exception(failure + " The change is saved; it is completed when the files are opened again.");
}

void TJournalledDiskIO::ReleaseOwn(TFileState& file) {
    if (!file.Own)
        return;
    file.Writers.erase(std::find(file.Writers.begin(), file.Writers.end(), file.Own.get()));
    file.Own.reset();
}

void TJournalledDiskIO::RollbackGroup(TGroup& group) {
    // Bytes that went past the old end of a file the journal does not note yet.
    for (auto& [path, file] : group.Files)
        if (reserveGrowth_ && file->InSpan && file->FileNo < 0 && file->OldSize >= 0 && !file->Writers.empty() &&
            file->Writers.front()->Size() > file->OldSize)
            file->Writers.front()->Truncate(file->OldSize);
    for (auto& [path, file] : group.Files) {
        file->Deleted = false;
        ReleaseOwn(*file);
        file->DropCopies();
        file->DropHeld();
        file->Dirty = false;
        file->InSpan = false;
        file->FileNo = -1;
        file->Journalled.clear();
        file->Unsynced = false;
        file->PendingCut = -1;
    }
    group.HeldBytes = 0;
    if (group.Journal) {
        group.DropJournal(); // closes it; the file stays for the rollback
        group.JournalEntryDurable = false;
        RollBackJournal(*inner_, group.JournalPath, mode_);
    }
    group.Abandoned = false;
}

void TJournalledDiskIO::Begin(const std::string& journalPath) {
    std::lock_guard lock(mutex_);
    ++GroupOf(journalPath).Depth;
}

void TJournalledDiskIO::End(const std::string& journalPath) {
    std::lock_guard lock(mutex_);
    TGroup& group = GroupOf(journalPath);
    group.Depth = std::max(group.Depth - 1, 0);
}

void TJournalledDiskIO::CommitOutsideSpans(const std::string& journalPath) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(journalPath);
    if (it != groups_.end() && it->second->Depth == 0)
        CommitGroup(*it->second);
}

void TJournalledDiskIO::Commit(const std::string& journalPath) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(journalPath);
    if (it != groups_.end())
        CommitGroup(*it->second);
}

void TJournalledDiskIO::SpillHeld(const std::string& journalPath) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(journalPath);
    if (it == groups_.end() || it->second->Abandoned)
        return;
    try {
        Spill(*it->second);
    } catch (const std::exception&) {
        // Part of the held data may have gone out: only a rollback is safe now.
        it->second->Abandoned = true;
        throw;
    }
}

void TJournalledDiskIO::MakeRoom(const std::string& journalPath) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(journalPath);
    // A little held data (a bulk load's headers) goes at once, as before: gathering pays
    // only for many scattered writes, and a spill leaves the files clean for their sync.
    // More waits until the limit (WriteAt spills then): the more is held, the closer
    // together its extents lie in a large file, and the fewer calls their originals and
    // their writes take.
    constexpr int64_t kWorthGathering = int64_t(1) << 20;
    if (it != groups_.end() && it->second->HeldBytes < kWorthGathering)
        SpillHeld(journalPath);
}

void TJournalledDiskIO::CommitAll() {
    std::lock_guard lock(mutex_);
    for (auto& [path, group] : groups_)
        CommitGroup(*group);
}

void TJournalledDiskIO::Rollback(const std::string& journalPath) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(journalPath);
    if (it != groups_.end())
        RollbackGroup(*it->second);
}

void TJournalledDiskIO::Abandon(const std::string& journalPath) {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(journalPath);
    if (it != groups_.end())
        it->second->Abandoned = true;
}

// ---- whole files ----

bool TJournalledDiskIO::Delete(const std::string& path) {
    const std::string journalPath = journalOf_(path);
    if (!journalPath.empty()) {
        std::lock_guard lock(mutex_);
        TGroup& group = GroupOf(journalPath);
        RecoverOnce(group, false);
        if (group.Depth > 0)
            return DeleteInSpan(group, path);
        CommitBeforeMoving(path);
        // Deletions keep their order on the disk.
        return inner_->Delete(path) && (mode_ != TSyncMode::Full || inner_->SyncDirectory(HostFolderOf(path)));
    }
    return inner_->Delete(path);
}

void TJournalledDiskIO::SyncFolderOf(const std::string& journalPath) {
    if (mode_ == TSyncMode::Full && !inner_->SyncDirectory(HostFolderOf(journalPath)))
        FailFile("Cannot sync the folder of", journalPath);
}

bool TJournalledDiskIO::DeleteTogether(const std::vector<std::string>& paths) {
    if (paths.empty())
        return true;
    std::lock_guard lock(mutex_);
    for (const std::string& path : paths)
        CommitBeforeMoving(path);
    const std::string journalPath = journalOf_(paths.front());
    if (journalPath.empty()) {
        for (const std::string& path : paths)
            if (!inner_->Delete(path))
                return false;
        return true;
    }
    TRollbackJournal journal(inner_, journalPath, mode_);
    for (const std::string& path : paths)
        journal.AddDelete(path);
    journal.Harden();
    if (!inner_->Delete(paths.front())) {
        const int error = errno;
        journal.Finish();
        errno = error;
        return false;
    }
    SyncFolderOf(journalPath); // no later deletion may outlast a power loss without the first
    for (size_t k = 1; k < paths.size(); ++k)
        if (!inner_->Delete(paths[k]) && inner_->FileExists(paths[k]))
            FailFile("Cannot delete", paths[k]);
    SyncFolderOf(journalPath);
    journal.Finish();
    return true;
}

// The file is emptied through the journal and deleted by the commit, so that a
// rollback brings it back whole. A file still open is deleted at once, as before.
bool TJournalledDiskIO::DeleteInSpan(TGroup& group, const std::string& path) {
    auto& state = group.Files[path];
    if (!state) {
        state = std::make_unique<TFileState>();
        state->Path = path;
    }
    state->DropCopies();
    if (state->Deleted || !inner_->FileExists(path)) {
        errno = ENOENT;
        return false;
    }
    if (state->Views > 0) {
        CommitGroup(group);
        return inner_->Delete(path);
    }
    if (!state->Own) { // a file made again in the span still has it
        auto handle = inner_->Open(path, kOpenWriteShared);
        if (!handle)
            return false;
        state->Own = std::move(handle);
        state->Writers.push_back(state->Own.get());
    }
    TruncateTo(*state, *state->Own, 0);
    state->Deleted = true;
    return true;
}

// A hot journal is rolled back first: a file an interrupted span made is not there.
bool TJournalledDiskIO::FileExists(const std::string& path) {
    const std::string journalPath = journalOf_(path);
    if (!journalPath.empty()) {
        std::lock_guard lock(mutex_);
        TGroup& group = GroupOf(journalPath);
        try {
            RecoverOnce(group, true);
        } catch (const std::exception&) {
            // Told when a file of the group opens.
        }
        auto file = group.Files.find(path);
        if (file != group.Files.end() && file->second->Deleted)
            return false;
    }
    return inner_->FileExists(path);
}

bool TJournalledDiskIO::Rename(const std::string& oldPath, const std::string& newPath) {
    std::lock_guard lock(mutex_);
    CommitBeforeMoving(oldPath);
    CommitBeforeMoving(newPath);
    return inner_->Rename(oldPath, newPath);
}

bool TJournalledDiskIO::RenameTogether(const std::vector<std::pair<std::string, std::string>>& moves) {
    if (moves.empty())
        return true;
    std::lock_guard lock(mutex_);
    for (const auto& [from, to] : moves) {
        CommitBeforeMoving(from);
        CommitBeforeMoving(to);
    }
    const std::string journalPath = journalOf_(moves.front().second);
    if (journalPath.empty()) {
        for (const auto& [from, to] : moves)
            if (!inner_->Rename(from, to))
                return false;
        return true;
    }
    TRollbackJournal journal(inner_, journalPath, mode_);
    for (const auto& [from, to] : moves)
        journal.AddMove(from, to);
    journal.Harden();
    for (size_t made = 0; made < moves.size(); ++made) {
        if (inner_->Rename(moves[made].first, moves[made].second))
            continue;
        const int error = errno;
        while (made > 0 && inner_->Rename(moves[made - 1].second, moves[made - 1].first))
            --made;
        if (made == 0 && (mode_ != TSyncMode::Full || inner_->SyncDirectory(HostFolderOf(journalPath))))
            journal.Finish();
        errno = error;
        return false;
    }
    SyncFolderOf(journalPath);
    journal.Finish();
    return true;
}

bool TJournalledDiskIO::Replace(const std::string& oldPath, const std::string& newPath) {
    std::lock_guard lock(mutex_);
    CommitBeforeMoving(oldPath);
    CommitBeforeMoving(newPath);
    return inner_->Replace(oldPath, newPath);
}

void TJournalledDiskIO::CommitBeforeMoving(const std::string& path) {
    const std::string journalPath = journalOf_(path);
    if (journalPath.empty())
        return;
    TGroup& group = GroupOf(journalPath);
    RecoverOnce(group, false);
    CommitGroup(group);
    auto it = group.Files.find(path);
    if (it == group.Files.end())
        return;
    it->second->DropCopies(); // the name is about to stand for other bytes, or for none
    if (it->second->Views == 0)
        group.Files.erase(it);
}

} // namespace zam
