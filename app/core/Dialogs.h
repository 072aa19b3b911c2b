// Every question the program puts to the user and every message box goes through one
// TDialogs: the forms hold a reference to it and never open a message box or a file
// chooser of their own. The program installs the Qt dialogs; the tests install an
// answerer that replies from the answers they queued.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam::app {

enum class TMessageKind { Information, Warning, Error };

enum class TAnswer { Yes, No, Cancel };

class TDialogs {
public:
    virtual ~TDialogs() = default;

    // A message box with an OK button; Caption empty: the program's name.
    virtual void ShowMessage(const std::string& Text, TMessageKind Kind, const std::string& Caption = {}) = 0;
    // A question with Yes and No buttons: true for Yes.
    virtual bool AskYesNo(const std::string& Text, const std::string& Caption = {}) = 0;
    // A question with Yes, No and Cancel buttons (closing the box is Cancel).
    virtual TAnswer AskYesNoCancel(const std::string& Text, const std::string& Caption = {}) = 0;
    // One line of text, Initial filled in; Secret hides the typed characters. None when cancelled.
    virtual std::optional<std::string> AskText(const std::string& Caption, const std::string& Prompt,
                                               const std::string& Initial = {}, bool Secret = false) = 0;
    // File choosers. Filter lists the kinds of file as "Description (*.ext *.ext2)", several
    // separated by ";;" (for example "ZAM collections (*.edb);;All files (*)"). Start is the
    // folder (or, for saving, the suggested file) the chooser opens with. None when cancelled.
    virtual std::optional<std::filesystem::path> AskOpenFile(const std::string& Caption, const std::string& Filter,
                                                             const std::filesystem::path& Start = {}) = 0;
    virtual std::optional<std::filesystem::path> AskSaveFile(const std::string& Caption, const std::string& Filter,
                                                             const std::filesystem::path& Start = {}) = 0;
    virtual std::optional<std::filesystem::path> AskFolder(const std::string& Caption,
                                                           const std::filesystem::path& Start = {}) = 0;
    // One of Items, Current selected at first: the index picked, none when cancelled.
    virtual std::optional<int> AskChoice(const std::string& Caption, const std::string& Prompt,
                                         const std::vector<std::string>& Items, int Current = 0) = 0;
};

} // namespace zam::app
