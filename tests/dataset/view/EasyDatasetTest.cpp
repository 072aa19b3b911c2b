// The dataset over a real table: open codes, the cursor and bookmarks while another
// dataset writes, field access per type, and posting with its key checks.
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/SessionDatabase.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>

namespace zam {
namespace {

using managertest::CreateTableWith;
using test::ErrorOf;

// The fixture gives each test a small table in a database folder and datasets opened on it. Tests
// write through one dataset with Add, then compare Titles or IdsOf, the cursor or an error text,
// often against a second dataset on the same table that acts as another writer or as a fresh view.
// Datasets are kept in the base's list, so a test that drops one takes it off the end and must
// first undo whatever still points to it.
class EasyDatasets : public ::testing::Test, protected test::TFolderDatabase {
protected:
    // The field order matters: typed access counts from 0, so Title is 0, Year 1, Serial 2 and
    // Catalogue 3. Neither index is unique, which lets tests repeat a year or leave Catalogue out.
    void CreateRecords() {
        CreateTable("records",
                    {{"Title", ftString, 20, false},
                     {"Year", ftInteger, 0, false},
                     {"Serial", ftLargeint, 0, false},
                     {"Catalogue", ftString, 8, false}},
                    {{"byYear", "Year", 0, "", ""}, {"byCatalogue", "Catalogue", 0, "", ""}});
    }
    using TFolderDatabase::Dataset;
    TEasyDataset& Dataset() { return Dataset("records"); }
    // Posts one record and leaves the cursor where the post puts it. Serial is not assigned, and
    // an empty catalogue is not assigned either, so that field stays NULL instead of holding an
    // empty text; the unique-index tests depend on this.
    static void Add(TEasyDataset& ds, const std::string& title, int32_t year, const std::string& catalogue = "") {
        ds.Append();
        ds.FieldByName("Title")->SetAsString(title);
        ds.FieldByName("Year")->SetAsInteger(year);
        if (!catalogue.empty())
            ds.FieldByName("Catalogue")->SetAsString(catalogue);
        ds.Post();
    }
    // Lists the titles in the order of the dataset's current view. The walk gives the cursor back
    // afterwards: tests edit the current record straight after calling this.
    static std::vector<std::string> Titles(TEasyDataset& ds) {
        std::vector<std::string> titles;
        ds.ForEachRecord([&] { titles.push_back(ds.FieldByName("Title")->AsString()); });
        return titles;
    }
    static std::vector<int32_t> IdsOf(TEasyDataset& ds) {
        std::vector<int32_t> ids;
        ds.ForEachRecord([&] {
            // The first four bytes of a bookmark are the record id. They are copied out with
            // memcpy because the bookmark is a plain byte buffer with no promise of int32_t
            // alignment.
            const TBookmark b = ds.Bookmark();
            int32_t id;
            std::memcpy(&id, b.data(), 4);
            ids.push_back(id);
        });
        return ids;
    }
};

// A failed open must leave the dataset inactive, and the definitions must come back in table order
// with their declared sizes.
TEST_F(EasyDatasets, OpenCodesAndFieldDefinitions) {
    CreateRecords();
    TEasyDataset& missing = Dataset("nothing");
    EXPECT_EQ(ErrorOf([&] { missing.Open(); }), "TEasyDataset.OpenTable - table \"nothing\" does not exist.");
    EXPECT_FALSE(missing.Active());
    TEasyDataset& ds = Dataset();
    ds.Open();
    ASSERT_EQ(ds.FieldDefs().Count(), 4);
    EXPECT_EQ(ds.FieldDefs()[0].Size, 20);
    EXPECT_EQ(ds.FieldDefs()[3].Size, 8);
    EXPECT_EQ(ds.FieldDefs()[2].DataType, ftLargeint);
    // On an empty table both the count and the record number are 0; for a shown record the number
    // starts at 1.
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.RecNo(), 0);
    ds.Close();
    EXPECT_FALSE(ds.Active());
}

// Each post places the record by its key and takes the cursor along, so RecNo right after a post
// tells where the record landed.
TEST_F(EasyDatasets, InsertsKeepTheIndexOrderAndTheCursorOnTheWrittenRecord) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    Add(ds, "b", 1970);
    // The year 1960 sorts before 1970, so the second record becomes number 1 although it was
    // appended last.
    Add(ds, "a", 1960);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "a");
    EXPECT_EQ(ds.RecNo(), 1);
    Add(ds, "c", 1980);
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"a", "b", "c"}));
    // The cursor is still on "c" after the walk in Titles. Its year goes from 1980 to 1950, which
    // moves it from place 3 to place 1.
    ds.Edit();
    ds.FieldByName("Year")->SetAsInteger(1950);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 1) << "the edit moved the record to the front and the cursor with it";
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "c");
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(EasyDatasets, StringsAreBoundedAndLargeIntegersKept) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.Open();
    ds.Append();
    // This text has 28 letters and the field holds 20. The five-letter value posted next is then
    // written over a field that was completely full.
    ds.FieldByName("Title")->SetAsString("a long title of many letters");
    // Five billion does not fit in 32 bits, so a narrowing anywhere on the way to the file and
    // back would change it.
    ds.FieldByName("Serial")->SetAsLargeInt(5000000000LL);
    ds.Post();
    ds.Edit();
    ds.FieldByName("Title")->SetAsString("short");
    ds.Post();
    ds.Close();
    // Reopening makes the checks below read the stored record and not what the edit left in the
    // dataset.
    ds.Open();
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "short") << "the shorter write cleared the rest";
    EXPECT_EQ(ds.FieldByName("Serial")->AsLargeInt(), 5000000000LL);
    TETblDataValue value;
    TDatasetAccess(ds).GetFieldValue(value, 0, true);
    // The size is that of the field, not of the text: 20 characters and the closing zero make 21
    // although "short" has five letters.
    EXPECT_EQ(value.DataSize(), 21);
    EXPECT_EQ(GetTextView(value), "short");
    TDatasetAccess(ds).GetFieldValue(value, 2, false);
    EXPECT_EQ(GetLargeintValue(value), 5000000000LL);
    // Field number -1 stands for the record id, which is returned as an ftAutoInc value. The first
    // record has id 1.
    TDatasetAccess(ds).GetFieldValue(value, -1, false);
    EXPECT_EQ(value.DataType(), ftAutoInc);
    EXPECT_EQ(GetIntegerValue(value), 1);
    // The table has fields 0 to 3, so 5 is refused with an error that names the table and the
    // number.
    EXPECT_EQ(ErrorOf([&] { TDatasetAccess(ds).GetFieldValue(value, 5, false); }),
              "Invalid field number. Table name = 'records', FieldNo = 5 - Native error: 00009");
}

// Covers the two ways a record is added, Post and AppendRecord, which report the same violation
// under different method names. After each refusal the insert is still open and needs Cancel.
TEST_F(EasyDatasets, KeyViolationsRaiseTheTextAndKeepTheState) {
    CreateTable("records",
                {{"Title", ftString, 20, false},
                 {"Year", ftInteger, 0, false},
                 {"Serial", ftLargeint, 0, false},
                 {"Catalogue", ftString, 8, false}},
                {{"byYear", "Year", ixUnique | ixPrimary, "", ""}, {"byCatalogue", "Catalogue", ixUnique, "", ""}});
    TEasyDataset& ds = Dataset();
    ds.Open();
    Add(ds, "a", 1960, "X1");
    // This record has no Year, but that NULL key is the only one in "byYear", so "byCatalogue" is
    // the index that refuses it.
    ds.Append();
    ds.FieldByName("Catalogue")->SetAsString("X1");
    EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "TEasyDataSet.InternalPost - key violation.\r\nTable name = \"records\".\r\n"
                                           "Unique index name = \"byCatalogue\".");
    // The refused post leaves the dataset in insert state, so a caller could correct the value and
    // post again. Cancel then drops the record, and the count is still 1.
    EXPECT_EQ(ds.State(), dsInsert);
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 1);
    // The first record with a NULL catalogue is accepted. The next one fails because a unique
    // index here treats NULL as a key like any other.
    Add(ds, "no catalogue", 1961);
    ds.Append();
    ds.FieldByName("Title")->SetAsString("no catalogue either");
    EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "TEasyDataSet.InternalPost - key violation.\r\nTable name = \"records\".\r\n"
                                           "Unique index name = \"byCatalogue\".")
        << "two NULL keys collide on a unique index";
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 2);
    ds.First();
    ds.Edit();
    ds.FieldByName("Title")->SetAsString("renamed");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Catalogue")->AsString(), "X1") << "an edit keeping its own key is no violation";
    // The values are given in field order: Title, Year, Serial, Catalogue. Serial is passed as
    // NULL to reach the fourth field.
    EXPECT_EQ(ErrorOf([&] { ds.AppendRecord({TVariant("added"), TVariant(1999), TVariant::Null(), TVariant("X1")}); }),
              "TEasyDataSet.InternalAddRecord - key violation.\r\nTable name = \"records\".\r\n"
              "Unique index name = \"byCatalogue\".");
    ds.Cancel();
    ds.AppendRecord({TVariant("added"), TVariant(1999), TVariant::Null(), TVariant("X2")});
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "added");
}

// A bookmark identifies a record and not a place, so it must find the record again after others
// before it are gone and become invalid once the record itself is deleted.
TEST_F(EasyDatasets, BookmarksSurviveAnotherDatasetsDeletes) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    for (int32_t y = 1960; y < 1970; ++y)
        Add(ds, "t" + std::to_string(y), y);
    ds.First();
    // Six steps from t1960 lead to t1966, which is record number 7 at this point.
    ds.MoveBy(6);
    const TBookmark mark = ds.Bookmark();
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1966");
    TEasyDataset& other = Dataset("records", "byYear");
    other.Open();
    other.First();
    // After a delete the cursor stands on the following record, so two calls remove t1960 and
    // t1961. Ten records become eight, and t1966 moves from number 7 to number 5.
    other.Delete();
    other.Delete();
    EXPECT_EQ(ds.RecordCount(), 8);
    EXPECT_TRUE(ds.BookmarkValid(mark.data()));
    ds.First();
    ds.GotoBookmark(mark);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1966");
    EXPECT_EQ(ds.RecNo(), 5) << "the slot moved with the deletes";
    // The last record is t1969, and three steps back from it reach t1966, the bookmarked record.
    other.Last();
    other.Prior();
    other.Prior();
    other.Prior();
    EXPECT_EQ(other.FieldByName("Title")->AsString(), "t1966");
    other.Delete();
    EXPECT_FALSE(ds.BookmarkValid(mark.data())) << "a deleted record's bookmark is invalid";
}

// An insert by another dataset shifts the rows, but the cursor must stay on its record and not on
// its old number.
TEST_F(EasyDatasets, AnotherDatasetsInsertBeforeTheCurrentRow) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    for (int32_t y : {1960, 1970, 1980})
        Add(ds, "t" + std::to_string(y), y);
    ds.First();
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1970");
    TEasyDataset& other = Dataset();
    other.Open();
    // The order becomes 1950, 1960, 1970, 1980, so the current t1970 goes from number 2 to number
    // 3. A cursor kept by number would now show t1960.
    Add(other, "t1950", 1950);
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1970");
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1980");
}

// The edit starts before the other dataset deletes the record, so the post has to notice that its
// target is gone.
TEST_F(EasyDatasets, PostingAnEditOfARecordAnotherWriterDeleted) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.Open();
    Add(ds, "a", 1960);
    Add(ds, "b", 1961);
    ds.First();
    ds.Edit();
    ds.FieldByName("Title")->SetAsString("changed");
    TEasyDataset& other = Dataset();
    other.Open();
    other.First();
    // Deleting "a" lets the table's last record, "b", move into the freed slot. A post that
    // trusted the old slot would write the edited title over "b".
    other.Delete();
    EXPECT_EQ(ErrorOf([&] { ds.Post(); }),
              "Error in TEasyDataSet.InternalPost - the record was deleted or left the view, table \"records\", "
              "record id 1.");
    // The failed post leaves the edit open, and it has to be dropped before the view is read.
    ds.Cancel();
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"b"})) << "no other record was overwritten";
}

// Inserts, key-moving edits and deletes through the dataset, with and without a filter;
// after every write the view equals a fresh open's and the cursor is on the written record.
TEST_F(EasyDatasets, SeededWritesEqualAFreshOpen) {
    CreateRecords();
    // How a view is restricted, and whether a record of that year is in it.
    struct TSetup {
        const char* name;
        std::function<void(TEasyDataset&)> apply; // on the open dataset
        // The test's own statement of what apply does. The two must agree, because this one
        // decides when the cursor is expected on the written record.
        std::function<bool(int32_t)> shows;
    };
    // A master showing the year 1965: its details are the records of that year.
    CreateTable("years", {{"Year", ftInteger, 0, false}}, {});
    // The master table holds the single year 1965 and stays on it, so the detail view is the same
    // set of records for the whole run.
    TEasyDataset& master = Dataset("years");
    master.Open();
    master.Append();
    master.FieldByName("Year")->SetAsInteger(1965);
    master.Post();
    // Detail datasets keep a link to this local object. Each one is unlinked with
    // SetMasterSource(nullptr) before it is dropped or closed.
    TDataSource source;
    source.SetDataSet(&master);
    const TSetup setups[] = {
        {"none", [](TEasyDataset&) {}, [](int32_t) { return true; }},
        {"filter",
         [](TEasyDataset& ds) {
             ds.SetFilter("Year >= 1965");
             ds.SetFiltered(true);
         },
         [](int32_t year) { return year >= 1965; }},
        {"range", [](TEasyDataset& ds) { ds.SetRange({TVariant(1962)}, {TVariant(1966)}); },
         [](int32_t year) { return year >= 1962 && year <= 1966; }},
        {"master",
         [&](TEasyDataset& ds) {
             ds.SetMasterFields("Year");
             ds.SetMasterSource(&source);
         },
         [](int32_t year) { return year == 1965; }},
    };
    // The table is not emptied between setups, so each later setup starts with the records the
    // earlier ones left.
    for (const TSetup& setup : setups) {
        SCOPED_TRACE(setup.name);
        TEasyDataset& ds = Dataset("records", "byYear");
        ds.Open();
        setup.apply(ds);
        // The fixed seed makes a failing step repeatable. The generator starts again for each
        // setup, but the writes can still differ, because an empty view takes one draw less.
        std::mt19937 rng(7);
        int32_t mostShown = 0;
        for (int step = 0; step < 150; ++step) {
            // 0 inserts, 1 edits and 2 deletes. An empty view has nothing to edit or delete, so an
            // insert is forced there.
            const int kind = ds.IsEmpty() ? 0 : int(rng() % 3);
            const int32_t year = 1960 + int32_t(rng() % 10);
            if (kind == 0) {
                Add(ds, "n" + std::to_string(step), year);
            } else if (kind == 1) {
                // The remainder 0 to 4 less 2 gives a step from -2 to 2, so the edited record is
                // near the cursor and not always the one written last.
                ds.MoveBy(int32_t(rng() % 5) - 2);
                ds.Edit();
                // The new year can move the record within the view or take it out. With the filter
                // setup, a change from 1967 to 1963 hides it.
                ds.FieldByName("Year")->SetAsInteger(year);
                ds.FieldByName("Title")->SetAsString("e" + std::to_string(step));
                ds.Post();
            } else {
                ds.MoveBy(int32_t(rng() % 5) - 2);
                ds.Delete();
            }
            // A delete writes no record, and a record the setup hides cannot be current, so the
            // title is compared only when the written record must be visible.
            if (kind != 2 && setup.shows(year)) {
                ASSERT_EQ(ds.FieldByName("Title")->AsString(), (kind == 0 ? "n" : "e") + std::to_string(step));
            }
            TEasyDataset& fresh = Dataset("records", "byYear");
            fresh.Open();
            setup.apply(fresh);
            // The view of ds has been patched write by write, while the fresh one was built in one
            // go. Comparing ids in order catches a lost, extra or misplaced record even where
            // titles would not tell.
            ASSERT_EQ(IdsOf(ds), IdsOf(fresh)) << "step " << step;
            // The largest view seen is kept because two empty views would always compare equal;
            // the check after the loop proves that rows did get into the view.
            mostShown = std::max(mostShown, ds.RecordCount());
            // The fresh dataset is destroyed by the next statement, so its link to the master's
            // source is cut first.
            fresh.SetMasterSource(nullptr);
            // This takes off the last entry, which is the fresh dataset. No other dataset may be
            // added between its creation and this line, or the wrong one would go.
            datasets.pop_back();
        }
        // An unrestricted dataset gives the full count. The restricted view must be strictly
        // smaller, or the setup had no effect and the comparisons showed nothing about it.
        TEasyDataset& all = Dataset("records", "byYear");
        all.Open();
        EXPECT_GE(mostShown, 1) << "the writes reached the view";
        if (std::string(setup.name) != "none") {
            EXPECT_LT(ds.RecordCount(), all.RecordCount()) << "the setup restricts the view";
        }
        datasets.pop_back();
        ds.SetMasterSource(nullptr);
        ds.Close();
    }
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// A condition standing in for the SQL engine's: the year is at least a bound.
class TYearFrom : public TSQLFilterExpression {
public:
    // The bound is inclusive: with 1970, the year 1970 itself is accepted.
    explicit TYearFrom(int32_t from) : from_(from) {}
    TETblDataValue GetDataValue(TEasyDataset& ds) override {
        TETblDataValue year, result;
        // Reads field number 1, so the condition fits only tables whose second field is an
        // integer, as Year is in "records".
        TDatasetAccess(ds).GetFieldValue(year, 1, false);
        // A NULL year is tested first and gives false, so the integer is read only when there is
        // one. The result is a plain true or false and is not NULL itself.
        SetBooleanValue(result, !year.IsNull() && GetIntegerValue(year) >= from_);
        return result;
    }

private:
    int32_t from_;
};

// Both restrictions are set while the dataset is closed and take effect at Open. The first half
// checks the condition, the second the window of rows.
TEST_F(EasyDatasets, SqlFilterAndTopWindowShapeTheView) {
    CreateRecords();
    TEasyDataset& writer = Dataset("records", "byYear");
    writer.Open();
    for (int32_t y : {1955, 1965, 1975, 1985})
        Add(writer, "t" + std::to_string(y), y);
    TEasyDataset& ds = Dataset("records", "byYear");
    TYearFrom from1970(1970);
    // The dataset is given the address of a local condition, so the condition must live as long as
    // it is set. It is taken off below, once the dataset is closed.
    TDatasetAccess(ds).SetSQLFilter(&from1970);
    ds.Open();
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1975", "t1985"}));
    // The condition needs 1970 or later, so this record goes into the table but not into the view.
    // The writer's final count proves that it was stored.
    Add(ds, "t1960", 1960);
    EXPECT_EQ(ds.RecordCount(), 2) << "a record the condition refuses is stored but not shown";
    Add(ds, "t1980", 1980);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1975", "t1980", "t1985"}));
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1980");
    ds.Close();
    TDatasetAccess(ds).SetSQLFilter(nullptr);
    // The window starts at the second record, counted from 1, and shows three. Of 1955, 1960,
    // 1965, 1975, 1980 and 1985 that gives 1960, 1965 and 1975.
    TDatasetAccess(ds).SetSQLTopRowCount(2, 3);
    ds.Open();
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1960", "t1965", "t1975"}));
    // The new record takes place 1, outside the window, and pushes the others down by one. The
    // window still covers places 2 to 4, now 1955, 1960 and 1965.
    Add(ds, "t1950", 1950);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1955", "t1960", "t1965"})) << "the window moved with the insert";
    // The writer has no restriction and sees all seven: its own four and the three added through
    // ds.
    EXPECT_EQ(writer.RecordCount(), 7);
}

// Record numbers count the visible records only, so the same number can mean another record once a
// filter is on.
TEST_F(EasyDatasets, FilteredViewsAndRecordNumbers) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    for (int32_t y = 1960; y < 1970; ++y)
        Add(ds, "t" + std::to_string(y), y);
    ds.SetFilter("Year >= 1965");
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordCount(), 5);
    // The cursor was on t1969 after the inserts. Switching the filter on puts it on the first
    // visible record.
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1965");
    ds.SetRecNo(4);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1968");
    // With five visible records the valid numbers are 1 to 5. Others are ignored without an error,
    // and the cursor stays on number 4.
    for (int32_t bad : {0, -1, 6})
        ds.SetRecNo(bad);
    EXPECT_EQ(ds.RecNo(), 4);
    ds.Edit();
    // The current record is t1968. The year 1950 hides it but it stays in the table under its old
    // title.
    ds.FieldByName("Year")->SetAsInteger(1950);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 4) << "the edit took the record out of the filter";
    // The last visible record is t1969. With t1968 hidden already, the new last one after the
    // delete is t1967.
    ds.Last();
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1967") << "deleting the last leaves the cursor on the new last";
    ds.SetFiltered(false);
    // Ten records were added and one deleted. The edited one, hidden until now, shows again and
    // makes nine.
    EXPECT_EQ(ds.RecordCount(), 9);
}

// Returns Piece joined Count times; a Count of zero or less gives an empty text.
std::string Repeated(const std::string& Piece, int Count) {
    std::string text;
    for (int i = 0; i < Count; ++i)
        text += Piece;
    return text;
}

// A filter text nested deeper than its reader allows is refused with the text's own
// error; the dataset keeps its rows and takes the next filter.
TEST_F(EasyDatasets, ADeeplyNestedFilterIsRefused) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    for (int32_t y = 1960; y < 1963; ++y)
        Add(ds, "t" + std::to_string(y), y);
    // The two texts nest in different ways, by parentheses and by a prefix operator, so the depth
    // limit has to hold on both paths of the reader.
    for (const std::string& text :
         {std::string(10000, '(') + "id = 1" + std::string(10000, ')'), Repeated("not ", 10000) + "id = 1"}) {
        std::string error;
        // Both calls are inside the try because the test leaves open which of them reads the text
        // and raises the error.
        try {
            ds.SetFilter(text);
            ds.SetFiltered(true);
        } catch (const ETblException& e) {
            // Handlers are tried in order, so this one stands first to catch the engine's own
            // exception before the general handler can take it.
            ADD_FAILURE() << "the engine's error instead of the text's: " << e.what();
        } catch (const Exception& e) {
            error = e.what();
        }
        // rfind with start 0 matches only at the beginning of the text. The rest of the message,
        // after "at", is not compared.
        EXPECT_EQ(error.rfind("Expression nested too deeply at", 0), 0u) << error.substr(0, 80);
        ds.SetFilter("Year > 1960");
        // The failed attempt may have left Filtered on or off. Going through false first makes the
        // next call a real switch that applies the new filter.
        ds.SetFiltered(false);
        ds.SetFiltered(true);
        EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1961", "t1962"}));
        ds.SetFiltered(false);
        ds.SetFilter("");
        EXPECT_EQ(ds.RecordCount(), 3);
    }
}

// Direct access fills a record with typed values and posts it without the fields of the dataset.
// Here the caller also chooses the record id.
TEST_F(EasyDatasets, DirectInsertAndTypedValues) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.Open();
    TDatasetAccess(ds).DirectInsert();
    TETblDataValue title, year, id;
    SetStringValue(title, "direct");
    SetIntegerValue(year, 1999);
    SetIntegerValue(id, 500);
    TDatasetAccess(ds).SetFieldValue(title, 0);
    TDatasetAccess(ds).SetFieldValue(year, 1);
    // Giving the record an id of its own also moves the sequence: the last value reads 499 before
    // the post, the record then gets 500 and the next ordinary insert 501.
    TDatasetAccess(ds).SetFieldValue(id, -1);
    EXPECT_EQ(ds.LastAutoIncValue(), 499u);
    TDatasetAccess(ds).DirectPost();
    EXPECT_EQ(ds.State(), dsBrowse);
    Add(ds, "next", 2000);
    ds.First();
    EXPECT_EQ(IdsOf(ds), (std::vector<int32_t>{500, 501}));
    // The dataset is back in browse state, so there is no open record for this call to write, and
    // the count below stays at 2.
    TDatasetAccess(ds).DirectPost(); // nothing runs
    EXPECT_EQ(ds.RecordCount(), 2);
}

// A direct insert starts as a framework insert does: fields not written stay NULL and each
// record takes the next id, so direct rows keep their order in the record-id index.
TEST_F(EasyDatasets, DirectInsertStartsWithNullsAndTheNextId) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.Open();
    for (const char* title : {"first", "second"}) {
        TDatasetAccess(ds).DirectInsert();
        TETblDataValue value;
        SetStringValue(value, title);
        // Title is the only field written. Year is left alone on purpose so that its NULL can be
        // checked after the reopen.
        TDatasetAccess(ds).SetFieldValue(value, 0);
        TDatasetAccess(ds).DirectPost();
    }
    ds.Close(); // direct writes do not keep the view: it is read afresh
    ds.Open();
    EXPECT_EQ(IdsOf(ds), (std::vector<int32_t>{1, 2}));
    ds.First();
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "first");
    EXPECT_TRUE(ds.FieldByName("Year")->IsNull());
}

// Every field of a new record starts NULL, whatever the number of fields (its NULL flags
// fill whole bytes and part of one): only the field written has a value, direct or not.
TEST_F(EasyDatasets, ANewRecordStartsWithEveryFieldNullAtAnyFieldCount) {
    // The counts sit around byte limits: 8 and 16 flags fill whole bytes, 7 falls one short, 9 and
    // 17 spill one flag into another byte, and 1 is the smallest record.
    for (const int fields : {1, 7, 8, 9, 16, 17}) {
        SCOPED_TRACE(fields);
        const std::string name = "wide" + std::to_string(fields);
        TFieldDefinitions definitions;
        for (int f = 0; f < fields; ++f)
            definitions.push_back({"f" + std::to_string(f), ftInteger, 0, false});
        CreateTable(name, definitions, {});
        TEasyDataset& ds = Dataset(name);
        ds.Open();
        TDatasetAccess(ds).DirectInsert();
        TETblDataValue value;
        SetIntegerValue(value, 7);
        // The direct record writes the last field and the posted one the first, so between them
        // both ends of the flag bytes are tested.
        TDatasetAccess(ds).SetFieldValue(value, fields - 1);
        TDatasetAccess(ds).DirectPost();
        ds.Append();
        ds.Fields()[0]->SetAsInteger(8);
        ds.Post();
        ds.Close();
        ds.Open();
        std::string nulls;
        ds.ForEachRecord([&] {
            for (int f = 0; f < fields; ++f)
                nulls += ds.FieldByName("f" + std::to_string(f))->IsNull() ? '-' : 'v';
            nulls += '|';
        });
        // With 8 fields the expected text is "-------v|v-------|": the direct record first, with
        // only its last field set, then the posted one. With 1 field it is "v|v|".
        EXPECT_EQ(nulls, std::string(size_t(fields - 1), '-') + "v|v" + std::string(size_t(fields - 1), '-') + "|");
    }
}

// A dataset that kept its buffer from direct writes can then lend its records in place:
// the reads show the stored records, and the buffer is neither lost nor written over.
TEST_F(EasyDatasets, ReadingInPlaceAfterDirectWritesKeepsTheWritesBuffer) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.Open();
    // The table holds one posted and one direct record before the loan, so the read has a stored
    // record to show that differs from what the direct write left in the buffer.
    Add(ds, "posted", 1990);
    TDatasetAccess(ds).DirectInsert();
    TETblDataValue title;
    SetStringValue(title, "direct");
    TDatasetAccess(ds).SetFieldValue(title, 0);
    TDatasetAccess(ds).DirectPost();
    ASSERT_TRUE(TDatasetAccess(ds).CanReadInPlace());
    std::vector<uint8_t> image;
    // Position 0 is the posted record. If the buffer of the direct write still showed through, the
    // title would read "direct".
    TDatasetAccess(ds).ReadInPlace(0, image);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "posted");
    // The loan ends before the next DirectInsert, which fills the dataset's own buffer again.
    TDatasetAccess(ds).EndReadInPlace();
    TDatasetAccess(ds).DirectInsert();
    SetStringValue(title, "again");
    TDatasetAccess(ds).SetFieldValue(title, 0);
    TDatasetAccess(ds).DirectPost();
    ds.Close();
    ds.Open();
    // Three ids prove that the second direct insert became a record of its own and did not write
    // over the one that was shown in place.
    EXPECT_EQ(IdsOf(ds), (std::vector<int32_t>{1, 2, 3}));
}

// A direct insert is held to every unique index as a post is, also when its caller gives
// the record an id another record holds: the record, its BLOB value and the sequence stay out.
// A direct insert never stores a second record under a taken id or unique key: a taken id
// takes the next sequence value, a taken key is refused and nothing is written.
TEST_F(EasyDatasets, DirectInsertNeverDuplicatesAnIdOrAUniqueKey) {
    CreateTable("records", {{"id", ftAutoInc, 0, false},
                 {"Title", ftString, 20, false},
                 {"Year", ftInteger, 0, false},
                 {"Cover", ftBlob, 0, false}},
                {{"byId", "id", ixUnique | ixPrimary, "", ""}, {"byTitle", "Title", ixUnique, "", ""}});
    TEasyDataset& ds = Dataset();
    ds.Open();
    Add(ds, "a", 0);
    Add(ds, "b", 0);
    // Tries one direct insert and returns the error text of the post, or an empty text when it was
    // stored. After a refusal the insert is still open and the caller must cancel it.
    const auto insert = [&](int32_t idValue, const char* titleValue) {
        TDatasetAccess(ds).DirectInsert();
        TETblDataValue id, title, cover;
        SetIntegerValue(id, idValue);
        SetStringValue(title, titleValue);
        std::memcpy(cover.Allocate(ftBlob, 5), "cover", 5);
        // An id of 0 means that none is given, and the record keeps the one DirectInsert started
        // it with.
        if (idValue > 0)
            TDatasetAccess(ds).SetFieldValue(id, -1);
        // The ftAutoInc field takes no number of its own here, so counting starts behind it: Title
        // is 0, Year 1 and Cover 2, while -1 is the id.
        TDatasetAccess(ds).SetFieldValue(title, 0);
        TDatasetAccess(ds).SetFieldValue(cover, 2);
        return ErrorOf([&] { TDatasetAccess(ds).DirectPost(); });
    };
    const struct {
        int32_t id; // 0: the id the insert starts with
        const char* title;
    } taken[] = {{1, "a"}, {2, "b"}, {0, "b"}};
    // The cases are an id and title of the same record, an id and title of another record, and
    // only a taken title. In all three the error names "byTitle", since a taken id alone is no
    // reason to refuse.
    for (const auto& c : taken) {
        // The sequence and the number of BLOB groups are noted before the attempt. A refused
        // insert must give back both the id it took and the BLOB value it may have written.
        const uint32_t sequence = ds.LastAutoIncValue();
        const int32_t blobGroups = ds.DataManager()->blobFileHeader.recordCount;
        EXPECT_EQ(insert(c.id, c.title), "TEasyDataSet.InternalPost - key violation.\r\n"
                                         "Table name = \"records\".\r\nUnique index name = \"byTitle\".")
            << c.id << " " << c.title;
        EXPECT_EQ(ds.State(), dsInsert);
        ds.Cancel();
        EXPECT_EQ(ds.DataManager()->blobFileHeader.recordCount, blobGroups);
        EXPECT_EQ(ds.LastAutoIncValue(), sequence);
    }
    // The ids 1 and 2 belong to "a" and "b". The posts succeed all the same, and the records get 3
    // and 4 from the sequence.
    EXPECT_EQ(insert(1, "c"), "");
    EXPECT_EQ(insert(2, "d"), "");
    ds.Close();
    ds.Open();
    EXPECT_EQ(IdsOf(ds), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// While the view is frozen the engine does not rebuild it, and a look-up by id raises an error
// instead of answering from it.
TEST_F(EasyDatasets, FrozenViewsRefuseIdLookUps) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.Open();
    Add(ds, "a", 1960);
    ds.FreezeVisibleRecords();
    // The view is frozen twice, yet a single UnfreezeVisibleRecords(true) below ends it
    // completely.
    ds.FreezeVisibleRecords();
    EXPECT_EQ(ErrorOf([&] { ds.GetTablePositionByID(1, false, false); }),
              "Internal engine error. Cannot create visible records list - Native error: 01089");
    ds.UnfreezeVisibleRecords(true);
    EXPECT_FALSE(ds.VisibleRecordsFreezed());
    // Positions count from 0 here, unlike RecNo, and an id that is not in the table gives -1.
    EXPECT_EQ(ds.GetTablePositionByID(1, false, false), 0);
    EXPECT_EQ(ds.GetTablePositionByID(2, false, false), -1);
}

// Title is declared as required, so a post that sets only Year must be refused and leave no record
// behind.
TEST_F(EasyDatasets, ReadOnlyAndRequiredChecks) {
    CreateTable("records", {{"Title", ftString, 20, true}, {"Year", ftInteger, 0, false}}, {});
    TEasyDataset& ds = Dataset();
    ds.Open();
    ds.Append();
    ds.FieldByName("Year")->SetAsInteger(1);
    EXPECT_NE(ErrorOf([&] { ds.Post(); }).find("must have a value"), std::string::npos);
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 0);
    ds.SetReadOnly(true);
    EXPECT_FALSE(ds.Active()) << "making an open dataset read-only closes it";
    ds.Open();
    // After reopening as read-only the dataset can be read, but it reports that it cannot be
    // modified.
    EXPECT_FALSE(ds.CanModify());
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// Refuses to answer for one title: a failure after the BLOB steps of an insert.
class TFailingCondition : public TSQLFilterExpression {
public:
    // Accepts every record except one titled "fails", for which it throws. It reads field 0 as
    // text, so the table must begin with a string field.
    TETblDataValue GetDataValue(TEasyDataset& ds) override {
        TETblDataValue title, result;
        TDatasetAccess(ds).GetFieldValue(title, 0, false);
        if (GetTextView(title) == "fails")
            throw Exception("no answer");
        SetBooleanValue(result, true);
        return result;
    }
};

// Adds a table with a memo and helpers to write and list memo texts. The checks look at where the
// value is after the record around it was edited, moved or removed, both in the open view and
// after a reopen.
class EasyDatasetBlobs : public EasyDatasets {
protected:
    void CreateNotes() { CreateTable("notes", {{"Title", ftString, 20, false}, {"Note", ftMemo, 0, false}}, {}); }
    // An empty note is not assigned, so the memo of that record stays NULL. It works for any table
    // that has a Title and a Note field.
    static void AddNote(TEasyDataset& ds, const std::string& title, const std::string& note) {
        ds.Append();
        ds.FieldByName("Title")->SetAsString(title);
        if (!note.empty())
            ds.FieldByName("Note")->SetAsString(note);
        ds.Post();
    }
    // Each entry is the title, a colon and the memo text, with "<null>" for a NULL memo. Pairing
    // them shows at once when a record carries another record's value.
    static std::vector<std::string> Notes(TEasyDataset& ds) {
        std::vector<std::string> notes;
        ds.ForEachRecord([&] {
            TField* note = ds.FieldByName("Note");
            notes.push_back(ds.FieldByName("Title")->AsString() + ":" + (note->IsNull() ? "<null>" : note->AsString()));
        });
        return notes;
    }
};

TEST_F(EasyDatasetBlobs, ValuesFollowTheirRecordsThroughEditsAndDeletes) {
    CreateNotes();
    TEasyDataset& ds = Dataset("notes");
    ds.Open();
    AddNote(ds, "a", "first note");
    AddNote(ds, "b", "");
    AddNote(ds, "c", "third note");
    ds.First();
    // The changed text exists only in the edit until Post. Cancel must drop it, so that the next
    // read goes back to the stored value.
    ds.Edit();
    ds.FieldByName("Note")->SetAsString("changed");
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("Note")->AsString(), "first note") << "a cancelled edit keeps the stored value";
    ds.Next();
    ds.Edit();
    ds.FieldByName("Note")->SetAsString("second note");
    ds.Post();
    ds.First();
    ds.Delete(); // the last record moves into the freed slot, its values with it
    EXPECT_EQ(Notes(ds), (std::vector<std::string>{"b:second note", "c:third note"}));
    // The open view has just shown the right pairs; the reopen checks that the file holds the same
    // pairs after the move.
    ds.Close();
    ds.Open();
    EXPECT_EQ(Notes(ds), (std::vector<std::string>{"b:second note", "c:third note"}));
    ds.First();
    ds.Edit();
    ds.FieldByName("Note")->Clear();
    ds.Post();
    EXPECT_TRUE(ds.FieldByName("Note")->IsNull()) << "an emptied value is NULL";
}

// A view filtered by a condition on a memo's text shows a record added or changed through
// it exactly as a fresh open does.
TEST_F(EasyDatasetBlobs, AFilterOnTheMemoTextJudgesANewRecordByItsOwnText) {
    const struct {
        const char* filter;
        std::vector<std::string> shown;
    } cases[] = {
        {"[Note] like '%blue%'", {"a:deep blue", "c:blue train"}},
        {"[Note] not like '%blue%'", {"b:green"}},
        {"[Note] like '%BLUE%' and not Title = 'a'", {"c:blue train"}},
    };
    CreateNotes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        TEasyDataset& ds = Dataset("notes");
        // The filter is in force before the first record is added, so each AddNote has to judge a
        // memo that was written in the same post.
        ds.SetFilter(c.filter);
        // The third case asks for "BLUE" while the notes hold "blue", so it matches only through
        // this option.
        ds.SetFilterOptions(TFilterOptions{foCaseInsensitive});
        ds.SetFiltered(true);
        ds.Open();
        for (const auto& [title, note] : std::vector<std::pair<std::string, std::string>>{
                 {"a", "deep blue"}, {"b", "green"}, {"c", "blue train"}})
            AddNote(ds, title, note);
        // This compares the view as the inserts built it up. The same comparison after the reopen
        // uses a view read from the stored memos.
        EXPECT_EQ(Notes(ds), c.shown);
        EXPECT_EQ(ds.RecordCount(), int32_t(c.shown.size()));
        ds.Close();
        ds.Open();
        EXPECT_EQ(Notes(ds), c.shown);
        // Records the filter hides must go too, so it is switched off before the table is emptied
        // for the next case.
        ds.SetFiltered(false);
        while (ds.RecordCount() > 0) {
            ds.First();
            ds.Delete();
        }
        ds.Close();
    }
}

// The condition is asked while the insert is being stored, after its memo was written. When it
// throws, the record and its BLOB group both have to be taken back.
TEST_F(EasyDatasetBlobs, AFailedInsertUndoesItsBlobSteps) {
    CreateNotes();
    TEasyDataset& ds = Dataset("notes");
    TFailingCondition condition;
    TDatasetAccess(ds).SetSQLFilter(&condition);
    ds.Open();
    AddNote(ds, "a", "kept");
    ds.Append();
    ds.FieldByName("Title")->SetAsString("fails");
    ds.FieldByName("Note")->SetAsString("lost");
    // The exception of the condition comes out of Post with its own text. The insert is still open
    // after it, which is why Cancel follows.
    EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "no answer");
    ds.Cancel();
    const TEasyDataManager& table = *ds.DataManager();
    EXPECT_EQ(table.tableHeader.recordCount, 1);
    EXPECT_EQ(table.blobFileHeader.recordCount, 1) << "the new record's BLOB group is gone again";
    // Another insert with a memo shows that the undone one left the table and its BLOB data fit
    // for further writes.
    AddNote(ds, "b", "next");
    ds.Close();
    // The condition hides nothing but would throw for a record titled "fails". Without it, a
    // leftover of the undone insert would appear in the list below.
    TDatasetAccess(ds).SetSQLFilter(nullptr);
    ds.Open();
    EXPECT_EQ(Notes(ds), (std::vector<std::string>{"a:kept", "b:next"}));
}

// The streams of one record's values serve the next record once emptied: a value begins
// empty on a new record and reads as its own, never with bytes of the value before, small
// (whose stream is kept) or large (whose stream goes).
TEST_F(EasyDatasetBlobs, ARecordsValueNeverCarriesTheValueCachedBefore) {
    CreateNotes();
    TEasyDataset& ds = Dataset("notes");
    ds.Open();
    // The two lengths stand for the two cases, a stream that is dropped after use and one that is
    // kept and emptied for the next record.
    const std::string large(70000, 'L'), small(3000, 's');
    // The order puts each value behind a longer or a missing one: nothing after 70000 bytes, then
    // 3000, then 5. Bytes left in a reused stream would show up as a tail.
    AddNote(ds, "a", large);
    AddNote(ds, "b", "");
    AddNote(ds, "c", small);
    AddNote(ds, "d", "short");
    ds.Append();
    ds.FieldByName("Title")->SetAsString("e");
    {
        // The stream lives only in this block, so it is finished and destroyed before the record
        // is posted.
        std::unique_ptr<TStream> note = ds.CreateBlobStream(ds.FieldByName("Note"), bmReadWrite);
        EXPECT_EQ(note->Size(), 0) << "a new record's value starts empty";
        note->WriteBuffer("ee", 2);
    }
    ds.Post();
    AddNote(ds, "f", "");
    const std::vector<std::string> expected = {"a:" + large, "b:<null>", "c:" + small, "d:short", "e:ee", "f:<null>"};
    EXPECT_EQ(Notes(ds), expected);
    ds.Close();
    ds.Open();
    EXPECT_EQ(Notes(ds), expected);
}

// The place of the refusal differs: an empty dataset gives a stream that accepts no bytes, a
// bmRead stream raises on Write, and a read-only dataset raises when the stream is created.
TEST_F(EasyDatasetBlobs, StreamsOnAReadOnlyOrEmptyDataset) {
    CreateNotes();
    TEasyDataset& ds = Dataset("notes");
    ds.Open();
    std::unique_ptr<TStream> empty = ds.CreateBlobStream(ds.FieldByName("Note"), bmReadWrite);
    // The result 0 is the number of bytes written. No exception is raised here, so a caller has to
    // look at the result.
    EXPECT_EQ(empty->Write("x", 1), 0) << "without a current record nothing is written";
    EXPECT_EQ(empty->Size(), 0);
    // The stream is released before the dataset gets its first record, since it was made for a
    // dataset without one.
    empty.reset();
    AddNote(ds, "a", "text");
    std::unique_ptr<TStream> reader = ds.CreateBlobStream(ds.FieldByName("Note"), bmRead);
    EXPECT_EQ(ErrorOf([&] { reader->Write("x", 1); }), "Error in TEasyBlobStream.Write - blob stream is read only!");
    reader.reset();
    ds.Close();
    ds.SetReadOnly(true);
    ds.Open();
    EXPECT_EQ(ErrorOf([&] { ds.CreateBlobStream(ds.FieldByName("Note"), bmWrite); }),
              "Error in TEasyDataset.CreateBlobStream - Dataset is read only!");
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// The current index is kept as a number in the table's list of indexes, so deleting one that
// stands before it must lower that number, or another index would take over the order.
TEST_F(EasyDatasets, DeletingAnIndexBeforeTheCurrentOneKeepsTheOrder) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.Open();
    for (int32_t y : {1970, 1950, 1960})
        Add(ds, "t" + std::to_string(y), y);
    ds.InternalAddIndex("byTitleDesc", "Title", ixDescending, "", "");
    ds.InternalAddIndex("byTitle", "Title", 0, "", "");
    ds.SetIndexName("byTitleDesc");
    const int32_t current = ds.CurrentIndex();
    ds.InternalDeleteIndex("byTitle"); // after the current one: nothing moves
    EXPECT_EQ(ds.CurrentIndex(), current);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1970", "t1960", "t1950"}));
    const int32_t before = ds.CurrentIndex();
    ds.InternalDeleteIndex("byYear");
    // "byYear" stood before the current index. The number drops by one and still means
    // "byTitleDesc", as the name and the order confirm.
    EXPECT_EQ(ds.CurrentIndex(), before - 1);
    EXPECT_EQ(ds.IndexName(), "byTitleDesc");
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1970", "t1960", "t1950"}));
    // Deleting the current index itself leaves the dataset on index 0, the record-id index, so the
    // titles come in the order they were added.
    ds.InternalDeleteIndex("byTitleDesc");
    EXPECT_EQ(ds.CurrentIndex(), 0);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1970", "t1950", "t1960"})) << "the record-id order";
    TEasyDataset& other = Dataset();
    other.Open();
    // A second dataset has the table open, and the index cannot be deleted while it is in use
    // elsewhere.
    EXPECT_NE(ErrorOf([&] { ds.InternalDeleteIndex("byCatalogue"); }).find("is busy"), std::string::npos);
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// Several of these properties are tied in pairs, so setting one changes what another returns. The
// calls build on each other and cannot be reordered freely.
TEST_F(EasyDatasets, Properties) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    EXPECT_EQ(ds.CurrentVersion(), "6.50 ");
    // CacheEnabled and FastOpen are opposites of one setting: turning the first off turns the
    // second on, and the other way round.
    ds.SetCacheEnabled(false);
    EXPECT_TRUE(ds.FastOpen());
    ds.SetFastOpen(false);
    EXPECT_TRUE(ds.CacheEnabled());
    ds.SetDatabaseFileName("x.edb");
    EXPECT_EQ(ds.DatabaseName(), "") << "a file name replaces the database name";
    ds.SetDatabaseName(dir.str());
    EXPECT_EQ(ds.DatabaseFileName(), "");
    ds.SetDatabaseFileName("");
    EXPECT_EQ(ds.DatabaseName(), dir.str()) << "an empty file name leaves the name alone";
    // The block size is taken over while the dataset is closed. Once it is open, the getter's
    // value no longer follows the setter.
    ds.SetBLOBBlockSize(2048);
    EXPECT_EQ(ds.BLOBBlockSize(), 2048);
    ds.Open();
    const int32_t tableBlockSize = ds.BLOBBlockSize();
    ds.SetBLOBBlockSize(1024);
    EXPECT_EQ(ds.BLOBBlockSize(), tableBlockSize) << "ignored while the table is open";
    // The open dataset refuses a change of its exclusive mode with an error, where the block size
    // was ignored silently.
    EXPECT_NE(ErrorOf([&] { ds.SetExclusive(true); }), "");
    EXPECT_FALSE(ds.AutoIndexes()) << "only the record-id index is automatic";
    // The value given is the next id to hand out, so the last one used reads 99 and the record
    // added below gets 100.
    ds.SetAutoIncValue(100);
    EXPECT_EQ(ds.LastAutoIncValue(), 99u);
    Add(ds, "hundred", 1);
    EXPECT_EQ(IdsOf(ds), (std::vector<int32_t>{100}));
}

} // namespace
} // namespace zam

namespace zam {
namespace {

TEST_F(EasyDatasets, DistinctKeepsOneRecordOfEachKey) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    // Five records share three years. One record of each year stays in the view, so the count goes
    // from 5 to 3.
    for (int32_t y : {1960, 1970, 1960, 1980, 1970})
        Add(ds, "t" + std::to_string(y), y);
    TDatasetAccess(ds).SetDistinct("Year");
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1960", "t1970", "t1980"}));
    // No Catalogue is set, so the titles alone make the difference and again three pairs remain.
    // No index covers these two fields beforehand.
    TDatasetAccess(ds).SetDistinct("Title;Catalogue");
    EXPECT_EQ(ds.RecordCount(), 3) << "through an index made for the fields";
    Add(ds, "t1990", 1990);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1960", "t1970", "t1980", "t1990"}));
    // The title t1990 with a NULL catalogue is in the view already. The record is stored but not
    // shown, and the table then holds 5 + 2 = 7.
    Add(ds, "t1990", 1990);
    EXPECT_EQ(ds.RecordCount(), 4) << "a duplicate added to a DISTINCT view stays out of it";
    TDatasetAccess(ds).SetDistinct("");
    EXPECT_EQ(ds.RecordCount(), 7);
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// Filtered stays off, so all records remain visible and the filter text serves only as the
// condition of the Find calls. By year the order is Blue Train, Kind of Blue, Abbey Road, Ab, Abba
// Gold.
TEST_F(EasyDatasets, FindsThroughTheFilterText) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    for (const auto& [title, year] : std::vector<std::pair<std::string, int32_t>>{
             {"Abbey Road", 1969}, {"Ab", 1975}, {"Blue Train", 1957}, {"Abba Gold", 1992}, {"Kind of Blue", 1959}})
        Add(ds, title, year);
    ds.SetFilter("Title = 'Ab*'");
    EXPECT_TRUE(ds.FindFirst());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Abbey Road") << "partial: the values beginning with Ab";
    EXPECT_TRUE(ds.FindNext());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Ab");
    EXPECT_TRUE(ds.FindNext());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Abba Gold");
    // A search without a further match returns false and does not move, so FindPrior below starts
    // from Abba Gold and finds Ab.
    EXPECT_FALSE(ds.FindNext());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Abba Gold") << "no match left: the cursor stays";
    EXPECT_TRUE(ds.FindPrior());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Ab");
    ds.SetFilter("Title = 'Ab'");
    EXPECT_TRUE(ds.FindLast());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Ab") << "without the star only the exact value";
    EXPECT_FALSE(ds.FindNext());
    ds.SetFilter("Title = 'Ab*'");
    EXPECT_TRUE(ds.FindFirst());
    ds.Edit();
    // The year changes from 1969 to 2000. The order becomes Blue Train, Kind of Blue, Ab, Abba
    // Gold, Abbey Road, so from the first record the next match is Ab.
    ds.FieldByName("Year")->SetAsInteger(2000);
    ds.Post(); // "Abbey Road" moves to the end; the found list follows
    ds.First();
    EXPECT_TRUE(ds.FindNext());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Ab");
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// Another dataset's deletes and inserts move and add records under a find in progress: the
// next find lands only on records that match, the one added later among them.
TEST_F(EasyDatasets, FindNextFollowsAnotherDatasetsWrites) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.Open();
    for (const auto& [title, year] : std::vector<std::pair<std::string, int32_t>>{
             {"Ab 1", 1969}, {"Ab 2", 1975}, {"Blue", 1957}, {"Ab 3", 1992}, {"Kind", 1959}, {"Last", 1960}})
        Add(ds, title, year);
    TEasyDataset& other = Dataset();
    other.Open();
    // Deletes the first record with this title through the other dataset. It returns at once,
    // because the delete moves the cursor the loop walks with. FAIL needs a function without a
    // result, which this lambda is.
    const auto removeFromOther = [&](const std::string& title) {
        for (other.First(); !other.Eof(); other.Next())
            if (other.FieldByName("Title")->AsString() == title) {
                other.Delete();
                return;
            }
        FAIL() << title;
    };
    // Each write changes the table between two finds. A delete also moves the last record, "Last",
    // into the freed slot, so a remembered slot of a match could suddenly hold a record that does
    // not match.
    const struct {
        const char* name;
        std::function<void()> write;
        std::vector<std::string> found; // after the first find
    } cases[] = {
        {"a later match deleted", [&] { removeFromOther("Ab 2"); }, {"Ab 3"}},
        {"a match added", [&] { Add(other, "Ab 4", 2001); }, {"Ab 2", "Ab 3", "Ab 4"}},
        {"a record before deleted", [&] { removeFromOther("Blue"); }, {"Ab 2", "Ab 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ds.SetFilter("Title = 'Ab*'");
        ASSERT_TRUE(ds.FindFirst());
        EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Ab 1");
        // The write comes after FindFirst and before the first FindNext, when a list of matches
        // from before it would be out of date.
        c.write();
        std::vector<std::string> found;
        while (ds.FindNext())
            found.push_back(ds.FieldByName("Title")->AsString());
        EXPECT_EQ(found, c.found);
        // Put the table back as it was for the next case.
        ds.SetFilter("");
        // The other dataset has no filter, so this removes all records, whatever the case added.
        // The same six are then added again in the same order.
        while (other.RecordCount() > 0) {
            other.First();
            other.Delete();
        }
        for (const auto& [title, year] : std::vector<std::pair<std::string, int32_t>>{
                 {"Ab 1", 1969}, {"Ab 2", 1975}, {"Blue", 1957}, {"Ab 3", 1992}, {"Kind", 1959}, {"Last", 1960}})
            Add(other, title, year);
    }
}

// The index can be chosen by its fields instead of its name. The two settings replace each other:
// naming an index clears the field names.
TEST_F(EasyDatasets, IndexFieldNamesChooseTheIndex) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.SetIndexFieldNames("Year");
    ds.Open();
    for (int32_t y : {1970, 1950, 1960})
        Add(ds, "t" + std::to_string(y), y);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1950", "t1960", "t1970"}));
    EXPECT_EQ(ds.GetIndexField(0)->FieldName(), "Year");
    // "byYear" has one field, so only index 0 is valid and 1 raises an error.
    EXPECT_EQ(ErrorOf([&] { ds.GetIndexField(1); }), "Error in TEasyDataSet.GetIndexField - invalid index, index = 1.");
    // No index exists on Serial. The call raises and the dataset falls back to the record-id index
    // instead of staying on "byYear".
    EXPECT_EQ(ErrorOf([&] { ds.SetIndexFieldNames("Serial"); }), "Index for fields \"Serial\" does not exist.");
    EXPECT_EQ(ds.CurrentIndex(), 0) << "left on the record-id index";
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1970", "t1950", "t1960"}));
    ds.SetIndexName("byYear");
    EXPECT_EQ(ds.IndexFieldNames(), "");
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// A record list handed in from outside replaces the dataset's own view. Own writes are patched
// into it, while a change by another writer discards it.
TEST_F(EasyDatasets, AnAssignedViewIsPatchedAsARestrictedOne) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    for (int32_t y : {1950, 1960, 1970, 1980})
        Add(ds, "t" + std::to_string(y), y);
    // This is a copy of the view's record numbers in year order, taken because the next call
    // replaces the list in the view.
    const std::vector<int32_t> all = ds.View()->Records();
    // Entries 1 and 3, counted from 0, are t1960 and t1980, so the assigned view skips every other
    // record.
    TDatasetAccess(ds).AssignVisibleRecordsList({all[1], all[3]});
    ds.First(); // a refresh would build the dataset's own view again
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1960", "t1980"}));
    // The new record joins the assigned list at its place by year, between 1960 and 1980, and
    // t1950 and t1970 stay out.
    Add(ds, "t1975", 1975);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1960", "t1975", "t1980"}));
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1975");
    TEasyDataset& other = Dataset();
    other.Open();
    // The own view is unrestricted and shows all six records: the first four, t1975 and t1990.
    Add(other, "t1990", 1990);
    EXPECT_EQ(ds.RecordCount(), 6) << "another writer's change brings the dataset's own view back";
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// The physical record of a visible position, as the table's record cache holds it.
std::vector<uint8_t> SlotAt(TEasyDataset& ds, int32_t position) {
    TEasyDataManager& t = *ds.DataManager();
    // The pin holds the slot while its bytes are copied. The returned vector is a copy of its own,
    // so it stays usable after the pin is released and after the cursor moves.
    TRecordSlotPin slot(t.recordSlots_, ds.View()->RecordAt(position));
    return std::vector<uint8_t>(slot.Image(), slot.Image() + t.layout.recInfoBufferSize);
}

// With both a filter text and a handler, a record is shown only if both accept it. IsRecordVisible
// takes a record image and a flag that says whether the handler is asked too.
TEST_F(EasyDatasets, OnFilterRecordHasTheLastWordWhenAsked) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    for (int32_t y : {1950, 1960, 1970})
        Add(ds, "t" + std::to_string(y), y);
    std::vector<std::string> seen;
    ds.OnFilterRecord = [&](TDataSet& set, bool& accept) {
        seen.push_back(set.FieldByName("Title")->AsString());
        accept = set.FieldByName("Year")->AsInteger() != 1970;
    };
    ds.SetFilter("Year > 1955");
    ds.SetFiltered(true);
    // The text lets 1960 and 1970 through, and the handler then refuses 1970.
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"t1960"}));
    // Without the handler both records are visible, which puts t1960 at position 0 and t1970 at
    // position 1 so that their images can be taken.
    ds.OnFilterRecord = nullptr;
    ds.First();
    const std::vector<uint8_t> r1960 = SlotAt(ds, 0), r1970 = SlotAt(ds, 1);
    ds.OnFilterRecord = [&](TDataSet& set, bool& accept) {
        seen.push_back(set.FieldByName("Title")->AsString());
        accept = set.FieldByName("Year")->AsInteger() != 1970;
    };
    seen.clear();
    EXPECT_TRUE(ds.IsRecordVisible(r1970.data(), false)) << "the handler is asked only on request";
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(ds.IsRecordVisible(r1970.data(), true));
    EXPECT_TRUE(ds.IsRecordVisible(r1960.data(), true));
    // The handler reads its fields through the dataset, so each image must stand in as the current
    // record while it runs. The order of the titles shows that each call saw its own record.
    EXPECT_EQ(seen, (std::vector<std::string>{"t1970", "t1960"})) << "the handler reads the record asked about";
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "t1960") << "the cursor's record is kept";
    ds.SetFiltered(false);
    seen.clear();
    EXPECT_TRUE(ds.IsRecordVisible(r1970.data(), true)) << "not Filtered: no handler";
    EXPECT_TRUE(seen.empty());
}

// A projection changes the fields a user of the dataset sees, their order and their names. The
// table's own field numbers stay valid beside the shown positions.
TEST_F(EasyDatasets, AProjectionShowsChosenFieldsUnderAliases) {
    CreateRecords();
    TEasyDataset& ds = Dataset("records", "byYear");
    ds.Open();
    Add(ds, "Blue Train", 1957, "BLP1577");
    Add(ds, "Kind of Blue", 1959, "CL1355");
    // The record id is asked for by the name of the table's sequence, which is read from the
    // header.
    const std::string sequence = ds.DataManager()->tableHeader.sequenceName.str();
    // An empty alias keeps the field's own name, as for Year. "Name" is given twice, and the
    // second one becomes "Name_1". The last argument false applies the projection at once.
    ds.SetProjection({"Year", "Title", sequence, "Catalogue"}, {"", "Name", "RecordId", "Name"}, false);
    ASSERT_TRUE(ds.Active());
    std::vector<std::string> names;
    for (int32_t i = 0; i < ds.FieldCount(); ++i)
        names.push_back(ds.Fields()[i]->FieldName());
    EXPECT_EQ(names, (std::vector<std::string>{"Year", "Name", "RecordId", "Name_1"}));
    EXPECT_EQ(ds.FindField("Title"), nullptr);
    ds.First();
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Blue Train");
    EXPECT_EQ(ds.FieldByName("Name_1")->AsString(), "BLP1577");
    EXPECT_EQ(ds.FieldByName("RecordId")->AsInteger(), 1);
    TETblDataValue value;
    // The position counts the shown fields, so 0 is Year here, although Year is field 1 of the
    // table. Position 2 is the record id.
    TDatasetAccess(ds).GetFieldValueWithProjection(value, 0, true);
    EXPECT_EQ(GetIntegerValue(value), 1957) << "by the position of the shown field";
    TDatasetAccess(ds).GetFieldValueWithProjection(value, 2, true);
    EXPECT_EQ(value.DataType(), ftAutoInc);
    ds.Edit();
    TETblDataValue title;
    // The size 6 is five letters and the closing zero, which belongs to a typed string value.
    std::memcpy(title.Allocate(ftString, 6), "Giant", 6);
    TDatasetAccess(ds).SetFieldValue(title, 0); // table field 0 is shown as "Name"
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Giant");
    EXPECT_EQ(ds.GetIndexField(0)->FieldName(), "Year");
    ds.Close();
    ds.Open();
    EXPECT_EQ(ds.FieldCount(), 4);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "Giant") << "closing ends the projection";
    // An unknown field name raises an error, and the dataset is left without a projection.
    EXPECT_NE(ErrorOf([&] { ds.SetProjection({"Year", "Nope"}, {}, false); })
                  .find("Field not found. Table name = 'records', Field name = 'Nope'"),
              std::string::npos);
    EXPECT_FALSE(ds.Projection());
    // With the last argument true the fields are only remembered. The call without arguments below
    // applies them and leaves one field.
    ds.SetProjection({"Catalogue"}, {}, true);
    EXPECT_FALSE(ds.Projection()) << "only stored";
    ds.SetProjection();
    EXPECT_EQ(ds.FieldCount(), 1);
}

TEST_F(EasyDatasets, TemporaryTablesExistenceAndEncryption) {
    CreateRecords();
    EXPECT_TRUE(Dataset().Exists());
    EXPECT_FALSE(Dataset().IsTableEncrypted());
    EXPECT_FALSE(Dataset("nothing").Exists());
    // The last argument makes this the encrypted table; "records" above was created without it.
    CreateTable("secret", {{"Title", ftString, 20, false}}, {}, false, true);
    EXPECT_TRUE(Dataset("secret").IsTableEncrypted()) << "asked of the closed table's files";
    TEasyDataset& temp = Dataset("");
    // The dataset starts without a table name and with its own field definitions.
    // CreateTemporaryTable gives it a generated name and makes it an in-memory table.
    temp.FieldDefs().Add("Title", ftString, 10, false);
    temp.FieldDefs().Add("n", ftInteger, 0, false);
    temp.CreateTemporaryTable(100);
    const std::string name = temp.TableName();
    EXPECT_EQ(name.rfind("@TABLE", 0), 0u) << name;
    EXPECT_TRUE(temp.InMemory());
    EXPECT_TRUE(temp.Exists());
    temp.Open();
    temp.Append();
    temp.FieldByName("Title")->SetAsString("x");
    temp.Post();
    EXPECT_EQ(temp.RecordCount(), 1);
    // The table is still open here. Deleting it closes the dataset first, and afterwards it no
    // longer exists.
    temp.DeleteTemporaryTable();
    EXPECT_FALSE(temp.Active());
    EXPECT_FALSE(temp.Exists());
}

// Setting one of the two modes switches the other off, so the last one set wins.
TEST_F(EasyDatasets, InMemoryAndTemporaryExcludeEachOther) {
    CreateRecords();
    TEasyDataset& ds = Dataset();
    ds.SetInMemory(true);
    ds.SetTemporary(true);
    EXPECT_FALSE(ds.InMemory());
    ds.SetInMemory(true);
    EXPECT_FALSE(ds.Temporary());
    // "records" is a table on disk, so the in-memory mode is switched off again before it is
    // opened.
    ds.SetInMemory(false);
    ds.Open();
    EXPECT_EQ(ErrorOf([&] { ds.InternalSaveTable(); }),
              "TEasyDataset.InternalSaveTable - table is not in in-memory mode.");
    ds.Close();
    EXPECT_EQ(ErrorOf([&] { ds.InternalSaveTable(); }), "TEasyDataset.InternalSaveTable - table is not opened.");
    ds.Open();
    // The two refusals differ in who has the table open: the dataset itself gives the first text,
    // another dataset the busy text. The table survives both.
    EXPECT_EQ(ErrorOf([&] { ds.InternalDeleteTable(); }), "Error in TEasyDataset.InternalDeleteTable - table is opened.");
    EXPECT_EQ(ErrorOf([&] { Dataset().InternalDeleteTable(); }),
              "TEasyDataSet.InternalDeleteTable - Table is busy, table records");
    EXPECT_TRUE(Dataset().Exists());
}

// The setting defers the upkeep of indexes during quick writes. The uniqueness check must then
// work without a sorted index and still find a duplicate.
TEST_F(EasyDatasets, AStaleUniqueIndexIsNotBuiltForEveryPost) {
    CreateTable("records", {{"Title", ftString, 20, false}, {"Catalogue", ftString, 8, false}},
                {{"byTitle", "Title", 0, "", ""}, {"byCatalogue", "Catalogue", ixUnique, "", ""}});
    TEasyDataset& ds = Dataset("records", "byTitle");
    ds.Open();
    TIndexList& indexes = ds.DataManager()->indexList;
    indexes.ThresholdDelay = 1 << 30; // every write after the first comes too soon
    indexes.ThresholdDelayMaxCount = 0;
    const auto add = [&](const std::string& title, const std::string& catalogue) {
        ds.Append();
        ds.FieldByName("Title")->SetAsString(title);
        ds.FieldByName("Catalogue")->SetAsString(catalogue);
        ds.Post();
    };
    add("a", "A1");
    add("b", "B1");
    add("c", "C1");
    // Index 0 is the record-id index and 1 is "byTitle", so 2 is the unique "byCatalogue".
    ASSERT_FALSE(indexes.indexUpdated[2]) << "the writes left the unique index stale";
    int builds = 0;
    ds.DataManager()->SilentMode = false; // index builds report to the dataset
    // Only the start of a build is counted, so several progress calls of one build do not add up.
    ds.OnBuildIndexesProgress = [&](TEasyDataset&, double, bool start, bool) { builds += start ? 1 : 0; };
    add("d", "D1");
    // "B1" was stored after the index was last brought up to date, so finding it proves that the
    // check does not rely on the stale index alone.
    EXPECT_NE(ErrorOf([&] { add("e", "B1"); }).find("key violation"), std::string::npos);
    EXPECT_EQ(builds, 0) << "the posts checked the key without sorting the index";
    ds.OnBuildIndexesProgress = nullptr;
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 4);
    ds.Last();
    ds.Edit();
    // The same key is written back to its own record. The check without an index has to leave out
    // the record being edited, or this post would fail.
    ds.FieldByName("Catalogue")->SetAsString("D1"); // its own key again
    ds.Post();
}

TEST_F(EasyDatasets, AWideStringCutKeepsSurrogatePairsWhole) {
    CreateTable("w", {{"Name", ftWideString, 8, false}}, {}); // four UTF-16 units
    TEasyDataset& ds = Dataset("w");
    ds.Open();
    // This character lies outside the 16-bit range and takes two UTF-16 units, so it needs two of
    // the four places in the field.
    const char16_t smile[] = u"\U0001F600";
    const struct {
        std::u16string written, stored;
    } cases[] = {
        {u"abcd", u"abcd"},
        {u"ab" + std::u16string(smile), u"ab" + std::u16string(smile)}, // the pair fits
        {u"abc" + std::u16string(smile), u"abc"},                       // only its first half would
        {u"abcde", u"abcd"},
    };
    for (const auto& c : cases) {
        ds.Append();
        TETblDataValue value;
        // Two bytes for each unit and for the closing zero: "abcd" gives 10 bytes.
        const int32_t size = int32_t(2 * (c.written.size() + 1));
        std::memcpy(value.Allocate(ftWideString, size), c.written.c_str(), size_t(size));
        TDatasetAccess(ds).SetFieldValue(value, 0);
        ds.Post();
        TETblDataValue read;
        TDatasetAccess(ds).GetFieldValue(read, 0, true);
        // The text is built up to the first zero unit, so what is compared is the text itself and
        // not the size of the field.
        std::u16string stored(reinterpret_cast<const char16_t*>(read.pData()));
        EXPECT_EQ(stored, c.stored) << "written " << c.written.size() << " units";
    }
}

} // namespace
} // namespace zam

namespace zam {
namespace {

TEST_F(EasyDatasetBlobs, AFailedEditWritePutsTheStoredBlobValuesBack) {
    CreateTable("notes", {{"Title", ftString, 20, false}, {"Note", ftMemo, 0, false}, {"Cover", ftBlob, 0, false}},
                {{"byTitle", "Title", 0, "", ""}});
    {
        TEasyDataset& ds = Dataset("notes");
        ds.Open();
        ds.Append();
        ds.FieldByName("Title")->SetAsString("a");
        ds.FieldByName("Note")->SetAsString("stored note");
        ds.FieldByName("Cover")->SetAsString("stored cover");
        ds.Post();
        AddNote(ds, "b", "");
        ds.Close();
    }
    TFailingCondition condition; // fails for the edited record after its BLOB values were written
    TEasyDataset& ds = Dataset("notes");
    TDatasetAccess(ds).SetSQLFilter(&condition);
    ds.Open();
    ds.First();
    ds.Edit();
    // The edit replaces one stored value and removes the other, so undoing it has to cover both
    // kinds of change.
    ds.FieldByName("Note")->SetAsString("new note");
    ds.FieldByName("Cover")->Clear();
    ds.FieldByName("Title")->SetAsString("fails");
    EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "no answer");
    // The failed post leaves the dataset in edit state. Cancel ends the edit before the table is
    // closed and read again.
    EXPECT_EQ(ds.State(), dsEdit);
    ds.Cancel();
    ds.Close();
    // The values are read back without the condition, from a fresh open, so the result comes from
    // the file and not from what the edit left in memory.
    TDatasetAccess(ds).SetSQLFilter(nullptr);
    ds.Open();
    EXPECT_EQ(Notes(ds), (std::vector<std::string>{"a:stored note", "b:<null>"}));
    ds.First();
    EXPECT_EQ(ds.FieldByName("Cover")->AsString(), "stored cover");
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// The typed read of a memo finds the value by the current record's physical slot. Another
// writer's delete moves the table's last record into the freed slot, so the slot under the
// cursor can hold another record by the time the value is read.
TEST_F(EasyDatasetBlobs, TypedMemoReadsFollowTheCurrentRecordThroughAnotherWritersDeletes) {
    // Each case names the record the other writer deletes and what the typed read of the current
    // record "c" must then give, a text or an error.
    struct Case {
        const char* deleted; // by the other writer, "" for none
        const char* expected;
    };
    const Case cases[] = {
        {"", "note c"},
        {"a", "note c"},      // "d" moves into slot 0; "c" keeps its slot
        {"b", "note c"},      // "d" moves into slot 1; "c" keeps its slot
        {"d", "note c"},      // the last slot goes; nothing moves
        // "d" moves into the current record's own slot: the value is not taken for "c"'s
        {"c", "Error in TEasyDataManager.aaReadBLOBValue - invalid record number -1, blob record count = 3."},
    };
    CreateNotes();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("deleted: ") + c.deleted);
        TEasyDataset& ds = Dataset("notes");
        ds.Open();
        ds.First();
        // The table is emptied first, since the records of the case before are still in it and the
        // slots must be filled anew.
        while (!ds.IsEmpty() && !ds.Eof())
            ds.Delete();
        for (const char* title : {"a", "b", "c", "d"})
            AddNote(ds, title, std::string("note ") + title);
        ds.First();
        // Two steps from "a" put the cursor on "c", in slot 2 of four.
        ds.MoveBy(2);
        TEasyDataset& other = Dataset("notes");
        other.Open();
        if (*c.deleted) {
            other.First();
            // The loop has no end test of its own: it relies on the title being one of the four
            // just added.
            while (other.FieldByName("Title")->AsString() != c.deleted)
                other.Next();
            other.Delete();
        }
        std::string read;
        // Either the text or the error is filled in, and the comparison takes whichever applies.
        // For the deleted "c" the error is right, as "note d" would be another record's value.
        const std::string error = ErrorOf([&] {
            TETblDataValue value;
            TDatasetAccess(ds).GetFieldValue(value, 1, true);
            read = GetTextView(value);
        });
        EXPECT_EQ(error.empty() ? read : error, c.expected);
        other.Close();
        ds.Close();
    }
}

} // namespace
} // namespace zam

namespace zam {
namespace {

// A memo given as a typed value (as the SQL engine writes one) goes to the table as bytes,
// without a stream: NULL, empty, short and of several blocks, inserted and set over a
// stored value, it is stored exactly as the bytes written through a field's stream are,
// in the same blocks.
TEST_F(EasyDatasetBlobs, TypedMemoValuesAreStoredAsAFieldsStreamStoresThem) {
    // The letters repeat every 26 characters, so a block that is lost, shifted or stored twice
    // changes the text, which a run of equal letters would not show.
    std::string blocks(3000, ' ');
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = char('a' + i % 26);
    const std::optional<std::string> inserted[] = {std::nullopt, "", "short", blocks};
    // Over each inserted one; an empty value frees the stored one (a NULL set as a typed
    // value only flags it, as it always did, and is no byte write).
    const std::optional<std::string> edited[] = {blocks, "short", "", "x"};
    for (const char* name : {"streamed", "typed"})
        CreateTable(name, {{"Title", ftString, 20, false}, {"Note", ftMemo, 0, false}}, {});
    TEasyDataset& streamed = Dataset("streamed");
    TEasyDataset& typed = Dataset("typed");
    streamed.Open();
    typed.Open();
    // Writes the memo the way a field does: NULL through Clear, anything else through a stream
    // that is destroyed when the lambda returns, before the caller posts.
    const auto setStreamed = [&](const std::optional<std::string>& text) {
        TField& note = *streamed.FieldByName("Note");
        if (!text) {
            note.Clear();
            return;
        }
        std::unique_ptr<TStream> stream = streamed.CreateBlobStream(&note, bmWrite);
        stream->WriteBuffer(text->data(), int64_t(text->size()));
    };
    // Writes the same content as a typed value. No text becomes a NULL of the given type, while an
    // empty text is a value of size 0, which is a different case here.
    const auto setTyped = [&](int32_t fieldNo, const std::optional<std::string>& text, TFieldType type) {
        TETblDataValue value;
        if (text)
            std::memcpy(value.Allocate(type, int32_t(text->size())), text->data(), text->size());
        else
            value.SetNull(type);
        TDatasetAccess(typed).SetFieldValue(value, fieldNo);
    };
    // Both tables get the same records in the same order, one posted and one inserted directly.
    // Only then can their files be compared byte by byte below.
    for (size_t i = 0; i < std::size(inserted); ++i) {
        const std::string title = "t" + std::to_string(i);
        streamed.Append();
        streamed.FieldByName("Title")->SetAsString(title);
        setStreamed(inserted[i]);
        streamed.Post();
        TDatasetAccess(typed).DirectInsert();
        // The zero is added to the title because a typed string carries its closing zero in its
        // size. The memo is passed with its bytes alone.
        setTyped(0, title + '\0', ftString);
        setTyped(1, inserted[i], ftMemo);
        TDatasetAccess(typed).DirectPost();
    }
    for (TEasyDataset* ds : {&streamed, &typed}) {
        ds->Close(); // direct writes leave the view to be read afresh; both go the same way
        ds->Open();
        ds->First();
        // The n-th edit goes over the n-th inserted value: NULL becomes 3000 letters, empty
        // becomes "short", "short" becomes empty and the 3000 letters become "x". The two lists
        // must have the same length.
        for (const std::optional<std::string>& text : edited) {
            ds->Edit();
            if (ds == &typed)
                setTyped(1, text, ftMemo);
            else
                setStreamed(text);
            ds->Post();
            ds->Next();
        }
    }
    EXPECT_EQ(Notes(typed), Notes(streamed));
    // The record "t2" reads as NULL because an empty value set over a stored one leaves no value
    // behind.
    EXPECT_EQ(Notes(typed), (std::vector<std::string>{"t0:" + blocks, "t1:short", "t2:<null>", "t3:x"}));
    // Both datasets are closed before their files are read, so that writes still held back have
    // reached the disk.
    streamed.Close();
    typed.Close();
    // Equal texts could still lie in different blocks. Comparing the files themselves also covers
    // the number, order and content of the blocks.
    for (const char* ext : {".bif", ".bdf"}) // the record files differ in their sequence's name
        EXPECT_EQ(test::ReadWholeFile(dir / ("typed" + std::string(ext))),
                  test::ReadWholeFile(dir / ("streamed" + std::string(ext))))
            << ext;
}

} // namespace
} // namespace zam
