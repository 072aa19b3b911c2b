// The dialog "BackUp and Restore": zip archives of the chosen collection files of the
// collection folder, optionally with their pictures and the date in the name, and a log of
// the run; its restore part checks the file to restore from.
#pragma once

#include "app/core/Backup.h"
#include "app/core/Clock.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace zam::app {

class TDataModule;
class TDialogs;

class TBackUpRestoreF : public QDialog {
public:
    // The folders come from the settings row of DM (path_db, path_images); the date of the
    // archives' names from Clock (the system's clock without one).
    TBackUpRestoreF(TDataModule& DM, TDialogs& Dialogs, QWidget* Parent = nullptr);
    TBackUpRestoreF(TDataModule& DM, TDialogs& Dialogs, const TClock& Clock, QWidget* Parent = nullptr);
    ~TBackUpRestoreF() override;

    // What the main window's "Backup / Restore ..." runs: lists the collection files anew and
    // shows the dialog modally; 1 when it was closed with "Finish".
    int Execute();

    // Lists the collection files of the collection folder, none checked.
    void FillBackUpList();
    // The "Backup" button: the checked collections into archives of the folder in BPath.
    void Backup();
    // The "Restore" button.
    void Restore();

    // The names checked in BackUpList, in list order.
    std::vector<std::string> CheckedCollections() const;
    const TBackupLog& Log() const { return FLog; }

    QListWidget* BackUpList;
    QLineEdit* BPath;
    QToolButton* BPathBtn;
    QCheckBox* IncPic;
    QCheckBox* AddDate;
    QPushButton* BackupBtn;
    QLineEdit* RPath;
    QToolButton* RPathBtn;
    QPushButton* RestoreBtn;
    QCheckBox* OverwriteDatabase;
    QCheckBox* OverwritePictures;
    QPlainTextEdit* LogMemo;
    QPushButton* FinishBtn;

private:
    TDataModule& FDM;
    TDialogs& FDialogs;
    std::unique_ptr<TSystemClock> FOwnClock;
    const TClock& FClock;
    TBackupLog FLog;

    void Build();
    std::string Setting(const char* Field) const;
    void ChooseBackupFolder();
    void ChooseRestoreFile();
};

} // namespace zam::app
