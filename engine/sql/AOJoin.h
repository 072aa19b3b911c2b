// The join of two operators. A cross join is a nested loop, left-major. Inner, left,
// right and full outer joins sort both inputs on their join columns (an index of each
// input's result table, existing or temporary) and merge them (JoinMerge.h), so that
// their rows come out in ascending key order. The join's columns are the left input's
// followed by the right input's; a row with no partner on one side reads that side's
// columns as NULL.
//
// Where that order is of no use - a grouping reads the rows once and orders its groups
// itself - an inner join whose keys compare by their bytes is a hash join instead: the
// input with fewer rows and shown columns is read once into a hash table on its keys,
// keeping only the columns the query reads, and the other input is read once, as it
// comes, each row meeting its partners through the table; neither input is sorted.
// When the kept rows would pass the hash memory budget (RelationalAlgebraKeys.h), the
// inputs are sorted after all and merged, which holds no rows.
#pragma once

#include "engine/sql/JoinMerge.h"
#include "engine/sql/RelationalAlgebra.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zam {

// Natives the join raises (texts from the engine's message table).
constexpr int kNativeJoinListLengths = 6;      // "Different Length of arrays. Length1 = %d, Length2 = %d."
constexpr int kNativeJoinLeftField = 20;       // "Invalid field. Table name = '%s', FieldName = '%s', i = %d, ..."
constexpr int kNativeJoinRightField = 21;      // the same text, for the right list
constexpr int kNativeJoinNoKeys = 22;          // "Array is empty. ItemCount = %d"
constexpr int kNativeJoinKeyLengths = 23;      // the text of 6, for the columns found
constexpr int kNativeJoinKeyCast = 26;         // "Invalid type cast. Field1 = '%s', Field2 = '%s'."
constexpr int kNativeJoinSameSide = 27;        // "Both join fields are from the same table. ..."
constexpr int kNativeJoinKeyNotComparable = 29; // "Invalid type - compare is not supported. Field1 = ..."

class TEasyAOJoin : public TEasyAO, private TJoinMergeInputs {
public:
    // The join owns both children from here on, also when this raises. The field lists
    // (the caller's) name the key columns pairwise; NATURAL pairs the columns of equal
    // names instead, and a cross join has none.
    TEasyAOJoin(TEasyAO* LeftChild, TEasyAO* RightChild, TETblJoinType JoinType, bool IsNatural,
                const TETblFields& FieldList1, const TETblFields& FieldList2);
    ~TEasyAOJoin() override;

    TETblJoinType JoinType() const { return FJoinType; }
    // Left, right or full outer: the join keeps rows that have no partner.
    bool OuterJoin() const { return FOuterJoin; }
    TEasyAO* LeftInput() const { return FLeftAO; }
    TEasyAO* RightInput() const { return FRightAO; }
    // What a pair must satisfy beyond equal keys (the rest of an ON clause of an outer
    // join): a pair that fails it is no pair, so its rows still come out alone. Owned.
    void SetMatchCondition(std::unique_ptr<TETblExpression> Condition);
    TETblExpression* MatchCondition() const { return FMatchCondition.get(); }

    // The reader takes the rows in any order (a grouping that orders its groups itself).
    void SetRowOrderFree() { FRowOrderFree = true; }
    // A hash join's row reads the kept input's columns from its table.
    void GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override;

protected:
    void RunInputs(bool IsRootAO) override;
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override { return FEof; }
    int32_t InternalRecordCount() override;

private:
    void AddChildLinks(TEasyAO& Child);
    void PairNaturalColumns(int32_t LeftCount);
    void FindKeyColumns(const TETblFields& FieldList, TaaIntArray& Fields, int Native);
    // Checks the pairs, puts each left column first and sorts both inputs on their keys.
    void OrderKeyPairs();
    void ShowRow(TJoinRow Row);

    // ---- the merge's view of the inputs ----
    void FirstLeft() override { FLeftAO->First(); }
    void NextLeft() override { FLeftAO->Next(); }
    bool LeftEof() override { return FLeftAO->Eof(); }
    // The right cursor's row number is counted as it moves: asking the dataset for it
    // looks the row up by its id each time.
    void FirstRight() override {
        FRightAO->First();
        FRightRecNo = 1;
    }
    void NextRight() override {
        FRightAO->Next();
        if (!FRightAO->Eof())
            ++FRightRecNo;
    }
    bool RightEof() override { return FRightAO->Eof(); }
    int32_t RightPosition() override;
    void SetRightPosition(int32_t Position) override;
    TETblCompareResult CompareKeys() override;
    void SaveRunKeys() override;
    bool LeftHasRunKeys() override;
    bool PairMatches() override;

    TETblCompareResult CompareKey(int32_t Pair);

    // ---- the hash join ----
    bool CanHash() const;
    void ChooseBuildInput();
    // What the table would hold, estimated from the kept input's rows and column sizes.
    size_t HashTableBytes();
    // Sorts both inputs, which ran unsorted, so that the merge joins them.
    void SortInputsForMerge();
    void BuildHashTable();
    // The current row's keys into FKey or FNumber (false when one is NULL, which matches nothing).
    bool ReadKey(TEasyAO& Input, const std::vector<int32_t>& Columns);
    // From the current probe row on, the first that has a partner; Eof when none has.
    void SeekProbeMatch();

    bool FRowOrderFree = false;
    bool FHashed = false;
    TEasyAO* FBuild = nullptr; // the input read into the table
    TEasyAO* FProbe = nullptr; // the input read as it comes
    std::vector<int32_t> FBuildKeys, FProbeKeys; // their key columns, pairwise
    std::vector<int32_t> FSlotOfColumn;          // build column -> place in a kept row, -1 if not kept
    int32_t FSlots = 0;
    std::vector<TETblDataValue> FBuildValues;    // the kept rows, FSlots values each
    // The first kept row of each key: by one integer key's number, else by the encoded keys.
    bool FNumberKey = false;
    std::unordered_map<int64_t, int32_t> FFirstOfNumber;
    std::unordered_map<std::string, int32_t> FFirstOfKey;
    int64_t FNumber = 0;
    TETblDataValue FKeyValue;
    std::vector<int32_t> FNextOfKey; // the next kept row with the same keys, -1 at the end
    int32_t FBuildRow = -1;          // the partner of the current row
    std::string FKey;

    bool FDekart = false;
    bool FUnionJoin = false;
    bool FOuterJoin = false;
    bool FInnerJoin = false;
    TETblJoinType FJoinType = ejtCross;
    TaaIntArray FFields1; // left key links
    TaaIntArray FFields2; // right key links, pairwise
    std::string FLeftIndexKeys, FRightIndexKeys; // the inputs' sort columns for the merge
    bool FEof = false;
    std::unique_ptr<TETblExpression> FMatchCondition;
    std::optional<TJoinMerge> FMerge;
    TETblDataValue FLeftKey, FRightKey;
    std::vector<TETblDataValue> FRunKeys; // copies of the keys of the current run
    int32_t FRightRecNo = 0;              // the right cursor's row number (RecNo)
};

} // namespace zam
