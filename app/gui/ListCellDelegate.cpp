#include "app/gui/ListCellDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace zam::app {

QString CellPlainText(const QString& Cell, bool* Bold) {
    static const QString open = QStringLiteral("<B>");
    static const QString close = QStringLiteral("</B>");
    const bool bold = Cell.size() >= open.size() + close.size() && Cell.startsWith(open) && Cell.endsWith(close);
    if (Bold)
        *Bold = bold;
    return bold ? Cell.mid(open.size(), Cell.size() - open.size() - close.size()) : Cell;
}

int CellTextWidth(const QString& Cell, const QFont& Font) {
    bool bold = false;
    const QString text = CellPlainText(Cell, &bold);
    QFont font = Font;
    font.setBold(bold);
    return QFontMetrics(font).horizontalAdvance(text);
}

void TListCellDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyleOptionViewItem option = Option;
    initStyleOption(&option, Index);
    bool bold = false;
    const QString text = CellPlainText(option.text, &bold);
    option.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);

    Painter->save();
    QFont font = option.font;
    font.setBold(bold);
    Painter->setFont(font);
    const bool selected = option.state & QStyle::State_Selected;
    Painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect textRect = option.rect.adjusted(4, 0, -2, 0);
    Painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width()));
    Painter->setPen(QColor(225, 225, 225));
    Painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    Painter->restore();
}

QSize TListCellDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyleOptionViewItem option = Option;
    initStyleOption(&option, Index);
    return QSize(CellTextWidth(option.text, option.font) + 6, 20);
}

} // namespace zam::app
