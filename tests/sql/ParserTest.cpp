// The expression parser: the trees it builds (precedence, associativity, the order of
// alternatives), the values of constant expressions, the syntax errors with their
// positions, and its bounded cost on deep nesting.
#include "tests/support/ErrorText.h"
#include "tests/support/SqlValues.h"

#include "engine/sql/Expression.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/ParserExpression.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

using namespace zam;
using zam::test::ErrorOf;

namespace {

// A node as text: constants by value, fields by name, else the operator over its operands.
std::string Tree(const TETblExprNode* node) {
    // Null is printed rather than followed, both for an empty parse result and for an empty child
    // slot, so a comparison fails readably instead of crashing.
    if (node == nullptr)
        return "nil";
    if (const auto* field = dynamic_cast<const TETblExprNodeField*>(node))
        return (field->TableName.empty() ? "" : field->TableName + ".") + field->FieldName;
    // typeid matches the exact class only, unlike the dynamic_cast above: a node of a class
    // derived from the constant node would be printed as an operator with its children.
    if (typeid(*node) == typeid(TETblExprNodeConst)) {
        // NULL has to be ruled out before the value is read. It prints without quotes, so it stays
        // distinct from the text constant 'NULL'.
        if (node->Data.IsNull())
            return "NULL";
        if (node->Data.DataType() == ftBoolean)
            return GetBooleanValue(node->Data) ? "TRUE" : "FALSE";
        const std::string text = GetStringValue(node->Data);
        // Quotes mark text constants only, which keeps '1' and 1 apart in the expected trees.
        return node->Data.DataType() == ftString ? "'" + text + "'" : text;
    }
    std::string op = DataOperatorToString(node->Operator);
    // Operators without a printable name fall back to their enum number, so two of them still
    // differ: x IN (1 2) gives op10, x NOT BETWEEN gives op13. Renumbering the enum therefore
    // changes expected strings below.
    if (op == "unknown")
        op = "op" + std::to_string(int(node->Operator));
    std::string out = op + "(";
    for (size_t i = 0; i < node->Children.size(); ++i)
        out += (i > 0 ? ", " : "") + Tree(node->Children[i].get());
    return out + ")";
}

struct TParsed {
    TETblExprNodePtr root;
    std::string rest; // the text of the first token left unread, "" at the end
};

// The lexer must be moved to its first command before the parser reads from it. Both are local and
// gone on return while the tree lives on, so nodes must not point back into them. Syntax errors
// pass through to the caller.
TParsed Parse(const std::string& sql, bool condition) {
    TEasyLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    TExpressionParser parser(lexer);
    TParsed parsed;
    parsed.root = condition ? parser.ParseSearchExpression() : parser.ParseValueExpr();
    TToken token;
    // The parser stops at the first token it cannot use without raising an error, so that token is
    // still the current one here; false means everything was read.
    if (lexer.GetCurrentToken(token))
        parsed.rest = token.Text;
    return parsed;
}

// Unread text is appended to the tree, so a parse that stopped early cannot pass for a complete
// one.
std::string Condition(const std::string& sql) {
    TParsed parsed = Parse(sql, true);
    return Tree(parsed.root.get()) + (parsed.rest.empty() ? "" : " rest " + parsed.rest);
}

std::string Value(const std::string& sql) {
    TParsed parsed = Parse(sql, false);
    return Tree(parsed.root.get()) + (parsed.rest.empty() ? "" : " rest " + parsed.rest);
}

// The value of a constant expression, or the message it raises.
std::string Evaluated(const std::string& sql) {
    try {
        TParsed parsed = Parse(sql, false);
        // Checked before evaluating, otherwise the value of a mere prefix would be taken for the
        // value of the whole text.
        if (!parsed.rest.empty())
            return "unread " + parsed.rest;
        // The expression takes over the tree. It is evaluated with a null argument, with no row
        // behind it, so the cases hold constants only.
        TETblExpression expression(std::move(parsed.root));
        return sqltest::Describe(expression.GetDataValue(nullptr));
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The unread rest is dropped here: only what the parser raises counts as an error.
std::string ConditionError(const std::string& sql) {
    return ErrorOf([&] { Parse(sql, true); });
}

std::string ValueError(const std::string& sql) {
    return ErrorOf([&] { Parse(sql, false); });
}

// Cases are picked so that another grouping gives another value. 2 | 1 * 4 runs left to right, 3 *
// 4 = 12, where a looser | would give 6. 10 - 2 - 3 is 5, not 11. In 'a' || 1 + 2 the + joins text
// as well, giving 'a12' and not 'a3'.
TEST(Parser, ArithmeticPrecedenceAndTypes) {
    const struct {
        const char* sql;
        const char* value;
    } cases[] = {
        {"7 / 2", "Integer 3"},        // integer division stays integer
        {"7.0 / 2", "Float 3.5"},
        {"2 | 1 * 4", "Integer 12"},   // the multiplicative operators share one level
        {"1 + 2 * 3", "Integer 7"},
        {"6 ^ 3", "Integer 5"},        // XOR
        {"6 XOR 3", "Integer 5"},
        {"1 << 4 >> 2", "Integer 4"},
        {"10 - 2 - 3", "Integer 5"},
        {"-2 * 3", "Integer -6"},
        {"$10 + 0x10", "Integer 32"},
        {"'a' + 'b'", "String 'ab'"},
        {"'a' || 1 + 2", "String 'a12'"},
        {"-ABS(-5) + 7", "Integer 2"},
        {"CAST('12' AS INTEGER) + 1", "Integer 13"},
        {"ISNULL(NULL, 4)", "Integer 4"},
        {"UPPER('ab') || 'c'", "String 'ABc'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Evaluated(c.sql), c.value) << c.sql;
}

// AND collects its operands in one flat node, and parenthesised ANDs are merged in after the plain
// conjunct, hence e first in that case. OR nests in pairs to the left. IS FALSE and IS NOT TRUE
// yield the same NOT tree.
TEST(Parser, TreesFollowTheOrderOfAlternatives) {
    const struct {
        const char* sql;
        const char* tree;
    } conditions[] = {
        {"a=1 && b=2 && c=3", "AND(=(a, 1), =(b, 2), =(c, 3))"},
        {"a=1 AND b=2 AND c=3", "AND(=(a, 1), =(b, 2), =(c, 3))"},
        {"a=1 OR b=2 OR c=3", "OR(OR(=(a, 1), =(b, 2)), =(c, 3))"},
        {"(a=1 AND b=2) AND (c=3 AND d=4) AND e=5", "AND(=(e, 5), =(a, 1), =(b, 2), =(c, 3), =(d, 4))"},
        {"NOT a = 1", "NOT(=(a, 1))"},
        {"! a = 1", "NOT(=(a, 1))"},
        {"(a=1) IS FALSE", "NOT(=(a, 1))"},
        {"(a=1) IS NOT TRUE", "NOT(=(a, 1))"},
        {"(a=1) IS NOT FALSE", "=(a, 1)"},
        {"(a=1) IS UNKNOWN", "IS NULL(=(a, 1))"},
        {"(a=1) IS NOT UNKNOWN", "IS NOT NULL(=(a, 1))"},
        {"x IS NOT NULL", "IS NOT NULL(x)"},
        {"x IN (1 2)", "op10(x, 1, 2)"},
        {"x NOT BETWEEN 1 AND 5", "op13(x, 1, 5)"},
        {"x NOT LIKE 'a%'", "NOT LIKE(x, 'a%')"},
        {"x = NULL", "=(x, NULL)"},
        {"5 < (a + b) * 2", "<(5, *(+(a, b), 2))"},
        {"UPPER(name) = 'X'", "=(UPPER(name), 'X')"},
        {"2001 = (YEAR(d)) + 1", "=(2001, +(YEAR(d), 1))"},
        {"user.name <> [select]", "<>(user.name, select)"},
        {"TRUE", "TRUE"},
        {"ISNULL(x)", "ISNULL(x)"},
    };
    for (const auto& c : conditions)
        EXPECT_EQ(Condition(c.sql), c.tree) << c.sql;

    // Subtraction is stored as a sum of negated terms, which keeps a - b - c flat: 10 - 2 - 3
    // becomes 10 + -2 + -3. The tree of a CAST shows its operand but not the target type, so that
    // case does not check the type.
    const struct {
        const char* sql;
        const char* tree;
    } values[] = {
        {"a - b - c", "+(a, -(b), -(c))"},
        {"-a * b", "*(-(a), b)"},
        {"a & b * c", "*(op68(a, b), c)"},
        {"~a * b", "op67(a) rest *"},
        {"x + 1 || 'a'", "||(x, 1, 'a')"},
        {"a || || b", "||(a, b)"},
        {"RANDOM", "RANDOM()"},
        {"7 MOD 3 % x", "MOD(MOD(7, 3), x)"},
        {"CAST(x, INTEGER)", "op74(x)"},
        {"LASTAUTOINC()", "op0()"},
        {"SUBSTRING(s, 2, )", "op34(s, 2)"},
        {"ISNULL(x, )", "ISNULL(x)"},
        {"NULL", "NULL"},
        {"((((((((((((((((((((1))))))))))))))))))))", "1"},
    };
    for (const auto& c : values)
        EXPECT_EQ(Value(c.sql), c.tree) << c.sql;
}

TEST(Parser, KeywordsAreNotFieldNames) {
    // year is a keyword: the date function wants its "("; in brackets it is a name.
    EXPECT_EQ(ConditionError("year = 2000"), "'(' symbol expected, but '=' found at line 1, column 6 - Native error: 00071");
    // Brackets are not part of the name: the node holds plain year, with or without a table in
    // front.
    EXPECT_EQ(Condition("[year] = 2000"), "=(year, 2000)");
    EXPECT_EQ(Condition("t.[year] = 2000"), "=(t.year, 2000)");
    // A numeric function follows the same rule under its own error number, 78 instead of 71.
    EXPECT_EQ(ConditionError("abs > 1"), "'(' symbol expected, but '>' found at line 1, column 5 - Native error: 00078");
}

TEST(Parser, SyntaxErrorsNameTheTokenAndItsPosition) {
    const struct {
        const char* sql;
        const char* error;
    } cases[] = {
        {"(a + b) * 2 > 5", "Boolean expression expected, but 'a' found at line 1, column 2 - Native error: 01041"},
        // A date function stands alone: it is no operand of "+" unless in parentheses.
        {"YEAR(d) + 1 = 2001", "Boolean expression expected, but 'YEAR' found at line 1, column 1 - Native error: 01041"},
        {"x IN ()", "Boolean expression expected, but 'x' found at line 1, column 1 - Native error: 01041"},
        {"(a=1) IS\n  BETWEEN", "Token 'TRUE, FALSE or UNKNOWN' expected, but 'BETWEEN' found at line 2, column 3 - Native error: 01044"},
        {"(a=1) IS 5", "Unexpected token '5' found at line 1, column 10 - Native error: 01042"},
        {"x IS 5", "Boolean expression expected, but 'x' found at line 1, column 1 - Native error: 01041"},
        {"(a=1) IS NOT", "Unexpected end of SQL command found at line 1 - Native error: 01008"},
        {"a = 1 OR", "Boolean expression expected, but 'OR' found at line 1, column 7 - Native error: 01041"},
        {"a = (1 + 2", "Missing right parenthesis at line 1, column 5 - Native error: 00001"},
        {"a = (1 + 2 3)", "')' symbol expected, but '3' found at line 1, column 12 - Native error: 02111"},
        {"a = MOD(1 2)", "Token ',' expected, but '2' found at line 1, column 11 - Native error: 00081"},
        {"a = RANDOM()", "Argument expected for function 'RANDOM' at line 1, column 12 - Native error: 00079"},
        {"a = CAST(x AS AUTOINC)", "Cannot convert an expression to specified type: 'AutoInc' - Native error: 02115"},
        {"a =\r\n UPPER()", "String argument expected for function 'UPPER', but ')' found at line 2, column 8 - Native error: 02096"},
        {"a = SUBSTRING(s 1)", "Token ',' or 'from' expected, but '1' found at line 1, column 17 - Native error: 02128"},
        {"a = TODATE(s, 5)", "Const DateFormat string expected, but '5' found at line 1, column 15 - Native error: 02144"},
        {"a = EXTRACT(YEAR d)", "FROM or ',' expected, but 'd' found at line 1, column 18 - Native error: 00075"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConditionError(c.sql), c.error) << c.sql;
}

TEST(Parser, NestingCostIsBoundedAndDepthLimited) {
    // Each level of parentheses around a text literal is tried by several alternatives;
    // read naively the work would triple with every level.
    std::string literal = "'a'", chain = "x", chainTree = "x";
    // Each round adds one level to all three strings. Two rounds give ((x || 'b') || 'b') and the
    // tree ||(||(x, 'b'), 'b'): parentheses keep the inner concatenation a node of its own. No
    // time is asserted; tripling over 60 levels would simply never finish.
    for (int i = 0; i < 60; ++i) {
        literal = "(" + literal + ")";
        chain = "(" + chain + " || 'b')";
        chainTree = "||(" + chainTree + ", 'b')";
    }
    EXPECT_EQ(Value(literal), "'a'");
    EXPECT_EQ(Condition("'a' = " + literal), "=('a', 'a')");
    EXPECT_EQ(Value(chain), chainTree);

    // The limit must lie between the 60 levels accepted above and these 5000.
    const std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
    // rfind with position 0 tests for a prefix. The column is left out, so the exact limit may
    // change without touching the test.
    EXPECT_EQ(ValueError(deep).rfind("Expression nested too deeply at line 1, column ", 0), 0u) << ValueError(deep);
    EXPECT_EQ(ConditionError(deep + " = 1").rfind("Expression nested too deeply", 0), 0u);
}

} // namespace
