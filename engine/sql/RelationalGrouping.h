// The two single-input operators: a table expression, which passes a table's rows through
// so that computed columns are evaluated row by row, and a grouping, which reads its input
// in the order of an index on the grouping columns and drives the aggregates once per
// group.
//
// Grouping reads its input once, as it comes, without writing it anywhere: each row finds
// its group by the grouping values in a hash table, and every aggregate keeps one state per
// group. Only the groups are sorted, by their grouping values, so that they come out in
// key order as an index would give them. NULL grouping values form one group, which comes
// first. Each group keeps its grouping values, which its result row shows; a grouping that
// reads another column outside its aggregates walks in index order, where the group's last
// row in that order gives the value. Memory grows with the number of groups, never with
// the number of rows, and only up to the hash memory budget (RelationalAlgebraKeys.h):
// once the groups would pass it, they are dropped and the input is written and walked in
// index order as below, which holds one group at a time.
//
// DISTINCT aggregates (a table of seen values per group), grouping columns that are
// computed or of a type without a byte-exact equality, and a whole-input grouping read the
// input in the order of an index on the grouping columns instead: the input is
// materialised, and a second read-only cursor on its table, one row ahead, tells where a
// group ends. Without grouping columns the whole input is one group and gives exactly one
// row, also when it is empty. HAVING is the grouping's filter: its own aggregates are
// computed along with the select list's.
#pragma once

#include "engine/dataset/values/SqlEnums.h"
#include "engine/sql/RelationalAlgebra.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zam {

class TTableAccess;
class TETblExprNodeAggregated;
class TIndexKeyCompare;
class TIndexKeyMirror;
struct TAggregateState;

// Native codes of the grouping (texts from the engine's message table).
constexpr int kNativeGroupFieldInvalid = 46;       // "Invalid field. Table name = '%s', FieldName = '%s', i = %d, ..."
constexpr int kNativeGroupSelectNotFound = 48;     // "Field not found. Table name = '%s', Field name = '%s'"
constexpr int kNativeNotInGroupBy = 49;            // "Field is not included in GROUP BY list. ..."
constexpr int kNativeGroupCursorNotOpened = 50;    // the text of native 4
constexpr int kNativeGroupKeyTypeCast = 51;        // "Invalid type cast."
constexpr int kNativeGroupKeyNotComparable = 52;   // "Invalid type - compare is not supported."

// Rows of one input, passed through unchanged; the select list adds computed columns.
class TEasyAOTableExpr : public TEasyAO {
public:
    // Owns Child from here on, also when the constructor fails.
    explicit TEasyAOTableExpr(TEasyAO* Child);

protected:
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override;
    int32_t InternalRecordCount() override;
};

// GROUP BY over one input, or (FieldList nil or empty) aggregates over the whole input.
class TEasyAOGroupBy : public TEasyAO {
public:
    // Owns Child from here on, also when the constructor fails; FieldList stays the
    // caller's. Each grouping column must name exactly one input column (native 46).
    TEasyAOGroupBy(TEasyAO* Child, const TETblFields* FieldList);

    ~TEasyAOGroupBy() override;

    void Execute(bool IsRootAO) override;
    void Materialize() override;
    // While the groups come out, a plain column of the input reads the group's values.
    void GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override;

    // DISTINCT has no effect on a grouped result. A plain column of the select list must
    // exist (native 48) and be a grouping column (native 49).
    void SetResultFields(std::span<TETblSelectListItem> SelectList, bool Distinct) override;

protected:
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override { return FEOF; }
    int32_t InternalRecordCount() override;
    // Opens the second cursor (only with grouping columns), on the input's index.
    void PrepareExecute() override;

private:
    // The current input row against the second cursor's, on the grouping columns.
    TETblCompareResult CompareGroupKeys();
    TETblCompareResult CompareKeys();
    // Init and Accumulate of every aggregate: the computed columns' and the filter's.
    void InitAggregates();
    void AccumulateAggregates();
    // Accumulates the rows of one group; the input ends on the group's last row.
    void ReadGroup();
    void NextWholeInputRow();

    // ---- grouping by hash ----
    struct TGroup;
    // Whether the groups can be found by hashing their grouping values.
    bool CanHash();
    // The input columns read outside aggregates, by the select list and HAVING.
    std::vector<int32_t> PlainReads();
    bool IsGroupingColumn(int32_t InputColumn) const;
    bool ReadsOtherPlainColumns();
    // Reads the input once and builds every group; false when they pass the budget.
    bool GatherGroups();
    // False when a new group would pass the budget.
    bool EnterGroupOfCurrentRow();
    // What a group holds beyond its encoded grouping values.
    size_t GroupBytes() const;
    // Drops the groups and walks the input in the order of its index instead.
    void WalkInIndexOrder();
    int32_t AddGroup();
    // Puts the group's aggregate states into the nodes (and the previous group's back).
    void ActivateGroup(int32_t Group, bool IsNew);
    void SortGroups();
    TETblCompareResult CompareGroups(const TGroup& A, const TGroup& B);
    void ShowGroup();

    bool FHashed = false;
    bool FEmitting = false;
    int32_t FInputColumns = 0;
    std::vector<TETblExprNodeAggregated*> FAggregates;
    std::vector<int32_t> FKeyColumns;   // the input columns of the grouping values
    std::vector<int32_t> FPlainColumns; // other input columns read above: a group keeps its last row's
    std::vector<std::unique_ptr<TGroup>> FGroups;
    std::unordered_map<std::string, int32_t> FGroupOfKey;
    std::string FKey;       // the current row's encoded grouping values
    const std::string* FActiveKey = nullptr; // the active group's, held by FGroupOfKey
    TETblDataValue FKeyValue;
    std::string FIndexKeys;  // the grouping columns, as the input's sort order
    size_t FGroupBytes = 0;  // what the groups hold so far
    size_t FBytesPerGroup = 0;
    int32_t FActiveGroup = -1;
    size_t FEmitted = 0;

    // ---- grouping from a covering index ----
    // Where an input column's value lies in a compact key of the index (its null flag
    // byte, the stored value after it); offset -1: not a key field.
    struct TKeyPlace {
        int32_t offset = -1;
        TFieldType type = ftUnknown;
        int32_t size = 0;
    };
    // A table input with an index whose key fields hold every column the grouping reads,
    // grouping columns leading: the groups are the runs of equal keys in the index's
    // copies of its keys, read without fetching a record. False when there is none.
    bool GroupFromCoveringIndex(bool IsRootAO);
    // The input columns the aggregates read; false when one reads anything else.
    bool AggregateReads(std::vector<int32_t>& Columns);
    int32_t CoveringIndex(const TTableAccess& Table, const std::vector<int32_t>& Reads);
    void PlaceKeyColumns(const TTableAccess& Table, int32_t Index);
    // Accumulates the next run of equal grouping keys; FEOF past the last.
    void ReadKeyGroup();
    void GetKeyValue(TETblDataValue& Value, int32_t InputColumn, bool bCopy);

    bool FFromKeys = false;
    const TIndexKeyMirror* FKeyCopies = nullptr;
    std::unique_ptr<TIndexKeyCompare> FKeyOrder; // the index's order over compact keys
    int32_t FKeyGroupFields = 0;
    int32_t FKeyPos = 0;
    size_t FKeyHint = 0;
    const uint8_t* FRowKey = nullptr; // the current entry's compact key
    std::vector<TKeyPlace> FKeyPlaces; // by input column

    // A member, so it closes before the base destructor frees the input.
    std::unique_ptr<TEasyTable> FTempDataset; // the second cursor, on the input's table
    TEasyAO* FInput = nullptr;                // the input (owned as the left child)
    bool FFirstTimeCalled = false;
    bool FAllFields = false;
    TaaIntArray FFields; // link numbers of the grouping columns
    TETblCompareResult FCompareResult = ecrEqual;
    bool FEOF = false;
};

} // namespace zam
