// The core nodes of an expression tree: constants, field references, comparisons, the
// Boolean operators, the ISNULL function and CAST.
//
// NULL logic: a comparison with a NULL is NULL; NOT NULL is NULL; AND is FALSE when an
// operand is FALSE, else NULL when one is NULL, else TRUE; OR is TRUE when an operand is
// TRUE, else NULL when one is NULL, else FALSE. Every NULL a condition yields is a NULL
// of type ftBoolean, so a condition's value is always ftBoolean: TRUE, FALSE or NULL.
#pragma once

#include "engine/sql/ExpressionNode.h"
#include "engine/storage/text/ETblStrFunc.h"

#include <optional>

namespace zam {

// A literal. The default constructor makes the untyped NULL of a condition operand; the
// parser's NULL of a value expression is that constant retyped (Data.Retype(ftInteger)).
class TETblExprNodeConst : public TETblExprNode {
public:
    TETblExprNodeConst() = default;
    explicit TETblExprNodeConst(const TETblDataValue& Value);

    bool CanBeAssigned(TEasyAO*) override { return true; }
    // The value's text; a string in single quotes with inner quotes doubled.
    std::string GetFilter(TEasyAO* AO) override;
    const TETblDataValue& GetDataValue(TEasyDataset*) override { return Data; }
    int32_t GetDataSize() override;
    TFieldType GetDataType() override { return Data.DataType(); }
    std::string TestTree(int Indent) override;
    std::string ClassName() const override { return "TETblExprNodeConst"; }
};

// A column: FieldName, qualified by TableName (a table name or pseudonym; empty when
// not qualified). It reads field FieldNumber of the dataset it is evaluated for, or of the
// operator it was bound to with AssignAO.
class TETblExprNodeField : public TETblExprNode {
public:
    TETblExprNodeField(const std::string& FieldName1, const std::string& TableName1);

    bool CanBeAssigned(TEasyAO* AO) override;
    std::string GetFilter(TEasyAO* AO) override;
    void ReplacePseudonyms(std::span<const TETblSelectListItem> Items) override;
    // Binds to the one column of AO that answers to the name (native 2108 otherwise).
    void AssignAO(TEasyAO* AO) override;
    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    int32_t GetDataSize() override;
    TFieldType GetDataType() override;
    bool isConstant() override { return false; }
    std::string TestTree(int Indent) override;
    std::string ClassName() const override { return "TETblExprNodeField"; }
    void FillItem(TETblSelectListItem& Item) const;

    TEasyAO* FAO = nullptr; // not owned
    int32_t FieldNumber = -1;
    std::string FieldName, TableName;
};

// doEQ, doNE, doGT, doLT, doGE, doLE over (left, right). Its declared type is the
// operands' common type (the value is Boolean).
class TETblExprNodeComparison : public TETblExprNode {
public:
    using TETblExprNode::TETblExprNode;
    // An equality between a column of AO1 and a column of AO2 (either order), each found
    // exactly once in the two together: the pair can key a join of them. A name found
    // more than once raises native 1054 (left operand) or 1055 (right operand).
    bool IsJoinCondition(TEasyAO* AO1, TEasyAO* AO2) override;
    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    std::string ClassName() const override { return "TETblExprNodeComparison"; }
};

// doNOT (x); doAND, doOR (any number of operands); doIN, doNOTIN (v, item...);
// doBETWEEN, doNOTBETWEEN (v, low, high); doLIKE, doNOTLIKE (value, pattern);
// doISNULL, doISNOTNULL (x).
class TETblExprNodeBoolean : public TETblExprNode {
public:
    using TETblExprNode::TETblExprNode;
    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    TFieldType GetDataType() override { return ftBoolean; }
    std::string ClassName() const override { return "TETblExprNodeBoolean"; }

private:
    // TRUE, FALSE or NULL (nullopt) of an operand, converted to Boolean when needed.
    std::optional<bool> TruthOf(size_t Child, TEasyDataset* DataSet);
    std::optional<bool> And(TEasyDataset* DataSet);
    std::optional<bool> Or(TEasyDataset* DataSet);
    std::optional<bool> In(TEasyDataset* DataSet);
    std::optional<bool> Between(TEasyDataset* DataSet);
    bool Like(TEasyDataset* DataSet);
    std::optional<bool> Evaluate(TEasyDataset* DataSet);

    TCompiledLike like_; // a LIKE's pattern, compiled once for the rows it tests
};

// ISNULL(x): whether x is NULL. ISNULL(x, y): x, or y where x is NULL (both must be
// declared of one type, native 68).
class TETblExprNodeIsNullFunction : public TETblExprNode {
public:
    using TETblExprNode::TETblExprNode;
    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    int32_t GetDataSize() override;
    TFieldType GetDataType() override;
    std::string ClassName() const override { return "TETblExprNodeIsNullFunction"; }

    TFieldType FType1 = ftUnknown, FType2 = ftUnknown;
};

// CAST(x AS type).
class TETblExprNodeCast : public TETblExprNode {
public:
    TETblExprNodeCast(TETblExprNodePtr Node, TFieldType CastType1);
    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    TFieldType GetDataType() override { return CastType; }
    std::string ClassName() const override { return "TETblExprNodeCast"; }

    TFieldType CastType;
};

} // namespace zam
