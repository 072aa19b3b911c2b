#include "engine/sql/RelationalGrouping.h"

#include "engine/dataset/values/DataConversion.h"
#include "engine/sql/Expression.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"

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

TEasyAOGroupBy::TEasyAOGroupBy(TEasyAO* Child, const TETblFields* FieldList) : FFields(LinkList()) {
    InitAO(Child, nullptr, "", "");
    FInput = Child;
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
    return FInput->RecordCount();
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
        FTempDataset->GetFieldValue(next, FInput->FieldLink(inputColumn).FieldNo, false);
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

TETblCompareResult TEasyAOGroupBy::CompareGroupKeys() {
    try {
        return CompareKeys();
    } catch (const ETblException& e) {
        if (e.NativeError == kNativeNoCommonType)
            throw ETblException(kNativeGroupKeyTypeCast);
        if (e.NativeError == kNativeNoOrder)
            throw ETblException(kNativeGroupKeyNotComparable);
        throw;
    }
}

void TEasyAOGroupBy::InternalFirst() {
    FEOF = false;
    FInput->First();
    if (!FAllFields) {
        // The second cursor shows the rows the input shows, in the same order.
        TEasyTable& input = *FInput->ResultDataset();
        if (FInput->FilterExpr())
            FTempDataset->SetSQLFilter(FInput->FilterExpr());
        if (input.View())
            FTempDataset->AssignVisibleRecordsList(input.View()->Records());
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
