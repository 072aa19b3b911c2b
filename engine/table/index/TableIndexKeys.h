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
#include <cstddef>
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

// The first place of from .. to - 1 whose key sorts after the searched one (`after`) or
// does not sort before it, among places in key order; `to` when none. signAt(p): the
// searched key's compare with the key at place p.
template <class SignAt>
int32_t FirstPlaceWhere(int32_t from, int32_t to, bool after, SignAt&& signAt) {
    while (from < to) {
        const int32_t mid = from + (to - from) / 2;
        const int c = signAt(mid);
        if (after ? c < 0 : c <= 0)
            to = mid;
        else
            from = mid + 1;
    }
    return from;
}

// The runs of byte-equal neighbouring keys of an index with few distinct keys (a year,
// a format): each run's key and its first entry, in entry order. A search for the run
// of keys equal to a searched one then compares against this small array, which stays
// in the processor's caches, instead of walking entries spread over the memory: at a
// million entries of 75 years every step of a walk would wait on the memory. Kept
// exact at every change of the entries (a change moves the later runs' starts), and
// given up when the runs pass a limit: with many distinct keys the shifts would cost
// more than the walk they save.
class TIndexKeyRuns {
public:
    // Beyond this many runs the directory is given up: the starts moved at each change
    // grow with the runs, and past a few hundred keys the runs of a year-like key
    // (long, found in a few compares) become the short ones of a name.
    static constexpr int32_t runLimit = 256;
    static_assert(runLimit <= INT16_MAX);

    bool Live() const { return live_; }
    int32_t Runs() const { return int32_t(starts_.size()); }
    int32_t Count() const { return count_; }
    int32_t RunStart(int32_t r) const { return starts_[size_t(r)]; }
    const uint8_t* RunKey(int32_t r) const { return keys_.data() + size_t(r) * width_; }

    void Drop() {
        live_ = false;
        hashed_ = -1;
        uncheckedFrom_ = uncheckedTo_ = 0;
        keys_.clear();
        starts_.clear();
        count_ = 0;
    }
    // An empty directory for keys of keySize bytes, to be filled by Append.
    void Start(int32_t keySize) {
        Drop();
        width_ = size_t(keySize);
        live_ = true;
    }
    // The next entry's key, in entry order; false (and dropped) past the limit.
    bool Append(const uint8_t* key) {
        if (starts_.empty() || !Same(Runs() - 1, key))
            AddRun(Runs(), count_, key);
        ++count_;
        return Kept();
    }
    // Entry k inserted with key; false (and dropped) past the limit.
    bool Inserted(int32_t k, const uint8_t* key) {
        Check(k, count_);
        const int32_t before = k > 0 ? RunOf(k - 1) : -1;
        const int32_t at = k < count_ ? RunOf(k) : Runs();
        if (before >= 0 && Same(before, key)) {
            Shift(before + 1, 1); // joins the run before
        } else if (at < Runs() && starts_[size_t(at)] == k && Same(at, key)) {
            Shift(at + 1, 1); // joins the run after, at its start
        } else if (at < Runs() && starts_[size_t(at)] < k) {
            // Splits run `at`: its tail becomes a run of its own after the new key's.
            Shift(at + 1, 1);
            RunsAdded(at + 1, 2);
            starts_.insert(starts_.begin() + at + 1, {k, k + 1});
            keys_.insert(keys_.begin() + ptrdiff_t(size_t(at + 1) * width_), 2 * width_, 0);
            std::memcpy(keys_.data() + size_t(at + 1) * width_, key, width_);
            std::memcpy(keys_.data() + size_t(at + 2) * width_, RunKey(at), width_);
        } else {
            Shift(at, 1); // a run of its own between two runs
            AddRun(at, k, key);
        }
        ++count_;
        return Kept();
    }
    // Entry k erased.
    void Erased(int32_t k) {
        Check(k, count_ - 1);
        const int32_t at = RunOf(k);
        const bool alone = RunEnd(at) - starts_[size_t(at)] == 1;
        --count_;
        if (!alone) {
            Shift(at + 1, -1);
            return;
        }
        RemoveRun(at);
        Shift(at, -1);
        // The runs on either side meet: one run when their keys are the same.
        if (at > 0 && at < Runs() && Same(at - 1, RunKey(at)))
            RemoveRun(at);
    }
    // Entry k's key replaced; false (and dropped) past the limit.
    bool Replaced(int32_t k, const uint8_t* key) {
        Check(k, count_ - 1);
        if (Same(RunOf(k), key))
            return true;
        Erased(k);
        return Inserted(k, key);
    }

    // The entries whose keys the compare finds equal to the searched one, first .. end - 1,
    // as TIndexKeyMirror::FindRun gives them: compare(key) < 0 when the searched key sorts
    // before key. Entries in order: so are the runs, and all of a run's compare alike.
    // `bytes`, when given, is the searched key as the runs hold theirs: a run of the same
    // bytes is equal to it, found by a hash instead of compares (a key's compare, a
    // string's collation, costs far more than its hash). False, with nothing found, when
    // the entries are not in order: order(a, b) compares two keys as the entries stand
    // (above 0: a after b), and neighbouring runs are checked once after they meet. Out
    // of order (an index taken as it was stored) the walk's path, not the runs, decides.
    template <class Compare, class Order>
    bool Find(Compare&& compare, Order&& order, const uint8_t* bytes, int32_t& first, int32_t& end) const {
        if (!InOrder(order))
            return false;
        const int32_t same = bytes ? RunOfBytes(bytes) : -1;
        if (same >= 0) {
            first = StartOf(StartAround(compare, same, 0));
            end = StartOf(EndAround(compare, same + 1, Runs()));
            return true;
        }
        int32_t from = 0, to = Runs();
        // Halved as one range until a run equal to the key splits it into two searches.
        while (from < to) {
            const int32_t mid = from + (to - from) / 2;
            const int c = compare(RunKey(mid));
            if (c > 0) {
                from = mid + 1;
            } else if (c < 0) {
                to = mid;
            } else {
                first = StartOf(StartAround(compare, mid, from));
                end = StartOf(EndAround(compare, mid + 1, to));
                return true;
            }
        }
        first = end = StartOf(from);
        return true;
    }

private:
    // The ends of the runs equal to the key around run `at`, found, in from .. to - 1, by
    // steps that double away from it before the halving: the runs of one key are mostly
    // one, and a few when its entries differ in bytes the order ignores.
    // The first run of from .. at that does not sort before the key (at does not).
    template <class Compare>
    int32_t StartAround(Compare& compare, int32_t at, int32_t from) const {
        for (int32_t step = 1;; step *= 2) {
            const int32_t probe = at - step;
            if (probe < from)
                return FirstWhere(compare, from, at, false);
            if (compare(RunKey(probe)) > 0)
                return FirstWhere(compare, probe + 1, at, false);
            at = probe;
        }
    }
    // The first run of at .. to - 1 that sorts after the key (those before at do not); `to`
    // when none.
    template <class Compare>
    int32_t EndAround(Compare& compare, int32_t at, int32_t to) const {
        for (int32_t step = 1;; step *= 2) {
            const int32_t probe = at + step - 1;
            if (probe >= to)
                return FirstWhere(compare, at, to, true);
            if (compare(RunKey(probe)) < 0)
                return FirstWhere(compare, at, probe, true);
            at = probe + 1;
        }
    }
    template <class Compare>
    int32_t FirstWhere(Compare& compare, int32_t from, int32_t to, bool after) const {
        return FirstPlaceWhere(from, to, after, [&](int32_t r) { return compare(RunKey(r)); });
    }
    template <class Order>
    bool InOrder(Order& order) const {
        const int32_t to = std::min(uncheckedTo_, Runs() - 1);
        for (int32_t p = std::max(uncheckedFrom_, 0); p < to; ++p) {
            if (order(RunKey(p), RunKey(p + 1)) > 0) {
                uncheckedFrom_ = p;
                return false;
            }
        }
        uncheckedFrom_ = uncheckedTo_ = 0;
        return true;
    }
    // A run whose key has these bytes, -1 when none.
    int32_t RunOfBytes(const uint8_t* bytes) const {
        if (hashed_ != Runs())
            Hash();
        const size_t mask = slots_.size() - 1;
        for (size_t at = HashOf(bytes) & mask;; at = (at + 1) & mask) {
            const int32_t r = slots_[at];
            if (r < 0 || Same(r, bytes))
                return r;
        }
    }
    // The runs by their keys' hashes, made again when runs come or go (a new key, a run
    // split by a key of other bytes that the order finds equal): a half-full open table.
    void Hash() const {
        size_t size = 16;
        while (size < 2 * starts_.size())
            size *= 2;
        slots_.assign(size, -1);
        for (int32_t r = 0; r < Runs(); ++r) {
            size_t at = HashOf(RunKey(r)) & (size - 1);
            while (slots_[at] >= 0)
                at = (at + 1) & (size - 1);
            slots_[at] = int16_t(r);
        }
        hashed_ = Runs();
    }
    size_t HashOf(const uint8_t* bytes) const {
        uint64_t h = 0xcbf29ce484222325ull;
        for (size_t i = 0; i < width_; ++i)
            h = (h ^ bytes[i]) * 0x100000001b3ull;
        return size_t(h ^ (h >> 29));
    }
    int32_t StartOf(int32_t r) const { return r < Runs() ? starts_[size_t(r)] : count_; }
    int32_t RunEnd(int32_t r) const { return StartOf(r + 1); }
    // The run holding entry k.
    int32_t RunOf(int32_t k) const {
        return int32_t(std::upper_bound(starts_.begin(), starts_.end(), k) - starts_.begin()) - 1;
    }
    bool Same(int32_t r, const uint8_t* key) const { return std::memcmp(RunKey(r), key, width_) == 0; }
    void Shift(int32_t from, int32_t by) {
        for (size_t r = size_t(from); r < starts_.size(); ++r)
            starts_[r] += by;
    }
    void AddRun(int32_t r, int32_t start, const uint8_t* key) {
        RunsAdded(r, 1);
        starts_.insert(starts_.begin() + r, start);
        keys_.insert(keys_.begin() + ptrdiff_t(size_t(r) * width_), key, key + width_);
    }
    void RemoveRun(int32_t r) {
        hashed_ = -1;
        // The pairs after r move down by one; runs r - 1 and r + 1 meet.
        uncheckedFrom_ -= uncheckedFrom_ > r ? 1 : 0;
        uncheckedTo_ -= uncheckedTo_ > r ? 1 : 0;
        Unchecked(r - 1, r);
        starts_.erase(starts_.begin() + r);
        const auto at = keys_.begin() + ptrdiff_t(size_t(r) * width_);
        keys_.erase(at, at + ptrdiff_t(width_));
    }
    // Runs r .. r + count - 1 are new: the pairs after them move up, and they meet their
    // neighbours.
    void RunsAdded(int32_t r, int32_t count) {
        hashed_ = -1;
        uncheckedFrom_ += uncheckedFrom_ >= r ? count : 0;
        uncheckedTo_ += uncheckedTo_ > r ? count : 0;
        Unchecked(r - 1, r + count);
    }
    // Pairs from .. to - 1 (pair p: runs p and p + 1) join the unchecked ones, kept as one
    // range that covers them all.
    void Unchecked(int32_t from, int32_t to) {
        from = std::max(from, 0);
        if (from >= to)
            return;
        if (uncheckedFrom_ >= uncheckedTo_) {
            uncheckedFrom_ = from;
            uncheckedTo_ = to;
        } else {
            uncheckedFrom_ = std::min(uncheckedFrom_, from);
            uncheckedTo_ = std::max(uncheckedTo_, to);
        }
    }
    bool Kept() {
        if (Runs() > runLimit)
            Drop();
        return live_;
    }
    void Check(int32_t k, int32_t max) const {
        if (!live_ || k < 0 || k > max)
            throw Exception("TIndexKeyRuns - position " + std::to_string(k) +
                            " out of range, count = " + std::to_string(count_));
    }

    bool live_ = false;
    size_t width_ = 1;
    int32_t count_ = 0;                  // the entries
    std::vector<int32_t> starts_;        // by run: its first entry, ascending
    std::vector<uint8_t> keys_;          // by run: its key, width_ bytes
    mutable std::vector<int16_t> slots_; // runs by their keys' hashes, -1 empty
    mutable int32_t hashed_ = -1;        // the runs slots_ was made for; -1 when runs changed
    // The pairs of neighbouring runs not yet seen in order, uncheckedFrom_ .. uncheckedTo_ - 1.
    mutable int32_t uncheckedFrom_ = 0;
    mutable int32_t uncheckedTo_ = 0;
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
        ForgetRuns();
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
        ForgetRuns();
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
    int32_t KeySize() const { return keySize_; }

    // Counts every change of the keys: what was learnt of them holds while it stands.
    uint64_t Changes() const { return changes_; }
    void Insert(int32_t k, const uint8_t* key) {
        Check(k, rows_.Count());
        ++changes_;
        runStarts_.clear();
        uint8_t row[widestInline];
        InsertRow(k, RowFor(key, k - 1, k, row));
        if (runs_.Live() && !runs_.Inserted(k, key))
            GaveUpRuns();
        CompactArenaIfWasteful();
    }
    void Erase(int32_t k) {
        Check(k, rows_.Count() - 1);
        ++changes_;
        runStarts_.clear();
        EraseRow(k);
        if (runs_.Live())
            runs_.Erased(k);
    }
    void Set(int32_t k, const uint8_t* key) {
        Check(k, rows_.Count() - 1);
        ++changes_;
        runStarts_.clear();
        SetRow(k, key);
        if (runs_.Live() && !runs_.Replaced(k, key))
            GaveUpRuns();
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
        const int32_t to = MoveRow(itemNo, newItemNo);
        RunsMoved(itemNo, to, Key(to));
    }
    // MoveTo, then Set of the moved entry to key (a record whose key changed). The kept
    // runs see the entry leave its run and join its new key's: never the old key standing
    // among other keys, which would split a run and join it again, and have the runs
    // hashed and their order checked anew.
    void MoveTo(int32_t itemNo, int32_t newItemNo, const uint8_t* key) {
        Check(itemNo, rows_.Count() - 1);
        Check(newItemNo, rows_.Count());
        ++changes_;
        runStarts_.clear();
        const int32_t to = newItemNo == itemNo ? itemNo : MoveRow(itemNo, newItemNo);
        SetRow(to, key);
        RunsMoved(itemNo, to, key);
        CompactArenaIfWasteful();
    }

    // Whether FindRun pays for the keys searched lately: keys that stand in runs longer
    // than a chunk take it two searches over the chunks and two within them, while the
    // walk stops at the first equal entry it meets, a few steps in (the walk is taken
    // then, and FindRun now and then to see whether that still holds).
    // With the runs kept (KeyRuns) it always pays.
    bool RunSearchPays() const { return KeyRuns() || longRuns_ < longRunsToWalk || runSearches_++ % 32 == 0; }

    // The runs of equal keys, kept while there are few (TIndexKeyRuns): made by one pass
    // over the copies when first asked for, and tried again after a give-up only once the
    // copies changed by half their count or shrank to half. Null when not kept.
    const TIndexKeyRuns* KeyRuns() const {
        if (runs_.Live())
            return &runs_;
        if (!valid_ ||
            (runsTried_ && changes_ - runsTriedAt_ < uint64_t(std::max(rows_.Count() / 2, minChangesToRetryRuns)) &&
             rows_.Count() > runsTriedCount_ / 2))
            return nullptr;
        runs_.Start(keySize_);
        size_t hint = 0;
        for (int32_t k = 0; k < rows_.Count(); ++k)
            if (!runs_.Append(Key(k, hint))) {
                GaveUpRuns();
                return nullptr;
            }
        return &runs_;
    }

    // FindRun on the kept runs alone (KeyRuns): false when they are not kept, or the
    // copies are out of order.
    // `bytes`, when given, is the searched key as these copies hold theirs (the same width):
    // entries of the same bytes are equal to it.
    // order(a, b) compares two keys of the copies as the entries should stand (TIndexKeyRuns::Find).
    template <class Compare, class Order>
    bool FindKeptRun(Compare&& compare, Order&& order, const uint8_t* bytes, int32_t& first, int32_t& end) const {
        const TIndexKeyRuns* runs = valid_ && rows_.Count() > 0 ? KeyRuns() : nullptr;
        return runs && runs->Find(compare, order, bytes, first, end);
    }

    // The entries whose keys equal the searched one, first .. end - 1 (none when first ==
    // end: the searched key then sorts between entries first - 1 and first), as the
    // ordered entries hold them: compare(key) is the walk's compare of the searched key
    // with a key of these copies. Found by the first key of each chunk, kept by chunk,
    // and a search in one chunk (two when the run starts in an earlier one): a walk over
    // all entries waits on the memory at nearly every step at a million entries, this
    // at a few. In ordered entries the walk's compares follow from these bounds, so its
    // positions do too (FindKeyPositionInRun). False, with nothing found, when a kept
    // first key disagrees with what the chunk holds: the walk must run then.
    // The kept runs answer first (FindKeptRun, with order and bytes as there).
    template <class Compare, class Order>
    bool FindRun(Compare&& compare, Order&& order, const uint8_t* bytes, int32_t& first, int32_t& end) const {
        if (!valid_ || rows_.Count() == 0)
            return false;
        if (FindKeptRun(compare, order, bytes, first, end))
            return true;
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
        const auto firstWhere = [&](const TChunkedRows::TChunkView& chunk, int32_t from, int32_t to, bool after) {
            return FirstPlaceWhere(from, to, after, [&](int32_t place) { return at(chunk, place); });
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
    // The row of entry k made to stand for key.
    void SetRow(int32_t k, const uint8_t* key) {
        uint8_t row[widestInline];
        const uint8_t* made = RowFor(key, k - 1, k + 1, row);
        uint32_t chunkId;
        int32_t place;
        std::memmove(rows_.Row(k, chunkId, place), made, size_t(rows_.Width()));
        if (place == 0)
            fences_.Forget(chunkId);
    }
    // MoveTo's rows; the position the row lands at.
    int32_t MoveRow(int32_t itemNo, int32_t newItemNo) {
        // A row is a key of at most widestInline bytes or a reference of four. The room
        // goes to 16 bytes: the chunks copy rows of up to 16 as fixed words, and the
        // compiler, not knowing the width, must see every such copy in bounds.
        uint8_t row[16];
        static_assert(widestInline <= 16);
        std::memcpy(row, rows_.Row(itemNo), size_t(rows_.Width()));
        const int32_t to = newItemNo > itemNo + 1 ? newItemNo - 1 : newItemNo;
        EraseRow(itemNo);
        InsertRow(to, row);
        return to;
    }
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

    // The kept runs after entry `from` moved to `to` with key.
    void RunsMoved(int32_t from, int32_t to, const uint8_t* key) {
        if (!runs_.Live())
            return;
        runs_.Erased(from);
        if (!runs_.Inserted(to, key))
            GaveUpRuns();
    }
    void ForgetRuns() {
        runs_.Drop();
        runsTried_ = false;
    }
    void GaveUpRuns() const {
        runs_.Drop();
        runsTried_ = true;
        runsTriedAt_ = changes_;
        runsTriedCount_ = rows_.Count();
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
    static constexpr int32_t minChangesToRetryRuns = 1024;
    mutable TIndexKeyRuns runs_;         // made by the first search that asks for it
    mutable bool runsTried_ = false;     // given up since the keys were assigned
    mutable uint64_t runsTriedAt_ = 0;   // Changes() then
    mutable int32_t runsTriedCount_ = 0; // Count() then
};

} // namespace zam
