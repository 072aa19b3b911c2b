/*
 * Finds where a key or a physical record stands in an index or in an ordered list of records. The
 * searches take a compare from the table's index list, wrap it so that it answers for one
 * position, and hand it to a shared walk; PlaceOf adds a scan by record number. Positions and
 * physical record numbers are different things here: an index or view turns the first into the
 * second. Record images are read through a pin held during the compare.
 */
#include "engine/dataset/KeySearch.h"

#include "engine/table/index/TableIndexSearch.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zam {

namespace {

// Key searches compare date-times by their exact stored parts.
constexpr TKeyCompareOptions kSearchOptions{false, false, true};

// Compares one key with the records of a list, each record's page pinned meanwhile.
class TListCompare {
public:
    TListCompare(TRecordSlotSource& records, const TRecordSequence& list, const TIndexKeyCompare& keys,
                 const uint8_t* key, int32_t keyFieldCount)
        : records_(records), list_(list), keys_(keys), key_(key), keyFieldCount_(keyFieldCount) {}

    // The pin lives until the return, so the image stays valid while it is compared. The key is
    // the left side: a negative result means it sorts before the record at this position.
    int operator()(int32_t position) const {
        TRecordSlotPin entry(records_, list_.RecordAt(position));
        return keys_.Compare(key_, entry.Image(), keyFieldCount_);
    }

private:
    TRecordSlotSource& records_;
    const TRecordSequence& list_;
    const TIndexKeyCompare& keys_;
    const uint8_t* key_;
    int32_t keyFieldCount_;
};

} // namespace

int TKeySearch::CompareRecordKeys(const uint8_t* buf1, const uint8_t* buf2, int32_t indexNo,
                                  int32_t keyFieldCount) const {
    return RecordKeyCompare(indexNo).Compare(buf1, buf2, keyFieldCount);
}

TIndexKeyCompare TKeySearch::RecordKeyCompare(int32_t indexNo) const {
    return table_.indexList.KeyCompare(indexNo, kSearchOptions);
}

// The entry at position gives the physical record number, and that record is pinned. Neither
// indexNo nor position is checked here, so the caller passes values in range for an index already
// built.
int TKeySearch::CompareKeyAtIndexPosition(const uint8_t* key, int32_t indexNo, int32_t position,
                                          int32_t keyFieldCount) {
    const int32_t recordNo = (*table_.indexes[size_t(indexNo)])[position];
    TRecordSlotPin entry(table_.recordSlots_, recordNo);
    return CompareRecordKeys(key, entry.Image(), indexNo, keyFieldCount);
}

int32_t TKeySearch::FindStoredId(int32_t id) {
    // The key is a zeroed record image with just the id written, 4 bytes at recordSize, where the
    // id index reads it.
    std::vector<uint8_t> key(size_t(table_.layout.recInfoBufferSize), 0);
    std::memcpy(key.data() + table_.layout.recordSize, &id, 4);
    // Index 0 has to be built before the search reads it. The hit is then a position, not yet a
    // record: if index 0 holds 7, 2, 5 and the hit is position 1, the result is record 2.
    table_.BuildIndex(0, 1);
    const int32_t p = FindKeyInIndex(key.data(), 0, 1, true, true);
    return p < 0 ? -1 : (*table_.indexes[0])[p];
}

int32_t TKeySearch::FindKeyInIndex(const uint8_t* key, int32_t indexNo, int32_t keyFieldCount, bool Last,
                                   bool Exact) {
    return table_.indexList.FindKeyInIndex(key, indexNo, keyFieldCount, Last, Exact, kSearchOptions);
}

int32_t TKeySearch::FindPrefixInIndex(const uint8_t* key, int32_t indexNo, bool Last) {
    TKeyCompareOptions options = kSearchOptions;
    options.partialKey = true; // the first value compared ends equal once it has begun with the second
    const TIndexKeyCompare keys = table_.indexList.KeyCompare(indexNo, options);
    const TIndexEntries& entries = *table_.indexes[size_t(indexNo)];
    const int32_t n = std::min(table_.recordSlots_.RecordCount(), entries.Count());
    // The record goes first because the partial compare asks whether the first value begins with
    // the second; the minus turns the result back into key against entry. For the key "ab", the
    // entry "abc" gives 0, and the entry "b" gives 1, negated to -1: the key lies before it.
    const auto keyVsEntry = [&](int32_t position) {
        TRecordSlotPin entry(table_.recordSlots_, entries[position]);
        return -keys.Compare(entry.Image(), key, 1);
    };
    return FindKeyInEntries(n, keyVsEntry, Last, true);
}

int32_t TKeySearch::FindKeyInView(const uint8_t* key, const TRecordSequence& view, int32_t currentIndex,
                                  int32_t keyFieldCount, bool Last, bool Exact) {
    const TIndexKeyCompare keys = table_.indexList.KeyCompare(currentIndex, kSearchOptions);
    TListCompare compareAt(table_.recordSlots_, view, keys, key, keyFieldCount);
    return FindKeyInEntries(view.Count(), compareAt, Last, Exact);
}

TKeySearch::TPlace TKeySearch::PlaceOf(int32_t physRecNo, const TRecordSequence& view, int32_t currentIndex,
                                       bool scanOutside) {
    const int32_t n = view.Count();
    const TIndexKeyCompare keys = table_.indexList.KeyCompare(currentIndex);
    int32_t walk;
    {
        // The target stays pinned for the whole walk, since compareAt holds a pointer into its
        // image. The block ends before the scan, which needs record numbers only.
        TRecordSlotPin target(table_.recordSlots_, physRecNo);
        TListCompare compareAt(table_.recordSlots_, view, keys, target.Image(), keys.KeyFieldCount());
        walk = FindKeyPosition(n, compareAt);
    }
    // With 5 records a walk of -1 or 5 lies outside the list and ends the search here, unless the
    // caller asked for the scan all the same. In an empty list every walk lies outside.
    if (!scanOutside && (walk < 0 || walk >= n))
        return {walk, -1};
    // Among equal keys the walk may stop beside the record: it is looked for outward.
    return {walk, ScanOutwardBy(n, walk, physRecNo, [&](int32_t k) { return view.RecordAt(k); })};
}

int32_t TKeySearch::GetVisiblePosition(int32_t physRecNo, const TRecordSequence& view, int32_t currentIndex) {
    return PlaceOf(physRecNo, view, currentIndex, false).found;
}

int32_t TKeySearch::SetTablePositionByPhysRecNo(int32_t physRecNo, const TRecordSequence& view,
                                                int32_t currentIndex) {
    // The scan is asked for even when the walk ends outside the list, so the exception means that
    // both failed; its text carries the walk's position.
    const TPlace place = PlaceOf(physRecNo, view, currentIndex, true);
    if (place.found < 0)
        throw Exception("TEasyDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " +
                        std::to_string(physRecNo) + ", result = " + std::to_string(place.walk) +
                        ", recCount = " + std::to_string(view.Count()));
    return place.found;
}

} // namespace zam
