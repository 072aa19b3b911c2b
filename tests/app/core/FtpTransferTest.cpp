// Covers sent to and fetched from a real FTP server (the one scripts/run-tests.sh starts): the
// files as the server stores them, thumbnails, skipped small pictures, failures reported, and
// names from outside that never reach a file outside the cover folder.
#include "app/core/FtpTransfer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempFolder.h"

#include "app/core/Covers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::WriteWholeFile;

TBitmap Picture(int Width, int Height) {
    TBitmap b(Width, Height, 3);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint8_t* p = b.Pixel(x, y);
            p[0] = uint8_t(x % 256);
            p[1] = uint8_t(y % 256);
            p[2] = uint8_t((x * y) % 256);
        }
    return b;
}

std::vector<std::string> Leftovers(const fs::path& Folder, const std::string& Prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder))
        if (entry.path().filename().string().rfind(Prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

class FtpTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ZAM_TEST_FTP_HOST", "ZAM_TEST_FTP_PORT", "ZAM_TEST_FTP_USER", "ZAM_TEST_FTP_PASSWORD",
                                 "ZAM_TEST_FTP_DIR"})
            if (!std::getenv(name))
                GTEST_SKIP() << name
                             << " is not set: the FTP tests need the FTP server that scripts/run-tests.sh starts.";
        account = {std::getenv("ZAM_TEST_FTP_HOST"), std::getenv("ZAM_TEST_FTP_PORT"),
                   std::getenv("ZAM_TEST_FTP_USER"), std::getenv("ZAM_TEST_FTP_PASSWORD")};
        root = std::getenv("ZAM_TEST_FTP_DIR");
        ASSERT_TRUE(fs::is_directory(root / "thumbs")) << root;
        fs::create_directories(folder);
    }
    void TearDown() override {
        // The run's server is shared: this test's files go.
        std::error_code ignored;
        for (const fs::path& where : {root, root / "thumbs"})
            if (!root.empty())
                for (const std::string& name : Leftovers(where, prefix))
                    fs::remove(where / name, ignored);
    }

    // A name no other test of the run uses.
    std::string Name(const std::string& Part) const { return prefix + Part + ".jpg"; }

    test::TTempFolder dir;
    TFtpAccount account;
    fs::path root;
    const fs::path folder = dir.Path / "pictures" / "Shelf";
    const std::string prefix = "t" + std::to_string(::getpid()) + "-";
};

// Each cover at least 400 pixels on both sides arrives as exactly the 400 by 400 picture and the
// 75 by 75 thumbnail the resampler makes (byte for byte, so the sizes on the server are those
// of the files made); smaller ones are skipped, and the temporary pictures are gone.
TEST_F(FtpTransferTest, UploadSendsTheCoverAndItsThumbnail) {
    const struct {
        const char* Part;
        int Width, Height;
        TCoverTransferStatus Status;
    } cases[] = {
        {"large", 1200, 900, TCoverTransferStatus::Done},  {"exact", 400, 400, TCoverTransferStatus::Done},
        {"tall", 400, 1600, TCoverTransferStatus::Done},   {"narrow", 399, 800, TCoverTransferStatus::Skipped},
        {"small", 75, 75, TCoverTransferStatus::Skipped},
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        names.push_back(Name(c.Part));
        SaveJpegFile(Picture(c.Width, c.Height), folder / names.back(), 95);
    }
    const std::vector<std::string> before = Leftovers(fs::temp_directory_path(), "zam-covers-");
    const std::vector<TCoverTransfer> results = UploadCovers(account, names, folder);
    ASSERT_EQ(results.size(), std::size(cases));
    EXPECT_EQ(Leftovers(fs::temp_directory_path(), "zam-covers-"), before);

    for (size_t i = 0; i < results.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.Part);
        EXPECT_EQ(results[i].Name, names[i]);
        EXPECT_EQ(results[i].Status, c.Status) << results[i].Message;
        if (c.Status != TCoverTransferStatus::Done) {
            EXPECT_FALSE(results[i].Message.empty());
            EXPECT_FALSE(fs::exists(root / names[i]));
            EXPECT_FALSE(fs::exists(root / "thumbs" / names[i]));
            continue;
        }
        TBitmap large = LoadJpegFile(folder / names[i]);
        SmoothResize(large, 400, 400);
        const std::string largeBytes = EncodeJpeg(large, 100);
        TBitmap thumb = large;
        SmoothResize(thumb, 75, 75);
        const std::string thumbBytes = EncodeJpeg(thumb, 100);
        ASSERT_TRUE(fs::is_regular_file(root / names[i]));
        ASSERT_TRUE(fs::is_regular_file(root / "thumbs" / names[i]));
        EXPECT_EQ(fs::file_size(root / names[i]), largeBytes.size());
        EXPECT_EQ(fs::file_size(root / "thumbs" / names[i]), thumbBytes.size());
        EXPECT_TRUE(ReadWholeFile((root / names[i]).string()) == largeBytes);
        EXPECT_TRUE(ReadWholeFile((root / "thumbs" / names[i]).string()) == thumbBytes);
        const TBitmap stored = LoadJpegFile(root / "thumbs" / names[i]);
        EXPECT_EQ(stored.Width, 75);
        EXPECT_EQ(stored.Height, 75);
    }
}

// Fetched covers arrive whole under their own names, an older copy is replaced; a name that is
// not on the server fails and leaves nothing behind, not even a partial file.
TEST_F(FtpTransferTest, DownloadFetchesCoversIntoTheFolder) {
    const std::string one = Name("one"), two = Name("two"), missing = Name("missing");
    const std::string oneBytes = EncodeJpeg(Picture(400, 400), 100);
    const std::string twoBytes = EncodeJpeg(Picture(640, 480), 90);
    WriteWholeFile((root / one).string(), oneBytes);
    WriteWholeFile((root / two).string(), twoBytes);
    WriteWholeFile((folder / two).string(), "an older copy");

    const std::vector<TCoverTransfer> results = DownloadCovers(account, {one, missing, two}, folder);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].Status, TCoverTransferStatus::Done) << results[0].Message;
    EXPECT_EQ(results[1].Status, TCoverTransferStatus::Failed);
    EXPECT_NE(results[1].Message.find(missing), std::string::npos) << results[1].Message;
    EXPECT_EQ(results[2].Status, TCoverTransferStatus::Done) << results[2].Message;
    EXPECT_TRUE(ReadWholeFile((folder / one).string()) == oneBytes);
    EXPECT_TRUE(ReadWholeFile((folder / two).string()) == twoBytes);
    EXPECT_FALSE(fs::exists(folder / missing));
    EXPECT_EQ(dir.Listing(), "pictures;");
    std::vector<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(folder))
        inFolder.push_back(entry.path().filename().string());
    std::sort(inFolder.begin(), inFolder.end());
    EXPECT_EQ(inFolder, (std::vector<std::string>{one, two}));
}

// Names from the online database or from "images" that are not plain file names are refused
// before any transfer: nothing is written next to or above the cover folder, nothing of the
// server's neighbourhood is read or sent.
TEST_F(FtpTransferTest, HostileNamesNeverTouchAFileOutsideTheCoverFolder) {
    // On the server, a file that "../" names from the store's thumbs and one beside the folder.
    const std::string bait = Name("bait");
    const std::string baitBytes = EncodeJpeg(Picture(500, 500), 90);
    WriteWholeFile((root / bait).string(), baitBytes);
    WriteWholeFile((dir.Path / "pictures" / bait).string(), "beside the folder");
    SaveJpegFile(Picture(500, 500), dir.Path / bait, 90);
    const std::vector<std::string> hostile = {"../" + bait, "../../" + bait, "", ".", "..", "sub/" + bait,
                                              "..\\" + bait, std::string("a\0b.jpg", 7)};

    const std::vector<TCoverTransfer> down = DownloadCovers(account, hostile, folder);
    ASSERT_EQ(down.size(), hostile.size());
    for (const TCoverTransfer& result : down) {
        EXPECT_EQ(result.Status, TCoverTransferStatus::Failed) << result.Name;
        EXPECT_FALSE(result.Message.empty());
    }
    EXPECT_EQ(ReadWholeFile((dir.Path / "pictures" / bait).string()), "beside the folder");
    EXPECT_TRUE(fs::is_empty(folder));

    const std::vector<TCoverTransfer> up = UploadCovers(account, hostile, folder);
    ASSERT_EQ(up.size(), hostile.size());
    for (const TCoverTransfer& result : up)
        EXPECT_EQ(result.Status, TCoverTransferStatus::Failed) << result.Name;
    EXPECT_FALSE(fs::exists(root / "thumbs" / bait)) << "a picture from outside the folder was sent";
    EXPECT_TRUE(ReadWholeFile((root / bait).string()) == baitBytes) << "a picture from outside the folder was sent";
    EXPECT_TRUE(fs::is_empty(folder));
}

// Failures are reported for each cover, and leave no file: a wrong password, no server at the
// port, no store configured.
TEST_F(FtpTransferTest, FailuresAreReportedForEachCover) {
    const std::string name = Name("fail");
    WriteWholeFile((root / name).string(), EncodeJpeg(Picture(400, 400), 90));
    SaveJpegFile(Picture(450, 450), folder / ("up-" + name), 90);
    TFtpAccount wrongPassword = account;
    wrongPassword.Password += "x";
    TFtpAccount noServer = account;
    noServer.Port = std::to_string(test::UnusedPort());
    TFtpAccount none = account;
    none.Host = "";
    const struct {
        const char* Case;
        TFtpAccount Account;
    } cases[] = {{"wrong password", wrongPassword}, {"no server", noServer}, {"no host", none}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const std::vector<TCoverTransfer> down = DownloadCovers(c.Account, {name}, folder);
        ASSERT_EQ(down.size(), 1u);
        EXPECT_EQ(down[0].Status, TCoverTransferStatus::Failed);
        EXPECT_FALSE(down[0].Message.empty());
        EXPECT_FALSE(fs::exists(folder / name));
        const std::vector<TCoverTransfer> up = UploadCovers(c.Account, {"up-" + name}, folder);
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(up[0].Status, TCoverTransferStatus::Failed);
        EXPECT_FALSE(fs::exists(root / ("up-" + name)));
    }
    std::vector<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(folder))
        inFolder.push_back(entry.path().filename().string());
    EXPECT_EQ(inFolder, std::vector<std::string>{"up-" + name});
}

} // namespace
} // namespace zam::app
