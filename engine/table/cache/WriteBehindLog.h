// The write-behind log of a table: record slot images and BLOB block images wait here
// and reach the record file and the BLOB data file in one pass when the log
// is due (too many entries, too many bytes, or its oldest entry too old), or when the
// table is flushed. Until then the record cache reads a logged record from here, so
// the log is the newest state of the record file. No lock of its own: it runs under
// the table manager's lock.
#pragma once

#include "engine/storage/volume/ByteRuns.h"
#include "engine/table/containers/BlobArrays.h"
#include "engine/table/cache/EngineClock.h"
#include "engine/table/containers/GrowthRule.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zam {

class TAbstractFile;

enum TaaRecordOperation : uint8_t { roMove = 0, roBLOBWrite = 1 };

// A growable array of owned buffers with their sizes.
class TaaBuffersArray : public TGrowthSettings {
public:
    std::vector<std::unique_ptr<uint8_t[]>> Items;
    std::vector<int32_t> Sizes;
    int64_t overallSize = 0;   // bytes held by all buffers (64 bits: the limit may exceed 2 GB)

    explicit TaaBuffersArray(int32_t size);

    // Buffers beyond the new size are freed; SetSize(0) frees all and restarts growth.
    void SetSize(int32_t newSize);
    // A zero-filled copy of size bytes of buffer.
    void Append(const uint8_t* buffer, int32_t size);
    // Takes the buffer over.
    void Append(std::unique_ptr<uint8_t[]> buffer, int32_t size);

private:
    void Add(std::unique_ptr<uint8_t[]> buffer, int32_t size);
};

// Images one after another in large blocks (record slots in one, BLOB values in
// another): a bulk load logs thousands of them, and one allocation each (then one
// write each, or a copy to join them) cost more than their bytes. Images logged in
// file order stand in memory as they stand on disk, so the flush writes a run of them
// straight from here, up to the end of a block. An image keeps its address until Clear,
// which keeps the first few MiB of blocks for the next images. A block holds no more
// than a heap block (unless one image needs more), so the blocks of a closed log are
// reused by the next log without a page fault.
class TSlotImageBlocks {
public:
    explicit TSlotImageBlocks(size_t keptBytes = size_t(4) << 20) : keptBlockBytes_(keptBytes) {}
    // Room for an image of size bytes where the next Add puts it: an image made there
    // (and added before any other) is taken without a copy. Asked twice for every BLOB
    // value logged: the current block's room is told here, the search for another is not.
    uint8_t* Room(int32_t size) {
        if (current_ < blocks_.size()) {
            TBlock& block = blocks_[current_];
            if (block.capacity - block.used >= size_t(size))
                return block.data.get() + block.used;
        }
        return NextRoom(size);
    }
    const uint8_t* Add(const uint8_t* image, int32_t size);
    // Takes the image of size bytes made at the last Room(size) as it lies.
    const uint8_t* Take(int32_t size);
    void Clear();
    int64_t Bytes() const { return bytes_; }

private:
    // Room in a later block, made when there is none.
    uint8_t* NextRoom(int32_t size);
    static constexpr size_t firstBlockBytes = size_t(64) << 10;
    static constexpr size_t blockBytes = heapBlockBytes;
    size_t keptBlockBytes_; // kept by Clear for reuse
    struct TBlock {
        std::unique_ptr<uint8_t[]> data; // capacity bytes, not zero-filled: each image is written before it is read
        size_t capacity = 0, used = 0;
    };
    std::vector<TBlock> blocks_;
    size_t current_ = 0; // the block images are added to
    int64_t bytes_ = 0;
};

// Record number -> its newest slot image entry, in one flat table (open addressing):
// a bulk load logs a record at every write and flushes every few thousand, and a node
// per record (allocated at the write, freed at the flush) cost more than the look-up.
// The record cache asks it for every record it reads.
class TNewestImageMap {
public:
    // Whether the record had no entry before.
    bool Set(int32_t recordNo, int32_t entry);
    // The entry, or -1 when the record has none.
    int32_t Find(int32_t recordNo) const;
    void Clear();
    size_t Size() const { return size_; }

private:
    struct TSlot {
        int32_t recordNo = -1; // -1: free
        int32_t entry = -1;
    };
    // Eight records in a row share a home line of eight slots, and the lines are spread
    // over the table: records logged one after another (appends) fill a line before they
    // touch the next, where a home per record cost a cache miss at every write.
    size_t Home(int32_t recordNo) const {
        const uint32_t r = uint32_t(recordNo);
        const uint32_t line = (r >> 3) * 0x9E3779B1u;
        return ((size_t(line) << 3) | (r & 7u)) & (slots_.size() - 1);
    }
    void Grow();
    // Cleared tables keep this many slots; a larger one goes, so an idle log holds little.
    static constexpr size_t keptSlots = size_t(1) << 15;
    std::vector<TSlot> slots_; // a power of two long, at most half used
    size_t size_ = 0;
};

// The pointer first and the operation last: 32 bytes an entry instead of 40, for a log
// of ten thousand entries made in fresh memory after each open.
struct TaaBufferLogRecord {
    const uint8_t* image = nullptr;                 // the slot or block image (in the log's image blocks)
    uint32_t curTime = 0;                           // tick count when the entry was made
    int32_t physRecNo = -1;                         // roMove: the record number; roBLOBWrite: -1
    int32_t imageSize = 0;                          // its length
    int32_t firstRun = 0;                           // roBLOBWrite: the runs to write, in the log's run list
    int32_t runCount = 0;
    TaaRecordOperation operation = roMove;
};
static_assert(sizeof(TaaBufferLogRecord) <= 32);

class TaaBufferLogArray : public TGrowthSettings {
public:
    std::vector<TaaBufferLogRecord> Items;   // in the order made
    int32_t MaxItems = 10000;
    // A log of entries out of record order over more record slots than this is due past
    // MaxItems, in proportion to the slots they span (see ItemLimit).
    int32_t SpreadSlots = 100000;
    uint64_t MaxMemAlloc;                    // available memory at creation / 20 + 1
    uint32_t MaxTime = 1000;                 // age limit of the oldest entry, ms
    TAbstractFile* dataFile;                 // the record file (not owned)
    TAbstractFile* blobFile;                 // the BLOB data file, or none (not owned)
    int32_t blobBlockSize;
    int32_t dataOffset;                      // the record file's header length

    TaaBufferLogArray(TAbstractFile* dFile, TAbstractFile* bFile, int32_t blockSize, int32_t offset, int32_t size,
                      const TTickSource& ticks = SystemTickSource(),
                      const TMemoryStatusSource& memory = SystemMemoryStatus());
    // Drops every entry without writing it: the table manager flushes first.
    ~TaaBufferLogArray() = default;
    TaaBufferLogArray(const TaaBufferLogArray&) = delete;
    TaaBufferLogArray& operator=(const TaaBufferLogArray&) = delete;

    // SetSize(0) empties the log and frees every buffer.
    void SetSize(int32_t newSize);

    // roMove: a copy of the slot image of record recPos.
    void Append(const uint8_t* recPtr, int32_t recSize, int32_t recPos);
    // roBLOBWrite: a copy of the block image (none when it was made in BLOBRoom) and of
    // the first numBlobParts runs. Only the image's bytes are held: the flush writes
    // zeros where the runs go past them. Runs must be positive and inside a 32-bit file.
    void Append(const uint8_t* image, int32_t size, std::span<const TaaBLOBPart> blobParts, int32_t numBlobParts);
    void Append(const std::unique_ptr<uint8_t[]>& image, int32_t size, std::span<const TaaBLOBPart> blobParts,
                int32_t numBlobParts) {
        Append(image.get(), size, blobParts, numBlobParts);
    }
    // Room for a block image of size bytes that the next BLOB Append takes without a
    // copy: values logged one after another then lie in memory as on disk.
    uint8_t* BLOBRoom(int32_t size) { return blobImages_.Room(size); }
    // Room for a slot image of size bytes that the next roMove Append takes without a
    // copy, unless another image is logged first: an added record is made there once.
    uint8_t* SlotRoom(int32_t size) { return slotImages_.Room(size); }
    // The runs of a roBLOBWrite entry.
    std::span<const TaaBLOBPart> RunsOf(const TaaBufferLogRecord& entry) const {
        return {blobRuns_.data() + entry.firstRun, size_t(entry.runCount)};
    }

    // Flushes and returns true when the log is due.
    bool CheckOverflow();
    // Whether the log holds entries past its memory, count or age limit.
    bool IsDue() const;
    // The count limit: MaxItems, more for scattered entries over a large table.
    int64_t ItemLimit() const;
    // Records read from the record file for change, to be logged (see ItemLimit).
    void NoteReadsForChange(int32_t records) { readsForChange_ += records; }
    // Bytes the log holds: slot images and BLOB block images.
    int64_t HeldBytes() const { return blobImages_.Bytes() + slotImages_.Bytes(); }
    // The newest logged image of the record; valid until the next flush.
    bool IsRecordInBuffer(int32_t recordNo, const uint8_t*& pRecBuf) const;
    // The same with the image's length (empty when not logged).
    std::span<const uint8_t> FindRecordImage(int32_t recordNo) const;
    // Writes the newest image of every slot and every BLOB run, then empties the log. On any failure every entry,
    // its buffer and its runs stay, so a later flush writes the whole log again.
    void FlushBuffers();

private:
    void AddEntry(TaaBufferLogRecord entry);
    // A buffer BLOB runs or record slots are joined in for one write: its bytes are written before they
    // are read, so room taken for it is not zero-filled (nor touched) ahead of its use.
    struct TStagingBuffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity = 0;
        // Room for `more` bytes after the first `used`, which are kept.
        uint8_t* Room(size_t used, size_t more);
    };
    // The slot writes of a flush, handed to the record file a batch at a time
    // (TAbstractFile::WriteRuns): a volume then reads, codes and writes the pages of
    // many slots together instead of one write per slot. A batch is bounded in runs and
    // bytes; the slots that adjoin on disk but not in memory are joined in the joining
    // buffer, whose bytes stay until their batch is written.
    class TSlotWrites {
    public:
        TSlotWrites(TAbstractFile& file, TStagingBuffer& joined) : file_(file), joined_(joined) {}
        // `bytes` at target, read where they stand when the batch is written.
        void Add(int64_t target, const uint8_t* data, int64_t bytes);
        // Room for `bytes` joined by a copy, to be added once filled.
        uint8_t* JoinRoom(int64_t bytes);
        // Raises when the file refuses the batch.
        void Write();

    private:
        // Writes the batch when it has no room for another run of `bytes`.
        void MakeRoom(int64_t bytes);
        TAbstractFile& file_;
        TStagingBuffer& joined_;
        size_t joinedUsed_ = 0;
        int64_t bytes_ = 0;
        std::vector<TWriteRun> runs_;
    };
    void WriteRecord(const TaaBufferLogRecord& entry, TSlotWrites& writes);
    // The newest image of every logged slot, in slot order.
    void WriteAllRecords();
    // Adds the entry order[first] and the ones after it in order whose slots adjoin
    // on disk to the writes as one run; returns how many it took.
    size_t WriteRecords(const std::vector<int32_t>& order, size_t first, TSlotWrites& writes);
    // The record file position of entry i's slot.
    int64_t SlotOf(int32_t i) const;
    // Entry i is a slot image that starts at file position end.
    bool Follows(int32_t i, int64_t end) const;
    // Every BLOB run in the order logged, adjoining runs joined.
    void WriteAllBLOBs();
    void WriteBLOBBytes(const uint8_t* data, int64_t at, int64_t bytes);
    // The BLOB bytes waiting to go out in one write: runs that adjoin on disk, where
    // they stand in the log when they adjoin there too and fill their blocks, else
    // copied into the staging buffer with the zeros that end their blocks.
    class TBLOBWrite {
    public:
        TBLOBWrite(TaaBufferLogArray& log, TStagingBuffer& staging) : log_(log), staging_(staging) {}
        // A run of `bytes` at file position `at`, of which the first `held` are at data.
        void Add(int64_t at, const uint8_t* data, int64_t held, int64_t bytes);
        // What Add does with a block that `held` bytes only partly fill when it follows
        // the staged run in room already taken: false (and nothing done) otherwise.
        bool StageBlock(int64_t at, const uint8_t* data, int64_t held, int64_t bytes);
        void Write();

    private:
        void Append(const uint8_t* data, int64_t held, int64_t bytes);
        TaaBufferLogArray& log_;
        TStagingBuffer& staging_;
        const uint8_t* data_ = nullptr; // in place, unless staged_ (then the first bytes_ of staging_)
        int64_t at_ = 0, bytes_ = 0;
        bool staged_ = false;
    };
    // The runs of one BLOB entry, each joined to the pending write when it can.
    void WriteBLOBRuns(const TaaBufferLogRecord& entry, TBLOBWrite& pending);

    // The time an entry is stamped with (see EntryTime).
    uint32_t EntryTime();

    const TTickSource& ticks_;
    mutable uint32_t lastTick_ = 0;                       // the newest tick count read
    TNewestImageMap newestImage_;                         // record -> its newest roMove entry
    TSlotImageBlocks slotImages_;                         // every roMove entry's image
    TSlotImageBlocks blobImages_{size_t(8) << 20};        // every roBLOBWrite entry's image
    std::vector<TaaBLOBPart> blobRuns_;                   // every roBLOBWrite entry's runs
    std::vector<TaaBufferLogRecord> spareItems_;          // empty; storage kept for Items
    TStagingBuffer joined_;                               // adjoining slots joined for one write
    TStagingBuffer blobStaging_;                          // BLOB runs joined for one write
    bool relogged_ = false;                               // a record was logged more than once
    // How the slot images' records lie: whether one came after a higher one, and the highest.
    struct TSpread {
        bool scattered = false;
        int32_t highest = -1;
        void Note(int32_t recordNo) {
            scattered = scattered || recordNo < highest;
            highest = std::max(highest, recordNo);
        }
    };
    TSpread spread_;
    int64_t readsForChange_ = 0;                          // since the log was last emptied
};

} // namespace zam
