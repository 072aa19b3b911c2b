// Searching indexes and keeping them in order at each record write.
#include "engine/table/index/TableIndex.h"

#include "engine/table/index/TableIndexSearch.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>

namespace zam {

// Compares one key (a slot image) with the entries of index i: on the compact key
// copies when the index has them, else on the records the entries name.
class TIndexList::TEntryCompare {
public:
    // A search over all key fields, or over the first keyFieldCount of them, with a kept
    // key order and the searched image's compact key made by the caller (read only when
    // the index has usable copies).
    TEntryCompare(TIndexList& list, int32_t i, const TWriteKeys& keys, const uint8_t* image, const uint8_t* compactKey,
                  int32_t keyFieldCount = -1)
        : TEntryCompare(list, i, keys, image, compactKey, list.UsableMirror(i, keys.keys), keyFieldCount) {}
    // The same with index i's copies known to be usable (mirror), or known to be missing
    // (null): an add has asked already.
    TEntryCompare(TIndexList& list, int32_t i, const TWriteKeys& keys, const uint8_t* image, const uint8_t* compactKey,
                  const TIndexKeyMirror* mirror, int32_t keyFieldCount = -1)
        : list_(list), array_(*list.indexes[size_t(i)]), keys_(keys.keys), image_(image),
          keyFieldCount_(keyFieldCount < 0 ? keys.keys.KeyFieldCount() : keyFieldCount), mirror_(mirror),
          compact_(&keys.compact), key_(compactKey), compactSize_(keys.compactSize) {}

    // The entries among the first n equal to the key, first .. end - 1, found on the key
    // copies' kept runs or chunk keys (TIndexKeyMirror::FindRun) rather than by a walk, when the
    // entries stand in `entryOrder` (the index's own). False when the walk must run: no
    // copies, an order that is not total or not the entries' (a search by other rules, a
    // tolerance), or kept keys that disagree with the copies.
    bool Run(int32_t n, const TIndexKeyCompare& entryOrder, int32_t& first, int32_t& end) {
        return FoundRun(n, entryOrder, first, end, false);
    }
    // The same from the runs the copies keep for few distinct keys alone: a search of the
    // chunks' first keys costs about what a walk over keys of many values saves.
    bool KeptRun(int32_t n, const TIndexKeyCompare& entryOrder, int32_t& first, int32_t& end) {
        return FoundRun(n, entryOrder, first, end, true);
    }
    int operator()(int32_t k) {
        if (mirror_)
            return compact_->Compare(key_, mirror_->KeyOfRow(CopyRow(k)), keyFieldCount_);
        return keys_.Compare(image_, list_.Record(array_.At(k, hint_)), keyFieldCount_);
    }
    // The walk asks for entry k a compare or two early: the row of its key copy is asked
    // of the memory then, and its address kept for the compare. Asked again a compare
    // before, a row that refers to a shared key asks for that key: a second wait on the
    // memory at every step of a walk over wide keys.
    void Prefetch(int32_t k, int32_t ahead) {
        if (!mirror_)
            return;
        TKnownRow& known = known_[KnownSlot(k)];
        if (known.k != k) {
            known = {k, RowOf(k)};
            __builtin_prefetch(known.row);
        } else if (ahead == 1 && mirror_->Referenced()) {
            __builtin_prefetch(mirror_->KeyOfRow(known.row));
        }
    }

private:
    bool FoundRun(int32_t n, const TIndexKeyCompare& entryOrder, int32_t& first, int32_t& end, bool keptOnly) {
        if (!mirror_ || n <= 0 || n > mirror_->Count() || !keys_.SharesTotalOrder(entryOrder))
            return false;
        const auto compare = [&](const uint8_t* key) { return compact_->Compare(key_, key, keyFieldCount_); };
        // A search over every key field: a copy of the key's very bytes is equal to it.
        const uint8_t* bytes =
            keyFieldCount_ == compact_->KeyFieldCount() && compactSize_ == mirror_->KeySize() ? key_ : nullptr;
        const auto order = [&](const uint8_t* a, const uint8_t* b) {
            return compact_->Compare(a, b, compact_->KeyFieldCount());
        };
        if (keptOnly ? !mirror_->FindKeptRun(compare, order, bytes, first, end)
                     : !mirror_->RunSearchPays() || !mirror_->FindRun(compare, order, bytes, first, end))
            return false;
        first = std::min(first, n);
        end = std::min(end, n);
        return true;
    }
    // The key copy's row of entry k: found by the chunk lookup once per walk, when it was
    // asked for ahead of its compare.
    const uint8_t* CopyRow(int32_t k) {
        const TKnownRow& known = known_[KnownSlot(k)];
        return known.k == k ? known.row : RowOf(k);
    }
    // The row of entry k, from one of the chunks met last when it holds k: the walk's
    // last passes, and the entries it asks for ahead of them, stay within a chunk or two,
    // and would evict one remembered chunk from the other at every step.
    const uint8_t* RowOf(int32_t k) {
        for (TIndexKeyMirror::TRowSpan& span : spans_)
            if (k >= span.first && k < span.end)
                return mirror_->RowOf(k, span);
        return mirror_->RowOf(k, spans_[nextSpan_++ % spans_.size()]);
    }
    // The walk's positions a pass apart differ by its steps, often multiples of a power of
    // two: a multiplicative hash spreads them over the slots.
    static size_t KnownSlot(int32_t k) { return (uint32_t(k) * 0x9E3779B1u) >> (32 - knownBits); }

    TIndexList& list_;
    const TIndexEntries& array_;
    const TIndexKeyCompare& keys_;
    const uint8_t* image_;
    int32_t keyFieldCount_;
    const TIndexKeyMirror* mirror_;
    const TIndexKeyCompare* compact_;  // with the mirror: the order of compact keys
    const uint8_t* key_;               // with the mirror: the searched key, compact
    int32_t compactSize_;              // its bytes
    size_t hint_ = 0;                // the chunk of the last entry compared with
    std::array<TIndexKeyMirror::TRowSpan, 4> spans_; // with the mirror: the chunks of the last rows found
    size_t nextSpan_ = 0;                            // the one the next chunk found replaces
    // The rows asked for ahead, by position: the walk asks for two a pass (four at two levels).
    struct TKnownRow {
        int32_t k = -1;
        const uint8_t* row = nullptr;
    };
    static constexpr int knownBits = 4;
    std::array<TKnownRow, size_t(1) << knownBits> known_{};
};

const TIndexList::TWriteKeys& TIndexList::WriteKeys(int32_t i) {
    if (writeKeys_.size() < size_t(Count()))
        writeKeys_.resize(size_t(Count()));
    return KeptKeys(writeKeys_[size_t(i)], i, {});
}

const TIndexList::TWriteKeys& TIndexList::SearchKeys(int32_t i, TKeyCompareOptions options) {
    if (searchKeys_.size() < size_t(Count()))
        searchKeys_.resize(size_t(Count()));
    return KeptKeys(searchKeys_[size_t(i)], i, options);
}

const TIndexList::TWriteKeys& TIndexList::KeptKeys(std::unique_ptr<TWriteKeys>& kept, int32_t i,
                                                   TKeyCompareOptions options) {
    if (kept && kept->checkedAt == definitionsStamp_ && kept->keys.Options() == options)
        return *kept;
    const IndexHeaderType& definition = indexHeaderList[size_t(i)];
    if (!kept || !(kept->keys.Options() == options) || !kept->keys.Matches(definition, headers_)) {
        TIndexKeyCompare keys(definition, headers_, options);
        TIndexKeyCompare compact = keys.CompactForm();
        const int32_t size = keys.CompactSize();
        kept = std::make_unique<TWriteKeys>(TWriteKeys{std::move(keys), std::move(compact), size});
    }
    kept->checkedAt = definitionsStamp_;
    return *kept;
}

TIndexKeyMirror& TIndexList::MirrorOf(int32_t i) {
    if (mirrors_.size() < indexes.size())
        mirrors_.resize(indexes.size());
    return mirrors_[size_t(i)];
}

TIndexKeyMirror* TIndexList::LiveMirror(int32_t i) {
    TIndexKeyMirror& mirror = MirrorOf(i);
    if (mirror.Usable(indexes[size_t(i)]->Count()))
        return &mirror;
    mirror.Invalidate();
    return nullptr;
}

bool TIndexList::WantsKeyCopy(int32_t i, int32_t keySize) const {
    return indexUpdated[size_t(i)] && keySize > 0 && keySize <= KeyCopyLimit;
}

const TIndexKeyMirror* TIndexList::UsableMirror(int32_t i, const TIndexKeyCompare& keys) {
    if (!WantsKeyCopy(i, keys.CompactSize()))
        return nullptr;
    TIndexKeyMirror& mirror = MirrorOf(i);
    const int32_t count = indexes[size_t(i)]->Count();
    if (!mirror.Usable(count)) {
        if (!mirror.CopyPaysAfterSearch(count))
            return nullptr;
        TakeKeyCopies({{i, &keys}});
    }
    return mirror.Usable(indexes[size_t(i)]->Count()) ? &mirror : nullptr;
}

const TIndexKeyMirror* TIndexList::KeyCopies(int32_t n) {
    CheckIndexNo(n, "KeyCopies");
    BuildIndex(n, 1);
    const TWriteKeys& keys = WriteKeys(n);
    if (!WantsKeyCopy(n, keys.compactSize))
        return nullptr;
    if (!MirrorOf(n).Usable(indexes[size_t(n)]->Count()))
        TakeKeyCopies({{n, &keys.keys}});
    return LiveMirror(n);
}

void TIndexList::WriteOrders(int32_t currentIndex, bool recommended, const std::vector<bool>* searched,
                             std::vector<const TWriteKeys*>& orders) {
    orders.assign(size_t(Count()), nullptr);
    for (int32_t i = 0; i < Count(); ++i)
        if (Maintained(i, currentIndex, recommended) && (!searched || (*searched)[size_t(i)]))
            orders[size_t(i)] = &WriteKeys(i);
}

void TIndexList::PrepareKeyCopies(int32_t currentIndex, bool recommended, const std::vector<bool>* searched) {
    std::vector<const TWriteKeys*> orders;
    WriteOrders(currentIndex, recommended, searched, orders);
    PrepareKeyCopies(orders);
}

void TIndexList::PrepareKeyCopies(const std::vector<const TWriteKeys*>& orders) {
    // Copies missing since the table opened (or an index was built) are taken for every
    // index this write searches in one pass over the records, not one pass each.
    std::vector<std::pair<int32_t, const TIndexKeyCompare*>> wanted;
    for (size_t i = 0; i < orders.size(); ++i) {
        const TWriteKeys* keys = orders[i];
        if (keys && WantsKeyCopy(int32_t(i), keys->compactSize) && !MirrorOf(int32_t(i)).Usable(indexes[i]->Count()))
            wanted.emplace_back(int32_t(i), &keys->keys);
    }
    if (!wanted.empty())
        TakeKeyCopies(wanted);
}

void TIndexList::TakeKeyCopies(const std::vector<std::pair<int32_t, const TIndexKeyCompare*>>& wanted) {
    // The entries must name records 0 .. count - 1 once each (while a record is added the
    // table already holds one more); a damaged array gets no copy and is searched on the
    // records.
    struct TCopy {
        int32_t index;
        const TIndexKeyCompare* keys;
        int32_t size;
        std::vector<int32_t> positionOf;
        std::vector<uint8_t> copies;
    };
    std::vector<TCopy> taken;
    int32_t count = -1;
    for (const auto& [i, keys] : wanted) {
        const TIndexEntries& array = *indexes[size_t(i)];
        if (count >= 0 && array.Count() != count)
            continue; // not in step with the others: taken on its own when searched
        if (array.Count() > records_.RecordCount())
            continue;
        const int32_t n = array.Count();
        std::vector<int32_t> positionOf(size_t(n), -1);
        bool permutation = true;
        array.ForEachRun([&](int32_t first, const int32_t* entries, int32_t runLength) {
            for (int32_t j = 0; permutation && j < runLength; ++j) {
                int32_t r = entries[j];
                permutation = r >= 0 && r < n && positionOf[size_t(r)] < 0;
                if (permutation)
                    positionOf[size_t(r)] = first + j;
            }
        });
        if (!permutation)
            continue;
        count = n;
        const int32_t size = keys->CompactSize();
        taken.push_back({i, keys, size, std::move(positionOf), std::vector<uint8_t>(size_t(n) * size_t(size))});
    }
    // The records are read in record order, in long runs that leave the cache's pages
    // to the look-ups, each key put at its entry's position.
    TRecordRunReader run(records_);
    for (int32_t r = 0; r < count; ++r) {
        const uint8_t* record = run.Record(r);
        for (TCopy& c : taken)
            c.keys->ExtractCompact(record, c.copies.data() + size_t(c.positionOf[size_t(r)]) * size_t(c.size));
    }
    for (TCopy& c : taken) {
        MirrorOf(c.index).Assign(c.size, c.copies, count);
        std::vector<uint8_t>().swap(c.copies); // the flat form goes before the next is chunked
    }
}

void TIndexList::MarkStale(int32_t i) {
    CheckIndexNo(i, "MarkStale");
    indexUpdated[size_t(i)] = false;
    DefinitionsMoved();
    indexes.Forget(size_t(i)); // rebuilt before use: its saved array need not be read
    MirrorOf(i).Invalidate();
    indexes[size_t(i)]->DropLocator();
}

int32_t TIndexList::aaFindIndexValue(int32_t indexNum, int32_t position, int32_t recordCount) {
    CheckIndexNo(indexNum, "aaFindIndexValue");
    TIndexEntries& array = *indexes[size_t(indexNum)];
    int32_t n = recordCount < 0 ? records_.RecordCount() : recordCount;
    n = std::min(n, array.Count());
    if (n <= 0)
        return -1;
    // An up-to-date index names every record once: where the locator finds the record
    // is the one entry the walk below would reach.
    const bool permutation = indexUpdated[size_t(indexNum)] && array.Count() == records_.RecordCount();
    if (permutation && array.HasLocator()) {
        const int32_t at = array.Locate(position);
        if (at >= 0)
            return at < n ? at : -1;
    }
    int32_t start;
    {
        // The key order kept between writes: a search made at every write makes none.
        const TWriteKeys& keys = WriteKeys(indexNum);
        TRecordSlotPin target(records_, position);
        if (WantsKeyCopy(indexNum, keys.compactSize)) {
            searchKey_.resize(size_t(keys.compactSize));
            keys.keys.ExtractCompact(target.Image(), searchKey_.data());
        }
        TEntryCompare compareAt(*this, indexNum, keys, target.Image(), searchKey_.data());
        int32_t first, end;
        start = compareAt.Run(n, keys.keys, first, end) ? FindKeyPositionInRun(n, first, end) : FindKeyPosition(n, compareAt);
    }
    size_t hint = 0;
    const int32_t found = ScanOutwardBy(n, start, position, [&](int32_t k) { return array.At(k, hint); });
    // Long runs of equal keys make the walk long at every write: such an index keeps a
    // locator from now on.
    if (permutation && found >= 0 && std::abs(found - start) > LocatorWalkLimit)
        array.EnableLocator();
    return found;
}

void TIndexList::LocateWithoutRecords(int32_t i) {
    TIndexEntries& array = *indexes[size_t(i)];
    if (LocatorForDeletes && indexUpdated[size_t(i)] && !array.HasLocator() &&
        array.Count() == records_.RecordCount())
        array.EnableLocator();
}

int32_t TIndexList::FindKeyInIndex(const uint8_t* key, int32_t indexNo, int32_t keyFieldCount, bool Last,
                                   bool Exact, TKeyCompareOptions options) {
    CheckIndexNo(indexNo, "FindKeyInIndex");
    const TIndexEntries& array = *indexes[size_t(indexNo)];
    int32_t n = std::min(records_.RecordCount(), array.Count());
    const TWriteKeys& keys = SearchKeys(indexNo, options);
    if (WantsKeyCopy(indexNo, keys.compactSize)) {
        searchKey_.resize(size_t(keys.compactSize));
        keys.keys.ExtractCompact(key, searchKey_.data());
    }
    // No key fields (a count below 1) compare every entry equal, as they always did.
    TEntryCompare compareAt(*this, indexNo, keys, key, searchKey_.data(), std::max(keyFieldCount, 0));
    int32_t first, end;
    if (compareAt.Run(n, WriteKeys(indexNo).keys, first, end))
        return FindKeyInRun(n, first, end, Last, Exact);
    return FindKeyInEntries(n, compareAt, Last, Exact);
}

bool TIndexList::IsUpdateIndexesNowRecommended() {
    if (records_.RecordCount() > ThresholdRecordCount)
        return true;
    uint32_t now = ticks_.GetTickCount();
    bool result = true;
    // The tick count wraps: the elapsed time is the unsigned difference.
    if (ThresholdDelay > 0 && now - LastIOOpTime < uint32_t(ThresholdDelay)) {
        ++ThresholdDelayNo;
        result = ThresholdDelayNo <= ThresholdDelayMaxCount;
    } else {
        ThresholdDelayNo = 0;
    }
    LastIOOpTime = now;
    return result;
}

void TIndexList::PrepareIndexesForWrite() {
    // Once every array is read and up to date, nothing is left to prepare until the
    // definitions move (an index goes stale, is built or added, arrays wait in the file
    // again): a bulk load asks before every record.
    if (preparedAt_ == definitionsStamp_)
        return;
    // Saved arrays still in the file are read before the records change under them.
    indexes.ReachAll();
    if (records_.RecordCount() > ThresholdRecordCount)
        UpdateAllIndexes();
    if (std::all_of(indexUpdated.begin(), indexUpdated.end(), [](bool updated) { return updated; }))
        preparedAt_ = definitionsStamp_;
}

bool TIndexList::Maintained(int32_t i, int32_t currentIndex, bool recommended) const {
    return indexUpdated[size_t(i)] && (i == currentIndex || recommended);
}

namespace {

// Where the walk puts a key among n ordered entries. A key after the last entry goes
// at the end, where the walk would arrive by its steps: records added in key order
// (ids, dates of entry) skip the walk.
template <class CompareAt>
int32_t InsertionPoint(int32_t n, CompareAt& compareAt) {
    if (n > 0 && compareAt(n - 1) > 0)
        return n;
    int32_t p = FindKeyPosition(n, compareAt);
    return p < 0 ? 0 : p;
}

int Sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Whether the run of equal keys at the end of the entries is still `tail`, the key equal
// to the last entry: equal at the run's start, and below the key just before it. In
// ordered entries that settles every entry, so the walk's compares are known.
template <class CompareAt>
bool TailStillHolds(const TIndexList::TTailRun& tail, int32_t n, CompareAt& compareAt) {
    if (tail.first < 0 || tail.first >= n || tail.end != n)
        return false;
    return (tail.first == n - 1 || Sign(compareAt(tail.first)) == 0) &&
           (tail.first == 0 || Sign(compareAt(tail.first - 1)) > 0);
}

// InsertionPoint for an added record, in two steps. Records added in key order, or with
// few distinct keys, mostly go after the last entry or join the run of equal keys at the
// end: its bounds, kept from add to add and checked by two compares, answer the walk's
// compares. `tail` is that run before the add and after it ({-1, -1} when unknown).
// `known`: on entry, that the tail is known to hold, so it needs no compares; on return,
// whether the tail after the add is known (for the walk's step, what it was on entry).
//
// The first step: those cases, answered by a few compares at the end; -1 when the walk
// must run (lastSign then holds the compare with the last entry).
template <class CompareAt>
int32_t AddedRecordPointAtEnd(int32_t n, CompareAt& compareAt, TIndexList::TTailRun& tail, int& lastSign,
                              bool& known) {
    const bool held = known;
    known = true;
    if (n <= 0) {
        tail = {0, 1};
        return 0;
    }
    lastSign = Sign(compareAt(n - 1));
    if (lastSign > 0) {
        tail = {n, n + 1};
        return n;
    }
    const bool inPlace = tail.first >= 0 && tail.first < n && tail.end == n;
    if (lastSign == 0 && (held ? inPlace : TailStillHolds(tail, n, compareAt))) {
        const int32_t p = FindKeyPositionInRun(n, tail.first, n);
        tail = p >= tail.first ? TIndexList::TTailRun{tail.first, n + 1} : TIndexList::TTailRun{};
        return p < 0 ? 0 : p;
    }
    known = held;
    return -1;
}

// The second step: the walk over all entries, or its position found from the run of equal
// keys the key copies keep for few distinct keys (order: the index's own).
template <class CompareAt>
int32_t AddedRecordPointByWalk(int32_t n, int lastSign, CompareAt& compareAt, const TIndexKeyCompare& order,
                               TIndexList::TTailRun& tail) {
    int32_t first, end;
    int32_t p =
        compareAt.KeptRun(n, order, first, end) ? FindKeyPositionInRun(n, first, end) : FindKeyPosition(n, compareAt);
    p = p < 0 ? 0 : p;
    // A key below the last goes before the run at the end, which moves up by one.
    tail = lastSign < 0 && tail.end == n && p <= tail.first ? TIndexList::TTailRun{tail.first + 1, n + 1}
                                                            : TIndexList::TTailRun{};
    return p;
}

// The compares of the first step on an index's key copies: the end of the entries is
// found by a chunk hint kept from add to add, not by a chunk search per add. The same
// compare as TEntryCompare's on the copies, so the same answers.
class TCopyCompare {
public:
    TCopyCompare(const TIndexKeyMirror& mirror, const TIndexKeyCompare& compact, const uint8_t* key,
                 int32_t keyFieldCount, size_t& hint)
        : mirror_(mirror), compact_(compact), key_(key), keyFieldCount_(keyFieldCount), hint_(hint) {}
    int operator()(int32_t k) { return compact_.Compare(key_, mirror_.Key(k, hint_), keyFieldCount_); }

private:
    const TIndexKeyMirror& mirror_;
    const TIndexKeyCompare& compact_;
    const uint8_t* key_;
    int32_t keyFieldCount_;
    size_t& hint_;
};

} // namespace

int32_t TIndexList::InsertPosition(int32_t i, const TWriteKeys& keys, int32_t n, const uint8_t* image,
                                   const uint8_t* compactKey) {
    n = std::min(n, indexes[size_t(i)]->Count());
    TEntryCompare compareAt(*this, i, keys, image, compactKey);
    int32_t first, end;
    if (compareAt.Run(n, keys.keys, first, end))
        return FindKeyPositionInRun(n, first, end);
    return InsertionPoint(n, compareAt);
}

int32_t TIndexList::AddRecordToIndexes(const uint8_t* image, int32_t recordNo, int32_t currentIndex,
                                       bool recommended) {
    const size_t count = size_t(Count());
    // Each maintained index's key order, kept from add to add while the definitions and
    // the add's policy stand: a bulk load adds many.
    std::vector<const TWriteKeys*>& orders = addOrders_;
    if (addOrdersAt_ != definitionsStamp_ || addOrdersIndex_ != currentIndex ||
        addOrdersRecommended_ != recommended || orders.size() != count) {
        addOrdersAt_ = 0; // a raise below leaves them to be worked out again
        WriteOrders(currentIndex, recommended, nullptr, orders);
        addOrdersAt_ = definitionsStamp_;
        addOrdersIndex_ = currentIndex;
        addOrdersRecommended_ = recommended;
    }
    if (count > 0)
        MirrorOf(int32_t(count) - 1); // sized once: the loops below keep no references into it
    // The steps are kept from add to add, so that a bulk load allocates and clears nothing.
    std::vector<TAddStep>& steps = addSteps_;
    steps.resize(count);
    tailRuns_.resize(count);
    copyHints_.resize(count);
    // Which maintained indexes have key copies in step with their entries: the missing
    // copies are taken first (as PrepareKeyCopies takes them), and an index with copies
    // is compared at its end on them straight away. Also lays out the compact keys.
    // True when one that wants copies has none.
    const auto noteCopies = [&] {
        bool missing = false;
        size_t keyBytes = 0;
        for (size_t i = 0; i < count; ++i) {
            TAddStep& step = steps[i];
            step = {orders[i], nullptr, -1, keyBytes};
            if (!step.order)
                continue;
            keyBytes += size_t(step.order->compactSize);
            if (!WantsKeyCopy(int32_t(i), step.order->compactSize))
                continue;
            if (mirrors_[i].Usable(indexes[i]->Count()))
                step.copies = &mirrors_[i];
            else
                missing = true;
        }
        addKeys_.resize(keyBytes);
        return missing;
    };
    if (noteCopies()) {
        PrepareKeyCopies(orders);
        noteCopies();
    }
    // Each maintained index's position and the record's compact key, all found before
    // any array changes.
    for (int32_t i = 0; i < int32_t(count); ++i) {
        TAddStep& step = steps[size_t(i)];
        if (!step.order)
            continue;
        const TWriteKeys& order = *step.order;
        uint8_t* key = addKeys_.data() + step.keyAt;
        order.keys.ExtractCompact(image, key);
        const int32_t n = std::min(recordNo, indexes[size_t(i)]->Count());
        TTailRun& tail = tailRuns_[size_t(i)];
        int lastSign = 0;
        int32_t p = -1;
        // The tail an add left on these copies, unchanged since, is known without compares.
        bool known = step.copies && tail.stamp == definitionsStamp_ && tail.copyChanges == step.copies->Changes();
        if (step.copies) {
            TCopyCompare atEnd(*step.copies, order.compact, key, order.keys.KeyFieldCount(), copyHints_[size_t(i)]);
            p = AddedRecordPointAtEnd(n, atEnd, tail, lastSign, known);
        }
        if (p < 0) {
            // Without copies in step the walk may still take them for this index alone.
            TEntryCompare compareAt(*this, i, order, image, key,
                                    step.copies ? step.copies : UsableMirror(i, order.keys));
            if (!step.copies)
                p = AddedRecordPointAtEnd(n, compareAt, tail, lastSign, known);
            if (p < 0)
                p = AddedRecordPointByWalk(n, lastSign, compareAt, order.keys, tail);
        }
        step.position = p;
        step.tailKnown = known && step.copies;
        tail.stamp = 0;
    }
    int32_t result = 0;
    for (int32_t i = 0; i < int32_t(count); ++i) {
        const TAddStep& step = steps[size_t(i)];
        if (step.position < 0) {
            MarkStale(i);
            continue;
        }
        TIndexEntries& array = *indexes[size_t(i)];
        // Copies found in step above still are: only other indexes changed since.
        TIndexKeyMirror* mirror = step.copies ? step.copies : LiveMirror(i);
        array.Insert(step.position, recordNo);
        if (mirror)
            mirror->Insert(step.position, addKeys_.data() + step.keyAt);
        if (step.tailKnown && mirror == step.copies) {
            TTailRun& tail = tailRuns_[size_t(i)];
            tail.stamp = definitionsStamp_;
            tail.copyChanges = mirror->Changes();
        }
        if (i == currentIndex)
            result = step.position;
    }
    return result;
}

namespace {

// Asks the memory for the row of entry k of a key copy, ahead of a change there.
void PrefetchKeyRow(const TIndexKeyMirror* mirror, int32_t k) {
    if (mirror && k >= 0 && k < mirror->Count()) {
        TIndexKeyMirror::TRowSpan span;
        __builtin_prefetch(mirror->RowOf(k, span));
    }
}

// Locating records in several indexes waits on the memory once per locator note and once
// per chunk, one after another: every note is asked for first, then every entry the
// notes name, so that those fetches overlap.
void PrefetchLocated(std::span<const TIndexEntries* const> arrays, std::initializer_list<int32_t> records) {
    for (const TIndexEntries* array : arrays)
        for (int32_t record : records)
            array->PrefetchNote(record);
    for (const TIndexEntries* array : arrays)
        for (int32_t record : records)
            array->PrefetchEntry(record);
}

// Count items on the stack when they are few, else on the heap: an edit's work on each
// of a table's indexes and its keys' bytes, so that an update or a delete of a table with
// the few indexes it mostly has allocates nothing.
template <class T, size_t few = 8>
class TFewOnStack {
public:
    explicit TFewOnStack(size_t count) : count_(count) {
        if (count > few)
            many_.resize(count);
    }
    T& operator[](size_t i) { return Data()[i]; }
    T* begin() { return Data(); }
    T* end() { return Data() + count_; }
    void push_back(const T& value) { Data()[used_++] = value; } // within count
    std::span<const T> Used() { return {Data(), used_}; }

private:
    T* Data() { return count_ > few ? many_.data() : few_.data(); }
    size_t count_;
    size_t used_ = 0;
    std::array<T, few> few_{};
    std::vector<T> many_;
};

} // namespace

int32_t TIndexList::UpdateRecordInIndexes(const uint8_t* newImage, int32_t recPos, int32_t currentIndex,
                                          bool recommended) {
    struct TMove {
        const TWriteKeys* keys = nullptr; // set for a maintained index
        bool keyChanged = false;
        int32_t itemNo = -1;    // the record's entry; -1: not looked for
        int32_t newItemNo = -1; // where the new key goes; -1: the key did not change
        size_t keyAt = 0;       // the new compact key's offset in newKeys
    };
    int32_t n = records_.RecordCount();
    TFewOnStack<TMove> moves{size_t(Count())};
    // Key copies missing after an open are taken only for the indexes whose key changed
    // (and the current one): only they are searched. The others keep no copies until a
    // write searches them, and their entries stay where they are.
    TFewOnStack<uint8_t> searched{size_t(Count())};
    bool copiesMissing = false;
    // The new compact keys, one index after another, and room for an old one: the key
    // orders are the ones kept between writes, so an update makes none of its own.
    size_t keyBytes = 0;
    size_t widest = 0;
    {
        TRecordSlotPin old(records_, recPos);
        for (int32_t i = 0; i < Count(); ++i) {
            if (!Maintained(i, currentIndex, recommended))
                continue;
            TMove& m = moves[size_t(i)];
            m.keys = &WriteKeys(i);
            m.keyChanged = m.keys->keys.Compare(newImage, old.Image()) != 0;
            m.keyAt = keyBytes;
            keyBytes += size_t(m.keys->compactSize);
            widest = std::max(widest, size_t(m.keys->compactSize));
            searched[size_t(i)] = m.keyChanged || i == currentIndex;
            copiesMissing = copiesMissing || (searched[size_t(i)] && WantsKeyCopy(i, m.keys->compactSize) &&
                                              !MirrorOf(i).Usable(indexes[size_t(i)]->Count()));
        }
    }
    const size_t oldKeyAt = keyBytes;
    TFewOnStack<uint8_t, 512> keyRoom{keyBytes + widest};
    uint8_t* const newKeys = keyRoom.begin();
    for (const TMove& m : moves)
        if (m.keys)
            m.keys->keys.ExtractCompact(newImage, newKeys + m.keyAt);
    if (copiesMissing) {
        std::vector<bool> wanted(searched.begin(), searched.end());
        PrepareKeyCopies(currentIndex, recommended, &wanted);
    }
    // The record's own entry in each index searched is found by a locator, as a delete
    // finds it: a key search for it compares keys all the way down to its run (string
    // keys at some hundred instructions each) and then scans the run.
    TFewOnStack<const TIndexEntries*> located{size_t(Count())};
    for (int32_t i = 0; i < Count(); ++i)
        if (searched[size_t(i)]) {
            LocateWithoutRecords(i);
            located.push_back(indexes[size_t(i)].get());
        }
    PrefetchLocated(located.Used(), {recPos});
    {
        TRecordSlotPin old(records_, recPos);
        for (int32_t i = 0; i < Count(); ++i) {
            TMove& m = moves[size_t(i)];
            if (!m.keys)
                continue;
            const uint8_t* newKey = newKeys + m.keyAt;
            // Equal keys can differ in their bytes (letter case, two forms of True): a
            // compact copy of the key is then rewritten in place.
            bool copyChanged = false;
            if (MirrorOf(i).Usable(indexes[size_t(i)]->Count())) {
                uint8_t* oldKey = newKeys + oldKeyAt;
                m.keys->keys.ExtractCompact(old.Image(), oldKey);
                copyChanged = std::memcmp(newKey, oldKey, size_t(m.keys->compactSize)) != 0;
            }
            if (!m.keyChanged && !copyChanged && i != currentIndex)
                continue; // nothing moves, and no position is asked for
            m.itemNo = aaFindIndexValue(i, recPos, n);
            if (m.itemNo < 0)
                throw Exception("TEasyDataManager.aaUpdateRecord - invalid record Number, recPos = " +
                                std::to_string(recPos));
            if (m.keyChanged)
                m.newItemNo = InsertPosition(i, *m.keys, n, newImage, newKey);
        }
    }
    // Each move waits on the memory at both of its places in the entries and in the key
    // copies: asked for all at once, the waits overlap.
    for (int32_t i = 0; i < Count(); ++i) {
        const TMove& m = moves[size_t(i)];
        if (m.itemNo < 0)
            continue;
        const TIndexKeyMirror* mirror = LiveMirror(i);
        PrefetchKeyRow(mirror, m.itemNo);
        if (m.newItemNo >= 0) {
            indexes[size_t(i)]->PrefetchAt(m.newItemNo);
            PrefetchKeyRow(mirror, m.newItemNo);
        }
    }
    int32_t result = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        TMove& m = moves[size_t(i)];
        if (!m.keys) {
            MarkStale(i);
            continue;
        }
        if (m.itemNo < 0)
            continue;
        TIndexEntries& array = *indexes[size_t(i)];
        TIndexKeyMirror* mirror = LiveMirror(i);
        int32_t at = m.itemNo;
        if (m.newItemNo >= 0 && m.newItemNo != m.itemNo && m.newItemNo != m.itemNo + 1) {
            array.MoveTo(m.itemNo, m.newItemNo);
            at = m.newItemNo < m.itemNo ? m.newItemNo : m.newItemNo - 1;
            if (mirror)
                mirror->MoveTo(m.itemNo, m.newItemNo, newKeys + m.keyAt);
        } else if (mirror) {
            mirror->Set(at, newKeys + m.keyAt);
        }
        if (i == currentIndex)
            result = at;
    }
    return result;
}

int32_t TIndexList::DeleteRecordFromIndexes(int32_t recPos, int32_t currentIndex, bool recommended) {
    struct TRemoval {
        bool maintained = false;
        int32_t itemNo = -1;   // the deleted record's entry
        int32_t lastPos = -1;  // the last record's entry, which takes number recPos
    };
    // No key copies are taken here: the locators find both entries without keys, and a
    // search by key takes the copies of its own index when they pay.
    int32_t n = records_.RecordCount();
    int32_t last = n - 1;
    TFewOnStack<TRemoval> removals{size_t(Count())};
    TFewOnStack<const TIndexEntries*> located{size_t(Count())};
    for (int32_t i = 0; i < Count(); ++i) {
        if (!Maintained(i, currentIndex, recommended))
            continue;
        removals[size_t(i)].maintained = true;
        LocateWithoutRecords(i);
        located.push_back(indexes[size_t(i)].get());
    }
    PrefetchLocated(located.Used(), {recPos, last});
    for (int32_t i = 0; i < Count(); ++i) {
        TRemoval& r = removals[size_t(i)];
        if (!r.maintained)
            continue;
        r.itemNo = aaFindIndexValue(i, recPos, n);
        if (r.itemNo < 0)
            throw Exception("TEasyDataManager.aaDeleteRecord - invalid record Number, recPos = " +
                            std::to_string(recPos));
        if (recPos < last) {
            r.lastPos = aaFindIndexValue(i, last, n);
            if (r.lastPos < 0)
                throw Exception("TEasyDataManager.aaDeleteRecord - invalid record Number, last = " +
                                std::to_string(last));
        }
    }
    // The locators brought the entries in; the key copies' rows are asked for at once.
    for (int32_t i = 0; i < Count(); ++i)
        if (removals[size_t(i)].maintained)
            PrefetchKeyRow(LiveMirror(i), removals[size_t(i)].itemNo);
    int32_t result = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const TRemoval& r = removals[size_t(i)];
        if (!r.maintained) {
            MarkStale(i);
            continue;
        }
        TIndexEntries& array = *indexes[size_t(i)];
        TIndexKeyMirror* mirror = LiveMirror(i);
        if (r.lastPos >= 0)
            array.Set(r.lastPos, recPos); // the same record, so the same key
        array.Delete(r.itemNo);
        if (mirror)
            mirror->Erase(r.itemNo);
        if (i == currentIndex)
            result = r.lastPos >= 0 ? r.lastPos : 0;
    }
    return result;
}

} // namespace zam
