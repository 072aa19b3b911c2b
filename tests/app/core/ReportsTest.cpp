// The printed reports read without a printer: the compact report's order, two columns and
// footer over several pages, the standard report's fields under their titles in the table's
// order, an empty collection, the label's parameters (an empty record included) and its
// page, and the print dialog's entries.
#include "tests/app/CollectionRows.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Reports.h"
#include "app/core/SampleCollection.h"
#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zam::app {
namespace {

using test::TEngineRun;
using TRow = std::map<std::string, std::string>;

// The records of a report in reading order: page by page, the left column before the right
// one, each from the top.
std::vector<const TReportRow*> ReadingOrder(const TReport& Report) {
    std::vector<const TReportRow*> rows;
    for (const TReportPage& page : Report.Pages) {
        for (int column = 0; column < Report.Columns; ++column) {
            double top = -1;
            for (const TReportRow& row : page.Rows) {
                if (row.Column != column)
                    continue;
                EXPECT_GT(row.Fields.at(0).Box.Top, top) << "rows of a column run downwards";
                top = row.Fields.at(0).Box.Top;
                rows.push_back(&row);
            }
        }
    }
    return rows;
}

const TReportText* Find(const std::vector<TReportText>& Texts, const std::string& Field) {
    for (const TReportText& t : Texts)
        if (t.Field == Field)
            return &t;
    return nullptr;
}

class ReportsTest : public ::testing::Test {
protected:
    ~ReportsTest() override {
        if (data.CollectionOpen())
            data.CloseCollection();
    }

    // An empty collection with these records, opened.
    void OpenWith(const std::vector<TRow>& Rows) {
        test::MakeEmptyCollection(edb);
        data.OpenCollection(edb);
        test::AddRows(data, "records", Rows);
    }
    // A generated collection, opened.
    void OpenGenerated(int Records) {
        GenerateCollection(edb, {}, Records, 1, 17);
        data.OpenCollection(edb);
    }
    // Every record's fields in the table's order.
    std::vector<TRow> TableRows() {
        return test::ReadRows(data, "records", {"id", "title", "cat", "label", "country", "released", "records",
                                                "speed", "size", "audio", "gradecover", "gradevinyl"});
    }

    test::TTempFolder dir;
    TEngineRun engine;
    std::filesystem::path edb = dir.Path / "Shelf.edb";
    TDataModule data;
    const TDateTime printed = EncodeDate(2011, 3, 5);
};

// The compact report lists the titles in the collection's text order: case and accents
// after their letter, an empty title first.
TEST_F(ReportsTest, CompactReportSortsByTitleInTheCollectionsOrder) {
    OpenWith({{{"title", "banana"}},
              {{"title", "\xC3\x84pfel"}},
              {{"title", "rose"}},
              {{"title", "Apple"}},
              {{"title", ""}, {"cat", "NO-TITLE"}},
              {{"title", "r\xC3\xA9sum\xC3\xA9"}},
              {{"title", "apple"}},
              {{"title", "resume"}}});
    const auto records = ReadReportRecords(data, TReportKind::Compact);
    ASSERT_TRUE(records);
    const TReport report = BuildCompactReport(*records, printed);
    std::vector<std::string> titles;
    for (const TReportRow* row : ReadingOrder(report))
        titles.push_back(row->Text("title"));
    EXPECT_EQ(titles, (std::vector<std::string>{"", "apple", "Apple", "\xC3\x84pfel", "banana", "resume",
                                                "r\xC3\xA9sum\xC3\xA9", "rose"}));
    EXPECT_EQ(ReadingOrder(report).front()->Text("cat"), "NO-TITLE");
}

// Over several pages: the column titles title, cat and label twice at the top of every page,
// the left column filled before the right one, every record once with its five fields, and
// a footer with the long date and "Page  n /count".
TEST_F(ReportsTest, CompactReportFillsTwoColumnsPerPageWithTitlesAndFooter) {
    OpenGenerated(400);
    const auto records = ReadReportRecords(data, TReportKind::Compact);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 400u);
    const TReport report = BuildCompactReport(*records, printed);

    EXPECT_EQ(report.Name, "CompactReport");
    EXPECT_EQ(report.Columns, 2);
    EXPECT_FALSE(report.Landscape);
    EXPECT_NEAR(report.PageWidth, 595.3, 0.1); // A4 in points
    EXPECT_NEAR(report.PageHeight, 841.9, 0.1);
    ASSERT_GE(report.Pages.size(), 3u) << "400 records fill more than two pages";

    const size_t perPage = report.Pages[0].Rows.size();
    EXPECT_EQ(report.Pages.size(), (400 + perPage - 1) / perPage);
    const double middle = report.PageWidth / 2;
    for (size_t p = 0; p < report.Pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const TReportPage& page = report.Pages[p];

        std::vector<std::pair<std::string, bool>> titles; // text, in the right half
        double titleBottom = 0;
        for (const TReportText& t : page.Title) {
            titles.push_back({t.Text, t.Box.Left > middle});
            titleBottom = std::max(titleBottom, t.Box.Bottom());
        }
        EXPECT_EQ(titles, (std::vector<std::pair<std::string, bool>>{{"Title", false},
                                                                     {"Cat-Nr.", false},
                                                                     {"Label", false},
                                                                     {"Title", true},
                                                                     {"Cat-Nr.", true},
                                                                     {"Label", true}}));

        const TReportText* date = Find(page.Footer, "#date");
        const TReportText* number = Find(page.Footer, "#page");
        ASSERT_TRUE(date && number);
        EXPECT_EQ(date->Text, "Saturday, March 5, 2011");
        EXPECT_EQ(number->Text, "Page  " + std::to_string(p + 1) + " /" + std::to_string(report.Pages.size()));
        EXPECT_EQ(date->Align, TReportAlign::Left);
        EXPECT_EQ(number->Align, TReportAlign::Right);
        EXPECT_LT(date->Box.Left, number->Box.Left);

        // The left column is full before the right one starts; the right one lies in the
        // page's right half; the bands do not overlap the records.
        size_t left = 0, right = 0;
        for (const TReportRow& row : page.Rows) {
            ASSERT_EQ(row.Fields.size(), 5u);
            (row.Column == 0 ? left : right) += 1;
            for (const TReportText& f : row.Fields) {
                EXPECT_EQ(f.Box.Left > middle, row.Column == 1) << f.Field;
                EXPECT_GE(f.Box.Top, titleBottom);
                EXPECT_LE(f.Box.Bottom(), date->Box.Top);
            }
        }
        if (right > 0) {
            EXPECT_EQ(left, perPage / 2);
        }
        if (p + 1 < report.Pages.size()) {
            EXPECT_EQ(left + right, perPage);
        }
    }

    const std::vector<const TReportRow*> rows = ReadingOrder(report);
    ASSERT_EQ(rows.size(), records->size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const TReportRecord& r = (*records)[i];
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"title", r.Title}, {"cat", r.Cat}, {"label", r.Label}, {"country", r.Country}, {"released", r.Released}};
        for (const auto& [field, value] : expected)
            EXPECT_EQ(rows[i]->Text(field), value) << "record " << i << " " << field;
    }
    // The same records as the table holds.
    std::multiset<std::string> inTable, inReport;
    for (const TRow& row : TableRows())
        inTable.insert(row.at("title") + "|" + row.at("cat") + "|" + row.at("released"));
    for (const TReportRow* row : rows)
        inReport.insert(row->Text("title") + "|" + row->Text("cat") + "|" + row->Text("released"));
    EXPECT_EQ(inReport, inTable);
}

// The standard report: one column in the table's order, each of the nine fields under its
// column title (the year under "Year", the size under "Size", ...), the same footer.
TEST_F(ReportsTest, StandardReportListsEveryFieldUnderItsTitle) {
    OpenGenerated(150);
    const auto records = ReadReportRecords(data, TReportKind::Standard);
    ASSERT_TRUE(records);
    const TReport report = BuildStandardReport(*records, printed);
    EXPECT_EQ(report.Name, "StandardReport");
    EXPECT_EQ(report.Columns, 1);
    ASSERT_GE(report.Pages.size(), 2u);

    const std::vector<std::pair<std::string, std::string>> columns = {
        {"title", "Title"},  {"cat", "Cat-Nr."}, {"label", "Label"}, {"country", "Country"}, {"released", "Year"},
        {"records", "Recs"}, {"size", "Size"},   {"speed", "Speed"}, {"audio", "Audio"}};
    for (const TReportPage& page : report.Pages) {
        ASSERT_EQ(page.Title.size(), columns.size());
        for (size_t c = 0; c < columns.size(); ++c) {
            EXPECT_EQ(page.Title[c].Text, columns[c].second);
            for (const TReportRow& row : page.Rows) {
                const TReportText* field = Find(row.Fields, columns[c].first);
                ASSERT_TRUE(field) << columns[c].first;
                EXPECT_DOUBLE_EQ(field->Box.Left, page.Title[c].Box.Left) << columns[c].first;
            }
        }
        EXPECT_EQ(Find(page.Footer, "#date")->Text, "Saturday, March 5, 2011");
    }
    EXPECT_EQ(Find(report.Pages.back().Footer, "#page")->Text,
              "Page  " + std::to_string(report.Pages.size()) + " /" + std::to_string(report.Pages.size()));

    const std::vector<TRow> table = TableRows();
    const std::vector<const TReportRow*> rows = ReadingOrder(report);
    ASSERT_EQ(rows.size(), table.size());
    for (size_t i = 0; i < rows.size(); ++i)
        for (const auto& [field, title] : columns)
            EXPECT_EQ(rows[i]->Text(field), table[i].at(field)) << "record " << i << " " << field;
}

// Without records each list report is one page with its titles and footer.
TEST_F(ReportsTest, EmptyCollectionGivesOnePageWithTitlesAndFooter) {
    OpenWith({});
    for (TReportKind kind : {TReportKind::Compact, TReportKind::Standard}) {
        const auto records = ReadReportRecords(data, kind);
        ASSERT_TRUE(records);
        const TReport report = BuildListReport(kind, *records, printed);
        ASSERT_EQ(report.Pages.size(), 1u);
        EXPECT_TRUE(report.Pages[0].Rows.empty());
        EXPECT_FALSE(report.Pages[0].Title.empty());
        EXPECT_EQ(Find(report.Pages[0].Footer, "#page")->Text, "Page  1 /1");
    }
}

// Reading tells its progress up to the number of records, and stops when asked to.
TEST_F(ReportsTest, ReadingTellsProgressAndStops) {
    OpenGenerated(600);
    int64_t lastDone = -1, total = 0;
    const auto all = ReadReportRecords(data, TReportKind::Standard, [&](int64_t Done, int64_t Total) {
        EXPECT_GE(Done, lastDone);
        lastDone = Done;
        total = Total;
        return true;
    });
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 600u);
    EXPECT_EQ(lastDone, 600);
    EXPECT_EQ(total, 600);

    int calls = 0;
    const auto stopped = ReadReportRecords(data, TReportKind::Compact, [&](int64_t Done, int64_t) {
        ++calls;
        return Done < 250;
    });
    EXPECT_FALSE(stopped);
    EXPECT_GE(calls, 2);
}

// The label's parameters: the label, a blank and the catalogue number in parentheses; the
// country, a colon, a blank and the year; empty fields leave the separators alone.
TEST_F(ReportsTest, LabelParametersOfRecords) {
    OpenWith({{{"title", "Kind of Blue"},
               {"label", "Columbia"},
               {"cat", "CS 8163"},
               {"country", "US"},
               {"released", "1959"},
               {"gradecover", "VERY GOOD PLUS"},
               {"gradevinyl", "NEAR MINT"}},
              {{"title", "White Label"}, {"cat", "TEST 1"}, {"country", "UK"}},
              {}});
    const std::vector<TRow> rows = TableRows();
    ASSERT_EQ(rows.size(), 3u);
    const struct {
        std::string id;
        TLabelParameters expected;
    } cases[] = {
        {rows[0].at("id"), {"Kind of Blue", "Columbia (CS 8163)", "US: 1959", "VERY GOOD PLUS", "NEAR MINT"}},
        {rows[1].at("id"), {"White Label", " (TEST 1)", "UK: ", "", ""}},
        {rows[2].at("id"), {"", " ()", ": ", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("id " + c.id);
        const auto p = ReadLabelParameters(data, std::stoi(c.id));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Titel, c.expected.Titel);
        EXPECT_EQ(p->CatnLabel, c.expected.CatnLabel);
        EXPECT_EQ(p->RecnCountry, c.expected.RecnCountry);
        EXPECT_EQ(p->GCover, c.expected.GCover);
        EXPECT_EQ(p->GVinyl, c.expected.GVinyl);
    }
    EXPECT_FALSE(ReadLabelParameters(data, std::stoi(rows[2].at("id")) + 100));
}

// The label: one landscape page of 9 by 2.9 inches; the title bold at the top, the label
// line below it, the country right-aligned, a line, then the grades left and right in a
// typewriter font.
TEST(LabelReport, LaysOutTheFiveParameters) {
    const TReport report =
        BuildLabelReport(LabelParameters("Kind of Blue", "Columbia", "CS 8163", "US", "1959", "EXCELLENT", "MINT"));
    EXPECT_EQ(report.Name, "LabelReport");
    EXPECT_TRUE(report.Landscape);
    EXPECT_DOUBLE_EQ(report.PageWidth, 9 * 72.0);
    EXPECT_DOUBLE_EQ(report.PageHeight, 2.9 * 72.0);
    ASSERT_EQ(report.Pages.size(), 1u);
    const TReportPage& page = report.Pages[0];
    const TReportText* titel = Find(page.Texts, "Titel");
    const TReportText* catn = Find(page.Texts, "CatnLabel");
    const TReportText* recn = Find(page.Texts, "RecnCountry");
    const TReportText* cover = Find(page.Texts, "GCover");
    const TReportText* vinyl = Find(page.Texts, "GVinyl");
    ASSERT_TRUE(titel && catn && recn && cover && vinyl);
    ASSERT_EQ(page.Lines.size(), 1u);
    const TReportLine& line = page.Lines[0];

    EXPECT_EQ(titel->Text, "Kind of Blue");
    EXPECT_EQ(catn->Text, "Columbia (CS 8163)");
    EXPECT_EQ(recn->Text, "US: 1959");
    EXPECT_TRUE(titel->Font.Bold);
    EXPECT_FALSE(catn->Font.Bold);
    EXPECT_LE(titel->Box.Bottom(), catn->Box.Top);
    EXPECT_EQ(recn->Align, TReportAlign::Right);
    EXPECT_LE(recn->Box.Bottom(), line.Y1);
    EXPECT_EQ(line.Y1, line.Y2);
    for (const TReportText* grade : {cover, vinyl}) {
        EXPECT_GE(grade->Box.Top, line.Y1);
        EXPECT_EQ(grade->Font.Family, TReportFontFamily::Typewriter);
    }
    EXPECT_EQ(cover->Align, TReportAlign::Left);
    EXPECT_EQ(vinyl->Align, TReportAlign::Right);
    EXPECT_LE(cover->Box.Right(), vinyl->Box.Left);
    for (const TReportText& t : page.Texts) {
        EXPECT_GE(t.Box.Left, 0);
        EXPECT_LE(t.Box.Right(), report.PageWidth);
        EXPECT_LE(t.Box.Bottom(), report.PageHeight) << t.Field;
    }
}

// The print dialog's tree: only the two entries of "Standard" print a report and have a
// description; the groups and the other entries select nothing.
TEST(PrintEntries, OnlyTheStandardEntriesHaveReports) {
    std::vector<std::string> groups;
    for (const TPrintGroup& g : PrintGroups())
        groups.push_back(g.Caption);
    EXPECT_EQ(groups, (std::vector<std::string>{"Standard", "Grading", "Other"}));

    const struct {
        std::string entry;
        std::optional<TReportKind> report;
        std::string described; // a part of the description
    } cases[] = {
        {"Compact Report", TReportKind::Compact, "<LI>Cat-Nr.<LI>Title<LI>Label<LI>Country<LI>Year</UL>"},
        {"Standard Report", TReportKind::Standard, "<LI>Records<LI>Speed<LI>Size<LI>Audio</UL>"},
        {"Detailed Grades Report", std::nullopt, ""},
        {"Check Grades Report", std::nullopt, ""},
        {"Insurance Report", std::nullopt, ""},
        {"Standard", std::nullopt, ""},
        {"Grading", std::nullopt, ""},
        {"Other", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(ReportOfEntry(c.entry), c.report);
        std::string description;
        for (const std::string& line : ReportDescription(c.entry))
            description += line;
        if (c.described.empty()) {
            EXPECT_EQ(description, "");
        } else {
            EXPECT_NE(description.find("<br><br><b>Paper:</b> A4 Portrait"), std::string::npos);
            EXPECT_NE(description.find(c.described), std::string::npos);
        }
    }
}

} // namespace
} // namespace zam::app
