// Filter texts over a real table: the records each text selects, over the whole table
// and one record at a time, with and without an index on every field; the syntax errors
// with their texts; find-first and find-next over a view.
#include "tests/dataset/search/CollectionTable.h"

#include "engine/dataset/SearchParser.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::searchtest;

namespace {

// Takes filter texts from PreParse to the records they select. The fixture builds a collection
// table, a search over it and a parser over that search, and runs its tests with and without
// indexes. PreParse must come first: it turns a text into operations or raises. After it, Matches
// gives a record set, Parse fills the flags read through Result, and IsRecordMatches judges one
// slot image. Records are numbered physically from 0 while expected sets hold ids, so results are
// translated before comparing. The remaining tests cover finding over a view, find options, set
// algebra and an empty table.
struct TFilterCase {
    const char* text;
    std::set<int32_t> ids;
    // Empty options mean a case-sensitive compare where equality matches by prefix: 'Ab' selects
    // 2, 3 and 4 by default, but only 4 under kNoPartial.
    TFilterOptions options = {};
    // One record at a time a NULL field is judged by its stored text under NOT LIKE.
    bool wholeTableOnly = false;
};

// PrintToString finds this operator by argument-dependent lookup, so it has to stay in the
// namespace of TFilterCase; without it a failing trace would show raw bytes.
std::ostream& operator<<(std::ostream& out, const TFilterCase& c) {
    return out << "\"" << c.text << "\" options " << c.options.Bits();
}

// With prefix matching off a trailing star is an ordinary character, so 'Ab*' selects nothing in
// the table below.
const TFilterOptions kNoPartial{foNoPartialCompare};
const TFilterOptions kCaseLess{foCaseInsensitive};

// The collection's ids 1..8 (CollectionTable.h).
const TFilterCase kFilters[] = {
    // and, or, not and their binding
    {"Year = 1969", {2, 6, 8}},
    {"Year = 1969 and Price > 10", {2, 8}},
    {"Year = 1969 or Year = 1957", {2, 5, 6, 8}},
    {"not Year = 1969", {1, 3, 4, 5, 7}},
    {"Year = 1969 and Price > 10 or Artist = 'ABBA'", {2, 3, 8}},
    {"Artist = 'ABBA' or Year = 1969 and Price > 10", {2, 3, 8}},
    {"not Year = 1969 and Price > 10", {1, 5}},
    {"Year = 1800 and Price > 10 or Discs = 2", {3, 6}},
    // parentheses and nesting
    {"(Artist = 'ABBA' or Year = 1969) and Price > 10", {2, 8}},
    {"not (Year = 1969 and Price > 10)", {1, 3, 4, 5, 6, 7}},
    {"(Year = 1969)", {2, 6, 8}},
    {"((Year = 1969))", {2, 6, 8}},
    {"(Year = 1969) and (Price > 10)", {2, 8}},
    {"((Year = 1969) or (Year = 1957)) and not (Discs = 2)", {2, 5, 8}},
    {"Year > 1950 and (Price > 5 and (Discs = 1 and (Country = 'USA' and ([NotPlayed] = false and Title = 'Kind'))))",
     {1}},
    {"Year = 1969)", {2, 6, 8}}, // one stray closing bracket is left unread
    // names in brackets
    {"[Label Name] = 'Apple'", {2}},
    {"[ Label Name ] = 'It''s Label'", {7}},
    {"[Label Name] = \"It's Label\"", {7}},
    {"[NotPlayed] = true", {2, 5}},
    {"[NotPlayed] = FALSE", {1, 3, 6, 8}},
    // partial compare and "*"
    {"Title = 'Ab'", {2, 3, 4}},
    {"Title = 'Ab*'", {2, 3, 4}},
    {"Title = 'Ab'", {4}, kNoPartial},
    {"Title = 'Ab*'", {}, kNoPartial},
    {"Title = 'ab'", {2, 3, 4, 6}, kCaseLess},
    {"(Title = 'Ab')", {2, 3, 4}},
    {"Title > 'Ab'", {1, 5, 8}},
    // the empty value is NULL
    {"Title = ''", {7}},
    {"Title <> ''", {1, 2, 3, 4, 5, 6, 8}},
    {"Title = ''", {7}, kNoPartial},
    {"Year is null", {7}},
    {"Year IS  NOT NULL", {1, 2, 3, 4, 5, 6, 8}},
    {"Year isnull or Price is null", {4, 7}},
    // LIKE
    {"Title like '%Road'", {2}},
    {"Title LIKE '%Road'", {2, 6}, kCaseLess},
    {"[Note] like '%jazz%'", {1, 8}},
    {"[Note] not like '%jazz%'", {2, 5, 6}, {}, true},
    {"Title not like '%a%'", {1, 4}, {}, true},
    {"Country like 'U%' and not Country = 'USA'", {2}},
    // numbers
    {"Price = 12.5", {1}},
    {"Price >= -1", {1, 2, 3, 5, 6, 7, 8}},
    {"Price < +10", {3, 4, 6, 7}},
    {"Serial > 4000000000", {5}},
    {"id <= 3", {1, 2, 3}},
    // dates
    {"Bought = '2001-03-04'", {1, 3}},
    {"Bought < '2000-01-01'", {2, 4, 7}},
    {"Played >= '2020-01-02 12:00'", {2, 8}},
    // keywords in any case and with blanks inside
    {"year = 1969 AND price > 10 Or artist = 'ABBA'", {2, 3, 8}},
    {"n ot Year = 1969", {1, 3, 4, 5, 7}},
    {"  Year=1969  and(Price>10)", {2, 8}},
};

// The parameter decides whether the collection gets its indexes. Expected ids are the same either
// way, so a failure in just one of the two runs points at the index path or at the scan.
class Filters : public ::testing::TestWithParam<bool> {
protected:
    std::set<int32_t> Ids(const TRecordMatches& m) { return IdsOf(*t, m.Records()); }

    // Members are built in this order and destroyed in reverse. The search is made from the
    // table's manager and the parser from the search, so reordering them would use an object
    // before it exists.
    std::unique_ptr<TSearchTable> t = MakeCollection(GetParam());
    TTableSearch search{*t->m};
    TSearchParser parser{search};
};

// Each text is parsed once and then evaluated three ways, so a disagreement between the ways shows
// up on the same operations.
TEST_P(Filters, EveryTextSelectsItsRecordsOverTheWholeTableAndOneByOne) {
    for (const TFilterCase& c : kFilters) {
        SCOPED_TRACE(::testing::PrintToString(c));
        // One parser serves all cases, so the options are assigned each time and before PreParse;
        // otherwise kNoPartial would carry over into the next case.
        parser.FilterOptions = c.options;
        ASSERT_NO_THROW(parser.PreParse(c.text));
        // A NULL field ranks below every value in a compare: "Price < +10" expects id 4 although
        // its price is NULL, and "not Year = 1969" keeps id 7, whose Year is NULL.
        EXPECT_EQ(Ids(parser.Matches()), c.ids);
        parser.Parse();
        // The flags must cover the whole table before the loop reads one for each physical record,
        // hence an assertion that ends the test.
        ASSERT_EQ(parser.Result().bitCount, t->m->tableHeader.recordCount);
        std::set<int32_t> flagged, oneByOne;
        for (int32_t r = 0; r < t->m->tableHeader.recordCount; ++r) {
            if (parser.Result().GetBit(r))
                flagged.insert(t->IdOf(r));
            if (parser.IsRecordMatches(t->Image(r).data()))
                oneByOne.insert(t->IdOf(r));
        }
        EXPECT_EQ(flagged, c.ids);
        // For "Title not like '%a%'" the whole table gives 1 and 4, while judging single records
        // would add id 7, whose Title is NULL.
        if (!c.wholeTableOnly) {
            EXPECT_EQ(oneByOne, c.ids);
        }
    }
}

// The nine operations are Year, and, Title, or, an opening parenthesis, Discs, or, Year and a
// closing parenthesis. Brackets around a lone condition leave no entries, even when doubled, while
// those around two joined conditions stay.
TEST_P(Filters, AParenthesisAroundOneConditionIsTheConditionItself) {
    parser.PreParse("(Year = 1969) and ((Title = 'Ab')) or (Discs = 2 or Year = 1800)");
    ASSERT_EQ(parser.OperationCount(), 9);
    EXPECT_EQ(parser.Operation(0).BoolOp, boNone);
    EXPECT_EQ(parser.Operation(0).FieldName, "Year");
    EXPECT_EQ(parser.Operation(2).FieldName, "Title");
    EXPECT_TRUE(parser.Operation(2).bPartialCompare);
    EXPECT_EQ(parser.Operation(4).BoolOp, boOpenParenthesis);
    EXPECT_EQ(parser.Operation(8).BoolOp, boCloseParenthesis);
    // "And" binds first: {2, 6, 8} and {2, 3, 4} leave 2. The parenthesis adds 3 and 6 through
    // Discs, and no record has the year 1800.
    EXPECT_EQ(Ids(parser.Matches()), (std::set<int32_t>{2, 3, 6}));
    // The same text again, and another: the values moved out of the parentheses are
    // released exactly once (the sanitizer build reports any second release).
    parser.PreParse("((Year = 1969))");
    parser.PreParse("(Title = 'x')");
    EXPECT_EQ(parser.OperationCount(), 1);
}

// Each text is paired with its whole message, compared exactly, double blanks included. PreParse
// looks up fields and converts values while it reads, so messages of the data manager and of the
// conversions stand beside the syntax errors. Unread text is quoted from where reading stopped:
// two trailing blanks are an error, and so is "))", although a single stray bracket passes.
const std::pair<const char*, const char*> kErrors[] = {
    {"Year = 1975x", "End of line expected, but \"x\" found"},
    {"Title = 'Ab'x", "End of line expected, but \"x\" found"},
    {"Year = 1969  ", "End of line expected, but \"  \" found"},
    {"Year = 1969))", "End of line expected, but \"))\" found"},
    {"Title = 'abc", "Unterminated string abc'abc"},
    {"Title = \"it''s", "Unterminated string it''s\"it''s"},
    {"(Year = 1969", "Closing bracket \")\" expected, but \"\" found"},
    {"(Year = 1969 Price = 1", "Closing bracket \")\" expected, but \" Price = 1\" found"},
    {"[Year = 1969", "Closing square bracket \"]\" expected, but not found in \"Year = 1969\""},
    {"[  ] = 1", "Invalid field name \"  \""},
    {"Year ~ 1969", "Operator expected, but \" ~ 1969\"  found"},
    {"Year", "Operator expected, but \"\"  found"},
    {"Year = tru", "Unexpected meet of \"tru\"  found"},
    {"Year = ", "Number expected, but \"\"  found"},
    {"Year = abc", "Number expected, but \"abc\"  found"},
    {"Missing = 1", "Error in TEasyDataManager.InternalGetFieldNo - field \"Missing\" not found!"},
    // A name that begins with "not" is the keyword "not" unless written in brackets.
    {"Note like '%jazz%'", "Error in TEasyDataManager.InternalGetFieldNo - field \"e\" not found!"},
    {"Year > 0 and NotPlayed = true", "'true' is not a valid date and time"},
    {"Year like '19%'",
     "Error in TEasyDataSet.PrepareValueBuffer - 'like / not like' operation call with not AnsiString field!"},
    {"Price = 12,5", "End of line expected, but \",5\" found"},
};

TEST_P(Filters, MalformedTextsRaiseTheirErrorsAndLeaveNothingToEvaluate) {
    for (const auto& entry : kErrors) {
        const std::string text = entry.first, error = entry.second;
        SCOPED_TRACE(text);
        // A good text goes first, so that the zero count below proves the failed parse dropped the
        // earlier operations and did not merely add none.
        parser.PreParse("Year = 1969");
        EXPECT_EQ(test::ErrorOf([&] { parser.PreParse(text); }), error);
        EXPECT_EQ(parser.OperationCount(), 0);
        EXPECT_EQ(test::ErrorOf([&] { parser.Matches(); }), "TSearchParser.Parse - Expression is blank.");
        // Physical record 1 is id 2 with Year 1969. It would match the earlier good text, so false
        // shows that nothing of that text is still evaluated. Unlike Matches, this call does not
        // raise on a blank expression.
        EXPECT_FALSE(parser.IsRecordMatches(t->Image(1).data()));
    }
}

// Brackets and NOTs inside each other are read to a bounded depth; a text nested deeper is
// refused with a syntax error of its own instead of exhausting the stack.
TEST_P(Filters, NestingIsBounded) {
    // Repeats the opening and closing parts depth times around the inner text: depth 2 with "not
    // (" gives "not (not (Year = 1969))".
    const auto nested = [](int depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // A text within the bound selects what the same condition written flat selects.
    const struct {
        std::string text;
        // The flat text follows from the nesting: 150 NOTs cancel out, while 75 leave one. The 75
        // pairs of "not (" hold 150 NOTs and brackets together. Plain brackets pass at 150 and are
        // refused at 201, so a changed bound has to stay between these or the cases must move with
        // it.
        const char* flat; // null: refused
    } cases[] = {
        {nested(150, "(", "Year = 1969", ")"), "Year = 1969"},
        {nested(150, "not ", "Year = 1969", ""), "Year = 1969"},
        {nested(75, "not (", "Year = 1969", ")"), "not Year = 1969"},
        {nested(150, "(Price > 10 and ", "Year = 1969", ")"), "Price > 10 and Year = 1969"},
        {nested(10000, "(", "id = 1", ")"), nullptr},
        {nested(10000, "not ", "id = 1", ""), nullptr},
        {nested(10000, "(id = 1 or ", "id = 2", ")"), nullptr},
        {nested(201, "(", "id = 1", ")"), nullptr},
    };
    for (const auto& c : cases) {
        // The longest texts run to many thousands of characters, so the trace shows only the start
        // and the size.
        SCOPED_TRACE(c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " characters)");
        if (!c.flat) {
            try {
                parser.PreParse(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const ETblException& e) {
                // This handler stands before the general one, so an ETblException fails the case
                // and never reaches the check of the message.
                ADD_FAILURE() << "not a syntax error of the text: " << e.what();
            } catch (const Exception& e) {
                // Searching backwards from position 0 can only match at the start, so this tests
                // the prefix and leaves the quoted rest of the text open.
                EXPECT_EQ(std::string(e.what()).rfind("Expression nested too deeply at \"", 0), 0u) << e.what();
            }
            EXPECT_EQ(parser.OperationCount(), 0);
            continue;
        }
        parser.PreParse(c.flat);
        // The expected ids are copied into a set before the same parser reads the nested text and
        // replaces its operations.
        const std::set<int32_t> expected = Ids(parser.Matches());
        ASSERT_NO_THROW(parser.PreParse(c.text));
        EXPECT_EQ(Ids(parser.Matches()), expected);
    }
    // The bound is per text: a refused text leaves none of its depth behind.
    parser.PreParse(nested(150, "(", "Year = 1969", ")"));
    EXPECT_EQ(Ids(parser.Matches()), (std::set<int32_t>{2, 6, 8}));
}

TEST_P(Filters, ShortTextsAreReadWithinTheirLength) {
    // Each text stops at a point where the reader might look one character too far, such as after
    // an opening quote or a bare operator.
    for (const char* text : {"Y", "(", "[", "'", "=", "Y=", "Y<", "not", "(Y", "[Y", "Year=1", "Year='", "Year=\""}) {
        SCOPED_TRACE(text);
        // Some of these texts are valid and some raise, and neither outcome is checked. What
        // matters is that reading ends normally or with a standard exception.
        try {
            parser.PreParse(text);
        } catch (const std::exception&) {
        }
    }
    // The parser must still work after all those broken texts; no record has Year 1, so the right
    // answer is an empty set.
    parser.PreParse("Year=1");
    EXPECT_EQ(Ids(parser.Matches()), std::set<int32_t>{});
}

TEST_P(Filters, AnEmptyTextHasNoOperations) {
    for (const char* text : {"", "   "}) {
        parser.PreParse(text);
        EXPECT_EQ(parser.OperationCount(), 0);
        // The text is kept as given, blanks included, even though it yields no operations.
        EXPECT_EQ(parser.ParsedStr(), text);
        // A blank text is accepted by PreParse and raises only when it is evaluated as a whole.
        EXPECT_EQ(test::ErrorOf([&] { parser.Parse(); }), "TSearchParser.Parse - Expression is blank.");
        EXPECT_FALSE(parser.IsRecordMatches(t->Image(0).data()));
    }
}

TEST_P(Filters, NumbersAndDatesAreReadWithTheSearchesFormatSettings) {
    const TFormatSettings settings = CommaDecimalsAndDottedDates();
    TTableSearch local(*t->m, settings);
    TSearchParser p(local);
    // The comma is now part of the number and finds id 1; the date, read day first, finds id 2.
    p.PreParse("Price = 12,5 or Bought = '31.12.1999'");
    EXPECT_EQ(Ids(p.Matches()), (std::set<int32_t>{1, 2}));
    // With a comma as the decimal sign the point ends the number, so 12 is read and ".5" is left
    // over. It mirrors the "12,5" case under the default settings.
    EXPECT_EQ(test::ErrorOf([&] { p.PreParse("Price = 12.5"); }), "End of line expected, but \".5\" found");
}

TEST_P(Filters, FindFirstAndNextWalkTheFoundRecordsInViewOrder) {
    // Without indexes of its own the table still has index 0, the one on the record id, and the
    // view then follows that.
    const int32_t byYear = GetParam() ? t->IndexNo("byYear") : 0;
    std::vector<int32_t> order = t->Entries(byYear);
    // The span only refers to the vector, so order has to outlive view.
    TRecordNumberSpan view(order);
    // The options come from a text ending in a star, not from the one parsed next. That one ends
    // in 1969, and options made from it would turn prefix matching off, so 'Ab*' would add nothing
    // and ids 3 and 4 would be lost.
    parser.FilterOptions = FindFilterOptions("Title = 'Ab*'", {});
    parser.PreParse("Title = 'Ab*' or Year = 1969");
    TFoundRecords found;
    // Build joins the two inputs: the matches say which records count, the view says in which
    // order they are walked.
    found.Build(parser.Matches(), view);
    std::vector<int32_t> expected; // the view's records among ids 2, 3, 4, 6, 8
    for (int32_t r : order)
        if (std::set<int32_t>{2, 3, 4, 6, 8}.count(t->IdOf(r)))
            expected.push_back(r);
    ASSERT_EQ(found.Count(), 5);
    auto all = [](int32_t) { return true; };
    std::vector<int32_t> walked{found.FindFirst(all)};
    // A negative result marks the end of the found records, since 0 is a valid record number.
    for (int32_t r; (r = found.FindNext(all)) >= 0;)
        walked.push_back(r);
    EXPECT_EQ(walked, expected);
    // Running off the end left the position on the last record, expected[4], so one step back
    // gives expected[3].
    EXPECT_EQ(found.FindPrior(all), expected[3]);
    EXPECT_EQ(found.FindLast(all), expected[4]);
    // A record that left the view since is passed over.
    auto notSecond = [&](int32_t r) { return r != expected[1]; };
    EXPECT_EQ(found.FindFirst(notSecond), expected[0]);
    EXPECT_EQ(found.FindNext(notSecond), expected[2]);
}

// Every Filters test runs twice, and the name generator turns the flag into a readable suffix.
INSTANTIATE_TEST_SUITE_P(IndexedOrNot, Filters, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "Scanned"; });

TEST(FindOptions, PartialComparesOnlyForATextWhoseLastValueEndsInAStar) {
    EXPECT_FALSE(FindFilterOptions("Title = 'Ab*'", {}).Contains(foNoPartialCompare));
    EXPECT_TRUE(FindFilterOptions("Title = 'Ab'", {}).Contains(foNoPartialCompare));
    // A bare star has no quoted value around it and so does not ask for a prefix compare.
    EXPECT_TRUE(FindFilterOptions("*", {}).Contains(foNoPartialCompare));
    EXPECT_TRUE(FindFilterOptions("Title = 'Ab*'", {foCaseInsensitive}).Contains(foCaseInsensitive));
}

// The record sets of a whole-table evaluation combine lists and flags alike.
TEST(RecordMatches, AndOrNotAgreeWithPlainSets) {
    const int32_t n = 1000;
    // The fixed seed draws the same sets on every run, so a failure can be repeated.
    uint32_t seed = 7;
    // The comma operator first advances the seed, with unsigned wrap-around, then returns a number
    // from 0 to 999. The low eight bits are dropped because in such a generator they repeat with
    // short periods.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, int32_t((seed >> 8) % uint32_t(n)); };
    // Draws until the set holds count different records, so count must not exceed n or the loop
    // would never end. The list keeps the order of drawing, which means FromList is given unsorted
    // records.
    auto make = [&](int count, std::set<int32_t>& set) {
        std::vector<int32_t> list;
        while (int(set.size()) < count) {
            int32_t r = next();
            if (set.insert(r).second)
                list.push_back(r);
        }
        return TRecordMatches::FromList(n, list);
    };
    // The sizes run from empty to most of the table. With 400 and 700 of 1000 records at least 100
    // must be shared, so the intersection cannot be empty by chance.
    for (int a : {0, 3, 20, 400})
        for (int b : {0, 5, 30, 700}) {
            SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
            std::set<int32_t> sa, sb;
            TRecordMatches ma = make(a, sa), mb = make(b, sb);
            // And, Or and Not change their object, so each result starts from its own copy of ma.
            TRecordMatches both = ma, either = ma, neither = ma;
            both.And(mb);
            either.Or(mb);
            neither.Or(mb);
            // The complement is taken against all n records, so two empty operands give the full
            // 1000.
            neither.Not();
            std::set<int32_t> eBoth, eEither, eNeither;
            for (int32_t r = 0; r < n; ++r) {
                bool x = sa.count(r) > 0, y = sb.count(r) > 0;
                if (x && y)
                    eBoth.insert(r);
                if (x || y)
                    eEither.insert(r);
                else
                    eNeither.insert(r);
            }
            auto asSet = [](const TRecordMatches& m) {
                std::vector<int32_t> v = m.Records();
                return std::set<int32_t>(v.begin(), v.end());
            };
            EXPECT_EQ(asSet(both), eBoth);
            EXPECT_EQ(asSet(either), eEither);
            EXPECT_EQ(asSet(neither), eNeither);
            EXPECT_EQ(both.Count(), int32_t(eBoth.size()));
            TBitsArray flags(n);
            either.CopyTo(flags);
            for (int32_t r = 0; r < n; ++r)
                ASSERT_EQ(flags.GetBit(r), eEither.count(r) > 0);
        }
}

} // namespace

namespace {

// An empty table: every condition and text selects nothing, index or not.
TEST(EmptyTable, SelectsNothing) {
    for (bool indexed : {false, true}) {
        TSearchTable t(CollectionFields(), indexed ? CollectionIndexes() : TIndexDefinitions{});
        TTableSearch search(*t.m);
        TSearchParser parser(search);
        // The NOT matters here: the complement of nothing over zero records must still be nothing.
        parser.PreParse("Year = 1969 or not [Title] like 'A%'");
        EXPECT_EQ(parser.Matches().Count(), 0);
        parser.Parse();
        EXPECT_EQ(parser.Result().bitCount, 0);
        // Three flags are more than the table has records; the search must leave the surplus at
        // zero.
        TBitsArray flags(3);
        search.GetMatchedRecords(parser.Operation(0), {}, flags);
        EXPECT_EQ(flags.bits, (std::vector<uint8_t>{0, 0, 0}));
    }
}

} // namespace
