// The plan of a SELECT is fixed by its syntax: FROM gives table leaves and joins, join keys
// come from USING, NATURAL or equalities, WHERE conjuncts go down to the lowest operator that
// can evaluate them, computed items and grouping add one operator each, ORDER BY becomes a
// sort index on the root and TOP a window on the root.
#include "engine/dataset/DatasetAccess.h"
#include "engine/sql/SQLSelect.h"

#include "engine/dataset/EasyTable.h"
#include "engine/sql/EasyQuery.h"
#include "engine/sql/ExpressionSubQuery.h"
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/JoinBuilder.h"
#include "engine/sql/RelationalGrouping.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"
#include "platform/db/DataLinks.h"

namespace zam {

constexpr int kNativeOrderByColumnNotFound = 1051; // "Column '%s' from ORDER BY clause not found"
constexpr int kNativeIntoTableExists = 2117;      // "Cannot create table. Table '%s' already exists"

std::unique_ptr<TEasyAO> TEasySQLSelect::BuildTableLeaf(const TETblTableReference& Ref) {
    TEasyDataset& query = QueryDataset(ResultDataset);
    const std::string database = Ref.DatabaseName.empty() ? query.DatabaseName() : Ref.DatabaseName;
    auto leaf = std::make_unique<TEasyAOTable>(Ref.TableName, Ref.Pseudonym, database, query.DatabaseFileName(),
                                               query.SessionName(), Ref.InMemory || query.InMemory(), Ref.Password,
                                               true);
    if (auto* component = dynamic_cast<TEasyQuery*>(ResultDataset))
        component->KeepTableOpen(*leaf->ResultDataset());
    return leaf;
}

std::unique_ptr<TEasyAO> TEasySQLSelect::BuildTableReference(TETblTableReference& Ref) {
    return Ref.TableType == ettTable ? BuildTableLeaf(Ref) : BuildJoinedTable(Ref);
}

namespace {

// The name a reference's columns are qualified by: its alias when it has one, so that a
// table joined to itself under two aliases gives each side's USING keys their own input.
const std::string& QualifierOf(const TETblTableReference& Ref) {
    return Ref.Pseudonym.empty() ? Ref.TableName : Ref.Pseudonym;
}

} // namespace

std::unique_ptr<TEasyAO> TEasySQLSelect::BuildJoinedTable(TETblTableReference& Node) {
    std::unique_ptr<TEasyAO> left = BuildTableReference(*Node.LeftTable);
    std::unique_ptr<TEasyAO> right = BuildTableReference(*Node.RightTable);
    TJoinClause clause;
    clause.JoinType = Node.JoinType;
    clause.Natural = Node.NaturalJoin;
    if (Node.UsingFields)
        clause.UsingNames = *Node.UsingFields;
    clause.LeftTableName = QualifierOf(*Node.LeftTable);
    clause.RightTableName = QualifierOf(*Node.RightTable);
    clause.OnCondition = Node.SearchCondition.get();
    return zam::BuildJoinedTable(std::move(left), std::move(right), clause, SearchCondition.get());
}

std::unique_ptr<TEasyAO> TEasySQLSelect::BuildFromList() {
    std::unique_ptr<TEasyAO> tree = BuildTableReference(*FromTables[0]);
    for (size_t i = 1; i < FromTables.size(); ++i)
        tree = BuildListJoin(std::move(tree), BuildTableReference(*FromTables[i]), SearchCondition.get());
    return tree;
}

bool TEasySQLSelect::NeedsGrouping() const {
    if (GroupByFields->ItemCount > 0)
        return true;
    if (AllFields)
        return false;
    for (const TETblSelectListItem& item : SelectList)
        if (item.IsExpression && item.ValueExpr && item.ValueExpr->IsAggregated())
            return true;
    return false;
}

bool TEasySQLSelect::HasComputedItems() const {
    for (const TETblSelectListItem& item : SelectList)
        if (item.IsExpression && item.ValueExpr && !item.ValueExpr->IsField())
            return true;
    return false;
}

// The view of a stored table shows each of its columns once; a column selected twice is
// copied into a result table like a computed one.
bool TEasySQLSelect::SelectsAColumnTwice() const {
    for (size_t i = 0; i < SelectList.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (!SelectList[i].IsExpression && !SelectList[j].IsExpression && !SelectList[i].AllFields &&
                SameTextAscii(SelectList[i].FieldName, SelectList[j].FieldName))
                return true;
    return false;
}

// A stored table's indexes order the record id ascending, whatever they ask for it; a
// descending sort on it is made in a result table, where the id is a plain column.
bool TEasySQLSelect::SortsDownByRecordId(TEasyAO& Leaf) const {
    for (const TETblSortSpecification& sortItem : OrderBySpecs) {
        if (!sortItem.Descending)
            continue;
        TaaIntArray found(0, 16, 1024);
        const TETblSelectListItem* column = nullptr;
        if (Leaf.FieldExists(sortItem.ColumnName, sortItem.TableName, false, &found, false) == 0 &&
            (!(column = AliasedColumn(sortItem)) ||
             Leaf.FieldExists(column->FieldName, column->TableName, false, &found, false) == 0))
            continue; // ApplyOrderBy reports it
        if (Leaf.FieldLink(found.Items[0]).FieldType == ftAutoInc)
            return true;
    }
    return false;
}

namespace {

// A sub-query is evaluated with the dataset of the row it is asked for; a computed item is
// evaluated by its operator on the operator's own rows, where there is none. Asking each
// sub-query of the item for its value without a dataset raises its own error (55, 58, 59)
// before a result table is made for a column whose type only the rows would tell.
void RaiseOnSubQueries(TETblExprNode& Node) {
    if (dynamic_cast<TETblExprNodeSubQuery*>(&Node))
        Node.GetDataValue(nullptr);
    for (const TETblExprNodePtr& child : Node.Children)
        if (child)
            RaiseOnSubQueries(*child);
}

} // namespace

void TEasySQLSelect::CheckComputedItems() const {
    for (const TETblSelectListItem& item : SelectList)
        if (item.IsExpression && item.ValueExpr && item.ValueExpr->RootNode())
            RaiseOnSubQueries(*item.ValueExpr->RootNode());
}

// A column selected under several aliases has one link, which shows the last of them; an
// earlier alias is read back to its column.
const TETblSelectListItem* TEasySQLSelect::AliasedColumn(const TETblSortSpecification& SortItem) const {
    if (AllFields || !SortItem.TableName.empty())
        return nullptr;
    for (const TETblSelectListItem& item : SelectList)
        if (!item.IsExpression && !item.AllFields && SameTextAscii(item.Pseudonym, SortItem.ColumnName))
            return &item;
    return nullptr;
}

void TEasySQLSelect::FreeSelectExpressions() {
    for (TETblSelectListItem& item : SelectList) {
        delete item.ValueExpr;
        item.ValueExpr = nullptr;
    }
}

std::unique_ptr<TEasyAO> TEasySQLSelect::BuildAOTree(TDataSet* Query) {
    ResultDataset = Query;
    CheckComputedItems();
    const bool singleTable = FromTables.size() == 1 && FromTables[0]->TableType == ettTable;
    std::unique_ptr<TEasyAO> tree = singleTable ? BuildTableLeaf(*FromTables[0]) : BuildFromList();
    const bool grouping = NeedsGrouping();
    if (!grouping && singleTable && (HasComputedItems() || SelectsAColumnTwice() || SortsDownByRecordId(*tree)))
        tree = std::make_unique<TEasyAOTableExpr>(tree.release());
    const bool hasWhere = SearchCondition && !SearchCondition->IsEmpty();
    if (hasWhere)
        SearchCondition->ApplyFilterParts(tree.get());
    if (grouping) {
        try {
            tree = std::make_unique<TEasyAOGroupBy>(tree.release(), GroupByFields.get());
        } catch (...) {
            FreeSelectExpressions(); // the failed grouping has released its input
            throw;
        }
        if (HavingCondition && !HavingCondition->IsEmpty())
            HavingCondition->ApplyFilterParts(tree.get());
    }
    std::span<TETblSelectListItem> items = AllFields ? std::span<TETblSelectListItem>() : std::span(SelectList);
    tree->SetResultFields(items, Distinct);
    tree->CheckDuplicatedTablePseudonyms(nullptr);
    if (hasWhere) {
        SearchCondition->ApplyFilterParts(tree.get());
        SearchCondition->CheckAllApplied(tree.get());
    }
    if (HavingCondition)
        HavingCondition->CheckAllApplied(tree.get());
    ApplyOrderBy(*tree);
    if (TopRowCount >= 0)
        tree->SetTopRowCount(FirstRowNo, TopRowCount);
    return tree;
}

// Without grouping an ORDER BY column that is not selected is materialised all the same
// (unhidden) but not shown; a grouping offers only its output columns.
void TEasySQLSelect::ApplyOrderBy(TEasyAO& Root) {
    if (OrderBySpecs.empty())
        return;
    std::string sortFields, descFields;
    for (const TETblSortSpecification& sortItem : OrderBySpecs) {
        TaaIntArray found(0, 16, 1024);
        const bool withHidden = !Root.IsAOGroupBy();
        const TETblSelectListItem* column = nullptr;
        if (Root.FieldExists(sortItem.ColumnName, sortItem.TableName, withHidden, &found, false) == 0 &&
            (!(column = AliasedColumn(sortItem)) ||
             Root.FieldExists(column->FieldName, column->TableName, withHidden, &found, false) == 0))
            throw ETblException(kNativeOrderByColumnNotFound, nullptr, {sortItem.ColumnName});
        const std::string name = Root.GetFieldName(found.Items[0], false);
        sortFields += (sortFields.empty() ? "" : ";") + name;
        if (sortItem.Descending)
            descFields += (descFields.empty() ? "" : ";") + name;
    }
    Root.SetIndex(sortFields, descFields, "");
}

// ---- running a cursor command ----

void TEasySQLCursorCommand::ExecSQL(TDataSet* Query, bool IsRoot) {
    FQueryComponent = Query;
    RootAO = BuildAOTree(Query);
    TEasyDataset& query = QueryDataset(Query);
    if (!IntoMemory && !query.InMemory() && IntoDatabase.empty())
        IntoDatabase = query.DatabaseFileName();
    const bool leafRoot = RootAO->IsAOTable();
    if (!IntoTable.empty())
        CheckIntoTableIsNew(query);
    if (!leafRoot && !IntoTable.empty())
        RootAO->SetResultTable(IntoMemory || query.InMemory(), IntoTable, IntoDatabase);
    RootAO->Execute(IsRoot);
    if (IsRoot)
        if (auto* easyQuery = dynamic_cast<TEasyQuery*>(Query))
            easyQuery->SetResultReadOnly(!(easyQuery->RequestLive() && leafRoot));
    if (leafRoot && !IntoTable.empty())
        CopyLeafInto(query);
}

// SELECT ... INTO over a single table copies the rows that pass the leaf's filter into a
// new table by import; the TOP window is not applied on this path.
void TEasySQLCursorCommand::CopyLeafInto(TEasyDataset& Query) {
    TEasyTable& source = *RootAO->ResultDataset();
    TDataSource dataSource;
    dataSource.SetDataSet(&source);
    source.SetProjection();
    if (RootAO->FilterExpr())
        TDatasetAccess(source).SetSQLFilter(RootAO->FilterExpr());
    if (source.VisibleRecordsFreezed())
        source.UnfreezeVisibleRecords(true); // the plan deferred the leaf's view, and execution froze it
    TEasyTable target;
    LocateIntoTable(target, Query);
    std::string log;
    if (!target.ImportTable(&dataSource, nullptr, log))
        throw Exception(log);
}

// The table SELECT ... INTO writes: in the named database, else in the query's own; in
// memory when the statement or the query says so.
void TEasySQLCursorCommand::LocateIntoTable(TEasyTable& Target, TEasyDataset& Query) const {
    if (IntoDatabase.empty()) {
        LocateStatementTable(Target, &Query, IntoTable, IntoMemory);
        return;
    }
    Target.SetTableName(IntoTable);
    Target.SetDatabaseFileName(IntoDatabase);
    Target.SetSessionName(Query.SessionName());
    if (IntoMemory || Query.InMemory()) {
        Target.SetInMemory(true);
        Target.SetDatabaseName("MEMORY");
    }
}

// SELECT ... INTO makes a new table: one that is there already is never written over.
void TEasySQLCursorCommand::CheckIntoTableIsNew(TEasyDataset& Query) const {
    TEasyTable target;
    LocateIntoTable(target, Query);
    if (target.Exists())
        throw ETblException(kNativeIntoTableExists, nullptr, {IntoTable});
}

std::unique_ptr<TEasyAO> TEasySQLCursorCommand::BuildAOTree(TDataSet*) { return nullptr; }

TDataSet* TEasySQLCursorCommand::GetResultDataset() { return RootAO ? RootAO->ResultDataset() : nullptr; }

} // namespace zam
