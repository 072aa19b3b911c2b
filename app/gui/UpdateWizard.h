// The update wizard: checks the update server named in "ZAM.ini" for a newer version of the
// program and says where it can be had. A program installed from the system's packages is
// updated the system's way, so the wizard downloads nothing.
#pragma once

#include "app/core/UpdateCheck.h"

#include <QDialog>

#include <atomic>
#include <filesystem>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zam::app {

class TDialogs;

class TUpdateWizardF : public QDialog {
public:
    TUpdateWizardF(TWebUpdate& Update, TDialogs& Dialogs, QWidget* Parent = nullptr);
    ~TUpdateWizardF() override;

    // Asks the user before connecting; then runs the check (the wizard shows its progress and
    // can cancel it). True when the server announces a newer version. A failed check is told
    // to the user; declined, it fetches nothing.
    bool NewVersionAvailable();
    // Shows the wizard modally, with the result of the last check when there is one.
    int Execute();

    // The "Start" button: runs the check on a worker thread while the progress bar moves and
    // the window keeps answering; "Cancel" stops it. The result is shown in the wizard.
    TUpdateResult RunCheck();
    bool Checking() const { return FChecking; }

    void SetOptions(const TUpdateOptions& Options) { FOptions = Options; }

    QLabel* IntroText;
    QProgressBar* Progress;
    QLabel* ResultText;
    QLabel* WhereText;
    QPushButton* StartBtn;
    QPushButton* CancelBtn;
    QPushButton* CloseBtn;

protected:
    void reject() override;

private:
    TWebUpdate& FUpdate;
    TDialogs& FDialogs;
    TUpdateOptions FOptions;
    bool FChecking = false;
    std::atomic<bool> FCancel{false};

    void ShowResult(const TUpdateResult& Result);
};

// The update check at the main window's creation: nothing at all when "ZAM.ini" in
// DataFolder names no update address ([Update] URL) or cannot be read (the start-up tells
// about that file); else asks before connecting and, when a newer version than Version is
// announced, runs the wizard.
void CheckForUpdateAtStart(QWidget* Parent, TDialogs& Dialogs, const std::filesystem::path& DataFolder,
                           const std::string& Version, const TUpdateOptions& Options = {});

} // namespace zam::app
