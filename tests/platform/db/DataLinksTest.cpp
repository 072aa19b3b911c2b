// Data sources and data links: the fan-out of data events, the records a link looks
// at, controls disabled and enabled, and a detail following its master.
#include "platform/db/DataLinks.h"

#include "tests/support/MemoryDataSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zam;
using zam::test::TMemoryDataSet;

namespace {

using TLog = std::vector<std::string>;

// Writes every hook it hears, with its own tag, into a shared log.
class TRecordingLink : public TDataLink {
public:
    // The log is held by reference and must outlive the link. Sharing one log between several
    // links is what makes the order among them visible.
    TRecordingLink(TLog& Log, std::string Tag) : FLog(Log), FTag(std::move(Tag)) {}
    // What LinkUpdateData writes into the field named Target, when set.
    std::string Target, Pending;

protected:
    void LinkActiveChanged() override { Note(Active() ? "active" : "inactive"); }
    void LinkCheckBrowseMode() override { Note("check"); }
    void LinkLayoutChanged() override { Note("layout"); }
    // A null Field means that the record as a whole changed; it is logged as "-".
    void LinkRecordChanged(TField* Field) override { Note("record:" + (Field ? Field->FieldName() : "-")); }
    void LinkDataSetChanged() override { Note("changed"); }
    void LinkDataSetScrolled(int32_t Distance) override { Note("scrolled:" + std::to_string(Distance)); }
    void LinkEditingChanged() override { Note(Editing() ? "editing" : "browsing"); }
    // The entry is logged before the write, so "update" would stand ahead of an event that the
    // write caused. Without a Target the link just records the call.
    void LinkUpdateData() override {
        Note("update");
        if (!Target.empty())
            DataSet()->FieldByName(Target)->SetAsString(Pending);
    }

private:
    void Note(const std::string& What) { FLog.push_back(FTag + " " + What); }
    TLog& FLog;
    std::string FTag;
};

std::vector<TMemoryDataSet::TColumn> Fruit() {
    return {{"ID", ftAutoInc}, {"NAME", ftString, 20}, {"QTY", ftInteger}};
}

// The null ID is left to the auto-increment column, and QTY counts up from 1. The name table has
// seven entries, so count must not exceed 7.
void AddFruit(TMemoryDataSet& ds, int count) {
    const char* names[] = {"apple", "banana", "cherry", "date", "elder", "fig", "grape"};
    for (int i = 0; i < count; ++i)
        ds.AddRow({TVariant::Null(), names[i], i + 1});
}

// A fruit dataset, its data source and a log for the links a test adds.
class FruitSource : public ::testing::Test {
protected:
    // count records, then the source on the dataset, still closed.
    void Fill(int count) {
        AddFruit(ds, count);
        source.SetDataSet(&ds);
    }
    // The dataset is declared before the source and the log, so it is destroyed last, after the
    // objects that refer to it.
    TMemoryDataSet ds{Fruit()};
    TDataSource source;
    TLog log;
};

class DataLink : public FruitSource {};

} // namespace

TEST(DataSource, FollowsTheStateOfItsDataset) {
    TMemoryDataSet ds(Fruit());
    AddFruit(ds, 2);
    TDataSource source;
    std::vector<std::string> heard;
    // States are logged as numbers: in this test 0 appears when the source is inactive, 1 while
    // browsing and 2 while editing.
    source.OnStateChange = [&](TDataSource& s) { heard.push_back("state " + std::to_string(int(s.State()))); };
    source.OnDataChange = [&](TDataSource&, TField* f) { heard.push_back("data " + (f ? f->FieldName() : "-")); };
    source.SetDataSet(&ds);
    EXPECT_EQ(source.State(), dsInactive);
    ds.Open();
    EXPECT_EQ(heard, (TLog{"state 1", "data -"})); // coming alive also shows the data
    heard.clear();
    ds.Edit();
    ds.FieldByName("QTY")->SetAsInteger(5);
    ds.Post();
    // Edit gives the first two entries, the field write the third with the field's name, and Post
    // the last two.
    EXPECT_EQ(heard, (TLog{"state 2", "data -", "data QTY", "state 1", "data -"}));
    heard.clear();
    source.SetEnabled(false);
    EXPECT_EQ(source.State(), dsInactive);
    // The dataset still moves, but a disabled source passes nothing on; the log holds just the
    // change to inactive.
    ds.Next();
    EXPECT_EQ(heard, (TLog{"state 0"}));
    source.SetEnabled(true);
    EXPECT_EQ(source.State(), dsBrowse);
    ds.Close();
    EXPECT_EQ(source.State(), dsInactive);
}

TEST_F(DataLink, HearsEventsDetailsBeforeControls) {
    Fill(3);
    // The control is attached first and yet is heard second. VisualControl decides the order, so
    // that details are already up to date when the controls draw.
    TRecordingLink control(log, "control"), detail(log, "detail");
    control.VisualControl = true;
    control.SetDataSource(&source);
    detail.SetDataSource(&source);
    EXPECT_TRUE(log.empty()); // the dataset is closed
    ds.Open();
    EXPECT_EQ(log, (TLog{"detail active", "control active"}));
    log.clear();
    ds.Next(); // with one buffer each move scrolls the window by one
    EXPECT_EQ(log, (TLog{"detail check", "control check", "detail scrolled:1", "control scrolled:1"}));
    log.clear();
    ds.Edit();
    // The check comes before the state changes, then the new state is told, then a record event
    // without a field. Each step reaches both links before the next one starts.
    EXPECT_EQ(log, (TLog{"detail check", "control check", "detail editing", "control editing", "detail record:-",
                         "control record:-"}));
    log.clear();
    ds.Close();
    // Closing is told link by link: the detail hears both of its events before the control hears
    // its first.
    EXPECT_EQ(log, (TLog{"detail inactive", "detail browsing", "control inactive", "control browsing"}));
    // A link keeps its dataset while that is closed; only giving up the data source clears it.
    EXPECT_EQ(control.DataSet(), &ds);
    control.SetDataSource(nullptr);
    EXPECT_EQ(control.DataSet(), nullptr);
}

TEST_F(DataLink, UpdateRecordLetsAControlWriteBackWithoutHearingItsOwnChange) {
    Fill(1);
    TRecordingLink edit(log, "edit");
    edit.Target = "NAME";
    edit.Pending = "typed";
    edit.SetDataSource(&source);
    ds.Open();
    EXPECT_TRUE(edit.Edit()); // AutoEdit puts the dataset into edit state
    EXPECT_EQ(ds.State(), dsEdit);
    // Cleared after the dataset entered edit state, so the first entry below belongs to Post.
    log.clear();
    ds.Post();
    // Post asks the links for pending input first, so the typed text is in the record before it is
    // stored. The link's own write must not come back to it as a record event, or a control would
    // react to its own input.
    EXPECT_EQ(log.front(), "edit update");
    EXPECT_EQ(std::count(log.begin(), log.end(), "edit record:NAME"), 0);
    EXPECT_EQ(ds.StoredText(0, "NAME"), "typed");

    // Two separate refusals: first AutoEdit is off, then it is on again but the link is read only.
    // Either one is enough to leave the dataset browsing.
    source.AutoEdit = false;
    EXPECT_FALSE(edit.Edit());
    edit.SetReadOnly(true);
    source.AutoEdit = true;
    EXPECT_FALSE(edit.Edit());
    EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataLink, AWindowOfRecordsAroundTheCursor) {
    Fill(6);
    TRecordingLink grid(log, "grid");
    grid.VisualControl = true;
    // The link asks for three buffers, and the dataset takes the number over once the link is
    // attached and the dataset open.
    grid.SetBufferCount(3);
    grid.SetDataSource(&source);
    ds.Open();
    EXPECT_EQ(ds.BufferCount(), 3);
    EXPECT_EQ(ds.BufferRecordCount(), 3);
    EXPECT_EQ(grid.RecordCount(), 3);
    EXPECT_EQ(grid.ActiveRecord(), 0);

    log.clear();
    // The first two moves stay inside the window, so the active row goes from 0 to 2 and the
    // distance is 0. The third finds the row already at the bottom and shifts the window by 1
    // instead.
    ds.Next();
    ds.Next();
    EXPECT_EQ(grid.ActiveRecord(), 2);
    ds.Next(); // past the window: the buffers scroll by one
    EXPECT_EQ(grid.ActiveRecord(), 2);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "date");
    EXPECT_EQ(log, (TLog{"grid check", "grid scrolled:0", "grid check", "grid scrolled:0", "grid check",
                         "grid scrolled:1"}));

    // The window's rows, read through the link's active record.
    std::vector<std::string> rows;
    // Setting the active record changes which buffered row the fields read from, without moving
    // the dataset's cursor. The old row has to be put back afterwards, or later reads would come
    // from the wrong record.
    const int32_t keep = grid.ActiveRecord();
    for (int32_t i = 0; i < grid.RecordCount(); ++i) {
        grid.SetActiveRecord(i);
        rows.push_back(ds.FieldByName("NAME")->AsString());
    }
    grid.SetActiveRecord(keep);
    EXPECT_EQ(rows, (TLog{"banana", "cherry", "date"}));

    // Last puts the current record in the bottom row of the window, First in the top row.
    ds.Last();
    EXPECT_EQ(grid.ActiveRecord(), 2);
    ds.First();
    EXPECT_EQ(grid.ActiveRecord(), 0);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "apple");

    grid.SetBufferCount(1); // fewer buffers keep the current record
    ds.Next();
    EXPECT_EQ(ds.BufferCount(), 1);
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "banana");
}

TEST_F(DataLink, ACenteredResyncShowsRecordsOnBothSides) {
    Fill(7);
    TRecordingLink grid(log, "grid");
    grid.SetBufferCount(5);
    grid.SetDataSource(&source);
    ds.Open();
    // "date" is the fourth of seven records. Centred in five rows it stands at row 5 / 2 = 2, with
    // banana and cherry above it and elder and fig below. Two steps back therefore reach row 0
    // without scrolling.
    ASSERT_TRUE(ds.Locate("NAME", "date", {}));
    EXPECT_EQ(grid.RecordCount(), 5);
    EXPECT_EQ(ds.ActiveRecord(), 2); // two records before, two after
    ds.Prior();
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "banana");
    EXPECT_EQ(ds.ActiveRecord(), 0);
}

TEST(DataSet, DisabledControlsHearOneChangeWhenEnabled) {
    TMemoryDataSet ds(Fruit());
    AddFruit(ds, 3);
    TDataSource source;
    source.SetDataSet(&ds);
    int changes = 0;
    source.OnDataChange = [&](TDataSource&, TField*) { ++changes; };
    ds.Open();
    // Opening reports changes too, so the counter starts again here.
    changes = 0;
    // Disabling nests, so it takes two EnableControls calls to end it. The two moves made
    // meanwhile arrive as one change.
    ds.DisableControls();
    ds.DisableControls();
    ds.Next();
    ds.Next();
    ds.EnableControls();
    EXPECT_EQ(changes, 0); // still disabled once
    EXPECT_TRUE(ds.ControlsDisabled());
    ds.EnableControls();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(ds.ControlsDisabled());

    ds.DisableControls();
    ds.Close();
    int states = 0;
    // Attached after the close, so the handler counts just what EnableControls delivers late.
    source.OnStateChange = [&](TDataSource&) { ++states; };
    ds.EnableControls(); // the data source learns of the close now
    EXPECT_EQ(source.State(), dsInactive);
    EXPECT_EQ(states, 1);
}

TEST(DataSource, CircularLinksAndFixedSourcesAreRefused) {
    TMemoryDataSet master(Fruit()), detail(Fruit());
    TDataSource masterSource, detailSource;
    masterSource.SetDataSet(&master);
    // The detail now depends on masterSource, taking "ID" from the master and matching it with its
    // own "QTY".
    detail.SetMaster(&masterSource, "ID", "QTY");
    EXPECT_TRUE(masterSource.IsLinkedTo(&detail));
    EXPECT_FALSE(masterSource.IsLinkedTo(&master));
    // With this the detail would follow itself through its own master source. The refusal leaves
    // the earlier dataset in place.
    EXPECT_THROW(masterSource.SetDataSet(&detail), EDatabaseError);
    EXPECT_EQ(masterSource.DataSet(), &master);
    detailSource.SetDataSet(&detail);
    EXPECT_TRUE(master.IsLinkedTo(&detailSource)); // detailSource -> detail -> masterSource -> master
    EXPECT_TRUE(detail.IsLinkedTo(&detailSource)); // its own source
    EXPECT_FALSE(detail.IsLinkedTo(&masterSource));
    // The chain noted above already leads from detailSource to master, so this link would close
    // the circle. It is refused, and master stays without a data source.
    EXPECT_THROW(master.SetMaster(&detailSource, "QTY", "ID"), EDatabaseError);
    EXPECT_EQ(master.DataSource(), nullptr);

    TLog log;
    TRecordingLink fixed(log, "fixed");
    fixed.SetDataSource(&masterSource);
    fixed.DataSourceFixed = true;
    EXPECT_THROW(fixed.SetDataSource(&detailSource), EDatabaseError);
    fixed.DataSourceFixed = false;
}

TEST(DataSource, LinksDataSourcesAndDatasetsMayGoInAnyOrder) {
    TLog log;
    // Held by pointers so that the test can destroy them one at a time, in an order that scopes
    // would not give.
    auto ds = std::make_unique<TMemoryDataSet>(Fruit());
    AddFruit(*ds, 2);
    auto source = std::make_unique<TDataSource>();
    auto link = std::make_unique<TRecordingLink>(log, "link");
    source->SetDataSet(ds.get());
    link->SetDataSource(source.get());
    ds->Open();
    ds.reset(); // the dataset goes first: the source goes inactive and lets go
    EXPECT_EQ(source->DataSet(), nullptr);
    EXPECT_FALSE(link->Active());
    source.reset(); // then the source: the link lets go
    EXPECT_EQ(link->DataSource(), nullptr);
    // The link hears "inactive" once, when the dataset goes. Losing the source afterwards adds
    // nothing, since the link was inactive already.
    EXPECT_EQ(log, (TLog{"link active", "link inactive"}));
}

// Orders and their lines; the lines follow the current order.
class MasterDetail : public ::testing::Test {
protected:
    void SetUp() override {
        orders.AddRow({TVariant::Null(), "first", 0});
        orders.AddRow({TVariant::Null(), "second", 0});
        orders.AddRow({TVariant::Null(), "third", 0});
        // The lines reuse the fruit columns, with QTY holding the number of the order. "a" and "c"
        // belong to order 1, "b" to order 2, none to order 3, and "d" has no order.
        lines.AddRow({TVariant::Null(), "a", 1});
        lines.AddRow({TVariant::Null(), "b", 2});
        lines.AddRow({TVariant::Null(), "c", 1});
        lines.AddRow({TVariant::Null(), "d", TVariant::Null()});
        ordersSource.SetDataSet(&orders);
        // The first name is the master's field, the second the detail's: a line shows when its QTY
        // equals the current order's ID.
        lines.SetMaster(&ordersSource, "ID", "QTY");
        orders.Open();
        lines.Open();
    }
    // Walks the detail from its first record and leaves it at the end, so tests that need a
    // certain current line must read it before calling this.
    std::vector<std::string> Lines() {
        std::vector<std::string> names;
        for (lines.First(); !lines.Eof(); lines.Next())
            names.push_back(lines.FieldByName("NAME")->AsString());
        return names;
    }
    TMemoryDataSet orders{Fruit()}, lines{Fruit()};
    TDataSource ordersSource;
};

TEST_F(MasterDetail, TheDetailFollowsTheMastersRecord) {
    EXPECT_EQ(Lines(), (TLog{"a", "c"}));
    orders.Next();
    // Read before Lines is called, to show that the master's move alone has already placed the
    // detail on its new first record.
    EXPECT_EQ(lines.FieldByName("NAME")->AsString(), "b");
    EXPECT_EQ(Lines(), (TLog{"b"}));
    // The third order has no lines, so the detail must be empty rather than keep the old ones.
    orders.Next();
    EXPECT_TRUE(lines.IsEmpty());
    ASSERT_TRUE(orders.Locate("NAME", "first", {}));
    EXPECT_EQ(Lines(), (TLog{"a", "c"}));
}

TEST_F(MasterDetail, OnlyALinkedFieldsChangeReachesTheDetail) {
    orders.Edit();
    // Taken after Edit, so that only the two field writes are measured. NAME is not part of the
    // link and must not make the detail load again.
    const int before = lines.MasterChanges;
    orders.FieldByName("NAME")->SetAsString("renamed");
    EXPECT_EQ(lines.MasterChanges, before);
    // The new ID exists only in the edited record and has not been posted, but the detail follows
    // it. Cancel brings back ID 1 and its lines.
    orders.FieldByName("ID")->SetAsInteger(2);
    EXPECT_EQ(lines.MasterChanges, before + 1);
    EXPECT_EQ(Lines(), (TLog{"b"})); // the detail shows the lines of the edited value
    orders.Cancel();
    EXPECT_EQ(Lines(), (TLog{"a", "c"}));
}

TEST_F(MasterDetail, AMasterMovePostsThePendingDetailEdit) {
    lines.Edit();
    lines.FieldByName("NAME")->SetAsString("a2");
    // Moving the master replaces the detail's records, so the open edit on "a" has to be stored
    // first or the typed text would be lost.
    orders.Next();
    EXPECT_EQ(lines.StoredText(0, "NAME"), "a2");
    EXPECT_EQ(lines.State(), dsBrowse);
}

TEST_F(MasterDetail, WithoutAnActiveMasterTheDetailShowsEverything) {
    // With the master closed there is no value to match, so the detail is unrestricted and shows
    // all four lines. Removing the master link further down has the same effect.
    orders.Close();
    EXPECT_EQ(Lines(), (TLog{"a", "b", "c", "d"}));
    orders.Open();
    EXPECT_EQ(Lines(), (TLog{"a", "c"}));
    lines.SetMaster(nullptr, "ID", "QTY");
    EXPECT_EQ(Lines(), (TLog{"a", "b", "c", "d"}));
}

TEST_F(MasterDetail, AMasterWithoutValueShowsTheDetailsWithoutValue) {
    // The appended order has no ID yet. Null matches null here, so the detail shows "d" and not
    // the whole table, unlike the case of a closed master.
    orders.Append();
    EXPECT_TRUE(orders.FieldByName("ID")->IsNull());
    EXPECT_EQ(Lines(), (TLog{"d"}));
}

// A grid's window of three records through inserts, appends, cancels and deletes.
class GridWindow : public FruitSource {
protected:
    void SetUp() override {
        Fill(7);
        grid.SetBufferCount(3);
        grid.SetDataSource(&source);
        ds.Open();
    }
    // The window's names, the active one marked with "*".
    std::vector<std::string> Window() {
        // Steps the link's active record through the window and restores it at the end, so that
        // taking the picture does not change what the next step starts from.
        std::vector<std::string> rows;
        const int32_t keep = grid.ActiveRecord();
        for (int32_t i = 0; i < grid.RecordCount(); ++i) {
            grid.SetActiveRecord(i);
            // A freshly inserted record has a null name, which would otherwise look like an empty
            // string; "<new>" makes it visible.
            const std::string name = ds.FieldByName("NAME")->IsNull() ? "<new>" : ds.FieldByName("NAME")->AsString();
            rows.push_back(i == keep ? "*" + name : name);
        }
        grid.SetActiveRecord(keep);
        return rows;
    }
    // A member of the derived fixture, so it is destroyed before the log, source and dataset it
    // refers to.
    TRecordingLink grid{log, "grid"};
};

TEST_F(GridWindow, AnInsertTakesTheActiveRowAndPostsInPlace) {
    // "date" is centred in the three rows, at index 3 / 2 = 1.
    ASSERT_TRUE(ds.Locate("NAME", "date", {}));
    EXPECT_EQ(Window(), (TLog{"cherry", "*date", "elder"}));
    // The new record takes the row of "date" and pushes it down, so "elder" drops out of the
    // window of three.
    ds.Insert();
    EXPECT_EQ(Window(), (TLog{"cherry", "*<new>", "date"}));
    ds.FieldByName("NAME")->SetAsString("coconut");
    // Posting keeps the record where it was inserted, between "cherry" and "date"; it is not moved
    // to the end.
    ds.Post();
    EXPECT_EQ(Window(), (TLog{"cherry", "*coconut", "date"}));
    // The first move goes from row 1 to row 2 inside the window; the second scrolls it by one, so
    // "cherry" leaves and "elder" comes in.
    ds.Next();
    ds.Next();
    EXPECT_EQ(Window(), (TLog{"coconut", "date", "*elder"}));
}

TEST_F(GridWindow, AnAppendShowsTheLastRecordsAndACancelGoesBackToThem) {
    ds.Next();
    // Starting at "banana", the window jumps to the end, where the last two stored records stand
    // above the new one.
    ds.Append();
    EXPECT_EQ(Window(), (TLog{"fig", "grape", "*<new>"}));
    ds.Cancel(); // the window fills up again before the last record
    EXPECT_EQ(Window(), (TLog{"elder", "fig", "*grape"}));
    EXPECT_EQ(ds.BufferRecordCount(), 3);
    ds.Prior();
    ds.Prior();
    EXPECT_EQ(Window(), (TLog{"*elder", "fig", "grape"}));
}

TEST_F(GridWindow, ACancelledInsertGivesTheRowBack) {
    ds.Next();
    EXPECT_EQ(Window(), (TLog{"apple", "*banana", "cherry"}));
    ds.Insert();
    ds.Cancel();
    EXPECT_EQ(Window(), (TLog{"apple", "*banana", "cherry"}));
    // The cancelled record never reached the store, which still holds the original seven.
    EXPECT_EQ(ds.StoredCount(), 7);
}

TEST_F(GridWindow, ADeleteRefillsTheWindow) {
    ds.Next();
    // The following record moves up into the deleted row and stays active, and the next one fills
    // the bottom.
    ds.Delete();
    EXPECT_EQ(Window(), (TLog{"apple", "*cherry", "date"}));
    ds.Last();
    ds.Delete(); // the last one: the new last is active, the window full
    // "grape" was last and is gone, so "fig" becomes active in the bottom row and the window is
    // filled from above. Two deletes leave 7 - 2 = 5 records.
    EXPECT_EQ(Window(), (TLog{"date", "elder", "*fig"}));
    EXPECT_EQ(ds.StoredCount(), 5);
}

namespace {

// A detail dataset's link to its master, as a query ties its parameters to a master.
class TFollowingLink : public TDetailDataLink {
public:
    // Keeps a plain pointer and does not own the dataset. Null is allowed and stands for a link
    // without a detail, as "none" is used below.
    explicit TFollowingLink(TDataSet* Detail) : FDetail(Detail) {}
    TDataSet* GetDetailDataSet() override { return FDetail; }

private:
    TDataSet* FDetail;
};

} // namespace

TEST(DetailDataLinks, TheMasterFindsItsDetailsThroughTheirLinks) {
    TMemoryDataSet master(Fruit()), tracks(Fruit()), covers(Fruit());
    TDataSource first, second;
    first.SetDataSet(&master);
    second.SetDataSet(&master);
    TFollowingLink tracksLink(&tracks), coversLink(&covers), none(nullptr);
    TLog heard;
    TRecordingLink control(heard, "grid"); // a control link is no detail
    tracksLink.SetDataSource(&second);
    control.SetDataSource(&first);
    coversLink.SetDataSource(&first);
    none.SetDataSource(&first);
    // tracksLink was attached first, but its source joined the master second, so covers comes
    // before tracks. The control link and the link with a null detail are left out.
    EXPECT_EQ(master.GetDetailDataSets(), (std::vector<TDataSet*>{&covers, &tracks})) << "by data source, then link";
    coversLink.SetDataSource(nullptr);
    EXPECT_EQ(master.GetDetailDataSets(), (std::vector<TDataSet*>{&tracks}));
    EXPECT_TRUE(covers.GetDetailDataSets().empty());

    // Both vectors start with entries in them, so the check shows that the call empties them and
    // does not merely add nothing.
    std::vector<TField*> masterFields{nullptr}, detailFields{nullptr, nullptr};
    master.GetDetailLinkFields(masterFields, detailFields);
    EXPECT_TRUE(masterFields.empty() && detailFields.empty()) << "a plain dataset pairs no fields";
}
