// Single search conditions over a real table: values made from texts, every operator on
// every kind of field, NULL, partial and case-less compares, LIKE, and the same records
// whether an index serves the condition or the records are scanned.
#include "tests/dataset/search/CollectionTable.h"

#include "engine/dataset/TableSearch.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace zam;
using namespace zam::searchtest;

namespace {

// Tests single conditions without the parser. A condition is put together by hand as a
// TSearchOperation, and PrepareValueBuffer converts its value text into the buffer the search
// compares with. The operation then goes to MatchedRecords, GetMatchedRecords or
// GetMatchedRecordsArray for the whole table, or to IsRecordMatches for one slot image. Ignoring
// case is an option of each call, not a part of the operation. One list of cases drives both the
// whole-table and the single-record test, with and without indexes, and the last tests build
// tables of their own.
struct TConditionCase {
    const char* field;
    TSearchOperator op;
    const char* value;
    bool partial;
    bool caseLess;
    std::set<int32_t> ids;
};

// The operator is printed as its enumeration number, so a trace has to be read against the order
// of TSearchOperator.
std::ostream& operator<<(std::ostream& out, const TConditionCase& c) {
    return out << c.field << " op" << int(c.op) << " '" << c.value << "'" << (c.partial ? " partial" : "")
               << (c.caseLess ? " caseless" : "");
}

// Some rows fix less obvious rules. NULL ranks lowest, so Price <= 0 includes id 4, whose price is
// NULL. An empty value means NULL for = and <>. A date field ignores the time in its value, so
// 15:00 still finds ids 1 and 3. With a partial compare 'Ab' is equal to longer titles that start
// with it, so Title > 'Ab' leaves out 2 and 3. Equality on the memo Note selects every record
// whose Note is not NULL, whatever the value.
const TConditionCase kConditions[] = {
    {"Title", soEQ, "Ab", true, false, {2, 3, 4}},
    {"Title", soEQ, "Ab", true, true, {2, 3, 4, 6}},
    {"Title", soEQ, "Ab", false, false, {4}},
    {"Title", soEQ, "Ab", false, true, {4}},
    {"Title", soEQ, "abbey ROAD", false, true, {2, 6}},
    {"Title", soGT, "Ab", true, false, {1, 5, 8}},
    {"Title", soLT, "B", false, false, {2, 3, 4, 6, 7}},
    {"Year", soLT, "1960", false, false, {1, 5, 7}},
    {"Year", soLTE, "1969", false, false, {1, 2, 5, 6, 7, 8}},
    {"Year", soGTE, "1975", false, false, {3, 4}},
    {"Year", soGT, "1975", false, false, {3}},
    {"Year", soNEQ, "1969", false, false, {1, 3, 4, 5, 7}},
    {"Year", soEQ, "", false, false, {7}},
    {"Year", soIsNull, "", false, false, {7}},
    {"Year", soNEQ, "", false, false, {1, 2, 3, 4, 5, 6, 8}},
    {"Year", soIsNotNull, "", false, false, {1, 2, 3, 4, 5, 6, 8}},
    {"Year", soEQ, "1800", false, false, {}},
    {"Price", soGT, "12.5", false, false, {2, 5, 8}},
    {"Price", soEQ, "9.99", false, false, {3}},
    {"Price", soLTE, "0", false, false, {4, 7}},
    {"Bought", soEQ, "2001-03-04", false, false, {1, 3}},
    {"Bought", soEQ, "2001-03-04 15:00", false, false, {1, 3}},
    {"Bought", soLT, "2001-03-05", false, false, {1, 2, 3, 4, 7}},
    {"Played", soEQ, "2020-01-02 10:30", false, false, {1}},
    {"Played", soGTE, "2020-01-02", false, false, {1, 2, 8}},
    {"Label Name", soEQ, "It's Label", false, false, {7}},
    {"Label Name", soEQ, "apple", false, true, {2, 6}},
    {"NotPlayed", soEQ, "true", false, false, {2, 5}},
    {"NotPlayed", soEQ, "False", false, false, {1, 3, 6, 8}},
    {"Country", soEQ, "USA", false, false, {1, 5, 8}},
    {"Country", soEQ, "UK", false, false, {2}},
    {"Country", soEQ, "uk", false, true, {2, 6}},
    {"Country", soEQ, "Ö", true, false, {4}},
    {"Discs", soEQ, "2", false, false, {3, 6}},
    {"Serial", soGT, "100", false, false, {5}},
    {"id", soLTE, "3", false, false, {1, 2, 3}},
    {"Note", soEQ, "anything", false, false, {1, 2, 5, 6, 8}},
    {"Title", soLike, "%Road", false, false, {2}},
    {"Title", soLike, "%Road", false, true, {2, 6}},
    {"Note", soLike, "%jazz%", false, false, {1, 8}},
    {"Note", soNotLike, "%jazz%", false, false, {2, 5, 6}},
    {"Artist", soNotLike, "%e%", false, false, {3, 4, 7, 8}},
    {"Country", soLike, "U%", false, false, {1, 2, 5, 8}},
};

class Conditions : public ::testing::TestWithParam<bool> {
protected:
    // Builds the operation that the search methods take. An unknown field or a value that cannot
    // be converted raises from here, before any record is looked at.
    TSearchOperation Condition(const std::string& field, TSearchOperator op, const std::string& value, bool partial) {
        TSearchOperation c;
        c.FieldName = field;
        c.FieldNo = search.FieldNoOf(field);
        c.SearchOp = op;
        c.bPartialCompare = partial;
        // The conversion depends on the field's type and on the operator, so both must be set
        // before this call; LIKE, for one, is refused here for a field that is not text.
        search.PrepareValueBuffer(c.FieldNo, c.SearchOp, value, c.ValueBuffer);
        return c;
    }
    static TFilterOptions Options(bool caseLess) { return caseLess ? TFilterOptions{foCaseInsensitive} : TFilterOptions{}; }

    // The search is made from this table's manager, so the table has to be declared first and is
    // destroyed last.
    std::unique_ptr<TSearchTable> t = MakeCollection(GetParam());
    TTableSearch search{*t->m};
};

// The same ids are expected in both runs, which ties the index path and the scan to one written
// answer instead of only to each other.
TEST_P(Conditions, EveryConditionSelectsItsRecordsWithAndWithoutAnIndex) {
    for (const TConditionCase& c : kConditions) {
        SCOPED_TRACE(::testing::PrintToString(c));
        TSearchOperation op = Condition(c.field, c.op, c.value, c.partial);
        EXPECT_EQ(IdsOf(*t, search.MatchedRecords(op, Options(c.caseLess)).Records()), c.ids);
    }
}

TEST_P(Conditions, OneRecordAtATimeAgreesWithTheWholeTable) {
    for (const TConditionCase& c : kConditions) {
        if (c.op == soNotLike)
            continue; // the whole table skips NULL fields there, one record is judged by its stored text
        SCOPED_TRACE(::testing::PrintToString(c));
        TSearchOperation op = Condition(c.field, c.op, c.value, c.partial);
        std::set<int32_t> ids;
        // Judges a copy of each record's slot, so no index can take part, and collects ids to
        // compare with the same expected set.
        for (int32_t r = 0; r < t->m->tableHeader.recordCount; ++r)
            if (search.IsRecordMatches(op, Options(c.caseLess), t->Image(r).data()))
                ids.insert(t->IdOf(r));
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_P(Conditions, NotLikeJudgesOneRecordByItsStoredText) {
    TSearchOperation op = Condition("Title", soNotLike, "%a%", false);
    // Records were added in id order from 1, so physical record 6 holds id 7.
    const int32_t untitled = 6; // id 7, Title NULL
    // A NULL title has no stored text containing an "a", so NOT LIKE holds for the single record,
    // while the whole-table search passes over NULL fields.
    EXPECT_TRUE(search.IsRecordMatches(op, {}, t->Image(untitled).data()));
    EXPECT_FALSE(search.MatchedRecords(op, {}).Contains(untitled));
    TSearchOperation memo = Condition("Note", soLike, "%bop", false);
    // A memo can also be judged from a slot image alone: record 4 (id 5) ends in "bop" and record
    // 0 (id 1) does not.
    EXPECT_TRUE(search.IsRecordMatches(memo, {}, t->Image(4).data()));
    EXPECT_FALSE(search.IsRecordMatches(memo, {}, t->Image(0).data()));
}

TEST_P(Conditions, MatchedRecordsSetFlagsAndClearNone) {
    TSearchOperation op = Condition("Year", soEQ, "1969", false);
    TBitsArray flags(t->m->tableHeader.recordCount);
    // Record 0 does not match the condition. Its flag is set beforehand to show that it survives,
    // so a caller who wants only the matches must pass cleared flags.
    flags.SetBit(0, true);
    search.GetMatchedRecords(op, {}, flags);
    // One byte for each physical record: 1, 5 and 7 are ids 2, 6 and 8, and the leading 1 is the
    // flag set above.
    EXPECT_EQ(flags.bits, (std::vector<uint8_t>{1, 1, 0, 0, 0, 1, 0, 1}));
}

TEST_P(Conditions, TheArrayModesGiveAllTheCountOrOne) {
    TSearchOperation op = Condition("Year", soGTE, "1969", false);
    std::vector<int32_t> found;
    // Starts at an impossible count, so a call that left it untouched would be noticed.
    int32_t count = -1;
    search.GetMatchedRecordsArray(op, {}, aagmrReturnArray, found, count);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(IdsOf(*t, found), (std::set<int32_t>{2, 3, 4, 6, 8}));
    // Only the count is checked in this mode; nothing is asserted about the list.
    search.GetMatchedRecordsArray(op, {}, aagmrReturnCountOnly, found, count);
    EXPECT_EQ(count, 5);
    search.GetMatchedRecordsArray(op, {}, aagmrReturnOneRecordOnly, found, count);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(found.size(), 1u);
    // Any one of the five matches is acceptable, so the record is tested against the condition and
    // not against a fixed id.
    EXPECT_TRUE(search.IsRecordMatches(op, {}, t->Image(found[0]).data()));
    TSearchOperation none = Condition("Year", soGT, "2000", false);
    // Found still holds one record from the call before, so the empty list below shows that a
    // search without matches clears it.
    search.GetMatchedRecordsArray(none, {}, aagmrReturnOneRecordOnly, found, count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(found.empty());
}

TEST_P(Conditions, ValuesThatCannotBeConvertedAreRefused) {
    EXPECT_EQ(test::ErrorOf([&] { Condition("Year", soLike, "19%", false); }),
              "Error in TEasyDataSet.PrepareValueBuffer - 'like / not like' operation call with not AnsiString field!");
    EXPECT_EQ(test::ErrorOf([&] { Condition("Cover", soEQ, "x", false); }),
              "Error in TEasyDataSet.PrepareValueBuffer - unsupported field type!");
    EXPECT_EQ(test::ErrorOf([&] { Condition("Year", soEQ, "19x", false); }), "'19x' is not a valid integer value");
    // Only the fact of an error is checked, not its text: under the default settings a comma is no
    // decimal sign.
    EXPECT_NE(test::ErrorOf([&] { Condition("Price", soEQ, "12,5", false); }), "");
    // The lookup of the field number fails first, so the value is never converted.
    EXPECT_EQ(test::ErrorOf([&] { Condition("Nothing", soEQ, "1", false); }),
              "Error in TEasyDataManager.InternalGetFieldNo - field \"Nothing\" not found!");
}

TEST_P(Conditions, NumbersAndDatesFollowTheGivenFormatSettings) {
    const TFormatSettings settings = CommaDecimalsAndDottedDates();
    TTableSearch local(*t->m, settings);
    TSearchOperation price;
    price.FieldNo = local.FieldNoOf("Price");
    price.FieldName = "Price";
    // The operator keeps its default, which acts as equality here: "12,5" finds only the record
    // priced 12.5.
    local.PrepareValueBuffer(price.FieldNo, price.SearchOp, "12,5", price.ValueBuffer);
    EXPECT_EQ(IdsOf(*t, local.MatchedRecords(price, {}).Records()), std::set<int32_t>{1});
    TSearchOperation bought;
    bought.FieldNo = local.FieldNoOf("Bought");
    bought.FieldName = "Bought";
    // The date is read day first, as 5 March 2001.
    local.PrepareValueBuffer(bought.FieldNo, bought.SearchOp, "05.03.2001", bought.ValueBuffer);
    EXPECT_EQ(IdsOf(*t, local.MatchedRecords(bought, {}).Records()), std::set<int32_t>{8});
}

TEST_P(Conditions, AnIndexServesOnlySearchesOfItsOrder) {
    const bool indexed = GetParam();
    // Without indexes every named lookup must give -1, so one list of expectations serves both
    // runs.
    auto index = [&](const char* name) { return indexed ? t->IndexNo(name) : -1; };
    // The arguments are the fields, the fields wanted in descending order, and whether the search
    // is case-sensitive. The last one chooses between byTitle and byTitleNoCase.
    EXPECT_EQ(search.FindIndexForFields("Title", "", true), index("byTitle"));
    EXPECT_EQ(search.FindIndexForFields("title", "", false), index("byTitleNoCase"));
    EXPECT_EQ(search.FindIndexForFields("Year", "", false), index("byYear")) << "case does not matter for numbers";
    // A star as the second argument still finds the ascending index, while naming the field there
    // asks for descending order and finds none.
    EXPECT_EQ(search.FindIndexForFields("Title", "*", true), index("byTitle"));
    EXPECT_EQ(search.FindIndexForFields("Title", "Title", true), -1) << "no descending index";
    EXPECT_EQ(search.FindIndexForFields("Title;Artist", "", true), -1);
    EXPECT_EQ(search.FindIndexForFields("Note", "", true), -1);
    EXPECT_EQ(search.FindIndexForFields("", "", true), -1);
    // This index exists in both runs, so 0 is expected even where no other index was made.
    EXPECT_EQ(search.FindIndexForFields("id", "", true), 0) << "the record-id index";
}

TEST_P(Conditions, LikeIsNeverServedByAnIndex) {
    TSearchOperation op = Condition("Title", soLike, "Ab%", false);
    std::vector<int32_t> found;
    int32_t count = 0;
    // The outcome depends on the fixture: with an index on Title the array call raises, without
    // one it scans and fills the list. The error is captured as text so that both can be checked
    // below.
    const std::string error =
        test::ErrorOf([&] { search.GetMatchedRecordsArray(op, {}, aagmrReturnArray, found, count); });
    if (GetParam()) {
        EXPECT_EQ(error, "TEasyDataSet.GetMatchedRecordsArray - Like operator is not supported in "
                         "GetMatchedRecordsArray procedure.");
    } else {
        EXPECT_EQ(IdsOf(*t, found), (std::set<int32_t>{2, 3, 4}));
    }
    // MatchedRecords accepts LIKE in both runs, so it is the call to use when the operator is not
    // known beforehand.
    EXPECT_EQ(IdsOf(*t, search.MatchedRecords(op, {}).Records()), (std::set<int32_t>{2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(IndexedOrNot, Conditions, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "Scanned"; });

// A case-insensitive index does not serve a case-sensitive search: the scan answers.
TEST(ConditionIndexes, ACaseLessIndexLeavesCaseSensitiveSearchesToTheScan) {
    // Only the case-insensitive index is created, so a case-sensitive search of Title has no index
    // to fall back on.
    TSearchTable t(CollectionFields(), {{"byTitleNoCase", "Title", ixCaseInsensitive, "", ""}});
    FillCollection(t);
    TTableSearch search(*t.m);
    EXPECT_EQ(search.FindIndexForFields("Title", "", true), -1);
    EXPECT_EQ(search.FindIndexForFields("Title", "", false), t.IndexNo("byTitleNoCase"));
    TSearchOperation op;
    op.FieldName = "Title";
    op.FieldNo = search.FieldNoOf("Title");
    op.bPartialCompare = true;
    search.PrepareValueBuffer(op.FieldNo, op.SearchOp, "Abb", op.ValueBuffer);
    // The prefix "Abb" leaves out id 4, whose title is just "Ab". Id 6 starts with it only when
    // case is ignored, so it appears in the second result alone, from the same operation.
    EXPECT_EQ(IdsOf(t, search.MatchedRecords(op, {}).Records()), (std::set<int32_t>{2, 3}));
    EXPECT_EQ(IdsOf(t, search.MatchedRecords(op, {foCaseInsensitive}).Records()), (std::set<int32_t>{2, 3, 6}));
}

// Many records: the index path and the scan give the same records for every operator
// around values inside, between and outside the stored ones.
TEST(ConditionIndexes, TheIndexAndTheScanAgreeOnManyRecords) {
    TFieldDefinitions fields = {{"id", ftAutoInc, 0, false}, {"Name", ftString, 12, false}, {"N", ftInteger, 0, false}};
    // Both tables live in this database, so it is declared before them and outlives them.
    TSearchDatabase db;
    TSearchTable indexed(db, "indexed", fields, {{"byName", "Name", 0, "", ""}, {"byN", "N", 0, "", ""}});
    TSearchTable scanned(db, "scanned", fields, {});
    // Every seventh row leaves both fields NULL. For the others k = 1 gives "b1" and 37, and k =
    // 12 gives "c12" and 40, so some of the values searched below are really stored. N stays
    // within 0 to 100, which puts 200 above all of them.
    for (int k = 0; k < 500; ++k) {
        TRow row;
        if (k % 7 != 0)
            row.Text("Name", std::string(1, char('a' + k % 5)) + std::to_string(k % 13)).Int("N", (k * 37) % 101);
        // Both tables take the same rows in the same order, so equal ids mean equal rows and the
        // results can be compared by id.
        indexed.Add(row);
        scanned.Add(row);
    }
    TTableSearch a(*indexed.m), b(*scanned.m);
    for (TSearchOperator op : {soEQ, soNEQ, soLT, soLTE, soGT, soGTE})
        for (const char* field : {"Name", "N"})
            for (const char* value : {"", "0", "50", "100", "200", "a", "b1", "c", "c12", "z"}) {
                // Letters cannot be converted for the integer field and would raise. The empty
                // value passes this check, since its first character is the terminator, and so
                // NULL is tried on N as well.
                if (std::string(field) == "N" && std::isalpha(value[0]))
                    continue;
                for (bool partial : {false, true}) {
                    SCOPED_TRACE(std::string(field) + " " + std::to_string(op) + " '" + value + "' " +
                                 std::to_string(partial));
                    TSearchOperation ca, cb;
                    ca.FieldName = cb.FieldName = field;
                    // The field number from one table serves both, because they were created from
                    // the same field definitions.
                    ca.FieldNo = cb.FieldNo = a.FieldNoOf(field);
                    ca.SearchOp = cb.SearchOp = op;
                    ca.bPartialCompare = cb.bPartialCompare = partial;
                    // Each search fills the buffer of its own operation, so neither result depends
                    // on a conversion made by the other.
                    a.PrepareValueBuffer(ca.FieldNo, ca.SearchOp, value, ca.ValueBuffer);
                    b.PrepareValueBuffer(cb.FieldNo, cb.SearchOp, value, cb.ValueBuffer);
                    // Neither side is a written answer: the scan acts as the reference for the
                    // index across 180 combinations. The assertion stops at the first difference,
                    // and the trace names it.
                    ASSERT_EQ(IdsOf(indexed, a.MatchedRecords(ca, {}).Records()),
                              IdsOf(scanned, b.MatchedRecords(cb, {}).Records()));
                }
            }
}

} // namespace
