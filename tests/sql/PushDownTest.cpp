// Taking conditions apart over operators on engine tables: which operator each conjunct
// lands on, what the joined rows then are, which equalities become join keys, and the
// errors for conjuncts that fit nowhere.
#include "tests/sql/JoinTestSupport.h"

#include "engine/sql/JoinBuilder.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::jointest;

namespace {

class PushDown : public ::testing::Test {
protected:
    PushDown() {
        db.CreateTable("L", {{1, "l1", 1}, {2, "l2", 5}, {3, "l3", 1}});
        db.CreateTable("R", {{1, "r1", 2}, {2, "r2", 2}, {3, "r3", 9}});
    }
    std::unique_ptr<TEasyAOJoin> Join(TETblJoinType type) {
        return std::make_unique<TEasyAOJoin>(db.Leaf("L").release(), db.Leaf("R").release(), type, false,
                                             Keys({{"L", "k"}}), Keys({{"R", "k"}}));
    }
    static bool HasFilter(const TEasyAO* ao) { return ao->FilterExpr() != nullptr; }

    TJoinDatabase db;
};

TEST_F(PushDown, ConjunctsOfOneTableGoToItsLeaf) {
    std::unique_ptr<TEasyAOJoin> join = Join(ejtInner);
    std::unique_ptr<TETblExpression> where = Condition("L.y = 1 AND R.y = 2");
    where->ApplyFilterParts(join.get());
    EXPECT_TRUE(where->IsEmpty());
    EXPECT_TRUE(HasFilter(join->LeftInput()));
    EXPECT_TRUE(HasFilter(join->RightInput()));
    EXPECT_FALSE(HasFilter(join.get()));
    EXPECT_EQ(TagRows(*join), (std::vector<std::string>{"l1 r1"}));
}

// A constant conjunct lands on the leftmost table; one over both tables on the join.
TEST_F(PushDown, ConstantsGoLeftmostAndTwoTableConjunctsToTheJoin) {
    std::unique_ptr<TEasyAOJoin> join = Join(ejtInner);
    std::unique_ptr<TETblExpression> where = Condition("1 = 1 AND L.y < R.y");
    where->ApplyFilterParts(join.get());
    EXPECT_TRUE(where->IsEmpty());
    EXPECT_TRUE(HasFilter(join->LeftInput()));
    EXPECT_FALSE(HasFilter(join->RightInput()));
    EXPECT_TRUE(HasFilter(join.get()));
    EXPECT_EQ(TagRows(*join), (std::vector<std::string>{"l1 r1", "l3 r3"}));
}

// A condition without AND at its root moves whole: an OR over two tables goes to the join.
TEST_F(PushDown, ConditionWithoutAndMovesWhole) {
    std::unique_ptr<TEasyAOJoin> join = Join(ejtInner);
    std::unique_ptr<TETblExpression> where = Condition("L.y = 5 OR R.y = 9");
    where->ApplyFilterParts(join.get());
    EXPECT_TRUE(where->IsEmpty());
    EXPECT_FALSE(HasFilter(join->LeftInput()));
    EXPECT_FALSE(HasFilter(join->RightInput()));
    EXPECT_EQ(TagRows(*join), (std::vector<std::string>{"l2 r2", "l3 r3"}));
}

// Nothing goes below an outer join: filtering its right input would bring back the left
// rows with NULLs instead of dropping them.
TEST_F(PushDown, NothingGoesBelowAnOuterJoin) {
    std::unique_ptr<TEasyAOJoin> join = Join(ejtLeftOuter);
    std::unique_ptr<TETblExpression> where = Condition("R.y = 2 AND L.y = 1");
    where->ApplyFilterParts(join.get());
    EXPECT_TRUE(where->IsEmpty());
    EXPECT_FALSE(HasFilter(join->LeftInput()));
    EXPECT_FALSE(HasFilter(join->RightInput()));
    EXPECT_TRUE(HasFilter(join.get()));
    EXPECT_EQ(TagRows(*join), (std::vector<std::string>{"l1 r1"}));
}

// Parts placed on one operator by two passes are both kept.
TEST_F(PushDown, SecondPassAddsToTheFilterInPlace) {
    std::unique_ptr<TEasyAOJoin> join = Join(ejtInner);
    std::unique_ptr<TETblExpression> first = Condition("L.y = 1");
    std::unique_ptr<TETblExpression> second = Condition("L.k > 1");
    first->ApplyFilterParts(join.get());
    second->ApplyFilterParts(join.get());
    EXPECT_EQ(TagRows(*join), (std::vector<std::string>{"l3 r3"}));
}

// A conjunct no operator can take is an error worded with its text: here an unqualified
// name both inputs of an outer join have.
TEST_F(PushDown, LeftoverConjunctRaises1069) {
    std::unique_ptr<TEasyAOJoin> join = Join(ejtLeftOuter);
    std::unique_ptr<TETblExpression> where = Condition("L.y = 1 AND k = 3");
    where->ApplyFilterParts(join.get());
    ASSERT_FALSE(where->IsEmpty());
    try {
        where->CheckAllApplied(join.get());
        FAIL() << "no error";
    } catch (const ETblException& e) {
        EXPECT_EQ(e.NativeError, 1069);
        EXPECT_NE(std::string(e.what()).find("Search condition '  k 3' is not applicable"), std::string::npos)
            << e.what();
    }
    // A column no operator has is named instead.
    std::unique_ptr<TETblExpression> unknown = Condition("Z.q = 1");
    unknown->ApplyFilterParts(join.get());
    EXPECT_EQ(NativeOf([&] { unknown->CheckAllApplied(join.get()); }), 1052);
}

TEST_F(PushDown, EqualitiesBetweenTheInputsBecomeKeys) {
    std::unique_ptr<TEasyAO> l = db.Leaf("L"), r = db.Leaf("R");
    struct TCase {
        const char* condition;
        int32_t keys;
        std::vector<std::string> left, right; // "table.field" as written
        bool emptied;
    };
    const TCase cases[] = {
        {"L.k = R.k", 1, {"L.k"}, {"R.k"}, true},
        {"R.k = L.k", 1, {"R.k"}, {"L.k"}, true},
        {"L.k = L.y", 0, {}, {}, false},
        {"L.k = R.k AND L.y > 5 AND R.y = L.y", 2, {"L.k", "R.y"}, {"R.k", "L.y"}, false},
        {"L.k = R.k OR L.y = R.y", 0, {}, {}, false},
        {"L.k = 1", 0, {}, {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.condition);
        std::unique_ptr<TETblExpression> on = Condition(c.condition);
        TETblFields keys1, keys2;
        EXPECT_EQ(on->ExtractJoinConditions(l.get(), r.get(), keys1, keys2), c.keys);
        const auto names = [](const TETblFields& f) {
            std::vector<std::string> out;
            for (const TETblSelectListItem& item : f.Items)
                out.push_back(item.TableName + "." + item.FieldName);
            return out;
        };
        EXPECT_EQ(names(keys1), c.left);
        EXPECT_EQ(names(keys2), c.right);
        EXPECT_EQ(on->IsEmpty(), c.emptied);
    }
    TETblFields keys1, keys2;
    EXPECT_EQ(NativeOf([&] { Condition("k = R.y")->ExtractJoinConditions(l.get(), r.get(), keys1, keys2); }), 1054);
    EXPECT_EQ(NativeOf([&] { Condition("L.y = k")->ExtractJoinConditions(l.get(), r.get(), keys1, keys2); }), 1055);
}

// WHERE equalities key an inner join but never an outer one, where they filter the
// joined rows instead.
TEST_F(PushDown, WhereEqualitiesNeverKeyAnOuterJoin) {
    for (TETblJoinType type : {ejtInner, ejtLeftOuter}) {
        SCOPED_TRACE(int(type));
        TJoinClause clause;
        clause.JoinType = type;
        std::unique_ptr<TETblExpression> on = Condition("L.k = R.k");
        std::unique_ptr<TETblExpression> where = Condition("L.y = R.y");
        clause.OnCondition = on.get();
        std::unique_ptr<TEasyAOJoin> join = BuildJoinedTable(db.Leaf("L"), db.Leaf("R"), clause, where.get());
        EXPECT_EQ(where->IsEmpty(), type == ejtInner);
        where->ApplyFilterParts(join.get());
        where->CheckAllApplied(join.get());
        EXPECT_EQ(TagRows(*join), (std::vector<std::string>{}));
    }
}

// Comma-separated tables: an inner join when WHERE relates them, else a cross join.
TEST_F(PushDown, ListJoinIsInnerOnlyWithAnEquality) {
    std::unique_ptr<TETblExpression> where = Condition("R.k = L.k AND L.y = 1");
    std::unique_ptr<TEasyAOJoin> keyed = BuildListJoin(db.Leaf("L"), db.Leaf("R"), where.get());
    EXPECT_EQ(keyed->JoinType(), ejtInner);
    where->ApplyFilterParts(keyed.get());
    EXPECT_EQ(TagRows(*keyed), (std::vector<std::string>{"l1 r1", "l3 r3"}));
    std::unique_ptr<TETblExpression> other = Condition("L.y = 5");
    std::unique_ptr<TEasyAOJoin> cross = BuildListJoin(db.Leaf("L"), db.Leaf("R"), other.get());
    EXPECT_EQ(cross->JoinType(), ejtCross);
    other->ApplyFilterParts(cross.get());
    EXPECT_EQ(TagRows(*cross), (std::vector<std::string>{"l2 r1", "l2 r2", "l2 r3"}));
}

// A comma-separated list of three tables is a left-deep chain: the second join reads the
// first one's materialised rows, sorted by a column the first join renamed.
TEST_F(PushDown, ThreeTablesChainThroughAMaterialisedJoin) {
    db.CreateTable("S", {{2, "s2", 7}, {9, "s9", 8}, {2, "s3", 9}});
    std::unique_ptr<TETblExpression> where = Condition("L.k = R.k AND R.y = S.k AND S.y > 7");
    std::unique_ptr<TEasyAOJoin> first = BuildListJoin(db.Leaf("L"), db.Leaf("R"), where.get());
    std::unique_ptr<TEasyAOJoin> root = BuildListJoin(std::move(first), db.Leaf("S"), where.get());
    EXPECT_EQ(root->JoinType(), ejtInner);
    where->ApplyFilterParts(root.get());
    where->CheckAllApplied(root.get());
    EXPECT_TRUE(HasFilter(root->RightInput()));
    EXPECT_EQ(Sorted(TagRows(*root, {"L", "R", "S"})), Sorted({"l1 r1 s3", "l2 r2 s3", "l3 r3 s9"}));
}

// An outer join inside an inner one: the inner join's conjunct on the outer join's
// columns stays above it, so rows the outer join padded with NULLs are still dropped.
TEST_F(PushDown, ConjunctAboveANestedOuterJoinFiltersItsRows) {
    db.CreateTable("S", {{1, "s1"}, {2, "s2"}, {3, "s3"}});
    TJoinClause outer;
    outer.JoinType = ejtLeftOuter;
    std::unique_ptr<TETblExpression> on1 = Condition("L.k = R.k AND R.y = 2");
    outer.OnCondition = on1.get();
    std::unique_ptr<TEasyAOJoin> left = BuildJoinedTable(db.Leaf("L"), db.Leaf("R"), outer, nullptr);
    TJoinClause inner;
    inner.JoinType = ejtInner;
    std::unique_ptr<TETblExpression> on2 = Condition("S.k = L.k AND R.tag IS NULL");
    inner.OnCondition = on2.get();
    std::unique_ptr<TEasyAOJoin> root = BuildJoinedTable(std::move(left), db.Leaf("S"), inner, nullptr);
    EXPECT_TRUE(on2->IsEmpty());
    EXPECT_TRUE(HasFilter(root->LeftInput()));
    EXPECT_EQ(TagRows(*root, {"L", "R", "S"}), (std::vector<std::string>{"l3 - s3"}));
}

} // namespace
