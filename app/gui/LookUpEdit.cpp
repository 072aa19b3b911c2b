/*
 * Connects line edits to look-up lists owned elsewhere, and refills the main window's four lists.
 * An edit keeps a pointer to its list and a copy of the values in the completer's model, so a
 * change to the list shows after the next Reload. CreateLookUp changes the lists' contents in
 * place, which keeps those pointers good.
 */
#include "app/gui/LookUpEdit.h"

#include "app/core/DataModule.h"
#include "app/gui/MainForm.h"
#include "app/gui/SplashForm.h"

#include <QCompleter>
#include <QFocusEvent>
#include <QStringListModel>

namespace zam::app {

TLookUpEdit::TLookUpEdit(QWidget* Parent) : QLineEdit(Parent), FModel(new QStringListModel(this)) {
    auto* completer = new QCompleter(FModel, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    // The completer then searches the whole model. Declared as sorted, it could miss values whose
    // order differs from the one it expects.
    completer->setModelSorting(QCompleter::UnsortedModel);
    completer->setMaxVisibleItems(12);
    setCompleter(completer);
}

void TLookUpEdit::SetList(const TLookUpList* List) {
    FList = List;
    Reload();
}

void TLookUpEdit::Reload() {
    QStringList items;
    if (FList) {
        items.reserve(qsizetype(FList->size()));
        for (const std::string& value : *FList)
            items.append(QString::fromStdString(value));
    }
    FModel->setStringList(items);
}

QStringList TLookUpEdit::Items() const {
    return FModel->stringList();
}

bool TLookUpEdit::AddTextToList(TLookUpList& List) {
    const std::string value = text().toStdString();
    // The insertion itself tells whether the value is new, by the list's own comparison, so no
    // separate search is needed.
    if (value.empty() || !List.insert(value).second)
        return false;
    // List may be another one than the edit offers; the completer's copy then has nothing to take
    // over.
    if (FList == &List)
        Reload();
    return true;
}

void TLookUpEdit::focusInEvent(QFocusEvent* Event) {
    // The list may have grown or been rebuilt since: the completer offers what it holds now.
    if (FList)
        Reload();
    QLineEdit::focusInEvent(Event);
}

void CreateLookUp(TMainF& Form, const std::string& Mode) {
    TDataModule& data = Form.DM();
    const bool splash = Mode == "splash";
    try {
        // The new lists are built aside, and the form's are replaced when all four are complete.
        TLookUpLists lists = BuildLookUpLists(data.EasyQuery(), [&](TLookUpKind Kind) {
            if (splash)
                Form.Splash().AddLine(QString::fromStdString(LookUpStepText(Kind)));
        });
        Form.LabelList = std::move(lists.Labels);
        Form.CountryList = std::move(lists.Countries);
        Form.ArtistList = std::move(lists.Artists);
        Form.GenreList = std::move(lists.Genres);
    } catch (const std::exception& e) {
        Form.LabelList.clear();
        Form.CountryList.clear();
        Form.ArtistList.clear();
        Form.GenreList.clear();
        // The splash screen could cover the message, so it goes first.
        if (splash)
            Form.Splash().hide();
        Form.Dialogs().ShowMessage("The look-up lists cannot be built.\n\n" + std::string(e.what()),
                                   TMessageKind::Error);
    }
}

} // namespace zam::app
