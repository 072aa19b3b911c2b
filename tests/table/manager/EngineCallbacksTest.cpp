/*
 * Checks how the engine's callbacks reach the installed user interface. A UI that logs its calls
 * as text is put in place for a scope, reports of index builds go in, and the log is compared as a
 * whole, order included. A second test installs no UI at all.
 */
#include "engine/table/manager/EngineCallbacks.h"

#include "tests/support/EasyDataManagerTestSupport.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::managertest;

namespace {

class TProgressUI : public TRecordingUI {
public:
    std::vector<std::string> Calls;
    void ProcessMessages() override { Calls.push_back("events"); }
    void IndexBuildStarted(const std::string& TableName, int Percent) override {
        Calls.push_back("open " + TableName + " " + std::to_string(Percent));
    }
    void IndexBuildProgress(int Percent) override { Calls.push_back("set " + std::to_string(Percent)); }
    void IndexBuildFinished(int Percent) override { Calls.push_back("close " + std::to_string(Percent)); }
};

} // namespace

TEST(EngineCallbacks, IndexBuildProgressOpensSetsAndClosesTheWindow) {
    auto ui = std::make_shared<TProgressUI>();
    TUIScope scope(ui);
    EngineReportIndexBuild("records", true, false, 0);
    EngineReportIndexBuild("records", false, false, 42.5);  // half to even
    EngineReportIndexBuild("records", false, false, 43.5);
    EngineReportIndexBuild("records", false, false, 250);   // kept within 0..100
    EngineReportIndexBuild("records", false, true, 100);
    EngineReportIndexBuild("tracks", true, true, 100);      // a build of one step
    // A report first lets events be processed, then opens, sets or closes. 42.5 gives 42, 43.5
    // gives 44 and 250 gives 100; the one-step build opens and closes after a single "events".
    EXPECT_EQ(ui->Calls, (std::vector<std::string>{"events", "open records 0", "events", "set 42", "events", "set 44",
                                                   "events", "set 100", "events", "close 100", "events",
                                                   "open tracks 100", "close 100"}));
}

TEST(EngineCallbacks, WithoutAnInterfaceNothingIsShownAndEveryQuestionDeclined) {
    TUIScope scope(nullptr);
    EXPECT_NO_THROW(EngineReportIndexBuild("records", true, false, 10));
    EXPECT_NO_THROW(EngineShowMessage("text", TEngineMessageKind::Warning));
    // A value set beforehand shows that a declined question leaves the caller's string alone.
    std::string password = "unchanged";
    EXPECT_FALSE(EngineAskTablePassword("records", password));
    EXPECT_EQ(password, "unchanged");
}
