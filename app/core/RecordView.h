// The record view: one record rendered through the lines of an HTML template. A template line
// holds placeholders, names between "<%" and "%>" in any letter case:
//
//   TPLPATH             the template's folder (ending with "/")
//   COVFRONT, COVBACK   the record's front or back cover picture, the template's
//                       "EmptyRecord.png" when it has none or its file is missing
//   TITLE, ARTIST, ...  the text of that field of "records" (18 names, kFieldPlaceholders)
//   RI, BOOT, RW, ...   the template's "Checked.jpg" when that field of "records" is exactly
//                       "1", else its "Unchecked.jpg" (32 names, kFlagPlaceholders)
//   TRACKS              the whole line becomes one row per track: the text after the
//                       placeholder and the one character following it, with each placeholder
//                       in it replaced by that field of the track ("<%SIDE%>", "<%TITLE%>" ...)
//
// Every value goes into the document HTML-escaped and is never read for placeholders again: a
// title "x<%TITLE%>" shows as typed. The functions here are pure; ReadRecordView reads what
// they need from the collection.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zam::app {

// The placeholders that stand for a field of "records" and for a flag.
extern const std::vector<std::string> kFieldPlaceholders;
extern const std::vector<std::string> kFlagPlaceholders;

// What the view shows of one record.
struct TRecordViewData {
    // The text of every field of "records" by its name in capitals (A to Z); a name that is
    // not there is an empty value.
    std::map<std::string, std::string> Values;
    // The fields of "tracks" (names in capitals): a track row may name only these.
    std::vector<std::string> TrackFields;
    // The record's tracks in their order, each field's text by its name in capitals.
    std::vector<std::map<std::string, std::string>> Tracks;
    // The cover pictures' files; empty when the record has none or the file is missing.
    std::string FrontCover, BackCover;
};

// A template: its folder's path ending with "/" (what TPLPATH gives) and its lines.
struct TViewTemplate {
    std::string Folder;
    std::vector<std::string> Lines;
};

// The message for a template line that cannot be read: a name in no list, or a "<%" without
// its "%>" in a line that has a "%>".
std::string TemplateLineProblem(const std::string& Line);

// Text with "&", "<", ">" and '"' written as HTML entities.
std::string HtmlEscaped(std::string_view Text);

// One line expanded in one pass from left to right. An unknown name stays as written, and
// Problem (when given) gets TemplateLineProblem of the line; a name in a track row that is no
// field of "tracks" raises EDatabaseError ("Field 'NAME' not found").
std::string ExpandTemplateLine(const std::string& Line, const TRecordViewData& Record,
                               const std::string& TemplateFolder, std::string* Problem = nullptr);

// Receives the document piece by piece.
using TDocumentSink = std::function<void(std::string_view Text)>;

// Writes every line of Template expanded and followed by CR LF, in order, to Sink, and returns
// the problems of the lines, one message per line that has one.
std::vector<std::string> ShowRecord(const TViewTemplate& Template, const TRecordViewData& Record,
                                    const TDocumentSink& Sink);

// The template named Name in the templates folder: its folder, and the lines of its file
// Name + ".html" (a line ends at CR LF, LF or CR). Raises Exception with a message for the
// user when Name is not a plain name or the file cannot be read.
TViewTemplate ReadViewTemplate(const std::filesystem::path& TemplatesFolder, const std::string& Name);

// Reads what the view shows of the record with Id from the collection of the connected
// database DatabaseName, through tables of its own: the record's fields (the first record when
// no record has the id, empty values when the table is empty), the tracks and the first
// "front" and "back" pictures of that record found as files in PictureFolder.
TRecordViewData ReadRecordView(const std::string& DatabaseName, int Id, const std::filesystem::path& PictureFolder);

} // namespace zam::app
