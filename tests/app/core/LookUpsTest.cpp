// The look-up lists of a collection: their order and case-insensitive de-duplication, the
// values of records and tracks merged, the engine's counts, and renames with quotes and
// brackets in the values, merging into an existing value.
#include "tests/app/core/CollectionFixture.h"

#include "app/core/LookUps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam::app {
namespace {

// Copies in the list's own order, so a comparison checks the sorting and also which spelling was
// kept.
std::vector<std::string> Items(const TLookUpList& List) {
    return {List.begin(), List.end()};
}

// Puts "T " before a value counted in tracks and "R " before one counted in records, for example
// "T Guest Only (2)". The order of the counts is kept, so the expected lists also pin the sorting.
std::vector<std::string> Entries(const std::vector<TLookUpCount>& Counts) {
    std::vector<std::string> entries;
    for (const TLookUpCount& c : Counts)
        entries.push_back((c.InTracks ? "T " : "R ") + LookUpEntryText(c));
    return entries;
}

// Letters are compared first without case or accent, and an accent decides only between otherwise
// equal texts. "Äpfel" therefore comes before "apfelsaft", because it is shorter, while "Café"
// comes after "Cafe". Values differing in accent remain two entries; values differing in case are
// one, in Greek and Cyrillic too.
TEST(LookUpOrder, IgnoresCaseAndKeepsAccentsNextToTheirLetter) {
    const struct {
        const char* a;
        const char* b;
        int order; // -1: a before b, 0: one entry, 1: a after b
    } cases[] = {
        {"ABBA", "abba", 0},
        {"Abba", "aBBA", 0},
        {"Éric Serra", "éric serra", 0},
        {"ÄPFEL", "äpfel", 0},
        {"Ÿ", "ÿ", 0},
        {"ΑΒΓ", "αβγ", 0},
        {"БОРИС", "борис", 0},
        {"Äpfel", "apfelsaft", -1},
        {"Ärger", "apfel", 1},
        {"Äpfel", "banana", -1},
        {"resume", "résumé", -1},
        {"résumé", "rose", -1},
        {"Zappa", "abba", 1},
        {"Abba", "Abbacadabra", -1},
        {"Café", "Cafe", 1},
    };
    const TLookUpLess less;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // Asking in both directions matters for order 0: neither value may come before the other,
        // which is what makes a sorted list treat them as one entry. SameLookUpValue has to agree
        // with that, or a list and a direct comparison would disagree on duplicates.
        EXPECT_EQ(less(c.a, c.b), c.order < 0);
        EXPECT_EQ(less(c.b, c.a), c.order > 0);
        EXPECT_EQ(SameLookUpValue(c.a, c.b), c.order == 0);
    }
}

// Inserting a value that is already present in another case changes nothing, so the first spelling
// stays. Of the seven values three remain, with "ABBA" kept because it came before "Abba" and
// "abba".
TEST(LookUpOrder, ListKeepsTheFirstOfValuesDifferingInCase) {
    TLookUpList list;
    for (const char* value : {"The Beatles", "ABBA", "the beatles", "Abba", "THE BEATLES", "abba", "Zappa"})
        list.insert(value);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"ABBA", "The Beatles", "Zappa"}));
    EXPECT_EQ(ChangedItemsText(7), "Changed 7 Items");
}

class LookUpsTest : public test::CollectionFixture {
protected:
    // The expected counts below depend on these exact rows. "O'Brien" and "Blue Note" occur in two
    // spellings, "Guest Only" and "Bebop" occur only in tracks, and record "e" has nothing but a
    // title, so it must not add an empty entry to a list.
    void AddSample() {
        Add("records",
            {{{"title", "a"}, {"artist", "O'Brien"}, {"label", "Blue Note"}, {"genre", "Jazz"}, {"country", "US"}},
             {{"title", "b"}, {"artist", "o'brien"}, {"label", "BLUE NOTE"}, {"genre", "jazz"}, {"country", "UK"}},
             {{"title", "c"}, {"artist", "Sly (and the Family)"}, {"label", "Epic"}, {"genre", "Soul"}},
             {{"title", "d"}, {"artist", "Abba"}, {"label", "Polar"}},
             {{"title", "e"}}});
        Add("tracks", {{{"id", "1"}, {"side", "1"}, {"track", "1"}, {"artist", "O'Brien"}, {"genre", "Bebop"}},
                       {{"id", "1"}, {"side", "1"}, {"track", "2"}, {"artist", "Guest Only"}, {"genre", "Jazz"}},
                       {{"id", "1"}, {"side", "1"}, {"track", "3"}, {"artist", "ABBA"}},
                       {{"id", "2"}, {"side", "1"}, {"track", "1"}, {"artist", "Guest Only"}}});
    }
};

TEST_F(LookUpsTest, ListsMergeRecordsAndTracksWithoutCaseDuplicates) {
    AddSample();
    std::vector<TLookUpKind> steps;
    // The callback runs once for each kind as the lists are built, and the order of the kinds is
    // part of what is checked.
    const TLookUpLists lists = BuildLookUpLists(data.EasyQuery(), [&](TLookUpKind kind) { steps.push_back(kind); });
    EXPECT_EQ(steps, (std::vector<TLookUpKind>{TLookUpKind::Label, TLookUpKind::Country, TLookUpKind::Artist,
                                               TLookUpKind::Genre}));
    EXPECT_EQ(Items(lists.Labels), (std::vector<std::string>{"Blue Note", "Epic", "Polar"}));
    EXPECT_EQ(Items(lists.Countries), (std::vector<std::string>{"UK", "US"}));
    // The four are Abba, Guest Only, O'Brien and Sly (and the Family). The checks use count, which
    // ignores case, so they do not fix which spelling of an artist is kept.
    EXPECT_EQ(Items(lists.Artists).size(), 4u);
    EXPECT_EQ(lists.Artists.count("abba"), 1u);
    EXPECT_EQ(lists.Artists.count("O'BRIEN"), 1u);
    EXPECT_EQ(lists.Artists.count("Guest Only"), 1u);
    EXPECT_EQ(lists.Artists.count("Sly (and the Family)"), 1u);
    // Of "Jazz" and "jazz" the one the engine's order gives first stays.
    EXPECT_EQ(Items(lists.Genres), (std::vector<std::string>{"Bebop", "jazz", "Soul"}));
    EXPECT_FALSE(data.EasyQuery().Active());
    EXPECT_EQ(LookUpStepText(TLookUpKind::Label), "Generating LookUp for Labels...");
    EXPECT_EQ(LookUpStepText(TLookUpKind::Genre), "Generating LookUp for Genres...");
}

// Unlike the merged lists, the counts keep spellings apart and keep the tables apart: "Jazz" and
// "jazz" are two entries for records, and "Jazz" appears again for tracks. Records without a value
// are not counted, so the label counts add up to 4 for five records.
TEST_F(LookUpsTest, CountsComeFromEachTableAndKeepWholeValues) {
    AddSample();
    EXPECT_EQ(Entries(CountLookUpValues(data.EasyQuery(), TLookUpKind::Artist)),
              (std::vector<std::string>{"R Abba (1)", "R o'brien (1)", "R O'Brien (1)", "R Sly (and the Family) (1)",
                                        "T ABBA (1)", "T Guest Only (2)", "T O'Brien (1)"}));
    EXPECT_EQ(Entries(CountLookUpValues(data.EasyQuery(), TLookUpKind::Label)),
              (std::vector<std::string>{"R Blue Note (1)", "R BLUE NOTE (1)", "R Epic (1)", "R Polar (1)"}));
    EXPECT_EQ(Entries(CountLookUpValues(data.EasyQuery(), TLookUpKind::Genre)),
              (std::vector<std::string>{"R jazz (1)", "R Jazz (1)", "R Soul (1)", "T Bebop (1)", "T Jazz (1)"}));
    // The entry text ends in a count in brackets, and this artist has brackets of its own. Value
    // must hold the name whole, without the count. Index 3 is the fourth entry, after Abba and the
    // two spellings of O'Brien.
    const auto artists = CountLookUpValues(data.EasyQuery(), TLookUpKind::Artist);
    EXPECT_EQ(artists[3].Value, "Sly (and the Family)");
}

// Only the exact spelling is renamed: "O'Brien" changes one record and one track, while the record
// with "o'brien" stays as it is. The returned number is the sum over both tables. An empty new
// value is refused and changes nothing.
TEST_F(LookUpsTest, RenameChangesRecordsAndTracksOfTheKind) {
    const struct {
        const char* name;
        TLookUpKind kind;
        std::string old;
        std::string renamed;
        int changed;
        std::string records;   // SELECT of "records" afterwards
        std::string tracksSql; // SELECT of "tracks" afterwards (empty: none)
        std::vector<std::string> tracks;
    } cases[] = {
        {"quote in old and new",
         TLookUpKind::Artist,
         "O'Brien",
         "O'Brian",
         2,
         "SELECT artist FROM records WHERE artist = 'O''Brian'",
         "SELECT artist FROM tracks WHERE id=1 AND track=1",
         {"O'Brian"}},
        {"brackets in the value",
         TLookUpKind::Artist,
         "Sly (and the Family)",
         "Sly & The Family Stone",
         1,
         "SELECT artist FROM records WHERE artist = 'Sly & The Family Stone'",
         "",
         {}},
        {"only in tracks",
         TLookUpKind::Artist,
         "Guest Only",
         "Guest",
         2,
         "SELECT artist FROM records WHERE artist = 'Guest'",
         "SELECT artist FROM tracks WHERE artist = 'Guest'",
         {"Guest", "Guest"}},
        {"genre in tracks too",
         TLookUpKind::Genre,
         "Jazz",
         "Modern Jazz",
         2,
         "SELECT genre FROM records WHERE genre = 'Modern Jazz'",
         "SELECT genre FROM tracks WHERE genre = 'Modern Jazz'",
         {"Modern Jazz"}},
        {"label in records only",
         TLookUpKind::Label,
         "Epic",
         "Epic'",
         1,
         "SELECT label FROM records WHERE label = 'Epic'''",
         "",
         {}},
        {"empty new value",
         TLookUpKind::Country,
         "US",
         "",
         0,
         "SELECT country FROM records WHERE country = ''",
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A rename alters the data, so each case starts from a new collection file. The old one
        // has to be closed before it is removed, and AddSample needs the new one open.
        data.CloseCollection();
        std::filesystem::remove(edb);
        {
            // The inner block ends the lifetime of this object before OpenCollection opens the
            // same path.
            TDatabaseFile file(edb, true);
            CreateCollectionTables(file.Name());
        }
        data.OpenCollection(edb);
        AddSample();
        EXPECT_EQ(RenameLookUpValue(data.EasyQuery(), c.kind, c.old, c.renamed), c.changed);
        // What was not changed in tracks must have changed in records: for "Guest Only" that is 2
        // - 2 = 0, for "Jazz" 2 - 1 = 1. A row's tracks must list precisely the renamed track
        // rows. More of them than changed would wrap this unsigned subtraction.
        const size_t inRecords = size_t(c.changed) - c.tracks.size();
        EXPECT_EQ(Select(c.records).size(), inRecords);
        if (!c.tracksSql.empty()) {
            EXPECT_EQ(Select(c.tracksSql), c.tracks);
        }
    }
}

// "o'brien" renamed to "O'Brien": the records' two spellings become one value, counted twice.
TEST_F(LookUpsTest, RenameToAnExistingValueMergesTheCounts) {
    AddSample();
    EXPECT_EQ(RenameLookUpValue(data.EasyQuery(), TLookUpKind::Artist, "o'brien", "O'Brien"), 1);
    EXPECT_EQ(Entries(CountLookUpValues(data.EasyQuery(), TLookUpKind::Artist)),
              (std::vector<std::string>{"R Abba (1)", "R O'Brien (2)", "R Sly (and the Family) (1)", "T ABBA (1)",
                                        "T Guest Only (2)", "T O'Brien (1)"}));
    // Both rows are in tracks, so the count there grows from 1 to 1 + 2 = 3, while the 2 in
    // records stays.
    EXPECT_EQ(RenameLookUpValue(data.EasyQuery(), TLookUpKind::Artist, "Guest Only", "O'Brien"), 2);
    EXPECT_EQ(Entries(CountLookUpValues(data.EasyQuery(), TLookUpKind::Artist)),
              (std::vector<std::string>{"R Abba (1)", "R O'Brien (2)", "R Sly (and the Family) (1)", "T ABBA (1)",
                                        "T O'Brien (3)"}));
}

} // namespace
} // namespace zam::app
