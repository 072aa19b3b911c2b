// The compact keys of an index's entries, in entry order and in chunks like the entries
// themselves, kept for indexes whose keys are small (the record-id index, integer and
// date keys). A search then walks these copies instead of fetching one record per probe
// through the record cache; the compact compare orders exactly as the records do, so
// every position found is the same. Wide keys are kept once per run of equal
// neighbours (TIndexKeyArena).
#pragma once

#include "engine/table/containers/ChunkedRows.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zam {

// Keys wider than a reference are kept once per run of equal neighbours in an arena,
// each entry holding a 4-byte reference: an index of few distinct keys (an artist, a
// date) then costs about 4 bytes an entry instead of its key's width. Equal keys stand
// side by side in an index, so sharing with the neighbours finds every repeat without
// a table of the keys.
class TIndexKeyArena {
public:
    explicit TIndexKeyArena(int32_t keySize = 1) : width_(size_t(std::max(keySize, 1))) {}

    uint32_t Add(const uint8_t* key) {
        if (count_ % keysPerBlock == 0)
            blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(keysPerBlock * width_));
        std::memcpy(blocks_.back().get() + (count_ % keysPerBlock) * width_, key, width_);
        return uint32_t(count_++);
    }
    const uint8_t* At(uint32_t ref) const {
        return blocks_[ref / keysPerBlock].get() + (ref % keysPerBlock) * width_;
    }
    size_t Count() const { return count_; }

private:
    static constexpr size_t keysPerBlock = 2048;
    size_t width_;
    size_t count_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_; // never moved: a key's address stays
};

class TIndexKeyMirror {
public:
    // By default larger keys are not copied: the copies would cost more memory than
    // they save time (a record-id key takes 4 bytes, a 40-character name and a year 48,
    // an artist and a title about 90). Without a copy every probe of a search reads a
    // record, from the file once the table outgrows the large cache pages.
    static constexpr int32_t defaultKeySizeLimit = 128;
    // Keys wider than this are kept in the arena.
    static constexpr int32_t widestInline = 8;

    // Valid for an index array of itemCount entries.
    bool Usable(int32_t itemCount) const { return valid_ && rows_.Count() == itemCount; }
    int32_t Count() const { return rows_.Count(); }
    // Counts a search made without the copies and tells whether taking them now pays: the
    // copy reads every record once, a search on the records about log2(itemCount) of them,
    // so a table opened for a few look-ups (a statement's key range) is searched on its
    // records, and one searched again and again gets its copies soon.
    bool CopyPaysAfterSearch(int32_t itemCount) {
        return ++searchesOnRecords_ > std::min(itemCount / 64, maxSearchesBeforeCopy);
    }
    void Invalidate() {
        ++changes_;
        valid_ = false;
        rows_.Clear();
        arena_.reset();
        runStarts_.clear();
        fences_.ForgetAll(keySize_);
    }
    // Takes count keys of keySize bytes each, in entry order.
    void Assign(int32_t keySize, const std::vector<uint8_t>& keys, int32_t count) {
        if (keySize <= 0 || keys.size() != size_t(count) * size_t(keySize))
            throw Exception("TIndexKeyMirror.Assign - " + std::to_string(keys.size()) + " bytes for " +
                            std::to_string(count) + " keys of " + std::to_string(keySize));
        ++changes_;
        keySize_ = keySize;
        if (keySize <= widestInline) {
            arena_.reset();
            rows_ = TChunkedRows(keySize);
            rows_.Assign(keys.data(), count);
        } else {
            AssignReferenced(keys.data(), count);
        }
        runStarts_.clear();
        fences_.ForgetAll(keySize_);
        valid_ = true;
    }
    // Per entry, whether its key differs from the entry's before (the first entry's does),
    // as the build that assigned the keys found them; kept until the next change of an
    // entry, so that marking runs of equal keys compares nothing.
    void AssignRunStarts(std::vector<bool> starts) {
        if (valid_ && starts.size() == size_t(rows_.Count()))
            runStarts_ = std::move(starts);
    }
    // Null when no build's marks stand for the current entries.
    const std::vector<bool>* RunStarts() const {
        return valid_ && !runStarts_.empty() && runStarts_.size() == size_t(rows_.Count()) ? &runStarts_ : nullptr;
    }
    const uint8_t* Key(int32_t k) const { return KeyOfRow(rows_.Row(k)); }
    const uint8_t* Key(int32_t k, size_t& hint) const { return KeyOfRow(rows_.Row(k, hint)); }
    // Key(k) in two steps, for a search that asks the memory for each ahead of its
    // compare: the row of entry k (the key, or its reference into the arena), then the
    // key the row stands for. Referenced(): the two differ.
    // The rows of one chunk, first .. end - 1: the rows of a search's steps within it
    // are found without a lookup.
    struct TRowSpan {
        int32_t first = 0;
        int32_t end = 0;
        const uint8_t* rows = nullptr;
    };
    const uint8_t* RowOf(int32_t k, TRowSpan& span) const {
        if (k < span.first || k >= span.end) {
            int32_t count = 0;
            span.rows = rows_.ChunkRowsAt(k, span.first, count);
            span.end = span.first + count;
        }
        return span.rows + size_t(k - span.first) * size_t(rows_.Width());
    }
    const uint8_t* KeyOfRow(const uint8_t* row) const {
        if (!arena_)
            return row;
        uint32_t ref;
        std::memcpy(&ref, row, 4);
        return arena_->At(ref);
    }
    bool Referenced() const { return arena_ != nullptr; }

    // Counts every change of the keys: what was learnt of them holds while it stands.
    uint64_t Changes() const { return changes_; }
    void Insert(int32_t k, const uint8_t* key) {
        Check(k, rows_.Count());
        ++changes_;
        runStarts_.clear();
        uint8_t row[widestInline];
        InsertRow(k, RowFor(key, k - 1, k, row));
        CompactArenaIfWasteful();
    }
    void Erase(int32_t k) {
        Check(k, rows_.Count() - 1);
        ++changes_;
        runStarts_.clear();
        EraseRow(k);
    }
    void Set(int32_t k, const uint8_t* key) {
        Check(k, rows_.Count() - 1);
        ++changes_;
        runStarts_.clear();
        uint8_t row[widestInline];
        const uint8_t* made = RowFor(key, k - 1, k + 1, row);
        uint32_t chunkId;
        int32_t place;
        std::memmove(rows_.Row(k, chunkId, place), made, size_t(rows_.Width()));
        if (place == 0)
            fences_.Forget(chunkId);
        CompactArenaIfWasteful();
    }
    // As TIndexEntries::MoveTo: backward the key lands at newItemNo, forward just before
    // the key that stood at newItemNo (the neighbouring slot itemNo + 1 by a swap).
    void MoveTo(int32_t itemNo, int32_t newItemNo) {
        Check(itemNo, rows_.Count() - 1);
        Check(newItemNo, rows_.Count());
        if (newItemNo == itemNo)
            return;
        ++changes_;
        runStarts_.clear();
        // A row is a key of at most widestInline bytes or a reference of four. The room
        // goes to 16 bytes: the chunks copy rows of up to 16 as fixed words, and the
        // compiler, not knowing the width, must see every such copy in bounds.
        uint8_t row[16];
        static_assert(widestInline <= 16);
        std::memcpy(row, rows_.Row(itemNo), size_t(rows_.Width()));
        EraseRow(itemNo);
        InsertRow(newItemNo > itemNo + 1 ? newItemNo - 1 : newItemNo, row);
    }

    // Whether FindRun pays for the keys searched lately: keys that stand in runs longer
    // than a chunk take it two searches over the chunks and two within them, while the
    // walk stops at the first equal entry it meets, a few steps in (the walk is taken
    // then, and FindRun now and then to see whether that still holds).
    bool RunSearchPays() const { return longRuns_ < longRunsToWalk || runSearches_++ % 32 == 0; }

    // The entries whose keys equal the searched one, first .. end - 1 (none when first ==
    // end: the searched key then sorts between entries first - 1 and first), as the
    // ordered entries hold them: compare(key) is the walk's compare of the searched key
    // with a key of these copies. Found by the first key of each chunk, kept by chunk,
    // and a search in one chunk (two when the run starts in an earlier one): a walk over
    // all entries waits on the memory at nearly every step at a million entries, this
    // at a few. In ordered entries the walk's compares follow from these bounds, so its
    // positions do too (FindKeyPositionInRun). False, with nothing found, when a kept
    // first key disagrees with what the chunk holds: the walk must run then.
    template <class Compare>
    bool FindRun(Compare&& compare, int32_t& first, int32_t& end) const {
        if (!valid_ || rows_.Count() == 0)
            return false;
        const int32_t count = rows_.Count();
        const size_t width = size_t(rows_.Width());
        // Entries that refer to one shared key (a run) are compared once.
        const uint8_t* lastKey = nullptr;
        int lastSign = 0;
        const auto sign = [&](const uint8_t* key) {
            if (key != lastKey) {
                lastSign = compare(key);
                lastKey = key;
            }
            return lastSign;
        };
        const auto at = [&](const TChunkedRows::TChunkView& chunk, int32_t place) {
            return sign(KeyOfRow(chunk.rows + size_t(place) * width));
        };
        // The chunks' first keys met by the search for the run's end, which the search for
        // its start (a run across chunks) meets again on its way.
        struct TSeen {
            uint32_t id = UINT32_MAX;
            int sign = 0;
        };
        std::array<TSeen, 32> seen;
        const auto fence = [&](uint32_t id) {
            TSeen& s = seen[id % seen.size()];
            if (s.id != id)
                s = {id, compare(fences_.Of(id, *this))};
            return s.sign;
        };
        // The first place of from .. to - 1 whose entry sorts after the key (`after`) or
        // does not sort before it; `to` when none.
        const auto firstWhere = [&](const TChunkedRows::TChunkView& chunk, int32_t from, int32_t to, bool after) {
            while (from < to) {
                const int32_t mid = from + (to - from) / 2;
                const int c = at(chunk, mid);
                if (after ? c < 0 : c <= 0)
                    to = mid;
                else
                    from = mid + 1;
            }
            return from;
        };
        // The run ends in the last chunk whose first key does not sort after the key.
        bool held = false;
        const TChunkedRows::TChunkView last =
            rows_.LastChunkWhere([&](uint32_t id) { return fence(id) >= 0; }, held);
        const int firstOfLast = at(last, 0);
        if (!held || firstOfLast < 0) {
            if (held || firstOfLast >= 0)
                return false; // a kept first key was wrong
            first = end = 0;
            return true;
        }
        int32_t startPlace = 0, endPlace = 1;
        if (firstOfLast > 0) {
            // The run, if any, lies in this chunk: halved as one range until an entry
            // equal to the key splits it into the searches for its two ends.
            int32_t from = 1, to = last.count;
            while (from < to) {
                const int32_t mid = from + (to - from) / 2;
                const int c = at(last, mid);
                if (c > 0) {
                    from = mid + 1;
                } else if (c < 0) {
                    to = mid;
                } else {
                    startPlace = firstWhere(last, from, mid, false);
                    endPlace = firstWhere(last, mid + 1, to, true);
                    break;
                }
            }
            if (from >= to)
                startPlace = endPlace = from;
        } else {
            endPlace = firstWhere(last, 1, last.count, true);
        }
        end = last.first + endPlace;
        if (endPlace == last.count && end < count && Sign(compare(Key(end))) >= 0)
            return false; // the next chunk's kept key was wrong
        longRuns_ = firstOfLast > 0 ? std::max(longRuns_ - 1, 0) : std::min(longRuns_ + 1, 2 * longRunsToWalk);
        if (firstOfLast > 0) {
            first = last.first + startPlace;
            return true;
        }
        // The run starts in an earlier chunk: the last whose first key sorts before the key.
        const TChunkedRows::TChunkView start =
            rows_.LastChunkWhere([&](uint32_t id) { return fence(id) > 0; }, held);
        const int firstOfStart = at(start, 0);
        if (!held || firstOfStart <= 0) {
            if (held || firstOfStart > 0)
                return false;
            first = 0;
            return true;
        }
        startPlace = firstWhere(start, 1, start.count, false);
        first = start.first + startPlace;
        if (startPlace == start.count && first < count && Sign(compare(Key(first))) > 0)
            return false;
        return true;
    }

private:
    // The key of each chunk's first row, by chunk id, taken when first asked for and
    // forgotten when that row changes: a search narrows to a chunk on these alone.
    class TFences : public TChunkMoves {
    public:
        // The kept first key of chunk `id` of mirror's rows; valid until the next call.
        const uint8_t* Of(uint32_t id, const TIndexKeyMirror& mirror) {
            const size_t stride = Stride(keySize_);
            if (size_t(id) >= kept_.size() / stride)
                kept_.resize((size_t(id) + 1 + kept_.size() / stride / 2) * stride, 0);
            uint8_t* kept = kept_.data() + size_t(id) * stride;
            if (!kept[0]) {
                std::memcpy(kept + 1, mirror.KeyOfRow(mirror.rows_.RowAtPlace(id, 0)), size_t(keySize_));
                kept[0] = 1;
            }
            return kept + 1;
        }
        bool Used() const { return !kept_.empty(); }
        void Forget(uint32_t id) {
            if (Used())
                Forget(id, kept_.size() / Stride(keySize_));
        }
        void ForgetAll(int32_t keySize) {
            kept_.clear();
            keySize_ = keySize;
        }
        // A split's new chunk: its id may have named another chunk before.
        void Moved(uint32_t chunkId, int32_t firstPlace, const uint8_t*, int32_t) override {
            if (firstPlace == 0)
                Forget(chunkId);
        }

    private:
        void Forget(uint32_t id, size_t ids) {
            if (size_t(id) < ids)
                kept_[size_t(id) * Stride(keySize_)] = 0;
        }
        // A mark byte, then the key.
        static size_t Stride(int32_t keySize) { return (size_t(keySize) + 1 + 7) & ~size_t(7); }
        int32_t keySize_ = 1;
        std::vector<uint8_t> kept_; // by chunk id, Stride bytes each
    };
    // Rows put or taken at position k: a chunk whose first row that changes forgets its key.
    void InsertRow(int32_t k, const uint8_t* row) {
        if (!fences_.Used()) {
            rows_.Insert(k, row);
            return;
        }
        rows_.Insert(k, row, &fences_);
        int32_t place;
        const uint32_t id = rows_.ChunkIdAt(k, place);
        if (place == 0)
            fences_.Forget(id);
    }
    void EraseRow(int32_t k) {
        if (fences_.Used()) {
            int32_t place;
            const uint32_t id = rows_.ChunkIdAt(k, place);
            if (place == 0)
                fences_.Forget(id);
        }
        rows_.Erase(k);
    }

    static int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }
    void Check(int32_t k, int32_t max) const {
        if (!valid_ || k < 0 || k > max)
            throw Exception("TIndexKeyMirror - position " + std::to_string(k) + " out of range, count = " +
                            std::to_string(rows_.Count()));
    }
    bool SameKey(int32_t k, const uint8_t* key) const {
        return k >= 0 && k < rows_.Count() && std::memcmp(Key(k), key, size_t(keySize_)) == 0;
    }
    // The row that stands for key between the rows at `before` and `after`: the key
    // itself, or a reference shared with an equal neighbour or to a new arena copy.
    const uint8_t* RowFor(const uint8_t* key, int32_t before, int32_t after, uint8_t* row) const {
        if (!arena_)
            return key;
        uint32_t ref;
        if (SameKey(before, key))
            std::memcpy(&ref, rows_.Row(before), 4);
        else if (SameKey(after, key))
            std::memcpy(&ref, rows_.Row(after), 4);
        else
            ref = arena_->Add(key);
        std::memcpy(row, &ref, 4);
        return row;
    }
    void AssignReferenced(const uint8_t* keys, int32_t count) {
        auto arena = std::make_unique<TIndexKeyArena>(keySize_);
        std::vector<uint8_t> refs(size_t(count) * 4);
        const size_t w = size_t(keySize_);
        uint32_t ref = 0;
        for (int32_t k = 0; k < count; ++k) {
            const uint8_t* key = keys + size_t(k) * w;
            if (k == 0 || std::memcmp(key, key - w, w) != 0)
                ref = arena->Add(key);
            std::memcpy(refs.data() + size_t(k) * 4, &ref, 4);
        }
        arena_ = std::move(arena);
        rows_ = TChunkedRows(4);
        rows_.Assign(refs.data(), count);
        fences_.ForgetAll(keySize_);
    }
    // Keys no entry refers to any more pile up in the arena as entries change: when
    // they outnumber the entries, the arena is made again from the entries' keys.
    void CompactArenaIfWasteful() {
        if (!arena_ || arena_->Count() <= 2 * size_t(rows_.Count()) + 4096)
            return;
        std::vector<uint8_t> keys(size_t(rows_.Count()) * size_t(keySize_));
        size_t hint = 0;
        for (int32_t k = 0; k < rows_.Count(); ++k)
            std::memcpy(keys.data() + size_t(k) * size_t(keySize_), Key(k, hint), size_t(keySize_));
        AssignReferenced(keys.data(), rows_.Count());
    }

    static constexpr int32_t maxSearchesBeforeCopy = 1024;

    bool valid_ = false;
    uint64_t changes_ = 0;
    int32_t searchesOnRecords_ = 0;
    int32_t keySize_ = 1;
    TChunkedRows rows_{1};                  // the keys, or references into the arena
    std::unique_ptr<TIndexKeyArena> arena_; // for keys wider than widestInline
    std::vector<bool> runStarts_;           // empty: not known
    mutable TFences fences_;                // a search takes them as it goes
    static constexpr int32_t longRunsToWalk = 8;
    mutable int32_t longRuns_ = 0;      // up at a run found across a chunk's start, down at one within a chunk
    mutable uint32_t runSearches_ = 0; // searches made while walking: every 32nd tries FindRun
};

} // namespace zam
