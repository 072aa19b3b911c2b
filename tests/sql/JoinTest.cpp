// Joins over engine tables: every kind of join against the rows it must yield, over inputs
// with duplicate keys, NULL keys and empty inputs; the rest of an outer join's ON
// condition decides inside the match; the errors of building a join; temporary indexes
// do not stay on the base tables.
#include "tests/sql/JoinTestSupport.h"

#include "engine/sql/JoinBuilder.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::jointest;

namespace {

struct TJoinCase {
    const char* name;
    std::vector<TKeyRow> left, right;
    TETblJoinType type;
    std::vector<std::string> expected; // "left tag, right tag", "-" for a missing side
};

void PrintTo(const TJoinCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<TKeyRow> kDupLeft = {{1, "l1"}, {2, "l2"}, {2, "l3"}, {4, "l4"}};
const std::vector<TKeyRow> kDupRight = {{2, "r1"}, {3, "r3"}, {2, "r2"}, {4, "r4"}};
const std::vector<TKeyRow> kNullLeft = {{std::nullopt, "l1"}, {1, "l2"}, {std::nullopt, "l3"}};
const std::vector<TKeyRow> kNullRight = {{1, "r1"}, {std::nullopt, "r2"}};
const std::vector<TKeyRow> kTwo = {{1, "l1"}, {2, "l2"}};
const std::vector<TKeyRow> kEndLeft = {{10, "l1"}, {30, "l2"}};
const std::vector<TKeyRow> kEndRight = {{10, "r1"}, {20, "r2"}};
const std::vector<TKeyRow> kRunLeft = {{1, "l1"}, {1, "l2"}, {2, "l3"}};
const std::vector<TKeyRow> kRunRight = {{1, "r1"}, {1, "r2"}};

const std::vector<std::string> kDupPairs = {"l2 r1", "l2 r2", "l3 r1", "l3 r2", "l4 r4"};

std::vector<std::string> With(std::vector<std::string> rows, std::initializer_list<const char*> more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

const TJoinCase kCases[] = {
    {"DupInner", kDupLeft, kDupRight, ejtInner, kDupPairs},
    {"DupLeft", kDupLeft, kDupRight, ejtLeftOuter, With(kDupPairs, {"l1 -"})},
    {"DupRight", kDupLeft, kDupRight, ejtRightOuter, With(kDupPairs, {"- r3"})},
    {"DupFull", kDupLeft, kDupRight, ejtFullOuter, With(kDupPairs, {"l1 -", "- r3"})},
    {"NullInner", kNullLeft, kNullRight, ejtInner, {"l2 r1"}},
    {"NullLeft", kNullLeft, kNullRight, ejtLeftOuter, {"l1 -", "l2 r1", "l3 -"}},
    {"NullRight", kNullLeft, kNullRight, ejtRightOuter, {"- r2", "l2 r1"}},
    {"NullFull", kNullLeft, kNullRight, ejtFullOuter, {"- r2", "l1 -", "l2 r1", "l3 -"}},
    {"EmptyRightInner", kTwo, {}, ejtInner, {}},
    {"EmptyRightLeft", kTwo, {}, ejtLeftOuter, {"l1 -", "l2 -"}},
    {"EmptyRightRight", kTwo, {}, ejtRightOuter, {}},
    {"EmptyRightFull", kTwo, {}, ejtFullOuter, {"l1 -", "l2 -"}},
    {"EmptyLeftInner", {}, kEndRight, ejtInner, {}},
    {"EmptyLeftLeft", {}, kEndRight, ejtLeftOuter, {}},
    {"EmptyLeftRight", {}, kEndRight, ejtRightOuter, {"- r1", "- r2"}},
    {"EmptyLeftFull", {}, kEndRight, ejtFullOuter, {"- r1", "- r2"}},
    {"LeftOutlivesRight", kEndLeft, kEndRight, ejtLeftOuter, {"l1 r1", "l2 -"}},
    {"RightOutlivesLeft", kEndRight, kEndLeft, ejtRightOuter, {"r1 l1", "- l2"}},
    {"FullEndsApart", kEndLeft, kEndRight, ejtFullOuter, {"- r2", "l1 r1", "l2 -"}},
    {"RunAtRightEndInner", kRunLeft, kRunRight, ejtInner, {"l1 r1", "l1 r2", "l2 r1", "l2 r2"}},
    {"RunAtRightEndLeft", kRunLeft, kRunRight, ejtLeftOuter, {"l1 r1", "l1 r2", "l2 r1", "l2 r2", "l3 -"}},
    {"RunAtLeftEndRight", kRunRight, kRunLeft, ejtRightOuter, {"r1 l1", "r1 l2", "r2 l1", "r2 l2", "- l3"}},
    {"Cross", kTwo, kEndRight, ejtCross, {"l1 r1", "l1 r2", "l2 r1", "l2 r2"}},
    {"CrossEmpty", kTwo, {}, ejtCross, {}},
};

class JoinKinds : public ::testing::TestWithParam<TJoinCase> {};

TEST_P(JoinKinds, YieldExactlyTheExpectedRows) {
    const TJoinCase& c = GetParam();
    TJoinDatabase db;
    db.CreateTable("L", c.left);
    db.CreateTable("R", c.right);
    const TETblFields keys1 = c.type == ejtCross ? TETblFields() : Keys({{"L", "k"}});
    const TETblFields keys2 = c.type == ejtCross ? TETblFields() : Keys({{"R", "k"}});
    TEasyAOJoin join(db.Leaf("L").release(), db.Leaf("R").release(), c.type, false, keys1, keys2);
    EXPECT_EQ(Sorted(TagRows(join)), Sorted(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinKinds, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TJoinCase>& info) { return info.param.name; });

class Joins : public ::testing::Test {
protected:
    TJoinDatabase db;
};

// Ascending keys; within a key every left row is followed by all its right partners, in
// the right input's order (the same for each left row); a cross join goes left-major.
TEST_F(Joins, RowsComeInKeyOrderAndCrossJoinsLeftMajor) {
    db.CreateTable("L", {{4, "l4"}, {2, "l2"}, {2, "l3"}});
    db.CreateTable("R", {{2, "r1"}, {4, "r4"}, {2, "r2"}});
    TEasyAOJoin inner(db.Leaf("L").release(), db.Leaf("R").release(), ejtInner, false, Keys({{"L", "k"}}),
                      Keys({{"R", "k"}}));
    const std::vector<std::string> rows = TagRows(inner);
    ASSERT_EQ(rows.size(), 5u);
    const auto left = [&](size_t i) { return rows[i].substr(0, 2); };
    const auto right = [&](size_t i) { return rows[i].substr(3); };
    EXPECT_EQ(left(0), left(1));
    EXPECT_EQ(left(2), left(3));
    EXPECT_NE(left(0), left(2));
    EXPECT_EQ(right(0), right(2));
    EXPECT_EQ(right(1), right(3));
    EXPECT_NE(right(0), right(1));
    EXPECT_EQ(rows[4], "l4 r4");
    TEasyAOJoin cross(db.Leaf("L").release(), db.Leaf("R").release(), ejtCross, false, {}, {});
    EXPECT_EQ(TagRows(cross),
              (std::vector<std::string>{"l4 r1", "l4 r4", "l4 r2", "l2 r1", "l2 r4", "l2 r2", "l3 r1", "l3 r4", "l3 r2"}));
}

// Two key columns: a pair must agree in both, and a NULL in either never matches.
TEST_F(Joins, EveryKeyColumnMustMatch) {
    db.CreateTable("L", {{1, "l1", 1}, {1, "l2", 2}, {2, "l3", std::nullopt}});
    db.CreateTable("R", {{1, "r1", 2}, {1, "r2", 1}, {2, "r3", std::nullopt}, {1, "r4", 2}});
    TEasyAOJoin join(db.Leaf("L").release(), db.Leaf("R").release(), ejtFullOuter, false,
                     Keys({{"L", "k"}, {"L", "y"}}), Keys({{"R", "k"}, {"R", "y"}}));
    EXPECT_EQ(Sorted(TagRows(join)), Sorted({"l1 r2", "l2 r1", "l2 r4", "l3 -", "- r3"}));
}

// Text keys merge in the order the indexes sort them, case-sensitive: "a" and "A" are
// different keys wherever the collation puts them.
TEST_F(Joins, TextKeysMatchCaseSensitively) {
    db.CreateTable("L", {{1, "b"}, {2, "A"}, {3, "a"}, {4, "B"}, {5, "ab"}});
    db.CreateTable("R", {{6, "a"}, {7, "B"}, {8, "Ab"}, {9, "a"}});
    TEasyAOJoin join(db.Leaf("L").release(), db.Leaf("R").release(), ejtFullOuter, false, Keys({{"L", "tag"}}),
                     Keys({{"R", "tag"}}));
    EXPECT_EQ(Sorted(TagRows(join)), Sorted({"A -", "a a", "a a", "B B", "b -", "ab -", "- Ab"}));
}

// A key pair written right side first is taken the right way round.
TEST_F(Joins, KeyPairWrittenRightFirstIsSwapped) {
    db.CreateTable("L", {{1, "l1"}, {2, "l2"}});
    db.CreateTable("R", {{2, "r2"}});
    TEasyAOJoin join(db.Leaf("L").release(), db.Leaf("R").release(), ejtLeftOuter, false, Keys({{"R", "k"}}),
                     Keys({{"L", "k"}}));
    EXPECT_EQ(Sorted(TagRows(join)), Sorted({"l1 -", "l2 r2"}));
}

// The rest of an outer join's ON condition decides whether a pair is a pair; the rows of
// the kept side all come out. A conjunct over the padded input alone filters that input.
TEST_F(Joins, OuterJoinOnRestIsCheckedInsideTheMatch) {
    db.CreateTable("L", {{1, "l1"}, {2, "l2"}, {3, "l3"}});
    db.CreateTable("R", {{1, "r1", 2}, {2, "r2", 5}, {2, "r3", 2}, {3, "r4", 7}, {4, "r5", 2}});
    struct TOnCase {
        TETblJoinType type;
        bool inMatch;       // R.y = 2 is the join's match condition
        bool onRightInput; // R.y = 2 filters R before the join
        std::vector<std::string> expected;
    };
    const TOnCase cases[] = {
        {ejtLeftOuter, false, true, {"l1 r1", "l2 r3", "l3 -"}},
        {ejtRightOuter, true, false, {"l1 r1", "- r2", "l2 r3", "- r4", "- r5"}},
        {ejtFullOuter, true, false, {"l1 r1", "- r2", "l2 r3", "l3 -", "- r4", "- r5"}},
        {ejtInner, false, true, {"l1 r1", "l2 r3"}},
    };
    for (const TOnCase& c : cases) {
        SCOPED_TRACE(int(c.type));
        TJoinClause clause;
        clause.JoinType = c.type;
        std::unique_ptr<TETblExpression> on = Condition("L.k = R.k AND R.y = 2");
        clause.OnCondition = on.get();
        std::unique_ptr<TEasyAOJoin> join = BuildJoinedTable(db.Leaf("L"), db.Leaf("R"), clause, nullptr);
        EXPECT_TRUE(on->IsEmpty());
        EXPECT_EQ(join->MatchCondition() != nullptr, c.inMatch);
        EXPECT_EQ(join->RightInput()->FilterExpr() != nullptr, c.onRightInput);
        EXPECT_EQ(join->LeftInput()->FilterExpr(), nullptr);
        EXPECT_EQ(Sorted(TagRows(*join)), Sorted(c.expected));
    }
}

// A condition on the kept side only, in ON, keeps the row and only refuses partners.
TEST_F(Joins, OnConditionOnTheKeptSideNeverDropsItsRows) {
    db.CreateTable("L", {{1, "l1", 0}, {1, "l2", 9}});
    db.CreateTable("R", {{1, "r1"}});
    TJoinClause clause;
    clause.JoinType = ejtLeftOuter;
    std::unique_ptr<TETblExpression> on = Condition("L.k = R.k AND L.y > 5");
    clause.OnCondition = on.get();
    std::unique_ptr<TEasyAOJoin> join = BuildJoinedTable(db.Leaf("L"), db.Leaf("R"), clause, nullptr);
    EXPECT_EQ(Sorted(TagRows(*join)), Sorted({"l1 -", "l2 r1"}));
    // A name both inputs show is no column of the padded input alone: it is not taken
    // there, and the join cannot tell which one it is.
    std::unique_ptr<TETblExpression> ambiguous = Condition("L.k = R.k AND tag <> 'l3'");
    clause.OnCondition = ambiguous.get();
    EXPECT_EQ(NativeOf([&] { BuildJoinedTable(db.Leaf("L"), db.Leaf("R"), clause, nullptr); }), 1069);
}

// USING and NATURAL pair the columns of the same names.
TEST_F(Joins, UsingAndNaturalKeyOnSameNamedColumns) {
    db.CreateTable("L", {{1, "a", 1}, {2, "b", 2}});
    db.CreateTable("R", {{1, "a", 5}, {2, "x", 2}});
    TJoinClause usingK;
    usingK.JoinType = ejtInner;
    usingK.UsingNames = {"k"};
    usingK.LeftTableName = "L";
    usingK.RightTableName = "R";
    std::unique_ptr<TEasyAOJoin> join = BuildJoinedTable(db.Leaf("L"), db.Leaf("R"), usingK, nullptr);
    EXPECT_EQ(Sorted(TagRows(*join)), Sorted({"a a", "b x"}));
    // k, tag and y all in common: only the row equal in all three pairs.
    TEasyAOJoin natural(db.Leaf("L").release(), db.Leaf("R").release(), ejtLeftOuter, true, {}, {});
    EXPECT_EQ(Sorted(TagRows(natural)), Sorted({"a -", "b -"}));
}

// SELECT * over a join shows both copies of a common column, the second renamed.
TEST_F(Joins, NaturalJoinKeepsBothCopiesUnderUniqueNames) {
    db.CreateTable("L", {{1, "a", 1}});
    db.CreateTable("R", {{1, "a", 1}});
    TEasyAOJoin natural(db.Leaf("L").release(), db.Leaf("R").release(), ejtInner, true, {}, {});
    natural.SetResultFields({}, false);
    natural.Execute(true);
    TEasyTable& result = *natural.ResultDataset();
    result.UnfreezeVisibleRecords(true);
    ASSERT_EQ(result.RecordCount(), 1);
    std::vector<std::string> names;
    for (int32_t i = 0; i < result.FieldCount(); ++i)
        names.push_back(result.Fields()[i]->FieldName());
    EXPECT_EQ(names, (std::vector<std::string>{"k", "tag", "y", "k_1", "tag_1", "y_1"}));
}

TEST_F(Joins, BuildErrorsNameTheirNatives) {
    db.CreateTable("L", {{1, "a"}});
    db.CreateTable("R", {{1, "a"}});
    const auto build = [&](TETblJoinType type, bool natural, const TETblFields& k1, const TETblFields& k2) {
        return NativeOf([&] { TEasyAOJoin join(db.Leaf("L").release(), db.Leaf("R").release(), type, natural, k1, k2); });
    };
    EXPECT_EQ(build(ejtInner, false, Keys({{"L", "k"}}), {}), 6);
    EXPECT_EQ(build(ejtInner, false, Keys({{"L", "nope"}}), Keys({{"R", "k"}})), 20);
    EXPECT_EQ(build(ejtInner, false, Keys({{"L", "k"}}), Keys({{"R", "nope"}})), 21);
    EXPECT_EQ(build(ejtLeftOuter, false, {}, {}), 22);
    EXPECT_EQ(build(ejtInner, false, Keys({{"L", "k"}}), Keys({{"L", "y"}})), 27);
    // An ON condition without an equality between the two sides leaves the join keyless.
    TJoinClause clause;
    clause.JoinType = ejtInner;
    std::unique_ptr<TETblExpression> on = Condition("L.k < R.k");
    clause.OnCondition = on.get();
    EXPECT_EQ(NativeOf([&] { BuildJoinedTable(db.Leaf("L"), db.Leaf("R"), clause, nullptr); }), 22);
}

// A join sorts its inputs by temporary indexes on the base tables; they go with the join,
// also when the join fails while it runs.
TEST_F(Joins, TemporaryIndexesLeaveTheBaseTables) {
    db.CreateTable("L", {{2, "l2"}, {1, "l1"}});
    db.CreateTable("R", {{1, "r1"}, {2, "r2"}});
    TEasyDataset& watchL = db.Dataset("L");
    TEasyDataset& watchR = db.Dataset("R");
    watchL.Open();
    watchR.Open();
    const size_t indexesL = watchL.DataManager()->indexHeaderList.size();
    const size_t indexesR = watchR.DataManager()->indexHeaderList.size();
    {
        TEasyAOJoin join(db.Leaf("L").release(), db.Leaf("R").release(), ejtFullOuter, false, Keys({{"L", "k"}}),
                         Keys({{"R", "k"}}));
        EXPECT_EQ(TagRows(join).size(), 2u);
    }
    EXPECT_EQ(watchL.DataManager()->indexHeaderList.size(), indexesL);
    EXPECT_EQ(watchR.DataManager()->indexHeaderList.size(), indexesR);
    {
        // A match condition of another type than Boolean fails the run (native 47).
        TEasyAOJoin join(db.Leaf("L").release(), db.Leaf("R").release(), ejtLeftOuter, false, Keys({{"L", "k"}}),
                         Keys({{"R", "k"}}));
        join.SetMatchCondition(std::make_unique<TETblExpression>(std::make_unique<TETblExprNodeField>("k", "R")));
        EXPECT_EQ(NativeOf([&] { TagRows(join); }), 47);
    }
    EXPECT_EQ(watchL.DataManager()->indexHeaderList.size(), indexesL);
    EXPECT_EQ(watchR.DataManager()->indexHeaderList.size(), indexesR);
}

// Both inputs read one base table under two aliases: they sort by one index on it, which
// goes with the join.
TEST_F(Joins, SelfJoinSortsBothAliasesOfOneTable) {
    db.CreateTable("L", {{1, "a"}, {2, "b"}, {2, "c"}});
    TEasyDataset& watch = db.Dataset("L");
    watch.Open();
    const size_t indexes = watch.DataManager()->indexHeaderList.size();
    {
        TEasyAOJoin join(db.Leaf("L", "A").release(), db.Leaf("L", "B").release(), ejtLeftOuter, false,
                         Keys({{"A", "k"}}), Keys({{"B", "k"}}));
        EXPECT_EQ(Sorted(TagRows(join, {"A", "B"})), Sorted({"a a", "b b", "b c", "c b", "c c"}));
    }
    EXPECT_EQ(watch.DataManager()->indexHeaderList.size(), indexes);
}

} // namespace
