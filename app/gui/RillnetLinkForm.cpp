/*
 * Scans for records without a link, lets the user check or resolve them, and has the checked ones
 * linked. FRows holds the data and the grid mirrors it, with grid row k showing FRows[k]. Start
 * fills both, Resolve changes one row, and LinkChecked hands all rows to LinkCheckedRows. The
 * user's check marks live in the grid until ReadChecks copies them back, so it has to run before
 * code uses the marks or redraws rows that can be checked. Start and Resolve each open their own
 * database connection for the time of one search.
 */
#include "app/gui/RillnetLinkForm.h"


#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/OnlineLookUp.h"
#include "app/gui/RillnetForm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace zam::app {
namespace {

// Rows without a single candidate: light red (red 255, green 128, blue 128).
const QColor kUnresolvedColour(255, 128, 128);

// The scan keeps the event loop from running, so the status text would not be painted without this
// call. User input is left in the queue, which keeps a click from starting something else in the
// middle of the scan.
void Repaint() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString Text(const std::string& Value) {
    return QString::fromStdString(Value);
}

// Gives "1 entry linked" but "0 entries linked" and "5 entries scanned". The cast picks one exact
// overload of QString::arg whatever size_t is.
QString Entries(size_t Count, const char* What) {
    return QString("%1 %2 %3").arg(qulonglong(Count)).arg(Count == 1 ? "entry" : "entries").arg(What);
}

} // namespace

// DM and Dialogs are kept as references and must outlive the dialog. Ini is copied, so later
// changes to the caller's settings don't reach it.
TRillnetLinkF::TRillnetLinkF(TDataModule& DM, TDialogs& Dialogs, const TZamIni& Ini, QWidget* Parent)
    : QDialog(Parent), FDM(DM), FDialogs(Dialogs), FIni(Ini) {
    setObjectName("RillnetLinkF");
    setWindowTitle("LinkRillnet");
    setModal(true);

    auto* heading = new QLabel("<b> Search for linkable entries</b>", this);
    heading->setObjectName("HeadingLbl");
    auto* maxLabel = new QLabel("Max. entries to scan", this);
    MaxEntries = new QSpinBox(this);
    MaxEntries->setObjectName("MaxEntries");
    MaxEntries->setRange(0, 1000000);
    MaxEntries->setSingleStep(10);
    MaxEntries->setValue(10);
    MaxEntries->setToolTip("0 scans every entry that is not linked yet");
    maxLabel->setBuddy(MaxEntries);
    StartBtn = new QPushButton("Start", this);
    StartBtn->setObjectName("StartBtn");
    LinkBtn = new QPushButton("Link checked entries", this);
    LinkBtn->setObjectName("LinkBtn");
    FinishBtn = new QPushButton("Finish", this);
    FinishBtn->setObjectName("FinishBtn");
    StatusLbl = new QLabel(this);
    StatusLbl->setObjectName("StatusLbl");

    SyncGrid = new QTableWidget(0, colCount, this);
    SyncGrid->setObjectName("SyncGrid");
    SyncGrid->setHorizontalHeaderLabels({"Id", "Entry", "", "Rillnet", "Intcat", "", "Result"});
    SyncGrid->verticalHeader()->hide();
    SyncGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SyncGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    SyncGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A header reports clicks only for clickable sections, and the check box for all rows depends
    // on that.
    SyncGrid->horizontalHeader()->setSectionsClickable(true);
    SyncGrid->setColumnWidth(colId, 50);
    SyncGrid->setColumnWidth(colLocal, 230);
    SyncGrid->setColumnWidth(colEquals, 20);
    SyncGrid->setColumnWidth(colOnline, 260);
    SyncGrid->setColumnWidth(colIntcat, 60);
    SyncGrid->setColumnWidth(colCheck, 30);
    SyncGrid->horizontalHeader()->setStretchLastSection(true);
    // Has to follow setHorizontalHeaderLabels, since it replaces the empty header item that call
    // made for the check column.
    ShowHeaderCheck();

    auto* top = new QHBoxLayout;
    top->addWidget(heading);
    top->addStretch();
    top->addWidget(maxLabel);
    top->addWidget(MaxEntries);
    top->addWidget(StartBtn);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(StatusLbl, 1);
    bottom->addWidget(LinkBtn);
    bottom->addWidget(FinishBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(SyncGrid, 1);
    layout->addLayout(bottom);
    resize(860, 440);

    connect(StartBtn, &QPushButton::clicked, this, [this] { Start(); });
    connect(LinkBtn, &QPushButton::clicked, this, [this] { LinkChecked(); });
    connect(FinishBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(SyncGrid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int Column) {
        if (Column == colCheck)
            ToggleAll();
    });
    // Every column reacts; Resolve itself turns away rows that need no choice.
    connect(SyncGrid, &QTableWidget::cellDoubleClicked, this, [this](int Row, int) { Resolve(Row); });
}

TRillnetLinkF::~TRillnetLinkF() = default;

int TRillnetLinkF::Execute() {
    return exec();
}

// A header item has no check box of its own, so this one is only a picture and must be drawn again
// whenever FAllChecked changes. The table owns the new item and deletes the one it replaces.
void TRillnetLinkF::ShowHeaderCheck() {
    // A check box drawn by the style into the header of the check column.
    QStyleOptionButton option;
    const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    option.rect = QRect(0, 0, w, h);
    option.state = QStyle::State_Enabled | (FAllChecked ? QStyle::State_On : QStyle::State_Off);
    QPixmap picture(w, h);
    // A new pixmap has undefined content, so it is cleared before the style draws on it.
    picture.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is copied into the icon.
        QPainter painter(&picture);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    }
    auto* item = new QTableWidgetItem(QIcon(picture), "");
    item->setToolTip(FAllChecked ? "Uncheck all entries" : "Check all entries");
    SyncGrid->setHorizontalHeaderItem(colCheck, item);
}

// Empties rows and grid together so that their indexes keep matching, and sets the header's box
// back to unchecked.
void TRillnetLinkF::ClearGrid() {
    FRows.clear();
    FAllChecked = false;
    SyncGrid->setRowCount(0);
    ShowHeaderCheck();
    StatusLbl->clear();
}

// Writes FRows[Row] into the grid, which must already have that row. Cells are created on the
// first call and reused later. A mark the user set since the last ReadChecks is overwritten.
void TRillnetLinkF::ShowRow(int Row) {
    // Keeps the table from reporting these changes as edits. Its model is a separate object and
    // still tells the view to repaint.
    const QSignalBlocker blocker(SyncGrid);
    const TLinkRow& link = FRows[size_t(Row)];
    auto cell = [&](int Column, const std::string& Value) {
        QTableWidgetItem* item = SyncGrid->item(Row, Column);
        if (!item) {
            item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            SyncGrid->setItem(Row, Column, item);
        }
        item->setText(Text(Value));
        return item;
    };
    cell(colId, link.Id);
    cell(colLocal, link.Local);
    cell(colEquals, "=");
    cell(colOnline, link.Online);
    cell(colIntcat, link.Intcat);
    QTableWidgetItem* check = cell(colCheck, "");
    if (link.Checkable) {
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        check->setCheckState(link.Checked ? Qt::Checked : Qt::Unchecked);
    } else {
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Dropping the flag alone would leave a box that can't be clicked; only an empty check
        // state removes it.
        check->setData(Qt::CheckStateRole, QVariant());
    }
    cell(colOutcome, link.Outcome);
    const QBrush background(link.Unresolved() ? kUnresolvedColour : QColor(Qt::white));
    // Relies on the calls above having created an item in each of the seven columns.
    for (int c = 0; c < colCount; ++c)
        SyncGrid->item(Row, c)->setBackground(background);
}

// A row that can't be checked, or has no item yet, counts as unchecked.
void TRillnetLinkF::ReadChecks() {
    for (size_t k = 0; k < FRows.size(); ++k) {
        const QTableWidgetItem* check = SyncGrid->item(int(k), colCheck);
        FRows[k].Checked = FRows[k].Checkable && check && check->checkState() == Qt::Checked;
    }
}

// The reference leads into the dialog's own list, which the next Start replaces.
const std::vector<TLinkRow>& TRillnetLinkF::Rows() {
    ReadChecks();
    return FRows;
}

bool TRillnetLinkF::Start() {
    ClearGrid();
    if (!FDM.CollectionOpen()) {
        FDialogs.ShowMessage("Open a collection before its entries are linked with Rillnet.", TMessageKind::Information,
                             "LinkRillnet");
        return false;
    }
    // Stays disabled until the scan is over, also when it fails, because the exception is caught
    // below.
    StartBtn->setEnabled(false);
    bool ok = true;
    try {
        TOnlineDatabase db;
        db.Connect(RillnetAccount(FIni));
        // FRows is assigned only when the scan returns, so a scan that raises leaves it empty, as
        // ClearGrid made it. The callback returns true each time and so never asks for a stop.
        FRows = ScanUnlinked(FDM, db, MaxEntries->value(), [this](size_t Done) {
            StatusLbl->setText(QString("Searching Rillnet ... %1").arg(qulonglong(Done)));
            Repaint();
            return true;
        });
        db.Disconnect();
    } catch (const std::exception& e) {
        ok = false;
        FDialogs.ShowMessage(e.what(), TMessageKind::Error, "LinkRillnet");
    }
    // Runs after an error too, so the grid has as many rows as FRows in either case.
    SyncGrid->setRowCount(int(FRows.size()));
    for (size_t k = 0; k < FRows.size(); ++k)
        ShowRow(int(k));
    if (ok)
        StatusLbl->setText(FRows.empty() ? QString("Every entry is linked already.")
                                         : Entries(FRows.size(), "scanned"));
    StartBtn->setEnabled(true);
    return ok;
}

// The header's state decides, not the single boxes: with the header off and 3 of 5 rows checked,
// the first click checks all 5 and the second clears them.
void TRillnetLinkF::ToggleAll() {
    FAllChecked = !FAllChecked;
    ReadChecks();
    for (size_t k = 0; k < FRows.size(); ++k) {
        if (!FRows[k].Checkable)
            continue;
        FRows[k].Checked = FAllChecked;
        ShowRow(int(k));
    }
    ShowHeaderCheck();
}

bool TRillnetLinkF::Resolve(int Row) {
    // The test for a negative row comes first, because -1 turned into size_t would be a huge
    // index.
    if (Row < 0 || size_t(Row) >= FRows.size() || !FRows[size_t(Row)].Unresolved())
        return false;
    ReadChecks();
    // The reference stays valid to the end, as nothing below adds or removes rows.
    TLinkRow& link = FRows[size_t(Row)];
    // The candidates with their covers, in the choice dialog without "Auto-add".
    std::optional<TRillnetF> form;
    try {
        TOnlineDatabase db;
        db.Connect(RillnetAccount(FIni));
        const TOnlineRows candidates = SearchOnline(db, link.Cat, link.Title);
        if (!candidates.Empty()) {
            // One picture is added for each candidate in the same order, because the dialog
            // matches them by index. Each takes a look-up of the cover's name and, if there is
            // one, a download.
            std::vector<QPixmap> pictures;
            for (size_t r = 0; r < candidates.Count(); ++r)
                pictures.push_back(CandidatePicture(FIni.PictureURL, FirstCoverName(db, candidates.Text(r, "intcat")),
                                                    kRillnetPictureEdge));
            // The dialog is built here but runs after the try block, so the connection isn't held
            // open while the user is choosing. The three empty texts leave Label, Released and
            // Country blank.
            form.emplace(candidates, std::move(pictures), TRillnetLocal{link.Title, link.Cat, "", "", ""}, this);
        }
        db.Disconnect();
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error, "LinkRillnet");
        return false;
    }
    // Errors have returned above, so no form means that the search found nothing.
    if (!form) {
        StatusLbl->setText(Text("Nothing found on Rillnet for " + link.Local));
        return false;
    }
    form->AutoAddBtn->setEnabled(false);
    // Any other way out leaves the row as it was.
    if (form->exec() != kRillnetChoose)
        return false;
    // The form still exists after exec, which only hides it, so its rows and the current one can
    // be read.
    ResolveLinkRow(link, form->Candidates(), form->CurrentCandidate());
    ShowRow(Row);
    return true;
}

// Takes over the marks from the grid, lets LinkCheckedRows do the work and then shows all rows
// again. An empty list returns 0 and keeps the status text.
int TRillnetLinkF::LinkChecked() {
    if (FRows.empty())
        return 0;
    ReadChecks();
    int linked = 0;
    try {
        linked = LinkCheckedRows(FDM, FRows);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error, "LinkRillnet");
    }
    // Done after an error as well, so the grid agrees with FRows either way.
    for (size_t k = 0; k < FRows.size(); ++k)
        ShowRow(int(k));
    StatusLbl->setText(Entries(size_t(linked), "linked"));
    return linked;
}

} // namespace zam::app
