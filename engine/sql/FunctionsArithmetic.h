// The arithmetic and bitwise operators and the numeric functions of the SQL dialect as one
// node: the operands are combined with the value operators (ValueOperators.h), which
// decide NULLs, type promotion and the errors.
//
// Operators and operands: doADD (every term of an additive chain; a term written with a
// leading "-" is a doSUB node over it), doSUB (unary minus), doMUL, doDIV, doMOD, doPOWER,
// doBitwiseAND, doBitwiseOR, doSHL, doSHR, doXOR (two operands), doABS, doCEILING,
// doFLOOR, doSIGN, doBitwiseNOT (one), doRANDOM (none or one), doROUND, doTRUNCATE,
// doHEX (one, or a second: the decimals, or the prefix kind of HEX).
#pragma once

#include "engine/sql/ExpressionNode.h"

namespace zam {

class TETblExprNodeArithmetic : public TETblExprNode {
public:
    using TETblExprNode::TETblExprNode;

    // Empty: an arithmetic sub-expression adds nothing to a filter text.
    std::string GetFilter(TEasyAO*) override { return ""; }
    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    int32_t GetDataSize() override;
    TFieldType GetDataType() override;
    std::string ClassName() const override { return "TETblExprNodeArithmetic"; }

private:
    int32_t HexDisplaySize();
};

} // namespace zam
