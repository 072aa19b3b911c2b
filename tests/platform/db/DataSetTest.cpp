// The dataset base over a small in-memory dataset: the order of hooks and events of
// each operation, the record buffers, editing, bookmarks, calculated fields, filters,
// locate and look-up, and failures half-way.
#include "platform/db/DataSet.h"

#include "platform/db/DataLinks.h"
#include "platform/db/FieldClasses.h"
#include "tests/support/MemoryDataSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zam;
using zam::test::TMemoryDataSet;
using TLog = TMemoryDataSet::TLog;

namespace {

// The order of the columns is the order of the values in every AddRow call on this layout. ID is
// numbered by the store, so rows pass Null for it.
std::vector<TMemoryDataSet::TColumn> Fruit() {
    return {{"ID", ftAutoInc}, {"NAME", ftString, 20}, {"QTY", ftInteger}};
}

// Three fruits, opened, log cleared.
class DataSetTest : public ::testing::Test {
protected:
    // Rows go in before Open, so the cursor starts on "apple". They take the ids 1 to 3, which is
    // why the next record added in a test gets id 4.
    void SetUp() override {
        ds.AddRow({TVariant::Null(), "apple", 3});
        ds.AddRow({TVariant::Null(), "banana", 5});
        ds.AddRow({TVariant::Null(), "cherry", 7});
        ds.Open();
        ds.ClearLog();
    }
    // Reads through the field, so it shows the current record buffer, edits included. StoredText
    // reads the store instead, and tests compare the two to tell a pending change from a posted
    // one.
    std::string Name() { return ds.FieldByName("NAME")->AsString(); }
    // The names from the current record to the end.
    std::vector<std::string> Walk() {
        // Starts where the cursor is and does not rewind. It ends on the last record with Eof set,
        // so a second walk needs First() or another move to the start before it.
        std::vector<std::string> names;
        for (; !ds.Eof(); ds.Next())
            names.push_back(Name());
        return names;
    }
    // GoogleTest builds a new fixture object for each test, so rows, log and FailIn never carry
    // over from one test to the next.
    TMemoryDataSet ds{Fruit()};
};

using V = std::vector<std::string>;

} // namespace

TEST(DataSetOpen, OpenAndCloseRunTheHooksInOrder) {
    TMemoryDataSet ds(Fruit());
    ds.AddRow({TVariant::Null(), "apple", 3});
    ds.Open();
    // One record is fetched for the one buffer, and AfterScroll follows AfterOpen because there is
    // a record to stand on.
    EXPECT_EQ(ds.Log, (TLog{"BeforeOpen", "AttachAndOpenCursor", "InternalOpen", "InternalInitFieldDefs",
                            "AllocRecordBuffer", "AllocRecordBuffer", // one buffer and the spare one
                            "GetRecord:next", "AfterOpen", "AfterScroll"}));
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldCount(), 3); // made from the definitions
    EXPECT_TRUE(ds.DefaultFields());
    // A dataset with a single record is not at Eof on opening: Eof comes only once a move finds
    // nothing further, or with Last.
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());

    ds.ClearLog();
    ds.Close();
    // The order is the rule here: the cursor is detached first, then both buffers are released,
    // and the table goes last, before AfterClose.
    EXPECT_EQ(ds.Log, (TLog{"BeforeClose", "CloseCursorAndDetach", "ReleaseRecordBuffer", "ReleaseRecordBuffer",
                            "ReleaseTable", "AfterClose"}));
    EXPECT_EQ(ds.State(), dsInactive);
    EXPECT_EQ(ds.FieldCount(), 0); // the fields made at open go
    // Moving, resyncing and refreshing need an open dataset and throw, while asking for the
    // bookmark is allowed and gives an empty one.
    EXPECT_THROW(ds.Next(), EDatabaseError);
    EXPECT_THROW(ds.Resync({}), EDatabaseError);
    EXPECT_THROW(ds.Refresh(), EDatabaseError);
    EXPECT_TRUE(ds.Bookmark().empty());
}

TEST(DataSetOpen, AnEmptyDatasetOpensAtBothEnds) {
    TMemoryDataSet ds(Fruit());
    ds.Open();
    // When the forward read finds nothing, a backward read is tried before the dataset counts as
    // empty, hence the two GetRecord entries.
    EXPECT_EQ(ds.Log, (TLog{"BeforeOpen", "AttachAndOpenCursor", "InternalOpen", "InternalInitFieldDefs",
                            "AllocRecordBuffer", "AllocRecordBuffer", "GetRecord:next", "GetRecord:prior",
                            "AfterOpen"})); // no record, no scroll
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    // The fields exist without a record and read as null, but Delete has nothing to work on and
    // throws instead of doing nothing.
    EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
    EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(DataSetOpen, AFailureHalfWayLeavesTheDatasetClosed) {
    // Two points of failure: while the cursor is being opened, and in the hook after that. Both
    // have to end in the same closed state.
    for (const char* where : {"AttachAndOpenCursor", "AfterOpenCursor"}) {
        TMemoryDataSet ds(Fruit());
        ds.AddRow({TVariant::Null(), "apple", 3});
        // FailIn names the hook that throws, and it stays in force until it is cleared, so every
        // later run of that hook fails too.
        ds.FailIn = where;
        EXPECT_THROW(ds.Open(), EDatabaseError) << where;
        EXPECT_EQ(ds.State(), dsInactive);
        EXPECT_EQ(ds.Log.back(), "ReleaseTable"); // the cursor is closed whatever was open
        EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "AfterOpen"), 0);
        // The counts are compared with each other, not with a fixed number, because how many
        // buffers exist depends on how far the open got. Each one allocated must have been
        // released.
        EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "AllocRecordBuffer"),
                  std::count(ds.Log.begin(), ds.Log.end(), "ReleaseRecordBuffer"));
        ds.FailIn.clear();
        ds.Open(); // and it opens again
        EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "apple");
    }
}

TEST(DataSetOpen, AnOpenWhileLoadingWaitsForTheEndOfLoading) {
    TMemoryDataSet ds(Fruit());
    ds.AddRow({TVariant::Null(), "apple", 3});
    // Between BeginLoading and EndLoading an Open is only remembered. EndLoading carries it out,
    // so Active stays false until then.
    ds.BeginLoading();
    ds.Open();
    EXPECT_FALSE(ds.Active());
    ds.EndLoading();
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "apple");

    // Because the real open runs inside EndLoading, its error comes out there and not from the
    // earlier Open call.
    TMemoryDataSet failing(Fruit());
    failing.FailIn = "AttachAndOpenCursor";
    failing.BeginLoading();
    failing.Open();
    EXPECT_THROW(failing.EndLoading(), EDatabaseError); // passed on by default
    EXPECT_FALSE(failing.Active());
}

TEST_F(DataSetTest, NavigationAndItsEnds) {
    // Two moves reach "cherry"; the third finds nothing and sets Eof without leaving that record,
    // which ends the loop.
    EXPECT_EQ(Walk(), (V{"apple", "banana", "cherry"}));
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(Name(), "cherry"); // Eof stays on the last record
    ds.Next();
    EXPECT_EQ(Name(), "cherry");
    ds.First();
    EXPECT_TRUE(ds.Bof());
    // MoveBy returns the distance really covered: from the first of three records, 5 is asked and
    // 2 are possible. Running into the end also sets Eof.
    EXPECT_EQ(ds.MoveBy(5), 2);
    EXPECT_TRUE(ds.Eof());
    // Last sets Eof at once, whereas reaching the last record with Next does not. Walk relies on
    // that difference, or it would drop the last name.
    ds.Last();
    EXPECT_EQ(Name(), "cherry");
    EXPECT_TRUE(ds.Eof());
    ds.Prior();
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(Name(), "banana");
    // From "banana", the second record, only one step back is possible, so the result is -1.
    EXPECT_EQ(ds.MoveBy(-5), -1);
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecordCount(), 3);
    // RecNo counts from 1, while the row numbers given to StoredText count from 0.
    EXPECT_EQ(ds.RecNo(), 1);
}

TEST_F(DataSetTest, EditAndPostRunTheHooksInOrderAndStoreTheRecord) {
    ds.Next();
    ds.ClearLog();
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    ds.FieldByName("QTY")->SetAsInteger(50);
    EXPECT_TRUE(ds.Modified());
    ds.Post();
    // After InternalPost the record is read again from the store, so the fields then show what was
    // stored and not what was typed.
    EXPECT_EQ(ds.Log, (TLog{"BeforeEdit", "AfterEdit", "BeforePost", "InternalPost", "GetRecord:current",
                            "AfterPost"}));
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_FALSE(ds.Modified());
    // Row 1 is "banana", the second record, where the edit began.
    EXPECT_EQ(ds.StoredText(1, "QTY"), "50");
    EXPECT_EQ(ds.FieldByName("QTY")->AsInteger(), 50);
    EXPECT_EQ(Name(), "banana");
}

TEST_F(DataSetTest, InsertPostRefetchesTheStoredRecord) {
    ds.Next();
    ds.ClearLog();
    ds.Insert();
    // BeginInsertRecord runs after the buffer is initialised and before the new-record event, so
    // the handler finds a blank record ready to be filled.
    EXPECT_EQ(ds.Log, (TLog{"BeforeInsert", "InitRecordBuffer", "BeginInsertRecord", "DoOnNewRecord",
                            "AfterInsert"}));
    EXPECT_EQ(ds.State(), dsInsert);
    // No id is taken by Insert itself, so an insert that is cancelled has not been numbered.
    EXPECT_TRUE(ds.FieldByName("ID")->IsNull());
    ds.FieldByName("NAME")->SetAsString("apricot");
    ds.ClearLog();
    ds.Post();
    EXPECT_EQ(ds.Log, (TLog{"BeforePost", "InternalPost", "GetRecord:current", "AfterPost"}));
    // The id is handed out by the store on post: the buffer shows it only when re-read.
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(Name(), "apricot");
    // The insert began on "banana", row 1, so "apricot" takes that row and "banana" moves down to
    // row 2.
    EXPECT_EQ(ds.StoredText(1, "NAME"), "apricot"); // before the record it was inserted at
    EXPECT_EQ(ds.RecNo(), 2);
    ds.First();
    EXPECT_EQ(Walk(), (V{"apple", "apricot", "banana", "cherry"}));
}

TEST_F(DataSetTest, AppendGoesToTheEndAndNewRecordEventsFill) {
    ds.OnNewRecord = [](TDataSet& d) { d.FieldByName("QTY")->SetAsInteger(1); };
    ds.Append();
    EXPECT_EQ(ds.FieldByName("QTY")->AsInteger(), 1);
    // The flag matters beyond this test: moving away from an unmodified new record drops it, so
    // defaults alone must not cause a post.
    EXPECT_FALSE(ds.Modified()); // values of the new-record event are no change of the user's
    ds.FieldByName("NAME")->SetAsString("date");
    ds.Post();
    EXPECT_EQ(ds.StoredText(3, "NAME"), "date");
    EXPECT_EQ(ds.StoredText(3, "QTY"), "1");
    EXPECT_EQ(Name(), "date");

    // The empty TVariant in the first place leaves the ID to the store.
    ds.AppendRecord({TVariant(), "elder", 9});
    // After AppendRecord the cursor is on "elder". InsertRecord adds before the current record, so
    // "fig" lands between "date" and "elder".
    ds.InsertRecord({TVariant(), "fig", 2});
    ds.First();
    EXPECT_EQ(Walk(), (V{"apple", "banana", "cherry", "date", "fig", "elder"}));
}

TEST_F(DataSetTest, InsertAndAppendRecordAddTheRecordInOneStep) {
    ds.Next();
    ds.ClearLog();
    TDataSource source;
    std::vector<std::string> heard;
    source.OnStateChange = [&](TDataSource& s) { heard.push_back("state " + std::to_string(int(s.State()))); };
    source.OnDataChange = [&](TDataSource&, TField* f) { heard.push_back("data " + (f ? f->FieldName() : "-")); };
    source.SetDataSet(&ds);
    // Drops whatever attaching the source reported, so that only the events of the insert are
    // counted.
    heard.clear();

    ds.InsertRecord({TVariant(), "blueberry", 4});
    // Compared with Insert followed by Post, InternalAddRecord takes the place of both
    // BeginInsertRecord and InternalPost, while the before and after events stay the same.
    EXPECT_EQ(ds.Log, (TLog{"BeforeInsert", "InitRecordBuffer", "DoOnNewRecord", "AfterInsert", "BeforePost",
                            "InternalAddRecord", "GetRecord:current", "AfterPost"}))
        << "no insert hook: the record goes in whole";
    // The dash stands for a null field, meaning that the whole record changed. A "state" entry
    // would show that the passing insert state had reached the controls.
    EXPECT_EQ(heard, (TLog{"data -"})) << "controls hear of it once";
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_FALSE(ds.Modified());
    EXPECT_EQ(Name(), "blueberry") << "on the record added";
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4) << "re-read after the add";
    EXPECT_EQ(ds.StoredText(1, "NAME"), "blueberry") << "before the current record";

    // Appending ignores the current position: the cursor is on "blueberry", yet "date" goes behind
    // "cherry".
    ds.AppendRecord({TVariant(), "date", 9});
    EXPECT_EQ(Name(), "date");
    ds.First();
    EXPECT_EQ(Walk(), (V{"apple", "blueberry", "banana", "cherry", "date"}));
}

TEST_F(DataSetTest, AFailedAddLeavesTheRecordsAndTheCursor) {
    ds.Next();
    ds.FailIn = "InternalAddRecord";
    // Unlike a failed Post, which keeps the edit state and the typed values, a failed one-step add
    // goes back to browse on the old record, since there was no edit of the user's to save.
    EXPECT_THROW(ds.InsertRecord({TVariant(), "blueberry", 4}), EDatabaseError);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_FALSE(ds.Modified());
    EXPECT_EQ(Name(), "banana");
    EXPECT_EQ(ds.StoredCount(), 3);
    ds.First();
    EXPECT_EQ(Walk(), (V{"apple", "banana", "cherry"}));
}

TEST_F(DataSetTest, CancelDropsTheNewRecordAndTheChanges) {
    ds.Next();
    ds.ClearLog();
    ds.Insert();
    ds.FieldByName("NAME")->SetAsString("ghost");
    ds.ClearLog();
    ds.Cancel();
    // Giving up a new record changes the current record back to "banana", so the scroll events run
    // around the cancel. Cancelling an edit, further down, stays on the same record and has none.
    EXPECT_EQ(ds.Log, (TLog{"BeforeCancel", "BeforeScroll", "CancelRecord", "GetRecord:current", "AfterCancel",
                            "AfterScroll"}));
    EXPECT_EQ(Name(), "banana");
    EXPECT_EQ(ds.StoredCount(), 3);

    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("changed");
    ds.ClearLog();
    ds.Cancel();
    EXPECT_EQ(ds.Log, (TLog{"BeforeCancel", "CancelRecord", "GetRecord:current", "AfterCancel"}));
    EXPECT_EQ(Name(), "banana");
    EXPECT_EQ(ds.StoredText(1, "NAME"), "banana");
    // Cancel is allowed in browse state and changes nothing there.
    ds.Cancel(); // nothing to cancel
    EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetTest, DeleteLeavesTheCursorOnTheFollowingRecord) {
    ds.Next();
    ds.ClearLog();
    // The record after the deleted one moves into its place, so reading the current position again
    // gives it. With three fruits: deleting "banana" shows "cherry", deleting "cherry" shows
    // "apple", deleting "apple" leaves the dataset empty.
    ds.Delete();
    EXPECT_EQ(ds.Log, (TLog{"BeforeDelete", "BeforeScroll", "InternalDelete", "GetRecord:current", "AfterDelete",
                            "AfterScroll"}));
    EXPECT_EQ(Name(), "cherry");
    ds.Delete(); // the last one: the cursor goes to the new last
    EXPECT_EQ(Name(), "apple");
    ds.Delete();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof() && ds.Bof());
    EXPECT_EQ(ds.StoredCount(), 0);
}

// The record being inserted is not stored yet, so Delete removes nothing from the store and only
// leaves the insert state.
TEST_F(DataSetTest, DeleteWhileInsertingCancelsTheInsert) {
    ds.Insert();
    ds.Delete();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.StoredCount(), 3);
}

TEST(DataSetEdit, EditOnAnEmptyDatasetInserts) {
    TMemoryDataSet ds(Fruit());
    ds.Open();
    // There is no record to edit, so Edit turns into an insert. Callers must not assume dsEdit
    // after calling it.
    ds.Edit();
    EXPECT_EQ(ds.State(), dsInsert);
    ds.FieldByName("NAME")->SetAsString("first");
    ds.Post();
    EXPECT_EQ(ds.StoredCount(), 1);
    EXPECT_FALSE(ds.IsEmpty());
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "first");
}

TEST_F(DataSetTest, MovingAwayPostsChangesAndCancelsUntouchedEdits) {
    ds.Edit();
    ds.FieldByName("QTY")->SetAsInteger(30);
    // The post comes before the move, so the 30 reaches row 0, the record being left, and not the
    // one moved to.
    ds.Next(); // a change is posted first
    EXPECT_EQ(ds.StoredText(0, "QTY"), "30");
    EXPECT_EQ(Name(), "banana");

    ds.Edit();
    ds.ClearLog();
    // Modified decides between the two: it is false here, so the edit ends through Cancel and the
    // store is not written.
    ds.Next(); // nothing changed: cancelled
    EXPECT_EQ(ds.Log.front(), "BeforeCancel");
    EXPECT_EQ(Name(), "cherry");

    ds.Insert();
    ds.ClearLog();
    ds.First(); // a new record without change is dropped
    EXPECT_EQ(ds.StoredCount(), 3);
}

TEST_F(DataSetTest, AFailedPostKeepsTheEdit) {
    ds.Edit();
    ds.FieldByName("QTY")->SetAsInteger(99);
    ds.FailIn = "InternalPost";
    // State and buffer survive the error, so a later Post can store the 99 without the value being
    // entered again.
    EXPECT_THROW(ds.Post(), EDatabaseError);
    EXPECT_EQ(ds.State(), dsEdit);
    EXPECT_EQ(ds.FieldByName("QTY")->AsInteger(), 99);
    ds.FailIn.clear();
    ds.Post();
    EXPECT_EQ(ds.StoredText(0, "QTY"), "99");
}

TEST(DataSetEdit, RequiredFieldsAreCheckedOnPost) {
    // The fourth value of a column marks it as required. ID is null at this point too, but it is
    // not marked and is not complained about.
    TMemoryDataSet ds({{"ID", ftAutoInc}, {"NAME", ftString, 20, true}});
    ds.Open();
    ds.Append();
    try {
        ds.Post();
        FAIL() << "posted without a required value";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'NAME' must have a value");
    }
    // The check comes before anything is written, and the user stays in the insert with the chance
    // to fill in the field.
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_EQ(ds.StoredCount(), 0);
}

TEST_F(DataSetTest, AFieldHearsItsOwnChangesOnly) {
    std::vector<std::string> changes;
    // The handler reads the field itself, so the recorded text shows which value is visible at the
    // time of the event. Clear counts as a change and gives an empty text.
    ds.FieldByName("QTY")->OnChange = [&](TField& f) { changes.push_back(f.FieldName() + "=" + f.AsString()); };
    ds.Edit();
    ds.FieldByName("QTY")->SetAsInteger(4);
    ds.FieldByName("NAME")->SetAsString("quince");
    ds.FieldByName("QTY")->Clear();
    EXPECT_EQ(changes, (V{"QTY=4", "QTY="})); // after the value is stored
    // Cancel puts the old values back without calling OnChange, so the count stays at 2 although
    // QTY returns to 3.
    ds.Cancel();
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(DataSetTest, FieldWritesOutsideEditStatesAreRefused) {
    // Single fields and the whole-record calls follow the same rule: in browse state they throw,
    // and only after Edit do they reach the buffer.
    EXPECT_THROW(ds.FieldByName("QTY")->SetAsInteger(1), EDatabaseError);
    EXPECT_THROW(ds.SetFields({TVariant(), "x"}), EDatabaseError);
    EXPECT_THROW(ds.ClearFields(), EDatabaseError);
    ds.Edit();
    ds.ClearFields();
    EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
}

TEST_F(DataSetTest, Bookmarks) {
    ds.Next();
    const TBookmark banana = ds.Bookmark();
    // Asserted, not just expected, because the calls below pass the raw data pointer without a
    // length.
    ASSERT_EQ(banana.size(), 4u);
    ds.Last();
    const TBookmark cherry = ds.Bookmark();
    ds.ClearLog();
    ds.GotoBookmark(banana);
    EXPECT_EQ(Name(), "banana");
    EXPECT_EQ(ds.Log.front(), "BeforeScroll");
    EXPECT_EQ(ds.Log.back(), "AfterScroll");

    // BookmarkValid answers false for a null pointer instead of throwing, so it can be asked
    // before a move.
    EXPECT_TRUE(ds.BookmarkValid(banana.data()));
    EXPECT_FALSE(ds.BookmarkValid(nullptr));
    EXPECT_LT(ds.CompareBookmarks(banana.data(), cherry.data()), 0);
    EXPECT_GT(ds.CompareBookmarks(cherry.data(), banana.data()), 0);
    EXPECT_EQ(ds.CompareBookmarks(banana.data(), banana.data()), 0);
    EXPECT_GT(ds.CompareBookmarks(nullptr, banana.data()), 0); // none sorts last

    // The cursor is on "banana" again after GotoBookmark, so that record goes. Its bookmark
    // becomes invalid, while the one of "cherry" still finds its record although it moved from
    // third to second place.
    ds.Delete();
    EXPECT_FALSE(ds.BookmarkValid(banana.data()));
    EXPECT_THROW(ds.GotoBookmark(banana), EDatabaseError);
    ds.GotoBookmark(cherry);
    EXPECT_EQ(Name(), "cherry");

    ds.Insert();
    EXPECT_TRUE(ds.Bookmark().empty()); // a new record has none yet
}

TEST_F(DataSetTest, CalculatedFieldsFollowTheRecordAndItsEdits) {
    TMemoryDataSet calc(Fruit());
    calc.AddRow({TVariant::Null(), "apple", 3});
    calc.AddRow({TVariant::Null(), "banana", 5});
    // Once a dataset has a field of its own, no fields are made from the definitions. Each column
    // therefore needs its field created here, next to the calculated one.
    for (const auto& column : Fruit()) {
        TField* field = CreateFieldOfType(column.DataType, &calc, column.Size);
        field->SetFieldName(column.Name);
        field->SetDataSet(&calc);
    }
    TField* twice = CreateFieldOfType(ftInteger, &calc);
    twice->SetFieldName("TWICE");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&calc);
    int calculations = 0;
    // The dataset changes to dsCalcFields around the handler. That state lets it write TWICE even
    // while browsing, when field writes are otherwise refused.
    calc.OnCalcFields = [&](TDataSet& d) {
        ++calculations;
        EXPECT_EQ(d.State(), dsCalcFields);
        d.FieldByName("TWICE")->SetAsInteger(2 * d.FieldByName("QTY")->AsInteger());
    };
    calc.Open();
    EXPECT_FALSE(calc.DefaultFields());
    EXPECT_EQ(calc.CalcFieldsSize(), 5); // a flag and four bytes
    // A field without a column in the store has no field number. Its value lives in the
    // calculated-field area.
    EXPECT_EQ(twice->FieldNo(), -1);
    EXPECT_EQ(twice->AsInteger(), 6);
    calc.Next();
    EXPECT_EQ(twice->AsInteger(), 10);

    calc.Edit();
    calc.FieldByName("QTY")->SetAsInteger(8); // recalculated at once
    EXPECT_EQ(twice->AsInteger(), 16);
    // Without automatic calculation the change to 9 leaves the old 16 in place. Only the re-read
    // after Post runs the handler again and gives 18.
    calc.AutoCalcFields = false;
    calc.FieldByName("QTY")->SetAsInteger(9);
    EXPECT_EQ(twice->AsInteger(), 16);
    calc.Post(); // re-read: calculated again
    EXPECT_EQ(twice->AsInteger(), 18);
    EXPECT_EQ(calc.State(), dsBrowse);
    // A lower bound only: the number of runs depends on how often records are read, and the test
    // does not fix it.
    EXPECT_GT(calculations, 3);
    calc.Close();
    EXPECT_EQ(calc.FieldCount(), 4); // fields of their own stay
}

TEST_F(DataSetTest, AFieldOfAnotherTypeThanItsDefinitionRefusesTheOpen) {
    TMemoryDataSet other(Fruit());
    // QTY is defined as an integer but gets a string field. In the message "expecting" is the type
    // of the field and "actual" the type of the definition.
    TField* field = CreateFieldOfType(ftString, &other, 10);
    field->SetFieldName("QTY");
    field->SetDataSet(&other);
    try {
        other.Open();
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Type mismatch for field 'QTY', expecting: String actual: Integer");
    }
    EXPECT_FALSE(other.Active());
}

TEST_F(DataSetTest, FilteredRecordsAreSkipped) {
    // The handler sees each candidate record through the fields of the dataset and leaves its
    // verdict in accept. Of the quantities 3, 5 and 7, only the last two pass.
    ds.OnFilterRecord = [](TDataSet& d, bool& accept) {
        EXPECT_EQ(d.State(), dsFilter);
        accept = d.FieldByName("QTY")->AsInteger() > 4;
    };
    // "apple" is current but outside the view, so switching the filter on has to move the cursor.
    ds.SetFiltered(true);
    EXPECT_EQ(Name(), "banana"); // moved to the first of the view
    EXPECT_EQ(Walk(), (V{"banana", "cherry"}));
    EXPECT_EQ(ds.RecordCount(), 2);
    // Switching the filter off goes to the first record again: the walk that follows starts at
    // "apple" without a call of First.
    ds.SetFiltered(false);
    EXPECT_EQ(Walk(), (V{"apple", "banana", "cherry"}));
}

TEST_F(DataSetTest, LocateAndLookup) {
    // Differs from the second record only in its capital letter, so that exact and
    // case-insensitive searches can be told apart. The row goes straight into the store, hence the
    // Refresh.
    ds.AddRow({TVariant::Null(), "Banana", 8});
    ds.Refresh();
    ds.ClearLog();
    EXPECT_TRUE(ds.Locate("NAME", "Banana", {}));
    EXPECT_EQ(ds.FieldByName("QTY")->AsInteger(), 8);
    // The walk is silent; the scroll events come with the move to the record found.
    EXPECT_EQ(ds.Log.front(), "MoveBeforeFirst");
    EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "BeforeScroll"), 1);
    EXPECT_EQ(ds.Log.back(), "AfterScroll");

    struct Case {
        std::string fields;
        TVariant values;
        TLocateOptions options;
        int found; // QTY of the record found, 0 = none
    };
    // Where several records match, the first one in record order wins: "BANANA" without case finds
    // the 5 of "banana", not the 8 of "Banana". Several field names take an array of values in the
    // same order, and all of them must match.
    const Case cases[] = {
        {"NAME", "banana", {}, 5},
        {"NAME", "BANANA", {}, 0},
        {"NAME", "BANANA", {loCaseInsensitive}, 5},
        {"NAME", "ban", {}, 0},
        {"NAME", "ban", {loPartialKey}, 5},
        {"NAME", "BAN", {loPartialKey, loCaseInsensitive}, 5},
        {"NAME;QTY", VarArrayOf({"Banana", 8}), {}, 8},
        {"NAME;QTY", VarArrayOf({"banana", 8}), {}, 0},
        {"QTY", 7, {}, 7},
        {"QTY", TVariant::Null(), {}, 0},
    };
    // Each case starts on "apple" with QTY 3, the value expected after a miss.
    for (const Case& c : cases) {
        ds.First();
        const bool found = ds.Locate(c.fields, c.values, c.options);
        EXPECT_EQ(found, c.found != 0) << c.fields << " " << VarToStr(c.values);
        EXPECT_EQ(ds.FieldByName("QTY")->AsInteger(), c.found ? c.found : 3) << "a miss leaves the cursor";
    }
    // An unknown field name is an error, not a search without a result.
    EXPECT_THROW(ds.Locate("COLOUR", "red", {}), EDatabaseError);

    // Stands on "banana", which none of the look-ups below ask for, so a cursor moved by one of
    // them would show.
    ds.First();
    ds.Next();
    ds.ClearLog();
    // One result field gives its plain value, several give an array in the order asked for, and a
    // miss gives null.
    EXPECT_EQ(ds.Lookup("NAME", "cherry", "QTY"), TVariant(7));
    EXPECT_EQ(ds.Lookup("QTY", 8, "NAME;ID"), VarArrayOf({"Banana", 4}));
    EXPECT_TRUE(ds.Lookup("NAME", "kiwi", "QTY").IsNull());
    EXPECT_EQ(Name(), "banana"); // the cursor stays
    EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "BeforeScroll"), 0);
}

TEST_F(DataSetTest, RefreshAndResync) {
    ds.Next();
    // Rows keep the order in which they were added, so this one goes last in spite of its name.
    ds.AddRow({TVariant::Null(), "aaa-first", 1}); // behind the dataset's back
    ds.ClearLog();
    // The view is read anew but the position stays on "banana", so no scroll event appears in the
    // log.
    ds.Refresh();
    EXPECT_EQ(ds.Log, (TLog{"RefreshView", "GetRecord:current"}));
    EXPECT_EQ(Name(), "banana");
    ds.First();
    EXPECT_EQ(Walk(), (V{"apple", "banana", "cherry", "aaa-first"}));
}

namespace {

// An operation whose hook fails, on the second of three fruits.
struct TFailingOperation {
    // Name of the hook that is made to fail; it also forms the error text "failed in ..." that is
    // compared below.
    std::string Hook;
    // A pointer to the event member of TDataSet, so that one loop can set a different event for
    // each operation.
    TDataSet::TDataSetErrorEvent TDataSet::*Event;
    void (*Run)(TMemoryDataSet& DataSet);
    // The state the operation started from: a failed Post stays in dsEdit, a failed Edit or Delete
    // stays in dsBrowse.
    TDataSetState StateAfterFailure;
    // Tells whether the operation took effect. The tests expect false after fail and abort, and
    // true after a retry that succeeds.
    bool (*Done)(TMemoryDataSet& DataSet);
};

const TFailingOperation FailingOperations[] = {
    {"InternalEdit", &TDataSet::OnEditError, [](TMemoryDataSet& d) { d.Edit(); }, dsBrowse,
     [](TMemoryDataSet& d) { return d.State() == dsEdit; }},
    {"InternalPost", &TDataSet::OnPostError,
     [](TMemoryDataSet& d) {
         // Edit and the field write belong to the run because Post needs a changed record. The
         // hook that fails is reached only by the Post.
         d.Edit();
         d.FieldByName("QTY")->SetAsInteger(50);
         d.Post();
     },
     dsEdit, [](TMemoryDataSet& d) { return d.State() == dsBrowse && d.StoredText(1, "QTY") == "50"; }},
    {"InternalDelete", &TDataSet::OnDeleteError, [](TMemoryDataSet& d) { d.Delete(); }, dsBrowse,
     [](TMemoryDataSet& d) { return d.StoredCount() == 2 && d.FieldByName("NAME")->AsString() == "cherry"; }},
};

// The dataset of DataSetTest, on its second record, with the hook set to fail.
void OpenOnBanana(TMemoryDataSet& ds, const std::string& FailIn) {
    ds.AddRow({TVariant::Null(), "apple", 3});
    ds.AddRow({TVariant::Null(), "banana", 5});
    ds.AddRow({TVariant::Null(), "cherry", 7});
    ds.Open();
    ds.Next();
    // Set last, so that the failure can only strike the operation under test and not the opening
    // or the move.
    ds.FailIn = FailIn;
}

} // namespace

TEST(DataSetErrorEvents, FailRaisesTheErrorAgain) {
    for (const TFailingOperation& op : FailingOperations) {
        TMemoryDataSet ds(Fruit());
        OpenOnBanana(ds, op.Hook);
        std::vector<std::string> told;
        // The member access in op.Event binds tighter than the pointer-to-member operator, so this
        // assigns the event that the table entry names.
        ds.*op.Event = [&](TDataSet& d, EDatabaseError& e, TDataAction& action) {
            EXPECT_EQ(&d, &ds);
            EXPECT_EQ(action, daFail) << "the answer starts as fail";
            told.push_back(e.Message());
        };
        try {
            op.Run(ds);
            ADD_FAILURE() << op.Hook << " did not fail";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), "failed in " + op.Hook);
        }
        // Exactly one entry: the event is asked once for the failure, and the caller then gets an
        // error with the same text.
        EXPECT_EQ(told, (V{"failed in " + op.Hook})) << op.Hook;
        EXPECT_EQ(ds.State(), op.StateAfterFailure) << op.Hook;
        EXPECT_FALSE(op.Done(ds)) << op.Hook;
        EXPECT_EQ(ds.StoredCount(), 3) << op.Hook;
    }
}

TEST(DataSetErrorEvents, AbortEndsSilently) {
    for (const TFailingOperation& op : FailingOperations) {
        TMemoryDataSet ds(Fruit());
        OpenOnBanana(ds, op.Hook);
        int told = 0;
        ds.*op.Event = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
            ++told;
            action = daAbort;
        };
        bool aborted = false;
        try {
            op.Run(ds);
        } catch (const EDatabaseError&) {
            // This handler stands first, so the test passes only if EAbort is not a kind of
            // EDatabaseError.
            ADD_FAILURE() << op.Hook << ": the error went on instead of the silent abort";
        } catch (const EAbort&) {
            aborted = true;
        }
        EXPECT_TRUE(aborted) << op.Hook;
        EXPECT_EQ(told, 1) << op.Hook;
        EXPECT_EQ(ds.State(), op.StateAfterFailure) << op.Hook;
        EXPECT_FALSE(op.Done(ds)) << op.Hook;
    }
}

TEST(DataSetErrorEvents, RetryRunsTheOperationAgainUntilItSucceeds) {
    for (const TFailingOperation& op : FailingOperations) {
        TMemoryDataSet ds(Fruit());
        OpenOnBanana(ds, op.Hook);
        int told = 0;
        ds.*op.Event = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
            // The hook fails three times and the event is asked each time. Clearing FailIn in the
            // third call lets the run that follows it succeed.
            if (++told == 3)
                ds.FailIn.clear(); // the third attempt succeeds
            action = daRetry;
        };
        // Run is called once, so the repetition happens inside the operation. For Post this means
        // that the edit and the value 50 are not entered again.
        op.Run(ds);
        EXPECT_EQ(told, 3) << op.Hook;
        EXPECT_TRUE(op.Done(ds)) << op.Hook;
    }
}

TEST_F(DataSetTest, ErrorEventsHearOnlyTheirOwnOperation) {
    int told = 0;
    ds.OnEditError = ds.OnDeleteError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
        ++told;
        action = daRetry; // would loop for ever if it were asked
    };
    ds.Edit();
    ds.FieldByName("QTY")->SetAsInteger(1);
    ds.FailIn = "InternalPost";
    // OnPostError is not set, so the error goes straight to the caller and the other two events
    // are not asked.
    EXPECT_THROW(ds.Post(), EDatabaseError);
    EXPECT_EQ(told, 0);
}

namespace {

// Records with a country code and a look-up field showing the country's name.
class LookupFields : public ::testing::Test {
protected:
    LookupFields() {
        countries.AddRow({"DE", "Germany"});
        countries.AddRow({"FR", "France"});
        // "Blue" has a known country code, while the "XX" of "Red" matches no row of countries and
        // covers the miss.
        records.AddRow({TVariant::Null(), "Blue", "FR"});
        records.AddRow({TVariant::Null(), "Red", "XX"});
        // The look-up field is a field of its own, so the stored columns need theirs made by hand
        // as well.
        for (const auto& column : records.Columns()) {
            TField* field = CreateFieldOfType(column.DataType, &records, column.Size);
            field->SetFieldName(column.Name);
            field->SetDataSet(&records);
        }
        country = CreateFieldOfType(ftString, &records, 20);
        country->SetFieldName("COUNTRYNAME");
        country->SetFieldKind(fkLookup);
        country->SetLookupDataSet(&countries);
        // KeyFields names fields of records, LookupKeyFields those of the look-up dataset. Both
        // happen to be called CODE here.
        country->KeyFields = "CODE";
        country->LookupKeyFields = "CODE";
        country->LookupResultField = "NAME";
        country->SetDataSet(&records);
    }

    // Declared before records and therefore destroyed after it, so the look-up dataset outlives
    // the field that refers to it.
    TMemoryDataSet countries{{{"CODE", ftString, 2}, {"NAME", ftString, 20}}};
    TMemoryDataSet records{{{"ID", ftAutoInc}, {"TITLE", ftString, 20}, {"CODE", ftString, 2}}};
    TField* country = nullptr;
};

} // namespace

TEST_F(LookupFields, TheValueComesFromTheLookupDataSetAndFollowsTheKey) {
    countries.Open();
    records.Open();
    EXPECT_EQ(country->FieldNo(), -1);
    // 21 bytes for a string of size 20 and one for the flag of the field.
    EXPECT_EQ(records.CalcFieldsSize(), 21 + 1) << "in the calculated-field area";
    EXPECT_EQ(country->AsString(), "France");
    records.Next();
    EXPECT_TRUE(country->IsNull()) << "no country has the key";

    records.Edit();
    // The new key is looked up while the record is still being edited; the Post below only has to
    // keep the result.
    records.FieldByName("CODE")->SetAsString("DE");
    EXPECT_EQ(country->AsString(), "Germany") << "recomputed with the key's change";
    records.Post();
    EXPECT_EQ(country->AsString(), "Germany");
    EXPECT_EQ(records.StoredText(1, "CODE"), "DE");
    EXPECT_EQ(countries.State(), dsBrowse);
    // "France" was looked up when records opened, yet countries still stands on its first row,
    // "DE".
    EXPECT_EQ(countries.FieldByName("CODE")->AsString(), "DE") << "the look-up leaves its cursor";

    // Several names give an array in the order named, a single one gives the bare value.
    EXPECT_EQ(records.FieldValues("TITLE;CODE"), VarArrayOf({"Red", "DE"}));
    EXPECT_EQ(records.FieldValues("TITLE"), TVariant("Red"));
}

TEST_F(LookupFields, AClosedOrFreedLookupDataSetGivesNull) {
    records.Open();
    EXPECT_TRUE(country->IsNull()) << "the look-up dataset is closed";
    records.Close();

    // Created on the heap so that it can be freed while the field still refers to it.
    auto* owned = new TMemoryDataSet({{"CODE", ftString, 2}, {"NAME", ftString, 20}});
    owned->AddRow({"FR", "Frankreich"});
    owned->Open();
    country->SetLookupDataSet(owned);
    records.Open();
    EXPECT_EQ(country->AsString(), "Frankreich");
    records.Close();
    delete owned;
    // The field forgets a look-up dataset that is destroyed, so it is not left with a dangling
    // pointer.
    EXPECT_EQ(country->LookupDataSet(), nullptr);
    // A closed look-up dataset only gives null values, but a missing one makes the definition
    // incomplete and refuses the open.
    EXPECT_THROW(records.Open(), EDatabaseError) << "incomplete without its dataset";
}

TEST_F(LookupFields, IncompleteOrCircularDefinitionsRefuseTheOpen) {
    struct Case {
        const char* what;
        void (*spoil)(TField& Field, TMemoryDataSet& Records);
        std::string message;
    };
    const Case cases[] = {
        {"no result field", [](TField& f, TMemoryDataSet&) { f.LookupResultField.clear(); },
         "Lookup information for field 'COUNTRYNAME' is incomplete"},
        {"no key fields", [](TField& f, TMemoryDataSet&) { f.KeyFields.clear(); },
         "Lookup information for field 'COUNTRYNAME' is incomplete"},
        {"itself", [](TField& f, TMemoryDataSet& r) { f.SetLookupDataSet(&r); }, "Circular datalinks are not allowed"},
        {"a missing key field", [](TField& f, TMemoryDataSet&) { f.KeyFields = "NOPE"; }, "Field 'NOPE' not found"},
    };
    countries.Open();
    for (const Case& c : cases) {
        // Saved before each case spoils the field and put back after it, so a case tests only its
        // own damage. The look-up dataset is restored as well, for the case that points it at
        // records.
        const std::string keys = country->KeyFields, result = country->LookupResultField;
        c.spoil(*country, records);
        try {
            records.Open();
            ADD_FAILURE() << c.what << ": opened";
        } catch (const EDatabaseError& e) {
            // Looks for the text inside the message, so more text around it does not matter.
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.what << ": " << e.Message();
        }
        EXPECT_FALSE(records.Active()) << c.what;
        country->SetLookupDataSet(&countries);
        country->KeyFields = keys;
        country->LookupResultField = result;
    }
    // The definition is whole again, and the opens refused before have left nothing behind that
    // would prevent this one.
    records.Open();
    EXPECT_EQ(country->AsString(), "France");
}

TEST_F(LookupFields, ACachedFieldReadsTheLookupDataSetOnceAtOpen) {
    country->SetLookupCache(true);
    records.Open();
    EXPECT_FALSE(countries.Active()) << "opened for the list and closed again";
    EXPECT_EQ(country->LookupList().Count(), 2);
    EXPECT_EQ(country->AsString(), "France");

    // Adds exactly the code that "Red" carries. The list was read before, so the field goes on
    // showing null.
    countries.AddRow({"XX", "Atlantis"});
    records.Next();
    EXPECT_TRUE(country->IsNull()) << "the list is what it was at open";
    country->RefreshLookupList();
    // Refreshing the list does not recompute the record already in the buffer. Resync reads it
    // again and so picks up the new name.
    records.Resync({});
    EXPECT_EQ(country->AsString(), "Atlantis");
    EXPECT_FALSE(countries.Active());

    // Switching the cache off empties the list as well, so the next value comes from the dataset,
    // which is closed and gives null.
    country->SetLookupCache(false);
    EXPECT_EQ(country->LookupList().Count(), 0);
    records.Resync({});
    EXPECT_TRUE(country->IsNull()) << "asks the closed look-up dataset again";
}

TEST_F(LookupFields, ReadingTheListLeavesAnOpenLookupDataSetWhereItWas) {
    countries.Open();
    // Moved off the first row, since a walk that ended with a plain First would otherwise go
    // unnoticed.
    countries.Next();
    countries.ClearLog();
    records.Open();
    country->SetLookupCache(true);
    EXPECT_EQ(country->LookupList().Count(), 2) << "read at once on an open dataset";
    EXPECT_EQ(country->LookupList().ValueOfKey("DE"), TVariant("Germany"));
    EXPECT_TRUE(countries.Active());
    EXPECT_EQ(countries.FieldByName("CODE")->AsString(), "FR");
    // Only fetches and cursor positioning may appear: a scroll, open or close entry would mean
    // that reading the list disturbed others using the dataset.
    for (const std::string& entry : countries.Log)
        EXPECT_TRUE(entry.rfind("GetRecord", 0) == 0 || entry == "MoveBeforeFirst" || entry == "MoveToBufferRecord")
            << "a silent walk, yet " << entry;
}

TEST_F(LookupFields, RefreshingAListOfMissingFieldsRaisesAndLeavesTheDataSetClosed) {
    country->LookupResultField = "NOPE";
    try {
        // Countries is closed and has to be opened to read the list. The error strikes after that,
        // and the dataset must still end up closed.
        country->RefreshLookupList();
        ADD_FAILURE() << "refreshed";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("Field 'NOPE' not found"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(countries.Active());
    country->SetLookupDataSet(nullptr);
    try {
        country->RefreshLookupList();
        ADD_FAILURE() << "refreshed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Lookup information for field 'COUNTRYNAME' is incomplete");
    }
}

TEST_F(LookupFields, WritingTheFieldSetsTheKeyFromTheLookupDataSet) {
    // The same steps must hold whether the key is found by searching the open dataset or in the
    // cached list.
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "searched");
        countries.Open();
        country->SetLookupCache(cached);
        records.Open();
        TField* code = records.FieldByName("CODE");

        EXPECT_THROW(country->SetAsString("Germany"), EDatabaseError) << "browse state";
        records.Edit();
        // The write goes backwards: the name is looked up to find its key, "DE" is put into CODE,
        // and that change in turn recomputes the name.
        country->SetAsString("Germany");
        EXPECT_EQ(code->AsString(), "DE");
        EXPECT_EQ(country->AsString(), "Germany") << "recomputed from the new key";
        EXPECT_TRUE(records.Modified());

        try {
            // A name without a row has no key to store, so the write throws before CODE is
            // touched.
            country->SetValue("Atlantis");
            ADD_FAILURE() << "no country has that name";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), "'Atlantis' is not a valid value for field 'COUNTRYNAME'");
        }
        EXPECT_EQ(code->AsString(), "DE") << "the key stays";
        records.Post();
        EXPECT_EQ(records.StoredText(0, "CODE"), "DE");

        records.Edit();
        // Clearing the look-up field clears the key, from which the null name then follows. Cancel
        // brings back the "DE" posted above.
        country->Clear();
        EXPECT_TRUE(code->IsNull());
        EXPECT_TRUE(country->IsNull());
        records.Cancel();
        EXPECT_EQ(country->AsString(), "Germany");

        records.Edit();
        // Puts the stored code back to "FR", so the second pass starts from the same data as the
        // first.
        country->SetValue("France");
        records.Post();
        records.Close();
        countries.Close();
    }
}

TEST(LookupFieldKeys, SeveralKeyFieldsAreLookedUpAndWrittenTogether) {
    TMemoryDataSet labels({{"COUNTRY", ftString, 2}, {"NO", ftInteger}, {"NAME", ftString, 20}});
    labels.AddRow({"DE", 1, "Ariola"});
    labels.AddRow({"DE", 2, "Teldec"});
    // The number 1 occurs under both "DE" and "FR", so the label can only be found with both key
    // fields together.
    labels.AddRow({"FR", 1, "Barclay"});
    TMemoryDataSet records({{"ID", ftAutoInc}, {"LC", ftString, 2}, {"LNO", ftInteger}});
    records.AddRow({TVariant::Null(), "FR", 1});
    for (const auto& column : records.Columns()) {
        TField* field = CreateFieldOfType(column.DataType, &records, column.Size);
        field->SetFieldName(column.Name);
        field->SetDataSet(&records);
    }
    TField* label = CreateFieldOfType(ftString, &records, 20);
    label->SetFieldName("LABEL");
    label->SetFieldKind(fkLookup);
    label->SetLookupDataSet(&labels);
    // The two lists are paired by position: LC with COUNTRY, LNO with NO.
    label->KeyFields = "LC;LNO";
    label->LookupKeyFields = "COUNTRY;NO";
    label->LookupResultField = "NAME";
    label->SetDataSet(&records);

    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "searched");
        labels.Open();
        label->SetLookupCache(cached);
        records.Open();
        EXPECT_EQ(label->AsString(), "Barclay");
        records.Edit();
        // One write sets both key fields: "Teldec" belongs to "DE" and 2, replacing "FR" and 1.
        label->SetAsString("Teldec");
        EXPECT_EQ(records.FieldValues("LC;LNO"), VarArrayOf({"DE", 2}));
        // A change to one part of the key is enough to look the label up again: "DE" with 1 is
        // "Ariola".
        records.FieldByName("LNO")->SetAsInteger(1);
        EXPECT_EQ(label->AsString(), "Ariola");
        // Drops the edit, so the stored key is "FR" and 1 again for the cached pass.
        records.Cancel();
        records.Close();
        labels.Close();
    }
}

TEST(LookupList, KeysAndValuesAreFoundInOrder) {
    const TVariant key = VarArrayOf({"DE", 1});
    TLookupList list;
    list.Add(key, "Ariola");
    // The same value under a second key, which makes the search by value ambiguous.
    list.Add(VarArrayOf({"DE", 2}), "Ariola");
    EXPECT_EQ(list.KeyOfValue("Ariola"), key) << "the first entry with the value";
    // The key is built anew here, so array keys are compared by content and not by identity.
    EXPECT_EQ(list.ValueOfKey(VarArrayOf({"DE", 2})), TVariant("Ariola"));
    EXPECT_TRUE(list.ValueOfKey(TVariant::Null()).IsNull());
    // "FR" and 2 form a key that is not in the list. A miss gives null in both directions and does
    // not throw.
    EXPECT_TRUE(list.ValueOfKey(VarArrayOf({"FR", 2})).IsNull());
    EXPECT_TRUE(list.KeyOfValue("Teldec").IsNull());
}
