// A dataset filtered by a condition built from expression nodes shows exactly the records
// for which the condition is TRUE, in the order of its index; LASTAUTOINC reads a table in
// the dataset's session and database.
#include "tests/sql/ExpressionTestSupport.h"
#include "tests/sql/RelationalAlgebraTestSupport.h"
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/SessionDatabase.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/sql/SQLFilter.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zam;
using namespace zam::sqltest;

namespace {

using TRow = TRecordRow;

// The titles are unique because the tests find a row again by its title. The years are out of
// order, so a walk by year differs from a walk in the order of entry. The NULL years and genres
// reach the conditions' three-valued logic, and "Nameless" has both.
const TRow kRows[] = {
    {"Abbey Road", 1969, "Rock"},  {"Kind of Blue", 1959, "Jazz"}, {"Aja", 1977, nullptr},
    {"Unknown Year", std::nullopt, "Rock"}, {"Axis", 1970, "Rock"}, {"Blue Train", 1975, "Jazz"},
    {"Court", 1972, "Prog"},     {"Nameless", std::nullopt, nullptr},
};

// GoogleTest builds a new fixture for each test, so the constructor refills the table every time
// and a test may append records without regard to the others.
class SQLFilters : public ::testing::Test, protected test::TFolderDatabase {
protected:
    SQLFilters() {
        CreateTable(
            "records",
            {{"Title", ftString, 20, false}, {"Year", ftInteger, 0, false}, {"Genre", ftString, 10, false}},
            {{"byYear", "Year", 0, "", ""}});
        TEasyDataset& writer = Dataset();
        writer.Open();
        AppendRecordRows(writer, kRows);
        writer.Close();
    }
    // A dataset on the records table.
    TEasyDataset& Dataset(const std::string& index = "") { return TFolderDatabase::Dataset("records", index); }
    // Needs an open dataset. The field is read inside the callback, so each title comes from the
    // record the walk stands on, and the result keeps the order of the view.
    static std::vector<std::string> Titles(TEasyDataset& ds) {
        std::vector<std::string> titles;
        ds.ForEachRecord([&] { titles.push_back(ds.FieldByName("Title")->AsString()); });
        return titles;
    }
};

using TPredicate = std::function<bool(const TRow&)>;

// A NULL genre equals nothing, as in SQL. The pointer is tested first because a std::string cannot
// be built from a null pointer.
bool GenreIs(const TRow& r, const char* genre) {
    return r.genre && std::string(r.genre) == genre;
}

// Each condition is stated twice, as an expression tree and as a C++ predicate over kRows, and the
// two must select the same titles. BETWEEN 1970 AND 1975, for example, keeps Axis, Blue Train and
// Court in the order of entry, while ascending years put Court (1972) before Blue Train (1975).
TEST_F(SQLFilters, TheViewHoldsExactlyTheMatchingRecords) {
    struct {
        const char* condition;
        // A function rather than a finished tree, because the filter takes ownership of its
        // expression and each condition is used once per index.
        std::function<TETblExprNodePtr()> build;
        TPredicate passes;
    } cases[] = {
        {"Year BETWEEN 1970 AND 1975", [] { return Bool(doBETWEEN, Field("Year"), K(1970), K(1975)); },
         [](const TRow& r) { return r.year && *r.year >= 1970 && *r.year <= 1975; }},
        {"records.Year = 1969", [] { return Cmp(doEQ, Field("year", "RECORDS"), K(1969)); },
         [](const TRow& r) { return r.year == 1969; }},
        {"NOT (Year = 1970): NULL years are not shown",
         [] { return Bool(doNOT, Cmp(doEQ, Field("Year"), K(1970))); },
         [](const TRow& r) { return r.year && *r.year != 1970; }},
        {"Genre = 'Rock' OR Year IS NULL",
         [] { return Bool(doOR, Cmp(doEQ, Field("Genre"), K("Rock")), Bool(doISNULL, Field("Year"))); },
         [](const TRow& r) { return GenreIs(r, "Rock") || !r.year; }},
        {"Genre IN ('Jazz', NULL)", [] { return Bool(doIN, Field("Genre"), K("Jazz"), KNull()); },
         [](const TRow& r) { return GenreIs(r, "Jazz"); }},
        {"Genre NOT IN ('Jazz', NULL): never TRUE", [] { return Bool(doNOTIN, Field("Genre"), K("Jazz"), KNull()); },
         [](const TRow&) { return false; }},
        {"Genre IS NULL AND Year > 1970 (NULL AND FALSE is FALSE)",
         [] { return Bool(doAND, Bool(doISNULL, Field("Genre")), Cmp(doGT, Field("Year"), K(1970))); },
         [](const TRow& r) { return !r.genre && r.year && *r.year > 1970; }},
        {"UPPER(Title) LIKE 'A%'", [] { return Bool(doLIKE, Str(doUPPER, Field("Title")), K("A%")); },
         [](const TRow& r) { return r.title[0] == 'A'; }},
        {"Year + 1 >= 1976", [] { return Cmp(doGE, Ar(doADD, Field("Year"), K(1)), K(1976)); },
         [](const TRow& r) { return r.year && *r.year + 1 >= 1976; }},
        {"Genre LIKE '%'", [] { return Bool(doLIKE, Field("Genre"), K("%")); }, [](const TRow&) { return true; }},
    };
    for (const char* index : {"", "byYear"}) {
        // What the dataset shows without the condition, in the index's order.
        TEasyDataset& all = Dataset(index);
        all.Open();
        const std::vector<std::string> order = Titles(all);
        // Without this check, a record absent from both walks would go unnoticed, since the
        // expected titles are drawn from this list.
        ASSERT_EQ(order.size(), std::size(kRows));
        for (const auto& c : cases) {
            std::vector<std::string> expected;
            // Going through the unfiltered order, not through kRows, gives the expected list the
            // order of the index. The lookup is dereferenced at once, so each title shown must
            // come from kRows.
            for (const std::string& title : order)
                if (c.passes(*std::find_if(std::begin(kRows), std::end(kRows),
                                           [&](const TRow& r) { return title == r.title; })))
                    expected.push_back(title);
            TEasyDataset& ds = Dataset(index);
            // Here the filter is in place before the dataset opens; the next test attaches one to
            // a dataset that is already open.
            TSQLFilter filter(ds, std::make_unique<TETblExpression>(c.build()));
            ds.Open();
            EXPECT_EQ(Titles(ds), expected) << c.condition << " / index '" << index << "'";
            ds.Close();
        }
    }
}

TEST_F(SQLFilters, AFilterSetOnAnOpenDatasetAppliesAtOnceAndLeavesWithItsObject) {
    TEasyDataset& ds = Dataset("byYear");
    ds.Open();
    {
        TSQLFilter filter(ds, std::make_unique<TETblExpression>(Cmp(doLT, Field("Year"), K(1960))));
        // No Refresh comes between setting the filter and reading. Only 1959 is below 1960; for
        // the two NULL years the comparison is not TRUE, so they stay hidden.
        EXPECT_EQ(Titles(ds), (std::vector<std::string>{"Kind of Blue"}));
    }
    // The inner block has ended and destroyed the filter, so the refreshed view must count all
    // eight records again.
    ds.Refresh();
    EXPECT_EQ(ds.RecordCount(), int32_t(std::size(kRows)));
}

// An unknown field and a foreign table qualifier both fail while the filter is being constructed.
// The empty value the lambdas return only satisfies the signature Outcome expects.
TEST_F(SQLFilters, BindingAndTypeErrors) {
    TEasyDataset& ds = Dataset();
    EXPECT_EQ(Outcome([&] {
                  TSQLFilter filter(ds, std::make_unique<TETblExpression>(Cmp(doEQ, Field("Label"), K(1))));
                  return TETblDataValue();
              }),
              "native 2108");
    EXPECT_EQ(Outcome([&] {
                  TSQLFilter filter(ds, std::make_unique<TETblExpression>(Cmp(doEQ, Field("Year", "tracks"), K(1))));
                  return TETblDataValue();
              }),
              "native 2108");
    // Built outside Outcome because binding succeeds here: Year exists. The wrong type is reported
    // only once the dataset opens.
    TSQLFilter numeric(ds, std::make_unique<TETblExpression>(Field("Year")));
    EXPECT_EQ(Outcome([&] {
                  ds.Open();
                  return TETblDataValue();
              }),
              "native 54")
        << "a condition that is not Boolean";
}

TEST_F(SQLFilters, LastAutoIncReadsTheTableOfTheOperatorTreeOrOfTheDataset) {
    TEasyDataset& ds = Dataset();
    ds.Open();
    // The table has no auto-increment field, yet the expected number equals the records posted so
    // far: eight here, nine after the append below.
    TETblExprNodeSystem last("records", false, "");
    EXPECT_EQ(Outcome(last, &ds), "Integer " + std::to_string(std::size(kRows)));
    TRowAO tree("r", {});
    tree.database = dir.str();
    TETblExprNodeSystem throughTree("records", false, "");
    // No dataset is passed when this node is evaluated, so the database can only come from the
    // operator assigned here.
    throughTree.AssignAO(&tree);
    EXPECT_EQ(Outcome(throughTree, nullptr), "Integer " + std::to_string(std::size(kRows)));
    ds.Append();
    ds.Post();
    EXPECT_EQ(Outcome(throughTree, nullptr), "Integer " + std::to_string(std::size(kRows) + 1))
        << "the table is read anew at each evaluation";
    TETblExprNodeSystem missing("nothing", false, "");
    EXPECT_NE(Outcome(missing, &ds).find("nothing"), std::string::npos) << "the open error names the table";
}

} // namespace
