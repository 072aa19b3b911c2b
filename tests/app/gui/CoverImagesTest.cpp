// The details dialog's picture panel over a real collection: the covers a record shows, a click
// on an empty frame importing a picture (a new record posted first, the source moved to its
// ".del" name), errors shown, a record with only a back cover still getting a front, hostile
// rows shown as nothing, and the preview opened and closed by the mouse.
#include "app/gui/CoverImages.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/Clock.h"
#include "app/core/DataFiles.h"
#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "app/core/SampleCollection.h"
#include "engine/api/EasyTable.h"
#include "platform/db/DateTime.h"
#include "platform/db/Field.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;

TBitmap Picture(int Width, int Height, uint8_t Red) {
    TBitmap b(Width, Height, 3);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint8_t* p = b.Pixel(x, y);
            p[0] = Red;
            p[1] = uint8_t(x * 255 / std::max(1, Width - 1));
            p[2] = uint8_t(y * 255 / std::max(1, Height - 1));
        }
    return b;
}

class CoverImagesTest : public ::testing::Test {
protected:
    CoverImagesTest() {
        {
            // The settings database with its one row.
            TDatabaseFile settings(home.Path / "ZAM.DAT", true);
            CreateConfigTable(settings.Name());
            TEasyTable config;
            config.SetDatabaseName(settings.Name());
            config.SetTableName("config");
            config.Open();
            config.Append();
            FillDefaultSettings(config, home.Path);
            config.Post();
            config.Close();
        }
        GenerateCollection(edb, {}, 3, 2, 11);
        dm.OpenSettings(home.Path / "ZAM.DAT");
        SetOptions("1", "0");
        dm.OpenCollection(edb);
        dm.RecordsTable().Open();
        dm.RecordsTable().First();
        for (; !dm.RecordsTable().Eof(); dm.RecordsTable().Next())
            ids.push_back(dm.RecordsTable().FieldByName("id")->AsInteger());
        fs::create_directories(folder);
        fs::create_directories(outside);
        panel.SetCoverFolder(folder);
        panel.SetDeleteList(&deleteList);
        panel.resize(panel.sizeHint());
    }
    ~CoverImagesTest() override {
        panel.Preview->close();
        if (dm.RecordsTable().State() == dsEdit || dm.RecordsTable().State() == dsInsert)
            dm.RecordsTable().Cancel();
        dm.CloseCollection();
        dm.CloseSettings();
    }

    void SetOptions(const std::string& Resize, const std::string& Move) {
        TEasyTable& config = dm.ConfigTable();
        config.Edit();
        config.FieldByName("opt_resizecover")->SetAsString(Resize);
        config.FieldByName("opt_movecover")->SetAsString(Move);
        config.Post();
    }

    void GoTo(int Id) { ASSERT_TRUE(dm.RecordsTable().Locate("id", TVariant(Id), {})); }

    // A picture file of the cover folder with its "images" row.
    void AddCoverFile(int Id, const std::string& Name, const std::string& Tag, int Edge = 300) {
        SaveJpegFile(Picture(Edge, Edge, Tag == "front" ? 200 : 40), folder / Name, 90);
        AddRow(Id, Name, Tag);
    }
    void AddRow(int Id, const std::string& Name, const std::string& Tag) {
        TEasyTable& images = dm.ImagesTable();
        const bool open = images.Active();
        if (!open)
            images.Open();
        images.Append();
        images.FieldByName("id")->SetAsInteger(Id);
        images.FieldByName("image")->SetAsString(Name);
        images.FieldByName("tag")->SetAsString(Tag);
        images.Post();
        if (!open)
            images.Close();
    }
    int RowsOf(int Id) {
        TEasyTable& images = dm.ImagesTable();
        images.Open();
        int n = 0;
        for (images.First(); !images.Eof(); images.Next())
            n += images.FieldByName("id")->AsInteger() == Id;
        images.Close();
        return n;
    }
    static bool ShowsPlaceholder(QLabel* Label) { return Label->property("placeholder").toBool(); }

    void Click(QFrame* Frame) { QTest::mouseClick(Frame, Qt::LeftButton, {}, QPoint(10, 10)); }
    void Enter(QFrame* Frame) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(Frame, &enter);
    }
    void Leave(QFrame* Frame) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(Frame, &leave);
    }

    test::TTempFolder home;
    test::TEngineRun engine;
    const fs::path edb = home.Path / "Shelf.edb";
    const fs::path folder = home.Path / "pictures" / "Shelf";
    const fs::path outside = home.Path / "import";
    TDataModule dm;
    test::TTestDialogs dialogs;
    TFixedClock clock{ComposeDateTime(EncodeDate(2011, 3, 5), EncodeTime(14, 7, 9, 0))};
    std::vector<std::string> deleteList;
    std::vector<int> ids;
    TCoverImages panel{dm, dialogs, clock};
};

// Each record shows its own covers: both, only a back (the front frame stays empty), or a row
// that names a file outside the folder (shown as nothing) next to one whose file is gone.
TEST_F(CoverImagesTest, ShowsTheCoversOfTheCurrentRecord) {
    ASSERT_EQ(ids.size(), 3u);
    AddCoverFile(ids[0], "both_F.jpg", "front");
    AddCoverFile(ids[0], "both_B.jpg", "back");
    AddCoverFile(ids[1], "backonly_B.jpg", "back");
    SaveJpegFile(Picture(300, 300, 9), home.Path / "pictures" / "victim.jpg", 90);
    AddRow(ids[2], "../victim.jpg", "front");
    // A row whose file is gone keeps its side taken, and shows the placeholder.
    AddRow(ids[2], "gone_B.jpg", "back");

    const struct {
        int Record;
        const char* Front;
        const char* Back;
        bool BackShown;
    } cases[] = {{0, "both_F.jpg", "both_B.jpg", true}, {1, "", "backonly_B.jpg", true}, {2, "", "gone_B.jpg", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Record);
        GoTo(ids[size_t(c.Record)]);
        panel.ShowCoverImages();
        EXPECT_EQ(panel.FrontCoverPath(), *c.Front ? folder / c.Front : fs::path());
        EXPECT_EQ(panel.BackCoverPath(), *c.Back ? folder / c.Back : fs::path());
        EXPECT_EQ(ShowsPlaceholder(panel.FrontImage), !*c.Front);
        EXPECT_EQ(ShowsPlaceholder(panel.BackImage), !c.BackShown);
        EXPECT_FALSE(panel.FrontImage->pixmap().isNull());
        if (c.Record < 2)
            test::SaveScreenshot(panel, c.Record == 0 ? "CoverImages" : "CoverImagesBackOnly");
    }
    EXPECT_FALSE(dm.ImagesTable().Filtered());
}

// A click on the empty front frame of a record with only a back cover imports the chosen
// picture as its front (shrunk to 400 by 400 at quality 100, named by the rule) and shows it; a
// second click on that frame asks nothing.
TEST_F(CoverImagesTest, AClickOnAnEmptyFrameImportsAPicture) {
    GoTo(ids[1]);
    AddCoverFile(ids[1], "backonly_B.jpg", "back");
    const std::string title = dm.RecordsTable().FieldByName("title")->AsString();
    const std::string cat = dm.RecordsTable().FieldByName("cat")->AsString();
    panel.ShowCoverImages();
    const fs::path source = outside / "scan.jpg";
    SaveJpegFile(Picture(900, 800, 120), source, 95);

    dialogs.AnswerOpenFile(source, "Open picture");
    Click(panel.FrontFrame);
    EXPECT_TRUE(dialogs.AllAnswered());
    const std::string name = CoverFileName(title, cat, 5, 3, 2011, 14, 7, 9, true);
    EXPECT_EQ(panel.FrontCoverPath(), folder / name);
    EXPECT_FALSE(ShowsPlaceholder(panel.FrontImage));
    EXPECT_EQ(panel.BackCoverPath(), folder / "backonly_B.jpg");
    const TBitmap stored = LoadJpegFile(folder / name);
    EXPECT_EQ(stored.Width, 400);
    EXPECT_EQ(stored.Height, 400);
    EXPECT_EQ(RowsOf(ids[1]), 2);
    EXPECT_TRUE(fs::exists(source));
    EXPECT_TRUE(deleteList.empty());

    Click(panel.FrontFrame);
    Click(panel.BackFrame);
    EXPECT_EQ(RowsOf(ids[1]), 2);
    EXPECT_EQ(dialogs.Asked().size(), 1u);
}

// A new record is posted before its cover is added, so the row carries its id; the record is
// left in edit state for the dialog.
TEST_F(CoverImagesTest, ANewRecordIsPostedBeforeItsCoverIsAdded) {
    TEasyTable& records = dm.RecordsTable();
    records.Append();
    records.FieldByName("title")->SetAsString("Night Owls");
    records.FieldByName("cat")->SetAsString("AB 123");
    panel.ShowCoverImages();
    EXPECT_TRUE(panel.BackCoverPath().empty());
    const fs::path source = outside / "back.jpg";
    SaveJpegFile(Picture(200, 200, 50), source, 95);

    dialogs.AnswerOpenFile(source);
    Click(panel.BackFrame);
    EXPECT_EQ(records.State(), dsEdit);
    const int id = records.FieldByName("id")->AsInteger();
    EXPECT_GT(id, 0);
    EXPECT_EQ(panel.BackCoverPath(), folder / "NIGAB050311140709_B.jpg");
    EXPECT_EQ(RowsOf(id), 1);
}

// With the move setting the source is renamed to its ".del" name and listed for deletion.
TEST_F(CoverImagesTest, AMovedSourceIsListedForDeletion) {
    SetOptions("0", "1");
    GoTo(ids[0]);
    panel.ShowCoverImages();
    fs::create_directories(outside / "my.pics");
    const fs::path source = outside / "my.pics" / "front.scan.jpg";
    SaveJpegFile(Picture(500, 450, 70), source, 95);

    dialogs.AnswerOpenFile(source);
    Click(panel.FrontFrame);
    const fs::path moved = outside / "my.pics" / "front.scan.del";
    EXPECT_EQ(deleteList, std::vector<std::string>{moved.string()});
    ASSERT_EQ(panel.MovedSources().size(), 1u);
    EXPECT_EQ(panel.MovedSources()[0].Source, source);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(LoadJpegFile(panel.FrontCoverPath()).Width, 500) << "shrinking is off";
}

// Nothing is added when the question is cancelled or the file is gone; a file that is not a
// JPEG picture is refused with a message, and the frame stays empty.
TEST_F(CoverImagesTest, ACancelledOrRefusedImportAddsNothing) {
    GoTo(ids[2]);
    panel.ShowCoverImages();
    const fs::path text = outside / "notes.jpg";
    test::WriteWholeFile(text.string(), "not a picture");

    dialogs.AnswerOpenFile(std::nullopt);
    Click(panel.FrontFrame);
    dialogs.AnswerOpenFile(outside / "missing.jpg");
    Click(panel.FrontFrame);
    dialogs.AnswerOpenFile(text).ExpectMessage(TMessageKind::Error, "is not a JPEG picture");
    Click(panel.FrontFrame);
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(RowsOf(ids[2]), 0);
    EXPECT_TRUE(panel.FrontCoverPath().empty());
    EXPECT_TRUE(ShowsPlaceholder(panel.FrontImage));
    EXPECT_TRUE(fs::is_empty(folder));
}

// The mouse over a frame with a cover shows the preview, leaving the frame closes it; a frame
// without a cover shows none.
TEST_F(CoverImagesTest, ThePreviewFollowsTheMouse) {
    GoTo(ids[1]);
    AddCoverFile(ids[1], "large_B.jpg", "back", 600);
    panel.show();
    panel.ShowCoverImages();

    Enter(panel.FrontFrame);
    EXPECT_FALSE(panel.Preview->isVisible());
    Leave(panel.FrontFrame);

    Enter(panel.BackFrame);
    ASSERT_TRUE(panel.Preview->isVisible());
    EXPECT_EQ(panel.Preview->windowTitle(), "ShowCover");
    const QPixmap shown = panel.Preview->Image->pixmap();
    EXPECT_EQ(shown.width(), 420) << "a picture larger than the form is shrunk to it";
    EXPECT_EQ(shown.height(), 420);
    test::SaveScreenshot(*panel.Preview, "ShowCover");
    Leave(panel.BackFrame);
    EXPECT_FALSE(panel.Preview->isVisible());
}

} // namespace
} // namespace zam::app
