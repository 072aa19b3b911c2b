/*
 * Answers questions about one SQL expression by passing them to the root of its node tree.
 * Evaluation, data type, accumulation, AO assignment and filter text need a tree and throw without
 * one. The other queries treat a missing tree as false, zero or empty text, so they can be asked
 * before a root is set.
 */
#include "engine/sql/Expression.h"

#include "engine/sql/ExpressionNatives.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/ParserKeyRange.h"
#include "engine/storage/base/ETblExcept.h"

namespace zam {

TETblExprNode& TETblExpression::Root() const {
    if (!FRootNode)
        throw ETblException(kNativeNoExpressionValue);
    return *FRootNode;
}

void TETblExpression::Parse() {
    throw Exception("This Method is not supported");
}

// Without a tree the result is false and Range is left untouched.
bool TETblExpression::KeyRange(TEasyDataset& DataSet, TSQLKeyRange& Range) {
    return FRootNode && FindKeyRange(*FRootNode, Range, &DataSet);
}

TETblDataValue TETblExpression::GetDataValue(TEasyDataset* DataSet) {
    // The value is the root's own Data, which the link points into.
    TETblDataValue& value = const_cast<TETblDataValue&>(Root().GetDataValue(DataSet));
    // The result borrows the root's buffer: use it before the next evaluation and while the tree
    // lives.
    TETblDataValue linked;
    linked.Link(value.DataType(), value.pData(), value.DataSize(), value.IsNull());
    return linked;
}

// The type is checked before null: a null integer throws the caller's native code, while a null
// Boolean counts as false.
bool TETblExpression::Holds(int NativeOnOtherType) {
    const TETblDataValue value = GetDataValue(nullptr);
    if (value.DataType() != ftBoolean)
        throw ETblException(NativeOnOtherType, nullptr, {int(value.DataType())});
    return !value.IsNull() && GetBooleanValue(value);
}

TFieldType TETblExpression::GetDataType(TEasyAO*) {
    return Root().GetDataType();
}

void TETblExpression::Accumulate() {
    Root().Accumulate();
}

void TETblExpression::AssignAO(TEasyAO* AO) {
    Root().AssignAO(AO);
}

std::string TETblExpression::GetFilter(TEasyAO* AO) {
    return Root().GetFilter(AO);
}

int32_t TETblExpression::GetDataSize(TEasyAO*) {
    return FRootNode ? FRootNode->GetDataSize() : 0;
}

void TETblExpression::Init() {
    if (FRootNode)
        FRootNode->Init();
}

bool TETblExpression::isConstant() {
    return FRootNode && FRootNode->isConstant();
}

bool TETblExpression::IsAggregated() {
    return FRootNode && FRootNode->isAggregated();
}

// Only the root is tested, so a field beneath another node gives false.
bool TETblExpression::IsField() const {
    return dynamic_cast<const TETblExprNodeField*>(FRootNode.get()) != nullptr;
}

// A missing tree fails the cast too and throws the same error, leaving both strings unchanged.
void TETblExpression::GetFieldInfo(std::string& TableName, std::string& FieldName) const {
    const auto* field = dynamic_cast<const TETblExprNodeField*>(FRootNode.get());
    if (!field)
        throw ETblException(kNativeNodeIsNotField);
    TableName = field->TableName;
    FieldName = field->FieldName;
}

void TETblExpression::ReplacePseudonyms(std::span<const TETblSelectListItem> Items) {
    if (FRootNode)
        FRootNode->ReplacePseudonyms(Items);
}

std::string TETblExpression::TestTree() {
    return FRootNode ? FRootNode->TestTree(0) : std::string();
}

} // namespace zam
