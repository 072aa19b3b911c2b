#include "app/gui/ListCellDelegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextDocument>

namespace zam::app {

namespace {

void Prepare(QTextDocument& Document, const QStyleOptionViewItem& Option, const QString& Html) {
    Document.setDefaultFont(Option.font);
    Document.setDocumentMargin(2);
    Document.setHtml(Html);
}

} // namespace

QString CellPlainText(const QString& Html) {
    QTextDocument document;
    document.setHtml(Html);
    return document.toPlainText();
}

void TListCellDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyleOptionViewItem option = Option;
    initStyleOption(&option, Index);
    const QString html = option.text;
    option.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);

    Painter->save();
    QTextDocument document;
    Prepare(document, option, html);
    QAbstractTextDocumentLayout::PaintContext context;
    const bool selected = option.state & QStyle::State_Selected;
    context.palette.setColor(QPalette::Text, option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect textRect = option.rect.adjusted(2, 0, -2, 0);
    const int top = textRect.top() + std::max(0, (textRect.height() - int(document.size().height())) / 2);
    Painter->setClipRect(textRect);
    Painter->translate(textRect.left(), top);
    document.documentLayout()->draw(Painter, context);
    Painter->restore();

    Painter->save();
    Painter->setPen(QColor(225, 225, 225));
    Painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    Painter->restore();
}

QSize TListCellDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    QStyleOptionViewItem option = Option;
    initStyleOption(&option, Index);
    QTextDocument document;
    Prepare(document, option, option.text);
    return QSize(int(document.idealWidth()) + 4, std::max(20, int(document.size().height())));
}

} // namespace zam::app
