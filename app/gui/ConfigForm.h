// The dialog "Configuration": the settings row of "config" on two pages, "Preferences" (cover
// options, reopening the last collection, the folders of the collections and the pictures, the
// e-mail address of the online account) and "Templates" (the templates folder, the active
// template with its preview). Every control is bound to its field; "Save" posts the row,
// "Abort" cancels it.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace zam::app {

class TDataLink;
class TDataModule;
class TDialogs;

class TConfigF : public QDialog {
    Q_OBJECT
public:
    TConfigF(TDataModule& DM, TDialogs& Dialogs, QWidget* Parent = nullptr);
    ~TConfigF() override;

    // What "Configuration ..." runs: the settings row into edit state, the dialog shown
    // modally, then the row posted after "Save" or cancelled after "Abort". True when saved.
    bool Execute();

    // The template list from the folder in PathTemplates, the active template selected again
    // when it is still there.
    void FillTemplateList();
    // The preview of the template chosen in the list ("Sample.jpg" in its folder).
    void ShowPreview();

    QTabWidget* Pages;
    QCheckBox* MoveCover;
    QCheckBox* ResizeCover;
    QCheckBox* ShowAlpha;
    QCheckBox* ReopenDatabase;
    QLineEdit* PathDB;
    QToolButton* PathDBBtn;
    QLineEdit* PathImages;
    QToolButton* PathImagesBtn;
    QLineEdit* RegEmail;
    QLineEdit* PathTemplates;
    QToolButton* PathTemplatesBtn;
    QComboBox* TemplateList;
    QLabel* Preview;
    QPushButton* SaveBtn;
    QPushButton* AbortBtn;

private:
    void Build();
    // The folder dialog for a path edit: the chosen folder with its trailing "/"; a cancelled
    // dialog keeps the path.
    bool ChooseFolder(QLineEdit* Edit, const std::string& Caption);

    TDataModule& FDM;
    TDialogs& FDialogs;
    std::unique_ptr<TDataLink> FLink;
};

} // namespace zam::app
