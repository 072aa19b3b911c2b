// A dataset's searches by key: the compare of two record images under an index, the
// search of a key in an index or in an ordered list of records (a dataset's visible
// records), and the position of one physical record in such a list. Every compare is
// the engine's key order (TIndexKeyCompare) and every walk the index's own
// (FindKeyPosition), so a search lands where the index build put the records.
//
// The caller holds the engine-wide session lock and keeps the list in step with the
// table (a dataset refreshes its view first); records are read through the table's
// record cache with their page pinned while compared.
#pragma once

#include "engine/table/manager/EasyDataManager.h"

#include <cstdint>
#include <span>

namespace zam {

// An ordered list of physical record numbers: the entries of an index, or the visible
// records of a dataset in the order of its current index.
class TRecordSequence {
public:
    virtual ~TRecordSequence() = default;
    virtual int32_t Count() const = 0;
    virtual int32_t RecordAt(int32_t position) const = 0;
};

// Record numbers held in contiguous memory.
class TRecordNumberSpan : public TRecordSequence {
public:
    explicit TRecordNumberSpan(std::span<const int32_t> records) : records_(records) {}
    int32_t Count() const override { return int32_t(records_.size()); }
    int32_t RecordAt(int32_t position) const override { return records_[size_t(position)]; }

private:
    std::span<const int32_t> records_;
};

class TKeySearch {
public:
    explicit TKeySearch(TEasyDataManager& table) : table_(table) {}

    // -1, 0 or 1 as buf1 sorts before, with or after buf2 over the first keyFieldCount
    // key fields of index indexNo, date-times compared exactly.
    int CompareRecordKeys(const uint8_t* buf1, const uint8_t* buf2, int32_t indexNo, int32_t keyFieldCount) const;
    // That compare of index indexNo, made once for a caller that compares many records.
    TIndexKeyCompare RecordKeyCompare(int32_t indexNo) const;
    // The key against the record at entry position of index indexNo.
    int CompareKeyAtIndexPosition(const uint8_t* key, int32_t indexNo, int32_t position, int32_t keyFieldCount);

    // A position in index indexNo, over every record of the table. Exact: -1 unless a
    // record's key equals the key; Last: the last of the equal run, else the first; not
    // Exact: the nearest entry (the last one when the key sorts after every entry).
    int32_t FindKeyInIndex(const uint8_t* key, int32_t indexNo, int32_t keyFieldCount, bool Last, bool Exact);
    // The first (or with Last the last) entry of index indexNo whose first key field, a
    // text, begins with the key's; -1 when none does. Such values are one run in the
    // order of any index over the field.
    int32_t FindPrefixInIndex(const uint8_t* key, int32_t indexNo, bool Last);
    // The same over a list of records ordered by index currentIndex.
    int32_t FindKeyInView(const uint8_t* key, const TRecordSequence& view, int32_t currentIndex,
                          int32_t keyFieldCount, bool Last, bool Exact);
    // The physical record that holds record id id, found through the id index (index 0,
    // built when it is not); -1 when no record has it. No view is consulted.
    int32_t FindStoredId(int32_t id);

    // The position of physical record physRecNo in a list ordered by index currentIndex;
    // -1 when the list does not hold it.
    int32_t GetVisiblePosition(int32_t physRecNo, const TRecordSequence& view, int32_t currentIndex);
    // The same, raising "record not found" when the list does not hold it.
    int32_t SetTablePositionByPhysRecNo(int32_t physRecNo, const TRecordSequence& view, int32_t currentIndex);

private:
    // The walk's position for physRecNo's own key in the list, and the scan outward
    // from it; -1 for the scan when the list does not hold the record.
    struct TPlace {
        int32_t walk;
        int32_t found;
    };
    TPlace PlaceOf(int32_t physRecNo, const TRecordSequence& view, int32_t currentIndex, bool scanOutside);

    TEasyDataManager& table_;
};

} // namespace zam
