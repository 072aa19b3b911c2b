// Printing: the print dialog "Printing" with its tree of reports, the output options asked
// before a report goes out (printer, preview or PDF file), the report's status while it is
// made and painted, and the label of one record.
#pragma once

#include "app/core/Reports.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QPrinter;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QTextBrowser;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace zam::app {

class TClock;
class TDataModule;
class TDialogs;

// Where the printer and its options are chosen: the platform's print dialog, or in tests a
// printer set up by the test.
class TPrinterSetup {
public:
    virtual ~TPrinterSetup() = default;
    // False when the choice was cancelled.
    virtual bool Choose(QPrinter& Printer, QWidget* Parent) = 0;
};

// The platform's print dialog.
class TPrintDialogSetup : public TPrinterSetup {
public:
    bool Choose(QPrinter& Printer, QWidget* Parent) override;
};

enum class TReportDestination { Printer, Preview, File };

// The dialog "Output Options": where the report goes. For the printer the print dialog
// follows when OK is pressed (the options stay open when it is cancelled); for a file its
// name is asked when none is given.
class TOutputOptionsF : public QDialog {
public:
    TOutputOptionsF(QPrinter& Printer, TDialogs& Dialogs, TReportDestination Default, QWidget* Parent = nullptr);

    TReportDestination Destination() const;
    std::filesystem::path File() const;

    QRadioButton* PrinterBtn;
    QRadioButton* PreviewBtn;
    QRadioButton* FileBtn;
    QLineEdit* FileEdit;
    QToolButton* BrowseBtn;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;
    // Asked for the printer when the printer is chosen; the platform's print dialog unless
    // replaced.
    TPrinterSetup* PrinterSetup;

    void accept() override;

private:
    QPrinter& FPrinter;
    TDialogs& FDialogs;
    TPrintDialogSetup FPrintDialog;

    void Browse();
};

// Makes a report: given how to tell its progress (false from it stops), the report, none
// when stopped.
using TReportMaker = std::function<std::optional<TReport>(const TProgressCallback& Progress)>;

// Runs a report of a kind as the user chooses in "Output Options" (Default chosen first; the
// printer set up for the kind's paper): made with a status window ("Report Status") that
// tells the records read and the page printed and can stop the run, then printed, previewed
// ("Report Preview") or written as a PDF file. Failures are shown through Dialogs. True when
// the report went out.
bool RunReport(TReportKind Kind, const TReportMaker& Make, TReportDestination Default, TDialogs& Dialogs,
               QWidget* Parent);

// The toolbar's "print label": the label of the record with this id (nothing for an empty
// id, the id of a header row), printer first.
bool PrintRecordLabel(TDataModule& DM, TDialogs& Dialogs, const std::string& Id, QWidget* Parent);

// The print dialog "Printing": the report tree, the chosen report's description, "Print" for
// an entry that has a report (and only then), "Finish" (result 2).
class TPrintF : public QDialog {
public:
    TPrintF(TDataModule& DM, TDialogs& Dialogs, QWidget* Parent = nullptr);
    TPrintF(TDataModule& DM, TDialogs& Dialogs, const TClock& Clock, QWidget* Parent = nullptr);
    ~TPrintF() override;

    // What the main window's printer button runs: the dialog shown modally.
    int Execute();

    // The entry of the tree with this text made current (as a click would); false when none.
    bool SelectEntry(const std::string& Text);
    // "Print": the chosen entry's report.
    void PrintClicked();

    QTreeWidget* ReportTree;
    QTextBrowser* Description;
    QPushButton* PrintBtn;
    QPushButton* FinishBtn;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TDataModule& FDM;
    TDialogs& FDialogs;
    std::unique_ptr<TClock> FOwnClock;
    const TClock& FClock;

    void Build();
    void EntryChosen(QTreeWidgetItem* Item);
    std::optional<TReportKind> ChosenReport() const;
};

} // namespace zam::app
