/*
 * Takes a report from the choice in the tree to the printer, a PDF file or the preview. The dialog
 * works out which kind of report is meant and passes RunReport a function that makes it; labels
 * enter RunReport directly, without the tree. RunReport first asks for the destination, then has
 * the report made under a status window, and finally sends it out. The status window's callbacks
 * carry progress in and the user's cancel out: a false result asks the work to stop. The printer
 * is prepared before the options appear, because the print dialog may change its settings.
 */
#include "app/gui/PrintForm.h"

#include "app/core/Clock.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/gui/ReportPainter.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace zam::app {
namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// An empty report of a kind: its paper, for the printer's settings before the report is made.
TReport PaperOf(TReportKind Kind) {
    // Uses the same builders as the real reports, with no content, so the paper cannot differ from
    // that of the finished report.
    return Kind == TReportKind::Label ? BuildLabelReport({}) : BuildListReport(Kind, {}, 0);
}

// The window "Report Status": what the run does, a progress bar and "Cancel". It keeps the
// window painting while the report is made and painted.
class TReportStatus {
public:
    // A range of 0 to 0 shows a bar without a percentage until a total is known.
    explicit TReportStatus(QWidget* Parent) : FDialog("Reading records", "Cancel", 0, 0, Parent) {
        FDialog.setObjectName("ReportStatus");
        FDialog.setWindowTitle("Report Status");
        FDialog.setWindowModality(Qt::WindowModal);
        FDialog.setMinimumDuration(0);
        // Reaching the maximum would otherwise hide or reset the window, though the same window
        // goes on from reading to printing.
        FDialog.setAutoClose(false);
        FDialog.setAutoReset(false);
        FDialog.setMinimumWidth(320);
        FDialog.show();
        // Lets the window paint before the reading blocks the event loop.
        QApplication::processEvents();
    }
    ~TReportStatus() { FDialog.close(); }
    TReportStatus(const TReportStatus&) = delete;
    TReportStatus& operator=(const TReportStatus&) = delete;

    // The returned function holds a pointer to this object, so it must not be called after the
    // status window is gone. The same goes for Printing.
    TProgressCallback Reading() {
        return [this](int64_t Done, int64_t Total) {
            // Without a total the bar keeps its form without a percentage.
            if (Total > 0) {
                FDialog.setMaximum(1000);
                // Progress is scaled to thousandths so that large 64-bit counts fit the bar's int:
                // 250 of 2000 gives 125. The min keeps a count above the total at 1000.
                FDialog.setValue(int(std::min(Done, Total) * 1000 / Total));
            }
            // A click on "Cancel" is noticed only when events are processed, so this comes before
            // the question whether it was cancelled.
            QApplication::processEvents();
            return !FDialog.wasCanceled();
        };
    }
    TPageProgress Printing() {
        return [this](size_t Page, size_t Pages) {
            FDialog.setLabelText(QString("Printing page %p").replace("%p", QString::number(Page)));
            FDialog.setMaximum(int(Pages));
            // Page counts from 1 and the bar shows the pages finished so far: page 1 of 4 gives 0,
            // page 4 gives 3.
            FDialog.setValue(int(Page - 1));
            QApplication::processEvents();
            return !FDialog.wasCanceled();
        };
    }

private:
    QProgressDialog FDialog;
};

} // namespace

// The dialog writes the user's settings into Printer itself, which is how they reach the printing
// afterwards.
bool TPrintDialogSetup::Choose(QPrinter& Printer, QWidget* Parent) {
    QPrintDialog dialog(&Printer, Parent);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    return dialog.exec() == QDialog::Accepted;
}

// PrinterSetup starts out pointing to the dialog's own FPrintDialog, and accept goes through that
// pointer. Printer and Dialogs are kept by reference and must outlive the dialog.
TOutputOptionsF::TOutputOptionsF(QPrinter& Printer, TDialogs& Dialogs, TReportDestination Default, QWidget* Parent)
    : QDialog(Parent), PrinterSetup(&FPrintDialog), FPrinter(Printer), FDialogs(Dialogs) {
    setObjectName("OutputOptionsF");
    setWindowTitle("Output Options");
    setModal(true);

    auto* box = new QGroupBox("Send report to", this);
    PrinterBtn = new QRadioButton("Printer", box);
    PrinterBtn->setObjectName("PrinterBtn");
    PreviewBtn = new QRadioButton("Preview", box);
    PreviewBtn->setObjectName("PreviewBtn");
    FileBtn = new QRadioButton("PDF file", box);
    FileBtn->setObjectName("FileBtn");
    FileEdit = new QLineEdit(box);
    FileEdit->setObjectName("FileEdit");
    FileEdit->setPlaceholderText("The PDF file to write");
    BrowseBtn = new QToolButton(box);
    BrowseBtn->setObjectName("BrowseBtn");
    BrowseBtn->setText("...");
    auto* group = new QButtonGroup(this);
    for (QRadioButton* b : {PrinterBtn, PreviewBtn, FileBtn})
        group->addButton(b);

    auto* fileRow = new QHBoxLayout;
    fileRow->setContentsMargins(22, 0, 0, 0);
    fileRow->addWidget(FileEdit, 1);
    fileRow->addWidget(BrowseBtn);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(PrinterBtn);
    boxLayout->addWidget(PreviewBtn);
    boxLayout->addWidget(FileBtn);
    boxLayout->addLayout(fileRow);

    OkBtn = new QPushButton("OK", this);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addLayout(buttons);

    switch (Default) {
    case TReportDestination::Printer:
        PrinterBtn->setChecked(true);
        break;
    case TReportDestination::Preview:
        PreviewBtn->setChecked(true);
        break;
    case TReportDestination::File:
        FileBtn->setChecked(true);
        break;
    }
    auto fileChosen = [this] {
        FileEdit->setEnabled(FileBtn->isChecked());
        BrowseBtn->setEnabled(FileBtn->isChecked());
    };
    // Called once by hand, because the default button was checked before the signal was connected.
    fileChosen();
    connect(FileBtn, &QRadioButton::toggled, this, fileChosen);
    connect(BrowseBtn, &QToolButton::clicked, this, [this] { Browse(); });
    connect(OkBtn, &QPushButton::clicked, this, [this] { accept(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
    resize(380, sizeHint().height());
}

TReportDestination TOutputOptionsF::Destination() const {
    if (PrinterBtn->isChecked())
        return TReportDestination::Printer;
    if (FileBtn->isChecked())
        return TReportDestination::File;
    // Preview is also the answer if no button is checked.
    return TReportDestination::Preview;
}

std::filesystem::path TOutputOptionsF::File() const {
    // A name made of spaces only becomes an empty path, which accept treats as no file chosen.
    return FileEdit->text().trimmed().toStdString();
}

void TOutputOptionsF::Browse() {
    // Cancelling the file dialog keeps the name already entered.
    if (const auto file = FDialogs.AskSaveFile("Save report as", "PDF files (*.pdf);;All files (*)", File()))
        FileEdit->setText(Q(file->string()));
}

// Closes the dialog only when the destination is complete. For a file without a name it asks once
// through Browse, and if the name is still empty the dialog stays open. Cancelling the print
// dialog also leads back to the options.
void TOutputOptionsF::accept() {
    switch (Destination()) {
    case TReportDestination::File:
        if (File().empty())
            Browse();
        if (File().empty())
            return;
        break;
    case TReportDestination::Printer:
        if (!PrinterSetup->Choose(FPrinter, this))
            return;
        break;
    case TReportDestination::Preview:
        break;
    }
    QDialog::accept();
}

// Returns false when the user cancels the options or the making of the report, and when an
// exception was shown. For printer and file the result is that of the painting function. The call
// returns only when everything is done, so Make may refer to the caller's local variables.
bool RunReport(TReportKind Kind, const TReportMaker& Make, TReportDestination Default, TDialogs& Dialogs,
               QWidget* Parent) {
    QPrinter printer(QPrinter::HighResolution);
    // Done before the options so that the print dialog opens with the report's paper.
    PrepareReportPrinter(printer, PaperOf(Kind));
    TReportDestination destination;
    std::filesystem::path file;
    {
        TOutputOptionsF options(printer, Dialogs, Default, Parent);
        if (options.exec() != QDialog::Accepted)
            return false;
        // The choices are copied out because the options dialog is destroyed at the end of this
        // block.
        destination = options.Destination();
        file = options.File();
    }
    try {
        std::optional<TReport> report;
        {
            // The block closes the status window before the preview opens; printing and writing
            // return from inside it because they still report their pages there.
            TReportStatus status(Parent);
            report = Make(status.Reading());
            // An empty result means the making was stopped, so no message is shown.
            if (!report)
                return false;
            // The printer keeps the paper the print dialog chose.
            if (destination == TReportDestination::Printer)
                return PrintReport(printer, *report, status.Printing());
            if (destination == TReportDestination::File)
                return WriteReportPdf(file, *report, status.Printing());
        }
        QPrintPreviewDialog preview(&printer, Parent);
        preview.setObjectName("ReportPreview");
        preview.setWindowTitle("Report Preview");
        // The preview asks for painting again whenever it needs new pages, for example after a
        // change of paper. The finished report is painted each time and the records are not read
        // again.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&report](QPrinter* Printer) {
            QPainter painter(Printer);
            PaintReport(painter, *Printer, *report);
        });
        preview.exec();
        // Closing the preview counts as success, whether or not the user printed from it.
        return true;
    } catch (const std::exception& failure) {
        Dialogs.ShowMessage(failure.what(), TMessageKind::Error);
        return false;
    }
}

bool PrintRecordLabel(TDataModule& DM, TDialogs& Dialogs, const std::string& Id, QWidget* Parent) {
    if (Id.empty())
        return false;
    std::optional<TLabelParameters> parameters;
    try {
        // The conversion of the id is inside the try, so an id that is no number ends in a message
        // as well.
        parameters = ReadLabelParameters(DM, std::stoi(Id));
    } catch (const std::exception& failure) {
        Dialogs.ShowMessage(failure.what(), TMessageKind::Error);
        return false;
    }
    if (!parameters) {
        Dialogs.ShowMessage("The record " + Id + " is no longer in the collection.", TMessageKind::Warning);
        return false;
    }
    // A label needs no reading of records, so the maker ignores the progress function.
    return RunReport(
        TReportKind::Label, [&](const TProgressCallback&) { return std::optional(BuildLabelReport(*parameters)); },
        TReportDestination::Printer, Dialogs, Parent);
}

// FClock refers to the object FOwnClock holds, so FOwnClock has to be initialised first; members
// are initialised in the order of their declaration.
TPrintF::TPrintF(TDataModule& DM, TDialogs& Dialogs, QWidget* Parent)
    : QDialog(Parent), FDM(DM), FDialogs(Dialogs), FOwnClock(std::make_unique<TSystemClock>()), FClock(*FOwnClock) {
    Build();
}

// The caller keeps ownership of Clock and must keep it alive as long as the dialog.
TPrintF::TPrintF(TDataModule& DM, TDialogs& Dialogs, const TClock& Clock, QWidget* Parent)
    : QDialog(Parent), FDM(DM), FDialogs(Dialogs), FClock(Clock) {
    Build();
}

void TPrintF::Build() {
    setObjectName("PrintF");
    setWindowTitle("Printing");
    setModal(true);

    ReportTree = new QTreeWidget(this);
    ReportTree->setObjectName("ReportTree");
    ReportTree->setHeaderHidden(true);
    ReportTree->setRootIsDecorated(true);
    // The tree has exactly two levels. EntryChosen and ChosenReport rely on this: an item without
    // a parent is a group, any other is an entry.
    for (const TPrintGroup& group : PrintGroups()) {
        auto* item = new QTreeWidgetItem(ReportTree, {Q(group.Caption)});
        QFont bold = item->font(0);
        bold.setBold(true);
        item->setFont(0, bold);
        for (const std::string& entry : group.Entries)
            new QTreeWidgetItem(item, {Q(entry)});
    }
    ReportTree->setMinimumWidth(200);

    Description = new QTextBrowser(this);
    Description->setObjectName("Description");
    Description->setOpenLinks(false);

    PrintBtn = new QPushButton("Print", this);
    PrintBtn->setObjectName("PrintBtn");
    PrintBtn->setDefault(true);
    // EntryChosen enables it once an entry with a report is current.
    PrintBtn->setEnabled(false);
    FinishBtn = new QPushButton("Finish", this);
    FinishBtn->setObjectName("FinishBtn");

    auto* panes = new QHBoxLayout;
    panes->addWidget(ReportTree, 2);
    panes->addWidget(Description, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(PrintBtn);
    buttons->addWidget(FinishBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panes, 1);
    layout->addLayout(buttons);
    resize(580, 340);

    connect(ReportTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* Current) { EntryChosen(Current); });
    // A click on the item that is already current does not raise currentItemChanged, so clicks are
    // handled too.
    connect(ReportTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* Item) { EntryChosen(Item); });
    connect(PrintBtn, &QPushButton::clicked, this, [this] { PrintClicked(); });
    // Execute returns 2 for "Finish", while closing the dialog with Escape gives 0.
    connect(FinishBtn, &QPushButton::clicked, this, [this] { done(2); });
}

TPrintF::~TPrintF() = default;

int TPrintF::Execute() {
    return exec();
}

void TPrintF::showEvent(QShowEvent* Event) {
    // Every showing starts with all groups open, even those the user had folded.
    ReportTree->expandAll();
    QDialog::showEvent(Event);
}

// Looks for the exact text on both levels and takes the first match, so a group's caption is found
// too.
bool TPrintF::SelectEntry(const std::string& Text) {
    const QList<QTreeWidgetItem*> found = ReportTree->findItems(Q(Text), Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty())
        return false;
    ReportTree->setCurrentItem(found.front());
    // Called directly because setCurrentItem raises no signal when the item was already current.
    EntryChosen(found.front());
    return true;
}

// The button follows the tree's current item, the description follows Item. A group therefore
// disables "Print" but leaves the last description in place.
void TPrintF::EntryChosen(QTreeWidgetItem* Item) {
    // An entry that has no report cannot be printed: "Print" would print the report chosen
    // before it.
    PrintBtn->setEnabled(ChosenReport().has_value());
    if (!Item || !Item->parent())
        return; // a group keeps the description shown
    QString html;
    for (const std::string& line : ReportDescription(Item->text(0).toStdString()))
        html += Q(line) + "\n";
    Description->setHtml(html);
}

std::optional<TReportKind> TPrintF::ChosenReport() const {
    const QTreeWidgetItem* item = ReportTree->currentItem();
    if (!item || !item->parent())
        return std::nullopt;
    // Empty for an entry that has no report, which is what keeps "Print" disabled.
    return ReportOfEntry(item->text(0).toStdString());
}

void TPrintF::PrintClicked() {
    const std::optional<TReportKind> kind = ChosenReport();
    if (!kind)
        return;
    if (!FDM.CollectionOpen()) {
        FDialogs.ShowMessage("Please open a collection first.", TMessageKind::Warning);
        return;
    }
    // Taken before the options open, so the report carries the time of the click and not that of
    // the making.
    const TDateTime printed = FClock.Now();
    RunReport(
        *kind,
        [&](const TProgressCallback& Progress) -> std::optional<TReport> {
            // Nothing comes back when the reading was stopped; the empty report then makes
            // RunReport end without a message.
            const auto records = ReadReportRecords(FDM, *kind, Progress);
            if (!records)
                return std::nullopt;
            return BuildListReport(*kind, *records, printed);
        },
        TReportDestination::Preview, FDialogs, this);
}

} // namespace zam::app
