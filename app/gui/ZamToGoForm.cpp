/*
 * Uploads the collection to the user's online account, with progress and a way to cancel.
 * Execute() first connects and looks for the account by the e-mail address in the configuration,
 * creating one if the user gives a password, and only then opens the dialog. The account's id,
 * once found, is what allows "Start" to work. The upload runs on the window's own thread; its
 * progress callback handles pending events, and through them a click on "Cancel" sets the flag
 * that the callback reports back.
 */
#include "app/gui/ZamToGoForm.h"

#include "app/core/CollectionUpload.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace zam::app {

TZamToGoF::TZamToGoF(TDataModule& DM, TDialogs& Dialogs, TOnlineAccount Account, std::string CollectionName,
                     QWidget* Parent)
    : QDialog(Parent), FDM(DM), FDialogs(Dialogs), FAccount(std::move(Account)),
      FCollectionName(std::move(CollectionName)) {
    setObjectName("ZamToGoF");
    setWindowTitle("ZamToGo");
    setModal(true);

    auto* warning = new QLabel(
        "<b><font color=\"red\">Do this only if you replaced existing covers</font></b>.<br>"
        "This process may take a long time depending on the numbers of records.",
        this);
    warning->setObjectName("WarningLbl");
    warning->setWordWrap(true);
    CollectionLabel = new QLabel("Collection:", this);
    CollectionLabel->setObjectName("CollectionLabel");
    ProcessLbl = new QLabel("Processing: Not started", this);
    ProcessLbl->setObjectName("ProcessLbl");
    Bar = new QProgressBar(this);
    Bar->setObjectName("Bar");
    Bar->setRange(0, 1);
    Bar->setValue(0);
    OverwriteImages = new QCheckBox("Check if you want to refresh existing covers.", this);
    OverwriteImages->setObjectName("OverwriteImages");
    StartBtn = new QPushButton("Start", this);
    StartBtn->setObjectName("StartBtn");
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(StartBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(warning);
    layout->addSpacing(6);
    layout->addWidget(CollectionLabel);
    layout->addWidget(ProcessLbl);
    layout->addWidget(Bar);
    layout->addWidget(OverwriteImages);
    layout->addLayout(buttons);
    setMinimumWidth(440);

    connect(StartBtn, &QPushButton::clicked, this, &TZamToGoF::Start);
    connect(CancelBtn, &QPushButton::clicked, this, &TZamToGoF::reject);
}

void TZamToGoF::reject() {
    // During the upload Cancel stops it (nothing changes online); otherwise it closes with 2.
    if (FRunning)
        FCancelled = true;
    else
        done(2);
}

TZamToGoF::~TZamToGoF() = default;

// False only after an exception, and the dialog is then not opened at all. Without an address or a
// password it returns true: the dialog opens, but "Start" stays disabled because no id was found.
bool TZamToGoF::FindOrCreateAccount() {
    FUserId.reset();
    StartBtn->setEnabled(false);
    CollectionLabel->setText(QString::fromStdString("Collection: " + FCollectionName));
    std::string email;
    {
        TEasyTable& config = FDM.ConfigTable();
        // With the table closed the address stays empty and is treated like one that was never
        // entered.
        if (config.Active()) {
            config.First();
            email = config.FieldByName("reg_email")->AsString();
        }
    }
    try {
        FDb.Connect(FAccount);
        FUserId = FindAccount(FDb, email);
        if (!FUserId) {
            if (email.empty()) {
                FDialogs.ShowMessage("Enter your e-mail address in the configuration before you use ZamToGo.",
                                     TMessageKind::Warning, "ZamToGo");
                return true;
            }
            const auto answer =
                FDialogs.AskText("Create ZamToGo-Account",
                                 "Please enter a password for future online-access to your collections.", "password");
            if (!answer || !AccountAnswerAccepted(*answer))
                return true; // declined: no account, "Start" stays off
            FUserId = CreateAccount(FDb, email, *answer);
        }
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error, "ZamToGo");
        return false;
    }
    // Reached only with an id in FUserId; the earlier returns all leave the button off.
    StartBtn->setEnabled(true);
    return true;
}

// Phase is the upload's phase as a number and indexes the labels, so it must be 0, 1 or 2 in their
// order.
bool TZamToGoF::Progress(int Phase, int64_t Done, int64_t Total) {
    static const char* const labels[] = {"Processing: Records (1/3)", "Processing: Tracks (2/3)",
                                         "Processing: Images (3/3)"};
    ProcessLbl->setText(labels[Phase]);
    // A phase with nothing to do has a total of 0; a range of 0 to 0 would show a busy bar, so the
    // end is at least 1.
    Bar->setRange(0, int(std::max<int64_t>(Total, 1)));
    Bar->setValue(int(Done));
    // The upload blocks the window's event loop, so this is where repaints and clicks are handled.
    // A "Cancel" handled here sets FCancelled, and the next line already returns false.
    QCoreApplication::processEvents();
    return !FCancelled;
}

void TZamToGoF::Start() {
    if (!FUserId)
        return;
    // While this is set, reject() only asks for a cancel and leaves the dialog open, since the
    // upload still calls back into it.
    FRunning = true;
    FCancelled = false;
    // Events are handled during the upload, so an enabled button could start a second one inside
    // the first.
    StartBtn->setEnabled(false);
    try {
        const TUploadResult result = UploadCollection(
            FDb, *FUserId, FCollectionName, FDM,
            [this](TUploadPhase Phase, int64_t Done, int64_t Total) { return Progress(int(Phase), Done, Total); });
        ProcessLbl->setText(result.Cancelled ? "Processing: Cancelled (the online copy is unchanged)"
                                             : "Processing: Finished");
    } catch (const std::exception& e) {
        ProcessLbl->setText("Processing: Failed (the online copy is unchanged)");
        FDialogs.ShowMessage(e.what(), TMessageKind::Error, "ZamToGo");
    }
    // Reached after success, cancel and failure alike: "Cancel" closes the dialog again, and the
    // upload can be repeated.
    FRunning = false;
    StartBtn->setEnabled(true);
}

int TZamToGoF::Execute() {
    // The same result as closing with "Cancel", so the caller cannot tell the two apart; the error
    // itself has been shown already.
    if (!FindOrCreateAccount())
        return 2;
    return exec();
}

} // namespace zam::app
