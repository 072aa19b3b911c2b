// The node of an SQL expression tree: a search condition or a value expression is a tree
// of nodes, each computing its value from its children's. A node keeps the value of its
// last evaluation in Data and hands it out by reference: the reference stays valid until
// the node is evaluated again or destroyed, and nobody but the node frees it.
//
// A tree is built once (by the parser, or by hand) and evaluated once per record, row or
// group: with a dataset, field nodes read that dataset's current record; without one,
// they read the operator they were bound to with AssignAO.
#pragma once

#include "engine/dataset/values/DataValue.h"
#include "engine/dataset/values/SqlEnums.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zam {

class TEasyAO;
class TEasyDataset;
struct TETblSelectListItem;
class TETblExprNode;

using TETblExprNodePtr = std::unique_ptr<TETblExprNode>;

class TETblExprNode {
public:
    // The operator, then the operands in source order (a null operand is kept as one).
    TETblExprNode() = default;
    explicit TETblExprNode(TETblDataOperator Op) : Operator(Op) {}
    TETblExprNode(TETblDataOperator Op, TETblExprNodePtr Node);
    TETblExprNode(TETblDataOperator Op, TETblExprNodePtr Node1, TETblExprNodePtr Node2);
    TETblExprNode(TETblDataOperator Op, TETblExprNodePtr Node1, TETblExprNodePtr Node2, TETblExprNodePtr Node3);
    virtual ~TETblExprNode() = default;
    TETblExprNode(const TETblExprNode&) = delete;
    TETblExprNode& operator=(const TETblExprNode&) = delete;

    // Appends an operand (IN lists, AND chains, additive and concatenation chains).
    TETblExprNode& Add(TETblExprNodePtr Node);

    std::vector<TETblExprNodePtr> Children; // owned
    TETblDataOperator Operator = doUNDEFINED;
    TETblDataValue Data; // the constant, or the last evaluation's value
    char TestIndentString = ' ';

    // Whether every field the sub-tree reads can be read from AO.
    virtual bool CanBeAssigned(TEasyAO* AO);
    // The sub-tree as filter text, for messages about conditions no operator takes.
    virtual std::string GetFilter(TEasyAO* AO);
    virtual bool IsJoinCondition(TEasyAO* AO1, TEasyAO* AO2);
    virtual void ReplacePseudonyms(std::span<const TETblSelectListItem> Items);
    virtual void AssignAO(TEasyAO* AO);
    // The node's value for DataSet's current record (nullptr: read through the bound
    // operator). The reference is to Data.
    virtual const TETblDataValue& GetDataValue(TEasyDataset* DataSet) = 0;
    virtual void Init();
    virtual void Accumulate();
    // The display width of a text result; 0 for other types.
    virtual int32_t GetDataSize();
    // The result's type without evaluating; the common type of the operands by default.
    virtual TFieldType GetDataType();
    virtual bool isAggregated();
    virtual bool isConstant();
    // A dump of the sub-tree, one node a line.
    virtual std::string TestTree(int Indent);
    virtual std::string ClassName() const = 0;

protected:
    // The operand's value (a null operand reads as an untyped NULL).
    const TETblDataValue& ValueOf(size_t Child, TEasyDataset* DataSet);
    std::string Indentation(int Indent) const { return std::string(size_t(Indent) * 2, TestIndentString); }
    std::string ChildTrees(int Indent);
    // The width of one operand in a text built from the operands.
    static int32_t OperandWidth(TETblExprNode& Child);
    int32_t SumOfOperandWidths();
    // The type of a text joined from the operands (Type, their common type): a memo when an
    // operand is one, whose text has no width a text column could hold.
    TFieldType JoinedTextType(TFieldType Type);
};

// Thrown for an operator a node does not compute.
[[noreturn]] void RaiseUnknownOperator();

} // namespace zam
