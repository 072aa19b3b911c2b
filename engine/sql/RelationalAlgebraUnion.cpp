/*
 * Produces the rows of a set operation from two inputs that the constructor executes, pairs column
 * by column and, for INTERSECT and EXCEPT, sorts by the paired columns. Field links, FFields1,
 * FFields2 and the name lists run parallel: index k is the same pair in each. A UNION walks one
 * input after the other by pointing the links at the input shown, while INTERSECT and EXCEPT merge
 * two sorted cursors and show left rows. Where both inputs of a UNION can be read in place,
 * positions replace the cursors, and materialising may append the stored images directly.
 */
#include "engine/sql/RelationalAlgebraUnion.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/TableAccess.h"
#include "engine/dataset/values/DataConversion.h" // CompareDataValues
#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/ResultTableWriter.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/table/index/IndexKey.h"
#include "platform/AsciiText.h"
#include "platform/db/Field.h"

#include <algorithm>

namespace zam {

namespace {

// Returns the first match when several columns share the name, and -1 when none has it.
int32_t ColumnNamed(TEasyTable& DataSet, const std::string& Name) {
    for (int32_t i = 0; i < DataSet.Fields().Count(); ++i)
        if (SameTextAscii(DataSet.Fields()[i]->FieldName(), Name))
            return i;
    return -1;
}

} // namespace

TEasyAOUnion::TEasyAOUnion(TEasyAO* LeftChild, TEasyAO* RightChild, TETblUnionType UnionType, bool IsCorresponding,
                           bool bDistinct, const TETblFields* FieldList)
    : FFields1(0, 16, 1024), FFields2(0, 16, 1024) {
    InitAO(LeftChild, RightChild, "", "");
    FUnionType = UnionType;
    ExecuteInput(*FLeftAO);
    ExecuteInput(*FRightAO);
    // Pairing goes by what Fields() shows, by position or name, so both projections are set before
    // PairColumns.
    FLeftAO->ResultDataset()->SetProjection();
    FRightAO->ResultDataset()->SetProjection();
    PairColumns(IsCorresponding, bDistinct, FieldList);
    // TryPair appends to both arrays or to neither, so unequal lengths would mean that this
    // invariant is broken.
    if (FFields1.ItemCount != FFields2.ItemCount)
        throw ETblException(kNativeSetPairsDiffer, nullptr, {FFields1.ItemCount, FFields2.ItemCount});
    if (FFields1.ItemCount == 0)
        throw ETblException(kNativeSetNoPairs, nullptr, {FFields1.ItemCount});
    // Sorting has to wait for the pairing, as the sort key is made of all the pairs.
    if (FUnionType == eutIntersect || FUnionType == eutExcept) {
        SortInput(*FLeftAO, FFields1);
        SortInput(*FRightAO, FFields2);
    }
    if (bDistinct) {
        for (const TETblFieldLink& link : FFieldLinks)
            FDistinctFields += (FDistinctFields.empty() ? "" : ";") + link.FieldName;
        TDatasetAccess(*FResultDataset).SetDistinct(FDistinctFields);
    }
}

TEasyAOUnion::~TEasyAOUnion() {
    // Runs before the base destructor and before the image buffers of this object go.
    EndInPlace();
}

void TEasyAOUnion::ExecuteInput(TEasyAO& Input) {
    TEasyTable* ds = Input.ResultDataset();
    // A table leaf opened with DeferView arrives with its visible records frozen; they are
    // released before the input is executed.
    if (ds && ds->VisibleRecordsFreezed())
        ds->UnfreezeVisibleRecords(false);
    Input.Execute(false);
}

// ---- pairing ----

void TEasyAOUnion::PairColumns(bool IsCorresponding, bool bDistinct, const TETblFields* FieldList) {
    TEasyTable& left = *FLeftAO->ResultDataset();
    TEasyTable& right = *FRightAO->ResultDataset();
    // A UNION ALL needs no index; the others sort or deduplicate through one.
    const bool needsIndex = FUnionType != eutUnion || bDistinct;
    // A field list takes precedence over IsCorresponding. Names that either input lacks are passed
    // over without an error, and the pairs follow the order of the list.
    if (FieldList) {
        if (FieldList->ItemCount == 0)
            throw ETblException(kNativeSetEmptyFieldList, nullptr, {FieldList->ItemCount});
        for (const TETblSelectListItem& item : FieldList->Items) {
            const int32_t i = ColumnNamed(left, item.FieldName), j = ColumnNamed(right, item.FieldName);
            if (i >= 0 && j >= 0)
                TryPair(i, j, needsIndex);
        }
        return;
    }
    for (int32_t i = 0; i < left.Fields().Count(); ++i) {
        // By position, three left columns against two right ones give the pairs (0,0) and (1,1);
        // the third left column has no partner and is left out.
        const int32_t j = IsCorresponding ? ColumnNamed(right, left.Fields()[i]->FieldName())
                                          : (i < right.Fields().Count() ? i : -1);
        if (j >= 0)
            TryPair(i, j, needsIndex);
    }
}

void TEasyAOUnion::TryPair(int32_t Left, int32_t Right, bool NeedsIndex) {
    TEasyTable& left = *FLeftAO->ResultDataset();
    const TField& a = *left.Fields()[Left];
    const TField& b = *FRightAO->ResultDataset()->Fields()[Right];
    // Two columns of one type have it in common (the common-type table has no entry for
    // two memos, which a UNION ALL keeps).
    const TFieldType common =
        a.DataType() == b.DataType() ? a.DataType() : GetCommonDataType(a.DataType(), b.DataType());
    // An unfit pair is dropped silently; the constructor reports an error only when no pair at all
    // remains.
    if (common == ftUnknown || (NeedsIndex && !IsIndexableFieldType(a.DataType())))
        return;
    TETblFieldLink link;
    link.FieldName = link.DisplayName = a.FieldName();
    link.FieldType = a.DataType();
    // The column has the left type but the larger size: 10 on the left and 20 on the right give
    // 20.
    link.FieldSize = std::max(a.Size(), b.Size());
    link.IsHidden = false;
    link.Dataset = &left;
    // Left counts the fields shown, while links and FFields arrays hold table field numbers, hence
    // the translation. INTERSECT and EXCEPT keep this link to the left input; a UNION redirects it
    // in ShowInput.
    link.FieldNo = FLeftAO->ResultTableFieldNo(Left);
    AddFieldLink(std::move(link));
    FFields1.Append(FLeftAO->ResultTableFieldNo(Left));
    FFields2.Append(FRightAO->ResultTableFieldNo(Right));
    FLeftNames.push_back(a.FieldName());
    FRightNames.push_back(b.FieldName());
}

// Orders an input by its paired columns, the first pair being the most significant, just as
// CompareSetKeys compares them. If the two orders differed, the merge would step past matching
// rows.
void TEasyAOUnion::SortInput(TEasyAO& Input, const TaaIntArray& Fields) {
    TEasyTable& ds = *Input.ResultDataset();
    const TTableAccess table(ds);
    std::string keys;
    for (int32_t k = 0; k < Fields.ItemCount; ++k) {
        const int32_t f = Fields.Items[size_t(k)];
        // A number beyond the table's own fields stands for its sequence column, which is named
        // separately.
        const std::string name(f < table.FieldCount() ? table.FieldName(f) : table.SequenceName());
        keys += (keys.empty() ? "" : ";") + name;
    }
    Input.SetIndex(keys, "", "");
    ds.SetIndexName("");
    Input.InternalSetIndex();
}

// ---- rows ----

void TEasyAOUnion::CompareSetKeys() {
    TEasyTable& left = *FLeftAO->ResultDataset();
    TEasyTable& right = *FRightAO->ResultDataset();
    TETblDataValue a, b;
    FCompareResult = ecrEqual;
    for (int32_t k = 0; k < FFields1.ItemCount; ++k) {
        TDatasetAccess(left).GetFieldValue(a, FFields1.Items[size_t(k)], false);
        TDatasetAccess(right).GetFieldValue(b, FFields2.Items[size_t(k)], false);
        try {
            // The two known failures are raised again with the names of the paired columns; other
            // errors pass unchanged.
            FCompareResult = CompareDataValues(a, b, false, false);
        } catch (const ETblException& e) {
            if (e.NativeError == kNativeInvalidTypeCast)
                throw ETblException(kNativeSetTypeCast, nullptr, {FLeftNames[size_t(k)], FRightNames[size_t(k)]});
            if (e.NativeError == kNativeCompareNotSupported)
                throw ETblException(kNativeSetCompare, nullptr, {FLeftNames[size_t(k)], FRightNames[size_t(k)]});
            throw;
        }
        // The first pair that differs decides. Two NULLs count as equal and the comparison goes
        // on, so (NULL, 3) is lower than (NULL, 5).
        if (FCompareResult != ecrEqual && FCompareResult != ecrBothNull)
            break;
    }
    // NULLs equal each other and sort before every value, as in the inputs' indexes.
    if (FCompareResult == ecrBothNull)
        FCompareResult = ecrEqual;
    else if (FCompareResult == ecrLeftNull)
        FCompareResult = ecrLower;
    else if (FCompareResult == ecrRightNull)
        FCompareResult = ecrGreater;
}

// Switches a UNION's output by redirecting every link to the chosen input; no row is copied.
// FShowLeft then tells the next step which input to advance.
void TEasyAOUnion::ShowInput(bool Left) {
    TEasyTable* ds = (Left ? FLeftAO : FRightAO)->ResultDataset();
    const TaaIntArray& fields = Left ? FFields1 : FFields2;
    for (int32_t k = 0; k < FFieldCount; ++k) {
        FFieldLinks[size_t(k)].Dataset = ds;
        FFieldLinks[size_t(k)].FieldNo = fields.Items[size_t(k)];
    }
    FShowLeft = Left;
}

// ---- reading stored inputs in place ----

bool TEasyAOUnion::ReadsInPlace() {
    // A window stops the walk part-way; the cursors keep that case.
    if (FUnionType != eutUnion || FTopRowCount > -1)
        return false;
    // Both inputs must qualify, because one walk uses either positions or cursors for the two of
    // them.
    for (TEasyAO* input : {FLeftAO, FRightAO}) {
        TEasyTable* ds = input->ResultDataset();
        if (!input->IsMaterialized() || !ds || !TDatasetAccess(*ds).CanReadInPlace())
            return false;
    }
    return true;
}

bool TEasyAOUnion::WriteRowsAsImages(TResultTableWriter& Target) {
    if (!ReadsInPlace())
        return false;
    // Both inputs or neither: the left input's rows come first either way.
    TEasyTable& left = *FLeftAO->ResultDataset();
    TEasyTable& right = *FRightAO->ResultDataset();
    const std::span<const int32_t> leftFields(FFields1.Items.data(), size_t(FFields1.ItemCount));
    const std::span<const int32_t> rightFields(FFields2.Items.data(), size_t(FFields2.ItemCount));
    // Both checks come before the first append: after a false result WriteRows writes all rows
    // itself, so anything already appended would be stored twice.
    if (!Target.CanAppendStoredImages(left, leftFields) || !Target.CanAppendStoredImages(right, rightFields))
        return false;
    Target.AppendStoredImages(left, leftFields);
    Target.AppendStoredImages(right, rightFields);
    return true;
}

void TEasyAOUnion::FirstInPlace() {
    EndInPlace();
    FInPlace = true;
    TEasyAO* inputs[2] = {FLeftAO, FRightAO};
    for (int k = 0; k < 2; ++k) {
        TInPlaceInput& in = FInPlaceInputs[k];
        in.dataset = inputs[k]->ResultDataset();
        in.position = 0;
        in.count = in.dataset->RecordCount(); // the view brought up to date
    }
    // Starts on the right only when the left is empty and the right is not. With both empty the
    // left stays shown and InternalEof reports the end.
    ShowInput(!(FInPlaceInputs[0].AtEnd() && !FInPlaceInputs[1].AtEnd()));
    SeatInPlace();
}

void TEasyAOUnion::NextInPlace() {
    TInPlaceInput& shown = FInPlaceInputs[FShowLeft ? 0 : 1];
    if (!shown.AtEnd())
        ++shown.position;
    // With two left rows and one right row, the left position goes 0, 1, 2; at 2 the right input
    // is shown at its position 0, and the next step ends the walk.
    if (FShowLeft && FInPlaceInputs[0].AtEnd() && !FInPlaceInputs[1].AtEnd())
        ShowInput(false);
    SeatInPlace();
}

void TEasyAOUnion::SeatInPlace() {
    TInPlaceInput& shown = FInPlaceInputs[FShowLeft ? 0 : 1];
    TInPlaceInput& other = FInPlaceInputs[FShowLeft ? 1 : 0];
    TDatasetAccess(*other.dataset).EndReadInPlace();
    if (shown.AtEnd())
        TDatasetAccess(*shown.dataset).EndReadInPlace();
    else
        TDatasetAccess(*shown.dataset).ReadInPlace(shown.position, shown.image);
}

void TEasyAOUnion::EndInPlace() noexcept {
    // InternalFirst also calls this ahead of a cursor walk, so it must do nothing when no walk in
    // place is under way.
    if (!FInPlace)
        return;
    // Once materialised the inputs are gone, and their datasets with them.
    if (FLeftAO && FRightAO)
        for (TInPlaceInput& in : FInPlaceInputs)
            TDatasetAccess(*in.dataset).EndReadInPlace();
    FInPlace = false;
}

// ---- rows ----

void TEasyAOUnion::InternalFirst() {
    FEof = false;
    // The way of reading is chosen afresh at each start and kept in FInPlace, which InternalNext
    // and InternalEof follow until the next start.
    if (ReadsInPlace()) {
        FirstInPlace();
        return;
    }
    EndInPlace();
    FLeftAO->First();
    FRightAO->First();
    if (FUnionType == eutUnion) {
        ShowInput(!(FLeftAO->Eof() && !FRightAO->Eof()));
        return;
    }
    // Makes the merge examine the rows both cursors stand on before moving; otherwise the first
    // left row would be lost.
    FFirstTimeCalled = true;
    InternalNext();
}

void TEasyAOUnion::InternalNext() {
    if (GetEof())
        return;
    switch (FUnionType) {
    case eutUnion:
        if (FInPlace) {
            NextInPlace();
            return;
        }
        (FShowLeft ? FLeftAO : FRightAO)->Next();
        // The right cursor has stood on its first row since InternalFirst, so showing it is
        // enough; another step would skip that row.
        if (FShowLeft && FLeftAO->Eof() && !FRightAO->Eof())
            ShowInput(false);
        return;
    case eutIntersect:
        Intersect(FFirstTimeCalled);
        break;
    case eutExcept:
        Except(FFirstTimeCalled);
        break;
    default:
        throw ETblException(kNativeSetInvalidType, nullptr, {int(FUnionType)});
    }
    FFirstTimeCalled = false;
}

// Stops on the next left row that equals some right row; each is produced as often as
// it occurs on the left.
void TEasyAOUnion::Intersect(bool FirstCall) {
    if (!FirstCall)
        FLeftAO->Next();
    // Left 1, 2, 2, 4 and right 2, 3 give 2, 2: a match leaves the right cursor in place, so the
    // second 2 meets the same right row.
    while (!FLeftAO->Eof()) {
        if (FRightAO->Eof()) {
            // Left rows may remain, and InternalEof would otherwise go by the left cursor alone.
            FEof = true;
            return;
        }
        CompareSetKeys();
        if (FCompareResult == ecrEqual)
            return;
        if (FCompareResult == ecrLower)
            FLeftAO->Next();
        else
            FRightAO->Next();
    }
}

// Stops on the next left row that equals no right row.
void TEasyAOUnion::Except(bool FirstCall) {
    if (!FirstCall)
        FLeftAO->Next();
    // Left 1, 2, 2, 4 and right 2, 3 give 1, 4: on equality only the left moves, so each duplicate
    // of a matched row is dropped too. Once the right input has ended, every remaining left row is
    // produced.
    while (!FLeftAO->Eof()) {
        if (FRightAO->Eof())
            return;
        CompareSetKeys();
        if (FCompareResult == ecrLower)
            return;
        if (FCompareResult == ecrEqual)
            FLeftAO->Next();
        else
            FRightAO->Next();
    }
}

bool TEasyAOUnion::InternalEof() {
    // Set only by Intersect, when the right input runs out first.
    if (FEof)
        return true;
    if (FUnionType == eutUnion && FInPlace)
        return FInPlaceInputs[0].AtEnd() && FInPlaceInputs[1].AtEnd();
    if (FUnionType == eutUnion)
        return FLeftAO->Eof() && FRightAO->Eof();
    // Both merges produce left rows, so they end with the left input.
    return FLeftAO->Eof();
}

} // namespace zam
