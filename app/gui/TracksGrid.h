// The tracks of the record being edited: a grid over the data module's TracksDisplay
// ("S", "T", "Title", "Artist", "Length", "Genre"), read again after every statement that
// changes them, and the entry row under it with which a track is added. A double click on a
// row changes that track in the dialog "Edit Track".
#pragma once

#include "app/core/LookUps.h"
#include "app/core/Tracks.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableView;

namespace zam::app {

class TDataModule;
class TDialogs;
class TLookUpEdit;
class TTrackEditF;

// The rows of TracksDisplay as a Qt model. It reads the dataset again on Reload, and by
// itself (from the event loop) when the dataset says that it changed or was opened or closed.
class TTracksModel : public QAbstractTableModel {
public:
    TTracksModel(TDataModule& Data, QObject* Parent = nullptr);
    ~TTracksModel() override;

    void Reload();
    const std::vector<TTrackRow>& Rows() const { return FRows; }

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    class TLink;
    TDataModule& FData;
    std::vector<TTrackRow> FRows;
    std::unique_ptr<TLink> FLink;
    bool FReloadQueued = false;

    void QueueReload();
};

// The grid with its entry row, as one widget for the details dialog.
class TTracksGrid : public QWidget {
public:
    // Artists and Genres are the main window's look-up lists: the look-up edits offer them,
    // and a new genre typed into the entry row is added to Genres when its track is added.
    TTracksGrid(TDataModule& Data, TDialogs& Dialogs, TLookUpList& Artists, TLookUpList& Genres,
                QWidget* Parent = nullptr);
    ~TTracksGrid() override;

    // The record was shown: the grid read again, side and track number proposed for the
    // next track.
    void RecordShown();
    // Reads TracksDisplay again.
    void Refresh();

    // "Add": adds the entry row's track to the record (a new record is posted first), then
    // clears title, artist, length and genre and proposes the next track number. A side or
    // track number that is no whole number is told and nothing is added. True when added.
    bool AddClicked();
    // Changes the track of grid row Row in the dialog "Edit Track"; true when written.
    bool EditRow(int Row);
    // Deletes the selected track and proposes the next side and track number; false when no
    // track is selected.
    bool DeleteSelected();
    // Side and track number from the record's last track (its side, its number plus 1; "1"
    // and "1" without tracks).
    void ProposeNextTrack();
    // The next side with track "1"; the previous side (track number kept), false on side "1".
    void NextSide();
    bool PreviousSide();

    TTracksModel& Model() { return *FModel; }
    TTrackEditF& TrackEditor() { return *FEditor; }

    QTableView* Grid;
    QLineEdit* SideEdit;
    QLineEdit* TrackEdit;
    QLineEdit* TitleEdit;
    TLookUpEdit* ArtistEdit;
    QLineEdit* LengthEdit;
    TLookUpEdit* GenreEdit;
    QPushButton* AddBtn;

private:
    TDataModule& FData;
    TDialogs& FDialogs;
    TLookUpList& FArtists;
    TLookUpList& FGenres;
    TTracksModel* FModel;
    TTrackEditF* FEditor;

    TTrackEntry EntryRow() const;
    void SetSideAndTrack(const std::string& Side, const std::string& Track);
};

} // namespace zam::app
