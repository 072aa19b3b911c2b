/*
 * Parses SELECT blocks joined by set operations into a binary tree and turns that tree into
 * relational algebra objects. Query expressions, terms and primaries are read by mutually
 * recursive methods, which gives INTERSECT precedence over UNION, EXCEPT and MINUS and lets
 * parentheses override it. ParseOperation reads the operator with its options and grows the tree
 * through AddNode; BuildAOTree later walks it from the leaves up. A leaf holds a SELECT command,
 * an inner node an operation and two children.
 */
#include "engine/sql/SQLUnion.h"

#include "engine/sql/RelationalAlgebraUnion.h"

namespace zam {

constexpr int kNativeCorrespondingParenthesis = 1060; // "Token '%s' expected, but '%s' found ..."
constexpr int kNativeSelectExpected = 1061;

// Grows the tree upwards while the node object stays the root: its old content moves into a new
// left child, then the node takes the new operation. Callers can thus keep their reference. For A
// UNION B EXCEPT C the root first becomes A UNION B, then EXCEPT with that union on its left and C
// on its right.
void TETblQueryExprNode::AddNode(TETblQueryExprType NewType, std::unique_ptr<TETblQueryExprNode> RightNode,
                                 bool bAll, bool bCorresponding,
                                 std::unique_ptr<std::vector<std::string>> ColumnList) {
    auto left = std::make_unique<TETblQueryExprNode>();
    left->NodeType = NodeType;
    left->Left = std::move(Left);
    left->Right = std::move(Right);
    left->All = All;
    left->Corresponding = Corresponding;
    left->CorrespondingFields = std::move(CorrespondingFields);
    left->SelectCommand = std::move(SelectCommand);

    Left = std::move(left);
    Right = std::move(RightNode);
    NodeType = NewType;
    CorrespondingFields = std::move(ColumnList);
    All = bAll;
    Corresponding = bCorresponding;
}

// Parsing happens during construction, so a syntax error leaves the constructor as an exception.
TEasySQLUnion::TEasySQLUnion(TEasyLexer& Lexer) : TEasySQLCursorCommand(Lexer) { Parse(); }

TEasySQLUnion::~TEasySQLUnion() = default;

void TEasySQLUnion::Parse() {
    GetCurrentToken();
    FRootNode = ParseQueryExpression();
    // INTO belongs to the statement only when it is a single block.
    if (FRootNode->NodeType == qetSelect) {
        IntoTable = FRootNode->SelectCommand->IntoTable;
        IntoDatabase = FRootNode->SelectCommand->IntoDatabase;
        IntoMemory = FRootNode->SelectCommand->IntoMemory;
    }
}

std::unique_ptr<TETblQueryExprNode> TEasySQLUnion::ParseQueryExpression() {
    std::unique_ptr<TETblQueryExprNode> node = ParseQueryTerm();
    // Operators of this level group from the left, and MINUS and EXCEPT mean the same operation.
    while (IsKeyword(rwUNION) || IsKeyword(rwMINUS) || IsKeyword(rwEXCEPT))
        ParseOperation(*node, IsKeyword(rwUNION) ? qetUnion : qetExcept, false);
    return node;
}

std::unique_ptr<TETblQueryExprNode> TEasySQLUnion::ParseQueryTerm() {
    std::unique_ptr<TETblQueryExprNode> node = ParseQueryPrimary();
    // Runs before the caller looks for UNION, so A UNION B INTERSECT C becomes A UNION (B
    // INTERSECT C).
    while (IsKeyword(rwINTERSECT))
        ParseOperation(*node, qetIntersect, true);
    return node;
}

std::unique_ptr<TETblQueryExprNode> TEasySQLUnion::ParseQueryPrimary() {
    if (Is(tktLeftParenthesis)) {
        GetNextToken();
        std::unique_ptr<TETblQueryExprNode> node = ParseQueryExpression();
        if (Is(tktRightParenthesis))
            GetNextToken();
        return node;
    }
    if (!IsKeyword(rwSELECT))
        RaiseExpected(kNativeSelectExpected, "SELECT");
    auto node = std::make_unique<TETblQueryExprNode>();
    node->SelectCommand = std::make_unique<TEasySQLSelect>(*FLex);
    // The SELECT command reads from the same lexer, so the current token has to be fetched again
    // before this parser tests it.
    GetCurrentToken();
    return node;
}

void TEasySQLUnion::ParseOperation(TETblQueryExprNode& Node, TETblQueryExprType Type, bool Term) {
    GetNextToken();
    bool all = false, corresponding = false;
    if (IsKeyword(rwALL)) {
        all = true;
        GetNextToken();
    }
    // Stays null unless BY is written, which is how plain CORRESPONDING is told from CORRESPONDING
    // BY with a column list.
    std::unique_ptr<std::vector<std::string>> columns;
    if (IsKeyword(rwCORRESPONDING)) {
        corresponding = true;
        GetNextToken();
        if (IsKeyword(rwBY)) {
            GetNextToken();
            if (!Is(tktLeftParenthesis))
                RaiseExpected(kNativeCorrespondingParenthesis, "(");
            GetNextToken();
            columns = std::make_unique<std::vector<std::string>>();
            ParseNameList(*columns);
            if (Is(tktRightParenthesis))
                GetNextToken();
        }
    }
    // INTERSECT takes just one primary on its right, leaving a further INTERSECT to the caller's
    // loop; the other operators take a whole term.
    std::unique_ptr<TETblQueryExprNode> right = Term ? ParseQueryPrimary() : ParseQueryTerm();
    Node.AddNode(Type, std::move(right), all, corresponding, std::move(columns));
}

std::unique_ptr<TEasyAO> TEasySQLUnion::BuildAOTree(TDataSet* Query) {
    ResultDataset = Query;
    return BuildQueryExprTree(*FRootNode, Query);
}

std::unique_ptr<TEasyAO> TEasySQLUnion::BuildQueryExprTree(TETblQueryExprNode& Node, TDataSet* Query) {
    if (Node.NodeType == qetSelect)
        return Node.SelectCommand->BuildAOTree(Query);
    // Both inputs are built before the operation. If the right one raises, the unique_ptr frees
    // the left.
    std::unique_ptr<TEasyAO> left = BuildQueryExprTree(*Node.Left, Query);
    std::unique_ptr<TEasyAO> right = BuildQueryExprTree(*Node.Right, Query);
    const TETblUnionType type =
        Node.NodeType == qetUnion ? eutUnion : Node.NodeType == qetExcept ? eutExcept : eutIntersect;
    // Remains null without a BY list. The operation receives a plain pointer, and the list itself
    // is freed when this method returns.
    std::unique_ptr<TETblFields> byList;
    if (Node.CorrespondingFields) {
        byList = std::make_unique<TETblFields>();
        for (const std::string& name : *Node.CorrespondingFields) {
            TETblSelectListItem item;
            item.FieldName = name;
            byList->Append(item);
        }
    }
    // The set operation owns both inputs from here on, also when it raises.
    return std::make_unique<TEasyAOUnion>(left.release(), right.release(), type, Node.Corresponding, !Node.All,
                                          byList.get());
}

} // namespace zam
