/*
 * Turns a parsed condition into a range on a single field, so that a reader can narrow the records
 * it visits through an index. FindKeyRange clears the range, then hands the node to a matcher
 * chosen by its exact type and operator. The matchers share small helpers that recognise a bound
 * field, an integer literal or a text literal, and they write their result into the caller's
 * TSQLKeyRange. An AND is handled by recursion over its operands, with an index check on the
 * result when a dataset is given.
 */
#include "engine/sql/ParserKeyRange.h"

#include "engine/dataset/TableAccess.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/dataset/values/DataValue.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/ExpressionSubQuery.h"
#include "engine/sql/FunctionsArithmetic.h"
#include "engine/table/manager/EasyDataManager.h"

#include <algorithm>
#include <limits>
#include <string>
#include <typeinfo>

namespace zam {

namespace {

// A negative FieldNumber counts as not bound. A null node also gives nullptr, because dynamic_cast
// passes null through, so callers need no check of their own.
const TETblExprNodeField* BoundField(const TETblExprNode* Node) {
    const auto* field = dynamic_cast<const TETblExprNodeField*>(Node);
    return field && field->FieldNumber >= 0 ? field : nullptr;
}

// An integer literal, also with a minus sign (the parser's unary minus over it).
bool IntegerConstant(const TETblExprNode* Node, int64_t& Value) {
    // The recursion lets signs nest: for -5 the inner call gives 5 and this level turns it into
    // -5. The lowest int64 has no positive counterpart, so negating it would overflow; such a node
    // drops to the literal test below and is refused there.
    if (Node && typeid(*Node) == typeid(TETblExprNodeArithmetic) && Node->Operator == doSUB &&
        Node->Children.size() == 1 && IntegerConstant(Node->Children[0].get(), Value) &&
        Value != std::numeric_limits<int64_t>::min()) {
        Value = -Value;
        return true;
    }
    if (!Node || typeid(*Node) != typeid(TETblExprNodeConst) || Node->Data.IsNull() ||
        !IsIntegerFieldType(Node->Data.DataType()))
        return false;
    Value = GetWidenedIntegerValue(Node->Data);
    return true;
}

// field op value; "<" and ">" become inclusive bounds one step inside.
bool ComparisonRange(TETblDataOperator Op, int64_t Value, TSQLKeyRange& Range) {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
    switch (Op) {
    case doEQ:
        // A single value is a range with both ends equal: field = 7 gives Low 7 and High 7.
        Range.Low = Range.High = Value;
        return true;
    case doLE:
        Range.High = Value;
        return true;
    case doLT:
        Range.High = Value - 1;
        return Value != lowest;
    case doGE:
        Range.Low = Value;
        return true;
    case doGT:
        Range.Low = Value + 1;
        return Value != highest;
    default:
        return false;
    }
}

// Swaps the direction for a constant on the left: 5 < field is read as field > 5, which gives Low
// 6. Equality is symmetric and passes through unchanged.
TETblDataOperator Mirrored(TETblDataOperator Op) {
    switch (Op) {
    case doLT:
        return doGT;
    case doGT:
        return doLT;
    case doLE:
        return doGE;
    case doGE:
        return doLE;
    default:
        return Op;
    }
}

// A text literal (never NULL: an empty text is one).
bool TextConstant(const TETblExprNode* Node, std::string& Value) {
    if (!Node || typeid(*Node) != typeid(TETblExprNodeConst) || Node->Data.IsNull() ||
        Node->Data.DataType() != ftString)
        return false;
    Value = std::string(GetTextView(Node->Data));
    return true;
}

// field = 'text', either side.
bool TextEquality(const TETblExprNode& Node, TSQLKeyRange& Range) {
    // Both children are read without a size check; Comparison has already made sure that there are
    // two.
    const TETblExprNode* left = Node.Children[0].get();
    const TETblExprNode* right = Node.Children[1].get();
    std::string text;
    const TETblExprNodeField* field = BoundField(left);
    if (!(field && TextConstant(right, text))) {
        field = BoundField(right);
        if (!(field && TextConstant(left, text)))
            return false;
    }
    Range.FieldNo = field->FieldNumber;
    Range.Text = std::move(text);
    return true;
}

// field LIKE 'text...': the characters before the pattern's first wildcard, which every
// value that matches begins with.
bool LikePrefix(const TETblExprNode& Node, TSQLKeyRange& Range) {
    const TETblExprNodeField* field = Node.Children.size() == 2 ? BoundField(Node.Children[0].get()) : nullptr;
    std::string pattern;
    if (!field || !TextConstant(Node.Children[1].get(), pattern))
        return false;
    // Without a wildcard find_first_of gives npos, so min keeps the whole pattern. 'ab%c' is cut
    // to 'ab', while '%c' leaves nothing and is refused, as an empty prefix narrows nothing.
    pattern.resize(std::min(pattern.size(), pattern.find_first_of("%_")));
    if (pattern.empty())
        return false;
    Range.FieldNo = field->FieldNumber;
    Range.Text = std::move(pattern);
    Range.TextPrefix = true;
    return true;
}

bool Comparison(const TETblExprNode& Node, TSQLKeyRange& Range) {
    if (Node.Children.size() != 2)
        return false;
    // Text is tried first. When it does not match, Range is still untouched, so the integer forms
    // below start from a cleared range.
    if (Node.Operator == doEQ && TextEquality(Node, Range))
        return true;
    const TETblExprNode* left = Node.Children[0].get();
    const TETblExprNode* right = Node.Children[1].get();
    int64_t value = 0;
    if (const TETblExprNodeField* field = BoundField(left); field && IntegerConstant(right, value)) {
        Range.FieldNo = field->FieldNumber;
        return ComparisonRange(Node.Operator, value, Range);
    }
    if (const TETblExprNodeField* field = BoundField(right); field && IntegerConstant(left, value)) {
        Range.FieldNo = field->FieldNumber;
        return ComparisonRange(Mirrored(Node.Operator), value, Range);
    }
    return false;
}

bool Between(const TETblExprNode& Node, TSQLKeyRange& Range) {
    int64_t low = 0, high = 0;
    const TETblExprNodeField* field = Node.Children.size() == 3 ? BoundField(Node.Children[0].get()) : nullptr;
    if (!field || !IntegerConstant(Node.Children[1].get(), low) || !IntegerConstant(Node.Children[2].get(), high))
        return false;
    Range.FieldNo = field->FieldNumber;
    // The bounds are taken in the order written and are not swapped: BETWEEN 10 AND 1 gives Low 10
    // and High 1.
    Range.Low = low;
    Range.High = high;
    return true;
}

// The node keeps what its query gave, so asking it for its keys is no change of its meaning.
bool InSubQuery(const TETblExprNode& Node, TSQLKeyRange& Range, TEasyDataset& DataSet) {
    auto& in = const_cast<TETblExprNodeSubQueryIN&>(static_cast<const TETblExprNodeSubQueryIN&>(Node));
    const TETblExprNodeField* field = in.Children.size() == 1 ? BoundField(in.Children[0].get()) : nullptr;
    const std::vector<int64_t>* keys = field ? in.IntegerKeys(DataSet) : nullptr;
    if (!keys)
        return false;
    Range.FieldNo = field->FieldNumber;
    Range.Keys = *keys;
    // The first and last keys enclose the others only if the list is in ascending order. An empty
    // list has no front or back to read, so the bounds stay as they were and the result is still
    // true.
    if (!keys->empty()) {
        Range.Low = keys->front();
        Range.High = keys->back();
    }
    return true;
}

bool LeadsAnIndex(TEasyDataset& DataSet, int32_t FieldNo) {
    const TTableAccess table(DataSet);
    // Only the leading field of an index counts: one over fields 3 and 5 serves field 3 but not
    // field 5. If Open() gives false, the field is accepted without looking at the indexes.
    return !table.Open() || std::any_of(table.Indexes().begin(), table.Indexes().end(), [&](const IndexHeaderType& h) {
        return !h.indexFields.empty() && h.indexFields[0] == FieldNo;
    });
}

} // namespace

// Range has meaning only when the result is true: a matcher may have set FieldNo before it gave
// up.
bool FindKeyRange(const TETblExprNode& Condition, TSQLKeyRange& Range, TEasyDataset* DataSet) {
    // Clearing here also covers the recursive calls, so nothing from a rejected AND operand leaks
    // into the next one.
    Range = TSQLKeyRange{};
    if (typeid(Condition) == typeid(TETblExprNodeComparison))
        return Comparison(Condition, Range);
    // Without a dataset there is nothing to run the sub-query in, so the IN node falls through and
    // gives false.
    if (DataSet && typeid(Condition) == typeid(TETblExprNodeSubQueryIN))
        return InSubQuery(Condition, Range, *DataSet);
    if (typeid(Condition) != typeid(TETblExprNodeBoolean))
        return false;
    if (Condition.Operator == doBETWEEN)
        return Between(Condition, Range);
    if (Condition.Operator == doLIKE)
        return LikePrefix(Condition, Range);
    if (Condition.Operator != doAND)
        return false;
    // Of several operands, the first that an index of the dataset can read.
    for (const TETblExprNodePtr& operand : Condition.Children) {
        // Operands are not intersected: field >= 5 AND field <= 10 yields just Low 5, and the
        // upper limit is left to the evaluation of the condition. The index test comes after the
        // match because it needs the FieldNo found there, so an IN operand is asked for its keys
        // even if its field then turns out to lead no index.
        if (operand && FindKeyRange(*operand, Range, DataSet) && (!DataSet || LeadsAnIndex(*DataSet, Range.FieldNo)))
            return true;
    }
    // The last operand may have matched and then failed the index test, leaving its bounds behind.
    Range = TSQLKeyRange{};
    return false;
}

} // namespace zam
