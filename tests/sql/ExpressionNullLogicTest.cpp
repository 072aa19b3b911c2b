// The three-valued logic of conditions: each case is a condition tree and its outcome,
// TRUE, FALSE or NULL (always of type Boolean), or the error it raises.
#include "tests/sql/ExpressionTestSupport.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::sqltest;

namespace {

// Builds condition trees by hand, evaluates them and compares the result with an expected line of
// text. A case holds a builder rather than a finished tree, so CheckCases makes the tree just
// before Outcome evaluates it without a dataset. The table tests work on constants and need no
// row. The last test instead keeps one expression bound to a TRowAO and changes a column between
// evaluations, so there the order of the steps matters.
struct TCase {
    const char* condition;
    std::function<TETblExprNodePtr()> build;
    const char* outcome;
};

TETblExprNodePtr IntNull() {
    return K(Null(ftInteger));
}
// LIKE treats this NULL as a text: it matches '%', while the untyped KNull against the same
// pattern raises native 2114.
TETblExprNodePtr StrNull() {
    return K(Null(ftString));
}

// A mismatch does not end the run: EXPECT_EQ records it under the case's label and the loop goes
// on. The label is never parsed; the tree from build is what gets tested.
void CheckCases(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        TETblExprNodePtr node = c.build();
        EXPECT_EQ(Outcome(*node), c.outcome) << c.condition;
    }
}

// A NULL on either side makes the result NULL, also for NULL = NULL. Operands of different types
// are brought to a common one, as with 2.5 > 2 or a text against a date; Boolean against date has
// none and raises native 25. The operator is judged at evaluation, hence doADD can be built but
// then raises.
TEST(ExpressionNullLogic, Comparisons) {
    CheckCases({
        {"1 = 1", [] { return Cmp(doEQ, K(1), K(1)); }, "TRUE"},
        {"1 = 2", [] { return Cmp(doEQ, K(1), K(2)); }, "FALSE"},
        {"1 = NULL", [] { return Cmp(doEQ, K(1), KNull()); }, "NULL"},
        {"NULL = 1", [] { return Cmp(doEQ, IntNull(), K(1)); }, "NULL"},
        {"NULL = NULL", [] { return Cmp(doEQ, KNull(), KNull()); }, "NULL"},
        {"'a' = 'a'", [] { return Cmp(doEQ, K("a"), K("a")); }, "TRUE"},
        {"'a' = 'A' (case counts)", [] { return Cmp(doEQ, K("a"), K("A")); }, "FALSE"},
        {"1 <> 2", [] { return Cmp(doNE, K(1), K(2)); }, "TRUE"},
        {"1 <> 1", [] { return Cmp(doNE, K(1), K(1)); }, "FALSE"},
        {"1 <> NULL", [] { return Cmp(doNE, K(1), KNull()); }, "NULL"},
        {"1 < NULL", [] { return Cmp(doLT, K(1), IntNull()); }, "NULL"},
        {"2 > 1", [] { return Cmp(doGT, K(2), K(1)); }, "TRUE"},
        {"1 >= 1", [] { return Cmp(doGE, K(1), K(1)); }, "TRUE"},
        {"2 <= 1", [] { return Cmp(doLE, K(2), K(1)); }, "FALSE"},
        {"2.5 > 2", [] { return Cmp(doGT, K(F(2.5)), K(2)); }, "TRUE"},
        {"'2011-07-04' = date", [] { return Cmp(doEQ, K("2011-07-04"), K(D(2011, 7, 4))); }, "TRUE"},
        {"TRUE = date (no common type)", [] { return Cmp(doEQ, KTrue(), K(D(2011, 7, 4))); }, "native 25"},
        {"ADD as comparison", [] { return Cmp(doADD, K(1), K(1)); }, "Unknown Operator"},
    });
}

// IN works as an OR over equalities: a match gives TRUE, otherwise a NULL makes the result NULL,
// otherwise it is FALSE. NOT IN negates that, so 3 NOT IN (1, NULL) is NOT (FALSE OR NULL), which
// is NULL, while 1 NOT IN (1, NULL) is FALSE. The Never() case shows that the search ends at the
// first match.
TEST(ExpressionNullLogic, InLists) {
    // The NULL stands between the two numbers so that finding 2 proves the search goes on past it.
    const auto in = [](TETblDataOperator op, TETblExprNodePtr v) {
        return Bool(op, std::move(v), K(1), KNull(), K(2));
    };
    CheckCases({
        {"1 IN (1, NULL, 2)", [&] { return in(doIN, K(1)); }, "TRUE"},
        {"2 IN (1, NULL, 2)", [&] { return in(doIN, K(2)); }, "TRUE"},
        {"3 IN (1, NULL, 2)", [&] { return in(doIN, K(3)); }, "NULL"},
        {"NULL IN (1, NULL, 2)", [&] { return in(doIN, IntNull()); }, "NULL"},
        {"3 IN (1, 2)", [] { return Bool(doIN, K(3), K(1), K(2)); }, "FALSE"},
        {"'b' IN ('a', 'b')", [] { return Bool(doIN, K("b"), K("a"), K("b")); }, "TRUE"},
        {"3 NOT IN (1, NULL)", [] { return Bool(doNOTIN, K(3), K(1), KNull()); }, "NULL"},
        {"1 NOT IN (1, NULL)", [] { return Bool(doNOTIN, K(1), K(1), KNull()); }, "FALSE"},
        {"3 NOT IN (1, 2)", [] { return Bool(doNOTIN, K(3), K(1), K(2)); }, "TRUE"},
        {"NULL NOT IN (1)", [] { return Bool(doNOTIN, KNull(), K(1)); }, "NULL"},
        {"1 IN (1, <not read>)", [] { return Bool(doIN, K(1), K(1), Never()); }, "TRUE"},
    });
}

// BETWEEN acts as low <= x AND x <= high, bounds included. With a NULL bound the other one can
// still decide: 6 BETWEEN NULL AND 5 is NULL AND FALSE, so FALSE, whereas 4 gives NULL AND TRUE,
// so NULL. NOT BETWEEN turns these into TRUE and NULL.
TEST(ExpressionNullLogic, Between) {
    CheckCases({
        {"3 BETWEEN 1 AND 5", [] { return Bool(doBETWEEN, K(3), K(1), K(5)); }, "TRUE"},
        {"1 BETWEEN 1 AND 5", [] { return Bool(doBETWEEN, K(1), K(1), K(5)); }, "TRUE"},
        {"6 BETWEEN 1 AND 5", [] { return Bool(doBETWEEN, K(6), K(1), K(5)); }, "FALSE"},
        {"6 BETWEEN NULL AND 5", [] { return Bool(doBETWEEN, K(6), KNull(), K(5)); }, "FALSE"},
        {"4 BETWEEN NULL AND 5", [] { return Bool(doBETWEEN, K(4), KNull(), K(5)); }, "NULL"},
        {"0 BETWEEN 1 AND NULL", [] { return Bool(doBETWEEN, K(0), K(1), KNull()); }, "FALSE"},
        {"2 BETWEEN 1 AND NULL", [] { return Bool(doBETWEEN, K(2), K(1), KNull()); }, "NULL"},
        {"NULL BETWEEN 1 AND 5", [] { return Bool(doBETWEEN, IntNull(), K(1), K(5)); }, "NULL"},
        {"6 NOT BETWEEN 1 AND 5", [] { return Bool(doNOTBETWEEN, K(6), K(1), K(5)); }, "TRUE"},
        {"4 NOT BETWEEN NULL AND 5", [] { return Bool(doNOTBETWEEN, K(4), KNull(), K(5)); }, "NULL"},
        {"6 NOT BETWEEN NULL AND 5", [] { return Bool(doNOTBETWEEN, K(6), KNull(), K(5)); }, "TRUE"},
    });
}

// A NULL string behaves like a text without characters, so LIKE and NOT LIKE give TRUE or FALSE
// for it and not NULL. A number is matched by its digits when the pattern is a text, 12 fitting
// '1%'; with numbers on both sides native 2114 is raised.
TEST(ExpressionNullLogic, Like) {
    CheckCases({
        {"'abc' LIKE 'a%'", [] { return Bool(doLIKE, K("abc"), K("a%")); }, "TRUE"},
        {"'abc' LIKE 'a_c'", [] { return Bool(doLIKE, K("abc"), K("a_c")); }, "TRUE"},
        {"'abc' LIKE 'b%'", [] { return Bool(doLIKE, K("abc"), K("b%")); }, "FALSE"},
        {"'ABC' LIKE 'a%' (case counts)", [] { return Bool(doLIKE, K("ABC"), K("a%")); }, "FALSE"},
        {"NULL string LIKE '%'", [] { return Bool(doLIKE, StrNull(), K("%")); }, "TRUE"},
        {"NULL string LIKE 'a%'", [] { return Bool(doLIKE, StrNull(), K("a%")); }, "FALSE"},
        {"NULL string NOT LIKE 'a%'", [] { return Bool(doNOTLIKE, StrNull(), K("a%")); }, "TRUE"},
        {"'abc' NOT LIKE 'a_c'", [] { return Bool(doNOTLIKE, K("abc"), K("a_c")); }, "FALSE"},
        {"wide 'äb' LIKE '_b'", [] { return Bool(doLIKE, K(WS("äb")), K("_b")); }, "TRUE"},
        {"12 LIKE '1%' (a number joins the text)", [] { return Bool(doLIKE, K(12), K("1%")); }, "TRUE"},
        {"12 LIKE 1", [] { return Bool(doLIKE, K(12), K(1)); }, "native 2114"},
        {"untyped NULL LIKE '%'", [] { return Bool(doLIKE, KNull(), K("%")); }, "native 2114"},
    });
}

TEST(ExpressionNullLogic, IsNullAndTruthTests) {
    // x IS TRUE is x itself, x IS FALSE and x IS NOT TRUE are NOT x, x IS UNKNOWN is
    // x IS NULL and x IS NOT UNKNOWN is x IS NOT NULL.
    const auto unknown = [] { return Cmp(doEQ, K(1), KNull()); };
    // By this mapping IS FALSE does not turn NULL into a definite answer: (1 = NULL) IS FALSE
    // applies NOT to a NULL and stays NULL. IS UNKNOWN does, since it asks for the NULL itself.
    CheckCases({
        {"NULL IS NULL", [] { return Bool(doISNULL, KNull()); }, "TRUE"},
        {"1 IS NULL", [] { return Bool(doISNULL, K(1)); }, "FALSE"},
        {"NULL IS NOT NULL", [] { return Bool(doISNOTNULL, IntNull()); }, "FALSE"},
        {"'a' IS NOT NULL", [] { return Bool(doISNOTNULL, K("a")); }, "TRUE"},
        {"'' IS NULL (an empty text is NULL)", [] { return Bool(doISNULL, K("")); }, "TRUE"},
        {"(1 = NULL) IS UNKNOWN", [&] { return Bool(doISNULL, unknown()); }, "TRUE"},
        {"(1 = 1) IS UNKNOWN", [] { return Bool(doISNULL, Cmp(doEQ, K(1), K(1))); }, "FALSE"},
        {"(1 = NULL) IS NOT UNKNOWN", [&] { return Bool(doISNOTNULL, unknown()); }, "FALSE"},
        {"(1 = 1) IS TRUE", [] { return Cmp(doEQ, K(1), K(1)); }, "TRUE"},
        {"(1 = 2) IS FALSE", [] { return Bool(doNOT, Cmp(doEQ, K(1), K(2))); }, "TRUE"},
        {"(1 = NULL) IS FALSE", [&] { return Bool(doNOT, unknown()); }, "NULL"},
        {"(1 = 1) IS NOT TRUE", [] { return Bool(doNOT, Cmp(doEQ, K(1), K(1))); }, "FALSE"},
    });
}

// FALSE settles an AND and TRUE settles an OR, wherever they stand; a NULL does not end the
// evaluation. In TRUE AND NULL AND FALSE the third operand must still be read to get FALSE. After
// a deciding operand the rest is skipped, which the Never() cases prove by not raising.
TEST(ExpressionNullLogic, NotAndOr) {
    // This is a factory because a tree is moved into its parent: NULL AND NULL needs two separate
    // ones.
    const auto unknown = [] { return Cmp(doEQ, K(1), KNull()); };
    CheckCases({
        {"NOT TRUE", [] { return Bool(doNOT, KTrue()); }, "FALSE"},
        {"NOT FALSE", [] { return Bool(doNOT, KFalse()); }, "TRUE"},
        {"NOT NULL", [&] { return Bool(doNOT, unknown()); }, "NULL"},
        {"NOT 0 (a number read as a truth)", [] { return Bool(doNOT, K(0)); }, "TRUE"},
        {"NULL AND FALSE", [&] { return Bool(doAND, unknown(), KFalse()); }, "FALSE"},
        {"FALSE AND NULL", [&] { return Bool(doAND, KFalse(), unknown()); }, "FALSE"},
        {"TRUE AND NULL", [&] { return Bool(doAND, KTrue(), unknown()); }, "NULL"},
        {"NULL AND TRUE", [&] { return Bool(doAND, unknown(), KTrue()); }, "NULL"},
        {"NULL AND NULL", [&] { return Bool(doAND, unknown(), unknown()); }, "NULL"},
        {"TRUE AND TRUE AND TRUE", [] { return Bool(doAND, KTrue(), KTrue(), KTrue()); }, "TRUE"},
        {"TRUE AND NULL AND FALSE", [&] { return Bool(doAND, KTrue(), unknown(), KFalse()); }, "FALSE"},
        {"FALSE AND <not read>", [] { return Bool(doAND, KFalse(), Never()); }, "FALSE"},
        {"NULL OR FALSE", [&] { return Bool(doOR, unknown(), KFalse()); }, "NULL"},
        {"NULL OR TRUE", [&] { return Bool(doOR, unknown(), KTrue()); }, "TRUE"},
        {"FALSE OR FALSE", [] { return Bool(doOR, KFalse(), KFalse()); }, "FALSE"},
        {"FALSE OR NULL OR FALSE", [&] { return Bool(doOR, KFalse(), unknown(), KFalse()); }, "NULL"},
        {"TRUE OR <not read>", [] { return Bool(doOR, KTrue(), Never()); }, "TRUE"},
        {"'x' AND TRUE (a text is TRUE only when it says so)", [] { return Bool(doAND, K("x"), KTrue()); }, "FALSE"},
        {"'True' AND TRUE", [] { return Bool(doAND, K("True"), KTrue()); }, "TRUE"},
        {"memo AND TRUE (no truth)", [] { return Bool(doAND, K(Bytes(ftMemo, "m")), KTrue()); }, "native 2092"},
        {"ISNULLFUNCTION as a Boolean", [] { return Bool(doISNULLFUNCTION, K(1)); }, "Unknown Operator"},
    });
}

// One tree is evaluated four times while column b changes: NULL, then 2, a memo and 1. With a = 1
// the condition NOT (a = b) gives NULL, TRUE, an error and FALSE, so neither an earlier result nor
// the error may linger in the nodes.
TEST(ExpressionNullLogic, NullResultsAreBooleanAndTheTreeStaysUsable) {
    TRowAO row("t", {{"a", I(1)}, {"b", Null(ftInteger)}});
    TETblExpression condition(Bool(doNOT, Cmp(doEQ, Field("a"), Field("b"))));
    condition.AssignAO(&row);
    TETblDataValue v = condition.GetDataValue(nullptr);
    EXPECT_EQ(v.DataType(), ftBoolean);
    EXPECT_TRUE(v.IsNull());
    row.Set("b", I(2));
    v = condition.GetDataValue(nullptr);
    EXPECT_TRUE(v.IsDataLinked()) << "the caller never owns the tree's value";
    EXPECT_TRUE(GetBooleanValue(v));
    row.Set("b", Bytes(ftMemo, "m"));
    EXPECT_EQ(Outcome([&] { return TETblDataValue(condition.GetDataValue(nullptr)); }), "native 25");
    row.Set("b", I(1));
    EXPECT_EQ(Outcome([&] { return TETblDataValue(condition.GetDataValue(nullptr)); }), "FALSE")
        << "an error leaves the tree intact";
}

} // namespace
