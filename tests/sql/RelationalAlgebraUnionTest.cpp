// Set operations over two table leaves: the rows of UNION, INTERSECT and EXCEPT with and
// without ALL, NULLs matching NULLs, pairing by position and by name, memo columns, and
// the errors of pairing.
#include "tests/sql/RelationalAlgebraTestSupport.h"

#include "engine/sql/RelationalAlgebraUnion.h"

#include <algorithm>

using namespace zam;
using namespace zam::sqltest;
using test::ErrorOf;

namespace {

using Lines = std::vector<std::string>;

// Checks the set operator by running it over small table leaves and comparing the rows and column
// names its result dataset shows. The base fixture stores "records"; this one adds "wanted", whose
// column types differ from it in places. Input and Nothing build the leaves, a test hands two of
// them to a TEasyAOUnion, and Run executes it and reads the rows back as text. The two flags after
// the operation kind select pairing by name and removal of duplicates; the last argument can name
// the columns to pair. Pairing errors already come out of the constructor, before Execute.
class SetOperations : public OperatorTables {
protected:
    SetOperations() {
        TEasySession& session = *GetDefaultSession();
        TAttachedDatabase* db = session.OpenDatabase(dir.str(), "");
        // Title is 30 wide against 20 in records, Year is a small integer against an integer, and
        // Note has no counterpart there. Pairing the two tables therefore has to reconcile types
        // and sizes and leave columns out.
        managertest::CreateTableWith(db->Handle(), "wanted",
                                     {{"Title", ftString, 30, false},
                                      {"Year", ftSmallint, 0, false},
                                      {"Genre", ftString, 10, false},
                                      {"Note", ftMemo, 0, false}});
        session.CloseDatabase(db);
        TEasyTable writer;
        writer.SetDatabaseName(dir.str());
        writer.SetTableName("wanted");
        writer.Open();
        // Title, Year and Genre of each row also occur together in records, so only three of its
        // six rows have no match here. The first and last rows differ in Note alone: they are
        // duplicates as soon as Note is not compared.
        const struct {
            const char* title;
            int16_t year;
            const char* genre;
            const char* note;
        } rows[] = {
            {"Aja", 1977, nullptr, "great"},
            {"Axis", 1970, "Rock", nullptr},
            {"Blue Train", 1957, "Jazz", "blue note"},
            {"Aja", 1977, nullptr, "again"},
        };
        for (const auto& r : rows) {
            writer.Append();
            writer.FieldByName("Title")->SetAsString(r.title);
            writer.FieldByName("Year")->SetAsInteger(r.year);
            // A field that is never set is posted as NULL, which Rows prints as "-". Both Aja rows
            // need this for Genre, as Aja has no genre in records either.
            if (r.genre)
                writer.FieldByName("Genre")->SetAsString(r.genre);
            if (r.note)
                writer.FieldByName("Note")->SetAsString(r.note);
            writer.Post();
        }
        writer.Close();
    }

    // A leaf with a select list and, when given, a filter.
    TEasyAO* Input(const std::string& table, const Lines& columns, TETblExpression* filter = nullptr) {
        // The leaf is held by a unique_ptr while it is being set up; the caller gets a bare
        // pointer, which the tests pass straight to an operator and never delete themselves.
        auto leaf = Leaf(table);
        std::vector<TETblSelectListItem> list;
        for (const std::string& c : columns)
            list.push_back(Column(c));
        leaf->SetResultFields(list, false);
        if (filter)
            leaf->SetFilter(filter);
        return leaf.release();
    }
    // An input with the right columns but no rows: the latest year in either table is 1977, and
    // the NULL year of "Unknown" does not pass the comparison either.
    TEasyAO* Nothing(const std::string& table, const Lines& columns) {
        return Input(table, columns, Condition(Cmp(doGT, Field("Year"), K(3000))));
    }
    // For results of a duplicate-removing UNION, where the tests fix the set of rows but not their
    // order. "-" sorts before letters, so a NULL comes first.
    static Lines Sorted(Lines rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Execute has to come before the rows are read. The operator stays alive in the caller, so its
    // result dataset can still be asked for field names afterwards.
    static Lines Run(TEasyAOUnion& op) {
        op.Execute(true);
        return Rows(*op.ResultDataset());
    }
};

TEST_F(SetOperations, UnionAllConcatenatesTheInputsLeftRowsFirst) {
    TEasyAOUnion all(Input("records", {"Title", "Genre"}), Input("wanted", {"Title", "Genre"}), eutUnion, false,
                     false, nullptr);
    // Six rows of records and then four of wanted, each in insertion order; Aja shows three times
    // because nothing is removed.
    EXPECT_EQ(Run(all), (Lines{"Abbey Road|Rock", "Kind of Blue|Jazz", "Aja|-", "Unknown|Rock", "Axis|Rock",
                               "Blue Train|Jazz", "Aja|-", "Axis|Rock", "Blue Train|Jazz", "Aja|-"}));
    EXPECT_EQ(FieldNames(*all.ResultDataset()), (Lines{"Title", "Genre"}));

    TEasyAOUnion emptyLeft(Nothing("records", {"Title", "Genre"}), Input("wanted", {"Title", "Genre"}), eutUnion,
                           false, false, nullptr);
    EXPECT_EQ(Run(emptyLeft), (Lines{"Aja|-", "Axis|Rock", "Blue Train|Jazz", "Aja|-"}));
}

TEST_F(SetOperations, UnionWithoutAllRemovesDuplicatesOverAllPairedColumns) {
    TEasyAOUnion pairs(Input("records", {"Title", "Genre"}), Input("wanted", {"Title", "Genre"}), eutUnion, false,
                       true, nullptr);
    // Ten rows go in and six stay: every wanted pair already occurs in records, and the three
    // "Aja|-" rows become one, so NULL genres count as equal here.
    EXPECT_EQ(Sorted(Run(pairs)), (Lines{"Abbey Road|Rock", "Aja|-", "Axis|Rock", "Blue Train|Jazz",
                                         "Kind of Blue|Jazz", "Unknown|Rock"}));
    // Genre alone: NULL, Jazz, Rock, once each.
    TEasyAOUnion genres(Input("records", {"Genre"}), Input("wanted", {"Genre"}), eutUnion, false, true, nullptr);
    EXPECT_EQ(Sorted(Run(genres)), (Lines{"-", "Jazz", "Rock"}));
}

TEST_F(SetOperations, IntersectKeepsLeftRowsWithAMatchAndNullsMatchNulls) {
    TEasyTable other; // the tables stay open elsewhere: sort indexes must not pile up
    other.SetDatabaseName(dir.str());
    other.SetTableName("wanted");
    other.Open();
    // The baseline is taken while "other" holds the table open. Each operator below lives in its
    // own block, so it is destroyed before the count is compared at the end.
    const size_t indexes = other.DataManager()->indexHeaderList.size();
    {
        TEasyAOUnion all(Input("wanted", {"Title", "Genre"}), Input("records", {"Title", "Genre"}), eutIntersect,
                         false, false, nullptr);
        // The order is by the compared columns, not as stored: wanted holds its second Aja last,
        // yet it comes out next to the first.
        EXPECT_EQ(Run(all), (Lines{"Aja|-", "Aja|-", "Axis|Rock", "Blue Train|Jazz"}));
    }
    {
        TEasyAOUnion once(Input("wanted", {"Title", "Genre"}), Input("records", {"Title", "Genre"}), eutIntersect,
                          false, true, nullptr);
        EXPECT_EQ(Run(once), (Lines{"Aja|-", "Axis|Rock", "Blue Train|Jazz"}));
    }
    {
        TEasyAOUnion none(Input("wanted", {"Title"}), Nothing("records", {"Title"}), eutIntersect, false, false,
                          nullptr);
        EXPECT_EQ(Run(none), Lines{});
    }
    {
        TEasyAOUnion self(Input("wanted", {"Title"}), Input("wanted", {"Title"}), eutIntersect, false, false,
                          nullptr);
        // Each left row is kept once however many right rows match it. A join would give Aja 2 * 2
        // = 4 times, six rows in all, instead of four.
        EXPECT_EQ(Run(self), (Lines{"Aja", "Aja", "Axis", "Blue Train"}));
    }
    EXPECT_EQ(other.DataManager()->indexHeaderList.size(), indexes);
}

TEST_F(SetOperations, ExceptKeepsLeftRowsWithoutAMatch) {
    TEasyAOUnion all(Input("records", {"Title", "Genre"}), Input("wanted", {"Title", "Genre"}), eutExcept, false,
                     false, nullptr);
    // "Aja|-" is gone too, so its NULL genre was matched by the NULL in wanted.
    EXPECT_EQ(Run(all), (Lines{"Abbey Road|Rock", "Kind of Blue|Jazz", "Unknown|Rock"}));

    TEasyAOUnion emptyRight(Input("records", {"Title", "Genre"}), Nothing("wanted", {"Title", "Genre"}), eutExcept,
                            false, false, nullptr);
    // Nothing is removed, but the rows still come out ordered by Title rather than in insertion
    // order.
    EXPECT_EQ(Run(emptyRight), (Lines{"Abbey Road|Rock", "Aja|-", "Axis|Rock", "Blue Train|Jazz",
                                      "Kind of Blue|Jazz", "Unknown|Rock"}));

    // Title meets Genre by position although the names differ. No title equals a genre, so every
    // left row stays, including both Aja rows.
    TEasyAOUnion duplicates(Input("wanted", {"Title"}), Input("records", {"Genre"}), eutExcept, false, false,
                            nullptr);
    EXPECT_EQ(Run(duplicates), (Lines{"Aja", "Aja", "Axis", "Blue Train"})) << "each left row as often as it occurs";
}

TEST_F(SetOperations, ColumnsPairByPositionOrByName) {
    {
        TEasyAOUnion extra(Input("records", {"Title", "Year", "Genre"}), Input("wanted", {"Title", "Year"}),
                           eutUnion, false, false, nullptr);
        const Lines rows = Run(extra);
        EXPECT_EQ(FieldNames(*extra.ResultDataset()), (Lines{"Title", "Year"})) << "the extra left column goes";
        // Left rows come first in insertion order, so index 3 is the fourth record, the one
        // without a year.
        EXPECT_EQ(rows[3], "Unknown|-");
        EXPECT_EQ(rows.back(), "Aja|1977") << "a small integer arrives as the left column's integer";
        EXPECT_EQ(extra.ResultDataset()->FieldDefs()[1].DataType, ftInteger);
    }
    {
        TEasyAOUnion mixed(Input("records", {"Title"}), Input("wanted", {"Year"}), eutUnion, false, false, nullptr);
        EXPECT_EQ(Run(mixed).back(), "1977") << "a number under a text column arrives as its text";
    }
    {
        // By position Genre would meet Note; by name only Title has a partner, so the other two
        // columns vanish from the result.
        TEasyAOUnion byName(Input("records", {"Genre", "Title"}), Input("wanted", {"Note", "Title"}), eutUnion,
                            true, false, nullptr);
        const Lines rows = Run(byName);
        EXPECT_EQ(FieldNames(*byName.ResultDataset()), (Lines{"Title"}));
        EXPECT_EQ(rows.size(), 10u);
        EXPECT_EQ(rows.back(), "Aja");
    }
    {
        TETblFields by;
        by.Append(Column("genre"));
        // The listed name is in lower case and still finds Genre, which sits second on the left
        // and first on the right. Title is not compared; otherwise "Abbey Road" would remain.
        TEasyAOUnion listed(Input("records", {"Title", "Genre"}), Input("wanted", {"Genre", "Title"}), eutExcept,
                            true, false, &by);
        EXPECT_EQ(Run(listed), (Lines{})) << "every genre of records is also wanted";
        EXPECT_EQ(FieldNames(*listed.ResultDataset()), (Lines{"Genre"}));
    }
}

TEST_F(SetOperations, AMaterialisedInputPairsByItsShownColumnsUnderTheirAliases) {
    // Shown as Kind, Title; stored in link order as Title, Genre.
    auto pass = std::make_unique<TPassAO>(Leaf().release());
    std::vector<TETblSelectListItem> list = {Column("Genre", "Kind"), Column("Title")};
    pass->SetResultFields(list, false);
    // Kind meets Genre and Title meets Title. Pairing in link order would set Title against Genre
    // and find no match.
    TEasyAOUnion except(pass.release(), Input("wanted", {"Genre", "Title"}), eutExcept, false, false, nullptr);
    // Ordered by Kind first, then Title: Jazz before Rock, and "Abbey Road" before "Unknown".
    EXPECT_EQ(Run(except), (Lines{"Jazz|Kind of Blue", "Rock|Abbey Road", "Rock|Unknown"}));
    EXPECT_EQ(FieldNames(*except.ResultDataset()), (Lines{"Kind", "Title"}));

    auto byName = std::make_unique<TPassAO>(Leaf().release());
    byName->SetResultFields(list, false);
    // The right input has a link for Year but its select list leaves it out, so Year finds no
    // partner and Title is the only pair.
    TEasyAOUnion union_(Input("wanted", {"Title", "Year"}), byName.release(), eutUnion, true, false, nullptr);
    const Lines rows = Run(union_);
    EXPECT_EQ(FieldNames(*union_.ResultDataset()), (Lines{"Title"}));
    EXPECT_EQ(rows.size(), 10u);
    // The four wanted rows take indexes 0 to 3, so index 4 is the first row of the right input;
    // its Kind would read "Rock".
    EXPECT_EQ(rows[4], "Abbey Road") << "the right input's Title, not its Kind";
}

TEST_F(SetOperations, SetOperationsNest) {
    // (records UNION ALL wanted) EXCEPT wanted: the records' titles that nobody wants.
    auto inner = std::make_unique<TEasyAOUnion>(Input("records", {"Title"}), Input("wanted", {"Title"}), eutUnion,
                                                false, false, nullptr);
    // The test never runs the inner operator itself; executing the outer one has to produce its
    // rows. Of the ten titles, Aja, Axis and Blue Train are removed in all their copies.
    TEasyAOUnion outer(inner.release(), Input("wanted", {"Title"}), eutExcept, false, true, nullptr);
    EXPECT_EQ(Run(outer), (Lines{"Abbey Road", "Kind of Blue", "Unknown"}));
}

TEST_F(SetOperations, PairingErrors) {
    TETblFields empty;
    // An empty list is not the same as none: a null pointer pairs all common names, while a list
    // without entries is an error with its own number.
    EXPECT_EQ(ErrorOf([&] {
                  TEasyAOUnion(Input("records", {"Title"}), Input("wanted", {"Title"}), eutUnion, true, false, &empty);
              }),
              "Array is empty. ItemCount = 0 - Native error: 00037");
    EXPECT_EQ(ErrorOf([&] {
                  TEasyAOUnion(Input("records", {"Year"}), Input("wanted", {"Note"}), eutUnion, true, false, nullptr);
              }),
              "Array is empty. ItemCount = 0 - Native error: 00036");
    // A memo has no order: an INTERSECT over it alone has no usable pair.
    EXPECT_EQ(ErrorOf([&] {
                  TEasyAOUnion(Input("wanted", {"Note"}), Input("wanted", {"Note"}), eutIntersect, false, false,
                               nullptr);
              }),
              "Array is empty. ItemCount = 0 - Native error: 00036");
}

TEST_F(SetOperations, UnionAllKeepsMemoColumnsAndTheIndexedOperationsDropThem) {
    TEasyAOUnion all(Input("wanted", {"Title", "Note"}), Input("wanted", {"Title", "Note"}), eutUnion, false, false,
                     nullptr);
    const Lines rows = Run(all);
    EXPECT_EQ(FieldNames(*all.ResultDataset()), (Lines{"Title", "Note"}));
    EXPECT_EQ(rows.size(), 8u);
    // The first and last of the eight rows show that each Aja keeps its own memo text, in both
    // halves of the result.
    EXPECT_EQ(rows[0], "Aja|great");
    EXPECT_EQ(rows[7], "Aja|again");

    TEasyAOUnion distinct(Input("wanted", {"Title", "Note"}), Input("wanted", {"Title", "Note"}), eutUnion, false,
                          true, nullptr);
    // With Note dropped, the two Aja rows are equal and become one, although their notes differ.
    EXPECT_EQ(Sorted(Run(distinct)), (Lines{"Aja", "Axis", "Blue Train"}));
    EXPECT_EQ(FieldNames(*distinct.ResultDataset()), (Lines{"Title"}));

    // Note against Genre has a common type (text) but no index.
    TEasyAOUnion intersect(Input("wanted", {"Note", "Title"}), Input("records", {"Genre", "Title"}), eutIntersect,
                           false, false, nullptr);
    // Only Title is compared. Had Note been compared with Genre, no row would match: "great", for
    // example, would face the NULL genre of Aja.
    EXPECT_EQ(Run(intersect), (Lines{"Aja", "Aja", "Axis", "Blue Train"}));
    EXPECT_EQ(FieldNames(*intersect.ResultDataset()), (Lines{"Title"}));
}

} // namespace
