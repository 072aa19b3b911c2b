// The expression parser: recursive descent over one command's tokens that builds the node
// tree of a search condition (WHERE, HAVING, ON) or a value expression.
//
// Alternatives are tried in a fixed order and the token position is reset between tries,
// so the order decides how ambiguous text is read and which error a text gets:
//   condition: OR, then AND / "&&", then the NOT / "!" prefix, then IS [NOT] TRUE, FALSE
//   or UNKNOWN, then a parenthesised condition or a simple predicate (TRUE or FALSE;
//   comparison; LIKE; IS NULL; BETWEEN; IN; EXISTS);
//   value: an arithmetic chain; else a string chain ("||" or "+"); else a date function,
//   TRUE, FALSE or NULL standing alone. In an arithmetic chain "+" and "-" bind loosest,
//   then the eight multiplicative operators * / % & | << >> ^ on one level, left to right.
//
// Cost is bounded: the left operand of a simple predicate is read once for all the
// predicate forms, and a primary that one alternative read and gave up is handed to the
// next alternative that reads it at the same position instead of being read again, so
// nested parentheses are read a bounded number of times. Nesting deeper than
// kMaxExpressionNesting raises an error instead of exhausting the stack.
#pragma once

#include "engine/sql/ExpressionNode.h"
#include "engine/sql/Parser.h"

#include <map>

namespace zam {

class TETblExpression;

constexpr int kMaxExpressionNesting = 200;

class TExpressionParser : public TEasyParser {
public:
    explicit TExpressionParser(TEasyLexer& Lex) : TEasyParser(Lex) {}

    // Not an entry of its own: expressions are read by the two entries below.
    void Parse() override;

    // A search condition from the current token; the lexer is left on the first token
    // after it. Raises 1039 without a token.
    TETblExprNodePtr ParseSearchExpression();
    // A value expression, or null when none can be read (the caller decides).
    TETblExprNodePtr ParseValueExpr();

protected:
    // A parenthesised SELECT at the current token, kept as text in a sub-query node
    // (ExpressionSubQuery.h) for Use; null when none starts here or it is not closed before
    // the command ends. Source is the IN operand, taken only when a node is made.
    enum TSubQueryUse { squScalar, squIn, squExists };
    virtual TETblExprNodePtr CaptureSubQuery(TSubQueryUse Use, bool Negated, TETblExprNodePtr* Source);
    // COUNT, AVG, MAX, MIN or SUM, each with an optional DISTINCT before or after "(";
    // COUNT(*) is read before it.
    virtual TETblExprNodePtr ParseSetFunction();

private:
    // Counts the recursive productions in progress; past the limit the text is refused.
    class TNestingGuard {
    public:
        explicit TNestingGuard(TExpressionParser& Parser);
        ~TNestingGuard() { --FParser.FNesting; }
        TNestingGuard(const TNestingGuard&) = delete;
        TNestingGuard& operator=(const TNestingGuard&) = delete;

    private:
        TExpressionParser& FParser;
    };
    struct TStashed {
        int32_t End = 0;
        TETblExprNodePtr Node;
    };

    // Conditions.
    TETblExprNodePtr ParseOrCondition();
    TETblExprNodePtr ParseAndCondition();
    TETblExprNodePtr ParseNotCondition();
    TETblExprNodePtr ParsePredicate();
    TETblExprNodePtr ParseConditionPrimary();
    TETblExprNodePtr ParseSimpleCondition();
    TETblExprNodePtr ParseTruthConstant();
    TETblExprNodePtr ParseCondOperand();
    TETblExprNodePtr ParseComparison(TETblExprNodePtr& Left);
    TETblExprNodePtr ParseLikePredicate(TETblExprNodePtr& Value);
    TETblExprNodePtr ParseNullPredicate(TETblExprNodePtr& Value);
    TETblExprNodePtr ParseBetweenPredicate(TETblExprNodePtr& Value);
    TETblExprNodePtr ParseInPredicate(TETblExprNodePtr& Value);
    TETblExprNodePtr ParseExistsPredicate();
    bool ParseOptionalNot();
    static void FlattenAnd(TETblExprNode& Root);

    // Values.
    TETblExprNodePtr ParseValueNode();
    TETblExprNodePtr ParseArithmeticExpr();
    TETblExprNodePtr ParseTerm();
    TETblExprNodePtr ParseSignedFactor();
    TETblExprNodePtr ParseFactor();
    TETblExprNodePtr ParsePrimary();
    TETblExprNodePtr ParseConstant();
    TETblExprNodePtr ParseFieldReference();
    TETblExprNodePtr ParseParenthesisedValue();
    TETblExprNodePtr ParseCast();
    TETblExprNodePtr ParseNullConstant();
    TETblExprNodePtr ParseStringExpr();
    TETblExprNodePtr ParseStringOperand();
    bool IsConcatOperator() const;
    TETblDataOperator MultiplicativeOperator() const;

    // Functions.
    TETblExprNodePtr ParseAggregate();
    TETblExprNodePtr ParseNumericFunction();
    TETblExprNodePtr ParseScalarFunction();
    TETblExprNodePtr ParsePosition();
    TETblExprNodePtr ParseLength();
    TETblExprNodePtr ParseLastAutoInc();
    TETblExprNodePtr ParseIsNullFunction();
    TETblExprNodePtr ParseStringFunction();
    TETblExprNodePtr ParseCaseFunction(TETblDataOperator Op);
    TETblExprNodePtr ParseSubstring();
    TETblExprNodePtr ParseToString();
    TETblExprNodePtr ParseDateFunction();
    TETblExprNodePtr ParseToDate();
    TETblExprNodePtr ParseDatePart(TETblDataOperator Op);
    TETblExprNodePtr ParseExtract();
    // Requires "(" (else NativeErrorCode at the token) and moves past it.
    void ExpectLeftParenthesis(int NativeErrorCode);
    // Requires ")" (else NativeErrorCode at the token) and moves past it.
    void ExpectRightParenthesis(int NativeErrorCode);
    // The argument read by Read, or ArgumentError with the function's name.
    template <typename Reader>
    TETblExprNodePtr RequireArgument(Reader Read, int ArgumentError, const std::string& Function);

    // Primaries a failing alternative read, by start position, for the next reader.
    void Stash(int32_t Start, int32_t End, TETblExprNodePtr Node);
    void SalvagePrimaries(TETblExprNodePtr& Slot, size_t LogMark);
    struct TLoggedPrimary {
        const TETblExprNode* Node;
        int32_t Start, End;
    };
    std::vector<TLoggedPrimary> FFactorLog; // primaries of the arithmetic chains being read
    std::map<int32_t, TStashed> FStash;
    int FNesting = 0;
};

// Reads a search condition or a value expression into Expression's tree.
void ParseSearchExpression(TEasyLexer& Lex, TETblExpression& Expression);
void ParseValueExpr(TEasyLexer& Lex, TETblExpression& Expression);

} // namespace zam
