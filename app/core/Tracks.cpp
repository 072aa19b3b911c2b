/*
 * Stores, changes, deletes and reads a record's tracks and proposes numbers for the next one.
 * Adding sends an INSERT with parameters through a query; changing and deleting move the tracks
 * table's cursor to the row with the given id, side and track number and work on it there. The
 * functions that take a TDataModule wrap these steps for the current record and reopen the display
 * table afterwards. Typed values are checked before a track is written. Reading and proposing use
 * the display table as it is and do not open it.
 */
#include "app/core/Tracks.h"

#include "app/core/DataModule.h"
#include "app/core/Schema.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"
#include "platform/db/Variant.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zam::app {

namespace {

// A whole number from 1 up in Text (blanks around it allowed); none otherwise.
bool WholeNumber(const std::string& Text, int& Value) {
    size_t first = Text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    const size_t last = Text.find_last_not_of(" \t");
    const std::string digits = Text.substr(first, last - first + 1);
    // At most nine digits are let through, so the largest value, 999999999, fits an int and so
    // does that value plus 1. Signs and decimal points are refused, and leading zeros count as
    // digits: " 007 " gives 7.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Value = std::atoi(digits.c_str());
    return Value >= 1;
}

int ParseNumber(const std::string& Text, const char* What) {
    int value = 0;
    if (!WholeNumber(Text, value))
        throw Exception(std::string("The ") + What + " \"" + Text +
                        "\" is not a whole number from 1 up. Please enter the " + What +
                        " as a number, for example 1.");
    return value;
}

// A text longer than its field of "tracks" would be cut when stored: refused instead.
void CheckLength(const char* Field, const char* What, const std::string& Text) {
    // Both sizes compared are in bytes; the division turns the limit into characters for the
    // message. Field must be spelled as in the table's design, because a name that matches no
    // field is not checked.
    for (const TFieldDesign& field : TracksTableDesign().Fields)
        if (field.Name == Field && int64_t(Text.size()) > field.Size)
            throw Exception(std::string("The ") + What + " is too long: a track's " + What + " holds at most " +
                            std::to_string(field.Size / TextBytes(1)) + " characters.");
}

void CheckEntry(const TTrackEntry& Entry) {
    CheckLength("title", "title", Entry.Title);
    CheckLength("artist", "artist", Entry.Artist);
    CheckLength("length", "length", Entry.Length);
    CheckLength("genre", "genre", Entry.Genre);
}

// The values stand in the order of the field list "id;side;track" in LocateTrack; change both
// together.
TVariant Key(const TTrackKey& Key) {
    return VarArrayOf({TVariant(int32_t(Key.Id)), TVariant(int32_t(Key.Side)), TVariant(int32_t(Key.Track))});
}

// Tracks open for the length of a command, closed afterwards when it was closed before.
class TOpenForCommand {
public:
    explicit TOpenForCommand(TEasyTable& Table) : FTable(Table), FOpened(!Table.Active()) {
        if (FOpened)
            FTable.Open();
    }
    ~TOpenForCommand() {
        // Closes what the constructor opened and nothing else. An error from Close is swallowed
        // because one that left a destructor would end the program.
        if (FOpened) {
            try {
                FTable.Close();
            } catch (...) {
            }
        }
    }
    TOpenForCommand(const TOpenForCommand&) = delete;
    TOpenForCommand& operator=(const TOpenForCommand&) = delete;

private:
    TEasyTable& FTable;
    bool FOpened;
};

bool LocateTrack(TEasyTable& Tracks, const TTrackKey& At) {
    return Tracks.Locate("id;side;track", Key(At), TLocateOptions());
}

void Reopen(TEasyTable& Display) {
    // Display is open afterwards even if it was closed before, and its cursor is not put back to
    // the row it was on.
    Display.Close();
    Display.Open();
}

std::string CatOf(TEasyTable& Records) {
    TField* cat = Records.FieldByName("cat");
    return cat->IsNull() ? std::string() : cat->AsString();
}

} // namespace

void CheckTrackEntry(const TTrackEntry& Entry) {
    ParseSide(Entry.Side);
    ParseTrackNumber(Entry.Track);
    CheckEntry(Entry);
}

int ParseSide(const std::string& Text) {
    return ParseNumber(Text, "side");
}
int ParseTrackNumber(const std::string& Text) {
    return ParseNumber(Text, "track number");
}

int PostedRecordId(TEasyTable& Records) {
    // A record in edit state is not posted, so the user's unsaved changes to it stay pending.
    if (Records.State() == dsInsert) {
        Records.Post();
        Records.Edit();
    }
    TField* id = Records.FieldByName("id");
    if (id->IsNull())
        throw Exception("The record has no id yet: its tracks cannot be stored.");
    return id->AsInteger();
}

void AddTrack(TEasyQuery& Query, int RecordId, const std::string& Cat, const TTrackEntry& Entry) {
    const int side = ParseSide(Entry.Side);
    const int track = ParseTrackNumber(Entry.Track);
    CheckEntry(Entry);
    CheckLength("cat", "catalogue number", Cat);
    Query.Close();
    Query.SetSQL("");
    Query.SetSQL("INSERT INTO TRACKS (id,cat,side,track,title,artist,[length],genre) VALUES "
                 "(:id,:cat,:side,:track,:title,:artist,:length,:genre)");
    Query.ParamByName("id").SetAsInteger(RecordId);
    Query.ParamByName("side").SetAsInteger(side);
    Query.ParamByName("track").SetAsInteger(track);
    const std::pair<const char*, const std::string*> texts[] = {{"cat", &Cat},
                                                                {"title", &Entry.Title},
                                                                {"artist", &Entry.Artist},
                                                                {"length", &Entry.Length},
                                                                {"genre", &Entry.Genre}};
    for (const auto& [name, text] : texts) {
        TParam& param = Query.ParamByName(name);
        // An empty text is stored as null, as ChangeTrack does with Clear. There is no value to
        // take a type from, so the parameter is given its type and marked as bound by hand.
        if (text->empty()) {
            param.Clear();
            param.DataType = ftString;
            param.Bound = true;
        } else
            param.SetAsString(*text);
    }
    try {
        Query.ExecSQL();
    } catch (...) {
        // The statement is removed after a failure too, so that the INSERT does not stay behind in
        // a query the caller shares with other work.
        Query.SetSQL("");
        throw;
    }
    Query.SetSQL("");
}

// The row is searched by Original because Entry may carry a new place: a track moved from side 1,
// track 3 to side 2, track 1 is still found under 1 and 3. The checks come before the table is
// opened, so a refused entry leaves it untouched. The id and catalogue number are not changed.
bool ChangeTrack(TEasyTable& Tracks, const TTrackKey& Original, const TTrackEntry& Entry) {
    const int side = ParseSide(Entry.Side);
    const int track = ParseTrackNumber(Entry.Track);
    CheckEntry(Entry);
    TOpenForCommand open(Tracks);
    if (!LocateTrack(Tracks, Original))
        return false;
    Tracks.Edit();
    try {
        Tracks.FieldByName("side")->SetAsInteger(side);
        Tracks.FieldByName("track")->SetAsInteger(track);
        const std::pair<const char*, const std::string*> texts[] = {
            {"title", &Entry.Title}, {"artist", &Entry.Artist}, {"length", &Entry.Length}, {"genre", &Entry.Genre}};
        for (const auto& [name, text] : texts) {
            TField* field = Tracks.FieldByName(name);
            if (text->empty())
                field->Clear();
            else
                field->SetAsString(*text);
        }
        Tracks.Post();
    } catch (...) {
        // Takes the table out of edit state and drops the half-made change before the destructor
        // of open may close it.
        Tracks.Cancel();
        throw;
    }
    return true;
}

bool DeleteTrack(TEasyTable& Tracks, const TTrackKey& Key) {
    TOpenForCommand open(Tracks);
    if (!LocateTrack(Tracks, Key))
        return false;
    Tracks.Delete();
    return true;
}

std::vector<TTrackRow> ReadTracks(TEasyTable& Display) {
    std::vector<TTrackRow> rows;
    if (!Display.Active())
        return rows;
    // The fields are looked up once and give the values of whichever row the cursor is on. Inside
    // the loop the values must follow the member order of TTrackRow.
    TField* id = Display.FieldByName("id");
    TField* cat = Display.FieldByName("cat");
    TField* side = Display.FieldByName("side");
    TField* track = Display.FieldByName("track");
    TField* title = Display.FieldByName("title");
    TField* artist = Display.FieldByName("artist");
    TField* length = Display.FieldByName("length");
    TField* genre = Display.FieldByName("genre");
    Display.ForEachRecord([&] {
        rows.push_back({id->AsInteger(), cat->AsString(), side->AsInteger(), track->AsInteger(), title->AsString(),
                        artist->AsString(), length->AsString(), genre->AsString()});
    });
    return rows;
}

TNextTrack NextSideAndTrack(TEasyTable& Display) {
    TNextTrack next;
    if (!Display.Active())
        return next;
    Display.DisableControls();
    try {
        Display.Last();
        if (!Display.IsEmpty()) {
            TField* side = Display.FieldByName("side");
            TField* track = Display.FieldByName("track");
            // The last row in Display's order counts, not the highest number: side 2, track 5
            // proposes "2" and "6", and a row with a side but no track number proposes track "1".
            if (!side->IsNull()) {
                next.Side = side->AsString();
                next.Track = std::to_string((track->IsNull() ? 0 : track->AsInteger()) + 1);
            }
        }
        Display.First();
    } catch (...) {
        Display.EnableControls();
        throw;
    }
    Display.EnableControls();
    return next;
}

std::string FollowingTrackNumber(const std::string& Track) {
    int value = 0;
    // " 7 " gives "8" without the blanks, while "0" and "A" come back as typed.
    return WholeNumber(Track, value) ? std::to_string(value + 1) : Track;
}

void AddTrackToRecord(TDataModule& Data, const TTrackEntry& Entry) {
    // The entry is checked before a new record is posted for it.
    CheckTrackEntry(Entry);
    TEasyTable& records = Data.RecordsTable();
    // The id is fetched in a statement of its own so that a new record is posted before its
    // catalogue number is read.
    const int id = PostedRecordId(records);
    AddTrack(Data.EasyQuery(), id, CatOf(records), Entry);
    Reopen(Data.TracksDisplay());
}

bool ChangeTrackOfRecord(TDataModule& Data, const TTrackKey& Original, const TTrackEntry& Entry) {
    const bool changed = ChangeTrack(Data.TracksTable(), Original, Entry);
    // Reopened even when the track was not found, since Display may then be showing a row that no
    // longer exists.
    Reopen(Data.TracksDisplay());
    return changed;
}

bool DeleteTrackOfRecord(TDataModule& Data, const TTrackKey& Key) {
    const bool deleted = DeleteTrack(Data.TracksTable(), Key);
    Reopen(Data.TracksDisplay());
    return deleted;
}

} // namespace zam::app
