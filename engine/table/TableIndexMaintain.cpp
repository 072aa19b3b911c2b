// Searching indexes and keeping them in order at each record write.
#include "engine/table/TableIndex.h"

#include "engine/table/TableIndexSearch.h"

#include <optional>

namespace zam {

// Compares one key (a slot image) with the entries of index i: on the compact key
// copies when the index has them, else on the records the entries name.
class TIndexList::TEntryCompare {
public:
    // The comparer keeps references to keys and image and a pointer to the mirror, so these must
    // outlive it and the indexes must stay unchanged while it is in use. Making one may first
    // build the key copies, which costs a pass over the records.
    TEntryCompare(TIndexList& list, int32_t i, const TIndexKeyCompare& keys, const uint8_t* image,
                  int32_t keyFieldCount)
        : list_(list), array_(*list.indexes[size_t(i)]), keys_(keys), image_(image), keyFieldCount_(keyFieldCount),
          mirror_(list.UsableMirror(i, keys)) {
        if (mirror_) {
            compact_.emplace(keys.CompactForm());
            key_.resize(size_t(keys.CompactSize()));
            keys.ExtractCompact(image, key_.data());
        }
    }

    int operator()(int32_t k) {
        if (mirror_)
            return compact_->Compare(key_.data(), mirror_->Key(k), keyFieldCount_);
        return keys_.Compare(image_, list_.Record(array_.Items[size_t(k)]), keyFieldCount_);
    }

private:
    TIndexList& list_;
    const TaaIntArray& array_;
    const TIndexKeyCompare& keys_;
    const uint8_t* image_;
    int32_t keyFieldCount_;
    const TIndexKeyMirror* mirror_;
    std::optional<TIndexKeyCompare> compact_;
    std::vector<uint8_t> key_;
};

// Growing the list can move the mirrors, so a reference taken before an index is added must not be
// used afterwards.
TIndexKeyMirror& TIndexList::MirrorOf(int32_t i) {
    if (mirrors_.size() < indexes.size())
        mirrors_.resize(indexes.size());
    return mirrors_[size_t(i)];
}

// Gives the key copies of index i, built by the first search that needs them, or nullptr when the
// records must be compared. Usable checks only the entry count, so a reordering at the same count
// must be made in the mirror too, or end in MarkStale.
const TIndexKeyMirror* TIndexList::UsableMirror(int32_t i, const TIndexKeyCompare& keys) {
    int32_t size = keys.CompactSize();
    if (!indexUpdated[size_t(i)] || size <= 0 || size > KeyCopyLimit)
        return nullptr;
    TIndexKeyMirror& mirror = MirrorOf(i);
    const TaaIntArray& array = *indexes[size_t(i)];
    if (mirror.Usable(array.ItemCount))
        return &mirror;
    // The records are read in record order, each key put at its entry's position: a
    // table on one-record cache pages is then read front to back, not at random.
    // The entries must name records 0 .. count - 1 once each (while a record is added
    // the table already holds one more); a damaged array is searched on the records.
    int32_t count = array.ItemCount;
    if (count > records_.RecordCount())
        return nullptr;
    // Entries 2, 0, 1 make positionOf 1, 2, 0, so the key of record 0 goes to place 1. As count
    // different numbers below count cover them all, no -1 is left when the copies are placed.
    std::vector<int32_t> positionOf(size_t(count), -1);
    for (int32_t k = 0; k < count; ++k) {
        int32_t r = array.Items[size_t(k)];
        if (r < 0 || r >= count || positionOf[size_t(r)] >= 0)
            return nullptr;
        positionOf[size_t(r)] = k;
    }
    std::vector<uint8_t> copies(size_t(count) * size_t(size));
    for (int32_t r = 0; r < count; ++r)
        keys.ExtractCompact(Record(r), copies.data() + size_t(positionOf[size_t(r)]) * size_t(size));
    mirror.Assign(size, std::move(copies), count);
    return &mirror;
}

void TIndexList::MarkStale(int32_t i) {
    CheckIndexNo(i, "MarkStale");
    indexUpdated[size_t(i)] = false;
    MirrorOf(i).Invalidate();
}

// Finds the entry that names record position: a search by that record's key gives the start, and
// ScanOutward then looks for the number itself, since several records can have equal keys. The key
// is read from the stored record, so call this before the record is overwritten. A negative
// recordCount stands for all records.
int32_t TIndexList::aaFindIndexValue(int32_t indexNum, int32_t position, int32_t recordCount) {
    CheckIndexNo(indexNum, "aaFindIndexValue");
    const TaaIntArray& array = *indexes[size_t(indexNum)];
    int32_t n = recordCount < 0 ? records_.RecordCount() : recordCount;
    n = std::min(n, array.ItemCount);
    if (n <= 0)
        return -1;
    int32_t start;
    {
        TIndexKeyCompare keys = KeyCompare(indexNum);
        TRecordSlotPin target(records_, position);
        TEntryCompare compareAt(*this, indexNum, keys, target.Image(), keys.KeyFieldCount());
        start = FindKeyPosition(n, compareAt);
    }
    return ScanOutward(std::span<const int32_t>(array.Items.data(), size_t(n)), n, start, position);
}

int32_t TIndexList::FindKeyInIndex(const uint8_t* key, int32_t indexNo, int32_t keyFieldCount, bool Last,
                                   bool Exact, TKeyCompareOptions options) {
    CheckIndexNo(indexNo, "FindKeyInIndex");
    const TaaIntArray& array = *indexes[size_t(indexNo)];
    int32_t n = std::min(records_.RecordCount(), array.ItemCount);
    TIndexKeyCompare keys = KeyCompare(indexNo, options);
    TEntryCompare compareAt(*this, indexNo, keys, key, keyFieldCount);
    int32_t p = FindKeyPosition(n, compareAt);
    // The key lies past the last entry. For n = 0 the inexact answer n - 1 is -1 too.
    if (p >= n)
        return Exact ? -1 : n - 1;
    if (compareAt(p) != 0)
        return Exact ? -1 : p;
    // The search may stop inside a run of equal keys, so this walks to one end of it. With keys 3,
    // 5, 5, 5, 8 and a hit at position 2, Last gives 3, otherwise the answer is 1.
    int32_t direction = Last ? 1 : -1;
    while (p + direction >= 0 && p + direction < n && compareAt(p + direction) == 0)
        p += direction;
    return p;
}

// Ask once per write: up to ThresholdRecordCount records, each call moves the time and the counter
// on. With ThresholdDelayMaxCount = 3, the first three calls that follow another within
// ThresholdDelay still get True, the fourth False, until a longer pause resets the counter.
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

// Past this limit IsUpdateIndexesNowRecommended says True, but Maintained still leaves out a stale
// index, so the indexes are updated before the write.
void TIndexList::PrepareIndexesForWrite() {
    if (records_.RecordCount() > ThresholdRecordCount)
        UpdateAllIndexes();
}

bool TIndexList::Maintained(int32_t i, int32_t currentIndex, bool recommended) const {
    return indexUpdated[size_t(i)] && (i == currentIndex || recommended);
}

// The result is not negative, so AddRecordToIndexes can use -1 for an index it does not maintain.
int32_t TIndexList::InsertPosition(int32_t i, const TIndexKeyCompare& keys, int32_t n, const uint8_t* image) {
    n = std::min(n, indexes[size_t(i)]->ItemCount);
    TEntryCompare compareAt(*this, i, keys, image, keys.KeyFieldCount());
    int32_t p = FindKeyPosition(n, compareAt);
    return p < 0 ? 0 : p;
}

namespace {

std::vector<uint8_t> CompactKey(const TIndexKeyCompare& keys, const uint8_t* image) {
    std::vector<uint8_t> key(size_t(keys.CompactSize()));
    keys.ExtractCompact(image, key.data());
    return key;
}

} // namespace

// All positions are found before the first array changes, so a search that throws leaves the
// entries as they were. The result is the new entry's position in the current index, or 0 when
// that one is not maintained.
int32_t TIndexList::AddRecordToIndexes(const uint8_t* image, int32_t recordNo, int32_t currentIndex,
                                       bool recommended) {
    std::vector<int32_t> positions(static_cast<size_t>(Count()), -1);
    for (int32_t i = 0; i < Count(); ++i)
        if (Maintained(i, currentIndex, recommended))
            positions[size_t(i)] = InsertPosition(i, KeyCompare(i), recordNo, image);
    int32_t result = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        int32_t p = positions[size_t(i)];
        if (p < 0) {
            MarkStale(i);
            continue;
        }
        TaaIntArray& array = *indexes[size_t(i)];
        TIndexKeyMirror& mirror = MirrorOf(i);
        // Asked before the insert changes ItemCount. Copies that do not fit are dropped: 10 keys
        // beside 9 entries would pass as usable once the tenth entry is in.
        bool mirrored = mirror.Usable(array.ItemCount);
        if (!mirrored)
            mirror.Invalidate();
        array.Insert(p, recordNo);
        if (mirrored)
            mirror.Insert(p, CompactKey(KeyCompare(i), image).data());
        if (i == currentIndex)
            result = p;
    }
    return result;
}

// Must run while the old record is still stored, because its key is compared with newImage and
// also leads to its entry. The first pass only searches; the arrays change in the second, so the
// exception below leaves them whole.
int32_t TIndexList::UpdateRecordInIndexes(const uint8_t* newImage, int32_t recPos, int32_t currentIndex,
                                          bool recommended) {
    struct TMove {
        bool maintained = false;
        int32_t itemNo = -1;     // the record's entry; -1: not looked for
        int32_t newItemNo = -1;  // where the new key goes; -1: the key did not change
    };
    int32_t n = records_.RecordCount();
    std::vector<TMove> moves(static_cast<size_t>(Count()));
    {
        TRecordSlotPin old(records_, recPos);
        for (int32_t i = 0; i < Count(); ++i) {
            if (!Maintained(i, currentIndex, recommended))
                continue;
            TMove& m = moves[size_t(i)];
            m.maintained = true;
            TIndexKeyCompare keys = KeyCompare(i);
            bool keyChanged = keys.Compare(newImage, old.Image()) != 0;
            // Equal keys can differ in their bytes (letter case, two forms of True): a
            // compact copy of the key is then rewritten in place.
            bool copyChanged = MirrorOf(i).Usable(indexes[size_t(i)]->ItemCount) &&
                               CompactKey(keys, newImage) != CompactKey(keys, old.Image());
            if (!keyChanged && !copyChanged && i != currentIndex)
                continue; // nothing moves, and no position is asked for
            m.itemNo = aaFindIndexValue(i, recPos, n);
            if (m.itemNo < 0)
                throw Exception("TEasyDataManager.aaUpdateRecord - invalid record Number, recPos = " +
                                std::to_string(recPos));
            // Counted with the old entry still in the array, as MoveTo expects its target.
            if (keyChanged)
                m.newItemNo = InsertPosition(i, keys, n, newImage);
        }
    }
    int32_t result = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const TMove& m = moves[size_t(i)];
        if (!m.maintained) {
            MarkStale(i);
            continue;
        }
        if (m.itemNo < 0)
            continue;
        TaaIntArray& array = *indexes[size_t(i)];
        TIndexKeyMirror& mirror = MirrorOf(i);
        bool mirrored = mirror.Usable(array.ItemCount);
        if (!mirrored)
            mirror.Invalidate();
        int32_t at = m.itemNo;
        // Targets itemNo and itemNo + 1 both mean the entry's present place. From 4, target 2 ends
        // at 2, but target 7 ends at 6, since taking the entry out shifts the later ones down.
        if (m.newItemNo >= 0 && m.newItemNo != m.itemNo && m.newItemNo != m.itemNo + 1) {
            array.MoveTo(m.itemNo, m.newItemNo);
            if (mirrored)
                mirror.MoveTo(m.itemNo, m.newItemNo);
            at = m.newItemNo < m.itemNo ? m.newItemNo : m.newItemNo - 1;
        }
        // The copy still has the old key's bytes, moved or not.
        if (mirrored)
            mirror.Set(at, CompactKey(KeyCompare(i), newImage).data());
        if (i == currentIndex)
            result = at;
    }
    return result;
}

// The last record takes over the deleted one's number, so its entry is searched for as well. Both
// records must still be stored under their old numbers, since each search reads its key from
// there.
int32_t TIndexList::DeleteRecordFromIndexes(int32_t recPos, int32_t currentIndex, bool recommended) {
    struct TRemoval {
        bool maintained = false;
        int32_t itemNo = -1;   // the deleted record's entry
        int32_t lastPos = -1;  // the last record's entry, which takes number recPos
    };
    int32_t n = records_.RecordCount();
    int32_t last = n - 1;
    std::vector<TRemoval> removals(static_cast<size_t>(Count()));
    for (int32_t i = 0; i < Count(); ++i) {
        if (!Maintained(i, currentIndex, recommended))
            continue;
        TRemoval& r = removals[size_t(i)];
        r.maintained = true;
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
    int32_t result = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const TRemoval& r = removals[size_t(i)];
        if (!r.maintained) {
            MarkStale(i);
            continue;
        }
        TaaIntArray& array = *indexes[size_t(i)];
        TIndexKeyMirror& mirror = MirrorOf(i);
        bool mirrored = mirror.Usable(array.ItemCount);
        if (!mirrored)
            mirror.Invalidate();
        // Comes before Delete, as lastPos counts the entry about to go. With entries 3, 1, 4, 0, 2
        // and record 1 deleted, the 4 becomes 1 and position 1 is removed, leaving 3, 1, 0, 2.
        if (r.lastPos >= 0)
            array.Items[size_t(r.lastPos)] = recPos; // the same record, so the same key
        array.Delete(r.itemNo);
        if (mirrored)
            mirror.Erase(r.itemNo);
        if (i == currentIndex)
            result = r.lastPos >= 0 ? r.lastPos : 0;
    }
    return result;
}

} // namespace zam
