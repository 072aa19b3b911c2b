// The update wizard against a real HTTP server: its texts for each answer of the server, a
// check that keeps the window answering and can be cancelled, and the check at the main
// window's creation, which fetches nothing unless "ZAM.ini" names an update server and the
// user agrees.
#include "app/gui/AboutForm.h"
#include "app/gui/UpdateWizard.h"
#include "tests/app/gui/MainFormTestFixture.h"
#include "tests/app/gui/ModalDialogs.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zam::app {
namespace {

using test::TServedFolder;
using test::TTestDialogs;
using test::TTestHttpServer;

// A macro and not a function, because it declares "server" in the test and GTEST_SKIP has to
// return from the test itself. It belongs at the top of a test body, and the caller adds the
// semicolon.
#define NEED_HTTP_SERVER()                                                                                \
    TTestHttpServer* server = TTestHttpServer::Get();                                                     \
    if (!server)                                                                                          \
        GTEST_SKIP() << "No HTTP server (" << TTestHttpServer::Reason()                                   \
                     << "); scripts/run-tests.sh starts one, or /usr/bin/python3 lets the test start its own"

std::string Text(const QLabel* Label) {
    return Label->text().toStdString();
}

// A server that takes connections and never answers: a check against it runs until it is
// cancelled or its time is up.
class TSilentServer {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads back which.
    // Nothing calls accept: once listen has succeeded the system completes connections by itself,
    // so a client gets connected, sends its request and waits.
    TSilentServer() {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: each call needs the one before, and the first failure skips the rest.
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FSocket, 4) != 0 || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        // The port comes back in network byte order, hence ntohs.
        Url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~TSilentServer() {
        // The descriptor is negative when no socket could be made; then there is nothing to close.
        if (FSocket >= 0)
            ::close(FSocket);
    }
    std::string Url;

private:
    int FSocket = -1;
};

TEST(UpdateWizard, TellsWhatTheServerAnnounces) {
    NEED_HTTP_SERVER();
    // Nothing listens on this port, so a connection to it is refused at once and the case needs no
    // waiting.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::UnusedPort());
    struct TCase {
        const char* Name;
        const char* ControlFile; // none: no file on the server
        // Result and Where are only parts of the wizard's two texts, so the rest of the wording
        // may change without breaking the cases.
        const char* Result;
        const char* Where;
    };
    // The running version is 0.1 in every case. Versions are compared part by part: 0.0.9 is older
    // because its second part 0 is below 1, whatever follows. Without a file to download, the
    // wizard tells the user where to ask instead of showing a link.
    const TCase cases[] = {
        {"Newer", "[Zam]\nVersion=0.2\nFile=https://example.org/zam-0.2.tar.gz\n", "New version found",
         "Version 0.2 of ZAM is available (this is 0.1) at:<br><a href=\"https://example.org/zam-0.2.tar.gz\">"},
        {"NewerWithoutFile", "[Zam]\nVersion=1.0\n", "New version found", "Ask where you got ZAM for it."},
        {"Equal", "[Zam]\nVersion=0.1\n", "No new version available.", "This is version 0.1; the server announces 0.1."},
        {"Older", "[Zam]\nVersion=0.0.9\n", "No new version available.", "the server announces 0.0.9."},
        {"Missing", nullptr, "has no control file", ""},
        {"Malformed", "Version: 0.2\n", "not an update control file", ""},
        {"Unreachable", "", "cannot be reached", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder for each case, so that the requests counted below are those of this case
        // alone.
        TServedFolder folder(*server);
        if (c.ControlFile && *c.ControlFile)
            folder.Put("files/zam/Zam.INF", c.ControlFile);
        // A control file that is given but has no text marks the case that goes to the unused
        // port; a null one means that the server is reached but has no such file.
        const bool unreachable = c.ControlFile && !*c.ControlFile;
        TWebUpdate update(unreachable ? nowhere : folder.Url(), "0.1");
        TTestDialogs dialogs;
        TUpdateWizardF wizard(update, dialogs);
        EXPECT_EQ(Text(wizard.IntroText), "Press start to start checking for available application updates ...");
        EXPECT_EQ(Text(wizard.ResultText), "");
        wizard.show();
        // The click comes back only after the check is over, so the texts can be read directly.
        QTest::mouseClick(wizard.StartBtn, Qt::LeftButton);
        EXPECT_NE(Text(wizard.ResultText).find(c.Result), std::string::npos) << Text(wizard.ResultText);
        EXPECT_NE(Text(wizard.WhereText).find(c.Where), std::string::npos) << Text(wizard.WhereText);
        // Searching for an empty text succeeds anywhere, so the check above proves nothing for
        // these cases; the label itself must be empty.
        if (!*c.Where) {
            EXPECT_EQ(Text(wizard.WhereText), "");
        }
        // After any outcome the wizard is ready for another check, and there is nothing left to
        // cancel.
        EXPECT_TRUE(wizard.StartBtn->isEnabled());
        EXPECT_FALSE(wizard.CancelBtn->isEnabled());
        // One check makes exactly one request, also when the file is missing or malformed.
        EXPECT_EQ(folder.Requests().size(), unreachable ? 0u : 1u);
        QApplication::processEvents(); // the layout follows the new texts
        test::SaveScreenshot(wizard, std::string("UpdateWizard_") + c.Name);
    }
}

TEST(UpdateWizard, TheWindowAnswersWhileItChecksAndCancelStopsIt) {
    TSilentServer silent;
    TWebUpdate update(silent.Url, "0.1");
    TTestDialogs dialogs;
    TUpdateWizardF wizard(update, dialogs);
    TUpdateOptions options;
    options.Timeout = std::chrono::seconds(20); // only the cancel ends this check in time
    wizard.SetOptions(options);
    wizard.show();
    bool sawBusy = false;
    // Set before RunCheck, which does not return until the check ends. The timer can fire only if
    // RunCheck keeps handling events meanwhile, which is the point of this test.
    QTimer::singleShot(200, &wizard, [&] {
        // The check runs: the window takes events, shows a moving bar and offers Cancel only.
        sawBusy = wizard.Checking() && wizard.Progress->maximum() == 0 && !wizard.StartBtn->isEnabled() &&
                  wizard.CancelBtn->isEnabled();
        test::SaveScreenshot(wizard, "UpdateWizard_Checking");
        QTest::mouseClick(wizard.CancelBtn, Qt::LeftButton);
    });
    const TUpdateResult result = wizard.RunCheck();
    // Were the timer's code never run, this would still be false, so the test cannot pass on the
    // result alone.
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(result.Status, TUpdateStatus::Cancelled) << result.Message;
    EXPECT_EQ(Text(wizard.ResultText), "The update check was cancelled.");
    EXPECT_FALSE(wizard.Checking());

    // Closing the window while it checks cancels too; the window closes afterwards.
    QTimer::singleShot(100, &wizard, [&] { wizard.close(); });
    // The same wizard checks a second time, so a cancelled check must leave no trace that stops
    // the next one.
    EXPECT_EQ(wizard.RunCheck().Status, TUpdateStatus::Cancelled);
    EXPECT_TRUE(wizard.isVisible()); // the close came while it checked: it was only a cancel
    // No check is running now, so the same call really closes the window.
    wizard.close();
    EXPECT_FALSE(wizard.isVisible());
}

TEST(UpdateWizard, ASilentServerEndsInTheTimeout) {
    TSilentServer silent;
    TWebUpdate update(silent.Url, "0.1");
    TTestDialogs dialogs;
    TUpdateWizardF wizard(update, dialogs);
    TUpdateOptions options;
    // Short, because the test waits for all of it.
    options.Timeout = std::chrono::milliseconds(300);
    wizard.SetOptions(options);
    const TUpdateResult result = wizard.RunCheck();
    // A server that accepts but stays silent ends with the same status as one that refuses the
    // connection; the user reads the same text for both.
    EXPECT_EQ(result.Status, TUpdateStatus::Unreachable) << result.Message;
    EXPECT_NE(Text(wizard.ResultText).find("cannot be reached"), std::string::npos) << Text(wizard.ResultText);
}

// The check at start over a data folder whose "ZAM.ini" is Ini (none: no file).
TEST(UpdateWizard, AtStartItAsksFirstAndFetchesNothingUnlessConfigured) {
    NEED_HTTP_SERVER();
    // Three values, because a question that was never put is something other than one answered
    // with No.
    enum class TAsk { NotAsked, No, Yes };
    struct TCase {
        const char* Name;
        const char* Ini;      // "@" stands for the served folder's address
        const char* Announced;
        TAsk Ask;
        // Whether the server may see a request at all. A refused question and a missing address
        // must both leave it at none.
        bool Fetched;
        bool Wizard;
        bool Warning;
    };
    // The cases without an update address name the served folder under other sections, so a check
    // that took the wrong key would show up as a request. "Equal" writes section and key in small
    // letters and ends the address with a slash, and must still be understood; it ends silently,
    // without wizard or message. "Missing" gives a warning instead of the wizard.
    const TCase cases[] = {
        {"NoIniFile", nullptr, "0.2", TAsk::NotAsked, false, false, false},
        {"NoUpdateKey", "[Pictures]\nURL=@\n[FTP]\nHost=@\n", "0.2", TAsk::NotAsked, false, false, false},
        {"EmptyUpdateUrl", "[Update]\nURL=\n[Pictures]\nURL=@\n", "0.2", TAsk::NotAsked, false, false, false},
        {"Declined", "[Update]\nURL=@\n", "0.2", TAsk::No, false, false, false},
        {"Newer", "[Update]\nURL=@\n", "0.2", TAsk::Yes, true, true, false},
        {"Equal", "[update]\nurl=@/\n", "0.1", TAsk::Yes, true, false, false},
        {"Missing", "[Update]\nURL=@\n", nullptr, TAsk::Yes, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TServedFolder folder(*server);
        // Without an announced version the folder stays empty, and the server has no control file
        // to give.
        if (c.Announced)
            folder.Put("files/zam/Zam.INF", std::string("[Zam]\nVersion=") + c.Announced + "\n");
        test::TTempFolder home;
        if (c.Ini) {
            std::string ini = c.Ini;
            // Replaces every "@" in turn. The address put in must not contain "@" itself, or the
            // loop would find it again and never end.
            for (size_t at; (at = ini.find('@')) != std::string::npos;)
                ini.replace(at, 1, folder.Url());
            test::WriteWholeFile(home / "ZAM.ini", ini);
        }
        bool wizardShown = false;
        {
            TTestDialogs dialogs;
            // Where no question is expected nothing is queued, and a question put all the same
            // fails the test.
            if (c.Ask != TAsk::NotAsked)
                dialogs.AnswerYesNo(c.Ask == TAsk::Yes, "for a new version of ZAM");
            if (c.Warning)
                dialogs.ExpectMessage(TMessageKind::Warning, "has no control file");
            // Has to be registered before the check, which returns only when the wizard is closed;
            // the click on Close at its end makes that happen.
            if (c.Wizard)
                test::WhenModalShown([&](QWidget& shown) {
                    auto* wizard = dynamic_cast<TUpdateWizardF*>(&shown);
                    // Leaves only the callback, but wizardShown then stays false and fails the
                    // check after the block too.
                    ASSERT_TRUE(wizard);
                    wizardShown = true;
                    EXPECT_EQ(Text(wizard->ResultText), "New version found");
                    EXPECT_NE(Text(wizard->WhereText).find("Version 0.2 of ZAM is available"), std::string::npos);
                    QApplication::processEvents();
                    test::SaveScreenshot(*wizard, "UpdateWizard_AtStart");
                    QTest::mouseClick(wizard->CloseBtn, Qt::LeftButton);
                });
            CheckForUpdateAtStart(nullptr, dialogs, home.Path, "0.1");
            EXPECT_TRUE(dialogs.AllAnswered());
        }
        EXPECT_EQ(wizardShown, c.Wizard);
        // For "Declined" this proves that the question comes before the first request, not after
        // it.
        EXPECT_EQ(folder.Requests().size(), c.Fetched ? 1u : 0u);
    }
}

// The main window runs the check when it is made.
class UpdateAtWindowCreation : public test::MainWindowTest {};

TEST_F(UpdateAtWindowCreation, TheWindowAsksChecksAndRunsTheWizard) {
    NEED_HTTP_SERVER();
    PrepareFolder();
    TServedFolder folder(*server);
    // The program's own version with one more part, such as 0.1 and 0.1.1, is newer whatever the
    // program's version is.
    folder.Put("files/zam/Zam.INF", "[Zam]\nVersion=" + ProgramVersion() + ".1\n");
    test::WriteWholeFile(home / "ZAM.ini", "[Update]\nURL=" + folder.Url() + "\n");
    // Queued before the window is made, because its constructor already asks.
    dialogs.AnswerYesNo(true, "for a new version of ZAM");
    bool wizardShown = false;
    test::WhenModalShown([&](QWidget& shown) {
        auto* wizard = dynamic_cast<TUpdateWizardF*>(&shown);
        ASSERT_TRUE(wizard);
        wizardShown = true;
        EXPECT_EQ(Text(wizard->ResultText), "New version found");
        QTest::mouseClick(wizard->CloseBtn, Qt::LeftButton);
    });
    // The window works on this data module, so the module is made first.
    dm = std::make_unique<TDataModule>();
    form = std::make_unique<TMainF>(*dm, dialogs, home.Path);
    // No events are run between the constructor and this line, so the wizard was shown and closed
    // within the constructor.
    EXPECT_TRUE(wizardShown);
    EXPECT_EQ(folder.Requests().size(), 1u);
}

} // namespace
} // namespace zam::app
