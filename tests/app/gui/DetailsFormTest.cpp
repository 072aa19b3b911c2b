// The dialog "Details" and the record commands of the main window, on the sample collection:
// every bound control written and read back through the table, what showing the dialog sets
// (list selections, grade icons, flags), its keys, the look-up values added on leaving an
// edit, the online captions in bold; a new record with tracks and a large cover kept by Save
// and removed without a trace by Abort, and a record deleted with all it owns, also when its
// picture files are already gone.
#include "tests/app/gui/MainFormTestFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/support/OnlineServers.h"

#include "app/core/Covers.h"
#include "app/gui/CoverImages.h"
#include "app/gui/DataLink.h"
#include "app/gui/DetailsForm.h"
#include "app/gui/ListModel.h"
#include "app/gui/RillnetForm.h"
#include "app/gui/LookUpEdit.h"
#include "app/gui/TracksGrid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zam::test {
namespace {

namespace fs = std::filesystem;
using app::TDetailsF;
using app::TMessageKind;

app::TBitmap Picture(int Width, int Height) {
    app::TBitmap b(Width, Height, 3);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            uint8_t* p = b.Pixel(x, y);
            p[0] = uint8_t(x * 255 / std::max(1, Width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, Height - 1));
            p[2] = uint8_t((x * 3 + y) % 256);
        }
    return b;
}

class DetailsFormTest : public MainWindowTest {
protected:
    DetailsFormTest() {
        Start();
        EXPECT_TRUE(form->CollectionShown());
        for (int row : RecordRows())
            ids.push_back(std::stoi(form->RowId(row)));
    }
    ~DetailsFormTest() override {
        if (dm && dm->RecordsTable().Active() &&
            (dm->RecordsTable().State() == dsEdit || dm->RecordsTable().State() == dsInsert))
            dm->RecordsTable().Cancel();
    }

    // Runs a record command; Act gets the dialog when it shows (Act saves or aborts it).
    void WithDialog(const std::function<void()>& Command, const std::function<void(TDetailsF&)>& Act) {
        bool shown = false;
        WhenModalShown([&](QWidget& w) {
            shown = true;
            auto* details = dynamic_cast<TDetailsF*>(&w);
            ASSERT_NE(details, nullptr) << w.metaObject()->className();
            Act(*details);
            if (details->isVisible())
                details->Abort();
        });
        Command();
        EXPECT_TRUE(shown);
    }
    void Edit(int Id, const std::function<void(TDetailsF&)>& Act) {
        WithDialog([&] { form->EditRecordWithId(Id); }, Act);
    }

    // A field of a record as the collection holds it; none when the record is not there.
    std::optional<std::string> Field(int Id, const std::string& Name) {
        TEasyTable& records = dm->RecordsTable();
        const bool open = records.Active();
        if (!open)
            records.Open();
        std::optional<std::string> value;
        if (records.Locate("id", TVariant(Id), {}))
            value = records.FieldByName(Name)->AsString();
        if (!open)
            records.Close();
        return value;
    }
    void SetFields(int Id, const std::map<std::string, std::string>& Values) {
        TEasyTable& records = dm->RecordsTable();
        records.Open();
        ASSERT_TRUE(records.Locate("id", TVariant(Id), {}));
        records.Edit();
        for (const auto& [name, value] : Values)
            if (value.empty())
                records.FieldByName(name)->Clear();
            else
                records.FieldByName(name)->SetAsString(value);
        records.Post();
        records.Close();
    }
    // The rows of a table that belong to record Id, each row's values joined by "|".
    std::vector<std::string> RowsOf(TEasyTable& Table, int Id, const std::vector<std::string>& Fields) {
        Table.Open();
        std::vector<std::string> rows;
        for (Table.First(); !Table.Eof(); Table.Next()) {
            if (Table.FieldByName("id")->AsInteger() != Id)
                continue;
            std::string row;
            for (const std::string& f : Fields)
                row += (row.empty() ? "" : "|") + Table.FieldByName(f)->AsString();
            rows.push_back(row);
        }
        Table.Close();
        return rows;
    }
    std::vector<std::string> Images(int Id) { return RowsOf(dm->ImagesTable(), Id, {"image"}); }
    std::vector<std::string> Tracks(int Id) { return RowsOf(dm->TracksTable(), Id, {"side", "track", "title"}); }
    fs::path CoverFolder() {
        return app::CoverFolder(dm->ConfigTable().FieldByName("path_images")->AsString(), dm->CollectionName());
    }
    // Adds a track through the dialog's track entry row.
    void AddTrack(TDetailsF& Details, int Side, int Track, const std::string& Title) {
        app::TTracksGrid& tracks = *Details.TracksPanel;
        tracks.SideEdit->setText(QString::number(Side));
        tracks.TrackEdit->setText(QString::number(Track));
        tracks.TitleEdit->setText(QString::fromStdString(Title));
        tracks.AddBtn->click();
    }
    // A 1200 by 900 picture imported as the record's front cover through the cover panel.
    void AddLargeCover(TDetailsF& Details) {
        const fs::path source = home.Path / "scan.jpg";
        app::SaveJpegFile(Picture(1200, 900), source, 92);
        dialogs.AnswerOpenFile(source);
        ASSERT_TRUE(Details.Covers().AddCover("front"));
    }
    // A record with two tracks (and a large front cover), made through the dialog of "Add ...".
    int AddRecordWithTracksAndCover(bool Save, const std::string& Title, bool Cover = true) {
        int id = 0;
        WithDialog([&] { form->AddRecord(false); },
                   [&](TDetailsF& d) {
                       d.TitleEdit->setText(QString::fromStdString(Title));
                       d.CatEdit->setText("NEW 1");
                       if (Cover)
                           AddLargeCover(d);
                       AddTrack(d, 1, 1, "Opening");
                       AddTrack(d, 1, 2, "Don't Stop");
                       id = d.RecordId();
                       EXPECT_EQ(d.TracksPanel->Model().rowCount(), 2);
                       (Save ? d.SaveBtn : d.AbortBtn)->click();
                   });
        return id;
    }

    std::vector<int> ids;
};

// Every bound control: what is put into it reaches its field, and comes back into the controls
// when the record is shown again; accented text, a date, money and the flags included.
TEST_F(DetailsFormTest, EveryBoundFieldIsWrittenAndReadBack) {
    ASSERT_FALSE(ids.empty());
    const int id = ids[0];
    struct TText {
        const char* Widget;
        const char* Field;
        std::string Value;
    };
    const std::vector<TText> texts = {
        {"TitleEdit", "title", "Hymne à l'amour – Édith"},
        {"CatEdit", "cat", "ÉMI 7 €"},
        {"YearEdit", "released", "1962"},
        {"SubtitleEdit", "subtitle", "Ça ira, «live» à l'Olympia"},
        {"LabelEdit", "label", "Pathé-Marconi"},
        {"CountryEdit", "country", "FRA"},
        {"ArtistEdit", "artist", "Édith Piaf & Théo Sarapo"},
        {"GenreEdit", "genre", "Chanson française"},
        {"RNKey", "RNKey", "4711"},
        {"PlaceEdit", "buyplace", "Flohmarkt Zürich"},
    };
    struct TCombo {
        const char* Widget;
        const char* Field;
        std::string Value;
    };
    const std::vector<TCombo> combos = {{"SpeedEdit", "speed", "45"},
                                        {"SizeEdit", "size", "10\""},
                                        {"RecordsEdit", "records", "3"},
                                        {"AudioEdit", "audio", "STEREO"},
                                        {"CoverGrade", "gradecover", "VERY GOOD PLUS"},
                                        {"VinylGrade", "gradevinyl", "NEAR MINT"}};
    const std::vector<std::string> checked = {"RI", "PIC", "SS", "CO", "TPO", "LCD", "WOL"};
    const std::map<std::string, int> scales = {{"RWGroup", 4}, {"SSPGroup", 2}, {"CornersGroup", 3},
                                               {"AgingGroup", 1}, {"VVGGroup", 5}, {"VAGGroup", 0}};
    const std::map<std::string, const char*> scaleFields = {{"RWGroup", "RW"},         {"SSPGroup", "SSP"},
                                                            {"CornersGroup", "CORNERS"}, {"AgingGroup", "AGING"},
                                                            {"VVGGroup", "VVG"},       {"VAGGroup", "VAG"}};
    const std::string note = "Erstpressung, Hülle leicht berieben.\nMit Beiblatt.";

    Edit(id, [&](TDetailsF& d) {
        for (const TText& t : texts) {
            auto* edit = d.findChild<QLineEdit*>(t.Widget);
            ASSERT_NE(edit, nullptr) << t.Widget;
            edit->setText(QString::fromStdString(t.Value));
        }
        for (const TCombo& c : combos) {
            auto* combo = d.findChild<QComboBox*>(c.Widget);
            ASSERT_NE(combo, nullptr) << c.Widget;
            combo->setCurrentIndex(combo->findText(QString::fromStdString(c.Value)));
        }
        for (const std::string& flag : app::RecordFlagFields())
            d.FlagBox(flag)->setChecked(std::find(checked.begin(), checked.end(), flag) != checked.end());
        for (const auto& [name, value] : scales)
            d.findChild<app::TRadioGroup*>(QString::fromStdString(name))->Button(value)->click();
        d.PriceEdit->setValue(12.34);
        d.PriceFromEdit->setValue(20);
        d.PriceToEdit->setValue(1234.5);
        d.BuyDateEdit->setDate(QDate(1987, 2, 28));
        d.RNUpdatedEdit->setDate(QDate(2024, 12, 31));
        d.Note->setPlainText(QString::fromStdString(note));
        d.SaveBtn->click();
    });

    for (const TText& t : texts)
        EXPECT_EQ(Field(id, t.Field), t.Value) << t.Field;
    for (const TCombo& c : combos)
        EXPECT_EQ(Field(id, c.Field), c.Value) << c.Field;
    for (const std::string& flag : app::RecordFlagFields())
        EXPECT_EQ(Field(id, flag), std::find(checked.begin(), checked.end(), flag) != checked.end() ? "1" : "0")
            << flag;
    for (const auto& [name, value] : scales)
        EXPECT_EQ(Field(id, scaleFields.at(name)), std::to_string(value)) << name;
    EXPECT_EQ(Field(id, "price"), "12.34");
    EXPECT_EQ(Field(id, "pricecurrentfrom"), "20");
    EXPECT_EQ(Field(id, "pricecurrentto"), "1234.5");
    EXPECT_EQ(Field(id, "NOTE"), note);

    Edit(id, [&](TDetailsF& d) {
        for (const TText& t : texts)
            EXPECT_EQ(d.findChild<QLineEdit*>(t.Widget)->text().toStdString(), t.Value) << t.Widget;
        for (const TCombo& c : combos)
            EXPECT_EQ(d.findChild<QComboBox*>(c.Widget)->currentText().toStdString(), c.Value) << c.Widget;
        for (const std::string& flag : app::RecordFlagFields())
            EXPECT_EQ(d.FlagBox(flag)->isChecked(), std::find(checked.begin(), checked.end(), flag) != checked.end())
                << flag;
        for (const auto& [name, value] : scales)
            EXPECT_EQ(d.findChild<app::TRadioGroup*>(QString::fromStdString(name))->Value(), value) << name;
        EXPECT_DOUBLE_EQ(d.PriceEdit->value(), 12.34);
        EXPECT_DOUBLE_EQ(d.PriceToEdit->value(), 1234.5);
        EXPECT_EQ(d.BuyDateEdit->date(), QDate(1987, 2, 28));
        EXPECT_EQ(d.RNUpdatedEdit->date(), QDate(2024, 12, 31));
        EXPECT_EQ(d.Note->toPlainText().toStdString(), note);
        EXPECT_EQ(d.KeyEdit->text().toStdString(), std::to_string(id));
        EXPECT_FALSE(d.KeyEdit->isEnabled());
        EXPECT_EQ(d.ZamCoverGrade->text(), "GOOD") << "AGING 1 is the worst scale, TPO caps it as well";
        EXPECT_EQ(d.ZamVinylGrade->text(), "NEAR MINT");
        EXPECT_EQ(d.VinylIcon(), 2);
        EXPECT_EQ(d.CoverIcon(), 4);
        EXPECT_TRUE(d.Criteria->toHtml().contains("Virtualy flawless"));
        d.AbortBtn->click();
    });
    EXPECT_EQ(Field(id, "title"), texts[0].Value) << "Abort keeps what was saved";
}

// Showing the dialog: list items selected by the record's texts (none for an unknown one, whose
// text stays), the grade icons, and every empty flag set to "0".
TEST_F(DetailsFormTest, ShowingARecordSelectsItsItemsIconsAndSetsEmptyFlags) {
    ASSERT_GE(ids.size(), 2u);
    std::map<std::string, std::string> values = {{"size", "7"},           {"audio", "MONO"},  {"speed", "78"},
                                                 {"records", "2"},         {"gradevinyl", "EXCELLENT"},
                                                 {"gradecover", "Not Graded"}};
    for (const std::string& flag : app::RecordFlagFields())
        values[flag] = flag == "BOX" ? "1" : flag == "CV" ? "x" : "";
    SetFields(ids[1], values);
    SetFields(ids[0], {{"audio", ""}, {"gradevinyl", "GOOD"}, {"gradecover", "WORN / FAIR"}});

    Edit(ids[0], [&](TDetailsF& d) {
        EXPECT_EQ(d.AudioEdit->currentIndex(), 0);
        EXPECT_EQ(d.VinylIcon(), 8);
        EXPECT_EQ(d.CoverIcon(), 9);
        d.Pages->setCurrentIndex(1);
        d.AbortBtn->click();
    });
    Edit(ids[1], [&](TDetailsF& d) {
        EXPECT_EQ(d.Pages->currentIndex(), 0) << "every showing starts on the first page";
        EXPECT_EQ(d.SizeEdit->currentIndex(), -1);
        EXPECT_EQ(d.SizeEdit->currentText(), "7");
        EXPECT_EQ(d.AudioEdit->currentIndex(), 1);
        EXPECT_EQ(d.SpeedEdit->currentIndex(), 2);
        EXPECT_EQ(d.RecordsEdit->currentIndex(), 1);
        EXPECT_EQ(d.VinylIcon(), 3);
        EXPECT_EQ(d.CoverIcon(), 0) << "the icon of the record shown before is not kept";
        EXPECT_TRUE(d.Criteria->toHtml().contains("Plays MINT"));
        for (const std::string& flag : app::RecordFlagFields())
            EXPECT_EQ(d.FlagBox(flag)->isChecked(), flag == "BOX") << flag;
        EXPECT_FALSE(d.AutoAdd());
        SaveScreenshot(d, "details_overview");
        d.Pages->setCurrentIndex(1);
        SaveScreenshot(d, "details_grading");
        d.SaveBtn->click();
    });
    for (const std::string& flag : app::RecordFlagFields())
        EXPECT_EQ(Field(ids[1], flag), flag == "BOX" ? "1" : "0") << flag;
    EXPECT_EQ(Field(ids[1], "size"), "7") << "a text no item has is kept";
}

// Enter saves from any control, the note included; Esc aborts; another key does not close.
TEST_F(DetailsFormTest, EnterSavesFromAnyControlAndEscAborts) {
    ASSERT_FALSE(ids.empty());
    const int id = ids[0];
    struct TCase {
        const char* Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        bool Saved;
    };
    const TCase cases[] = {{"Enter in the note", Qt::Key_Return, Qt::NoModifier, true},
                           {"keypad Enter in the note", Qt::Key_Enter, Qt::KeypadModifier, true},
                           {"Shift+Enter in the note", Qt::Key_Return, Qt::ShiftModifier, true},
                           {"Esc", Qt::Key_Escape, Qt::NoModifier, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string before = Field(id, "NOTE").value_or("?");
        const std::string typed = std::string("by key ") + c.Name;
        Edit(id, [&](TDetailsF& d) {
            d.Note->setFocus();
            d.Note->selectAll();
            QTest::keyClicks(d.Note, QString::fromStdString(typed));
            QTest::keyClick(d.Note, Qt::Key_F1, Qt::ShiftModifier);
            EXPECT_TRUE(d.isVisible());
            QTest::keyClick(d.Note, c.Key, c.Modifiers);
            EXPECT_FALSE(d.isVisible());
            EXPECT_EQ(d.result(), c.Saved ? TDetailsF::kSaved : TDetailsF::kAborted);
            EXPECT_FALSE(d.Note->toPlainText().contains('\n')) << "Enter is not typed into the note";
        });
        EXPECT_EQ(Field(id, "NOTE"), c.Saved ? typed : before);
    }
}

// Leaving a look-up edit adds its new text to the main window's list once; a known or empty
// text adds nothing.
TEST_F(DetailsFormTest, LeavingALookUpEditAddsItsNewValue) {
    ASSERT_FALSE(ids.empty());
    struct TCase {
        const char* Widget;
        app::TLookUpList app::TMainF::*List;
    };
    const TCase cases[] = {{"CountryEdit", &app::TMainF::CountryList},
                           {"LabelEdit", &app::TMainF::LabelList},
                           {"ArtistEdit", &app::TMainF::ArtistList},
                           {"GenreEdit", &app::TMainF::GenreList}};
    Edit(ids[0], [&](TDetailsF& d) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Widget);
            auto& list = (*form).*(c.List);
            auto* edit = d.findChild<QLineEdit*>(c.Widget);
            const auto leave = [&](const QString& Text) {
                edit->setText(Text);
                QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
                QApplication::sendEvent(edit, &out);
            };
            const size_t before = list.size();
            leave("Ñew välue");
            EXPECT_EQ(list.size(), before + 1);
            EXPECT_TRUE(list.count("Ñew välue"));
            leave("Ñew välue");
            leave("");
            EXPECT_EQ(list.size(), before + 1);
        }
        d.AbortBtn->click();
    });
}

// "Show Fields Connected to Rillnet" makes the captions of the fields the look-up fills bold,
// and regular again; other captions stay regular.
TEST_F(DetailsFormTest, TheOnlineFieldsSwitchToBoldAndBack) {
    ASSERT_FALSE(ids.empty());
    Edit(ids[0], [&](TDetailsF& d) {
        const auto boldOf = [&](const char* Box) { return d.FlagBox(Box)->font().bold(); };
        const auto titleCaption = [&] {
            for (QLabel* l : d.findChildren<QLabel*>())
                if (l->buddy() == d.TitleEdit)
                    return l;
            return static_cast<QLabel*>(nullptr);
        };
        ASSERT_NE(titleCaption(), nullptr);
        for (bool on : {true, false}) {
            d.ShowRN->setChecked(on);
            EXPECT_EQ(titleCaption()->font().bold(), on);
            for (const char* box : {"RI", "BOOT", "PIC", "LIMITED", "NUM", "WP", "CV", "SPLIT", "FOC", "BOX", "BOOK",
                                    "INS"})
                EXPECT_EQ(boldOf(box), on) << box;
            for (const char* box : {"PROMO", "SS", "GR"})
                EXPECT_FALSE(boldOf(box)) << box;
        }
        d.AbortBtn->click();
    });
}

// A new record with two tracks and a 1200 x 900 front cover: Save keeps the record, its tracks,
// its cover row and file (shrunk to 400 x 400).
TEST_F(DetailsFormTest, SavingANewRecordKeepsItsTracksAndCover) {
    const int id = AddRecordWithTracksAndCover(true, "Zebra Crossing");
    ASSERT_GT(id, 0);
    EXPECT_EQ(Field(id, "title"), "Zebra Crossing");
    EXPECT_EQ(Tracks(id), (std::vector<std::string>{"1|1|Opening", "1|2|Don't Stop"}));
    const std::vector<std::string> images = Images(id);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(app::LoadJpegFile(CoverFolder() / images[0]).Width, 400);
    EXPECT_GE(form->RowOfId(id), 0) << "the list shows the new record";
}

// Abort of a new record leaves no record, no tracks, no cover row and no picture file, and the
// next new record starts clean, whatever id it gets.
TEST_F(DetailsFormTest, AbortingANewRecordLeavesNothingBehind) {
    const auto coverFiles = [&] {
        std::vector<fs::path> files;
        if (fs::exists(CoverFolder()))
            for (const auto& e : fs::directory_iterator(CoverFolder()))
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    };
    const std::vector<fs::path> filesBefore = coverFiles();
    for (bool cover : {true, false}) {
        SCOPED_TRACE(cover ? "tracks and a cover" : "tracks only");
        const int id = AddRecordWithTracksAndCover(false, "Abandoned", cover);
        ASSERT_GT(id, 0);
        EXPECT_EQ(Field(id, "title"), std::nullopt);
        EXPECT_TRUE(Tracks(id).empty());
        EXPECT_TRUE(Images(id).empty());
        EXPECT_EQ(coverFiles(), filesBefore);
        EXPECT_TRUE(fs::exists(home.Path / "scan.jpg") || !cover) << "the source stays where it was";
        EXPECT_EQ(dm->RecordsTable().Active(), false);
    }

    int next = 0;
    WithDialog([&] { form->AddRecord(false); },
               [&](TDetailsF& d) {
                   d.TitleEdit->setText("Next One");
                   d.SaveBtn->click();
               });
    TEasyTable& records = dm->RecordsTable();
    records.Open();
    ASSERT_TRUE(records.Locate("title", TVariant(std::string("Next One")), {}));
    next = records.FieldByName("id")->AsInteger();
    records.Close();
    EXPECT_TRUE(Tracks(next).empty());
    EXPECT_TRUE(Images(next).empty());
}

// Delete asks first; Yes removes the record, its tracks, cover rows and files, also when the
// files are already gone, and says nothing else.
TEST_F(DetailsFormTest, DeleteRemovesTheRecordWithAllItOwns) {
    struct TCase {
        const char* Name;
        bool Yes;
        bool FilesGone;
    };
    for (const TCase& c : {TCase{"No keeps everything", false, false}, TCase{"Yes", true, false},
                           TCase{"Yes with the files gone", true, true}}) {
        SCOPED_TRACE(c.Name);
        const int id = AddRecordWithTracksAndCover(true, std::string("Doomed ") + c.Name);
        const std::vector<std::string> images = Images(id);
        ASSERT_EQ(images.size(), 1u);
        if (c.FilesGone)
            fs::remove(CoverFolder() / images[0]);
        form->GoToRow(form->RowOfId(id));
        dialogs.AnswerYesNo(c.Yes, "This will delete all entries and images related to this record.\r\n\r\n"
                                   "Are you sure you want to proceed ?");
        form->RemoveBtn->click();
        EXPECT_TRUE(dialogs.AllAnswered());
        EXPECT_EQ(Field(id, "title").has_value(), !c.Yes);
        EXPECT_EQ(Tracks(id).size(), c.Yes ? 0u : 2u);
        EXPECT_EQ(Images(id).size(), c.Yes ? 0u : 1u);
        EXPECT_EQ(fs::exists(CoverFolder() / images[0]), !c.Yes && !c.FilesGone);
        EXPECT_EQ(form->RowOfId(id) >= 0, !c.Yes);
    }
}

// After Save the list shows the record by the layout's own columns with the new values, at the
// record's row; Abort changes nothing.
TEST_F(DetailsFormTest, TheListShowsTheEditedRecordByItsLayout) {
    ASSERT_FALSE(ids.empty());
    const int id = ids.back();
    Edit(id, [&](TDetailsF& d) {
        d.TitleEdit->setText("Aaaa First Of All");
        d.LabelEdit->setText("Odd Label");
        d.SaveBtn->click();
    });
    const int row = form->RowOfId(id);
    ASSERT_GE(row, 0);
    EXPECT_EQ(form->CurrentRow(), row);
    // The sample's layout groups by artist and title and shows label, catalogue number and year
    // in the record's own row.
    std::vector<std::string> own;
    for (int c = 0; c + 1 < Columns(); ++c)
        own.push_back(Cell(row, c));
    EXPECT_NE(std::find(own.begin(), own.end(), "Odd Label"), own.end());
    std::string cells;
    for (int r = 0; r <= row; ++r)
        for (int c = 0; c + 1 < Columns(); ++c)
            cells += Cell(r, c) + "|";
    EXPECT_NE(cells.find("Aaaa First Of All"), std::string::npos) << cells;
    EXPECT_EQ(cells.find("Odd Label "), std::string::npos) << "no label + catalogue number written into a cell";
}

// Add with the title taken from a top-level group row: the value without its bold tags.
TEST_F(DetailsFormTest, AddTakesTheTitleOfAGroupRowWithoutItsTags) {
    int groupRow = -1;
    for (int r = 0; r < form->RowCount() && groupRow < 0; ++r)
        if (form->RowId(r).empty() && Cell(r, 0).rfind("<B>", 0) == 0)
            groupRow = r;
    ASSERT_GE(groupRow, 0) << Shown();
    const std::string cell = Cell(groupRow, 0);
    const std::string value = cell.substr(3, cell.size() - 7);
    form->GoToRow(groupRow);
    WithDialog([&] { form->AddRecord(true); },
               [&](TDetailsF& d) {
                   EXPECT_EQ(d.TitleEdit->text().toStdString(), value);
                   d.AbortBtn->click();
               });
    const int recordRow = RecordRows().front();
    form->GoToRow(recordRow);
    const std::string title = Field(std::stoi(form->RowId(recordRow)), "title").value_or("");
    WithDialog([&] { form->AddRecord(true); },
               [&](TDetailsF& d) {
                   EXPECT_EQ(d.TitleEdit->text().toStdString(), title);
                   d.AbortBtn->click();
               });
}

} // namespace
} // namespace zam::test

namespace zam::test {
namespace {

// A saved edit that changes nothing the list shows keeps the list as it is, at the record; a
// cover added to a record that had none, or a new grade, shows in the cover strip at once.
TEST_F(DetailsFormTest, TheCoverStripFollowsANewCoverAndGrade) {
    ASSERT_GE(ids.size(), 2u);
    const int id = ids[1];
    {
        TEasyTable& images = dm->ImagesTable();
        images.Open();
        for (images.First(); !images.Eof();)
            if (images.FieldByName("id")->AsInteger() == id && images.FieldByName("tag")->AsString() == "front")
                images.Delete();
            else
                images.Next();
        images.Close();
    }
    form->ReloadRecordList();
    ASSERT_FALSE(form->HasCoverPicture(id));
    const std::string listBefore = Shown();

    Edit(id, [&](TDetailsF& d) {
        d.Note->setPlainText("A note the list does not show");
        d.PriceEdit->setValue(9.99);
        d.SaveBtn->click();
    });
    EXPECT_EQ(Shown(), listBefore);
    EXPECT_EQ(form->CurrentRow(), form->RowOfId(id));
    EXPECT_EQ(Field(id, "NOTE"), "A note the list does not show");

    Edit(id, [&](TDetailsF& d) {
        AddLargeCover(d);
        d.SaveBtn->click();
    });
    EXPECT_TRUE(form->HasCoverPicture(id));

    Edit(id, [&](TDetailsF& d) {
        d.CoverGrade->setCurrentIndex(d.CoverGrade->findText("MINT"));
        d.VinylGrade->setCurrentIndex(d.VinylGrade->findText("GOOD"));
        d.SaveBtn->click();
    });
    int item = 0;
    while (item < CoverCount() && CoverId(item) != id)
        ++item;
    ASSERT_LT(item, CoverCount());
    EXPECT_EQ(form->Covers->model()->index(item, 0).data(app::kCoverGradesRole).toList(), (QList<QVariant>{0, 7}));
    EXPECT_EQ(form->CurrentRow(), form->RowOfId(id));
}

} // namespace
} // namespace zam::test

namespace zam::test {
namespace {

// The track entry proposes the side and number after the record's last track (1 and 1 for a
// record without tracks); Ctrl + keypad plus and minus choose the side (minus on side 1 only
// beeps); Ctrl + Del deletes the selected track and proposes again from the last one left.
TEST_F(DetailsFormTest, TrackKeysChooseTheSideAndDeleteTheSelectedTrack) {
    ASSERT_FALSE(ids.empty());
    const int id = ids[0];
    const std::vector<std::string> before = Tracks(id);
    ASSERT_GE(before.size(), 2u);
    Edit(id, [&](TDetailsF& d) {
        app::TTracksGrid& t = *d.TracksPanel;
        const auto entry = [&] { return (t.SideEdit->text() + "/" + t.TrackEdit->text()).toStdString(); };
        const auto& rows = t.Model().Rows();
        ASSERT_EQ(rows.size(), before.size());
        const auto& last = rows.back();
        EXPECT_EQ(entry(), std::to_string(last.Side) + "/" + std::to_string(last.Track + 1));

        const struct {
            Qt::Key Key;
            std::string Entry;
        } keys[] = {{Qt::Key_Plus, std::to_string(last.Side + 1) + "/1"},
                    {Qt::Key_Plus, std::to_string(last.Side + 2) + "/1"},
                    {Qt::Key_Minus, std::to_string(last.Side + 1) + "/1"}};
        for (const auto& k : keys) {
            QTest::keyClick(d.Note, k.Key, Qt::ControlModifier | Qt::KeypadModifier);
            EXPECT_EQ(entry(), k.Entry);
        }
        QTest::keyClick(d.Note, Qt::Key_Plus, Qt::KeypadModifier);
        QTest::keyClick(d.Note, Qt::Key_Plus, Qt::ControlModifier);
        EXPECT_EQ(entry(), keys[2].Entry) << "without Ctrl, or not on the keypad, the key is no side key";
        t.SideEdit->setText("1");
        t.TrackEdit->setText("7");
        QTest::keyClick(d.Note, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
        EXPECT_EQ(entry(), "1/7");
        EXPECT_TRUE(d.isVisible());

        t.Grid->setFocus();
        t.Grid->selectRow(0);
        QTest::keyClick(t.Grid, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(t.Model().Rows().size(), before.size() - 1);
        EXPECT_EQ(entry(), std::to_string(t.Model().Rows().back().Side) + "/" +
                               std::to_string(t.Model().Rows().back().Track + 1));
        d.AbortBtn->click();
    });
    EXPECT_EQ(Tracks(id).size(), before.size() - 1) << "a deleted track is gone at once";

    WithDialog([&] { form->AddRecord(false); },
               [&](TDetailsF& d) {
                   EXPECT_EQ(d.TracksPanel->SideEdit->text(), "1");
                   EXPECT_EQ(d.TracksPanel->TrackEdit->text(), "1");
                   d.AbortBtn->click();
               });
}

} // namespace
} // namespace zam::test

namespace zam::test {
namespace {

// The look-up button on a record the online database knows: the chosen candidate's values show
// in the dialog at once, and Save keeps them with the link; nothing is contributed (no
// auto-add). Needs the test run's MariaDB server.
TEST_F(DetailsFormTest, TheLookUpButtonFillsTheDialogFromTheChosenCandidate) {
    if (!TOnlineServer::Get())
        GTEST_SKIP() << TOnlineServer::Reason();
    TOnlineCopy copy;
    const TOnlineServer& server = copy.Server();
    form->Endpoints.RillnetHost = server.Host;
    form->Endpoints.RillnetPort = std::to_string(server.Port);
    form->Endpoints.RillnetUser = server.RillnetUser;
    form->Endpoints.RillnetPassword = server.RillnetPassword;
    form->Endpoints.RillnetDB = copy.RillnetDB();
    ASSERT_GE(ids.size(), 2u);
    const struct {
        const char* Name;
        int Id;
        std::function<void(TDetailsF&)> Start;
    } cases[] = {{"the button", ids[0], [](TDetailsF& d) { d.RNButton->click(); }},
                 {"Ctrl+F1", ids[1], [](TDetailsF& d) { QTest::keyClick(d.Note, Qt::Key_F1, Qt::ControlModifier); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t tracksBefore = Tracks(c.Id).size();
        Edit(c.Id, [&](TDetailsF& d) {
            d.CatEdit->setText("HV 2001");
            d.TitleEdit->setText("Harbour");
            bool chosen = false;
            WhenModalShown([&](QWidget& shown) {
                auto* rillnet = dynamic_cast<app::TRillnetF*>(&shown);
                ASSERT_NE(rillnet, nullptr) << shown.objectName().toStdString();
                chosen = true;
                rillnet->ChooseBtn->click();
            });
            c.Start(d);
            EXPECT_TRUE(chosen);
            EXPECT_EQ(d.TitleEdit->text(), "Harbour Lights");
            EXPECT_EQ(d.SubtitleEdit->text(), "Original Recording");
            EXPECT_EQ(d.RNKey->text(), "1");
            EXPECT_FALSE(d.AutoAdd());
            d.SaveBtn->click();
            EXPECT_FALSE(d.isVisible());
        });
        EXPECT_EQ(Field(c.Id, "title"), "Harbour Lights");
        EXPECT_EQ(Field(c.Id, "RNKey"), "1");
        EXPECT_EQ(Tracks(c.Id).size(), tracksBefore) << "a record with tracks keeps its own";
    }
}

} // namespace
} // namespace zam::test
