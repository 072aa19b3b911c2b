/*
 * Brings each linked record of the local collection into step with its online row: first its
 * fields, then its tracks, then its covers. SyncWithOnline builds one TSyncRun, whose construction
 * opens the three tables unfiltered and whose destruction gives them back. Run collects the linked
 * records, then places FRecords on each in turn. SyncRecord and the methods it calls read that
 * cursor along with FId, FKey and FRemote, so nothing in between may move it. SyncValue decides
 * which way a value goes, and LocalChange or RemoteChange writes it. The free functions supply the
 * field lists, the log lines and the values shown for a conflict.
 */
#include "app/core/OnlineSync.h"

#include "app/core/Clock.h"
#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/FileNames.h"
#include "app/core/OnlineContribution.h"
#include "app/core/OnlineLookUp.h"
#include "app/core/Tracks.h"

#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <algorithm>
#include <optional>

namespace zam::app {
namespace {

constexpr char kInchMark = '"';

// A table used by the run: opened when it was closed, its filter switched off; afterwards it is
// closed again or given back its filter, also when an error ends the run.
class TTableUse {
public:
    // The old state is read in the initialisers, before the body changes it. The filter goes off
    // before the table is opened, so a table that was closed with its filter on opens unfiltered
    // too.
    explicit TTableUse(TEasyTable& Table)
        : FTable(Table), FWasOpen(Table.Active()), FFilter(Table.Filter()), FWasFiltered(Table.Filtered()) {
        if (FWasFiltered)
            FTable.SetFiltered(false);
        if (!FWasOpen)
            FTable.Open();
    }
    ~TTableUse() {
        // An exception that leaves a destructor ends the program, so errors while restoring are
        // swallowed. When an error is already ending the run, that first error is the one the
        // caller sees.
        try {
            // A row still being edited or appended is dropped first, so that closing or filtering
            // the table does not meet a half-finished change.
            if (FTable.State() == dsEdit || FTable.State() == dsInsert)
                FTable.Cancel();
            if (FTable.Filtered())
                FTable.SetFiltered(false);
            if (!FWasOpen) {
                if (FTable.Active())
                    FTable.Close();
            } else if (FWasFiltered) {
                // FilterTo may have overwritten the filter text, so the old text goes back before
                // the filter is switched on.
                FTable.SetFilter(FFilter);
                FTable.SetFiltered(true);
            }
        } catch (...) {
        }
    }
    TTableUse(const TTableUse&) = delete;
    TTableUse& operator=(const TTableUse&) = delete;

    // Shows only the rows of record Id until Release.
    void FilterTo(int Id) {
        // In the tracks and images tables "id" is the number of the record a row belongs to, so
        // this can leave several rows, or none.
        FTable.SetFilter("id = " + std::to_string(Id));
        FTable.SetFiltered(true);
    }
    void Release() { FTable.SetFiltered(false); }

private:
    TEasyTable& FTable;
    bool FWasOpen;
    std::string FFilter;
    bool FWasFiltered;
};

// Accepts a text only when std::stoll uses all of it: "12" gives 12, but "12a" stops after two of
// three characters and gives none. An empty text and a number too large for long long make stoll
// throw, which also ends as none.
std::optional<int64_t> WholeNumber(const std::string& Text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(Text, &used);
        if (used == Text.size())
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The local size as the server holds it: without the inch mark.
std::string SizeWithoutInchMark(std::string Size) {
    // Takes off one mark at the end: 12" becomes 12, and a size without the mark stays as it is.
    if (!Size.empty() && Size.back() == kInchMark)
        Size.pop_back();
    return Size;
}

// An online audio code as compared: "" for none, codes above 3 as 3 (MULTI); none for a value
// that is no code at all.
std::optional<std::string> RemoteAudioCode(const std::string& Text) {
    // No value and a bad value must stay apart: "" lets the local code fill the online field,
    // while none makes SyncRecord leave audio alone. The code is also normalised, so "02" compares
    // as "2" and "7" as "3".
    if (Text.empty())
        return std::string();
    const auto code = WholeNumber(Text);
    if (!code || *code < 0)
        return std::nullopt;
    return std::to_string(std::min<int64_t>(*code, 3));
}

// One run over the linked records.
class TSyncRun {
public:
    TSyncRun(TDataModule& Data, TOnlineDatabase& Db, const TClock& Clock, const TSyncOptions& Options,
             const TSyncHandlers& Handlers)
        : FData(Data), FDb(Db), FToday(Clock.Today()), FOptions(Options), FHandlers(Handlers),
          FRecords(Data.RecordsTable()), FTracks(Data.TracksTable()), FImages(Data.ImagesTable()) {}

    TSyncResult Run();

private:
    struct TLinked {
        int Id = 0;
        int64_t Key = 0;
    };
    std::vector<TLinked> LinkedRecords();
    void SyncRecord(const TLinked& Linked);
    // Rule A and rule B for one field: L and R as compared, ToLocal and ToRemote the values a
    // change writes on each side; Logged: whether changes write their log lines.
    void SyncValue(const std::string& Field, const std::string& L, const std::string& R, const std::string& ToLocal,
                   const TOnlineValue& ToRemote, const std::string& ToRemoteText, bool Logged);
    void LocalChange(const std::string& Field, const std::string& Value, bool Logged);
    void RemoteChange(const std::string& Field, const TOnlineValue& Value, const std::string& Text, bool Logged);
    void SyncTracks();
    void SyncCovers();
    void Log(const std::string& Line, TLogPlace Place) {
        if (FHandlers.Log)
            FHandlers.Log(Line, Place);
    }
    // Reads the record FRecords stands on, so the answer changes after a LocalChange and is right
    // only while the cursor stays on the current record.
    std::string Text(const char* Field) const { return FRecords.FieldByName(Field)->AsString(); }

    TDataModule& FData;
    TOnlineDatabase& FDb;
    // Taken once when the run starts, so a run that passes midnight stamps all its local changes
    // with the same day.
    TDateTime FToday;
    const TSyncOptions& FOptions;
    const TSyncHandlers& FHandlers;
    TEasyTable& FRecords;
    // Members are initialised in the order they are declared, so each TTableUse has to follow the
    // table reference it takes.
    TTableUse FRecordsUse{FRecords};
    TEasyTable& FTracks;
    TTableUse FTracksUse{FTracks};
    TEasyTable& FImages;
    TTableUse FImagesUse{FImages};
    TSyncResult FResult;

    // The record being synchronised.
    int FId = 0;
    // The record's RNKey, which is the value of intcat in the online tables records, tracks and
    // covers.
    int64_t FKey = 0;
    TOnlineRows FRemote;
};

std::vector<TSyncRun::TLinked> TSyncRun::LinkedRecords() {
    std::vector<TLinked> linked;
    // The whole table is walked before any record is changed, so the edits posted later cannot
    // disturb this loop. A record with no RNKey is not linked and is passed over.
    for (FRecords.First(); !FRecords.Eof(); FRecords.Next()) {
        const TField* key = FRecords.FieldByName("RNKey");
        if (!key->IsNull())
            linked.push_back({FRecords.FieldByName("id")->AsInteger(), key->AsLargeInt()});
    }
    return linked;
}

TSyncResult TSyncRun::Run() {
    const std::vector<TLinked> linked = LinkedRecords();
    for (size_t k = 0; k < linked.size(); ++k) {
        // Places the cursor that everything below SyncRecord reads. A record that is gone is not
        // counted in FResult.Records, though it stays part of the total that Progress reports.
        if (!FRecords.Locate("id", TVariant(int32_t(linked[k].Id)), {}))
            continue; // deleted meanwhile
        if (FHandlers.Progress)
            FHandlers.Progress(k, linked.size(), SyncCurrentText(linked[k].Id, Text("title"), Text("cat")));
        SyncRecord(linked[k]);
    }
    // With three linked records Progress gets 0, 1 and 2 of 3 before the records and 3 of 3 here.
    // With none it is called just once, with 0 of 0.
    if (FHandlers.Progress)
        FHandlers.Progress(linked.size(), linked.size(), {});
    return FResult;
}

void TSyncRun::SyncRecord(const TLinked& Linked) {
    ++FResult.Records;
    FId = Linked.Id;
    FKey = Linked.Key;
    // Fetched once for the record and not read again after a remote change. That is enough because
    // each field is compared a single time.
    FRemote = FDb.Query("SELECT * FROM records WHERE intcat = ?", {TOnlineValue(FKey)});
    if (FRemote.Empty()) {
        // Nothing to compare with: sending the local values would change no online row.
        ++FResult.NotFound;
        Log(NotFoundLine(FId, Text("title"), Text("cat"), FKey), TLogPlace::Top);
        return;
    }

    for (const std::string& field : SyncTextFields()) {
        const std::string l = Text(field.c_str());
        const std::string r = FRemote.Text(0, field);
        TOnlineValue toRemote(l);
        // The record count goes to the server as a number when the local text is a whole number,
        // and otherwise as the text itself.
        if (field == "records")
            if (const auto number = WholeNumber(l))
                toRemote = TOnlineValue(*number);
        SyncValue(field, l, r, r, toRemote, l, true);
    }

    {
        // A local 12" and an online 12 are equal here. When only the online side has a size, say
        // 7, the mark is added again and 7" is written locally. An empty r never reaches the local
        // side as a lone mark, because SyncValue takes the local direction only when R holds
        // something.
        const std::string l = SizeWithoutInchMark(Text("size"));
        const std::string r = FRemote.Text(0, "size");
        SyncValue("size", l, r, r + kInchMark, TOnlineValue(l), l, false);
    }
    {
        const auto local = AudioCode(Text("audio"));
        const auto remote = RemoteAudioCode(FRemote.Text(0, "audio"));
        // If either side holds something that is no audio code, the field is skipped without a
        // conflict, since there is nothing meaningful to compare or write.
        if (local && remote) {
            const std::string l = std::to_string(*local);
            // RemoteAudioCode has limited the code to 0 to 3, which keeps the index within the
            // four audio texts. An online 5 therefore arrives as 3 and is written as the text of
            // entry 3.
            const std::string toLocal = remote->empty() ? std::string() : AudioItems()[size_t(std::stoi(*remote))];
            SyncValue("audio", l, *remote, toLocal, TOnlineValue(int64_t{*local}), l, false);
        }
    }

    SyncTracks();
    SyncCovers();
}

void TSyncRun::SyncValue(const std::string& Field, const std::string& L, const std::string& R,
                         const std::string& ToLocal, const TOnlineValue& ToRemote, const std::string& ToRemoteText,
                         bool Logged) {
    // Equality comes first, so two empty values end here. After it, an empty L means that R holds
    // a value, and an empty R that L does; only two different values reach the conflict below.
    if (L == R)
        return;
    if (L.empty()) {
        LocalChange(Field, ToLocal, Logged);
        return;
    }
    if (R.empty()) {
        RemoteChange(Field, ToRemote, ToRemoteText, Logged);
        return;
    }
    // Counted and logged before the decision, so a conflict that is skipped still shows in the
    // result and the log.
    ++FResult.Conflicts;
    Log(ConflictLine(Field, L, R), TLogPlace::Top);
    TConflictChoice choice = TConflictChoice::Skip;
    switch (FOptions.Mode) {
    case TConflictMode::UseRemote:
        choice = TConflictChoice::Remote;
        break;
    case TConflictMode::UseLocal:
        choice = TConflictChoice::Local;
        break;
    case TConflictMode::Ask:
        // FRecords is not in edit mode while the user decides, because LocalChange starts the edit
        // only afterwards. Without a Decide handler the choice stays Skip and both sides keep
        // their values.
        if (FHandlers.Decide)
            choice = FHandlers.Decide({FId, FKey, Field, L, R, LocalSyncValues(FRecords), RemoteSyncValues(FRemote)});
        break;
    }
    if (choice == TConflictChoice::Remote)
        LocalChange(Field, ToLocal, Logged);
    else if (choice == TConflictChoice::Local)
        RemoteChange(Field, ToRemote, ToRemoteText, Logged);
}

void TSyncRun::LocalChange(const std::string& Field, const std::string& Value, bool Logged) {
    // Each field is posted on its own together with RNUpdated, so an error at a later field does
    // not undo the ones before it.
    FRecords.Edit();
    try {
        FRecords.FieldByName(Field)->SetAsString(Value);
        FRecords.FieldByName("RNUpdated")->SetAsDateTime(FToday);
        FRecords.Post();
    } catch (...) {
        // Leaves edit mode before the error goes on, so the table is not left with a pending
        // change.
        FRecords.Cancel();
        throw;
    }
    ++FResult.LocalChanges;
    if (Logged)
        Log(LocalChangeLine(FId, Field, Value), TLogPlace::Bottom);
}

void TSyncRun::RemoteChange(const std::string& Field, const TOnlineValue& Value, const std::string& Text, bool Logged) {
    // The count and the log line come after the update, so a change the server refuses appears in
    // neither.
    UpdateRemote(FDb, FKey, Field, Value);
    ++FResult.RemoteChanges;
    if (Logged)
        Log(RemoteChangeLine(FKey, Field, Text), TLogPlace::Top);
}

void TSyncRun::SyncTracks() {
    const TOnlineRows online =
        FDb.Query("SELECT * FROM tracks WHERE intcat = ? ORDER BY side, track", {TOnlineValue(FKey)});
    std::vector<TContributedTrack> local;
    // The filter is needed only while the rows are copied into local; Release shows all tracks
    // again before anything is added.
    FTracksUse.FilterTo(FId);
    for (FTracks.First(); !FTracks.Eof(); FTracks.Next()) {
        auto text = [&](const char* f) { return FTracks.FieldByName(f)->AsString(); };
        local.push_back(
            {text("cat"), text("side"), text("track"), text("title"), text("artist"), text("length"), text("genre")});
    }
    FTracksUse.Release();
    // Tracks are never merged or compared one by one. A record with one local track and ten online
    // ones is left as it is; only an entirely empty side is filled.
    if (local.empty() == online.Empty())
        return; // both sides have tracks, or neither

    const std::string title = Text("title");
    if (local.empty()) {
        // All of the online tracks or none: each is checked before the first is added.
        std::vector<TTrackEntry> entries;
        for (size_t k = 0; k < online.Count(); ++k) {
            TTrackEntry entry{online.Text(k, "side"),   online.Text(k, "track"),  online.Text(k, "title"),
                              online.Text(k, "artist"), online.Text(k, "length"), online.Text(k, "genre")};
            try {
                CheckTrackEntry(entry);
            } catch (const std::exception& e) {
                // A refused track ends only the tracks of this record: the reason is logged, and
                // the run goes on with its covers.
                Log(TracksRefusedLine(title, e.what()), TLogPlace::Top);
                return;
            }
            entries.push_back(std::move(entry));
        }
        // They carry the record's catalogue number, as every track of the record does.
        const std::string cat = Text("cat");
        // The tracks are added through the collection's query, not through FTracks, and carry the
        // local catalogue number in place of the one in the online rows.
        for (const TTrackEntry& entry : entries)
            AddTrack(FData.EasyQuery(), FId, cat, entry);
        Log(TracksAddedLine(title, entries.size()), TLogPlace::Top);
        return;
    }

    // All of the record's tracks or none.
    TOnlineTransaction transaction(FDb);
    // Prepared once and executed for each track, with the values bound in the order of the column
    // list.
    auto insert = FDb.Prepare("INSERT INTO tracks (intcat, cat, side, track, title, artist, length, genre, added) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");
    // The side and track numbers go out as numbers. A local text that is not a whole number, such
    // as "A" or an empty one, is sent as 0.
    for (const TContributedTrack& t : local)
        insert->Execute({TOnlineValue(FKey), TOnlineValue(t.Cat), TOnlineValue(WholeNumber(t.Side).value_or(0)),
                         TOnlineValue(WholeNumber(t.Track).value_or(0)), TOnlineValue(t.Title), TOnlineValue(t.Artist),
                         TOnlineValue(t.Length), TOnlineValue(t.Genre)});
    // Commit comes before the log line, so the log reports the tracks only once they are stored
    // online.
    transaction.Commit();
    Log(TracksAddedLine(title, local.size()), TLogPlace::Top);
}

void TSyncRun::SyncCovers() {
    if (FOptions.CoverFolder.empty())
        return; // no cover folder: covers stay where they are
    struct TCover {
        std::string Name, Tag;
    };
    std::vector<TCover> local;
    FImagesUse.FilterTo(FId);
    for (FImages.First(); !FImages.Eof(); FImages.Next())
        local.push_back({FImages.FieldByName("image")->AsString(), FImages.FieldByName("tag")->AsString()});
    FImagesUse.Release();
    const TOnlineRows online = FDb.Query("SELECT * FROM covers WHERE intcat = ?", {TOnlineValue(FKey)});
    // As with tracks, covers move only when one side has none at all.
    if (local.empty() == online.Empty())
        return;

    const std::string title = Text("title");
    if (local.empty()) {
        // Fetched first; a record gets an images row only for a picture that arrived.
        std::vector<std::string> names;
        std::vector<std::string> tags;
        for (size_t k = 0; k < online.Count(); ++k) {
            const std::string name = online.Text(k, "filename");
            // Tested before the transfer, so no file is fetched for a name that is refused here.
            // The name is put in neither list, which keeps names and tags in step.
            if (name.size() > kCoverNameSize) {
                Log(CoverFailedLine(title, name, "the name is too long"), TLogPlace::Top);
                continue;
            }
            names.push_back(name);
            tags.push_back(online.Text(k, "type"));
        }
        const std::vector<TCoverTransfer> done =
            DownloadCovers(FOptions.Ftp, names, FOptions.CoverFolder, FOptions.FtpOptions);
        // Results are matched to names and tags by position, so this relies on DownloadCovers
        // answering in the order of the names it was given.
        for (size_t k = 0; k < done.size(); ++k) {
            if (done[k].Status != TCoverTransferStatus::Done) {
                Log(CoverFailedLine(title, names[k], done[k].Message), TLogPlace::Top);
                continue;
            }
            // Each picture gets its own row. One that failed was logged and passed over above, so
            // it does not hold back the others.
            FImages.Append();
            try {
                FImages.FieldByName("id")->SetAsInteger(FId);
                FImages.FieldByName("image")->SetAsString(names[k]);
                FImages.FieldByName("tag")->SetAsString(tags[k]);
                FImages.Post();
            } catch (...) {
                FImages.Cancel();
                throw;
            }
            Log(CoverDownloadedLine(title, names[k]), TLogPlace::Top);
        }
        return;
    }

    // Sent first; the online record gets a covers row only for a picture that arrived.
    std::vector<std::string> names;
    // One name for each local cover, with none left out, so that done[k], names[k] and local[k]
    // speak of the same picture below.
    for (const TCover& c : local)
        names.push_back(c.Name);
    const std::vector<TCoverTransfer> done =
        UploadCovers(FOptions.Ftp, names, FOptions.CoverFolder, FOptions.FtpOptions);
    for (size_t k = 0; k < done.size(); ++k) {
        // A picture too small for the store is an expected case and leaves no log line, unlike a
        // transfer that failed.
        if (done[k].Status == TCoverTransferStatus::Skipped)
            continue; // smaller than 400 by 400 pixels
        if (done[k].Status == TCoverTransferStatus::Failed) {
            Log(CoverFailedLine(title, names[k], done[k].Message), TLogPlace::Top);
            continue;
        }
        Log(CoverUploadedLine(title, names[k]), TLogPlace::Top);
        FDb.Execute("INSERT INTO covers (intcat, filename, width, height, type, added) "
                    "VALUES (?, ?, 400, 400, ?, CURRENT_TIMESTAMP)",
                    {TOnlineValue(FKey), TOnlineValue(names[k]), TOnlineValue(local[k].Tag)});
    }
}

} // namespace

// Each name serves both as the local field and as the online column, so an entry must exist under
// the same name on both sides. Size and audio are missing because their two forms differ and have
// to be converted before they are compared.
const std::vector<std::string>& SyncTextFields() {
    static const std::vector<std::string> fields = {"cat",     "title",    "subtitle", "artist",  "label",
                                                    "country", "released", "genre",    "records", "speed"};
    return fields;
}

// Also the list UpdateRemote checks against: a field added to the synchronisation has to be in it,
// or its remote change raises.
const std::vector<std::string>& SyncFields() {
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> f = SyncTextFields();
        f.push_back("size");
        f.push_back("audio");
        return f;
    }();
    return fields;
}

// The flags are for display alone. They are not in SyncFields, so the run does not compare them
// and UpdateRemote refuses them.
const std::vector<std::string>& SyncShownFields() {
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> f = SyncFields();
        for (const std::string& flag : ContributionFlagNames())
            f.push_back(flag);
        return f;
    }();
    return fields;
}

// Has the same keys as RemoteSyncValues, so the two sides can be shown next to each other field by
// field.
std::map<std::string, std::string> LocalSyncValues(const TDataSet& Record) {
    std::map<std::string, std::string> values;
    for (const std::string& field : SyncShownFields())
        values[field] = Record.FieldByName(field)->AsString();
    return values;
}

std::map<std::string, std::string> RemoteSyncValues(const TOnlineRows& Remote, size_t Row) {
    std::map<std::string, std::string> values;
    for (const std::string& field : SyncTextFields())
        values[field] = Remote.Text(Row, field);
    std::string size = Remote.Text(Row, "size");
    if (!size.empty())
        size += kInchMark;
    values["size"] = std::move(size);
    const auto audio = RemoteAudioCode(Remote.Text(Row, "audio"));
    // An online "7" is shown as entry 3 of the audio texts. A value that is no code is shown as
    // empty, like a missing one.
    values["audio"] = audio && !audio->empty() ? AudioItems()[size_t(std::stoi(*audio))] : std::string();
    // Only the exact text "1" counts as set; an empty or any other value shows as "0".
    for (const std::string& flag : ContributionFlagNames())
        values[flag] = std::string(1, Remote.Text(Row, flag) == "1" ? '1' : '0');
    return values;
}

// For speed with 33 here and 45 online the line reads: Conflict "speed":Local: 33<> Remote: 45.
// The spacing is part of the format.
std::string ConflictLine(const std::string& Field, const std::string& Local, const std::string& Remote) {
    return "Conflict \"" + Field + "\":Local: " + Local + "<> Remote: " + Remote;
}

// Carries the record's local id, while RemoteChangeLine carries its RNKey, so the numbers in the
// two kinds of line are not comparable.
std::string LocalChangeLine(int RecordId, const std::string& Field, const std::string& Value) {
    return "Local: records, " + std::to_string(RecordId) + ", " + Field + ", " + Value;
}

std::string RemoteChangeLine(int64_t RNKey, const std::string& Field, const std::string& Value) {
    return "Remote: records, " + std::to_string(RNKey) + ", " + Field + ", " + Value;
}

// Used for both directions; the line does not tell which side received the tracks.
std::string TracksAddedLine(const std::string& Title, size_t Count) {
    return Title + ": Added " + std::to_string(Count) + " Tracks";
}

std::string TracksRefusedLine(const std::string& Title, const std::string& Why) {
    return Title + ": Tracks not added (" + Why + ")";
}

std::string CoverDownloadedLine(const std::string& Title, const std::string& Name) {
    return Title + ": Downloaded " + Name;
}

std::string CoverUploadedLine(const std::string& Title, const std::string& Name) {
    return Title + ": Uploaded " + Name;
}

std::string CoverFailedLine(const std::string& Title, const std::string& Name, const std::string& Why) {
    return Title + ": Cover " + Name + " not transferred (" + Why + ")";
}

// Starts with the progress text, for example: 12: Title (Cat): not found online (RNKey 345),
// skipped.
std::string NotFoundLine(int RecordId, const std::string& Title, const std::string& Cat, int64_t RNKey) {
    return SyncCurrentText(RecordId, Title, Cat) + ": not found online (RNKey " + std::to_string(RNKey) + "), skipped";
}

std::string SyncCurrentText(int RecordId, const std::string& Title, const std::string& Cat) {
    return std::to_string(RecordId) + ": " + Title + " (" + Cat + ")";
}

// Lines at the top stand newest first and lines at the bottom oldest first, so the log as a whole
// is not in order of time.
void TSyncLog::Add(const std::string& Line, TLogPlace Place) {
    if (Place == TLogPlace::Top)
        FLines.push_front(Line);
    else
        FLines.push_back(Line);
}

// A column name cannot be bound as a parameter, so Field becomes part of the statement's text, and
// the check against SyncFields must stay ahead of it. A Key without an online row changes nothing
// and is no SQL error, which is why SyncRecord looks the row up first.
void UpdateRemote(TOnlineDatabase& Db, int64_t Key, const std::string& Field, const TOnlineValue& Value) {
    const auto& fields = SyncFields();
    if (std::find(fields.begin(), fields.end(), Field) == fields.end())
        throw Exception("\"" + Field + "\" is not a field that is synchronised with Rillnet.");
    Db.Execute("UPDATE records SET " + Field + " = ?, updated = CURRENT_TIMESTAMP WHERE intcat = ?",
               {Value, TOnlineValue(Key)});
}

// The TSyncRun is a temporary that lives to the end of this statement. Its destructor restores the
// tables after Run has returned, or while an error is on its way to the caller.
TSyncResult SyncWithOnline(TDataModule& Data, TOnlineDatabase& Db, const TClock& Clock, const TSyncOptions& Options,
                           const TSyncHandlers& Handlers) {
    return TSyncRun(Data, Db, Clock, Options, Handlers).Run();
}

} // namespace zam::app
