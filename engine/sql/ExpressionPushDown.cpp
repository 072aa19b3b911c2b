// Taking a condition apart for the operators of a SELECT: equalities between the two
// inputs of a join become its keys, every other conjunct the filter of the lowest
// operator that can evaluate it, so that rows are dropped as early as possible.
#include "engine/sql/Expression.h"

#include "engine/sql/AOJoin.h"
#include "engine/sql/ExpressionNatives.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/storage/base/ETblExcept.h"

#include <algorithm>
#include <vector>

namespace zam {

namespace {

bool IsAndNode(const TETblExprNode* Node) {
    return Node && Node->Operator == doAND && dynamic_cast<const TETblExprNodeBoolean*>(Node);
}

// The children of an AND root that Take accepts, moved out of it in their order; the
// holes they leave are closed.
template <class TTake>
std::vector<TETblExprNodePtr> TakeChildren(TETblExprNode& Root, TTake Take) {
    std::vector<TETblExprNodePtr> taken;
    for (TETblExprNodePtr& child : Root.Children)
        if (child && Take(*child))
            taken.push_back(std::move(child));
    std::erase_if(Root.Children, [](const TETblExprNodePtr& child) { return !child; });
    return taken;
}

// Several conjuncts placed together are one AND over them.
TETblExprNodePtr Conjunction(std::vector<TETblExprNodePtr> Parts) {
    if (Parts.size() == 1)
        return std::move(Parts.front());
    auto node = std::make_unique<TETblExprNodeBoolean>(doAND);
    for (TETblExprNodePtr& part : Parts)
        node->Add(std::move(part));
    return node;
}

void AppendJoinPair(const TETblExprNode& Equality, TETblFields& FieldList1, TETblFields& FieldList2) {
    TETblSelectListItem item1, item2;
    static_cast<const TETblExprNodeField&>(*Equality.Children[0]).FillItem(item1);
    static_cast<const TETblExprNodeField&>(*Equality.Children[1]).FillItem(item2);
    FieldList1.Append(item1);
    FieldList2.Append(item2);
}

// Whether the sub-tree reads a column AO shows (by the name it is written with).
bool ReadsColumnOf(const TETblExprNode& Node, TEasyAO& AO) {
    if (const auto* field = dynamic_cast<const TETblExprNodeField*>(&Node))
        return AO.FieldExists(field->FieldName, field->TableName, false, nullptr, false) > 0;
    return std::ranges::any_of(Node.Children,
                               [&AO](const TETblExprNodePtr& child) { return child && ReadsColumnOf(*child, AO); });
}

// Below an outer join a conjunct would drop rows that the join must keep with NULLs on
// the other side.
bool KeepsUnmatchedRows(const TEasyAO& AO) {
    const auto* join = dynamic_cast<const TEasyAOJoin*>(&AO);
    return join && join->OuterJoin();
}

// A second part placed on an operator joins the first one: the operator then needs both.
void AddFilter(TEasyAO& AO, std::unique_ptr<TETblExpression> Part) {
    if (TETblExpression* present = AO.FilterExpr(); present && !present->IsEmpty()) {
        std::vector<TETblExprNodePtr> both;
        both.push_back(present->ReleaseRootNode());
        both.push_back(Part->ReleaseRootNode());
        Part->SetRootNode(Conjunction(std::move(both)));
    }
    AO.SetFilter(Part.release());
}

} // namespace

std::unique_ptr<TETblExpression> TETblExpression::TakeAssignableParts(TEasyAO* AO, TEasyAO* Except) {
    if (!FRootNode)
        return nullptr;
    const auto takes = [AO, Except](TETblExprNode& part) {
        return part.CanBeAssigned(AO) && !(Except && ReadsColumnOf(part, *Except));
    };
    std::vector<TETblExprNodePtr> picked;
    if (IsAndNode(FRootNode.get())) {
        picked = TakeChildren(*FRootNode, takes);
        if (FRootNode->Children.empty())
            FRootNode.reset();
    } else if (takes(*FRootNode)) {
        picked.push_back(std::move(FRootNode));
    }
    if (picked.empty())
        return nullptr;
    return std::make_unique<TETblExpression>(Conjunction(std::move(picked)));
}

int32_t TETblExpression::ExtractJoinConditions(TEasyAO* AO1, TEasyAO* AO2, TETblFields& FieldList1,
                                               TETblFields& FieldList2) {
    if (!FRootNode)
        return 0;
    std::vector<TETblExprNodePtr> equalities;
    if (IsAndNode(FRootNode.get())) {
        equalities = TakeChildren(*FRootNode,
                                  [AO1, AO2](TETblExprNode& child) { return child.IsJoinCondition(AO1, AO2); });
        if (FRootNode->Children.empty())
            FRootNode.reset();
    } else if (FRootNode->IsJoinCondition(AO1, AO2)) {
        equalities.push_back(std::move(FRootNode));
    }
    for (const TETblExprNodePtr& equality : equalities)
        AppendJoinPair(*equality, FieldList1, FieldList2);
    return int32_t(equalities.size());
}

void TETblExpression::ApplyFilterParts(TEasyAO* AO) {
    if (!AO)
        return;
    if (!KeepsUnmatchedRows(*AO)) {
        ApplyFilterParts(AO->LeftAO());
        ApplyFilterParts(AO->RightAO());
    }
    if (std::unique_ptr<TETblExpression> part = TakeAssignableParts(AO))
        AddFilter(*AO, std::move(part));
}

void TETblExpression::CheckAllApplied(TEasyAO* AO) {
    if (FRootNode)
        throw ETblException(kNativeConditionNotApplicable, nullptr, {FRootNode->GetFilter(AO)});
}

} // namespace zam
