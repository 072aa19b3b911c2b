// Draws the record list's cells. The list marks a top-level group value as "<B>value</B>": such a
// cell is drawn as its value in bold; every other cell is drawn as its text, whatever characters it
// holds ("<", "&" in a title stay as they are). A line runs under every row.
#pragma once

#include <QStyledItemDelegate>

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

} // namespace zam::app
