// What the engine shows of itself, as the program's Qt dialogs: its messages (through
// the program's dialogs), the "Table authentication" prompt for a table password and the
// "Building indexes..." window with its progress bar while an index is built.
#pragma once

#include "app/core/Dialogs.h"
#include "app/gui/EngineDialogsGauge.h"
#include "engine/api/UserInterface.h"

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zam::app {

// The table password prompt: the table's name, the password (hidden), OK and Cancel.
class TPassDialog : public QDialog {
public:
    explicit TPassDialog(const std::string& TableName, QWidget* Parent = nullptr);

    QLabel* NameLabel() const { return FName; }
    QLineEdit* PasswordEdit() const { return FPass; }
    QPushButton* OkButton() const { return FOk; }
    QPushButton* CancelButton() const { return FCancel; }

private:
    QLabel* FName;
    QLineEdit* FPass;
    QPushButton* FOk;
    QPushButton* FCancel;
};

// Shows the prompt modally for TableName: true with the typed text in Password when
// confirmed with OK; false, Password unchanged, when cancelled or closed.
bool ShowPassDialog(QWidget* Parent, const std::string& TableName, std::string& Password);

// The window of one index build: the table's name over the progress bar.
class TFormBuildIndex : public QDialog {
public:
    explicit TFormBuildIndex(QWidget* Parent = nullptr);

    QLabel* TableLabel() const { return FTable; }
    TTETGauge& Indicator() const { return *FIndicator; }

private:
    QLabel* FTable;
    TTETGauge* FIndicator;
};

class TQtEngineUserInterface : public TEngineUserInterface {
public:
    explicit TQtEngineUserInterface(TDialogs& Dialogs, QWidget* Parent = nullptr);
    ~TQtEngineUserInterface() override;

    void ShowMessage(const std::string& Text, TEngineMessageKind Kind) override;
    bool AskTablePassword(const std::string& TableName, std::string& Password) override;
    void ProcessMessages() override;
    void IndexBuildStarted(const std::string& TableName, int Percent) override;
    void IndexBuildProgress(int Percent) override;
    void IndexBuildFinished(int Percent) override;

    // The index-build window while a build runs, else nullptr.
    TFormBuildIndex* IndexBuildForm() const { return FBuildForm.get(); }
    // The progress the last index-build window showed when it closed (-1 before any).
    int LastFinishedProgress() const { return FLastFinished; }

private:
    TDialogs& FDialogs;
    QWidget* FParent;
    std::unique_ptr<TFormBuildIndex> FBuildForm;
    int FLastFinished = -1;
};

} // namespace zam::app
