#include "engine/table/containers/ChunkedRows.h"

#include "engine/storage/base/Assert.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <string>

namespace zam {

namespace {

// About 1 KiB per chunk: an insert or an erase moves a quarter of a chunk on average,
// and in an index larger than the caches every line of it waits on the memory (a delete
// erases from every index and its key copies). A million entries take a few thousand
// chunks, whose starts stay cheap to search and to shift.
constexpr int32_t chunkBytes = 1024;
constexpr int32_t minRowsPerChunk = 64;

// A row of rows 0 .. rows - 1 that `equal` takes, looked for at `near` and the few rows
// around it first, nearest first, then in windows around it that widen fourfold, each
// scanned straight (no branch between the sides per row); -1 when none is.
template <class Equal>
int32_t FindNear(int32_t rows, int32_t near, Equal&& equal) {
    near = std::clamp(near, 0, rows);
    // A locator's guess is mostly right to a row or two: those rows one by one cost less
    // than a window's scan and the walk through the block that holds the row.
    constexpr int32_t closeRows = 8;
    for (int32_t d = 0; d <= closeRows; ++d) {
        if (near - d >= 0 && near - d < rows && equal(near - d))
            return near - d;
        if (d > 0 && near + d < rows && equal(near + d))
            return near + d;
    }
    // Rows are tested a block at a time with no exit inside the block, so the test of
    // a block runs as wide compares; only the block that holds the row is walked.
    auto scan = [&](int32_t from, int32_t to) {
        constexpr int32_t block = 64;
        for (int32_t i = from; i < to; i += block) {
            const int32_t end = std::min(to, i + block);
            bool any = false;
            for (int32_t j = i; j < end; ++j)
                any |= equal(j);
            if (any)
                for (int32_t j = i; j < end; ++j)
                    if (equal(j))
                        return j;
        }
        return int32_t(-1);
    };
    int32_t lo = near, hi = near;
    for (int64_t radius = 32; lo > 0 || hi < rows; radius *= 4) {
        const int32_t wideLo = int32_t(std::max<int64_t>(0, near - radius));
        const int32_t wideHi = int32_t(std::min<int64_t>(rows, near + radius));
        int32_t found = scan(hi, wideHi);
        if (found < 0)
            found = scan(wideLo, lo);
        if (found >= 0)
            return found;
        lo = wideLo;
        hi = wideHi;
    }
    return -1;
}

} // namespace

TChunkedRows::TChunkedRows(int32_t width)
    : width_(width), rowsPerChunk_(std::max(minRowsPerChunk, chunkBytes / std::max(width, 1))) {
    if (width <= 0)
        throw Exception("TChunkedRows - invalid row width " + std::to_string(width));
}

void TChunkedRows::OutOfRange(int32_t k, const char* method) const {
    throw Exception(std::string("TChunkedRows.") + method + " - position " + std::to_string(k) +
                    " out of range, count = " + std::to_string(count_));
}

namespace {

// Adds by to n numbers: a write does this for the later chunks of its group and for
// every later group. A plain loop, which the compiler makes vector adds of.
void AddTo(int32_t* numbers, size_t n, int32_t by) {
    for (size_t i = 0; i < n; ++i)
        numbers[i] += by;
}

} // namespace

void TChunkedRows::Clear() {
    groups_.clear();
    groupStarts_.clear();
    chunkOfId_.clear();
    freeIds_.clear();
    count_ = 0;
}

uint32_t TChunkedRows::NewChunkId() {
    if (!freeIds_.empty()) {
        uint32_t id = freeIds_.back();
        freeIds_.pop_back();
        return id;
    }
    chunkOfId_.push_back(-1);
    return uint32_t(chunkOfId_.size() - 1);
}

void TChunkedRows::Renumber(size_t g, int32_t from, bool later) {
    for (; g < groups_.size(); ++g, from = 0) {
        const TGroup& group = *groups_[g];
        for (int32_t slot = from; slot < group.count; ++slot)
            chunkOfId_[group.ids[slot]] = int32_t(ChunkName(g, slot));
        if (!later)
            return;
    }
}

void TChunkedRows::AppendChunk(TChunk chunk, int32_t fill) {
    if (groups_.empty() || groups_.back()->count >= fill) {
        groups_.push_back(std::make_unique<TGroup>());
        groupStarts_.push_back(count_);
    }
    TGroup& group = *groups_.back();
    const int32_t slot = group.count++;
    group.offsets[slot] = count_ - groupStarts_.back();
    group.ids[slot] = NewChunkId();
    count_ += chunk.rows;
    group.chunks[slot] = std::move(chunk);
    chunkOfId_[group.ids[slot]] = int32_t(ChunkName(groups_.size() - 1, slot));
}

uint32_t TChunkedRows::InsertChunkAfter(size_t c, TChunk chunk) {
    size_t g = GroupOf(c);
    int32_t slot = SlotOf(c) + 1;
    if (groups_[g]->count == groupChunks) {
        SplitGroup(g);
        if (slot > groupChunks / 2) {
            ++g;
            slot -= groupChunks / 2;
        }
    }
    TGroup& group = *groups_[g];
    std::move_backward(group.chunks + slot, group.chunks + group.count, group.chunks + group.count + 1);
    std::copy_backward(group.ids + slot, group.ids + group.count, group.ids + group.count + 1);
    std::copy_backward(group.offsets + slot, group.offsets + group.count, group.offsets + group.count + 1);
    ++group.count;
    // The chunk before holds its rows already: the positions after it stay.
    group.offsets[slot] = group.offsets[slot - 1] + group.chunks[slot - 1].rows;
    group.chunks[slot] = std::move(chunk);
    const uint32_t id = NewChunkId();
    group.ids[slot] = id;
    Renumber(g, slot);
    return id;
}

void TChunkedRows::SplitGroup(size_t g) {
    TGroup& lower = *groups_[g];
    auto upper = std::make_unique<TGroup>();
    const int32_t half = lower.count / 2;
    const int32_t base = lower.offsets[half];
    upper->count = lower.count - half;
    for (int32_t slot = 0; slot < upper->count; ++slot) {
        upper->chunks[slot] = std::move(lower.chunks[half + slot]);
        upper->ids[slot] = lower.ids[half + slot];
        upper->offsets[slot] = lower.offsets[half + slot] - base;
        lower.offsets[half + slot] = INT32_MAX;
    }
    lower.count = half;
    groups_.insert(groups_.begin() + std::ptrdiff_t(g + 1), std::move(upper));
    groupStarts_.insert(groupStarts_.begin() + std::ptrdiff_t(g + 1), groupStarts_[g] + base);
    Renumber(g + 1, 0, true);
}

void TChunkedRows::RemoveGroup(size_t g) {
    groups_.erase(groups_.begin() + std::ptrdiff_t(g));
    groupStarts_.erase(groupStarts_.begin() + std::ptrdiff_t(g));
    Renumber(g, 0, true);
}

void TChunkedRows::RemoveChunk(size_t c) {
    const size_t g = GroupOf(c);
    const int32_t slot = SlotOf(c);
    TGroup& group = *groups_[g];
    chunkOfId_[group.ids[slot]] = -1;
    freeIds_.push_back(group.ids[slot]);
    std::move(group.chunks + slot + 1, group.chunks + group.count, group.chunks + slot);
    std::copy(group.ids + slot + 1, group.ids + group.count, group.ids + slot);
    std::copy(group.offsets + slot + 1, group.offsets + group.count, group.offsets + slot);
    --group.count;
    group.chunks[group.count] = TChunk();
    group.offsets[group.count] = INT32_MAX;
    if (group.count == 0) {
        RemoveGroup(g);
        return;
    }
    // The rows of a group's first chunk that went into the group before now count there.
    if (const int32_t moved = group.offsets[0]; moved != 0) {
        groupStarts_[g] += moved;
        AddTo(group.offsets, size_t(group.count), -moved);
    }
    Renumber(g, slot);
    JoinGroupIfSmall(g);
}

void TChunkedRows::JoinGroupIfSmall(size_t g) {
    if (groups_.size() < 2 || groups_[g]->count * 4 >= groupChunks)
        return;
    const size_t into = g > 0 ? g - 1 : 0;
    TGroup& joined = *groups_[into];
    TGroup& joining = *groups_[into + 1];
    if (joined.count + joining.count > groupChunks / 2)
        return;
    const int32_t base = groupStarts_[into + 1] - groupStarts_[into];
    for (int32_t slot = 0; slot < joining.count; ++slot) {
        joined.chunks[joined.count + slot] = std::move(joining.chunks[slot]);
        joined.ids[joined.count + slot] = joining.ids[slot];
        joined.offsets[joined.count + slot] = joining.offsets[slot] + base;
    }
    joined.count += joining.count;
    RemoveGroup(into + 1);
    Renumber(into, 0);
}


void TChunkedRows::Resized(size_t c, int32_t by) {
    const size_t g = GroupOf(c);
    TGroup& group = *groups_[g];
    const int32_t slot = SlotOf(c) + 1;
    AddTo(group.offsets + slot, size_t(group.count - slot), by);
    AddTo(groupStarts_.data() + g + 1, groupStarts_.size() - g - 1, by);
}

uint32_t TChunkedRows::ChunkIdAt(int32_t k) const {
    Check(k, count_ - 1, "ChunkIdAt");
    return IdOf(PlaceOf(k).chunk);
}

uint32_t TChunkedRows::ChunkIdAt(int32_t k, int32_t& place) const {
    Check(k, count_ - 1, "ChunkIdAt");
    const TPlace at = PlaceOf(k);
    place = k - at.start;
    return IdOf(at.chunk);
}

int32_t TChunkedRows::PlaceInChunk(int32_t k) const {
    Check(k, count_ - 1, "PlaceInChunk");
    return k - PlaceOf(k).start;
}

int32_t TChunkedRows::FindInChunk(uint32_t chunkId, const uint8_t* row, int32_t near, int32_t* place) const {
    if (chunkId >= chunkOfId_.size() || chunkOfId_[chunkId] < 0)
        return -1;
    const size_t c = size_t(chunkOfId_[chunkId]);
    const size_t w = size_t(width_);
    const int32_t rows = ChunkAt(c).rows;
    const uint8_t* data = RowIn(ChunkAt(c), 0);
    int32_t found;
    if (w == 4) {
        int32_t value;
        std::memcpy(&value, row, 4);
        found = FindNear(rows, near, [&](int32_t i) {
            int32_t v;
            std::memcpy(&v, data + size_t(i) * 4, 4);
            return v == value;
        });
    } else {
        found = FindNear(rows, near, [&](int32_t i) { return std::memcmp(data + size_t(i) * w, row, w) == 0; });
    }
    if (found < 0)
        return -1;
    if (place)
        *place = found;
    return StartOf(c) + found;
}

const uint8_t* TChunkedRows::RowAtPlace(uint32_t chunkId, int32_t place) const {
    if (chunkId >= chunkOfId_.size() || chunkOfId_[chunkId] < 0)
        return nullptr;
    const TChunk& chunk = ChunkAt(size_t(chunkOfId_[chunkId]));
    return RowIn(chunk, std::clamp(place, 0, chunk.rows - 1));
}

void TChunkedRows::Assign(const uint8_t* rows, int32_t count) {
    if (count < 0)
        throw Exception("TChunkedRows.Assign - negative count " + std::to_string(count));
    Clear();
    const size_t w = size_t(width_);
    // Groups filled to three quarters: the first splits find room in their group.
    for (int32_t first = 0; first < count; first += rowsPerChunk_)
        AppendChunk(NewChunk(rows + size_t(first) * w, std::min(rowsPerChunk_, count - first)), groupChunks * 3 / 4);
}

std::vector<uint8_t> TChunkedRows::Bytes() const {
    std::vector<uint8_t> all;
    all.reserve(size_t(count_) * size_t(width_));
    ForEachRun([&](int32_t, const uint8_t* rows, int32_t count) {
        all.insert(all.end(), rows, rows + size_t(count) * size_t(width_));
    });
    return all;
}

TChunkedRows::TPlace TChunkedRows::PlaceToInsert(int32_t k) const {
    // Appending goes to the last chunk; otherwise the chunk holding position k.
    if (k < count_)
        return PlaceOf(k);
    const size_t last = LastChunk();
    return {last, count_ - RowsIn(last)};
}

const uint8_t* TChunkedRows::Row(int32_t k) const {
    Check(k, count_ - 1, "Row");
    const TPlace at = PlaceOf(k);
    return RowIn(ChunkAt(at.chunk), k - at.start);
}

const uint8_t* TChunkedRows::RowByChunkSearch(int32_t k, size_t& hint) const {
    // Adds at the end read the last rows, and a split there leaves the hint on the chunk
    // before: the last chunk is known without a search.
    const TChunk& last = groups_.back()->chunks[groups_.back()->count - 1];
    if (k >= count_ - last.rows) {
        hint = LastChunk();
        return RowIn(last, k - (count_ - last.rows));
    }
    const TPlace at = PlaceOf(k);
    hint = at.chunk;
    return RowIn(ChunkAt(at.chunk), k - at.start);
}

uint8_t* TChunkedRows::Row(int32_t k) {
    return const_cast<uint8_t*>(static_cast<const TChunkedRows&>(*this).Row(k));
}

namespace {

// Where the rows of a chunk go in its buffer when a write must first make room on the
// side it moves: an append or a prepend is taken for the first of a run at that end,
// which then gets all the spare room; any other place, half on each side.
int32_t FirstForRoom(int32_t place, int32_t rows, int32_t room) {
    const int32_t spare = room - rows;
    return place == rows ? 0 : place == 0 ? spare : spare / 2;
}

} // namespace

bool TChunkedRows::EndOfPreviousIsCheaper(size_t c) const {
    // Before chunk c's first row or after the previous chunk's last is the same position.
    // Without room at its front, c sets all its rows out again; the previous chunk moves
    // none when it has room at its end (as the lower half of a split has), else all its own.
    const TChunk& chunk = ChunkAt(c);
    const TChunk& previous = ChunkAt(PreviousChunk(c));
    return chunk.first == 0 &&
           (previous.first + previous.rows < previous.room || previous.rows < chunk.rows);
}

void TChunkedRows::InsertAnywhere(int32_t k, const uint8_t* row, TChunkMoves* moves) {
    Check(k, count_, "Insert");
    if (groups_.empty()) {
        AppendChunk(NewChunk(row, 1), groupChunks);
        return;
    }
    TPlace at = PlaceToInsert(k);
    if (k == at.start && at.chunk > 0 && EndOfPreviousIsCheaper(at.chunk)) {
        const size_t previous = PreviousChunk(at.chunk);
        at = {previous, at.start - RowsIn(previous)};
    }
    const size_t c = at.chunk;
    TChunk& chunk = ChunkAt(c);
    const int32_t place = k - at.start;
    const int32_t n = chunk.rows;
    const bool frontIsShorter = place < n - place;
    if (frontIsShorter ? chunk.first == 0 : chunk.first + n == chunk.room) {
        // The shorter side has no room left: the rows are set out again once (in the
        // whole room, if the chunk has only half yet), rather than the longer side moving
        // at every write that comes to this side. A few rows short of the split that
        // would move them all by a row or so: the longer side moves instead.
        if (chunk.room < ChunkCapacity())
            Reshape(chunk, ChunkCapacity(), FirstForRoom(place, n, ChunkCapacity()));
        else if (chunk.room - n >= 4)
            Reshape(chunk, chunk.room, FirstForRoom(place, n, chunk.room));
    }
    const size_t w = size_t(width_);
    if (chunk.first > 0 && (frontIsShorter || chunk.first + n == chunk.room)) {
        std::memmove(RowIn(chunk, -1), RowIn(chunk, 0), size_t(place) * w);
        --chunk.first;
    } else {
        std::memmove(RowIn(chunk, place + 1), RowIn(chunk, place), size_t(n - place) * w);
    }
    CopyRow(RowIn(chunk, place), row, w);
    ++chunk.rows;
    ++count_;
    Resized(c, 1);
    if (chunk.rows >= ChunkCapacity())
        Split(c, moves);
}

TChunkedRows::TChunk TChunkedRows::NewChunk(const uint8_t* bytes, int32_t rows) const {
    // The rows go to the buffer's start: a chunk made by a load or by the first insert
    // grows mostly at its end, and one that grows at its front is set out again once.
    TChunk chunk;
    chunk.room = std::max(ChunkCapacity() / 2, rows);
    chunk.buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(chunk.room) * size_t(width_));
    chunk.rows = rows;
    std::memcpy(chunk.buffer.get(), bytes, size_t(rows) * size_t(width_));
    return chunk;
}

void TChunkedRows::Reshape(TChunk& chunk, int32_t room, int32_t first) const {
    ZAM_ASSERT(first >= 0 && first + chunk.rows <= room);
    const size_t w = size_t(width_);
    if (room == chunk.room) {
        std::memmove(chunk.buffer.get() + size_t(first) * w, RowIn(chunk, 0), size_t(chunk.rows) * w);
    } else {
        auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(room) * w);
        std::memcpy(buffer.get() + size_t(first) * w, RowIn(chunk, 0), size_t(chunk.rows) * w);
        chunk.buffer = std::move(buffer);
        chunk.room = room;
    }
    chunk.first = first;
}

void TChunkedRows::Split(size_t c, TChunkMoves* moves) {
    TChunk& chunk = ChunkAt(c);
    const int32_t half = chunk.rows / 2;
    ZAM_ASSERT(half > 0); // neither half may be empty
    // The lower half stays where it stands, keeping its buffer for the rows still to come.
    TChunk upper = NewChunk(RowIn(chunk, half), chunk.rows - half);
    chunk.rows = half;
    const uint8_t* moved = RowIn(upper, 0);
    const int32_t movedRows = upper.rows;
    const uint32_t id = InsertChunkAfter(c, std::move(upper));
    if (moves)
        moves->Moved(id, 0, moved, movedRows);
}

void TChunkedRows::Erase(int32_t k, TChunkMoves* moves) {
    Check(k, count_ - 1, "Erase");
    const TPlace at = PlaceOf(k);
    EraseAt(at.chunk, k - at.start, moves);
}

void TChunkedRows::NotInChunk(uint32_t chunkId, int32_t place, const char* method) const {
    if (chunkId >= chunkOfId_.size() || chunkOfId_[chunkId] < 0)
        throw Exception(std::string("TChunkedRows.") + method + " - chunk id " + std::to_string(chunkId) +
                        " not in use");
    throw Exception(std::string("TChunkedRows.") + method + " - place " + std::to_string(place) +
                    " outside chunk " + std::to_string(chunkId) + " of " +
                    std::to_string(ChunkAt(size_t(chunkOfId_[chunkId])).rows) + " rows");
}

uint8_t* TChunkedRows::RowInChunk(uint32_t chunkId, int32_t place) {
    return RowIn(ChunkAt(ChunkOfPlace(chunkId, place, "RowInChunk")), place);
}

void TChunkedRows::EraseInChunk(uint32_t chunkId, int32_t place, TChunkMoves* moves) {
    EraseAt(ChunkOfPlace(chunkId, place, "EraseInChunk"), place, moves);
}

void TChunkedRows::EraseAt(size_t c, int32_t place, TChunkMoves* moves) {
    TChunk& chunk = ChunkAt(c);
    const size_t w = size_t(width_);
    if (place < chunk.rows - 1 - place) {
        std::memmove(RowIn(chunk, 1), RowIn(chunk, 0), size_t(place) * w);
        ++chunk.first;
    } else {
        std::memmove(RowIn(chunk, place), RowIn(chunk, place + 1), size_t(chunk.rows - 1 - place) * w);
    }
    --chunk.rows;
    --count_;
    Resized(c, -1);
    if (chunk.rows == 0)
        RemoveChunk(c);
    else
        MergeIfSmall(c, moves);
}

void TChunkedRows::MergeIfSmall(size_t c, TChunkMoves* moves) {
    // After many erases chunks would stay small and many: a chunk down to a quarter
    // joins a neighbour (the next one for the first chunk) while the two fit one chunk.
    if ((groups_.size() < 2 && groups_[0]->count < 2) || ChunkAt(c).rows * 4 >= rowsPerChunk_)
        return;
    const size_t into = c > 0 ? PreviousChunk(c) : 0;
    const size_t from = NextChunk(into);
    TChunk& joined = ChunkAt(into);
    const TChunk& joining = ChunkAt(from);
    const int32_t total = joined.rows + joining.rows;
    if (total >= ChunkCapacity())
        return;
    // The joined chunk keeps its room at the front when the rows fit after its own; set
    // out anew, it gets room on both sides.
    if (joined.first + total > joined.room)
        Reshape(joined, ChunkCapacity(), (ChunkCapacity() - total) / 2);
    const int32_t at = joined.rows;
    std::memcpy(RowIn(joined, at), RowIn(joining, 0), size_t(joining.rows) * size_t(width_));
    joined.rows = total;
    const uint32_t id = IdOf(into);
    const uint8_t* moved = RowIn(joined, at);
    RemoveChunk(from); // may renumber the chunks, never move a buffer
    if (moves)
        moves->Moved(id, at, moved, total - at);
}

// ---- TIndexEntries ----

// Blocks of the waiting entries read so far, and which record numbers they named.
class TIndexEntries::TWaiting {
public:
    TWaiting(int32_t count, TSource source, int32_t blockEntries)
        : count_(count), block_(std::max(blockEntries, 1)), source_(std::move(source)),
          blocks_(size_t((int64_t(count) + block_ - 1) / block_)), seen_((size_t(count) + 63) / 64, 0) {}

    int32_t Count() const { return count_; }
    std::function<void()> TakeDamaged() { return std::move(source_.damaged); }
    // Entry k (0 <= k < Count()); false when its block is unreadable or unsound.
    bool Entry(int32_t k, int32_t& value) {
        const size_t b = size_t(k / block_);
        if (!blocks_[b] && !ReadBlock(b))
            return false;
        value = blocks_[b][size_t(k % block_)];
        return true;
    }
    // Every entry in order; false when a block is unreadable or the whole is no permutation.
    bool All(std::vector<int32_t>& values) {
        values.resize(size_t(count_));
        for (size_t b = 0; b < blocks_.size(); ++b) {
            if (!blocks_[b] && !ReadBlock(b))
                return false;
            std::memcpy(values.data() + b * size_t(block_), blocks_[b].get(), size_t(BlockLength(b)) * 4);
            blocks_[b].reset();
        }
        return true; // count_ values, each in range and none repeated: a permutation
    }

private:
    int32_t BlockLength(size_t b) const { return std::min<int32_t>(block_, count_ - int32_t(b) * block_); }
    bool ReadBlock(size_t b) {
        const int32_t length = BlockLength(b);
        auto entries = std::make_unique<int32_t[]>(size_t(length));
        if (!source_.read || !source_.read(int32_t(b) * block_, length, entries.get()))
            return false;
        for (int32_t j = 0; j < length; ++j) {
            const int32_t r = entries[size_t(j)];
            if (r < 0 || r >= count_)
                return false;
            uint64_t& word = seen_[size_t(r) / 64];
            const uint64_t bit = uint64_t(1) << (r % 64);
            if (word & bit)
                return false;
            word |= bit;
        }
        blocks_[b] = std::move(entries);
        return true;
    }

    int32_t count_;
    int32_t block_;
    TSource source_;
    std::vector<std::unique_ptr<int32_t[]>> blocks_;
    std::vector<uint64_t> seen_;
};

TIndexEntries::TIndexEntries() : rows_(4) {}

TIndexEntries::TIndexEntries(const std::vector<int32_t>& values) : rows_(4) { Assign(values); }

TIndexEntries::~TIndexEntries() = default;

int32_t TIndexEntries::Count() const { return waiting_ ? waiting_->Count() : rows_.Count(); }

void TIndexEntries::AssignWaiting(int32_t count, TSource source, int32_t blockEntries) {
    if (count < 0)
        throw Exception("TIndexEntries.AssignWaiting - negative count " + std::to_string(count));
    Clear();
    if (count > 0)
        waiting_ = std::make_unique<TWaiting>(count, std::move(source), blockEntries);
}

void TIndexEntries::WaitingDamaged() const {
    std::function<void()> damaged = waiting_->TakeDamaged();
    waiting_.reset();
    if (damaged)
        damaged();
}

int32_t TIndexEntries::WaitingAt(int32_t k) const {
    if (k < 0 || k >= waiting_->Count())
        throw Exception("TIndexEntries - position " + std::to_string(k) + " out of range, count = " +
                        std::to_string(waiting_->Count()));
    int32_t value = 0;
    if (waiting_->Entry(k, value))
        return value;
    WaitingDamaged();
    return (*this)[k]; // from the rebuilt entries
}

void TIndexEntries::ReadWaiting() const {
    if (!waiting_)
        return;
    std::vector<int32_t> values;
    if (!waiting_->All(values)) {
        WaitingDamaged();
        return;
    }
    waiting_.reset();
    const_cast<TIndexEntries*>(this)->Assign(values);
}

void TIndexEntries::MoveTo(int32_t itemNo, int32_t newItemNo) {
    if (itemNo < 0 || itemNo >= Count() || newItemNo < 0 || newItemNo > Count() ||
        (newItemNo == itemNo + 1 && newItemNo >= Count()))
        throw Exception("TIndexEntries.MoveTo - position out of range, itemNo = " + std::to_string(itemNo) +
                        ", newItemNo = " + std::to_string(newItemNo) + ", count = " + std::to_string(Count()));
    if (newItemNo == itemNo)
        return;
    Settled();
    const int32_t value = (*this)[itemNo];
    Delete(itemNo);
    // The neighbour above is swapped with, so the entry lands there; further forward it
    // lands before the entry that stood at newItemNo, which moved one down.
    Insert(newItemNo > itemNo + 1 ? newItemNo - 1 : newItemNo, value);
}

void TIndexEntries::Assign(const std::vector<int32_t>& values) {
    waiting_.reset();
    ForgetSpots();
    rows_.Assign(reinterpret_cast<const uint8_t*>(values.data()), int32_t(values.size()));
    if (locator_.Active()) {
        locator_.Drop();
        EnableLocator();
    }
}

void TIndexEntries::Clear() {
    waiting_.reset();
    ForgetSpots();
    rows_.Clear();
    const bool active = locator_.Active();
    locator_.Drop();
    if (active)
        locator_.Start();
}

void TIndexEntries::NoteAt(int32_t k, int32_t value) {
    if (locator_.Active()) {
        int32_t place = 0;
        const uint32_t id = rows_.ChunkIdAt(k, place);
        locator_.Note(value, id, place);
    }
}

void TIndexEntries::Set(int32_t k, int32_t value) {
    Settled();
    if (!locator_.Active()) {
        std::memcpy(rows_.Row(k), &value, 4);
        return;
    }
    uint32_t id = 0;
    int32_t place = 0;
    uint8_t* row = nullptr;
    if (const TSpot* spot = SpotOf(k)) {
        ZAM_ASSERT(SpotHolds(*spot));
        id = spot->chunkId;
        place = spot->place;
        row = rows_.RowInChunk(id, place);
    } else {
        row = rows_.Row(k, id, place);
    }
    std::memcpy(row, &value, 4);
    locator_.Note(value, id, place);
}

void TIndexEntries::Delete(int32_t k) {
    Settled();
    TChunkMoves* moves = locator_.Active() ? &locator_ : nullptr;
    const TSpot* found = SpotOf(k);
    ZAM_ASSERT(!found || SpotHolds(*found));
    const TSpot spot = found ? *found : TSpot();
    ForgetSpots();
    if (found)
        rows_.EraseInChunk(spot.chunkId, spot.place, moves);
    else
        rows_.Erase(k, moves);
}

void TIndexEntries::Insert(int32_t k, int32_t value) {
    Settled();
    // The entries are four bytes wide from construction on: told so, the compiler copies
    // the entry as one word instead of choosing the copy by the width.
    ZAM_ASSERT(rows_.Width() == 4);
    if (rows_.Width() != 4)
        __builtin_unreachable();
    uint8_t row[4];
    std::memcpy(row, &value, 4);
    ForgetSpots();
    rows_.Insert(k, row, locator_.Active() ? &locator_ : nullptr);
    NoteAt(k, value);
}

void TIndexEntries::EnableLocator() {
    if (locator_.Active())
        return;
    Settled();
    locator_.Start();
    rows_.ForEachRun([&](int32_t first, const uint8_t* rows, int32_t count) {
        locator_.Moved(rows_.ChunkIdAt(first), 0, rows, count);
    });
}

int32_t TIndexEntries::Locate(int32_t value) {
    Settled();
    int32_t place = 0;
    const uint32_t id = locator_.ChunkOf(value, place);
    if (id == TLocator::none)
        return -1;
    uint8_t row[4];
    std::memcpy(row, &value, 4);
    int32_t foundPlace = 0;
    const int32_t at = rows_.FindInChunk(id, row, locator_.Guess(id, place), &foundPlace);
    if (at >= 0) {
        locator_.Found(id, place, foundPlace);
        spots_[nextSpot_] = {at, id, foundPlace};
        nextSpot_ ^= 1;
    }
    return at;
}

void TIndexEntries::PrefetchNote(int32_t value) const {
    if (const uint32_t* note = locator_.NoteOf(value))
        __builtin_prefetch(note);
}

void TIndexEntries::PrefetchEntry(int32_t value) const {
    if (waiting_)
        return;
    int32_t place = 0;
    const uint32_t id = locator_.ChunkOf(value, place);
    if (id == TLocator::none)
        return;
    // The search looks at the rows after the guess first, then at those before it.
    const int32_t guess = locator_.Guess(id, place);
    if (const uint8_t* row = rows_.RowAtPlace(id, guess)) {
        __builtin_prefetch(row);
        __builtin_prefetch(row + 64);
    }
    if (const uint8_t* row = rows_.RowAtPlace(id, guess - 16))
        __builtin_prefetch(row);
}

void TIndexEntries::TLocator::Drop() {
    active_ = false;
    std::vector<uint32_t>().swap(notes_);
    std::vector<TDrift>().swap(drifts_);
}

int32_t TIndexEntries::TLocator::Guess(uint32_t chunkId, int32_t place) const {
    if (chunkId >= drifts_.size())
        return place;
    const TDrift& d = drifts_[chunkId];
    return d.place > 0 ? place + int32_t(d.drift) * place / d.place : place + d.drift;
}

void TIndexEntries::TLocator::Found(uint32_t chunkId, int32_t place, int32_t at) {
    if (chunkId >= drifts_.size())
        drifts_.resize(size_t(chunkId) + 1);
    drifts_[chunkId] = {int16_t(std::clamp(place, 0, 0x7FFF)), int16_t(std::clamp(at - place, -0x7FFF, 0x7FFF))};
}

void TIndexEntries::TLocator::Note(int32_t value, uint32_t chunkId, int32_t place) {
    if (value < 0)
        return;
    if (chunkId >= none) { // more chunks than the notes can name: the locator gives up
        Drop();
        return;
    }
    if (size_t(value) >= notes_.size())
        notes_.resize(std::max(size_t(value) + 1, notes_.size() + notes_.size() / 8), none);
    notes_[size_t(value)] = chunkId | uint32_t(std::clamp(place, 0, int32_t(maxPlace))) << idBits;
}

uint32_t TIndexEntries::TLocator::ChunkOf(int32_t value, int32_t& place) const {
    if (!active_ || value < 0 || size_t(value) >= notes_.size())
        return none;
    const uint32_t note = notes_[size_t(value)];
    place = int32_t(note >> idBits);
    return note & none;
}

void TIndexEntries::TLocator::Moved(uint32_t chunkId, int32_t firstPlace, const uint8_t* rows, int32_t count) {
    for (int32_t i = 0; i < count && active_; ++i) {
        int32_t value;
        std::memcpy(&value, rows + size_t(i) * 4, 4);
        Note(value, chunkId, firstPlace + i);
    }
}

std::vector<int32_t> TIndexEntries::ToVector() const {
    Settled();
    std::vector<int32_t> values(static_cast<size_t>(Count()));
    rows_.ForEachRun([&](int32_t first, const uint8_t* rows, int32_t count) {
        std::memcpy(values.data() + first, rows, size_t(count) * 4);
    });
    return values;
}

uint8_t* TChunkedRows::Row(int32_t k, uint32_t& chunkId, int32_t& place) {
    Check(k, count_ - 1, "Row");
    const TPlace at = PlaceOf(k);
    chunkId = IdOf(at.chunk);
    place = k - at.start;
    return RowIn(ChunkAt(at.chunk), place);
}

} // namespace zam
