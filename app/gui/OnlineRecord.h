// The details dialog's two online commands on the edited record: looking it up in the online
// record database (choosing a candidate fills the record, links it and, where the record has
// none yet, gives it the online tracks and covers), and adding it there when the look-up found
// nothing suitable and the user chose auto-add.
#pragma once

#include <filesystem>

class QWidget;

namespace zam {
class TEasyTable;
}

namespace zam::app {

class TClock;
class TDataModule;
class TDialogs;
struct TZamIni;

struct TOnlineRecordContext {
    TDataModule& DM;
    TDialogs& Dialogs;
    const TZamIni& Ini;
    TEasyTable& Record; // in edit or insert state
    std::filesystem::path CoverFolder;
    bool& AutoAdd;
    QWidget* Parent;
    const TClock& Clock;
};

// Both work on the values of Record: the dialog stores what the user typed into it before the
// call and shows its fields again afterwards. Errors are shown through Dialogs (never with an
// account's password); nothing raises.

// Looks the record up online by its catalogue number and title (nothing happens when both are
// empty) and shows the candidates in the dialog "Rillnet". A chosen candidate fills the record's
// fields and links it (RNKey, RNUpdated today); a record without tracks receives the online
// tracks, and one without covers the online covers, fetched into CoverFolder (a new record is
// posted first, so that they have its id). "Auto-add", or Yes to the question when nothing was
// found, sets AutoAdd. On a linked record it offers to unlink it instead: RNKey is cleared, the
// record posted and put back into edit state. True when the record was changed (a candidate
// chosen or the link removed): the dialog then shows its fields, tracks and covers again.
bool LookUpOnline(TOnlineRecordContext& Context);

// When AutoAdd is set: adds the record online with its tracks and its covers of at least 400
// by 400 pixels (sent to the cover store) in one transaction, links the record to the new online
// record (RNKey; the caller saves it) and clears AutoAdd. When it fails nothing stays online,
// the message is shown, and AutoAdd stays set: the dialog then stays open.
void ContributeOnline(TOnlineRecordContext& Context);

} // namespace zam::app
