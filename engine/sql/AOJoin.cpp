#include "engine/sql/AOJoin.h"

#include "engine/dataset/values/DataConversion.h"
#include "engine/sql/Expression.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"

#include <utility>

namespace zam {

namespace {

constexpr int kNativeCompareCast = 25;        // raised by the value comparison
constexpr int kNativeCompareUnsupported = 28; // likewise

} // namespace

TEasyAOJoin::TEasyAOJoin(TEasyAO* LeftChild, TEasyAO* RightChild, TETblJoinType JoinType, bool IsNatural,
                         const TETblFields& FieldList1, const TETblFields& FieldList2)
    : FFields1(0, 16, 1024), FFields2(0, 16, 1024) {
    InitAO(LeftChild, RightChild, "", "");
    FJoinType = JoinType;
    FInnerJoin = JoinType == ejtInner;
    FDekart = JoinType == ejtCross;
    FOuterJoin = JoinType == ejtLeftOuter || JoinType == ejtRightOuter || JoinType == ejtFullOuter;
    FUnionJoin = JoinType == ejtUnion;
    if (FUnionJoin)
        throw Exception("TEasyAOJoin.Create - a union join is not supported.");
    if (!FDekart && !IsNatural && FieldList1.ItemCount != FieldList2.ItemCount)
        throw ETblException(kNativeJoinListLengths, nullptr, {FieldList1.ItemCount, FieldList2.ItemCount});
    AddChildLinks(*FLeftAO);
    const int32_t leftCount = FFieldCount;
    AddChildLinks(*FRightAO);
    if (!FDekart) {
        if (IsNatural) {
            PairNaturalColumns(leftCount);
        } else {
            FindKeyColumns(FieldList1, FFields1, kNativeJoinLeftField);
            FindKeyColumns(FieldList2, FFields2, kNativeJoinRightField);
        }
        if (FFields1.ItemCount != FFields2.ItemCount)
            throw ETblException(kNativeJoinKeyLengths, nullptr, {FFields1.ItemCount, FFields2.ItemCount});
        if (FFields1.ItemCount == 0)
            throw ETblException(kNativeJoinNoKeys, nullptr, {FFields1.ItemCount});
        OrderKeyPairs();
    }
    MakeFieldNamesUnique();
}

TEasyAOJoin::~TEasyAOJoin() = default;

void TEasyAOJoin::SetMatchCondition(std::unique_ptr<TETblExpression> Condition) {
    FMatchCondition = std::move(Condition);
}

// A link per column of the child, read through the child.
void TEasyAOJoin::AddChildLinks(TEasyAO& Child) {
    for (int32_t i = 0; i < Child.FieldCount(); ++i) {
        const TETblFieldLink& source = Child.FieldLink(i);
        TETblFieldLink link;
        link.FieldName = source.FieldName;
        link.FieldType = source.FieldType;
        link.FieldSize = source.FieldSize;
        link.AO = &Child;
        link.FieldNo = i;
        link.IsHidden = source.IsHidden;
        link.IsAggregate = source.IsAggregate;
        AddFieldLink(std::move(link));
    }
}

// Every right column is paired with each left column of the same name; both copies stay
// in the output.
void TEasyAOJoin::PairNaturalColumns(int32_t LeftCount) {
    for (int32_t p = LeftCount; p < FFieldCount; ++p)
        for (int32_t j = 0; j < LeftCount; ++j) {
            const std::string name = FFieldLinks[size_t(j)].FieldName;
            if (!SameTextAscii(name, FFieldLinks[size_t(p)].FieldName))
                continue;
            FFields1.Append(j);
            FFields2.Append(p);
            FFieldLinks[size_t(j)].IsHidden = false;
            FFieldLinks[size_t(p)].IsHidden = false;
            FLeftAO->FieldExists(name, "", true, nullptr, false);
            FRightAO->FieldExists(name, "", true, nullptr, false);
        }
}

void TEasyAOJoin::FindKeyColumns(const TETblFields& FieldList, TaaIntArray& Fields, int Native) {
    for (int32_t i = 0; i < FieldList.ItemCount; ++i) {
        const TETblSelectListItem& item = FieldList.Items[size_t(i)];
        const int32_t found = FieldExists(item.FieldName, item.TableName, true, &Fields, false);
        if (found != 1)
            throw ETblException(Native, nullptr, {item.TableName, item.FieldName, i, found});
    }
}

void TEasyAOJoin::OrderKeyPairs() {
    const int32_t leftCount = FLeftAO->FieldCount();
    std::string leftKeys, rightKeys;
    for (int32_t k = 0; k < FFields1.ItemCount; ++k) {
        int32_t& f1 = FFields1.Items[size_t(k)];
        int32_t& f2 = FFields2.Items[size_t(k)];
        if ((f1 < leftCount) == (f2 < leftCount))
            throw ETblException(kNativeJoinSameSide, nullptr,
                                {FFieldLinks[size_t(f1)].FieldName, FFieldLinks[size_t(f2)].FieldName, f1, f2});
        if (f1 >= leftCount)
            std::swap(f1, f2);
        const std::string separator = k == 0 ? "" : ",";
        leftKeys += separator + FLeftAO->FieldLink(FFieldLinks[size_t(f1)].FieldNo).FieldName;
        rightKeys += separator + FRightAO->FieldLink(FFieldLinks[size_t(f2)].FieldNo).FieldName;
    }
    // Ascending and case-sensitive, the order in which CompareKeys walks them.
    FLeftAO->SetIndex(leftKeys, "", "");
    FRightAO->SetIndex(rightKeys, "", "");
}

void TEasyAOJoin::Execute(bool IsRootAO) {
    // Bound before the inputs run, so that the columns it reads are materialised in them.
    if (FMatchCondition)
        FMatchCondition->AssignAO(this);
    TEasyAO::Execute(IsRootAO);
}

// ---- the cursor ----

void TEasyAOJoin::InternalFirst() {
    FEof = false;
    if (FDekart) {
        FLeftAONull = FRightAONull = false;
        FLeftAO->First();
        FRightAO->First();
        FEof = FLeftAO->Eof() || FRightAO->Eof();
        return;
    }
    if (!FMerge)
        FMerge.emplace(static_cast<TJoinMergeInputs&>(*this), FJoinType == ejtLeftOuter || FJoinType == ejtFullOuter,
                       FJoinType == ejtRightOuter || FJoinType == ejtFullOuter);
    ShowRow(FMerge->First());
}

void TEasyAOJoin::InternalNext() {
    if (FEof)
        return;
    if (!FDekart) {
        ShowRow(FMerge->Next());
        return;
    }
    FRightAO->Next();
    if (!FRightAO->Eof())
        return;
    FLeftAO->Next();
    if (FLeftAO->Eof())
        FEof = true;
    else
        FRightAO->First();
}

int32_t TEasyAOJoin::InternalRecordCount() {
    return FDekart ? FLeftAO->RecordCount() * FRightAO->RecordCount() : 0;
}

void TEasyAOJoin::ShowRow(TJoinRow Row) {
    FEof = Row == TJoinRow::None;
    FLeftAONull = Row == TJoinRow::RightOnly;
    FRightAONull = Row == TJoinRow::LeftOnly;
}

// ---- the merge's view of the inputs ----

int32_t TEasyAOJoin::RightPosition() {
    return FRightAO->ResultDataset()->RecNo();
}

void TEasyAOJoin::SetRightPosition(int32_t Position) {
    TEasyTable& right = *FRightAO->ResultDataset();
    // Past the end the cursor still stands on the last row, and a move onto that row
    // would leave it past the end.
    if (right.Eof())
        right.First();
    right.SetRecNo(Position);
}

void TEasyAOJoin::SaveRunKeys() {
    FRunKeys.resize(size_t(FFields2.ItemCount));
    for (int32_t k = 0; k < FFields2.ItemCount; ++k)
        GetFieldValue(FRunKeys[size_t(k)], FFields2.Items[size_t(k)], true, false);
}

bool TEasyAOJoin::LeftHasRunKeys() {
    FLeftAONull = FRightAONull = false;
    for (int32_t k = 0; k < FFields1.ItemCount; ++k) {
        GetFieldValue(FLeftKey, FFields1.Items[size_t(k)], false, false);
        if (CompareDataValues(FLeftKey, FRunKeys[size_t(k)], false, false) != ecrEqual)
            return false;
    }
    return true;
}

TETblCompareResult TEasyAOJoin::CompareKeys() {
    FLeftAONull = FRightAONull = false;
    TETblCompareResult r = ecrEqual;
    for (int32_t k = 0; k < FFields1.ItemCount && r == ecrEqual; ++k)
        r = CompareKey(k);
    return r;
}

TETblCompareResult TEasyAOJoin::CompareKey(int32_t Pair) {
    const int32_t f1 = FFields1.Items[size_t(Pair)], f2 = FFields2.Items[size_t(Pair)];
    GetFieldValue(FLeftKey, f1, false, false);
    GetFieldValue(FRightKey, f2, false, false);
    try {
        return CompareDataValues(FLeftKey, FRightKey, false, false);
    } catch (const ETblException& e) {
        const int native = e.NativeError == kNativeCompareCast          ? kNativeJoinKeyCast
                           : e.NativeError == kNativeCompareUnsupported ? kNativeJoinKeyNotComparable
                                                                        : 0;
        if (native == 0)
            throw;
        throw ETblException(native, nullptr,
                            {FFieldLinks[size_t(f1)].FieldName, FFieldLinks[size_t(f2)].FieldName});
    }
}

bool TEasyAOJoin::PairMatches() {
    FLeftAONull = FRightAONull = false;
    return !FMatchCondition || FMatchCondition->Holds(kNativeOperatorFilterNotBoolean);
}

} // namespace zam
