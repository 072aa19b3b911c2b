// The string functions of the SQL dialect and concatenation.
//
// Operators and operands: doCONCAT (every operand of a chain; joined with "+", so two
// numbers add), doUPPER, doLOWER, doTRIM, doLTRIM, doRTRIM, doLENGTH (s), doPOS (sought,
// searched), doSUBSTRING (s, start, and the length when given).
//
// Texts are counted in bytes (a string) or UTF-16 units (a wide string); positions are
// 1-based. The case and trim functions give a string whatever the input's text type. An
// empty result is NULL, as every empty text is.
#pragma once

#include "engine/sql/ExpressionNode.h"

#include <string>
#include <string_view>

namespace zam {

class TETblExprNodeStringFunction : public TETblExprNode {
public:
    using TETblExprNode::TETblExprNode;

    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    int32_t GetDataSize() override;
    TFieldType GetDataType() override;
    std::string TestTree(int Indent) override;
    std::string ClassName() const override { return "TETblExprNodeStringFunction"; }

private:
    void Concatenate(TEasyDataset* DataSet);
    void Transform(TEasyDataset* DataSet);
    void Length(TEasyDataset* DataSet);
    void Position(TEasyDataset* DataSet);
    void Substring(TEasyDataset* DataSet);
};

// Upper and lower case of UTF-8 text by the engine's simple case mapping.
std::string UpperCaseText(std::string_view Text);
std::string LowerCaseText(std::string_view Text);

} // namespace zam
