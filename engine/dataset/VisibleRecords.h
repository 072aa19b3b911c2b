// The records a dataset shows: the physical record numbers that pass its restrictions
// (master condition, filter, range, SQL filter, DISTINCT, first-row and TOP window), in
// the order of its current index. A dataset's own writes go through the view, which
// patches itself so that it always equals what a rebuild would give; a change made by
// anyone else is noticed through the table's change counter and answered by a rebuild.
//
// The caller holds the engine-wide session lock.
#pragma once

#include "engine/dataset/KeySearch.h"
#include "engine/dataset/SQLRecordFilter.h"
#include "engine/dataset/SearchParser.h"
#include "engine/dataset/values/DataValue.h"
#include "engine/storage/base/Assert.h"
#include "engine/table/containers/ChunkedRows.h"
#include "engine/table/manager/EasyDataManager.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zam {

// One end of a range: a key over the leading fieldCount key fields of the current index.
struct TRangeBound {
    std::vector<uint8_t> key; // a slot image
    int32_t fieldCount = 0;
    bool exclusive = false;
    bool prefix = false; // a text key: the bound is the run of values that begin with it
};

struct TViewRange {
    TRangeBound start, end;
};

// An index whose first key field the SQL filter bounds: only the records between the
// bounds (each over that one field; absent: open) can pass the filter; with keys, only
// the records of those keys (in the index's order).
struct TSQLIndexRange {
    int32_t index = 0;
    std::optional<TRangeBound> start, end;
    std::optional<std::vector<TRangeBound>> keys;
};

// What restricts a view. Parsers are pre-parsed by their owner; null: not applied.
struct TViewRestrictions {
    TSearchParser* master = nullptr;
    TSearchParser* filter = nullptr;
    // The dataset is Filtered, whether or not its filter text says anything.
    bool filtered = false;
    bool masterLinked = false;
    std::optional<TViewRange> range;
    // The key the master condition asks for over the leading key fields of the current
    // index: the view lies within that key's run of the index entries, which are all
    // that is read (the condition still tests each of them).
    std::optional<TRangeBound> masterKey;
    TSQLRecordFilter* sqlFilter = nullptr;
    std::optional<TSQLIndexRange> sqlIndexRange;
    // The index whose key fields make records equal for DISTINCT; -1: none.
    int32_t distinctIndex = -1;
    int32_t firstRowNo = -1;  // 1-based; -1: none
    int32_t topRowCount = -1; // -1: none
};

class TVisibleRecords : public TRecordSequence {
public:
    explicit TVisibleRecords(TEasyDataManager& table) : table_(table), search_(table) {}
    // A view built at once (see Build).
    TVisibleRecords(TEasyDataManager& table, const TViewRestrictions& restrictions, int32_t currentIndex)
        : TVisibleRecords(table) {
        Build(restrictions, currentIndex);
    }

    int32_t Count() const override { return whole_ ? Entries().Count() : records_.Count(); }
    int32_t RecordAt(int32_t position) const override {
        ZAM_ASSERT(position >= 0 && position < Count()); // callers keep their positions in the view
        const int32_t recNo = whole_ ? Entries().At(position, hint_) : records_.At(position, hint_);
        ZAM_ASSERT(recNo >= 0); // the view holds physical record numbers only
        return recNo;
    }
    // A copy of the records in view order.
    std::vector<int32_t> Records() const;
    int32_t CurrentIndex() const { return currentIndex_; }
    const TViewRestrictions& Restrictions() const { return restrictions_; }
    // The table's change counter the view was built or patched for.
    int32_t TableState() const { return tableState_; }
    bool Stale() const { return tableState_ != table_.tableHeader.state; }

    // Every record of the table in the order of index currentIndex, kept when it passes.
    // A failure leaves the view empty and stale.
    void Build(const TViewRestrictions& restrictions, int32_t currentIndex);
    // Records computed elsewhere; patched as a restricted view from then on.
    void Assign(std::vector<int32_t> records);
    void Clear();
    // A view of the whole index reads the index's entries where they are; this copies
    // them, so that the view stays as it is while the index changes under it (a frozen
    // view, an index list about to change).
    void Materialise();

    // Before the record at position is fetched: a walk moving forward through the view
    // reads its next records ahead, in the file's order (see TRecordReadAhead).
    void ReadAheadFor(int32_t position) {
        if (table_.allRecBuffer && position >= 0 && position < Count())
            readAhead_.Before(*table_.allRecBuffer, position, Count(), [&](int32_t k) { return RecordAt(k); });
    }
    // The visible position of a physical record; -1 when the view does not hold it.
    int32_t PositionOf(int32_t physRecNo);
    // A record slot against the restrictions, without DISTINCT and the row window.
    bool IsRecordVisible(const uint8_t* slot);
    // Restricted views are a subsequence of the index; the others are the whole index.
    bool IsRestricted() const;

    // The write path: each writes through the table manager and answers the record's
    // visible position afterwards (-1: not shown). A failed write changes nothing.
    int32_t InsertRecord(const uint8_t* slot);
    // Writes a new record past a view that is never shown (a statement's write handle).
    int32_t AddUnshown(const uint8_t* slot) {
        table_.aaAddRecord(slot, currentIndex_);
        return -1;
    }
    int32_t UpdateRecord(int32_t position, const uint8_t* slot);
    // Deletes the record at position; the position the cursor takes (the next record,
    // the new last one, -1 for an empty view).
    int32_t DeleteRecord(int32_t position);

private:
    // Without any restriction the view is the current index itself: it is built at no
    // cost, whatever the table's size, and the index's own changes keep it in place.
    bool ShowsWholeIndex() const;
    // Read at every step of a walk over the whole index: the check stays inline.
    const TIndexEntries& Entries() const {
        const TIndexArrays& indexes = table_.indexes;
        if (currentIndex_ >= 0 && size_t(currentIndex_) < indexes.size() && indexes[size_t(currentIndex_)])
            [[likely]] return *indexes[size_t(currentIndex_)];
        MissingIndex();
    }
    [[noreturn]] void MissingIndex() const;
    // The record at a position of the view, which must hold it.
    int32_t RecordAtChecked(int32_t position) const;
    // DISTINCT and the row window depend on other records: such a view is rebuilt.
    bool NeedsRebuildOnWrite() const;
    void Rebuild() { Build(restrictions_, currentIndex_); }
    int32_t PositionAfterRebuild(int32_t physRecNo);
    TBitsArray InitialFlags();
    // Whether the records of a master key's run are tested one by one rather than
    // through flags over the whole table.
    bool TestsEachRecord() const;
    bool SlotPasses(int32_t physRecNo);
    void MasterBounds(int32_t& first, int32_t& last);
    void ApplySQLFilter(TBitsArray& flags);
    // Only a bounded SQL filter restricts the view: it is built from the records of the
    // filter's index range, O(log n + candidates) instead of a walk over every record.
    bool CanBuildFromSQLIndexRange() const;
    void BuildFromSQLIndexRange();
    // The positions [first, last] of index `index` between the bounds.
    void IndexBounds(int32_t index, const TRangeBound* start, const TRangeBound* end, int32_t& first, int32_t& last);
    // The records in the order of the current index, cut to the first-row and TOP window.
    void KeepInViewOrder(std::vector<int32_t> records, bool inCurrentOrder);
    void ApplyDistinct(TBitsArray& flags);
    void MarkFirstOfRuns(const TIndexEntries& entries, const std::vector<bool>& runStarts, TBitsArray& flags);
    void RangeBounds(int32_t& first, int32_t& last);
    bool InRange(const uint8_t* slot);
    // Where a record at index position indexPos with the key of slot belongs in the
    // view (which holds it at `except`, or not at all for -1): after the visible
    // entries that precede it in the index.
    int32_t PlaceOf(const uint8_t* slot, int32_t indexPos, int32_t except);
    bool SqlFilterAccepts(const uint8_t* slot, int nativeOnOtherType);
    void Patched() { tableState_ = table_.tableHeader.state; }
    // Whether a written record will be in the view (a rebuilt one is asked afterwards).
    bool ShownAfterWrite(const uint8_t* slot);
    // A new record of a table with BLOB fields asked again once stored (a condition may
    // read its BLOB values); Before where the answer cannot be had.
    bool ShownOnceStored(const uint8_t* slot, bool Before);
    // Whether entry indexPos of the current index holds the record, as the write reported.
    bool HoldsAt(int32_t indexPos, int32_t recNo) const;

    TEasyDataManager& table_;
    TKeySearch search_;
    // Unless whole_. Kept in chunks as an index keeps its entries: a write that moves,
    // adds or drops an entry shifts one chunk, not every entry after it, and a position
    // is found by a search over the chunk starts.
    TIndexEntries records_;
    bool whole_ = false;
    mutable size_t hint_ = 0;         // the chunk of the last entry read
    TViewRestrictions restrictions_;
    int32_t currentIndex_ = 0;
    bool assigned_ = false;
    int32_t tableState_ = 0;
    TRecordReadAhead readAhead_;
};

} // namespace zam
