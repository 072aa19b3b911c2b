// Draws the record list's cells: their text is HTML ("<B>Artist</B>" in a group header), laid
// out as rich text, with a line under every row.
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

// The plain text of a cell's HTML (what a search or a test compares).
QString CellPlainText(const QString& Html);

} // namespace zam::app
