/*
 * Turns a local record into the values the online database expects and inserts it with its tracks
 * and covers. ContributionOf checks the choices and converts the stored forms; ContributeOnline
 * validates cover names and track numbers, then opens a transaction and inserts the record first,
 * because its new key links the other rows. Any exception before the commit unwinds through the
 * transaction object, which rolls back.
 */
#include "app/core/OnlineContribution.h"

#include "app/core/FileNames.h"
#include "app/core/OnlineLookUp.h"

#include "platform/db/DataSet.h"
#include "platform/db/Field.h"

#include <algorithm>

namespace zam::app {
namespace {

std::string FieldText(const TDataSet& Record, const char* Name) { return Record.FieldByName(Name)->AsString(); }

// The whole text has to be a number: "12" passes, while "12a" stops after two characters and is
// refused. Empty or out-of-range text makes stoll throw, which the catch drops so that all cases
// reach the one message below.
TOnlineValue Integer(const std::string& Text, const std::string& What) {
    try {
        size_t used = 0;
        const long long value = std::stoll(Text, &used);
        if (used == Text.size())
            return TOnlineValue(int64_t{value});
    } catch (const std::exception&) {
    }
    throw Exception("The " + What + " \"" + Text + "\" is not a whole number; the record was not sent.");
}

} // namespace

const std::vector<std::string>& ContributionFlagNames() {
    // The position is the contract: Flags[k] belongs to names[k], and the INSERT in
    // ContributeOnline lists its columns in the same order. Changing one means changing all three.
    static const std::vector<std::string> names = {"RI",  "PIC",   "BOOK", "LIMITED", "FOC", "BOOT",
                                                   "BOX", "INS",   "SPLIT", "WP",     "NUM", "CV"};
    return names;
}

TContribution ContributionOf(const TDataSet& Record) {
    TContribution c;
    c.Cat = FieldText(Record, "cat");
    c.Title = FieldText(Record, "title");
    c.Subtitle = FieldText(Record, "subtitle");
    c.Artist = FieldText(Record, "artist");
    c.Label = FieldText(Record, "label");
    c.Country = FieldText(Record, "country");
    c.Released = FieldText(Record, "released");
    c.Genre = FieldText(Record, "genre");
    const std::string speed = FieldText(Record, "speed");
    const std::string size = FieldText(Record, "size");
    const std::string discs = FieldText(Record, "records");
    if (!IsListItem(SpeedItems(), speed))
        throw Exception("Choose the speed of the record before it is added online.");
    if (!IsListItem(SizeItems(), size))
        throw Exception("Choose the size of the record before it is added online.");
    if (!IsListItem(DiscItems(), discs))
        throw Exception("Choose the number of discs before the record is added online.");
    c.Speed = speed;
    // The last character, the inch mark, is cut off: 12" becomes 12. The check above needs the
    // mark, so it runs on the uncut text.
    c.Size = size.substr(0, size.size() - 1);
    c.Records = discs;
    // A text that AudioCode does not recognise is sent as 0, the same as no audio entry.
    c.Audio = AudioCode(FieldText(Record, "audio")).value_or(0);
    // A flag is set by the exact text "1"; empty or different text counts as not set.
    for (size_t k = 0; k < ContributionFlagNames().size(); ++k)
        c.Flags[k] = FieldText(Record, ContributionFlagNames()[k].c_str()) == "1";
    return c;
}

int64_t ContributeOnline(TOnlineDatabase& Db, const TContribution& Record, const std::vector<TContributedTrack>& Tracks,
                         const std::vector<TContributedCover>& Covers, const std::function<void()>& SendPictures) {
    // Names and track numbers are checked before the transaction starts, so bad input is refused
    // without any row being sent.
    for (const TContributedCover& cover : Covers)
        if (!IsPlainFileName(cover.Image))
            throw Exception("\"" + cover.Image + "\" is not the name of a cover picture; the record was not sent.");
    std::vector<std::vector<TOnlineValue>> tracks;
    // The first value is a null placeholder for the record's key, which does not exist until the
    // record has been inserted.
    for (const TContributedTrack& t : Tracks)
        tracks.push_back({TOnlineValue(), TOnlineValue(t.Cat), Integer(t.Side, "side"), Integer(t.Track, "track number"),
                          TOnlineValue(t.Title), TOnlineValue(t.Artist), TOnlineValue(t.Length), TOnlineValue(t.Genre)});

    TOnlineTransaction transaction(Db);
    // Thirteen values and then twelve flags fill the 25 placeholders in column order; the empty
    // string is for notes. A disc count that is not a number throws here, with the transaction
    // open but nothing inserted yet.
    std::vector<TOnlineValue> values = {Record.Cat,     Record.Title,    Record.Subtitle,
                                        Record.Artist,  Record.Label,    Record.Country,
                                        Record.Released, Record.Speed,   Record.Size,
                                        TOnlineValue(int64_t{Record.Audio}), Integer(Record.Records, "number of discs"),
                                        Record.Genre,   std::string()};
    for (bool flag : Record.Flags)
        values.emplace_back(int64_t{flag ? 1 : 0});
    Db.Execute("INSERT INTO records (cat, title, subtitle, artist, label, country, released, speed, size, audio, "
               "records, genre, notes, RI, PIC, BOOK, LIMITED, FOC, BOOT, BOX, INS, SPLIT, WP, NUM, CV, added) VALUES "
               "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)",
               values);
    // The key is taken before the track and cover inserts, since a later insert on the same
    // connection can replace it.
    const int64_t intcat = static_cast<int64_t>(Db.LastInsertId());

    if (!tracks.empty()) {
        // One prepared statement serves all the tracks, so the server parses the text once and
        // each pass sends new values.
        auto insert = Db.Prepare("INSERT INTO tracks (intcat, cat, side, track, title, artist, length, genre, added) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");
        for (auto& track : tracks) {
            track[0] = TOnlineValue(intcat);
            insert->Execute(track);
        }
    }
    for (const TContributedCover& cover : Covers)
        Db.Execute("INSERT INTO covers (intcat, filename, width, height, type, added) VALUES "
                   "(?, ?, 400, 400, ?, CURRENT_TIMESTAMP)",
                   {TOnlineValue(intcat), TOnlineValue(cover.Image), TOnlineValue(cover.Tag)});
    // The pictures go last so that a failed insert transfers no files, and before the commit so
    // that a failed transfer takes the rows back.
    if (SendPictures)
        SendPictures();
    transaction.Commit();
    return intcat;
}

} // namespace zam::app
