// The dialog "ZamToGo" against the tests' MariaDB server: the account found, declined or
// created, the upload of the open collection with its progress, a cancel, and a service that
// cannot be reached.
#include "app/gui/ZamToGoForm.h"

#include "app/core/DataFiles.h"
#include "app/core/DataModule.h"
#include "tests/app/gui/Screenshots.h"
#include "tests/app/gui/TestDialogs.h"
#include "tests/support/EngineRun.h"
#include "tests/support/HttpServer.h"
#include "tests/support/OnlineServers.h"
#include "tests/support/TempFolder.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zam::test {
namespace {

using namespace zam::app;

// The members are destroyed from the last to the first: the online copy goes first, then the
// dialogs and the data module, and the temporary folder goes last, when nothing uses its files any
// more.
class ZamToGoFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TOnlineServer::Get())
            GTEST_SKIP() << TOnlineServer::Reason();
        copy = std::make_unique<TOnlineCopy>();
        // Has to come first, as the settings and the sample collection opened next are files of
        // this folder.
        EnsureDataFolder(home.Path);
        data.OpenSettings(home.Path / "ZAM.DAT");
        data.OpenCollection(home.Path / "Sample.edb");
    }
    void TearDown() override {
        // gtest runs TearDown also after a skip in SetUp, and then no collection has been opened.
        if (data.CollectionOpen())
            data.CloseCollection();
        data.CloseSettings();
    }

    // The dialog takes the account's address from the first row of the settings, so this has to be
    // called before FindOrCreateAccount.
    void SetEmail(const std::string& email) {
        TEasyTable& config = data.ConfigTable();
        config.First();
        config.Edit();
        config.FieldByName("reg_email")->SetAsString(email);
        config.Post();
    }
    // Returns a new value each time, so a test can change its own copy, as the one with the unused
    // port does.
    TOnlineAccount Account() const {
        const TOnlineServer& s = copy->Server();
        return {s.Host, s.Port, s.ZamToGoUser, s.ZamToGoPassword, copy->ZamDB(), 30};
    }
    // Puts "SELECT " in front and takes the first column of the first row, so the query must give
    // at least one row. COUNT always does; a query for a column needs the row to exist.
    std::string Online(const std::string& sql) { return copy->Select("SELECT " + sql)[0][0]; }
    std::string Rows(const std::string& table) {
        return Online("COUNT(*) FROM `" + copy->ZamDB() + "`." + table + " WHERE collection = 'Sample'");
    }

    TTempFolder home;
    TEngineRun engine;
    TDataModule data;
    TTestDialogs dialogs;
    std::unique_ptr<TOnlineCopy> copy;
};

TEST_F(ZamToGoFormTest, StartUploadsTheOpenCollection) {
    SetEmail("collector@example.org");
    TZamToGoF form(data, dialogs, Account(), "Sample");
    ASSERT_TRUE(form.FindOrCreateAccount());
    // The address is already known online: the account is found, and since no answer is queued,
    // asking for a password would fail the test.
    EXPECT_EQ(form.UserId(), 1);
    EXPECT_TRUE(form.StartBtn->isEnabled());
    EXPECT_EQ(form.CollectionLabel->text(), "Collection: Sample");
    form.show();
    form.Start();
    // Can be read at once, because Start returns only when the upload has ended.
    EXPECT_EQ(form.ProcessLbl->text(), "Processing: Finished");
    EXPECT_EQ(Rows("records"), "50");
    EXPECT_NE(Rows("tracks"), "0");
    EXPECT_EQ(form.Bar->value(), form.Bar->maximum());
    SaveScreenshot(form, "ZamToGoForm_Finished");

    // Cancel while it runs: the copy of the first upload stays as it was.
    const std::string tracks = Rows("tracks");
    // With 0 milliseconds the click waits for the next run of the event loop, and that happens
    // inside Start. So it reaches the upload while it is under way.
    QTimer::singleShot(0, form.CancelBtn, &QPushButton::click);
    form.Start();
    EXPECT_EQ(form.ProcessLbl->text(), "Processing: Cancelled (the online copy is unchanged)");
    EXPECT_EQ(Rows("tracks"), tracks);
    EXPECT_TRUE(form.isVisible()); // the cancel stopped the upload, not the dialog
}

TEST_F(ZamToGoFormTest, TheAccountIsCreatedOnlyWithARealAnswer) {
    SetEmail("new@example.org");
    {
        // The word "password" itself does not count as an answer. The call still succeeds and the
        // dialog can be used, but there is no user and Start stays disabled.
        dialogs.AnswerText(std::string("password"), "Create ZamToGo-Account");
        TZamToGoF form(data, dialogs, Account(), "Sample");
        ASSERT_TRUE(form.FindOrCreateAccount());
        EXPECT_FALSE(form.UserId());
        EXPECT_FALSE(form.StartBtn->isEnabled());
    }
    {
        // No value stands for a prompt that was cancelled; it has the same effect.
        dialogs.AnswerText(std::nullopt, "Please enter a password");
        TZamToGoF form(data, dialogs, Account(), "Sample");
        ASSERT_TRUE(form.FindOrCreateAccount());
        EXPECT_FALSE(form.StartBtn->isEnabled());
    }
    EXPECT_EQ(Online("COUNT(*) FROM `" + copy->ZamDB() + "`.user WHERE email = 'new@example.org'"), "0");
    {
        // The apostrophe would end a quoted SQL text early; the query below shows that the
        // password arrives unchanged.
        dialogs.AnswerText(std::string("Tom's secret"), "Create ZamToGo-Account");
        TZamToGoF form(data, dialogs, Account(), "Sample");
        ASSERT_TRUE(form.FindOrCreateAccount());
        EXPECT_TRUE(form.UserId());
        EXPECT_TRUE(form.StartBtn->isEnabled());
        form.show();
        SaveScreenshot(form, "ZamToGoForm_NewAccount");
    }
    EXPECT_EQ(Online("password FROM `" + copy->ZamDB() + "`.user WHERE email = 'new@example.org'"), "Tom's secret");

    // Without an e-mail address nothing is asked and nothing created.
    SetEmail("");
    // Only the warning is queued, so a prompt for a password would fail the test here.
    dialogs.ExpectMessage(TMessageKind::Warning, "e-mail address");
    TZamToGoF form(data, dialogs, Account(), "Sample");
    ASSERT_TRUE(form.FindOrCreateAccount());
    EXPECT_FALSE(form.StartBtn->isEnabled());
}

TEST_F(ZamToGoFormTest, AServiceThatCannotBeReachedIsReportedWithoutItsPassword) {
    SetEmail("collector@example.org");
    TOnlineAccount account = Account();
    account.Port = static_cast<unsigned>(UnusedPort());
    // Keeps the test short should the connection hang instead of being refused.
    account.TimeoutSeconds = 3;
    dialogs.ExpectMessage(TMessageKind::Error, "Cannot connect to the online database");
    TZamToGoF form(data, dialogs, account, "Sample");
    EXPECT_EQ(form.Execute(), 2);
    // back() on an empty list is undefined, so the test stops here if nothing was reported.
    ASSERT_FALSE(dialogs.Asked().empty());
    // npos means that the password occurs nowhere in the message the user saw last.
    EXPECT_EQ(dialogs.Asked().back().Text.find(account.Password), std::string::npos);
}

} // namespace
} // namespace zam::test
