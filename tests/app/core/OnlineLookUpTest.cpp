// Looking a record up in the online record database of the tests' MariaDB server: the search,
// the values a candidate gives the local record, and the cover addresses and pictures over
// the tests' HTTP server.
#include "app/core/OnlineLookUp.h"

#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Pictures.h"
#include "app/core/Schema.h"

#include "tests/app/core/OnlineTestFixture.h"
#include "tests/support/HttpServer.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zam::test {
namespace {

using namespace zam::app;

// Follows an online record from the search to the local table, and a cover picture from its file
// name to the download. SearchOnline returns candidate rows, CandidateValues turns one of them
// into local field texts, and ApplyCandidate writes one into a record the caller has put into edit
// mode. Where a case needs other values than the seeded ones, they are changed through copy before
// the search. The picture tests need no database: PictureAddress builds the address that
// DownloadPicture fetches.
class OnlineLookUpTest : public OnlineTest {
protected:
    void SetUp() override { StartOnline(TService::Rillnet); }

    std::vector<std::string> Found(const std::string& cat, const std::string& title) {
        const TOnlineRows rows = SearchOnline(db, cat, title);
        std::vector<std::string> keys;
        for (size_t r = 0; r < rows.Count(); ++r)
            keys.push_back(rows.Text(r, "intcat"));
        // Sorted so that the order of the server's rows does not matter; the keys are texts, so
        // "10" would come before "2".
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

TEST_F(OnlineLookUpTest, TheSearchFindsByCatalogueNumberOrTitle) {
    const struct {
        std::string cat, title;
        std::vector<std::string> keys;
    } cases[] = {
        {"HV 2001", "", {"1"}},
        {"", "Harbour", {"1"}},
        {"HV 2001", "nothing like it", {"1"}}, // either condition
        {"MX 100", "", {"2", "3"}},            // a catalogue prefix finds both
        {"", "O'Neil", {"4"}},
        {"", "Back\\' slash", {"6"}},
        {"", "x<%TITLE%>", {"5"}},
        {"", "%", {"5"}}, // a wildcard typed is a character: only the title holding one
        {"", "_", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cat + " / " + c.title);
        EXPECT_EQ(Found(c.cat, c.title), c.keys);
    }
    // With both texts empty there is no search to run; a LIKE with nothing between its wildcards
    // would match any title.
    EXPECT_FALSE(OnlineSearch("", ""));
    EXPECT_EQ(FirstCoverName(db, "1"), "hv2001_front.jpg");
    // A record without a cover gives an empty name, not an error.
    EXPECT_EQ(FirstCoverName(db, "2"), "");
}

TEST_F(OnlineLookUpTest, ACandidateGivesTheRecordItsValues) {
    const TOnlineRows rows = SearchOnline(db, "HV 2001", "");
    ASSERT_EQ(rows.Count(), 1u);
    std::map<std::string, std::string> values;
    for (const TFieldValue& v : CandidateValues(rows, 0))
        values[v.Field] = v.Text;
    // The whole map is compared, so an extra field fails as much as a missing one. Size comes with
    // its inch mark, audio as a word, flags as 1 or 0, and RNKey holds the online key that links
    // the record.
    const std::map<std::string, std::string> expected = {
        {"title", "Harbour Lights"}, {"subtitle", "Original Recording"}, {"genre", "Folk Rock"},
        {"artist", "The Tidewater Band"}, {"label", "Harbour Vinyl"}, {"released", "1971"},
        {"country", "UK"}, {"cat", "HV 2001"}, {"records", "1"}, {"speed", "33"}, {"size", "10\""},
        {"audio", "MULTI"}, {"RI", "1"}, {"PIC", "0"}, {"BOOT", "0"}, {"LIMITED", "0"}, {"NUM", "1"},
        {"CV", "0"}, {"SPLIT", "0"}, {"FOC", "1"}, {"BOX", "0"}, {"BOOK", "1"}, {"INS", "1"}, {"WP", "0"},
        {"RNKey", "1"}};
    EXPECT_EQ(values, expected);
}

TEST_F(OnlineLookUpTest, AValueOutsideTheDialogsListsLeavesItsFieldAlone) {
    // Three values outside the lists stand beside audio 2, the code for STEREO: a bad value drops
    // its own field and leaves the others.
    copy->Admin("UPDATE " + Rillnet("records") + " SET records = 9, speed = '16', size = '11', audio = 2 "
                "WHERE intcat = 2");
    const TOnlineRows rows = SearchOnline(db, "", "Morning Express");
    ASSERT_EQ(rows.Count(), 1u);
    std::map<std::string, std::string> values;
    for (const TFieldValue& v : CandidateValues(rows, 0))
        values[v.Field] = v.Text;
    // Asked with count, because values[...] would create the missing entry.
    EXPECT_FALSE(values.count("records"));
    EXPECT_FALSE(values.count("speed"));
    EXPECT_FALSE(values.count("size"));
    EXPECT_EQ(values["audio"], "STEREO");
    EXPECT_EQ(values["title"], "Morning Express");
}

TEST_F(OnlineLookUpTest, ApplyingACandidateWritesTheLocalRecord) {
    OpenEmptyCollection();
    TEasyTable& records = data.RecordsTable();
    records.Open();
    records.Append();
    records.FieldByName("title")->SetAsString("harbour lights?");
    records.FieldByName("records")->SetAsString("2");
    records.FieldByName("PROMO")->SetAsString("1");
    records.Post();

    copy->Admin("UPDATE " + Rillnet("records") + " SET records = 7 WHERE intcat = 1");
    const TOnlineRows rows = SearchOnline(db, "", "Harbour Lights");
    // The caller starts the edit before ApplyCandidate and posts after it; the new values are
    // stored with that Post.
    records.Edit();
    // The date is handed in, so RNUpdated can be checked against a fixed day instead of the clock.
    TDateTime today = 0;
    ASSERT_TRUE(TryEncodeDate(2026, 12, 15, today));
    ApplyCandidate(records, rows, 0, today);
    records.Post();

    records.First();
    EXPECT_EQ(records.FieldByName("title")->AsString(), "Harbour Lights");
    EXPECT_EQ(records.FieldByName("size")->AsString(), "10\"");
    EXPECT_EQ(records.FieldByName("audio")->AsString(), "MULTI");
    EXPECT_EQ(records.FieldByName("RNKey")->AsString(), "1");
    EXPECT_EQ(records.FieldByName("RNUpdated")->AsDateTime(), today);
    EXPECT_EQ(records.FieldByName("records")->AsString(), "2"); // 7 is not a choice: kept
    EXPECT_EQ(records.FieldByName("BOOK")->AsString(), "1");
    EXPECT_EQ(records.FieldByName("PROMO")->AsString(), "1"); // not an online flag
    records.Close();
}

TEST(OnlinePictures, AddressesTakePlainFileNamesOnly) {
    EXPECT_EQ(PictureAddress("http://pics.example/covers", "a b.jpg"), "http://pics.example/covers/a%20b.jpg");
    // A slash at the end of the base address is not doubled. Left unescaped, # would start a
    // fragment, and the server would be asked for a file named x.
    EXPECT_EQ(PictureAddress("http://pics.example/covers/", "x#1?.jpg"), "http://pics.example/covers/x%231%3F.jpg");
    // Names that are empty, are only dots or hold a slash or backslash give no address, because
    // they could lead out of the covers folder.
    for (const char* hostile : {"../x.jpg", "", ".", "..", "a/b.jpg", "/etc/passwd", "..\\x.jpg"})
        EXPECT_FALSE(PictureAddress("http://pics.example/", hostile)) << hostile;
}

TEST(OnlinePictures, APictureIsFetchedOverHttp) {
    TTestHttpServer* server = TTestHttpServer::Get();
    if (!server)
        GTEST_SKIP() << TTestHttpServer::Reason();
    TServedFolder folder(*server);
    TRaster raster(40, 30, {200, 30, 30});
    const std::string jpeg = EncodeJpeg(raster);
    folder.Put("front cover.jpg", jpeg);

    const auto address = PictureAddress(folder.Url(), "front cover.jpg");
    ASSERT_TRUE(address);
    EXPECT_EQ(DownloadPicture(*address), jpeg);
    // Read before the missing picture is asked for, since that would add a second request.
    const auto requests = folder.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("front%20cover.jpg"), std::string::npos) << requests[0];

    try {
        // missing.jpg is a plain name, so it has an address to dereference; the failure has to
        // come from the server's 404.
        DownloadPicture(*PictureAddress(folder.Url(), "missing.jpg"));
        FAIL() << "a missing picture was fetched";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
    }
    // A port where no server answers ends in an exception too, not in an empty picture.
    EXPECT_THROW(DownloadPicture("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/x.jpg"), Exception);
}

} // namespace
} // namespace zam::test
