// The dialog "Manage LookUp-Lists": every value of a look-up list with the number of its uses,
// and the renaming of one value throughout the collection.
#pragma once

#include "app/core/LookUps.h"

#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zam::app {

class TDataModule;
class TDialogs;

class TManageLookUpF : public QDialog {
public:
    // AfterRename runs after each rename that changed something (the main window rebuilds its
    // look-up lists and its record list there).
    TManageLookUpF(TDataModule& Data, TDialogs& Dialogs, std::function<void()> AfterRename, QWidget* Parent = nullptr);

    // Shows the dialog modally with "Artist" chosen; "Close" ends it with 1.
    int Execute();

    // Fills the list box for the chosen list.
    void FillList();
    // "GO": renames the selected value to the text of ReplaceValue and says how many items
    // changed; does nothing without a selection or a new value.
    void GoClicked();

    // The value of the selected entry (its whole text without the count); empty without one.
    std::string SelectedValue() const;

    QComboBox* ListSelector;
    QListWidget* ListBox;
    QLineEdit* ReplaceValue;
    QPushButton* GoBtn;
    QPushButton* CloseBtn;
    QLabel* Caution;

private:
    TDataModule& FData;
    TDialogs& FDialogs;
    std::function<void()> FAfterRename;

    TLookUpKind Kind() const;
    void EntryChosen();
};

} // namespace zam::app
