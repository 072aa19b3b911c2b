/*
 * Puts questions and messages to the user through Qt's stock modal dialogs. Each method turns its
 * strings into QString, runs one dialog over FParent and hands the outcome back without Qt types.
 * A call returns only once the user has answered. A dismissed chooser or input box comes back as
 * nullopt, a dismissed question as false or TAnswer::Cancel.
 */
#include "app/gui/QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace zam::app {
namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// The caption is optional in the message and question methods, so an empty one gets the title
// "ZAM".
QString CaptionOf(const std::string& Caption) {
    return Caption.empty() ? QStringLiteral("ZAM") : Q(Caption);
}

// The narrow path is read as UTF-8 and Chosen writes it back the same way, so a path survives the
// round trip where narrow paths are UTF-8.
QString PathText(const std::filesystem::path& Path) {
    return QString::fromStdString(Path.string());
}

// Qt's file choosers signal a cancel by an empty string; it becomes nullopt here so that it cannot
// be taken for a path.
std::optional<std::filesystem::path> Chosen(const QString& Path) {
    if (Path.isEmpty())
        return std::nullopt;
    return std::filesystem::path(Path.toStdString());
}

} // namespace

void TQtDialogs::ShowMessage(const std::string& Text, TMessageKind Kind, const std::string& Caption) {
    // Information is the fallback for a kind that is neither Warning nor Error.
    QMessageBox::Icon icon = QMessageBox::Information;
    if (Kind == TMessageKind::Warning)
        icon = QMessageBox::Warning;
    else if (Kind == TMessageKind::Error)
        icon = QMessageBox::Critical;
    QMessageBox box(icon, CaptionOf(Caption), Q(Text), QMessageBox::Ok, FParent);
    box.setObjectName("MessageBox");
    box.exec();
}

bool TQtDialogs::AskYesNo(const std::string& Text, const std::string& Caption) {
    QMessageBox box(QMessageBox::Question, CaptionOf(Caption), Q(Text), QMessageBox::Yes | QMessageBox::No, FParent);
    box.setObjectName("QuestionBox");
    box.setDefaultButton(QMessageBox::Yes);
    // Anything but Yes counts as no, which includes dismissing the box with Escape.
    return box.exec() == QMessageBox::Yes;
}

TAnswer TQtDialogs::AskYesNoCancel(const std::string& Text, const std::string& Caption) {
    QMessageBox box(QMessageBox::Question, CaptionOf(Caption), Q(Text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, FParent);
    box.setObjectName("QuestionBox");
    box.setDefaultButton(QMessageBox::Yes);
    // Escape and the window's close button act as Cancel, which ends in the default branch below.
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return TAnswer::Yes;
    case QMessageBox::No:
        return TAnswer::No;
    default:
        return TAnswer::Cancel;
    }
}

std::optional<std::string> TQtDialogs::AskText(const std::string& Caption, const std::string& Prompt,
                                               const std::string& Initial, bool Secret) {
    bool ok = false;
    const QString text = QInputDialog::getText(FParent, CaptionOf(Caption), Q(Prompt),
                                               Secret ? QLineEdit::Password : QLineEdit::Normal, Q(Initial), &ok);
    // Only ok tells a cancel from an answer: an empty text confirmed with OK is returned as an
    // empty string.
    if (!ok)
        return std::nullopt;
    return text.toStdString();
}

std::optional<std::filesystem::path> TQtDialogs::AskOpenFile(const std::string& Caption, const std::string& Filter,
                                                             const std::filesystem::path& Start) {
    return Chosen(QFileDialog::getOpenFileName(FParent, CaptionOf(Caption), PathText(Start), Q(Filter)));
}

std::optional<std::filesystem::path> TQtDialogs::AskSaveFile(const std::string& Caption, const std::string& Filter,
                                                             const std::filesystem::path& Start) {
    // Qt's save chooser itself asks before an existing file is taken, so callers need not ask
    // again.
    return Chosen(QFileDialog::getSaveFileName(FParent, CaptionOf(Caption), PathText(Start), Q(Filter)));
}

std::optional<std::filesystem::path> TQtDialogs::AskFolder(const std::string& Caption,
                                                           const std::filesystem::path& Start) {
    return Chosen(QFileDialog::getExistingDirectory(FParent, CaptionOf(Caption), PathText(Start)));
}

std::optional<int> TQtDialogs::AskChoice(const std::string& Caption, const std::string& Prompt,
                                         const std::vector<std::string>& Items, int Current) {
    QStringList list;
    for (const std::string& item : Items)
        list << Q(item);
    // With nothing to choose from no dialog opens, and the caller sees the same result as for a
    // cancel.
    if (list.isEmpty())
        return std::nullopt;
    // A preselection outside the list falls back to the first item: with three items, -1 and 3
    // both become 0.
    if (Current < 0 || Current >= list.size())
        Current = 0;
    bool ok = false;
    const QString picked = QInputDialog::getItem(FParent, CaptionOf(Caption), Q(Prompt), list, Current, false, &ok);
    if (!ok)
        return std::nullopt;
    // The dialog returns the text, not its position. The list is not editable, so the text is
    // found, and the index is exact as long as the items differ.
    return int(list.indexOf(picked));
}

} // namespace zam::app
