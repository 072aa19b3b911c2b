// Moving through the record list: the rows, the alphabet, the search edit, the cover strip.
#include "app/gui/MainForm.h"

#include "app/gui/CoverStrip.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QToolButton>

namespace zam::app {

std::string TMainF::RowId(int Row) const {
    return FListModel->RowId(Row);
}

int TMainF::RowOfId(int Id) const {
    return FListModel->RowOfId(Id);
}

int TMainF::RowCount() const {
    return FListModel->rowCount();
}

int TMainF::CurrentRow() const {
    return Liste->currentIndex().row();
}

void TMainF::GoToRow(int Row) {
    if (Row < 0 || Row >= RowCount())
        return;
    const int column = std::max(0, Liste->currentIndex().column());
    const QModelIndex index = FListModel->index(Row, column);
    Liste->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Liste->scrollTo(index);
}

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
    if (FCoverFollow) {
        const int item = FCoverModel->ItemOfId(std::stoi(id));
        if (item >= 0) {
            const QSignalBlocker blocker(Covers);
            const QModelIndex index = FCoverModel->index(item);
            Covers->setCurrentIndex(index);
            Covers->scrollTo(index);
        }
    }
    FCoverFollow = true;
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
    FCoverFollow = true;
}

void TMainF::OnSearchChanged(const QString& Text) {
    SearchEdit->setPalette(QPalette());
    QPalette pal = SearchEdit->palette();
    if (Text.isEmpty())
        return;
    const std::string wanted = Text.toUpper().toStdString();
    for (const std::string& entry : SearchList) {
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
        if (target >= RowCount())
            target = row;
        Liste->scrollTo(FListModel->index(row, 0), QAbstractItemView::PositionAtTop);
        GoToRow(target);
        SearchEdit->setFocus();
        return;
    }
    pal.setColor(QPalette::Base, QColor(255, 160, 160));
    SearchEdit->setPalette(pal);
    QApplication::beep();
}

} // namespace zam::app
