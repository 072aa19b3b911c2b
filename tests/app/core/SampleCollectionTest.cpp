// The invented collection: every record complete and believable, tracks that add up, covers
// on disk for every "images" row, the same collection for the same seed.
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DatabaseFile.h"
#include "app/core/SampleCollection.h"
#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;

using test::TEngineRun;

// The expected names show the rule: three characters of the title, then three of the catalogue
// number, blanks and punctuation dropped only after that cut. "A Side" is cut to "A S" and gives
// AS, not ASI; "A/B:12" gives AB. Only ASCII letters are raised, so "été" becomes éTé, and the cut
// counts characters rather than bytes. Short or empty texts are not padded.
TEST(CoverFileName, FollowsTheNamingRule) {
    const struct {
        const char* title;
        const char* cat;
        bool front;
        const char* expected;
    } cases[] = {
        {"Night Owls", "AB 123", true, "NIGAB050311140709_F.jpg"},
        {"Night Owls", "AB 123", false, "NIGAB050311140709_B.jpg"},
        {"It", "X", true, "ITX050311140709_F.jpg"},
        {"", "", false, "050311140709_B.jpg"},
        {"Mr. Bo's", "A/B:12", true, "MRAB050311140709_F.jpg"},
        {"A Side", "X Y", true, "ASXY050311140709_F.jpg"},
        {"été d'or", "é1", true, "éTéé1050311140709_F.jpg"},
    };
    // The numbers 5, 3, 2011, 14, 7 and 9 become 050311140709: two digits each with a leading
    // zero, the year by its last two. They stay fixed so that the cases differ only in title, cat
    // and side.
    for (const auto& c : cases)
        EXPECT_EQ(CoverFileName(c.title, c.cat, 5, 3, 2011, 14, 7, 9, c.front), c.expected) << c.title;
}

class SampleCollectionTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the engine's run ends before the folder that
    // holds the databases goes away.
    test::TTempFolder dir;
    TEngineRun engine;

    // One line per record: its fields as text, its tracks and its pictures.
    std::vector<std::string> Dump(const fs::path& edb) {
        TDatabaseFile file(edb, false);
        std::vector<std::string> lines;
        // The lines are compared as a sequence, so the order of the tables and of the rows within
        // each counts too. The table's name in front keeps equal rows of different tables apart.
        for (const char* name : {"records", "tracks", "images"}) {
            TEasyTable table;
            table.SetDatabaseName(file.Name());
            table.SetTableName(name);
            table.Open();
            for (table.First(); !table.Eof(); table.Next()) {
                std::string line = std::string(name) + ":";
                // Going by index takes in every column, so a field added to the schema is compared
                // without a change here.
                for (int f = 0; f < table.FieldCount(); ++f)
                    line += table.Fields()[f]->AsString() + "|";
                lines.push_back(line);
            }
        }
        return lines;
    }
};

// Reads a generated collection back through the engine and walks the records once. For each one
// the tracks and images tables are narrowed to its id, so that both can be checked against the
// record itself.
TEST_F(SampleCollectionTest, RecordsAreCompleteAndTracksAddUp) {
    const fs::path edb = dir.Path / "Shelf.edb", pictures = dir.Path / "pictures" / "Shelf";
    const int records = 41, perRecord = 11;
    GenerateCollection(edb, pictures, records, perRecord, 12345);

    TDatabaseFile file(edb, false);
    auto open = [&](TEasyTable& t, const char* name) {
        t.SetDatabaseName(file.Name());
        t.SetTableName(name);
        t.Open();
    };
    const std::set<std::string> grades = {"Not Graded",     "MINT",       "NEAR MINT",       "EXCELLENT",
                                          "VERY GOOD PLUS", "VERY GOOD",  "VERY GOOD MINUS", "GOOD PLUS",
                                          "GOOD",           "WORN / FAIR"};
    TEasyTable rec, trk, img;
    open(rec, "records");
    open(trk, "tracks");
    open(img, "images");
    EXPECT_EQ(rec.RecordCount(), records);
    // The total is exact, 41 * 11 = 451, although a single record may have a few tracks more or
    // fewer: a surplus in one has to be made up by others.
    EXPECT_EQ(trk.RecordCount(), records * perRecord);

    std::set<std::string> seenGrades;
    for (rec.First(); !rec.Eof(); rec.Next()) {
        const int id = rec.FieldByName("id")->AsInteger();
        SCOPED_TRACE("record " + std::to_string(id));
        for (const char* field : {"cat", "title", "artist", "label", "country", "released", "genre", "speed", "size",
                                  "price", "buydate", "buyplace", "gradecover", "gradevinyl"})
            EXPECT_FALSE(rec.FieldByName(field)->AsString().empty()) << field;
        EXPECT_TRUE(grades.count(rec.FieldByName("gradecover")->AsString()));
        EXPECT_TRUE(grades.count(rec.FieldByName("gradevinyl")->AsString()));
        seenGrades.insert(rec.FieldByName("gradevinyl")->AsString());
        for (const std::string& flag : RecordFlagNames()) {
            const std::string value = rec.FieldByName(flag)->AsString();
            EXPECT_TRUE(value == "0" || value == "1") << flag << "=" << value;
        }
        for (const TScaleDesign& scale : RecordScales()) {
            const int step = rec.FieldByName(scale.Name)->AsInteger();
            EXPECT_TRUE(step >= 0 && step <= scale.Highest) << scale.Name << "=" << step;
        }
        // The number of discs also limits the sides further down: two discs allow sides 1 to 4.
        const int discs = rec.FieldByName("records")->AsInteger();
        EXPECT_TRUE(discs >= 1 && discs <= 5);
        EXPECT_LE(rec.FieldByName("pricecurrentfrom")->AsFloat(), rec.FieldByName("pricecurrentto")->AsFloat());

        // Tracks: sides in order from 1, numbers from 1 on each side, the record's cat.
        trk.SetFilter("id = '" + std::to_string(id) + "'");
        // The filter stays on from the first record onwards, so for later records the new filter
        // text has to take effect on a table that is already filtered.
        trk.SetFiltered(true);
        // Starting from side 0 makes the first track count as a change of side, so it must be side
        // 1, track 1. The walk relies on the rows arriving in playing order: 1/1, 1/2, 2/1 passes,
        // while 1/1, 2/1, 1/2 fails.
        int count = 0, side = 0, number = 0;
        for (trk.First(); !trk.Eof(); trk.Next(), ++count) {
            const int s = trk.FieldByName("side")->AsInteger(), n = trk.FieldByName("track")->AsInteger();
            if (s != side) {
                EXPECT_EQ(s, side + 1);
                side = s;
                number = 0;
            }
            EXPECT_EQ(n, number + 1);
            number = n;
            EXPECT_EQ(trk.FieldByName("cat")->AsString(), rec.FieldByName("cat")->AsString());
            EXPECT_FALSE(trk.FieldByName("title")->AsString().empty());
            EXPECT_NE(trk.FieldByName("length")->AsString().find(':'), std::string::npos);
        }
        // With 11 tracks asked for, a record may have 8 to 14.
        EXPECT_TRUE(count >= perRecord - 3 && count <= perRecord + 3) << count << " tracks";
        // Each new side had to be one above the last, so side now holds the number of sides found.
        EXPECT_LE(side, 2 * discs);

        // One front cover, at most one back, each a file in the picture folder.
        img.SetFilter("id = '" + std::to_string(id) + "'");
        img.SetFiltered(true);
        std::map<std::string, int> tags;
        for (img.First(); !img.Eof(); img.Next()) {
            ++tags[img.FieldByName("tag")->AsString()];
            // The column holds a name relative to the picture folder, so it is joined to that
            // folder before the look at the disk.
            EXPECT_TRUE(fs::is_regular_file(pictures / img.FieldByName("image")->AsString()))
                << img.FieldByName("image")->AsString();
        }
        // Asking the map for a tag that was not counted yields 0, so a missing front fails here
        // and a missing back passes below.
        EXPECT_EQ(tags["front"], 1);
        EXPECT_LE(tags["back"], 1);
    }
    EXPECT_GE(seenGrades.size(), 4u) << "grades should vary";
}

// A and B share seed 77 and C has 78. The inequality with C shows that the seed has an effect at
// all; without it a generator that ignored its seed would pass.
TEST_F(SampleCollectionTest, SameSeedSameCollection) {
    GenerateCollection(dir.Path / "A.edb", dir.Path / "A", 12, 10, 77);
    GenerateCollection(dir.Path / "B.edb", dir.Path / "B", 12, 10, 77);
    GenerateCollection(dir.Path / "C.edb", dir.Path / "C", 12, 10, 78);
    const std::vector<std::string> a = Dump(dir.Path / "A.edb");
    // Every field is in the dump, so a value taken from the clock or from the folder's name would
    // make the two differ.
    EXPECT_EQ(a, Dump(dir.Path / "B.edb"));
    EXPECT_NE(a, Dump(dir.Path / "C.edb"));
    // The dump covers only the names of the pictures; here the files of the same name are compared
    // byte by byte.
    for (const auto& entry : fs::directory_iterator(dir.Path / "A"))
        EXPECT_EQ(test::ReadWholeFile(entry.path().string()),
                  test::ReadWholeFile((dir.Path / "B" / entry.path().filename()).string()))
            << entry.path().filename();
}

TEST_F(SampleCollectionTest, WithoutPictureFolderNoPicturesAndAnExistingFileIsKept) {
    const fs::path edb = dir.Path / "Plain.edb";
    GenerateCollection(edb, "", 5, 9, 3);
    {
        // The inner block closes the table and the database before the file's bytes are read
        // below.
        TDatabaseFile file(edb, false);
        TEasyTable images;
        images.SetDatabaseName(file.Name());
        images.SetTableName("images");
        images.Open();
        EXPECT_EQ(images.RecordCount(), 0);
    }
    const std::string before = test::ReadWholeFile(edb.string());
    // The seed is 4 instead of 3, so a collection written over the old one would not pass for it
    // merely by being generated alike.
    EXPECT_THROW(GenerateCollection(edb, "", 5, 9, 4), Exception);
    EXPECT_EQ(test::ReadWholeFile(edb.string()), before);
}

} // namespace
} // namespace zam::app
