/*
 * Builds the HTML page of one record from a template. ReadRecordView collects the record's fields,
 * tracks and covers, ReadViewTemplate splits the template into lines, and ShowRecord expands the
 * lines one by one and passes them to the sink. Placeholders stand between "<%" and "%>", and
 * their names are compared in capitals, which is why the field maps use capital keys. A faulty
 * line is still output, with a message collected for the caller, while an unknown field in the
 * tracks block raises an exception.
 */
#include "app/core/RecordView.h"

#include "app/core/FileNames.h"

#include "engine/api/EasyTable.h"
#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"
#include "platform/db/DB.h"
#include "platform/db/Field.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace zam::app {

// Replaced by the record's value of the same name. Names must be in capitals, since Replacement
// receives them that way.
const std::vector<std::string> kFieldPlaceholders = {
    "TITLE",          "LABEL", "CAT",        "SUBTITLE",   "COUNTRY",  "AUDIO",
    "RECORDS",        "SPEED", "SIZE",       "BUYPLACE",   "BUYDATE",  "PRICECURRENTFROM",
    "PRICECURRENTTO", "PRICE", "GRADECOVER", "GRADEVINYL", "RELEASED", "ARTIST"};

// Replaced by the path of a checked or unchecked picture in the template's folder.
const std::vector<std::string> kFlagPlaceholders = {"RI",  "BOOT", "PIC",  "LIMITED", "NUM", "PROMO", "CV",    "BOX",
                                                    "FOC", "INS",  "SS",   "CO",      "RW",  "SSP",   "GR",    "WOC",
                                                    "SOC", "TPO",  "STOC", "TOC",     "EW",  "SEW",   "NAP",   "RPW",
                                                    "NW",  "WOL",  "SOL",  "TOL",     "LCD", "WP",    "SPLIT", "BOOK"};

namespace {

constexpr std::string_view kOpen = "<%";
constexpr std::string_view kClose = "%>";

bool Listed(const std::vector<std::string>& Names, const std::string& Name) {
    return std::find(Names.begin(), Names.end(), Name) != Names.end();
}

const std::string& ValueOf(const std::map<std::string, std::string>& Values, const std::string& Name) {
    // Static, so that the reference returned for a missing name stays valid.
    static const std::string empty;
    const auto found = Values.find(Name);
    return found == Values.end() ? empty : found->second;
}

// What a placeholder of the record stands for; none for a name in no list.
std::optional<std::string> Replacement(const std::string& Name, const TRecordViewData& Record,
                                       const std::string& Folder) {
    // Folder must end in "/", since the picture names below are appended to it directly;
    // ReadViewTemplate sees to that.
    if (Name == "TPLPATH")
        return Folder;
    if (Name == "COVFRONT" || Name == "COVBACK") {
        const std::string& file = Name == "COVFRONT" ? Record.FrontCover : Record.BackCover;
        return file.empty() ? Folder + "EmptyRecord.png" : file;
    }
    if (Listed(kFieldPlaceholders, Name))
        return ValueOf(Record.Values, Name);
    if (Listed(kFlagPlaceholders, Name))
        return Folder + (ValueOf(Record.Values, Name) == "1" ? "Checked.jpg" : "Unchecked.jpg");
    return std::nullopt;
}

// One row of the tracks block: every placeholder of Row replaced by that field of Track.
std::string TrackRow(const std::string& Row, const std::map<std::string, std::string>& Track,
                     const std::vector<std::string>& Fields) {
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t open = Row.find(kOpen, at);
        // When no opening mark is found, close takes over npos, so the one test below covers both
        // a missing opening and a missing closing mark.
        const size_t close = open == std::string::npos ? open : Row.find(kClose, open + kOpen.size());
        if (close == std::string::npos) {
            out.append(Row, at);
            return out;
        }
        const std::string name = UpperAscii(Row.substr(open + kOpen.size(), close - open - kOpen.size()));
        // The test uses the table's field list, not the track's values, so a wrong name raises
        // even when the record has no tracks.
        if (!Listed(Fields, name))
            throw EDatabaseError("Field '" + name + "' not found");
        out.append(Row, at, open - at);
        out += HtmlEscaped(ValueOf(Track, name));
        at = close + kClose.size();
    }
}

// The tracks block: one row per track, a single row of empty values when there is none.
std::string TrackRows(const std::string& Row, const TRecordViewData& Record) {
    // The empty map makes ValueOf return empty text for every field, so the row keeps its markup.
    if (Record.Tracks.empty())
        return TrackRow(Row, {}, Record.TrackFields);
    std::string rows;
    for (const auto& track : Record.Tracks)
        rows += TrackRow(Row, track, Record.TrackFields);
    return rows;
}

} // namespace

std::string TemplateLineProblem(const std::string& Line) {
    return "Error parsing html-file near: " + Line;
}

std::string HtmlEscaped(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    // Each character of Text is looked at once, so the "&" of an inserted entity is not escaped
    // again: "a<b" becomes "a&lt;b".
    for (const char c : Text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string ExpandTemplateLine(const std::string& Line, const TRecordViewData& Record,
                               const std::string& TemplateFolder, std::string* Problem) {
    std::string out;
    bool faulty = false;
    size_t at = 0;
    for (;;) {
        const size_t open = Line.find(kOpen, at);
        if (open == std::string::npos) {
            out.append(Line, at);
            break;
        }
        const size_t close = Line.find(kClose, open + kOpen.size());
        if (close == std::string::npos) {
            // An opening mark without its end: the rest as written.
            out.append(Line, at);
            // A line with an opening mark and no closing mark at all passes without a problem; one
            // that has a closing mark elsewhere is reported. An unknown placeholder found earlier
            // implies such a mark, so this assignment cannot lose its fault.
            faulty = Line.find(kClose) != std::string::npos;
            break;
        }
        const std::string name = UpperAscii(Line.substr(open + kOpen.size(), close - open - kOpen.size()));
        if (name == "TRACKS") {
            // The line becomes the rows: what stands before the placeholder goes, and the row
            // template starts after the one character that follows it.
            const size_t row = std::min(Line.size(), close + kClose.size() + 1);
            // Assigned, not appended: this drops the text collected so far. The rows are not
            // scanned again for record placeholders.
            out = TrackRows(Line.substr(row), Record);
            break;
        }
        out.append(Line, at, open - at);
        if (const std::optional<std::string> value = Replacement(name, Record, TemplateFolder)) {
            // The search goes on in Line, not in out, so a value that contains "<%" is shown as
            // text and not expanded.
            out += HtmlEscaped(*value);
        } else {
            // An unknown placeholder stays in the output as written, and the rest of the line is
            // still expanded.
            out.append(Line, open, close + kClose.size() - open);
            faulty = true;
        }
        at = close + kClose.size();
    }
    // Problem may be null, and is left unchanged when the line has no fault.
    if (faulty && Problem)
        *Problem = TemplateLineProblem(out);
    return out;
}

std::vector<std::string> ShowRecord(const TViewTemplate& Template, const TRecordViewData& Record,
                                    const TDocumentSink& Sink) {
    std::vector<std::string> problems;
    for (const std::string& line : Template.Lines) {
        std::string problem;
        std::string expanded = ExpandTemplateLine(line, Record, Template.Folder, &problem);
        // ReadViewTemplate took the line ends off; every line gets the same one here, whatever the
        // template file used.
        expanded += "\r\n";
        Sink(expanded);
        if (!problem.empty())
            problems.push_back(std::move(problem));
    }
    return problems;
}

TViewTemplate ReadViewTemplate(const std::filesystem::path& TemplatesFolder, const std::string& Name) {
    // Name serves as both folder and file name, "Classic" being read from Classic/Classic.html, so
    // it is checked before any path is made from it.
    if (!IsPlainFileName(Name))
        throw Exception("The template name \"" + Name + "\" is not the name of a folder in \"" +
                        TemplatesFolder.string() + "\".");
    TViewTemplate result;
    const std::filesystem::path folder = TemplatesFolder / Name;
    // Forward slashes, because this text goes into the page through TPLPATH and the picture
    // placeholders.
    result.Folder = folder.generic_string() + "/";
    const std::filesystem::path file = folder / (Name + ".html");
    // Binary mode leaves the line ends as they are in the file; the loop below handles each kind.
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        throw Exception("Cannot open file \"" + file.string() + "\".");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Exception("Cannot read file \"" + file.string() + "\".");
    // These three bytes are the UTF-8 byte order mark, which would otherwise become part of the
    // first line.
    if (content.starts_with("\xEF\xBB\xBF"))
        content.erase(0, 3);
    size_t at = 0;
    while (at < content.size()) {
        const size_t end = content.find_first_of("\r\n", at);
        if (end == std::string::npos) {
            result.Lines.push_back(content.substr(at));
            break;
        }
        result.Lines.push_back(content.substr(at, end - at));
        // "\r\n" is skipped as one line end, a lone "\r" or "\n" as one character. "a\r\n\r\nb"
        // gives "a", an empty line and "b"; a line end at the very end adds no further line.
        at = end + (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n' ? 2 : 1);
    }
    return result;
}

namespace {

// A table of the collection opened for one reading, closed on every way out.
class TReadTable {
public:
    // Only names the table. The caller opens it, after setting an index where one is needed.
    TReadTable(const std::string& DatabaseName, const char* Name) {
        FTable.SetDatabaseName(DatabaseName);
        FTable.SetTableName(Name);
    }
    ~TReadTable() {
        // An exception leaving a destructor would end the program, so a failing Close is
        // swallowed.
        try {
            FTable.Close();
        } catch (...) {
        }
    }
    TReadTable(const TReadTable&) = delete;
    TReadTable& operator=(const TReadTable&) = delete;
    TEasyTable* operator->() { return &FTable; }
    TEasyTable& operator*() { return FTable; }

private:
    TEasyTable FTable;
};

std::string Text(const TField* Field) {
    return Field->IsNull() ? std::string() : Field->AsString();
}

// The first picture of the record with this tag that is a file in PictureFolder.
std::string Picture(TEasyTable& Images, const std::string& Tag, const std::filesystem::path& PictureFolder) {
    const TField* image = Images.FieldByName("image");
    const TField* tag = Images.FieldByName("tag");
    // Expects Images to be limited to one record by the caller. It starts from First on each call,
    // so the same open table serves both tags.
    for (Images.First(); !Images.Eof(); Images.Next()) {
        if (Text(tag) != Tag)
            continue;
        const std::string name = Text(image);
        // The first row with the tag decides: when its name is no plain file name or the file is
        // missing, the result is empty and later rows are not tried.
        if (!IsPlainFileName(name))
            return {};
        const std::filesystem::path file = PictureFolder / name;
        std::error_code error;
        return std::filesystem::is_regular_file(file, error) ? file.string() : std::string();
    }
    return {};
}

} // namespace

TRecordViewData ReadRecordView(const std::string& DatabaseName, int Id, const std::filesystem::path& PictureFolder) {
    TRecordViewData view;
    int recordId = Id;
    {
        TReadTable records(DatabaseName, "records");
        records->Open();
        const bool any = records->RecordCount() > 0;
        // The result of Locate is not tested. The values come from whichever row is current
        // afterwards, and recordId is read back from that row below, so tracks and covers belong
        // to the record shown.
        if (any)
            records->Locate("id", TVariant(int32_t(Id)), TLocateOptions());
        for (int i = 0; i < records->FieldCount(); ++i) {
            const TField* field = records->Fields()[i];
            // With an empty table each field still gets its key, with empty text.
            view.Values[UpperAscii(field->FieldName())] = any ? Text(field) : std::string();
        }
        if (any)
            recordId = records->FieldByName("id")->AsInteger();
    }
    {
        TReadTable tracks(DatabaseName, "tracks");
        // The index is set before Open because SetRange below compares the index field.
        tracks->SetIndexFieldNames("id");
        tracks->Open();
        // Collected apart from the rows, so that TrackRow knows the fields when the record has no
        // tracks.
        for (int i = 0; i < tracks->FieldCount(); ++i)
            view.TrackFields.push_back(UpperAscii(tracks->Fields()[i]->FieldName()));
        // The same value at both ends limits the table to the rows of this one record.
        tracks->SetRange({TVariant(int32_t(recordId))}, {TVariant(int32_t(recordId))});
        for (tracks->First(); !tracks->Eof(); tracks->Next()) {
            std::map<std::string, std::string> track;
            for (int i = 0; i < tracks->FieldCount(); ++i)
                track[view.TrackFields[size_t(i)]] = Text(tracks->Fields()[i]);
            view.Tracks.push_back(std::move(track));
        }
    }
    {
        TReadTable images(DatabaseName, "images");
        images->SetIndexFieldNames("id");
        images->Open();
        images->SetRange({TVariant(int32_t(recordId))}, {TVariant(int32_t(recordId))});
        view.FrontCover = Picture(*images, "front", PictureFolder);
        view.BackCover = Picture(*images, "back", PictureFolder);
    }
    return view;
}

} // namespace zam::app
