// The rollback journal: before a write overwrites anything that the last commit
// made durable, the original bytes and the old file sizes go to a journal file
// next to the files, and reach the disk before the write does. Deleting the
// journal commits; a journal found later ("hot") is rolled back, which puts every
// file back as the last commit left it.
//
// Format (little-endian). Two 256-byte header slots at 0 and 256; the valid slot
// with the higher sequence number counts, so a torn header write leaves the other:
//   "ZAMJRNL1" magic, u32 sequence, u32 salt, u64 length of the valid record area,
//   u32 record count, ..., u32 CRC-32 of the slot's first 252 bytes (at 252).
// Records from offset 512 on, each closed by a CRC-32 of the salt and the record:
//   file:   u8 1, u32 file number, i64 old size (-1: the file did not exist),
//           u32 name length, the name (relative to the journal's folder), u32 CRC
//   region: u8 2, u32 file number, i64 offset, u32 length, the original bytes, u32 CRC
//   move:   u8 3, u32 move number, i64 length of the old name, u32 length of both
//           names, the old name and the new one, u32 CRC
//   delete: u8 4, u32 deletion number, i64 0, u32 name length, the name, u32 CRC
//   cut:    u8 5, u32 file number, i64 its new size, u32 0, u32 CRC
// Moves rename files together (a table's files): the first one done commits them,
// so a hot journal whose first new name exists completes the others. Deletions
// go together the same way: once the first file is gone, the others follow.
// Records are appended, the header that counts them written, and one sync takes
// both: every record checks against the span's salt, so a header that reached the
// disk before its records counts records that fail their check, where a rollback
// stops. Only after that sync may the files be overwritten.
// A large cut goes after the commit point, so that its bytes need not be journalled: the
// span's data is written and synced, then a header with a committed flag (u32 at 28,
// 0 in every other header) notes the cuts still to make; a hot journal with that flag
// is completed (its files cut to those sizes), not rolled back.
// A span's commit zeroes both header slots and syncs that (Invalidate): a journal
// without a valid slot is not hot. The file stays for the next span, which
// writes over it under a new salt (its first header write zeroes the other slot
// too), so a commit costs no folder sync; it goes when its files are closed.
#pragma once

#include "engine/storage/base/EngineTypes.h"
#include "engine/storage/io/PlainFileSystemIO.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zam {

// Raised when files are opened over a hot journal that cannot be rolled back (a
// reader that may not write them, a read-only medium): until it is, they cannot
// be trusted, so the open must fail rather than read them.
class EHotJournal : public Exception {
public:
    using Exception::Exception;
};

// Raised when a journal is locked by its writer for longer than an opener waits:
// a live span of another process, not an interrupted one.
class EJournalInUse : public EHotJournal {
public:
    using EHotJournal::EHotJournal;
};

// "<path>-journal": the journal of a volume host file, or of a table by its base path.
std::string JournalPathFor(const std::string& basePath);

// An open journal file: one journalled span, from Begin to Finish.
class TRollbackJournal {
public:
    static constexpr int64_t HeaderSize = 512;

    // Opens the journal file, made when it is not there, and locks it until
    // Finish, Invalidate or the end of the object; raises when it cannot.
    // entryDurable: the file's folder entry is known to be on the disk (a
    // journal this process made and synced before), so no folder sync is needed
    // for it while the file is still there.
    // buffer: room for the waiting records that an earlier journal gave back (TakeBuffer),
    // so that each span does not grow and fault in a buffer of its own.
    TRollbackJournal(std::shared_ptr<TDiskIO> io, std::string path, TSyncMode mode, bool entryDurable = false,
                     std::vector<uint8_t> buffer = {});
    // Closes the file and leaves it where it is (a hot journal stays hot).
    ~TRollbackJournal();
    TRollbackJournal(const TRollbackJournal&) = delete;
    TRollbackJournal& operator=(const TRollbackJournal&) = delete;

    const std::string& Path() const { return path_; }
    // Notes a file and its size before the span (-1: it did not exist); its number.
    uint32_t AddFile(const std::string& filePath, int64_t oldSize);
    // Notes the original bytes at offset of a noted file.
    void AddRegion(uint32_t fileNo, int64_t offset, const uint8_t* bytes, int64_t count);
    // Notes a rename that the span makes (in the order they are made).
    void AddMove(const std::string& oldPath, const std::string& newPath);
    // Notes a deletion that the span makes (in the order they are made).
    void AddDelete(const std::string& path);
    // Notes that a noted file is to be cut to size once the span is committed.
    void AddCut(uint32_t fileNo, int64_t size);
    // The span's writes are all in its files and synced: writes the cuts noted and a header
    // that marks the span committed, synced as the mode says. From here on a hot journal
    // completes the cuts instead of rolling the span back. Raises on a failed write or sync
    // (the span then still rolls back).
    void MarkCommitted();
    bool Committed() const { return committed_; }
    // Writes the waiting records and the header that counts them, synced as the
    // mode says. Raises on a failed write or sync.
    void Harden();
    // The span is committed: the journal file is deleted. Raises when it stays.
    void Finish();
    // The span is committed: the header is zeroed and synced as the mode says,
    // the file kept and closed. Raises when the zeros cannot be written or synced
    // (the journal may then still be hot).
    void Invalidate();
    // Whether the file's folder entry was made durable (or needs no sync in this mode).
    bool EntryDurable() const { return entrySynced_; }
    // The room of the waiting records, emptied, for the next journal; records not yet
    // written are dropped (call it once the span is committed or given up).
    std::vector<uint8_t> TakeBuffer();

private:
    // Waiting records past this many bytes are written before the span hardens.
    static constexpr size_t kPendingLimit = size_t(1) << 20;
    // Writes the waiting records after the ones written; the header counts them
    // only when it is next written. Raises on a failed write.
    void WritePending();
    void WriteHeader();
    void SyncFile();
    // A record of names (a move's or a deletion's): value is its i64 field.
    void AddNames(uint8_t kind, uint32_t number, int64_t value, const std::string& names);
    std::string Relative(const std::string& path) const;

    std::shared_ptr<TDiskIO> io_;
    std::string path_;
    std::string folder_;
    TSyncMode mode_;
    std::unique_ptr<TOSFile> file_;
    uint32_t salt_;
    uint32_t sequence_ = 0;
    uint32_t records_ = 0;
    uint32_t pendingRecords_ = 0;
    uint32_t files_ = 0;
    uint32_t moves_ = 0;
    uint32_t deletes_ = 0;
    uint64_t valid_ = 0;            // bytes of the record area written
    uint64_t hardened_ = 0;         // bytes the last synced header counts
    bool entrySynced_ = false;      // the folder synced since the journal was made
    bool committed_ = false;        // MarkCommitted was called
    std::vector<uint8_t> pending_;  // records not yet written
};

// Rolls a hot journal back (or completes the deletions and renames it notes,
// once their first was made, or the cuts of a span marked committed). A journal locked by a live writer (of another
// process) is waited for until its span ends, which deletes it (EJournalInUse
// when it does not end in time). Else renames whose first one was made are
// completed, every noted region written back, every file cut to its old size
// (deleted when it did not exist), the files synced unless Off, the journal
// deleted. A journal whose header never became valid only goes. Returns whether a journal was there.
// Raises, leaving the journal, when a file cannot be written (a read-only medium
// or file): the files cannot be trusted until it is.
bool RollBackJournal(TDiskIO& io, const std::string& journalPath, TSyncMode mode);

// Deletes a committed journal (no valid header) that no writer holds: the
// files it covered were closed. A hot one, or one in use, stays. Never raises.
void DropCommittedJournal(TDiskIO& io, const std::string& journalPath);

} // namespace zam
