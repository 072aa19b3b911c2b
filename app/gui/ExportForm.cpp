/*
 * Lets the user choose fields, delimiters and a target file, then writes a table of the open
 * collection as delimited text. FillFields offers the field names, Move carries them between the
 * two lists, and ExportClicked gathers the widgets' state into options for ExportTable. While that
 * runs, a TProgressRun on the stack locks the dialog and feeds the bar. A stop request travels as
 * the property "stop" on the Cancel button: a click or reject() sets it, and the progress callback
 * reads it after letting events in.
 */
#include "app/gui/ExportForm.h"

#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace zam::app {

namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// A group of options, one per caption, the last with an edit beside it.
QGroupBox* OptionGroup(const char* Title, const std::vector<std::string>& Captions, const char* Name,
                       QButtonGroup*& Group, QLineEdit*& Other, QWidget* Owner) {
    // Group and Other are handed back through the reference parameters. Captions needs at least
    // one entry, because the edit is placed in the row of the last one.
    auto* box = new QGroupBox(Title);
    auto* grid = new QGridLayout(box);
    Group = new QButtonGroup(Owner);
    for (size_t k = 0; k < Captions.size(); ++k) {
        auto* option = new QRadioButton(Q(Captions[k]));
        option->setObjectName(QString(Name) + QString::number(k));
        // The button id is the caption's index, so checkedId() and Choose() use the same numbers.
        // With five captions the ids are 0 to 4 and the edit stands in row 4.
        Group->addButton(option, int(k));
        grid->addWidget(option, int(k), 0);
    }
    Other = new QLineEdit;
    Other->setObjectName(QString(Name) + "Other");
    Other->setMaximumWidth(60);
    grid->addWidget(Other, int(Captions.size()) - 1, 1);
    grid->setColumnStretch(2, 1);
    return box;
}

} // namespace

TDelimiterOptions::TDelimiterOptions(QWidget* Parent) : QWidget(Parent) {
    setObjectName("DelimiterOptions");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        OptionGroup("FIELD-SEPARATOR", SeparatorCaptions(), "Separator", FSeparators, FSeparatorOther, this));
    auto* quotes = OptionGroup("FIELD-DELIMITER", QuoteCaptions(), "Quote", FQuotes, FQuoteOther, this);
    row->addWidget(quotes, 0, Qt::AlignTop);
    for (QButtonGroup* group : {FSeparators, FQuotes})
        connect(group, &QButtonGroup::idToggled, this, [this](int, bool on) {
            // Switching from option 0 to option 2 emits two signals, off for 0 and on for 2;
            // taking just the second gives one Changed() per switch. Clearing a group emits only
            // the off signal and so reports nothing.
            if (on)
                Changed();
        });
    // textEdited comes from typing, not from setText. The text matters only while "Other" is the
    // checked option, so edits made under another choice are not reported.
    connect(FSeparatorOther, &QLineEdit::textEdited, this, [this] {
        if (FSeparators->checkedId() == kSeparatorOther)
            Changed();
    });
    connect(FQuoteOther, &QLineEdit::textEdited, this, [this] {
        if (FQuotes->checkedId() == kQuoteOther)
            Changed();
    });
}

TDelimiters TDelimiterOptions::Delimiters() const {
    // checkedId() is -1 when no option is checked, and that value is passed on as it is.
    return {SeparatorText(FSeparators->checkedId(), FSeparatorOther->text().toStdString()),
            QuoteText(FQuotes->checkedId(), FQuoteOther->text().toStdString())};
}

void TDelimiterOptions::Choose(int Separator, int Quote) {
    for (auto [group, index] : {std::pair{FSeparators, Separator}, std::pair{FQuotes, Quote}}) {
        // An index without a button, such as -1, takes the other branch and clears the group.
        if (QAbstractButton* button = group->button(index)) {
            button->setChecked(true);
        } else if (QAbstractButton* checked = group->checkedButton()) {
            // An exclusive group does not let its checked button be unchecked, so exclusivity is
            // lifted for that one call and restored at once.
            group->setExclusive(false);
            checked->setChecked(false);
            group->setExclusive(true);
        }
    }
}

void TDelimiterOptions::Changed() {
    if (OnChanged)
        OnChanged();
}

TProgressRun::TProgressRun(QWidget& Content, QProgressBar& Bar, QPushButton& Cancel, std::vector<QWidget*> Others)
    : FContent(Content), FBar(Bar), FCancel(Cancel), FOthers(std::move(Others)) {
    // The bar and the Cancel button must lie outside Content, since a disabled parent disables its
    // children and the run could then not be stopped.
    FContent.setEnabled(false);
    for (QWidget* other : FOthers)
        other->setEnabled(false);
    // An empty range shows a busy bar until the callback learns a total above 0.
    FBar.setRange(0, 0);
    FBar.setValue(0);
    FBar.show();
    FCancel.show();
    // Cleared before events are let in: a stop left over from an earlier run would otherwise end
    // this one at its first callback.
    FCancel.setProperty("stop", false);
    FCancel.setProperty("running", true);
    // Paints the locked dialog and the bar before the work takes over the thread.
    QApplication::processEvents();
}

// Also runs when the work throws, so an exception cannot leave the dialog locked. The widgets are
// enabled whatever their state was before the run.
TProgressRun::~TProgressRun() {
    FBar.hide();
    FCancel.hide();
    FCancel.setProperty("running", false);
    FContent.setEnabled(true);
    for (QWidget* other : FOthers)
        other->setEnabled(true);
}

bool TProgressRun::Running(const QPushButton& Cancel) {
    return Cancel.property("running").toBool();
}

TProgressCallback TProgressRun::Callback() {
    // The callback holds this run's address and must not be called after the run is destroyed.
    return [this](int64_t Done, int64_t Total) {
        if (Total > 0) {
            FBar.setRange(0, 1000);
            // Scaled to thousandths in 64 bits, so large counts need not fit the bar's int: 250 of
            // 2000 gives 125.
            FBar.setValue(int(Done * 1000 / Total));
        }
        // Delivers a waiting click on Cancel before "stop" is read, so the click counts in this
        // same call. Returning false asks the work to stop.
        QApplication::processEvents();
        return !FCancel.property("stop").toBool();
    };
}

TExportF::TExportF(TDataModule& Data, TDialogs& Dialogs, QWidget* Parent)
    : QDialog(Parent), FData(Data), FDialogs(Dialogs) {
    setObjectName("ExportF");
    setWindowTitle("Export");
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    // Holds what is locked during a run; the bar and the bottom buttons are added to the outer
    // layout instead.
    FContent = new QWidget;
    outer->addWidget(FContent);
    auto* layout = new QVBoxLayout(FContent);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* tableRow = new QHBoxLayout;
    tableRow->addWidget(new QLabel("Table"));
    FTable = new QComboBox;
    FTable->setObjectName("TableBox");
    // The row index is cast to TExportTable, so these entries must keep the order of that
    // enumeration.
    FTable->addItems({"Records", "Tracks"});
    tableRow->addWidget(FTable);
    tableRow->addStretch(1);
    layout->addLayout(tableRow);

    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel("Fields"), 0, 0);
    lists->addWidget(new QLabel("Fields to export"), 0, 2);
    FAvailable = new QListWidget;
    FAvailable->setObjectName("AvailableList");
    FChosen = new QListWidget;
    FChosen->setObjectName("ExportList");
    for (QListWidget* list : {FAvailable, FChosen}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setDragDropMode(QAbstractItemView::DragDrop);
        // Dragging moves a field rather than copying it, so it stays in one list at a time;
        // dragging inside the list sets the column order.
        list->setDefaultDropAction(Qt::MoveAction);
        list->setMinimumHeight(220);
    }
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(">");
    add->setObjectName("AddBtn");
    auto* remove = new QPushButton("<");
    remove->setObjectName("RemoveBtn");
    for (QPushButton* b : {add, remove}) {
        b->setFixedWidth(40);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    buttons->insertStretch(0, 1);
    lists->addWidget(FAvailable, 1, 0);
    lists->addLayout(buttons, 1, 1);
    lists->addWidget(FChosen, 1, 2);
    layout->addLayout(lists);

    FOptions = new TDelimiterOptions;
    layout->addWidget(FOptions);
    FFieldNames = new QCheckBox("First line contains field-names");
    FFieldNames->setObjectName("FieldNamesBox");
    layout->addWidget(FFieldNames);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("Save to"));
    FFile = new QLineEdit;
    FFile->setObjectName("FileEdit");
    fileRow->addWidget(FFile, 1);
    auto* browse = new QPushButton("...");
    browse->setObjectName("BrowseBtn");
    browse->setFixedWidth(32);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);

    FProgress = new QProgressBar;
    FProgress->setObjectName("Progress");
    FProgress->hide();
    outer->addWidget(FProgress);

    auto* bottom = new QHBoxLayout;
    FCancel = new QPushButton("Cancel");
    FCancel->setObjectName("CancelBtn");
    FCancel->hide();
    bottom->addWidget(FCancel);
    bottom->addStretch(1);
    auto* exportBtn = FExportBtn = new QPushButton("Export");
    exportBtn->setObjectName("ExportBtn");
    exportBtn->setDefault(true);
    auto* finish = FFinish = new QPushButton("Finish");
    finish->setObjectName("FinishBtn");
    bottom->addWidget(exportBtn);
    bottom->addWidget(finish);
    outer->addLayout(bottom);

    // Connected after the box was filled, so adding the entries does not call FillFields; the call
    // at the end does the first fill.
    connect(FTable, &QComboBox::currentIndexChanged, this, [this] { FillFields(); });
    connect(add, &QPushButton::clicked, this, [this] { Move(*FAvailable, *FChosen); });
    connect(remove, &QPushButton::clicked, this, [this] { Move(*FChosen, *FAvailable); });
    connect(FAvailable, &QListWidget::itemDoubleClicked, this, [this] { Move(*FAvailable, *FChosen); });
    connect(FChosen, &QListWidget::itemDoubleClicked, this, [this] { Move(*FChosen, *FAvailable); });
    connect(browse, &QPushButton::clicked, this, [this] { BrowseClicked(); });
    connect(exportBtn, &QPushButton::clicked, this, [this] { ExportClicked(); });
    connect(finish, &QPushButton::clicked, this, [this] { done(2); });
    // Only leaves the request; the click arrives inside processEvents(), and the running callback
    // reads it right after.
    connect(FCancel, &QPushButton::clicked, this, [this] { FCancel->setProperty("stop", true); });

    resize(520, 560);
    FillFields();
}

int TExportF::Execute(TDataModule& Data, TDialogs& Dialogs, QWidget* Parent) {
    // Without an open collection no dialog is built, and the result is the same 2 that closing the
    // dialog gives.
    if (!Data.CollectionOpen()) {
        Dialogs.ShowMessage("Please open a collection first.", TMessageKind::Warning);
        return 2;
    }
    TExportF form(Data, Dialogs, Parent);
    return form.exec();
}

void TExportF::FillFields() {
    FAvailable->clear();
    // The chosen fields belong to the table shown before, so they go too.
    FChosen->clear();
    if (!FData.CollectionOpen())
        return;
    try {
        for (const std::string& name : ExportFieldNames(FData, TExportTable(FTable->currentIndex())))
            FAvailable->addItem(Q(name));
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
}

void TExportF::Move(QListWidget& From, QListWidget& To) {
    // selectedItems() returns a list of its own, so taking items out does not disturb the loop.
    // takeItem gives up ownership and addItem takes it over; moved fields go to the end.
    for (QListWidgetItem* item : From.selectedItems())
        To.addItem(From.takeItem(From.row(item)));
}

void TExportF::BrowseClicked() {
    if (auto file =
            FDialogs.AskSaveFile("Save to", "Text files (*.txt *.csv);;All files (*)", FFile->text().toStdString()))
        FFile->setText(Q(file->string()));
}

void TExportF::ExportClicked() {
    if (FChosen->count() == 0) {
        FDialogs.ShowMessage("Please add fields to export.", TMessageKind::Warning);
        return;
    }
    if (FFile->text().trimmed().isEmpty()) {
        FDialogs.ShowMessage("Missing directory or filename.", TMessageKind::Warning);
        return;
    }
    TExportOptions options;
    options.Table = TExportTable(FTable->currentIndex());
    // The order of the list becomes the order of the exported fields.
    for (int k = 0; k < FChosen->count(); ++k)
        options.Fields.push_back(FChosen->item(k)->text().toStdString());
    options.Delimiters = FOptions->Delimiters();
    options.FieldNamesFirst = FFieldNames->isChecked();
    options.File = FFile->text().trimmed().toStdString();
    try {
        TExportResult result;
        {
            // The inner block ends the run before a message appears, so the dialog is unlocked and
            // the bar hidden by then. If ExportTable throws, unwinding does the same before the
            // catch.
            TProgressRun run(*FContent, *FProgress, *FCancel, {FExportBtn, FFinish});
            result = ExportTable(FData, options, run.Callback());
        }
        if (result.Cancelled)
            FDialogs.ShowMessage("The export was stopped; the file was not written.", TMessageKind::Information);
        else
            FDialogs.ShowMessage("Data exported successfully !", TMessageKind::Information);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
}

void TExportF::reject() {
    // Escape and the window's close button arrive here. During a run ExportTable is still working
    // below on the call stack with this dialog's widgets, so the dialog stays open and only asks
    // for the stop.
    if (TProgressRun::Running(*FCancel)) {
        FCancel->setProperty("stop", true);
        return;
    }
    // The same result as "Finish", in place of QDialog's own Rejected.
    done(2);
}

} // namespace zam::app
