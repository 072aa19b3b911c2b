/*
 * Tells bold cells from plain ones by their marker, and draws and measures both with the same
 * rule, so that a measured width fits what is painted. CellPlainText is the one place that takes
 * the marker off; the delegate's methods and both width functions go through it. ColumnTextWidths
 * covers a whole list with two caches of character widths instead of laying out each text.
 */
#include "app/gui/ListCellDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <array>

namespace zam::app {

QString CellPlainText(const QString& Cell, bool* Bold) {
    static const QString open = QStringLiteral("<B>");
    static const QString close = QStringLiteral("</B>");
    // The length test keeps the two marks from overlapping: together they take 3 + 4 = 7
    // characters, so a shorter text is plain. A text with only one of the marks is plain too.
    const bool bold = Cell.size() >= open.size() + close.size() && Cell.startsWith(open) && Cell.endsWith(close);
    if (Bold)
        *Bold = bold;
    // For "<B>Abba</B>", 11 characters long, this takes 11 - 3 - 4 = 4 characters from position 3:
    // "Abba".
    return bold ? Cell.mid(open.size(), Cell.size() - open.size() - close.size()) : Cell;
}

int CellTextWidth(const QString& Cell, const QFont& Font) {
    bool bold = false;
    const QString text = CellPlainText(Cell, &bold);
    QFont font = Font;
    font.setBold(bold);
    return QFontMetrics(font).horizontalAdvance(text);
}

namespace {

// The advance of each character in one font, each character measured once.
class TAdvances {
public:
    // -1 stands for "not measured yet", because 0 is a width a character can really have.
    explicit TAdvances(const QFont& Font) : FMetrics(Font) { FLatin.fill(-1); }

    int Width(const QString& Text) {
        int width = 0;
        for (const QChar c : Text)
            width += Advance(c);
        return width;
    }

private:
    int Advance(QChar C) {
        const char16_t unit = C.unicode();
        if (unit < FLatin.size()) {
            int& known = FLatin[unit];
            if (known < 0)
                known = FMetrics.horizontalAdvance(C);
            return known;
        }
        // Characters from 256 up go into a hash, so that the array stays small while Latin text is
        // still looked up by index.
        const auto found = FOther.constFind(unit);
        if (found != FOther.constEnd())
            return *found;
        return *FOther.insert(unit, FMetrics.horizontalAdvance(C));
    }

    QFontMetrics FMetrics;
    std::array<int, 256> FLatin;
    QHash<char16_t, int> FOther;
};

} // namespace

std::vector<int> ColumnTextWidths(const TRecordList& List, const QFont& Font) {
    const int n = List.ShownColumns();
    std::vector<int> widest(size_t(n), 0);
    QFont boldFont = Font;
    boldFont.setBold(true);
    // Bold and plain characters differ in width, so each weight needs a cache of its own.
    TAdvances plain(Font), bold(boldFont);
    for (const std::vector<TListCell>& row : List.Rows) {
        for (int c = 0; c < n && c < int(row.size()); ++c) {
            const TListCell& cell = row[size_t(c)];
            if (cell.Text.empty() || cell.Span > 1)
                continue;
            bool isBold = false;
            const QString shown = CellPlainText(QString::fromStdString(cell.Text), &isBold);
            widest[size_t(c)] = std::max(widest[size_t(c)], (isBold ? bold : plain).Width(shown));
        }
    }
    return widest;
}

void TListCellDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyleOptionViewItem option = Option;
    initStyleOption(&option, Index);
    bool bold = false;
    const QString text = CellPlainText(option.text, &bold);
    // With the text emptied, the style draws just the cell's background and selection; the text
    // follows below in the weight CellPlainText found.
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
    // The margins of 4 on the left and 2 on the right are the 6 pixels sizeHint adds to the text's
    // width; change them together.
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
