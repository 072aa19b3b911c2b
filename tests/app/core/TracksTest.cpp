// A record's tracks: typed values kept as typed (quotes, statement text), side and track
// refused unless whole numbers, a new record posted before its first track, a change that
// finds the track where it was, deletion, and the next side and track number.
#include "tests/app/core/CollectionFixture.h"
#include "tests/support/ErrorText.h"

#include "app/core/Tracks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam::app {
namespace {

using test::ErrorOf;

// Exercises the track functions on the tables the fixture opens. A test adds records through the
// records table, passes the returned ids to the functions that add, change or delete tracks, and
// compares the stored rows as text joined with "|". What a user would see is read separately,
// through the tracks display, once the records table stands on the wanted record. Refusals are
// checked by their error text, where an empty text means that nothing was thrown. Most tests
// therefore depend on which record is current, and adding a record moves that position.
std::string Repeat(const std::string& Text, int Times) {
    std::string repeated;
    for (int k = 0; k < Times; ++k)
        repeated += Text;
    return repeated;
}

// One table serves both parsers. The value 0 can mark a refusal because "0" is itself refused, so
// no accepted text ever has that value. Blanks around a number and leading zeros are accepted (" 2
// " gives 2, "007" gives 7), while a sign, a fraction, an inner blank or a trailing letter is not.
// "9999999999" consists of digits only but exceeds a 32-bit int, so it has to be refused rather
// than wrapped.
TEST(TrackNumbers, OnlyWholeNumbersFromOneUp) {
    const struct {
        std::string text;
        int value; // 0: refused
    } cases[] = {{"1", 1},  {" 2 ", 2}, {"12", 12}, {"007", 7}, {"", 0},    {"  ", 0}, {"A", 0},
                 {"1a", 0}, {"0", 0},   {"-1", 0},  {"1.5", 0}, {"1 2", 0}, {"+3", 0}, {"9999999999", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        if (c.value > 0) {
            EXPECT_EQ(ParseSide(c.text), c.value);
            EXPECT_EQ(ParseTrackNumber(c.text), c.value);
        } else {
            // The whole side message is compared, including the text echoed as typed: two blanks
            // must appear as two blanks between the quotes.
            EXPECT_EQ(ErrorOf([&] { ParseSide(c.text); }),
                      "The side \"" + c.text +
                          "\" is not a whole number from 1 up. Please enter the side as a number, for example 1.");
            // Only the quoted part is looked for here, so the rest of the track number's message
            // may be reworded without touching this test.
            EXPECT_NE(ErrorOf([&] { ParseTrackNumber(c.text); }).find("track number \"" + c.text + "\""),
                      std::string::npos);
        }
    }
    // A number is counted up, while a text that is no number comes back unchanged instead of
    // raising an error as the parsers do.
    EXPECT_EQ(FollowingTrackNumber("3"), "4");
    EXPECT_EQ(FollowingTrackNumber("A"), "A");
}

// Keeps the records table and the tracks display open for the whole test. The tracks table is left
// closed, which lets a test check that ChangeTrack closes it again.
class TracksTest : public test::CollectionFixture {
protected:
    // Records are opened before the display, since the display shows the tracks of the current
    // record. The destructor closes them in the opposite order.
    TracksTest() {
        data.RecordsTable().Open();
        data.TracksDisplay().Open();
    }
    ~TracksTest() override {
        data.TracksDisplay().Close();
        data.RecordsTable().Close();
    }

    // Posts a record and returns its id. The id is read after Post, while the new record is still
    // the current one, so each call also moves the records table away from the record it stood on
    // before.
    int AddRecord(const std::string& Title, const std::string& Cat) {
        TEasyTable& records = data.RecordsTable();
        records.Append();
        records.FieldByName("title")->SetAsString(Title);
        records.FieldByName("cat")->SetAsString(Cat);
        records.Post();
        return records.FieldByName("id")->AsInteger();
    }

    // Reads the stored rows by a query of its own, so the result does not depend on the display or
    // its position. Sorting by id, side and track makes the expected lists independent of the
    // order of adding. An empty field shows as nothing between two bars.
    std::vector<std::string> Tracks() {
        return Select(
            "SELECT id, cat, side, track, title, artist, [length], genre FROM tracks ORDER BY id, side, track");
    }
};

TEST_F(TracksTest, AddKeepsEveryTextAsTyped) {
    const int id = AddRecord("Rumours", "K'56344");
    AddTrack(data.EasyQuery(), id, "K'56344", {"1", "3", "Don't Stop", "Fleetwood Mac", "3:11", "Rock"});
    // The title would end a quoted literal and start a second statement if it were pasted into the
    // SQL text. Both rows must still exist afterwards, with the title, the apostrophes and the
    // double quotes unchanged. Side " 2 " is stored as the number 2, so this row sorts second.
    AddTrack(data.EasyQuery(), id, "K'56344",
             {" 2 ", "1", "x'); DELETE FROM tracks; --", "O'Brien, \"Jr\"", "", "Rock'n'Roll"});
    EXPECT_EQ(Tracks(),
              (std::vector<std::string>{
                  std::to_string(id) + "|K'56344|1|3|Don't Stop|Fleetwood Mac|3:11|Rock",
                  std::to_string(id) + "|K'56344|2|1|x'); DELETE FROM tracks; --|O'Brien, \"Jr\"||Rock'n'Roll",
              }));
}

// Besides bad numbers, the cases cover texts too long for their column. Each entry differs from a
// valid one in a single field, so the start of the message tells which check refused it.
TEST_F(TracksTest, AddRefusesSideOrTrackThatIsNoNumber) {
    const int id = AddRecord("Rumours", "K56344");
    const struct {
        TTrackEntry entry;
        std::string message;
    } cases[] = {
        {{"", "1", "t"}, "The side \"\""},
        {{"1", "", "t"}, "The track number \"\""},
        {{"B", "1", "t"}, "The side \"B\""},
        {{"1", "1); DELETE FROM tracks; --", "t"}, "The track number \"1); DELETE FROM tracks; --\""},
        {{"1", "2", std::string(151, 'x')}, "The title is too long: a track's title holds at most 50 characters."},
        {{"1", "2", "t", "", "1:02:03:04:05:06"}, "The length is too long"},
        {{"1", "2", "t", "", "", Repeat("é", 23)}, "The genre is too long"},
    };
    // One valid track is stored first. The final count of 1 then shows two things: no refused
    // entry was added, and the DELETE text in a track number removed nothing.
    AddTrack(data.EasyQuery(), id, "K56344", {"1", "1", "Second Hand News"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // rfind with position 0 matches only at the start of the text, so this is a prefix test.
        // If nothing were thrown, the empty text would give npos instead of 0 and the case would
        // fail.
        EXPECT_EQ(ErrorOf([&] { AddTrack(data.EasyQuery(), id, "K56344", c.entry); }).rfind(c.message, 0), 0u);
    }
    EXPECT_EQ(Tracks().size(), 1u);
}

// A record still being added gets its id before its first track refers to it; it stays in
// edit state for the dialog, and the display shows the track.
TEST_F(TracksTest, NewRecordIsPostedBeforeItsFirstTrack) {
    // With another record present, a track stored under the wrong id would show up in the
    // comparison below.
    AddRecord("Other", "O1");
    TEasyTable& records = data.RecordsTable();
    records.Append();
    records.FieldByName("title")->SetAsString("Tusk");
    records.FieldByName("cat")->SetAsString("2HS 3350");
    // The records table is still inserting here and the record has no posted id yet. The call
    // posts the record, stores the track under the new id and puts the record back into edit
    // state.
    AddTrackToRecord(data, {"1", "1", "Over & Over", "", "4:34", ""});
    EXPECT_EQ(records.State(), dsEdit);
    const int id = records.FieldByName("id")->AsInteger();
    EXPECT_GT(id, 0);
    // The query finds the record although the table is in edit state again, which shows that it
    // was really posted and not just held in the edit buffer.
    EXPECT_EQ(Select("SELECT id FROM records WHERE title = 'Tusk'"), std::vector<std::string>{std::to_string(id)});
    EXPECT_EQ(Tracks(), std::vector<std::string>{std::to_string(id) + "|2HS 3350|1|1|Over & Over||4:34|"});
    // Nothing is reopened or relocated before reading, so the call itself must have left the
    // display on the new record's tracks.
    const std::vector<TTrackRow> shown = ReadTracks(data.TracksDisplay());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "Over & Over");
    // Ends the edit state the call left open before the next Append starts another record.
    records.Cancel();
    // A bad number posts nothing.
    records.Append();
    records.FieldByName("title")->SetAsString("Mirage");
    EXPECT_NE(ErrorOf([&] { AddTrackToRecord(data, {"x", "1", "Hold Me"}); }), "");
    // The side is refused before the record is posted. The record is therefore still being
    // inserted, and Cancel can discard it without leaving a record that has no tracks.
    EXPECT_EQ(records.State(), dsInsert);
    records.Cancel();
    EXPECT_TRUE(Select("SELECT id FROM records WHERE title = 'Mirage'").empty());
}

// The change lands on the track that was opened, also when the dialog changed its side and
// number, or the record's catalogue number was edited meanwhile.
TEST_F(TracksTest, ChangeFindsTheTrackWhereItWas) {
    const int id = AddRecord("Rumours", "K56344");
    const int other = AddRecord("Tusk", "K66088");
    for (const TTrackEntry& entry : {TTrackEntry{"1", "1", "Second Hand News"}, TTrackEntry{"1", "2", "Dreams"},
                                     TTrackEntry{"1", "3", "Never Going Back Again"}})
        AddTrack(data.EasyQuery(), id, "K56344", entry);
    // The same side and track number under another record: a search that left out the record id
    // could change this row instead.
    AddTrack(data.EasyQuery(), other, "K66088", {"1", "2", "The Ledge"});
    const std::string i = std::to_string(id);

    // Moved to side 2, track 1; "Dreams" (1/2) and the other record's 1/2 stay as they were.
    EXPECT_TRUE(ChangeTrack(data.TracksTable(), {id, 1, 3}, {"2", "1", "Don't Stop", "Christine", "3:11", "Rock"}));
    // The title only, after the record's catalogue number changed.
    data.RecordsTable().Locate("id", TVariant(int32_t(id)), TLocateOptions());
    data.RecordsTable().Edit();
    data.RecordsTable().FieldByName("cat")->SetAsString("K-56344");
    data.RecordsTable().Post();
    // The record now says K-56344 while its tracks still say K56344. The change succeeds because
    // the old place does not include the catalogue number.
    EXPECT_TRUE(ChangeTrack(data.TracksTable(), {id, 1, 1}, {"1", "1", "Second Hand News (Live)"}));
    // No track there: nothing written.
    EXPECT_FALSE(ChangeTrack(data.TracksTable(), {id, 3, 1}, {"1", "2", "Nowhere"}));
    // Bad numbers: nothing written.
    EXPECT_NE(ErrorOf([&] { ChangeTrack(data.TracksTable(), {id, 1, 2}, {"1", "two", "Dreams!"}); }), "");

    // The tracks keep K56344: neither editing the record nor changing a track rewrites the
    // catalogue number stored with it.
    EXPECT_EQ(Tracks(), (std::vector<std::string>{
                            i + "|K56344|1|1|Second Hand News (Live)|||",
                            i + "|K56344|1|2|Dreams|||",
                            i + "|K56344|2|1|Don't Stop|Christine|3:11|Rock",
                            std::to_string(other) + "|K66088|1|2|The Ledge|||",
                        }));
    // The last ChangeTrack call ended with an error, so the table must be closed on that way out
    // too.
    EXPECT_FALSE(data.TracksTable().Active());
}

TEST_F(TracksTest, DeleteRemovesOnlyThatTrack) {
    const int id = AddRecord("Rumours", "K56344");
    AddTrack(data.EasyQuery(), id, "K56344", {"1", "1", "Second Hand News"});
    AddTrack(data.EasyQuery(), id, "K56344", {"1", "2", "Dreams"});
    EXPECT_TRUE(DeleteTrackOfRecord(data, {id, 1, 1}));
    // Deleting the same place again reports false instead of raising an error, and the
    // neighbouring track 1/2 is untouched.
    EXPECT_FALSE(DeleteTrackOfRecord(data, {id, 1, 1}));
    EXPECT_EQ(Tracks(), std::vector<std::string>{std::to_string(id) + "|K56344|1|2|Dreams|||"});
    // The display shows the tracks of the current record, so that record is selected before
    // reading.
    data.RecordsTable().Locate("id", TVariant(int32_t(id)), TLocateOptions());
    EXPECT_EQ(ReadTracks(data.TracksDisplay()).size(), 1u);
}

// The records "Blank" and "After" surround the one with tracks. Its rows sort as 1/1, 1/5, 2/1,
// 2/4, so the last is 2/4 and the proposal is 2/5. Going by the highest track number alone would
// give 1/6, and going by the last one added (1/1) would give 1/2. A record without tracks starts
// at 1/1.
TEST_F(TracksTest, NextSideAndTrackFollowTheLastTrackOfTheRecord) {
    const int empty = AddRecord("Blank", "B0");
    const int id = AddRecord("Rumours", "K56344");
    AddRecord("After", "A1");
    // Added out of order: the last track is the one with the highest side and number.
    for (const TTrackEntry& entry :
         {TTrackEntry{"2", "1"}, TTrackEntry{"1", "5"}, TTrackEntry{"2", "4"}, TTrackEntry{"1", "1"}})
        AddTrack(data.EasyQuery(), id, "K56344", entry);
    TEasyTable& records = data.RecordsTable();
    const struct {
        int record;
        TNextTrack next;
    } cases[] = {{empty, {"1", "1"}}, {id, {"2", "5"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        ASSERT_TRUE(records.Locate("id", TVariant(int32_t(c.record)), TLocateOptions()));
        // Reopening gives the display the tracks of the record just located and a fresh position
        // for each case.
        data.TracksDisplay().Close();
        data.TracksDisplay().Open();
        EXPECT_EQ(NextSideAndTrack(data.TracksDisplay()), c.next);
        // Finding the last track must not leave the display standing there: it is back at its
        // first row, or has no rows at all.
        EXPECT_TRUE(data.TracksDisplay().Bof() || data.TracksDisplay().IsEmpty());
    }
    // The loop ended on the record with the four tracks, so that record is still current and its
    // rows are read in display order.
    const std::vector<TTrackRow> rows = ReadTracks(data.TracksDisplay());
    std::vector<std::pair<int, int>> order;
    for (const TTrackRow& row : rows)
        order.emplace_back(row.Side, row.Track);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 1}, {1, 5}, {2, 1}, {2, 4}}));
}

} // namespace
} // namespace zam::app
