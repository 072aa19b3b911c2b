// A record's tracks: adding one with the values the user typed, changing one found by where it
// was, deleting one, and the side and track number proposed for the next track.
#pragma once

#include <string>
#include <vector>

namespace zam {
class TEasyQuery;
class TEasyTable;
} // namespace zam

namespace zam::app {

class TDataModule;

// What the user typed for a track (the entry row under the grid, or the track editor).
struct TTrackEntry {
    std::string Side{}, Track{}, Title{}, Artist{}, Length{}, Genre{};
};

// A track as table "tracks" holds it.
struct TTrackRow {
    int Id = 0;
    std::string Cat;
    int Side = 0;
    int Track = 0;
    std::string Title, Artist, Length, Genre;
    bool operator==(const TTrackRow&) const = default;
};

// Where a track was when the user started to change it: its record, side and track number.
struct TTrackKey {
    int Id = 0;
    int Side = 0;
    int Track = 0;
};

// Side and track number as typed: a whole number from 1 up, blanks around it allowed. Raises
// Exception with a message for the user naming the value ("The side \"A\" is not a whole
// number ...").
int ParseSide(const std::string& Text);
int ParseTrackNumber(const std::string& Text);

// The checks of AddTrack and ChangeTrack on what the user typed: side and track number, and
// every text against the size of its field. Raises Exception with the message for the user.
void CheckTrackEntry(const TTrackEntry& Entry);

// The id of the current row of Records. A record that is being added (insert state) is posted
// first and put back into edit state, so that it has its id before tracks refer to it.
int PostedRecordId(TEasyTable& Records);

// Adds a track to the record RecordId with catalogue number Cat: one INSERT whose values are
// parameters (quotes in the texts are kept as typed). Side and track are checked first (see
// ParseSide), and every text against the size of its field; nothing is written when one is
// not a whole number or a text would be cut ("The title is too long: ...").
void AddTrack(TEasyQuery& Query, int RecordId, const std::string& Cat, const TTrackEntry& Entry);

// Writes Entry (side, track number, title, artist, length, genre) into the track found at
// Original; false when the record has no track there (nothing is written). Side and track
// and the texts are checked first, as for AddTrack.
bool ChangeTrack(TEasyTable& Tracks, const TTrackKey& Original, const TTrackEntry& Entry);

// Deletes the track at Key; false when there is none.
bool DeleteTrack(TEasyTable& Tracks, const TTrackKey& Key);

// Every track that Display (a record's tracks) shows, in its order; the cursor stays.
std::vector<TTrackRow> ReadTracks(TEasyTable& Display);

// The side and track number proposed for the next track: the side of the last track the
// record shows and its track number plus 1, or "1" and "1" when it has none (or the last
// one has no side). Display's cursor goes back to its first row.
struct TNextTrack {
    std::string Side = "1";
    std::string Track = "1";
    bool operator==(const TNextTrack&) const = default;
};
TNextTrack NextSideAndTrack(TEasyTable& Display);

// The track number after Track ("3" gives "4"); Track itself when it is not a whole number.
std::string FollowingTrackNumber(const std::string& Track);

// The whole commands on the data module's current record, TracksDisplay reopened afterwards
// so that it shows the change: the record is posted first when it is new, its id and
// catalogue number are those of RecordsTable.
void AddTrackToRecord(TDataModule& Data, const TTrackEntry& Entry);
bool ChangeTrackOfRecord(TDataModule& Data, const TTrackKey& Original, const TTrackEntry& Entry);
bool DeleteTrackOfRecord(TDataModule& Data, const TTrackKey& Key);

} // namespace zam::app
