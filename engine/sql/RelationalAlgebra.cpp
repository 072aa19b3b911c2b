/*
 * Gives the operators of a query tree their shared behaviour: the table of output columns, the
 * cursor, the execution order and the sort index. A column is a numbered link, and a read by
 * number follows links down through the child operators until it reaches a dataset field, an
 * expression or a NULL side. Execution runs from the leaves up: children first, then this
 * operator's rows are written to its result dataset, then the index is set. One flag,
 * FIsMaterialized, decides whether the cursor calls go to that dataset or to the subclass's own
 * Internal methods. Select list, filter, sort and window have to be set before execution, because
 * the setters mostly just store them.
 */
#include "engine/sql/RelationalAlgebra.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/TableAccess.h"
#include "engine/sql/Expression.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/EngineHelpers.h"
#include "platform/AsciiText.h"

#include <chrono>

namespace zam {

namespace {

// A scratch list of link numbers.
TaaIntArray LinkNumbers() {
    return TaaIntArray(0, 16, 1024);
}

// An empty qualifier matches any table. Otherwise the table's real name still answers when the
// table also has an alias.
bool NamesTable(const std::string& TableName, const std::string& Name, const std::string& Alias) {
    return TableName.empty() || SameTextAscii(TableName, Name) || SameTextAscii(TableName, Alias);
}

// "EXPR" and a number that makes clashes between unnamed columns unlikely.
std::string UnnamedColumnName() {
    // std::stoull throws on text that doesn't begin with a number, so this relies on an empty
    // prefix giving a purely numeric name. The remainder keeps the suffix between 0 and 99999. A
    // clash is still possible, and MakeFieldNamesUnique settles it afterwards.
    std::string drawn;
    MakeRandomName("", drawn);
    const auto tick = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    return "EXPR" + std::to_string((std::stoull(drawn) + tick) % 100000);
}

} // namespace

// ---- field lists ----

void TETblFields::Append(const TETblSelectListItem& Item) {
    // ItemCount mirrors the size of Items, so adding to Items directly would leave the count
    // behind.
    Items.push_back(Item);
    ItemCount = int32_t(Items.size());
}

// ---- life ----

TEasyAO::TEasyAO() : FResultFieldsOrder(LinkNumbers()) {}

TEasyAO::~TEasyAO() {
    // This needs the result dataset, so it comes before the reset. Links hold plain pointers, so
    // their expressions are freed by hand, and deleting the children takes down the whole subtree.
    DropTemporaryObjects();
    FResultDataset.reset();
    for (TETblFieldLink& link : FFieldLinks)
        delete link.Expr;
    FreeChild(FRightAO);
    FreeChild(FLeftAO);
}

// Meant for a freshly constructed operator: the links are cleared without freeing their
// expressions, and the old child pointers are overwritten. It also creates the result dataset that
// execution later uses without a null check.
void TEasyAO::InitAO(TEasyAO* LeftAO, TEasyAO* RightAO, const std::string& TableName, const std::string& TableAlias) {
    FLeftAO = LeftAO;
    FRightAO = RightAO;
    FIsMaterialized = false;
    FIsRootAO = false;
    FIsAOTable = false;
    FIsAOGroupBy = false;
    FResultDataset = std::make_unique<TEasyTable>();
    FTableName = TableName;
    FTableAlias = TableAlias;
    FResultFieldsOrder.SetSize(0);
    FFieldLinks.clear();
    FFieldCount = 0;
    FLeftAONull = FRightAONull = false;
    FIndexFieldNames.clear();
    FDescFields.clear();
    FCaseInsensitiveFields.clear();
    FDistinctFields.clear();
    FFilterExpr.reset();
    FTopRowCount = FFirstRowNo = -1;
    FExpressionsExists = false;
    FResultInMemory = false;
    FResultTableName.clear();
    FResultDatabaseFileName.clear();
}

void TEasyAO::FreeChild(TEasyAO*& Child) {
    delete Child;
    Child = nullptr;
}

// Appending may move the vector, so references to links taken earlier become invalid, while link
// numbers stay good.
int32_t TEasyAO::AddFieldLink(TETblFieldLink Link) {
    FFieldLinks.push_back(std::move(Link));
    FFieldCount = int32_t(FFieldLinks.size());
    return FFieldCount - 1;
}

// FResultFieldsOrder is not touched, so the removed number must not be in it. With no links this
// does nothing.
void TEasyAO::DeleteLastFieldLink() {
    if (FFieldLinks.empty())
        return;
    delete FFieldLinks.back().Expr;
    FFieldLinks.pop_back();
    FFieldCount = int32_t(FFieldLinks.size());
}

// Native identifies the calling method in the error, since several of them share one message text.
TETblFieldLink& TEasyAO::CheckedLink(int32_t FieldNo, int Native) {
    if (FieldNo < 0 || FieldNo >= FFieldCount)
        throw ETblException(Native, nullptr, {FTableName, FieldNo});
    return FFieldLinks[size_t(FieldNo)];
}

int32_t TEasyAO::ResultTableFieldNo(int32_t Column) const {
    // A projected result shows the order's links; each reads its own table field.
    const bool projected = FResultDataset && FResultDataset->Projection();
    // With the order {4, 2}, column 1 is link 2, and if that link reads field 5 of the result
    // table the answer is 5. A column outside the order, or a link that reads from elsewhere,
    // falls back to the column number itself.
    if (projected && Column >= 0 && Column < FResultFieldsOrder.ItemCount) {
        const TETblFieldLink& link = FFieldLinks[size_t(FResultFieldsOrder.Items[size_t(Column)])];
        if (link.Dataset == FResultDataset.get())
            return link.FieldNo;
    }
    return Column;
}

// ---- settings ----

void TEasyAO::SetFilter(TETblExpression* FilterExpr) {
    // Frees any earlier filter; null removes it. The new one is bound to this operator only when
    // RunInputs starts.
    FFilterExpr.reset(FilterExpr);
}

void TEasyAO::SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) {
    FFirstRowNo = FirstRowNo;
    FTopRowCount = TopRowCount;
}

void TEasyAO::SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                       const std::string& CaseInsensitiveFields) {
    // An empty IndexFieldNames means no sort, and InternalSetIndex then returns at once.
    FIndexFieldNames = IndexFieldNames;
    FDescFields = DescFields;
    FCaseInsensitiveFields = CaseInsensitiveFields;
}

void TEasyAO::SetResultTable(bool InMemory, const std::string& TableName, const std::string& DatabaseFileName) {
    FResultInMemory = InMemory;
    FResultTableName = TableName;
    FResultDatabaseFileName = DatabaseFileName;
}

// ---- the cursor ----

int32_t TEasyAO::InternalRecordCount() {
    // GetRecordCount comes here only before materialisation, so on that path this base version
    // answers 0.
    return FIsMaterialized && FResultDataset ? FResultDataset->RecordCount() : 0;
}

// The base InternalEof returns false, so a subclass read before materialisation has to override it
// or a loop over its rows would not end.
void TEasyAO::First() {
    if (FIsMaterialized)
        FResultDataset->First();
    else
        InternalFirst();
}

void TEasyAO::Next() {
    if (FIsMaterialized)
        FResultDataset->Next();
    else
        InternalNext();
}

bool TEasyAO::GetEof() {
    return FIsMaterialized ? FResultDataset->Eof() : InternalEof();
}

int32_t TEasyAO::GetRecordCount() {
    return FIsMaterialized ? FResultDataset->RecordCount() : InternalRecordCount();
}

// ---- execution ----

void TEasyAO::Execute(bool IsRootAO) {
    // The order is fixed: the rows come from the inputs, and the index needs an open result table.
    // A leaf counts as materialised already and goes straight from its inputs to the index.
    RunInputs(IsRootAO);
    if (!FIsMaterialized)
        Materialize();
    InternalSetIndex();
}

void TEasyAO::ExecuteStreamed() {
    // Nothing is stored here, so no sort index is made either; the rows come in the order of the
    // operator's own cursor.
    if (!FIsMaterialized) {
        RunInputs(false);
        return;
    }
    Execute(false);
    // Execute leaves the view frozen, and the caller is about to read through it.
    FResultDataset->UnfreezeVisibleRecords(true);
}

bool TEasyAO::StreamedRowPasses() {
    return FIsMaterialized || !FFilterExpr || FFilterExpr->Holds(kNativeOperatorFilterNotBoolean);
}

void TEasyAO::RunInputs(bool IsRootAO) {
    FIsRootAO = IsRootAO;
    // The filter finds its columns through this operator, so it is bound before anything evaluates
    // it.
    if (FFilterExpr)
        FFilterExpr->AssignAO(this);
    if (FLeftAO)
        FLeftAO->Execute(false);
    if (FRightAO)
        FRightAO->Execute(false);
    FResultDataset->FreezeVisibleRecords();
    // For a leaf that is itself the root, neither filter nor window is handed over here.
    if (FIsAOTable && !FIsRootAO) {
        // The leaf's own view applies them: the filter per record, the window after DISTINCT.
        TDatasetAccess(*FResultDataset).SetSQLFilter(FFilterExpr.get());
        TDatasetAccess(*FResultDataset).SetSQLTopRowCount(FFirstRowNo, FTopRowCount);
    }
    // The children have run, but their views are still frozen while the subclass prepares. They
    // are released just afterwards, before this operator reads their rows.
    PrepareExecute();
    for (TEasyAO* child : {FLeftAO, FRightAO})
        if (child && child->FResultDataset)
            child->FResultDataset->UnfreezeVisibleRecords(true);
}

// ---- columns ----

int32_t TEasyAO::FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                             TaaIntArray* FieldNumbers, bool UnhideChildrenOnly) {
    // Only a leaf rejects a foreign qualifier at once. Other operators pass it down, because the
    // table may sit further below.
    if (FIsAOTable && !TableName.empty() && !NamesTable(TableName, FTableName, FTableAlias))
        return 0;
    // With UnhideChildrenOnly the children still unhide their columns, since they are asked with
    // that flag off; only the links at this level stay as they are.
    const bool unhide = Unhide && !UnhideChildrenOnly;
    int32_t count = 0;
    const auto take = [&](int32_t i, bool unhideLink) {
        ++count;
        if (FieldNumbers)
            FieldNumbers->Append(i);
        if (unhideLink)
            FFieldLinks[size_t(i)].IsHidden = false;
    };
    // One list serves both children and is emptied for each question, so one child's answers must
    // be used before the other child is asked.
    TaaIntArray answers = LinkNumbers();
    const auto askChild = [&](TEasyAO* child, const std::string& name) {
        answers.SetSize(0);
        return child ? child->FieldExists(name, TableName, Unhide, &answers, false) : 0;
    };
    // A link belongs to an answer when it passes the child's column straight through. If the child
    // answered {0, 3}, a link to that child with FieldNo 3 matches and one with FieldNo 2 does
    // not.
    const auto fromChild = [&](const TETblFieldLink& link, TEasyAO* child) {
        return child && link.AO == child && !link.IsExpression && answers.IsValueExists(link.FieldNo);
    };

    // The left input's columns are taken before the right input is asked, which gives the
    // left-to-right column order of a star. A leaf takes all its links. A grouping doesn't unhide
    // in this first loop.
    if (FieldName == "*") {
        askChild(FLeftAO, FieldName);
        for (int32_t i = 0; i < FFieldCount; ++i) {
            const TETblFieldLink& link = FFieldLinks[size_t(i)];
            if (FIsAOTable || (TableName == FTableName && link.IsExpression) || fromChild(link, FLeftAO))
                take(i, unhide && !FIsAOGroupBy);
        }
        if (askChild(FRightAO, FieldName) > 0)
            for (int32_t i = 0; i < FFieldCount; ++i)
                if (fromChild(FFieldLinks[size_t(i)], FRightAO))
                    take(i, unhide);
        return count;
    }

    // Every link that shows a child's answer is one of ours; the count is the children's.
    for (TEasyAO* child : {FLeftAO, FRightAO}) {
        const int32_t answered = askChild(child, FieldName);
        count += answered;
        for (int32_t i = 0; answered > 0 && i < FFieldCount; ++i)
            if (fromChild(FFieldLinks[size_t(i)], child)) {
                if (FieldNumbers)
                    FieldNumbers->Append(i);
                if (unhide)
                    FFieldLinks[size_t(i)].IsHidden = false;
            }
    }
    // The operator's own names come last, and only the first match counts. Both the inner name and
    // the display name are compared, so an alias given by the select list can be found too.
    for (int32_t i = 0; i < FFieldCount; ++i) {
        TETblFieldLink& link = FFieldLinks[size_t(i)];
        if (!SameTextAscii(link.FieldName, FieldName) && !SameTextAscii(link.DisplayName, FieldName))
            continue;
        if (!NamesTable(TableName, FTableName, FTableAlias))
            continue;
        // With a list, a link already in it is neither added nor counted again. Without one there
        // is nothing to check against, so a link that a child already answered for counts once
        // more.
        if (!FieldNumbers) {
            ++count;
        } else if (!FieldNumbers->IsValueExists(i)) {
            FieldNumbers->Append(i);
            ++count;
        }
        if (unhide)
            link.IsHidden = false;
        break;
    }
    return count;
}

std::string TEasyAO::GetFieldName(int32_t FieldNo, bool bOriginal) {
    const TETblFieldLink& link = CheckedLink(FieldNo, kNativeNameOutOfRange);
    // A dataset link takes its name from the table whatever bOriginal says. The link's stored name
    // stands in while the table is closed or the number is out of its range.
    if (link.Dataset) {
        const TTableAccess table(*link.Dataset);
        if (table.Open() && link.FieldNo >= 0 && link.FieldNo < table.FieldCount())
            return std::string(table.FieldName(link.FieldNo));
        return link.FieldName;
    }
    // Follows the column down the tree until a dataset names it. Computed links have AO set to
    // this operator, so the second test stops endless recursion.
    if (bOriginal && link.AO && link.AO != this)
        return link.AO->GetFieldName(link.FieldNo, true);
    return link.FieldName;
}

void TEasyAO::GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) {
    const TETblFieldLink& link = CheckedLink(FieldNo, kNativeValueFieldNoInvalid);
    Value.Clear();
    if (!link.Dataset && !link.AO)
        throw ETblException(kNativeFieldLinkInvalid, nullptr, {FTableName, FieldNo});
    if (link.IsHidden && !AccessToHidden)
        throw ETblException(kNativeHiddenFieldRead, nullptr, {FTableName, FieldNo});
    // Has to come before the AO branch: a computed link's AO is this operator, and reading through
    // it would call this method again without end.
    if (link.IsExpression) {
        TETblDataValue computed = link.Expr->GetDataValue(nullptr);
        if (bCopy && computed.IsDataLinked())
            Value = TETblDataValue(computed); // a copy owns its bytes
        else
            Value = std::move(computed);
        return;
    }
    if (link.Dataset) {
        TDatasetAccess(*link.Dataset).GetFieldValue(Value, link.FieldNo, bCopy);
        return;
    }
    // While a side is flagged as NULL its child is not read at all, whatever row that child's
    // cursor stands on.
    const bool nullSide = (FLeftAONull && link.AO == FLeftAO) || (FRightAONull && link.AO == FRightAO);
    if (nullSide)
        SetNullValue(Value, link.FieldType); // typed, so that LIKE and the like take it as their column's NULL
    else
        link.AO->GetFieldValue(Value, link.FieldNo, bCopy, AccessToHidden);
}

TFieldType TEasyAO::GetFieldType(int32_t FieldNo) {
    return CheckedLink(FieldNo, kNativeTypeFieldNoInvalid).FieldType;
}

int32_t TEasyAO::GetFieldSize(int32_t FieldNo) {
    return CheckedLink(FieldNo, kNativeSizeFieldNoInvalid).FieldSize;
}

void TEasyAO::GetDbInfo(std::string& SessionName, std::string& DatabaseName) {
    TEasyAO* ao = this;
    // Goes left where there is a left child and never turns back. An operator that is no leaf and
    // has no children ends the walk in the exception below.
    while (ao && !ao->FIsAOTable)
        ao = ao->FLeftAO ? ao->FLeftAO : ao->FRightAO;
    if (!ao || !ao->FResultDataset)
        throw Exception("Internal Error: GetDbInfo: can't find TEasyTable in AOTree");
    SessionName = ao->FResultDataset->SessionName();
    DatabaseName = ao->FResultDataset->DatabaseName();
}

void TEasyAO::MakeFieldNamesUnique() {
    // Three passes that build on each other: base names first, then names for columns that have
    // none, and only then the suffixes, so that generated names are checked for clashes as well.
    for (int32_t i = 0; i < FFieldCount; ++i)
        FFieldLinks[size_t(i)].FieldName = GetFieldName(i, true);
    for (TETblFieldLink& link : FFieldLinks)
        if (link.FieldName.empty())
            link.FieldName = UnnamedColumnName();
    const auto taken = [&](int32_t before, const std::string& name) {
        for (int32_t k = 0; k < before; ++k)
            if (SameTextAscii(FFieldLinks[size_t(k)].FieldName, name))
                return true;
        return false;
    };
    // The suffix grows on the candidate: a third A next to A and A_1 becomes A_12.
    for (int32_t j = 1; j < FFieldCount; ++j) {
        // Only earlier columns are compared, so the first holder keeps its name. A, A, A_1 becomes
        // A, A_1, A_1_1: the second A takes A_1, and the real A_1 has to give way.
        std::string candidate = FFieldLinks[size_t(j)].FieldName;
        for (int attempt = 1; taken(j, candidate); ++attempt)
            candidate += attempt == 1 ? "_1" : std::to_string(attempt);
        FFieldLinks[size_t(j)].FieldName = candidate;
    }
}

// ---- the select list ----

void TEasyAO::SetResultFields(std::span<TETblSelectListItem> SelectList, bool Distinct) {
    // No select list means every column, unhidden and in star order.
    if (SelectList.empty())
        FieldExists("*", "", true, &FResultFieldsOrder, false);
    for (TETblSelectListItem& item : SelectList) {
        if (item.IsExpression) {
            const int32_t n = AddFieldLink({});
            // Clearing the item's pointer leaves a single owner, the link, which the destructor
            // frees.
            FFieldLinks[size_t(n)].Expr = std::exchange(item.ValueExpr, nullptr); // owned by the link now
            TETblExpression& expr = *FFieldLinks[size_t(n)].Expr;
            // Binding comes first because the type and size may depend on columns looked up in
            // this operator.
            expr.AssignAO(this);
            std::string name = item.Pseudonym;
            if (name.empty())
                MakeRandomName("Expr", name);
            const TFieldType type = expr.GetDataType(this);
            const int32_t size = expr.GetDataSize(this);
            TETblFieldLink& link = FFieldLinks[size_t(n)];
            link.FieldName = link.DisplayName = name;
            link.FieldType = type;
            link.FieldSize = size;
            link.AO = this;
            link.IsHidden = false;
            link.IsExpression = true;
            link.IsAggregate = expr.IsAggregated();
            FExpressionsExists = true;
            FResultFieldsOrder.Append(n);
            continue;
        }
        const std::string name = item.AllFields ? "*" : item.FieldName;
        // The length before the lookup shows afterwards what this item added.
        const int32_t before = FResultFieldsOrder.ItemCount;
        const int32_t found = FieldExists(name, item.TableName, true, &FResultFieldsOrder, false);
        if (found == 0)
            throw ETblException(kNativeSelectFieldNotFound, nullptr, {name});
        // If the order held 3 links and the name matched in both inputs, it now holds 5 and is cut
        // back to 4.
        if (found > 1 && name != "*" && FResultFieldsOrder.ItemCount > before + 1)
            FResultFieldsOrder.SetSize(before + 1); // ambiguous: the first match (the left input) wins
        // Nothing was added, so the last link belongs to an earlier item and must not be renamed.
        if (FResultFieldsOrder.ItemCount == before)
            continue;
        TETblFieldLink& last = FFieldLinks[size_t(FResultFieldsOrder.Items[size_t(FResultFieldsOrder.ItemCount - 1)])];
        if (!item.Pseudonym.empty())
            last.DisplayName = item.Pseudonym;
        else if (name != "*")
            last.DisplayName = item.FieldName;
    }
    for (int32_t p = 0; p < FResultFieldsOrder.ItemCount; ++p) {
        TETblFieldLink& link = FFieldLinks[size_t(FResultFieldsOrder.Items[size_t(p)])];
        // Builds a list such as "A;B" from the inner names, not the display names, which an alias
        // may have changed.
        if (Distinct)
            FDistinctFields += (FDistinctFields.empty() ? "" : ";") + link.FieldName;
        if (link.DisplayName.empty())
            link.DisplayName = link.FieldName;
    }
    TDatasetAccess(*FResultDataset).SetDistinct(FDistinctFields);
}

// ---- sort ----

// The sort asks for the ascending order of a base table's sequence field alone: its values
// are the record ids, unique, so the record-id index orders the rows exactly so. (A
// temporary table numbers its own rows; its copied columns are not its sequence.)
bool TEasyAO::OrdersByRecordId(const TEasyTable& Ds, const TTableAccess& Table) const {
    // InternalSetIndex has already returned for an empty sort list, so an empty sequence name
    // cannot match here.
    return !Ds.IsTemporaryTable() && FDescFields.empty() && FCaseInsensitiveFields.empty() &&
           SameTextAscii(FIndexFieldNames, Table.SequenceName());
}

void TEasyAO::InternalSetIndex() {
    if (FIndexFieldNames.empty())
        return;
    if (!FResultDataset)
        throw ETblException(kNativeNoResultDataset);
    TEasyTable& ds = *FResultDataset;
    // An index already chosen is kept, which also makes a repeated call harmless.
    if (!ds.IndexName().empty())
        return;
    ds.RefreshIndexDefs();
    // The definitions are copied in their own order, so the position found below is also the
    // position in IndexDefs.
    std::vector<TIndexDefFields> defs;
    for (int32_t i = 0; i < ds.IndexDefs().Count(); ++i) {
        const TIndexDef& d = ds.IndexDefs()[i];
        defs.push_back({d.Fields, d.DescFields, d.CaseInsFields});
    }
    const int found = FindIndexDefByFields(defs, FIndexFieldNames, FDescFields, FCaseInsensitiveFields);
    if (found >= 0) {
        ds.SetIndexName(ds.IndexDefs()[found].Name);
        return;
    }
    const TTableAccess table(ds);
    if (!table.Open())
        throw ETblException(kNativeNoResultDataset);
    // FTemporaryIndexName stays empty on this path, so there is no index to remove later.
    if (OrdersByRecordId(ds, table))
        return; // the record-id index, current already, is that order
    // Never saved with the table: "$" indexes live in memory only.
    FTemporaryIndexName = table.CreateTemporaryIndex(FIndexFieldNames, FDescFields, FCaseInsensitiveFields);
    ds.SetIndexName(FTemporaryIndexName);
}

void TEasyAO::DropTemporaryObjects() noexcept {
    if (!FResultDataset)
        return;
    TEasyTable& ds = *FResultDataset;
    try {
        // A temporary table goes as a whole. On a base table shared with other datasets
        // the sort index goes only while it is the table's last: removing an earlier one
        // would renumber the indexes the other datasets are on.
        const TTableAccess table(ds);
        // With four indexes, ours is deleted at position 3 and left in place at position 2. The
        // index at position 0 is never removed here.
        if (!FTemporaryIndexName.empty() && !ds.IsTemporaryTable() && table.Open() && ds.Active()) {
            const int32_t n = table.IndexNo(FTemporaryIndexName);
            if (n > 0 && n == int32_t(table.Indexes().size()) - 1) {
                ds.FreezeVisibleRecords(); // the dataset goes: no view to rebuild
                // The dataset has to leave the index before the index is deleted.
                ds.SetIndexName("");
                table.DeleteTemporaryIndex(FTemporaryIndexName);
            }
        }
    } catch (...) { // an index that cannot go now goes with the table's manager
    }
    FTemporaryIndexName.clear();
    // A separate try block, so that a failure with the index doesn't keep the temporary table from
    // being removed.
    try {
        ds.DeleteTemporaryTable();
    } catch (...) { // a destructor never raises
    }
}

} // namespace zam
