// The cover strip's drawing: each item is its record's front cover at the thumbnail size (the
// placeholder when there is none or its file cannot be read) with the grade icons under it.
// Pictures are read when an item is first drawn and kept in a cache of bounded size, so a large
// collection neither waits for all its pictures nor holds them all.
#pragma once

#include "app/gui/ListModel.h"

#include <QCache>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>

namespace zam::app {

class TCoverPictures {
public:
    TCoverPictures();
    // The picture of File fitted into Edge by Edge pixels; a null pixmap when it cannot be read.
    QPixmap Picture(const QString& File, int Edge);
    void Clear();

private:
    QCache<QString, QPixmap> FCache; // cost: kilobytes
    QSet<QString> FUnreadable;
};

class TCoverDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TCoverDelegate(TCoverPictures& Pictures, QObject* Parent);
    void SetEdge(int Edge);
    int Edge() const { return FEdge; }
    // An item's size: the cover, the line of grade icons and a margin.
    QSize ItemSize() const;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

private:
    TCoverPictures& FPictures;
    int FEdge = 100;
    mutable QPixmap FPlaceholder;
};

} // namespace zam::app
