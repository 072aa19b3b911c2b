// One SELECT block, parsed:
//   SELECT [ALL | DISTINCT] [TOP n [, m]] select-list [INTO [MEMORY] [database .] table]
//   FROM table-reference {, table-reference} [WHERE condition] [GROUP BY column {, column}]
//   [HAVING condition] [ORDER BY sort-item {, sort-item}]
// Parsing stops after the last clause present and leaves the lexer on the next token, so a
// query expression can go on with UNION and its kin.
#pragma once

#include "engine/sql/ExpressionAO.h"
#include "engine/sql/SQLCommand.h"

#include <memory>
#include <vector>

namespace zam {

class TEasySQLSelect : public TEasySQLCursorCommand {
public:
    explicit TEasySQLSelect(TEasyLexer& Lexer);
    ~TEasySQLSelect() override;

    void Parse() override;
    // The operator tree of this block; Query gives the defaults for database, session and
    // memory. The caller owns the tree.
    std::unique_ptr<TEasyAO> BuildAOTree(TDataSet* Query) override;

    int32_t SelectListCount() const { return int32_t(SelectList.size()); }
    int32_t FromTablesCount() const { return int32_t(FromTables.size()); }
    int32_t OrderBySpecsCount() const { return int32_t(OrderBySpecs.size()); }

    bool Distinct = false;
    int32_t TopRowCount = -1, FirstRowNo = -1; // -1: no TOP / no first row
    bool AllFields = false;                    // the select list is "*"
    // Computed items own their ValueExpr until the plan binds them; the plan then takes them
    // over and clears the pointer here.
    std::vector<TETblSelectListItem> SelectList;
    std::vector<std::unique_ptr<TETblTableReference>> FromTables;
    std::unique_ptr<TETblExpression> SearchCondition; // WHERE
    std::unique_ptr<TETblFields> GroupByFields;
    std::unique_ptr<TETblExpression> HavingCondition;
    std::vector<TETblSortSpecification> OrderBySpecs;

private:
    // ---- the plan ----
    std::unique_ptr<TEasyAO> BuildTableLeaf(const TETblTableReference& Ref);
    std::unique_ptr<TEasyAO> BuildTableReference(TETblTableReference& Ref);
    std::unique_ptr<TEasyAO> BuildJoinedTable(TETblTableReference& Node);
    // The FROM list as a left-deep chain of joins, keyed by WHERE equalities where found.
    std::unique_ptr<TEasyAO> BuildFromList();
    bool NeedsGrouping() const;
    bool HasComputedItems() const;
    bool SelectsAColumnTwice() const;
    // Whether a descending sort item names the record-id column of the table leaf.
    bool SortsDownByRecordId(TEasyAO& Leaf) const;
    void FreeSelectExpressions();
    // Raises the error of a sub-query that stands in a computed select-list item.
    void CheckComputedItems() const;
    // The plain column item a sort item names by its alias; null when none.
    const TETblSelectListItem* AliasedColumn(const TETblSortSpecification& SortItem) const;
    void ApplyOrderBy(TEasyAO& Root);

    // ---- the syntax ----
    void ParseTop();
    void ParseSelectList();
    void ParseSelectItem();
    void ParseInto();
    void ParseFrom();
    void ParseGroupBy();
    void ParseOrderBy();
    void ParseSortItem();
    // Gives a condition the select list, so that it may name the list's aliases.
    std::unique_ptr<TETblExpression> WithPseudonyms(std::unique_ptr<TETblExpression> Condition);
    // Fills Node (or a new FROM entry when Node is null); False when no reference starts here.
    bool ParseTableReference(TETblTableReference* Node);
    void ParseTableName(TETblTableReference& Node);
    void ParseJoins(TETblTableReference& Node);
    // The words before JOIN: the join type and NATURAL. False when none and no JOIN follows.
    bool ParseJoinType(TETblJoinType& JoinType, bool& IsNatural);
    void ParseJoinSpecification(TETblTableReference& Node, std::unique_ptr<TETblTableReference> Right,
                                TETblJoinType JoinType, bool IsNatural);
    // Moves on past a join word; the next token must be a keyword, else NativeErrorCode.
    void NextKeyword(int NativeErrorCode);
};

} // namespace zam
