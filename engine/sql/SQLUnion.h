// A query expression: SELECT blocks combined by UNION, EXCEPT (also written MINUS) and
// INTERSECT, with ALL and CORRESPONDING [BY (names)]. INTERSECT binds tighter than the other
// two; every operation is left-associative. Each statement that starts with SELECT or "(" is
// one, also a single SELECT.
#pragma once

#include "engine/sql/SQLSelect.h"

#include <memory>
#include <string>
#include <vector>

namespace zam {

enum TETblQueryExprType { qetSelect, qetUnion, qetExcept, qetIntersect };

class TETblQueryExprNode {
public:
    TETblQueryExprType NodeType = qetSelect;
    std::unique_ptr<TETblQueryExprNode> Left, Right;
    bool All = false;
    bool Corresponding = false;
    std::unique_ptr<std::vector<std::string>> CorrespondingFields; // the BY list; null when none
    std::unique_ptr<TEasySQLSelect> SelectCommand;                 // of a qetSelect node

    // Turns the node into an operation on (a node holding what this one held) and RightNode.
    void AddNode(TETblQueryExprType NewType, std::unique_ptr<TETblQueryExprNode> RightNode, bool bAll,
                 bool bCorresponding, std::unique_ptr<std::vector<std::string>> ColumnList);
};

class TEasySQLUnion : public TEasySQLCursorCommand {
public:
    explicit TEasySQLUnion(TEasyLexer& Lexer);
    ~TEasySQLUnion() override;

    void Parse() override;
    // Each SELECT block is planned on its own; the set operations combine their trees.
    std::unique_ptr<TEasyAO> BuildAOTree(TDataSet* Query) override;

    const TETblQueryExprNode* RootNode() const { return FRootNode.get(); }

private:
    std::unique_ptr<TEasyAO> BuildQueryExprTree(TETblQueryExprNode& Node, TDataSet* Query);

    std::unique_ptr<TETblQueryExprNode> ParseQueryExpression();
    std::unique_ptr<TETblQueryExprNode> ParseQueryTerm();
    std::unique_ptr<TETblQueryExprNode> ParseQueryPrimary();
    // After the operator word: [ALL] [CORRESPONDING [BY (names)]], then the right operand.
    void ParseOperation(TETblQueryExprNode& Node, TETblQueryExprType Type, bool Term);

    std::unique_ptr<TETblQueryExprNode> FRootNode;
};

} // namespace zam
