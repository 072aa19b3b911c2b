// The update check against a real HTTP server: the announced version compared with the
// program's, and every way the check can fail ending as a result of its own.
#include "app/core/UpdateCheck.h"
#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zam::app {
namespace {

using test::TServedFolder;
using test::TTestHttpServer;

// Tests the update check from its parts up to whole requests. Version texts, control file texts
// and addresses are first checked without any network. The later tests put control files into
// folders of a local HTTP server, run the check against a folder's address, and look at the
// status, the message and the requests the folder recorded. Those tests are skipped when no server
// can be had. Statuses are compared by name, so that a failed comparison prints words instead of
// numbers.
const char* StatusName(TUpdateStatus Status) {
    switch (Status) {
    case TUpdateStatus::NewVersion: return "NewVersion";
    case TUpdateStatus::UpToDate: return "UpToDate";
    case TUpdateStatus::NotFound: return "NotFound";
    case TUpdateStatus::Unreachable: return "Unreachable";
    case TUpdateStatus::Malformed: return "Malformed";
    case TUpdateStatus::Cancelled: return "Cancelled";
    }
    // Reached only for a value outside the cases above; without it such a value would run off the
    // end of the function.
    return "?";
}

// Declares "server" in the test that uses it. It has to be a macro: GTEST_SKIP returns from the
// function it stands in, so inside a helper function it would leave the helper and let the test go
// on with a null pointer.
#define NEED_HTTP_SERVER()                                                                                \
    TTestHttpServer* server = TTestHttpServer::Get();                                                     \
    if (!server)                                                                                          \
        GTEST_SKIP() << "No HTTP server (" << TTestHttpServer::Reason()                                   \
                     << "); scripts/run-tests.sh starts one, or /usr/bin/python3 lets the test start its own"

TEST(UpdateVersions, DottedPartsCompareAsNumbers) {
    struct TCase {
        const char* A;
        const char* B;
        int Order;
    };
    // Parts compare as numbers, so "0.10" is above "0.9" because 10 is above 9. Missing parts
    // count as 0, which makes "1.2" equal to "1.2.0". 4294967295 is the largest value of an
    // unsigned 32-bit part.
    const TCase cases[] = {
        {"0.2", "0.1", 1},    {"0.1", "0.1", 0},     {"0.1", "0.2", -1},  {"0.10", "0.9", 1},
        {"1.2", "1.2.0", 0},  {"1.2.1", "1.2", 1},   {"2", "10", -1},     {"1.0.0.0", "1", 0},
        {"007.1", "7.1", 0},  {"4294967295", "1", 1},
    };
    for (const auto& c : cases) {
        const auto a = ParseVersion(c.A), b = ParseVersion(c.B);
        // Stops the test if either text was refused, because reading an empty optional below would
        // be undefined.
        ASSERT_TRUE(a && b) << c.A << " " << c.B;
        EXPECT_EQ(CompareVersions(*a, *b), c.Order) << c.A << " against " << c.B;
        // Swapping the two sides must give the opposite sign. Since exact values are compared,
        // CompareVersions has to return -1, 0 or 1 and not just any negative or positive number.
        EXPECT_EQ(CompareVersions(*b, *a), -c.Order) << c.B << " against " << c.A;
    }
    // Every part must be there and consist of digits. 4294967296 is one above the largest accepted
    // part and is refused rather than wrapped to 0.
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "v1", "1.2b", "1,2", "-1", "4294967296", "1 .2"})
        EXPECT_FALSE(ParseVersion(bad)) << "\"" << bad << "\"";
}

// The version is required and must itself be a valid version, while the file may be missing and
// then reads empty. Section and key names match in any case, blanks around the value are dropped,
// and a Version in another section is ignored: the third case gives 0.3, not 9.
TEST(UpdateControlFile, ReadsVersionAndFileOfTheZamSection) {
    struct TCase {
        const char* Text;
        bool Valid;
        const char* Version;
        const char* File;
    };
    const TCase cases[] = {
        {"[Zam]\nVersion=0.2\nFile=https://example.org/zam-0.2.tar.gz\n", true, "0.2", "https://example.org/zam-0.2.tar.gz"},
        {"\xEF\xBB\xBF[zam]\r\nversion = 1.4.2 \r\n", true, "1.4.2", ""}, // written with a byte order mark
        {"; comment\n[Other]\nVersion=9\n[Zam]\nVersion=0.3\n", true, "0.3", ""},
        {"[Zam]\nFile=x\n", false, "", ""},
        {"[Other]\nVersion=0.3\n", false, "", ""},
        {"[Zam]\nVersion=\n", false, "", ""},
        {"[Zam]\nVersion=newest\n", false, "", ""},
        {"<html><body>Not found</body></html>\n", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        const auto info = ParseUpdateControl(c.Text);
        // The assertion stops at the first mismatch and prints the text of the case. The fields
        // are then compared for valid texts only, as there is nothing to read otherwise.
        ASSERT_EQ(info.has_value(), c.Valid) << c.Text;
        if (info) {
            EXPECT_EQ(info->Version, c.Version);
            EXPECT_EQ(info->File, c.File);
        }
    }
}

// Blanks around the address and slashes at its end are removed before the fixed path is added, so
// "zam// " does not lead to a doubled slash.
TEST(UpdateControlFile, LiesBelowTheConfiguredAddress) {
    EXPECT_EQ(UpdateControlURL("http://updates.example.org"), "http://updates.example.org/files/zam/Zam.INF");
    EXPECT_EQ(UpdateControlURL(" http://updates.example.org/zam// "), "http://updates.example.org/zam/files/zam/Zam.INF");
}

TEST(UpdateCheck, ComparesTheAnnouncedVersionWithTheProgramsOwn) {
    NEED_HTTP_SERVER();
    struct TCase {
        const char* Announced;
        const char* Own;
        TUpdateStatus Status;
    };
    const TCase cases[] = {
        {"0.2", "0.1", TUpdateStatus::NewVersion},
        {"0.10", "0.9", TUpdateStatus::NewVersion},
        {"0.1", "0.1", TUpdateStatus::UpToDate},
        {"0.1.0", "0.1", TUpdateStatus::UpToDate},
        {"0.1", "0.2", TUpdateStatus::UpToDate},
    };
    for (const auto& c : cases) {
        // A new folder for each case starts with an empty list of requests, so the count below
        // belongs to this case alone.
        TServedFolder folder(*server);
        folder.Put("files/zam/Zam.INF", std::string("[Zam]\nVersion=") + c.Announced + "\nFile=https://example.org/zam.tar.gz\n");
        TWebUpdate update(folder.Url(), c.Own);
        // The call runs the check and keeps its outcome, which LastResult gives afterwards. The
        // assertion comes before the dereference because LastResult is empty as long as no check
        // has run.
        const bool newer = update.NewVersionAvailable();
        ASSERT_TRUE(update.LastResult());
        const TUpdateResult& result = *update.LastResult();
        EXPECT_STREQ(StatusName(result.Status), StatusName(c.Status)) << c.Announced << " against " << c.Own << ": " << result.Message;
        EXPECT_EQ(newer, c.Status == TUpdateStatus::NewVersion);
        // The version is reported as the file writes it: "0.1.0" stays "0.1.0" although it
        // compares equal to "0.1".
        EXPECT_EQ(result.Info.Version, c.Announced);
        EXPECT_EQ(result.Info.File, "https://example.org/zam.tar.gz");
        // One request, for the control file's path.
        const auto requests = folder.Requests();
        ASSERT_EQ(requests.size(), 1u);
        // The part of the address after its last slash is the folder's name on the server. For an
        // address ending in "/abc" the request must contain "GET /abc/files/zam/Zam.INF ", where
        // the closing blank makes sure that the path ends there.
        EXPECT_NE(requests[0].find("GET /" + folder.Url().substr(folder.Url().rfind('/') + 1) + "/files/zam/Zam.INF "),
                  std::string::npos) << requests[0];
    }
}

TEST(UpdateCheck, FailuresAreResultsWithAMessage) {
    NEED_HTTP_SERVER();
    TServedFolder missing(*server); // no control file: 404
    TServedFolder malformed(*server);
    malformed.Put("files/zam/Zam.INF", "[Zam]\nVersion=the newest\n");
    TServedFolder large(*server);
    // The file starts with a valid version and goes on with 204800 semicolons, so its size is the
    // reason for the refusal and not its content.
    large.Put("files/zam/Zam.INF", "[Zam]\nVersion=9\n" + std::string(200 * 1024, ';'));
    // A port nobody listens on makes the connection itself fail, unlike the missing file, where a
    // server does answer.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::UnusedPort());
    struct TCase {
        std::string Url;
        const char* Own;
        TUpdateStatus Status;
        const char* InMessage;
    };
    // The last case reuses the folder without a control file. If the program's own version "dev"
    // were checked after fetching, its status would be NotFound and the folder would have recorded
    // two requests instead of one.
    const TCase cases[] = {
        {missing.Url(), "0.1", TUpdateStatus::NotFound, "no control file"},
        {malformed.Url(), "0.1", TUpdateStatus::Malformed, "not an update control file"},
        {large.Url(), "0.1", TUpdateStatus::Malformed, "too large"},
        {nowhere, "0.1", TUpdateStatus::Unreachable, "cannot be reached"},
        {"ftp://127.0.0.1:1", "0.1", TUpdateStatus::Unreachable, "cannot be reached"},
        {"no address at all", "0.1", TUpdateStatus::Unreachable, "cannot be reached"},
        {missing.Url(), "dev", TUpdateStatus::Malformed, "own version"},
    };
    for (const auto& c : cases) {
        const TUpdateResult result = CheckForUpdate(c.Url, c.Own);
        EXPECT_STREQ(StatusName(result.Status), StatusName(c.Status)) << c.Url << ": " << result.Message;
        EXPECT_NE(result.Message.find(c.InMessage), std::string::npos) << result.Message;
    }
    EXPECT_EQ(missing.Requests().size(), 1u); // the own version is checked before anything is fetched
}

TEST(UpdateCheck, WithoutAnAddressNothingIsFetched) {
    TWebUpdate update("", "0.1");
    EXPECT_FALSE(update.Enabled());
    // The callback only serves to fail the test if a transfer starts. A disabled check returns
    // false and leaves no result behind, so callers have to be ready for an empty LastResult.
    EXPECT_FALSE(update.NewVersionAvailable([](int64_t, int64_t) {
        ADD_FAILURE() << "a transfer ran without an address";
        return true;
    }));
    EXPECT_FALSE(update.LastResult());
}

// The served version is newer than the program's, so a check that ignored the callback would
// report NewVersion. Returning false asks for the stop, and the counter shows that the callback
// really ran.
TEST(UpdateCheck, TheProgressCallbackCancels) {
    NEED_HTTP_SERVER();
    TServedFolder folder(*server);
    folder.Put("files/zam/Zam.INF", "[Zam]\nVersion=0.2\n");
    std::atomic<int> calls{0};
    const TUpdateResult result = CheckForUpdate(folder.Url(), "0.1", [&](int64_t, int64_t) {
        ++calls;
        return false;
    });
    EXPECT_STREQ(StatusName(result.Status), "Cancelled") << result.Message;
    EXPECT_GT(calls.load(), 0);
}

} // namespace
} // namespace zam::app
