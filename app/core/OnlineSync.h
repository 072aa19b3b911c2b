// Keeping the linked records of a collection (RNKey set) in step with their online records, field
// by field, and handing over tracks and covers where only one side has them.
//
// Compared as text: cat, title, subtitle, artist, label, country, released, genre, records and
// speed. Compared after conversion: size (the local value without its inch mark against the
// online one) and audio (the local "", "MONO", "STEREO", "MULTI" against the online code 0..3).
// A value only one side holds goes to the other side; two different values are a conflict, which
// the mode decides (the remote value, the local value, or the user's choice for each one).
//
// A local change writes the field and RNUpdated (today) and is logged at the bottom ("Local:
// records, <id>, <field>, <value>"); a remote change sets the field and `updated` and is logged at
// the top ("Remote: records, <RNKey>, <field>, <value>"); size and audio changes log no such
// line. A conflict is logged at the top. Every value goes to the server as a parameter; field
// names only ever come from the fixed list below. A record whose online record is gone is
// reported as not found and left alone.
#pragma once

#include "app/core/FtpTransfer.h"
#include "app/core/OnlineDatabase.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zam {
class TDataSet;
}

namespace zam::app {

class TClock;
class TDataModule;

// How a conflict is decided: the online value wins, the local value wins, or the user is asked.
enum class TConflictMode { UseRemote = 0, UseLocal = 1, Ask = 2 };
// The user's answer to a conflict (the conflict dialog's results).
enum class TConflictChoice { Local = 1, Remote = 2, Skip = 7 };

// The fields compared as text, in their order.
const std::vector<std::string>& SyncTextFields();
// Every synchronised field: the text fields, then "size" and "audio".
const std::vector<std::string>& SyncFields();
// The fields the conflict dialog shows for each side: the synchronised fields and the twelve flags.
const std::vector<std::string>& SyncShownFields();

// The values of a local record for the conflict dialog, as the collection holds them.
std::map<std::string, std::string> LocalSyncValues(const TDataSet& Record);
// The values of an online record in the local form: size with the inch mark, audio as its text,
// flags "1" or "0".
std::map<std::string, std::string> RemoteSyncValues(const TOnlineRows& Remote, size_t Row = 0);

// A conflict: both sides hold a value of Field and the values differ. Local and Remote are the
// values compared (size without the inch mark, audio as its code).
struct TSyncConflict {
    int RecordId = 0;
    int64_t RNKey = 0;
    std::string Field;
    std::string Local, Remote;
    // Both records as the conflict dialog shows them (see LocalSyncValues, RemoteSyncValues).
    std::map<std::string, std::string> LocalRecord, RemoteRecord;
};

// Where a log line goes.
enum class TLogPlace { Top, Bottom };

// The log lines, each exactly as the log shows it.
std::string ConflictLine(const std::string& Field, const std::string& Local, const std::string& Remote);
std::string LocalChangeLine(int RecordId, const std::string& Field, const std::string& Value);
std::string RemoteChangeLine(int64_t RNKey, const std::string& Field, const std::string& Value);
std::string TracksAddedLine(const std::string& Title, size_t Count);
std::string TracksRefusedLine(const std::string& Title, const std::string& Why);
std::string CoverDownloadedLine(const std::string& Title, const std::string& Name);
std::string CoverUploadedLine(const std::string& Title, const std::string& Name);
std::string CoverFailedLine(const std::string& Title, const std::string& Name, const std::string& Why);
std::string NotFoundLine(int RecordId, const std::string& Title, const std::string& Cat, int64_t RNKey);
// What the run shows while it works on a record: "<id>: <title> (<cat>)".
std::string SyncCurrentText(int RecordId, const std::string& Title, const std::string& Cat);

// The log as the sync dialog keeps it: lines put at the top or added at the bottom.
class TSyncLog {
public:
    void Add(const std::string& Line, TLogPlace Place);
    void Clear() { FLines.clear(); }
    const std::deque<std::string>& Lines() const { return FLines; }

private:
    std::deque<std::string> FLines;
};

struct TSyncOptions {
    TConflictMode Mode = TConflictMode::Ask;
    // The cover store and the collection's cover folder (covers fetched go there, covers sent
    // come from there); without a folder no cover is exchanged.
    TFtpAccount Ftp;
    std::filesystem::path CoverFolder;
    TFtpOptions FtpOptions;
};

struct TSyncHandlers {
    // Decides a conflict in the mode Ask; without it a conflict is skipped.
    std::function<TConflictChoice(const TSyncConflict&)> Decide;
    std::function<void(const std::string& Line, TLogPlace Place)> Log;
    // Before each record (Done records finished, Current its SyncCurrentText) and once at the
    // end (Done == Total, Current empty).
    std::function<void(size_t Done, size_t Total, const std::string& Current)> Progress;
};

struct TSyncResult {
    size_t Records = 0;  // linked records looked at
    size_t NotFound = 0; // of them without an online record
    size_t Conflicts = 0;
    size_t LocalChanges = 0;
    size_t RemoteChanges = 0;
};

// Sets one field of online record Key together with its time stamp `updated`. Field must be one
// of SyncFields(); any other name raises and nothing is sent.
void UpdateRemote(TOnlineDatabase& Db, int64_t Key, const std::string& Field, const TOnlineValue& Value);

// Synchronises every linked record of the open collection with the online record database of
// Db (connected). Errors of the server, the engine or the disk raise and stop the run at the
// record they hit; the records done before keep their changes. RecordsTable, TracksTable and
// ImagesTable are left open or closed as they were, and none of them filtered.
TSyncResult SyncWithOnline(TDataModule& Data, TOnlineDatabase& Db, const TClock& Clock, const TSyncOptions& Options,
                           const TSyncHandlers& Handlers);

} // namespace zam::app
