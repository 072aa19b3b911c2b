// The engine never shows a window of its own: where it must tell or ask the user
// (a message box, the table password prompt) it calls an interface that the
// application installs. Until one is installed nothing is shown and every question
// is declined.
#pragma once

#include <memory>
#include <string>

namespace zam {

enum class TEngineMessageKind { Information, Warning, Error };

class TEngineUserInterface {
public:
    virtual ~TEngineUserInterface() = default;
    // A message box with an OK button.
    virtual void ShowMessage(const std::string& Text, TEngineMessageKind Kind) = 0;
    // The "Table authentication" prompt for TableName (may be empty). True with the
    // typed text in Password when confirmed; False when cancelled.
    virtual bool AskTablePassword(const std::string& TableName, std::string& Password) = 0;

    // Handles the application's pending events during a long engine operation.
    virtual void ProcessMessages() {}
    // The "Building indexes..." window of one index build: shown with the table's name
    // and the progress in percent, its progress set at each step, closed at the end.
    virtual void IndexBuildStarted(const std::string& TableName, int Percent) {
        (void)TableName;
        (void)Percent;
    }
    virtual void IndexBuildProgress(int Percent) { (void)Percent; }
    virtual void IndexBuildFinished(int Percent) { (void)Percent; }
};

// Installs the application's interface (nullptr restores the silent default) and
// returns the one it replaces.
std::shared_ptr<TEngineUserInterface> SetEngineUserInterface(std::shared_ptr<TEngineUserInterface> UI);
// The installed interface, or the default that shows nothing and declines.
std::shared_ptr<TEngineUserInterface> EngineUserInterface();

void EngineShowMessage(const std::string& Text, TEngineMessageKind Kind);
bool EngineAskTablePassword(const std::string& TableName, std::string& Password);
// One step of an index build shown to the user (by a dataset that is not silent and
// has no handler of its own): pending events first; bStart opens the window, bFinish
// sets the last progress and closes it, any other step sets the progress. The percent
// is PercentDone rounded half to even.
void EngineReportIndexBuild(const std::string& TableName, bool bStart, bool bFinish, double PercentDone);

} // namespace zam
