// The dialog "Edit Track": side, track number, title, artist, length and genre of one track.
// It has no buttons: Enter, or leaving the genre edit, accepts (result 1); Esc cancels
// (result 2). Side and track number must be whole numbers, and the texts fit their fields,
// before it accepts.
#pragma once

#include "app/core/LookUps.h"
#include "app/core/Tracks.h"

#include <QDialog>

#include <optional>

class QLineEdit;

namespace zam::app {

class TDialogs;
class TLookUpEdit;

class TTrackEditF : public QDialog {
public:
    TTrackEditF(TDialogs& Dialogs, QWidget* Parent = nullptr);

    // The look-up lists its artist and genre edits offer.
    void SetLookUpLists(const TLookUpList* Artists, const TLookUpList* Genres);

    // Shows Track centred on the owner; the values as the user left them when accepted.
    std::optional<TTrackEntry> Edit(const TTrackEntry& Track);

    // The values in the edits now.
    TTrackEntry Entry() const;
    void SetEntry(const TTrackEntry& Track);

    // Accepts when the track's values can be stored as they are; tells the user otherwise.
    void TryAccept();

    QLineEdit* SideEdit;
    QLineEdit* TrackEdit;
    QLineEdit* TitleEdit;
    TLookUpEdit* ArtistEdit;
    QLineEdit* LengthEdit;
    TLookUpEdit* GenreEdit;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    TDialogs& FDialogs;
    bool FChecking = false;
};

} // namespace zam::app
