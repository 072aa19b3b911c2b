// The SELECT parser: what each clause leaves in the command (quantifier, TOP window, select
// items and aliases, INTO, the FROM tree with its joins, GROUP BY, ORDER BY), where it stops,
// and the native code of each syntax error.
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/SQLSelect.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

using namespace zam;

namespace {

// Members are destroyed in reverse order, so Select goes before the lexer it was built from. The
// lexer lives on the heap and keeps its address when the struct is moved.
struct TParsedSelect {
    std::unique_ptr<TEasyLexer> Lexer;
    std::unique_ptr<TEasySQLSelect> Select;
    std::string Rest; // the first token left unread, "" at the end
};

// Syntax errors pass through to the caller, which is what NativeOf relies on.
TParsedSelect ParseSelect(const std::string& sql) {
    TParsedSelect parsed;
    parsed.Lexer = std::make_unique<TEasyLexer>(sql, nullptr);
    // The lexer must be moved to its first command before the parser is constructed, because the
    // parser starts from the current token.
    parsed.Lexer->GetNextCommand();
    parsed.Select = std::make_unique<TEasySQLSelect>(*parsed.Lexer);
    TToken token;
    // At the end of the command there is no current token and Rest stays empty. Otherwise it shows
    // where the parser stopped, such as "UNION" after a complete SELECT.
    if (parsed.Lexer->GetCurrentToken(token))
        parsed.Rest = token.Text;
    return parsed;
}

// Returns 0 when the text parses, which matches none of the expected codes. An exception of
// another type is not caught and fails the test.
int NativeOf(const std::string& sql) {
    try {
        ParseSelect(sql);
    } catch (const ETblException& e) {
        return e.NativeError;
    }
    return 0;
}

// A FROM tree as text: t, t AS x, (l JOIN r) with the join type number and ON/USING.
std::string Tree(const TETblTableReference& ref) {
    if (ref.TableType == ettTable) {
        std::string out = (ref.InMemory ? "MEMORY " : "") + (ref.DatabaseName.empty() ? "" : ref.DatabaseName + ".") +
                          ref.TableName;
        if (!ref.Pseudonym.empty())
            out += " AS " + ref.Pseudonym;
        if (!ref.Password.empty())
            out += " PASSWORD " + ref.Password;
        return out;
    }
    // A join prints its two sides recursively, so the parentheses show how joins nest: a JOIN b ON
    // ... JOIN c ON ... becomes "((a J1 b ON) J1 c ON)". In the cases below J0 is a cross join, J1
    // an inner one, and J3, J4 and J5 are left, right and full.
    std::string out = "(" + Tree(*ref.LeftTable) + (ref.NaturalJoin ? " NATURAL" : "") + " J" +
                      std::to_string(int(ref.JoinType)) + " " + Tree(*ref.RightTable);
    // Only the presence of a condition is printed, so these trees do not tell one ON condition
    // from another.
    if (ref.SearchCondition)
        out += " ON";
    if (ref.UsingFields) {
        out += " USING";
        for (const std::string& name : *ref.UsingFields)
            out += " " + name;
    }
    return out + ")";
}

std::string FromTrees(const TEasySQLSelect& select) {
    std::string out;
    // Entries separated by commas in FROM stay separate trees, while joined tables share one.
    for (const auto& ref : select.FromTables)
        out += (out.empty() ? "" : ", ") + Tree(*ref);
    return out;
}

} // namespace

// -1 means the number was not given. In "TOP 5, 11" the first number is the row count and the
// second the row to start from. The empty rest shows that the whole command was read.
TEST(SelectParser, QuantifierAndTopWindow) {
    struct {
        const char* sql;
        bool distinct;
        int top, first;
    } cases[] = {
        {"SELECT * FROM t", false, -1, -1},
        {"SELECT ALL * FROM t", false, -1, -1},
        {"SELECT DISTINCT a FROM t", true, -1, -1},
        {"SELECT TOP 5 * FROM t", false, 5, -1},
        {"SELECT DISTINCT TOP 5, 11 a FROM t", true, 5, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto parsed = ParseSelect(c.sql);
        EXPECT_EQ(parsed.Select->Distinct, c.distinct);
        EXPECT_EQ(parsed.Select->TopRowCount, c.top);
        EXPECT_EQ(parsed.Select->FirstRowNo, c.first);
        EXPECT_EQ(parsed.Rest, "");
    }
}

TEST(SelectParser, SelectItemsAndAliases) {
    auto parsed = ParseSelect("SELECT a b, t.c AS \"d\", e 'f', t.*, g + 1 AS h, UPPER(k) FROM t");
    const auto& list = parsed.Select->SelectList;
    ASSERT_EQ(list.size(), 6u);
    // The qualified "t.*" marks its own item only; the flag of the whole command stays off.
    EXPECT_FALSE(parsed.Select->AllFields);
    EXPECT_EQ(list[0].FieldName, "a");
    EXPECT_EQ(list[0].Pseudonym, "b");
    EXPECT_EQ(list[1].TableName, "t");
    EXPECT_EQ(list[1].FieldName, "c");
    EXPECT_EQ(list[1].Pseudonym, "d");
    EXPECT_EQ(list[2].Pseudonym, "f"); // a quoted alias without AS
    EXPECT_TRUE(list[3].AllFields);
    EXPECT_EQ(list[3].TableName, "t");
    EXPECT_TRUE(list[4].IsExpression);
    ASSERT_NE(list[4].ValueExpr, nullptr);
    EXPECT_EQ(list[4].Pseudonym, "h");
    EXPECT_TRUE(list[5].IsExpression);
    // A computed item without an alias keeps an empty one; the parser makes up no name.
    EXPECT_EQ(list[5].Pseudonym, "");
    // The plain fields and "t.*" are held by name and not as expressions, even when they carry an
    // alias.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(list[size_t(i)].IsExpression) << i;
}

// MEMORY and a database prefix are split off the table name. Without an INTO clause the names stay
// empty and the flag false, so an empty table name means there is no target.
TEST(SelectParser, IntoTargets) {
    struct {
        const char* sql;
        const char *table, *database;
        bool memory;
    } cases[] = {
        {"SELECT a INTO r FROM t", "r", "", false},
        {"SELECT a INTO MEMORY r FROM t", "r", "", true},
        {"SELECT a INTO db.r FROM t", "r", "db", false},
        {"SELECT a FROM t", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto parsed = ParseSelect(c.sql);
        EXPECT_EQ(parsed.Select->IntoTable, c.table);
        EXPECT_EQ(parsed.Select->IntoDatabase, c.database);
        EXPECT_EQ(parsed.Select->IntoMemory, c.memory);
    }
}

// The tree and the unread token are checked together, because a parser that stops early can still
// leave a plausible tree. In "a OUTER JOIN b", OUTER becomes neither a join nor an alias of a, so
// the tree is just "a".
TEST(SelectParser, FromTreesAndJoins) {
    struct {
        const char* sql;
        const char* tree;
        const char* rest;
    } cases[] = {
        {"SELECT * FROM a, db.b x, MEMORY c AS y PASSWORD 'pw'", "a, db.b AS x, MEMORY c AS y PASSWORD pw", ""},
        {"SELECT * FROM t 'x'", "t", "x"}, // a quoted text is no table alias
        {"SELECT * FROM a JOIN b USING (id)", "(a J1 b USING id)", ""},
        {"SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k", "(a J3 b ON)", ""},
        {"SELECT * FROM a RIGHT JOIN b ON a.k = b.k", "(a J4 b ON)", ""},
        {"SELECT * FROM a FULL JOIN b USING (k, l)", "(a J5 b USING k l)", ""},
        {"SELECT * FROM a CROSS JOIN b", "(a J0 b)", ""},
        {"SELECT * FROM a NATURAL LEFT JOIN b", "(a NATURAL J3 b)", ""},
        {"SELECT * FROM a JOIN b ON a.k = b.k JOIN c ON b.k = c.k", "((a J1 b ON) J1 c ON)", ""},
        {"SELECT * FROM (a JOIN b USING (k)) JOIN c USING (k)", "((a J1 b USING k) J1 c USING k)", ""},
        {"SELECT * FROM a OUTER JOIN b", "a", "OUTER"}, // not a join: OUTER stays unread
        {"SELECT * FROM a, b UNION SELECT * FROM c", "a, b", "UNION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto parsed = ParseSelect(c.sql);
        EXPECT_EQ(FromTrees(*parsed.Select), c.tree);
        EXPECT_EQ(parsed.Rest, c.rest);
    }
}

// The join node repeats the name and alias of its left table, so code that reads them from a
// joined node sees "a" and "x" here, never the right side's "b".
TEST(SelectParser, JoinedNodeKeepsItsLeftmostTableName) {
    auto parsed = ParseSelect("SELECT * FROM a x JOIN b ON x.k = b.k");
    const TETblTableReference& join = *parsed.Select->FromTables.at(0);
    EXPECT_EQ(join.TableType, ettJoinedTable);
    EXPECT_EQ(join.TableName, "a");
    EXPECT_EQ(join.Pseudonym, "x");
}

TEST(SelectParser, ConditionsGroupingAndOrder) {
    auto parsed = ParseSelect("SELECT artist, UPPER(label) n FROM r WHERE yr > 1970 GROUP BY r.artist, label "
                              "HAVING n > 2 ORDER BY r.artist DESC, label ASC, yr");
    const TEasySQLSelect& select = *parsed.Select;
    // ASSERT ends the test here when the clause is absent, before the next line dereferences it.
    ASSERT_TRUE(select.SearchCondition);
    EXPECT_FALSE(select.SearchCondition->IsEmpty());
    ASSERT_TRUE(select.HavingCondition);
    ASSERT_EQ(select.GroupByFields->ItemCount, 2);
    EXPECT_EQ(select.GroupByFields->Items[0].TableName, "r");
    EXPECT_EQ(select.GroupByFields->Items[0].FieldName, "artist");
    EXPECT_EQ(select.GroupByFields->Items[1].FieldName, "label");
    ASSERT_EQ(select.OrderBySpecsCount(), 3);
    // The qualifier is kept apart from the column name. Descending is set by DESC alone.
    EXPECT_EQ(select.OrderBySpecs[0].TableName, "r");
    EXPECT_EQ(select.OrderBySpecs[0].ColumnName, "artist");
    EXPECT_TRUE(select.OrderBySpecs[0].Descending);
    EXPECT_FALSE(select.OrderBySpecs[1].Descending);
    EXPECT_EQ(select.OrderBySpecs[2].ColumnName, "yr");
}

// The codes depend on how far the parser got. A bad first name in USING gives 1036 and a later one
// 1034; a missing JOIN gives 1028 after LEFT but 1031 after LEFT OUTER. In "SELECT a t" the t is
// taken as an alias, so the error is the missing FROM.
TEST(SelectParser, SyntaxErrorsCarryTheirNativeCodes) {
    struct {
        const char* sql;
        int native;
    } cases[] = {
        {"UPDATE t SET a = 1", 1005},
        {"SELECT TOP x * FROM t", 1091},
        {"SELECT TOP 5, x * FROM t", 1092},
        {"SELECT , FROM t", 1090},
        {"SELECT a AS 1 FROM t", 1010},
        {"SELECT a INTO 5 FROM t", 1012},
        {"SELECT a t", 1014},
        {"SELECT a FROM 5", 1015},
        {"SELECT a FROM t, 5", 1016},
        {"SELECT a FROM t AS 5", 1018},
        {"SELECT a FROM t PASSWORD x", 1058},
        {"SELECT a FROM a LEFT b", 1028},
        {"SELECT a FROM a LEFT OUTER b", 1031},
        {"SELECT a FROM a CROSS b", 1026},
        {"SELECT a FROM a INNER WHERE a = 1", 1024},
        {"SELECT a FROM a NATURAL 5", 1025},
        {"SELECT a FROM a JOIN 5", 1032},
        {"SELECT a FROM a JOIN b USING k", 1033},
        {"SELECT a FROM a JOIN b USING (5)", 1036},
        {"SELECT a FROM a JOIN b USING (k, 5)", 1034},
        {"SELECT a FROM t GROUP a", 1063},
        {"SELECT a FROM t GROUP BY a + 1", 1066},
        {"SELECT a FROM t GROUP BY a, 5", 1046},
        {"SELECT a FROM t ORDER a", 1045},
        {"SELECT a FROM t ORDER BY 1", 1049}, // positions are not accepted
        {"SELECT a FROM t ORDER BY t.,a", 1050},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativeOf(c.sql), c.native) << c.sql;
}

// The lexer is advanced as in ParseSelect, but finds no token. FAIL is reached only if the
// constructor does not throw.
TEST(SelectParser, BlankCommand) {
    TEasyLexer lexer("", nullptr);
    lexer.GetNextCommand();
    try {
        TEasySQLSelect select(lexer);
        FAIL() << "no error";
    } catch (const ETblException& e) {
        EXPECT_EQ(e.NativeError, 1004);
    }
}

// A failed parse frees the computed items it had read (the sanitizer build sees a leak).
TEST(SelectParser, FailedParseKeepsNothing) {
    // The error comes in the last clause, after both computed items have been built. A constructor
    // that throws never gets its own destructor run, so the items must be owned by members that
    // free them.
    EXPECT_EQ(NativeOf("SELECT a + 1, UPPER(b) FROM t ORDER BY 1"), 1049);
}
