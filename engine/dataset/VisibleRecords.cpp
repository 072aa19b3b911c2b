/*
 * Keeps the ordered list of physical record numbers that a view shows, and keeps it in step while
 * records are written. Building it either adopts the current index whole, without a copy, or walks
 * index entries and keeps those that pass the master, filter, range, SQL, distinct and row-limit
 * restrictions. Inserts, updates and deletes go to the table first and then patch the list at one
 * place, falling back to a full rebuild when one write can change which other records show.
 * Conditions on a record are asked before the table changes, because they may throw.
 */
#include "engine/dataset/VisibleRecords.h"

#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/table/index/TableIndexSearch.h"

#include <algorithm>
#include <unordered_set>

namespace zam {

namespace {

// The view without the entry at `except` (-1: the whole view).
class TViewWithout : public TRecordSequence {
public:
    // Maps positions past the gap one up: with except 2, positions 0, 1, 2, 3 read entries 0, 1,
    // 3, 4 of the view. The view is held by reference and read live, so it must outlive this
    // object and keep its entries meanwhile.
    TViewWithout(const TRecordSequence& view, int32_t except) : view_(view), except_(except) {}
    int32_t Count() const override { return view_.Count() - (except_ >= 0 ? 1 : 0); }
    int32_t RecordAt(int32_t k) const override { return view_.RecordAt(except_ >= 0 && k >= except_ ? k + 1 : k); }

private:
    const TRecordSequence& view_;
    int32_t except_;
};

// The entries of an index as a list to search in, without copying them.
class TIndexSequence : public TRecordSequence {
public:
    explicit TIndexSequence(const TIndexEntries& entries) : entries_(entries) {}
    int32_t Count() const override { return entries_.Count(); }
    int32_t RecordAt(int32_t k) const override { return entries_[k]; }

private:
    const TIndexEntries& entries_;
};

} // namespace

void TVisibleRecords::Clear() {
    records_.Clear();
    whole_ = false;
    assigned_ = false;
}

void TVisibleRecords::Assign(std::vector<int32_t> records) {
    records_.Assign(records);
    whole_ = false;
    assigned_ = true;
}

// Turns the borrowed index into a list of its own. The view is then unrestricted although whole_
// is false, a state the write methods have to handle: its positions are still those of the index.
// A view that already has a list is left alone.
void TVisibleRecords::Materialise() {
    if (!whole_)
        return;
    records_.Assign(Entries().ToVector());
    whole_ = false;
}

std::vector<int32_t> TVisibleRecords::Records() const {
    return whole_ ? Entries().ToVector() : records_.ToVector();
}

void TVisibleRecords::MissingIndex() const {
    throw Exception("TVisibleRecords - index " + std::to_string(currentIndex_) + " is not open.");
}

int32_t TVisibleRecords::RecordAtChecked(int32_t position) const {
    if (position < 0 || position >= Count())
        throw Exception("TVisibleRecords - position " + std::to_string(position) + " out of range, count = " +
                        std::to_string(Count()));
    return RecordAt(position);
}

// Stricter than asking for an unrestricted view: the condition objects themselves must be absent
// too, since a view that reads straight from the index has nowhere to leave a record out.
bool TVisibleRecords::ShowsWholeIndex() const {
    const TViewRestrictions& r = restrictions_;
    return !IsRestricted() && !r.master && !r.filter && !r.masterKey && !r.sqlIndexRange;
}

bool TVisibleRecords::IsRestricted() const {
    const TViewRestrictions& r = restrictions_;
    return r.masterLinked || r.filtered || r.range || r.sqlFilter || r.topRowCount != -1 || assigned_ ||
           NeedsRebuildOnWrite();
}

// Distinct, first-row and top-row limits depend on neighbouring records, so one write can bring in
// or push out another record: with a top count of 10, deleting a shown record lets the eleventh
// in. An assigned list is exempt, because building again would replace it with one derived from
// the restrictions.
bool TVisibleRecords::NeedsRebuildOnWrite() const {
    const TViewRestrictions& r = restrictions_;
    return !assigned_ && (r.distinctIndex >= 0 || r.firstRowNo != -1 || r.topRowCount != -1);
}

// ---- building ----

void TVisibleRecords::Build(const TViewRestrictions& restrictions, int32_t currentIndex) {
    // Stored before anything else, because the helpers below take the restrictions and the current
    // index from the members, not from parameters.
    restrictions_ = restrictions;
    currentIndex_ = currentIndex;
    assigned_ = false;
    whole_ = false;
    records_.Clear();
    const int32_t n = table_.tableHeader.recordCount;
    // This route leaves before the current index is built; KeepInViewOrder builds that index
    // itself if it needs it.
    if (CanBuildFromSQLIndexRange()) {
        BuildFromSQLIndexRange();
        Patched();
        return;
    }
    table_.BuildIndex(currentIndex_, 1);
    if (ShowsWholeIndex()) {
        whole_ = true;
        hint_ = 0;
        Patched();
        return;
    }
    // Both bounds are inclusive positions in the current index, so last = -1 means an empty run.
    // The range must come first: it overwrites the bounds, while the master key only narrows what
    // it finds.
    int32_t first = 0, last = n - 1;
    if (restrictions_.range)
        RangeBounds(first, last);
    if (restrictions_.masterKey)
        MasterBounds(first, last);
    // When records are tested one by one the flags stay empty and must not be read. Neither step
    // that changes flags runs in that case, since TestsEachRecord excludes the SQL filter and
    // distinct.
    const bool eachRecord = TestsEachRecord();
    TBitsArray flags = eachRecord ? TBitsArray(0) : InitialFlags();
    if (restrictions_.sqlFilter)
        ApplySQLFilter(flags);
    // Distinct has to come after the other conditions, so that a run of equal keys is represented
    // by its first record that passes them, not by one that is filtered out.
    if (restrictions_.distinctIndex >= 0)
        ApplyDistinct(flags);
    std::vector<int32_t> kept;
    kept.reserve(size_t(std::max(last - first + 1, 0)));
    const TIndexEntries& entries = *table_.indexes[size_t(currentIndex_)];
    size_t hint = 0;
    int32_t ordinal = 0;
    for (int32_t k = std::max(first, 0); k <= last && k < entries.Count(); ++k) {
        const int32_t r = entries.At(k, hint);
        if (eachRecord ? !SlotPasses(r) : !flags.GetBit(r))
            continue;
        // Counts passing records from 1. With firstRowNo 3 and topRowCount 2, ordinals 1 and 2 are
        // skipped, 3 and 4 are kept, and the fifth ends the loop. The limit is tested before the
        // record is added, so a top count of 0 keeps nothing.
        ++ordinal;
        if (restrictions_.firstRowNo > -1 && ordinal < restrictions_.firstRowNo)
            continue;
        if (restrictions_.topRowCount > -1 && int32_t(kept.size()) >= restrictions_.topRowCount)
            break;
        kept.push_back(r);
    }
    records_.Assign(kept);
    Patched();
}

// The master key cuts the walk down to one run of the index, so reading just that run replaces
// matching the whole table. The SQL filter and distinct work on flags for the whole table and rule
// this out.
bool TVisibleRecords::TestsEachRecord() const {
    return restrictions_.masterKey && !restrictions_.sqlFilter && restrictions_.distinctIndex < 0;
}

bool TVisibleRecords::SlotPasses(int32_t physRecNo) {
    TRecordSlotPin record(table_.recordSlots_, physRecNo);
    const TViewRestrictions& r = restrictions_;
    return (!r.master || r.master->IsRecordMatches(record.Image())) &&
           (!r.filter || r.filter->IsRecordMatches(record.Image()));
}

// Intersects the bounds with the run of entries equal to the master key: bounds 2..8 and a run
// 5..12 give 5..8. A key that is not found gives the empty run 0..-1.
void TVisibleRecords::MasterBounds(int32_t& first, int32_t& last) {
    const TRangeBound& key = *restrictions_.masterKey;
    const int32_t s = search_.FindKeyInIndex(key.key.data(), currentIndex_, key.fieldCount, false, true);
    if (s < 0) {
        first = 0;
        last = -1;
        return;
    }
    const int32_t e = search_.FindKeyInIndex(key.key.data(), currentIndex_, key.fieldCount, true, true);
    first = std::max(first, s);
    last = std::min(last, e);
}

// Gives one flag per physical record, not per index position. Without a master or filter condition
// all flags start on; with both, the two match sets are intersected before they are copied out.
TBitsArray TVisibleRecords::InitialFlags() {
    const int32_t n = table_.tableHeader.recordCount;
    TBitsArray flags(n);
    if (!restrictions_.master && !restrictions_.filter) {
        flags.SetBits(true);
        return flags;
    }
    std::optional<TRecordMatches> matches;
    if (restrictions_.master)
        matches.emplace(restrictions_.master->Matches());
    if (restrictions_.filter) {
        TRecordMatches filtered = restrictions_.filter->Matches();
        if (matches)
            matches->And(filtered);
        else
            matches.emplace(std::move(filtered));
    }
    matches->CopyTo(flags);
    return flags;
}

void TVisibleRecords::RangeBounds(int32_t& first, int32_t& last) {
    const TViewRange& range = *restrictions_.range;
    IndexBounds(currentIndex_, &range.start, &range.end, first, last);
}

// Turns key bounds into inclusive positions. In an index with keys 10, 20, 20, 30, start 20 gives
// first = 1, or 3 when exclusive; end 20 gives last = 2, or 0 when exclusive. A missing bound
// leaves the caller's value as it is.
void TVisibleRecords::IndexBounds(int32_t index, const TRangeBound* start, const TRangeBound* end, int32_t& first,
                                  int32_t& last) {
    const auto bound = [&](const TRangeBound& b, bool lastOfEqual) {
        return search_.FindKeyInIndex(b.key.data(), index, b.fieldCount, lastOfEqual, false);
    };
    const auto keyVsEntry = [&](const TRangeBound& b, int32_t position) {
        return search_.CompareKeyAtIndexPosition(b.key.data(), index, position, b.fieldCount);
    };
    // A prefix on either side decides both ends of the run, the start's key being preferred, and
    // the bounds passed in are replaced.
    if ((start && start->prefix) || (end && end->prefix)) {
        const uint8_t* key = (start && start->prefix ? *start : *end).key.data();
        first = search_.FindPrefixInIndex(key, index, false);
        last = first < 0 ? -1 : search_.FindPrefixInIndex(key, index, true);
        if (first < 0)
            first = 0; // an empty run
        return;
    }
    // An exclusive start looks for the last of the equal entries, so that one step further passes
    // all of them.
    const int32_t s = start ? bound(*start, start->exclusive) : -1;
    if (s >= 0) {
        // The search may stop beside a key that is absent, so the entry is compared again. For
        // start 15 among 10, 20, 20, 30, stopping at 10 gives position 0 + 1 and stopping at 20
        // gives position 1: the same bound either way.
        const int c = keyVsEntry(*start, s); // > 0: the entry is below the key
        first = (start->exclusive ? c >= 0 : c > 0) ? s + 1 : s;
    }
    const int32_t e = end ? bound(*end, !end->exclusive) : -1;
    if (e >= 0) {
        const int c = keyVsEntry(*end, e); // < 0: the entry is above the key
        last = (end->exclusive ? c <= 0 : c < 0) ? e - 1 : e;
    }
}

// Conditions that this route does not evaluate must be absent. The first-row and top-row limits
// may be set, since KeepInViewOrder applies them.
bool TVisibleRecords::CanBuildFromSQLIndexRange() const {
    const TViewRestrictions& r = restrictions_;
    return r.sqlFilter && r.sqlIndexRange && !r.master && !r.masterKey && !r.filter && !r.range &&
           r.distinctIndex < 0;
}

void TVisibleRecords::BuildFromSQLIndexRange() {
    const TSQLIndexRange& bounds = *restrictions_.sqlIndexRange;
    table_.BuildIndex(bounds.index, 1);
    const TIndexEntries& entries = *table_.indexes[size_t(bounds.index)];
    std::vector<int32_t> kept;
    // The index range only narrows the candidates; the SQL filter still decides on each record in
    // it.
    const auto keepPassing = [&](const TRangeBound* start, const TRangeBound* end) {
        int32_t first = 0, last = table_.tableHeader.recordCount - 1;
        IndexBounds(bounds.index, start, end, first, last);
        for (int32_t k = first; k <= last; ++k) {
            const int32_t r = entries[k];
            TRecordSlotPin record(table_.recordSlots_, r);
            if (SqlFilterAccepts(record.Image(), kNativeFilterNotBoolean))
                kept.push_back(r);
        }
    };
    if (bounds.keys) {
        // A key serves as its own start and end, which selects its run of equal entries. The keys
        // must also differ from one another, as a repeated key would append its run a second time.
        for (const TRangeBound& key : *bounds.keys) // ascending, so the runs follow in index order
            keepPassing(&key, &key);
    } else {
        keepPassing(bounds.start ? &*bounds.start : nullptr, bounds.end ? &*bounds.end : nullptr);
    }
    KeepInViewOrder(std::move(kept), bounds.index == currentIndex_);
}

void TVisibleRecords::KeepInViewOrder(std::vector<int32_t> records, bool inCurrentOrder) {
    if (!inCurrentOrder) {
        table_.BuildIndex(currentIndex_, 1);
        const TIndexSequence current(*table_.indexes[size_t(currentIndex_)]);
        std::vector<std::pair<int32_t, int32_t>> placed; // (position in the current index, record)
        placed.reserve(records.size());
        // Sorting by position in the current index gives the view's order. This has to happen
        // before rows are skipped or cut off, otherwise the limits would apply to the order of the
        // other index.
        for (int32_t r : records)
            placed.emplace_back(search_.GetVisiblePosition(r, current, currentIndex_), r);
        std::sort(placed.begin(), placed.end());
        for (size_t i = 0; i < placed.size(); ++i)
            records[i] = placed[i].second;
    }
    // The same limits as in Build, applied to a finished list: firstRowNo 3 erases two records,
    // then topRowCount 2 keeps the next two. The skip is capped at the list's size, so a start
    // past the end leaves an empty list.
    const int32_t skip = restrictions_.firstRowNo > 1 ? restrictions_.firstRowNo - 1 : 0;
    records.erase(records.begin(), records.begin() + std::min<size_t>(size_t(skip), records.size()));
    if (restrictions_.topRowCount > -1 && records.size() > size_t(restrictions_.topRowCount))
        records.resize(size_t(restrictions_.topRowCount));
    records_.Assign(records);
}

void TVisibleRecords::ApplySQLFilter(TBitsArray& flags) {
    const int32_t n = table_.tableHeader.recordCount;
    // Every record once, in order: one read per long run instead of one per cache page,
    // and the images are copies that stay put while the condition reads them.
    TRecordRunReader records(table_.recordSlots_);
    for (int32_t r = 0; r < n; ++r)
        if (!SqlFilterAccepts(records.Record(r), kNativeFilterNotBoolean))
            flags.SetBit(r, false);
}

// A NULL result rejects the record. The type is checked first, so a non-boolean result raises even
// when it is NULL, with the error code chosen by the caller: building a view and testing a single
// record report different ones.
bool TVisibleRecords::SqlFilterAccepts(const uint8_t* slot, int nativeOnOtherType) {
    const TETblDataValue value = restrictions_.sqlFilter->ValueFor(slot);
    if (value.DataType() != ftBoolean)
        throw ETblException(nativeOnOtherType, nullptr, {int(value.DataType())});
    return !value.IsNull() && GetBooleanValue(value);
}

// Keeps the first record of each run of equal keys in the distinct index. The keys'
// compact copies, when the index keeps them, are compared without reading a record.
void TVisibleRecords::ApplyDistinct(TBitsArray& flags) {
    const int32_t index = restrictions_.distinctIndex;
    table_.BuildIndex(index, 1);
    const TIndexEntries& entries = *table_.indexes[size_t(index)];
    const int32_t count = entries.Count();
    const TIndexKeyCompare keys = search_.RecordKeyCompare(index);
    const TIndexKeyMirror* copies = table_.indexList.KeyCopies(index);
    // The marks need no key comparison at all, the compact copies compare keys in memory, and the
    // last way compares record images. In all three, records already flagged out are passed over,
    // so they never stand for their run.
    if (copies && copies->Usable(count) && copies->RunStarts()) {
        MarkFirstOfRuns(entries, *copies->RunStarts(), flags);
        return;
    }
    if (copies && copies->Usable(count)) {
        const TIndexKeyCompare compact = keys.CompactForm();
        const uint8_t* previous = nullptr;
        size_t hint = 0, keyHint = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t r = entries.At(k, hint);
            if (!flags.GetBit(r))
                continue;
            const uint8_t* key = copies->Key(k, keyHint);
            if (previous && compact.Compare(previous, key) == 0)
                flags.SetBit(r, false);
            previous = key;
        }
        return;
    }
    int32_t previous = -1;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t r = entries[k];
        if (!flags.GetBit(r))
            continue;
        if (previous >= 0) {
            // Both records stay pinned together, because the comparison reads the two images at
            // once.
            TRecordSlotPin a(table_.recordSlots_, previous), b(table_.recordSlots_, r);
            if (keys.Compare(a.Image(), b.Image()) == 0)
                flags.SetBit(r, false);
        }
        previous = r;
    }
}

// As ApplyDistinct, where the index's build marked the first entry of each run of equal
// keys: a kept record stays kept unless the one kept before it is of the same run.
void TVisibleRecords::MarkFirstOfRuns(const TIndexEntries& entries, const std::vector<bool>& runStarts,
                                      TBitsArray& flags) {
    const int32_t count = entries.Count();
    size_t hint = 0;
    int32_t run = -1, keptRun = -1;
    for (int32_t k = 0; k < count; ++k) {
        // The run number advances before the flag is tested, so hidden records still count. With
        // marks 1, 0, 0, 1 the runs are 0, 0, 0, 1; if the first record is flagged out, the second
        // is kept, the third cleared and the fourth kept.
        run += runStarts[size_t(k)] ? 1 : 0;
        const int32_t r = entries.At(k, hint);
        if (!flags.GetBit(r))
            continue;
        if (run == keptRun)
            flags.SetBit(r, false);
        keptRun = run;
    }
}

// ---- one record ----

int32_t TVisibleRecords::PositionOf(int32_t physRecNo) {
    if (Count() == 0 || physRecNo < 0 || physRecNo >= table_.tableHeader.recordCount)
        return -1;
    return search_.GetVisiblePosition(physRecNo, *this, currentIndex_);
}

// Here the record is the left operand, so a negative result means it lies below the key; in
// IndexBounds the key is on the left and the signs are reversed.
bool TVisibleRecords::InRange(const uint8_t* slot) {
    const TViewRange& range = *restrictions_.range;
    const int s = search_.CompareRecordKeys(slot, range.start.key.data(), currentIndex_, range.start.fieldCount);
    if (s < 0 || (s == 0 && range.start.exclusive))
        return false;
    const int e = search_.CompareRecordKeys(slot, range.end.key.data(), currentIndex_, range.end.fieldCount);
    return e < 0 || (e == 0 && !range.end.exclusive);
}

// Tests a record image by itself, without its position. Distinct and the row limits cannot be
// judged this way, which is why the write methods check NeedsRebuildOnWrite separately.
bool TVisibleRecords::IsRecordVisible(const uint8_t* slot) {
    const TViewRestrictions& r = restrictions_;
    if (r.master && !r.master->IsRecordMatches(slot))
        return false;
    if (r.range && !InRange(slot))
        return false;
    if (r.filter && !r.filter->IsRecordMatches(slot))
        return false;
    return !r.sqlFilter || SqlFilterAccepts(slot, kNativeRecordFilterNotBoolean);
}

// Finds where a record belongs in a restricted view after the table and index have been written.
// For an update, except hides the record's old entry, whose key may have changed and would upset
// the binary searches; the result therefore counts positions without that entry.
int32_t TVisibleRecords::PlaceOf(const uint8_t* slot, int32_t indexPos, int32_t except) {
    const TViewWithout others(*this, except);
    const TIndexKeyCompare keys = table_.indexList.KeyCompare(currentIndex_);
    const auto compareWith = [&](int32_t record) {
        TRecordSlotPin entry(table_.recordSlots_, record);
        return keys.Compare(slot, entry.Image());
    };
    // The run of entries with the record's key: [low, high).
    int32_t low = 0;
    for (int32_t hi = others.Count(); low < hi;) {
        const int32_t mid = low + (hi - low) / 2;
        if (compareWith(others.RecordAt(mid)) > 0)
            low = mid + 1;
        else
            hi = mid;
    }
    int32_t high = low;
    for (int32_t hi = others.Count(); high < hi;) {
        const int32_t mid = high + (hi - high) / 2;
        if (compareWith(others.RecordAt(mid)) >= 0)
            high = mid + 1;
        else
            hi = mid;
    }
    if (low == high)
        return low;
    // Among equal keys the index decides: the run's records that precede the record there.
    const TIndexEntries& entries = *table_.indexes[size_t(currentIndex_)];
    // Collects the equal-key records standing before indexPos in the index. If the index run is
    // r4, r9, the new record, r2 and the view shows r4 and r2 from position 1, only r4 is counted,
    // so the place is 2.
    std::unordered_set<int32_t> before;
    for (int32_t k = indexPos - 1; k >= 0 && compareWith(entries[k]) == 0; --k)
        before.insert(entries[k]);
    int32_t place = low;
    for (int32_t k = low; k < high; ++k)
        place += before.count(others.RecordAt(k)) ? 1 : 0;
    return place;
}

// ---- the write path ----

int32_t TVisibleRecords::PositionAfterRebuild(int32_t physRecNo) {
    Rebuild();
    return PositionOf(physRecNo);
}

// For a view that will be rebuilt, true is only a placeholder: the rebuild decides, and the
// conditions are not evaluated here.
bool TVisibleRecords::ShownAfterWrite(const uint8_t* slot) {
    return !IsRestricted() || NeedsRebuildOnWrite() || IsRecordVisible(slot);
}

// Confirms that the position returned by a table write really names the written record. If it does
// not, the callers rebuild rather than patch the list at a wrong place.
bool TVisibleRecords::HoldsAt(int32_t indexPos, int32_t recNo) const {
    const TIndexEntries& entries = *table_.indexes[size_t(currentIndex_)];
    return indexPos >= 0 && indexPos < entries.Count() && entries[indexPos] == recNo;
}

// A condition on a BLOB value reads the value stored under the record's id, which a new
// record has only once it is written.
bool TVisibleRecords::ShownOnceStored(const uint8_t* slot, bool Before) {
    if (!table_.isBLOBUsed || !IsRestricted())
        return Before;
    try {
        return IsRecordVisible(slot);
    } catch (const std::exception&) {
        return Before; // the record is written already: the answer before the write stands
    }
}

int32_t TVisibleRecords::InsertRecord(const uint8_t* slot) {
    // Everything that may fail for the record is asked before it is written.
    const bool asked = ShownAfterWrite(slot);
    const int32_t indexPos = table_.aaAddRecord(slot, currentIndex_);
    // A new record is appended, so its physical number is the last one.
    const int32_t recNo = table_.tableHeader.recordCount - 1;
    if (NeedsRebuildOnWrite() || !HoldsAt(indexPos, recNo))
        return PositionAfterRebuild(recNo);
    const bool shown = ShownOnceStored(slot, asked);
    if (!shown) {
        Patched();
        return -1;
    }
    // An unrestricted view has the same positions as the index, so the index position serves
    // directly. A view reading straight from the index has no list to insert into and already
    // shows the record.
    const int32_t place = IsRestricted() ? PlaceOf(slot, indexPos, -1) : indexPos;
    if (!whole_)
        records_.Insert(place, recNo);
    Patched();
    return place;
}

int32_t TVisibleRecords::UpdateRecord(int32_t position, const uint8_t* slot) {
    const int32_t recNo = RecordAtChecked(position);
    const bool shown = ShownAfterWrite(slot);
    // Must be found before the write, as afterwards the stored image already holds the new key.
    // The inner block releases the pin before the table is changed.
    bool keyKept;
    {
        TRecordSlotPin stored(table_.recordSlots_, recNo);
        keyKept = table_.indexList.KeyCompare(currentIndex_).Compare(slot, stored.Image()) == 0;
    }
    const int32_t indexPos = table_.aaUpdateRecord(slot, currentIndex_, recNo);
    if (NeedsRebuildOnWrite() || !HoldsAt(indexPos, recNo))
        return PositionAfterRebuild(recNo);
    if (!shown) { // only a restricted view, never the whole index, leaves a record out
        records_.Delete(position);
        Patched();
        return -1;
    }
    int32_t place = indexPos;
    if (whole_) {
        Patched();
        return place;
    }
    if (IsRestricted()) {
        // With the key unchanged, the record keeps its place among the shown records and the
        // search for one is spared.
        if (keyKept) {
            Patched();
            return position;
        }
        place = PlaceOf(slot, indexPos, position);
    }
    // A record that keeps its place costs nothing; one that moves shifts the rest of its
    // old chunk and of its new one, however far apart the two places are.
    if (place != position) {
        // The new place is counted without the old entry, so the deletion must come first. Moving
        // b in a, b, c, d to just before d gives place 2 in a, c, d, and inserting there yields a,
        // c, b, d.
        records_.Delete(position);
        records_.Insert(place, recNo);
    }
    Patched();
    return place;
}

int32_t TVisibleRecords::DeleteRecord(int32_t position) {
    const int32_t recNo = RecordAtChecked(position);
    const int32_t last = table_.tableHeader.recordCount - 1;
    const bool restricted = IsRestricted();
    // Deleting moves the table's last record into the freed number, so the view's entry for it
    // must be renamed. A restricted view has to look that entry up now: after the deletion the old
    // number is out of range and PositionOf would answer -1.
    int32_t lastPos = -1;
    if (restricted && recNo < last && !NeedsRebuildOnWrite()) {
        bool visible;
        {
            TRecordSlotPin moved(table_.recordSlots_, last);
            visible = IsRecordVisible(moved.Image());
        }
        lastPos = visible ? PositionOf(last) : -1;
    }
    const int32_t indexPos = table_.aaDeleteRecord(currentIndex_, recNo);
    if (NeedsRebuildOnWrite()) {
        Rebuild();
        // The following record moves up into the same position. Deleting the last of three, at
        // position 2, gives 1, and deleting the only record gives -1.
        return std::min(position, Count() - 1);
    }
    if (whole_) { // the index moved the last record's entry and dropped the record's own
        Patched();
        return std::min(position, Count() - 1);
    }
    if (recNo < last) {
        if (!restricted) {
            // The index position is used only if the list still holds the moved record's old
            // number there; otherwise the view is rebuilt.
            if (indexPos < 0 || indexPos >= Count() || records_[indexPos] != last) {
                Rebuild();
                return std::min(position, Count() - 1);
            }
            records_.Set(indexPos, recNo);
        } else if (lastPos >= 0) {
            // Renaming comes before the removal below, since lastPos was counted with the deleted
            // entry present. With last = 4, deleting record 1 from 1, 4, 2 gives 1, 1, 2 and then
            // 1, 2; removing first would make the rename overwrite the 2.
            records_.Set(lastPos, recNo);
        }
    }
    records_.Delete(position);
    Patched();
    return std::min(position, Count() - 1);
}

} // namespace zam
