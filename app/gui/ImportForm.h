// The import dialog ("Import"): a delimited text file previewed, its columns assigned to
// fields of "records", and one new record per line.
#pragma once

#include "app/core/Import.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace zam::app {

class TDataModule;
class TDialogs;
class TDelimiterOptions;

class TImportF : public QDialog {
public:
    TImportF(TDataModule& Data, TDialogs& Dialogs, QWidget* Parent = nullptr);

    // Shows the dialog over Parent for the open collection until "Finish" closes it; the
    // number of records it added (the record list is to be read again when there are any).
    static int64_t Execute(TDataModule& Data, TDialogs& Dialogs, QWidget* Parent);

    // The file chosen: read and previewed.
    void ChooseFile(const std::filesystem::path& File);
    // "Add": the selected file column into the selected field.
    void AddClicked();
    // "Remove": the selected assignment undone.
    void RemoveClicked();
    // "Import": a record for every line of the file.
    void ImportClicked();

    const std::vector<TColumnAssignment>& Assignments() const { return FAssignments; }
    int64_t Imported() const { return FImported; }

protected:
    void reject() override;

private:
    TDataModule& FData;
    TDialogs& FDialogs;
    QWidget* FContent;
    QLineEdit* FFile;
    TDelimiterOptions* FOptions;
    QCheckBox* FFieldNames;
    QTableWidget* FPreview;
    QListWidget* FColumns;
    QListWidget* FFields;
    QListWidget* FAssigned;
    QProgressBar* FProgress;
    QPushButton* FCancel;
    QPushButton* FImportBtn;
    QPushButton* FFinish;

    std::string FText;
    std::vector<std::string> FTitles;
    std::vector<TColumnAssignment> FAssignments;
    int64_t FImported = 0;

    void BrowseClicked();
    // Shows the file's first rows with the options chosen; the assignments start anew.
    void Preview();
    void FillLists();
};

} // namespace zam::app
