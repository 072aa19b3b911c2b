// An SQL expression: a search condition or a value expression, held as a tree of nodes
// that the expression owns. The parser fills the root (SetRootNode); a condition split
// into parts makes an expression of each part (the constructor taking a root).
//
// A dataset can apply a search condition as its SQL filter: the expression is the
// dataset's TSQLFilterExpression, evaluated for each record the view considers. Its field
// nodes must be bound first, to the operator that reads the table or, for a dataset that
// filters itself, through TSQLFilter (SQLFilter.h).
//
// The trees a parser builds, by form (operands in source order; Add appends one more):
//   literal                TETblExprNodeConst(value); NULL in a condition or CAST: the
//                          default constructor (untyped); NULL as a value: the default
//                          constructor, then Data.Retype(ftInteger)
//   column, t.column       TETblExprNodeField(name, table or "")
//   a = b, <>, <, >, <=, >= TETblExprNodeComparison(doEQ .. doLE, a, b)
//   NOT x, x IS FALSE      TETblExprNodeBoolean(doNOT, x); x IS TRUE is x itself
//   a AND b AND c          TETblExprNodeBoolean(doAND) with every operand added
//   a OR b                 TETblExprNodeBoolean(doOR, a, b), nested to the left
//   v [NOT] IN (i1, i2)    TETblExprNodeBoolean(doIN or doNOTIN, v), then each item added
//   v [NOT] BETWEEN l AND h TETblExprNodeBoolean(doBETWEEN or doNOTBETWEEN, v, l, h)
//   v [NOT] LIKE p         TETblExprNodeBoolean(doLIKE or doNOTLIKE, v, p)
//   x IS [NOT] NULL/UNKNOWN TETblExprNodeBoolean(doISNULL or doISNOTNULL, x)
//   ISNULL(x [, y])        TETblExprNodeIsNullFunction(doISNULLFUNCTION, x [, y])
//   CAST(x AS type)        TETblExprNodeCast(x, type)
//   arithmetic, numeric    TETblExprNodeArithmetic (FunctionsArithmetic.h)
//   ||, string functions   TETblExprNodeStringFunction (FunctionsString.h)
//   date functions         TETblExprNodeDateFunction; LASTAUTOINC TETblExprNodeSystem
//                          (FunctionsDate.h)
#pragma once

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/sql/ExpressionNode.h"

#include <memory>
#include <span>
#include <string>

namespace zam {

class TETblFields;

class TETblExpression : public TSQLFilterExpression {
public:
    TETblExpression() = default;
    explicit TETblExpression(TETblExprNodePtr RootNode) : FRootNode(std::move(RootNode)) {}
    TETblExpression(const TETblExpression&) = delete;
    TETblExpression& operator=(const TETblExpression&) = delete;

    TETblExprNode* RootNode() const { return FRootNode.get(); }
    void SetRootNode(TETblExprNodePtr RootNode) { FRootNode = std::move(RootNode); }
    TETblExprNodePtr ReleaseRootNode() { return std::move(FRootNode); }
    bool IsEmpty() const { return !FRootNode; }

    // Expressions are parsed by the parser's entries, not by this.
    void Parse();

    // The value for DataSet's current record (nullptr: the fields read through the bound
    // operator). The value is linked to the root's: valid until the next evaluation, never
    // freed by the caller. Native 1070 without a tree.
    TETblDataValue GetDataValue(TEasyDataset* DataSet);
    TETblDataValue GetDataValue(TEasyDataset& DataSet) override { return GetDataValue(&DataSet); }
    // Whether the condition is TRUE for the bound operator's current row (NULL and FALSE
    // are not); a value of another type than Boolean raises NativeOnOtherType with the
    // type's number.
    bool Holds(int NativeOnOtherType);
    // The bounds the condition puts on one integer field (ParserKeyRange.h).
    bool KeyRange(TEasyDataset& DataSet, TSQLKeyRange& Range) override;

    // The tree must exist for these.
    TFieldType GetDataType(TEasyAO* AO);
    void Accumulate();
    void AssignAO(TEasyAO* AO);
    std::string GetFilter(TEasyAO* AO);

    // 0 without a tree.
    int32_t GetDataSize(TEasyAO* AO);
    void Init();
    bool isConstant();
    bool IsAggregated();
    bool IsField() const;
    // The single field the expression is (native 1062 otherwise).
    void GetFieldInfo(std::string& TableName, std::string& FieldName) const;
    void ReplacePseudonyms(std::span<const TETblSelectListItem> Items);
    std::string TestTree();

    // ---- placing the parts of a condition on an operator tree (ExpressionPushDown.cpp) ----
    // A condition is taken apart at its top-level AND. Each conjunct moves into the filter
    // of the lowest operator of AO's tree that shows every column it reads (operands
    // before the operator that joins them, the left subtree before the right); nothing
    // moves below an outer join, which takes what it can itself. What no operator takes
    // stays here.
    void ApplyFilterParts(TEasyAO* AO);
    // The conjuncts AO can evaluate, taken out of the condition as one expression (their
    // AND when several); nullptr when there is none. An emptied condition has no tree.
    // With Except, a conjunct that reads any column Except shows stays.
    std::unique_ptr<TETblExpression> TakeAssignableParts(TEasyAO* AO, TEasyAO* Except = nullptr);
    // Moves every equality between a column of AO1 and a column of AO2 out of the
    // condition; the column written on the left goes to FieldList1, the other to
    // FieldList2. Returns how many equalities moved.
    int32_t ExtractJoinConditions(TEasyAO* AO1, TEasyAO* AO2, TETblFields& FieldList1, TETblFields& FieldList2);
    // Native 1069 with the text of what is left of the condition against AO (native 1052
    // when AO does not know one of its columns); nothing when the condition is empty.
    void CheckAllApplied(TEasyAO* AO);

private:
    TETblExprNode& Root() const;

    TETblExprNodePtr FRootNode;
};

} // namespace zam
