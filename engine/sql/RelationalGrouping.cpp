#include "engine/sql/RelationalGrouping.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/values/DataConversion.h"
#include "engine/sql/AOJoin.h"
#include "engine/sql/Expression.h"
#include "engine/sql/ExpressionAggregate.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/RelationalAlgebraKeys.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "engine/table/index/IndexKey.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <utility>

namespace zam {

namespace {

constexpr int kNativeNoCommonType = 25; // compare of two types without a common type
constexpr int kNativeNoOrder = 28;      // compare of a type without an order
constexpr int kNativeDuplicatePseudonym = 1093; // "Duplicate table pseudonym '%s'"

// One link per column of Input, in order, reading that column of Input's current row.
std::vector<TETblFieldLink> InputLinks(TEasyAO& Input) {
    std::vector<TETblFieldLink> links;
    for (int32_t i = 0; i < Input.FieldCount(); ++i) {
        const TETblFieldLink& source = Input.FieldLink(i);
        TETblFieldLink link;
        link.AO = &Input;
        link.FieldNo = i;
        link.IsHidden = true;
        link.FieldName = source.FieldName;
        link.FieldType = source.FieldType;
        link.FieldSize = source.FieldSize;
        link.IsExpression = source.IsExpression;
        link.IsAggregate = source.IsAggregate;
        links.push_back(std::move(link));
    }
    return links;
}

TaaIntArray LinkList() {
    return TaaIntArray(0, 16, 256);
}

// The links of AO that the tree reads outside its aggregates (whose arguments are read
// row by row, not from a group's values).
void CollectPlainReads(TETblExprNode* Node, const TEasyAO* AO, std::vector<int32_t>& Links) {
    if (!Node || dynamic_cast<TETblExprNodeAggregated*>(Node))
        return;
    if (const auto* field = dynamic_cast<TETblExprNodeField*>(Node)) {
        if (field->FAO == AO)
            Links.push_back(field->FieldNumber);
        return;
    }
    for (TETblExprNodePtr& child : Node->Children)
        CollectPlainReads(child.get(), AO, Links);
}

// Inputs whose rows can be read once through their own cursor, without a result table.
bool CanStream(TEasyAO& Input) {
    return Input.IsAOTable() || dynamic_cast<TEasyAOJoin*>(&Input) || dynamic_cast<TEasyAOTableExpr*>(&Input);
}

} // namespace

// ---- the tree's pseudonyms ----

void TEasyAO::CheckDuplicatedTablePseudonyms(std::vector<std::string>* Pseudonyms) {
    std::vector<std::string> collected;
    const bool top = Pseudonyms == nullptr;
    if (top)
        Pseudonyms = &collected;
    if (!FTableAlias.empty())
        Pseudonyms->push_back(FTableAlias);
    if (FLeftAO)
        FLeftAO->CheckDuplicatedTablePseudonyms(Pseudonyms);
    if (FRightAO)
        FRightAO->CheckDuplicatedTablePseudonyms(Pseudonyms);
    if (!top)
        return;
    for (size_t i = 0; i < collected.size(); ++i)
        for (size_t j = i + 1; j < collected.size(); ++j)
            if (SameTextAscii(collected[i], collected[j]))
                throw ETblException(kNativeDuplicatePseudonym, nullptr, {collected[i]});
}

// ---- table expression ----

TEasyAOTableExpr::TEasyAOTableExpr(TEasyAO* Child) {
    InitAO(Child, nullptr, "", "");
    for (TETblFieldLink& link : InputLinks(*Child))
        AddFieldLink(std::move(link));
}

void TEasyAOTableExpr::InternalFirst() {
    FLeftAO->First();
}

void TEasyAOTableExpr::InternalNext() {
    FLeftAO->Next();
}

bool TEasyAOTableExpr::InternalEof() {
    return FLeftAO->Eof();
}

int32_t TEasyAOTableExpr::InternalRecordCount() {
    return FLeftAO->RecordCount();
}

// ---- grouping ----

// One group of the hashed walk: its grouping values and last-row values (by input
// column; only the stored columns are filled) and its aggregates' states.
struct TEasyAOGroupBy::TGroup {
    std::vector<TETblDataValue> values;
    std::vector<TAggregateState> states;
};

TEasyAOGroupBy::~TEasyAOGroupBy() = default;

TEasyAOGroupBy::TEasyAOGroupBy(TEasyAO* Child, const TETblFields* FieldList) : FFields(LinkList()) {
    InitAO(Child, nullptr, "", "");
    FInput = Child;
    FInputColumns = Child->FieldCount();
    FAllFields = !FieldList || FieldList->ItemCount == 0;
    FIsAOGroupBy = true;
    for (TETblFieldLink& link : InputLinks(*Child))
        AddFieldLink(std::move(link));
    if (FAllFields)
        return;
    std::string keys;
    for (int32_t i = 0; i < FieldList->ItemCount; ++i) {
        const TETblSelectListItem& item = FieldList->Items[size_t(i)];
        const int32_t found = FieldExists(item.FieldName, item.TableName, true, &FFields, false);
        if (found != 1)
            throw ETblException(kNativeGroupFieldInvalid, nullptr, {item.TableName, item.FieldName, i, found});
        keys += (keys.empty() ? "" : ";") + FFieldLinks[size_t(FFields.Items[size_t(FFields.ItemCount - 1)])].FieldName;
    }
    // The input is read in ascending order of the grouping columns.
    FIndexKeys = keys;
    Child->SetIndex(keys, "", "");
}

// The base frees the input once the rows are written. The second cursor holds the input's
// table open, and a temporary input table cannot be deleted while it does: so the input is
// held here for the walk and freed only after the cursor has closed, on every path.
void TEasyAOGroupBy::Materialize() {
    if (FIsMaterialized)
        return;
    TEasyAO* input = std::exchange(FLeftAO, nullptr);
    try {
        TEasyAO::Materialize();
    } catch (...) {
        FLeftAO = input; // freed with this operator, after the cursor
        throw;
    }
    FTempDataset.reset();
    FInput = nullptr;
    delete input;
    // The aggregate nodes went with the links: the groups' states are of no use now.
    FActiveGroup = -1;
    FAggregates.clear();
    FGroups.clear();
    FGroupOfKey.clear();
    FFromKeys = false;
    FKeyCopies = nullptr;
    FRowKey = nullptr;
}

void TEasyAOGroupBy::SetResultFields(std::span<TETblSelectListItem> SelectList, bool) {
    TEasyAO::SetResultFields(SelectList, false);
    TaaIntArray found = LinkList();
    for (const TETblSelectListItem& item : SelectList) {
        if (item.IsExpression)
            continue;
        const std::string name = item.AllFields ? "*" : item.FieldName;
        found.SetSize(0);
        if (FieldExists(name, item.TableName, false, &found, false) == 0)
            throw ETblException(kNativeGroupSelectNotFound, nullptr, {item.TableName, name});
        for (int32_t k = 0; k < found.ItemCount; ++k) {
            const int32_t n = found.Items[size_t(k)];
            if (!FFields.IsValueExists(n))
                throw ETblException(kNativeNotInGroupBy, nullptr,
                                    {item.TableName, name, n, FFieldLinks[size_t(n)].FieldName});
        }
    }
}

void TEasyAOGroupBy::PrepareExecute() {
    if (FAllFields || FTempDataset)
        return;
    TEasyTable& input = *FInput->ResultDataset();
    auto cursor = std::make_unique<TEasyTable>();
    cursor->SetDatabaseFileName(input.DatabaseFileName());
    cursor->SetDatabaseName(input.DatabaseName());
    cursor->SetSessionName(input.SessionName());
    cursor->SetTableName(input.TableName());
    cursor->SetPassword(input.Password());
    cursor->SetInMemory(input.InMemory());
    cursor->SetReadOnly(true);
    try {
        cursor->Open();
    } catch (const std::exception&) {
        throw ETblException(kNativeGroupCursorNotOpened, nullptr,
                            {cursor->TableName(), cursor->DatabaseName(), cursor->DatabaseFileName(),
                             int32_t(cursor->InMemory())});
    }
    // Both cursors walk the one index on the grouping columns (the input has it since it ran).
    if (input.IndexName().empty())
        FInput->InternalSetIndex();
    cursor->SetIndexName(input.IndexName());
    FTempDataset = std::move(cursor);
}

int32_t TEasyAOGroupBy::InternalRecordCount() {
    if (FFromKeys)
        return FKeyCopies->Count();
    return FHashed ? int32_t(FGroups.size()) : FInput->RecordCount();
}

void TEasyAOGroupBy::InitAggregates() {
    if (FExpressionsExists)
        for (TETblFieldLink& link : FFieldLinks)
            if (link.IsAggregate && link.Expr)
                link.Expr->Init();
    if (FFilterExpr && FFilterExpr->IsAggregated())
        FFilterExpr->Init();
}

void TEasyAOGroupBy::AccumulateAggregates() {
    if (FExpressionsExists)
        for (TETblFieldLink& link : FFieldLinks)
            if (link.IsAggregate && link.Expr)
                link.Expr->Accumulate();
    if (FFilterExpr && FFilterExpr->IsAggregated())
        FFilterExpr->Accumulate();
}

TETblCompareResult TEasyAOGroupBy::CompareKeys() {
    TETblCompareResult result = ecrEqual;
    TETblDataValue current, next;
    for (int32_t k = 0; k < FFields.ItemCount; ++k) {
        const int32_t n = FFields.Items[size_t(k)];
        const int32_t inputColumn = FFieldLinks[size_t(n)].FieldNo;
        FInput->GetFieldValue(current, inputColumn, false, false);
        TDatasetAccess(*FTempDataset).GetFieldValue(next, FInput->FieldLink(inputColumn).FieldNo, false);
        result = CompareDataValues(current, next, false, false);
        if (result != ecrBothNull && result != ecrEqual)
            break;
    }
    switch (result) {
    case ecrBothNull:
        return ecrEqual;
    case ecrLeftNull:
        return ecrLower;
    case ecrRightNull:
        return ecrGreater;
    default:
        return result;
    }
}

namespace {

// Runs a comparison of grouping keys, giving its type errors the grouping's own codes.
template <class Compare> auto WithGroupKeyErrors(Compare compare) {
    try {
        return compare();
    } catch (const ETblException& e) {
        if (e.NativeError == kNativeNoCommonType)
            throw ETblException(kNativeGroupKeyTypeCast);
        if (e.NativeError == kNativeNoOrder)
            throw ETblException(kNativeGroupKeyNotComparable);
        throw;
    }
}

} // namespace

TETblCompareResult TEasyAOGroupBy::CompareGroupKeys() {
    return WithGroupKeyErrors([this] { return CompareKeys(); });
}

void TEasyAOGroupBy::InternalFirst() {
    if (FFromKeys) {
        FKeyPos = 0;
        FKeyHint = 0;
        ReadKeyGroup();
        return;
    }
    if (FHashed) {
        FEmitting = true;
        FEmitted = 0;
        ShowGroup();
        return;
    }
    FEOF = false;
    FInput->First();
    if (!FAllFields) {
        // The second cursor shows the rows the input shows, in the same order.
        TEasyTable& input = *FInput->ResultDataset();
        if (FInput->FilterExpr())
            TDatasetAccess(*FTempDataset).SetSQLFilter(FInput->FilterExpr());
        if (input.View())
            TDatasetAccess(*FTempDataset).AssignVisibleRecordsList(input.View()->Records());
        FTempDataset->First();
    }
    FFirstTimeCalled = true;
    InternalNext();
}

void TEasyAOGroupBy::ReadGroup() {
    do {
        FCompareResult = CompareGroupKeys();
        AccumulateAggregates();
        if (FCompareResult == ecrEqual) {
            FInput->Next();
            FTempDataset->Next();
        }
    } while (!FInput->Eof() && FCompareResult == ecrEqual);
}

// Without grouping columns: one output row, whose plain columns read the first input row.
void TEasyAOGroupBy::NextWholeInputRow() {
    if (!FFirstTimeCalled) {
        FEOF = true;
        return;
    }
    FFirstTimeCalled = false;
    InitAggregates();
    while (!FInput->Eof()) {
        AccumulateAggregates();
        FInput->Next();
    }
    FInput->First();
}

void TEasyAOGroupBy::InternalNext() {
    if (FFromKeys) {
        ReadKeyGroup();
        return;
    }
    if (FHashed) {
        if (FEmitted < FGroups.size())
            ++FEmitted;
        ShowGroup();
        return;
    }
    if (FAllFields) {
        NextWholeInputRow();
        return;
    }
    if (FFirstTimeCalled) {
        FFirstTimeCalled = false;
        InitAggregates();
        if (FInput->Eof()) {
            FEOF = true;
            return;
        }
        FTempDataset->Next();
        if (FTempDataset->Eof()) { // a single input row
            AccumulateAggregates();
            return;
        }
        ReadGroup();
        return;
    }
    FInput->Next();
    FTempDataset->Next();
    InitAggregates();
    if (FInput->Eof()) {
        FEOF = true;
        return;
    }
    ReadGroup();
}

} // namespace zam

namespace zam {

// ---- grouping by hash ----

bool TEasyAOGroupBy::CanHash() {
    if (FAllFields || !CanStream(*FInput))
        return false;
    for (int32_t k = 0; k < FFields.ItemCount; ++k) {
        const TETblFieldLink& link = FFieldLinks[size_t(FFields.Items[size_t(k)])];
        if (link.IsExpression || FInput->FieldLink(link.FieldNo).IsExpression || !HasByteExactEquality(link.FieldType))
            return false;
    }
    FAggregates.clear();
    for (TETblFieldLink& link : FFieldLinks)
        if (link.IsAggregate && link.Expr)
            CollectAggregates(link.Expr->RootNode(), FAggregates);
    if (FFilterExpr && FFilterExpr->IsAggregated())
        CollectAggregates(FFilterExpr->RootNode(), FAggregates);
    return !ReadsOtherPlainColumns() && std::none_of(FAggregates.begin(), FAggregates.end(),
                                                     [](const TETblExprNodeAggregated* a) { return a->distinct; });
}

std::vector<int32_t> TEasyAOGroupBy::PlainReads() {
    // The input's links come first, so link c reads input column c.
    std::vector<int32_t> read;
    for (TETblFieldLink& link : FFieldLinks)
        if (link.IsExpression && link.Expr)
            CollectPlainReads(link.Expr->RootNode(), this, read);
    if (FFilterExpr)
        CollectPlainReads(FFilterExpr->RootNode(), this, read);
    return read;
}

bool TEasyAOGroupBy::IsGroupingColumn(int32_t InputColumn) const {
    return std::any_of(FFields.Items.begin(), FFields.Items.begin() + FFields.ItemCount,
                       [&](int32_t n) { return FFieldLinks[size_t(n)].FieldNo == InputColumn; });
}

// A column outside the grouping values, read outside an aggregate, shows the group's last
// row in the order of the index on the grouping columns. Which of the rows with equal keys
// that is, only that index tells: such a grouping walks it.
bool TEasyAOGroupBy::ReadsOtherPlainColumns() {
    const std::vector<int32_t> read = PlainReads();
    return std::any_of(read.begin(), read.end(), [this](int32_t c) { return !IsGroupingColumn(c); });
}

void TEasyAOGroupBy::Execute(bool IsRootAO) {
    if (FFilterExpr)
        FFilterExpr->AssignAO(this); // bound first: it may unhide input columns a group keeps
    FHashed = CanHash();
    if (FHashed && GroupFromCoveringIndex(IsRootAO)) {
        FHashed = false;
        return;
    }
    if (!FHashed) {
        TEasyAO::Execute(IsRootAO);
        return;
    }
    FIsRootAO = IsRootAO;
    FInput->SetIndex("", "", ""); // read as it comes
    if (auto* join = dynamic_cast<TEasyAOJoin*>(FInput))
        join->SetRowOrderFree();
    FInput->ExecuteStreamed();
    FResultDataset->FreezeVisibleRecords();
    if (!GatherGroups()) {
        WalkInIndexOrder();
        return;
    }
    Materialize();
    InternalSetIndex();
}

void TEasyAOGroupBy::WalkInIndexOrder() {
    FActiveGroup = -1; // the nodes' states are initialised again for every group
    FActiveKey = nullptr;
    FGroups.clear();
    FGroupOfKey.clear();
    FHashed = false;
    FInput->SetIndex(FIndexKeys, "", "");
    FInput->Materialize(); // a table's rows are already stored
    FInput->ResultDataset()->UnfreezeVisibleRecords(true);
    FInput->InternalSetIndex();
    PrepareExecute();
    Materialize();
    InternalSetIndex();
}

size_t TEasyAOGroupBy::GroupBytes() const {
    size_t bytes = kHashEntryBytes + sizeof(TGroup) + sizeof(std::unique_ptr<TGroup>) +
                   size_t(FInputColumns) * sizeof(TETblDataValue) + FAggregates.size() * sizeof(TAggregateState);
    for (const int32_t c : FPlainColumns)
        bytes += size_t(std::max(FInput->FieldLink(c).FieldSize, int32_t(8)));
    return bytes;
}

bool TEasyAOGroupBy::GatherGroups() {
    // A group's result row reads the input's columns through the select list's plain
    // columns and the expressions outside aggregates (select list and HAVING).
    const std::vector<int32_t> read = PlainReads();
    FKeyColumns.clear();
    FPlainColumns.clear();
    for (int32_t c = 0; c < FInputColumns; ++c) {
        if (IsGroupingColumn(c))
            FKeyColumns.push_back(c);
        else if (!FFieldLinks[size_t(c)].IsHidden || std::ranges::find(read, c) != read.end())
            FPlainColumns.push_back(c);
    }
    FGroups.clear();
    FGroupOfKey.clear();
    FActiveGroup = -1;
    FGroupBytes = 0;
    FBytesPerGroup = GroupBytes();
    for (FInput->First(); !FInput->Eof(); FInput->Next()) {
        if (!FInput->StreamedRowPasses())
            continue;
        if (!EnterGroupOfCurrentRow())
            return false;
        AccumulateAggregates();
        // The group's last row supplies its other plain columns, as in a walk in key order.
        std::vector<TETblDataValue>& values = FGroups[size_t(FActiveGroup)]->values;
        for (const int32_t c : FPlainColumns)
            FInput->GetFieldValue(values[size_t(c)], c, true, true);
    }
    ActivateGroup(-1, false);
    SortGroups();
    return true;
}

bool TEasyAOGroupBy::EnterGroupOfCurrentRow() {
    FKey.clear();
    for (int32_t k = 0; k < FFields.ItemCount; ++k) {
        FInput->GetFieldValue(FKeyValue, FFieldLinks[size_t(FFields.Items[size_t(k)])].FieldNo, false, true);
        AppendKeyPart(FKey, FKeyValue);
    }
    FKeyValue.Clear();
    if (FActiveGroup >= 0 && FKey == *FActiveKey)
        return true; // rows of one group often come together
    if (const auto found = FGroupOfKey.find(FKey); found != FGroupOfKey.end()) {
        FActiveKey = &found->first;
        ActivateGroup(found->second, false);
        return true;
    }
    FGroupBytes += FBytesPerGroup + 2 * FKey.size(); // the key in the table and the values
    if (FGroupBytes > HashMemoryBudget())
        return false;
    const int32_t group = AddGroup();
    FActiveKey = &FGroupOfKey.emplace(FKey, group).first->first;
    ActivateGroup(group, true);
    return true;
}

int32_t TEasyAOGroupBy::AddGroup() {
    auto group = std::make_unique<TGroup>();
    group->values.resize(size_t(FInputColumns));
    for (const int32_t c : FKeyColumns)
        FInput->GetFieldValue(group->values[size_t(c)], c, true, true);
    group->states.resize(FAggregates.size());
    FGroups.push_back(std::move(group));
    return int32_t(FGroups.size()) - 1;
}

void TEasyAOGroupBy::ActivateGroup(int32_t Group, bool IsNew) {
    if (Group == FActiveGroup && !IsNew)
        return;
    const auto swapWith = [this](int32_t g) {
        std::vector<TAggregateState>& states = FGroups[size_t(g)]->states;
        for (size_t a = 0; a < FAggregates.size(); ++a)
            FAggregates[a]->SwapState(states[a]);
    };
    if (FActiveGroup >= 0)
        swapWith(FActiveGroup); // the nodes now hold what the group had before it came
    FActiveGroup = Group;
    if (Group < 0)
        return;
    if (IsNew)
        InitAggregates();
    else
        swapWith(Group);
}

TETblCompareResult TEasyAOGroupBy::CompareGroups(const TGroup& A, const TGroup& B) {
    for (int32_t k = 0; k < FFields.ItemCount; ++k) {
        const size_t c = size_t(FFieldLinks[size_t(FFields.Items[size_t(k)])].FieldNo);
        const TETblDataValue &a = A.values[c], &b = B.values[c];
        if (a.IsNull() || b.IsNull()) {
            if (a.IsNull() != b.IsNull())
                return a.IsNull() ? ecrLower : ecrGreater;
            continue;
        }
        if (a.DataType() == ftString && b.DataType() == ftString) {
            // The compare CompareDataValues makes of two texts, without its type checks
            // and conversions: the groups are sorted once per statement, by many compares.
            const int c = CompareAnsiStr(GetTextView(a), GetTextView(b));
            if (c != 0)
                return c < 0 ? ecrLower : ecrGreater;
            continue;
        }
        const TETblCompareResult r = CompareDataValues(a, b, false, false);
        if (r != ecrEqual)
            return r;
    }
    return ecrEqual;
}

void TEasyAOGroupBy::SortGroups() {
    WithGroupKeyErrors([this] {
        std::stable_sort(FGroups.begin(), FGroups.end(),
                         [this](const std::unique_ptr<TGroup>& a, const std::unique_ptr<TGroup>& b) {
                             return CompareGroups(*a, *b) == ecrLower;
                         });
    });
}

void TEasyAOGroupBy::ShowGroup() {
    FEOF = FEmitted >= FGroups.size();
    ActivateGroup(FEOF ? -1 : int32_t(FEmitted), false);
}

void TEasyAOGroupBy::GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) {
    if (!(FEmitting || FFromKeys) || FieldNo < 0 || FieldNo >= FInputColumns || FIsMaterialized) {
        TEasyAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
        return;
    }
    const TETblFieldLink& link = CheckedLink(FieldNo, kNativeValueFieldNoInvalid);
    if (link.IsHidden && !AccessToHidden)
        throw ETblException(kNativeHiddenFieldRead, nullptr, {FTableName, FieldNo});
    if (FFromKeys)
        GetKeyValue(Value, link.FieldNo, bCopy);
    else
        Value = FGroups[size_t(FEmitted)]->values[size_t(link.FieldNo)];
}

} // namespace zam
