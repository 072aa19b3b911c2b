/*
 * Evaluates the arithmetic, bitwise and rounding operators of an expression node and declares the
 * type and width of their results. GetDataValue copies the first operand into Data and lets a
 * function found by one of three look-ups change it in place, passing a second operand where the
 * operator takes one; doADD and doRANDOM are handled apart. GetDataType and GetDataSize choose by
 * operator on their own, so a new operator has to be considered there as well.
 */
#include "engine/sql/FunctionsArithmetic.h"

#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/ValueOperators.h"

namespace zam {

namespace {

using TBinaryOperator = void (*)(TETblDataValue&, const TETblDataValue&);
using TUnaryOperator = void (*)(TETblDataValue&);
using TOptionalOperator = void (*)(TETblDataValue&, const TETblDataValue&, bool);

// Null means that Op is not of this kind. GetDataValue asks all three look-ups and rejects an
// operator that none of them knows.
TBinaryOperator BinaryOperatorOf(TETblDataOperator Op) {
    switch (Op) {
    case doMUL:
        return MultiplyDataValues;
    case doDIV:
        return DivideDataValues;
    case doMOD:
        return ModDataValues;
    case doPOWER:
        return PowerDataValues;
    case doBitwiseAND:
        return BitwiseAndDataValues;
    case doBitwiseOR:
        return BitwiseOrDataValues;
    case doSHL:
        return ShlDataValues;
    case doSHR:
        return ShrDataValues;
    case doXOR:
        return XorDataValues;
    default:
        return nullptr;
    }
}

TUnaryOperator UnaryOperatorOf(TETblDataOperator Op) {
    switch (Op) {
    // Here doSUB is the negation of a single operand; a second child would not be read.
    case doSUB:
        return NegateDataValue;
    case doABS:
        return AbsDataValue;
    case doCEILING:
        return CeilingDataValue;
    case doFLOOR:
        return FloorDataValue;
    case doSIGN:
        return SignDataValue;
    case doBitwiseNOT:
        return BitwiseNotDataValue;
    default:
        return nullptr;
    }
}

// The functions whose second operand is optional; without it the first stands in.
TOptionalOperator OptionalOperatorOf(TETblDataOperator Op) {
    switch (Op) {
    case doROUND:
        return RoundDataValue;
    case doTRUNCATE:
        return TruncateDataValue;
    case doHEX:
        return HexDataValue;
    default:
        return nullptr;
    }
}

} // namespace

const TETblDataValue& TETblExprNodeArithmetic::GetDataValue(TEasyDataset* DataSet) {
    if (Operator == doRANDOM) {
        if (!Children.empty())
            AssignDataValue(ValueOf(0, DataSet), Data);
        // Without an operand Data still holds the previous result, so the flag tells
        // RandomDataValue whether an argument was given.
        RandomDataValue(Data, !Children.empty());
        return Data;
    }
    const TBinaryOperator binary = BinaryOperatorOf(Operator);
    const TUnaryOperator unary = UnaryOperatorOf(Operator);
    const TOptionalOperator optional = OptionalOperatorOf(Operator);
    // Tested before any operand is evaluated. doADD is exempt because no look-up lists it.
    if (Operator != doADD && !binary && !unary && !optional)
        RaiseUnknownOperator();
    AssignDataValue(ValueOf(0, DataSet), Data);
    // Addition takes any number of operands and folds them from the left: 2, 3 and 4 take Data
    // from 2 to 5 to 9.
    if (Operator == doADD) {
        for (size_t i = 1; i < Children.size(); ++i)
            AddDataValues(Data, ValueOf(i, DataSet), false);
    } else if (binary) {
        binary(Data, ValueOf(1, DataSet));
    } else if (unary) {
        unary(Data);
    } else if (Children.size() > 1) {
        optional(Data, ValueOf(1, DataSet), true);
    } else {
        const TETblDataValue self = Data; // the operator writes Data while it reads its operand
        optional(Data, self, false);
    }
    return Data;
}

TFieldType TETblExprNodeArithmetic::GetDataType() {
    switch (Operator) {
    case doDIV:
        return ftFloat;
    case doMOD:
        return ftLargeint;
    case doHEX:
        return ftString;
    case doTRUNCATE:
    case doROUND:
        return Children.size() == 1 ? ftInteger : ftFloat;
    case doRANDOM:
        return Children.empty() ? ftFloat : ftLargeint;
    case doPOWER:
        // The base alone decides: an integer base declares ftLargeint even when the exponent is a
        // float.
        return !Children.empty() && Children[0] && IsIntegerFieldType(Children[0]->GetDataType()) ? ftLargeint
                                                                                                : ftFloat;
    case doCEILING:
    case doFLOOR:
    case doSIGN:
        return ftInteger;
    case doADD:
        return JoinedTextType(TETblExprNode::GetDataType());
    default:
        return TETblExprNode::GetDataType();
    }
}

// A text operand counts two digits for each unit of its declared size, an integer one more than
// the hex digits of its width: 32 bits are 8 digits, so 9. Other types start from 0.
int32_t TETblExprNodeArithmetic::HexDisplaySize() {
    if (Children.empty() || !Children[0])
        return 0;
    TETblExprNode& value = *Children[0];
    int32_t size = 0;
    switch (value.GetDataType()) {
    case ftString:
    case ftWideString:
        size = 2 * value.GetDataSize();
        break;
    case ftSmallint:
    case ftWord:
        size = 5;
        break;
    case ftInteger:
    case ftAutoInc:
        size = 9;
        break;
    case ftLargeint:
        size = 17;
        break;
    default:
        break;
    }
    // The prefix is read from the second operand's last value, without evaluating it.
    if (Children.size() > 1 && Children[1] && !Children[1]->Data.IsNull()) {
        const int32_t prefix = GetIntegerValue(Children[1]->Data);
        // Prefix 2 on an ftInteger operand gives 9 + 2 = 11; values other than 1 and 2 add
        // nothing. While the second operand's Data is NULL, as it can be before the first
        // evaluation, the size leaves the prefix out.
        size += prefix == 2 ? 2 : prefix == 1 ? 1 : 0;
    }
    return size;
}

int32_t TETblExprNodeArithmetic::GetDataSize() {
    const TFieldType type = GetDataType();
    // Numeric results leave here with 0, so a sum of integers never reaches the adding of operand
    // widths.
    if (type != ftString && type != ftBytes && type != ftWideString)
        return 0;
    if (Operator == doADD)
        return SumOfOperandWidths(); // not doubled for a wide text
    return Operator == doHEX ? HexDisplaySize() : 0;
}

} // namespace zam
