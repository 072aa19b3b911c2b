// Key searches and ranges over a table with runs of equal keys and a NULL key: bounds
// inclusive and exclusive, empty and reversed ranges, ranges with a filter and with
// writes, and the key editing state with its refusals.
#include "tests/dataset/keys/DatasetTables.h"

#include "engine/storage/base/ETblExcept.h"

#include <functional>

namespace zam {
namespace {

using test::ErrorOf;

class KeysAndRanges : public test::DatasetTables {
protected:
    TEasyDataset& Records() {
        CreateTable("records",
                    {{"Title", ftString, 20, false}, {"Year", ftInteger, 0, false}, {"Note", ftString, 10, false}},
                    {{"byYearTitle", "Year;Title", 0, "", ""}});
        TEasyDataset& ds = Dataset("records", "byYearTitle");
        ds.Open();
        for (const auto& [title, year] : std::vector<std::pair<std::string, int32_t>>{
                 {"f", 1990}, {"c", 1970}, {"a", 1960}, {"d", 1970}, {"e", 1980}, {"b", 1970}})
            AddRecord(ds, {{"Title", title}, {"Year", year}});
        AddRecord(ds, {{"Title", "n"}}); // no year: sorts before every year
        ds.First();
        return ds;
    }
    // A range over Year alone, its bounds entered through the key fields.
    static void RangeOverYears(TEasyDataset& ds, int32_t start, bool startExclusive, int32_t end, bool endExclusive) {
        ds.SetRangeStart();
        ds.FieldByName("Year")->SetAsInteger(start);
        ds.SetKeyFieldCount(1);
        ds.SetKeyExclusive(startExclusive);
        ds.SetRangeEnd();
        ds.FieldByName("Year")->SetAsInteger(end);
        ds.SetKeyFieldCount(1);
        ds.SetKeyExclusive(endExclusive);
        ds.ApplyRange();
    }
    static std::string Titles(TEasyDataset& ds) {
        std::string titles;
        for (const std::string& t : Column(ds, "Title"))
            titles += t;
        return titles;
    }
};

TEST_F(KeysAndRanges, RangeBoundsOverRunsOfEqualKeys) {
    struct Case {
        int32_t start;
        bool startExclusive;
        int32_t end;
        bool endExclusive;
        const char* titles;
    };
    const Case cases[] = {
        {1970, false, 1970, false, "bcd"},   // equal bounds: exactly that key
        {1970, true, 1970, false, ""},       // an exclusive bound drops the key's run
        {1960, false, 1970, true, "a"},      // exclusive end over duplicates
        {1970, true, 1990, false, "ef"},     // exclusive start over duplicates
        {1965, false, 1966, false, ""},      // between two keys
        {1990, false, 1960, false, ""},      // end before start
        {1995, false, 2000, false, ""},      // past the last key
        {1900, false, 1950, false, ""},      // before the first key
        {1900, false, 2000, false, "abcdef"} // the NULL key lies below every bound
    };
    TEasyDataset& ds = Records();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + (c.startExclusive ? "<" : "<=") + " .. " +
                     (c.endExclusive ? "<" : "<=") + std::to_string(c.end));
        RangeOverYears(ds, c.start, c.startExclusive, c.end, c.endExclusive);
        EXPECT_TRUE(ds.Ranged());
        EXPECT_EQ(Titles(ds), c.titles);
        EXPECT_EQ(ds.RecordCount(), int32_t(std::string(c.titles).size()));
        EXPECT_EQ(ds.Eof(), std::string(c.titles).empty());
        if (!std::string(c.titles).empty()) {
            EXPECT_EQ(ds.FieldByName("Title")->AsString(), std::string(1, c.titles[0])) << "on the first record";
        }
    }
}

TEST_F(KeysAndRanges, SetRangeOverTwoKeyFieldsAndCancelKeepsTheRow) {
    TEasyDataset& ds = Records();
    ds.SetRange({1970, "c"}, {1980, "e"});
    EXPECT_EQ(Titles(ds), "cde");
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "d");
    ds.CancelRange();
    EXPECT_FALSE(ds.Ranged());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "d") << "cancel keeps the current row";
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(Titles(ds), "nabcdef");
}

TEST_F(KeysAndRanges, RangeWithFilterAndWrites) {
    TEasyDataset& ds = Records();
    ds.SetFilter("Title <> 'c'");
    ds.SetFiltered(true);
    ds.SetRange({1960}, {1980});
    EXPECT_EQ(Titles(ds), "abde") << "both the range and the filter apply";
    AddRecord(ds, {{"Title", "x"}, {"Year", 1975}});
    AddRecord(ds, {{"Title", "y"}, {"Year", 2000}});
    AddRecord(ds, {{"Title", "c"}, {"Year", 1965}});
    EXPECT_EQ(Titles(ds), "abdxe") << "a write outside the range or the filter stays hidden";
    ds.SetFiltered(false);
    EXPECT_EQ(Titles(ds), "acbcdxe");
    ds.CancelRange();
    EXPECT_EQ(Titles(ds), "nacbcdxefy");
}

TEST_F(KeysAndRanges, KeySearches) {
    TEasyDataset& ds = Records();
    int scrolls = 0;
    ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
    EXPECT_TRUE(ds.FindKey({1970}));
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "b") << "fewer values: the first of the leading fields' run";
    EXPECT_TRUE(ds.FindKey({1970, "d"}));
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "d");
    scrolls = 0;
    EXPECT_FALSE(ds.FindKey({1975}));
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "d") << "a key not found leaves the cursor";
    EXPECT_EQ(scrolls, 0);
    ds.FindNearest({1975});
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "e");
    ds.FindNearest({2100});
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "f") << "past the end: the last record";

    // Through the key fields; EditKey goes on from the last key.
    ds.SetKey();
    EXPECT_EQ(ds.State(), dsSetKey);
    ds.FieldByName("Year")->SetAsInteger(1980);
    ds.SetKeyFieldCount(1);
    EXPECT_TRUE(ds.GotoKey());
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "e");
    ds.EditKey();
    EXPECT_EQ(ds.KeyFieldCount(), 1);
    EXPECT_EQ(ds.FieldByName("Year")->AsInteger(), 1980) << "the key field shows the key being edited";
    ds.FieldByName("Year")->SetAsInteger(1960);
    EXPECT_TRUE(ds.GotoKey());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "a");

    // Hidden records are not found.
    ds.SetFilter("Title <> 'b'");
    ds.SetFiltered(true);
    EXPECT_TRUE(ds.FindKey({1970}));
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "c");
}

// Cancelling a key edit leaves the key as it was before the edit began, whichever
// operation began it (Delete in key editing cancels too); the cursor stays.
TEST_F(KeysAndRanges, CancelledKeyEditKeepsTheFormerKey) {
    struct Case {
        const char* name;
        std::function<void(TEasyDataset&)> begin;
        std::function<void(TEasyDataset&)> end;
    };
    const auto cancel = [](TEasyDataset& ds) { ds.Cancel(); };
    const auto remove = [](TEasyDataset& ds) { ds.Delete(); };
    const Case cases[] = {
        {"EditRangeStart, Cancel", [](TEasyDataset& ds) { ds.EditRangeStart(); }, cancel},
        {"SetRangeStart, Cancel", [](TEasyDataset& ds) { ds.SetRangeStart(); }, cancel},
        {"SetRangeEnd, Cancel", [](TEasyDataset& ds) { ds.SetRangeEnd(); }, cancel},
        {"EditRangeEnd, Delete", [](TEasyDataset& ds) { ds.EditRangeEnd(); }, remove},
    };
    TEasyDataset& ds = Records();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RangeOverYears(ds, 1970, false, 1980, false);
        ASSERT_EQ(Titles(ds), "bcde");
        ds.Next();
        c.begin(ds);
        ds.FieldByName("Year")->SetAsInteger(1990);
        ds.SetKeyExclusive(true);
        ds.SetKeyFieldCount(2);
        c.end(ds);
        EXPECT_EQ(ds.State(), dsBrowse);
        EXPECT_EQ(ds.FieldByName("Title")->AsString(), "c") << "the cursor stays";
        EXPECT_EQ(ds.RecordCount(), 4) << "nothing was deleted";
        ds.ApplyRange();
        EXPECT_EQ(Titles(ds), "bcde") << "the range keys are the former ones";
    }

    // The search key: a cancelled SetKey leaves the last key searched for.
    EXPECT_TRUE(ds.FindKey({1970}));
    ds.Last();
    ds.SetKey();
    ds.FieldByName("Year")->SetAsInteger(1980);
    ds.Cancel();
    EXPECT_TRUE(ds.GotoKey());
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "b");
    ds.EditKey();
    EXPECT_EQ(ds.FieldByName("Year")->AsInteger(), 1970);
    EXPECT_EQ(ds.KeyFieldCount(), 1);
    ds.Cancel();

    // Cancel outside key editing is still the framework's: an edit is dropped.
    ds.Edit();
    ds.FieldByName("Note")->SetAsString("dropped");
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_TRUE(ds.FieldByName("Note")->IsNull());
}

TEST_F(KeysAndRanges, KeyEditingRefusals) {
    TEasyDataset& ds = Records();
    const std::string notSetKey = "TEasyDataset.CheckSetKeyMode: Current state is not dsSetKey";
    EXPECT_EQ(ErrorOf([&] { ds.KeyFieldCount(); }), notSetKey);
    EXPECT_EQ(ErrorOf([&] { ds.SetKeyExclusive(true); }), notSetKey);
    ds.SetKey();
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Note")->SetAsString("x"); }),
              "Field 'Note' is not indexed and cannot be modified - Native error: 01086");
    EXPECT_TRUE(ds.FieldByName("Title")->IsIndexField());
    EXPECT_FALSE(ds.FieldByName("Note")->IsIndexField());
    ds.FieldByName("Title")->SetAsString("b");
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ErrorOf([&] { ds.FindKey({1970, "b", 3}); }),
              "Error in TEasyDataSet.GetIndexField - invalid index, index = 2.");
    EXPECT_EQ(ds.State(), dsBrowse);
}

} // namespace
} // namespace zam
