// The export dialog ("Export") and the option groups it shares with the import dialog.
#pragma once

#include "app/core/DelimitedText.h"
#include "app/core/Export.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace zam::app {

class TDataModule;
class TDialogs;

// The groups "FIELD-SEPARATOR" and "FIELD-DELIMITER": the options with the edits beside
// "Other". Options: "Separator0" ... "Separator4", "SeparatorOther", "Quote0" ... "Quote2",
// "QuoteOther".
class TDelimiterOptions : public QWidget {
public:
    explicit TDelimiterOptions(QWidget* Parent = nullptr);

    // The chosen texts; empty for a group without a choice.
    TDelimiters Delimiters() const;
    // Chooses the options of these indexes (-1: none).
    void Choose(int Separator, int Quote);
    // Called when an option or an edit beside "Other" changes.
    std::function<void()> OnChanged;

private:
    QButtonGroup* FSeparators;
    QButtonGroup* FQuotes;
    QLineEdit* FSeparatorOther;
    QLineEdit* FQuoteOther;

    void Changed();
};

// Runs work with the dialog's progress bar and its "Cancel" button: the window keeps
// painting, the rest of the dialog is locked until the work ends.
class TProgressRun {
public:
    // Content and Others are locked while the work runs.
    TProgressRun(QWidget& Content, QProgressBar& Bar, QPushButton& Cancel, std::vector<QWidget*> Others = {});
    ~TProgressRun();
    TProgressRun(const TProgressRun&) = delete;
    TProgressRun& operator=(const TProgressRun&) = delete;
    // The callback for the core's work.
    TProgressCallback Callback();
    static bool Running(const QPushButton& Cancel);

private:
    QWidget& FContent;
    QProgressBar& FBar;
    QPushButton& FCancel;
    std::vector<QWidget*> FOthers;
};

class TExportF : public QDialog {
public:
    TExportF(TDataModule& Data, TDialogs& Dialogs, QWidget* Parent = nullptr);

    // Shows the dialog over Parent for the open collection until "Finish" closes it.
    static int Execute(TDataModule& Data, TDialogs& Dialogs, QWidget* Parent);

    // "Export": checks the choices, writes the file and tells how it went.
    void ExportClicked();

protected:
    void reject() override;

private:
    TDataModule& FData;
    TDialogs& FDialogs;
    QWidget* FContent;
    QComboBox* FTable;
    QListWidget* FAvailable;
    QListWidget* FChosen;
    TDelimiterOptions* FOptions;
    QCheckBox* FFieldNames;
    QLineEdit* FFile;
    QProgressBar* FProgress;
    QPushButton* FCancel;
    QPushButton* FExportBtn;
    QPushButton* FFinish;

    void FillFields();
    void Move(QListWidget& From, QListWidget& To);
    void BrowseClicked();
};

} // namespace zam::app
