// A record's cover pictures on a real collection: the import (JPEG at quality 100, the shrink
// rule, the name rule, unique names, the "images" row, the ".del" move and its undo), which
// rows give the front and back, and deletion that never leaves the cover folder.
#include "app/core/Covers.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "engine/api/EasyTable.h"
#include "platform/SysUtils.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::WriteWholeFile;

// A picture with something in it: a diagonal ramp per channel.
TBitmap Picture(int Width, int Height) {
    TBitmap b(Width, Height, 3);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint8_t* p = b.Pixel(x, y);
            p[0] = uint8_t(x * 255 / std::max(1, Width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, Height - 1));
            p[2] = uint8_t((x + y) % 256);
        }
    return b;
}

TDateTime At(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    return ComposeDateTime(EncodeDate(Year, Month, Day), EncodeTime(Hour, Minute, Second, 0));
}

struct TRow {
    int Id;
    std::string Image, Tag;
    bool operator==(const TRow&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TRow& Row) {
    return Out << "(" << Row.Id << ", " << Row.Image << ", " << Row.Tag << ")";
}

// A collection with its tables, its cover folder and a folder outside it.
class CoversTest : public ::testing::Test {
protected:
    CoversTest() {
        file = std::make_unique<TDatabaseFile>(dir.Path / "Shelf.edb", true);
        CreateCollectionTables(file->Name());
        images.SetDatabaseName(file->Name());
        images.SetTableName("images");
        fs::create_directories(outside);
    }
    ~CoversTest() override {
        if (images.Active())
            images.Close();
    }

    fs::path Source(const std::string& Name, int Width, int Height) {
        const fs::path path = outside / Name;
        SaveJpegFile(Picture(Width, Height), path, 90);
        return path;
    }

    std::vector<TRow> Rows() {
        const bool open = images.Active();
        if (!open)
            images.Open();
        std::vector<TRow> rows;
        for (images.First(); !images.Eof(); images.Next())
            rows.push_back({images.FieldByName("id")->AsInteger(), images.FieldByName("image")->AsString(),
                            images.FieldByName("tag")->AsString()});
        if (!open)
            images.Close();
        return rows;
    }

    void AddRow(int Id, const std::string& Image, const std::string& Tag) {
        const bool open = images.Active();
        if (!open)
            images.Open();
        images.Append();
        images.FieldByName("id")->SetAsInteger(Id);
        images.FieldByName("image")->SetAsString(Image);
        images.FieldByName("tag")->SetAsString(Tag);
        images.Post();
        if (!open)
            images.Close();
    }

    TImportedCover Import(const fs::path& From, const std::string& Tag = "front", TCoverOptions Options = {true, false},
                          const std::string& Title = "Night Owls", const std::string& Cat = "AB 123") {
        return ImportCoverImage(From, images, folder, 7, Title, Cat, Tag, Options, march5);
    }

    test::TTempFolder dir;
    test::TEngineRun engine;
    std::unique_ptr<TDatabaseFile> file;
    TEasyTable images;
    const fs::path folder = dir.Path / "pictures" / "Shelf";
    const fs::path outside = dir.Path / "elsewhere";
    const TDateTime march5 = At(2011, 3, 5, 14, 7, 9);
};

// Only a picture larger than 400 pixels on both sides is shrunk, to exactly 400 by 400, and
// only when the setting asks for it.
TEST_F(CoversTest, ImportShrinksOnlyPicturesLargerThan400OnBothSides) {
    const struct {
        int Width, Height;
        bool Resize;
        int StoredWidth, StoredHeight;
    } cases[] = {
        {400, 400, true, 400, 400},   {401, 401, true, 400, 400},   {1200, 300, true, 1200, 300},
        {300, 1200, true, 300, 1200}, {401, 400, true, 401, 400},   {900, 600, true, 400, 400},
        {401, 401, false, 401, 401},  {20, 10, true, 20, 10},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + (c.Resize ? " resize" : " keep"));
        const fs::path from = Source("in" + std::to_string(++n) + ".jpg", c.Width, c.Height);
        const TImportedCover cover = Import(from, "front", {c.Resize, false});
        const TBitmap stored = LoadJpegFile(folder / cover.Name);
        EXPECT_EQ(stored.Width, c.StoredWidth);
        EXPECT_EQ(stored.Height, c.StoredHeight);
        EXPECT_TRUE(fs::exists(from)) << "the source stays without the move setting";
    }
}

// The stored picture is encoded at quality 100: decoding it gives back the picture shown
// (within the few steps of a JPEG at that quality), not a coarse copy.
TEST_F(CoversTest, ImportStoresThePictureAtQuality100) {
    const fs::path from = outside / "flat.jpg";
    TBitmap picture = Picture(64, 64);
    SaveJpegFile(picture, from, 100);
    const TBitmap source = LoadJpegFile(from);
    const TImportedCover cover = Import(from);
    const TBitmap stored = LoadJpegFile(folder / cover.Name);
    ASSERT_EQ(stored.Bytes.size(), source.Bytes.size());
    int worst = 0;
    for (size_t i = 0; i < source.Bytes.size(); ++i)
        worst = std::max(worst, std::abs(int(stored.Bytes[i]) - int(source.Bytes[i])));
    EXPECT_LE(worst, 6);
    // Quality 75 of the same picture drifts further: the check tells the two apart.
    const TBitmap coarse = DecodeJpeg(EncodeJpeg(source, 75));
    int coarseWorst = 0;
    for (size_t i = 0; i < source.Bytes.size(); ++i)
        coarseWorst = std::max(coarseWorst, std::abs(int(coarse.Bytes[i]) - int(source.Bytes[i])));
    EXPECT_GT(coarseWorst, worst);
}

// The name: three characters of title and catalogue number without blanks, upper-cased, the
// date and time "ddmmyyhhmmss", without "/", "\", ":", ",", "." and "'", and the side's ending.
TEST_F(CoversTest, ImportNamesThePictureByTitleCatalogueNumberAndTime) {
    const struct {
        const char* Title;
        const char* Cat;
        const char* Tag;
        const char* Name;
    } cases[] = {
        {"Night Owls", "AB 123", "front", "NIGAB050311140709_F.jpg"},
        {"", "", "back", "050311140709_B.jpg"},
        {"Go", "x", "front", "GOX050311140709_F.jpg"},
        {"a.b/c", "'s,:", "back", "ABS050311140709_B.jpg"},
        {"../..", "..\\", "front", "050311140709_F.jpg"},
    };
    for (const auto& c : cases) {
        const TImportedCover cover = Import(Source("x.jpg", 40, 40), c.Tag, {}, c.Title, c.Cat);
        EXPECT_EQ(cover.Name, c.Name) << c.Title << " / " << c.Cat;
        EXPECT_TRUE(fs::is_regular_file(folder / c.Name)) << c.Name;
        EXPECT_EQ(Rows().back(), (TRow{7, c.Name, c.Tag}));
    }
}

// Two imports in the same second with the same side: the second gets a name of its own, the
// first picture stays as it was, and each row names its own file.
TEST_F(CoversTest, ASecondImportInTheSameSecondGetsANameOfItsOwn) {
    const TImportedCover first = Import(Source("one.jpg", 50, 50));
    const std::string firstBytes = ReadWholeFile((folder / first.Name).string());
    const TImportedCover second = Import(Source("two.jpg", 60, 30));
    const TImportedCover third = Import(Source("three.jpg", 30, 60));
    EXPECT_EQ(first.Name, "NIGAB050311140709_F.jpg");
    EXPECT_EQ(second.Name, "NIGAB050311140709-2_F.jpg");
    EXPECT_EQ(third.Name, "NIGAB050311140709-3_F.jpg");
    EXPECT_EQ(ReadWholeFile((folder / first.Name).string()), firstBytes);
    EXPECT_EQ(LoadJpegFile(folder / second.Name).Width, 60);
    EXPECT_EQ(Rows(), (std::vector<TRow>{{7, first.Name, "front"}, {7, second.Name, "front"},
                                         {7, third.Name, "front"}}));
    // A row whose file is gone still holds its name.
    fs::remove(folder / second.Name);
    EXPECT_EQ(Import(Source("four.jpg", 30, 30)).Name, "NIGAB050311140709-4_F.jpg");
}

// A file that is not a JPEG picture is refused: no picture is written and no row added.
TEST_F(CoversTest, ImportRefusesWhatIsNotAJpegPicture) {
    const std::string valid = EncodeJpeg(Picture(30, 30), 90);
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"empty.jpg", ""},
        {"text.jpg", "just some text, not a picture"},
        {"png.jpg", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x')},
        {"header-only.jpg", valid.substr(0, 20)},
        {"garbled.jpg", valid.substr(0, 2) + std::string(valid.size(), '\x42')},
    };
    for (const auto& c : cases) {
        const fs::path from = outside / c.Name;
        WriteWholeFile(from.string(), c.Bytes);
        EXPECT_THROW(Import(from, "front", {true, true}), Exception) << c.Name;
        EXPECT_TRUE(fs::exists(from)) << c.Name << " must not be moved";
    }
    EXPECT_THROW(Import(outside / "missing.jpg"), Exception);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
}

// With the move setting the source's last extension becomes ".del" (a "." in a folder name or
// earlier in the file name stays), an existing ".del" file is never replaced, and the moves are
// undone for an abandoned edit.
TEST_F(CoversTest, MovedSourcesChangeOnlyTheLastExtensionAndCanBeRenamedBack) {
    fs::create_directories(outside / "my.pics");
    const fs::path a = Source("my.pics/a.b.jpg", 30, 30);
    const fs::path plain = Source("my.pics/cover", 30, 30);
    const fs::path taken = Source("my.pics/c.jpg", 30, 30);
    WriteWholeFile((outside / "my.pics" / "c.del").string(), "keep me");

    std::vector<TImportedCover> covers;
    for (const fs::path& from : {a, plain, taken})
        covers.push_back(Import(from, "back", {false, true}));
    EXPECT_EQ(covers[0].Moved, outside / "my.pics" / "a.b.del");
    EXPECT_EQ(covers[1].Moved, outside / "my.pics" / "cover.del");
    EXPECT_EQ(covers[2].Moved, outside / "my.pics" / "c-2.del");
    EXPECT_EQ(ReadWholeFile((outside / "my.pics" / "c.del").string()), "keep me");
    for (const TImportedCover& cover : covers) {
        EXPECT_FALSE(fs::exists(cover.Source)) << cover.Source;
        EXPECT_TRUE(fs::exists(cover.Moved)) << cover.Moved;
    }

    // Undo: each goes back, except one whose first name was taken again meanwhile.
    WriteWholeFile(plain.string(), "a new file under the old name");
    const std::vector<TImportedCover> failed = RestoreMovedSources(covers);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].Source, plain);
    EXPECT_EQ(ReadWholeFile(plain.string()), "a new file under the old name");
    EXPECT_TRUE(fs::exists(covers[1].Moved));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(taken));
    EXPECT_FALSE(fs::exists(covers[0].Moved));
    EXPECT_EQ(ReadWholeFile((outside / "my.pics" / "c.del").string()), "keep me");
}

// Which rows give the front and back: the first "front" row and the last "back" row; a record
// with only a back cover has no front (so a front can still be added); hostile names are
// passed over; other records' rows do not count.
TEST_F(CoversTest, FrontAndBackComeFromRowsOfTheirOwnSide) {
    const struct {
        const char* Case;
        std::vector<std::pair<std::string, std::string>> Rows; // image, tag of record 7
        const char* Front;
        const char* Back;
    } cases[] = {
        {"none", {}, "", ""},
        {"both", {{"f.jpg", "front"}, {"b.jpg", "back"}}, "f.jpg", "b.jpg"},
        {"back only", {{"b.jpg", "back"}}, "", "b.jpg"},
        {"back first", {{"b.jpg", "back"}, {"f.jpg", "front"}}, "f.jpg", "b.jpg"},
        {"first front, last back", {{"f1.jpg", "front"}, {"b1.jpg", "back"}, {"f2.jpg", "front"}, {"b2.jpg", "back"}},
         "f1.jpg", "b2.jpg"},
        {"other tag", {{"x.jpg", "side"}}, "", ""},
        {"hostile names", {{"../f.jpg", "front"}, {"", "front"}, {"ok.jpg", "front"}, {"..", "back"}}, "ok.jpg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        images.Open();
        while (!images.IsEmpty())
            images.Delete();
        images.Close();
        AddRow(6, "six.jpg", "front");
        for (const auto& [image, tag] : c.Rows)
            AddRow(7, image, tag);
        AddRow(8, "eight.jpg", "back");
        const TCoverPaths paths = FindCoverImages(images, folder, 7);
        EXPECT_EQ(paths.Front, *c.Front ? folder / c.Front : fs::path());
        EXPECT_EQ(paths.Back, *c.Back ? folder / c.Back : fs::path());
        EXPECT_FALSE(images.Active()) << "a closed table is closed again";
    }
    // An open table stays open, unfiltered.
    images.Open();
    FindCoverImages(images, folder, 7);
    EXPECT_TRUE(images.Active());
    EXPECT_FALSE(images.Filtered());
}

// Deleting a cover touches only a plain file of the cover folder: never a file outside it,
// never the folder itself or a directory in it; a link goes, what it points to stays.
TEST_F(CoversTest, DeletingACoverNeverLeavesTheCoverFolder) {
    fs::create_directories(folder / "sub");
    WriteWholeFile((folder / "mine.jpg").string(), "mine");
    WriteWholeFile((outside / "victim.jpg").string(), "victim");
    WriteWholeFile((dir.Path / "pictures" / "up.jpg").string(), "up");
    fs::create_symlink(outside / "victim.jpg", folder / "link.jpg");
    fs::create_directory_symlink(outside, folder / "dirlink");

    const struct {
        std::string Name;
        bool Deleted;
    } cases[] = {
        {"../up.jpg", false},  {"../../elsewhere/victim.jpg", false}, {"", false},         {".", false},
        {"..", false},         {"sub", false},                        {"missing.jpg", false}, {"sub/x", false},
        {"..\\up.jpg", false}, {std::string("mine.jpg\0x", 10), false},
        {"link.jpg", true},    {"dirlink", true},                     {"mine.jpg", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeleteCoverFile(folder, c.Name), c.Deleted) << c.Name;
    EXPECT_EQ(ReadWholeFile((outside / "victim.jpg").string()), "victim");
    EXPECT_EQ(ReadWholeFile((dir.Path / "pictures" / "up.jpg").string()), "up");
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_TRUE(fs::is_directory(outside));
    EXPECT_FALSE(fs::exists(folder / "mine.jpg"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.jpg")));
    EXPECT_THROW(CoverPath(folder, "../x.jpg"), Exception);
}

// Removing a record's covers deletes its rows and its files, nothing of other records, and
// nothing outside the folder that a hostile row names.
TEST_F(CoversTest, RemovingARecordsCoversKeepsOtherRecordsAndForeignFiles) {
    fs::create_directories(folder);
    for (const char* name : {"f.jpg", "b.jpg", "other.jpg"})
        WriteWholeFile((folder / name).string(), name);
    WriteWholeFile((outside / "victim.jpg").string(), "victim");
    AddRow(7, "f.jpg", "front");
    AddRow(5, "other.jpg", "front");
    AddRow(7, "../../elsewhere/victim.jpg", "back");
    AddRow(7, "b.jpg", "back");
    EXPECT_EQ(RemoveRecordCovers(images, folder, 7), 3);
    EXPECT_EQ(Rows(), (std::vector<TRow>{{5, "other.jpg", "front"}}));
    EXPECT_FALSE(fs::exists(folder / "f.jpg"));
    EXPECT_FALSE(fs::exists(folder / "b.jpg"));
    EXPECT_TRUE(fs::exists(folder / "other.jpg"));
    EXPECT_EQ(ReadWholeFile((outside / "victim.jpg").string()), "victim");
}

} // namespace
} // namespace zam::app
