// A positional sequence of fixed-width rows kept in chunks of a few hundred rows:
// inserting or erasing one row moves the rows of its chunk on the shorter side of it (a
// chunk keeps room before its rows as well as after them), a quarter of a chunk on
// average instead of a half: in a large index those bytes are cold in memory. An index of a large
// table keeps its entries (and key copies) this way, because a flat array would move
// half the table's entries at every record write.
// The chunks stand in groups of up to 64, each group keeping its first position and
// each chunk its distance from that. A write shifts the later chunks of its group and
// the later groups' first positions (a few hundred numbers at a million entries, not
// thousands); a split puts its new chunk into its own group, moving at most a group's
// chunks, and only a full group splits (a sixtieth as often), so no write sets out every
// chunk's position again. Finding the chunk of a position, which a key walk does at
// every step, is two short searches without a branch to mispredict, the second over a
// fixed 64 distances.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace zam {

// Told which rows a split or a merge moved into another chunk, and the place in it of
// the first of them.
class TChunkMoves {
public:
    virtual void Moved(uint32_t chunkId, int32_t firstPlace, const uint8_t* rows, int32_t count) = 0;

protected:
    ~TChunkMoves() = default;
};

class TChunkedRows {
public:
    explicit TChunkedRows(int32_t width);

    int32_t Width() const { return width_; }
    int32_t Count() const { return count_; }
    void Clear();
    // Takes count rows stored one after the other.
    void Assign(const uint8_t* rows, int32_t count);
    // All rows one after the other.
    std::vector<uint8_t> Bytes() const;

    const uint8_t* Row(int32_t k) const;
    uint8_t* Row(int32_t k);
    // Row k, trying chunk `hint` first and leaving the chunk found there: a walk whose
    // steps stay within one chunk (a scan, the end of a search) skips the chunk search.
    // Inline up to the hint's test: adds at the end read the last row this way each time.
    const uint8_t* Row(int32_t k, size_t& hint) const {
        Check(k, count_ - 1, "Row");
        const size_t g = GroupOf(hint);
        if (g < groups_.size()) {
            const TGroup& group = *groups_[g];
            const int32_t slot = SlotOf(hint);
            if (slot < group.count) {
                const TChunk& chunk = group.chunks[slot];
                const uint32_t place = uint32_t(k - (groupStarts_[g] + group.offsets[slot]));
                if (place < uint32_t(chunk.rows))
                    return RowIn(chunk, int32_t(place));
            }
        }
        return RowByChunkSearch(k, hint);
    }
    // Puts row at position k (0 .. Count()); the rows from k on move one up. `moves`
    // hears of the rows a split or merge puts into another chunk.
    void Insert(int32_t k, const uint8_t* row, TChunkMoves* moves = nullptr) {
        if (!InsertAtBack(k, row))
            InsertAnywhere(k, row, moves);
    }
    void Erase(int32_t k, TChunkMoves* moves = nullptr);
    // Row `place` of chunk `chunkId`, and its erase, for a row whose chunk and place are
    // known (FindInChunk's): no search by position, which in a large table waits on the
    // memory for the lines of a group it has not read yet. Raise when the id is not in
    // use or the place is outside its chunk.
    uint8_t* RowInChunk(uint32_t chunkId, int32_t place);
    void EraseInChunk(uint32_t chunkId, int32_t place, TChunkMoves* moves = nullptr);

    // Every chunk carries an id that stays its own while it lives (a freed id is used
    // again later): a chunk remembered for a row is found again however the positions
    // before it moved.
    uint32_t ChunkIdAt(int32_t k) const;
    // The same, with the place of position k in its chunk (0 for the chunk's first row).
    uint32_t ChunkIdAt(int32_t k, int32_t& place) const;
    // The place of position k in its chunk (0 for the chunk's first row).
    int32_t PlaceInChunk(int32_t k) const;
    // The position of a row of chunk `chunkId` that equals row, -1 when the chunk
    // holds none or the id is not in use. The search starts at place `near` of the
    // chunk and widens both ways: a row noted there a few inserts or erases ago is
    // found after a few compares, not a scan of the chunk. With rows that are unique
    // in the chunk (an index's record numbers) it is the only one.
    // `place`, when given, receives the row's place in the chunk.
    int32_t FindInChunk(uint32_t chunkId, const uint8_t* row, int32_t near = 0, int32_t* place = nullptr) const;
    // The address of the row at `place` of chunk `chunkId` (clamped to the chunk), null
    // when the id is not in use: only to ask the memory for it ahead of a search.
    const uint8_t* RowAtPlace(uint32_t chunkId, int32_t place) const;
    // Calls visit(first, rows, count) for every chunk in order: rows points at count
    // rows standing at positions first .. first + count - 1.
    template <class Visit>
    void ForEachRun(Visit&& visit) const {
        int32_t first = 0;
        for (const auto& group : groups_)
            for (int32_t i = 0; i < group->count; ++i) {
                const TChunk& chunk = group->chunks[i];
                visit(first, static_cast<const uint8_t*>(RowIn(chunk, 0)), chunk.rows);
                first += chunk.rows;
            }
    }

private:
    // A chunk's rows stand one after the other somewhere in its buffer: an insert or an
    // erase moves the rows before the place down or those after it up, whichever are
    // fewer. A row's place in the chunk counts from the chunk's first row, not from the
    // buffer's start, so it means the same whichever side moved.
    // Sixteen bytes, four to a cache line: a lookup reads one of these after its search,
    // and at a million entries an index's chunks outgrow the processor's nearer caches.
    // A chunk holds at most ChunkCapacity() rows (2048 at the most), so the counts fit
    // sixteen bits.
    struct TChunk {
        std::unique_ptr<uint8_t[]> buffer;
        int16_t room = 0;  // the rows the buffer holds
        int16_t first = 0; // where in the buffer the chunk's first row stands
        int16_t rows = 0;
    };
    static_assert(sizeof(TChunk) == 16);
    uint8_t* RowIn(const TChunk& chunk, int32_t place) const {
        return chunk.buffer.get() + size_t(chunk.first + place) * size_t(width_);
    }
    // A group's chunks, with each one's first position less the group's (past the last
    // chunk: the largest number, so that the search over all 64 never stops there) and id.
    static constexpr size_t groupBits = 6;
    static constexpr int32_t groupChunks = int32_t(1) << groupBits;
    struct TGroup {
        TGroup() { std::fill(std::begin(offsets), std::end(offsets), INT32_MAX); }
        int32_t count = 0;
        int32_t offsets[groupChunks];
        uint32_t ids[groupChunks];
        TChunk chunks[groupChunks];
    };
    // A chunk is named by its group's number (in the bits above groupBits) and its place
    // in the group: chunk 0 is the first one.
    static size_t GroupOf(size_t c) { return c >> groupBits; }
    static int32_t SlotOf(size_t c) { return int32_t(c & (size_t(groupChunks) - 1)); }
    static size_t ChunkName(size_t g, int32_t slot) { return g << groupBits | size_t(slot); }
    TChunk& ChunkAt(size_t c) { return groups_[GroupOf(c)]->chunks[SlotOf(c)]; }
    const TChunk& ChunkAt(size_t c) const { return groups_[GroupOf(c)]->chunks[SlotOf(c)]; }
    size_t LastChunk() const { return ChunkName(groups_.size() - 1, groups_.back()->count - 1); }
    size_t PreviousChunk(size_t c) const { // c is not the first chunk
        return SlotOf(c) > 0 ? c - 1 : ChunkName(GroupOf(c) - 1, groups_[GroupOf(c) - 1]->count - 1);
    }
    size_t NextChunk(size_t c) const { // may name no chunk, past the last
        return SlotOf(c) + 1 < groups_[GroupOf(c)]->count ? c + 1 : ChunkName(GroupOf(c) + 1, 0);
    }
    uint32_t IdOf(size_t c) const { return groups_[GroupOf(c)]->ids[SlotOf(c)]; }
    struct TPlace {
        size_t chunk;  // the chunk holding a position
        int32_t start; // the chunk's first position
    };
    TPlace PlaceOf(int32_t k) const { // position k < Count()
        const size_t g = LastNotAbove(groupStarts_.data(), groupStarts_.size(), k);
        const TGroup& group = *groups_[g];
        const int32_t slot = LastNotAboveInGroup(group.offsets, k - groupStarts_[g]);
        return {ChunkName(g, slot), groupStarts_[g] + group.offsets[slot]};
    }
    // The last of a[0] .. a[n - 1] (ascending, a[0] <= k) not above k. The halving step
    // is a conditional move, not a branch: at every step of a key walk the chunk differs,
    // and a mispredicted branch per halving would cost more than the halvings.
    static size_t LastNotAbove(const int32_t* a, size_t n, int32_t k) {
        const int32_t* base = a;
        while (n > 1) {
            const size_t half = n / 2;
            base = base[half] <= k ? base + half : base;
            n -= half;
        }
        return size_t(base - a);
    }
    // The same over a group's distances, in six steps laid out one after the other, each
    // adding its half times the compare's outcome (laid out, a choice of two becomes a
    // branch again).
    static int32_t LastNotAboveInGroup(const int32_t* a, int32_t k) {
        int32_t at = 0;
#pragma GCC unroll 8
        for (int32_t half = groupChunks / 2; half > 0; half /= 2)
            at += half * int32_t(a[at + half] <= k);
        return at;
    }
    TPlace PlaceToInsert(int32_t k) const;
    // Row(k, hint) when the hint names no chunk holding k: the hint becomes the one that does.
    const uint8_t* RowByChunkSearch(int32_t k, size_t& hint) const;
    // Whether a row put before chunk c's first row (c > 0) moves fewer rows at the end of
    // the previous chunk.
    bool EndOfPreviousIsCheaper(size_t c) const;
    int32_t RowsIn(size_t c) const { return ChunkAt(c).rows; }
    // Index entries and compact keys are a few bytes (4, 5 for a nullable integer, 9 for
    // a nullable 64-bit one): a row of 4 to 16 bytes is copied as two fixed-size words
    // that overlap in the middle, a pair of loads and stores, not a library call.
    // The width is given, read before any move of rows (whose byte stores could change
    // any member, as far as the compiler knows).
    static void CopyRow(uint8_t* to, const uint8_t* row, size_t w) {
        if (w >= 4 && w <= 8) {
            uint32_t head, tail;
            std::memcpy(&head, row, 4);
            std::memcpy(&tail, row + w - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + w - 4, &tail, 4);
        } else if (w > 8 && w <= 16) {
            uint64_t head, tail;
            std::memcpy(&head, row, 8);
            std::memcpy(&tail, row + w - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + w - 8, &tail, 8);
        } else {
            std::memcpy(to, row, w);
        }
    }
    // The first position of chunk c.
    int32_t StartOf(size_t c) const { return groupStarts_[GroupOf(c)] + groups_[GroupOf(c)]->offsets[SlotOf(c)]; }
    // A row more or fewer in chunk c: the later first positions shift.
    void Resized(size_t c, int32_t by);
    // Inline: every read and write checks its position, the raise stays out of line.
    void Check(int32_t k, int32_t max, const char* method) const {
        if (k < 0 || k > max) [[unlikely]]
            OutOfRange(k, method);
    }
    [[noreturn]] void OutOfRange(int32_t k, const char* method) const;
    // A chunk holds up to the row whose insert splits it. It grows to that room in two
    // steps, not in many small ones that would each copy the chunk on its way to the
    // split: it is made with room for half (what a split or a load leaves in it, so a
    // table just opened holds no empty room), and given the whole when that is full.
    int32_t ChunkCapacity() const { return 2 * rowsPerChunk_; }
    // A chunk with room for half of ChunkCapacity() rows (or for rows) holding them.
    TChunk NewChunk(const uint8_t* bytes, int32_t rows) const;
    // Moves the chunk's rows to buffer place `first` of a buffer of `room` rows (a new
    // one when the room differs).
    void Reshape(TChunk& chunk, int32_t room, int32_t first) const;
    // A bulk load adds in key order: at the end, or a few rows before it among equal
    // keys. Into the back half of the last chunk, with room after its rows and short of
    // its split, InsertAnywhere would move the rows after the place up by one and nothing
    // else (no first position shifts, as no chunk follows): done so here, inline, without
    // finding the chunk or weighing the sides. False, with nothing changed, elsewhere.
    bool InsertAtBack(int32_t k, const uint8_t* row) {
        if (groups_.empty())
            return false;
        TChunk& last = groups_.back()->chunks[groups_.back()->count - 1];
        const int32_t start = count_ - last.rows;
        if (k <= start || k > count_ || 2 * (k - start) < last.rows || last.first + last.rows >= last.room ||
            last.rows + 1 >= ChunkCapacity())
            return false;
        const int32_t place = k - start;
        const size_t width = size_t(width_);
        uint8_t* at = RowIn(last, place);
        if (place < last.rows)
            std::memmove(at + width, at, size_t(last.rows - place) * width);
        CopyRow(at, row, width);
        ++last.rows;
        ++count_;
        return true;
    }
    void InsertAnywhere(int32_t k, const uint8_t* row, TChunkMoves* moves);
    // Erases row `place` of chunk c.
    void EraseAt(size_t c, int32_t place, TChunkMoves* moves);
    // The chunk of an id in use holding place `place`. Inline up to the checks, the raise
    // stays out of line.
    size_t ChunkOfPlace(uint32_t chunkId, int32_t place, const char* method) const {
        if (chunkId < chunkOfId_.size() && chunkOfId_[chunkId] >= 0) {
            const size_t c = size_t(chunkOfId_[chunkId]);
            if (place >= 0 && place < ChunkAt(c).rows)
                return c;
        }
        NotInChunk(chunkId, place, method);
    }
    [[noreturn]] void NotInChunk(uint32_t chunkId, int32_t place, const char* method) const;
    void Split(size_t c, TChunkMoves* moves);
    void MergeIfSmall(size_t c, TChunkMoves* moves);
    uint32_t NewChunkId();
    // Puts chunk after chunk c (whose rows are counted already) and gives it an id.
    uint32_t InsertChunkAfter(size_t c, TChunk chunk);
    // A chunk at the end, in a new group when the last is full or holds `fill` chunks.
    void AppendChunk(TChunk chunk, int32_t fill);
    // Removes chunk c, whose rows are gone or joined into the chunk before it.
    void RemoveChunk(size_t c);
    // Group g's half from its middle on becomes a group of its own.
    void SplitGroup(size_t g);
    // A group down to a quarter joins a neighbour while the two fill half a group.
    void JoinGroupIfSmall(size_t g);
    void RemoveGroup(size_t g);
    // The chunks of group g from slot `from` on, and of every later group when `later`,
    // stand at new places: the ids say so.
    void Renumber(size_t g, int32_t from, bool later = false);

    int32_t width_;
    int32_t rowsPerChunk_;  // a chunk is split when it grows to twice this
    int32_t count_ = 0;
    std::vector<std::unique_ptr<TGroup>> groups_; // never an empty one, nor an empty chunk
    std::vector<int32_t> groupStarts_;            // the first position of each group
    std::vector<int32_t> chunkOfId_;              // id -> chunk (as ChunkName), -1 when free
    std::vector<uint32_t> freeIds_;

public:
    // The rows of the chunk holding position k, standing at positions first .. first +
    // count - 1: a walk that asks the memory for rows ahead of reading them finds those
    // in one chunk without a lookup each.
    // Inline: a key walk asks at each of its steps that lands in another chunk.
    const uint8_t* ChunkRowsAt(int32_t k, int32_t& first, int32_t& count) const {
        Check(k, count_ - 1, "ChunkRowsAt");
        const TPlace at = PlaceOf(k);
        const TChunk& chunk = ChunkAt(at.chunk);
        first = at.start;
        count = chunk.rows;
        return RowIn(chunk, 0);
    }
    // Row k with its chunk's id and its place there, in one lookup.
    uint8_t* Row(int32_t k, uint32_t& chunkId, int32_t& place);

    // A chunk's id and its rows, standing at positions first .. first + count - 1.
    struct TChunkView {
        uint32_t id = 0;
        int32_t first = 0;
        int32_t count = 0;
        const uint8_t* rows = nullptr;
    };
    // The last chunk in order for which before(id) holds, found by halving over the ids
    // alone (the groups' first chunks', then the group's): before must hold for the chunks
    // up to some point and for none after. The first chunk, with `held` false, when it
    // holds for none. A search that keeps something of each chunk by its id (the key of
    // its first row) narrows to a chunk without reading the chunks it passes. Count() > 0.
    template <class Before>
    TChunkView LastChunkWhere(Before&& before, bool& held) const {
        held = before(groups_[0]->ids[0]);
        size_t g = 0;
        int32_t slot = 0;
        if (held) {
            for (size_t end = groups_.size(); end - g > 1;) {
                const size_t mid = g + (end - g) / 2;
                (before(groups_[mid]->ids[0]) ? g : end) = mid;
            }
            const TGroup& group = *groups_[g];
            for (int32_t end = group.count; end - slot > 1;) {
                const int32_t mid = slot + (end - slot) / 2;
                (before(group.ids[mid]) ? slot : end) = mid;
            }
        }
        const TChunk& chunk = groups_[g]->chunks[slot];
        return {groups_[g]->ids[slot], groupStarts_[g] + groups_[g]->offsets[slot], chunk.rows, RowIn(chunk, 0)};
    }
};

// An index's physical record numbers in key order. With a locator it also remembers,
// for each record number, the chunk that holds its entry and its place there when it
// was noted: the entry of a record is then found by a search in one chunk that starts
// at that place (the entry has moved only by the inserts and erases before it since),
// not by walking a run of equal keys. The locator is
// only a memory: what it names is checked, so a stale note costs a scan, never a wrong
// answer, as long as every value stands once in the entries.
//
// Entries may also wait where they were saved (AssignWaiting): reading entry k then
// reads only its block, which is checked as it comes (every value a record number,
// none repeated among the blocks read so far); anything else (a change, a walk over
// all entries, the locator) first reads the rest, which completes the check that the
// entries are a permutation of the records. A block that fails the check, or cannot be
// read, is reported to the owner, which rebuilds the entries: a value outside the
// records, or one repeated among the blocks read, is never handed out (a repeat of a
// value in a block not yet read shows when that block is).
class TIndexEntries {
public:
    // Where waiting entries come from: read(first, count, out) fills out with entries
    // first .. first + count - 1 (false when it cannot); damaged() is told once when
    // they are unreadable or no permutation, and must leave the entries rebuilt.
    struct TSource {
        std::function<bool(int32_t first, int32_t count, int32_t* out)> read;
        std::function<void()> damaged;
    };
    static constexpr int32_t defaultWaitingBlock = 4096;

    TIndexEntries();
    explicit TIndexEntries(const std::vector<int32_t>& values);
    ~TIndexEntries();
    TIndexEntries(const TIndexEntries&) = delete;
    TIndexEntries& operator=(const TIndexEntries&) = delete;

    int32_t Count() const;
    int32_t operator[](int32_t k) const {
        if (waiting_)
            return WaitingAt(k);
        int32_t v;
        std::memcpy(&v, rows_.Row(k), 4);
        return v;
    }
    // Entry k, with a chunk hint as TChunkedRows::Row.
    int32_t At(int32_t k, size_t& hint) const {
        if (waiting_)
            return WaitingAt(k);
        int32_t v;
        std::memcpy(&v, rows_.Row(k, hint), 4);
        return v;
    }
    // count entries (a permutation of 0 .. count - 1 when sound) wait in `source`.
    void AssignWaiting(int32_t count, TSource source, int32_t blockEntries = defaultWaitingBlock);
    bool Waiting() const { return waiting_ != nullptr; }
    // Reads and checks every entry still waiting.
    void ReadWaiting() const;
    void Set(int32_t k, int32_t value);
    void Insert(int32_t k, int32_t value);
    void Delete(int32_t k);
    // Backward the entry lands at newItemNo; forward just before the entry that stood at
    // newItemNo, except that the neighbouring slot (itemNo + 1) is reached by a swap.
    void MoveTo(int32_t itemNo, int32_t newItemNo);
    void Clear();
    void Assign(const std::vector<int32_t>& values);
    std::vector<int32_t> ToVector() const;
    // Calls visit(first, values, count) for every run of entries in order.
    template <class Visit>
    void ForEachRun(Visit&& visit) const {
        std::vector<int32_t> run;
        Settled().rows_.ForEachRun([&](int32_t first, const uint8_t* rows, int32_t count) {
            run.resize(size_t(count));
            std::memcpy(run.data(), rows, size_t(count) * 4);
            visit(first, run.data(), count);
        });
    }

    bool HasLocator() const { return locator_.Active(); }
    // Notes the chunk and place of every entry from now on (four bytes per entry).
    void EnableLocator();
    void DropLocator() { locator_.Drop(); }
    // The position of the entry holding value as the locator finds it; -1 when it
    // does not know the value (then look for it another way).
    int32_t Locate(int32_t value);
    // Locating several values (a delete's two records in every index) waits on the memory
    // once per note and once per chunk in turn; asking for all the notes first, then for
    // all the entries they name, lets those fetches overlap. Both only hint the processor.
    void PrefetchNote(int32_t value) const;
    void PrefetchEntry(int32_t value) const;
    // Asks the memory for entry k (nothing when out of range or waiting): a write that
    // changes several arrays asks for all of their places before changing the first.
    void PrefetchAt(int32_t k) const {
        if (!waiting_ && k >= 0 && k < rows_.Count())
            __builtin_prefetch(rows_.Row(k));
    }

private:
    class TLocator : public TChunkMoves {
    public:
        bool Active() const { return active_; }
        void Start() { active_ = true; }
        void Drop();
        void Note(int32_t value, uint32_t chunkId, int32_t place);
        // The noted chunk id of value, or none (chunkIds's limit), and its place then.
        uint32_t ChunkOf(int32_t value, int32_t& place) const;
        const uint32_t* NoteOf(int32_t value) const {
            return active_ && value >= 0 && size_t(value) < notes_.size() ? &notes_[size_t(value)] : nullptr;
        }
        void Moved(uint32_t chunkId, int32_t firstPlace, const uint8_t* rows, int32_t count) override;
        // Where to start looking for an entry noted at `place` of the chunk, and what the
        // search found: entries noted long ago have moved down by the erases before them
        // in their chunk since (up by the inserts), about in proportion to their place,
        // so the drift the last search of the chunk met predicts the next one's.
        int32_t Guess(uint32_t chunkId, int32_t place) const;
        void Found(uint32_t chunkId, int32_t place, int32_t at);
        // A note holds the chunk id in its low idBits (none: not noted) and the place
        // (clamped to maxPlace, a hint only) in the rest. The entries' chunks hold a few
        // hundred rows, so the place needs few bits; four million chunk ids serve hundreds
        // of millions of entries (beyond, the locator gives up and the walk finds them).
        static constexpr int idBits = 22;
        static constexpr uint32_t none = (uint32_t(1) << idBits) - 1;
        static constexpr uint32_t maxPlace = (uint32_t(1) << (32 - idBits)) - 1;

    private:
        struct TDrift {
            int16_t place = 0; // where the last entry found was noted
            int16_t drift = 0; // how far it had moved from there
        };
        std::vector<TDrift> drifts_; // per chunk id
        bool active_ = false;
        std::vector<uint32_t> notes_; // per value, as Note writes it
    };
    void NoteAt(int32_t k, int32_t value);
    // Where the last two entries the locator found stand (position, chunk id and place),
    // while no entry has moved since: a delete finds the record's entry and the last
    // record's, then renumbers the one and erases the other, which reach their rows by
    // the chunk id instead of a search by position. Set moves no entry; any insert or
    // erase forgets them.
    struct TSpot {
        int32_t at = -1;
        uint32_t chunkId = 0;
        int32_t place = 0;
    };
    TSpot spots_[2];
    int32_t nextSpot_ = 0;
    const TSpot* SpotOf(int32_t k) const {
        for (const TSpot& spot : spots_)
            if (spot.at == k && k >= 0)
                return &spot;
        return nullptr;
    }
    void ForgetSpots() { spots_[0].at = spots_[1].at = -1; }
    // Whether entry spot.at stands at the spot's chunk and place (for assertions).
    bool SpotHolds(const TSpot& spot) const {
        int32_t place = 0;
        return rows_.ChunkIdAt(spot.at, place) == spot.chunkId && place == spot.place;
    }
    class TWaiting;
    int32_t WaitingAt(int32_t k) const;
    // The waiting entries were found bad: dropped, and the owner told.
    void WaitingDamaged() const;
    // Entries that wait are read (the object is never const itself: it lives in its
    // owner's list) before anything but a single entry is used. Inline: every write asks,
    // and the entries seldom wait.
    TIndexEntries& Settled() const {
        if (waiting_)
            ReadWaiting();
        return const_cast<TIndexEntries&>(*this);
    }

    TChunkedRows rows_;
    TLocator locator_;
    mutable std::unique_ptr<TWaiting> waiting_;
};

} // namespace zam
