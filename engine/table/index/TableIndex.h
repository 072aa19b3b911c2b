// A table's indexes: the definitions, one sequence of physical record numbers in key
// order per definition (kept in chunks, so that a write moves few entries), and whether
// each one is up to date. The table manager owns one TIndexList and runs every call
// under its own lock; the list takes no lock. Records are read through a
// TRecordSlotSource (the manager's record cache).
//
// Index 0 is the record-id index ("@" + the sequence field name); names beginning with
// "$" are temporary and never saved. Arrays are built by the engine's quicksort and kept
// in order at each record write by one insertion, move or removal, at the positions the
// shared walk (TableIndexSearch.h) gives, so equal keys stand exactly where every earlier
// version of the engine put them. Indexes with small keys also keep a copy of each
// entry's key (TableIndexKeys.h), which the walks read instead of the records.
#pragma once

#include "engine/table/containers/ChunkedRows.h"
#include "engine/table/cache/EngineClock.h"
#include "engine/table/index/IndexKey.h"
#include "engine/table/index/TableDefinitions.h"
#include "engine/table/containers/IntArrays.h"
#include "engine/table/files/TableFiles.h"
#include "engine/table/files/TableFilesIndex.h"
#include "engine/table/index/TableIndexKeys.h"
#include "engine/table/index/TableIndexSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zam {

inline constexpr std::string_view temporaryIndexPrefix = "$_IDX_";

// Where build progress goes: the table manager passes it on to every attached dataset.
class TIndexBuildProgress {
public:
    virtual ~TIndexBuildProgress() = default;
    virtual bool SilentMode() const = 0;
    virtual void DoBuildIndexesProgress(bool bStart, bool bFinish, double PercentDone) = 0;
};

// "a;b, c" -> {"a", "b", "c"}: parts separated by "," or ";" (a run of separators ends
// one part), trimmed of blanks.
std::vector<std::string> SplitIndexFieldList(std::string_view text);

// The index arrays of a list. An array may still wait in the index file: a table
// opens with its definitions only; an array first reached is handed to the reader the
// list installs (so every way to an array passes here), which leaves its entries in
// the file to be read a block at a time as they are reached (TIndexEntries).
class TIndexArrays {
public:
    using TEntriesPtr = std::unique_ptr<TIndexEntries>;
    using TReach = std::function<void(size_t)>;

    TEntriesPtr& operator[](size_t i) {
        Reach(i);
        return arrays_[i];
    }
    const TEntriesPtr& operator[](size_t i) const {
        Reach(i);
        return arrays_[i];
    }
    size_t size() const { return arrays_.size(); }
    bool empty() const { return arrays_.empty(); }
    void clear();
    void push_back(TEntriesPtr array);
    void erase(size_t i);
    // Takes new arrays; with `reach` they all wait and each is handed to it when
    // first reached (the array is already marked as no longer waiting then).
    void Assign(std::vector<TEntriesPtr> arrays, TReach reach = nullptr);
    bool Waiting(size_t i) const { return waitingCount_ > 0 && waiting_[i]; }
    // The array will not be read: it is rebuilt or dropped instead.
    void Forget(size_t i);
    // Reads every waiting array now, with all of its entries.
    void ReachAll() const;

private:
    void Reach(size_t i) const {
        if (waitingCount_ > 0 && waiting_[i])
            ReachOne(i);
    }
    void ReachOne(size_t i) const;

    std::vector<TEntriesPtr> arrays_;
    mutable std::vector<bool> waiting_;
    mutable size_t waitingCount_ = 0;
    TReach reach_;
};

// Reads entries first .. first + count - 1 of array `index` (in the order of the
// definitions) of the index file into out; false when the file no longer holds them.
using TIndexArrayReader = std::function<bool(int32_t index, int32_t first, int32_t count, int32_t* out)>;

class TIndexList {
public:
    // headers and records must outlive the list; their contents may change (the table
    // is opened, records written) between calls.
    TIndexList(const TTableFileHeaders& headers, TRecordSlotSource& records,
               const TTickSource& ticks = SystemTickSource());
    TIndexList(const TIndexList&) = delete;
    TIndexList& operator=(const TIndexList&) = delete;

    void SetProgress(TIndexBuildProgress* progress) { progress_ = progress; }

    // ---- state ----
    IndexFileHeaderType indexFileHeader;            // indexCount kept equal to the list's count
    std::vector<IndexHeaderType> indexHeaderList;   // an index is its position here
    TIndexArrays indexes;
    // False: stale, rebuilt before use. These three change only through this class, which
    // keeps its compact key copies in step with them.
    std::vector<bool> indexUpdated;
    uint32_t LastIOOpTime = 0;
    int32_t ThresholdDelay = 1000;
    int32_t ThresholdDelayNo = 0;
    int32_t ThresholdDelayMaxCount = 100;
    int32_t ThresholdRecordCount = 10;
    // A build sorts compact copies of the keys while they fit this many bytes, else it
    // sorts record numbers reading keys from the records (same order either way).
    uint64_t CompactSortBudget = uint64_t(512) << 20;
    // Indexes whose compact key takes at most this many bytes keep a copy of every
    // entry's key, which searches and maintenance walk instead of the records (same
    // positions, far fewer record fetches). 0 keeps none.
    int32_t KeyCopyLimit = TIndexKeyMirror::defaultKeySizeLimit;
    // A record's entry found this many entries away from where its key search ended
    // gives the index a locator (TIndexEntries), which finds entries without the walk.
    int32_t LocatorWalkLimit = 256;
    // A delete gives every index it maintains a locator at once (its record is then
    // never read to find its entries), an update every index it searches; false leaves
    // deletes and updates to the key walk as well.
    bool LocatorForDeletes = true;

    int32_t Count() const { return int32_t(indexHeaderList.size()); }
    std::vector<int32_t> EntryList(int32_t n) const; // index n's entries, copied

    // ---- definitions ----
    // Drops every index.
    void Clear();
    // Takes definitions read from the index file, with their arrays (up to date) or,
    // when arrays is empty, stale. Raises, changing nothing, when a definition names a
    // field the table does not have or an array is not a permutation of the records.
    void Load(std::vector<IndexHeaderType> definitions, std::vector<std::vector<int32_t>> arrays);
    // Takes what the index file held when the table opens: its definitions with their
    // arrays, or with arrays rebuilt from the records; when the definitions are unusable
    // (or name fields the table does not have), the automatic indexes anew, per field
    // when the file held more than one "@" name. True when the definitions were made
    // anew: the caller then writes the index file, unless the table is read-only.
    bool LoadFromFile(TIndexFileContents contents);
    // The same when the file's arrays were left in it (contents.arraysOffset set): each
    // is read through `reader` a block at a time as its entries are reached (see
    // TIndexEntries::AssignWaiting), and checked as it comes; one that proves no
    // permutation of the records is rebuilt from them before a bad entry is used.
    bool LoadFromFile(TIndexFileContents contents, TIndexArrayReader reader);
    bool IsIndexExists(std::string_view IndexName) const;
    // The index number of a name (ignoring case), or -1.
    int32_t IndexOf(std::string_view IndexName) const;
    // The field number of a key field name: -1 for the sequence field, -2 when unknown.
    int32_t FieldNoOf(std::string_view FieldName) const;

    // Adds and builds an index (the caller saves the index file unless in memory).
    // Raises ETblException 1067 for an unknown field; a failed add changes nothing.
    void AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                  const std::string& DescFields, const std::string& CaseInsFields);
    void InternalAddIndex(const std::string& name, const std::vector<std::string>& fieldNames,
                          const std::vector<std::string>& sortOrders, const std::vector<std::string>& caseIns,
                          TIndexOptions indexOptions, bool ignoreCase, bool descending);
    // Adds an index under a new "$_IDX_" name and returns the name.
    std::string CreateTemporaryIndex(const std::string& Fields, const std::string& DescFields,
                                     const std::string& CaseInsFields);
    // Removes an index and returns its number. Refused, changing nothing, for the last
    // index and for index 0 (the record-id index).
    int32_t DeleteIndex(const std::string& Name);
    // Removes every index but index 0.
    void DeleteAllIndexes();
    // The record-id index, and with AutoIndexes one ascending index per field (plus a
    // case-insensitive one per string field) that can be a key.
    void CreateAutoIndexes(bool AutoIndexes);

    // ---- build and check ----
    // Rebuilds index n when stale; it is marked up to date only once the build succeeded.
    void BuildIndex(int32_t n, int32_t IndexesToBuild);
    void BuildAllIndexes();
    void UpdateAllIndexes();
    // Records changed other than through the three write calls below (a table emptied,
    // filled or restructured) must mark the indexes stale.
    void MarkStale(int32_t i);
    void MarkAllStale();
    // Builds index n if stale; the first position that is out of key order, or whose
    // entry is not a record of the table or repeats an earlier one; -1 when none.
    int32_t CheckIndex(int32_t n);
    // Raises "Invalid index, ..." at the first index that checks bad.
    void CheckAllIndexes();
    // The indexes the index file holds (not "$" ones), each brought up to date first.
    std::vector<TIndexToSave> IndexesToSave();

    // ---- search ----
    TIndexKeyCompare KeyCompare(int32_t n, TKeyCompareOptions options = {}) const;
    // Index n, brought up to date, with the compact keys of its entries, taken now when
    // missing (one pass over the records): a walk in key order that reads only key fields
    // then fetches no record. Null when its keys are too wide to copy. Valid until the
    // next write.
    const TIndexKeyMirror* KeyCopies(int32_t n);
    // The position, among the first recordCount entries of index indexNum (-1: the
    // table's count), of the entry holding physical record `position`; -1 when none.
    int32_t aaFindIndexValue(int32_t indexNum, int32_t position, int32_t recordCount);
    // The dataset's key search in index indexNo: key is a slot image compared over its
    // first keyFieldCount key fields. Exact: -1 unless an equal entry exists; Last: the
    // last of the equal run, else the first; not Exact: the nearest entry.
    int32_t FindKeyInIndex(const uint8_t* key, int32_t indexNo, int32_t keyFieldCount, bool Last, bool Exact,
                           TKeyCompareOptions options = {false, false, true});

    // ---- maintenance at each record write ----
    // The policy: True keeps every up-to-date index in order at this write.
    bool IsUpdateIndexesNowRecommended();
    // Before a write: on a table of more than ThresholdRecordCount records every stale
    // index is rebuilt.
    void PrepareIndexesForWrite();
    // Index i is maintained when up to date and current or recommended; others go stale.
    // `image` must not point into the record cache. All positions are found before any
    // array changes, so a raise leaves every index as it was.
    //
    // Record recordNo (== the old count) was appended: returns its position in the
    // current index, 0 when that index was not maintained.
    int32_t AddRecordToIndexes(const uint8_t* image, int32_t recordNo, int32_t currentIndex, bool recommended);
    // Record recPos gets newImage (the source still gives the old one): returns its
    // position in the current index afterwards, 0 when not maintained.
    int32_t UpdateRecordInIndexes(const uint8_t* newImage, int32_t recPos, int32_t currentIndex, bool recommended);
    // Record recPos goes and the last record (recordCount - 1, counted before the delete)
    // takes its number: returns, for the current index, the position of the entry that
    // referred to the last record (before the removal), 0 when recPos was the last
    // record or the index was not maintained.
    int32_t DeleteRecordFromIndexes(int32_t recPos, int32_t currentIndex, bool recommended);

    // The run of equal keys at the end of an index, entries first .. end - 1, as the adds
    // left it; {-1, -1} when unknown. A hint only: checked against the entries before it
    // is used, so no other write needs to keep it; unless the add that left it knew it
    // and nothing changed the index's key copies since (their count of changes then, with
    // the definitions' stamp; a stamp of 0: not known).
    struct TTailRun {
        int32_t first = -1;
        int32_t end = -1;
        uint64_t stamp = 0;
        uint64_t copyChanges = 0;
    };

private:
    void CheckIndexNo(int32_t n, const char* method) const;
    bool Maintained(int32_t i, int32_t currentIndex, bool recommended) const;
    bool Silent() const;
    void Report(bool bStart, bool bFinish, double percent);
    // A delete names its record by number only: index i (up to date) gets a locator, so
    // the entries of the record and of the last one are found without reading either,
    // which a table larger than its cache mostly does not hold.
    void LocateWithoutRecords(int32_t i);
    const uint8_t* Record(int32_t recordNo);
    void RemoveAt(int32_t n);
    void SyncCount() { indexFileHeader.indexCount = Count(); }
    // Definitions were taken, added or removed, or an index went stale or was built (as
    // it is after its definition or the table's layout changed): every key order kept
    // between writes is checked against its definition again before its next use.
    void DefinitionsMoved() { ++definitionsStamp_; }
    // Index i's array, first reached: its entries wait in the file, read as they are
    // reached; the index is rebuilt when the table no longer has the records it was
    // saved with, or when what is read proves damaged.
    void ReadWaitingArray(size_t i, const TIndexArrayReader& reader, int32_t recordCount);
    TIndexKeyMirror& MirrorOf(int32_t i);
    // Index i's key copies while they still match its entries; otherwise they are
    // dropped and the result is nullptr.
    TIndexKeyMirror* LiveMirror(int32_t i);
    // The compact keys of index i's entries when its keys are small and it is up to date
    // (made on first use); null otherwise.
    const TIndexKeyMirror* UsableMirror(int32_t i, const TIndexKeyCompare& keys);
    bool WantsKeyCopy(int32_t i, int32_t keySize) const;
    // Takes the missing key copies of the indexes a write maintains; with `searched`,
    // only of those it marks (the ones the write searches by key).
    void PrepareKeyCopies(int32_t currentIndex, bool recommended, const std::vector<bool>* searched = nullptr);
    // Takes the copies of the given indexes (with their key compares) in one pass over
    // the records; an index whose entries are damaged gets none.
    void TakeKeyCopies(const std::vector<std::pair<int32_t, const TIndexKeyCompare*>>& wanted);
    class TEntryCompare;
    // Index i's key order, kept between writes: a bulk load asks for it at every record.
    struct TWriteKeys {
        TIndexKeyCompare keys;
        TIndexKeyCompare compact; // keys.CompactForm()
        int32_t compactSize;
        uint64_t checkedAt = 0; // definitionsStamp_ when last found to match its definition
    };
    // Index i's key order for a write, made again only when its definition or the
    // table's layout changed since it was made; checked against them only when the
    // definitions moved since its last check, not at every record of a bulk load.
    const TWriteKeys& WriteKeys(int32_t i);
    // The same for a key search with the caller's options: a statement that looks up a
    // record by id at every row makes its key order once, not at every look-up.
    const TWriteKeys& SearchKeys(int32_t i, TKeyCompareOptions options);
    // Makes `kept` index i's key order with options, unless it is that already.
    const TWriteKeys& KeptKeys(std::unique_ptr<TWriteKeys>& kept, int32_t i, TKeyCompareOptions options);
    // Sets orders (by index number) to the key order of each index a write maintains and,
    // with `searched`, searches; null for the others.
    void WriteOrders(int32_t currentIndex, bool recommended, const std::vector<bool>* searched,
                     std::vector<const TWriteKeys*>& orders);
    // PrepareKeyCopies for the indexes whose key orders are given (by index number; null:
    // not searched).
    void PrepareKeyCopies(const std::vector<const TWriteKeys*>& orders);
    // Where image (whose compact key is compactKey) goes among index i's first n entries.
    int32_t InsertPosition(int32_t i, const TWriteKeys& keys, int32_t n, const uint8_t* image,
                           const uint8_t* compactKey);

    const TTableFileHeaders& headers_;
    TRecordSlotSource& records_;
    const TTickSource& ticks_;
    TIndexBuildProgress* progress_ = nullptr;
    bool forcedSilent_ = false;
    std::vector<TIndexKeyMirror> mirrors_; // parallel to indexes
    std::vector<std::unique_ptr<TWriteKeys>> writeKeys_; // by index number, made on demand
    std::vector<std::unique_ptr<TWriteKeys>> searchKeys_; // the same for key searches
    // A searched key's compact form, kept from search to search: a look-up allocates nothing.
    std::vector<uint8_t> searchKey_;
    uint64_t definitionsStamp_ = 1; // moved by DefinitionsMoved
    // An add's work on one index.
    struct TAddStep {
        const TWriteKeys* order = nullptr; // set for a maintained index
        TIndexKeyMirror* copies = nullptr; // its key copies, when in step with its entries
        int32_t position = -1;             // where the added record goes, -1: nowhere
        size_t keyAt = 0;                  // its compact key's offset in addKeys_
        bool tailKnown = false;            // the index's tail run after the add is known, not a hint
    };
    std::vector<uint8_t> addKeys_; // an added record's compact keys, one index after another
    std::vector<TAddStep> addSteps_;   // by index number
    std::vector<TTailRun> tailRuns_;    // by index number
    std::vector<const TWriteKeys*> addOrders_; // by index: the key order of a maintained one
    uint64_t addOrdersAt_ = 0;                 // definitionsStamp_ addOrders_ were worked out at, 0: none
    int32_t addOrdersIndex_ = -1;              // and the current index and policy they are for
    bool addOrdersRecommended_ = false;
    uint64_t preparedAt_ = 0; // definitionsStamp_ when PrepareIndexesForWrite last left nothing to do
    std::vector<size_t> copyHints_;            // by index: the chunk of its copies an add last read
};

} // namespace zam
