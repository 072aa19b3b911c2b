// The dialog "Sync Rillnet": the conflict mode, "Sync with Rillnet" (every linked record of the
// open collection brought into step with its online record, with progress and a log), and
// "Choose correct data", which shows both records of a conflict for the user to decide.
#pragma once

#include "app/core/Clock.h"
#include "app/core/OnlineSync.h"
#include "app/core/ZamIni.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace zam::app {

class TDataModule;
class TDialogs;

// "Choose correct data": the local record on the left, the online one on the right (texts
// read-only, the flags as check boxes that cannot be changed), the pair of the field in conflict
// coloured light red while it is shown. Results: "Choose LOCAL" 1, "Choose REMOTE" 2, "SKIP" 7
// (closing the dialog skips too).
class TCompRecordsF : public QDialog {
public:
    explicit TCompRecordsF(QWidget* Parent = nullptr);

    // Shows Conflict's records and marks its field.
    void Show(const TSyncConflict& Conflict);
    // Shows the dialog modally for Conflict and returns the user's decision.
    TConflictChoice Ask(const TSyncConflict& Conflict);

    // The controls of a field ("cat", "released", "RI", ...) on each side; null for another name.
    QWidget* LocalControl(const std::string& Field) const;
    QWidget* RemoteControl(const std::string& Field) const;

    QPushButton* ChooseLocalBtn;
    QPushButton* ChooseRemoteBtn;
    QPushButton* SkipBtn;

protected:
    void hideEvent(QHideEvent* Event) override;

private:
    QGroupBox* Side(const QString& Title, char Prefix, std::map<std::string, QWidget*>& Controls);
    void Fill(const std::map<std::string, std::string>& Values, const std::map<std::string, QWidget*>& Controls);
    void Mark(const std::string& Field, bool On);

    std::map<std::string, QWidget*> FLocal, FRemote;
    std::string FMarked;
};

class TRillnetSyncF : public QDialog {
public:
    // Rillnet's account and the cover store's come from Ini; the cover folder from the settings
    // row of DM (path_images) and the open collection; RNUpdated from Clock (the system's clock
    // without one).
    TRillnetSyncF(TDataModule& DM, TDialogs& Dialogs, const TZamIni& Ini, QWidget* Parent = nullptr);
    TRillnetSyncF(TDataModule& DM, TDialogs& Dialogs, const TZamIni& Ini, const TClock& Clock,
                  QWidget* Parent = nullptr);
    ~TRillnetSyncF() override;

    // What the main window's "Synch with Rillnet ..." runs: the dialog, modally; 1 after "Finish".
    int Execute();
    // The "Sync with Rillnet" button. False when the run stopped on an error (it was shown).
    bool Sync();

    TConflictMode Mode() const;
    void SetMode(TConflictMode Mode);
    const TSyncLog& Log() const { return FLog; }
    const TSyncResult& Result() const { return FResult; }

    // How a conflict in the mode "Ask" is decided: by default "Choose correct data", shown modally.
    std::function<TConflictChoice(const TSyncConflict&)> Decide;

    QGroupBox* ModeGroup;
    QRadioButton* RemoteMode;
    QRadioButton* LocalMode;
    QRadioButton* AskMode;
    QProgressBar* Progress;
    QLineEdit* CurrentEdit;
    QPushButton* SyncBtn;
    QPushButton* FinishBtn;
    QPlainTextEdit* Working;

protected:
    // While the run goes on the dialog cannot be closed.
    void reject() override;

private:
    TRillnetSyncF(TDataModule& DM, TDialogs& Dialogs, const TZamIni& Ini, std::unique_ptr<TSystemClock> OwnClock,
                  const TClock* Clock, QWidget* Parent);
    void AddLine(const std::string& Line, TLogPlace Place);
    void ShowProgress(size_t Done, size_t Total, const std::string& Current);
    std::filesystem::path CoverFolderOfCollection() const;

    TDataModule& FDM;
    TDialogs& FDialogs;
    TZamIni FIni;
    std::unique_ptr<TSystemClock> FOwnClock;
    const TClock& FClock;
    QButtonGroup* FModes;
    TSyncLog FLog;
    TSyncResult FResult;
    bool FRunning = false;
};

} // namespace zam::app
