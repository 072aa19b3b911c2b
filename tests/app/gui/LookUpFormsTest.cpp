// The look-up lists in the program: the main window builds them when a collection opens, the
// look-up edits offer them, and the dialog "Manage LookUp-Lists" shows their counts and
// renames a value throughout the collection.
#include "tests/app/core/CollectionFixture.h"
#include "tests/app/gui/MainFormTestFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"

#include "app/gui/LookUpEdit.h"
#include "app/gui/ManageLookUpForm.h"

#include <QComboBox>
#include <QCompleter>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam::test {
namespace {

using namespace app;

// Entries are returned with their counts, as in "Epic (2)", and in the order shown, so the
// comparisons below also check the sorting.
std::vector<std::string> Items(const QListWidget& List) {
    std::vector<std::string> items;
    for (int k = 0; k < List.count(); ++k)
        items.push_back(List.item(k)->text().toStdString());
    return items;
}

// The text must include the count and occur once. With the fixture's data "O'Brien (1)" would
// fail, as the records and the tracks both have such an entry.
void Choose(QListWidget& List, const std::string& Text) {
    const auto found = List.findItems(QString::fromStdString(Text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << Text;
    List.setCurrentItem(found[0]);
}

// Throws when no child has this type and object name, so a renamed widget ends the test with its
// name instead of a null pointer.
template <class T>
T& Child(QWidget& Form, const char* Name) {
    T* child = Form.findChild<T*>(Name);
    if (!child)
        throw std::runtime_error(std::string("no widget ") + Name);
    return *child;
}

// The form is a member and so is built before the constructor body adds the rows. Tests that read
// the list without Execute therefore call FillList first.
class ManageLookUpForm : public CollectionFixture {
protected:
    ManageLookUpForm() {
        // The artist is spelled in two ways in the records and occurs in the tracks as well,
        // "Epic" occurs twice, and some fields are left out to show that they make no entry.
        Add("records", {{{"title", "a"}, {"artist", "O'Brien"}, {"label", "Blue Note"}, {"genre", "Jazz"}},
                        {{"title", "b"}, {"artist", "o'brien"}, {"label", "Epic"}},
                        {{"title", "c"}, {"artist", "Sly (and the Family)"}, {"label", "Epic"}, {"country", "US"}}});
        Add("tracks", {{{"id", "1"}, {"side", "1"}, {"track", "1"}, {"artist", "O'Brien"}, {"genre", "Bebop"}},
                       {{"id", "1"}, {"side", "1"}, {"track", "2"}, {"artist", "Guest"}}});
    }

    // dialogs and renames stand before form, because form takes the one in its initialiser and its
    // callback counts in the other.
    TTestDialogs dialogs;
    int renames = 0;
    TManageLookUpF form{data, dialogs, [this] { ++renames; }};
};

TEST_F(ManageLookUpForm, ShowsCountsOfEachListAndClosesWithOne) {
    int result = -1;
    // Set up before Execute, which does not return until the lambda has clicked CloseBtn.
    WhenModalShown([&](QWidget& shown) {
        EXPECT_EQ(shown.windowTitle().toStdString(), "Manage LookUp-Lists");
        auto& chooser = Child<QComboBox>(shown, "ListSelector");
        auto& list = Child<QListWidget>(shown, "ListBox");
        EXPECT_EQ(chooser.currentText().toStdString(), "Artist");
        // Records and tracks are counted apart, hence "O'Brien (1)" twice. Spellings are kept
        // apart too, but sorted without regard to case: by character codes "o'brien" would come
        // after "Sly".
        EXPECT_EQ(Items(list), (std::vector<std::string>{"Guest (1)", "O'Brien (1)", "O'Brien (1)", "o'brien (1)",
                                                         "Sly (and the Family) (1)"}));
        // Two of the three records have no country, yet there is no entry for them. "Bebop" comes
        // from a track and "Jazz" from a record, so the genres of both tables are listed.
        const struct {
            const char* choice;
            std::vector<std::string> entries;
        } lists[] = {
            {"Country", {"US (1)"}}, {"Genre", {"Bebop (1)", "Jazz (1)"}}, {"Label", {"Blue Note (1)", "Epic (2)"}}};
        for (const auto& l : lists) {
            chooser.setCurrentText(l.choice);
            EXPECT_EQ(Items(list), l.entries) << l.choice;
        }
        EXPECT_TRUE(Child<QLabel>(shown, "Caution").text().contains("Caution: "));
        EXPECT_TRUE(Child<QLabel>(shown, "Caution")
                        .text()
                        .contains("Pressing GO will replace all values in the database with the new value."));
        SaveScreenshot(shown, "ManageLookUpF");
        Child<QPushButton>(shown, "CloseBtn").click();
    });
    result = form.Execute();
    EXPECT_EQ(result, 1);
}

// The entry's value is its whole text without the count, also when the value holds " (".
TEST_F(ManageLookUpForm, RenamesTheWholeValueOfTheEntry) {
    form.FillList();
    // Choosing an entry puts its value into ReplaceValue. Only the last " (" starts the count, so
    // "(and the Family)" stays part of the value.
    Choose(*form.ListBox, "Sly (and the Family) (1)");
    EXPECT_EQ(form.ReplaceValue->text().toStdString(), "Sly (and the Family)");
    form.ReplaceValue->setText("Sly & The Family Stone");
    dialogs.ExpectMessage(TMessageKind::Information, "Changed 1 Items");
    form.GoBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    EXPECT_EQ(renames, 1);
    EXPECT_TRUE(form.ReplaceValue->text().isEmpty());
    // The rename has to reach the database; the list is checked separately below.
    EXPECT_EQ(Select("SELECT artist FROM records WHERE title = 'c'"),
              std::vector<std::string>{"Sly & The Family Stone"});
    EXPECT_EQ(Items(*form.ListBox).back(), "Sly & The Family Stone (1)");
}

// "o'brien" renamed to "O'Brien" merges the records' entries; the tracks' entry was already
// "O'Brien". The tracks are renamed too when the tracks' entry is chosen.
TEST_F(ManageLookUpForm, RenameWithQuotesMergesCounts) {
    form.FillList();
    // The match respects case, so this finds the one lower-case entry and neither of the "O'Brien"
    // entries.
    Choose(*form.ListBox, "o'brien (1)");
    form.ReplaceValue->setText("O'Brien");
    // Only the record spelled "o'brien" changes. A comparison without regard to case would also
    // have counted the other record and the track.
    dialogs.ExpectMessage(TMessageKind::Information, "Changed 1 Items");
    form.GoBtn->click();
    EXPECT_EQ(Items(*form.ListBox),
              (std::vector<std::string>{"Guest (1)", "O'Brien (2)", "O'Brien (1)", "Sly (and the Family) (1)"}));

    // Row 1 follows "Guest (1)" and is "O'Brien (2)", the entry of the records.
    form.ListBox->setCurrentRow(1);
    form.ReplaceValue->setText("Conor O'Brien");
    // The two records and the one track with this value make 3, although the chosen entry counts
    // only the records.
    dialogs.ExpectMessage(TMessageKind::Information, "Changed 3 Items");
    form.GoBtn->click();
    EXPECT_TRUE(dialogs.AllAnswered());
    // The list is sorted anew after the rename, so the new value moves ahead of "Guest".
    EXPECT_EQ(Items(*form.ListBox), (std::vector<std::string>{"Conor O'Brien (2)", "Conor O'Brien (1)", "Guest (1)",
                                                              "Sly (and the Family) (1)"}));
    EXPECT_EQ(renames, 2);
}

// Without a chosen entry or a new value, GO does nothing and says nothing.
TEST_F(ManageLookUpForm, GoWithoutEntryOrValueDoesNothing) {
    form.FillList();
    // First case: a new value, but no entry chosen.
    form.ReplaceValue->setText("Anyone");
    form.GoBtn->click();
    Choose(*form.ListBox, "Guest (1)");
    // Second case: choosing the entry has filled in its value, so the edit must be emptied to have
    // none.
    form.ReplaceValue->clear();
    form.GoBtn->click();
    EXPECT_TRUE(dialogs.Asked().empty());
    EXPECT_EQ(renames, 0);
    EXPECT_EQ(Select("SELECT artist FROM tracks WHERE track = 2"), std::vector<std::string>{"Guest"});
}

// The edit works on the caller's list through a pointer, so artists is declared first and outlives
// it.
TEST(LookUpEditTest, OffersTheListItHoldsAndAddsNewValuesOnce) {
    TLookUpList artists{"Abba", "Blondie"};
    TLookUpEdit edit;
    edit.SetList(&artists);
    EXPECT_EQ(edit.Items(), (QStringList{"Abba", "Blondie"}));
    EXPECT_EQ(edit.completer()->caseSensitivity(), Qt::CaseInsensitive);
    edit.setText("ABBA");
    // "ABBA" counts as the "Abba" already in the list, so nothing is added and the result is
    // false.
    EXPECT_FALSE(edit.AddTextToList(artists));
    edit.setText("Can");
    EXPECT_TRUE(edit.AddTextToList(artists));
    EXPECT_EQ(edit.Items(), (QStringList{"Abba", "Blondie", "Can"}));
    // A list changed elsewhere is offered when the edit gets the focus.
    artists.insert("Devo");
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QApplication::processEvents();
    // Whether the window really becomes active depends on the platform, so the focus event is also
    // sent directly. The edit then reads its list again and finds "Devo".
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(&edit, &focus);
    EXPECT_EQ(edit.Items(), (QStringList{"Abba", "Blondie", "Can", "Devo"}));
    // Lower-case "bl" must find "Blondie", as the completer ignores case.
    edit.completer()->setCompletionPrefix("bl");
    EXPECT_EQ(edit.completer()->currentCompletion().toStdString(), "Blondie");
}

// Opening the sample collection builds the four lists; "Manage LookUp-List ..." renames through the dialog and the
// lists follow.
TEST_F(MainWindowTest, LookUpListsFollowTheCollection) {
    app::TMainF& f = Start();
    ASSERT_TRUE(f.CollectionShown());
    const std::vector<std::string> artists = Select(Sample(), "SELECT DISTINCT artist FROM records");
    ASSERT_FALSE(artists.empty());
    for (const std::string& artist : artists)
        EXPECT_EQ(f.ArtistList.count(artist), 1u) << artist;
    EXPECT_FALSE(f.LabelList.empty());
    EXPECT_FALSE(f.GenreList.empty());
    EXPECT_FALSE(f.CountryList.empty());

    // The value is put into the SQL text below between single quotes, so an artist with an
    // apostrophe would break the statement. The last one without is taken.
    std::string old;
    for (const std::string& artist : artists)
        if (artist.find('\'') == std::string::npos)
            old = artist;
    // The expected message gives the sum of both tables, while the entry in the dialog shows the
    // count of the records alone.
    const size_t inRecords = Select(Sample(), "SELECT id FROM records WHERE artist = '" + old + "'").size();
    const size_t inTracks = Select(Sample(), "SELECT id FROM tracks WHERE artist = '" + old + "'").size();
    dialogs.ExpectMessage(TMessageKind::Information, "Changed " + std::to_string(inRecords + inTracks) + " Items");
    WhenModalShown([&](QWidget& shown) {
        auto& list = Child<QListWidget>(shown, "ListBox");
        // The records' entry comes before the tracks' entry of the same value.
        const auto found =
            list.findItems(QString::fromStdString(old + " (" + std::to_string(inRecords) + ")"), Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty());
        list.setCurrentItem(found[0]);
        Child<QLineEdit>(shown, "ReplaceValue").setText("Zz Renamed");
        Child<QPushButton>(shown, "GoBtn").click();
        Child<QPushButton>(shown, "CloseBtn").click();
    });
    // Returns only after the lambda above has closed the dialog, so the checks below see the
    // finished rename.
    f.ManageLookUp->trigger();
    EXPECT_TRUE(dialogs.AllAnswered());
    // The main window's own list must have lost the old value and gained the new one without the
    // collection being opened again.
    EXPECT_EQ(f.ArtistList.count(old), 0u);
    EXPECT_EQ(f.ArtistList.count("Zz Renamed"), 1u);
}

} // namespace
} // namespace zam::test
