// Looking a record up in the online record database: the search by catalogue number and title,
// the candidates' cover addresses, and the values a chosen candidate gives the local record.
//
// The online tables: "records" (intcat, cat, title, subtitle, artist, label, country, released,
// genre, speed, size without the inch mark, audio as 0..3, records, the flags as 1/0, added,
// updated), "tracks" (intcat, cat, side, track, title, artist, length, genre, added) and "covers"
// (intcat, filename, width, height, type, added).
#pragma once

#include "app/core/OnlineDatabase.h"
#include "app/core/ZamIni.h"

#include "platform/db/DateTime.h"

#include <optional>
#include <string>
#include <vector>

namespace zam {
class TDataSet;
}

namespace zam::app {

// The accounts of the two online services as "ZAM.ini" (or the built-in values) gives them.
TOnlineAccount RillnetAccount(const TZamIni& Ini);
TOnlineAccount ZamToGoAccount(const TZamIni& Ini);

struct TOnlineSearch {
    std::string Sql;
    std::vector<TOnlineValue> Params;
};
// The search for a record with this catalogue number and/or title (each found anywhere in the
// online value; "%", "_" and "\" stand for themselves); none when both are empty.
std::optional<TOnlineSearch> OnlineSearch(const std::string& Cat, const std::string& Title);
// The candidates (every column of "records"); empty when both are empty or nothing matches.
TOnlineRows SearchOnline(TOnlineDatabase& Db, const std::string& Cat, const std::string& Title);

// The file name of an online record's first cover; empty when it has none.
std::string FirstCoverName(TOnlineDatabase& Db, const std::string& Intcat);
// The address of a cover picture below the picture store's base address; none when the name is
// not a plain file name (a name from the server never walks out of the store's folder).
std::optional<std::string> PictureAddress(const std::string& BaseURL, const std::string& FileName);
// The bytes of a picture at Address; raises with the reason when it cannot be had.
std::string DownloadPicture(const std::string& Address);

// The items of the details dialog's lists the copied values must be part of.
const std::vector<std::string>& DiscItems();  // "1" .. "5"
const std::vector<std::string>& SpeedItems(); // "33", "45", "78"
const std::vector<std::string>& SizeItems();  // 7", 10", 12"
const std::vector<std::string>& AudioItems(); // "", "MONO", "STEREO", "MULTI"
// Whether Text is one of Items.
bool IsListItem(const std::vector<std::string>& Items, const std::string& Text);
// The audio code of a local audio text: its index in AudioItems(); none for another text.
std::optional<int> AudioCode(const std::string& Text);
// The online flag columns copied into the record's fields of the same names.
const std::vector<std::string>& OnlineFlagNames();

struct TFieldValue {
    std::string Field;
    std::string Text;
};
// What candidate row Row gives the local record, field by field: the eight texts, the discs,
// speed, size and audio where the candidate's value is an item of the dialog's list (otherwise
// the field is not in the list and keeps its value), the twelve flags as "1"/"0", and RNKey.
std::vector<TFieldValue> CandidateValues(const TOnlineRows& Candidates, size_t Row);
// Writes those values into the record (the dataset in edit or insert state) and sets RNUpdated
// to Today.
void ApplyCandidate(TDataSet& Record, const TOnlineRows& Candidates, size_t Row, TDateTime Today);

} // namespace zam::app
