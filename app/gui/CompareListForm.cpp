/*
 * Compares the titles in a text file with the records of the open collection and shows the outcome
 * as rows of one grid. Compare drives the run: it reads the file and the records, locks the
 * controls and hands both to CompareLines, whose callbacks move the progress bar and pass finished
 * rows to AppendRows. Compare returns when the whole run is over, so ShowProgress handles pending
 * events in between to keep the window painted. SizeColumns comes last, once the texts that decide
 * the widths are in the grid.
 */
#include "app/gui/CompareListForm.h"

#include "app/core/CompareList.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <system_error>

namespace zam::app {
namespace {

// Also the span of a line's merged cell and the limit on the cells AppendRows takes from a row.
constexpr int kGridColumns = 5; // title, cat, label, country, released

QString Text(const std::string& Value) {
    return QString::fromStdString(Value);
}

// Lets the window repaint its grid and progress bar while a run goes on; the buttons are off
// meanwhile, so clicks and keys wait.
void ShowProgress() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

TCompareListF::TCompareListF(TDataModule& DM, TDialogs& Dialogs, QWidget* Parent)
    : QDialog(Parent), FDM(DM), FDialogs(Dialogs) {
    setObjectName("CompareListF");
    setWindowTitle("Compare List");
    setModal(true);

    auto* fileLabel = new QLabel("Choose file", this);
    FileEdit = new QLineEdit(this);
    FileEdit->setObjectName("FileEdit");
    FileEdit->setPlaceholderText("A text file with one title per line");
    fileLabel->setBuddy(FileEdit);
    FileBtn = new QToolButton(this);
    FileBtn->setObjectName("FileBtn");
    FileBtn->setText("...");
    FileBtn->setToolTip("Choose the list of titles");
    CompareBtn = new QPushButton("Compare", this);
    CompareBtn->setObjectName("CompareBtn");
    // As the default button it also answers Enter in the file field.
    CompareBtn->setDefault(true);

    auto* heading = new QLabel("RESULTS", this);
    heading->setObjectName("ResultsLabel");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    ResultGrid = new QTableWidget(0, kGridColumns, this);
    ResultGrid->setObjectName("ResultGrid");
    ResultGrid->horizontalHeader()->hide();
    ResultGrid->verticalHeader()->hide();
    ResultGrid->horizontalHeader()->setStretchLastSection(true);
    ResultGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ResultGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ResultGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ResultGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    ResultGrid->setWordWrap(false);
    // Rows follow the font: a font 16 pixels high gives rows of 24.
    ResultGrid->verticalHeader()->setDefaultSectionSize(ResultGrid->fontMetrics().height() + 8);

    // Progress shares the bottom row with Summary and stays hidden except during a run.
    Progress = new QProgressBar(this);
    Progress->setObjectName("Progress");
    Progress->hide();
    Summary = new QLabel(this);
    Summary->setObjectName("Summary");

    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setObjectName("CloseBtn");

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(FileEdit, 1);
    fileRow->addWidget(FileBtn);
    fileRow->addSpacing(8);
    fileRow->addWidget(CompareBtn);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Summary, 1);
    bottom->addWidget(Progress, 1);
    bottom->addWidget(CloseBtn);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(fileLabel);
    layout->addLayout(fileRow);
    layout->addSpacing(6);
    layout->addWidget(heading);
    layout->addWidget(ResultGrid, 1);
    layout->addLayout(bottom);
    resize(720, 520);
    SizeColumns();

    connect(FileBtn, &QToolButton::clicked, this, [this] { ChooseFile(); });
    connect(CompareBtn, &QPushButton::clicked, this, [this] { Compare(); });
    // The 1 becomes the result of exec() and so of Execute; leaving with Escape rejects the dialog
    // and gives 0.
    connect(CloseBtn, &QPushButton::clicked, this, [this] { done(1); });
}

int TCompareListF::Execute() {
    return exec();
}

void TCompareListF::ChooseFile() {
    // The present text goes in as the starting path, and a cancelled dialog leaves it unchanged.
    if (const auto file =
            FDialogs.AskOpenFile("Choose file", "Text files (*.txt);;All files (*)", FileEdit->text().toStdString()))
        FileEdit->setText(Text(file->string()));
}

void TCompareListF::AppendRows(const std::vector<TCompareRow>& Rows) {
    for (const TCompareRow& row : Rows) {
        const int at = ResultGrid->rowCount();
        ResultGrid->insertRow(at);
        // Cells past the fifth are dropped. A row with three cells leaves columns 3 and 4 without
        // an item, which is why SizeColumns tests for null.
        for (int column = 0; column < int(row.Cells.size()) && column < kGridColumns; ++column)
            ResultGrid->setItem(at, column, new QTableWidgetItem(Text(row.Cells[size_t(column)])));
        if (row.IsLine) {
            // The line of the list heads its records: one cell across the row.
            if (!ResultGrid->item(at, 0))
                ResultGrid->setItem(at, 0, new QTableWidgetItem);
            // There is an item here even for a line without cells, since an empty one has just
            // been put in.
            QTableWidgetItem* item = ResultGrid->item(at, 0);
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
            item->setBackground(palette().color(QPalette::AlternateBase));
            // SizeColumns recognises a line's row by this span.
            ResultGrid->setSpan(at, 0, 1, kGridColumns);
        }
    }
}

// Gives each column the width of its widest record text. A widest text of 100 pixels makes 112
// with the padding and a column of 116; an empty grid gets the minimum of 40 + 4 = 44.
void TCompareListF::SizeColumns() {
    // By the records' cells: a line's merged cell does not widen the first column.
    const QFontMetrics metrics = ResultGrid->fontMetrics();
    for (int column = 0; column < kGridColumns; ++column) {
        int width = 40;
        for (int row = 0; row < ResultGrid->rowCount(); ++row) {
            if (ResultGrid->columnSpan(row, 0) > 1)
                continue;
            if (const QTableWidgetItem* item = ResultGrid->item(row, column))
                width = std::max(width, metrics.horizontalAdvance(item->text()) + 12);
        }
        ResultGrid->setColumnWidth(column, width + 4);
    }
}

void TCompareListF::Compare() {
    const std::filesystem::path file = FileEdit->text().trimmed().toStdString();
    std::error_code error;
    // An empty field ends the call without a message. The error_code overload reports a failed
    // check as false instead of throwing, so a path that cannot be examined gets the same warning
    // as a missing file.
    if (file.empty() || !std::filesystem::exists(file, error)) {
        if (!file.empty())
            FDialogs.ShowMessage("The file \"" + file.string() + "\" does not exist.", TMessageKind::Warning);
        SizeColumns();
        return;
    }
    std::vector<std::string> lines;
    std::vector<TCompareRecord> records;
    try {
        // Both reads come before the grid is touched, so when one throws, the results of the
        // previous run stay on screen.
        lines = ReadListLines(file);
        records = ReadCompareRecords(FDM.RecordsTable());
    } catch (const std::exception& failure) {
        FDialogs.ShowMessage(failure.what(), TMessageKind::Error);
        return;
    }
    ResultGrid->clearSpans();
    ResultGrid->setRowCount(0);
    Summary->clear();
    // The bar counts line indexes from 0, so five lines give the range 0 to 4 and the last line
    // fills it. With one line or none the range is 0 to 0, which Qt shows as a busy indicator.
    Progress->setRange(0, std::max(0, int(lines.size()) - 1));
    Progress->setValue(0);
    Progress->show();
    // The element type is spelled out because the pointers have different classes and a plain
    // braced list could not be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{CompareBtn, CloseBtn, FileBtn, FileEdit})
        w->setEnabled(false);
    ShowProgress();

    size_t similar = 0;
    const TCompareList list(std::move(records));
    TCompareProgress progress;
    // Both callbacks capture locals of this method by reference, so they are valid only until it
    // returns.
    progress.LineStarted = [&](size_t Index) {
        Progress->setValue(int(Index));
        ShowProgress();
    };
    progress.LineDone = [&](size_t, const std::vector<TCompareRow>& Rows) {
        AppendRows(Rows);
        // The first row is the line itself and the rest are its records, so Rows must not be empty
        // here. Lines that bring 1, 3 and 2 rows add 0 + 2 + 1 = 3; a record listed under two
        // lines counts twice.
        similar += Rows.size() - 1;
        // A line without records does not force a repaint of its own; its row appears at the next
        // one.
        if (Rows.size() > 1)
            ShowProgress();
    };
    CompareLines(lines, list, progress);

    Progress->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{CompareBtn, CloseBtn, FileBtn, FileEdit})
        w->setEnabled(true);
    Summary->setText(QString("%1 lines, %2 similar records").arg(lines.size()).arg(similar));
    SizeColumns();
}

} // namespace zam::app
