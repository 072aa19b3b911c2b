// Search conditions: OR, AND, NOT, the IS test and the simple predicates.
#include "engine/sql/ParserExpression.h"

#include "engine/sql/Expression.h"
#include "engine/sql/ExpressionNodes.h"
#include "platform/SysUtils.h"

namespace zam {

namespace {

TETblExprNodePtr Boolean(TETblDataOperator Op, TETblExprNodePtr Node) {
    return std::make_unique<TETblExprNodeBoolean>(Op, std::move(Node));
}

} // namespace

TExpressionParser::TNestingGuard::TNestingGuard(TExpressionParser& Parser) : FParser(Parser) {
    if (++FParser.FNesting > kMaxExpressionNesting) {
        // A destructor does not run for an object whose constructor throws, so the count is
        // lowered by hand. With the limit of 200, the 201st guard throws with the count back at
        // 200, and unwinding the other guards brings it to 0.
        --FParser.FNesting;
        throw Exception(Format("Expression nested too deeply at line %d, column %d",
                               {FParser.Token.LineNum, FParser.Token.ColumnNum}));
    }
}

void TExpressionParser::Parse() { throw Exception("This Method is not supported"); }

TETblExprNodePtr TExpressionParser::ParseSearchExpression() {
    // Loads Token from the lexer's position. The productions below look only at this copy and
    // would not see the first token of the condition without it.
    if (!GetCurrentToken())
        RaiseAtLine(kNativeConditionExpected);
    TETblExprNodePtr root = ParseOrCondition();
    // Only the root is flattened: a AND (b AND c) becomes one AND node over a, b and c, while an
    // AND below an OR keeps its shape.
    if (root)
        FlattenAnd(*root);
    return root;
}

TETblExprNodePtr TExpressionParser::ParseValueExpr() {
    if (!GetCurrentToken())
        RaiseAtLine(kNativeConditionExpected);
    return ParseValueNode();
}

TETblExprNodePtr TExpressionParser::ParseOrCondition() {
    // A parenthesised condition comes back to this production, so guarding it here bounds the
    // recursion of nested conditions.
    TNestingGuard guard(*this);
    TETblExprNodePtr left = ParseAndCondition();
    if (!left)
        return nullptr;
    while (IsKeyword(rwOR)) {
        GetNextToken();
        TETblExprNodePtr right = ParseAndCondition();
        if (!right)
            RaiseAtToken(kNativeOrOperandExpected);
        // ORs nest to the left: a OR b OR c becomes OR(OR(a, b), c). An AND chain is built
        // differently, as one node with many operands.
        left = std::make_unique<TETblExprNodeBoolean>(doOR, std::move(left), std::move(right));
    }
    return left;
}

TETblExprNodePtr TExpressionParser::ParseAndCondition() {
    TETblExprNodePtr first = ParseNotCondition();
    // A lone operand is passed up as it is, so an AND node made here has at least two children.
    if (!first || !(IsKeyword(rwAND) || IsOperator("&&")))
        return first;
    auto node = std::make_unique<TETblExprNodeBoolean>(doAND);
    node->Add(std::move(first));
    while (IsKeyword(rwAND) || IsOperator("&&")) {
        GetNextToken();
        TETblExprNodePtr operand = ParseNotCondition();
        if (!operand)
            RaiseAtToken(kNativeAndOperandExpected);
        node->Add(std::move(operand));
    }
    return node;
}

TETblExprNodePtr TExpressionParser::ParseNotCondition() {
    const int32_t start = Position();
    // EXISTS goes first because it reads its own NOT and keeps the negation in the sub-query node.
    // Were the prefix taken first, NOT EXISTS would become a NOT node around a plain EXISTS.
    if (TETblExprNodePtr exists = ParseExistsPredicate())
        return exists;
    Restore(start);
    const bool negated = IsKeyword(rwNOT) || IsOperator("!");
    if (negated)
        GetNextToken();
    TETblExprNodePtr predicate = ParsePredicate();
    if (!predicate)
        RaiseAtToken(kNativePredicateExpected);
    // The NOT covers the whole predicate with its IS test, but not a following AND: NOT a = 1 AND
    // b = 2 is AND(NOT(a = 1), b = 2).
    return negated ? Boolean(doNOT, std::move(predicate)) : std::move(predicate);
}

// x IS TRUE is x; x IS FALSE and x IS NOT TRUE are NOT x; x IS [NOT] UNKNOWN is the
// NULL test.
TETblExprNodePtr TExpressionParser::ParsePredicate() {
    if (IsKeyword(rwISNULL))
        return ParseIsNullFunction();
    TETblExprNodePtr primary = ParseConditionPrimary();
    if (!primary)
        RaiseAtToken(kNativeConditionPrimaryExpected);
    // IS NULL after a plain operand was already consumed as part of the primary, so an IS still
    // standing here begins a truth test. What precedes it is a complete condition, such as a = b
    // or a parenthesised one.
    if (!IsKeyword(rwIS))
        return primary;
    const TTokenTypes keyword = TokenTypeSet(tktReservedWord);
    GetNextToken(keyword, kNativeIsKeywordExpected, true);
    bool negated = false;
    if (IsKeyword(rwNOT)) {
        negated = true;
        GetNextToken(keyword, kNativeIsNotKeywordExpected, true);
    }
    TETblDataOperator nullTest = doUNDEFINED;
    if (IsKeyword(rwFALSE)) {
        // Flipping rather than setting makes IS NOT FALSE work: NOT gives true, FALSE turns it
        // back to false, and x is returned without a NOT node.
        negated = !negated;
    } else if (IsKeyword(rwUNKNOWN)) {
        nullTest = negated ? doISNOTNULL : doISNULL;
        // The NOT is already part of doISNOTNULL; leaving the flag set would negate the test a
        // second time below.
        negated = false;
    } else if (!IsKeyword(rwTRUE)) {
        RaiseExpected(kNativeIsTruthExpected, "TRUE, FALSE or UNKNOWN");
    }
    GetNextToken();
    if (nullTest != doUNDEFINED)
        primary = Boolean(nullTest, std::move(primary));
    return negated ? Boolean(doNOT, std::move(primary)) : std::move(primary);
}

// "(" opens a condition, whose closing token is taken without being examined.
TETblExprNodePtr TExpressionParser::ParseConditionPrimary() {
    if (!Is(tktLeftParenthesis))
        return ParseSimpleCondition();
    GetNextToken();
    // Reading starts again at the OR level, which lets a looser operator stand inside a tighter
    // one, as in a AND (b OR c).
    TETblExprNodePtr condition = ParseOrCondition();
    GetNextToken();
    return condition;
}

// The predicate forms that begin with an operand share one reading of it: each form is
// tried, in order, from the token after the operand.
TETblExprNodePtr TExpressionParser::ParseSimpleCondition() {
    const int32_t start = Position();
    if (TETblExprNodePtr truth = ParseTruthConstant())
        return truth;
    Restore(start);
    // The operand is lent to each form by reference. A form may move it out only once it is sure
    // to return a node; one that took it and then returned null would leave the next form without
    // a left side.
    if (TETblExprNodePtr operand = ParseCondOperand()) {
        using TForm = TETblExprNodePtr (TExpressionParser::*)(TETblExprNodePtr&);
        static constexpr TForm forms[] = {&TExpressionParser::ParseComparison, &TExpressionParser::ParseLikePredicate,
                                          &TExpressionParser::ParseNullPredicate,
                                          &TExpressionParser::ParseBetweenPredicate,
                                          &TExpressionParser::ParseInPredicate};
        const int32_t afterOperand = Position();
        for (TForm form : forms) {
            // A failed form may have moved on. For x NOT IN (1), the LIKE form consumes NOT, finds
            // no LIKE and gives up; without this step BETWEEN and IN would start after the NOT and
            // lose the negation.
            Restore(afterOperand);
            if (TETblExprNodePtr predicate = (this->*form)(operand))
                return predicate;
        }
    }
    // EXISTS has no left operand, so it is tried from the start. It restores the position when it
    // fails, so a null result leaves the predicate's first token current for the caller's error.
    Restore(start);
    return ParseExistsPredicate();
}

TETblExprNodePtr TExpressionParser::ParseTruthConstant() {
    if (!IsKeyword(rwTRUE) && !IsKeyword(rwFALSE))
        return nullptr;
    TETblDataValue value;
    // The value must be taken before moving on, because IsKeyword looks at the current token.
    SetBooleanValue(value, IsKeyword(rwTRUE));
    GetNextToken();
    return std::make_unique<TETblExprNodeConst>(value);
}

// NULL as an operand is an untyped NULL.
TETblExprNodePtr TExpressionParser::ParseCondOperand() {
    if (!IsKeyword(rwNULL))
        return ParseValueNode();
    GetNextToken();
    return std::make_unique<TETblExprNodeConst>();
}

TETblExprNodePtr TExpressionParser::ParseComparison(TETblExprNodePtr& Left) {
    static const struct {
        const char* symbol;
        TETblDataOperator op;
    } operators[] = {{"=", doEQ}, {"==", doEQ}, {"<>", doNE}, {"!=", doNE},
                     {"<", doLT}, {">", doGT},  {"<=", doLE}, {">=", doGE}};
    for (const auto& o : operators) {
        // The whole token text is compared, so "<" does not match "<=" and the order of the table
        // does not matter.
        if (!IsOperator(o.symbol))
            continue;
        GetNextToken();
        TETblExprNodePtr right = ParseCondOperand();
        // Left has not been moved yet, so the caller still owns the operand after this failure.
        if (!right)
            return nullptr;
        return std::make_unique<TETblExprNodeComparison>(o.op, std::move(Left), std::move(right));
    }
    return nullptr;
}

bool TExpressionParser::ParseOptionalNot() {
    // The NOT is consumed even if the caller then finds that its keyword does not follow; putting
    // the position back is left to whoever tries the next form.
    if (!IsKeyword(rwNOT))
        return false;
    GetNextToken();
    return true;
}

TETblExprNodePtr TExpressionParser::ParseLikePredicate(TETblExprNodePtr& Value) {
    const bool negated = ParseOptionalNot();
    if (!IsKeyword(rwLIKE))
        return nullptr;
    GetNextToken();
    TETblExprNodePtr pattern = ParseCondOperand();
    if (!pattern)
        return nullptr;
    // The negation goes into the operator itself, so x NOT LIKE p is one node with children x and
    // p rather than a NOT around a LIKE.
    return std::make_unique<TETblExprNodeBoolean>(negated ? doNOTLIKE : doLIKE, std::move(Value), std::move(pattern));
}

TETblExprNodePtr TExpressionParser::ParseNullPredicate(TETblExprNodePtr& Value) {
    if (!IsKeyword(rwIS))
        return nullptr;
    GetNextToken();
    const bool negated = ParseOptionalNot();
    // IS TRUE, IS FALSE and IS UNKNOWN also get this far and are turned down here; ParsePredicate
    // handles them after a complete condition.
    if (!IsKeyword(rwNULL))
        return nullptr;
    GetNextToken();
    return Boolean(negated ? doISNOTNULL : doISNULL, std::move(Value));
}

TETblExprNodePtr TExpressionParser::ParseBetweenPredicate(TETblExprNodePtr& Value) {
    const bool negated = ParseOptionalNot();
    if (!IsKeyword(rwBETWEEN))
        return nullptr;
    GetNextToken();
    TETblExprNodePtr low = ParseCondOperand();
    // This AND belongs to BETWEEN and is consumed here, before ParseAndCondition can see it. In x
    // BETWEEN 1 AND 5 AND y = 2 the children are x, 1 and 5, and the second AND joins the two
    // predicates.
    if (!low || !IsKeyword(rwAND))
        return nullptr;
    GetNextToken();
    TETblExprNodePtr high = ParseCondOperand();
    if (!high)
        return nullptr;
    return std::make_unique<TETblExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN, std::move(Value),
                                                  std::move(low), std::move(high));
}

// After IN a parenthesised sub-select, else a list of values; a comma between two items
// may be left out.
TETblExprNodePtr TExpressionParser::ParseInPredicate(TETblExprNodePtr& Value) {
    const bool negated = ParseOptionalNot();
    if (!IsKeyword(rwIN))
        return nullptr;
    GetNextToken();
    const int32_t list = Position();
    // A sub-select and a list both begin with "(", so the sub-select is tried first. It takes
    // Value only when it makes a node, which leaves the operand available for the list.
    if (TETblExprNodePtr subQuery = CaptureSubQuery(squIn, negated, &Value))
        return subQuery;
    Restore(list);
    if (!Is(tktLeftParenthesis))
        return nullptr;
    GetNextToken();
    // Items are collected apart from the node so that Value is moved only after the closing
    // parenthesis has been found.
    std::vector<TETblExprNodePtr> items;
    for (;;) {
        TETblExprNodePtr item = ParseValueNode();
        // An item is required at the start and after a comma, so an empty list or one ending in a
        // comma is no IN predicate.
        if (!item)
            return nullptr;
        items.push_back(std::move(item));
        if (Is(tktRightParenthesis)) {
            GetNextToken();
            break;
        }
        if (Is(tktComma))
            GetNextToken();
    }
    auto node = std::make_unique<TETblExprNodeBoolean>(negated ? doNOTIN : doIN, std::move(Value));
    for (TETblExprNodePtr& item : items)
        node->Add(std::move(item));
    return node;
}

// Without "EXISTS" after the optional NOT the position is left where it was.
TETblExprNodePtr TExpressionParser::ParseExistsPredicate() {
    const int32_t start = Position();
    const bool negated = ParseOptionalNot();
    if (!IsKeyword(rwEXISTS)) {
        Restore(start);
        return nullptr;
    }
    GetNextToken();
    TETblExprNodePtr subQuery = CaptureSubQuery(squExists, negated, nullptr);
    if (!subQuery)
        Restore(start);
    return subQuery;
}

// The AND operands that are AND nodes themselves give their operands to the root, one
// level deep: the kept operands first, then the adopted ones in order.
void TExpressionParser::FlattenAnd(TETblExprNode& Root) {
    if (Root.Operator != doAND)
        return;
    std::vector<TETblExprNodePtr> kept, adopted;
    for (TETblExprNodePtr& child : Root.Children) {
        // With the operands (a AND b), c, (d AND e), c is kept and a, b, d, e are adopted, so the
        // root ends up with c, a, b, d, e.
        if (child && child->Operator == doAND) {
            for (TETblExprNodePtr& grandChild : child->Children)
                adopted.push_back(std::move(grandChild));
        } else {
            kept.push_back(std::move(child));
        }
    }
    for (TETblExprNodePtr& child : adopted)
        kept.push_back(std::move(child));
    Root.Children = std::move(kept);
}

void ParseSearchExpression(TEasyLexer& Lex, TETblExpression& Expression) {
    // The parser lives only for this call, but the position belongs to the lexer, so the caller
    // carries on at the token after the condition.
    Expression.SetRootNode(TExpressionParser(Lex).ParseSearchExpression());
}

void ParseValueExpr(TEasyLexer& Lex, TETblExpression& Expression) {
    // The root set here is null when no value could be read, so the caller has to test for that.
    Expression.SetRootNode(TExpressionParser(Lex).ParseValueExpr());
}

} // namespace zam
