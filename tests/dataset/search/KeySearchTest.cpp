// Key searches of a dataset: the compare of two record images under an index, the
// search in an index and in a list of visible records (exact and nearest), and the
// position of a physical record among records with equal keys.
#include "tests/dataset/search/SearchTable.h"

#include "engine/dataset/KeySearch.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zam;
using namespace zam::searchtest;

namespace {

// Records (physical number: artist, year): 0 Miles 1959, 1 Bill 1961, 2 Miles 1957,
// 3 (NULL) 1970, 4 Miles 1959, 5 Zappa (NULL), 6 Bill 1958.
class KeySearch : public ::testing::Test {
protected:
    // Builds the table with its three indexes first, then hands its manager to the search, and
    // only then adds the seven records. Their physical numbers follow the order of these adds and
    // the tests hard-code them, so a record added in between would shift the expected values.
    KeySearch()
        : table({{"id", ftAutoInc, 0, false}, {"Artist", ftString, 20, false}, {"Year", ftInteger, 0, false}},
                {{"byArtist", "Artist", 0, "", ""},
                 {"byArtistYear", "Artist;Year", 0, "", ""},
                 {"byYearDown", "Year", ixDescending, "", ""}}),
          search(*table.m) {
        Add("Miles", 1959);
        Add("Bill", 1961);
        Add("Miles", 1957);
        table.Add(TRow().Int("Year", 1970));
        Add("Miles", 1959);
        table.Add(TRow().Text("Artist", "Zappa"));
        Add("Bill", 1958);
    }
    void Add(const std::string& artist, int32_t year) { table.Add(TRow().Text("Artist", artist).Int("Year", year)); }
    // The year stays unset in this image, so it suits searches that compare one key field; a
    // compare of two fields under byArtistYear needs the overload with a year.
    std::vector<uint8_t> Key(const std::string& artist) { return table.Image(TRow().Text("Artist", artist)); }
    std::vector<uint8_t> Key(const std::string& artist, int32_t year) {
        return table.Image(TRow().Text("Artist", artist).Int("Year", year));
    }

    // Must stay declared before the other members: members are initialized in declaration order,
    // and both the search and the three index numbers are obtained from the table.
    TSearchTable table;
    TKeySearch search;
    const int32_t byArtist = table.IndexNo("byArtist");
    const int32_t byArtistYear = table.IndexNo("byArtistYear");
    const int32_t byYearDown = table.IndexNo("byYearDown");
};

// Results are positions in the index order, not physical record numbers. The fourth argument picks
// the first (false) or last (true) entry of the equal run, the fifth asks for an exact match.
// Miles fills positions 3 to 5 and Bill 1 to 2.
TEST_F(KeySearch, TheIndexGivesTheRunOfEqualKeysFromEitherEnd) {
    std::vector<int32_t> order = table.Entries(byArtist); // NULL, Bill x2, Miles x3, Zappa
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order[0], 3);
    std::vector<uint8_t> miles = Key("Miles");
    EXPECT_EQ(search.FindKeyInIndex(miles.data(), byArtist, 1, false, true), 3);
    EXPECT_EQ(search.FindKeyInIndex(miles.data(), byArtist, 1, true, true), 5);
    // With an equal entry present, dropping the exact demand changes nothing: still the last Miles
    // at 5.
    EXPECT_EQ(search.FindKeyInIndex(miles.data(), byArtist, 1, true, false), 5);
    std::vector<uint8_t> bill = Key("Bill");
    EXPECT_EQ(search.FindKeyInIndex(bill.data(), byArtist, 1, false, true), 1);
    EXPECT_EQ(search.FindKeyInIndex(bill.data(), byArtist, 1, true, true), 2);
}

TEST_F(KeySearch, NotExactGivesTheNearestEntry) {
    table.Entries(byArtist);
    struct TCase {
        const char* artist;
        int32_t exact, nearest;
    } cases[] = {
        {"Cannonball", -1, 3}, // between Bill and Miles: the first Miles
        {"Zz", -1, 6},         // after every entry: the last entry
        {"Zappa", 6, 6},
        {"", 0, 0},            // the empty text is NULL, the first entry
        {"Aaron", -1, 1},      // before every non-NULL entry, after the NULL one
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.artist);
        std::vector<uint8_t> key = Key(c.artist);
        // The key is marked NULL explicitly, so that it equals the entry of record 3 at position 0
        // even in the exact search.
        if (*c.artist == 0)
            TRecordSlot(table.m->layout, key).SetNull(table.FieldNo("Artist"), true);
        EXPECT_EQ(search.FindKeyInIndex(key.data(), byArtist, 1, false, true), c.exact);
        // The nearest entry is the first one not sorting before the key, or the last entry when
        // all sort before it. Cannonball passes NULL and the Bills at 0 to 2 and lands on 3; Zz
        // passes all seven and is held at 6.
        EXPECT_EQ(search.FindKeyInIndex(key.data(), byArtist, 1, false, false), c.nearest);
    }
}

// The third argument is the number of leading key fields compared. With 1, the years are ignored
// and Miles spans 3 to 5; with 2, Miles 1959 narrows to 4 and 5.
TEST_F(KeySearch, APartialKeyMatchesEveryRecordWithThatFirstField) {
    std::vector<int32_t> order = table.Entries(byArtistYear); // NULL, Bill 58, Bill 61, Miles 57, 59, 59, Zappa
    std::vector<uint8_t> miles = Key("Miles");
    EXPECT_EQ(search.FindKeyInIndex(miles.data(), byArtistYear, 1, false, true), 3);
    EXPECT_EQ(search.FindKeyInIndex(miles.data(), byArtistYear, 1, true, true), 5);
    std::vector<uint8_t> miles59 = Key("Miles", 1959);
    EXPECT_EQ(search.FindKeyInIndex(miles59.data(), byArtistYear, 2, false, true), 4);
    EXPECT_EQ(search.FindKeyInIndex(miles59.data(), byArtistYear, 2, true, true), 5);
    std::vector<uint8_t> miles58 = Key("Miles", 1958);
    EXPECT_EQ(search.FindKeyInIndex(miles58.data(), byArtistYear, 2, false, true), -1);
    // Miles 1958 falls between 1957 at position 3 and the first 1959 at position 4, so the nearest
    // entry is 4.
    EXPECT_EQ(search.FindKeyInIndex(miles58.data(), byArtistYear, 2, false, false), 4);
    // Physical record 2 (Miles 1957) comes before the Miles records 0 and 4, which shows that the
    // year orders equal artists.
    EXPECT_EQ(order[3], 2);
}

// Going down by year the order is 1970, 1961, 1959, 1959, 1958, 1957, NULL. The NULL key is
// therefore found at 6 and 1959 at 2 to 3.
TEST_F(KeySearch, NullsSortFirstAscendingAndLastDescending) {
    std::vector<int32_t> down = table.Entries(byYearDown);
    EXPECT_EQ(down.front(), 3) << "1970 first";
    EXPECT_EQ(down.back(), 5) << "the NULL year last";
    std::vector<uint8_t> nullYear = table.Image(TRow());
    EXPECT_EQ(search.FindKeyInIndex(nullYear.data(), byYearDown, 1, false, true), 6);
    // The image made from an empty row has a NULL artist too, so the same key finds the NULL entry
    // that opens the ascending index.
    EXPECT_EQ(search.FindKeyInIndex(nullYear.data(), byArtist, 1, false, false), 0);
    std::vector<uint8_t> y1959 = table.Image(TRow().Int("Year", 1959));
    EXPECT_EQ(search.FindKeyInIndex(y1959.data(), byYearDown, 1, false, true), 2);
    EXPECT_EQ(search.FindKeyInIndex(y1959.data(), byYearDown, 1, true, true), 3);
}

TEST_F(KeySearch, RecordKeysCompareByTheIndexOrder) {
    std::vector<uint8_t> a = Key("Bill", 1961), b = Key("Miles", 1957);
    // The artist decides before the year is looked at: Bill sorts before Miles although 1961 is
    // the later year.
    EXPECT_EQ(search.CompareRecordKeys(a.data(), b.data(), byArtistYear, 2), -1);
    EXPECT_EQ(search.CompareRecordKeys(b.data(), a.data(), byArtistYear, 2), 1);
    EXPECT_EQ(search.CompareRecordKeys(a.data(), b.data(), byYearDown, 1), -1) << "1961 before 1957 going down";
    std::vector<uint8_t> c = Key("Bill", 1900);
    EXPECT_EQ(search.CompareRecordKeys(a.data(), c.data(), byArtistYear, 1), 0) << "the first key field only";
    // The record id compares unsigned: 2^31 sorts after every smaller id.
    std::vector<uint8_t> low = table.Image(TRow(), 5), high = table.Image(TRow(), int32_t(0x80000000u));
    // Read as signed, 0x80000000 would be -2147483648 and sort below 5, giving -1 here instead of
    // 1.
    EXPECT_EQ(search.CompareRecordKeys(high.data(), low.data(), 0, 1), 1);
    table.Entries(byArtist);
    EXPECT_EQ(search.CompareKeyAtIndexPosition(Key("Miles").data(), byArtist, 4, 1), 0);
    // The sign tells where the key stands relative to the entry: Miles sorts before Zappa at
    // position 6, hence -1. The temporary key image lives until the end of the full expression, so
    // its pointer stays valid during the call.
    EXPECT_EQ(search.CompareKeyAtIndexPosition(Key("Miles").data(), byArtist, 6, 1), -1);
}

TEST_F(KeySearch, TheViewSearchAgreesWithTheRecordsItHolds) {
    std::vector<int32_t> order = table.Entries(byArtist);
    // A view without the NULL artist and the first Miles.
    std::vector<int32_t> visible;
    // Filtering the index entries in their own order keeps the view sorted by artist: records 1,
    // 6, 2, 4 and 5, if equal artists stand in record order.
    for (int32_t r : order)
        if (r != 3 && r != 0)
            visible.push_back(r);
    TRecordNumberSpan view(visible); // Bill, Bill, Miles, Miles, Zappa
    // Positions now count within the view: the two remaining Miles are at 2 and 3, where the full
    // index has three at 3 to 5.
    EXPECT_EQ(search.FindKeyInView(Key("Miles").data(), view, byArtist, 1, false, true), 2);
    EXPECT_EQ(search.FindKeyInView(Key("Miles").data(), view, byArtist, 1, true, true), 3);
    EXPECT_EQ(search.FindKeyInView(Key("Coltrane").data(), view, byArtist, 1, false, true), -1);
    EXPECT_EQ(search.FindKeyInView(Key("Coltrane").data(), view, byArtist, 1, false, false), 2);
    EXPECT_EQ(search.FindKeyInView(Key("Zz").data(), view, byArtist, 1, false, false), 4);
    // With the NULL artist left out, a key before every entry lands on 0; in the full index such a
    // key gives 1.
    EXPECT_EQ(search.FindKeyInView(Key("A").data(), view, byArtist, 1, false, false), 0);
}

TEST_F(KeySearch, AnEmptyViewFindsNothing) {
    std::vector<int32_t> none;
    TRecordNumberSpan view(none);
    table.Entries(byArtist);
    EXPECT_EQ(search.FindKeyInView(Key("Miles").data(), view, byArtist, 1, false, true), -1);
    // Even the nearest search gives -1, as there is no last entry to fall back on.
    EXPECT_EQ(search.FindKeyInView(Key("Miles").data(), view, byArtist, 1, false, false), -1);
    // The two lookups report a miss differently: GetVisiblePosition returns -1, while
    // SetTablePositionByPhysRecNo throws.
    EXPECT_EQ(search.GetVisiblePosition(0, view, byArtist), -1);
    EXPECT_EQ(test::ErrorOf([&] { search.SetTablePositionByPhysRecNo(0, view, byArtist); }),
              "TEasyDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = 0, result = 0, recCount = 0");
}

// The key alone cannot tell the 300 equal records apart, so both lookups must go on to match the
// physical number. The run fills positions 6 to 305, between the Miles records and Zappa at 306,
// and every position of the view is checked, including both ends of the run.
TEST_F(KeySearch, EveryRecordAmongManyEqualKeysIsFoundAtItsOwnPosition) {
    for (int k = 0; k < 300; ++k)
        Add("Same", 2000);
    std::vector<int32_t> order = table.Entries(byArtist);
    TRecordNumberSpan view(order);
    for (int32_t p = 0; p < int32_t(order.size()); ++p) {
        ASSERT_EQ(search.GetVisiblePosition(order[size_t(p)], view, byArtist), p);
        ASSERT_EQ(search.SetTablePositionByPhysRecNo(order[size_t(p)], view, byArtist), p);
    }
}

TEST_F(KeySearch, ARecordOutsideTheViewHasNoPosition) {
    std::vector<int32_t> order = table.Entries(byArtist);
    std::vector<int32_t> visible(order);
    // Record 4 still has equal keys in the view (records 0 and 2), so a lookup that stopped at an
    // equal key would wrongly report a position.
    visible.erase(std::find(visible.begin(), visible.end(), 4)); // one of the three Miles
    TRecordNumberSpan view(visible);
    EXPECT_EQ(search.GetVisiblePosition(4, view, byArtist), -1);
    const std::string error = test::ErrorOf([&] { search.SetTablePositionByPhysRecNo(4, view, byArtist); });
    // Finding the text at index 0 makes this a starts-with check; the number after "result = " is
    // left open, and only the record count, 7 - 1 = 6, is checked further on.
    EXPECT_EQ(error.rfind("TEasyDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = 4, result = ", 0), 0u)
        << error;
    EXPECT_NE(error.find(", recCount = 6"), std::string::npos) << error;
    // The last record of the view is found by the outward scan whatever the walk hit.
    const int32_t last = visible.back();
    EXPECT_EQ(search.SetTablePositionByPhysRecNo(last, view, byArtist), 5);
}

} // namespace
