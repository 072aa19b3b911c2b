// The look-up edits: line edits that offer, while the user types, the values of one of the
// main window's look-up lists; and the rebuilding of those lists from the open collection.
#pragma once

#include "app/core/LookUps.h"

#include <QLineEdit>

#include <string>

class QStringListModel;

namespace zam::app {

class TMainF;

// An edit with a completer over a look-up list. The completer offers every value that
// starts with the typed text, letter case ignored. The edit reads its list again whenever
// it gets the focus, so values added to the list meanwhile are offered at once.
class TLookUpEdit : public QLineEdit {
public:
    explicit TLookUpEdit(QWidget* Parent = nullptr);

    // The list the edit offers (none: nothing is offered); it must outlive the edit.
    void SetList(const TLookUpList* List);
    const TLookUpList* List() const { return FList; }
    // The completer's items read from the list now.
    void Reload();
    // The values the completer offers.
    QStringList Items() const;

    // Adds the edit's text to its list when it is not there yet (letter case ignored);
    // true when it was added.
    bool AddTextToList(TLookUpList& List);

protected:
    void focusInEvent(QFocusEvent* Event) override;

private:
    const TLookUpList* FList = nullptr;
    QStringListModel* FModel;
};

// Rebuilds the main window's lists LabelList, CountryList, ArtistList and GenreList from the
// open collection. Mode "splash" (the start-up) adds a line to the splash screen before each
// list; "loading" (a collection opened) and "working" (after a rename) show nothing. A
// failure is told and leaves the lists empty.
void CreateLookUp(TMainF& Form, const std::string& Mode);

} // namespace zam::app
