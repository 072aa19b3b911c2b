/*
 * Makes the default template in memory, an HTML page and its pictures, and writes to a folder
 * whichever of these files are not there yet. WriteDefaultTemplate drives the work: it pairs a
 * file name with a function that makes the contents and calls that function when the file is
 * missing. The page is fixed text with flag columns built from tables, its placeholders left
 * unfilled. The pictures are drawn shape by shape on a TRaster, later shapes over earlier ones,
 * and then encoded. The makers depend on constants alone, so their order does not matter.
 */
#include "app/core/TemplateFiles.h"

#include <system_error>

namespace zam::app {

namespace {

// Name becomes a placeholder in the page. Caption goes into the HTML without escaping, so an
// ampersand, for example, has to be written as an entity here.
struct TFlagText {
    const char* Name;
    const char* Caption;
};

// The flags the page shows, in three groups. RW and SSP are scales: their picture shows the
// worst step.
const TFlagText kEditionFlags[] = {
    {"RI", "Re-issue"},        {"BOOT", "Bootleg"},    {"PIC", "Picture disc"},  {"LIMITED", "Limited edition"},
    {"NUM", "Numbered"},       {"PROMO", "Promo"},     {"CV", "Coloured vinyl"}, {"BOX", "Box set"},
    {"FOC", "Fold-out cover"}, {"INS", "Insert"},      {"WP", "With poster"},    {"BOOK", "Booklet"},
    {"SPLIT", "Split"},        {"SS", "Still sealed"}, {"CO", "Cut-out"}};
const TFlagText kCoverFlags[] = {{"RW", "Heavy ring wear"},   {"SSP", "Heavy seam split"}, {"GR", "Glue rest"},
                                 {"WOC", "Writing on cover"}, {"SOC", "Sticker on cover"}, {"TPO", "Tape on cover"},
                                 {"STOC", "Stamp on cover"},  {"TOC", "Tear on cover"}};
const TFlagText kVinylFlags[] = {
    {"EW", "Edge warp"},         {"SEW", "Slight edge warp"}, {"NAP", "No effect on playing"},
    {"RPW", "Played wet"},       {"NW", "Needs wash"},        {"WOL", "Writing on label"},
    {"SOL", "Sticker on label"}, {"TOL", "Tape on label"},    {"LCD", "Light centre damage"}};

// Builds one table cell with a heading and a row per flag. N is deduced from the array, so a flag
// added to a table reaches the page with no count to adapt. Each placeholder stands in an image's
// source, so what replaces it must be a picture's address.
template <size_t N>
std::string FlagColumn(const char* heading, const TFlagText (&flags)[N]) {
    std::string html = "<td valign=\"top\" width=\"33%\">\n<p class=\"group\">" + std::string(heading) + "</p>\n";
    html += "<table cellspacing=\"0\" cellpadding=\"2\">\n";
    for (const TFlagText& flag : flags)
        html += "<tr><td><img src=\"<%" + std::string(flag.Name) + "%>\" width=\"13\" height=\"13\"></td><td>" +
                flag.Caption + "</td></tr>\n";
    return html + "</table>\n</td>\n";
}

// The first two repeat colours of the page's stylesheet in decimal: 47, 72, 88 is 2f4858 and 244,
// 241, 234 is f4f1ea. Change them together, or the preview stops looking like the page.
const TColour kInk{47, 72, 88};
const TColour kPaper{244, 241, 234};
const TColour kBrass{201, 164, 92};

} // namespace

std::string DefaultTemplateHtml() {
    std::string html = R"(<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<title>ZAM</title>
<style type="text/css">
body { font-family: "DejaVu Sans", Arial, sans-serif; font-size: 9pt; color: #222222; background-color: #f4f1ea; }
p.artist { font-size: 17pt; font-weight: bold; color: #ffffff; margin: 0px; }
p.title { font-size: 13pt; color: #f0d9a8; margin: 0px; }
p.subtitle { font-size: 9pt; color: #c9d6df; margin: 0px; }
p.group { font-size: 9pt; font-weight: bold; color: #2f4858; margin-top: 8px; margin-bottom: 2px; }
td.key { color: #7a6f5d; padding-right: 10px; white-space: nowrap; }
td.value { color: #1d2b3a; font-weight: bold; }
td.grade { font-size: 11pt; font-weight: bold; color: #2f4858; }
th { font-size: 8pt; color: #ffffff; background-color: #2f4858; text-align: left; }
td.len { text-align: right; color: #555555; }
</style>
</head>
<body>
<table width="100%" cellspacing="0" cellpadding="10" bgcolor="#2f4858"><tr><td>
<p class="artist"><%ARTIST%></p>
<p class="title"><%TITLE%></p>
<p class="subtitle"><%SUBTITLE%></p>
</td></tr></table>
<table cellspacing="8" cellpadding="0"><tr>
<td valign="top"><img src="<%COVFRONT%>" width="170" height="170"></td>
<td valign="top"><img src="<%COVBACK%>" width="170" height="170"></td>
</tr></table>
<table width="100%" cellspacing="8" cellpadding="0"><tr>
<td valign="top">
<table cellspacing="0" cellpadding="2">
<tr><td class="key">Label</td><td class="value"><%LABEL%></td></tr>
<tr><td class="key">Catalogue no.</td><td class="value"><%CAT%></td></tr>
<tr><td class="key">Country</td><td class="value"><%COUNTRY%></td></tr>
<tr><td class="key">Released</td><td class="value"><%RELEASED%></td></tr>
<tr><td class="key">Format</td><td class="value"><%RECORDS%> x <%SIZE%> <%SPEED%> rpm <%AUDIO%></td></tr>
<tr><td class="key">Bought at</td><td class="value"><%BUYPLACE%></td></tr>
<tr><td class="key">Bought on</td><td class="value"><%BUYDATE%></td></tr>
<tr><td class="key">Price paid</td><td class="value"><%PRICE%></td></tr>
<tr><td class="key">Worth</td><td class="value"><%PRICECURRENTFROM%> to <%PRICECURRENTTO%></td></tr>
</table>
</td>
<td valign="top">
<p class="group">Condition</p>
<table cellspacing="0" cellpadding="2">
<tr><td class="key">Cover</td><td class="grade"><%GRADECOVER%></td></tr>
<tr><td class="key">Vinyl</td><td class="grade"><%GRADEVINYL%></td></tr>
</table>
</td>
</tr></table>
<table width="100%" cellspacing="0" cellpadding="3">
<tr><th width="40">Side</th><th width="40">No.</th><th>Title</th><th>Artist</th><th width="50">Length</th></tr>
<%TRACKS%> <tr><td><%SIDE%></td><td><%TRACK%></td><td><%TITLE%></td><td><%ARTIST%></td><td class="len"><%LENGTH%></td></tr>
</table>
<table width="100%" cellspacing="6" cellpadding="0"><tr>
)";
    // The text so far ends inside an open table row, which the text after these calls closes. Each
    // call adds one cell of 33% width, so a fourth column would need other widths.
    html += FlagColumn("Edition", kEditionFlags);
    html += FlagColumn("Cover", kCoverFlags);
    html += FlagColumn("Vinyl", kVinylFlags);
    html += R"(</tr></table>
<p style="color: #9a917f; font-size: 7pt;">Template <%TPLPATH%></p>
</body>
</html>
)";
    return html;
}

TRaster TemplatePreviewPicture() {
    // A small page: the title band, two covers, the facts beside them and the track rows.
    TRaster page(240, 180, kPaper);
    page.Rectangle(0, 0, 240, 34, kInk);
    page.Rectangle(10, 8, 110, 16, {255, 255, 255, 255});
    page.Rectangle(10, 20, 80, 26, {240, 217, 168, 255});
    const TColour covers[2] = {{178, 58, 72, 255}, {56, 118, 138, 255}};
    for (int c = 0; c < 2; ++c) {
        // The first cover spans 8 to 64 and the second 70 to 126, which leaves the facts free to
        // start at 136. Adding 28, half of 56, gives a cover's middle.
        const double x = 8 + c * 62;
        page.Rectangle(x, 42, x + 56, 98, covers[c]);
        page.Disc(x + 28, 70, 20, {24, 24, 24, 255});
        page.Disc(x + 28, 70, 7, kBrass);
    }
    for (int row = 0; row < 6; ++row) {
        const double y = 44 + row * 9;
        page.Rectangle(136, y, 166, y + 4, {122, 111, 93, 255});
        // The remainder gives uneven lengths that are the same on each run: rows 0 to 5 are 24,
        // 37, 50, 27, 40 and 53 wide. The longest ends at 225, inside the page's 240.
        page.Rectangle(172, y, 172 + 24 + (row * 13) % 36, y + 4, {29, 43, 58, 255});
    }
    page.Rectangle(8, 108, 232, 116, kInk);
    for (int row = 0; row < 6; ++row) {
        const double y = 121 + row * 9;
        if (row % 2 == 0)
            page.Rectangle(8, y - 2, 232, y + 6, {234, 228, 214, 255});
        page.Rectangle(12, y, 20, y + 4, {85, 85, 85, 255});
        page.Rectangle(40, y, 40 + 70 + (row * 29) % 60, y + 4, {29, 43, 58, 255});
        page.Rectangle(212, y, 228, y + 4, {85, 85, 85, 255});
    }
    return page;
}

// The raster starts transparent and the sleeve leaves a margin of 6 pixels, so the page shows
// through there. That needs an alpha channel, which PNG has and JPEG has not.
TRaster EmptyRecordPicture() {
    // A plain sleeve with the outline of a record: no picture of this record is there.
    TRaster picture(300, 300, {0, 0, 0, 0});
    picture.Rectangle(6, 6, 294, 294, {226, 222, 214, 255});
    picture.Ring(150, 150, 120, 3, {180, 174, 162, 255});
    for (double r = 60; r < 116; r += 9)
        picture.Ring(150, 150, r, 1, {200, 195, 184, 255});
    picture.Ring(150, 150, 42, 3, {180, 174, 162, 255});
    picture.Disc(150, 150, 6, {180, 174, 162, 255});
    // The cross is centred on 150 and its ends lie about 57 from the middle: past the label ring
    // at 42, short of the first groove at 60.
    picture.Line(110, 110, 190, 190, 5, {206, 120, 110, 200});
    picture.Line(190, 110, 110, 190, 5, {206, 120, 110, 200});
    return picture;
}

TRaster CheckBoxPicture(bool Checked) {
    TRaster box(16, 16, {255, 255, 255, 255});
    box.Rectangle(0, 0, 16, 16, {120, 120, 120, 255});
    box.Rectangle(1, 1, 15, 15, Checked ? TColour{46, 125, 50, 255} : TColour{255, 255, 255, 255});
    if (Checked) {
        box.Line(3.5, 8.5, 6.5, 11.5, 2.2, {255, 255, 255, 255});
        box.Line(6.5, 11.5, 12.5, 4.5, 2.2, {255, 255, 255, 255});
    }
    return box;
}

// Goes by a file's presence, not its contents, so a file the user has changed is kept. If an error
// ends the loop, the files written before it stay and the next call makes the rest.
std::vector<std::string> WriteDefaultTemplate(const std::filesystem::path& Folder) {
    std::filesystem::create_directories(Folder);
    // The functions run in the loop, so nothing is drawn for a file that exists. The lambdas must
    // not capture anything, or they would not convert to plain function pointers.
    const struct {
        std::string name;
        std::string (*make)();
    } files[] = {
        {std::string(kDefaultTemplateName) + ".html", [] { return DefaultTemplateHtml(); }},
        {"Sample.jpg", [] { return EncodeJpeg(TemplatePreviewPicture(), 92); }},
        {"EmptyRecord.png", [] { return EncodePng(EmptyRecordPicture()); }},
        {"Checked.jpg", [] { return EncodeJpeg(CheckBoxPicture(true), 95); }},
        {"Unchecked.jpg", [] { return EncodeJpeg(CheckBoxPicture(false), 95); }},
    };
    std::vector<std::string> written;
    for (const auto& file : files) {
        std::error_code error;
        if (std::filesystem::exists(Folder / file.name, error))
            continue;
        WriteFileReplacing(Folder / file.name, file.make());
        written.push_back(file.name);
    }
    return written;
}

} // namespace zam::app
