/*
 * Supplies the behaviour an expression node has unless its class overrides it, mostly by walking
 * the children and passing over null operands. Commands such as AssignAO, Init and Accumulate go
 * on to each child, while yes-or-no questions stop at the first child that settles the answer. The
 * result type is folded from the operands' types, and the width of a text result from that type,
 * the operator and the operands' widths. Derived classes compute their values from their operands
 * through ValueOf.
 */
#include "engine/sql/ExpressionNode.h"

#include "engine/dataset/values/DataTypes.h"
#include "platform/SysUtils.h"

namespace zam {

TETblExprNode::TETblExprNode(TETblDataOperator Op, TETblExprNodePtr Node) : Operator(Op) {
    Children.push_back(std::move(Node));
}

TETblExprNode::TETblExprNode(TETblDataOperator Op, TETblExprNodePtr Node1, TETblExprNodePtr Node2)
    : Operator(Op) {
    // The operands are pushed one at a time because an initializer list would have to copy them,
    // which unique_ptr does not allow.
    Children.push_back(std::move(Node1));
    Children.push_back(std::move(Node2));
}

TETblExprNode::TETblExprNode(TETblDataOperator Op, TETblExprNodePtr Node1, TETblExprNodePtr Node2,
                             TETblExprNodePtr Node3)
    : Operator(Op) {
    Children.push_back(std::move(Node1));
    Children.push_back(std::move(Node2));
    Children.push_back(std::move(Node3));
}

TETblExprNode& TETblExprNode::Add(TETblExprNodePtr Node) {
    Children.push_back(std::move(Node));
    return *this;
}

bool TETblExprNode::CanBeAssigned(TEasyAO* AO) {
    for (const TETblExprNodePtr& child : Children)
        if (child && !child->CanBeAssigned(AO))
            return false;
    // A node without children reads no field by this default, so a constant fits any operator and
    // does not keep the condition around it from moving.
    return true;
}

std::string TETblExprNode::GetFilter(TEasyAO* AO) {
    std::string text;
    for (const TETblExprNodePtr& child : Children)
        if (child)
            text.append(" ").append(child->GetFilter(AO));
    return text;
}

bool TETblExprNode::IsJoinCondition(TEasyAO*, TEasyAO*) {
    return false;
}

void TETblExprNode::ReplacePseudonyms(std::span<const TETblSelectListItem> Items) {
    for (const TETblExprNodePtr& child : Children)
        if (child)
            child->ReplacePseudonyms(Items);
}

void TETblExprNode::AssignAO(TEasyAO* AO) {
    for (const TETblExprNodePtr& child : Children)
        if (child)
            child->AssignAO(AO);
}

void TETblExprNode::Init() {
    for (const TETblExprNodePtr& child : Children)
        if (child)
            child->Init();
}

void TETblExprNode::Accumulate() {
    for (const TETblExprNodePtr& child : Children)
        if (child)
            child->Accumulate();
}

TFieldType TETblExprNode::GetDataType() {
    TFieldType type = ftUnknown;
    bool first = true;
    for (const TETblExprNodePtr& child : Children) {
        const TFieldType childType = child ? child->GetDataType() : ftUnknown;
        // The first type is taken as it is, so that the ftUnknown the loop starts with does not
        // take part in the common type. A null operand does take part, as ftUnknown.
        type = first ? childType : GetCommonDataType(type, childType);
        first = false;
    }
    return type;
}

int32_t TETblExprNode::OperandWidth(TETblExprNode& Child) {
    switch (Child.GetDataType()) {
    case ftString:
    case ftBytes:
    case ftWideString:
        return Child.GetDataSize();
    // The fixed widths leave room for the longest value written out: -32768 has 6 characters,
    // -2147483648 has 11 and -9223372036854775808 has 20.
    case ftSmallint:
        return 6;
    case ftInteger:
    case ftAutoInc:
        return 11;
    case ftWord:
    case ftBoolean:
        return 5;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return 26;
    case ftCurrency:
        return 21;
    case ftLargeint:
        return 20;
    default:
        return 0;
    }
}

int32_t TETblExprNode::SumOfOperandWidths() {
    int32_t sum = 0;
    for (const TETblExprNodePtr& child : Children)
        if (child)
            sum += OperandWidth(*child);
    return sum;
}

TFieldType TETblExprNode::JoinedTextType(TFieldType Type) {
    if (Type != ftString)
        return Type;
    for (const TETblExprNodePtr& child : Children)
        if (child && (child->GetDataType() == ftMemo || child->GetDataType() == ftFmtMemo))
            return ftMemo;
    return Type;
}

int32_t TETblExprNode::GetDataSize() {
    const TFieldType type = GetDataType();
    if (type != ftString && type != ftBytes && type != ftWideString)
        return 0;
    switch (Operator) {
    case doADD:
    case doCONCAT:
    case doMIN:
    case doMAX:
    case doCAST:
        // A text of width 10 joined with an ftInteger gives 10 + 11 = 21, doubled to 42 when the
        // result is a wide string. With a single operand, as in MIN, MAX and CAST, the sum is that
        // operand's own width.
        return SumOfOperandWidths() * (type == ftWideString ? 2 : 1);
    default:
        return 0;
    }
}

bool TETblExprNode::isAggregated() {
    for (const TETblExprNodePtr& child : Children)
        if (child && child->isAggregated())
            return true;
    return false;
}

// A node without children counts as constant here, so a class that reads a field or other changing
// data has to override this.
bool TETblExprNode::isConstant() {
    for (const TETblExprNodePtr& child : Children)
        if (child && !child->isConstant())
            return false;
    return true;
}

std::string TETblExprNode::ChildTrees(int Indent) {
    std::string text;
    for (const TETblExprNodePtr& child : Children)
        if (child)
            text += child->TestTree(Indent + 1);
    return text;
}

std::string TETblExprNode::TestTree(int Indent) {
    return Indentation(Indent) + "(" + DataOperatorToString(Operator) + ") " + ClassName() + "\r\n" +
           ChildTrees(Indent);
}

// The result refers to the child's own Data, so it changes when that child is evaluated again. A
// child index past the end reads like a null operand; both share one constant NULL that callers
// cannot alter.
const TETblDataValue& TETblExprNode::ValueOf(size_t Child, TEasyDataset* DataSet) {
    static const TETblDataValue kNull;
    TETblExprNode* node = Child < Children.size() ? Children[Child].get() : nullptr;
    return node ? node->GetDataValue(DataSet) : kNull;
}

void RaiseUnknownOperator() {
    throw Exception("Unknown Operator");
}

} // namespace zam
