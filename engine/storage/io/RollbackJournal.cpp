#include "engine/storage/io/RollbackJournal.h"

#include "engine/storage/io/Crc32.h"
#include "engine/storage/io/ESFSHostFile.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <thread>

namespace zam {

namespace {

constexpr char kMagic[8] = {'Z', 'A', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kSlotSize = 256;
constexpr uint8_t kFileRecord = 1;
constexpr uint8_t kRegionRecord = 2;
constexpr uint8_t kMoveRecord = 3;
constexpr uint8_t kDeleteRecord = 4;
constexpr uint8_t kCutRecord = 5;
// A header with this flag marks its span as committed: the cuts it notes still have to be made.
constexpr uint32_t kCommittedFlag = 1;
constexpr size_t kRecordHead = 1 + 4 + 8 + 4;

// zlib's CRC-32 (inverted on entry and exit), by the engine's folding routine.
uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t count) {
    crc = ~crc;
    while (count > 0) {
        const auto n = static_cast<int>(std::min<size_t>(count, 1u << 30));
        crc = Crc32Update(crc, bytes, n);
        bytes += n;
        count -= size_t(n);
    }
    return ~crc;
}

template <class T>
void Put(std::vector<uint8_t>& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

template <class T>
T Get(const uint8_t* in) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= uint64_t(in[i]) << (8 * i);
    return static_cast<T>(value);
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// A record's check: the span's salt first, so records of an older span never pass.
uint32_t RecordCrc(uint32_t salt, const uint8_t* record, size_t count) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(salt >> (8 * i));
    return Crc(Crc(0, bytes, 4), record, count);
}

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw Exception("Rollback journal " + Quoted(path) + ": " + what + " (" + std::strerror(errno) + ").");
}

bool WriteAt(TOSFile& file, int64_t offset, const uint8_t* bytes, int64_t count) {
    return file.Seek(offset, soBeginning) == offset && file.Write(bytes, count) == count;
}

bool ReadAt(TOSFile& file, int64_t offset, uint8_t* bytes, int64_t count) {
    return file.Seek(offset, soBeginning) == offset && file.Read(bytes, count) == count;
}

// Whether path still names the open file: a journal whose name went while it
// was opened was deleted by its committer or its recoverer.
bool StillNamed(TDiskIO& io, const std::string& path, TOSFile& file) {
    const auto named = io.Identity(path);
    return named && named == file.Identity();
}

// A live writer's span ends within moments; one holding it longer is waited for no more.
constexpr auto kLiveSpanWait = std::chrono::seconds(10);

struct THeader {
    uint32_t Sequence = 0;
    uint32_t Salt = 0;
    uint64_t Valid = 0;
    uint32_t Records = 0;
    uint32_t Flags = 0;
};

std::vector<uint8_t> EncodeSlot(const THeader& h) {
    std::vector<uint8_t> slot(kMagic, kMagic + 8);
    Put(slot, h.Sequence);
    Put(slot, h.Salt);
    Put(slot, h.Valid);
    Put(slot, h.Records);
    Put(slot, h.Flags);
    slot.resize(kSlotSize - 4, 0);
    Put(slot, Crc(0, slot.data(), slot.size()));
    return slot;
}

bool DecodeSlot(const uint8_t* slot, THeader& h) {
    if (std::memcmp(slot, kMagic, 8) != 0 || Get<uint32_t>(slot + kSlotSize - 4) != Crc(0, slot, kSlotSize - 4))
        return false;
    h.Sequence = Get<uint32_t>(slot + 8);
    h.Salt = Get<uint32_t>(slot + 12);
    h.Valid = Get<uint64_t>(slot + 16);
    h.Records = Get<uint32_t>(slot + 24);
    h.Flags = Get<uint32_t>(slot + 28);
    return true;
}

// The newer of the two slots that check; none when neither does. Raises when the
// slots cannot be read: a journal that may be hot must not be taken for a committed one.
bool ReadHeader(TOSFile& file, THeader& h, const std::string& path) {
    uint8_t slots[TRollbackJournal::HeaderSize];
    if (!ReadAt(file, 0, slots, sizeof slots))
        Fail("cannot read the header", path);
    THeader a, b;
    const bool okA = DecodeSlot(slots, a);
    const bool okB = DecodeSlot(slots + kSlotSize, b);
    if (!okA && !okB)
        return false;
    h = okA && (!okB || a.Sequence > b.Sequence) ? a : b;
    return true;
}

// What a hot journal says: the files with their old sizes, and the regions.
struct TRecoveredFile {
    std::string Path;
    int64_t OldSize = -1;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> Regions;
};

// What a hot journal holds: the files, the renames and the deletions, in order, and the
// cuts of a committed span.
struct TRecovered {
    std::map<uint32_t, TRecoveredFile> Files;
    std::vector<std::pair<std::string, std::string>> Moves;
    std::vector<std::string> Deletes;
    std::vector<std::pair<std::string, int64_t>> Cuts;
};

// Reads the records the header counts; stops at the first that does not check.
// A header that reached the disk while the records it added did not counts past
// the file's end: the records of the spans hardened before still count.
// Raises when they cannot be read (the journal then stays).
TRecovered ReadRecords(TOSFile& file, const THeader& h, const std::string& folder, const std::string& path) {
    TRecovered recovered;
    auto& files = recovered.Files;
    const int64_t stored = file.Size() - TRollbackJournal::HeaderSize;
    std::vector<uint8_t> area(size_t(std::clamp<int64_t>(stored, 0, int64_t(std::min<uint64_t>(h.Valid, INT64_MAX)))));
    if (!ReadAt(file, TRollbackJournal::HeaderSize, area.data(), int64_t(area.size())))
        Fail("cannot read the records", path);
    size_t at = 0;
    for (uint32_t n = 0; n < h.Records && at + kRecordHead + 4 <= area.size(); ++n) {
        const uint8_t* r = area.data() + at;
        const uint32_t length = Get<uint32_t>(r + 13);
        if (length > area.size() - at - kRecordHead - 4)
            break;
        const size_t body = kRecordHead + length;
        if (Get<uint32_t>(r + body) != RecordCrc(h.Salt, r, body))
            break;
        const uint32_t fileNo = Get<uint32_t>(r + 1);
        const int64_t value = Get<int64_t>(r + 5);
        if (r[0] == kFileRecord) {
            files[fileNo].Path = folder + std::string(reinterpret_cast<const char*>(r + kRecordHead), length);
            files[fileNo].OldSize = value;
        } else if (r[0] == kRegionRecord && files.count(fileNo)) {
            files[fileNo].Regions.emplace_back(value, std::vector<uint8_t>(r + kRecordHead, r + body));
        } else if (r[0] == kMoveRecord && value >= 0 && value <= int64_t(length)) {
            const char* names = reinterpret_cast<const char*>(r + kRecordHead);
            recovered.Moves.emplace_back(folder + std::string(names, size_t(value)),
                                         folder + std::string(names + value, length - size_t(value)));
        } else if (r[0] == kDeleteRecord) {
            recovered.Deletes.push_back(folder + std::string(reinterpret_cast<const char*>(r + kRecordHead), length));
        } else if (r[0] == kCutRecord && files.count(fileNo) && value >= 0) {
            recovered.Cuts.emplace_back(files[fileNo].Path, value);
        }
        at += body + 4;
    }
    return recovered;
}

// The first rename made commits them all: the others still under their old
// names follow. When it was not made, none was.
void CompleteMoves(TDiskIO& io, const std::vector<std::pair<std::string, std::string>>& moves,
                   const std::string& folder, TSyncMode mode) {
    if (moves.empty() || !io.FileExists(moves.front().second))
        return;
    for (const auto& [from, to] : moves)
        if (io.FileExists(from) && !io.FileExists(to) && !io.Rename(from, to))
            Fail("cannot complete the renaming of " + Quoted(from) + " to " + Quoted(to), from);
    if (mode != TSyncMode::Off && !io.SyncDirectory(folder))
        Fail("cannot sync the folder", folder);
}

// The first deletion made commits them all: the files still there follow. When
// it was not made, none was.
void CompleteDeletes(TDiskIO& io, const std::vector<std::string>& deletes, const std::string& folder,
                     TSyncMode mode) {
    if (deletes.empty() || io.FileExists(deletes.front()))
        return;
    for (const std::string& path : deletes)
        if (io.FileExists(path) && !io.Delete(path))
            Fail("cannot complete the deletion of " + Quoted(path), path);
    if (mode != TSyncMode::Off && !io.SyncDirectory(folder))
        Fail("cannot sync the folder", folder);
}

// A committed span's files are whole but for their cuts: each is cut to its size (a cut
// made already, or a file gone, leaves nothing to do).
void CompleteCuts(TDiskIO& io, const std::vector<std::pair<std::string, int64_t>>& cuts, TSyncMode mode) {
    for (const auto& [path, size] : cuts) {
        auto file = io.Open(path, {true, false, false});
        if (!file) {
            if (!io.FileExists(path))
                continue;
            Fail("cannot open " + Quoted(path) + " to complete a committed write", path);
        }
        const int64_t now = file->Size();
        if (now < 0 || (now > size && !file->Truncate(size)))
            Fail("cannot cut " + Quoted(path) + " to complete a committed write", path);
        if (mode != TSyncMode::Off && !file->Flush())
            Fail("cannot sync " + Quoted(path), path);
    }
}

void RestoreFile(TDiskIO& io, const TRecoveredFile& f, TSyncMode mode) {
    if (f.OldSize < 0) {
        if (io.FileExists(f.Path) && !io.Delete(f.Path))
            Fail("cannot delete " + Quoted(f.Path) + " made by an interrupted write", f.Path);
        return;
    }
    auto file = io.Open(f.Path, {true, false, false});
    if (!file && !io.FileExists(f.Path))
        file = io.Open(f.Path, {true, false, true});
    if (!file)
        Fail("cannot open " + Quoted(f.Path) + " for writing to roll an interrupted write back", f.Path);
    for (const auto& [offset, bytes] : f.Regions)
        if (!WriteAt(*file, offset, bytes.data(), int64_t(bytes.size())))
            Fail("cannot write back " + Quoted(f.Path), f.Path);
    if (file->Size() != f.OldSize && !file->Truncate(f.OldSize))
        Fail("cannot restore the size of " + Quoted(f.Path), f.Path);
    if (mode != TSyncMode::Off && !file->Flush())
        Fail("cannot sync " + Quoted(f.Path), f.Path);
}

} // namespace

std::string JournalPathFor(const std::string& basePath) {
    return basePath + "-journal";
}

// ---- TRollbackJournal ----

TRollbackJournal::TRollbackJournal(std::shared_ptr<TDiskIO> io, std::string path, TSyncMode mode, bool entryDurable,
                                   std::vector<uint8_t> buffer)
    : io_(std::move(io)), path_(std::move(path)), folder_(HostFolderOf(path_)), mode_(mode),
      pending_(std::move(buffer)) {
    pending_.clear();
    // Made again when a recoverer deleted the name between the open and the lock.
    for (int attempt = 0; attempt < 3 && !file_; ++attempt) {
        // A committed journal is written over: its entry is there already.
        file_ = io_->Open(path_, {true, true, false});
        entrySynced_ = file_ != nullptr && entryDurable;
        if (!file_ && !io_->FileExists(path_))
            file_ = io_->Open(path_, {true, true, true});
        if (!file_ || !file_->TryLock())
            Fail("cannot create and lock the journal", path_);
        if (!StillNamed(*io_, path_, *file_))
            file_.reset();
    }
    if (!file_)
        Fail("cannot keep the journal", path_);
    salt_ = std::random_device{}();
}

TRollbackJournal::~TRollbackJournal() = default;

std::vector<uint8_t> TRollbackJournal::TakeBuffer() {
    std::vector<uint8_t> buffer = std::move(pending_);
    buffer.clear();
    pending_.clear();
    pendingRecords_ = 0;
    return buffer;
}

uint32_t TRollbackJournal::AddFile(const std::string& filePath, int64_t oldSize) {
    const std::string name = Relative(filePath);
    const uint32_t fileNo = files_++;
    const size_t start = pending_.size();
    pending_.push_back(kFileRecord);
    Put(pending_, fileNo);
    Put(pending_, oldSize);
    Put(pending_, uint32_t(name.size()));
    pending_.insert(pending_.end(), name.begin(), name.end());
    Put(pending_, RecordCrc(salt_, pending_.data() + start, pending_.size() - start));
    ++pendingRecords_;
    return fileNo;
}

void TRollbackJournal::AddRegion(uint32_t fileNo, int64_t offset, const uint8_t* bytes, int64_t count) {
    // Records stay below 4 GiB: a larger region goes in pieces.
    constexpr int64_t kPiece = int64_t(1) << 30;
    for (int64_t done = 0; done < count; done += kPiece) {
        const int64_t n = std::min(kPiece, count - done);
        const size_t start = pending_.size();
        pending_.push_back(kRegionRecord);
        Put(pending_, fileNo);
        Put(pending_, offset + done);
        Put(pending_, uint32_t(n));
        pending_.insert(pending_.end(), bytes + done, bytes + done + n);
        Put(pending_, RecordCrc(salt_, pending_.data() + start, pending_.size() - start));
        ++pendingRecords_;
        // Originals of a large span go out as they come: a buffer the size of
        // everything the span overwrites would be grown (and faulted in) again
        // and again. The header counts them only once hardened.
        if (pending_.size() >= kPendingLimit)
            WritePending();
    }
}

std::string TRollbackJournal::Relative(const std::string& path) const {
    return path.compare(0, folder_.size(), folder_) == 0 ? path.substr(folder_.size()) : path;
}

void TRollbackJournal::AddNames(uint8_t kind, uint32_t number, int64_t value, const std::string& names) {
    const size_t start = pending_.size();
    pending_.push_back(kind);
    Put(pending_, number);
    Put(pending_, value);
    Put(pending_, uint32_t(names.size()));
    pending_.insert(pending_.end(), names.begin(), names.end());
    Put(pending_, RecordCrc(salt_, pending_.data() + start, pending_.size() - start));
    ++pendingRecords_;
}

void TRollbackJournal::AddMove(const std::string& oldPath, const std::string& newPath) {
    const std::string from = Relative(oldPath);
    AddNames(kMoveRecord, moves_++, int64_t(from.size()), from + Relative(newPath));
}

void TRollbackJournal::AddDelete(const std::string& path) {
    AddNames(kDeleteRecord, deletes_++, 0, Relative(path));
}

void TRollbackJournal::AddCut(uint32_t fileNo, int64_t size) {
    AddNames(kCutRecord, fileNo, size, "");
}

void TRollbackJournal::MarkCommitted() {
    // The cuts reach the disk before the header that marks them committed: a header
    // alone would complete no cut, and the files would keep the bytes past their ends.
    WritePending();
    SyncFile();
    committed_ = true;
    WriteHeader();
    SyncFile();
    hardened_ = valid_;
}

void TRollbackJournal::SyncFile() {
    if (mode_ != TSyncMode::Off && !file_->Flush())
        Fail("cannot sync the journal", path_);
}

void TRollbackJournal::WritePending() {
    if (pending_.empty())
        return;
    if (!WriteAt(*file_, HeaderSize + int64_t(valid_), pending_.data(), int64_t(pending_.size())))
        Fail("cannot write the journal", path_);
    valid_ += pending_.size();
    records_ += pendingRecords_;
    pending_.clear();
    pendingRecords_ = 0;
}

void TRollbackJournal::Harden() {
    WritePending();
    // A header that failed is written again: nothing may be overwritten before it.
    if (hardened_ == valid_ && sequence_ > 0)
        return;
    WriteHeader();
    SyncFile();
    // The journal's own entry must last before any file it guards is overwritten.
    if (!entrySynced_ && mode_ == TSyncMode::Full && !io_->SyncDirectory(folder_))
        Fail("cannot sync the folder of the journal", path_);
    entrySynced_ = true;
    hardened_ = valid_;
}

void TRollbackJournal::WriteHeader() {
    // A failed header is retried in its own slot: the other keeps the last good one.
    const uint32_t next = sequence_ + 1;
    std::vector<uint8_t> slot = EncodeSlot({next, salt_, valid_, records_, committed_ ? kCommittedFlag : 0});
    int64_t at = (next % 2) * kSlotSize;
    if (sequence_ == 0) {
        // The span's first header: the file may be a committed journal written
        // over, so the other slot is zeroed in the same sector write.
        slot.insert(slot.begin(), size_t(kSlotSize), uint8_t(0));
        at = 0;
    }
    if (!WriteAt(*file_, at, slot.data(), int64_t(slot.size())))
        Fail("cannot write the journal header", path_);
    sequence_ = next;
}

void TRollbackJournal::Finish() {
    // Deleted under its lock: an opener waiting for it then finds no journal.
    if (!io_->Delete(path_) && io_->FileExists(path_))
        Fail("cannot delete the journal", path_);
    // Until the deletion is durable a power loss brings the journal back, and the
    // next open rolls the committed span back whole.
    if (mode_ == TSyncMode::Full && !io_->SyncDirectory(folder_))
        Fail("cannot sync the folder of the journal", path_);
    file_.reset();
}

void TRollbackJournal::Invalidate() {
    const std::vector<uint8_t> zeros(size_t(HeaderSize), 0);
    // With two headers, the older goes first and on its own: a clear that goes out
    // in part then leaves the newest header (the whole span rolls back) or none
    // (it committed), never the older one alone, which would undo part of a span
    // whose every write is in its files.
    if (sequence_ > 1 && !WriteAt(*file_, int64_t((sequence_ - 1) % 2) * kSlotSize, zeros.data(), kSlotSize))
        Fail("cannot clear the journal header", path_);
    if (!WriteAt(*file_, 0, zeros.data(), HeaderSize))
        Fail("cannot clear the journal header", path_);
    SyncFile();
    file_.reset();
}

// ---- recovery ----

namespace {

// The journal, locked; nothing when it went meanwhile (its span committed).
// Waits while a live writer holds it.
std::unique_ptr<TOSFile> LockedJournal(TDiskIO& io, const std::string& journalPath) {
    const auto until = std::chrono::steady_clock::now() + kLiveSpanWait;
    while (io.FileExists(journalPath)) {
        auto file = io.Open(journalPath, {false, true, false});
        if (file && file->TryLock())
            return StillNamed(io, journalPath, *file) ? std::move(file) : nullptr;
        if (errno != EWOULDBLOCK && errno != EAGAIN) {
            if (!io.FileExists(journalPath))
                break;
            Fail("cannot read the journal of an interrupted write", journalPath);
        }
        if (std::chrono::steady_clock::now() >= until)
            throw EJournalInUse("The files are being written by another process (its journal " + Quoted(journalPath) +
                                " is in use); try again when it is done.");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

} // namespace

void DropCommittedJournal(TDiskIO& io, const std::string& journalPath) {
    auto file = io.Open(journalPath, {true, false, false});
    THeader header;
    if (!file || !file->TryLock() || !StillNamed(io, journalPath, *file))
        return;
    try {
        const int64_t size = file->Size();
        if (size < 0 || (size >= TRollbackJournal::HeaderSize && ReadHeader(*file, header, journalPath)))
            return;
    } catch (const Exception&) {
        return; // unread, it may be hot
    }
    // Deleted under its lock; one that comes back after a power loss is not hot.
    io.Delete(journalPath);
}

bool RollBackJournal(TDiskIO& io, const std::string& journalPath, TSyncMode mode) {
    // Locked until it is deleted, so that no writer makes a journal of the name meanwhile.
    const std::unique_ptr<TOSFile> file = LockedJournal(io, journalPath);
    if (!file)
        return false;
    THeader header;
    const int64_t size = file->Size();
    if (size < 0)
        Fail("cannot read the size", journalPath);
    if (size >= TRollbackJournal::HeaderSize && ReadHeader(*file, header, journalPath)) {
        const TRecovered recovered = ReadRecords(*file, header, HostFolderOf(journalPath), journalPath);
        if (header.Flags & kCommittedFlag) {
            CompleteCuts(io, recovered.Cuts, mode);
            if (!io.Delete(journalPath) && io.FileExists(journalPath))
                Fail("cannot delete the journal after completing it", journalPath);
            if (mode == TSyncMode::Full && !io.SyncDirectory(HostFolderOf(journalPath)))
                Fail("cannot sync the folder of the journal", journalPath);
            return true;
        }
        CompleteMoves(io, recovered.Moves, HostFolderOf(journalPath), mode);
        CompleteDeletes(io, recovered.Deletes, HostFolderOf(journalPath), mode);
        for (const auto& [no, restored] : recovered.Files)
            RestoreFile(io, restored, mode);
    }
    if (!io.Delete(journalPath) && io.FileExists(journalPath))
        Fail("cannot delete the journal after rolling it back", journalPath);
    // A journal that came back after a power loss would roll back what is written next.
    if (mode == TSyncMode::Full && !io.SyncDirectory(HostFolderOf(journalPath)))
        Fail("cannot sync the folder of the journal", journalPath);
    return true;
}

} // namespace zam
