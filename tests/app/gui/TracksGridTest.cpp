// The tracks panel driven as a person would: the entry row adds a track (a new genre is then
// offered everywhere), bad numbers are told, a double click changes a track in "Edit Track"
// (Enter or leaving the genre edit accepts, Esc writes nothing), deletion, the proposed side
// and track number, and the grid following the record.
#include "tests/app/core/CollectionFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"

#include "app/gui/LookUpEdit.h"
#include "app/gui/TrackEditForm.h"
#include "app/gui/TracksGrid.h"

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam::test {
namespace {

using namespace app;

// Finds a child widget by its Qt object name and type, at any depth. A miss throws with the name,
// so a renamed widget ends the test with a readable reason instead of a null dereference.
template <class T>
T& Child(QWidget& Form, const char* Name) {
    T* child = Form.findChild<T*>(Name);
    if (!child)
        throw std::runtime_error(std::string("no widget ") + Name);
    return *child;
}

// Replaces the whole text through setText, which sends no key events. Enter, Esc and a change of
// focus therefore have to be sent separately by the tests that need them.
void Type(QWidget& Form, const char* Name, const std::string& Text) {
    Child<QLineEdit>(Form, Name).setText(QString::fromStdString(Text));
}

std::string Text(QWidget& Form, const char* Name) {
    return Child<QLineEdit>(Form, Name).text().toStdString();
}

// Each test starts with two records without tracks and the panel on the first. The panel shares
// the lists and the dialogs with the fixture, so a test sees in them what the panel added or
// asked.
class TracksPanel : public CollectionFixture {
protected:
    TracksPanel() {
        first = AddRecord("Rumours", "K56344");
        second = AddRecord("Tusk", "K66088");
        data.TracksDisplay().Open();
        // Adding the second record left the table on it, so the table goes back before the panel
        // is made.
        GoTo(first);
        grid = std::make_unique<TTracksGrid>(data, dialogs, artists, genres);
        grid->resize(760, 300);
        grid->show();
        // Told directly, so that a test can read the entry row at once, without running the event
        // loop first.
        grid->RecordShown();
    }
    ~TracksPanel() override {
        // The panel works on both tables, so it has to go before they are closed.
        grid.reset();
        data.TracksDisplay().Close();
        data.RecordsTable().Close();
    }

    // The id is not set here: it is read after Post, from the row on which the table still stands.
    // The table is opened by the first call only.
    int AddRecord(const std::string& Title, const std::string& Cat) {
        TEasyTable& records = data.RecordsTable();
        if (!records.Active())
            records.Open();
        records.Append();
        records.FieldByName("title")->SetAsString(Title);
        records.FieldByName("cat")->SetAsString(Cat);
        records.Post();
        return records.FieldByName("id")->AsInteger();
    }
    // ASSERT_TRUE leaves only this function, so a test whose record was not found is marked as
    // failed but runs on.
    void GoTo(int Id) { ASSERT_TRUE(data.RecordsTable().Locate("id", TVariant(int32_t(Id)), TLocateOptions())); }

    // The grid's cells, a row per line, cells separated by "|".
    std::vector<std::string> Shown() {
        std::vector<std::string> rows;
        const QAbstractItemModel& model = *grid->Grid->model();
        for (int r = 0; r < model.rowCount(); ++r) {
            std::string row;
            // Empty cells keep their separators: six columns always give five bars, so a track
            // with only side, number and title reads "1|2|Dreams|||".
            for (int c = 0; c < model.columnCount(); ++c)
                row += (c ? "|" : "") + model.data(model.index(r, c)).toString().toStdString();
            rows.push_back(row);
        }
        return rows;
    }

    // Sets all six edits, also those the entry leaves empty, so neither the proposed numbers nor
    // the remains of a refused entry get into the next track. The click is handled before this
    // returns, and any message it causes must already be expected in the dialogs.
    void AddByHand(const TTrackEntry& Entry) {
        Type(*grid, "EntrySide", Entry.Side);
        Type(*grid, "EntryTrack", Entry.Track);
        Type(*grid, "EntryTitle", Entry.Title);
        Type(*grid, "EntryArtist", Entry.Artist);
        Type(*grid, "EntryLength", Entry.Length);
        Type(*grid, "EntryGenre", Entry.Genre);
        Child<QPushButton>(*grid, "AddTrackBtn").click();
    }

    // The dialogs and lists are declared before the panel that uses them, so they are destroyed
    // after it.
    TTestDialogs dialogs;
    TLookUpList artists{"Fleetwood Mac"};
    // One entry in each list is enough to tell a value already known, such as "Rock", from one the
    // panel has to add.
    TLookUpList genres{"Rock"};
    int first = 0;
    int second = 0;
    std::unique_ptr<TTracksGrid> grid;
};

TEST_F(TracksPanel, EntryRowAddsTracksAndOffersNewGenres) {
    EXPECT_EQ(Text(*grid, "EntrySide"), "1");
    EXPECT_EQ(Text(*grid, "EntryTrack"), "1");
    const QAbstractItemModel& model = *grid->Grid->model();
    std::vector<std::string> titles;
    // The headers are read from the model, in the column order on which the expected rows of Shown
    // rely.
    for (int c = 0; c < model.columnCount(); ++c)
        titles.push_back(model.headerData(c, Qt::Horizontal).toString().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"S", "T", "Title", "Artist", "Length", "Genre"}));

    AddByHand({"1", "1", "Second Hand News", "Fleetwood Mac", "2:43", "Rock"});
    AddByHand({"1", "2", "Don't Stop", "Christine McVie", "3:11", "Soft Rock"});
    EXPECT_EQ(Shown(), (std::vector<std::string>{"1|1|Second Hand News|Fleetwood Mac|2:43|Rock",
                                                 "1|2|Don't Stop|Christine McVie|3:11|Soft Rock"}));
    // Asks the database itself, since the grid alone would not prove that the track was stored.
    EXPECT_EQ(Select("SELECT title FROM tracks WHERE track = 2"), std::vector<std::string>{"Don't Stop"});
    // The entry row is ready for the next track.
    EXPECT_EQ(Text(*grid, "EntryTrack"), "3");
    // The side stays and the number goes one up: after side 1, track 2 the row proposes 1 and 3.
    EXPECT_EQ(Text(*grid, "EntrySide"), "1");
    for (const char* name : {"EntryTitle", "EntryArtist", "EntryLength", "EntryGenre"})
        EXPECT_EQ(Text(*grid, name), "") << name;
    // The new genre and artist are in the lists, offered by the entry row and "Edit Track".
    EXPECT_EQ(genres.count("soft rock"), 1u);
    EXPECT_EQ(artists.count("Christine McVie"), 1u);
    // The edit in the dialog is reloaded by hand before its items are read; the one in the entry
    // row must offer the genre without that.
    grid->TrackEditor().GenreEdit->Reload();
    EXPECT_TRUE(grid->TrackEditor().GenreEdit->Items().contains("Soft Rock"));
    EXPECT_TRUE(grid->GenreEdit->Items().contains("Soft Rock"));
    SaveScreenshot(*grid, "TracksGrid");
}

TEST_F(TracksPanel, NumbersThatAreNoNumbersAreToldAndNothingIsAdded) {
    // Each message is only the part that must occur in the warning. The last case holds SQL text
    // as a track number, which has to be refused as a number; the query after the loop shows that
    // the table kept its track.
    const struct {
        TTrackEntry entry;
        std::string message;
    } cases[] = {{{"A", "1", "x"}, "The side \"A\""},
                 {{"1", "", "x"}, "The track number \"\""},
                 {{"1", "2); DELETE FROM tracks", "x"}, "The track number \"2); DELETE FROM tracks\""}};
    AddByHand({"1", "1", "Second Hand News"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Queued before the click, because the warning is answered while the click is being
        // handled.
        dialogs.ExpectMessage(TMessageKind::Warning, c.message);
        AddByHand(c.entry);
        EXPECT_TRUE(dialogs.AllAnswered());
        EXPECT_EQ(Text(*grid, "EntryTitle"), "x") << "the entry row keeps what was typed";
    }
    EXPECT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Select("SELECT title FROM tracks"), std::vector<std::string>{"Second Hand News"});
}

// A record that is still being added is posted with its first track, and stays in edit state.
TEST_F(TracksPanel, NewRecordGetsItsTrack) {
    TEasyTable& records = data.RecordsTable();
    // The record is only appended, not posted, so it has no stored row yet to which a track could
    // belong.
    records.Append();
    records.FieldByName("title")->SetAsString("Mirage");
    records.FieldByName("cat")->SetAsString("W 56952");
    // Lets whatever the append put into the event loop run before the panel is told of the record.
    QApplication::processEvents();
    grid->RecordShown();
    AddByHand({"1", "1", "Love in Store", "", "3:15", ""});
    // Not dsBrowse: after the post forced by the track the user can go on typing into the record.
    EXPECT_EQ(records.State(), dsEdit);
    const std::string id = records.FieldByName("id")->AsString();
    // The track carries the id the record got when it was posted, and a copy of its catalogue
    // number.
    EXPECT_EQ(Select("SELECT id, cat, title FROM tracks"), std::vector<std::string>{id + "|W 56952|Love in Store"});
    EXPECT_EQ(Shown(), std::vector<std::string>{"1|1|Love in Store||3:15|"});
    // Ends the edit state before the fixture closes the table.
    records.Post();
}

// The change reaches the track that was double-clicked, also with a new side and number;
// Esc writes nothing; Enter and leaving the genre edit accept.
TEST_F(TracksPanel, EditTrackChangesTheTrackThatWasOpened) {
    AddByHand({"1", "1", "Second Hand News"});
    AddByHand({"1", "2", "Dreams"});
    AddByHand({"1", "3", "Never Going Back Again"});

    // The cases build on each other: each expected list is the state after all cases so far, so
    // the "2|1" row of the second case is still there in the third. Their order matters.
    const struct {
        const char* name;
        int row;
        std::function<void(QWidget&)> act;
        std::vector<std::string> shown;
    } cases[] = {
        {"Esc",
         0,
         [](QWidget& editor) {
             // Something is typed first, so that Esc has a change to discard.
             Type(editor, "TitleEdit", "Lost");
             QTest::keyClick(&Child<QLineEdit>(editor, "TitleEdit"), Qt::Key_Escape);
         },
         {"1|1|Second Hand News|||", "1|2|Dreams|||", "1|3|Never Going Back Again|||"}},
        {"Enter with a new place",
         2,
         [](QWidget& editor) {
             EXPECT_EQ(Text(editor, "TitleEdit"), "Never Going Back Again");
             EXPECT_EQ(Text(editor, "SideEdit"), "1");
             EXPECT_EQ(Text(editor, "TrackEdit"), "3");
             SaveScreenshot(editor, "TrackEditF");
             // Side and number change together, from 1/3 to 2/1, so the row must be found by the
             // place it had when it was opened, not by the new one.
             Type(editor, "SideEdit", "2");
             Type(editor, "TrackEdit", "1");
             Type(editor, "TitleEdit", "Don't Stop");
             Type(editor, "GenreEdit", "Rock");
             QTest::keyClick(&Child<QLineEdit>(editor, "TitleEdit"), Qt::Key_Return);
         },
         {"1|1|Second Hand News|||", "1|2|Dreams|||", "2|1|Don't Stop|||Rock"}},
        {"leaving the genre",
         1,
         [](QWidget& editor) {
             Type(editor, "ArtistEdit", "Stevie Nicks");
             Type(editor, "LengthEdit", "4:14");
             // The focus leaves the genre edit with the Tab key.
             QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
             // Sent straight to the edit, so the test does not depend on the window really having
             // the keyboard focus.
             QApplication::sendEvent(&Child<QLineEdit>(editor, "GenreEdit"), &out);
         },
         {"1|1|Second Hand News|||", "1|2|Dreams|Stevie Nicks|4:14|", "2|1|Don't Stop|||Rock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this flag a dialog that never opened would leave the checks in the callback
        // unrun and unnoticed.
        bool shown = false;
        // Registered before EditRow, which returns only when the dialog is closed; the callback
        // runs in between.
        WhenModalShown([&](QWidget& editor) {
            shown = true;
            EXPECT_EQ(editor.windowTitle().toStdString(), "Edit Track");
            c.act(editor);
            // A dialog left open would keep EditRow from returning, so after the failure it is
            // closed by force and the next cases can run.
            if (editor.isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                static_cast<QDialog&>(editor).done(2);
            }
        });
        grid->EditRow(c.row);
        EXPECT_TRUE(shown);
        EXPECT_EQ(Shown(), c.shown);
    }
    // After a change the entry row proposes the track after the last one.
    EXPECT_EQ(Text(*grid, "EntrySide"), "2");
    EXPECT_EQ(Text(*grid, "EntryTrack"), "2");
}

TEST_F(TracksPanel, EditTrackRefusesWhatCannotBeStored) {
    AddByHand({"1", "1", "Second Hand News"});
    // Two warnings in this order, one for each Enter below.
    dialogs.ExpectMessage(TMessageKind::Warning, "The side \"B\"")
        .ExpectMessage(TMessageKind::Warning, "The length is too long");
    WhenModalShown([&](QWidget& editor) {
        Type(editor, "SideEdit", "B");
        QTest::keyClick(&Child<QLineEdit>(editor, "TitleEdit"), Qt::Key_Return);
        EXPECT_TRUE(editor.isVisible()) << "the dialog stays open";
        // The side has to be right again, or the second Enter would be refused for the side and
        // not for the length.
        Type(editor, "SideEdit", "1");
        Type(editor, "LengthEdit", "2:43 (single edit)");
        QTest::keyClick(&Child<QLineEdit>(editor, "TitleEdit"), Qt::Key_Return);
        EXPECT_TRUE(editor.isVisible()) << "the dialog stays open";
        // Esc is what finally closes the dialog and lets EditRow return, with false because
        // nothing was accepted.
        QTest::keyClick(&Child<QLineEdit>(editor, "TitleEdit"), Qt::Key_Escape);
    });
    EXPECT_FALSE(grid->EditRow(0));
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(Shown(), std::vector<std::string>{"1|1|Second Hand News|||"});
}

TEST_F(TracksPanel, DeleteAndSidesProposeTheNextTrack) {
    AddByHand({"1", "1", "Second Hand News"});
    AddByHand({"2", "1", "The Chain"});
    AddByHand({"2", "2", "Gold Dust Woman"});
    // Rows count from 0, so this is "Gold Dust Woman", side 2, track 2. Its number is free again
    // after the deletion and is proposed next. No answer is queued, so a question before deleting
    // would fail the test.
    grid->Grid->selectRow(2);
    EXPECT_TRUE(grid->DeleteSelected());
    EXPECT_EQ(Shown(), (std::vector<std::string>{"1|1|Second Hand News|||", "2|1|The Chain|||"}));
    EXPECT_EQ(Text(*grid, "EntrySide"), "2");
    EXPECT_EQ(Text(*grid, "EntryTrack"), "2");
    grid->Grid->clearSelection();
    EXPECT_FALSE(grid->DeleteSelected());

    // A new side starts at track 1, whereas going back below keeps the typed number: 4 stays from
    // side 3 down to side 1.
    grid->NextSide();
    EXPECT_EQ(Text(*grid, "EntrySide"), "3");
    EXPECT_EQ(Text(*grid, "EntryTrack"), "1");
    Type(*grid, "EntryTrack", "4");
    EXPECT_TRUE(grid->PreviousSide());
    EXPECT_TRUE(grid->PreviousSide());
    EXPECT_EQ(Text(*grid, "EntrySide"), "1");
    EXPECT_EQ(Text(*grid, "EntryTrack"), "4");
    // Side 1 is the lowest: the call reports false and changes nothing.
    EXPECT_FALSE(grid->PreviousSide());
    EXPECT_EQ(Text(*grid, "EntrySide"), "1");
}

// Moving to another record shows that record's tracks without a command.
TEST_F(TracksPanel, GridFollowsTheRecord) {
    AddByHand({"1", "1", "Second Hand News"});
    GoTo(second);
    // The grid catches up through the event loop. Five rounds at most, so a grid that does not
    // follow fails the check below instead of hanging the test.
    for (int k = 0; k < 5 && !Shown().empty(); ++k)
        QApplication::processEvents();
    EXPECT_TRUE(Shown().empty());
    AddByHand({"1", "1", "Over & Over"});
    GoTo(first);
    for (int k = 0; k < 5 && Shown() != std::vector<std::string>{"1|1|Second Hand News|||"}; ++k)
        QApplication::processEvents();
    EXPECT_EQ(Shown(), std::vector<std::string>{"1|1|Second Hand News|||"});
    // The track added after the move must belong to the second record, not to the one shown when
    // the panel was made.
    EXPECT_EQ(Select("SELECT id, title FROM tracks WHERE title = 'Over & Over'"),
              std::vector<std::string>{std::to_string(second) + "|Over & Over"});
}

} // namespace
} // namespace zam::test
