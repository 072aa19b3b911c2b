/*
 * Wraps another TDiskIO so that tests can make disk calls fail, fall short, run out of space or
 * lose power. Each operation asks Check first, which answers from the power state, the planned
 * faults and the hook, in that order; calls that pass go on to the inner object. After
 * RecordForPowerLoss, the code also keeps a model of what would survive a crash: names_ and
 * contents_ hold the durable state, pending_ the changes not yet flushed or synced, in order.
 * Flush and SyncDirectory move changes from pending_ into the durable state. Restart then rebuilds
 * the real files from that state plus the pending changes a choice function keeps. The state is
 * shared by the open files and guarded by mutex_.
 */
#include "tests/support/FaultDiskIO.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zam {

namespace {

const std::string kNoPath;

// The whole content of an open file, read without moving its position.
std::vector<uint8_t> ContentOf(TOSFile& file) {
    const int64_t position = file.Seek(0, soCurrent);
    // A failed Size or Read, reported as a negative number, counts as no bytes, so the result
    // holds just what was really read.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)));
    file.Seek(0, soBeginning);
    const int64_t n = file.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    file.Seek(position, soBeginning);
    return bytes;
}

// Read beside the seam on purpose: the engine may hold the file exclusively.
std::vector<uint8_t> ContentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Brings a directory name to the form FolderOf returns, so the two can be compared as text:
// "/a/b//" becomes "/a/b", "/" stays, and an empty name becomes ".".
std::string Folder(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.empty() ? "." : path;
}

// "a/b/c" gives "a/b", "/x" gives "/", and a bare "x" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// An open file whose every call first asks the injector.
class TFaultInjectingFile final : public TOSFile {
public:
    // The file keeps a reference to the injector, which must therefore outlive it: even the
    // destructor calls back into it.
    TFaultInjectingFile(TFaultInjectingDiskIO& io, std::unique_ptr<TOSFile> inner, std::string path)
        : io_(io), inner_(std::move(inner)), path_(std::move(path)) {}
    ~TFaultInjectingFile() override { io_.ReleaseLocks(this); }
    TFaultInjectingFile(const TFaultInjectingFile&) = delete;
    TFaultInjectingFile& operator=(const TFaultInjectingFile&) = delete;

    int64_t Read(void* buffer, int64_t count) override {
        // The position is asked of the inner file directly, so it is neither counted as a Seek nor
        // open to a Seek fault.
        auto verdict = io_.Check({TDiskOp::Read, path_, kNoPath, inner_->Seek(0, soCurrent), nullptr, count});
        if (verdict && verdict->Fail)
            return -1;
        // A short read asks the inner file for fewer bytes, so its position moves on only by what
        // the caller receives.
        if (verdict && verdict->Count >= 0)
            count = std::min(count, verdict->Count);
        return inner_->Read(buffer, count);
    }

    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t position = inner_->Seek(0, soCurrent);
        auto verdict = io_.Check({TDiskOp::Write, path_, kNoPath, position, buffer, count});
        if (verdict && verdict->Fail)
            return -1;
        const void* data = buffer;
        int64_t n = count;
        // The hook may swap the bytes; a Count limit and the space budget then apply to the
        // swapped data, not to the caller's.
        if (verdict && verdict->Replacement) {
            data = verdict->Replacement->data();
            n = static_cast<int64_t>(verdict->Replacement->size());
        }
        if (verdict && verdict->Count >= 0)
            n = std::min(n, verdict->Count);
        // Only growth past the present end uses up the budget, so the size must be taken before
        // the write.
        n = io_.AdmitGrowth(position, n, inner_->Size());
        // When nothing at all may be written, the caller gets a full-disk error rather than a
        // count of zero. A request for zero bytes still goes through.
        if (n <= 0 && count > 0) {
            errno = ENOSPC;
            return -1;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Must come before the real write: on the first change of a file NoteContent reads its
        // present content as the durable one, and that must not include the new bytes.
        io_.NoteContent({TPendingChange::Write, path_, {}, {}, position, {bytes, bytes + n}}, *inner_);
        const int64_t written = inner_->Write(data, n);
        // Swapped data may differ in length from the request. Once all bytes passed on are
        // written, the caller sees its own count and does not notice the swap.
        return verdict && verdict->Replacement && written == n ? count : written;
    }

    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        auto verdict = io_.Check({TDiskOp::Seek, path_, kNoPath, offset});
        return verdict && verdict->Fail ? -1 : inner_->Seek(offset, origin);
    }

    int64_t Size() override {
        auto verdict = io_.Check({TDiskOp::Size, path_, kNoPath});
        return verdict && verdict->Fail ? -1 : inner_->Size();
    }

    bool Truncate(int64_t size) override {
        auto verdict = io_.Check({TDiskOp::Truncate, path_, kNoPath, size});
        if (verdict && verdict->Fail)
            return false;
        const int64_t current = inner_->Size();
        // Growing by Truncate is all or nothing, unlike a write, which may be cut to what fits.
        // Shrinking costs nothing and gives nothing back to the budget.
        if (size > current && io_.AdmitGrowth(current, size - current, current, true) == 0) {
            errno = ENOSPC;
            return false;
        }
        // Noted before the inner call for the same reason as in Write: the old content may still
        // have to be read.
        io_.NoteContent({TPendingChange::Truncate, path_, {}, {}, size, {}}, *inner_);
        return inner_->Truncate(size);
    }

    bool Flush() override {
        auto verdict = io_.Check({TDiskOp::Flush, path_, kNoPath});
        if ((verdict && verdict->Fail) || !inner_->Flush())
            return false;
        // Reached only after the real flush succeeded; after a failed one the changes stay pending
        // and can still be lost in Restart.
        io_.NoteFlush(*inner_);
        return true;
    }

    std::optional<TFileIdentity> Identity() override {
        auto verdict = io_.Check({TDiskOp::Identity, path_, kNoPath});
        return verdict && verdict->Fail ? std::nullopt : inner_->Identity();
    }

    bool TryLock() override {
        auto verdict = io_.Check({TDiskOp::Lock, path_, kNoPath});
        // The order matters: an injected failure leaves no entry in locks_, and the inner lock is
        // tried only when no other open file here holds this one.
        return !(verdict && verdict->Fail) && io_.TakeLock(*inner_, this) && inner_->TryLock();
    }

private:
    TFaultInjectingDiskIO& io_;
    std::unique_ptr<TOSFile> inner_;
    std::string path_;
};

} // namespace

TFaultInjectingDiskIO::TFaultInjectingDiskIO(std::shared_ptr<TDiskIO> inner) : inner_(std::move(inner)) {}

void TFaultInjectingDiskIO::AddFault(const TDiskFault& fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back({fault});
}

void TFaultInjectingDiskIO::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void TFaultInjectingDiskIO::SetHook(TDiskHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void TFaultInjectingDiskIO::SetSpaceBudget(int64_t bytes) {
    std::lock_guard lock(mutex_);
    budget_ = bytes;
}

int TFaultInjectingDiskIO::Calls(TDiskOp op) const {
    std::lock_guard lock(mutex_);
    return calls_[static_cast<size_t>(op)];
}

int TFaultInjectingDiskIO::FaultsFired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

// Finds the first planned fault that applies to the call. The caller holds mutex_, since the
// counters of the faults change here.
std::optional<TDiskVerdict> TFaultInjectingDiskIO::Planned(const TDiskCall& call) {
    for (TPlannedFault& planned : faults_) {
        const TDiskFault& fault = planned.Fault;
        // PathPart is matched anywhere in the path. For calls with two paths, only the first one
        // is looked at.
        if (fault.Op != call.Op || call.Path.find(fault.PathPart) == std::string::npos)
            continue;
        // Seen counts matching calls, fired or not. With SkipCalls 2 and Times 1, the first two
        // matching calls pass, the third fails, and later ones pass again.
        if (planned.Seen++ < fault.SkipCalls)
            continue;
        // A negative Times means the fault never wears out. A used-up fault is passed over, so a
        // later one in the list can still apply.
        if (fault.Times >= 0 && planned.Fired >= fault.Times)
            continue;
        ++planned.Fired;
        ++fired_;
        const bool transfer = call.Op == TDiskOp::Read || call.Op == TDiskOp::Write;
        TDiskVerdict verdict;
        verdict.Errno = fault.Errno;
        // Only reads and writes can fall short. With ShortCount 0 or more they go on with that
        // limit; a negative ShortCount, or another kind of operation, makes the call fail
        // outright.
        verdict.Fail = !transfer || fault.ShortCount < 0;
        verdict.Count = transfer ? fault.ShortCount : -1;
        return verdict;
    }
    return std::nullopt;
}

// Counts the call before deciding, so Calls includes refused ones. The hook runs with mutex_ held,
// and only when neither the power cut nor a planned fault has given a verdict.
std::optional<TDiskVerdict> TFaultInjectingDiskIO::Check(const TDiskCall& call) {
    std::lock_guard lock(mutex_);
    ++calls_[static_cast<size_t>(call.Op)];
    std::optional<TDiskVerdict> verdict;
    // Once power is cut, each checked call fails with EIO. With changesLeft_ at 2, the first write
    // or truncate brings it to 1 and the second to 0, which sets powerCut_ for the call after it.
    if (powerCut_)
        verdict = Failure(EIO);
    else if (changesLeft_ > 0 && (call.Op == TDiskOp::Write || call.Op == TDiskOp::Truncate))
        powerCut_ = --changesLeft_ == 0; // this change passes, the next call meets a dead machine
    if (!verdict)
        verdict = Planned(call);
    if (!verdict && hook_)
        verdict = hook_(call);
    // errno is set last, so that nothing done while finding the verdict can overwrite what the
    // caller will read.
    if (verdict && verdict->Fail)
        errno = verdict->Errno;
    return verdict;
}

// For operations that either happen or not: a verdict without Fail lets them through, and its
// Count plays no part.
bool TFaultInjectingDiskIO::Refused(TDiskOp op, const std::string& path, const std::string& newPath) {
    auto verdict = Check({op, path, newPath});
    return verdict && verdict->Fail;
}

// Returns how many of count bytes may be written at offset in a file of the given size, and
// charges the growth to the budget. With whole set, growth that does not fit is refused and
// charges nothing.
int64_t TFaultInjectingDiskIO::AdmitGrowth(int64_t offset, int64_t count, int64_t size, bool whole) {
    std::lock_guard lock(mutex_);
    const int64_t growth = std::max<int64_t>(0, offset + count - size);
    // A negative budget means no limit, and overwriting existing bytes is free.
    if (budget_ < 0 || growth == 0)
        return count;
    if (whole && growth > budget_)
        return 0;
    // Writing 20 bytes at offset 90 of a 100-byte file grows it by 10. With a budget of 4, 20 -
    // (10 - 4) = 14 bytes are admitted and the budget drops to 0.
    const int64_t admitted = growth <= budget_ ? count : count - (growth - budget_);
    budget_ -= std::min(growth, budget_);
    return std::max<int64_t>(admitted, 0);
}

// Locks are kept by device and inode, so two open files conflict even when opened under different
// paths. The same holder may ask again and succeeds.
bool TFaultInjectingDiskIO::TakeLock(TOSFile& file, const void* holder) {
    std::lock_guard lock(mutex_);
    auto id = file.Identity();
    if (!id)
        return false;
    const auto [it, taken] = locks_.try_emplace(TKey{id->Device, id->Inode}, holder);
    if (!taken && it->second != holder) {
        errno = EWOULDBLOCK;
        return false;
    }
    return true;
}

void TFaultInjectingDiskIO::ReleaseLocks(const void* holder) {
    std::lock_guard lock(mutex_);
    std::erase_if(locks_, [holder](const auto& entry) { return entry.second == holder; });
}

// ---------------------------------------------------------------- power loss

void TFaultInjectingDiskIO::RecordForPowerLoss() {
    std::lock_guard lock(mutex_);
    recording_ = true;
}

std::vector<TPendingChange> TFaultInjectingDiskIO::PendingChanges() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void TFaultInjectingDiskIO::CutPower() {
    std::lock_guard lock(mutex_);
    powerCut_ = true;
}

// Zero cuts the power at once, a positive number lets that many writes and truncates begin, and a
// negative one never triggers. Power already cut stays cut.
void TFaultInjectingDiskIO::CutPowerAfter(int64_t changes) {
    std::lock_guard lock(mutex_);
    changesLeft_ = changes;
    powerCut_ = powerCut_ || changes == 0;
}

bool TFaultInjectingDiskIO::PowerIsCut() const {
    std::lock_guard lock(mutex_);
    return powerCut_;
}

// The returned function keeps a reference to random, so the generator must outlive it. The same
// seed and the same changes give the same choices.
TPowerLossChoice RandomPowerLoss(std::mt19937& random, bool entriesSurvive) {
    return [&random, entriesSurvive](const TPendingChange& change, size_t) -> int64_t {
        const bool content = change.Kind == TPendingChange::Write || change.Kind == TPendingChange::Truncate;
        // With entriesSurvive, creates, renames and deletes are all kept, and only file content is
        // at risk.
        if (!content && entriesSurvive)
            return kKeepAll;
        if (random() % 2 == 0)
            return kDropAll;
        constexpr size_t kSector = 512;
        const size_t length = change.Data.size();
        // A torn write keeps a whole number of sectors from its start, never the full write: for
        // 1300 bytes, 1300 / 512 = 2, so 0 or 512 bytes survive.
        if (change.Kind == TPendingChange::Write && length > kSector && random() % 3 == 0)
            return static_cast<int64_t>(random() % (length / kSector) * kSector);
        return kKeepAll;
    };
}

// Stores the durable state of a path the first time it is met, also when nothing is there. Callers
// hold mutex_ and must call this before the operation changes the path, or the old state is lost.
void TFaultInjectingDiskIO::KnowEntry(const std::string& path) {
    if (!recording_ || names_.count(path))
        return;
    auto id = inner_->Identity(path);
    if (!id) {
        names_[path] = std::nullopt;
        return;
    }
    const TKey key{id->Device, id->Inode};
    names_[path] = key;
    if (!contents_.count(key))
        contents_[key] = ContentOf(path);
}

void TFaultInjectingDiskIO::NoteEntry(TPendingChange change) {
    if (!recording_)
        return;
    // A file just created starts with empty durable content, so its data is lost unless written
    // changes are kept or flushed. Content already known is left alone.
    contents_.try_emplace(TKey{change.File.Device, change.File.Inode});
    pending_.push_back(std::move(change));
}

// A file system may give a deleted file's inode number to a new file. The old content then moves
// to a key with an all-ones device number, because a dropped delete must still bring the old file
// back.
void TFaultInjectingDiskIO::Retire(const TKey& key) {
    auto found = contents_.find(key);
    if (found == contents_.end())
        return;
    const TKey retired{~uint64_t(0), ++retired_};
    contents_[retired] = std::move(found->second);
    contents_.erase(key);
    // Names and pending changes that meant the old file must follow it to the new key, or Restart
    // would mix it up with the new file.
    for (auto& [path, named] : names_)
        if (named == key)
            named = retired;
    for (TPendingChange& change : pending_)
        if (TKey{change.File.Device, change.File.Inode} == key)
            change.File = {retired.first, retired.second};
}

// Records a write or truncate that is about to happen. It takes mutex_ itself, and Open calls it
// with mutex_ already held, so the mutex must allow the same thread to lock it twice.
void TFaultInjectingDiskIO::NoteContent(TPendingChange change, TOSFile& file) {
    std::lock_guard lock(mutex_);
    if (!recording_)
        return;
    auto id = file.Identity();
    if (!id)
        return;
    const TKey key{id->Device, id->Inode};
    if (!contents_.count(key))
        contents_[key] = ContentOf(file);
    names_.try_emplace(change.Path, key); // a file opened before the recording began
    change.File = *id;
    pending_.push_back(std::move(change));
}

void TFaultInjectingDiskIO::NoteFlush(TOSFile& file) {
    std::lock_guard lock(mutex_);
    auto id = file.Identity();
    if (!recording_ || !id)
        return;
    // The whole present content becomes durable, which makes this file's pending writes and
    // truncates obsolete. Its creates and renames stay pending: they settle only through
    // SyncDirectory.
    contents_[TKey{id->Device, id->Inode}] = ContentOf(file);
    std::erase_if(pending_, [&](const TPendingChange& change) {
        return change.File == *id && (change.Kind == TPendingChange::Write || change.Kind == TPendingChange::Truncate);
    });
}

// Replays the kept changes over the durable state in the order they were made, then writes the
// result to disk. Without a choice function, each pending change is dropped.
void TFaultInjectingDiskIO::Restart(const TPowerLossChoice& choose) {
    std::lock_guard lock(mutex_);
    auto names = names_;
    auto contents = contents_;
    for (size_t i = 0; i < pending_.size(); ++i) {
        const TPendingChange& change = pending_[i];
        const int64_t kept = choose ? choose(change, i) : kDropAll;
        if (kept == kDropAll)
            continue;
        const TKey key{change.File.Device, change.File.Inode};
        std::vector<uint8_t>& content = contents[key];
        switch (change.Kind) {
        case TPendingChange::Write: {
            // A negative value here keeps the whole write, otherwise just the first kept bytes.
            // Keeping 15 of 20 bytes at offset 90 of a 100-byte file gives end 105, so the content
            // grows to 105.
            const size_t n = kept < 0 ? change.Data.size() : std::min(change.Data.size(), static_cast<size_t>(kept));
            const size_t end = static_cast<size_t>(change.Offset) + n;
            // When an earlier write was dropped, the gap before this one is filled with zeros.
            if (content.size() < end)
                content.resize(end);
            std::copy_n(change.Data.begin(), n, content.begin() + change.Offset);
            break;
        }
        case TPendingChange::Truncate:
            content.resize(static_cast<size_t>(change.Offset));
            break;
        case TPendingChange::Create:
            names[change.Path] = key;
            break;
        case TPendingChange::Rename:
            names[change.OldPath] = std::nullopt;
            names[change.Path] = key;
            break;
        case TPendingChange::Delete:
            names[change.Path] = std::nullopt;
            break;
        }
    }
    for (const auto& [path, key] : names) {
        std::error_code ignored;
        // The old file is removed first, so the rebuilt one is a new file and handles still open
        // on the old one do not reach it. The path may well be absent, hence the ignored error.
        std::filesystem::remove(path, ignored);
        if (!key)
            continue;
        const std::vector<uint8_t>& content = contents[*key];
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                    static_cast<std::streamsize>(content.size()));
    }
    pending_.clear();
    names_.clear();
    contents_.clear();
    locks_.clear(); // the machine started again: no process holds a lock
    // Recording ends here, so another power-loss round needs a new RecordForPowerLoss. Planned
    // faults, the hook, the space budget and the call counts carry over.
    recording_ = false;
    powerCut_ = false;
    changesLeft_ = -1;
}

// ---------------------------------------------------------------- the operations

std::unique_ptr<TOSFile> TFaultInjectingDiskIO::Open(const std::string& path, const TOSOpenRequest& request) {
    auto verdict = Check({TDiskOp::Open, path, kNoPath, 0, nullptr, 0, request});
    if (verdict && verdict->Fail)
        return nullptr;
    std::lock_guard lock(mutex_);
    // Has to precede the inner open, which can create or empty the file.
    KnowEntry(path);
    const bool existed = inner_->Identity(path).has_value();
    std::unique_ptr<TOSFile> file = inner_->Open(path, request);
    if (!file)
        return nullptr;
    if (recording_ && request.Create && !existed)
        if (auto id = file->Identity()) {
            // A new file may carry the number of one deleted during the recording, so the old one
            // is moved aside before the create is noted.
            Retire({id->Device, id->Inode});
            NoteEntry({TPendingChange::Create, path, {}, *id, 0, {}});
        }
    // Opening an existing file with Create counts as cutting it to zero length, a content change
    // that can be lost like other ones.
    if (recording_ && request.Create && existed)
        NoteContent({TPendingChange::Truncate, path, {}, {}, 0, {}}, *file);
    return std::make_unique<TFaultInjectingFile>(*this, std::move(file), path);
}

bool TFaultInjectingDiskIO::Delete(const std::string& path) {
    if (Refused(TDiskOp::Delete, path))
        return false;
    std::lock_guard lock(mutex_);
    KnowEntry(path);
    // Taken before the delete, since afterwards the path no longer leads to the file.
    auto id = inner_->Identity(path);
    if (!inner_->Delete(path))
        return false;
    if (id)
        NoteEntry({TPendingChange::Delete, path, {}, *id, 0, {}});
    return true;
}

bool TFaultInjectingDiskIO::Rename(const std::string& oldPath, const std::string& newPath) {
    if (Refused(TDiskOp::Rename, oldPath, newPath))
        return false;
    std::lock_guard lock(mutex_);
    KnowEntry(oldPath);
    // The target's old file is remembered too: if the rename is dropped in Restart, both names get
    // back what they had.
    KnowEntry(newPath);
    auto id = inner_->Identity(oldPath);
    if (!inner_->Rename(oldPath, newPath))
        return false;
    if (id)
        NoteEntry({TPendingChange::Rename, newPath, oldPath, *id, 0, {}});
    return true;
}

bool TFaultInjectingDiskIO::Replace(const std::string& oldPath, const std::string& newPath) {
    if (Refused(TDiskOp::Replace, oldPath, newPath))
        return false;
    std::lock_guard lock(mutex_);
    KnowEntry(oldPath);
    KnowEntry(newPath);
    auto id = inner_->Identity(oldPath);
    if (!inner_->Replace(oldPath, newPath))
        return false;
    // Noted as a rename, because its effect on the two names after a restart is the same.
    if (id)
        NoteEntry({TPendingChange::Rename, newPath, oldPath, *id, 0, {}});
    return true;
}

bool TFaultInjectingDiskIO::SyncDirectory(const std::string& directory) {
    if (Refused(TDiskOp::SyncDirectory, directory) || !inner_->SyncDirectory(directory))
        return false;
    std::lock_guard lock(mutex_);
    const std::string folder = Folder(directory);
    // Settles the pending creates, renames and deletes of this folder, in order, so the last
    // change of a name wins. File content is untouched. Folders are compared as text, so the
    // directory must be spelled as in the file paths.
    std::erase_if(pending_, [&](const TPendingChange& change) {
        const bool entry = change.Kind != TPendingChange::Write && change.Kind != TPendingChange::Truncate;
        if (!entry || FolderOf(change.Path) != folder)
            return false;
        // A rename is settled by the folder of its new path, and the old name disappears in the
        // same step.
        if (change.Kind == TPendingChange::Rename)
            names_[change.OldPath] = std::nullopt;
        names_[change.Path] = change.Kind == TPendingChange::Delete
                                  ? std::nullopt
                                  : std::optional<TKey>(TKey{change.File.Device, change.File.Inode});
        return true;
    });
    return true;
}

bool TFaultInjectingDiskIO::FileExists(const std::string& path) {
    return !Refused(TDiskOp::Exists, path) && inner_->FileExists(path);
}

std::optional<TFileIdentity> TFaultInjectingDiskIO::Identity(const std::string& path) {
    return Refused(TDiskOp::Identity, path) ? std::nullopt : inner_->Identity(path);
}

bool TFaultInjectingDiskIO::ListDirectory(const std::string& directory, std::vector<TDirEntry>& entries) {
    if (Refused(TDiskOp::List, directory)) {
        // Entries left from an earlier listing must not pass for a result of the refused one.
        entries.clear();
        return false;
    }
    return inner_->ListDirectory(directory, entries);
}

bool TFaultInjectingDiskIO::ProbeWritable(const std::string& path) {
    // Counted as an Open, so faults planned for opening a path also hit this probe.
    return !Refused(TDiskOp::Open, path) && inner_->ProbeWritable(path);
}

std::optional<TFileSystemSpace> TFaultInjectingDiskIO::SpaceOf(const std::string& directory) {
    if (Refused(TDiskOp::Space, directory))
        return std::nullopt;
    return inner_->SpaceOf(directory);
}

bool TFaultInjectingDiskIO::RandomBytes(void* buffer, size_t count) {
    return !Refused(TDiskOp::Random, kNoPath) && inner_->RandomBytes(buffer, count);
}

bool TFaultInjectingDiskIO::DirectoryExists(const std::string& path) {
    return !Refused(TDiskOp::DirectoryExists, path) && inner_->DirectoryExists(path);
}

std::optional<std::string> TFaultInjectingDiskIO::CanonicalPath(const std::string& path) {
    return Refused(TDiskOp::Canonical, path) ? std::nullopt : inner_->CanonicalPath(path);
}

uint64_t TFaultInjectingDiskIO::AvailableMemory() {
    // A refused query reports no free memory, as the return type has no other way to show failure.
    return Refused(TDiskOp::Memory, kNoPath) ? 0 : inner_->AvailableMemory();
}

} // namespace zam
