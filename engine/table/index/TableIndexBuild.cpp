// Building and checking indexes. The build is the engine's in-place quicksort, kept
// exactly: it is not stable, and the order it leaves equal keys in is the order stored.
#include "engine/table/index/TableIndex.h"

#include "engine/storage/text/Collation.h"
#include "engine/storage/text/ETblStrFunc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

namespace zam {

const uint8_t* TIndexList::Record(int32_t recordNo) {
    if (recordNo < 0 || recordNo >= records_.RecordCount())
        throw Exception("TEasyDataManager.Index - record number " + std::to_string(recordNo) +
                        " is not in the table of " + std::to_string(records_.RecordCount()) + " records");
    return records_.GetRecordDataPtr(recordNo);
}

namespace {

// The engine's sort of positions 0 .. last, run on an explicit stack in the order of
// its recursion (so a degenerate key distribution cannot exhaust the thread's stack,
// and progress comes in the same order). TEntries gives the compares with the pivot
// and the swaps; report(R) follows both sub-sorts of a range ending at R.
template <class TEntries, class TReport>
void QuickSort(TEntries& entries, int32_t last, TReport&& report) {
    struct TFrame {
        int32_t L, R, I = 0, J = 0;
        int stage = 0;
    };
    std::vector<TFrame> stack{{0, last}};
    while (!stack.empty()) {
        TFrame f = stack.back();
        if (f.stage == 0) {
            int32_t& I = f.I;
            int32_t& J = f.J;
            I = f.L;
            J = f.R;
            entries.TakePivot(f.L + (f.R - f.L) / 2);
            // Entries that can make the far apart swaps in blocks do; the loop below makes the
            // rest (I <= J at the start, so it runs at least once, as the engine's loop does).
            if constexpr (requires { entries.SwapInBlocks(I, J); })
                entries.SwapInBlocks(I, J);
            while (I <= J) {
                while (I < last && entries.BeforePivot(I))
                    ++I;
                while (J > 0 && entries.AfterPivot(J))
                    --J;
                if (I <= J) {
                    entries.Swap(I, J);
                    ++I;
                    --J;
                }
            }
            entries.DropPivot();
            f.stage = 1;
            stack.back() = f;
            if (f.L < f.J) {
                if (f.J == f.R)
                    throw Exception("TEasyDataManager.BuildIndex - Sorting error");
                stack.push_back({f.L, f.J});
                continue;
            }
        }
        if (f.stage == 1) {
            stack.back().stage = 2;
            if (f.I < f.R) {
                stack.push_back({f.I, f.R});
                continue;
            }
        }
        report(f.R);
        stack.pop_back();
    }
}

// Sorting record numbers whose keys are read from the records: the pivot's page stays
// pinned while the partition loads other pages.
class TRecordEntries {
public:
    TRecordEntries(TRecordSlotSource& records, const TIndexKeyCompare& keys, int32_t* items)
        : records_(records), keys_(keys), items_(items) {}
    ~TRecordEntries() { DropPivot(); }

    void TakePivot(int32_t position) {
        pivot_.emplace(records_, items_[position]);
    }
    void DropPivot() { pivot_.reset(); }
    bool BeforePivot(int32_t i) { return keys_.Compare(At(i), pivot_->Image()) < 0; }
    bool AfterPivot(int32_t j) { return keys_.Compare(pivot_->Image(), At(j)) < 0; }
    void Swap(int32_t i, int32_t j) { std::swap(items_[i], items_[j]); }

private:
    const uint8_t* At(int32_t position) { return records_.GetRecordDataPtr(items_[position]); }

    TRecordSlotSource& records_;
    const TIndexKeyCompare& keys_;
    int32_t* items_;
    std::optional<TRecordSlotPin> pivot_;
};

// Sorting compact key copies that travel with their record numbers: the partition
// scans read memory in order. Each entry is the record number, then the key.
class TCompactEntries {
public:
    TCompactEntries(TRecordSlotSource& records, const TIndexKeyCompare& keys, int32_t count)
        : compact_(keys.CompactForm()), keySize_(keys.CompactSize()), stride_(4 + size_t(keySize_)),
          data_(size_t(count) * stride_), pivot_(size_t(keySize_)), swap_(stride_) {
        // Every record once, in order: one read per long run, not one per cache page.
        TRecordRunReader run(records);
        for (int32_t r = 0; r < count; ++r) {
            uint8_t* e = Entry(r);
            std::memcpy(e, &r, 4);
            keys.ExtractCompact(run.Record(r), e + 4);
        }
    }

    void TakePivot(int32_t position) { std::memcpy(pivot_.data(), Entry(position) + 4, size_t(keySize_)); }
    void DropPivot() {}
    bool BeforePivot(int32_t i) { return compact_.Compare(Entry(i) + 4, pivot_.data()) < 0; }
    bool AfterPivot(int32_t j) { return compact_.Compare(pivot_.data(), Entry(j) + 4) < 0; }
    void Swap(int32_t i, int32_t j) {
        std::memcpy(swap_.data(), Entry(i), stride_);
        std::memcpy(Entry(i), Entry(j), stride_);
        std::memcpy(Entry(j), swap_.data(), stride_);
    }
    // Whether the keys already stand in strictly ascending order (no two equal): then every
    // sort leaves them where they are, as the record-id index of records appended in id order.
    bool StrictlyAscending(int32_t count) {
        for (int32_t k = 1; k < count; ++k)
            if (compact_.Compare(Entry(k - 1) + 4, Entry(k) + 4) >= 0)
                return false;
        return true;
    }
    void CopyRecordNumbers(int32_t* items, int32_t count) {
        for (int32_t k = 0; k < count; ++k)
            std::memcpy(&items[k], Entry(k), 4);
    }
    // The sorted keys alone, in entry order.
    std::vector<uint8_t> Keys(int32_t count) {
        std::vector<uint8_t> keys(size_t(count) * size_t(keySize_));
        for (int32_t k = 0; k < count; ++k)
            std::memcpy(keys.data() + size_t(k) * size_t(keySize_), Entry(k) + 4, size_t(keySize_));
        return keys;
    }

private:
    uint8_t* Entry(int32_t position) { return data_.data() + size_t(position) * stride_; }

    TIndexKeyCompare compact_;
    int32_t keySize_;
    size_t stride_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> pivot_;
    std::vector<uint8_t> swap_;
};

// Sorting by byte images of the keys (TIndexKeyCompare::ExtractImage), ranked first:
// records with equal images share a rank, and ranks follow the images' order, so the
// engine's sort compares two numbers where it would compare two keys, with the same
// outcome at every compare. Records are grouped by their compact key copies (equal copies
// have equal images), so an image is written and ordered once per distinct key, which
// low-cardinality keys make few; the copies are also the index mirror's.
class TRankedEntries {
public:
    TRankedEntries(TRecordSlotSource& records, const TIndexKeyCompare& keys, int32_t count)
        : keySize_(size_t(keys.CompactSize())), entries_(size_t(count)), compact_(size_t(count) * keySize_) {
        if (CopyKeys(records, keys, count)) {
            // Keys met in strictly ascending order are their own ranks.
            for (int32_t r = 0; r < count; ++r)
                entries_[size_t(r)] = {uint32_t(r), r};
            return;
        }
        TKeyGroups groups(compact_.data(), keySize_);
        groupOf_.resize(size_t(count));
        for (int32_t r = 0; r < count; ++r) {
            groupOf_[size_t(r)] = groups.GroupOf(r);
            entries_[size_t(r)] = {groupOf_[size_t(r)], r};
        }
        const std::vector<uint32_t> rankOf = groups.Ranks(keys);
        for (TEntry& e : entries_)
            e.rank = rankOf[e.rank];
        groupKeys_ = groups.TakeKeys();
    }

    void TakePivot(int32_t position) { pivot_ = entries_[size_t(position)].rank; }
    void DropPivot() {}
    bool BeforePivot(int32_t i) const { return entries_[size_t(i)].rank < pivot_; }
    bool AfterPivot(int32_t j) const { return pivot_ < entries_[size_t(j)].rank; }
    void Swap(int32_t i, int32_t j) { std::swap(entries_[size_t(i)], entries_[size_t(j)]); }
    // The partition's swaps while its two scans are at least two blocks apart, the same swaps
    // in the same order as the loop makes them one compare at a time: the k-th entry from the
    // left not before the pivot goes with the k-th from the right not after it. The entries
    // of a block are tested without a branch on each outcome (which a processor guesses
    // wrong half the time), noting where they stop the scan. I and J are left as the loop
    // would have them: just past the last pair swapped, or past a block that held no stop.
    void SwapInBlocks(int32_t& I, int32_t& J) {
        uint8_t left[kBlock], right[kBlock];
        const TEntry* e = entries_.data();
        while (J - I + 1 >= 2 * kBlock) {
            int32_t nLeft = 0, nRight = 0;
            for (int32_t k = 0; k < kBlock; ++k) {
                left[nLeft] = uint8_t(k);
                nLeft += !(e[I + k].rank < pivot_);
                right[nRight] = uint8_t(k);
                nRight += !(pivot_ < e[J - k].rank);
            }
            const int32_t n = std::min(nLeft, nRight);
            if (n == 0) {
                I += nLeft == 0 ? kBlock : 0;
                J -= nRight == 0 ? kBlock : 0;
                continue;
            }
            for (int32_t k = 0; k < n; ++k)
                Swap(I + left[k], J - right[k]);
            I += left[n - 1] + 1;
            J -= right[n - 1] + 1;
        }
    }
    bool StrictlyAscending(int32_t count) const {
        for (int32_t k = 1; k < count; ++k)
            if (entries_[size_t(k - 1)].rank >= entries_[size_t(k)].rank)
                return false;
        return true;
    }
    void CopyRecordNumbers(int32_t* items, int32_t count) const {
        for (int32_t k = 0; k < count; ++k)
            items[k] = entries_[size_t(k)].recordNo;
    }
    // Per entry in sorted order, whether its rank differs from the entry's before: the
    // first of each run of equal keys.
    std::vector<bool> RunStarts(int32_t count) const {
        std::vector<bool> starts(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k)
            starts[size_t(k)] = k == 0 || entries_[size_t(k - 1)].rank != entries_[size_t(k)].rank;
        return starts;
    }
    // The keys in sorted order: a grouped record's from its group's copy, which the groups'
    // copies side by side keep close to the processor.
    std::vector<uint8_t> Keys(int32_t count) const {
        std::vector<uint8_t> keys(size_t(count) * keySize_);
        for (int32_t k = 0; k < count; ++k) {
            const size_t r = size_t(entries_[size_t(k)].recordNo);
            const uint8_t* key = groupOf_.empty() ? compact_.data() + r * keySize_
                                                  : groupKeys_.data() + size_t(groupOf_[r]) * keySize_;
            std::memcpy(keys.data() + size_t(k) * keySize_, key, keySize_);
        }
        return keys;
    }

private:
    // Copies every record's compact key in one read of the records; while their images
    // ascend strictly (a unique index of records appended in key order) each is compared
    // with the one before. Whether they did to the end.
    bool CopyKeys(TRecordSlotSource& records, const TIndexKeyCompare& keys, int32_t count) {
        const TCollation& collation = TCollation::Get(GetCollationTable());
        std::vector<uint8_t> image(size_t(keys.ImageBound())), previous(image.size());
        int32_t previousLength = 0;
        bool ascending = true;
        TRecordRunReader run(records);
        for (int32_t r = 0; r < count; ++r) {
            const uint8_t* slot = run.Record(r);
            keys.ExtractCompact(slot, compact_.data() + size_t(r) * keySize_);
            if (!ascending)
                continue;
            const int32_t length = keys.ExtractImage(slot, image.data(), collation);
            ascending = r == 0 ||
                        TIndexKeyCompare::CompareImages(previous.data(), previousLength, image.data(), length) < 0;
            std::swap(image, previous);
            previousLength = length;
        }
        return ascending;
    }

    // The distinct compact keys met, in the order met, each with a copy of its own.
    class TKeyGroups {
    public:
        TKeyGroups(const uint8_t* compact, size_t keySize) : compact_(compact), keySize_(keySize), table_(1024) {}

        // The group of record r's key; a key not met before starts a group.
        uint32_t GroupOf(int32_t r) {
            const uint8_t* key = Key(r);
            const uint64_t hash = Hash(key);
            size_t at = Slot(key, hash);
            if (table_[at].group != -1)
                return uint32_t(table_[at].group);
            if ((GroupCount() + 1) * 2 > table_.size()) {
                Rehash();
                at = Slot(key, hash);
            }
            const uint32_t group = uint32_t(GroupCount());
            table_[at] = {Tag(hash), int32_t(group)};
            groupKeys_.insert(groupKeys_.end(), key, key + keySize_);
            return group;
        }

        // The groups' keys, each group's at its number; the groups are done with.
        std::vector<uint8_t> TakeKeys() { return std::move(groupKeys_); }

        // Per group the rank of its image among the distinct images.
        std::vector<uint32_t> Ranks(const TIndexKeyCompare& keys) {
            TakeImages(keys);
            // The first bytes of each image decide most compares (names that share their
            // first letters too); a zero after a shorter image sorts it first, as its end
            // does in the full compare.
            struct TDistinct {
                uint64_t head, next;
                uint32_t group;
            };
            std::vector<TDistinct> order(GroupCount());
            for (uint32_t g = 0; g < order.size(); ++g)
                order[g] = {Head(g, 0), Head(g, 8), g};
            const auto compare = [&](const TDistinct& a, const TDistinct& b) {
                if (a.head != b.head)
                    return a.head < b.head ? -1 : 1;
                if (a.next != b.next)
                    return a.next < b.next ? -1 : 1;
                return Compare(a.group, b.group);
            };
            std::sort(order.begin(), order.end(),
                      [&](const TDistinct& a, const TDistinct& b) { return compare(a, b) < 0; });
            // Keys alike in image but not in copy (texts that differ in case only, under a
            // case-insensitive field) share a rank.
            std::vector<uint32_t> rankOf(order.size());
            uint32_t rank = 0;
            for (uint32_t k = 0; k < order.size(); ++k) {
                if (k > 0 && compare(order[k - 1], order[k]) != 0)
                    ++rank;
                rankOf[order[k].group] = rank;
            }
            return rankOf;
        }

    private:
        struct TSpan {
            uint32_t at, length;
        };
        const uint8_t* Key(int32_t r) const { return compact_ + size_t(r) * keySize_; }
        // Each word is multiplied on its own, so the products overlap; one multiply at the
        // end mixes the high bits down into those the table reads.
        uint64_t Hash(const uint8_t* key) const {
            uint64_t h = keySize_;
            size_t k = 0;
            for (; k + 8 <= keySize_; k += 8) {
                uint64_t word;
                std::memcpy(&word, key + k, 8);
                h = std::rotl(h, 27) ^ (word * 0x9E3779B97F4A7C15ull);
            }
            for (; k < keySize_; ++k)
                h = std::rotl(h, 8) ^ (uint64_t(key[k]) * 0x9E3779B97F4A7C15ull);
            h ^= h >> 32;
            h *= 0xFF51AFD7ED558CCDull;
            return h ^ (h >> 29);
        }
        // A slot names its group and keeps bits of its key's hash that the table position
        // does not use: a probe passes most other keys without reading them.
        struct TSlot {
            uint32_t tag = 0;
            int32_t group = -1;
        };
        static uint32_t Tag(uint64_t hash) { return uint32_t(hash >> 32); }
        // The table slot of a key: its group's, or the free one where it goes.
        size_t Slot(const uint8_t* key, uint64_t hash) const {
            const size_t mask = table_.size() - 1;
            const uint32_t tag = Tag(hash);
            size_t at = size_t(hash) & mask;
            while (table_[at].group != -1 &&
                   (table_[at].tag != tag || std::memcmp(GroupKey(uint32_t(table_[at].group)), key, keySize_) != 0))
                at = (at + 1) & mask;
            return at;
        }
        // The table grows with the distinct keys, not the records, and stays in the caches.
        void Rehash() {
            table_.assign(table_.size() * 2, TSlot{});
            for (uint32_t g = 0; g < GroupCount(); ++g) {
                const uint64_t hash = Hash(GroupKey(g));
                table_[Slot(GroupKey(g), hash)] = {Tag(hash), int32_t(g)};
            }
        }
        // The groups' keys side by side, where the records' copies lie far apart.
        const uint8_t* GroupKey(uint32_t g) const { return groupKeys_.data() + size_t(g) * keySize_; }
        size_t GroupCount() const { return groupKeys_.size() / keySize_; }
        // The image of each group's key, written from its compact copy, which holds every
        // key field as the record does.
        void TakeImages(const TIndexKeyCompare& keys) {
            const TCollation& collation = TCollation::Get(GetCollationTable());
            const TIndexKeyCompare compact = keys.CompactForm();
            std::vector<uint8_t> image(size_t(keys.ImageBound()));
            spans_.reserve(GroupCount());
            for (uint32_t g = 0; g < GroupCount(); ++g) {
                const int32_t length = compact.ExtractImage(GroupKey(g), image.data(), collation);
                spans_.push_back({uint32_t(bytes_.size()), uint32_t(length)});
                bytes_.insert(bytes_.end(), image.data(), image.data() + length);
            }
        }
        const uint8_t* Image(uint32_t g) const { return bytes_.data() + spans_[g].at; }
        // Eight bytes of the image from byte `from` on, the first the most significant.
        uint64_t Head(uint32_t g, uint32_t from) const {
            uint64_t head = 0;
            const uint8_t* p = Image(g);
            for (uint32_t k = from; k < from + 8; ++k)
                head = head << 8 | (k < spans_[g].length ? p[k] : 0);
            return head;
        }
        int Compare(uint32_t a, uint32_t b) const {
            return TIndexKeyCompare::CompareImages(Image(a), int32_t(spans_[a].length), Image(b),
                                                   int32_t(spans_[b].length));
        }

        const uint8_t* compact_;
        size_t keySize_;
        std::vector<TSlot> table_;
        std::vector<uint8_t> groupKeys_;
        std::vector<TSpan> spans_;
        std::vector<uint8_t> bytes_;
    };

    struct TEntry {
        uint32_t rank; // the group until the groups are ranked
        int32_t recordNo;
    };
    static constexpr int32_t kBlock = 64;

    size_t keySize_;
    std::vector<TEntry> entries_;
    std::vector<uint8_t> compact_;
    std::vector<uint32_t> groupOf_;   // per record, once grouped
    std::vector<uint8_t> groupKeys_;  // per group, its key
    uint32_t pivot_ = 0;
};

// The record-id index of records that stand in id order (a table filled by appends, a
// result table above all) is the records' own order: one read of the ids, no sort. The
// ids are the key copies for the index's mirror.
bool InIdOrder(TRecordSlotSource& records, const TIndexKeyCompare& keys, int32_t count, std::vector<uint8_t>& ids) {
    if (!keys.IsRecordIdOnly() || keys.CompactSize() != 4)
        return false;
    ids.resize(size_t(count) * 4);
    TRecordRunReader run(records);
    uint32_t previous = 0;
    for (int32_t r = 0; r < count; ++r) {
        uint8_t* id = ids.data() + size_t(r) * 4;
        keys.ExtractCompact(run.Record(r), id);
        uint32_t value;
        std::memcpy(&value, id, 4);
        if (r > 0 && value <= previous)
            return false;
        previous = value;
    }
    return true;
}

// Leaves items in key order; keys already strictly ascending need no sort.
template <class TEntries, class TProgress>
void SortEntries(TEntries& entries, int32_t recordCount, std::vector<int32_t>& items, TProgress&& progress) {
    if (!entries.StrictlyAscending(recordCount))
        QuickSort(entries, recordCount - 1, progress);
    entries.CopyRecordNumbers(items.data(), recordCount);
}

} // namespace

void TIndexList::BuildIndex(int32_t n, int32_t IndexesToBuild) {
    CheckIndexNo(n, "BuildIndex");
    if (indexUpdated[size_t(n)])
        return;
    DefinitionsMoved();
    TIndexEntries& array = *indexes[size_t(n)];
    int32_t recordCount = records_.RecordCount();
    if (recordCount <= 0) {
        array.Clear();
        MirrorOf(n).Invalidate();
        indexUpdated[size_t(n)] = true;
        return;
    }
    TIndexKeyCompare keys = KeyCompare(n);
    // Sorted flat, then taken into the entries' chunks.
    std::vector<int32_t> items(static_cast<size_t>(recordCount));
    for (int32_t i = 0; i < recordCount; ++i)
        items[size_t(i)] = i;
    bool report = !Silent() && IndexesToBuild == 1;
    if (report)
        Report(true, false, 0);
    int32_t last = recordCount - 1;
    auto progress = [&](int32_t R) {
        if (report && last >= 1)
            Report(false, false, double(R) / double(last) * 100.0);
    };
    TIndexKeyMirror& mirror = MirrorOf(n);
    mirror.Invalidate();
    const bool keepCopies = keys.CompactSize() <= KeyCopyLimit;
    auto sorted = [&](auto& entries) {
        SortEntries(entries, recordCount, items, progress);
        array.Assign(items);
        if (!keepCopies)
            return;
        mirror.Assign(keys.CompactSize(), entries.Keys(recordCount), recordCount);
        if constexpr (requires { entries.RunStarts(recordCount); })
            mirror.AssignRunStarts(entries.RunStarts(recordCount));
    };
    std::vector<uint8_t> ids;
    if (InIdOrder(records_, keys, recordCount, ids)) {
        array.Assign(items);
        if (keepCopies)
            mirror.Assign(keys.CompactSize(), ids, recordCount);
    } else if (keys.HasImage() && uint64_t(recordCount) * (32 + uint64_t(keys.CompactSize()) + uint64_t(keys.ImageBound())) <=
                               CompactSortBudget) {
        TRankedEntries entries(records_, keys, recordCount);
        sorted(entries);
    } else if (uint64_t(recordCount) * (4 + uint64_t(keys.CompactSize())) <= CompactSortBudget) {
        TCompactEntries entries(records_, keys, recordCount);
        sorted(entries);
    } else {
        TRecordEntries entries(records_, keys, items.data());
        QuickSort(entries, last, progress);
        array.Assign(items);
    }
    // Only a finished sort is up to date; a failed one stays stale and is built again.
    indexUpdated[size_t(n)] = true;
    if (report)
        Report(false, true, 100);
}

void TIndexList::BuildAllIndexes() {
    bool savedSilent = forcedSilent_;
    forcedSilent_ = true;
    try {
        for (int32_t i = 0; i < Count(); ++i) {
            MarkStale(i);
            BuildIndex(i, Count());
        }
    } catch (...) {
        forcedSilent_ = savedSilent;
        throw;
    }
    forcedSilent_ = savedSilent;
    if (Count() > 1)
        Report(false, true, 100);
}

void TIndexList::UpdateAllIndexes() {
    // Asked before every record write: the indexes up to date are passed over here.
    for (int32_t i = 0; i < Count(); ++i)
        if (!indexUpdated[size_t(i)])
            BuildIndex(i, 1);
}

void TIndexList::MarkAllStale() {
    for (int32_t i = 0; i < Count(); ++i)
        MarkStale(i);
}

int32_t TIndexList::CheckIndex(int32_t n) {
    CheckIndexNo(n, "CheckIndex");
    BuildIndex(n, 1);
    const std::vector<int32_t> array = indexes[size_t(n)]->ToVector();
    int32_t recordCount = records_.RecordCount();
    int32_t count = int32_t(array.size());
    // A damaged array: an entry that is no record of the table, or a repeated one.
    std::vector<bool> seen(size_t(std::max(recordCount, 0)), false);
    for (int32_t k = 0; k < count; ++k) {
        int32_t r = array[size_t(k)];
        if (r < 0 || r >= recordCount || seen[size_t(r)])
            return k;
        seen[size_t(r)] = true;
    }
    if (count < recordCount)
        return count; // the first missing entry
    TIndexKeyCompare keys = KeyCompare(n);
    for (int32_t k = 1; k < count; ++k) {
        TRecordSlotPin previous(records_, array[size_t(k - 1)]);
        if (keys.Compare(Record(array[size_t(k)]), previous.Image()) < 0)
            return k;
    }
    return -1;
}

void TIndexList::CheckAllIndexes() {
    for (int32_t i = 0; i < Count(); ++i)
        if (CheckIndex(i) >= 0)
            throw Exception("Invalid index, i = " + std::to_string(i) + ", name = \"" +
                            indexHeaderList[size_t(i)].indexName.str() + "\"");
}

std::vector<TIndexToSave> TIndexList::IndexesToSave() {
    std::vector<TIndexToSave> result;
    for (int32_t i = 0; i < Count(); ++i) {
        const IndexHeaderType& d = indexHeaderList[size_t(i)];
        if (IsTemporaryIndexName(d.indexName.str()))
            continue;
        BuildIndex(i, 1);
        result.push_back({&d, {}, indexes[size_t(i)].get()});
    }
    return result;
}

} // namespace zam
