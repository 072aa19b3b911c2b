/*
 * Builds the dialog in code and connects its buttons to a backup run and a check of the restore
 * file. Backup copies the state of the widgets into a TBackupSettings and hands it to RunBackup
 * with the checked names, the clock and the log. That call runs on the dialog's own thread, so the
 * log's callback repaints the window while it works. The folders of the collections and pictures
 * are read from the settings row at each use and not kept here.
 */
#include "app/gui/BackupForm.h"

#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/gui/FormWidgets.h"
#include "platform/db/Field.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace zam::app {
namespace {

QString Text(const std::string& Value) {
    return QString::fromStdString(Value);
}

QGroupBox* Section(const char* Title, const char* Name, QWidget* Parent) {
    auto* box = new QGroupBox(QString::fromLatin1(Title), Parent);
    box->setObjectName(Name);
    return box;
}

} // namespace

// FClock is a reference to the object FOwnClock holds, so FOwnClock has to stay declared before
// FClock in the class: members are initialised in the order of their declaration, whatever the
// order written here.
TBackUpRestoreF::TBackUpRestoreF(TDataModule& DM, TDialogs& Dialogs, QWidget* Parent)
    : QDialog(Parent), FDM(DM), FDialogs(Dialogs), FOwnClock(std::make_unique<TSystemClock>()), FClock(*FOwnClock) {
    Build();
}

// FOwnClock stays null here. The caller's clock is held by reference and has to outlive the
// dialog, as DM and Dialogs do.
TBackUpRestoreF::TBackUpRestoreF(TDataModule& DM, TDialogs& Dialogs, const TClock& Clock, QWidget* Parent)
    : QDialog(Parent), FDM(DM), FDialogs(Dialogs), FClock(Clock) {
    Build();
}

TBackUpRestoreF::~TBackUpRestoreF() = default;

void TBackUpRestoreF::Build() {
    // The callback looks LogMemo up only when it runs, so it may be set before that widget exists,
    // but nothing may be logged until Build has created it. It replaces the whole text each time.
    // ExcludeUserInputEvents lets the window repaint while clicks and keys wait in the queue.
    FLog.Changed = [this] {
        LogMemo->setPlainText(Text(FLog.Text()));
        // The log shows each step while the archives are written; the buttons are off meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    setObjectName("BackUpRestoreF");
    setWindowTitle("BackUp and Restore");
    setModal(true);

    auto* backup = Section("BACKUP", "BackupBox", this);
    BackUpList = new QListWidget(backup);
    BackUpList->setObjectName("BackUpList");
    BackUpList->setMinimumHeight(110);
    auto* pathLabel = new QLabel("BackUp directory", backup);
    BPath = new QLineEdit(backup);
    BPath->setObjectName("BPath");
    pathLabel->setBuddy(BPath);
    BPathBtn = BrowseButton("BPathBtn", "Choose the folder of the archives", backup);
    IncPic = new QCheckBox("Include pictures", backup);
    IncPic->setObjectName("IncPic");
    AddDate = new QCheckBox("Add date to filename", backup);
    AddDate->setObjectName("AddDate");
    AddDate->setChecked(true);
    BackupBtn = new QPushButton("Backup", backup);
    BackupBtn->setObjectName("BackupBtn");

    auto* collectionsLabel = new QLabel("Collections", backup);
    auto* backupLayout = new QGridLayout(backup);
    backupLayout->addWidget(collectionsLabel, 0, 0, 1, 3);
    backupLayout->addWidget(BackUpList, 1, 0, 1, 3);
    backupLayout->addWidget(pathLabel, 2, 0, 1, 3);
    backupLayout->addWidget(BPath, 3, 0, 1, 2);
    backupLayout->addWidget(BPathBtn, 3, 2);
    auto* options = new QHBoxLayout;
    options->addWidget(IncPic);
    options->addSpacing(16);
    options->addWidget(AddDate);
    options->addStretch();
    options->addWidget(BackupBtn);
    backupLayout->addLayout(options, 4, 0, 1, 3);
    backupLayout->setColumnStretch(0, 1);

    auto* restore = Section("RESTORE", "RestoreBox", this);
    auto* restoreLabel = new QLabel("File to restore from:", restore);
    RPath = new QLineEdit(restore);
    RPath->setObjectName("RPath");
    restoreLabel->setBuddy(RPath);
    RPathBtn = BrowseButton("RPathBtn", "Choose the archive to restore from", restore);
    RestoreBtn = new QPushButton("Restore", restore);
    RestoreBtn->setObjectName("RestoreBtn");
    auto* overwrite = new QGroupBox(restore);
    overwrite->setObjectName("OverwriteGroup");
    OverwriteDatabase = new QCheckBox("Overwrite database", overwrite);
    OverwriteDatabase->setObjectName("OverwriteDatabase");
    OverwritePictures = new QCheckBox("Overwrite pictures", overwrite);
    OverwritePictures->setObjectName("OverwritePictures");
    // Restoring is not done by this version: its options stay off.
    overwrite->setEnabled(false);
    // Disabling the group box also disables the two check boxes inside it, as they are its
    // children.
    auto* overwriteLayout = new QHBoxLayout(overwrite);
    overwriteLayout->addWidget(OverwriteDatabase);
    overwriteLayout->addSpacing(16);
    overwriteLayout->addWidget(OverwritePictures);
    overwriteLayout->addStretch();

    auto* restoreLayout = new QGridLayout(restore);
    restoreLayout->addWidget(restoreLabel, 0, 0, 1, 3);
    restoreLayout->addWidget(RPath, 1, 0, 1, 2);
    restoreLayout->addWidget(RPathBtn, 1, 2);
    restoreLayout->addWidget(overwrite, 2, 0, 1, 2);
    restoreLayout->addWidget(RestoreBtn, 2, 2, Qt::AlignRight | Qt::AlignVCenter);
    restoreLayout->setColumnStretch(0, 1);

    auto* logBox = Section("LOG", "LogBox", this);
    LogMemo = new QPlainTextEdit(logBox);
    LogMemo->setObjectName("LogMemo");
    LogMemo->setReadOnly(true);
    LogMemo->setMinimumHeight(100);
    LogMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* logLayout = new QVBoxLayout(logBox);
    logLayout->addWidget(LogMemo);

    FinishBtn = new QPushButton("Finish", this);
    FinishBtn->setObjectName("FinishBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FinishBtn);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(backup, 3);
    layout->addWidget(restore);
    layout->addWidget(logBox, 2);
    layout->addLayout(buttons);
    resize(560, 600);

    // The buttons call the same methods that other code can call directly, so Backup and Restore
    // read everything from the widgets and take no arguments.
    connect(BPathBtn, &QToolButton::clicked, this, [this] { ChooseBackupFolder(); });
    connect(RPathBtn, &QToolButton::clicked, this, [this] { ChooseRestoreFile(); });
    connect(BackupBtn, &QPushButton::clicked, this, [this] { Backup(); });
    connect(RestoreBtn, &QPushButton::clicked, this, [this] { Restore(); });
    // 1 is also QDialog::Accepted and becomes the result of exec, which Execute returns. Closing
    // the dialog with Esc gives 0 instead.
    connect(FinishBtn, &QPushButton::clicked, this, [this] { done(1); });
}

// Gives an empty text both when the settings table is not open and when the field is NULL, so
// callers cannot tell the two apart.
std::string TBackUpRestoreF::Setting(const char* Field) const {
    TEasyTable& config = FDM.ConfigTable();
    if (!config.Active())
        return {};
    const TField* field = config.FieldByName(Field);
    return field->IsNull() ? std::string() : field->AsString();
}

// Refilling the list drops the check marks of an earlier showing, while the paths, the options and
// the log stay as they were, because the widgets live as long as the dialog object.
int TBackUpRestoreF::Execute() {
    FillBackUpList();
    return exec();
}

void TBackUpRestoreF::FillBackUpList() {
    BackUpList->clear();
    for (const std::string& name : CollectionFiles(Setting("path_db"))) {
        // Naming the list as the parent inserts the item at the end and makes the list its owner;
        // clear() above deletes the items of the previous filling.
        auto* item = new QListWidgetItem(Text(name), BackUpList);
        // ItemIsSelectable is left out: a row can be checked but not selected, so the check mark
        // is the only choice shown. The box itself appears only once a check state has been set,
        // hence the explicit Unchecked.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

std::vector<std::string> TBackUpRestoreF::CheckedCollections() const {
    std::vector<std::string> checked;
    for (int i = 0; i < BackUpList->count(); ++i) {
        if (BackUpList->item(i)->checkState() == Qt::Checked)
            checked.push_back(BackUpList->item(i)->text().toStdString());
    }
    return checked;
}

void TBackUpRestoreF::ChooseBackupFolder() {
    // An empty answer leaves the path in the field unchanged.
    if (const auto folder = FDialogs.AskFolder("BackUp directory", BPath->text().toStdString()))
        BPath->setText(Text(folder->string()));
}

void TBackUpRestoreF::ChooseRestoreFile() {
    // Hands over the backup folder from BPath, not the present RPath, since that is where Backup
    // puts its archives.
    if (const auto file = FDialogs.AskOpenFile("File to restore from:", "Zip archives (*.zip);;All files (*)",
                                               BPath->text().toStdString()))
        RPath->setText(Text(file->string()));
}

void TBackUpRestoreF::Backup() {
    TBackupSettings settings;
    settings.CollectionFolder = Setting("path_db");
    settings.PictureRoot = Setting("path_images");
    // Trimmed, so that a field holding only spaces counts as empty.
    settings.TargetFolder = BPath->text().trimmed().toStdString();
    settings.IncludePictures = IncPic->isChecked();
    settings.AddDate = AddDate->isChecked();
    // RunBackup logs, and the log's callback processes events in the middle of the run. With the
    // buttons off, a click cannot start a second run inside the first or finish the dialog under
    // it.
    for (QWidget* w : std::initializer_list<QWidget*>{BackupBtn, RestoreBtn, FinishBtn})
        w->setEnabled(false);
    TBackupOutcome outcome = TBackupOutcome::Written;
    std::string failure;
    // The exception is kept as text and shown later: leaving the method here would skip the loop
    // that turns the buttons on again.
    try {
        outcome = RunBackup(settings, CheckedCollections(), FClock, FLog);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    for (QWidget* w : std::initializer_list<QWidget*>{BackupBtn, RestoreBtn, FinishBtn})
        w->setEnabled(true);
    // The failure has to be tested first, because after an exception outcome still holds its
    // starting value, Written. A run that ends with Written shows no message; its trace is the
    // log.
    if (!failure.empty())
        FDialogs.ShowMessage(failure, TMessageKind::Error);
    else if (outcome == TBackupOutcome::NoTargetFolder)
        FDialogs.ShowMessage(kBackupNoPathText, TMessageKind::Information);
    else if (outcome == TBackupOutcome::NoneChecked)
        FDialogs.ShowMessage(kBackupNoneCheckedText, TMessageKind::Information);
}

void TBackUpRestoreF::Restore() {
    // The optional holds a text when something is wrong with the file; that text is shown and the
    // method ends. The path is trimmed in the same way as the backup folder.
    if (const auto problem = CheckRestoreFile(RPath->text().trimmed().toStdString())) {
        FDialogs.ShowMessage(*problem, TMessageKind::Information);
        return;
    }
    FLog.Add("Restoring is not part of this version: nothing was changed.");
}

} // namespace zam::app
