// The set functions read from SQL text and driven group by group as the grouping operator
// drives them (Init, Accumulate per row, GetDataValue): NULLs skipped, empty groups,
// DISTINCT through an in-memory table that is gone after the group, aggregates inside a
// larger expression, the announced result types and the errors.
#include "tests/sql/ExpressionTestSupport.h"
#include "tests/sql/MemoryTables.h"
#include "tests/support/ErrorText.h"

#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/sql/ExpressionAggregate.h"
#include "engine/sql/ParserExpression.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::sqltest;

namespace {

using TColumn = std::vector<TETblDataValue>;

// Starts the engine for each test and shuts it down after, and holds the helpers that turn SQL
// text into a bound expression and run groups through it. Expressions local to a test body are
// gone before the destructor calls EngineShutdown.
class AggregateNodes : public ::testing::Test {
protected:
    AggregateNodes() { EngineStartup(); }
    ~AggregateNodes() override { EngineShutdown(); }

    // The value expression of Sql, bound to a row with the column x of Type (size Size).
    struct TBound {
        // Declared before the expression and so destroyed after it: AssignAO gets a bare pointer
        // to this row.
        std::unique_ptr<TRowAO> row;
        std::unique_ptr<TETblExpression> expression;
        TETblExpression* operator->() const { return expression.get(); }
    };
    // Parses one value expression and ties it to a fresh row whose x starts as NULL. The row lives
    // on the heap, so the pointer given to AssignAO stays good when the TBound is returned or
    // moved.
    static TBound Bound(const std::string& Sql, TFieldType Type, int32_t Size = 0) {
        TEasyLexer lexer(Sql, nullptr);
        // The lexer has to step to the command before the parser takes tokens from it.
        lexer.GetNextCommand();
        TExpressionParser parser(lexer);
        TBound bound{std::make_unique<TRowAO>("t", std::vector<TRowAO::TColumn>{{"x", Null(Type), Size, Type}}),
                     std::make_unique<TETblExpression>(parser.ParseValueExpr())};
        TToken rest;
        // A token left over means the parser stopped early, and the test would judge only part of
        // the text.
        EXPECT_FALSE(lexer.GetCurrentToken(rest)) << Sql << " leaves " << rest.Text;
        bound->AssignAO(bound.row.get());
        return bound;
    }
    // One group over the values of x: its result described, or the error it raised.
    static std::string Group(TBound& Bound, const TColumn& Values) {
        // Init begins a new group, so the same TBound can be passed in again. An error comes back
        // as its message, which lets the case tables compare failures and results alike as text.
        try {
            Bound->Init();
            for (const TETblDataValue& v : Values) {
                // The row has to change before Accumulate, which reads x through the bound row.
                Bound.row->Set("x", v);
                Bound->Accumulate();
            }
            return Describe(Bound->GetDataValue(nullptr));
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    static std::string Aggregate(const std::string& Sql, TFieldType Type, const TColumn& Values) {
        TBound bound = Bound(Sql, Type, 20);
        return Group(bound, Values);
    }
};

TEST_F(AggregateNodes, NullsAreSkippedAndEmptyGroupsGiveCountZeroElseNull) {
    // Three of the five rows carry a value: 4 + 1 + 7 = 12, and AVG divides by 3, not 5, to give
    // 4.
    const TColumn values = {I(4), Null(ftInteger), I(1), I(7), Null(ftInteger)};
    const TColumn nulls = {Null(ftInteger), Null(ftInteger)};
    // A group of NULL rows and a group without rows differ for MIN and MAX: the first still knows
    // the Integer type of its rows, the second ends as Unknown. An empty SUM is Largeint in both
    // cases and an empty AVG is Unknown in both.
    const struct {
        const char* sql;
        TColumn values;
        const char* result;
    } cases[] = {
        {"COUNT(*)", values, "Integer 5"},
        {"COUNT(x)", values, "Integer 3"},
        {"SUM(x)", values, "Largeint 12"},
        {"AVG(x)", values, "Integer 4"},
        {"MIN(x)", values, "Integer 1"},
        {"MAX(x)", values, "Integer 7"},
        {"COUNT(*)", nulls, "Integer 2"},
        {"COUNT(x)", nulls, "Integer 0"},
        {"SUM(x)", nulls, "NULL Largeint"},
        {"AVG(x)", nulls, "NULL Unknown"},
        {"MIN(x)", nulls, "NULL Integer"},
        {"MAX(x)", nulls, "NULL Integer"},
        {"COUNT(*)", {}, "Integer 0"},
        {"COUNT(x)", {}, "Integer 0"},
        {"SUM(x)", {}, "NULL Largeint"},
        {"AVG(x)", {}, "NULL Unknown"},
        {"MIN(x)", {}, "NULL Unknown"},
        {"MAX(x)", {}, "NULL Unknown"},
        // A NULL first row does not hide the values after it.
        {"MIN(x)", {Null(ftInteger), I(3), I(2)}, "Integer 2"},
        {"MAX(x)", {Null(ftInteger), I(3), I(5)}, "Integer 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Aggregate(c.sql, ftInteger, c.values), c.result) << c.sql << " over " << c.values.size();
}

TEST_F(AggregateNodes, ResultTypesFollowTheArgument) {
    // Integer averages drop the fraction toward zero: 3 / 2 gives 1 and -3 / 2 gives -1. Integer
    // sums are Largeint, since three times 30000 is beyond a Smallint and twice 2147483647 is
    // beyond an Integer.
    const struct {
        const char* sql;
        TFieldType type;
        TColumn values;
        TFieldType announced;
        const char* result;
    } cases[] = {
        // The integer quotient for integers, the float one for floats.
        {"AVG(x)", ftInteger, {I(1), I(2)}, ftInteger, "Integer 1"},
        {"AVG(x)", ftInteger, {I(-1), I(-2)}, ftInteger, "Integer -1"},
        {"AVG(x)", ftFloat, {F(1.0), F(2.0)}, ftFloat, "Float 1.5"},
        {"SUM(x)", ftFloat, {F(1.5), F(2.25)}, ftFloat, "Float 3.75"},
        {"SUM(x)", ftCurrency, {C(1.5), C(2.25)}, ftCurrency, "Currency 3.75"},
        {"SUM(x)", ftSmallint, {SI(30000), SI(30000), SI(30000)}, ftLargeint, "Largeint 90000"},
        // A sum grows past the argument's width instead of wrapping in it.
        {"SUM(x)", ftInteger, {I(2147483647), I(2147483647)}, ftLargeint, "Largeint 4294967294"},
        {"COUNT(x)", ftString, {S("a")}, ftInteger, "Integer 1"},
        {"MAX(x)", ftString, {S("b"), S("a")}, ftString, "String 'b'"},
        {"MIN(x)", ftDate, {D(2001, 5, 1), D(1999, 1, 2)}, ftDate, "Date 1999-01-02"},
        {"SUM(x) + 1", ftInteger, {I(1), I(2)}, ftLargeint, "Largeint 4"},
        {"COUNT(*) * 2", ftInteger, {I(1), I(2)}, ftInteger, "Integer 4"},
    };
    for (const auto& c : cases) {
        TBound expression = Bound(c.sql, c.type, 20);
        // This is true as well when the set function is only part of the expression, as in SUM(x)
        // + 1.
        EXPECT_TRUE(expression->IsAggregated()) << c.sql;
        // Asked before the first group runs, so the type has to come from the column x and not
        // from an accumulated value.
        EXPECT_EQ(expression->GetDataType(nullptr), c.announced) << c.sql;
        EXPECT_EQ(Group(expression, c.values), c.result) << c.sql;
    }
}

TEST_F(AggregateNodes, StringsCompareWithCaseAndSizeIsTheArgumentsForMinAndMax) {
    // Case-sensitive: "B" and "b" differ, so the result does not depend on which came first.
    TBound lowest = Bound("MIN(x)", ftString, 12);
    TBound highest = Bound("MAX(x)", ftString, 12);
    // The results are compared with each other and not with a fixed letter, so the test does not
    // depend on whether B or b sorts first.
    const std::string low = Group(lowest, {S("B"), S("b")});
    EXPECT_EQ(Group(lowest, {S("b"), S("B")}), low);
    const std::string high = Group(highest, {S("b"), S("B")});
    EXPECT_EQ(Group(highest, {S("B"), S("b")}), high);
    EXPECT_NE(low, high);
    // By character code B (66) would come before a (97), so this result shows an order that looks
    // at the letter before its case.
    EXPECT_EQ(Group(lowest, {S("b"), S("B"), S("a")}), "String 'a'");
    EXPECT_EQ(lowest->GetDataSize(nullptr), 12);
    // A count is an Integer and reports size 0, whatever the size of its argument.
    EXPECT_EQ(Bound("COUNT(x)", ftString, 12)->GetDataSize(nullptr), 0);
}

TEST_F(AggregateNodes, DistinctCountsEachValueOncePerGroup) {
    // Repeats would show in these numbers: AVG over 2, 2, 2 and 4 would be 10 / 4 = 2, but over
    // the distinct 2 and 4 it is 3. NULL is not among the counted values.
    const struct {
        const char* sql;
        TColumn values;
        const char* result;
    } cases[] = {
        {"COUNT(DISTINCT x)", {I(1), I(1), I(2), Null(ftInteger)}, "Integer 2"},
        {"COUNT DISTINCT (x)", {I(1), I(1), I(2), Null(ftInteger)}, "Integer 2"},
        {"SUM(DISTINCT x)", {I(1), I(1), I(2)}, "Largeint 3"},
        {"AVG(DISTINCT x)", {I(2), I(2), I(2), I(4)}, "Integer 3"},
        {"MAX(DISTINCT x)", {I(2), I(9), I(9)}, "Integer 9"},
        {"COUNT(DISTINCT x)", {}, "Integer 0"},
        {"SUM(DISTINCT x)", {Null(ftInteger)}, "NULL Largeint"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Aggregate(c.sql, ftInteger, c.values), c.result) << c.sql;

    // Text values, with the argument's size as the remembered field's.
    EXPECT_EQ(Aggregate("COUNT(DISTINCT x)", ftString, {S("Rock"), S("Jazz"), S("Rock"), S("rock")}), "Integer 3");
}

TEST_F(AggregateNodes, DistinctValuesOfOneGroupAreNotSeenInTheNext) {
    // The first group gives 2 + 3 = 5 and the second 3 + 6 = 9. Had 1 and 2 been remembered, only
    // 3 would be new and the second result would be 1 + 3 = 4. With no rows COUNT is 0, but the
    // NULL sum makes the whole expression NULL.
    TBound expression = Bound("COUNT(DISTINCT x) + SUM(DISTINCT x)", ftInteger);
    EXPECT_EQ(Group(expression, {I(1), I(2), I(2)}), "Largeint 5");
    EXPECT_EQ(Group(expression, {I(2), I(3), I(1)}), "Largeint 9");
    EXPECT_EQ(Group(expression, {}), "NULL Unknown");
}

TEST_F(AggregateNodes, TheTableOfDistinctValuesIsGoneAfterItsGroupOnEveryPath) {
    // With the keeper alive the count starts at 1, so a table left behind by an expression shows
    // up as 2.
    TMemoryKeeper keeper;
    ASSERT_EQ(MemoryTables(), 1);
    {
        // This expression is destroyed in the middle of a group, without a GetDataValue call, and
        // its table has to go with it.
        TBound expression = Bound("COUNT(DISTINCT x)", ftInteger);
        expression->Init();
        EXPECT_EQ(MemoryTables(), 2);
        expression->Init(); // the next group replaces the table
        EXPECT_EQ(MemoryTables(), 2);
    }
    EXPECT_EQ(MemoryTables(), 1);
    {
        // Here the group ends in an error after it has begun. The count is taken once the block is
        // left and the expression is gone.
        TBound expression = Bound("SUM(DISTINCT x)", ftString, 10);
        EXPECT_EQ(Group(expression, {S("a")}), "Not numeric argument in numeric operator 'sum' - Native error: 02109");
    }
    EXPECT_EQ(MemoryTables(), 1);
}

TEST_F(AggregateNodes, Errors) {
    // Bound runs outside the try in Group, so matching the message also shows that parsing and
    // binding accept a text column and that the error comes later, while the group runs.
    EXPECT_EQ(Aggregate("SUM(x)", ftString, {Null(ftString), S("a")}),
              "Not numeric argument in numeric operator 'sum' - Native error: 02109");
    EXPECT_EQ(Aggregate("AVG(x)", ftString, {S("a")}),
              "Not numeric argument in numeric operator 'avg' - Native error: 02109");
    // Built directly, because the parser already rejects a missing argument, as COUNT(DISTINCT *)
    // shows below. Init makes its own check for the child.
    TETblExprNodeAggregated noArgument(doCOUNT, true, nullptr);
    EXPECT_EQ(test::ErrorOf([&] { noArgument.Init(); }), "Error - no children in expression node - Native error: 00076");
}

TEST_F(AggregateNodes, ParsedForms) {
    // Columns in the messages count from 1 and point at the offending token: the star in
    // COUNT(DISTINCT *) is the 16th character.
    const struct {
        const char* sql;
        const char* outcome; // the tree's dump, or the error
    } cases[] = {
        {"COUNT(*)", "(COUNT(*))   <group function>"},
        {"count(distinct x)", "(COUNT)   <group function>"},
        {"COUNT(DISTINCT *)", "Argument expected for function 'COUNT' at line 1, column 16 - Native error: 02105"},
        {"SUM x", "'(' symbol expected, but 'x' found at line 1, column 5 - Native error: 02104"},
        {"MAX(x y)", "')' symbol expected, but 'y' found at line 1, column 7 - Native error: 02106"},
        {"COUNT(* x)", "')' symbol expected, but 'x' found at line 1, column 9 - Native error: 02103"},
    };
    for (const auto& c : cases) {
        std::string outcome;
        try {
            TEasyLexer lexer(c.sql, nullptr);
            lexer.GetNextCommand();
            TExpressionParser parser(lexer);
            TETblExprNodePtr root = parser.ParseValueExpr();
            // The dump is cut at its first carriage return; without one, find gives npos and
            // substr takes the whole text. No row is bound, since the tree is printed and not
            // evaluated.
            outcome = root ? root->TestTree(0).substr(0, root->TestTree(0).find('\r')) : "nil";
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.sql;
    }
}

} // namespace
