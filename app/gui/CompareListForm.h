// The dialog "Compare List": a text file with one title per line (a want list, a shopping
// list) compared with the open collection; under each line the records whose title is
// similar to it.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace zam::app {

class TDataModule;
class TDialogs;
struct TCompareRow;

class TCompareListF : public QDialog {
public:
    // The records come from RecordsTable of DM (the open collection).
    TCompareListF(TDataModule& DM, TDialogs& Dialogs, QWidget* Parent = nullptr);

    // What the main window's "Compare List ..." runs: shows the dialog modally; 1 when it was
    // closed with "Close".
    int Execute();

    // The "Compare" button: the lines of the chosen file, each followed by its similar
    // records (title, cat, label, country, released), a progress bar while it runs.
    void Compare();

    QLineEdit* FileEdit;
    QToolButton* FileBtn;
    QPushButton* CompareBtn;
    QPushButton* CloseBtn;
    QTableWidget* ResultGrid;
    QProgressBar* Progress;
    QLabel* Summary;

private:
    TDataModule& FDM;
    TDialogs& FDialogs;

    void ChooseFile();
    void AppendRows(const std::vector<TCompareRow>& Rows);
    void SizeColumns();
};

} // namespace zam::app
