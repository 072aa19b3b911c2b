/*
 * Joins the rows of two child inputs by a hash table, a sorted merge or, for a cross join, a
 * nested loop. The constructor lists the left child's columns and then the right's, and resolves
 * the join keys to pairs of those column numbers. RunInputs then binds the match condition, runs
 * the children and settles FHashed, on which the cursor methods and GetFieldValue depend. The
 * cursor leaves the current row in the children's positions, FBuildRow and the two NULL flags, and
 * column reads start from there.
 */
#include "engine/sql/AOJoin.h"

#include "engine/dataset/values/DataConversion.h"
#include "engine/sql/Expression.h"
#include "engine/sql/RelationalAlgebraKeys.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <utility>

namespace zam {

namespace {

// Has to equal the code that CompareDataValues raises; otherwise CompareKey passes the exception
// on without naming the two columns.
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
    // A natural join finds its own pairs and a cross join has none, so the lists are compared only
    // for the other kinds.
    if (!FDekart && !IsNatural && FieldList1.ItemCount != FieldList2.ItemCount)
        throw ETblException(kNativeJoinListLengths, nullptr, {FieldList1.ItemCount, FieldList2.ItemCount});
    // The left columns must come first: everywhere below, a column number under the left count
    // means the left child. With 3 left and 2 right columns, the right ones are 3 and 4.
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
        // Reached by a natural join whose inputs share no column name and by empty key lists.
        // Neither falls back to a cross join.
        if (FFields1.ItemCount == 0)
            throw ETblException(kNativeJoinNoKeys, nullptr, {FFields1.ItemCount});
        OrderKeyPairs();
    }
    // Comes last because the pairing and the key lookup above go by the names the children gave.
    MakeFieldNamesUnique();
}

TEasyAOJoin::~TEasyAOJoin() = default;

// Has to be set before RunInputs, which binds the condition to this join and rules out hashing
// when there is one.
void TEasyAOJoin::SetMatchCondition(std::unique_ptr<TETblExpression> Condition) {
    FMatchCondition = std::move(Condition);
}

// A link per column of the child, read through the child.
void TEasyAOJoin::AddChildLinks(TEasyAO& Child) {
    // FieldNo in a link is the child's own column number, while FFields1 and FFields2 hold numbers
    // in this join's output. Code that talks to a child has to translate through the link.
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
            // CompareKey and SaveRunKeys read keys without access to hidden columns, so both
            // copies are marked as shown.
            FFieldLinks[size_t(j)].IsHidden = false;
            FFieldLinks[size_t(p)].IsHidden = false;
            FLeftAO->FieldExists(name, "", true, nullptr, false);
            FRightAO->FieldExists(name, "", true, nullptr, false);
        }
}

void TEasyAOJoin::FindKeyColumns(const TETblFields& FieldList, TaaIntArray& Fields, int Native) {
    for (int32_t i = 0; i < FieldList.ItemCount; ++i) {
        const TETblSelectListItem& item = FieldList.Items[size_t(i)];
        // Searches the columns of both inputs, so a name from the first list may turn out to be a
        // right column; OrderKeyPairs sorts that out. No match and several matches both raise,
        // with the count in the message arguments.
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
        // f1 and f2 are references, so the swap changes the key lists themselves and FFields1 then
        // holds left columns only. With 3 left columns the pair (4, 1) becomes (1, 4), while (0,
        // 2) has already raised above.
        if (f1 >= leftCount)
            std::swap(f1, f2);
        const std::string separator = k == 0 ? "" : ",";
        leftKeys += separator + FLeftAO->FieldLink(FFieldLinks[size_t(f1)].FieldNo).FieldName;
        rightKeys += separator + FRightAO->FieldLink(FFieldLinks[size_t(f2)].FieldNo).FieldName;
    }
    // Ascending and case-sensitive, the order in which CompareKeys walks them.
    FLeftIndexKeys = leftKeys;
    // Both orders are remembered because RunInputs clears the children's indexes for a hash join
    // and may need them back.
    FRightIndexKeys = rightKeys;
    FLeftAO->SetIndex(leftKeys, "", "");
    FRightAO->SetIndex(rightKeys, "", "");
}

void TEasyAOJoin::RunInputs(bool IsRootAO) {
    // Bound before the inputs run, so that the columns it reads are materialised in them.
    if (FMatchCondition)
        FMatchCondition->AssignAO(this);
    // Decided before the inputs run, so that sorting can be skipped; whether the table fits in
    // memory is checked only afterwards, when the row counts are at hand.
    FHashed = CanHash();
    if (FHashed) { // neither input is sorted
        FLeftAO->SetIndex("", "", "");
        FRightAO->SetIndex("", "", "");
    }
    TEasyAO::RunInputs(IsRootAO);
    if (!FHashed)
        return;
    ChooseBuildInput();
    if (HashTableBytes() <= HashMemoryBudget()) {
        BuildHashTable();
        return;
    }
    // The table would exceed the budget, so the join turns into a merge. FHashed must be reset, as
    // the cursor and GetFieldValue would otherwise look for a table that was not built.
    FHashed = false;
    SortInputsForMerge();
}

void TEasyAOJoin::SortInputsForMerge() {
    FLeftAO->SetIndex(FLeftIndexKeys, "", "");
    FRightAO->SetIndex(FRightIndexKeys, "", "");
    // The inputs have already run unsorted, so setting the index names is not enough and the order
    // is applied here explicitly.
    FLeftAO->InternalSetIndex();
    FRightAO->InternalSetIndex();
}

// ---- the hash join ----

bool TEasyAOJoin::CanHash() const {
    // Hashing returns rows in another order than the merge, drops rows without a partner and does
    // not evaluate a match condition. It is therefore limited to inner joins without a condition
    // whose row order does not matter.
    if (!FRowOrderFree || !FInnerJoin || FMatchCondition)
        return false;
    for (int32_t k = 0; k < FFields1.ItemCount; ++k) {
        const TETblFieldLink& l1 = FFieldLinks[size_t(FFields1.Items[size_t(k)])];
        const TETblFieldLink& l2 = FFieldLinks[size_t(FFields2.Items[size_t(k)])];
        // The table finds partners by equal key bytes. Types whose equal values can differ in
        // bytes, or pairs encoded differently, would lose matches and are left to the merge.
        if (!HasByteExactEquality(l1.FieldType) || !HasByteExactEquality(l2.FieldType) ||
            !SameKeyEncoding(l1.FieldType, l2.FieldType))
            return false;
    }
    return true;
}

namespace {

// Whether the input shows a BLOB column, whose values a kept row would have to read.
bool ShowsBlobs(const TEasyAO& Input) {
    for (int32_t c = 0; c < Input.FieldCount(); ++c)
        if (!Input.FieldLink(c).IsHidden && IsBLOBFieldType(Input.FieldLink(c).FieldType))
            return true;
    return false;
}

// What keeping the input's rows would cost: one entry and the shown values per row.
int64_t KeepingCost(TEasyAO& Input) {
    // Starts at 1 for the row's entry: 100 rows with 4 shown columns cost 100 x 5 = 500.
    int64_t shown = 1;
    for (int32_t c = 0; c < Input.FieldCount(); ++c)
        shown += Input.FieldLink(c).IsHidden ? 0 : 1;
    return int64_t(Input.RecordCount()) * shown;
}

} // namespace

void TEasyAOJoin::ChooseBuildInput() {
    const bool leftBlobs = ShowsBlobs(*FLeftAO), rightBlobs = ShowsBlobs(*FRightAO);
    // If just one input shows BLOBs, the other is kept in memory. Otherwise the cheaper one is,
    // the left on a tie: a left cost of 500 against a right cost of 400 builds from the right.
    const bool buildLeft = leftBlobs != rightBlobs ? rightBlobs : KeepingCost(*FLeftAO) <= KeepingCost(*FRightAO);
    FBuild = buildLeft ? FLeftAO : FRightAO;
    FProbe = buildLeft ? FRightAO : FLeftAO;
    FBuildKeys.clear();
    FProbeKeys.clear();
    for (int32_t k = 0; k < FFields1.ItemCount; ++k) {
        // Translated to the child's own column number, since the build and probe loops read the
        // children directly.
        const int32_t left = FFieldLinks[size_t(FFields1.Items[size_t(k)])].FieldNo;
        const int32_t right = FFieldLinks[size_t(FFields2.Items[size_t(k)])].FieldNo;
        FBuildKeys.push_back(buildLeft ? left : right);
        FProbeKeys.push_back(buildLeft ? right : left);
    }
    // Kept: the columns anything above reads (they are shown by the input), keys included.
    FNumberKey = FBuildKeys.size() == 1 && IsIntegerKeyType(FBuild->FieldLink(FBuildKeys[0]).FieldType) &&
                 IsIntegerKeyType(FProbe->FieldLink(FProbeKeys[0]).FieldType);
    // Maps each build column to its place in a kept row, with -1 for a column not kept. Columns
    // shown, hidden, shown with the key in the first give 0, -1, 1 and FSlots = 2.
    FSlotOfColumn.assign(size_t(FBuild->FieldCount()), -1);
    FSlots = 0;
    for (int32_t c = 0; c < FBuild->FieldCount(); ++c)
        if (!FBuild->FieldLink(c).IsHidden || std::ranges::find(FBuildKeys, c) != FBuildKeys.end())
            FSlotOfColumn[size_t(c)] = FSlots++;
}

size_t TEasyAOJoin::HashTableBytes() {
    // An estimate per row: the entry and chain link, each kept value with its field size but at
    // least 8 bytes, and the key bytes once more for the table's key. Rows with a NULL key are
    // counted too, though they are not stored.
    size_t row = kHashEntryBytes + sizeof(int32_t);
    for (int32_t c = 0; c < FBuild->FieldCount(); ++c)
        if (FSlotOfColumn[size_t(c)] >= 0)
            row += sizeof(TETblDataValue) + size_t(std::max(FBuild->FieldLink(c).FieldSize, int32_t(8)));
    for (const int32_t c : FBuildKeys)
        row += size_t(std::max(FBuild->FieldLink(c).FieldSize, int32_t(8)));
    return size_t(std::max(FBuild->RecordCount(), int32_t(0))) * row;
}

void TEasyAOJoin::BuildHashTable() {
    FBuildValues.clear();
    FFirstOfKey.clear();
    FFirstOfNumber.clear();
    FNextOfKey.clear();
    for (FBuild->First(); !FBuild->Eof(); FBuild->Next()) {
        if (!ReadKey(*FBuild, FBuildKeys))
            continue; // a NULL key has no partner
        // Numbers the kept rows, not the input's records: FNextOfKey grows by one per kept row, so
        // skipped NULL keys leave no gap.
        const int32_t row = int32_t(FNextOfKey.size());
        // Values are appended in slot order, FSlots per row, which GetFieldValue's index
        // arithmetic relies on. They are copied because the input moves on to its next record.
        for (int32_t c = 0; c < FBuild->FieldCount(); ++c)
            if (FSlotOfColumn[size_t(c)] >= 0)
                FBuild->GetFieldValue(FBuildValues.emplace_back(), c, true, true);
        // Each key's chain runs from its latest kept row back to its first.
        const auto chain = [&](auto& first, const auto& key) {
            // try_emplace leaves an existing entry alone, so the old head can be linked before it
            // is replaced. Rows 0, 2 and 5 with one key end with head 5 and the links 5 to 2, 2 to
            // 0 and 0 to -1.
            auto [place, added] = first.try_emplace(key, row);
            FNextOfKey.push_back(added ? -1 : place->second);
            place->second = row;
        };
        if (FNumberKey)
            chain(FFirstOfNumber, FNumber);
        else
            chain(FFirstOfKey, FKey);
    }
}

// Leaves the key in FNumber for a single integer pair, otherwise in FKey, and is used for both
// inputs so that their keys are formed alike. False means a NULL in some key column; the key is
// then incomplete and must not be looked up.
bool TEasyAOJoin::ReadKey(TEasyAO& Input, const std::vector<int32_t>& Columns) {
    FKey.clear();
    for (const int32_t c : Columns) {
        Input.GetFieldValue(FKeyValue, c, false, true);
        if (FKeyValue.IsNull())
            return false;
        if (FNumberKey)
            FNumber = GetWidenedIntegerValue(FKeyValue);
        else
            AppendKeyPart(FKey, FKeyValue);
    }
    return true;
}

void TEasyAOJoin::SeekProbeMatch() {
    // Tests the probe's current row first, so callers move the probe before calling: InternalFirst
    // with First, InternalNext with Next.
    for (; !FProbe->Eof(); FProbe->Next()) {
        if (!ReadKey(*FProbe, FProbeKeys))
            continue;
        if (FNumberKey) {
            if (const auto found = FFirstOfNumber.find(FNumber); found != FFirstOfNumber.end()) {
                FBuildRow = found->second;
                FEof = false;
                return;
            }
        } else if (const auto found = FFirstOfKey.find(FKey); found != FFirstOfKey.end()) {
            FBuildRow = found->second;
            FEof = false;
            return;
        }
    }
    FBuildRow = -1;
    FEof = true;
}

void TEasyAOJoin::GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) {
    // Only the build side needs its own path, because its cursor does not follow the matches.
    // Probe columns, and all columns once materialised, are read by the base class.
    if (!FHashed || FIsMaterialized || FieldNo < 0 || FieldNo >= FFieldCount ||
        FFieldLinks[size_t(FieldNo)].AO != FBuild) {
        TEasyAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
        return;
    }
    const TETblFieldLink& link = FFieldLinks[size_t(FieldNo)];
    if (link.IsHidden && !AccessToHidden)
        throw ETblException(kNativeHiddenFieldRead, nullptr, {FTableName, FieldNo});
    const int32_t slot = FSlotOfColumn[size_t(link.FieldNo)];
    if (slot < 0 || FBuildRow < 0)
        throw Exception("Internal Error: a hash join's row does not hold the column read");
    // Rows lie one after another: with FSlots = 3, row 2 and slot 1 are found at 2 x 3 + 1 = 7.
    const TETblDataValue& kept = FBuildValues[size_t(FBuildRow) * size_t(FSlots) + size_t(slot)];
    if (bCopy || kept.IsNull())
        Value = kept;
    else
        Value.Link(kept.DataType(), const_cast<uint8_t*>(kept.pData()), kept.DataSize(), false);
}

// ---- the cursor ----

void TEasyAOJoin::InternalFirst() {
    FEof = false;
    if (FHashed) {
        FLeftAONull = FRightAONull = false;
        FProbe->First();
        SeekProbeMatch();
        return;
    }
    if (FDekart) {
        FLeftAONull = FRightAONull = false;
        FLeftAO->First();
        FRightAO->First();
        // One empty input is enough to leave a cross join without rows.
        FEof = FLeftAO->Eof() || FRightAO->Eof();
        return;
    }
    // Built on the first pass and reused on later ones. The flags ask for unmatched left rows in
    // left and full joins and for unmatched right rows in right and full joins. InternalNext uses
    // FMerge unchecked, so InternalFirst has to come first.
    if (!FMerge)
        FMerge.emplace(static_cast<TJoinMergeInputs&>(*this), FJoinType == ejtLeftOuter || FJoinType == ejtFullOuter,
                       FJoinType == ejtRightOuter || FJoinType == ejtFullOuter);
    ShowRow(FMerge->First());
}

void TEasyAOJoin::InternalNext() {
    if (FEof)
        return;
    if (FHashed) {
        // All kept rows with the current key are shown before the probe moves; -1 ends the chain.
        FBuildRow = FNextOfKey[size_t(FBuildRow)];
        if (FBuildRow >= 0)
            return;
        FProbe->Next();
        SeekProbeMatch();
        return;
    }
    if (!FDekart) {
        ShowRow(FMerge->Next());
        return;
    }
    // The right input is the inner loop: it runs to its end for each left row and is rewound only
    // if another left row follows.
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
    // A row without a partner marks the opposite side as NULL: RightOnly has no left row, LeftOnly
    // no right one.
    FLeftAONull = Row == TJoinRow::RightOnly;
    FRightAONull = Row == TJoinRow::LeftOnly;
}

// ---- the merge's view of the inputs ----

int32_t TEasyAOJoin::RightPosition() {
    return FRightRecNo;
}

void TEasyAOJoin::SetRightPosition(int32_t Position) {
    TEasyTable& right = *FRightAO->ResultDataset();
    // Past the end the cursor still stands on the last row, and a move onto that row
    // would leave it past the end.
    if (right.Eof())
        right.First();
    right.SetRecNo(Position);
    // The move went straight to the result dataset, past FRightAO's own cursor methods, so the
    // number that RightPosition returns is updated by hand.
    FRightRecNo = Position;
}

void TEasyAOJoin::SaveRunKeys() {
    FRunKeys.resize(size_t(FFields2.ItemCount));
    // Copied, not linked, because the right cursor moves on while LeftHasRunKeys still compares
    // against these values.
    for (int32_t k = 0; k < FFields2.ItemCount; ++k)
        GetFieldValue(FRunKeys[size_t(k)], FFields2.Items[size_t(k)], true, false);
}

bool TEasyAOJoin::LeftHasRunKeys() {
    // Cleared first, so that flags left by an unmatched row do not affect the key reads;
    // CompareKeys and PairMatches do the same.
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
    // Pairs are compared in the order of the index columns and the first one that is not equal
    // decides: for keys (1, 5) and (1, 7) that is the second pair.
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
        // The two known codes are replaced by join errors that name both columns; any other
        // exception is rethrown unchanged.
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
    // Without a condition, equal keys are enough. With one, it is evaluated on the current pair
    // through this join's own columns, to which RunInputs has bound it.
    return !FMatchCondition || FMatchCondition->Holds(kNativeOperatorFilterNotBoolean);
}

} // namespace zam
