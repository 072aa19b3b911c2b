// Set operations over two complete query terms: UNION concatenates the inputs (left rows
// first); INTERSECT and EXCEPT merge the two inputs, each read through an index on all
// paired columns. Without ALL, duplicates are removed afterwards by the DISTINCT step of
// the result's view, which goes through an index over the paired columns: so every pair
// of a UNION without ALL, INTERSECT or EXCEPT must be indexable, while a UNION ALL needs
// no index and keeps memo and BLOB columns.
#pragma once

#include "engine/dataset/values/SqlEnums.h"
#include "engine/sql/RelationalAlgebra.h"

namespace zam {

constexpr int kNativeSetPairsDiffer = 35;     // "Different Length of arrays. Length1 = %d, Length2 = %d."
constexpr int kNativeSetNoPairs = 36;         // "Array is empty. ItemCount = %d"
constexpr int kNativeSetEmptyFieldList = 37;  // the text of 36, for an empty CORRESPONDING BY list
constexpr int kNativeSetTypeCast = 38;        // "Invalid type cast. Field1 = '%s', Field2 = '%s'."
constexpr int kNativeSetCompare = 39;         // "Invalid type - compare is not supported. Field1 = '%s', ..."
constexpr int kNativeSetInvalidType = 40;     // "Invalid union type = %d."

class TEasyAOUnion : public TEasyAO {
public:
    // Owns both children; FieldList (CORRESPONDING BY names, or nullptr) stays the caller's.
    // The inputs are executed here, left first, and paired by position or by name.
    TEasyAOUnion(TEasyAO* LeftChild, TEasyAO* RightChild, TETblUnionType UnionType, bool IsCorresponding,
                 bool bDistinct, const TETblFields* FieldList);
    ~TEasyAOUnion() override;

protected:
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalEof() override;

    bool FEof = false;
    TETblUnionType FUnionType = eutUnion;
    TaaIntArray FFields1; // table fields of the paired columns in the left input's result
    TaaIntArray FFields2; // the same in the right input's, pairwise
    TETblCompareResult FCompareResult = ecrEqual;
    bool FFirstTimeCalled = false;
    bool FShowLeft = true;

private:
    static void ExecuteInput(TEasyAO& Input);
    void PairColumns(bool IsCorresponding, bool bDistinct, const TETblFields* FieldList);
    // Takes the pair when the two columns have a common type and, where an index is
    // needed, the type can be a key.
    void TryPair(int32_t Left, int32_t Right, bool NeedsIndex);
    void SortInput(TEasyAO& Input, const TaaIntArray& Fields);
    void CompareSetKeys();
    void ShowInput(bool Left);
    void Intersect(bool FirstCall);
    void Except(bool FirstCall);

    // A UNION of two stored inputs reads their records in place, by position in each
    // input's view, instead of moving the inputs' cursors.
    struct TInPlaceInput {
        TEasyTable* dataset = nullptr;
        int32_t position = 0, count = 0;
        std::vector<uint8_t> image;
        bool AtEnd() const { return position >= count; }
    };
    bool ReadsInPlace();
    bool WriteRowsAsImages(TResultTableWriter& Target) override;
    void FirstInPlace();
    void NextInPlace();
    // The shown input's current record is the one field reads take; the other's none.
    void SeatInPlace();
    void EndInPlace() noexcept;

    std::vector<std::string> FLeftNames, FRightNames; // the paired columns' names in the inputs
    bool FInPlace = false;
    TInPlaceInput FInPlaceInputs[2];
};

} // namespace zam
