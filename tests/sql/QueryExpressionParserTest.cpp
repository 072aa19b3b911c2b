// Query expressions: how UNION, EXCEPT/MINUS and INTERSECT nest, their ALL and
// CORRESPONDING options, where the INTO target of the statement comes from, and the errors.
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/SQLUnion.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

using namespace zam;

namespace {

// The tree as text: a block by its first table, an operation as (left OP right).
std::string Tree(const TETblQueryExprNode& node) {
    // A block prints only its first FROM table, so its ORDER BY and TOP never show in the text;
    // at(0) throws when a block has no table.
    if (node.NodeType == qetSelect)
        return node.SelectCommand->FromTables.at(0)->TableName;
    // The numeric value of NodeType picks the name, so the entries must keep the order of the
    // enum. MINUS has no entry because it parses to the same node type as EXCEPT.
    static const char* const kNames[] = {"", "UNION", "EXCEPT", "INTERSECT"};
    std::string op = kNames[node.NodeType];
    if (node.All)
        op += " ALL";
    if (node.Corresponding)
        op += " CORR";
    // The list is set only for CORRESPONDING BY; plain CORRESPONDING leaves it null and prints
    // just CORR.
    if (node.CorrespondingFields)
        for (const std::string& name : *node.CorrespondingFields)
            op += " " + name;
    return "(" + Tree(*node.Left) + " " + op + " " + Tree(*node.Right) + ")";
}

// The command is built on the lexer, so both travel together. Members are destroyed in reverse
// order, which lets the command go before its lexer.
struct TParsedUnion {
    std::unique_ptr<TEasyLexer> Lexer;
    std::unique_ptr<TEasySQLUnion> Command;
};

TParsedUnion ParseUnion(const std::string& sql) {
    TParsedUnion parsed;
    parsed.Lexer = std::make_unique<TEasyLexer>(sql, nullptr);
    // The lexer has to stand on the first statement before the parser is constructed, as the
    // constructor does the parsing.
    parsed.Lexer->GetNextCommand();
    parsed.Command = std::make_unique<TEasySQLUnion>(*parsed.Lexer);
    return parsed;
}

} // namespace

TEST(QueryExpressionParser, NestingAndOptions) {
    // UNION and EXCEPT group from the left while INTERSECT binds tighter: "a UNION b INTERSECT c"
    // joins b and c first, unless parentheses close the UNION before it.
    struct {
        const char* sql;
        const char* tree;
    } cases[] = {
        {"SELECT * FROM a", "a"},
        {"(SELECT * FROM a)", "a"},
        {"SELECT * FROM a UNION SELECT * FROM b UNION ALL SELECT * FROM c", "((a UNION b) UNION ALL c)"},
        {"SELECT * FROM a UNION SELECT * FROM b INTERSECT SELECT * FROM c", "(a UNION (b INTERSECT c))"},
        {"(SELECT * FROM a UNION SELECT * FROM b) INTERSECT SELECT * FROM c", "((a UNION b) INTERSECT c)"},
        {"SELECT * FROM a MINUS SELECT * FROM b EXCEPT SELECT * FROM c", "((a EXCEPT b) EXCEPT c)"},
        {"SELECT * FROM a UNION CORRESPONDING SELECT * FROM b", "(a UNION CORR b)"},
        {"SELECT * FROM a INTERSECT ALL CORRESPONDING BY (x, y) SELECT * FROM b",
         "(a INTERSECT ALL CORR x y b)"},
        // ORDER BY and TOP belong to the block they are written in.
        {"SELECT * FROM a UNION SELECT TOP 2 * FROM b ORDER BY x", "(a UNION b)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto parsed = ParseUnion(c.sql);
        EXPECT_EQ(Tree(*parsed.Command->RootNode()), c.tree);
    }
    // The tree text cannot tell where TOP and ORDER BY went, so the right-hand block is examined
    // directly.
    auto ordered = ParseUnion("SELECT * FROM a UNION SELECT TOP 2 * FROM b ORDER BY x");
    const TEasySQLSelect& last = *ordered.Command->RootNode()->Right->SelectCommand;
    EXPECT_EQ(last.TopRowCount, 2);
    EXPECT_EQ(last.OrderBySpecsCount(), 1);
}

TEST(QueryExpressionParser, IntoTargetOnlyOfASingleBlock) {
    auto single = ParseUnion("SELECT a INTO MEMORY db.r FROM t");
    EXPECT_EQ(single.Command->IntoTable, "r");
    EXPECT_EQ(single.Command->IntoDatabase, "db");
    EXPECT_TRUE(single.Command->IntoMemory);
    // With an operation at the root the statement takes no INTO target, even though the first
    // block names one.
    auto combined = ParseUnion("SELECT a INTO r FROM t UNION SELECT a FROM u");
    EXPECT_EQ(combined.Command->IntoTable, "");
    EXPECT_FALSE(combined.Command->IntoMemory);
}

TEST(QueryExpressionParser, Errors) {
    // 1061 answers a word other than a query where a block must start, 1060 a BY list without its
    // parenthesis.
    struct {
        const char* sql;
        int native;
    } cases[] = {
        {"(UPDATE t SET a = 1)", 1061},
        {"SELECT * FROM a UNION UPDATE", 1061},
        {"SELECT * FROM a UNION CORRESPONDING BY x SELECT * FROM b", 1060},
        {"SELECT * FROM a UNION SELECT FROM b", 1090}, // the block's own error passes through
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            // Parsing happens in the constructor, so the result is not needed. An exception of
            // another type leaves the loop and fails the test.
            ParseUnion(c.sql);
            ADD_FAILURE() << "no error";
        } catch (const ETblException& e) {
            EXPECT_EQ(e.NativeError, c.native);
        }
    }
}
