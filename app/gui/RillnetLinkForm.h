// The dialog "LinkRillnet": "Start" searches Rillnet for the records not linked yet (at most
// "Max. entries to scan", 0 for all) and lists each with its outcome; rows with one candidate can
// be checked and linked, rows without a single candidate are coloured light red and resolved by
// a double click, which lets the user choose among the candidates. "Link checked entries" writes
// the chosen keys into the records. Nothing is sent to Rillnet.
#pragma once

#include "app/core/OnlineLink.h"
#include "app/core/ZamIni.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace zam::app {

class TDataModule;
class TDialogs;

class TRillnetLinkF : public QDialog {
public:
    // The grid's columns.
    enum TColumn { colId, colLocal, colEquals, colOnline, colIntcat, colCheck, colOutcome, colCount };

    // Rillnet's account comes from Ini.
    TRillnetLinkF(TDataModule& DM, TDialogs& Dialogs, const TZamIni& Ini, QWidget* Parent = nullptr);
    ~TRillnetLinkF() override;

    // What the main window's "Link with Rillnet ..." runs: the dialog, modally; 1 after "Finish".
    int Execute();
    // "Start": the scan. False when it stopped on an error (it was shown).
    bool Start();
    // "Link checked entries": the number of records linked.
    int LinkChecked();
    // A double click on a grid row: a row without a single candidate is searched again and the
    // user chooses among the candidates. True when the row got a candidate.
    bool Resolve(int Row);
    // The header's check box: checks every row that can be checked, or unchecks them all when
    // they were checked.
    void ToggleAll();
    bool AllChecked() const { return FAllChecked; }

    // The rows of the last scan, with their check marks as the grid shows them.
    const std::vector<TLinkRow>& Rows();

    QSpinBox* MaxEntries;
    QPushButton* StartBtn;
    QPushButton* LinkBtn;
    QPushButton* FinishBtn;
    QTableWidget* SyncGrid;
    QLabel* StatusLbl;

private:
    void ClearGrid();
    void ShowRow(int Row);
    void ShowHeaderCheck();
    void ReadChecks();

    TDataModule& FDM;
    TDialogs& FDialogs;
    TZamIni FIni;
    std::vector<TLinkRow> FRows;
    bool FAllChecked = false;
};

} // namespace zam::app
