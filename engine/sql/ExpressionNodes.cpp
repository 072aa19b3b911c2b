/*
 * Evaluates the constants, columns, comparisons, Boolean operators, ISNULL and CAST of an
 * expression tree under SQL's three-valued logic. AssignAO must first resolve a column's name to
 * FieldNumber; GetDataValue then reads by that number, from a dataset or from the bound operator.
 * A parent fetches its operands with ValueOf and leaves its result in its own Data. Inside the
 * Boolean node a truth value travels as an optional, empty for NULL, until SetTruth stores it. The
 * same name lookup, without binding, tells which operator can take a condition and which
 * equalities join two operators.
 */
#include "engine/sql/ExpressionNodes.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/dataset/values/DataConversion.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/ExpressionAO.h"
#include "engine/sql/ExpressionNatives.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "platform/AsciiText.h"

namespace zam {

namespace {

// Value itself when it has Type, else a converted copy kept in Holder.
const TETblDataValue& InType(const TETblDataValue& Value, TFieldType Type, std::optional<TETblDataValue>& Holder) {
    if (Value.DataType() == Type)
        return Value;
    // The returned reference then points into Holder, so the caller must keep Holder alive as long
    // as it uses the value.
    Holder = ConvertedDataValue(Value, Type);
    return *Holder;
}

// NULL is stored with the type ftBoolean, so the result has the same type whatever the truth
// value.
void SetTruth(TETblDataValue& Data, std::optional<bool> Truth) {
    if (Truth)
        SetBooleanValue(Data, *Truth);
    else
        Data.SetNull(ftBoolean);
}

// NOT of NULL stays NULL; this is what keeps NOT IN and NOT BETWEEN from turning an unknown answer
// into TRUE.
std::optional<bool> Negated(std::optional<bool> Truth) {
    return Truth ? std::optional<bool>(!*Truth) : std::nullopt;
}

bool Equal(const TETblDataValue& Value1, const TETblDataValue& Value2) {
    return CompareDataValues(Value1, Value2, false, false) == ecrEqual;
}

TaaIntArray FieldList() {
    return TaaIntArray(0, 10000, 1000);
}

} // namespace

// ---- constants ----

TETblExprNodeConst::TETblExprNodeConst(const TETblDataValue& Value) {
    AssignDataValue(Value, Data);
}

std::string TETblExprNodeConst::GetFilter(TEasyAO*) {
    const std::string text = GetStringValue(Data);
    // Quoting doubles the quotes inside the text, so it's becomes 'it''s'. Values of other types
    // are written bare.
    return Data.DataType() == ftString ? AnsiQuotedStr(text, '\'') : text;
}

int32_t TETblExprNodeConst::GetDataSize() {
    return Data.DataType() == ftString ? int32_t(GetStringValue(Data).size()) : 0;
}

std::string TETblExprNodeConst::TestTree(int Indent) {
    std::string text;
    try {
        text = GetStringValue(ConvertedDataValue(Data, ftString));
    } catch (const std::exception&) {
        text = "?"; // a dump shows what it can
    }
    return Indentation(Indent) + "(" + text + ")  " + FieldTypeToString(Data.DataType()) + "  <const>\r\n";
}

// ---- fields ----

TETblExprNodeField::TETblExprNodeField(const std::string& FieldName1, const std::string& TableName1)
    : FieldName(FieldName1), TableName(TableName1) {}

bool TETblExprNodeField::CanBeAssigned(TEasyAO* AO) {
    if (!AO)
        return false;
    TaaIntArray found = FieldList();
    AO->FieldExists(FieldName, TableName, false, &found, false);
    // A name that matches several columns is refused just like an unknown one. FieldNumber is left
    // alone, so an operator can be asked without disturbing an existing binding.
    return found.ItemCount == 1 && found.Items[0] != -1;
}

std::string TETblExprNodeField::GetFilter(TEasyAO* AO) {
    TaaIntArray found = FieldList();
    if (!AO || AO->FieldExists(FieldName, TableName, false, &found, false) == 0 || found.ItemCount == 0)
        throw ETblException(kNativeFilterFieldNotFound, nullptr, {FieldName});
    // The first match is enough here, as the text is meant for a message. A name with a space is
    // bracketed: Unit Price becomes [Unit Price].
    const std::string name = AO->GetFieldName(found.Items[0], false);
    return name.find(' ') == std::string::npos ? name : "[" + name + "]";
}

void TETblExprNodeField::ReplacePseudonyms(std::span<const TETblSelectListItem> Items) {
    for (const TETblSelectListItem& item : Items)
        if (!item.IsExpression && UpperAscii(FieldName) == UpperAscii(item.Pseudonym)) {
            FieldName = item.FieldName;
            TableName = item.TableName;
        }
}

void TETblExprNodeField::AssignAO(TEasyAO* AO) {
    // Binding to nullptr drops the operator but keeps FieldNumber, so a field bound earlier can
    // still be read from a dataset.
    FAO = AO;
    if (!AO)
        return;
    TaaIntArray found = FieldList();
    AO->FieldExists(FieldName, TableName, true, &found, true);
    // No match and several matches raise the same error: a bound field must stand for exactly one
    // column.
    if (found.ItemCount != 1)
        throw ETblException(kNativeFieldNotBound, nullptr, {TableName + "." + FieldName});
    FieldNumber = found.Items[0];
}

const TETblDataValue& TETblExprNodeField::GetDataValue(TEasyDataset* DataSet) {
    // Cleared first, so that a failed read does not leave the previous record's value behind.
    Data.Clear();
    // Unbound, the dataset would read its record id for field -1.
    if (FieldNumber < 0 || (!DataSet && !FAO))
        throw ETblException(kNativeFieldNotBound, nullptr, {TableName + "." + FieldName});
    // Both sources are read with the same number, so a dataset passed here must number its fields
    // as the operator given to AssignAO did.
    if (DataSet)
        TDatasetAccess(*DataSet).GetFieldValue(Data, FieldNumber, true);
    else
        FAO->GetFieldValue(Data, FieldNumber, true, true);
    return Data;
}

int32_t TETblExprNodeField::GetDataSize() {
    return FAO ? FAO->GetFieldSize(FieldNumber) : 0;
}

// The type is ftUnknown until the field is bound, so the types of an expression should be asked
// after AssignAO.
TFieldType TETblExprNodeField::GetDataType() {
    return FAO ? FAO->GetFieldType(FieldNumber) : ftUnknown;
}

std::string TETblExprNodeField::TestTree(int Indent) {
    return Indentation(Indent) + "(" + (TableName.empty() ? "" : TableName + ".") + FieldName + ")  [field]\r\n";
}

void TETblExprNodeField::FillItem(TETblSelectListItem& Item) const {
    Item.TableName = TableName;
    Item.FieldName = FieldName;
}

// ---- comparisons ----

namespace {

// How many columns of AO answer to the field node, as a join key sees them (nothing is
// unhidden; a nil AO has none).
int32_t JoinFieldCount(TEasyAO* AO, const TETblExprNodeField& Field, TaaIntArray& Found) {
    // The caller passes the same list for both operators, so the first one's matches are emptied
    // before the second is asked.
    Found.SetSize(0);
    return AO ? AO->FieldExists(Field.FieldName, Field.TableName, false, &Found, true) : 0;
}

// 1 when the field is AO1's, 2 when AO2's; 0 when neither has it. Ambiguous: native.
int JoinSideOf(TEasyAO* AO1, TEasyAO* AO2, const TETblExprNodeField& Field, int AmbiguousNative) {
    TaaIntArray found = FieldList();
    const int32_t in1 = JoinFieldCount(AO1, Field, found);
    const int32_t in2 = JoinFieldCount(AO2, Field, found);
    // Counts of 1 and 1 are as ambiguous as 2 and 0, since the name alone does not say which side
    // is meant. Counts of 0 and 1 give side 2.
    if (in1 + in2 > 1)
        throw ETblException(AmbiguousNative, nullptr, {Field.FieldName});
    return in1 == 1 ? 1 : in2 == 1 ? 2 : 0;
}

} // namespace

bool TETblExprNodeComparison::IsJoinCondition(TEasyAO* AO1, TEasyAO* AO2) {
    if (Operator != doEQ || Children.size() != 2)
        return false;
    const auto* left = dynamic_cast<const TETblExprNodeField*>(Children[0].get());
    const auto* right = dynamic_cast<const TETblExprNodeField*>(Children[1].get());
    if (!left || !right)
        return false;
    const int leftSide = JoinSideOf(AO1, AO2, *left, kNativeAmbiguousJoinField1);
    const int rightSide = JoinSideOf(AO1, AO2, *right, kNativeAmbiguousJoinField2);
    // The columns may stand in either order, but must come from different sides: an equality
    // between two columns of AO1 is an ordinary filter and joins nothing.
    return leftSide != 0 && rightSide != 0 && leftSide != rightSide;
}

const TETblDataValue& TETblExprNodeComparison::GetDataValue(TEasyDataset* DataSet) {
    const TETblDataValue& left = ValueOf(0, DataSet);
    const TETblDataValue& right = ValueOf(1, DataSet);
    const TETblCompareResult r = CompareDataValues(left, right, false, false);
    // Has to come before the switch: <> only tests that the result is not ecrEqual, so a NULL
    // operand reaching it would make the comparison TRUE.
    if (r == ecrLeftNull || r == ecrRightNull || r == ecrBothNull) {
        Data.SetNull(ftBoolean);
        return Data;
    }
    bool result = false;
    switch (Operator) {
    case doEQ:
        result = r == ecrEqual;
        break;
    case doNE:
        result = r != ecrEqual;
        break;
    case doGT:
        result = r == ecrGreater;
        break;
    case doLT:
        result = r == ecrLower;
        break;
    case doGE:
        result = r == ecrEqual || r == ecrGreater;
        break;
    case doLE:
        result = r == ecrEqual || r == ecrLower;
        break;
    default:
        RaiseUnknownOperator();
    }
    SetBooleanValue(Data, result);
    return Data;
}

// ---- Boolean operators ----

std::optional<bool> TETblExprNodeBoolean::TruthOf(size_t Child, TEasyDataset* DataSet) {
    const TETblDataValue& value = ValueOf(Child, DataSet);
    // Tested before the type, so a NULL of any type counts as unknown and is not converted.
    if (value.IsNull())
        return std::nullopt;
    if (value.DataType() == ftBoolean)
        return GetBooleanValue(value);
    return GetBooleanValue(ConvertedDataValue(value, ftBoolean));
}

// FALSE wins over NULL, whatever their order: NULL AND FALSE is FALSE.
std::optional<bool> TETblExprNodeBoolean::And(TEasyDataset* DataSet) {
    bool sawNull = false;
    // The first FALSE ends the loop and the operands after it are not evaluated. With no operands
    // the result is TRUE.
    for (size_t i = 0; i < Children.size(); ++i) {
        const std::optional<bool> truth = TruthOf(i, DataSet);
        if (!truth)
            sawNull = true;
        else if (!*truth)
            return false;
    }
    return sawNull ? std::nullopt : std::optional<bool>(true);
}

std::optional<bool> TETblExprNodeBoolean::Or(TEasyDataset* DataSet) {
    // A NULL replaces the initial FALSE and a later FALSE does not bring it back: NULL OR FALSE is
    // NULL. The loop goes on after a NULL because a later TRUE still decides.
    std::optional<bool> result = false;
    for (size_t i = 0; i < Children.size(); ++i) {
        const std::optional<bool> truth = TruthOf(i, DataSet);
        if (!truth)
            result = std::nullopt;
        else if (*truth)
            return true;
    }
    return result;
}

std::optional<bool> TETblExprNodeBoolean::In(TEasyDataset* DataSet) {
    const TETblDataValue& value = ValueOf(0, DataSet);
    if (value.IsNull())
        return std::nullopt;
    std::optional<bool> result = false;
    for (size_t i = 1; i < Children.size(); ++i) {
        const TETblDataValue& item = ValueOf(i, DataSet);
        // A NULL item might equal the value, so it turns a miss into NULL: 3 IN (1, NULL) is NULL,
        // while 1 IN (1, NULL) is TRUE. NOT IN over the first list is therefore NULL too, and a
        // filter does not select the row.
        if (item.IsNull())
            result = std::nullopt;
        else if (Equal(value, item))
            return true;
    }
    return result;
}

std::optional<bool> TETblExprNodeBoolean::Between(TEasyDataset* DataSet) {
    const TETblDataValue& value = ValueOf(0, DataSet);
    if (value.IsNull())
        return std::nullopt;
    const TETblDataValue& low = ValueOf(1, DataSet);
    const TETblDataValue& high = ValueOf(2, DataSet);
    // Each known bound is tried before a NULL bound is considered, because one failed bound
    // decides alone: 0 BETWEEN 1 AND NULL is FALSE, but 7 BETWEEN 1 AND NULL is NULL. Both bounds
    // are inclusive, and a low bound above the high one gives FALSE.
    if (!low.IsNull() && CompareDataValues(value, low, false, false) == ecrLower)
        return false;
    if (!high.IsNull() && CompareDataValues(value, high, false, false) == ecrGreater)
        return false;
    if (low.IsNull() || high.IsNull())
        return std::nullopt;
    return true;
}

// A NULL text reads as the empty text (the engine stores an empty text as NULL).
bool TETblExprNodeBoolean::Like(TEasyDataset* DataSet) {
    const TETblDataValue& value = ValueOf(0, DataSet);
    const TETblDataValue& pattern = ValueOf(1, DataSet);
    // Both texts are matched in one common type, and any common type other than the two string
    // types raises the error, so a number is not silently matched as text.
    const TFieldType type = GetCommonDataType(value.DataType(), pattern.DataType());
    if (type != ftString && type != ftWideString)
        throw ETblException(kNativeLikeNotString, nullptr, {"LIKE"});
    // Declared ahead of v and p, which may refer into them until the match is done.
    std::optional<TETblDataValue> valueHolder, patternHolder;
    const TETblDataValue& v = InType(value, type, valueHolder);
    const TETblDataValue& p = InType(pattern, type, patternHolder);
    if (type == ftString)
        return like_.MatchAnsi(GetTextView(v), GetTextView(p), false);
    return like_.MatchWide(GetWideStringValue(v), GetWideStringValue(p), false);
}

std::optional<bool> TETblExprNodeBoolean::Evaluate(TEasyDataset* DataSet) {
    switch (Operator) {
    case doNOT:
        return Negated(TruthOf(0, DataSet));
    case doAND:
        return And(DataSet);
    case doOR:
        return Or(DataSet);
    case doIN:
        return In(DataSet);
    case doNOTIN:
        return Negated(In(DataSet));
    case doBETWEEN:
        return Between(DataSet);
    case doNOTBETWEEN:
        return Negated(Between(DataSet));
    case doLIKE:
        return Like(DataSet);
    case doNOTLIKE:
        // Like returns a plain bool without a NULL case, so simple negation is enough here, unlike
        // for NOT IN and NOT BETWEEN.
        return !Like(DataSet);
    case doISNULL:
        return ValueOf(0, DataSet).IsNull();
    case doISNOTNULL:
        return !ValueOf(0, DataSet).IsNull();
    default:
        RaiseUnknownOperator();
    }
}

const TETblDataValue& TETblExprNodeBoolean::GetDataValue(TEasyDataset* DataSet) {
    SetTruth(Data, Evaluate(DataSet));
    return Data;
}

// ---- ISNULL ----

const TETblDataValue& TETblExprNodeIsNullFunction::GetDataValue(TEasyDataset* DataSet) {
    if (Children.size() == 1) {
        SetBooleanValue(Data, ValueOf(0, DataSet).IsNull());
    } else if (Children.size() == 2) {
        // Copied into this node's Data, so that replacing a NULL with the second value leaves the
        // operand's own value untouched.
        AssignDataValue(ValueOf(0, DataSet), Data);
        if (Data.IsNull()) {
            // The declared types are asked once, and only when a NULL needs the second value.
            if (FType1 == ftUnknown)
                FType1 = Children[0] ? Children[0]->GetDataType() : ftUnknown;
            if (FType2 == ftUnknown)
                FType2 = Children[1] ? Children[1]->GetDataType() : ftUnknown;
            // The two types must be identical; nothing is converted. With an integer column and a
            // text substitute, rows holding a number pass, and the error comes at the first row
            // where the column is NULL.
            if (FType1 != FType2)
                throw ETblException(kNativeIsNullTypesMismatch, nullptr, {"ISNULL", int(FType1), int(FType2)});
            AssignDataValue(ValueOf(1, DataSet), Data);
        }
    }
    return Data;
}

int32_t TETblExprNodeIsNullFunction::GetDataSize() {
    if (Children.size() != 2 || !Children[0] || !Children[1])
        return 0;
    // Either operand may become the result, so the wider one counts: widths 10 and 25 give 25.
    return std::max(Children[0]->GetDataSize(), Children[1]->GetDataSize());
}

TFieldType TETblExprNodeIsNullFunction::GetDataType() {
    // With one operand the function is a test for NULL; with two it returns a value, whose type is
    // the operands' common type.
    if (Children.size() == 1)
        return ftBoolean;
    return Children.size() == 2 ? TETblExprNode::GetDataType() : ftUnknown;
}

// ---- CAST ----

TETblExprNodeCast::TETblExprNodeCast(TETblExprNodePtr Node, TFieldType CastType1)
    : TETblExprNode(doCAST, std::move(Node)), CastType(CastType1) {}

const TETblDataValue& TETblExprNodeCast::GetDataValue(TEasyDataset* DataSet) {
    // The conversion works on a copy, because the operand's value belongs to the child node and
    // must keep its own type.
    AssignDataValue(ValueOf(0, DataSet), Data);
    ConvertDataValue(Data, CastType);
    return Data;
}

} // namespace zam
