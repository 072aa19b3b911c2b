// A dataset's SQL filter that bounds an indexed integer field, or holds an indexed text
// field equal to a text, reads only the index's records between the bounds: the view must
// equal the one a walk over every record gives (the same condition written so that no
// bound can be read from it), in every order.
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/SessionDatabase.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/sql/ParserExpression.h"
#include "engine/sql/ParserKeyRange.h"
#include "engine/sql/SQLFilter.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

using namespace zam;

namespace {

class SQLFilterIndexRange : public ::testing::Test, protected test::TFolderDatabase {
protected:
    SQLFilterIndexRange() {
        CreateTable("records",
                                     {{"Title", ftString, 20, false}, {"Issued", ftInteger, 0, false},
                                      {"Side", ftSmallint, 0, false}},
                                     {{"byIssued", "Issued", 0, "", ""}, {"byTitle", "Title", 0, "", ""},
                                      {"bySide", "Side", 0, "", ""}});
        TEasyDataset& writer = Dataset();
        writer.Open();
        // Issueds repeat and run out of order; every fifth is NULL.
        for (int i = 0; i < 60; ++i) {
            writer.Append();
            writer.FieldByName("Title")->SetAsString("T" + std::to_string((i * 37) % 60));
            if (i % 5 != 0)
                writer.FieldByName("Issued")->SetAsInteger(1960 + (i * 7) % 25);
            writer.FieldByName("Side")->SetAsInteger(i % 3 - 1);
            writer.Post();
        }
        writer.Close();
    }
    // A dataset on the records table.
    TEasyDataset& Dataset(const std::string& index = "") { return TFolderDatabase::Dataset("records", index); }
    static std::unique_ptr<TETblExpression> Condition(const std::string& text) {
        TEasyLexer lexer(text, nullptr);
        lexer.GetNextCommand();
        auto expression = std::make_unique<TETblExpression>();
        ParseSearchExpression(lexer, *expression);
        return expression;
    }
    // The titles the dataset shows under the condition, in its order.
    std::vector<std::string> Shown(const std::string& index, const std::string& condition) {
        TEasyDataset& ds = Dataset(index);
        TSQLFilter filter(ds, Condition(condition));
        ds.Open();
        std::vector<std::string> titles;
        ds.ForEachRecord([&] { titles.push_back(ds.FieldByName("Title")->AsString()); });
        ds.Close();
        return titles;
    }
};

TEST_F(SQLFilterIndexRange, BoundsAreReadFromComparisonsBetweenAndConjunctions) {
    const struct {
        const char* condition;
        const char* range; // "field:low..high", "none" without bounds
    } cases[] = {
        {"Issued = 1972", "1:1972..1972"},       {"1972 < Issued", "1:1973.."},
        {"Issued <= 1972", "1:..1972"},          {"Issued BETWEEN 1970 AND 1975", "1:1970..1975"},
        {"Side > -1 AND Issued <> 2", "2:0.."},  {"Title = 'a' AND Issued >= 5", "0:'a'"},
        {"'T5' = Title", "0:'T5'"},              {"Title < 'T5'", "none"},
        {"Title = Title", "none"},               {"Title = ''", "none"}, // an empty text is NULL
        {"Issued <> 1972", "none"},              {"Issued NOT BETWEEN 1 AND 2", "none"},
        {"Issued = 1972 OR Issued = 1973", "none"}, {"Issued + 0 = 1972", "none"},
        {"Issued = 1972.0", "none"},             {"Issued = NULL", "none"},
        {"Title LIKE 'T5%'", "0:'T5'%"},         {"Title LIKE 'T5_9%'", "0:'T5'%"},
        {"Title LIKE 'T5'", "0:'T5'%"},          {"Issued > 0 AND Title LIKE 'T%'", "1:1.."},
        {"Title LIKE '%5'", "none"},             {"Title LIKE '_5%'", "none"},
        {"Title NOT LIKE 'T5%'", "none"},        {"'T5' LIKE Title", "none"},
    };
    TEasyDataset& ds = Dataset();
    for (const auto& c : cases) {
        TSQLFilter filter(ds, Condition(c.condition));
        TSQLKeyRange range;
        std::string text = "none";
        if (filter.Condition().RootNode() && FindKeyRange(*filter.Condition().RootNode(), range))
            text = std::to_string(range.FieldNo) + ":" +
                   (range.Text ? "'" + *range.Text + "'" + (range.TextPrefix ? "%" : "")
                               : (range.Low ? std::to_string(*range.Low) : "") + ".." +
                                     (range.High ? std::to_string(*range.High) : ""));
        EXPECT_EQ(text, c.range) << c.condition;
    }
}

TEST_F(SQLFilterIndexRange, TheViewEqualsAWalkOverEveryRecord) {
    const struct {
        const char* bounded;
        const char* walked; // the same condition without a readable bound
    } cases[] = {
        {"Issued = 1972", "Issued + 0 = 1972"},
        {"Issued BETWEEN 1970 AND 1975", "Issued + 0 BETWEEN 1970 AND 1975"},
        {"Issued BETWEEN 1975 AND 1970", "Issued + 0 BETWEEN 1975 AND 1970"},
        {"1975 > Issued", "1975 > Issued + 0"},
        {"Issued >= 1980 AND Side = 0", "Issued + 0 >= 1980 AND Side = 0"},
        {"Issued < -100", "Issued + 0 < -100"},
        {"Side = 1", "Side + 0 = 1"},
        {"Side >= -40000", "Side + 0 >= -40000"}, // a bound below every SmallInt is open
        {"Side < 40000", "Side + 0 < 40000"},
        {"Side > 40000", "Side + 0 > 40000"},     // above every SmallInt: no index is read
        {"Title = 'T12'", "Title || '' = 'T12'"},
        {"'T7' = Title AND Side = 0", "'T7' = Title || '' AND Side = 0"},
        {"Title = 't12'", "Title || '' = 't12'"},
        {"Title = 'T12345678901234567890'", "Title || '' = 'T12345678901234567890'"}, // longer than the field
        {"Title = 'T12' AND Issued > 1970", "Title || '' = 'T12' AND Issued + 0 > 1970"},
    };
    for (const char* index : {"", "byIssued", "byTitle", "bySide"}) {
        for (const auto& c : cases)
            EXPECT_EQ(Shown(index, c.bounded), Shown(index, c.walked)) << c.bounded << " / index '" << index << "'";
    }
    EXPECT_EQ(Shown("", "Issued = 1972").size(), 2u);
}

// LIKE keeps the values that begin with its pattern's characters before the first "%" or
// "_" (the engine's LIKE has no escape character; it tells case apart): the view reads the
// run of index entries that begin with them, in any index over the field, also one that
// ignores case (whose run then holds more than LIKE keeps).
TEST_F(SQLFilterIndexRange, LikeReadsTheEntriesThatBeginWithItsLiteralStart) {
    TEasyDataset& writer = Dataset();
    writer.Open();
    for (const char* title : {"t5", "T5_", "T5%", "T5\\x", "T\xC3\xA9", "T\xC3\x89t", "T", "U5", "S9", "T5"}) {
        writer.Append();
        writer.FieldByName("Title")->SetAsString(title);
        writer.Post();
    }
    writer.InternalAddIndex("byTitleNoCase", "Title", ixCaseInsensitive, "", "");
    writer.Close();
    const char* const patterns[] = {"T5%",  "t5%",       "T5_",         "T5\\%",     "T5\\x", "T5",
                                    "T%",   "%",         "T\xC3\xA9%", "T\xC3\x89%", "T1_%",    "TT%",
                                    "T12345678901234567890%"};
    for (const char* index : {"", "byTitle", "byTitleNoCase", "byIssued"})
        for (const char* pattern : patterns) {
            const std::string like = std::string(" LIKE '") + pattern + "'";
            EXPECT_EQ(Shown(index, "Title" + like), Shown(index, "Title || ''" + like))
                << pattern << " / index '" << index << "'";
        }
    // T5 twice, T50 to T59, and the three with a wildcard or backslash after T5.
    EXPECT_EQ(Shown("byTitle", "Title LIKE 'T5%'").size(), 15u);
}

TEST_F(SQLFilterIndexRange, RowWindowAndWritesKeepTheirPlaces) {
    TEasyDataset& ds = Dataset("byTitle");
    TSQLFilter filter(ds, Condition("Issued BETWEEN 1970 AND 1975"));
    TDatasetAccess(ds).SetSQLTopRowCount(2, 3);
    ds.Open();
    std::vector<std::string> titles;
    ds.ForEachRecord([&] { titles.push_back(ds.FieldByName("Title")->AsString()); });
    const std::vector<std::string> all = Shown("byTitle", "Issued + 0 BETWEEN 1970 AND 1975");
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(titles, std::vector<std::string>(all.begin() + 1, all.begin() + 4));
    TDatasetAccess(ds).SetSQLTopRowCount(-1, -1);
    ds.Refresh();
    ds.Append();
    ds.FieldByName("Title")->SetAsString("A new one");
    ds.FieldByName("Issued")->SetAsInteger(1971);
    ds.Post();
    titles.clear();
    ds.ForEachRecord([&] { titles.push_back(ds.FieldByName("Title")->AsString()); });
    EXPECT_EQ(titles, Shown("byTitle", "Issued + 0 BETWEEN 1970 AND 1975"));
    EXPECT_EQ(titles.front(), "A new one");
}

} // namespace
