/*
 * Shows the tracks of the current record and carries out the commands that add, change and delete
 * them. The model holds its own copy of the rows; events of the dataset reach it through a data
 * link and only queue a new read, while the grid's commands read again at once. Each command
 * passes a track to a function of the core, shows an exception as a message and then brings the
 * rows up to date. After a change or deletion the entry row is also given a new side and track
 * number from the dataset.
 */
#include "app/gui/TracksGrid.h"

#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/gui/LookUpEdit.h"
#include "app/gui/TrackEditForm.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace zam::app {

namespace {

// The order is that of the cases in data() and of the column widths set in TTracksGrid; kColumns
// must match the number of titles, since headerData() uses it as the bound.
const char* const kTitles[] = {"S", "T", "Title", "Artist", "Length", "Genre"};
constexpr int kColumns = 6;

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

} // namespace

// Hears the data events of TracksDisplay: a change of the dataset as a whole (another record
// of the master, a reopen, a post) or its opening and closing reads the rows again.
class TTracksModel::TLink : public TDataLink {
public:
    explicit TLink(TTracksModel& Model) : FModel(Model) {}

protected:
    void LinkActiveChanged() override { FModel.QueueReload(); }
    void LinkDataSetChanged() override { FModel.QueueReload(); }
    void LinkDataSetScrolled(int32_t) override {}
    void LinkRecordChanged(TField*) override {}

private:
    TTracksModel& FModel;
};

TTracksModel::TTracksModel(TDataModule& Data, QObject* Parent)
    : QAbstractTableModel(Parent), FData(Data), FLink(std::make_unique<TLink>(*this)) {
    // An event raised while the source is attached only queues a reload. The direct Reload() then
    // fills the rows without waiting for the event loop and clears the flag, so the queued one
    // does nothing.
    FLink->SetDataSource(&FData.DisplaySource());
    Reload();
}

TTracksModel::~TTracksModel() {
    // The link is detached while the model's members still exist, so no event can reach a model
    // that is half destroyed.
    FLink->SetDataSource(nullptr);
}

void TTracksModel::QueueReload() {
    // The dataset is in the middle of its own work when it tells: the rows are read once it
    // is done.
    if (FReloadQueued)
        return;
    // Several events in one go share a single timer. A direct Reload() in between clears the flag,
    // and the timer then finds nothing to do. With the model as its context the call is dropped if
    // the model is deleted first.
    FReloadQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (FReloadQueued)
            Reload();
    });
}

void TTracksModel::Reload() {
    FReloadQueued = false;
    // The rows are read into a local vector before the reset begins, so views never see a
    // half-filled list. After an exception the local vector replaces the old rows, which are
    // therefore never shown as if they were current.
    std::vector<TTrackRow> rows;
    try {
        rows = ReadTracks(FData.TracksDisplay());
    } catch (const std::exception&) {
        // A dataset that cannot be read shows no tracks; the command that changed it tells why.
    }
    // A reset makes the views drop their selection and invalidates indexes, so code that needs a
    // row after a reload must have copied it before.
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

int TTracksModel::rowCount(const QModelIndex& Parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return Parent.isValid() ? 0 : int(FRows.size());
}

int TTracksModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : kColumns;
}

QVariant TTracksModel::data(const QModelIndex& Index, int Role) const {
    // The row is checked against the present list, which may have become shorter since the index
    // was made.
    if (!Index.isValid() || Index.row() >= int(FRows.size()))
        return {};
    const TTrackRow& row = FRows[size_t(Index.row())];
    // Side, track and length (columns 0, 1 and 4) are set to the right, the texts keep the default
    // alignment.
    if (Role == Qt::TextAlignmentRole)
        return Index.column() < 2 || Index.column() == 4 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    // The tooltip repeats the cell's text, so a title cut off by a narrow column can still be
    // read.
    if (Role != Qt::DisplayRole && Role != Qt::ToolTipRole)
        return {};
    switch (Index.column()) {
    case 0:
        return row.Side;
    case 1:
        return row.Track;
    case 2:
        return Q(row.Title);
    case 3:
        return Q(row.Artist);
    case 4:
        return Q(row.Length);
    case 5:
        return Q(row.Genre);
    }
    return {};
}

QVariant TTracksModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation == Qt::Horizontal && Role == Qt::DisplayRole && Section >= 0 && Section < kColumns)
        return QString::fromLatin1(kTitles[Section]);
    if (Orientation == Qt::Vertical && Role == Qt::DisplayRole)
        return QString(); // the row marker column
    return QAbstractTableModel::headerData(Section, Orientation, Role);
}

TTracksGrid::TTracksGrid(TDataModule& Data, TDialogs& Dialogs, TLookUpList& Artists, TLookUpList& Genres,
                         QWidget* Parent)
    : QWidget(Parent), FData(Data), FDialogs(Dialogs), FArtists(Artists), FGenres(Genres) {
    setObjectName("TracksPanel");
    FModel = new TTracksModel(Data, this);
    Grid = new QTableView(this);
    Grid->setObjectName("TracksGrid");
    Grid->setModel(FModel);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setAlternatingRowColors(true);
    Grid->setWordWrap(false);
    Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
    Grid->verticalHeader()->setFixedWidth(14); // the row marker
    QHeaderView* header = Grid->horizontalHeader();
    // Room for three digits and a margin; the side and track edits below get the same width as
    // their columns.
    const int digits = Grid->fontMetrics().horizontalAdvance("000") + 12;
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->resizeSection(0, digits);
    header->resizeSection(1, digits);
    header->resizeSection(2, 220);
    header->resizeSection(3, 150);
    header->resizeSection(4, Grid->fontMetrics().horizontalAdvance("00:00") + 16);
    // Genre, the last column, has no width of its own and takes what is left.
    header->setStretchLastSection(true);

    auto edit = [](QLineEdit* e, const char* name, const QString& placeholder) {
        e->setObjectName(name);
        e->setPlaceholderText(placeholder);
        return e;
    };
    SideEdit = edit(new QLineEdit("1", this), "EntrySide", "S");
    TrackEdit = edit(new QLineEdit("1", this), "EntryTrack", "T");
    TitleEdit = edit(new QLineEdit(this), "EntryTitle", "Title");
    ArtistEdit = new TLookUpEdit(this);
    edit(ArtistEdit, "EntryArtist", "Artist");
    LengthEdit = edit(new QLineEdit(this), "EntryLength", "Length");
    GenreEdit = new TLookUpEdit(this);
    edit(GenreEdit, "EntryGenre", "Genre");
    // The edits are given the addresses of the caller's lists, which this widget also keeps by
    // reference: the lists must outlive it.
    ArtistEdit->SetList(&FArtists);
    GenreEdit->SetList(&FGenres);
    SideEdit->setFixedWidth(digits);
    TrackEdit->setFixedWidth(digits);
    LengthEdit->setFixedWidth(header->sectionSize(4) + 8);
    AddBtn = new QPushButton("Add", this);
    AddBtn->setObjectName("AddTrackBtn");
    // Inside a dialog Qt makes push buttons auto-default, and Enter in one of the edits could then
    // press "Add".
    AddBtn->setAutoDefault(false);

    auto* entry = new QHBoxLayout;
    entry->setSpacing(4);
    entry->addWidget(SideEdit);
    entry->addWidget(TrackEdit);
    entry->addWidget(TitleEdit, 3);
    entry->addWidget(ArtistEdit, 2);
    entry->addWidget(LengthEdit);
    entry->addWidget(GenreEdit, 1);
    entry->addWidget(AddBtn);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Grid, 1);
    layout->addLayout(entry);

    FEditor = new TTrackEditF(Dialogs, this);
    FEditor->SetLookUpLists(&FArtists, &FGenres);

    connect(AddBtn, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(Grid, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { EditRow(index.row()); });
}

// The model, the editor and the edits are children of this widget, so Qt deletes them.
TTracksGrid::~TTracksGrid() = default;

void TTracksGrid::Refresh() {
    FModel->Reload();
}

void TTracksGrid::RecordShown() {
    // The proposal reads the dataset itself and not the model's rows, so it does not depend on the
    // refresh after it.
    ProposeNextTrack();
    Refresh();
}

TTrackEntry TTracksGrid::EntryRow() const {
    // The values are matched by position: side, track, title, artist, length, genre. EditRow()
    // fills its entry in the same order.
    return {SideEdit->text().toStdString(),   TrackEdit->text().toStdString(),  TitleEdit->text().toStdString(),
            ArtistEdit->text().toStdString(), LengthEdit->text().toStdString(), GenreEdit->text().toStdString()};
}

void TTracksGrid::SetSideAndTrack(const std::string& Side, const std::string& Track) {
    SideEdit->setText(Q(Side));
    TrackEdit->setText(Q(Track));
}

bool TTracksGrid::AddClicked() {
    const TTrackEntry entry = EntryRow();
    try {
        AddTrackToRecord(FData, entry);
    } catch (const std::exception& e) {
        // A new record may already have been posted before the track failed, so the grid is read
        // again here too. The entry row keeps its texts for another try.
        Refresh();
        FDialogs.ShowMessage(e.what(), TMessageKind::Warning);
        return false;
    }
    // A new genre or artist is offered from now on.
    GenreEdit->AddTextToList(FGenres);
    ArtistEdit->AddTextToList(FArtists);
    Refresh();
    // Cleared only now, because the look-up lists took their texts from these edits. The side
    // stays, as the next track is usually on the same one.
    TitleEdit->clear();
    ArtistEdit->clear();
    LengthEdit->clear();
    GenreEdit->clear();
    TrackEdit->setText(Q(FollowingTrackNumber(entry.Track)));
    TitleEdit->setFocus();
    return true;
}

bool TTracksGrid::EditRow(int Row) {
    const std::vector<TTrackRow>& rows = FModel->Rows();
    if (Row < 0 || Row >= int(rows.size()))
        return false;
    // A copy, since a queued reload can replace the model's rows while the dialog is open.
    const TTrackRow track = rows[size_t(Row)];
    const std::optional<TTrackEntry> edited = FEditor->Edit({std::to_string(track.Side), std::to_string(track.Track),
                                                             track.Title, track.Artist, track.Length, track.Genre});
    if (!edited)
        return false;
    bool changed = false;
    try {
        // The first argument names the track by its id and its old side and number, so it can
        // still be found when the user changed either of them.
        changed = ChangeTrackOfRecord(FData, {track.Id, track.Side, track.Track}, *edited);
        if (!changed)
            FDialogs.ShowMessage("The track " + std::to_string(track.Side) + "/" + std::to_string(track.Track) +
                                     " is no longer there: nothing was changed.",
                                 TMessageKind::Warning);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Warning);
    }
    // The edit may have moved or renumbered the last track, so the proposal is made anew, after a
    // failure as well.
    ProposeNextTrack();
    Refresh();
    TitleEdit->setFocus();
    return changed;
}

bool TTracksGrid::DeleteSelected() {
    const QModelIndexList selected = Grid->selectionModel()->selectedRows();
    if (selected.isEmpty() || selected.first().row() >= int(FModel->Rows().size()))
        return false;
    // Copied because the refresh below replaces the rows. The check before it covers a selection
    // that points past the present list.
    const TTrackRow track = FModel->Rows()[size_t(selected.first().row())];
    bool deleted = false;
    try {
        deleted = DeleteTrackOfRecord(FData, {track.Id, track.Side, track.Track});
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    ProposeNextTrack();
    Refresh();
    return deleted;
}

void TTracksGrid::ProposeNextTrack() {
    // When the dataset cannot be read, the user is told and the edits get the values of a default
    // TNextTrack.
    TNextTrack next;
    try {
        next = NextSideAndTrack(FData.TracksDisplay());
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    SetSideAndTrack(next.Side, next.Track);
}

void TTracksGrid::NextSide() {
    const std::string side = SideEdit->text().toStdString();
    // A side is counted up like a track number: from side "1" the edits go to "2" and "1".
    SetSideAndTrack(FollowingTrackNumber(side), "1");
}

bool TTracksGrid::PreviousSide() {
    int side = 0;
    try {
        side = ParseSide(SideEdit->text().toStdString());
    } catch (const std::exception&) {
        return false;
    }
    // Side 2 goes back to 1; on side 1, or with a text that is no side, the edits stay as they
    // are.
    if (side <= 1)
        return false;
    SideEdit->setText(QString::number(side - 1));
    return true;
}

} // namespace zam::app
