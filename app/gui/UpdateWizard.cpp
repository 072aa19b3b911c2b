// The update wizard (see UpdateWizard.h).
#include "app/gui/UpdateWizard.h"

#include "app/core/DataFolder.h"
#include "app/core/Dialogs.h"
#include "app/core/ZamIni.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

namespace zam::app {
namespace {

// Server address, version and file name are put into label texts that may be read as HTML;
// escaped, a "<" in them shows as a character and starts no tag.
QString Html(const std::string& Text) {
    return QString::fromStdString(Text).toHtmlEscaped();
}

} // namespace

TUpdateWizardF::TUpdateWizardF(TWebUpdate& Update, TDialogs& Dialogs, QWidget* Parent)
    : QDialog(Parent), FUpdate(Update), FDialogs(Dialogs) {
    setObjectName("Wizard");
    setWindowTitle("ZAM update");
    auto* title = new QLabel("<b>ZAM update</b>", this);
    title->setObjectName("Title");
    IntroText = new QLabel("Press start to start checking for available application updates ...", this);
    IntroText->setObjectName("IntroText");
    IntroText->setWordWrap(true);
    auto* server = new QLabel("Update server: " + Html(FUpdate.BaseURL()), this);
    server->setObjectName("ServerText");
    server->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Progress = new QProgressBar(this);
    Progress->setObjectName("Progress");
    // A range of 0 to 1 with value 0 draws an empty bar. A range of 0 to 0 would show it as busy,
    // which RunCheck() uses on purpose.
    Progress->setRange(0, 1);
    Progress->setValue(0);
    Progress->setTextVisible(false);
    ResultText = new QLabel(this);
    ResultText->setObjectName("ResultText");
    ResultText->setWordWrap(true);
    WhereText = new QLabel(this);
    WhereText->setObjectName("WhereText");
    WhereText->setWordWrap(true);
    WhereText->setTextFormat(Qt::RichText);
    WhereText->setOpenExternalLinks(true);
    WhereText->setTextInteractionFlags(Qt::TextBrowserInteraction);

    StartBtn = new QPushButton("Start", this);
    StartBtn->setObjectName("StartBtn");
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setEnabled(false);
    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setObjectName("CloseBtn");
    connect(StartBtn, &QPushButton::clicked, this, [this] { RunCheck(); });
    // The button only sets the flag. The worker reads it at its next progress call and ends the
    // check from there.
    connect(CancelBtn, &QPushButton::clicked, this, [this] { FCancel = true; });
    // Goes through reject(), so this button follows the same rule during a check as Esc does.
    connect(CloseBtn, &QPushButton::clicked, this, [this] { reject(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(StartBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(IntroText);
    layout->addWidget(server);
    layout->addWidget(Progress);
    layout->addWidget(ResultText);
    layout->addWidget(WhereText);
    layout->addStretch();
    layout->addLayout(buttons);
    resize(460, 240);
}

TUpdateWizardF::~TUpdateWizardF() = default;

void TUpdateWizardF::reject() {
    // Closing while the check runs cancels it; the wizard closes once it has stopped.
    if (FChecking) {
        // The dialog must not go through the normal closing here: RunCheck() is still in its own
        // event loop and goes on to use the buttons, the bar and the labels.
        FCancel = true;
        return;
    }
    QDialog::reject();
}

// Nothing is fetched before the user has agreed, and without a configured server the question is
// not even asked. A cancelled check ends quietly like one that found nothing, because the user
// knows about it; every other status not named in the switch is told as a failure.
bool TUpdateWizardF::NewVersionAvailable() {
    if (!FUpdate.Enabled())
        return false;
    if (!FDialogs.AskYesNo("Check the update server \"" + FUpdate.BaseURL() +
                               "\" for a new version of ZAM?\n\nThis connects to the internet.",
                           "ZAM update"))
        return false;
    // Shown without exec(), because RunCheck() runs an event loop of its own and needs the window
    // only for its progress and "Cancel". It is hidden again afterwards so that Execute() can open
    // it modally.
    show();
    const TUpdateResult result = RunCheck();
    hide();
    switch (result.Status) {
    case TUpdateStatus::NewVersion:
        return true;
    case TUpdateStatus::UpToDate:
    case TUpdateStatus::Cancelled:
        return false;
    default:
        FDialogs.ShowMessage("The update check failed.\n\n" + result.Message, TMessageKind::Warning, "ZAM update");
        return false;
    }
}

int TUpdateWizardF::Execute() {
    return exec();
}

// The check runs on a worker thread that touches no widget: it leaves its progress in atomics, and
// a timer on the window's thread carries them to the bar. The local event loop keeps the method
// from returning before the worker is done, while clicks and repaints are still handled.
TUpdateResult TUpdateWizardF::RunCheck() {
    // The event loop below still delivers clicks and calls, so a second check could be asked for
    // while one runs. It gets a cancelled result and leaves the running one alone.
    if (FChecking || !FUpdate.Enabled()) {
        TUpdateResult none;
        none.Status = TUpdateStatus::Cancelled;
        none.Message = FChecking ? "The update check is running." : "No update server is configured.";
        return none;
    }
    FChecking = true;
    // Reset before the worker starts, or the cancel of an earlier check would stop this one at
    // once.
    FCancel = false;
    StartBtn->setEnabled(false);
    CancelBtn->setEnabled(true);
    ResultText->setText("Checking for a new version ...");
    WhereText->clear();
    Progress->setRange(0, 0); // busy until the size is known

    // The worker holds references to these locals, so they must stay alive until it has been
    // joined.
    std::atomic<int64_t> received{0}, total{0};
    std::atomic<bool> done{false};
    // A copy, so a call of SetOptions() during the check does not change what the worker is
    // reading.
    const TUpdateOptions options = FOptions;
    std::thread worker([&] {
        FUpdate.NewVersionAvailable(
            [&](int64_t Received, int64_t Total) {
                received = Received;
                total = Total;
                // False asks the check to stop; a cancel therefore takes effect at the next
                // progress report and not at the click itself.
                return !FCancel.load();
            },
            options);
        done = true;
    });
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Until a total is known the bar stays busy, and the division is avoided. With 250000 of
        // 1000000 bytes the value is 250 of 1000; the minimum keeps it at 1000 if more arrives
        // than was announced.
        if (total > 0) {
            Progress->setRange(0, 1000);
            Progress->setValue(static_cast<int>(std::min<int64_t>(received, total) * 1000 / total));
        }
        if (done)
            loop.quit();
    });
    poll.start();
    loop.exec();
    poll.stop();
    // The worker has set done as its last step, so this waits only for the thread to end.
    worker.join();

    // Read after the join, when the worker can no longer be writing it. Without a stored result a
    // default one is shown.
    const TUpdateResult result = FUpdate.LastResult().value_or(TUpdateResult{});
    FChecking = false;
    StartBtn->setEnabled(true);
    CancelBtn->setEnabled(false);
    Progress->setRange(0, 1);
    // The bar ends full after every finished check, a failed one included, and empty only after a
    // cancel.
    Progress->setValue(result.Status == TUpdateStatus::Cancelled ? 0 : 1);
    ShowResult(result);
    return result;
}

void TUpdateWizardF::ShowResult(const TUpdateResult& Result) {
    switch (Result.Status) {
    case TUpdateStatus::NewVersion:
        ResultText->setText("New version found");
        // Without a file there is nothing to link to. Otherwise the address is both the link's
        // target and its text; escaping also covers quotation marks, so the address cannot end the
        // href attribute early.
        if (Result.Info.File.empty())
            WhereText->setText("Version " + Html(Result.Info.Version) + " of ZAM is available (this is " +
                               Html(FUpdate.CurrentVersion()) + "). Ask where you got ZAM for it.");
        else
            WhereText->setText("Version " + Html(Result.Info.Version) + " of ZAM is available (this is " +
                               Html(FUpdate.CurrentVersion()) + ") at:<br><a href=\"" + Html(Result.Info.File) + "\">" +
                               Html(Result.Info.File) + "</a>");
        break;
    case TUpdateStatus::UpToDate:
        ResultText->setText("No new version available.");
        WhereText->setText("This is version " + Html(FUpdate.CurrentVersion()) + "; the server announces " +
                           Html(Result.Info.Version) + ".");
        break;
    // Cancelled and failed checks have no version to tell of, only their message.
    default:
        ResultText->setText(QString::fromStdString(Result.Message));
        WhereText->clear();
        break;
    }
}

void CheckForUpdateAtStart(QWidget* Parent, TDialogs& Dialogs, const std::filesystem::path& DataFolder,
                           const std::string& Version, const TUpdateOptions& Options) {
    std::string url;
    try {
        url = ReadZamIni(IniFile(DataFolder)).UpdateURL;
    } catch (const std::exception&) {
        return; // the start-up reads the file again and tells what is wrong with it
    }
    if (url.empty())
        return;
    TWebUpdate update(url, Version);
    // Declared after update, which it keeps by reference, and so destroyed before it.
    TUpdateWizardF wizard(update, Dialogs, Parent);
    wizard.SetOptions(Options);
    if (wizard.NewVersionAvailable())
        wizard.Execute();
}

} // namespace zam::app
