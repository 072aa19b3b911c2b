// Comparing a list of titles with the collection: the similarity measure's known values, the
// prepared comparison against the plain measure, the threshold, the grid's rows, the list
// file and the records read from the collection.
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/CompareList.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zam::app {
namespace {

TEST(CompareStringsInPercent, KnownValues) {
    const struct {
        const char* s1;
        const char* s2;
        int score;
    } cases[] = {
        {"ABC", "ABC", 100},
        {"ABC", "ABD", 69},
        {"ABC", "CBA", 1}, // the second list is sorted first and ends the run
        {"abc", "xyz", 1},
        {"Help", "Help!", 100},
        {"", "Kind of Blue", 100}, // nothing to compare
        {"Kind of Blue", "", 100},
        {"", "", 100},
        {"Blue Train", "Blfe Train", 55},
        {"Kind of Blue", "Kicd of Blue", 56},
        {"Blue Train", "Kind of Blue", 56},
        {"x", "y", 0},
        // Over more than 100 places 100 div n is 0: nothing is taken off.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ",
         "zyxwvutsrqponmlkjihgfedcbazyxwvutsrqponmlkjihgfedcbazyxwvutsrqponmlkjihgfedcbazyxwvutsrqponmlkjihgfedcba",
         100},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUV",
         "zyxwvutsrqponmlkjihgfedcbazyxwvutsrqponmlkjihgfedcbazyxwvutsrqponmlkjihgfedcbazyxwvutsrqponmlkjihgfedcba", 0},
        // A character counts once, by the low 8 bits of its code: "é" is 0xE9 in UTF-8 and as
        // a stray byte, "ĩ" (U+0129) meets ")" (0x29).
        {"\xC3\xA9", "\xE9", 100},
        {"\xC4\xA9", ")", 100},
        {"Caf\xC3\xA9", "Cafe", 52},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareStringsInPercent(c.s1, c.s2), c.score) << c.s1 << " / " << c.s2;
        EXPECT_EQ(CompareStringsInPercent(c.s2, c.s1), c.score) << c.s2 << " / " << c.s1;
    }
}

// Texts of the given length over a few letters (so that equal characters meet often), now
// and then with a character of two or three bytes.
std::string RandomText(std::mt19937& Random, size_t Length, const std::string& Letters) {
    static const char* const wide[] = {"\xC3\xA9", "\xC3\xB6", "\xE2\x82\xAC", "\xC4\xA9"};
    std::string text;
    for (size_t i = 0; i < Length; ++i) {
        if (Random() % 11 == 0)
            text += wide[Random() % 4];
        else
            text += Letters[Random() % Letters.size()];
    }
    return text;
}

// The prepared comparison gives the plain measure's score for every pair: short and long
// texts (over 100 places a difference costs nothing; places beyond 255 wrap), few and many
// different characters, either text sorted first, and one line against many titles in a row.
TEST(CompareStringsInPercent, PreparedTextsScoreAsThePlainMeasure) {
    std::mt19937 random(20240611);
    const std::string alphabets[] = {"ab", "abc ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz0123456789"};
    std::vector<std::string> titles;
    for (int i = 0; i < 300; ++i) {
        const size_t length = i % 25 == 0 ? 50 + random() % 250 : random() % 40;
        titles.push_back(RandomText(random, length, alphabets[i % 3]));
    }
    std::vector<TSimilarityText> prepared(titles.begin(), titles.end());
    for (int l = 0; l < 60; ++l) {
        const size_t length = l % 10 == 0 ? 50 + random() % 250 : random() % 45;
        const std::string line = RandomText(random, length, alphabets[l % 3]);
        const TSimilarityText preparedLine(line);
        TSimilarityRun run(preparedLine);
        for (size_t t = 0; t < titles.size(); ++t) {
            const int plain = CompareStringsInPercent(titles[t], line);
            ASSERT_EQ(run.Score(prepared[t]), plain) << "title \"" << titles[t] << "\", line \"" << line << "\"";
            ASSERT_EQ(run.IsSimilar(prepared[t]), plain > kSimilarAbove) << titles[t] << " / " << line;
        }
    }
}

TCompareRecord Record(const std::string& Title, const std::string& Cat = "") {
    return {Title, Cat, "Label of " + Title, "US", "1959"};
}

// Listed means above 55: 56 is enough, 55 is not; an empty line lists every record and a
// record without title is listed under every line.
TEST(CompareList, ListsTheTitlesAboveTheThreshold) {
    const TCompareList list({Record("Blue Train"), Record("Kind of Blue"), Record(""), Record("Giant Steps")});
    const struct {
        const char* line;
        std::vector<size_t> listed;
    } cases[] = {
        {"Kicd of Blue", {1, 2}},  // 56 against "Kind of Blue"
        {"Blfe Train", {2}},       // 55 against "Blue Train"
        {"Blue Train", {0, 1, 2}}, // "Kind of Blue" scores 56 against it
        {"", {0, 1, 2, 3}},        {"Giant Steps", {2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.Similar(c.line), c.listed) << c.line;
}

TEST(CompareList, RowsOfTheGridWithProgress) {
    const TCompareList list({Record("Kind of Blue", "CL 1355"), Record("Giant Steps", "SD 1311"),
                             Record("Kind of Blue (Legacy)", "CK 64935")});
    const std::vector<std::string> lines = {"Kind of Blue", "A Love Supreme", "Giant Steps"};
    std::vector<std::string> told;
    TCompareProgress progress;
    progress.LineStarted = [&](size_t Index) { told.push_back("start " + std::to_string(Index)); };
    progress.LineDone = [&](size_t Index, const std::vector<TCompareRow>& Rows) {
        told.push_back("done " + std::to_string(Index) + " with " + Rows.front().Cells.front() + " and " +
                       std::to_string(Rows.size() - 1));
    };
    const std::vector<TCompareRow> rows = CompareLines(lines, list, progress);

    std::vector<std::string> shown;
    for (const TCompareRow& row : rows) {
        std::string text = row.IsLine ? "LINE" : "";
        for (const std::string& cell : row.Cells)
            text += "|" + cell;
        shown.push_back(text);
    }
    const std::vector<std::string> expected = {
        "LINE|Kind of Blue",
        "|Kind of Blue|CL 1355|Label of Kind of Blue|US|1959",
        "|Kind of Blue (Legacy)|CK 64935|Label of Kind of Blue (Legacy)|US|1959",
        "LINE|A Love Supreme",
        "LINE|Giant Steps",
        "|Giant Steps|SD 1311|Label of Giant Steps|US|1959",
    };
    EXPECT_EQ(shown, expected);
    const std::vector<std::string> expectedProgress = {"start 0", "done 0 with Kind of Blue and 2",
                                                       "start 1", "done 1 with A Love Supreme and 0",
                                                       "start 2", "done 2 with Giant Steps and 1"};
    EXPECT_EQ(told, expectedProgress);
}

TEST(CompareList, LinesOfTheListFile) {
    test::TTempFolder dir;
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"unix", "Blue Train\nGiant Steps\n", {"Blue Train", "Giant Steps"}},
        {"windows", "Blue Train\r\nGiant Steps\r\n", {"Blue Train", "Giant Steps"}},
        {"no end", "Blue Train\nGiant Steps", {"Blue Train", "Giant Steps"}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "Blue Train\r\n",
         {"Blue Train"}},
        {"empty lines kept", "Blue Train\n\n  \nGiant Steps\n", {"Blue Train", "", "  ", "Giant Steps"}},
        {"empty file", "", {}},
        {"one empty line", "\n", {""}},
        {"accents", "Caf\xC3\xA9 Blue\n", {"Caf\xC3\xA9 Blue"}},
    };
    for (const auto& c : cases) {
        const std::filesystem::path file = dir.Path / (std::string(c.name) + ".txt");
        std::ofstream(file, std::ios::binary) << c.content;
        EXPECT_EQ(ReadListLines(file), c.lines) << c.name;
    }
    EXPECT_THROW(ReadListLines(dir.Path / "missing.txt"), std::exception);
    EXPECT_THROW(ReadListLines(dir.Path), std::exception); // a folder
}

using test::TEngineRun;

// The records come in table order with the five fields the grid shows; empty fields read as
// empty texts; a closed table is closed again, an open one stays open.
TEST(CompareList, ReadsTheRecordsOfTheCollection) {
    test::TTempFolder dir;
    TEngineRun engine;
    TDatabaseFile file(dir.Path / "Jazz.edb", true);
    CreateCollectionTables(file.Name());
    TEasyTable records;
    records.SetDatabaseName(file.Name());
    records.SetTableName("records");
    records.Open();
    const std::vector<TCompareRecord> stored = {
        {"Kind of Blue", "CL 1355", "Columbia", "US", "1959"},
        {"Blue Train", "BLP 1577", "Blue Note", "US", "1957"},
        {"", "", "", "", ""},
        {"Caf\xC3\xA9 Noir", "X-1", "Disques", "FR", "1962"},
    };
    for (const TCompareRecord& r : stored) {
        records.Append();
        const std::pair<const char*, const std::string*> fields[] = {{"title", &r.Title},
                                                                     {"cat", &r.Cat},
                                                                     {"label", &r.Label},
                                                                     {"country", &r.Country},
                                                                     {"released", &r.Released}};
        for (const auto& [name, value] : fields) {
            if (!value->empty())
                records.FieldByName(name)->SetAsString(*value);
        }
        records.Post();
    }
    records.Close();

    auto flat = [](const std::vector<TCompareRecord>& list) {
        std::vector<std::string> out;
        for (const TCompareRecord& r : list)
            out.push_back(r.Title + "|" + r.Cat + "|" + r.Label + "|" + r.Country + "|" + r.Released);
        return out;
    };
    EXPECT_EQ(flat(ReadCompareRecords(records)), flat(stored));
    EXPECT_FALSE(records.Active());
    records.Open();
    EXPECT_EQ(flat(ReadCompareRecords(records)), flat(stored));
    EXPECT_TRUE(records.Active());
    records.Close();
}

} // namespace
} // namespace zam::app
