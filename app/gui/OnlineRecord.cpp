/*
 * Links the edited record with the online database in two steps that share TOnlineRecordContext.
 * The look-up either offers to unlink a linked record, or searches by catalogue number and title
 * and copies the chosen candidate. When the user prefers to add the record instead, it only sets
 * AutoAdd. The contribution acts on that flag later and clears it on success. Both functions catch
 * exceptions at their outer level and show them as messages, so the helpers simply throw.
 */
#include "app/gui/OnlineRecord.h"

#include "app/core/Clock.h"
#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/FtpTransfer.h"
#include "app/core/OnlineContribution.h"
#include "app/core/OnlineLookUp.h"
#include "app/core/OnlineRecordCopy.h"
#include "app/core/ZamIni.h"
#include "app/gui/RillnetForm.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QApplication>
#include <QCursor>

#include <exception>
#include <optional>

namespace zam::app {
namespace {

std::string FieldText(const TEasyTable& Record, const char* Name) {
    return Record.FieldByName(Name)->AsString();
}

// The record's id; a new record is posted first so that it has one.
int PostedId(TEasyTable& Record) {
    PostNewRecord(Record);
    const TField* id = Record.FieldByName("id");
    // Tracks and covers are stored under the record's id, so there is nothing to attach them to
    // without one.
    if (id->IsNull())
        throw Exception("The record has no id yet: its tracks and covers cannot be added.");
    return id->AsInteger();
}

// Shows the data sets again after rows were added behind their backs.
void Reopen(TEasyTable& Table) {
    // A table that is closed stays closed.
    if (!Table.Active())
        return;
    Table.Close();
    Table.Open();
}

// Every item gets a line break in front, so the result can follow a heading directly: "a" and "b"
// give "\na\nb", and no items give an empty text.
std::string Lines(const std::vector<std::string>& Items) {
    std::string text;
    for (const std::string& item : Items)
        text += "\n" + item;
    return text;
}

// A wait cursor while the servers are asked.
class TBusy {
public:
    TBusy() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    // The destructor restores the cursor on every way out, including an exception.
    ~TBusy() { QApplication::restoreOverrideCursor(); }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;
};

bool Unlink(TOnlineRecordContext& Context) {
    if (!Context.Dialogs.AskYesNo("This will unlink your entry from Rillnet. \n\nDo you want to continue ?"))
        return false;
    Context.Record.FieldByName("RNKey")->Clear();
    // Post saves the cleared key at once; Edit then returns the record to the state the dialog
    // works in.
    Context.Record.Post();
    Context.Record.Edit();
    return true;
}

// Copies the chosen candidate with its tracks and covers into the record.
void TakeCandidate(TOnlineRecordContext& Context, TOnlineDatabase& Db, const TOnlineRows& Candidates, size_t Row) {
    TEasyTable& record = Context.Record;
    // The fields are filled before PostedId may post a new record, so it is posted with the
    // candidate's values.
    ApplyCandidate(record, Candidates, Row, Context.Clock.Today());

    const std::string intcat = Candidates.Text(Row, "intcat");
    const TOnlineRows tracks = OnlineTracks(Db, intcat);
    const TOnlineRows covers = OnlineCovers(Db, intcat);
    Db.Disconnect();
    // With nothing to attach, a new record is not posted here.
    if (tracks.Empty() && covers.Empty())
        return;

    const int id = PostedId(record);
    TDataModule& dm = Context.DM;
    // Tracks the record already has are left alone; the covers below follow the same rule.
    if (!tracks.Empty() && !RecordHasTracks(dm, id)) {
        AddOnlineTracks(dm, id, FieldText(record, "cat"), tracks);
        Reopen(dm.TracksTable());
        Reopen(dm.TracksDisplay());
    }
    if (!covers.Empty() && !RecordHasImages(dm, id)) {
        const TCoverCopy copy =
            CopyOnlineCovers(dm.ImagesTable(), id, covers, FtpAccountOf(Context.Ini), Context.CoverFolder);
        // Covers that could not be copied are only reported; the fields and tracks taken over
        // before stay.
        if (!copy.Problems.empty())
            Context.Dialogs.ShowMessage("These covers from Rillnet were not added:" + Lines(copy.Problems),
                                        TMessageKind::Warning);
    }
}

} // namespace

bool LookUpOnline(TOnlineRecordContext& Context) {
    TEasyTable& record = Context.Record;
    bool changed = false;
    try {
        // A record with a key is already linked, so the only thing offered is to remove the link.
        if (!FieldText(record, "RNKey").empty())
            return Unlink(Context);

        const std::string cat = FieldText(record, "cat");
        const std::string title = FieldText(record, "title");
        if (cat.empty() && title.empty())
            return false;

        TOnlineDatabase db;
        // Declared outside the block so that it outlives the wait cursor: the cursor must be
        // normal again before the dialog or a question appears. It stays empty when there are no
        // candidates.
        std::optional<TRillnetF> form;
        {
            TBusy busy;
            db.Connect(RillnetAccount(Context.Ini));
            const TOnlineRows candidates = SearchOnline(db, cat, title);
            if (!candidates.Empty()) {
                std::vector<QPixmap> pictures;
                // One picture is added per candidate, in the same order, so both share the row
                // number.
                for (size_t r = 0; r < candidates.Count(); ++r)
                    pictures.push_back(CandidatePicture(
                        Context.Ini.PictureURL, FirstCoverName(db, candidates.Text(r, "intcat")), kRillnetPictureEdge));
                const TRillnetLocal local{title, cat, FieldText(record, "label"), FieldText(record, "released"),
                                          FieldText(record, "country")};
                form.emplace(candidates, std::move(pictures), local, Context.Parent);
            }
        }
        if (!form) {
            db.Disconnect();
            if (Context.Dialogs.AskYesNo("No data available from Rillnet.\n\nDo you want to auto-add your entries ?"))
                Context.AutoAdd = true;
            return false;
        }
        const int result = form->exec();
        if (result == kRillnetAutoAdd)
            Context.AutoAdd = true;
        if (result != kRillnetChoose)
            return false;
        // Set before the copying starts: if TakeCandidate throws halfway, the caller still learns
        // that the record may have changed and shows it again.
        changed = true;
        TBusy busy;
        TakeCandidate(Context, db, form->Candidates(), form->CurrentCandidate());
    } catch (const std::exception& e) {
        Context.Dialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    return changed;
}

void ContributeOnline(TOnlineRecordContext& Context) {
    if (!Context.AutoAdd)
        return;
    TEasyTable& record = Context.Record;
    try {
        const TContribution values = ContributionOf(record);
        std::vector<TContributedTrack> tracks;
        TCoversToSend covers;
        const TField* id = record.FieldByName("id");
        // A record without an id has no stored tracks or covers to read, so only its fields are
        // sent.
        if (!id->IsNull()) {
            tracks = RecordTracks(Context.DM, id->AsInteger());
            for (TContributedTrack& track : tracks)
                track.Cat = values.Cat; // the record's catalogue number as the dialog shows it
            covers = CoversToSend(Context.DM, id->AsInteger(), Context.CoverFolder);
        }
        // Answering No leaves AutoAdd set and sends nothing.
        if (!covers.Problems.empty() &&
            !Context.Dialogs.AskYesNo("These covers cannot be sent to Rillnet:" + Lines(covers.Problems) +
                                      "\n\nDo you want to add the record without them ?"))
            return;
        std::vector<std::string> names;
        for (const TContributedCover& cover : covers.Covers)
            names.push_back(cover.Image);

        TBusy busy;
        TOnlineDatabase db;
        db.Connect(RillnetAccount(Context.Ini));
        // The upload runs as a callback inside ContributeOnline. The first cover whose status is
        // not Done throws out of it, so no key is returned and the lines below are skipped.
        const int64_t key = ContributeOnline(db, values, tracks, covers.Covers, [&] {
            if (names.empty())
                return;
            for (const TCoverTransfer& sent : UploadCovers(FtpAccountOf(Context.Ini), names, Context.CoverFolder))
                if (sent.Status != TCoverTransferStatus::Done)
                    throw Exception("The cover \"" + sent.Name +
                                    "\" could not be sent to the cover store: " + sent.Message);
        });
        db.Disconnect();
        // The key and the flag change only after the contribution has returned, so a failure
        // leaves the record unlinked and ready for another try.
        record.FieldByName("RNKey")->SetAsInteger(int32_t(key));
        Context.AutoAdd = false;
    } catch (const std::exception& e) {
        Context.Dialogs.ShowMessage(std::string("The record was not added to Rillnet.\n\n") + e.what(),
                                    TMessageKind::Error);
    }
}

} // namespace zam::app
