// What passes between a local record and its online record besides the record's own fields:
// the online tracks and covers a chosen candidate gives a record that has none yet, and the
// local tracks and covers a contribution sends.
#pragma once

#include "app/core/FtpTransfer.h"
#include "app/core/OnlineContribution.h"
#include "app/core/OnlineDatabase.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zam {
class TEasyTable;
}

namespace zam::app {

class TDataModule;

// ---- from the online record ----

// The tracks of online record Intcat (every column of "tracks"), by side and track.
TOnlineRows OnlineTracks(TOnlineDatabase& Db, const std::string& Intcat);
// The covers of online record Intcat (every column of "covers"), in the order they were added.
TOnlineRows OnlineCovers(TOnlineDatabase& Db, const std::string& Intcat);

// Whether record RecordId has a track, or a row of "images", in the collection of DM.
bool RecordHasTracks(TDataModule& DM, int RecordId);
bool RecordHasImages(TDataModule& DM, int RecordId);

// Adds the online tracks (rows of OnlineTracks) to record RecordId under catalogue number Cat,
// each as the user's own would be added (AddTrack). A side or track number that is not a whole
// number, or a text too long for its field, raises before any track is written. The number of
// tracks added.
int AddOnlineTracks(TDataModule& DM, int RecordId, const std::string& Cat, const TOnlineRows& Tracks);

struct TCoverCopy {
    std::vector<std::string> Added;    // the covers fetched and linked to the record
    std::vector<std::string> Problems; // one line for each cover left out, saying why
};
// Fetches the online covers (rows of OnlineCovers) from the cover store into Folder and links
// each cover that arrived to record RecordId by a row of Images (image = its name, tag = its
// type). A name that is not a plain file name, or that a file of Folder already has, is left
// out without a transfer: no file outside Folder and no existing file is ever written.
TCoverCopy CopyOnlineCovers(TEasyTable& Images, int RecordId, const TOnlineRows& Covers, const TFtpAccount& Account,
                            const std::filesystem::path& Folder, const TFtpOptions& Options = {});

// ---- to the online record ----

// The tracks of record RecordId as a contribution sends them, by side and track.
std::vector<TContributedTrack> RecordTracks(TDataModule& DM, int RecordId);

struct TCoversToSend {
    std::vector<TContributedCover> Covers; // the covers sent: plain names, at least 400 by 400
    std::vector<std::string> Small;        // the covers too small for the store
    std::vector<std::string> Problems;     // one line for each other cover left out, saying why
};
// The covers of record RecordId that the cover store takes: pictures of Folder at least 400
// pixels wide and high. Smaller pictures, unreadable files and names that are not plain file
// names are left out.
TCoversToSend CoversToSend(TDataModule& DM, int RecordId, const std::filesystem::path& Folder);

} // namespace zam::app
