// The operator base and the table leaf over a real folder table: column look-up and
// hidden columns, binding of select lists, materialisation into temporary tables, the
// row window, filters, unique names and the errors the operators raise.
#include "tests/sql/RelationalAlgebraTestSupport.h"
#include "tests/support/NativeError.h"

using namespace zam;
using namespace zam::sqltest;
using test::ErrorOf;
using test::NativeOf;

namespace {

using Lines = std::vector<std::string>;

// The expected values below rest on six rows in id order: Abbey Road 1969 Rock, Kind of Blue 1959
// Jazz, Aja 1977 without a genre, Unknown without a year but Rock, Axis 1970 Rock, Blue Train 1957
// Jazz. Aja and Unknown supply the NULL cases.
class Operators : public OperatorTables {};

// ---- the leaf ----

TEST_F(Operators, ALeafStartsWithEveryColumnHiddenAndUnhidesWhatItIsAskedFor) {
    auto leaf = Leaf("records", "r");
    ASSERT_EQ(leaf->FieldCount(), 4);
    for (int32_t i = 0; i < leaf->FieldCount(); ++i)
        EXPECT_TRUE(leaf->FieldLink(i).IsHidden) << i;
    // A declared auto-increment field is the record id, shown after the table's fields.
    EXPECT_EQ(leaf->FieldLink(3).FieldName, "Id");
    // The leaf keeps the auto-increment type; only a materialised copy turns it into a plain
    // integer.
    EXPECT_EQ(leaf->FieldLink(3).FieldType, ftAutoInc);
    EXPECT_EQ(leaf->FieldLink(0).FieldSize, 20);

    // The cases share one leaf, so a column once shown stays shown and their order matters. Year
    // is found by alias or by table name in any case; asking to unhide it with childrenOnly leaves
    // it hidden, and only the third case makes it visible.
    struct {
        const char* name;
        const char* table;
        bool unhide, childrenOnly;
        int32_t count, link;
        bool visible;
    } cases[] = {
        {"year", "", false, false, 1, 1, false},    {"Year", "R", true, true, 1, 1, false},
        {"YEAR", "records", true, false, 1, 1, true}, {"Title", "other", true, false, 0, -1, false},
        {"id", "", false, false, 1, 3, false},
        {"Nothing", "", true, false, 0, -1, false},
    };
    for (const auto& c : cases) {
        TaaIntArray found(0, 16, 64);
        EXPECT_EQ(leaf->FieldExists(c.name, c.table, c.unhide, &found, c.childrenOnly), c.count) << c.name;
        if (c.link >= 0) {
            ASSERT_EQ(found.ItemCount, 1) << c.name;
            EXPECT_EQ(found.Items[0], c.link) << c.name;
            EXPECT_EQ(!leaf->FieldLink(c.link).IsHidden, c.visible) << c.name << " " << c.table;
        }
    }
    TaaIntArray all(0, 16, 64);
    // The star counts as a match for each of the four links, but as unhide is false, none of the
    // still hidden ones is shown.
    EXPECT_EQ(leaf->FieldExists("*", "r", false, &all, false), 4);
    EXPECT_EQ(leaf->FieldExists("*", "x", false, &all, false), 0);
    EXPECT_TRUE(leaf->FieldLink(0).IsHidden);

    // A hidden column is read only with AccessToHidden.
    leaf->First();
    TETblDataValue v;
    // The third argument true makes the number a link number; the fourth is AccessToHidden. Link 0
    // is still hidden, so the read is refused with 16 and succeeds once the flag is set.
    EXPECT_EQ(NativeOf([&] { leaf->GetFieldValue(v, 0, true, false); }), 16);
    leaf->GetFieldValue(v, 0, true, true);
    EXPECT_EQ(GetStringValue(v), "Abbey Road");
    leaf->GetFieldValue(v, 3, true, true);
    EXPECT_EQ(GetIntegerValue(v), 1);
    EXPECT_EQ(leaf->GetFieldName(2, true), "Genre");
    std::string session, database;
    leaf->GetDbInfo(session, database);
    EXPECT_EQ(database, dir.str());
}

TEST_F(Operators, ALeafThatCannotOpenItsTableReportsNative4) {
    // The constructor itself opens the table, so the error comes before any call of Execute.
    EXPECT_EQ(ErrorOf([&] { TEasyAOTable("missing", "", dir.str(), "", "", false, ""); }),
              "Cannot open table 'missing'. DatabaseName = " + dir.str() +
                  ", DatabaseFileName = , InMemory = 0. - Native error: 00004");
}

TEST_F(Operators, ALeafStoresItsSelectListAsAProjectionAndRefusesAnotherTablesName) {
    auto leaf = Leaf("records", "r");
    // The list reverses the table's order and mixes the cases of the names, to show that the
    // projection follows the list and that look-up ignores case.
    std::vector<TETblSelectListItem> list = {Column("Year", "Y", "R"), Column("title")};
    leaf->SetResultFields(list, false);
    EXPECT_FALSE(leaf->FieldLink(1).IsHidden);
    EXPECT_FALSE(leaf->FieldLink(0).IsHidden);
    EXPECT_TRUE(leaf->FieldLink(2).IsHidden);
    EXPECT_EQ(leaf->FieldLink(1).DisplayName, "Y");
    EXPECT_EQ(leaf->FieldLink(0).DisplayName, "title");
    leaf->Execute(true);
    TEasyTable& ds = *leaf->ResultDataset();
    EXPECT_EQ(FieldNames(ds), (Lines{"Title", "Year", "Genre", "Id"})) << "stored, not applied";
    // Until this call the dataset shows the table's own columns; from here on it shows Y and
    // title, in select-list order.
    ds.SetProjection();
    EXPECT_EQ(FieldNames(ds), (Lines{"Y", "title"}));
    EXPECT_EQ(Rows(ds).front(), "1969|Abbey Road");

    auto other = Leaf("records", "r");
    // The first item is valid, so the error comes from the second one, whose qualifier is neither
    // the table's name nor its alias.
    std::vector<TETblSelectListItem> wrong = {Column("Title"), Column("Year", "", "t")};
    EXPECT_EQ(ErrorOf([&] { other->SetResultFields(wrong, false); }),
              "Invalid table name. Table name = 'RECORDS', alias = 'R', invalid table name = 'T' - Native error: 00014");
    std::vector<TETblSelectListItem> unknown = {Column("Label")};
    EXPECT_EQ(ErrorOf([&] { other->SetResultFields(unknown, false); }), "Field 'Label' not found - Native error: 00033");
}

TEST_F(Operators, TStarOnALeafShowsTheWholeTableAlsoWithOtherItemsAfterIt) {
    auto leaf = Leaf("records", "r");
    std::vector<TETblSelectListItem> list = {AllOf("r"), Column("Title", "T")};
    leaf->SetResultFields(list, false);
    // An empty order stands for the whole table, so the renamed Title after the star adds no fifth
    // column and SetProjection below leaves all four as they are.
    EXPECT_EQ(leaf->ResultFieldsOrder().ItemCount, 0);
    leaf->Execute(true);
    TEasyTable& ds = *leaf->ResultDataset();
    ds.SetProjection();
    EXPECT_EQ(FieldNames(ds), (Lines{"Title", "Year", "Genre", "Id"}));
    EXPECT_EQ(Rows(ds).size(), RecordRows().size());
}

// ---- materialisation ----

TEST_F(Operators, SelectStarWritesEveryColumnIntoATemporaryTableThatGoesWithTheOperator) {
    std::string table;
    {
        // release() hands the leaf to the operator, which owns it from here on.
        TPassAO pass(Leaf().release());
        // An empty select list means SELECT *, and it unhides every link.
        pass.SetResultFields({}, false);
        pass.Execute(true);
        EXPECT_TRUE(pass.IsMaterialized());
        // The child is dropped once its rows have been copied; later reads depend on the temporary
        // table alone.
        EXPECT_FALSE(pass.HasChild());
        TEasyTable& ds = *pass.ResultDataset();
        // The name is copied out because the dataset dies with the operator, and the check after
        // the block still needs it.
        table = ds.TableName();
        EXPECT_EQ(table.rfind("@TABLE", 0), 0u) << table;
        EXPECT_TRUE(MemoryTableExists(table));
        EXPECT_EQ(FieldNames(ds), (Lines{"Title", "Year", "Genre", "Id"}));
        EXPECT_EQ(ds.FieldDefs()[3].DataType, ftInteger) << "an auto-increment column arrives as integers";
        EXPECT_EQ(Rows(ds), (Lines{"Abbey Road|1969|Rock|1", "Kind of Blue|1959|Jazz|2", "Aja|1977|-|3",
                                   "Unknown|-|Rock|4", "Axis|1970|Rock|5", "Blue Train|1957|Jazz|6"}));
        // The links now read the result table.
        pass.First();
        TETblDataValue v;
        pass.GetFieldValue(v, 0, true, false);
        EXPECT_EQ(GetStringValue(v), "Abbey Road");
        EXPECT_EQ(pass.RecordCount(), 6);
    }
    EXPECT_FALSE(MemoryTableExists(table));
}

TEST_F(Operators, TheSelectListOrdersAndRenamesTheMaterialisedColumns) {
    TPassAO pass(Leaf("records", "r").release());
    std::vector<TETblSelectListItem> list = {Column("Genre", "Kind"), Column("Year", "", "r"), Column("title")};
    pass.SetResultFields(list, false);
    EXPECT_TRUE(pass.FieldLink(3).IsHidden) << "Id is needed by nobody";
    pass.Execute(true);
    TEasyTable& ds = *pass.ResultDataset();
    EXPECT_EQ(ds.FieldDefs().Count(), 3) << "only the visible columns are written";
    EXPECT_EQ(FieldNames(ds), (Lines{"Kind", "Year", "title"}));
    EXPECT_EQ(Rows(ds).front(), "Rock|1969|Abbey Road");
    // Read by link number, whatever the shown order.
    pass.First();
    TETblDataValue v;
    // Genre is shown first but remains link 2, so number 2 gives Rock; a number in shown order
    // would have given the title.
    pass.GetFieldValue(v, 2, true, false);
    EXPECT_EQ(GetStringValue(v), "Rock");
    // Id was never written to the result. AccessToHidden gets past the refusal with 16, but no
    // column is left to read from, hence 15.
    EXPECT_EQ(NativeOf([&] { pass.GetFieldValue(v, 3, true, true); }), 15) << "a hidden link lost its supplier";
}

TEST_F(Operators, AComputedItemBecomesALinkOfItsOwnThatIsWrittenRowByRow) {
    TPassAO pass(Leaf().release());
    TETblSelectListItem computed;
    computed.IsExpression = true;
    // Year + 1 becomes link 4, behind the four links of the input, and takes its integer type from
    // the expression.
    computed.ValueExpr = Condition(Ar(doADD, Field("Year"), K(1)));
    computed.Pseudonym = "Next";
    TETblSelectListItem unnamed;
    unnamed.IsExpression = true;
    unnamed.ValueExpr = Condition(Field("Title"));
    std::vector<TETblSelectListItem> list = {Column("Title"), computed, unnamed};
    pass.SetResultFields(list, false);
    // The expression is moved out of the item, so this list cannot be given to a second operator.
    EXPECT_EQ(list[1].ValueExpr, nullptr) << "the link owns the expression now";
    ASSERT_EQ(pass.FieldCount(), 6);
    EXPECT_EQ(pass.FieldLink(4).FieldName, "Next");
    EXPECT_EQ(pass.FieldLink(4).FieldType, ftInteger);
    // Without a pseudonym the link gets a generated name beginning with Expr. Its size of 20 comes
    // from Title, the field it reads.
    EXPECT_EQ(pass.FieldLink(5).FieldName.rfind("Expr", 0), 0u);
    EXPECT_EQ(pass.FieldLink(5).FieldSize, 20);
    EXPECT_FALSE(pass.FieldLink(0).IsHidden);
    EXPECT_TRUE(pass.FieldLink(1).IsHidden) << "the expression reads Year below; it is no output here";
    pass.Execute(true);
    TEasyTable& ds = *pass.ResultDataset();
    const Lines rows = Rows(ds);
    EXPECT_EQ(rows[0], "Abbey Road|1970|Abbey Road");
    // Unknown has no year, and NULL + 1 stays NULL.
    EXPECT_EQ(rows[3], "Unknown|-|Unknown");
}

TEST_F(Operators, AnOrderEntryThatIsHiddenAgainRaisesNative24) {
    TPassAO pass(Leaf().release());
    std::vector<TETblSelectListItem> list = {Column("Title"), Column("Year", "Y")};
    pass.SetResultFields(list, false);
    // Hiding comes after the select list was bound, so the output order still names link 1;
    // Execute reports the contradiction instead of leaving the column out.
    pass.Hide(1);
    EXPECT_EQ(ErrorOf([&] { pass.Execute(true); }),
              "Field is hidden. FieldName = 'Year', DisplayName = 'Y', j = 1 - Native error: 00024");
}

TEST_F(Operators, FieldNumbersOutsideTheLinksRaiseTheirNatives) {
    auto leaf = Leaf();
    TETblDataValue v;
    // Four links make 3 the highest number, so 4 is the first one refused. Each accessor reports a
    // native of its own.
    EXPECT_EQ(ErrorOf([&] { leaf->GetFieldValue(v, 4, false, true); }),
              "Invalid field number. Table name = 'records', FieldNo = 4 - Native error: 00041");
    EXPECT_EQ(NativeOf([&] { leaf->GetFieldValue(v, -1, false, true); }), 41);
    EXPECT_EQ(NativeOf([&] { leaf->GetFieldName(9, false); }), 11);
    EXPECT_EQ(NativeOf([&] { leaf->GetFieldSize(9); }), 42);
    EXPECT_EQ(NativeOf([&] { leaf->GetFieldType(9); }), 45);
}

TEST_F(Operators, OverTwoInputsAnUnqualifiedNameBindsToTheLeftOneAndStarTakesBoth) {
    // The right input's links follow the left's: a has 0 to 3 and b has 4 to 7. That makes b.Title
    // link 4 and b.Year link 5.
    TPairAO pair(Leaf("records", "a").release(), Leaf("records", "b").release());
    std::vector<TETblSelectListItem> list = {Column("Title"), Column("Title", "T2", "b"), Column("Year", "", "a")};
    pair.SetResultFields(list, false);
    const TaaIntArray& order = pair.ResultFieldsOrder();
    ASSERT_EQ(order.ItemCount, 3);
    EXPECT_EQ(order.Items[0], 0) << "the left input wins";
    EXPECT_EQ(order.Items[1], 4);
    EXPECT_EQ(order.Items[2], 1);
    EXPECT_EQ(pair.FieldLink(4).DisplayName, "T2");
    EXPECT_TRUE(pair.FieldLink(5).IsHidden);

    TPairAO star(Leaf("records", "a").release(), Leaf("records", "b").release());
    star.SetResultFields({}, false);
    EXPECT_EQ(star.ResultFieldsOrder().ItemCount, 8);
    TPairAO one(Leaf("records", "a").release(), Leaf("records", "b").release());
    std::vector<TETblSelectListItem> bStar = {AllOf("b")};
    one.SetResultFields(bStar, false);
    ASSERT_EQ(one.ResultFieldsOrder().ItemCount, 4);
    EXPECT_EQ(one.ResultFieldsOrder().Items[0], 4);
    EXPECT_TRUE(one.FieldLink(0).IsHidden);
    // Over two inputs an unknown qualifier only means that no input has the field, so the native
    // is 33 and not the 14 a leaf reports.
    std::vector<TETblSelectListItem> wrong = {Column("Title", "", "c")};
    EXPECT_EQ(NativeOf([&] { one.SetResultFields(wrong, false); }), 33);
}

// ---- unique names ----

TEST_F(Operators, ClashingNamesGetSuffixesThatGrowOnTheCandidate) {
    TPassAO pass(Leaf().release());
    // The three added links repeat the names Title, Title and Genre as links 4, 5 and 6.
    pass.AddLinkTo(0);
    pass.AddLinkTo(0);
    pass.AddLinkTo(2);
    // The first repeat becomes Title_1. For the second, Title_1 is taken as well, so the next
    // digit is appended to that candidate and gives Title_12, not Title_2.
    pass.MakeFieldNamesUnique();
    EXPECT_EQ(pass.NameOf(0), "Title");
    EXPECT_EQ(pass.NameOf(3), "Id");
    EXPECT_EQ(pass.NameOf(4), "Title_1");
    EXPECT_EQ(pass.NameOf(5), "Title_12");
    EXPECT_EQ(pass.NameOf(6), "Genre_1");
    // SELECT * over it keeps all of them apart.
    pass.SetResultFields({}, false);
    pass.Execute(true);
    EXPECT_EQ(FieldNames(*pass.ResultDataset()),
              (Lines{"Title", "Year", "Genre", "Id", "Title_1", "Title_12", "Genre_1"}));
    EXPECT_EQ(Rows(*pass.ResultDataset()).back(), "Blue Train|1957|Jazz|6|Blue Train|Blue Train|Jazz");
}

// ---- the row window ----

TEST_F(Operators, WithoutSortTheWindowIsAppliedWhileWritingAndReadingStopsWhenItIsFull) {
    // A first or top of -1 means no bound. With {2, 2} one row is skipped and two are written, so
    // three are read; a top of 0 reads nothing, while a start of 7 has to run through all six rows
    // to find none.
    struct {
        int32_t first, top;
        Lines titles;
        int reads; // rows moved over
    } cases[] = {
        {-1, 2, {"Abbey Road", "Kind of Blue"}, 2},
        {2, 2, {"Kind of Blue", "Aja"}, 3},
        {5, 10, {"Axis", "Blue Train"}, 6},
        {-1, 0, {}, 0},
        {7, -1, {}, 6},
    };
    for (const auto& c : cases) {
        TPassAO pass(Leaf().release());
        std::vector<TETblSelectListItem> list = {Column("Title")};
        pass.SetResultFields(list, false);
        pass.SetTopRowCount(c.first, c.top);
        pass.Execute(true);
        EXPECT_EQ(Rows(*pass.ResultDataset()), c.titles) << c.first << "," << c.top;
        EXPECT_EQ(pass.reads, c.reads) << c.first << "," << c.top;
        // Were the window kept, the view would cut the result again: {2, 2} over the two rows
        // already written would leave one.
        EXPECT_EQ(pass.TopRowCount(), -1) << "used up: nobody applies it again";
        EXPECT_EQ(pass.FirstRowNo(), -1);
    }
}

TEST_F(Operators, TheWindowCountsOnlyRowsThatPassTheFilter) {
    TPassAO pass(Leaf().release());
    std::vector<TETblSelectListItem> list = {Column("Title")};
    pass.SetResultFields(list, false);
    pass.SetFilter(Condition(Cmp(doEQ, Field("Genre"), K("Rock"))));
    // The Rock rows are Abbey Road, Unknown and Axis. Counting from the second leaves two, fewer
    // than the five allowed.
    pass.SetTopRowCount(2, 5);
    pass.Execute(true);
    EXPECT_EQ(Rows(*pass.ResultDataset()), (Lines{"Unknown", "Axis"}));
}

TEST_F(Operators, WithSortOrDistinctEveryRowIsWrittenAndTheViewAppliesTheWindowOnce) {
    {
        TPassAO pass(Leaf().release());
        std::vector<TETblSelectListItem> list = {Column("Title"), Column("Year")};
        pass.SetResultFields(list, false);
        pass.SetIndex("Year", "", "");
        pass.SetTopRowCount(2, 2);
        pass.Execute(true);
        TEasyTable& ds = *pass.ResultDataset();
        // The header counts the stored records, whereas Rows reads through the view and sees only
        // the window.
        EXPECT_EQ(ds.DataManager()->tableHeader.recordCount, 6) << "the whole input is written";
        // NULL sorts first: -, 1957, 1959, 1969 ...
        EXPECT_EQ(Rows(ds), (Lines{"Blue Train|1957", "Kind of Blue|1959"}));
    }
    {
        TPassAO pass(Leaf().release());
        std::vector<TETblSelectListItem> list = {Column("Genre")};
        pass.SetResultFields(list, true);
        pass.SetTopRowCount(-1, 2);
        pass.Execute(true);
        TEasyTable& ds = *pass.ResultDataset();
        EXPECT_EQ(ds.DataManager()->tableHeader.recordCount, 6);
        // The input holds three distinct genres, counting NULL, and the window cuts them to two.
        // Which two is left open; they only have to differ.
        EXPECT_EQ(Rows(ds).size(), 2u) << "two distinct genres";
        const Lines rows = Rows(ds);
        EXPECT_NE(rows[0], rows[1]);
    }
}

TEST_F(Operators, ALeafBelowAnotherOperatorHandsItsFilterAndWindowToItsOwnView) {
    auto leaf = Leaf();
    // Filter and window are set before release() gives the leaf away, and the window counts only
    // rows the filter has let through.
    leaf->SetFilter(Condition(Cmp(doGT, Field("Year"), K(1960))));
    leaf->SetTopRowCount(2, 2);
    TPassAO pass(leaf.release());
    std::vector<TETblSelectListItem> list = {Column("Title")};
    pass.SetResultFields(list, false);
    pass.Execute(true);
    // Year > 1960: Abbey Road, Aja, Axis; the window takes the 2nd and 3rd.
    EXPECT_EQ(Rows(*pass.ResultDataset()), (Lines{"Aja", "Axis"}));
}

TEST_F(Operators, ANamedResultTableKeepsExactlyTheWindowAndTheDistinctRows) {
    // A stored table has no view to cut it later, so the surplus rows must be gone from it. For
    // "sorted" the descending years are 1977, 1970, 1969 and so on; the 2nd and 3rd are Axis and
    // Abbey Road.
    struct {
        const char* name;
        const char* column;
        bool distinct;
        const char* sort; // descending
        int32_t first, top;
        Lines rows;
    } cases[] = {
        {"top2", "Title", false, "", -1, 2, {"Abbey Road", "Kind of Blue"}},
        {"sorted", "Title", false, "Year", 2, 2, {"Axis|1970", "Abbey Road|1969"}},
        // What the non-INTO view of DISTINCT shows, in the same order.
        {"genres", "Genre", true, "", -1, -1, {"-", "Rock", "Jazz"}},
        {"twogenres", "Genre", true, "", -1, 2, {"-", "Rock"}},
    };
    for (const auto& c : cases) {
        {
            // The operator has to be gone before the table is opened again, so that the rows read
            // are those that outlive it.
            TPassAO pass(Leaf().release());
            std::vector<TETblSelectListItem> list = {Column(c.column)};
            pass.SetResultFields(list, c.distinct);
            if (*c.sort) {
                // This unhides Year, which the select list did not name, so it is stored behind
                // Title and shows up in the expected rows. No array is passed as the link number
                // is not needed.
                pass.FieldExists(c.sort, "", true, nullptr, false); // ORDER BY needs its column
                // The second argument names the fields to sort in descending order.
                pass.SetIndex(c.sort, c.sort, "");
            }
            pass.SetTopRowCount(c.first, c.top);
            pass.SetResultTable(false, c.name, "");
            pass.Execute(true);
        }
        // A new table object brings no index, filter or window with it, so the rows appear exactly
        // as they were stored.
        TEasyTable stored;
        stored.SetDatabaseName(dir.str());
        stored.SetTableName(c.name);
        stored.Open();
        EXPECT_EQ(Rows(stored), c.rows) << c.name;
    }
}

// ---- filters ----

TEST_F(Operators, AFilterDropsNullAndFalseRowsAndMustBeBoolean) {
    TPassAO pass(Leaf().release());
    std::vector<TETblSelectListItem> list = {Column("Title")};
    pass.SetResultFields(list, false);
    // Axis with 1970 and Aja with 1977 compare false, and the missing year of Unknown compares as
    // NULL; all three rows are dropped.
    pass.SetFilter(Condition(Cmp(doLT, Field("Year"), K(1970))));
    pass.Execute(true);
    EXPECT_EQ(Rows(*pass.ResultDataset()), (Lines{"Abbey Road", "Kind of Blue", "Blue Train"}));

    std::string table;
    {
        TPassAO wrong(Leaf().release());
        wrong.SetResultFields(list, false);
        // An integer field is accepted as a filter here; its type is checked only when Execute
        // runs.
        wrong.SetFilter(Condition(Field("Year")));
        EXPECT_EQ(ErrorOf([&] { wrong.Execute(true); }),
                  "Filter expression should be Boolean. Filter type = " + std::to_string(int(ftInteger)) +
                      " - Native error: 00047");
        // The temporary table exists by the time the filter is refused, so it is left to the
        // operator's destructor to remove it.
        table = wrong.ResultDataset()->TableName();
        EXPECT_TRUE(MemoryTableExists(table));
    }
    EXPECT_FALSE(MemoryTableExists(table)) << "a failed materialisation leaves no table behind";
}

// ---- sort indexes ----

TEST_F(Operators, ASortIndexOnABaseTableGoesWithTheOperator) {
    TEasyTable other; // keeps the table's manager alive, as an application's open table does
    other.SetDatabaseName(dir.str());
    other.SetTableName("records");
    other.Open();
    TEasyDataManager& table = *other.DataManager();
    // The count is taken before the leaf exists, so the index that Execute adds shows as one more
    // and its removal as the same number again.
    const size_t indexes = table.indexHeaderList.size();
    {
        auto leaf = Leaf();
        leaf->SetIndex("Year", "Year", "");
        leaf->Execute(true);
        EXPECT_EQ(table.indexHeaderList.size(), indexes + 1);
        // The sort is descending, which puts the latest year, 1977, in front.
        EXPECT_EQ(Rows(*leaf->ResultDataset()).front(), "Aja|1977|-|3");
    }
    EXPECT_EQ(table.indexHeaderList.size(), indexes);
}

TEST_F(Operators, AnExistingIndexWithTheSameFieldsIsUsedForTheSort) {
    TEasyTable t;
    t.SetDatabaseName(dir.str());
    t.SetTableName("records");
    t.AddIndex("byGenre", "Genre;Title", 0);
    auto leaf = Leaf();
    // The names differ in case from the index definition and still match it. The index name below
    // proves that the existing index was chosen.
    leaf->SetIndex("genre;title", "", "");
    leaf->Execute(true);
    EXPECT_EQ(leaf->ResultDataset()->IndexName(), "byGenre");
    // Aja comes first here because it has no genre and NULL sorts before any text.
    EXPECT_EQ(Rows(*leaf->ResultDataset()).front(), "Aja|1977|-|3");
}

} // namespace
