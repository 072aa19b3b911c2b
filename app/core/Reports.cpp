/*
 * Turns record data into pages of placed texts and lines; painting is left to the caller. For a
 * list, ReadReportRecords copies the rows out of the database and BuildListReport hands them to
 * BuildList, which derives columns, rows and page count from a constant layout. The label takes a
 * separate path, from ReadLabelParameters to BuildLabelReport, with fixed positions. Reading and
 * building share no state, so the builders also work on records made by hand. The readers need an
 * open collection and throw without one. The last functions link the print dialog's entries to
 * report kinds by their exact text.
 */
#include "app/core/Reports.h"

#include "app/core/DataModule.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/FormatSettings.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"
#include "platform/db/DB.h"
#include "platform/db/Field.h"
#include "platform/db/Variant.h"

#include <algorithm>

namespace zam::app {
namespace {

// A4 in points.
constexpr double kA4Width = 595.2756;
constexpr double kA4Height = 841.8898;
// The label: 9 by 2.9 inches, the longer side across.
constexpr double kLabelWidth = 9 * 72.0;
constexpr double kLabelHeight = 2.9 * 72.0;

constexpr double kMargin = 28.35; // 10 mm
// Taken off at both sides of a cell, so the texts of neighbouring cells stay 3 points apart.
constexpr double kInset = 1.5;    // between a field's cell and its text
// Used twice in the height calculation: below the title band and above the footer.
constexpr double kBandGap = 3;    // between the bands and the records
constexpr double kFooterHeight = 12;

// Records between two reports of progress while reading.
constexpr int64_t kProgressStep = 250;

// A column of a list report: the field it shows, its title (empty: none) and its share of
// the column's width.
struct TListColumn {
    // Must be a name that FieldOf knows; any other shows as empty text without an error.
    const char* Field;
    const char* Title;
    // A fraction of one record column, not of the page. The shares of a layout add up to 1; a
    // larger sum would push the last cells into the gap or the margin.
    double Share;
    TReportAlign Align;
};

// The layout of a list report.
struct TListLayout {
    TReportKind Kind;
    const char* Name;
    const char* Caption;
    int Columns;      // columns of records on a page
    // Counted Columns - 1 times, so it has no effect in a layout with one column.
    double ColumnGap; // between them
    double TitleHeight;
    double RowHeight;
    TReportFont TitleFont;
    TReportFont RowFont;
    std::vector<TListColumn> Fields;
};

// Built once on the first call and then shared, so the reference stays valid. The values are
// positional and must follow the member order of TListLayout. With these heights a column holds 83
// records and a page 166.
const TListLayout& CompactLayout() {
    static const TListLayout layout{
        TReportKind::Compact,
        "CompactReport",
        "Compact Report",
        2,
        14,
        14,
        9,
        {TReportFontFamily::Sans, 7, true},
        {TReportFontFamily::Sans, 6.5, false},
        {{"title", "Title", 0.37, TReportAlign::Left},
         {"cat", "Cat-Nr.", 0.18, TReportAlign::Left},
         {"label", "Label", 0.30, TReportAlign::Left},
         {"country", "", 0.07, TReportAlign::Left},
         {"released", "", 0.08, TReportAlign::Right}},
    };
    return layout;
}

// One record column over the full usable width. The taller title band and rows leave room for
// int(751.19 / 12) = 62 records on a page.
const TListLayout& StandardLayout() {
    static const TListLayout layout{
        TReportKind::Standard,
        "StandardReport",
        "Standard Report",
        1,
        0,
        16,
        12,
        {TReportFontFamily::Sans, 8, true},
        {TReportFontFamily::Sans, 8, false},
        {{"title", "Title", 0.27, TReportAlign::Left},
         {"cat", "Cat-Nr.", 0.13, TReportAlign::Left},
         {"label", "Label", 0.17, TReportAlign::Left},
         {"country", "Country", 0.08, TReportAlign::Left},
         {"released", "Year", 0.06, TReportAlign::Left},
         {"records", "Recs", 0.05, TReportAlign::Center},
         {"size", "Size", 0.06, TReportAlign::Left},
         {"speed", "Speed", 0.07, TReportAlign::Left},
         {"audio", "Audio", 0.11, TReportAlign::Left}},
    };
    return layout;
}

// Finds a record's text by field name, so a layout may list its columns in any order. The result
// refers into Record, or to a shared empty string for an unknown name, and must not outlive
// Record.
const std::string& FieldOf(const TReportRecord& Record, const std::string& Field) {
    static const std::string none;
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &Record.Title},     {"cat", &Record.Cat},           {"label", &Record.Label},
        {"country", &Record.Country}, {"released", &Record.Released}, {"records", &Record.Records},
        {"speed", &Record.Speed},     {"size", &Record.Size},         {"audio", &Record.Audio},
    };
    // The comparison is case-sensitive.
    for (const auto& [name, value] : fields)
        if (Field == name)
            return *value;
    return none;
}

// The text boxes of a row of fields starting at Left, Top.
std::vector<TReportText> PlaceFields(const TListLayout& Layout, double Left, double Top, double Width, double Height,
                                     const TReportFont& Font, bool Titles, const TReportRecord* Record) {
    std::vector<TReportText> texts;
    double x = Left;
    for (const TListColumn& column : Layout.Fields) {
        const double cell = Width * column.Share;
        const std::string text = Titles   ? std::string(column.Title)
                                 : Record ? FieldOf(*Record, column.Field)
                                          : std::string();
        // An empty title gets no box, but an empty value does, so each row has one box per layout
        // column. The compact report therefore has three title boxes per record column and five
        // boxes per row.
        if (!Titles || !text.empty()) {
            TReportText t;
            // The "#" keeps a title apart from the value of the same field, such as "#title" and
            // "title".
            t.Field = Titles ? std::string("#") + column.Field : std::string(column.Field);
            t.Text = text;
            t.Box = {x + kInset, Top, cell - 2 * kInset, Height};
            t.Font = Font;
            t.Align = column.Align;
            texts.push_back(std::move(t));
        }
        // Advances for skipped titles too; otherwise the titles after an empty one would no longer
        // stand above their values.
        x += cell;
    }
    return texts;
}

// Computes the page geometry once, then fills each page from its own slice of Records. Records
// stay in the order given, and a page fills its left column from top to bottom before the next
// one.
TReport BuildList(const TListLayout& Layout, const std::vector<TReportRecord>& Records, TDateTime Printed) {
    TReport report;
    report.Kind = Layout.Kind;
    report.Name = Layout.Name;
    report.Caption = Layout.Caption;
    report.PageWidth = kA4Width;
    report.PageHeight = kA4Height;
    report.Columns = Layout.Columns;

    const double usable = kA4Width - 2 * kMargin;
    // For the compact layout: (538.5756 - 14) / 2 = 262.2878 points. The standard layout gets the
    // whole 538.5756.
    const double columnWidth = (usable - (Layout.Columns - 1) * Layout.ColumnGap) / Layout.Columns;
    const double titleTop = kMargin;
    const double titleBottom = titleTop + Layout.TitleHeight;
    const double rowsTop = titleBottom + kBandGap;
    const double footerTop = kA4Height - kMargin - kFooterHeight;
    // Rounds down so that no row is cut by the footer: compact (798.5398 - 45.35) / 9 = 83.69
    // gives 83. The minimum of 1 keeps perPage above zero, which the divisions below rely on.
    const int rowsPerColumn = std::max(1, int((footerTop - kBandGap - rowsTop) / Layout.RowHeight));
    const size_t perPage = size_t(rowsPerColumn) * size_t(Layout.Columns);
    // Rounds up: with 166 per page, 166 records need one page and 167 need two. An empty list
    // still gives one page with titles and footer.
    const size_t pages = std::max<size_t>(1, (Records.size() + perPage - 1) / perPage);

    const TReportFont footerFont{TReportFontFamily::Sans, 7, false};
    // Formatted once, so every page carries the same date.
    const std::string date = FormatDateTime(DefaultFormatSettings().LongDateFormat, Printed);

    report.Pages.resize(pages);
    for (size_t p = 0; p < pages; ++p) {
        TReportPage& page = report.Pages[p];
        for (int c = 0; c < Layout.Columns; ++c) {
            const double left = kMargin + c * (columnWidth + Layout.ColumnGap);
            // Titles are repeated above each record column, at the same left edge as the rows
            // below. The boxes can be moved out because the returned vector belongs to this loop
            // alone.
            for (TReportText& t :
                 PlaceFields(Layout, left, titleTop, columnWidth, Layout.TitleHeight, Layout.TitleFont, true, nullptr))
                page.Title.push_back(std::move(t));
        }
        page.Lines.push_back({kMargin, titleBottom, kA4Width - kMargin, titleBottom, 0.8});

        const size_t first = p * perPage;
        // The last page may be partly filled. The page count ensures that first never exceeds
        // Records.size(), so the unsigned difference below cannot wrap.
        const size_t last = std::min(Records.size(), first + perPage);
        page.Rows.reserve(last - first);
        for (size_t i = first; i < last; ++i) {
            const int column = int((i - first) / size_t(rowsPerColumn));
            const int line = int((i - first) % size_t(rowsPerColumn));
            const double left = kMargin + column * (columnWidth + Layout.ColumnGap);
            const double top = rowsTop + line * Layout.RowHeight;
            page.Rows.push_back({column, PlaceFields(Layout, left, top, columnWidth, Layout.RowHeight, Layout.RowFont,
                                                     false, &Records[i])});
        }

        page.Lines.push_back({kMargin, footerTop, kA4Width - kMargin, footerTop, 0.5});
        page.Footer.push_back(
            {"#date", date, {kMargin, footerTop + 1, usable / 2, kFooterHeight - 1}, footerFont, TReportAlign::Left});
        page.Footer.push_back({"#page",
                               PageFooterText(p + 1, pages),
                               {kMargin + usable / 2, footerTop + 1, usable / 2, kFooterHeight - 1},
                               footerFont,
                               TReportAlign::Right});
    }
    return report;
}

// Maps both a null pointer and a database NULL to empty text. ReadRecords depends on the null
// pointer case for fields it does not look up.
std::string FieldText(const TField* Field) {
    return Field && !Field->IsNull() ? Field->AsString() : std::string();
}

// Reads the records of an open dataset whose fields are named as TReportRecord's.
std::optional<std::vector<TReportRecord>> ReadRecords(TDataSet& Rows, bool Full, const TProgressCallback& Progress) {
    // The fields are looked up once before the loop and then read again for each row the dataset
    // moves to.
    const TField* title = Rows.FieldByName("title");
    const TField* cat = Rows.FieldByName("cat");
    const TField* label = Rows.FieldByName("label");
    const TField* country = Rows.FieldByName("country");
    const TField* released = Rows.FieldByName("released");
    const TField* records = Full ? Rows.FieldByName("records") : nullptr;
    const TField* speed = Full ? Rows.FieldByName("speed") : nullptr;
    const TField* size = Full ? Rows.FieldByName("size") : nullptr;
    const TField* audio = Full ? Rows.FieldByName("audio") : nullptr;
    const int64_t total = Rows.RecordCount();
    std::vector<TReportRecord> result;
    // A negative count would become a huge size_t, so it is raised to zero first.
    result.reserve(size_t(std::max<int64_t>(total, 0)));
    // The first call comes before any row is read, so a caller can learn the total or cancel at
    // once.
    if (Progress && !Progress(0, total))
        return std::nullopt;
    for (Rows.First(); !Rows.Eof(); Rows.Next()) {
        // Positional: the order must match the members of TReportRecord, where Speed comes before
        // Size. All are strings, so a swap would compile unnoticed.
        result.push_back({FieldText(title), FieldText(cat), FieldText(label), FieldText(country), FieldText(released),
                          FieldText(records), FieldText(speed), FieldText(size), FieldText(audio)});
        if (Progress && int64_t(result.size()) % kProgressStep == 0 && !Progress(int64_t(result.size()), total))
            return std::nullopt;
    }
    // Reports the final count even when it is no multiple of the step. After exactly 500 records
    // the value 500 is told twice, and returning false here still discards the result.
    if (Progress && !Progress(int64_t(result.size()), total))
        return std::nullopt;
    return result;
}

// Called first by both readers, before they ask for the database name.
void CheckOpen(TDataModule& Data) {
    if (!Data.CollectionOpen())
        throw Exception("No collection is open.");
}

} // namespace

// Returns a copy of the first match. Column titles are kept in the page's Title, so a name such as
// "#title" finds nothing here.
std::string TReportRow::Text(const std::string& Field) const {
    for (const TReportText& t : Fields)
        if (t.Field == Field)
            return t.Text;
    return {};
}

std::optional<std::vector<TReportRecord>> ReadReportRecords(TDataModule& Data, TReportKind Kind,
                                                            const TProgressCallback& Progress) {
    CheckOpen(Data);
    if (Kind == TReportKind::Compact) {
        // The query sorts in the collection's text order, as the record list does.
        TEasyQuery query;
        query.SetDatabaseName(Data.EasyDB().DatabaseName());
        // Selects just five fields, so ReadRecords must be called with Full false below.
        query.SetSQL("SELECT title, cat, label, country, released FROM records ORDER BY title");
        query.Open();
        // Declared after the query, so it is destroyed first and the query still exists when it is
        // closed. This also covers a cancelled reading or an exception.
        TScopeExit close([&] { query.Close(); });
        return ReadRecords(query, false, Progress);
    }
    // Every kind other than Compact reads the whole table here, without sorting.
    TEasyTable table;
    table.SetDatabaseName(Data.EasyDB().DatabaseName());
    table.SetTableName("records");
    table.Open();
    TScopeExit close([&] { table.Close(); });
    return ReadRecords(table, true, Progress);
}

std::string PageFooterText(size_t Page, size_t Pages) {
    return "Page  " + std::to_string(Page) + " /" + std::to_string(Pages);
}

TReport BuildCompactReport(const std::vector<TReportRecord>& Records, TDateTime Printed) {
    return BuildList(CompactLayout(), Records, Printed);
}

TReport BuildStandardReport(const std::vector<TReportRecord>& Records, TDateTime Printed) {
    return BuildList(StandardLayout(), Records, Printed);
}

TReport BuildListReport(TReportKind Kind, const std::vector<TReportRecord>& Records, TDateTime Printed) {
    switch (Kind) {
    case TReportKind::Compact:
        return BuildCompactReport(Records, Printed);
    case TReportKind::Standard:
        return BuildStandardReport(Records, Printed);
    case TReportKind::Label:
        break;
    }
    // Reached for Label, which has its own builder and takes parameters instead of a record list.
    throw Exception("The label is no list report.");
}

// Label "X" with cat "12" gives "X (12)"; with both empty the text is " ()".
TLabelParameters LabelParameters(const std::string& Title, const std::string& Label, const std::string& Cat,
                                 const std::string& Country, const std::string& Released, const std::string& GradeCover,
                                 const std::string& GradeVinyl) {
    return {Title, Label + " (" + Cat + ")", Country + ": " + Released, GradeCover, GradeVinyl};
}

std::optional<TLabelParameters> ReadLabelParameters(TDataModule& Data, int Id) {
    CheckOpen(Data);
    TEasyTable table;
    table.SetDatabaseName(Data.EasyDB().DatabaseName());
    table.SetTableName("records");
    table.Open();
    TScopeExit close([&] { table.Close(); });
    // Moves the table to the record; the reads below take their values from that row, so they must
    // come after it.
    if (!table.Locate("id", TVariant(Id), {}))
        return std::nullopt;
    auto text = [&](const char* Name) { return FieldText(table.FieldByName(Name)); };
    // The arguments are all strings and must keep this order, label before cat, to end up in the
    // right parameter.
    return LabelParameters(text("title"), text("label"), text("cat"), text("country"), text("released"),
                           text("gradecover"), text("gradevinyl"));
}

// Positions are fixed on a page of 648 by 208.8 points. The side margins are 18 points, which
// leaves a width of 612. Texts go to Texts, not to the bands, and the one-page report has no rows
// or footer.
TReport BuildLabelReport(const TLabelParameters& Parameters) {
    TReport report;
    report.Kind = TReportKind::Label;
    report.Name = "LabelReport";
    report.Caption = "LabelReport";
    report.PageWidth = kLabelWidth;
    report.PageHeight = kLabelHeight;
    report.Landscape = true;
    report.Pages.resize(1);
    TReportPage& page = report.Pages[0];
    constexpr double left = 0.25 * 72;
    const double width = kLabelWidth - 2 * left;
    const TReportFont big{TReportFontFamily::Sans, 16, true};
    const TReportFont normal{TReportFontFamily::Sans, 11, false};
    const TReportFont typewriter{TReportFontFamily::Typewriter, 11, false};
    constexpr double lineY = 100;
    page.Texts = {
        {"Titel", Parameters.Titel, {left, 16, width, 30}, big, TReportAlign::Left},
        {"CatnLabel", Parameters.CatnLabel, {left, 48, width, 20}, normal, TReportAlign::Left},
        {"RecnCountry", Parameters.RecnCountry, {left, 70, width, 20}, normal, TReportAlign::Right},
        {"GCover", Parameters.GCover, {left, lineY + 12, width / 2 - 6, 22}, typewriter, TReportAlign::Left},
        {"GVinyl",
         Parameters.GVinyl,
         {left + width / 2 + 6, lineY + 12, width / 2 - 6, 22},
         typewriter,
         TReportAlign::Right},
    };
    page.Lines.push_back({left, lineY, left + width, lineY, 1});
    return report;
}

// The entries are matched by text in ReportOfEntry, so a caption changed here must be changed
// there as well.
const std::vector<TPrintGroup>& PrintGroups() {
    static const std::vector<TPrintGroup> groups = {
        {"Standard", {"Compact Report", "Standard Report"}},
        {"Grading", {"Detailed Grades Report", "Check Grades Report"}},
        {"Other", {"Insurance Report"}},
    };
    return groups;
}

// Compares the exact text including case. Group captions such as "Standard" match nothing and give
// no kind.
std::optional<TReportKind> ReportOfEntry(const std::string& Entry) {
    if (Entry == "Compact Report")
        return TReportKind::Compact;
    if (Entry == "Standard Report")
        return TReportKind::Standard;
    return std::nullopt;
}

// Goes through ReportOfEntry, so an entry has a description exactly when it has a report kind.
// That function returns Compact or Standard, so the last return is the standard text.
std::vector<std::string> ReportDescription(const std::string& Entry) {
    const std::optional<TReportKind> kind = ReportOfEntry(Entry);
    if (!kind)
        return {};
    if (*kind == TReportKind::Compact)
        return {"This report is ultra-compact to minimize paper-use. It contains the most important information. "
                "Ideal for work with your collection or for shopping-tours.",
                "<br><br><b>Paper:</b> A4 Portrait", "<br><br><b>Fields included:</b>",
                "<UL><LI>Cat-Nr.<LI>Title<LI>Label<LI>Country<LI>Year</UL>"};
    return {"The standard report contains all record related information without grading- and tracks-info.",
            "<br><br><b>Paper:</b> A4 Portrait", "<br><br><b>Fields included:</b>",
            "<UL><LI>Cat-Nr.<LI>Title<LI>Label<LI>Country<LI>Year<LI>Records<LI>Speed<LI>Size<LI>Audio</UL>"};
}

} // namespace zam::app
