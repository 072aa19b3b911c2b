/*
 * Routes the engine's messages, password questions and index-build progress to the installed user
 * interface, or to a silent one when none is installed. The interface is fetched as a shared
 * pointer copied under the mutex and called after the lock is released. One replaced during a call
 * therefore stays alive until that call returns.
 */
#include "engine/table/manager/EngineCallbacks.h"

#include <cmath>
#include <mutex>

namespace zam {

namespace {

class TSilentUserInterface : public TEngineUserInterface {
public:
    void ShowMessage(const std::string&, TEngineMessageKind) override {}
    bool AskTablePassword(const std::string&, std::string&) override { return false; }
};

// Installed from the application's thread while the engine may run in others.
std::mutex uiMutex;
std::shared_ptr<TEngineUserInterface> installedUI;

} // namespace

// Passing null brings the silent interface back; the returned pointer lets the caller restore the
// earlier one.
std::shared_ptr<TEngineUserInterface> SetEngineUserInterface(std::shared_ptr<TEngineUserInterface> UI) {
    std::lock_guard<std::mutex> lock(uiMutex);
    std::shared_ptr<TEngineUserInterface> previous = std::move(installedUI);
    installedUI = std::move(UI);
    return previous;
}

std::shared_ptr<TEngineUserInterface> EngineUserInterface() {
    {
        std::lock_guard<std::mutex> lock(uiMutex);
        if (installedUI)
            return installedUI;
    }
    static const std::shared_ptr<TEngineUserInterface> silent = std::make_shared<TSilentUserInterface>();
    return silent;
}

void EngineShowMessage(const std::string& Text, TEngineMessageKind Kind) {
    EngineUserInterface()->ShowMessage(Text, Kind);
}

bool EngineAskTablePassword(const std::string& TableName, std::string& Password) {
    return EngineUserInterface()->AskTablePassword(TableName, Password);
}

void EngineReportIndexBuild(const std::string& TableName, bool bStart, bool bFinish, double PercentDone) {
    const std::shared_ptr<TEngineUserInterface> ui = EngineUserInterface();
    const double rounded = std::nearbyint(PercentDone);
    // Clamped before the cast, since converting an out-of-range double to int is undefined: 130.0
    // gives 100, and NaN fails both comparisons and gives 0.
    const int percent = rounded >= 0 && rounded <= 100 ? int(rounded) : (rounded > 100 ? 100 : 0);
    ui->ProcessMessages();
    // With both flags set, start and finish are both called; progress needs neither set.
    if (bStart)
        ui->IndexBuildStarted(TableName, percent);
    if (bFinish)
        ui->IndexBuildFinished(percent);
    else if (!bStart)
        ui->IndexBuildProgress(percent);
}

} // namespace zam
