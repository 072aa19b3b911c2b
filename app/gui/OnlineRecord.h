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

// Looks the record up online (or, on a linked record, offers to unlink it). True when the record
// was changed: a candidate was chosen or the link removed.
bool LookUpOnline(TOnlineRecordContext& Context);

// Adds the record with its tracks and covers online when AutoAdd is set, and links the record to
// the new online record. Errors are shown through the dialogs; the record then keeps its link.
void ContributeOnline(TOnlineRecordContext& Context);

} // namespace zam::app
