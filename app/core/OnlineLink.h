// Linking many local records to the online record database at once: the scan of the records
// not linked yet (each searched by catalogue number and title), the rows of the link grid with
// their outcome, and writing the chosen online keys into the records. Nothing is sent online.
#pragma once

#include "app/core/OnlineDatabase.h"

#include <functional>
#include <string>
#include <vector>

namespace zam::app {

class TDataModule;

// Column 3's texts for a record without a single candidate.
inline constexpr const char* kLinkNoCandidate = "Auto-Add";
inline constexpr const char* kLinkManyCandidates = "More than 1 results. Please choose ...";
inline constexpr const char* kLinkUnresolved = "???";
// Column 6's outcomes. A record without a candidate is not linked, and the row says so (nothing
// is added online from here: the details dialog adds a record online when it is saved).
inline constexpr const char* kLinkLinked = "Linked";
inline constexpr const char* kLinkNotLinked = "Not linked: not found online";

struct TLinkRow {
    std::string Id;        // column 0: the local record's id
    std::string Local;     // column 1: title (cat)
    std::string Online;    // column 3: the candidate's title (cat), or one of the texts above
    std::string Intcat;    // column 4: the candidate's key, or "???"
    bool Searched = false; // a record without catalogue number and title is not searched
    bool Checkable = false;
    bool Checked = false;
    std::string Outcome; // column 6
    std::string Cat, Title;

    bool Unresolved() const { return Intcat == kLinkUnresolved; }
};

// "title (cat)".
std::string TitleAndCat(const std::string& Title, const std::string& Cat);

// The records without RNKey, in the collection's order, at most MaxEntries of them (0: all),
// each with the outcome of its search. Progress gets the rows scanned so far; false stops.
std::vector<TLinkRow> ScanUnlinked(TDataModule& Data, TOnlineDatabase& Db, int MaxEntries,
                                   const std::function<bool(size_t Done)>& Progress = {});

// The row after candidate Row of Candidates was chosen for it: its key, its title, a box.
void ResolveLinkRow(TLinkRow& Link, const TOnlineRows& Candidates, size_t Row);

// Writes the key of every checked, resolved row into its record's RNKey (RNUpdated stays) and
// sets the rows' outcomes; returns the number of records linked.
int LinkCheckedRows(TDataModule& Data, std::vector<TLinkRow>& Rows);

} // namespace zam::app
