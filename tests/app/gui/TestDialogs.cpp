/*
 * Plays the user for the code under test: a test queues the dialogs it expects, in order and with
 * their answers, and each dialog that comes is matched by Take against the front of the queue. A
 * dialog that does not fit becomes a test failure rather than an exception, and the asker gets No,
 * Cancel or an empty optional, so the run goes on. The queue must be filled before the code asks,
 * and what is left in it at destruction fails the test too.
 */
#include "tests/app/gui/TestDialogs.h"

#include <gtest/gtest.h>

namespace zam::test {

using app::TAnswer;
using app::TMessageKind;

const char* KindName(TTestDialogs::TKind Kind) {
    switch (Kind) {
    case TTestDialogs::TKind::Message:
        return "message";
    case TTestDialogs::TKind::YesNo:
        return "yes/no question";
    case TTestDialogs::TKind::YesNoCancel:
        return "yes/no/cancel question";
    case TTestDialogs::TKind::Text:
        return "text input";
    case TTestDialogs::TKind::OpenFile:
        return "file to open";
    case TTestDialogs::TKind::SaveFile:
        return "file to save";
    case TTestDialogs::TKind::Folder:
        return "folder";
    case TTestDialogs::TKind::Choice:
        return "choice";
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // warn when a new kind has no name here.
    return "?";
}

TTestDialogs::~TTestDialogs() {
    for (const TExpected& left : FQueue)
        ADD_FAILURE() << "the " << KindName(left.Kind) << " containing \"" << left.Containing << "\" was never asked";
}

// Returning the object lets calls be chained; the order of the calls is the order in which the
// dialogs must come.
TTestDialogs& TTestDialogs::Queue(TExpected Expected) {
    FQueue.push_back(std::move(Expected));
    return *this;
}

TTestDialogs& TTestDialogs::ExpectMessage(TMessageKind Kind, const std::string& Containing) {
    TExpected e;
    e.Kind = TKind::Message;
    e.Containing = Containing;
    e.MessageKind = Kind;
    return Queue(std::move(e));
}

TTestDialogs& TTestDialogs::AnswerYesNo(bool Yes, const std::string& Containing) {
    TExpected e;
    e.Kind = TKind::YesNo;
    e.Containing = Containing;
    e.Answer = Yes ? TAnswer::Yes : TAnswer::No;
    return Queue(std::move(e));
}

TTestDialogs& TTestDialogs::AnswerYesNoCancel(TAnswer Answer, const std::string& Containing) {
    TExpected e;
    e.Kind = TKind::YesNoCancel;
    e.Containing = Containing;
    e.Answer = Answer;
    return Queue(std::move(e));
}

// An empty optional is queued as the answer of a user who cancels; the file, folder and choice
// answers work the same way.
TTestDialogs& TTestDialogs::AnswerText(std::optional<std::string> Text, const std::string& Containing) {
    TExpected e;
    e.Kind = TKind::Text;
    e.Containing = Containing;
    e.Text = std::move(Text);
    return Queue(std::move(e));
}

TTestDialogs& TTestDialogs::AnswerOpenFile(std::optional<std::filesystem::path> Path, const std::string& Containing) {
    TExpected e;
    e.Kind = TKind::OpenFile;
    e.Containing = Containing;
    e.Path = std::move(Path);
    return Queue(std::move(e));
}

TTestDialogs& TTestDialogs::AnswerSaveFile(std::optional<std::filesystem::path> Path, const std::string& Containing) {
    TExpected e;
    e.Kind = TKind::SaveFile;
    e.Containing = Containing;
    e.Path = std::move(Path);
    return Queue(std::move(e));
}

TTestDialogs& TTestDialogs::AnswerFolder(std::optional<std::filesystem::path> Path, const std::string& Containing) {
    TExpected e;
    e.Kind = TKind::Folder;
    e.Containing = Containing;
    e.Path = std::move(Path);
    return Queue(std::move(e));
}

TTestDialogs& TTestDialogs::AnswerChoice(std::optional<int> Index, const std::string& Containing) {
    TExpected e;
    e.Kind = TKind::Choice;
    e.Containing = Containing;
    e.Index = Index;
    return Queue(std::move(e));
}

// Only the front entry is compared, so a dialog that comes too early fails even if a later entry
// would fit it.
std::optional<TTestDialogs::TExpected> TTestDialogs::Take(TKind Kind, const std::string& Text) {
    // Recorded before the checks, so unexpected dialogs are in the record too.
    FAsked.push_back({Kind, Text});
    if (FQueue.empty()) {
        ADD_FAILURE() << "unexpected " << KindName(Kind) << ": \"" << Text << "\"";
        return std::nullopt;
    }
    // A copy, because pop_front below destroys the entry.
    TExpected next = FQueue.front();
    // The text need only contain the expected part, with the same case; an empty part fits every
    // text.
    if (next.Kind != Kind || Text.find(next.Containing) == std::string::npos) {
        ADD_FAILURE() << "a " << KindName(Kind) << " \"" << Text << "\" came where the " << KindName(next.Kind)
                      << " containing \"" << next.Containing << "\" was expected";
        // The entry stays in front, so a stray dialog does not use up the answer meant for the
        // next one.
        return std::nullopt;
    }
    FQueue.pop_front();
    return next;
}

void TTestDialogs::ShowMessage(const std::string& Text, TMessageKind Kind, const std::string& Caption) {
    // The caption is matched as well: caption "Save" and text "Disk full" are compared as "Save:
    // Disk full".
    const auto e = Take(TKind::Message, Caption.empty() ? Text : Caption + ": " + Text);
    // Take has already removed the entry, so a wrong message kind fails once and does not hold up
    // the dialogs after it.
    if (e && e->MessageKind != Kind)
        ADD_FAILURE() << "the message \"" << Text << "\" came as another kind of message box";
}

bool TTestDialogs::AskYesNo(const std::string& Text, const std::string& Caption) {
    const auto e = Take(TKind::YesNo, Caption.empty() ? Text : Caption + ": " + Text);
    return e && e->Answer == TAnswer::Yes;
}

TAnswer TTestDialogs::AskYesNoCancel(const std::string& Text, const std::string& Caption) {
    const auto e = Take(TKind::YesNoCancel, Caption.empty() ? Text : Caption + ": " + Text);
    return e ? e->Answer : TAnswer::Cancel;
}

std::optional<std::string> TTestDialogs::AskText(const std::string& Caption, const std::string& Prompt,
                                                 const std::string&, bool) {
    const auto e = Take(TKind::Text, Caption + ": " + Prompt);
    return e ? e->Text : std::nullopt;
}

std::optional<std::filesystem::path> TTestDialogs::AskOpenFile(const std::string& Caption, const std::string&,
                                                               const std::filesystem::path&) {
    // Only the caption is matched and recorded; the unnamed arguments are ignored.
    const auto e = Take(TKind::OpenFile, Caption);
    return e ? e->Path : std::nullopt;
}

std::optional<std::filesystem::path> TTestDialogs::AskSaveFile(const std::string& Caption, const std::string&,
                                                               const std::filesystem::path&) {
    const auto e = Take(TKind::SaveFile, Caption);
    return e ? e->Path : std::nullopt;
}

std::optional<std::filesystem::path> TTestDialogs::AskFolder(const std::string& Caption, const std::filesystem::path&) {
    const auto e = Take(TKind::Folder, Caption);
    return e ? e->Path : std::nullopt;
}

std::optional<int> TTestDialogs::AskChoice(const std::string& Caption, const std::string& Prompt,
                                           const std::vector<std::string>& Items, int) {
    const auto e = Take(TKind::Choice, Caption + ": " + Prompt);
    // The queued index can be checked only now that the items are known: with 3 items, 0 to 2
    // pass, while -1 and 3 fail and count as cancelled.
    if (e && e->Index && (*e->Index < 0 || *e->Index >= int(Items.size()))) {
        ADD_FAILURE() << "the answer " << *e->Index << " is not one of the " << Items.size() << " items";
        return std::nullopt;
    }
    return e ? e->Index : std::nullopt;
}

} // namespace zam::test
