// The printed reports: the two list reports of the whole collection (compact and standard)
// and the label of one record, laid out as pages of placed texts and lines that the forms
// paint to a printer, a PDF file or a preview, and that tests read without either. The
// entries of the print dialog's report tree and their descriptions.
#pragma once

#include "app/core/Export.h"
#include "platform/db/DateTime.h"

#include <optional>
#include <string>
#include <vector>

namespace zam::app {

class TDataModule;

// The reports the program prints.
enum class TReportKind { Compact, Standard, Label };

// Lengths on the page are in points (1/72 inch) from the page's top left corner.
struct TReportBox {
    double Left = 0, Top = 0, Width = 0, Height = 0;
    double Right() const { return Left + Width; }
    double Bottom() const { return Top + Height; }
};

enum class TReportFontFamily { Sans, Typewriter };
enum class TReportAlign { Left, Right, Center };

struct TReportFont {
    TReportFontFamily Family = TReportFontFamily::Sans;
    double Size = 8; // points
    bool Bold = false;
};

// A text in its box (one line, vertically centred; what does not fit is cut with an ellipsis
// by the painter). Field names what it shows: the record's field ("title"), a column title
// ("#title"), a part of the footer ("#date", "#page") or a label parameter ("Titel").
struct TReportText {
    std::string Field;
    std::string Text;
    TReportBox Box;
    TReportFont Font;
    TReportAlign Align = TReportAlign::Left;
};

struct TReportLine {
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    double Width = 0.5;
};

// The data band of one record on a page: its column (0 the left one) and its fields.
struct TReportRow {
    int Column = 0;
    std::vector<TReportText> Fields;
    // The text of the named field; empty when the row has none.
    std::string Text(const std::string& Field) const;
};

struct TReportPage {
    std::vector<TReportText> Title; // the title band: the column titles
    std::vector<TReportRow> Rows;   // column by column, each from the top
    std::vector<TReportText> Footer;
    std::vector<TReportText> Texts; // texts outside the bands (the label's)
    std::vector<TReportLine> Lines;
};

struct TReport {
    TReportKind Kind = TReportKind::Compact;
    std::string Name;    // "CompactReport", "StandardReport", "LabelReport"
    std::string Caption; // the name shown: "Compact Report", ...
    // The page as it is laid out (for a landscape page the width is the longer side).
    double PageWidth = 0, PageHeight = 0;
    bool Landscape = false;
    int Columns = 1;
    std::vector<TReportPage> Pages;
};

// The fields of a record that the list reports show, as text (a missing value empty).
struct TReportRecord {
    std::string Title, Cat, Label, Country, Released, Records, Speed, Size, Audio;
};

// The records of the open collection's "records" for a list report: for the compact report
// sorted by title (in the collection's text order), for the standard one in the table's
// order. Progress is told every few hundred records and may stop the reading (then none).
std::optional<std::vector<TReportRecord>> ReadReportRecords(TDataModule& Data, TReportKind Kind,
                                                            const TProgressCallback& Progress = {});

// The compact report: A4 portrait, the column titles title, cat and label twice on every
// page, the records in two columns (the left one filled first) with title, cat, label,
// country and year, and a footer with the long date of Printed on the left and
// "Page  <n> /<count>" on the right. Records in the order given.
TReport BuildCompactReport(const std::vector<TReportRecord>& Records, TDateTime Printed);
// The standard report: A4 portrait, one column of records with every field of
// TReportRecord under the column titles, the same footer.
TReport BuildStandardReport(const std::vector<TReportRecord>& Records, TDateTime Printed);
// One of the two by kind (Compact or Standard).
TReport BuildListReport(TReportKind Kind, const std::vector<TReportRecord>& Records, TDateTime Printed);

// The footer's right part.
std::string PageFooterText(size_t Page, size_t Pages);

// The label's five parameters.
struct TLabelParameters {
    std::string Titel;       // the title
    std::string CatnLabel;   // label + " (" + cat + ")"
    std::string RecnCountry; // country + ": " + released
    std::string GCover;      // the cover's grade
    std::string GVinyl;      // the vinyl's grade
};

// The parameters of a record's fields (empty fields leave the separators alone).
TLabelParameters LabelParameters(const std::string& Title, const std::string& Label, const std::string& Cat,
                                 const std::string& Country, const std::string& Released, const std::string& GradeCover,
                                 const std::string& GradeVinyl);
// The parameters of the record with this id in the open collection; none when there is no
// such record.
std::optional<TLabelParameters> ReadLabelParameters(TDataModule& Data, int Id);
// The label: one page of 9 by 2.9 inches, landscape; the title in bold at the top, the label
// and catalogue number below it, country and year on the right, a line, then the cover's
// grade on the left and the vinyl's on the right in a typewriter font.
TReport BuildLabelReport(const TLabelParameters& Parameters);

// The print dialog's report tree: groups with their entries, in order.
struct TPrintGroup {
    std::string Caption;
    std::vector<std::string> Entries;
};
const std::vector<TPrintGroup>& PrintGroups();
// The report an entry of the tree prints; none for a group or an entry without a report.
std::optional<TReportKind> ReportOfEntry(const std::string& Entry);
// The lines of an entry's description (HTML); empty for a group or an entry without a report.
std::vector<std::string> ReportDescription(const std::string& Entry);

} // namespace zam::app
