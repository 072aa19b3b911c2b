/*
 * Edits one track in a modal dialog and hands back the changed entry, or nothing when the user
 * cancels. Edit fills the fields, runs the dialog and reads them again after acceptance. Enter and
 * leaving the genre field both end in TryAccept, which closes the dialog only when CheckTrackEntry
 * does not throw. Result 1 means accepted; any other result discards the input.
 */
#include "app/gui/TrackEditForm.h"

#include "app/core/Dialogs.h"
#include "app/gui/LookUpEdit.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <exception>

namespace zam::app {

TTrackEditF::TTrackEditF(TDialogs& Dialogs, QWidget* Parent) : QDialog(Parent), FDialogs(Dialogs) {
    setObjectName("TrackEditF");
    setWindowTitle("Edit Track");
    setModal(true);

    auto line = [](QLineEdit* edit, const char* name, int width) {
        edit->setObjectName(name);
        // A width of 0 leaves the field free to grow with the layout.
        if (width > 0)
            edit->setFixedWidth(width);
        return edit;
    };
    const int digitWidth = fontMetrics().horizontalAdvance("0000") + 16;
    SideEdit = line(new QLineEdit("1", this), "SideEdit", digitWidth);
    TrackEdit = line(new QLineEdit(this), "TrackEdit", digitWidth);
    TitleEdit = line(new QLineEdit(this), "TitleEdit", 0);
    ArtistEdit = new TLookUpEdit(this);
    // The helper returns a plain QLineEdit pointer, so the look-up edits are assigned first and
    // only named through it.
    line(ArtistEdit, "ArtistEdit", 0);
    LengthEdit = line(new QLineEdit(this), "LengthEdit", fontMetrics().horizontalAdvance("00:00") + 16);
    GenreEdit = new TLookUpEdit(this);
    line(GenreEdit, "GenreEdit", 0);
    TitleEdit->setMinimumWidth(fontMetrics().horizontalAdvance(QString(40, 'x')));

    auto* numbers = new QHBoxLayout;
    numbers->addWidget(new QLabel("S", this));
    numbers->addWidget(SideEdit);
    numbers->addSpacing(12);
    numbers->addWidget(new QLabel("T", this));
    numbers->addWidget(TrackEdit);
    numbers->addSpacing(12);
    numbers->addWidget(new QLabel("Length", this));
    numbers->addWidget(LengthEdit);
    numbers->addStretch(1);

    auto* form = new QFormLayout;
    form->addRow("Title", TitleEdit);
    form->addRow("Artist", ArtistEdit);
    form->addRow("Genre", GenreEdit);

    auto* hint = new QLabel("Enter or leaving Genre saves the track, Esc cancels.", this);
    hint->setObjectName("Hint");
    hint->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(numbers);
    layout->addLayout(form);
    layout->addWidget(hint);

    // Title, artist, length, genre, side, track.
    setTabOrder(TitleEdit, ArtistEdit);
    setTabOrder(ArtistEdit, LengthEdit);
    setTabOrder(LengthEdit, GenreEdit);
    setTabOrder(GenreEdit, SideEdit);
    setTabOrder(SideEdit, TrackEdit);

    GenreEdit->installEventFilter(this);
}

void TTrackEditF::SetLookUpLists(const TLookUpList* Artists, const TLookUpList* Genres) {
    ArtistEdit->SetList(Artists);
    GenreEdit->SetList(Genres);
}

TTrackEntry TTrackEditF::Entry() const {
    // The values are matched by position, so their order has to follow the fields of TTrackEntry.
    return {SideEdit->text().toStdString(),   TrackEdit->text().toStdString(),  TitleEdit->text().toStdString(),
            ArtistEdit->text().toStdString(), LengthEdit->text().toStdString(), GenreEdit->text().toStdString()};
}

void TTrackEditF::SetEntry(const TTrackEntry& Track) {
    SideEdit->setText(QString::fromStdString(Track.Side));
    TrackEdit->setText(QString::fromStdString(Track.Track));
    TitleEdit->setText(QString::fromStdString(Track.Title));
    ArtistEdit->setText(QString::fromStdString(Track.Artist));
    LengthEdit->setText(QString::fromStdString(Track.Length));
    GenreEdit->setText(QString::fromStdString(Track.Genre));
}

std::optional<TTrackEntry> TTrackEditF::Edit(const TTrackEntry& Track) {
    SetEntry(Track);
    if (parentWidget()) {
        // The size must be settled before the move, because centring over the parent's window uses
        // the dialog's own rect().
        adjustSize();
        const QRect owner = parentWidget()->window()->frameGeometry();
        move(owner.center() - rect().center());
    }
    TitleEdit->setFocus();
    // Esc ends with 2 and closing the window with 0, so both give nullopt.
    if (exec() != 1)
        return std::nullopt;
    return Entry();
}

void TTrackEditF::TryAccept() {
    // Showing the message or closing the dialog can move the focus and lead back here. FChecking
    // stops a second check while the first is running, and the visibility test stops a dialog
    // already closed from being accepted again.
    if (FChecking || !isVisible())
        return;
    FChecking = true;
    try {
        CheckTrackEntry(Entry());
    } catch (const std::exception& e) {
        // The dialog stays open with its text untouched, so the user can correct the entry and try
        // again.
        FDialogs.ShowMessage(e.what(), TMessageKind::Warning);
        FChecking = false;
        return;
    }
    FChecking = false;
    done(1);
}

bool TTrackEditF::eventFilter(QObject* Watched, QEvent* Event) {
    // Leaving the genre edit for another field of the dialog accepts it.
    if (Watched == GenreEdit && Event->type() == QEvent::FocusOut) {
        // Only a deliberate move counts. Focus lost to another window or to a popup carries a
        // different reason and must not save the track.
        const auto reason = static_cast<QFocusEvent*>(Event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason ||
            reason == Qt::ShortcutFocusReason)
            TryAccept();
    }
    // The event is passed on, so the edit still does its own focus-out work.
    return QDialog::eventFilter(Watched, Event);
}

// Keys arrive here only when the focused field has left them unhandled. Enter is taken before
// QDialog sees it, since that would look for a default button.
void TTrackEditF::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
    case Qt::Key_Escape:
        done(2);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        TryAccept();
        return;
    default:
        QDialog::keyPressEvent(Event);
    }
}

} // namespace zam::app
