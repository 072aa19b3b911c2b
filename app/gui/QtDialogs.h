// The program's dialogs: message boxes, questions, text input, file and folder choosers
// and choices as Qt's standard dialogs, over the parent window given.
#pragma once

#include "app/core/Dialogs.h"

class QWidget;

namespace zam::app {

// None of the overrides takes or returns a Qt type, so code that holds a TDialogs& can ask the
// user without knowing Qt.
class TQtDialogs : public TDialogs {
public:
    explicit TQtDialogs(QWidget* Parent = nullptr) : FParent(Parent) {}
    // Takes effect from the next dialog on; one already open keeps its parent.
    void SetParent(QWidget* Parent) { FParent = Parent; }

    void ShowMessage(const std::string& Text, TMessageKind Kind, const std::string& Caption = {}) override;
    bool AskYesNo(const std::string& Text, const std::string& Caption = {}) override;
    TAnswer AskYesNoCancel(const std::string& Text, const std::string& Caption = {}) override;
    // An empty string is a valid answer and differs from nullopt, the cancel. Secret masks what is
    // typed.
    std::optional<std::string> AskText(const std::string& Caption, const std::string& Prompt,
                                       const std::string& Initial = {}, bool Secret = false) override;
    // Filter goes to Qt as it is, so it follows Qt's syntax, such as "Images (*.png *.jpg)".
    std::optional<std::filesystem::path> AskOpenFile(const std::string& Caption, const std::string& Filter,
                                                     const std::filesystem::path& Start = {}) override;
    std::optional<std::filesystem::path> AskSaveFile(const std::string& Caption, const std::string& Filter,
                                                     const std::filesystem::path& Start = {}) override;
    std::optional<std::filesystem::path> AskFolder(const std::string& Caption,
                                                   const std::filesystem::path& Start = {}) override;
    // The result is a zero-based index into Items.
    std::optional<int> AskChoice(const std::string& Caption, const std::string& Prompt,
                                 const std::vector<std::string>& Items, int Current = 0) override;

private:
    // Not owned: it must outlive its use here or be replaced through SetParent. Null gives dialogs
    // without a parent.
    QWidget* FParent;
};

} // namespace zam::app
