// Export of a collection's tables to delimited text and import of such text into
// "records": the exact bytes, every separator, typed values through parameters, refused
// values, the preview of short files, a byte order mark, and a round trip that keeps
// every value.
#include "tests/app/CollectionRows.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Export.h"
#include "app/core/Import.h"
#include "app/core/SampleCollection.h"
#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace zam::app {
namespace {

using test::TEngineRun;

using TRow = std::map<std::string, std::string>;

// Binary mode keeps each CR LF as two bytes, so the comparisons see exactly what was written. A
// file that cannot be opened yields an empty string instead of an error.
std::string FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement and the bytes are on disk before the caller goes on.
void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Gives each test its own folder and engine, with an empty collection already open in data, so no
// test sees rows added by another.
class ExportImportTest : public ::testing::Test {
protected:
    // The body runs after every member is built, so the engine is up and the path is set. The file
    // has to be made first because OpenCollection throws for one that does not exist.
    ExportImportTest() {
        test::MakeEmptyCollection(edb);
        data.OpenCollection(edb);
    }
    // Runs before the members are destroyed, while the engine and the folder still exist. It also
    // closes the collection after a failed ASSERT has left a test early, and runs with nothing
    // open after the round trip, which closes its last copy itself.
    ~ExportImportTest() override { data.CloseCollection(); }

    // Adds rows to a table of the open collection (field name -> text).
    void Add(const std::string& tableName, const std::vector<TRow>& rows) { test::AddRows(data, tableName, rows); }

    // Every row of "records" (fields as text), in the table's order.
    std::vector<TRow> Records() { return test::ReadRows(data, "records"); }

    // The order of these members matters. edb is built from dir.Path, so dir comes before it;
    // destruction goes in reverse, so data goes before the engine and the folder goes last.
    test::TTempFolder dir;
    TEngineRun engine;
    std::filesystem::path edb = dir.Path / "Shelf.edb";
    TDataModule data;
};

// The export's bytes for each separator and quote option, with and without the header
// line: quotes inside values doubled, CR LF after every line.
TEST_F(ExportImportTest, ExportWritesExactBytesForEachOption) {
    // The second title holds both a double quote and a comma, so a quote left undoubled or a value
    // split at the comma would show in the bytes.
    Add("records", {{{"title", "Blue Train"}, {"cat", "BLP 1577"}}, {{"title", "12\" Mix, Vol. 2"}, {"cat", "X-1"}}});
    // separator and quote are option indexes as SeparatorText and QuoteText take them, with -1 for
    // no option chosen.
    const struct {
        int separator;
        int quote;
        bool header;
        std::string bytes;
    } cases[] = {
        {1, 0, true, "\"title\",\"cat\"\r\n\"Blue Train\",\"BLP 1577\"\r\n\"12\"\" Mix, Vol. 2\",\"X-1\"\r\n"},
        {1, 0, false, "\"Blue Train\",\"BLP 1577\"\r\n\"12\"\" Mix, Vol. 2\",\"X-1\"\r\n"},
        {0, 0, false, "\"Blue Train\"\t\"BLP 1577\"\r\n\"12\"\" Mix, Vol. 2\"\t\"X-1\"\r\n"},
        {2, 0, false, "\"Blue Train\";\"BLP 1577\"\r\n\"12\"\" Mix, Vol. 2\";\"X-1\"\r\n"},
        {3, 1, false, "'Blue Train' 'BLP 1577'\r\n'12\" Mix, Vol. 2' 'X-1'\r\n"},
        {4, 2, true, "#title#|#cat#\r\n#Blue Train#|#BLP 1577#\r\n#12\" Mix, Vol. 2#|#X-1#\r\n"},
        // No option chosen: the values one after another.
        {-1, -1, true, "titlecat\r\nBlue TrainBLP 1577\r\n12\" Mix, Vol. 2X-1\r\n"},
        {1, -1, false, "Blue Train,BLP 1577\r\n12\" Mix, Vol. 2,X-1\r\n"},
    };
    // Every case writes to the same out.txt, so a pass also depends on each export fully replacing
    // the file of the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.separator) + "/" + std::to_string(c.quote) + (c.header ? " header" : ""));
        TExportOptions options;
        options.Fields = {"title", "cat"};
        // The second arguments count only for the "Other" options: case {4, 2} gives "|" and "#".
        // Only the chosen quote is doubled, so 12" Mix keeps its single mark there and in the case
        // quoted with '.
        options.Delimiters = {SeparatorText(c.separator, "|"), QuoteText(c.quote, "#")};
        options.FieldNamesFirst = c.header;
        options.File = dir.Path / "out.txt";
        const TExportResult result = ExportTable(data, options);
        // The header line is not counted: the result is 2 with and without it.
        EXPECT_EQ(result.Rows, 2);
        EXPECT_FALSE(result.Cancelled);
        EXPECT_EQ(FileBytes(options.File), c.bytes);
    }
}

// Tracks go out by record, side and track, whatever order they were added in.
TEST_F(ExportImportTest, TracksGoOutInTheirOrderOnTheRecord) {
    // The rows go in exactly opposite to the order expected in the file, so an export that kept
    // the order of adding would fail. No row is added to "records"; the tracks go out all the
    // same.
    Add("tracks", {{{"id", "2"}, {"side", "1"}, {"track", "1"}, {"title", "Moanin'"}},
                   {{"id", "1"}, {"side", "2"}, {"track", "1"}, {"title", "Locomotion"}},
                   {{"id", "1"}, {"side", "1"}, {"track", "2"}, {"title", "Moment's Notice"}},
                   {{"id", "1"}, {"side", "1"}, {"track", "1"}, {"title", "Blue Train"}}});
    EXPECT_EQ(ExportFieldNames(data, TExportTable::Tracks),
              (std::vector<std::string>{"id", "cat", "side", "track", "title", "artist", "length", "genre"}));
    TExportOptions options;
    options.Table = TExportTable::Tracks;
    options.Fields = {"id", "side", "track", "title"};
    // With ' as the quote, the apostrophes in the titles must be doubled. Moanin' therefore ends
    // in three marks, two for its own apostrophe and one that closes the value.
    options.Delimiters = {",", "'"};
    options.File = dir.Path / "tracks.txt";
    ExportTable(data, options);
    EXPECT_EQ(FileBytes(options.File), "'1','1','1','Blue Train'\r\n'1','1','2','Moment''s Notice'\r\n"
                                       "'1','2','1','Locomotion'\r\n'2','1','1','Moanin'''\r\n");
}

// A missing folder is an error and writes nothing; a stopped export leaves the file there
// before as it was.
TEST_F(ExportImportTest, FailedOrStoppedExportLeavesFilesAsTheyWere) {
    // The table must be large enough for the export to report progress at least twice, because the
    // callback below stops it only on the second call.
    std::vector<TRow> rows(1200, TRow{{"title", "Same"}});
    Add("records", rows);
    TExportOptions options;
    options.Fields = {"title"};
    options.Delimiters = {",", "\""};
    options.File = dir.Path / "no such folder" / "out.txt";
    EXPECT_THROW(ExportTable(data, options), std::exception);
    // The export must not create the missing folder in order to write its file.
    EXPECT_FALSE(std::filesystem::exists(options.File.parent_path()));

    options.File = dir.Path / "kept.txt";
    WriteFile(options.File, "old contents");
    int calls = 0;
    // Returning false stops the export. The first call gives 1 < 2 and lets it go on, the second
    // gives 2 < 2 and stops it, so the stop comes after some rows have already been handled.
    const TExportResult result = ExportTable(data, options, [&](int64_t done, int64_t total) {
        EXPECT_EQ(total, 1200);
        EXPECT_GT(done, 0);
        return ++calls < 2;
    });
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(FileBytes(options.File), "old contents");
    // No partial file under the target's name plus ".part" may stay behind after the stop.
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "kept.txt.part"));
}

// Assigned columns go into their fields with their types; empty values and unassigned
// fields stay empty; the engine numbers the records; text that looks like SQL stays text.
TEST_F(ExportImportTest, ImportWritesMappedTypedRows) {
    // Column 5 is assigned to no field, and the last row ends after two values, so its assigned
    // columns 2 to 4 have nothing to read and their fields must stay empty.
    const std::string text = "\"cat\",\"title\",\"discs\",\"paid\",\"bought\",\"ignored\"\r\n"
                             "\"BLP 1577\",\"Blue Train\",\"1\",\"12.5\",\"2019-03-07\",\"x\"\r\n"
                             "\"K'1\",\"x'); DELETE FROM records; --\",\"2\",\"7,25\",\"\",\"y\"\r\n"
                             "\"\",\"Short row\"\r\n";
    TImportOptions options;
    options.Delimiters = {",", "\""};
    options.FieldNamesFirst = true;
    // Each number is a column counted from 0. The pairs follow neither the column order nor the
    // header's names: "paid" in column 3 goes to price, and "discs" in column 2 goes to the field
    // "records", which shares its name with the table.
    options.Assignments = {{"buydate", 4}, {"title", 1}, {"cat", 0}, {"records", 2}, {"price", 3}};
    const TImportResult result = ImportRecords(data, text, options);
    EXPECT_EQ(result.Rows, 3);
    EXPECT_FALSE(result.Cancelled);

    const std::vector<TRow> rows = Records();
    ASSERT_EQ(rows.size(), 3u);
    // Values are compared as the table gives them back, not as they were typed: 7,25 with a
    // decimal comma returns as 7.25.
    const struct {
        const char* cat;
        const char* title;
        const char* records;
        const char* price;
        const char* buydate;
    } expected[] = {{"BLP 1577", "Blue Train", "1", "12.5", "2019-03-07"},
                    {"K'1", "x'); DELETE FROM records; --", "2", "7.25", ""},
                    {"", "Short row", "", "", ""}};
    // Rows are matched by position, which relies on Records returning them in the order they were
    // imported.
    for (size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].at("cat"), expected[k].cat);
        EXPECT_EQ(rows[k].at("title"), expected[k].title);
        EXPECT_EQ(rows[k].at("records"), expected[k].records);
        EXPECT_EQ(rows[k].at("price"), expected[k].price);
        EXPECT_EQ(rows[k].at("buydate"), expected[k].buydate);
        EXPECT_EQ(rows[k].at("artist"), "");
        EXPECT_FALSE(rows[k].at("id").empty());
    }
    EXPECT_NE(rows[0].at("id"), rows[1].at("id"));
}

// A value its field cannot take is refused with its line and the field before any record
// is added.
TEST_F(ExportImportTest, ImportRefusesValuesTheFieldsCannotTake) {
    // good is a value the field accepts, value is one it refuses, and told is the part of the
    // message that names the reason.
    const struct {
        const char* field;
        const char* good;
        const char* value;
        const char* told;
    } cases[] = {
        {"records", "1", "two", "is not a whole number"},
        {"price", "9.99", "12 EUR", "is not a number"},
        {"buydate", "2019-03-07", "2019-13-45", "is not a date"},
        {"country", "UK", "Federal Republic of Germany", "longer than the field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // The good row comes first on purpose. An import that added rows while still checking
        // later ones would leave "Fine" in the table, and the check for an empty table would fail.
        const std::string text =
            "\"Fine\",\"" + std::string(c.good) + "\"\r\n\"Bad\",\"" + std::string(c.value) + "\"\r\n";
        TImportOptions options;
        options.Delimiters = {",", "\""};
        options.Assignments = {{"title", 0}, {c.field, 1}};
        // EXPECT_THROW would check only the type of the exception; catching it here lets the
        // message be searched for line, field and reason.
        try {
            ImportRecords(data, text, options);
            ADD_FAILURE() << "accepted " << c.value;
        } catch (const std::exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("Line 2"), std::string::npos) << message;
            EXPECT_NE(message.find(c.field), std::string::npos) << message;
            EXPECT_NE(message.find(c.told), std::string::npos) << message;
        }
        EXPECT_TRUE(Records().empty());
    }
    TImportOptions options;
    options.Delimiters = {",", "\""};
    options.Assignments = {{"id", 0}};
    EXPECT_THROW(ImportRecords(data, "\"7\"\r\n", options), std::exception) << "the id is the engine's";
    // A field name the table does not have is an error as well, not an assignment that is quietly
    // skipped.
    options.Assignments = {{"nosuchfield", 0}};
    EXPECT_THROW(ImportRecords(data, "\"7\"\r\n", options), std::exception);
    EXPECT_TRUE(Records().empty());
}

// Stopped between two records: those added stay, the rest is not added.
TEST_F(ExportImportTest, StoppedImportKeepsWhatItAdded) {
    std::string text;
    for (int k = 0; k < 450; ++k)
        AppendDelimitedLine(text, {"Title " + std::to_string(k)}, {",", "\""});
    TImportOptions options;
    options.Delimiters = {",", "\""};
    options.Assignments = {{"title", 0}};
    // The callback returns false once done reaches 200. A count of exactly 200 below means that
    // progress was reported at that very row and that nothing was added after it.
    const TImportResult result = ImportRecords(data, text, options, [](int64_t done, int64_t total) {
        EXPECT_EQ(total, 450);
        return done < 200;
    });
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(result.Rows, 200);
    const std::vector<TRow> rows = Records();
    ASSERT_EQ(rows.size(), 200u);
    // Titles count from 0, so the 200th record is "Title 199".
    EXPECT_EQ(rows.back().at("title"), "Title 199");
}

// The preview of a file shows what it has, also when that is fewer rows than it reads.
TEST_F(ExportImportTest, PreviewShowsWhatAShortFileHas) {
    const TDelimiters d{",", "\""};
    // There are as many titles as the widest row has values, and an empty or absent name becomes
    // "Field" with its column counted from 0. At most four data rows are read: of six lines with a
    // header, the first gives the title and the next four the rows.
    const struct {
        std::string text;
        bool header;
        std::vector<std::string> titles;
        size_t rows;
    } cases[] = {
        {"", false, {}, 0},
        {"", true, {}, 0},
        {"\"title\",\"cat\"\r\n", true, {"title", "cat"}, 0},
        {"\"a\",\"b\"\r\n", false, {"Field 0", "Field 1"}, 1},
        {"\"title\",\"\"\r\n\"a\",\"b\",\"c\"\r\n\"d\"\r\n", true, {"title", "Field 1", "Field 2"}, 2},
        {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", false, {"Field 0"}, 4},
        {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", true, {"1"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + (c.header ? " header" : ""));
        const TImportPreview preview = PreviewImport(c.text, d, c.header);
        EXPECT_EQ(preview.Titles, c.titles);
        EXPECT_EQ(preview.Rows.size(), c.rows);
    }
    // Rows keep their own length and are not padded to the number of titles: {"d"} stays a single
    // value beside a row of three.
    const TImportPreview preview = PreviewImport("\"t\"\r\n\"a\",\"b\",\"c\"\r\n\"d\"\r\n", d, true);
    EXPECT_EQ(preview.Rows, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"d"}}));
}

// A file with a byte order mark reads as without: the first title and value are whole.
TEST_F(ExportImportTest, ImportTakesAFileWithAByteOrderMark) {
    const auto file = dir.Path / "bom.csv";
    WriteFile(file, "\xEF\xBB\xBF\"title\",\"artist\"\r\n\"Ace of Spades\",\"Motörhead\"\r\n");
    // ReadTextFile has to drop the mark. Left in place, its three bytes would stand before the
    // opening quote and become part of the first title.
    const TImportPreview preview = PreviewImport(ReadTextFile(file), {",", "\""}, true);
    ASSERT_EQ(preview.Titles.size(), 2u);
    EXPECT_EQ(preview.Titles[0], "title");
    TImportOptions options;
    options.Delimiters = {",", "\""};
    options.FieldNamesFirst = true;
    options.Assignments = {{"title", 0}, {"artist", 1}};
    // ImportFile is given the path, not the text read above, so its own reading of the file must
    // handle the mark too.
    ImportFile(data, file, options);
    const std::vector<TRow> rows = Records();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("title"), "Ace of Spades");
    EXPECT_EQ(rows[0].at("artist"), "Motörhead");
}

// Every field of every record exported and imported into an empty collection comes back
// as it was, with each separator, the quote options and values that hold them.
TEST_F(ExportImportTest, RoundTripKeepsEveryValue) {
    // The fixture's empty collection makes way for a generated one at the same path; it is closed
    // before its file is removed.
    data.CloseCollection();
    std::filesystem::remove(edb);
    GenerateCollection(edb, {}, 25, 2, 7);
    data.OpenCollection(edb);
    // One record gathers the hard values: comma, semicolon, blank, tab, both quote marks, a line
    // break inside a note, a letter beyond ASCII and text that looks like SQL.
    Add("records", {{{"title", "12\" Mix, \"Live\"; 'Bonus'"},
                     {"cat", "A,B;C D\tE"},
                     {"NOTE", "two\r\nlines and \"\",\"\" inside"},
                     {"artist", "Motörhead"},
                     {"size", "12\""},
                     {"price", "0.01"},
                     {"buydate", "1999-12-31"},
                     {"subtitle", "x'); DROP TABLE records; --"}}});
    const std::vector<TRow> before = Records();
    // The export uses the fields the import can fill, so every column written can be assigned
    // again. The id cannot be among them, since the import refuses it.
    std::vector<std::string> fields = ImportFieldNames();

    const TDelimiters cases[] = {{",", "\""}, {"\t", "\""}, {";", "'"}, {" ", "\""}, {"|", "~"}};
    std::vector<std::filesystem::path> files;
    for (const TDelimiters& d : cases) {
        TExportOptions out;
        out.Fields = fields;
        out.Delimiters = d;
        out.FieldNamesFirst = true;
        out.File = dir.Path / ("collection" + std::to_string(files.size()) + ".txt");
        ExportTable(data, out);
        files.push_back(out.File);
    }
    // The same data module opens the copies below in turn, so the source is closed first; from
    // here on it is known only through before.
    data.CloseCollection();

    // files[n] was written with cases[n], so the same index picks the delimiters to read it with.
    for (size_t n = 0; n < files.size(); ++n) {
        const TDelimiters& d = cases[n];
        SCOPED_TRACE("separator [" + d.Separator + "] quote [" + d.Quote + "]");
        const auto targetEdb = dir.Path / ("Copy" + std::to_string(n) + ".edb");
        // Each file gets a new empty collection, so the row counts and positions can be compared
        // directly with the source.
        test::MakeEmptyCollection(targetEdb);
        data.OpenCollection(targetEdb);
        const std::string text = ReadTextFile(files[n]);
        const TImportPreview preview = PreviewImport(text, d, true);
        TImportOptions in;
        in.Delimiters = d;
        in.FieldNamesFirst = true;
        // The header holds the field names themselves, so title k can serve as the field for
        // column k.
        for (size_t k = 0; k < preview.Titles.size(); ++k)
            in.Assignments.push_back({preview.Titles[k], int(k)});
        const TImportResult result = ImportRecords(data, text, in);
        EXPECT_EQ(result.Rows, int64_t(before.size()));

        const std::vector<TRow> after = Records();
        // This must be an ASSERT, because the loop below uses the same row index for both lists.
        ASSERT_EQ(after.size(), before.size());
        for (size_t row = 0; row < after.size(); ++row)
            for (const std::string& field : fields)
                EXPECT_EQ(after[row].at(field), before[row].at(field)) << "row " << row << " " << field;
        data.CloseCollection();
    }
}

} // namespace
} // namespace zam::app
