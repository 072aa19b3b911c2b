// The record view: template lines expanded with a record's values, flags, covers and tracks;
// the whole document of the default template for a record of a real collection; what is read
// of a record, its tracks and its pictures.
#include "app/core/RecordView.h"
#include "app/core/Schema.h"
#include "app/core/TemplateFiles.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyTable.h"
#include "platform/SysUtils.h"
#include "platform/db/DB.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zam::app {
namespace {

using TValues = std::map<std::string, std::string>;

// Ends in a slash because the folder is put straight in front of a file name:
// "<%TPLPATH%>Sample.jpg" must give "/tpl/Classic/Sample.jpg". No test creates this folder; the
// expansion only needs its text.
const std::string kFolder = "/tpl/Classic/";

// A record with a few values, two tracks and a front cover (no back cover).
TRecordViewData KnownRecord() {
    // NOTE and GENRE hold values here although the tests expect their record placeholders to stay
    // unexpanded, which shows that having a value is not enough to be replaced. BackCover is left
    // empty, so the fallback to EmptyRecord.png can be tested.
    TRecordViewData r;
    r.Values = {{"TITLE", "Blue Train"},
                {"ARTIST", "Annika Berg"},
                {"LABEL", "Marigold"},
                {"RW", "1"},
                {"SSP", "5"},
                {"PIC", "1"},
                {"BOOT", "0"},
                {"NOTE", "not shown"},
                {"GENRE", "Jazz"}};
    // The list of track fields is kept apart from the track rows: a name in this list may stand in
    // a track line even when a row has no entry for it or there are no rows at all.
    r.TrackFields = {"ID", "CAT", "SIDE", "TRACK", "TITLE", "ARTIST", "LENGTH", "GENRE"};
    r.Tracks = {{{"SIDE", "1"}, {"TRACK", "1"}, {"TITLE", "Opening"}, {"LENGTH", "3:10"}},
                {{"SIDE", "1"}, {"TRACK", "2"}, {"TITLE", "Rock & <Roll>"}, {"LENGTH", "4:05"}}};
    r.FrontCover = "/pictures/Jazz/front.jpg";
    return r;
}

// Runs a table of template lines against three records: the known one, one whose values look like
// placeholders, and one without tracks. Each row states the expanded line and whether a problem is
// told.
TEST(ExpandTemplateLine, ReplacesEachPlaceholderOnce) {
    const TRecordViewData record = KnownRecord();
    TRecordViewData hostile = record;
    hostile.Values["TITLE"] = "x<%TITLE%>";
    hostile.Values["LABEL"] = "<%TRACKS%> <%TITLE%>";
    // Only the first track is changed, so the expected line of the hostile track case still ends
    // with the second track's plain title.
    hostile.Tracks[0]["TITLE"] = "<%SIDE%><%TITLE%>";
    TRecordViewData noTracks = record;
    noTracks.Tracks.clear();
    // Rows hold a reference to their record, so the records must be declared before the table and
    // outlive it. The problem flag is true in just those rows whose expanded text still holds both
    // "<%" and "%>", in either order: "a %> Blue Train <% b" is told, while "a <% b", with one
    // mark alone, is not. Escaped values cannot cause it, since their "<%" has become "&lt;%".
    const struct {
        const char* line;
        const TRecordViewData& record;
        const char* expanded;
        bool problem;
    } cases[] = {
        {"<p><%TITLE%></p>", record, "<p>Blue Train</p>", false},
        // Any letter case, two on a line, a name without a placeholder of its own.
        {"<%title%> by <%Artist%>, <%label%>", record, "Blue Train by Annika Berg, Marigold", false},
        {"<%SUBTITLE%>|<%PRICE%>", record, "|", false},
        {"<%NOTE%> <%GENRE%>", record, "<%NOTE%> <%GENRE%>", true},
        {"<%TPLPATH%>Sample.jpg", record, "/tpl/Classic/Sample.jpg", false},
        // The covers: the picture, or the template's empty record.
        {"<%COVFRONT%> <%COVBACK%>", record, "/pictures/Jazz/front.jpg /tpl/Classic/EmptyRecord.png", false},
        // Flags: only exactly "1" is checked; RW and SSP are scales, 1 is checked, 5 not.
        {"<%RW%> <%SSP%> <%PIC%> <%BOOT%> <%CO%>", record,
         "/tpl/Classic/Checked.jpg /tpl/Classic/Unchecked.jpg /tpl/Classic/Checked.jpg /tpl/Classic/Unchecked.jpg "
         "/tpl/Classic/Unchecked.jpg",
         false},
        // The tracks: what stands before the placeholder and the one character after it go.
        {"<tr><%TRACKS%> <td><%SIDE%>.<%TRACK%></td><td><%title%></td></tr>", record,
         "<td>1.1</td><td>Opening</td></tr><td>1.2</td><td>Rock &amp; &lt;Roll&gt;</td></tr>", false},
        {"<%tracks%>|<%SIDE%>", record, "11", false},
        {"<%TRACKS%>", record, "", false},
        {"<%TRACKS%> [<%SIDE%>:<%TITLE%>]", noTracks, "[:]", false},
        // Values are escaped and never read again for placeholders.
        {"<b><%TITLE%></b>", hostile, "<b>x&lt;%TITLE%&gt;</b>", false},
        {"<%LABEL%>", hostile, "&lt;%TRACKS%&gt; &lt;%TITLE%&gt;", false},
        {"<%TRACKS%> <%TITLE%>;", hostile, "&lt;%SIDE%&gt;&lt;%TITLE%&gt;;Rock &amp; &lt;Roll&gt;;", false},
        // Marks without a pair.
        {"a <% b", record, "a <% b", false},
        {"a %> b", record, "a %> b", false},
        {"a %> <%TITLE%> <% b", record, "a %> Blue Train <% b", true},
        {"<%TITLE", record, "<%TITLE", false},
        {"<%%>", record, "<%%>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Fresh for each row, so it stays empty when nothing is reported and a message from an
        // earlier row cannot leak in.
        std::string problem;
        EXPECT_EQ(ExpandTemplateLine(c.line, c.record, kFolder, &problem), c.expanded);
        // The message quotes the line after expansion, not the template's own text.
        EXPECT_EQ(problem, c.problem ? "Error parsing html-file near: " + std::string(c.expanded) : "");
    }
}

// In a track line an unknown field throws, whereas an unknown placeholder in an ordinary line is
// left standing and reported. SONG is not in TrackFields; the second call shows that the check
// does not depend on there being a track to expand.
TEST(ExpandTemplateLine, TrackFieldMustExist) {
    const TRecordViewData record = KnownRecord();
    EXPECT_THROW(ExpandTemplateLine("<%TRACKS%> <%SONG%>", record, kFolder), EDatabaseError);
    TRecordViewData noTracks = record;
    noTracks.Tracks.clear();
    EXPECT_THROW(ExpandTemplateLine("<%TRACKS%> <%SONG%>", noTracks, kFolder), EDatabaseError);
}

TEST(ExpandTemplateLine, EscapesEveryInsertedText) {
    TRecordViewData record = KnownRecord();
    record.Values["ARTIST"] = "Tom & \"Jerry\" <b>";
    // The quote matters most here: the path is placed inside a src="..." attribute, and a raw one
    // would end the attribute early. The template folder goes through the same escaping, as the
    // last check shows.
    record.FrontCover = "/pictures/R&B/a\"b.jpg";
    EXPECT_EQ(ExpandTemplateLine("<%ARTIST%>", record, kFolder), "Tom &amp; &quot;Jerry&quot; &lt;b&gt;");
    EXPECT_EQ(ExpandTemplateLine("<img src=\"<%COVFRONT%>\">", record, "/t&t/"),
              "<img src=\"/pictures/R&amp;B/a&quot;b.jpg\">");
    EXPECT_EQ(ExpandTemplateLine("<%TPLPATH%>", record, "/t&t/"), "/t&amp;t/");
}

// Every line expanded and ended by CR LF, in order; one problem per faulty line.
TEST(ShowRecordDocument, WritesEachLineAndNamesFaultyOnes) {
    // The second line has two unknown placeholders but must give one problem, and the empty line
    // must still be written as a bare CR LF.
    TViewTemplate view{kFolder, {"<html>", "<%TITLE%> <%NOPE%> <%NOPE%>", "", "<%ARTIST%>", "<%WHAT%>", "</html>"}};
    std::vector<std::string> pieces;
    // The callback receives one finished line per call. It copies the text into a string of its
    // own, so the pieces do not depend on the view staying valid after the call.
    const std::vector<std::string> problems =
        ShowRecord(view, KnownRecord(), [&](std::string_view text) { pieces.emplace_back(text); });
    EXPECT_EQ(pieces, (std::vector<std::string>{"<html>\r\n", "Blue Train <%NOPE%> <%NOPE%>\r\n", "\r\n",
                                                "Annika Berg\r\n", "<%WHAT%>\r\n", "</html>\r\n"}));
    EXPECT_EQ(problems, (std::vector<std::string>{"Error parsing html-file near: Blue Train <%NOPE%> <%NOPE%>",
                                                  "Error parsing html-file near: <%WHAT%>"}));
}

TEST(ReadViewTemplate, ReadsTheLinesOfTheNamedTemplate) {
    test::TTempFolder dir;
    std::filesystem::create_directories(dir.Path / "Mine");
    // CR LF, LF and a lone CR each end a line, so "\r\r" yields an empty line between. A line
    // break at the end of the file adds no further line, a leading UTF-8 byte order mark is
    // dropped, and an empty file has no lines.
    const struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r\rc", {"a", "b", "", "c"}},
        {"\xEF\xBB\xBF<html>\n\n</html>\n", {"<html>", "", "</html>"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read. Opening truncates what the previous case wrote, and binary
        // mode keeps the line ends exactly as given.
        std::ofstream(dir.Path / "Mine" / "Mine.html", std::ios::binary) << c.content;
        const TViewTemplate view = ReadViewTemplate(dir.Path, "Mine");
        EXPECT_EQ(view.Lines, c.lines);
        EXPECT_EQ(view.Folder, (dir.Path / "Mine").generic_string() + "/");
    }
    // A name that is no template, or no plain name, is told.
    for (const char* name : {"Gone", "", "..", "../Mine", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ReadViewTemplate(dir.Path, name), Exception);
    }
}

// A collection of the program's own tables, filled by each test.
class RecordViewTest : public ::testing::Test {
protected:
    // The database needs its name and file before it is created, and must be connected before the
    // tables are made, since these are addressed by the database name.
    RecordViewTest() {
        std::filesystem::create_directories(pictures);
        database.SetDatabaseName("Collection");
        database.SetDatabaseFileName((dir.Path / "Jazz.edb").string());
        database.CreateDatabase();
        database.SetConnected(true);
        CreateCollectionTables("Collection");
    }
    // Closes the database while all members still exist; they are destroyed only after this body.
    ~RecordViewTest() override { database.Close(); }

    // Adds rows to a table; returns the id of each row added to "records".
    std::vector<int> Append(const std::string& Table, const std::vector<TValues>& Rows) {
        TEasyTable t;
        t.SetDatabaseName("Collection");
        t.SetTableName(Table);
        t.Open();
        std::vector<int> ids;
        // Fields a row does not name are left unset. For "records" the tests leave out the id, so
        // it is read back only after Post; for "tracks" and "images" the id is the owning record's
        // and is passed in by the test.
        for (const TValues& row : Rows) {
            t.Append();
            for (const auto& [name, value] : row)
                t.FieldByName(name)->SetAsString(value);
            t.Post();
            if (Table == "records")
                ids.push_back(t.FieldByName("id")->AsInteger());
        }
        t.Close();
        return ids;
    }
    // The content is no real image; for these tests it is enough that a file of that name exists.
    void Picture(const std::string& Name) { std::ofstream(pictures / Name) << "jpeg"; }
    TRecordViewData Read(int Id) { return ReadRecordView("Collection", Id, pictures); }

    // Order matters: pictures is built from dir, so dir comes first. Destruction runs in reverse,
    // so database goes before engine and dir goes last.
    test::TTempFolder dir;
    const std::filesystem::path pictures = dir.Path / "pictures" / "Jazz";
    test::TEngineRun engine;
    TEasyDatabase database;
};

TEST_F(RecordViewTest, ReadsTheRecordItsTracksAndPictures) {
    const std::vector<int> ids =
        Append("records", {{{"title", "First"}, {"artist", "A"}, {"RW", "1"}},
                           {{"title", "Second"}, {"artist", "B"}, {"RW", "5"}, {"price", "12.5"}}});
    const std::string first = std::to_string(ids[0]), second = std::to_string(ids[1]);
    // Tracks added out of their order; the first record's none.
    Append("tracks", {{{"id", second}, {"side", "2"}, {"track", "1"}, {"title", "B1"}},
                      {{"id", second}, {"side", "1"}, {"track", "2"}, {"title", "A2"}},
                      {{"id", second}, {"side", "1"}, {"track", "1"}, {"title", "A1"}}});
    Picture("second-front.jpg");
    Picture("first-back.jpg");
    // The second record has a back picture without a file and two front pictures with files, of
    // which the first row must win. The first record's "../Jazz/second-front.jpg" would lead to an
    // existing file, yet must be refused because it is not a plain name.
    Append("images", {{{"id", second}, {"image", "gone.jpg"}, {"tag", "back"}},
                      {{"id", second}, {"image", "second-front.jpg"}, {"tag", "front"}},
                      {{"id", second}, {"image", "first-back.jpg"}, {"tag", "front"}},
                      {{"id", first}, {"image", "first-back.jpg"}, {"tag", "back"}},
                      {{"id", first}, {"image", "../Jazz/second-front.jpg"}, {"tag", "front"}}});

    const TRecordViewData r = Read(ids[1]);
    EXPECT_EQ(r.Values.at("TITLE"), "Second");
    EXPECT_EQ(r.Values.at("RW"), "5");
    EXPECT_EQ(r.Values.at("ID"), second);
    // The note was never set: it must come back as an empty text, not be missing, as at() would
    // throw then.
    EXPECT_EQ(r.Values.at("NOTE"), "");
    std::vector<std::string> titles;
    for (const auto& t : r.Tracks)
        titles.push_back(t.at("SIDE") + "." + t.at("TRACK") + " " + t.at("TITLE"));
    // Sorted by side, then track, though the rows were added as 2.1, 1.2, 1.1.
    EXPECT_EQ(titles, (std::vector<std::string>{"1.1 A1", "1.2 A2", "2.1 B1"}));
    EXPECT_EQ(r.TrackFields,
              (std::vector<std::string>{"ID", "CAT", "SIDE", "TRACK", "TITLE", "ARTIST", "LENGTH", "GENRE"}));
    EXPECT_EQ(r.FrontCover, (pictures / "second-front.jpg").string()) << "the first front picture";
    EXPECT_EQ(r.BackCover, "") << "its file is gone";

    // Id 0 and an id no record has give the first record, with its own tracks and pictures.
    for (int id : {0, ids[1] + 100}) {
        SCOPED_TRACE(id);
        const TRecordViewData f = Read(id);
        EXPECT_EQ(f.Values.at("TITLE"), "First");
        // Shows that tracks are looked up by the id of the record actually found, not by the id
        // asked for.
        EXPECT_TRUE(f.Tracks.empty());
        EXPECT_EQ(f.BackCover, (pictures / "first-back.jpg").string());
        EXPECT_EQ(f.FrontCover, "") << "a name that is no plain file name is no picture";
    }
}

TEST_F(RecordViewTest, EmptyCollectionGivesEmptyValues) {
    const TRecordViewData r = Read(0);
    // Stops the test if fields are missing; with an empty map the loop below would pass without
    // checking anything.
    ASSERT_EQ(r.Values.size(), RecordFieldNames().size());
    for (const auto& [name, value] : r.Values)
        EXPECT_EQ(value, "") << name;
    EXPECT_TRUE(r.Tracks.empty());
    // TITLE expands to nothing instead of throwing, so the track field names are known even when
    // the table has no rows.
    EXPECT_EQ(ExpandTemplateLine("<%TRACKS%> [<%TITLE%>]", r, kFolder), "[]");
}

// The document of the default template for a record: each placeholder of the template
// replaced by its value (the covers, the flags, the tracks), every line ended by CR LF.
TEST_F(RecordViewTest, DefaultTemplateDocument) {
    const std::vector<int> ids = Append("records", {{{"title", "Kind of <Blue>"},
                                                     {"artist", "Annika & Band"},
                                                     {"subtitle", "Live"},
                                                     {"label", "Marigold"},
                                                     {"cat", "MG 101"},
                                                     {"country", "DE"},
                                                     {"released", "1961"},
                                                     {"records", "2"},
                                                     {"size", "12\""},
                                                     {"speed", "33"},
                                                     {"audio", "Stereo"},
                                                     {"buyplace", "Flea market"},
                                                     {"gradecover", "EXCELLENT"},
                                                     {"gradevinyl", "MINT"},
                                                     {"RW", "1"},
                                                     {"SSP", "5"},
                                                     {"PIC", "1"},
                                                     {"BOOK", "1"},
                                                     {"LCD", "1"},
                                                     {"BOOT", "0"}}});
    const std::string id = std::to_string(ids[0]);
    // Added in reverse order, one without an artist and one without a length, to cover sorting and
    // empty cells together.
    Append("tracks", {{{"id", id}, {"side", "1"}, {"track", "2"}, {"title", "So <What>"}, {"length", "9:22"}},
                      {{"id", id}, {"side", "1"}, {"track", "1"}, {"title", "Intro"}, {"artist", "Annika"}}});
    Picture("front.jpg");
    Append("images", {{{"id", id}, {"image", "front.jpg"}, {"tag", "front"}}});

    const std::filesystem::path templates = dir.Path / "templates";
    WriteDefaultTemplate(templates / kDefaultTemplateName);
    const TViewTemplate view = ReadViewTemplate(templates, kDefaultTemplateName);
    std::string document;
    const std::vector<std::string> problems =
        ShowRecord(view, Read(ids[0]), [&](std::string_view text) { document.append(text); });
    EXPECT_TRUE(problems.empty());

    // The expected document: the template's text with each placeholder replaced everywhere.
    const std::string folder = (templates / kDefaultTemplateName).generic_string() + "/";
    // Built by hand with the values already escaped, so the expected text does not rely on the
    // expansion under test. Fields the record leaves unset, such as PRICE, are listed as empty.
    std::map<std::string, std::string> values = {
        {"TPLPATH", folder},
        {"COVFRONT", (pictures / "front.jpg").string()},
        {"COVBACK", folder + "EmptyRecord.png"},
        {"TITLE", "Kind of &lt;Blue&gt;"},
        {"ARTIST", "Annika &amp; Band"},
        {"SUBTITLE", "Live"},
        {"LABEL", "Marigold"},
        {"CAT", "MG 101"},
        {"COUNTRY", "DE"},
        {"RELEASED", "1961"},
        {"RECORDS", "2"},
        {"SIZE", "12&quot;"},
        {"SPEED", "33"},
        {"AUDIO", "Stereo"},
        {"BUYPLACE", "Flea market"},
        {"BUYDATE", ""},
        {"PRICE", ""},
        {"PRICECURRENTFROM", ""},
        {"PRICECURRENTTO", ""},
        {"GRADECOVER", "EXCELLENT"},
        {"GRADEVINYL", "MINT"},
    };
    // Every flag starts as unchecked and the four set to "1" are then overwritten. SSP with "5"
    // and BOOT with "0" therefore stay unchecked.
    for (const std::string& flag : kFlagPlaceholders)
        values[flag] = folder + "Unchecked.jpg";
    for (const char* flag : {"RW", "PIC", "BOOK", "LCD"})
        values[flag] = folder + "Checked.jpg";
    const std::string trackLine = "<%TRACKS%> <tr><td><%SIDE%></td><td><%TRACK%></td><td><%TITLE%></td>"
                                  "<td><%ARTIST%></td><td class=\"len\"><%LENGTH%></td></tr>";
    const std::string tracks = "<tr><td>1</td><td>1</td><td>Intro</td><td>Annika</td><td class=\"len\"></td></tr>"
                               "<tr><td>1</td><td>2</td><td>So &lt;What&gt;</td><td></td>"
                               "<td class=\"len\">9:22</td></tr>";
    std::string expected;
    std::istringstream lines(DefaultTemplateHtml());
    int trackLines = 0;
    for (std::string line; std::getline(lines, line);) {
        // Swapped as a whole before the loop below runs; otherwise that loop would fill the line's
        // TITLE and ARTIST with the record's values instead of the tracks'.
        if (line == trackLine) {
            line = tracks;
            ++trackLines;
        }
        // Searches again from the start of the line after each replacement, which ends because no
        // value contains its own placeholder. The added 4 covers the two marks: "<%TITLE%>" is 5 +
        // 4 = 9 characters.
        for (const auto& [name, value] : values)
            for (size_t at; (at = line.find("<%" + name + "%>")) != std::string::npos;)
                line.replace(at, name.size() + 4, value);
        expected += line + "\r\n";
    }
    // The track line is matched by its exact text, so a changed template would show up here first
    // rather than as a long difference between documents.
    ASSERT_EQ(trackLines, 1) << "the default template's track line";
    EXPECT_EQ(document, expected);
    EXPECT_EQ(document.find("<%"), std::string::npos);
}

} // namespace
} // namespace zam::app
