// Constants, field references, ISNULL, CAST and the expression that owns a tree: values,
// binding, filter texts, declared types and display sizes, and their errors.
#include "tests/sql/ExpressionTestSupport.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::sqltest;

namespace {

// The filter text is the value written as a literal: text is quoted and a quote inside it doubled,
// so it's becomes 'it''s'. The size still counts the four characters of the value, not the quotes
// added. A NULL declared as String gives an empty pair of quotes, while an untyped NULL and a wide
// string give no text at all.
TEST(ExpressionNodes, ConstantsAndTheirFilterTexts) {
    struct {
        TETblDataValue value;
        const char* filter;
        int32_t size;
    } cases[] = {
        {S("it's"), "'it''s'", 4},
        {I(-7), "-7", 0},
        {F(2.5), "2.5", 0},
        {Null(ftString), "''", 0},
        {Null(), "", 0},
        {WS("wide"), "", 0},
    };
    for (const auto& c : cases) {
        // A constant needs no row, so every call here passes nullptr and AssignAO is not called
        // first.
        TETblExprNodeConst node(c.value);
        EXPECT_EQ(node.GetFilter(nullptr), c.filter) << Describe(c.value);
        EXPECT_EQ(node.GetDataSize(), c.size) << Describe(c.value);
        EXPECT_EQ(node.GetDataType(), c.value.DataType());
        EXPECT_EQ(Describe(node.GetDataValue(nullptr)), Describe(c.value));
        EXPECT_TRUE(node.isConstant());
        EXPECT_TRUE(node.CanBeAssigned(nullptr));
    }
}

// Names match without regard to case: year of RECORDS finds Year of records, and the filter then
// spells the column the way the row does.
TEST(ExpressionNodes, FieldsBindToOneColumnAndReadIt) {
    TRowAO row("records", {{"Year", I(1975), 0}, {"Catalogue No", S("AB 1"), 12}, {"dup", I(1)}, {"dup", I(2)}});
    TETblExprNodeField year("year", "RECORDS");
    EXPECT_EQ(Outcome(year), "native 2108") << "an unbound field reads nothing";
    EXPECT_TRUE(year.CanBeAssigned(&row));
    EXPECT_FALSE(year.CanBeAssigned(nullptr));
    // Binding has to come before reading. It sets FieldNumber to the column's position counted
    // from 0, and value, type and filter follow from that column.
    year.AssignAO(&row);
    EXPECT_EQ(year.FieldNumber, 0);
    EXPECT_EQ(Outcome(year), "Integer 1975");
    EXPECT_EQ(year.GetDataType(), ftInteger);
    EXPECT_FALSE(year.isConstant());
    EXPECT_EQ(year.GetFilter(&row), "Year");

    // An empty table name leaves the table open, so the column name alone decides. The space in
    // this name is what brings the brackets into its filter text.
    TETblExprNodeField catalogue("Catalogue No", "");
    catalogue.AssignAO(&row);
    EXPECT_EQ(catalogue.GetFilter(&row), "[Catalogue No]");
    EXPECT_EQ(catalogue.GetDataSize(), 12);

    // A name found twice is refused like one not found: dup stands for two columns of the row, and
    // neither is picked. Year exists, but not under the table tracks.
    struct {
        const char* field;
        const char* table;
        const char* outcome;
    } errors[] = {
        {"missing", "", "native 2108"},
        {"Year", "tracks", "native 2108"},
        {"dup", "", "native 2108"},
    };
    for (const auto& e : errors) {
        TETblExprNodeField node(e.field, e.table);
        // The empty value returned only gives the lambda a result; AssignAO is expected to raise
        // before it.
        EXPECT_EQ(Outcome([&] {
                      node.AssignAO(&row);
                      return TETblDataValue();
                  }),
                  e.outcome)
            << e.field;
        EXPECT_FALSE(node.CanBeAssigned(&row)) << e.field;
    }
    // Asking an unbound field for its filter text raises a code of its own, 1052, not the 2108 of
    // binding and reading.
    TETblExprNodeField missing("missing", "");
    EXPECT_EQ(Outcome([&] { return S(missing.GetFilter(&row)); }), "native 1052");
}

TEST(ExpressionNodes, PseudonymsAreReplacedInListOrder) {
    TETblSelectListItem items[] = {
        {"t1", false, "b", false, nullptr, "c"},
        {"t2", false, "a", false, nullptr, "B"},
        {"", false, "x", true, nullptr, "a"}, // a computed item is never a column's name
    };
    // C matches the alias c and becomes t1.b; b then matches the alias B of the next item and
    // becomes t2.a. The last item has the alias a but is computed, so the name stays t2.a.
    TETblExprNodeField field("C", "");
    field.ReplacePseudonyms(items);
    EXPECT_EQ(field.FieldName, "a");
    EXPECT_EQ(field.TableName, "t2");
    TETblSelectListItem filled;
    field.FillItem(filled);
    EXPECT_EQ(filled.FieldName, "a");
    EXPECT_EQ(filled.TableName, "t2");
}

TEST(ExpressionNodes, IsNullFunction) {
    TRowAO row("t", {{"n", Null(ftInteger)}, {"s", S("x"), 5}, {"m", I(4)}});
    // A null second argument selects the one-argument form. The node is bound before it is
    // returned, so the cases can read it at once; row is held by reference and must outlive the
    // nodes.
    const auto isNull = [&](TETblExprNodePtr a, TETblExprNodePtr b) {
        auto node = b ? std::make_unique<TETblExprNodeIsNullFunction>(doISNULLFUNCTION, std::move(a), std::move(b))
                      : std::make_unique<TETblExprNodeIsNullFunction>(doISNULLFUNCTION, std::move(a));
        node->AssignAO(&row);
        return node;
    };
    // The declared type comes from both arguments, the value from one. ISNULL(m, 'x') declares
    // String yet gives m's Integer 4 unconverted; with n NULL, the text fallback for an Integer
    // column raises 68.
    struct {
        const char* call;
        std::function<std::unique_ptr<TETblExprNodeIsNullFunction>()> build;
        const char* outcome;
        TFieldType type;
    } cases[] = {
        {"ISNULL(n)", [&] { return isNull(Field("n"), nullptr); }, "TRUE", ftBoolean},
        {"ISNULL(m)", [&] { return isNull(Field("m"), nullptr); }, "FALSE", ftBoolean},
        {"ISNULL(n, 5)", [&] { return isNull(Field("n"), K(5)); }, "Integer 5", ftInteger},
        {"ISNULL(m, 5)", [&] { return isNull(Field("m"), K(5)); }, "Integer 4", ftInteger},
        {"ISNULL(m, 'x')", [&] { return isNull(Field("m"), K("x")); }, "Integer 4", ftString},
        {"ISNULL(n, 'x')", [&] { return isNull(Field("n"), K("x")); }, "native 68", ftString},
        {"ISNULL(n, s)", [&] { return isNull(Field("n"), Field("s")); }, "native 68", ftString},
    };
    for (const auto& c : cases) {
        auto node = c.build();
        EXPECT_EQ(Outcome(*node), c.outcome) << c.call;
        EXPECT_EQ(node->GetDataType(), c.type) << c.call;
    }
    // The size leaves room for the longer fallback: s declares 5, the constant has 7 characters,
    // so 7.
    auto both = isNull(Field("s"), K("abcdefg"));
    EXPECT_EQ(both->GetDataSize(), 7);
}

// The size follows the operand's declared size, not its value: '12' in a column of 10 stays 10 as
// String and doubles to 20 as WideString. An Integer cast to text gets 11, enough for -2147483648.
// Targets other than text have size 0.
TEST(ExpressionNodes, CastConvertsAndSizesItsText) {
    TRowAO row("t", {{"i", I(42)}, {"s", S("12"), 10}});
    struct {
        const char* call;
        std::function<TETblExprNodePtr()> operand;
        TFieldType type;
        const char* outcome;
        int32_t size;
    } cases[] = {
        {"CAST(i AS STRING)", [] { return Field("i"); }, ftString, "String '42'", 11},
        {"CAST(s AS STRING)", [] { return Field("s"); }, ftString, "String '12'", 10},
        {"CAST(s AS WIDESTRING)", [] { return Field("s"); }, ftWideString, "WideString '12'", 20},
        {"CAST(s AS INTEGER)", [] { return Field("s"); }, ftInteger, "Integer 12", 0},
        {"CAST('x' AS INTEGER)", [] { return K("x"); }, ftInteger, "native 2093", 0},
        {"CAST(NULL AS DATE)", [] { return KNull(); }, ftDate, "NULL Date", 0},
        {"CAST(i AS BLOB)", [] { return Field("i"); }, ftBlob, "native 2092", 0},
    };
    for (const auto& c : cases) {
        TETblExprNodeCast node(c.operand(), c.type);
        // Binding stands outside Outcome, so a cast that cannot be done must raise only when its
        // value is read. Type and size are still answered after that failure.
        node.AssignAO(&row);
        EXPECT_EQ(Outcome(node), c.outcome) << c.call;
        EXPECT_EQ(node.GetDataType(), c.type) << c.call;
        EXPECT_EQ(node.GetDataSize(), c.size) << c.call;
    }
}

TEST(ExpressionNodes, DeclaredTypesOfOperatorNodes) {
    TRowAO row("t", {{"i", I(1)}, {"f", F(1.5)}, {"s", S("a"), 8}});
    auto comparison = Cmp(doEQ, Field("i"), Field("f"));
    comparison->AssignAO(&row);
    EXPECT_EQ(comparison->GetDataType(), ftFloat) << "a comparison declares its operands' common type";
    EXPECT_EQ(comparison->GetDataSize(), 0);
    // A condition is Boolean whatever its operands are, here an Integer and a String. One field
    // below it is enough to make it not constant.
    auto condition = Bool(doAND, Field("i"), Field("s"));
    condition->AssignAO(&row);
    EXPECT_EQ(condition->GetDataType(), ftBoolean);
    EXPECT_FALSE(condition->isConstant());
    EXPECT_TRUE(Bool(doAND, K(1), K(2))->isConstant());
}

TEST(ExpressionNodes, AnExpressionOwnsItsTree) {
    // Without a tree only reading a value raises; size, flags and tree text have plain answers.
    TETblExpression empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(Outcome([&] { return empty.GetDataValue(nullptr); }), "native 1070");
    EXPECT_EQ(empty.GetDataSize(nullptr), 0);
    EXPECT_FALSE(empty.isConstant());
    EXPECT_FALSE(empty.IsAggregated());
    EXPECT_EQ(empty.TestTree(), "");
    EXPECT_EQ(Outcome([&] {
                  empty.Parse();
                  return TETblDataValue();
              }),
              "This Method is not supported");

    TETblExpression field(Field("Year", "r"));
    EXPECT_TRUE(field.IsField());
    std::string table, name;
    field.GetFieldInfo(table, name);
    EXPECT_EQ(table + "." + name, "r.Year");

    // GetFieldInfo works only when the whole tree is a single field; a field deeper down does not
    // count, and the call raises 1062.
    TETblExpression sum(Bool(doAND, Cmp(doEQ, Field("a"), K("it's")), KTrue()));
    EXPECT_FALSE(sum.IsField());
    EXPECT_EQ(Outcome([&] {
                  sum.GetFieldInfo(table, name);
                  return TETblDataValue();
              }),
              "native 1062");
    TRowAO row("t", {{"a", S("x")}});
    sum.AssignAO(&row);
    // Each operator puts a space before each operand's text. The comparison gives one leading
    // space, AND adds another, and the true constant has no text, which leaves the space at the
    // end.
    EXPECT_EQ(sum.GetFilter(&row), "  a 'it''s' ") << "operators are not written, only operands with a text";
    // The tree is written parent first, two spaces deeper per level, with a line break after the
    // last line too. Constants appear here without quoting or doubled quotes.
    EXPECT_EQ(sum.TestTree(), "(AND) TETblExprNodeBoolean\r\n"
                              "  (=) TETblExprNodeComparison\r\n"
                              "    (a)  [field]\r\n"
                              "    (it's)  String  <const>\r\n"
                              "  (true)  Boolean  <const>\r\n");
}

} // namespace
