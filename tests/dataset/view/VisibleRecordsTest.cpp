// The view of a dataset over a real table: what a build keeps, and the write path that
// patches it, checked against a fresh build after every write.
#include "tests/dataset/search/SearchTable.h"

#include "engine/dataset/VisibleRecords.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

namespace zam::searchtest {
namespace {

inline TFieldDefinitions ViewFields() {
    return {{"Title", ftString, 20, false}, {"Year", ftInteger, 0, false}, {"Label", ftString, 10, false}};
}

// byYear orders most of the views tested here. byLabelYear orders the master-linked view and also
// serves as the DISTINCT key of two fields, where records are alike only if both Label and Year
// agree.
inline TIndexDefinitions ViewIndexes() {
    return {{"byYear", "Year", 0, "", ""},
            {"byLabelYear", "Label;Year", 0, "", ""},
            {"byTitleDesc", "Title", ixDescending, "", ""}};
}

// A predicate standing in for the SQL engine's condition: the year is odd; NULL for no year.
class TOddYear : public TSQLRecordFilter {
public:
    explicit TOddYear(TSearchTable& t) : t_(t) {}
    // Any other type makes ValueFor answer the year itself as an integer, which is how a test
    // gives Build a filter that is not Boolean.
    TFieldType resultType = ftBoolean;
    // Reads the year straight from the record's bytes, so it judges a slot not yet written to the
    // table just as it does a stored one. A NULL year answers a Boolean NULL whatever resultType
    // says, as that check comes first.
    TETblDataValue ValueFor(const uint8_t* slot) override {
        TETblDataValue v;
        const int32_t f = t_.FieldNo("Year");
        const TRecordLayout& layout = t_.m->layout;
        // One bit a field, eight to a byte, and a set bit means NULL: field number 9 would be
        // tested in the second flag byte with mask 2. The value bytes are not looked at for a NULL
        // field.
        if (slot[layout.recNullOffset + f / 8] & (1 << (f % 8))) {
            v.SetNull(ftBoolean);
            return v;
        }
        int32_t year;
        // Copied rather than read through an int32_t pointer, since a field's offset in the slot
        // need not be aligned for one.
        std::memcpy(&year, slot + layout.fieldOffsets[size_t(f)], 4);
        if (resultType != ftBoolean) {
            SetIntegerValue(v, year);
            return v;
        }
        // Compared with 0 and not with 1, because the remainder of a negative odd number is -1.
        SetBooleanValue(v, year % 2 != 0);
        return v;
    }

private:
    TSearchTable& t_;
};

// One table with all that a view's restrictions may point to. TViewRestrictions takes the
// addresses of filter, master and odd, so the fixture must outlive each view built with them.
class TViewFixture {
public:
    TViewFixture() : t(ViewFields(), ViewIndexes()), search(*t.m), filter(search), master(search), odd(t) {}

    // Values come from small ranges (50 titles, 50 years, 4 labels) so that many records share a
    // key and the order among equals is tested too. About one row in ten has no Year, hence a NULL
    // key in byYear.
    TRow RandomRow(std::mt19937& rng) {
        TRow row;
        row.Text("Title", "T" + std::to_string(rng() % 50));
        if (rng() % 10 != 0)
            row.Int("Year", 1950 + int32_t(rng() % 50));
        row.Text("Label", std::string(1, char('A' + rng() % 4)));
        return row;
    }
    std::vector<uint8_t> Slot(const TRow& row, int32_t id) { return t.Image(row, id); }

    // The reference the tests compare with: a new view built from the table as it stands now,
    // owing nothing to earlier patches.
    TVisibleRecords Fresh(const TViewRestrictions& r, int32_t index) { return TVisibleRecords(*t.m, r, index); }
    // The ids in view order. A delete may give a record another number, while its id stays, so ids
    // show that an entry still means the same record.
    std::vector<int32_t> Ids(const TVisibleRecords& view) {
        std::vector<int32_t> ids;
        for (int32_t r : view.Records())
            ids.push_back(t.IdOf(r));
        return ids;
    }
    // Each bound is the image of a record with only Year filled in, so the range suits a view
    // ordered by byYear. Both ends belong to the range unless marked exclusive.
    TViewRange YearRange(int32_t from, int32_t to, bool fromExclusive = false, bool toExclusive = false) {
        return {{t.Image(TRow().Int("Year", from)), 1, fromExclusive},
                {t.Image(TRow().Int("Year", to)), 1, toExclusive}};
    }

    // Must stay the first member: members are initialized in the order of their declaration, and
    // search and odd are built from the table, the two parsers from search.
    TSearchTable t;
    TTableSearch search;
    TSearchParser filter, master;
    TOddYear odd;
};

struct TViewCase {
    const char* name;
    const char* index; // nullptr: the record-id index
    const char* filter;
    const char* master;
    bool range;
    bool sqlFilter;
    // Records in the table before the writes; a view of a few thousand spans several
    // chunks of its list, so entries move between chunks.
    int32_t records = 60;
};

// GoogleTest finds this by argument lookup, so it has to be in the namespace of TViewCase. Without
// it a failure would print the parameter's raw bytes.
void PrintTo(const TViewCase& c, std::ostream* os) {
    *os << c.name;
}

class VisibleRecordsWritePath : public ::testing::TestWithParam<TViewCase> {};

// Inserts, edits that move keys and deletes through the view; after every write the
// view equals a fresh build (same records, same ids, same order) and the answered
// position holds the written record.
TEST_P(VisibleRecordsWritePath, EqualsAFreshBuildAfterEveryWrite) {
    const TViewCase& c = GetParam();
    TViewFixture f;
    // A fixed seed, so that a failing step number leads to the same sequence of writes on the next
    // run.
    std::mt19937 rng(20);
    // Counts on through the whole test and never gives an id twice, so a new record cannot pass
    // for a deleted one when ids are compared.
    int32_t nextId = 1;
    for (int32_t i = 0; i < c.records; ++i) {
        std::vector<uint8_t> slot = f.Slot(f.RandomRow(rng), nextId++);
        f.t.m->aaAddRecord(slot.data(), -1);
    }
    // The parsers must have their expressions before Build. A case's nullptr or false leaves that
    // restriction out of r altogether.
    TViewRestrictions r;
    if (c.filter) {
        f.filter.PreParse(c.filter);
        r.filter = &f.filter;
        r.filtered = true;
    }
    if (c.master) {
        f.master.PreParse(c.master);
        r.master = &f.master;
        r.masterLinked = true;
    }
    if (c.range)
        r.range = f.YearRange(1960, 1985);
    if (c.sqlFilter)
        r.sqlFilter = &f.odd;
    const int32_t index = c.index ? f.t.IndexNo(c.index) : 0; // 0: the record-id index
    TVisibleRecords view(*f.t.m);
    view.Build(r, index);
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int kind = int(rng() % 3);
        int32_t written = -1, at = -2;
        // An empty view has no position to edit or delete, and the remainder by Count() below
        // would divide by zero, so the step inserts instead.
        if (kind == 0 || view.Count() == 0) {
            std::vector<uint8_t> slot = f.Slot(f.RandomRow(rng), nextId++);
            at = view.InsertRecord(slot.data());
            // A new record goes to the end of the table, so its number is the count after the
            // insert less one, whether or not the view shows it.
            written = f.t.m->tableHeader.recordCount - 1;
            // A negative answer means that the restrictions hide the new record; it is in the
            // table all the same.
            ASSERT_EQ(at >= 0, view.IsRecordVisible(slot.data()));
        } else if (kind == 1) {
            const int32_t position = int32_t(rng() % uint32_t(view.Count()));
            // Taken before the update, which may move the entry or drop it from the view.
            written = view.RecordAt(position);
            // New values under the old id: the key can move either way, and the record can leave
            // the view by failing a filter or the range.
            std::vector<uint8_t> slot = f.Slot(f.RandomRow(rng), f.t.IdOf(written));
            at = view.UpdateRecord(position, slot.data());
        } else {
            const int32_t position = int32_t(rng() % uint32_t(view.Count()));
            // The follower is remembered by id and before the delete, because afterwards its
            // position has changed and its record number may have too.
            const int32_t next = position + 1 < view.Count() ? f.t.IdOf(view.RecordAt(position + 1)) : -1;
            at = view.DeleteRecord(position);
            if (next >= 0) {
                // The follower slides into the freed place: with five entries, deleting position 2
                // answers 2, where the entry from 3 now is.
                ASSERT_EQ(f.t.IdOf(view.RecordAt(at)), next) << "the cursor goes to the following record";
            } else {
                // With no follower the cursor falls back to the new last entry: deleting position
                // 4 of five answers 3, and deleting the only entry answers -1.
                ASSERT_EQ(at, view.Count() - 1);
            }
        }
        const TVisibleRecords fresh = f.Fresh(r, index);
        ASSERT_EQ(view.Records(), fresh.Records());
        ASSERT_EQ(f.Ids(view), f.Ids(fresh));
        // The view's own writes must not count as changes by somebody else, or it would ask for a
        // rebuild after each of them.
        ASSERT_FALSE(view.Stale());
        // A delete leaves no written record to look for; its answer was checked above.
        if (kind != 2) {
            if (at >= 0) {
                ASSERT_EQ(view.RecordAt(at), written);
            } else {
                ASSERT_EQ(view.PositionOf(written), -1);
            }
        }
    }
}

// After the name come index, filter, master condition, range flag, SQL filter flag and, in the
// last case, the record count. "Everything" combines all four restrictions, so a record shows only
// if each of them passes it. The case name becomes part of the test's name, so it must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Views, VisibleRecordsWritePath,
    ::testing::Values(TViewCase{"Unrestricted", "byYear", nullptr, nullptr, false, false},
                      TViewCase{"UnrestrictedById", nullptr, nullptr, nullptr, false, false},
                      TViewCase{"UnrestrictedDescending", "byTitleDesc", nullptr, nullptr, false, false},
                      TViewCase{"Filter", "byYear", "Label <> 'B'", nullptr, false, false},
                      TViewCase{"Range", "byYear", nullptr, nullptr, true, false},
                      TViewCase{"Master", "byLabelYear", nullptr, "Label = 'C'", false, false},
                      TViewCase{"SqlFilter", "byYear", nullptr, nullptr, false, true},
                      TViewCase{"Everything", "byYear", "Title >= 'T2'", "Label <> 'A'", true, true},
                      TViewCase{"FilterOverSeveralChunks", "byYear", "Label <> 'B'", nullptr, false, false, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zam::searchtest

namespace zam::searchtest {
namespace {

// Ten records with years 1950, 1952, ... 1968 and ids 1..10.
class VisibleRecordsView : public ::testing::Test {
protected:
    void SetUp() override {
        // Labels run A, B, C in turn, so A falls to 1950, 1956, 1962 and 1968. All the years are
        // even, so the odd-year predicate hides all ten records.
        for (int32_t i = 0; i < 10; ++i)
            Add(1950 + 2 * i, std::string(1, char('A' + i % 3)));
    }
    // Writes to the table directly and not through a view, so a view built earlier sees it as
    // another writer's change. Answers the new record's id, not its number.
    int32_t Add(int32_t year, const std::string& label) {
        std::vector<uint8_t> slot = f.Slot(TRow().Int("Year", year).Text("Label", label).Text("Title", "x"), ++lastId);
        f.t.m->aaAddRecord(slot.data(), -1);
        return lastId;
    }
    // The NULL flag is not consulted, so this is for views whose records all have a year.
    std::vector<int32_t> Years(const TVisibleRecords& view) {
        std::vector<int32_t> years;
        for (int32_t r : view.Records()) {
            std::vector<uint8_t> image = f.t.Image(r);
            int32_t y;
            std::memcpy(&y, image.data() + f.t.m->layout.fieldOffsets[size_t(f.t.FieldNo("Year"))], 4);
            years.push_back(y);
        }
        return years;
    }
    int32_t ByYear() { return f.t.IndexNo("byYear"); }

    TViewFixture f;
    int32_t lastId = 0;
};

// Row numbers start at 1: firstRowNo 3 skips 1950 and 1952, and a count of 3 then keeps 1954 to
// 1958. A count of 0 means no rows, while -1 means no limit, which leaves 10 - 2 = 8.
TEST_F(VisibleRecordsView, RowWindowAndTopCount) {
    TViewRestrictions r;
    r.topRowCount = 0;
    EXPECT_EQ(f.Fresh(r, ByYear()).Count(), 0);
    r.topRowCount = 3;
    r.firstRowNo = 3;
    EXPECT_EQ(Years(f.Fresh(r, ByYear())), (std::vector<int32_t>{1954, 1956, 1958}));
    r.topRowCount = -1;
    EXPECT_EQ(f.Fresh(r, ByYear()).Count(), 8);
}

TEST_F(VisibleRecordsView, RangeBounds) {
    // With these there are three records of 1956, so a bound on that year must take in or leave
    // out the whole run of equal keys.
    Add(1956, "A");
    Add(1956, "B");
    // Besides inclusive and exclusive ends, the cases cover bounds that match no record (1953 to
    // 1957), bounds beyond either end of the table, and a reversed range, which is empty and no
    // error.
    struct {
        int32_t from, to;
        bool fromEx, toEx;
        std::vector<int32_t> years;
    } cases[] = {
        {1954, 1958, false, false, {1954, 1956, 1956, 1956, 1958}},
        {1956, 1956, false, false, {1956, 1956, 1956}},
        {1956, 1960, true, false, {1958, 1960}},
        {1952, 1956, false, true, {1952, 1954}},
        {1956, 1956, true, true, {}},
        {1960, 1950, false, false, {}},
        {1953, 1957, false, false, {1954, 1956, 1956, 1956}},
        {1900, 1951, false, false, {1950}},
        {1967, 2000, false, false, {1968}},
    };
    for (const auto& c : cases) {
        TViewRestrictions r;
        r.range = f.YearRange(c.from, c.to, c.fromEx, c.toEx);
        EXPECT_EQ(Years(f.Fresh(r, ByYear())), c.years) << c.from << ".." << c.to << " " << c.fromEx << c.toEx;
    }
}

TEST_F(VisibleRecordsView, DistinctKeepsTheFirstOfEachKeyEvenWhenARangeDropsIt) {
    const int32_t a = Add(1970, "Z");
    const int32_t b = Add(1970, "Z");
    TViewRestrictions r;
    // The key that decides what is a duplicate comes from this index, while the view stays ordered
    // by byYear. Only the two new records agree in Label and Year, so 12 records give 11 rows.
    r.distinctIndex = f.t.IndexNo("byLabelYear");
    TVisibleRecords view = f.Fresh(r, ByYear());
    EXPECT_EQ(view.Count(), 11);
    std::vector<int32_t> ids = f.Ids(view);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), a) + std::count(ids.begin(), ids.end(), b), 1);
}

TEST_F(VisibleRecordsView, SqlFilterValues) {
    TViewRestrictions r;
    r.sqlFilter = &f.odd;
    Add(1971, "A");
    std::vector<uint8_t> noYear = f.Slot(TRow().Text("Title", "none"), ++lastId);
    f.t.m->aaAddRecord(noYear.data(), -1);
    EXPECT_EQ(Years(f.Fresh(r, ByYear())), (std::vector<int32_t>{1971})) << "NULL hides a record";
    f.odd.resultType = ftInteger;
    // Declared apart from Build so that the object is still there after the error, to show that a
    // failed build leaves it empty and stale.
    TVisibleRecords view(*f.t.m);
    EXPECT_EQ(test::ErrorOf([&] { view.Build(r, ByYear()); }),
              "Filter expression should be Boolean. Filter type = 3 - Native error: 00054");
    EXPECT_EQ(view.Count(), 0);
    EXPECT_TRUE(view.Stale());
}

// The unrestricted view mirrors the index's move exactly: one place, several and all,
// forward and back.
TEST_F(VisibleRecordsView, UpdateMovesTheEntryAsTheIndexDoes) {
    // The moves build on each other, and "to" counts places once the entry has been taken out.
    // First 1956 at place 3 becomes 1959 and lands behind 1958 at 4; then that entry becomes 1955
    // and returns to 3, behind 1954. The last move changes 1968 to 1967, which still sorts last
    // and stays at 9.
    const struct {
        int32_t from;
        int32_t year;
        int32_t to;
    } moves[] = {{3, 1959, 4}, {4, 1955, 3}, {0, 1961, 5}, {5, 1949, 0}, {0, 1999, 9}, {9, 1900, 0}, {9, 1967, 9}};
    TViewRestrictions r;
    TVisibleRecords view = f.Fresh(r, ByYear());
    for (const auto& m : moves) {
        const int32_t recNo = view.RecordAt(m.from);
        std::vector<uint8_t> slot = f.t.Image(recNo);
        std::memcpy(slot.data() + f.t.m->layout.fieldOffsets[size_t(f.t.FieldNo("Year"))], &m.year, 4);
        EXPECT_EQ(view.UpdateRecord(m.from, slot.data()), m.to) << m.from << " -> " << m.year;
        EXPECT_EQ(view.RecordAt(m.to), recNo);
        // With no restrictions the view must be the index's own list, entry for entry.
        EXPECT_EQ(view.Records(), f.t.Entries(ByYear()));
    }
}

TEST_F(VisibleRecordsView, RestrictedUpdateWithoutKeyChangeStays) {
    Add(1956, "A");
    Add(1956, "B");
    TViewRestrictions r;
    f.filter.PreParse("Year >= 1954");
    r.filter = &f.filter;
    r.filtered = true;
    TVisibleRecords view = f.Fresh(r, ByYear());
    for (int32_t p = 0; p < view.Count(); ++p) {
        const int32_t recNo = view.RecordAt(p);
        std::vector<uint8_t> slot = f.t.Image(recNo);
        // Title is neither in the view's index nor in its filter, so the edit may change neither
        // place nor visibility. The three records of 1956 would show an entry that was taken out
        // and put back elsewhere among its equals.
        slot[size_t(f.t.m->layout.fieldOffsets[size_t(f.t.FieldNo("Title"))])] = 'y';
        EXPECT_EQ(view.UpdateRecord(p, slot.data()), p);
        EXPECT_EQ(view.RecordAt(p), recNo);
    }
    EXPECT_EQ(view.Records(), f.Fresh(r, ByYear()).Records());
}

TEST_F(VisibleRecordsView, AnotherWriterMakesTheViewStale) {
    TViewRestrictions r;
    TVisibleRecords view = f.Fresh(r, ByYear());
    EXPECT_FALSE(view.Stale());
    Add(1990, "A");
    EXPECT_TRUE(view.Stale());
}

TEST_F(VisibleRecordsView, DeletesRepointTheMovedLastRecord) {
    TViewRestrictions r;
    f.filter.PreParse("Label = 'A'");
    r.filter = &f.filter;
    r.filtered = true;
    TVisibleRecords view = f.Fresh(r, ByYear());
    // Each pass removes one entry until none is left, when the answer turns from 0 to -1.
    while (view.Count() > 0) {
        const int32_t at = view.DeleteRecord(0);
        EXPECT_EQ(view.Records(), f.Fresh(r, ByYear()).Records());
        EXPECT_EQ(at, view.Count() > 0 ? 0 : -1);
        // A number at or past recordCount would name a record the table no longer has.
        for (int32_t rec : view.Records())
            EXPECT_LT(rec, f.t.m->tableHeader.recordCount);
    }
}

} // namespace
} // namespace zam::searchtest

namespace zam::searchtest {
namespace {

// DISTINCT over a case-insensitive key with NULLs: labels alike but for case, and NULL
// labels, are one key. Each key keeps the first of its records the filter passes, in
// index order, whichever of them the filter hides; a key whose records are all hidden
// keeps none. Once right after the index's build and once after a write through the view.
TEST(VisibleRecordsDistinct, KeepsTheFirstPassingRecordOfEachCaseInsensitiveKey) {
    TSearchTable t({{"Year", ftInteger, 0, false}, {"Label", ftString, 10, false}},
                   {{"byYear", "Year", 0, "", ""}, {"byLabelCI", "Label", ixCaseInsensitive, "", ""}});
    TOddYear odd(t);
    struct TRecord {
        const char* label; // nullptr: NULL
        int32_t year;      // 0: NULL
        char key;          // the key as DISTINCT sees it
    };
    // A record's id is its place in this list plus one, which expected() relies on, so records
    // must enter the table in this order. Both c records are hidden, one by its NULL year and one
    // by its even year.
    std::vector<TRecord> records = {{"b", 1972, 'b'}, {"a", 1971, 'a'},  {nullptr, 1971, '-'}, {"A", 1971, 'a'},
                                    {"B", 1973, 'b'}, {nullptr, 1973, '-'}, {"b", 1975, 'b'}, {"c", 0, 'c'},
                                    {"C", 1974, 'c'}, {"a", 1970, 'a'}};
    const auto add = [&](const TRecord& record) {
        TRow row;
        if (record.label)
            row.Text("Label", record.label);
        if (record.year)
            row.Int("Year", record.year);
        return row;
    };
    for (const TRecord& record : records)
        t.Add(add(record));
    TViewRestrictions r;
    r.sqlFilter = &odd;
    r.distinctIndex = t.IndexNo("byLabelCI");
    // Per key the first record in index order with an odd year.
    const auto expected = [&] {
        // Worked out anew at each call, so the second call takes in the record added meanwhile.
        std::vector<int32_t> ids;
        std::string keys;
        for (const int32_t recNo : t.Entries(r.distinctIndex)) {
            const TRecord& record = records[size_t(t.IdOf(recNo) - 1)];
            // A hidden record does not claim its key: "b" of 1972 is passed over and leaves b to a
            // later record. The year 0 that stands for NULL is even, so it is hidden here as it is
            // by the predicate.
            if (record.year % 2 != 0 && keys.find(record.key) == std::string::npos) {
                keys += record.key;
                ids.push_back(t.IdOf(recNo));
            }
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const auto kept = [&](const TVisibleRecords& view) {
        std::vector<int32_t> ids;
        for (const int32_t recNo : view.Records())
            ids.push_back(t.IdOf(recNo));
        // The view runs by year and expected() by label, so both lists are sorted to compare which
        // records were kept, not their order.
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Sorted afresh over all the records, as a query's DISTINCT index is.
    t.m->indexList.MarkStale(r.distinctIndex);
    TVisibleRecords view(*t.m, r, t.IndexNo("byYear"));
    EXPECT_EQ(expected().size(), 3u) << "a, b and NULL; c only in hidden records";
    EXPECT_EQ(kept(view), expected());
    // Appended before the insert, since the row and its id, 11, are both taken from the list. The
    // key a already has a passing record, so there are still three keys, and index order decides
    // which record stands for a.
    records.push_back({"A", 1969, 'a'});
    view.InsertRecord(t.Image(add(records.back()), int32_t(records.size())).data());
    EXPECT_EQ(kept(view), expected());
}

} // namespace
} // namespace zam::searchtest
