// Moving through the record list: the rows, the alphabet, the search edit, the cover strip.
#include "app/gui/MainForm.h"

#include "app/gui/CoverStrip.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QToolButton>

namespace zam::app {

std::string TMainF::RowId(int Row) const {
    return FListModel->RowId(Row);
}

// A negative result means the id has no row in the list; both cover handlers stop on it.
int TMainF::RowOfId(int Id) const {
    return FListModel->RowOfId(Id);
}

int TMainF::RowCount() const {
    return FListModel->rowCount();
}

// Gives -1 when no cell is current, because an invalid model index reports row -1.
int TMainF::CurrentRow() const {
    return Liste->currentIndex().row();
}

// A row outside the list is ignored, so Home and End need no check of their own: on an empty list
// they ask for row 0 and row -1, and both return here.
void TMainF::GoToRow(int Row) {
    if (Row < 0 || Row >= RowCount())
        return;
    // The current column is kept. Without a current cell it is -1, which max raises to 0 so that
    // the index is valid.
    const int column = std::max(0, Liste->currentIndex().column());
    const QModelIndex index = FListModel->index(Row, column);
    Liste->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Liste->scrollTo(index);
}

// Brings the buttons, the cover strip and the record display in line with the new row. While
// FFillingList is set nothing is done. A row with an empty id is a header: it allows adding only,
// and ShowRecord is not called for it.
void TMainF::OnRowChanged(int Row) {
    if (FFillingList)
        return;
    const std::string& id = FListModel->RowId(Row);
    if (id.empty()) {
        EditBtn->setEnabled(false);
        EditRecord->setEnabled(false);
        AddBtn->setEnabled(FCollectionShown);
        NewRecord->setEnabled(FCollectionShown);
        RemoveBtn->setEnabled(false);
        DeleteRecord->setEnabled(false);
        return;
    }
    // FCoverFollow is false while OnCoverClicked moves the list, so the strip does not scroll
    // under the user's click.
    if (FCoverFollow) {
        const int item = FCoverModel->ItemOfId(std::stoi(id));
        if (item >= 0) {
            // Covers sends no signals of its own while it is moved to match the list.
            const QSignalBlocker blocker(Covers);
            const QModelIndex index = FCoverModel->index(item);
            Covers->setCurrentIndex(index);
            Covers->scrollTo(index);
        }
    }
    FCoverFollow = true;
    ShowRecord(std::stoi(id));
    for (QWidget* w : std::initializer_list<QWidget*>{EditBtn, AddBtn, RemoveBtn})
        w->setEnabled(true);
    for (QAction* a : {EditRecord, NewRecord, DeleteRecord})
        a->setEnabled(true);
}

void TMainF::OnAlphaClicked(int Index) {
    if (Index < 0 || size_t(Index) >= FAlphaRows.size())
        return;
    const int row = FAlphaRows[size_t(Index)];
    // The letter's first row at the top of the list, and selected.
    Liste->scrollTo(FListModel->index(row, 0), QAbstractItemView::PositionAtTop);
    // GoToRow scrolls only as far as needed to make the row visible, so a row already placed at
    // the top stays there. The order matters for that reason.
    GoToRow(row);
}

void TMainF::OnCoverClicked(const QModelIndex& Item) {
    if (!Item.isValid())
        return;
    const int row = RowOfId(FCoverModel->IdOf(Item.row()));
    if (row < 0)
        return;
    FCoverFollow = false;
    GoToRow(row);
    // Needed although OnRowChanged sets the flag too: that method may return early, or not run at
    // all when the row was already current.
    FCoverFollow = true;
}

// Each entry of SearchList is a value, the mark and a row number, and the first value that starts
// with the typed text wins, ignoring case. With "Blue§12", typing "bl" compares "BL" with "BLUE",
// puts row 12 at the top and selects row 13, or a later one if 13 is a header too.
void TMainF::OnSearchChanged(const QString& Text) {
    // Takes back the red of an earlier miss, also when the text has just been emptied.
    SearchEdit->setPalette(QPalette());
    QPalette pal = SearchEdit->palette();
    if (Text.isEmpty())
        return;
    const std::string wanted = Text.toUpper().toStdString();
    for (const std::string& entry : SearchList) {
        // Searching from the end keeps a value whole that contains the mark itself.
        const size_t mark = entry.rfind("§");
        if (mark == std::string::npos)
            continue;
        const QString value = QString::fromStdString(entry.substr(0, mark)).toUpper();
        if (!value.toStdString().starts_with(wanted))
            continue;
        const int row = std::stoi(entry.substr(mark + std::string("§").size()));
        // The first record under the group's header (a second level of headers is skipped).
        int target = row + 1;
        while (target < RowCount() && RowId(target).empty())
            ++target;
        // Only headers follow up to the end of the list, so the header itself is selected.
        if (target >= RowCount())
            target = row;
        Liste->scrollTo(FListModel->index(row, 0), QAbstractItemView::PositionAtTop);
        GoToRow(target);
        SearchEdit->setFocus();
        return;
    }
    // Nothing matched: the field turns light red and the selected row stays as it was.
    pal.setColor(QPalette::Base, QColor(255, 160, 160));
    SearchEdit->setPalette(pal);
    QApplication::beep();
}

void TMainF::OnListDoubleClicked(const QModelIndex& Cell) {
    if (Cell.isValid() && !RowId(CurrentRow()).empty())
        EditRecord->trigger();
}

void TMainF::OnCoverDoubleClicked(const QModelIndex& Item) {
    if (!Item.isValid())
        return;
    const int row = RowOfId(FCoverModel->IdOf(Item.row()));
    if (row < 0)
        return;
    // EditRecord is triggered for the current row, so the list has to be on the cover's record
    // first.
    if (row != CurrentRow())
        OnCoverClicked(Item);
    EditRecord->trigger();
}

void TMainF::StartSearch() {
    SearchEdit->clear();
    SearchEdit->setPalette(QPalette());
}

namespace {

// What a key does in the main window, in the order the checks run.
enum TKeyAction : unsigned {
    // The values are single bits because one key can mean several things: Alt+Home gives 8 | 64 =
    // 72.
    kaFind = 1,  // Ctrl (with any other modifiers) + F
    kaEdit = 2,  // Ctrl + E
    kaAdd = 4,   // Ctrl + A
    kaFirst = 8, // Home
    kaLast = 16, // End
    kaOpen = 32, // Enter
    kaAlt = 64,  // any key with Alt alone
};

unsigned KeyActions(const QKeyEvent& Key) {
    // Keys of the number pad carry an extra modifier, which would make the exact comparisons below
    // fail.
    const Qt::KeyboardModifiers modifiers = Key.modifiers() & ~Qt::KeypadModifier;
    unsigned actions = 0;
    if (Key.key() == Qt::Key_F && (modifiers & Qt::ControlModifier))
        actions |= kaFind;
    if (Key.key() == Qt::Key_E && modifiers == Qt::ControlModifier)
        actions |= kaEdit;
    if (Key.key() == Qt::Key_A && modifiers == Qt::ControlModifier)
        actions |= kaAdd;
    if (Key.key() == Qt::Key_Home)
        actions |= kaFirst;
    if (Key.key() == Qt::Key_End)
        actions |= kaLast;
    if (Key.key() == Qt::Key_Return || Key.key() == Qt::Key_Enter)
        actions |= kaOpen;
    // The second half covers the press of Alt itself, whether or not the event already lists Alt
    // among its modifiers. With Ctrl held as well it does not count.
    if (modifiers == Qt::AltModifier || (Key.key() == Qt::Key_Alt && (modifiers & ~Qt::AltModifier) == 0))
        actions |= kaAlt;
    return actions;
}

} // namespace

bool TMainF::OnKeyDown(QKeyEvent& Key) {
    const unsigned actions = KeyActions(Key);
    if (actions & kaFind) {
        StartSearch();
        SearchEdit->setFocus(Qt::ShortcutFocusReason);
    }
    if (actions & kaEdit)
        EditRecord->trigger();
    if (actions & kaAdd)
        NewRecord->trigger();
    if (actions & kaFirst)
        GoToRow(0);
    if (actions & kaLast)
        GoToRow(RowCount() - 1);
    if ((actions & kaOpen) && !RowId(CurrentRow()).empty())
        EditRecord->trigger();
    if (actions & kaAlt)
        FAltHeld = true;
    // Enter on a header opens nothing but still counts as handled.
    return actions != 0;
}

bool TMainF::NavigationEvent(QObject* Watched, QEvent* Event) {
    switch (Event->type()) {
    case QEvent::Wheel:
        // The wheel does not scroll the list: it moves by the alphabet, the search and the keys.
        return Watched == Liste->viewport();
    case QEvent::MouseButtonPress:
        // A click into the search edit empties it for a new search; the click itself still reaches
        // the widget.
        if (Watched == SearchEdit)
            StartSearch();
        return false;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        break;
    default:
        return false;
    }
    // Every key of the window's own widgets comes here first (not those of its dialogs).
    auto* widget = qobject_cast<QWidget*>(Watched);
    if (!widget || widget->window() != this || !FCollectionShown)
        return false;
    auto& key = static_cast<QKeyEvent&>(*Event);
    switch (Event->type()) {
    case QEvent::ShortcutOverride:
        // The window's keys go before the shortcuts of the focused widget and of the menus.
        if (KeyActions(key) == 0)
            return false;
        // Accepting this event makes Qt deliver the key as an ordinary KeyPress, which then
        // arrives in OnKeyDown.
        key.accept();
        return true;
    case QEvent::KeyPress:
        return OnKeyDown(key);
    default:
        // The release of any key ends the Alt state, not only that of Alt.
        FAltHeld = false;
        return false;
    }
}

} // namespace zam::app
