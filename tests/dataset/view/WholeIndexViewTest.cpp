// A view without restrictions reads its current index where it lies instead of copying
// it: it must still hold still while frozen, and follow its own index when the index
// list shifts under it.
#include "tests/dataset/keys/DatasetTables.h"

namespace zam {
namespace {

class WholeIndexViews : public test::DatasetTables {
protected:
    TEasyDataset& Records() {
        CreateTable("records", {{"Title", ftString, 20, false}, {"Year", ftInteger, 0, false}},
                    {{"byTitle", "Title", 0, "", ""}, {"byYear", "Year", 0, "", ""}});
        TEasyDataset& ds = Dataset("records");
        ds.Open();
        for (const auto& [title, year] : std::vector<std::pair<std::string, int32_t>>{
                 {"d", 1950}, {"b", 1990}, {"e", 1970}, {"a", 1960}, {"c", 1980}})
            AddRecord(ds, {{"Title", title}, {"Year", year}});
        return ds;
    }
    static std::vector<std::string> Titles(TEasyDataset& ds) { return Column(ds, "Title"); }
};

// A frozen view is what a statement reads while it writes to the same table: the rows it
// reads must not grow, shrink or move under it until it lets the view go.
TEST_F(WholeIndexViews, AFrozenViewKeepsItsRecordsWhileTheTableChanges) {
    Records();
    TEasyDataset& reader = Dataset("records", "byYear");
    reader.Open();
    const std::vector<int32_t> records = reader.View()->Records();
    reader.FreezeVisibleRecords();
    TEasyDataset& writer = Dataset("records", "byYear");
    writer.Open();
    AddRecord(writer, {{"Title", "f"}, {"Year", 1900}});
    AddRecord(writer, {{"Title", "g"}, {"Year", 1965}});
    ASSERT_TRUE(writer.Locate("Title", "b", {}));
    writer.Delete();
    EXPECT_EQ(reader.View()->Count(), 5);
    EXPECT_EQ(reader.View()->Records(), records);

    reader.UnfreezeVisibleRecords(false);
    EXPECT_EQ(Titles(reader), (std::vector<std::string>{"f", "d", "a", "g", "e", "c"}));
}

// Deleting an index before the current one shifts the index list; the cursor stays on
// its record and the view keeps the order of the same index.
TEST_F(WholeIndexViews, TheCursorStaysOnItsRecordWhenAnEarlierIndexGoes) {
    TEasyDataset& ds = Records();
    ds.SetIndexName("byYear");
    ds.First();
    ds.Next();
    ds.Next();
    ASSERT_EQ(ds.FieldByName("Title")->AsString(), "e");
    ds.InternalDeleteIndex("byTitle");
    EXPECT_EQ(ds.IndexName(), "byYear");
    EXPECT_EQ(ds.FieldByName("Title")->AsString(), "e");
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(Titles(ds), (std::vector<std::string>{"d", "a", "e", "c", "b"}));
}

} // namespace
} // namespace zam
