// The dialogs of a test: every message and question the code under test puts to the user
// is answered from the queue the test filled, in order. A question that the queue does
// not expect at that point (another kind, or a text without the expected part) fails the
// test and is declined; answers left over when the answerer goes fail it too.
#pragma once

#include "app/core/Dialogs.h"

#include <deque>
#include <string>
#include <vector>

namespace zam::test {

class TTestDialogs : public app::TDialogs {
public:
    enum class TKind { Message, YesNo, YesNoCancel, Text, OpenFile, SaveFile, Folder, Choice };

    // What the code asked, in order: the kind and the text of the message or prompt.
    struct TAsked {
        TKind Kind;
        std::string Text;
    };

    TTestDialogs() = default;
    TTestDialogs(const TTestDialogs&) = delete;
    TTestDialogs& operator=(const TTestDialogs&) = delete;
    ~TTestDialogs() override;

    // Each expectation matches the next question of its kind whose text (message, or caption
    // and prompt) contains Containing.
    TTestDialogs& ExpectMessage(app::TMessageKind Kind, const std::string& Containing = {});
    TTestDialogs& AnswerYesNo(bool Yes, const std::string& Containing = {});
    TTestDialogs& AnswerYesNoCancel(app::TAnswer Answer, const std::string& Containing = {});
    TTestDialogs& AnswerText(std::optional<std::string> Text, const std::string& Containing = {});
    TTestDialogs& AnswerOpenFile(std::optional<std::filesystem::path> Path, const std::string& Containing = {});
    TTestDialogs& AnswerSaveFile(std::optional<std::filesystem::path> Path, const std::string& Containing = {});
    TTestDialogs& AnswerFolder(std::optional<std::filesystem::path> Path, const std::string& Containing = {});
    TTestDialogs& AnswerChoice(std::optional<int> Index, const std::string& Containing = {});

    // True when every queued answer has been used.
    bool AllAnswered() const { return FQueue.empty(); }
    const std::vector<TAsked>& Asked() const { return FAsked; }

    void ShowMessage(const std::string& Text, app::TMessageKind Kind, const std::string& Caption = {}) override;
    bool AskYesNo(const std::string& Text, const std::string& Caption = {}) override;
    app::TAnswer AskYesNoCancel(const std::string& Text, const std::string& Caption = {}) override;
    std::optional<std::string> AskText(const std::string& Caption, const std::string& Prompt,
                                       const std::string& Initial = {}, bool Secret = false) override;
    std::optional<std::filesystem::path> AskOpenFile(const std::string& Caption, const std::string& Filter,
                                                     const std::filesystem::path& Start = {}) override;
    std::optional<std::filesystem::path> AskSaveFile(const std::string& Caption, const std::string& Filter,
                                                     const std::filesystem::path& Start = {}) override;
    std::optional<std::filesystem::path> AskFolder(const std::string& Caption,
                                                   const std::filesystem::path& Start = {}) override;
    std::optional<int> AskChoice(const std::string& Caption, const std::string& Prompt,
                                 const std::vector<std::string>& Items, int Current = 0) override;

private:
    struct TExpected {
        TKind Kind = TKind::Message;
        std::string Containing;
        app::TMessageKind MessageKind = app::TMessageKind::Information;
        app::TAnswer Answer = app::TAnswer::Cancel;
        std::optional<std::string> Text;
        std::optional<std::filesystem::path> Path;
        std::optional<int> Index;
    };

    TTestDialogs& Queue(TExpected Expected);
    // The next queued answer when it fits a question of Kind with Text; none (and a failure
    // of the test) when it does not.
    std::optional<TExpected> Take(TKind Kind, const std::string& Text);

    std::deque<TExpected> FQueue;
    std::vector<TAsked> FAsked;
};

const char* KindName(TTestDialogs::TKind Kind);

} // namespace zam::test
