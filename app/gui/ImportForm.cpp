/*
 * Reads a delimited text file, shows how it splits into columns, and imports the columns the user
 * has assigned to fields. ChooseFile loads the text into FText, and Preview splits it anew
 * whenever the file or an option changes, replacing FTitles and dropping the assignments.
 * AddClicked and RemoveClicked keep FAssignments, the assignment list and the two source lists in
 * step. ImportClicked hands FText, the options and FAssignments to ImportRecords, under the same
 * run guard and "stop" property as the export dialog.
 */
#include "app/gui/ImportForm.h"

#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/gui/ExportForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace zam::app {

namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// The line of an assignment: file column = field.
QString AssignmentText(const std::string& Column, const std::string& Field) {
    return Q(Column + " = " + Field);
}

} // namespace

TImportF::TImportF(TDataModule& Data, TDialogs& Dialogs, QWidget* Parent)
    : QDialog(Parent), FData(Data), FDialogs(Dialogs) {
    setObjectName("ImportF");
    setWindowTitle("Import");
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    // Locked as a whole during an import, so file, options and assignments cannot change while the
    // callback lets events in.
    FContent = new QWidget;
    outer->addWidget(FContent);
    auto* layout = new QVBoxLayout(FContent);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("Choose file"));
    FFile = new QLineEdit;
    FFile->setObjectName("FileEdit");
    fileRow->addWidget(FFile, 1);
    auto* browse = new QPushButton("...");
    browse->setObjectName("BrowseBtn");
    browse->setFixedWidth(32);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);

    auto* optionsRow = new QHBoxLayout;
    FOptions = new TDelimiterOptions;
    // Chosen before OnChanged is set: a Preview() at this point would use widgets that do not
    // exist yet.
    FOptions->Choose(1, 0);
    optionsRow->addWidget(FOptions);
    FFieldNames = new QCheckBox("First line contains field-names");
    FFieldNames->setObjectName("FieldNamesBox");
    optionsRow->addWidget(FFieldNames, 0, Qt::AlignTop);
    optionsRow->addStretch(1);
    layout->addLayout(optionsRow);

    FPreview = new QTableWidget;
    FPreview->setObjectName("PreviewGrid");
    FPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FPreview->setSelectionMode(QAbstractItemView::NoSelection);
    FPreview->setMinimumHeight(150);
    FPreview->verticalHeader()->setDefaultSectionSize(22);
    layout->addWidget(FPreview, 1);

    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel("File columns"), 0, 0);
    lists->addWidget(new QLabel("Fields"), 0, 1);
    lists->addWidget(new QLabel("Assignments"), 0, 3);
    FColumns = new QListWidget;
    FColumns->setObjectName("ColumnList");
    FFields = new QListWidget;
    FFields->setObjectName("FieldList");
    FAssigned = new QListWidget;
    FAssigned->setObjectName("AssignList");
    for (QListWidget* list : {FColumns, FFields, FAssigned})
        list->setMinimumHeight(160);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton("Add");
    add->setObjectName("AddBtn");
    auto* remove = new QPushButton("Remove");
    remove->setObjectName("RemoveBtn");
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    lists->addWidget(FColumns, 1, 0);
    lists->addWidget(FFields, 1, 1);
    lists->addLayout(buttons, 1, 2);
    lists->addWidget(FAssigned, 1, 3);
    layout->addLayout(lists);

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
    auto* importBtn = FImportBtn = new QPushButton("Import");
    importBtn->setObjectName("ImportBtn");
    auto* finish = FFinish = new QPushButton("Finish");
    finish->setObjectName("FinishBtn");
    bottom->addWidget(importBtn);
    bottom->addWidget(finish);
    outer->addLayout(bottom);

    FOptions->OnChanged = [this] { Preview(); };
    connect(FFieldNames, &QCheckBox::toggled, this, [this] { Preview(); });
    connect(browse, &QPushButton::clicked, this, [this] { BrowseClicked(); });
    // Typing alone reads nothing; Return loads the path, with surrounding blanks removed.
    connect(FFile, &QLineEdit::returnPressed, this, [this] {
        if (!FFile->text().trimmed().isEmpty())
            ChooseFile(FFile->text().trimmed().toStdString());
    });
    connect(add, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(remove, &QPushButton::clicked, this, [this] { RemoveClicked(); });
    // A double click on either list tries the assignment, which succeeds once the other list has a
    // selected entry too.
    connect(FColumns, &QListWidget::itemDoubleClicked, this, [this] { AddClicked(); });
    connect(FFields, &QListWidget::itemDoubleClicked, this, [this] { AddClicked(); });
    connect(FAssigned, &QListWidget::itemDoubleClicked, this, [this] { RemoveClicked(); });
    connect(importBtn, &QPushButton::clicked, this, [this] { ImportClicked(); });
    connect(finish, &QPushButton::clicked, this, [this] { done(2); });
    connect(FCancel, &QPushButton::clicked, this, [this] { FCancel->setProperty("stop", true); });

    resize(760, 640);
    FillLists();
}

int64_t TImportF::Execute(TDataModule& Data, TDialogs& Dialogs, QWidget* Parent) {
    if (!Data.CollectionOpen()) {
        // No dialog is built in this case, and 0 tells the caller that nothing was imported.
        Dialogs.ShowMessage("Please open a collection first.", TMessageKind::Warning);
        return 0;
    }
    TImportF form(Data, Dialogs, Parent);
    form.exec();
    // The sum over the imports made while the dialog was open, not just the last one.
    return form.Imported();
}

void TImportF::BrowseClicked() {
    if (auto file =
            FDialogs.AskOpenFile("Choose file", "Text files (*.txt *.csv);;All files (*)", FFile->text().toStdString()))
        ChooseFile(*file);
}

void TImportF::ChooseFile(const std::filesystem::path& File) {
    FFile->setText(Q(File.string()));
    try {
        FText = ReadTextFile(File);
    } catch (const std::exception& e) {
        // The edit already names the new file, so the text of the former one must not remain to be
        // previewed or imported under that name.
        FText.clear();
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    // Runs after a failed read as well, which takes the former file's columns and assignments off
    // the screen.
    Preview();
}

void TImportF::Preview() {
    const TImportPreview preview = PreviewImport(FText, FOptions->Delimiters(), FFieldNames->isChecked());
    // Kept as a member because the column indexes in the lists and assignments refer to it until
    // the next preview.
    FTitles = preview.Titles;
    // Removes cells and headers but not the dimensions, which are set anew below.
    FPreview->clear();
    FPreview->setColumnCount(int(FTitles.size()));
    FPreview->setRowCount(int(preview.Rows.size()));
    QStringList titles;
    for (const std::string& title : FTitles)
        titles << Q(title);
    FPreview->setHorizontalHeaderLabels(titles);
    for (size_t r = 0; r < preview.Rows.size(); ++r)
        for (size_t c = 0; c < preview.Rows[r].size(); ++c)
            FPreview->setItem(int(r), int(c), new QTableWidgetItem(Q(preview.Rows[r][c]).simplified()));
    FPreview->resizeColumnsToContents();
    // A little air for each column, with a ceiling: 100 pixels become 105, while 300 become 260,
    // so one long text cannot push the others out of view.
    for (int c = 0; c < FPreview->columnCount(); ++c)
        FPreview->setColumnWidth(c, std::min(FPreview->columnWidth(c) + 5, 260));
    // The assignments hold column indexes of the former split, which may now mean other columns or
    // none. They must go before FillLists, which offers every column and field as free.
    FAssignments.clear();
    FillLists();
}

void TImportF::FillLists() {
    FColumns->clear();
    FFields->clear();
    FAssigned->clear();
    for (size_t k = 0; k < FTitles.size(); ++k) {
        auto* item = new QListWidgetItem(Q(FTitles[k]));
        // The file column's index travels with the item, because rows shift as entries are taken
        // out and titles may repeat.
        item->setData(Qt::UserRole, int(k));
        FColumns->addItem(item);
    }
    for (const std::string& name : ImportFieldNames())
        FFields->addItem(Q(name));
}

void TImportF::AddClicked() {
    QListWidgetItem* column = FColumns->currentItem();
    QListWidgetItem* field = FFields->currentItem();
    // An item can be current without being selected, so both are asked for; otherwise an entry the
    // user never highlighted could be assigned.
    if (!column || !field || !column->isSelected() || !field->isSelected())
        return;
    const int index = column->data(Qt::UserRole).toInt();
    const std::string name = field->text().toStdString();
    FAssignments.push_back({name, index});
    auto* line = new QListWidgetItem(AssignmentText(column->text().toStdString(), name));
    // The line carries index and field name as data, so removal need not take the shown text
    // apart, which could itself contain " = ".
    line->setData(Qt::UserRole, index);
    line->setData(Qt::UserRole + 1, field->text());
    FAssigned->addItem(line);
    // takeItem hands over ownership, hence the delete. Taking both entries out is what keeps a
    // column or field from being assigned twice.
    delete FColumns->takeItem(FColumns->row(column));
    delete FFields->takeItem(FFields->row(field));
    // Taking an item makes a neighbour current; resetting this means the next pair has to be
    // picked deliberately.
    FColumns->setCurrentRow(-1);
    FFields->setCurrentRow(-1);
}

void TImportF::RemoveClicked() {
    QListWidgetItem* line = FAssigned->currentItem();
    if (!line || !line->isSelected())
        return;
    // Index and name are copied out first, since the line is deleted before both are used again.
    const int index = line->data(Qt::UserRole).toInt();
    const QString field = line->data(Qt::UserRole + 1).toString();
    // The field name is enough to find the entry, as an assigned field is no longer on offer for a
    // second one.
    FAssignments.erase(std::remove_if(FAssignments.begin(), FAssignments.end(),
                                      [&](const TColumnAssignment& a) { return a.Field == field.toStdString(); }),
                       FAssignments.end());
    delete FAssigned->takeItem(FAssigned->row(line));
    // Both entries go back to their places.
    int at = 0;
    // Stops at the first column with a higher index: with 0, 2 and 4 in the list, column 3 goes in
    // at row 2, before 4.
    while (at < FColumns->count() && FColumns->item(at)->data(Qt::UserRole).toInt() < index)
        ++at;
    // The index fits FTitles because Preview, which replaces the titles, also empties the
    // assignment list.
    auto* column = new QListWidgetItem(Q(FTitles[size_t(index)]));
    column->setData(Qt::UserRole, index);
    FColumns->insertItem(at, column);
    const std::vector<std::string> names = ImportFieldNames();
    const auto order = [&](const QString& name) {
        // The field's rank in ImportFieldNames(), the order FillLists used; a name not found there
        // ranks last.
        return std::find(names.begin(), names.end(), name.toStdString()) - names.begin();
    };
    at = 0;
    while (at < FFields->count() && order(FFields->item(at)->text()) < order(field))
        ++at;
    FFields->insertItem(at, field);
}

void TImportF::ImportClicked() {
    // Checked before the run starts, so the dialog is not locked for nothing.
    if (FAssignments.empty()) {
        FDialogs.ShowMessage("Please assign file columns to fields first.", TMessageKind::Warning);
        return;
    }
    TImportOptions options;
    options.Delimiters = FOptions->Delimiters();
    options.FieldNamesFirst = FFieldNames->isChecked();
    options.Assignments = FAssignments;
    try {
        TImportResult result;
        {
            // Scoped so that the dialog is unlocked before any message appears, also when
            // ImportRecords throws.
            TProgressRun run(*FContent, *FProgress, *FCancel, {FImportBtn, FFinish});
            result = ImportRecords(FData, FText, options, run.Callback());
        }
        // Rows of a stopped import count as well, since those records stay in the collection.
        FImported += result.Rows;
        // Gives "1 record", but "0 records" and "2 records".
        const std::string count = std::to_string(result.Rows) + (result.Rows == 1 ? " record" : " records");
        if (result.Cancelled)
            FDialogs.ShowMessage("The import was stopped after " + count + "; they stay in the collection.",
                                 TMessageKind::Information);
        else
            FDialogs.ShowMessage(count + " imported.", TMessageKind::Information);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
}

void TImportF::reject() {
    // During an import, closing only asks for the stop: ImportRecords is still using FText and the
    // widgets of this dialog, so it has to outlive the call.
    if (TProgressRun::Running(*FCancel)) {
        FCancel->setProperty("stop", true);
        return;
    }
    // Execute does not look at this code; it returns the number of imported records.
    done(2);
}

} // namespace zam::app
