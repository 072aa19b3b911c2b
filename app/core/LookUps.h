// The look-up lists: the labels, countries, artists and genres a collection already uses,
// offered while the user types one of them; the uses of each value counted by the engine;
// and the renaming of a value throughout the collection.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zam {
class TEasyQuery;
class TEasyTable;
} // namespace zam

namespace zam::app {

// The order of a look-up list: letter case ignored (A to Z, the Latin-1 letters, Latin
// Extended-A, Greek and Cyrillic folded), an accented Latin-1 letter next to its base letter.
// Two values that differ only in letter case are one entry.
struct TLookUpLess {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const;
};
using TLookUpList = std::set<std::string, TLookUpLess>;

// True when A and B differ at most in letter case.
bool SameLookUpValue(std::string_view A, std::string_view B);

// The lists of the management dialog's chooser, by its item index.
enum class TLookUpKind { Artist = 0, Country = 1, Genre = 2, Label = 3 };

// The field of "records" (and of "tracks" for artist and genre) a list holds.
const char* LookUpField(TLookUpKind Kind);
// Whether the values of the list come from table "tracks" too.
bool LookUpUsesTracks(TLookUpKind Kind);

// Holds "records" (and "tracks") of a collection open for its lifetime. A statement that finds
// its table open reads the rows the engine already holds for it; one that opens the table
// itself has the engine read all of them in afresh first, which for 240,000 tracks costs
// several times the statement. The functions below hold the tables while they run; a dialog
// that runs several of them holds them for as long as it is shown.
class TLookUpTables {
public:
    TLookUpTables(const std::string& DatabaseName, bool Tracks);
    ~TLookUpTables();
    TLookUpTables(const TLookUpTables&) = delete;
    TLookUpTables& operator=(const TLookUpTables&) = delete;

private:
    std::unique_ptr<TEasyTable> FRecords, FTracks;
};

struct TLookUpLists {
    TLookUpList Labels, Countries, Artists, Genres;
};

// Fills List (emptied first) with the distinct values of the kind in the open collection
// (null and empty values left out): one SELECT on "records", and for artist and genre one on
// "tracks" added to it. Each statement runs on Query (a query of the collection), which is
// left closed.
void FillLookUpList(TEasyQuery& Query, TLookUpKind Kind, TLookUpList& List);

// The four lists in the order label, country, artist, genre; BeforeStep hears of each step
// before it runs.
TLookUpLists BuildLookUpLists(TEasyQuery& Query, const std::function<void(TLookUpKind)>& BeforeStep = {});

// The line the splash screen shows before a step ("Generating LookUp for Labels...").
std::string LookUpStepText(TLookUpKind Kind);

// One value of a list with the number of its uses in one table.
struct TLookUpCount {
    std::string Value;
    int Count = 0;
    bool InTracks = false; // counted in "tracks" (else in "records")
    bool operator==(const TLookUpCount&) const = default;
};

// The uses of each value, counted by the engine (GROUP BY): the rows of "records", then
// for artist and genre those of "tracks"; a value used in both tables gives two entries.
std::vector<TLookUpCount> CountLookUpValues(TEasyQuery& Query, TLookUpKind Kind);

// An entry of the management dialog's list: value + " (" + count + ")".
std::string LookUpEntryText(const TLookUpCount& Count);

// Replaces the value Old with New wherever the kind's field holds it: in "records", and for
// artist and genre in "tracks" too. Both values are passed as parameters of the statements,
// so quotes and brackets in them are plain text. Answers the number of rows changed. An
// empty New changes nothing and answers 0.
int RenameLookUpValue(TEasyQuery& Query, TLookUpKind Kind, const std::string& Old, const std::string& New);

// "Changed " + n + " Items".
std::string ChangedItemsText(int Count);

} // namespace zam::app
