// The default template: every placeholder is one the record view knows, each closed on its
// own line, and the track line in the form the record view expands.
#include "app/core/TemplateFiles.h"
#include "app/core/Schema.h"
#include "platform/AsciiText.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zam::app {
namespace {

// The names as they stand between "<%" and "%>". The set serves twice: a name outside it fails on
// its line, and a name in it that the template never uses fails at the end. A new placeholder
// therefore has to be added here and in the template together.
const std::set<std::string> kRecordPlaceholders = {"TPLPATH",
                                                   "COVFRONT",
                                                   "COVBACK",
                                                   "TRACKS",
                                                   "TITLE",
                                                   "LABEL",
                                                   "CAT",
                                                   "SUBTITLE",
                                                   "COUNTRY",
                                                   "AUDIO",
                                                   "RECORDS",
                                                   "SPEED",
                                                   "SIZE",
                                                   "BUYPLACE",
                                                   "BUYDATE",
                                                   "PRICECURRENTFROM",
                                                   "PRICECURRENTTO",
                                                   "PRICE",
                                                   "GRADECOVER",
                                                   "GRADEVINYL",
                                                   "RELEASED",
                                                   "ARTIST",
                                                   "RI",
                                                   "BOOT",
                                                   "PIC",
                                                   "LIMITED",
                                                   "NUM",
                                                   "PROMO",
                                                   "CV",
                                                   "BOX",
                                                   "FOC",
                                                   "INS",
                                                   "SS",
                                                   "CO",
                                                   "RW",
                                                   "SSP",
                                                   "GR",
                                                   "WOC",
                                                   "SOC",
                                                   "TPO",
                                                   "STOC",
                                                   "TOC",
                                                   "EW",
                                                   "SEW",
                                                   "NAP",
                                                   "RPW",
                                                   "NW",
                                                   "WOL",
                                                   "SOL",
                                                   "TOL",
                                                   "LCD",
                                                   "WP",
                                                   "SPLIT",
                                                   "BOOK"};

// The placeholder names of a text, in order; Unclosed is set when a "<%" has no "%>" after it.
std::vector<std::string> Placeholders(const std::string& text, bool& unclosed) {
    // Takes the text between each "<%" and the next "%>": "<%CAT%> / <%TITLE%>" gives CAT and
    // TITLE. The search resumes right after the opening mark, not after the closing one, so an
    // opening mark inside a name is found as well: "<%A<%B%>" gives "A<%B" and "B", and the first
    // of these is no known name.
    std::vector<std::string> names;
    for (size_t at = text.find("<%"); at != std::string::npos; at = text.find("<%", at + 2)) {
        const size_t end = text.find("%>", at + 2);
        if (end == std::string::npos) {
            // The flag is only ever set, never cleared, so the caller has to start it at false.
            // Nothing after this point can be closed either, hence the end of the search.
            unclosed = true;
            break;
        }
        // For "<%CAT%>" at 0 the closing mark is at 5, and 5 - 0 - 2 leaves the three letters.
        names.push_back(text.substr(at + 2, end - at - 2));
    }
    return names;
}

// Goes through the template line by line with two vocabularies: the line with TRACKS may name only
// fields of the tracks table, the other lines only the record's placeholders. What was used is
// collected on the way and compared with the full set at the end.
TEST(DefaultTemplate, UsesOnlyPlaceholdersTheRecordViewKnows) {
    std::set<std::string> trackFields;
    // Taken from the schema, so a new track column is accepted without a change here. The schema's
    // names are raised to match the capitals of the placeholders.
    for (const TFieldDesign& f : TracksTableDesign().Fields)
        trackFields.insert(UpperAscii(f.Name));
    std::istringstream lines(DefaultTemplateHtml());
    std::set<std::string> used;
    int trackLines = 0;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        // Fresh for each line, so a placeholder broken over two lines counts as unclosed on the
        // first.
        bool unclosed = false;
        const size_t tracks = line.find("<%TRACKS%>");
        if (tracks != std::string::npos) {
            ++trackLines;
            // The row is what follows the placeholder and the one character after it.
            EXPECT_EQ(line.substr(tracks + 10, 1), " ");
            // The placeholder is 10 characters long and the blank is one more, so with TRACKS at
            // column 4 the row starts at column 15.
            const std::vector<std::string> row = Placeholders(line.substr(tracks + 11), unclosed);
            EXPECT_FALSE(row.empty());
            for (const std::string& name : row)
                EXPECT_TRUE(trackFields.count(name)) << name << " is no field of the tracks";
            // Entered by hand, because this line never reaches the loop below that collects the
            // names.
            used.insert("TRACKS");
            // The names in the row belong to a track: a TITLE here is the track's title and must
            // not count as the record's TITLE being shown.
            continue;
        }
        // The names are gathered in full before the first pass of the loop, so the flag is already
        // final when it is checked below.
        for (const std::string& name : Placeholders(line, unclosed)) {
            EXPECT_TRUE(kRecordPlaceholders.count(name)) << name;
            used.insert(name);
        }
        EXPECT_FALSE(unclosed);
    }
    // Neither a template without a track list nor one with two is accepted.
    EXPECT_EQ(trackLines, 1);
    // Equality works both ways, so a placeholder dropped from the template fails here even though
    // every line passed on its own.
    EXPECT_EQ(used, kRecordPlaceholders) << "the page should show every value the record view offers";
}

} // namespace
} // namespace zam::app
