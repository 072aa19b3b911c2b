// Draws the record list's cells. The list marks a top-level group value as "<B>value</B>": such a
// cell is drawn as its value in bold; every other cell is drawn as its text, whatever characters it
// holds ("<", "&" in a title stay as they are). A line runs under every row.
#pragma once

#include "app/core/RecordList.h"

#include <QStyledItemDelegate>

#include <vector>

namespace zam::app {

class TListCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

// The text a cell shows, and whether it is bold.
QString CellPlainText(const QString& Cell, bool* Bold = nullptr);
// The width a cell's text takes in Font (bold where the cell is).
int CellTextWidth(const QString& Cell, const QFont& Font);
// The widest text of each shown column of List in Font (bold where a cell is); a group value
// that spans several columns widens none of them. Each text's width is the sum of its
// characters' advances (kerning aside), so that a list of tens of thousands of cells is
// measured at once.
std::vector<int> ColumnTextWidths(const TRecordList& List, const QFont& Font);

} // namespace zam::app
