#include "engine/table/cache/WriteBehindLog.h"

#include "engine/storage/stores/AbstractFile.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace zam {

namespace {

constexpr int64_t maxFilePosition = std::numeric_limits<int32_t>::max();
// The most bytes of adjoining record slots or BLOB runs written in one write where they
// stand in memory.
constexpr int64_t kMaxJoinedWrite = 1 << 20;
// The most bytes copied into one buffer for one write (BLOB runs with the zeros that
// end their blocks, or record slots that adjoin on disk but not in memory): a buffer
// this size comes from the allocator's heap, where memory a closed log gave back is
// reused, and stays warm in the processor's cache from write to write.
constexpr int64_t kMaxCopiedWrite = int64_t(heapBlockBytes);
// The most image bytes a pass of scattered entries gathers past MaxItems: what a flush's
// journal holds of a table's files before it writes them out (its default spill limit).
constexpr int64_t kScatteredPassBytes = int64_t(64) << 20;
// The most slot writes handed to the record file at once: enough for a volume to code
// its pages side by side, few enough to keep the batch's bookkeeping small.
constexpr size_t kMaxBatchRuns = 64;

// `capacity` slots for move-only items; the first ones are kept. Growing keeps the
// vector's own reserve (no copy of every entry at each growth step), shrinking gives
// the memory back.
template <class T>
void ResizeMoveOnly(std::vector<T>& items, int32_t capacity) {
    if (size_t(capacity) == items.size())
        return;
    const bool shrinking = size_t(capacity) < items.size();
    items.resize(size_t(capacity));
    if (shrinking)
        items.shrink_to_fit();
}

// The most entries whose storage an emptied log keeps for its next entries.
constexpr size_t kKeptEntrySlots = 16384;

void SeekTo(TAbstractFile& file, int64_t position, const char* which) {
    if (file.Seek(int32_t(position), 0) != position)
        throw Exception(std::string("TaaBufferLogArray.FlushBuffers - cannot position the ") + which + " at " +
                        std::to_string(position) + ".");
}

} // namespace

// ---- TaaBuffersArray ----

TaaBuffersArray::TaaBuffersArray(int32_t size) : TGrowthSettings(1000, 100, 10000) { SetSize(size); }

void TaaBuffersArray::SetSize(int32_t newSize) {
    if (newSize < 0)
        throw Exception("TaaBuffersArray.SetSize - negative size " + std::to_string(newSize));
    TGrowthPlan plan = PlanSize(newSize);
    for (int32_t i = newSize; i < ItemCount; ++i) {
        overallSize -= Sizes[size_t(i)];
        Items[size_t(i)].reset();
        Sizes[size_t(i)] = 0;
    }
    ResizeMoveOnly(Items, plan.capacity);
    ResizeStorage(Sizes, plan.capacity);
    CommitSize(plan, newSize);
    if (newSize == 0) {
        overallSize = 0;
        AllocBy = 10;
        deAllocBy = 10;
    }
}

void TaaBuffersArray::Add(std::unique_ptr<uint8_t[]> buffer, int32_t size) {
    int32_t last = ItemCount;
    SetSize(last + 1);
    Items[size_t(last)] = std::move(buffer);
    Sizes[size_t(last)] = size;
    overallSize += size;
}

void TaaBuffersArray::Append(const uint8_t* buffer, int32_t size) {
    if (size < 0 || (buffer == nullptr && size > 0))
        throw Exception("TaaBuffersArray.Append - invalid buffer of " + std::to_string(size) + " bytes.");
    auto copy = std::make_unique<uint8_t[]>(size_t(size)); // zero-filled
    if (size > 0)
        std::memcpy(copy.get(), buffer, size_t(size));
    Add(std::move(copy), size);
}

void TaaBuffersArray::Append(std::unique_ptr<uint8_t[]> buffer, int32_t size) {
    if (size < 0 || (buffer == nullptr && size > 0))
        throw Exception("TaaBuffersArray.Append - invalid buffer of " + std::to_string(size) + " bytes.");
    Add(std::move(buffer), size);
}

// ---- TSlotImageBlocks ----

uint8_t* TSlotImageBlocks::NextRoom(int32_t size) {
    const size_t bytes = size_t(size);
    while (current_ < blocks_.size() && blocks_[current_].capacity - blocks_[current_].used < bytes)
        ++current_;
    if (current_ == blocks_.size()) {
        // Blocks grow from small ones, so that a table written a record at a time holds
        // little, to the largest size for a bulk load.
        TBlock block;
        const size_t grown = blocks_.empty() ? firstBlockBytes : std::min(blocks_.back().capacity * 2, blockBytes);
        block.capacity = std::max(grown, bytes);
        block.data = std::make_unique_for_overwrite<uint8_t[]>(block.capacity);
        blocks_.push_back(std::move(block));
    }
    TBlock& block = blocks_[current_];
    return block.data.get() + block.used;
}

const uint8_t* TSlotImageBlocks::Add(const uint8_t* image, int32_t size) {
    uint8_t* at = Room(size);
    if (at != image && size > 0)
        std::memmove(at, image, size_t(size));
    return Take(size);
}

const uint8_t* TSlotImageBlocks::Take(int32_t size) {
    TBlock& block = blocks_[current_];
    const uint8_t* at = block.data.get() + block.used;
    block.used += size_t(size);
    bytes_ += size;
    return at;
}

void TSlotImageBlocks::Clear() {
    // The first blocks stay for the next entries: fresh memory costs a page fault per
    // page at its first write, more than the copy into it.
    size_t kept = 0, keptBytes = 0;
    while (kept < blocks_.size() && keptBytes + blocks_[kept].capacity <= keptBlockBytes_) {
        keptBytes += blocks_[kept].capacity;
        blocks_[kept++].used = 0;
    }
    blocks_.resize(kept);
    current_ = 0;
    bytes_ = 0;
}

// ---- TNewestImageMap ----

bool TNewestImageMap::Set(int32_t recordNo, int32_t entry) {
    if ((size_ + 1) * 2 > slots_.size())
        Grow();
    for (size_t at = Home(recordNo);; at = (at + 1) & (slots_.size() - 1)) {
        TSlot& slot = slots_[at];
        if (slot.recordNo == recordNo) {
            slot.entry = entry;
            return false;
        }
        if (slot.recordNo < 0) {
            slot = {recordNo, entry};
            ++size_;
            return true;
        }
    }
}

int32_t TNewestImageMap::Find(int32_t recordNo) const {
    if (size_ == 0 || recordNo < 0)
        return -1;
    for (size_t at = Home(recordNo);; at = (at + 1) & (slots_.size() - 1)) {
        const TSlot& slot = slots_[at];
        if (slot.recordNo == recordNo)
            return slot.entry;
        if (slot.recordNo < 0)
            return -1;
    }
}

void TNewestImageMap::Clear() {
    if (slots_.size() > keptSlots)
        std::vector<TSlot>().swap(slots_);
    else if (size_ > 0)
        std::fill(slots_.begin(), slots_.end(), TSlot());
    size_ = 0;
}

void TNewestImageMap::Grow() {
    std::vector<TSlot> old(std::max<size_t>(slots_.size() * 2, 1024));
    old.swap(slots_);
    size_ = 0;
    for (const TSlot& slot : old)
        if (slot.recordNo >= 0)
            Set(slot.recordNo, slot.entry);
}

// ---- TaaBufferLogArray ----

TaaBufferLogArray::TaaBufferLogArray(TAbstractFile* dFile, TAbstractFile* bFile, int32_t blockSize, int32_t offset,
                                     int32_t size, const TTickSource& ticks, const TMemoryStatusSource& memory)
    : TGrowthSettings(1000, 1000, 10000),
      MaxMemAlloc(memory.AvailablePhysicalMemory() / 20 + 1),
      dataFile(dFile),
      blobFile(bFile),
      blobBlockSize(blockSize),
      dataOffset(offset),
      ticks_(ticks) {
    SetSize(size);
}

void TaaBufferLogArray::SetSize(int32_t newSize) {
    if (newSize < 0)
        throw Exception("TaaBufferLogArray.SetSize - negative size " + std::to_string(newSize));
    TGrowthPlan plan = PlanSize(newSize);
    bool dropped = newSize < ItemCount;
    for (int32_t i = newSize; i < ItemCount; ++i)
        Items[size_t(i)] = TaaBufferLogRecord();
    if (plan.capacity == 0) {
        // An emptied log keeps its entries' storage aside: a bulk load fills and flushes
        // the log again and again, and fresh storage costs a page fault per page.
        Items.clear();
        if (Items.capacity() <= kKeptEntrySlots && Items.capacity() > spareItems_.capacity())
            Items.swap(spareItems_);
        std::vector<TaaBufferLogRecord>().swap(Items);
    } else if (Items.empty() && spareItems_.capacity() >= size_t(plan.capacity)) {
        Items.swap(spareItems_);
    }
    if (size_t(plan.capacity) > Items.capacity() && size_t(plan.capacity) <= kKeptEntrySlots) {
        // Room for a full log at once: growing step by step copies the entries into fresh
        // memory at every step, and fresh memory costs a page fault per page.
        Items.reserve(kKeptEntrySlots);
    }
    ResizeMoveOnly(Items, plan.capacity);
    CommitSize(plan, newSize);
    if (newSize == 0) {
        AllocBy = 100;
        deAllocBy = 100;
        newestImage_.Clear();
        slotImages_.Clear();
        blobImages_.Clear();
        blobRuns_.clear();
        relogged_ = false;
        spread_ = TSpread();
        readsForChange_ = 0;
    } else if (dropped) {
        newestImage_.Clear();
        relogged_ = false;
        spread_ = TSpread();
        for (int32_t i = 0; i < ItemCount; ++i)
            if (Items[size_t(i)].operation == roMove) {
                spread_.Note(Items[size_t(i)].physRecNo);
                if (!newestImage_.Set(Items[size_t(i)].physRecNo, i))
                    relogged_ = true;
            }
    }
}

void TaaBufferLogArray::AddEntry(TaaBufferLogRecord entry) {
    int32_t last = ItemCount;
    // Within the storage already taken the count alone moves (SetSize would plan the same
    // capacity again): every statement logs an entry or two.
    if (last < AllocItemCount && size_t(last) < Items.size())
        ItemCount = last + 1;
    else
        SetSize(last + 1);
    Items[size_t(last)] = std::move(entry);
    if (Items[size_t(last)].operation != roMove)
        return;
    spread_.Note(Items[size_t(last)].physRecNo);
    if (!newestImage_.Set(Items[size_t(last)].physRecNo, last))
        relogged_ = true;
}

void TaaBufferLogArray::Append(const uint8_t* recPtr, int32_t recSize, int32_t recPos) {
    if (recPtr == nullptr || recSize <= 0 || recPos < 0)
        throw Exception("TaaBufferLogArray.Append - invalid record image, recPos = " + std::to_string(recPos) +
                        ", recSize = " + std::to_string(recSize));
    TaaBufferLogRecord entry;
    entry.curTime = EntryTime();
    entry.physRecNo = recPos;
    entry.operation = roMove;
    entry.image = slotImages_.Add(recPtr, recSize);
    entry.imageSize = recSize;
    AddEntry(std::move(entry));
}

void TaaBufferLogArray::Append(const uint8_t* image, int32_t size, std::span<const TaaBLOBPart> blobParts,
                               int32_t numBlobParts) {
    if (blobFile == nullptr || blobBlockSize <= 0)
        throw Exception("TaaBufferLogArray.Append - the table has no BLOB data file.");
    if (numBlobParts < 0 || size_t(numBlobParts) > blobParts.size() || size < 0 || (!image && size > 0))
        throw Exception("TaaBufferLogArray.Append - invalid BLOB image or run list.");
    int64_t total = 0;
    for (int32_t k = 0; k < numBlobParts; ++k) {
        const TaaBLOBPart& p = blobParts[size_t(k)];
        if (p.blockNumber < 0 || p.blockCount < 1 ||
            (int64_t(p.blockNumber) + p.blockCount) * blobBlockSize > maxFilePosition)
            throw Exception("TaaBufferLogArray.Append - invalid run of blocks (" + std::to_string(p.blockNumber) +
                            ", " + std::to_string(p.blockCount) + ").");
        total += int64_t(p.blockCount) * blobBlockSize;
    }
    TaaBufferLogRecord entry;
    entry.curTime = EntryTime();
    entry.physRecNo = -1;
    entry.operation = roBLOBWrite;
    entry.firstRun = int32_t(blobRuns_.size());
    entry.runCount = numBlobParts;
    if (numBlobParts == 1) // nearly every value: one run
        blobRuns_.push_back(blobParts[0]);
    else
        blobRuns_.insert(blobRuns_.end(), blobParts.begin(), blobParts.begin() + numBlobParts);
    try {
        // Only the bytes given are held: the flush writes zeros for the rest of the
        // runs. A short value in a large block would otherwise hold (and first touch)
        // a whole block of memory for a few bytes.
        entry.imageSize = int32_t(std::min<int64_t>(total, size));
        uint8_t* at = blobImages_.Room(entry.imageSize);
        if (at != image && entry.imageSize > 0)
            std::memmove(at, image, size_t(entry.imageSize));
        entry.image = blobImages_.Take(entry.imageSize);
        AddEntry(entry);
    } catch (...) {
        blobRuns_.resize(size_t(entry.firstRun));
        throw;
    }
}

// Only the oldest entry's time is ever read (the due test): the first entry of a log
// reads the clock, the later ones take the newest count read, which the due test after
// each write keeps current. A clock read costs more than the rest of an entry.
uint32_t TaaBufferLogArray::EntryTime() {
    if (ItemCount == 0)
        lastTick_ = ticks_.GetTickCount();
    return lastTick_;
}

int64_t TaaBufferLogArray::ItemLimit() const {
    // Entries in record order go out in runs however many there are: more of them would
    // only take fresh memory. Scattered ones go out one write each (and, in a volume, one
    // page read each) unless their slots lie close together, and a pass of MaxItems of
    // them over a table much larger than SpreadSlots lies ever further apart: such a pass
    // gathers in proportion to the slots they span, so that it stays as dense as over a
    // table of SpreadSlots records. Up to the bytes a flush's journal holds before it
    // spills them anyway: more would join no more writes. Nor once MaxItems records were
    // read for change (an update's): the store keeps what they read (a volume's pages)
    // only up to a limit until a pass writes them, and a longer pass would read the
    // later ones twice.
    if (!spread_.scattered || SpreadSlots <= 0 || readsForChange_ >= MaxItems || HeldBytes() >= kScatteredPassBytes)
        return MaxItems;
    return std::max<int64_t>(MaxItems, int64_t(MaxItems) * (int64_t(spread_.highest) + 1) / SpreadSlots);
}

bool TaaBufferLogArray::IsDue() const {
    if (ItemCount < 1)
        return false;
    if (uint64_t(HeldBytes()) >= MaxMemAlloc || ItemCount >= ItemLimit())
        return true;
    lastTick_ = ticks_.GetTickCount();
    return uint32_t(lastTick_ - Items[0].curTime) > MaxTime;
}

bool TaaBufferLogArray::CheckOverflow() {
    if (!IsDue())
        return false;
    FlushBuffers();
    return true;
}

std::span<const uint8_t> TaaBufferLogArray::FindRecordImage(int32_t recordNo) const {
    const int32_t found = newestImage_.Find(recordNo);
    if (found < 0)
        return {};
    const TaaBufferLogRecord& entry = Items[size_t(found)];
    return {entry.image, size_t(entry.imageSize)};
}

bool TaaBufferLogArray::IsRecordInBuffer(int32_t recordNo, const uint8_t*& pRecBuf) const {
    std::span<const uint8_t> image = FindRecordImage(recordNo);
    pRecBuf = image.empty() ? nullptr : image.data();
    return pRecBuf != nullptr;
}

void TaaBufferLogArray::WriteRecord(const TaaBufferLogRecord& entry, TSlotWrites& writes) {
    const int32_t size = entry.imageSize;
    int64_t target = dataOffset + int64_t(entry.physRecNo) * size;
    if (target + size > maxFilePosition)
        throw Exception("TaaBufferLogArray.FlushBuffers - record " + std::to_string(entry.physRecNo) +
                        " lies beyond the largest table file.");
    writes.Add(target, entry.image, size);
}

void TaaBufferLogArray::TSlotWrites::MakeRoom(int64_t bytes) {
    if (!runs_.empty() && (runs_.size() >= kMaxBatchRuns || bytes_ + bytes > kMaxJoinedWrite))
        Write();
}

void TaaBufferLogArray::TSlotWrites::Add(int64_t target, const uint8_t* data, int64_t bytes) {
    MakeRoom(bytes);
    if (runs_.capacity() == 0)
        runs_.reserve(kMaxBatchRuns);
    runs_.push_back({target, data, int32_t(bytes)});
    bytes_ += bytes;
}

uint8_t* TaaBufferLogArray::TSlotWrites::JoinRoom(int64_t bytes) {
    // Bytes joined before stay where they are until their batch is written; the batch
    // is written here, not at the Add that follows, so this room stays its own.
    MakeRoom(bytes);
    if (joinedUsed_ + size_t(bytes) > std::max(joined_.capacity, size_t(kMaxCopiedWrite)))
        Write();
    uint8_t* room = joined_.Room(joinedUsed_, size_t(bytes));
    joinedUsed_ += size_t(bytes);
    return room;
}

void TaaBufferLogArray::TSlotWrites::Write() {
    if (!runs_.empty() && !file_.WriteRuns(runs_))
        throw Exception("TaaBufferLogArray.FlushBuffers - error writing " + std::to_string(runs_.size()) +
                        " record slots to the record file.");
    runs_.clear();
    bytes_ = 0;
    joinedUsed_ = 0;
}

int64_t TaaBufferLogArray::SlotOf(int32_t i) const {
    const TaaBufferLogRecord& entry = Items[size_t(i)];
    return dataOffset + int64_t(entry.physRecNo) * entry.imageSize;
}

bool TaaBufferLogArray::Follows(int32_t i, int64_t end) const {
    return SlotOf(i) == end && end + Items[size_t(i)].imageSize <= maxFilePosition;
}

size_t TaaBufferLogArray::WriteRecords(const std::vector<int32_t>& order, size_t first, TSlotWrites& writes) {
    // Slots that follow one another on disk go out as one run: one pass through the
    // file layers instead of one per slot (a volume rewrites a page per write).
    // Slots logged in slot order also adjoin in memory: those are written where they
    // stand, without the copy.
    // A run that adjoins in memory ends where the memory does (at the end of a block of
    // images): the rest goes out in the next write, again without a copy.
    const TaaBufferLogRecord& head = Items[size_t(order[first])];
    const int64_t target = SlotOf(order[first]);
    int64_t end = target + head.imageSize;
    size_t last = first;
    bool inPlace = true;
    if (end <= maxFilePosition) {
        while (last + 1 < order.size() && Follows(order[last + 1], end)) {
            const TaaBufferLogRecord& previous = Items[size_t(order[last])];
            const TaaBufferLogRecord& next = Items[size_t(order[last + 1])];
            if (inPlace && previous.image + previous.imageSize != next.image) {
                if (last > first)
                    break;
                inPlace = false;
            }
            // Slots joined by a copy stay within the joining buffer's size.
            if (end + next.imageSize - target > (inPlace ? kMaxJoinedWrite : kMaxCopiedWrite))
                break;
            ++last;
            end += next.imageSize;
        }
    }
    if (last == first) {
        WriteRecord(head, writes);
        return 1;
    }
    if (inPlace) {
        writes.Add(target, head.image, end - target);
        return last - first + 1;
    }
    uint8_t* const joined = writes.JoinRoom(end - target);
    uint8_t* at = joined;
    for (size_t k = first; k <= last; ++k) {
        const TaaBufferLogRecord& entry = Items[size_t(order[k])];
        std::memcpy(at, entry.image, size_t(entry.imageSize));
        at += entry.imageSize;
    }
    writes.Add(target, joined, end - target);
    return last - first + 1;
}

void TaaBufferLogArray::WriteAllRecords() {
    // Only the newest image of a slot counts, and the slots go out in file order, so
    // a page of the record file is written once per flush however its records were
    // logged. The log is flushed inside one journalled commit: the order of writes
    // within it does not show on disk.
    // Taken in log order: records appended or changed in slot order (a bulk load) are
    // then in order already, and the sort is skipped.
    // A record logged once (a bulk load's) is its own newest image: the look-up of
    // every entry is only needed when one was logged again.
    std::vector<int32_t> order;
    order.reserve(newestImage_.Size());
    for (int32_t i = 0; i < ItemCount; ++i)
        if (Items[size_t(i)].operation == roMove &&
            (!relogged_ || newestImage_.Find(Items[size_t(i)].physRecNo) == i))
            order.push_back(i);
    const auto bySlot = [this](int32_t a, int32_t b) {
        return Items[size_t(a)].physRecNo < Items[size_t(b)].physRecNo;
    };
    if (!std::is_sorted(order.begin(), order.end(), bySlot))
        std::sort(order.begin(), order.end(), bySlot);
    if (order.empty())
        return;
    if (dataFile == nullptr)
        throw Exception("TaaBufferLogArray.FlushBuffers - the record file is not open.");
    TSlotWrites writes(*dataFile, joined_);
    for (size_t k = 0; k < order.size();)
        k += WriteRecords(order, k, writes);
    writes.Write();
}

void TaaBufferLogArray::WriteBLOBBytes(const uint8_t* data, int64_t at, int64_t bytes) {
    SeekTo(*blobFile, at, "BLOB data file");
    int32_t xx = blobFile->Write(data, int32_t(bytes));
    if (xx != bytes)
        throw Exception("TaaBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                        std::to_string(xx) + ", bc = " + std::to_string(bytes));
}

void TaaBufferLogArray::TBLOBWrite::Add(int64_t at, const uint8_t* data, int64_t held, int64_t bytes) {
    const bool whole = held == bytes;
    if (bytes_ > 0 && at == at_ + bytes_) {
        if (!staged_ && whole && data == data_ + bytes_ && bytes_ + bytes <= kMaxJoinedWrite) {
            bytes_ += bytes;
            return;
        }
        // Whole blocks that only adjoin on disk go out on their own, without a copy;
        // a value's last block, with the zeros that end it, is staged.
        if ((staged_ || !whole) && bytes_ + bytes <= kMaxCopiedWrite) {
            Append(data, held, bytes);
            return;
        }
    }
    Write();
    at_ = at;
    if (whole) {
        data_ = data;
        bytes_ = bytes;
    } else {
        Append(data, held, bytes);
    }
}

uint8_t* TaaBufferLogArray::TStagingBuffer::Room(size_t used, size_t more) {
    if (capacity - used < more) {
        // Taken once at the copied write's size: growing it step by step would touch
        // fresh memory at every step.
        const size_t grown = std::max(used + more, size_t(kMaxCopiedWrite));
        auto larger = std::make_unique_for_overwrite<uint8_t[]>(grown);
        if (used > 0)
            std::memcpy(larger.get(), bytes.get(), used);
        bytes = std::move(larger);
        capacity = grown;
    }
    return bytes.get() + used;
}

void TaaBufferLogArray::TBLOBWrite::Append(const uint8_t* data, int64_t held, int64_t bytes) {
    if (!staged_) {
        // What waits in place so far moves to the staging buffer first.
        uint8_t* room = staging_.Room(0, size_t(bytes_));
        if (bytes_ > 0)
            std::memcpy(room, data_, size_t(bytes_));
        staged_ = true;
    }
    uint8_t* room = staging_.Room(size_t(bytes_), size_t(bytes));
    if (held > 0)
        std::memcpy(room, data, size_t(held));
    std::memset(room + held, 0, size_t(bytes - held));
    bytes_ += bytes;
}

bool TaaBufferLogArray::TBLOBWrite::StageBlock(int64_t at, const uint8_t* data, int64_t held, int64_t bytes) {
    if (!staged_ || at != at_ + bytes_ || bytes_ + bytes > kMaxCopiedWrite || staging_.capacity < size_t(bytes_ + bytes))
        return false;
    uint8_t* room = staging_.bytes.get() + bytes_;
    if (held > 0)
        std::memcpy(room, data, size_t(held));
    std::memset(room + held, 0, size_t(bytes - held));
    bytes_ += bytes;
    return true;
}

void TaaBufferLogArray::TBLOBWrite::Write() {
    if (bytes_ > 0)
        log_.WriteBLOBBytes(staged_ ? staging_.bytes.get() : data_, at_, bytes_);
    bytes_ = 0;
    data_ = nullptr;
    staged_ = false;
}

void TaaBufferLogArray::WriteBLOBRuns(const TaaBufferLogRecord& entry, TBLOBWrite& pending) {
    int64_t offset = 0;
    for (const TaaBLOBPart& p : RunsOf(entry)) {
        // Checked at Append; checked again as the block size is a public field.
        const int64_t bytes = int64_t(p.blockCount) * blobBlockSize;
        const int64_t at = int64_t(p.blockNumber) * blobBlockSize;
        if (blobBlockSize <= 0 || at + bytes > maxFilePosition)
            throw Exception("TaaBufferLogArray.FlushBuffers - the runs of a BLOB value lie beyond the largest file.");
        // The image may end before its runs do: the rest is zeros. The whole blocks
        // it holds go out where they stand, only the block it ends in is staged.
        const uint8_t* data = entry.image + std::min<int64_t>(offset, entry.imageSize);
        const int64_t held = std::clamp<int64_t>(entry.imageSize - offset, 0, bytes);
        // A short value holds less than a block: no division for it.
        const int64_t whole = held == bytes ? bytes : held < blobBlockSize ? 0 : held / blobBlockSize * blobBlockSize;
        if (whole > 0)
            pending.Add(at, data, whole, whole);
        if (whole < bytes)
            pending.Add(at + whole, data + whole, held - whole, bytes - whole);
        offset += bytes;
    }
}

void TaaBufferLogArray::WriteAllBLOBs() {
    // The runs in the order logged; a run that starts where the one before it ended
    // joins it in one write. Values appended one after another fill adjoining blocks and
    // lie one after another in the log's image blocks: when they fill their blocks the
    // joined run is written where it stands, otherwise through a staging buffer
    // that adds the zeros.
    TBLOBWrite pending(*this, blobStaging_);
    for (int32_t i = 0; i < ItemCount; ++i) {
        const TaaBufferLogRecord& entry = Items[size_t(i)];
        if (entry.operation == roMove)
            continue;
        if (blobFile == nullptr)
            throw Exception("TaaBufferLogArray.FlushBuffers - the BLOB data file is not open.");
        // A short value (most memos) is one block it does not fill, staged right after the
        // value before it: taken here, without the walk of its runs.
        if (entry.runCount == 1 && entry.imageSize < blobBlockSize) {
            const TaaBLOBPart& run = blobRuns_[size_t(entry.firstRun)];
            const int64_t at = int64_t(run.blockNumber) * blobBlockSize;
            if (run.blockCount == 1 && at + blobBlockSize <= maxFilePosition &&
                pending.StageBlock(at, entry.image, entry.imageSize, blobBlockSize))
                continue;
        }
        WriteBLOBRuns(entry, pending);
    }
    pending.Write();
}

void TaaBufferLogArray::FlushBuffers() {
    if (ItemCount == 0)
        return;
    WriteAllRecords();
    WriteAllBLOBs();
    // Only now, with every entry on disk, the images and runs go. The joining and
    // staging buffers stay for the next flush (a bulk load flushes every few thousand
    // records, and fresh memory costs a page fault per page), unless a value staged
    // with many blocks of zeros widened the staging one past the heap's block size.
    if (blobStaging_.capacity > size_t(kMaxCopiedWrite))
        blobStaging_ = TStagingBuffer();
    SetSize(0);
}

} // namespace zam
