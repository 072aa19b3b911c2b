// The set functions COUNT(*), COUNT, SUM, AVG, MIN and MAX, each optionally DISTINCT, as
// expression nodes. The grouping operator drives them once per group: Init before its
// first row, Accumulate for every row (the argument reads the row through the operator it
// was bound to), GetDataValue when the group's result row is written. Since every node
// passes Init and Accumulate on to its children, an aggregate may sit anywhere inside a
// larger expression (SUM(x) + 1) and is reached through the expression's root.
//
// NULL arguments are skipped; over no values COUNT is 0 and the others are NULL. DISTINCT
// (COUNT, SUM, AVG) remembers the values seen in the current group in an in-memory engine
// table indexed on the value: one key search per row, one insert per new value, and no
// list of values in the process.
#pragma once

#include "engine/sql/ExpressionNode.h"

#include <memory>
#include <vector>

namespace zam {

class TEasyTable;
class TDistinctValues;

// What an aggregate has gathered for one group. A grouping that meets its groups in any
// order keeps one per group and swaps it into the node while that group's rows come.
struct TAggregateState {
    int32_t count = 0;
    TETblDataValue data, avgSum;
    std::unique_ptr<TDistinctValues> distinct;

    TAggregateState();
    ~TAggregateState();
    TAggregateState(TAggregateState&&) noexcept;
    TAggregateState& operator=(TAggregateState&&) noexcept;
};

// The values one group has seen: an in-memory table "TEMP_TABLE_<n>" with the one field
// "Expr" and the index "Index" over it. The table is deleted with the object.
class TDistinctValues {
public:
    TDistinctValues(TFieldType Type, int32_t Size);
    ~TDistinctValues();
    TDistinctValues(const TDistinctValues&) = delete;
    TDistinctValues& operator=(const TDistinctValues&) = delete;

    // Whether Value is not in the table yet.
    bool IsNew(const TETblDataValue& Value);
    void Add(const TETblDataValue& Value);

private:
    // The value in the type of the field "Expr".
    TETblDataValue Stored(const TETblDataValue& Value) const;
    void Release() noexcept;

    std::unique_ptr<TEasyTable> FTable;
    TFieldType FType;
};

// doCOUNTALL has no child; doCOUNT, doSUM, doAVG, doMIN and doMAX have the argument as
// their only child.
class TETblExprNodeAggregated : public TETblExprNode {
public:
    // COUNT(*).
    explicit TETblExprNodeAggregated(TETblDataOperator Op);
    TETblExprNodeAggregated(TETblDataOperator Op, bool Distinct, TETblExprNodePtr Node);
    ~TETblExprNodeAggregated() override;

    // Only a grouping computes aggregates: a condition over one (HAVING) is placed there
    // and nowhere below, where it would be evaluated per row.
    bool CanBeAssigned(TEasyAO* AO) override;
    // Starts a group. DISTINCT without an argument raises native 76.
    void Init() override;
    // Adds the current row. SUM and AVG over a non-numeric value raise native 2109.
    void Accumulate() override;
    // The group's result; DataSet is not used.
    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    // SUM: ftFloat or ftCurrency after its argument, else ftLargeint; AVG, MIN, MAX: the
    // argument's type; COUNT: ftInteger.
    TFieldType GetDataType() override;
    bool isAggregated() override { return true; }
    std::string TestTree(int Indent) override;
    std::string ClassName() const override { return "TETblExprNodeAggregated"; }
    // Exchanges what the node has gathered with State.
    void SwapState(TAggregateState& State) noexcept;

    int32_t count = 0; // rows counted (COUNT) or values summed (AVG) in this group
    bool distinct = false;
    TETblDataValue AvgSum; // AVG's running sum

private:
    TETblExprNode* Argument() const { return Children.empty() ? nullptr : Children[0].get(); }
    // The value is skipped: NULL, or (DISTINCT) seen before in this group; otherwise a
    // DISTINCT value is remembered.
    bool Skip(const TETblDataValue& Value);
    // SUM and AVG: Value must be numeric (native 2109 with FunctionName).
    static void CheckNumeric(const TETblDataValue& Value, const char* FunctionName);
    void KeepExtreme(const TETblDataValue& Value, TETblCompareResult Wanted);

    std::unique_ptr<TDistinctValues> FTempTable; // without DISTINCT none
};

// The aggregate nodes of a tree (not those of its sub-queries), appended in tree order.
void CollectAggregates(TETblExprNode* Node, std::vector<TETblExprNodeAggregated*>& Found);

} // namespace zam
