// Grouping and table expressions over tables of a folder database, run as the planner
// runs them: a table leaf, the operator above it, the select list bound, executed as the
// root, and the result table read back row by row.
#include "tests/sql/MemoryTables.h"
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/sql/AOJoin.h"
#include "engine/sql/Expression.h"
#include "engine/sql/ParserExpression.h"
#include "engine/sql/RelationalAlgebraKeys.h"
#include "engine/sql/RelationalGrouping.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zam;
using namespace zam::sqltest;

namespace {

struct TRecord {
    const char* title;
    const char* genre; // nullptr: NULL
    std::optional<int32_t> year;
    std::optional<double> price;
};

const TRecord kRecords[] = {
    {"Abbey Road", "Rock", 1969, 10.0}, {"Kind of Blue", "Jazz", 1959, 12.5},
    {"Aja", nullptr, 1977, 8.0},        {"Axis", "Rock", 1970, std::nullopt},
    {"Blue Train", "Jazz", 1959, 9.5},  {"Nameless", nullptr, std::nullopt, 5.0},
    {"Court", "Prog", 1972, 11.0},      {"Let It Be", "Rock", 1970, 7.0},
};

using TRows = std::vector<std::string>;

// One select-list item: a column by name, or an expression read from SQL text.
struct TItem {
    TItem(const char* Column) : column(Column) {}
    TItem(const char* Column, const char* Expression, const char* Alias = "")
        : column(Column), expression(Expression), alias(Alias) {}
    std::string column; // a plain column when expression is empty
    std::string expression;
    std::string alias;
};

class Grouping : public ::testing::Test {
protected:
    Grouping() {
        EngineStartup();
        db = std::make_unique<TEasyDatabase>();
        db->SetDatabaseName("coll");
        db->SetDirectory(dir.str());
        CreateRecords("records", true);
        CreateRecords("empty", false);
        keeper = std::make_unique<TMemoryKeeper>();
    }
    ~Grouping() override {
        keeper.reset();
        db.reset();
        EngineShutdown();
    }

    void CreateRecords(const std::string& name, bool filled) {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName(name);
        t.FieldDefs().Add("Title", ftString, 30);
        t.FieldDefs().Add("Genre", ftString, 10);
        t.FieldDefs().Add("Released", ftInteger);
        t.FieldDefs().Add("Price", ftFloat);
        t.CreateTable();
        t.Open();
        for (const TRecord& r : kRecords) {
            if (!filled)
                break;
            t.Append();
            t.FieldByName("Title")->SetAsString(r.title);
            if (r.genre)
                t.FieldByName("Genre")->SetAsString(r.genre);
            if (r.year)
                t.FieldByName("Released")->SetAsInteger(*r.year);
            if (r.price)
                t.FieldByName("Price")->SetAsFloat(*r.price);
            t.Post();
        }
        t.Close();
    }
    static TEasyAO* Leaf(const std::string& table, const std::string& alias = "") {
        return new TEasyAOTable(table, alias, "coll", "", "", false, "");
    }
    // A leaf with its filter, handed over to the operator built on it.
    static TEasyAO* Filtered(const std::string& table, const std::string& condition, const std::string& alias = "") {
        std::unique_ptr<TEasyAO> leaf(Leaf(table, alias));
        leaf->SetFilter(Condition(condition));
        return leaf.release();
    }
    static TETblExpression* Value(const std::string& sql) {
        TEasyLexer lexer(sql, nullptr);
        lexer.GetNextCommand();
        TExpressionParser parser(lexer);
        return new TETblExpression(parser.ParseValueExpr());
    }
    static TETblExpression* Condition(const std::string& sql) {
        TEasyLexer lexer(sql, nullptr);
        lexer.GetNextCommand();
        TExpressionParser parser(lexer);
        return new TETblExpression(parser.ParseSearchExpression());
    }
    static TETblFields GroupBy(const std::vector<std::string>& columns) {
        TETblFields fields;
        for (const std::string& c : columns) {
            TETblSelectListItem item;
            item.FieldName = c;
            fields.Append(item);
        }
        return fields;
    }
    // Binds the list on Root, runs it as the statement's root and reads its result: one
    // text per row, the values separated by "|", NULL as "NULL".
    static TRows Run(TEasyAO& Root, const std::vector<TItem>& Items) {
        std::vector<TETblSelectListItem> list;
        for (const TItem& i : Items) {
            TETblSelectListItem item;
            item.FieldName = i.column;
            item.Pseudonym = i.alias;
            if (!i.expression.empty()) {
                item.IsExpression = true;
                item.ValueExpr = Value(i.expression);
            }
            list.push_back(item);
        }
        try {
            Root.SetResultFields(list, false);
        } catch (...) {
            for (TETblSelectListItem& item : list)
                delete item.ValueExpr;
            throw;
        }
        Root.Execute(true);
        return Rows(*Root.ResultDataset());
    }
    static TRows Rows(TEasyTable& t) {
        TRows rows;
        t.UnfreezeVisibleRecords(true); // a root's view is built by whoever shows it
        for (t.First(); !t.Eof(); t.Next()) {
            std::string row;
            for (int32_t i = 0; i < t.FieldCount(); ++i) {
                const TField& f = *t.Fields()[i];
                row += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : f.AsString());
            }
            rows.push_back(row);
        }
        return rows;
    }
    // A "tracks" table: titles of records (one none, one NULL) and their lengths.
    static void CreateTracks();
    // A "noted" table: the records with a memo column (see below).
    static void CreateNotedRecords();
    // The genres of the records' tracks, grouped over an inner join of records and tracks.
    static TRows GenresOfTracks(const char* TrackFilter, bool RecordsLeft);
    test::TTempFolder dir;
    std::unique_ptr<TEasyDatabase> db;
    std::unique_ptr<TMemoryKeeper> keeper;
};

TEST_F(Grouping, GroupsComeInKeyOrderWithTheNullGroupFirst) {
    TETblFields keys = GroupBy({"Genre"});
    TEasyAOGroupBy grouping(Leaf("records"), &keys);
    EXPECT_EQ(Run(grouping, {{"Genre"},
                             {"", "COUNT(*)"},
                             {"", "COUNT(Released)"},
                             {"", "COUNT(DISTINCT Released)"},
                             {"", "SUM(Released)"},
                             {"", "AVG(Price)"},
                             {"", "MIN(Title)"},
                             {"", "MAX(Title)"}}),
              (TRows{"NULL|2|1|1|1977|6.5|Aja|Nameless", "Jazz|2|2|1|3918|11|Blue Train|Kind of Blue",
                     "Prog|1|1|1|1972|11|Court|Court", "Rock|3|3|2|5909|8.5|Abbey Road|Let It Be"}));
}

TEST_F(Grouping, SeveralGroupingColumnsAndAggregatesInsideExpressions) {
    TETblFields keys = GroupBy({"Genre", "Released"});
    TEasyAOGroupBy grouping(Leaf("records"), &keys);
    EXPECT_EQ(Run(grouping, {{"Released"}, {"Genre"}, {"", "COUNT(*) * 10 + 1"}, {"", "MAX(Price) - MIN(Price)"}}),
              (TRows{"NULL|NULL|11|0", "1977|NULL|11|0", "1959|Jazz|21|3", "1972|Prog|11|0", "1969|Rock|11|0",
                     "1970|Rock|21|0"}));
}

TEST_F(Grouping, WithoutGroupByTheWholeInputIsOneRowAlsoWhenEmpty) {
    const std::vector<TItem> items = {{"", "COUNT(*)"}, {"", "SUM(Price)"}, {"", "MAX(Released)"}, {"", "COUNT(Genre)"}};
    {
        TEasyAOGroupBy grouping(Leaf("records"), nullptr);
        EXPECT_EQ(Run(grouping, items), (TRows{"8|63|1977|6"}));
    }
    {
        TEasyAOGroupBy grouping(Leaf("empty"), nullptr);
        EXPECT_EQ(Run(grouping, items), (TRows{"0|NULL|NULL|0"}));
    }
    {
        // Rows the table's own filter drops: the input is empty all the same.
        TEasyAO* leaf = Filtered("records", "Released > 3000");
        TETblFields none;
        TEasyAOGroupBy grouping(leaf, &none);
        EXPECT_EQ(Run(grouping, items), (TRows{"0|NULL|NULL|0"}));
    }
}

TEST_F(Grouping, GroupByOverAnEmptyInputGivesNoRow) {
    TETblFields keys = GroupBy({"Genre"});
    {
        TEasyAOGroupBy grouping(Leaf("empty"), &keys);
        EXPECT_EQ(Run(grouping, {{"Genre"}, {"", "COUNT(*)"}}), TRows{});
    }
    {
        TEasyAO* leaf = Filtered("records", "Released > 3000");
        TEasyAOGroupBy grouping(leaf, &keys);
        EXPECT_EQ(Run(grouping, {{"Genre"}, {"", "COUNT(*)"}}), TRows{});
    }
}

TEST_F(Grouping, TheInputsFilterDecidesWhatBothCursorsSee) {
    TETblFields keys = GroupBy({"Genre"});
    TEasyAO* leaf = Filtered("records", "Released >= 1970");
    TEasyAOGroupBy grouping(leaf, &keys);
    EXPECT_EQ(Run(grouping, {{"Genre"}, {"", "COUNT(*)"}, {"", "MIN(Title)"}}),
              (TRows{"NULL|1|Aja", "Prog|1|Court", "Rock|2|Axis"}));
}

// Sets the hash memory budget for one scope.
struct THashBudget {
    explicit THashBudget(size_t Bytes) { SetHashMemoryBudget(Bytes); }
    ~THashBudget() { SetHashMemoryBudget(0); }
};

TEST_F(Grouping, HavingFiltersWholeGroupsWithItsOwnAggregates) {
    const struct {
        const char* having;
        TRows rows;
    } cases[] = {
        {"COUNT(*) > 1", {"NULL|2", "Jazz|2", "Rock|3"}},
        // A plain column reads the group's row; a NULL group fails the comparison.
        {"COUNT(*) > 1 AND Genre <> 'Jazz'", {"Rock|3"}},
        // Aggregates that only the condition has are computed as well.
        {"SUM(Released) > 4000", {"Rock|3"}},
        {"AVG(Price) < 9 OR MAX(Title) = 'Court'", {"NULL|2", "Prog|1", "Rock|3"}},
        {"COUNT(DISTINCT Released) = 1", {"NULL|2", "Jazz|2", "Prog|1"}},
        // Any other plain column reads the group's last row in the order of the index on
        // the grouping columns, whose equal keys stand in the order its position search
        // gives them: Kind of Blue ends Jazz, Axis ends Rock.
        {"Title <> MAX(Title)", {"Rock|3"}},
    };
    // Hashed groups, and the walk in index order past a tiny budget: the same row of a group.
    for (const size_t budget : {size_t(0), size_t(1)})
        for (const auto& c : cases) {
            const THashBudget small(budget);
            TETblFields keys = GroupBy({"Genre"});
            TEasyAOGroupBy grouping(Leaf("records"), &keys);
            grouping.SetFilter(Condition(c.having));
            EXPECT_EQ(Run(grouping, {{"Genre"}, {"", "COUNT(*)"}}), c.rows) << c.having << " budget " << budget;
        }
}

TEST_F(Grouping, DistinctHasNoEffectOnAGroupedResult) {
    TETblFields keys = GroupBy({"Genre", "Released"});
    TEasyAOGroupBy grouping(Leaf("records"), &keys);
    TETblSelectListItem genre;
    genre.FieldName = "Genre";
    std::vector<TETblSelectListItem> list = {genre};
    grouping.SetResultFields(list, true);
    grouping.Execute(true);
    EXPECT_EQ(Rows(*grouping.ResultDataset()), (TRows{"NULL", "NULL", "Jazz", "Prog", "Rock", "Rock"}));
}

TEST_F(Grouping, SelectedColumnsMustBeGroupingColumns) {
    const struct {
        std::vector<std::string> keys;
        std::vector<TItem> items;
        const char* error;
    } cases[] = {
        {{"Genre"},
         {{"Genre"}, {"Title"}},
         "Field is not included in GROUP BY list. Table name = '', Field name = 'Title', FieldNo = 0, Found field "
         "name = 'Title' - Native error: 00049"},
        {{},
         {{"Genre"}, {"", "COUNT(*)"}},
         "Field is not included in GROUP BY list. Table name = '', Field name = 'Genre', FieldNo = 1, Found field "
         "name = 'Genre' - Native error: 00049"},
    };
    for (const auto& c : cases) {
        TETblFields keys = GroupBy(c.keys);
        TEasyAOGroupBy grouping(Leaf("records"), &keys);
        EXPECT_EQ(test::ErrorOf([&] { Run(grouping, c.items); }), c.error);
    }
    TETblFields missing = GroupBy({"Label"});
    EXPECT_EQ(test::ErrorOf([&] { TEasyAOGroupBy grouping(Leaf("records"), &missing); }),
              "Invalid field. Table name = '', FieldName = 'Label', i = 0, FieldExists = 0 - Native error: 00046");
}

TEST_F(Grouping, ComputedColumnsThroughATableExpression) {
    TEasyAO* leaf = Filtered("records", "Genre = 'Jazz' OR Released IS NULL", "r");
    TEasyAOTableExpr expression(leaf);
    EXPECT_EQ(Run(expression, {{"Title"}, {"", "Released + 1", "NextYear"}, {"", "UPPER(r.Genre) || '!'"}}),
              (TRows{"Kind of Blue|1960|JAZZ!", "Blue Train|1960|JAZZ!", "Nameless|NULL|!"}));
    EXPECT_EQ(expression.ResultDataset()->FieldByName("NextYear")->DataType(), ftInteger);
}

TEST_F(Grouping, AGroupingOverAMaterialisedInputLeavesNoTemporaryTable) {
    const int32_t before = MemoryTables();
    {
        TETblFields keys = GroupBy({"Genre"});
        TEasyAOGroupBy grouping(new TEasyAOTableExpr(Leaf("records")), &keys);
        EXPECT_EQ(Run(grouping, {{"Genre"}, {"", "COUNT(DISTINCT Released)"}, {"", "SUM(Price)"}}),
                  (TRows{"NULL|1|13", "Jazz|1|22", "Prog|1|11", "Rock|2|17"}));
        EXPECT_EQ(MemoryTables(), before + 1); // only the grouping's own result
    }
    EXPECT_EQ(MemoryTables(), before);
    // A sort index made on a base table goes with the statement: it does not pile up on
    // the table's manager, which a dataset kept open here holds.
    TEasyTable holder;
    holder.SetDatabaseName("coll");
    holder.SetTableName("records");
    holder.Open();
    const size_t indexes = holder.DataManager()->indexHeaderList.size();
    for (int run = 0; run < 2; ++run) {
        TETblFields keys = GroupBy({"Released"});
        TEasyAOGroupBy grouping(Leaf("records"), &keys);
        EXPECT_EQ(Run(grouping, {{"Released"}, {"", "COUNT(*)"}}).size(), 6u);
    }
    EXPECT_EQ(holder.DataManager()->indexHeaderList.size(), indexes);
}

// A grouping reads a join's rows once, as they come: only pairs count that have equal,
// non-NULL keys and pass the join's own filter, whichever input is the smaller, and the
// groups still come out in key order.
TEST_F(Grouping, OverAJoinOnlyMatchingPairsThatPassTheJoinsFilterCount) {
    CreateTracks();
    for (const char* trackFilter : {"", "Seconds < 250"})
        for (bool recordsLeft : {true, false})
            EXPECT_EQ(GenresOfTracks(trackFilter, recordsLeft),
                      (TRows{"NULL|1|50|Aja", "Prog|2|22|Court", "Rock|1|100|Abbey Road"}))
                << trackFilter << recordsLeft;
}

// Past the hash memory budget - from the first group or build row on, or after some groups
// were gathered - a grouping walks its input in index order and a join under it merges
// its sorted inputs, and the rows are those the hash tables give.
TEST_F(Grouping, PastTheHashBudgetTheBoundedPathsGiveTheSameRows) {
    CreateTracks();
    const auto grouped = [] {
        TETblFields keys = GroupBy({"Genre", "Released"});
        TEasyAOGroupBy grouping(Filtered("records", "Price > 6"), &keys);
        return Run(grouping, {{"Genre"}, {"Released"}, {"", "COUNT(*)"}, {"", "SUM(Price)"}, {"", "MAX(Title)"}});
    };
    const TRows groups = grouped();
    ASSERT_EQ(groups.size(), 5u);
    std::vector<TRows> pairs;
    for (bool recordsLeft : {true, false})
        pairs.push_back(GenresOfTracks("Seconds < 250", recordsLeft));
    for (const size_t budget : {1, 600, 1200, 2000}) {
        const THashBudget small(budget);
        EXPECT_EQ(grouped(), groups) << budget;
        for (bool recordsLeft : {true, false})
            EXPECT_EQ(GenresOfTracks("Seconds < 250", recordsLeft), pairs[recordsLeft ? 0 : 1])
                << budget << recordsLeft;
    }
}

void Grouping::CreateTracks() {
    {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("tracks");
        t.FieldDefs().Add("RecordTitle", ftString, 30);
        t.FieldDefs().Add("Seconds", ftInteger);
        t.CreateTable();
        t.Open();
        const std::pair<const char*, int32_t> rows[] = {{"Abbey Road", 100}, {"Aja", 50},     {"Abbey Road", 200},
                                                        {"Court", 300},      {"Nowhere", 5},  {nullptr, 7},
                                                        {"Court", 10},       {"Court", 12}};
        for (const auto& [title, seconds] : rows) {
            t.Append();
            if (title)
                t.FieldByName("RecordTitle")->SetAsString(title);
            t.FieldByName("Seconds")->SetAsInteger(seconds);
            t.Post();
        }
    }
}

// Eight records against eight tracks (the left input is kept), or against the seven
// tracks the filter keeps (the tracks are kept), each input on either side.
TRows Grouping::GenresOfTracks(const char* TrackFilter, bool RecordsLeft) {
    const auto key = [](const char* table, const char* column) {
        TETblFields fields;
        TETblSelectListItem item;
        item.TableName = table;
        item.FieldName = column;
        fields.Append(item);
        return fields;
    };
    TEasyAO* records = Leaf("records", "r");
    TEasyAO* tracks = *TrackFilter ? Filtered("tracks", TrackFilter, "t") : Leaf("tracks", "t");
    auto* join = RecordsLeft
                     ? new TEasyAOJoin(records, tracks, ejtInner, false, key("r", "Title"), key("t", "RecordTitle"))
                     : new TEasyAOJoin(tracks, records, ejtInner, false, key("t", "RecordTitle"), key("r", "Title"));
    join->SetFilter(Condition("t.Seconds * 10 < r.Released"));
    TETblFields keys = GroupBy({"Genre"});
    TEasyAOGroupBy grouping(join, &keys);
    return Run(grouping, {{"Genre"}, {"", "COUNT(*)"}, {"", "SUM(t.Seconds)"}, {"", "MAX(r.Title)"}});
}

// The records again with a memo and a genre that differs from another only in case, so
// that an index whose equality ignores case would join two groups.
void Grouping::CreateNotedRecords() {
    TEasyTable t;
    t.SetDatabaseName("coll");
    t.SetTableName("noted");
    t.FieldDefs().Add("Title", ftString, 30);
    t.FieldDefs().Add("Genre", ftString, 10);
    t.FieldDefs().Add("Released", ftInteger);
    t.FieldDefs().Add("Price", ftFloat);
    t.FieldDefs().Add("Notes", ftMemo);
    t.CreateTable();
    t.Open();
    int32_t k = 0;
    for (const TRecord& r : kRecords) {
        t.Append();
        t.FieldByName("Title")->SetAsString(r.title);
        if (r.genre)
            t.FieldByName("Genre")->SetAsString(k == 7 ? "rock" : r.genre);
        if (r.year)
            t.FieldByName("Released")->SetAsInteger(*r.year);
        if (r.price)
            t.FieldByName("Price")->SetAsFloat(*r.price);
        if (k % 3 != 0)
            t.FieldByName("Notes")->SetAsString("note " + std::to_string(k));
        t.Post();
        ++k;
    }
}

// Groups read from the copies of an index's keys are the groups of the general path:
// each query runs before the table has indexes, and again with an index that holds every
// column it reads (or, for the last ones, none that does).
TEST_F(Grouping, ACoveringIndexGivesTheRowsOfTheGeneralPath) {
    CreateNotedRecords();
    const struct {
        std::vector<std::string> keys;
        std::vector<TItem> items;
        const char* having;
    } cases[] = {
        {{"Genre"},
         {{"Genre"}, {"", "COUNT(*)"}, {"", "COUNT(Released)"}, {"", "SUM(Released)"}, {"", "MIN(Released)"},
          {"", "MAX(Price)"}, {"", "AVG(Released)"}},
         ""},
        {{"Genre", "Released"}, {{"Released"}, {"Genre"}, {"", "COUNT(*) * 10 + 1"}, {"", "MAX(Price) - MIN(Price)"}}, ""},
        {{"Released"}, {{"Released"}, {"", "COUNT(*)"}, {"", "MAX(Genre)"}, {"", "MIN(Genre)"}}, ""},
        {{"Genre"}, {{"Genre"}, {"", "COUNT(*)"}}, "COUNT(*) > 1 OR Genre = 'Prog'"},
        // No index holds the title or the memo.
        {{"Genre"}, {{"Genre"}, {"", "COUNT(Notes)"}, {"", "MAX(Title)"}}, ""},
        {{"Genre"}, {{"Genre"}, {"", "COUNT(*)"}, {"", "COUNT(Notes)"}}, "COUNT(Notes) > 0"},
    };
    const auto run = [](const auto& c) {
        TETblFields keys = GroupBy(c.keys);
        TEasyAOGroupBy grouping(Leaf("noted"), &keys);
        if (*c.having)
            grouping.SetFilter(Condition(c.having));
        return Run(grouping, c.items);
    };
    std::vector<TRows> general;
    for (const auto& c : cases)
        general.push_back(run(c));
    EXPECT_EQ(general[0], (TRows{"NULL|2|1|1977|1977|8|1977", "Jazz|2|2|3918|1959|12.5|1959",
                                 "Prog|1|1|1972|1972|11|1972", "rock|1|1|1970|1970|7|1970",
                                 "Rock|2|2|3939|1969|10|1969"}));
    {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("noted");
        t.AddIndex("byGenreNoCase", "Genre", ixCaseInsensitive);
        t.AddIndex("byGenre", "Genre;Released;Price", 0);
        t.AddIndex("byYear", "Released;Genre", 0);
    }
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(run(cases[k]), general[k]) << k;
}

TEST_F(Grouping, AFailedRunLeavesNoTemporaryTable) {
    const int32_t before = MemoryTables();
    {
        TETblFields keys = GroupBy({"Genre"});
        TEasyAOGroupBy grouping(new TEasyAOTableExpr(Leaf("records")), &keys);
        EXPECT_EQ(test::ErrorOf([&] { Run(grouping, {{"Genre"}, {"", "SUM(Title)"}}); }),
                  "Not numeric argument in numeric operator 'sum' - Native error: 02109");
    }
    EXPECT_EQ(MemoryTables(), before);
}

} // namespace

namespace {

// Two inputs side by side, standing in for a join: only the tree's shape matters here.
class TPairAO : public TEasyAO {
public:
    TPairAO(TEasyAO* Left, TEasyAO* Right) { InitAO(Left, Right, "", ""); }
};

TEST_F(Grouping, TablePseudonymsOfATreeMustDiffer) {
    const struct {
        const char* left;
        const char* right;
        const char* error; // "" when none
    } cases[] = {
        {"a", "a", "Duplicate table pseudonym 'a' - Native error: 01093"},
        {"a", "A", "Duplicate table pseudonym 'a' - Native error: 01093"},
        {"", "", ""}, // the same table twice without pseudonyms
        {"a", "", ""},
        {"a", "b", ""},
    };
    for (const auto& c : cases) {
        TPairAO pair(Leaf("records", c.left), Leaf("records", c.right));
        EXPECT_EQ(test::ErrorOf([&] { pair.CheckDuplicatedTablePseudonyms(); }), c.error) << c.left << c.right;
    }
    // Deeper in the tree, left and right subtrees alike.
    TPairAO tree(new TEasyAOTableExpr(Leaf("records", "x")), new TPairAO(Leaf("empty", "y"), Leaf("empty", "X")));
    EXPECT_EQ(test::ErrorOf([&] { tree.CheckDuplicatedTablePseudonyms(); }),
              "Duplicate table pseudonym 'x' - Native error: 01093");
}

TEST_F(Grouping, TheDatabaseOfATreeIsItsFirstTablesUntilTheTreeIsMaterialised) {
    TETblFields keys = GroupBy({"Genre"});
    TEasyAOGroupBy grouping(new TEasyAOTableExpr(Leaf("records")), &keys);
    std::string session, database;
    grouping.GetDbInfo(session, database);
    EXPECT_EQ(database, "coll");
    Run(grouping, {{"Genre"}});
    EXPECT_EQ(test::ErrorOf([&] { grouping.GetDbInfo(session, database); }),
              "Internal Error: GetDbInfo: can't find TEasyTable in AOTree");
}

TEST_F(Grouping, ConditionsOverAggregatesAreForTheGroupingOnly) {
    TETblFields keys = GroupBy({"Genre"});
    TEasyAO* leaf = Leaf("records");
    TEasyAOGroupBy grouping(leaf, &keys);
    const struct {
        const char* condition;
        bool onLeaf, onGrouping;
    } cases[] = {
        {"COUNT(*) > 1", false, true},
        {"SUM(Released) > 4000", false, true},
        {"Genre <> 'Jazz'", true, true},
        {"MAX(Label) = 'x'", false, false}, // no such column anywhere
    };
    for (const auto& c : cases) {
        std::unique_ptr<TETblExpression> condition(Condition(c.condition));
        EXPECT_EQ(condition->RootNode()->CanBeAssigned(leaf), c.onLeaf) << c.condition;
        EXPECT_EQ(condition->RootNode()->CanBeAssigned(&grouping), c.onGrouping) << c.condition;
    }
}

} // namespace
