// Dropping every index of a table, and what a data provider reads of a table through
// its hooks: the default order, the key fields, the index definitions by option, and
// parameters turned into a range of the current index.
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EngineCallbacks.h"
#include "platform/db/Field.h"
#include "platform/db/Params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zam {
namespace {

using test::ErrorOf;

// Drops every index of a table, asks the provider hooks for its default order, key fields, index
// definitions and parameter ranges, and watches where AddIndex sends its progress. The fixture
// keeps the engine running around each test, and Disc builds a five-record table in a temporary
// folder from a list of these shapes. Codes fall while records are added, so record order and code
// order are opposites and a walk through Codes shows which one is in force. Tables made by Table
// belong to the fixture and share the name disc, so two of them are two datasets on one table.
struct TIndexShape {
    std::string Name, Fields;
    TIndexOptions Options;
};

class TableIndexesAndProvider : public ::testing::Test {
protected:
    TableIndexesAndProvider() { EngineStartup(); }
    ~TableIndexesAndProvider() override {
        // Members are destroyed only after this body, so the tables must be cleared here or they
        // would outlive the engine they run on.
        tables.clear();
        EngineShutdown();
    }

    TEasyTable& Table() {
        // The vector holds pointers, so a reference returned earlier stays valid when a later call
        // makes the vector grow.
        auto& t = *tables.emplace_back(std::make_unique<TEasyTable>());
        t.SetDatabaseName(dir.str());
        t.SetTableName("disc");
        return t;
    }
    // Code, Title, Year with the given indexes, and five records: Year 1970 + i % 3.
    TEasyTable& Disc(const std::vector<TIndexShape>& indexes) {
        TEasyTable& t = Table();
        t.FieldDefs().Add("Code", ftInteger);
        t.FieldDefs().Add("Title", ftString, 20);
        t.FieldDefs().Add("Year", ftInteger);
        // The definitions go in before CreateTable, which builds the table with them.
        for (const TIndexShape& ix : indexes)
            t.IndexDefs().Add(ix.Name, ix.Fields, ix.Options);
        t.CreateTable();
        t.Open();
        for (int i = 0; i < 5; ++i) {
            t.Append();
            // Codes run 10, 9, 8, 7, 6 and years 1970, 1971, 1972, 1970, 1971. So 1970 holds codes
            // 10 and 7, 1971 holds 9 and 6, and 1972 holds 8.
            t.FieldByName("Code")->SetAsInteger(10 - i);
            t.FieldByName("Title")->SetAsString("t" + std::to_string(i));
            t.FieldByName("Year")->SetAsInteger(1970 + i % 3);
            t.Post();
        }
        return t;
    }
    // Reads in whatever order and range is current, and leaves the cursor at the end of the table.
    static std::vector<int> Codes(TEasyTable& t) {
        std::vector<int> codes;
        for (t.First(); !t.Eof(); t.Next())
            codes.push_back(t.FieldByName("Code")->AsInteger());
        return codes;
    }
    // The codes a view shows, whatever the order of equal keys.
    static std::vector<int> SortedCodes(TEasyTable& t) {
        std::vector<int> codes = Codes(t);
        std::sort(codes.begin(), codes.end());
        return codes;
    }

    // Declared before the tables so that the folder is destroyed after them.
    test::TTempFolder dir;
    std::vector<std::unique_ptr<TEasyTable>> tables;
};

TEST_F(TableIndexesAndProvider, DeleteAllIndexesKeepsTheRecordsInIdOrder) {
    TEasyTable& t = Disc({{"byCode", "Code", ixUnique}, {"byYear", "Year", 0}});
    t.SetIndexName("byCode");
    EXPECT_EQ(Codes(t), (std::vector<int>{6, 7, 8, 9, 10}));
    // A second dataset open on the same table is enough to have the drop refused; it has to close
    // before the drop below can succeed.
    TEasyTable& other = Table();
    other.Open();
    EXPECT_EQ(ErrorOf([&] { t.DeleteAllIndexes(); }),
              "Error in TEasyDataset.InternalDeleteAllIndexes - table \"disc\" is busy: other datasets use it.");
    other.Close();

    t.DeleteAllIndexes();
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.IndexName(), "") << "the current index went with the others";
    EXPECT_EQ(t.IndexDefs().Count(), 0);
    // With no index left, the walk follows the order in which the records were added, the reverse
    // of the byCode walk above.
    EXPECT_EQ(Codes(t), (std::vector<int>{10, 9, 8, 7, 6}));
    t.Append();
    t.FieldByName("Code")->SetAsInteger(10); // no unique index any more
    t.Post();
    t.Close();

    t.DeleteAllIndexes(); // on a closed table: opened for the change and closed again
    EXPECT_FALSE(t.Active());
    t.Open();
    // The five records from Disc and the second one with code 10.
    EXPECT_EQ(t.RecordCount(), 6);
    // byYear was never the current index, so its absence shows that the others were dropped as
    // well.
    EXPECT_EQ(ErrorOf([&] { t.SetIndexName("byYear"); }), "Error in TEasyDataSet.OpenIndex - index \"byYear\" not found!");
}

// An empty indexName or indexFieldNames leaves that setter uncalled; with both empty the table has
// no index chosen by the test.
struct TOrderCase {
    const char* name;
    std::vector<TIndexShape> indexes;
    std::string indexName, indexFieldNames;
    std::string expected; // the default order's name; "-" for none
};

class DefaultOrder : public TableIndexesAndProvider, public ::testing::WithParamInterface<TOrderCase> {};

TEST_P(DefaultOrder, FollowsTheCurrentIndexThenPrimaryThenUnique) {
    const TOrderCase& c = GetParam();
    TEasyTable& t = Disc(c.indexes);
    if (!c.indexName.empty())
        t.SetIndexName(c.indexName);
    if (!c.indexFieldNames.empty())
        t.SetIndexFieldNames(c.indexFieldNames);
    std::unique_ptr<TIndexDef> order = t.ProviderGetDefaultOrder();
    // A null result becomes "-", so a missing order and a wrong one fail in the same comparison.
    EXPECT_EQ(order ? order->Name : "-", c.expected);
    if (order) {
        // Looks the definition up in the table itself, so the returned copy has to match in its
        // fields and not just its name.
        EXPECT_EQ(order->Fields, t.IndexDefs().Find(c.expected).Fields);
    }
}

// The expected winner is not simply the first index listed: pk comes last yet beats byCode, and
// byCode comes second yet beats the plain byYear. In the first two cases the current index wins
// although a unique one exists. The name of each case becomes part of the test name, so it must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultOrder,
    ::testing::Values(TOrderCase{"CurrentByName", {{"byYear", "Year", 0}, {"byCode", "Code", ixUnique}}, "byYear", "",
                                 "byYear"},
                      TOrderCase{"CurrentByFields", {{"byTitle", "Title", 0}, {"byCode", "Code", ixUnique}}, "",
                                 "Title", "byTitle"},
                      TOrderCase{"PrimaryBeforeUnique",
                                 {{"byYear", "Year", 0}, {"byCode", "Code", ixUnique}, {"pk", "Title", ixPrimary}}, "",
                                 "", "pk"},
                      TOrderCase{"UniqueWithoutPrimary", {{"byYear", "Year", 0}, {"byCode", "Code", ixUnique}}, "", "",
                                 "byCode"},
                      TOrderCase{"None", {{"byYear", "Year", 0}}, "", "", "-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableIndexesAndProvider, KeyFieldsAndIndexDefsByOption) {
    TEasyTable& t = Disc({{"byYear", "Year", 0}, {"byTitle", "Title", ixUnique}, {"byCode", "Code", ixUnique}});
    EXPECT_EQ(t.ProviderGetKeyFields(), "Title") << "the first unique index";
    // Title is what the indexes give, so flagging Code makes the two sources disagree and shows
    // which one wins.
    t.FieldByName("Code")->ProviderFlags.Include(pfInKey);
    EXPECT_EQ(t.ProviderGetKeyFields(), "Code") << "flagged fields come first";

    const TIndexDefs unique = t.ProviderGetIndexDefs(ixUnique);
    ASSERT_EQ(unique.Count(), 2);
    EXPECT_EQ(unique[0].Name, "byTitle");
    EXPECT_EQ(unique[1].Name, "byCode");
    // Option 0 filters nothing: the unique indexes are returned along with the plain one.
    EXPECT_EQ(t.ProviderGetIndexDefs(0).Count(), 3);
    EXPECT_EQ(t.ProviderGetIndexDefs(ixPrimary).Count(), 0);
}

TEST_F(TableIndexesAndProvider, ParametersMakeARangeOfTheCurrentIndex) {
    TEasyTable& t = Disc({{"byYear", "Year", 0}});
    // Closed on purpose, so that ProviderSetParams has to open the table itself.
    t.Close();
    t.SetIndexName("byYear");
    TParams unnamed;
    // Without a name the value goes to the index's only key field, Year. 1971 belongs to i = 1 and
    // i = 4, which have codes 9 and 6.
    unnamed.CreateParam(ftInteger, "").SetAsInteger(1971);
    t.ProviderSetParams(unnamed);
    EXPECT_TRUE(t.Active()) << "opened for the range";
    EXPECT_EQ(SortedCodes(t), (std::vector<int>{6, 9}));

    TParams named;
    named.CreateParam(ftInteger, "Year").SetAsInteger(1970);
    // The new range replaces the old one. Were it applied inside the 1971 range, no record would
    // be left.
    t.ProviderSetParams(named);
    EXPECT_EQ(SortedCodes(t), (std::vector<int>{7, 10}));

    t.ProviderSetParams(TParams());
    EXPECT_EQ(Codes(t).size(), 5u) << "no parameters: the range is gone";

    TParams tooMany;
    tooMany.CreateParam(ftInteger, "").SetAsInteger(1970);
    tooMany.CreateParam(ftInteger, "").SetAsInteger(1);
    EXPECT_FALSE(ErrorOf([&] { t.ProviderSetParams(tooMany); }).empty()) << "byYear has one key field";
}

// The application's interface as the program installs it: here it notes the index-build
// window's opening and closing.
class TBuildWindow : public TEngineUserInterface {
public:
    void ShowMessage(const std::string&, TEngineMessageKind) override {}
    bool AskTablePassword(const std::string&, std::string&) override { return false; }
    void IndexBuildStarted(const std::string& TableName, int Percent) override {
        shown.push_back("open " + TableName + " " + std::to_string(Percent));
    }
    void IndexBuildFinished(int Percent) override { shown.push_back("close " + std::to_string(Percent)); }

    std::vector<std::string> shown;
};

// An index AddIndex builds reports its progress: to the dataset's handler when it has one,
// else to the application's window, and nowhere from a silent dataset; open or closed before.
TEST_F(TableIndexesAndProvider, AddIndexReportsTheBuildToTheHandlerOrTheApplication) {
    // SilentMode mutes the application's window but not the dataset's own handler, as the second
    // and last cases show.
    const struct {
        const char* name;
        bool handler, silent, closed;
        std::vector<std::string> handled, shown;
    } cases[] = {
        {"byHandler", true, false, false, {"start 0", "finish 100"}, {}},
        {"byHandlerSilent", true, true, false, {"start 0", "finish 100"}, {}},
        {"byWindow", false, false, false, {}, {"open disc 0", "close 100"}},
        {"byWindowClosed", false, false, true, {}, {"open disc 0", "close 100"}},
        {"bySilent", false, true, false, {}, {}},
    };
    // All cases share this table, so each adds an index under its own case name.
    TEasyTable& t = Disc({});
    const auto window = std::make_shared<TBuildWindow>();
    // The interface is set for the whole engine, so the previous one is kept and put back after
    // the loop.
    const auto previous = SetEngineUserInterface(window);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->shown.clear();
        std::vector<std::string> handled;
        // The handler captures this pass's handled by reference, so one left from an earlier pass
        // would write to a destroyed vector.
        t.OnBuildIndexesProgress = nullptr;
        if (c.handler)
            t.OnBuildIndexesProgress = [&](TEasyDataset&, double percent, bool start, bool finish) {
                // Reports between the first and the last are ignored, so the result does not
                // depend on how many a build sends.
                if (start || finish)
                    handled.push_back(std::string(start ? "start " : "finish ") + std::to_string(int(percent)));
            };
        t.SilentMode = c.silent;
        if (c.closed)
            t.Close();
        t.AddIndex(c.name, "Title", 0, "", "");
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(window->shown, c.shown);
        // Every case starts from an open table, also the one after byWindowClosed.
        t.Open();
    }
    SetEngineUserInterface(previous);
    t.OnBuildIndexesProgress = nullptr;
    t.SilentMode = false;
    // Only AddIndex reports: the manager is silent again afterwards.
    EXPECT_TRUE(t.DataManager()->SilentMode);
}

} // namespace
} // namespace zam
