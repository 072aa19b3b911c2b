/*
 * Copies the tracks and covers of an online record into the local collection, and gathers a local
 * record's tracks and covers for contributing them. Local reads go through SelectOfRecord, which
 * borrows the data module's query and hands it back closed and without SQL text. Covers are
 * handled one by one: a cover that fails is noted in Problems and the others go on. For incoming
 * covers the file is fetched first and its images row written afterwards.
 */
#include "app/core/OnlineRecordCopy.h"

#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/FileNames.h"
#include "app/core/Tracks.h"

#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <set>

namespace zam::app {
namespace {

// Runs a SELECT of the collection with the record's id as parameter :id and hands each row to
// Row; the query is closed afterwards.
template <class TRow>
void SelectOfRecord(TDataModule& DM, const std::string& Sql, int RecordId, TRow&& Row) {
    // Row is called while this query is open, so it must read only the current row and not run
    // another statement on the same query. If opening or Row throws, the query is still closed and
    // cleared before the exception goes on, so its next user does not meet a half-read result.
    TEasyQuery& query = DM.EasyQuery();
    query.Close();
    query.SetSQL(Sql);
    query.ParamByName("id").SetAsInteger(RecordId);
    try {
        query.Open();
        for (query.First(); !query.Eof(); query.Next())
            Row(query);
    } catch (...) {
        query.Close();
        query.SetSQL("");
        throw;
    }
    query.Close();
    query.SetSQL("");
}

bool HasRow(TDataModule& DM, const std::string& Sql, int RecordId) {
    bool found = false;
    SelectOfRecord(DM, Sql, RecordId, [&](TEasyQuery&) { found = true; });
    return found;
}

} // namespace

TOnlineRows OnlineTracks(TOnlineDatabase& Db, const std::string& Intcat) {
    // AddOnlineTracks writes the rows in the order it receives them, so this sorting also sets the
    // order in which the local tracks are added.
    return Db.Query("SELECT * FROM tracks where intcat = ? ORDER BY side, track", {TOnlineValue(Intcat)});
}

TOnlineRows OnlineCovers(TOnlineDatabase& Db, const std::string& Intcat) {
    return Db.Query("SELECT * FROM covers where intcat = ?", {TOnlineValue(Intcat)});
}

bool RecordHasTracks(TDataModule& DM, int RecordId) {
    // The id column in tracks holds the id of the owning record, not a key of the track itself;
    // images uses it the same way.
    return HasRow(DM, "SELECT id FROM tracks WHERE id = :id", RecordId);
}

bool RecordHasImages(TDataModule& DM, int RecordId) {
    return HasRow(DM, "SELECT id FROM images WHERE id = :id", RecordId);
}

int AddOnlineTracks(TDataModule& DM, int RecordId, const std::string& Cat, const TOnlineRows& Tracks) {
    // The local record's Cat is passed to AddTrack below, so the online track's own cat column is
    // not used. NULL columns arrive as empty texts.
    std::vector<TTrackEntry> entries;
    for (size_t k = 0; k < Tracks.Count(); ++k)
        entries.push_back({Tracks.Text(k, "side"), Tracks.Text(k, "track"), Tracks.Text(k, "title"),
                           Tracks.Text(k, "artist"), Tracks.Text(k, "length"), Tracks.Text(k, "genre")});
    // Every track is checked before the first is written.
    for (const TTrackEntry& entry : entries)
        CheckTrackEntry(entry);
    for (const TTrackEntry& entry : entries)
        AddTrack(DM.EasyQuery(), RecordId, Cat, entry);
    DM.EasyQuery().SetSQL("");
    return int(entries.size());
}

TCoverCopy CopyOnlineCovers(TEasyTable& Images, int RecordId, const TOnlineRows& Covers, const TFtpAccount& Account,
                            const std::filesystem::path& Folder, const TFtpOptions& Options) {
    TCoverCopy copy;
    // These two lists run in parallel: tags[k] belongs to names[k], so both must grow together.
    std::vector<std::string> names, tags;
    std::set<std::string> seen;
    for (size_t k = 0; k < Covers.Count(); ++k) {
        const std::string name = Covers.Text(k, "filename");
        std::error_code error;
        // The order of these tests counts. The name is checked before it is joined to Folder,
        // because one with path parts could point elsewhere. A repeated name is then skipped
        // silently, so two rows for a.jpg give one download with the first row's type. With the
        // error argument, exists reports failure as false instead of throwing.
        if (!IsPlainFileName(name))
            copy.Problems.push_back("\"" + name + "\" is not the name of a cover picture.");
        else if (!seen.insert(name).second)
            continue;
        else if (std::filesystem::exists(Folder / name, error))
            copy.Problems.push_back("\"" + name + "\" is already in the cover folder; it was not replaced.");
        else {
            names.push_back(name);
            tags.push_back(Covers.Text(k, "type"));
        }
    }
    if (names.empty())
        return copy;

    const std::vector<TCoverTransfer> fetched = DownloadCovers(Account, names, Folder, Options);
    // Results are matched to names by position, and the loop stops at the shorter list.
    for (size_t k = 0; k < fetched.size() && k < names.size(); ++k) {
        // A row is written only for a picture that arrived, so a failed transfer leaves no images
        // entry pointing to an absent file.
        if (fetched[k].Status != TCoverTransferStatus::Done) {
            copy.Problems.push_back("\"" + names[k] + "\": " + fetched[k].Message);
            continue;
        }
        // Opened only once there is a row to add; if every transfer fails, the table is not
        // touched.
        if (!Images.Active())
            Images.Open();
        Images.Append();
        Images.FieldByName("id")->SetAsInteger(RecordId);
        Images.FieldByName("image")->SetAsString(names[k]);
        Images.FieldByName("tag")->SetAsString(tags[k]);
        Images.Post();
        copy.Added.push_back(names[k]);
    }
    return copy;
}

std::vector<TContributedTrack> RecordTracks(TDataModule& DM, int RecordId) {
    std::vector<TContributedTrack> tracks;
    SelectOfRecord(DM,
                   "SELECT cat, side, track, title, artist, [length], genre FROM tracks WHERE id = :id "
                   "ORDER BY side, track",
                   RecordId, [&](TEasyQuery& query) {
                       TContributedTrack t;
                       t.Cat = query.FieldByName("cat")->AsString();
                       t.Side = query.FieldByName("side")->AsString();
                       t.Track = query.FieldByName("track")->AsString();
                       t.Title = query.FieldByName("title")->AsString();
                       t.Artist = query.FieldByName("artist")->AsString();
                       t.Length = query.FieldByName("length")->AsString();
                       t.Genre = query.FieldByName("genre")->AsString();
                       tracks.push_back(std::move(t));
                   });
    return tracks;
}

TCoversToSend CoversToSend(TDataModule& DM, int RecordId, const std::filesystem::path& Folder) {
    // All rows are collected first, so the query is closed again before the slower loading of
    // pictures begins.
    std::vector<TContributedCover> rows;
    SelectOfRecord(DM, "SELECT image, tag FROM images WHERE id = :id", RecordId, [&](TEasyQuery& query) {
        rows.push_back({query.FieldByName("image")->AsString(), query.FieldByName("tag")->AsString()});
    });
    TCoversToSend send;
    for (const TContributedCover& cover : rows) {
        if (!IsPlainFileName(cover.Image)) {
            send.Problems.push_back("\"" + cover.Image + "\" is not the name of a cover picture.");
            continue;
        }
        // A picture that cannot be loaded becomes a problem text, and the loop goes on with the
        // next one.
        try {
            const TBitmap picture = LoadJpegFile(Folder / cover.Image);
            // One short edge is enough to count as small, while a picture measuring exactly
            // kCoverEdge on both sides passes. The bitmap serves only for this measurement; the
            // result carries the file name and tag.
            if (picture.Width < kCoverEdge || picture.Height < kCoverEdge) {
                send.Small.push_back(cover.Image);
                continue;
            }
        } catch (const std::exception& e) {
            send.Problems.push_back(e.what());
            continue;
        }
        send.Covers.push_back(cover);
    }
    return send;
}

} // namespace zam::app
