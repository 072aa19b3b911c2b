// The dialog "ZamToGo": the collection service's account of the e-mail address in the
// settings (created on first use), and "Start", which replaces the service's copy of the open
// collection with its records, tracks and image rows.
#pragma once

#include "app/core/OnlineDatabase.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace zam::app {

class TDataModule;
class TDialogs;

class TZamToGoF : public QDialog {
public:
    TZamToGoF(TDataModule& DM, TDialogs& Dialogs, TOnlineAccount Account, std::string CollectionName,
              QWidget* Parent = nullptr);
    ~TZamToGoF() override;

    // What the main window's button runs: finds or creates the account, then shows the dialog.
    int Execute();
    // The account step alone (the dialog's show): false when the service cannot be reached.
    bool FindOrCreateAccount();
    // The "Start" button.
    void Start();

    std::optional<int64_t> UserId() const { return FUserId; }

    QLabel* ProcessLbl;
    QLabel* CollectionLabel;
    QProgressBar* Bar;
    QPushButton* StartBtn;
    QPushButton* CancelBtn;
    QCheckBox* OverwriteImages;

protected:
    // Esc and the window's close button during the upload cancel it instead of closing.
    void reject() override;

private:
    bool Progress(int Phase, int64_t Done, int64_t Total);

    TDataModule& FDM;
    TDialogs& FDialogs;
    TOnlineAccount FAccount;
    std::string FCollectionName;
    TOnlineDatabase FDb;
    std::optional<int64_t> FUserId;
    bool FRunning = false;
    bool FCancelled = false;
};

} // namespace zam::app
