/*
 * Draws the items of a thumbnail list and supplies their pictures from a bounded cache. paint asks
 * Picture for the cover path held by the item, and a null answer becomes one shared placeholder.
 * The cache key joins file and edge, so a new thumbnail size reads the files afresh, while a file
 * that failed is remembered for every size until Clear.
 */
#include "app/gui/CoverStrip.h"

#include "app/gui/GradeIcons.h"
#include "app/gui/MainForm.h"
#include "app/gui/VinylPicture.h"

#include <QImageReader>
#include <QPainter>

namespace zam::app {

namespace {

constexpr int kMargin = 6;
constexpr int kGradeLine = kGradeIconHeight + 4;

} // namespace

TCoverPictures::TCoverPictures() : FCache(48 * 1024) {}

QPixmap TCoverPictures::Picture(const QString& File, int Edge) {
    if (File.isEmpty() || FUnreadable.contains(File))
        return {};
    const QString key = File + QLatin1Char('|') + QString::number(Edge);
    if (const QPixmap* cached = FCache.object(key))
        return *cached;
    QImageReader reader(File);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaling while decoding avoids holding the full picture: 1200 by 600 fitted into an edge of
    // 100 becomes 100 by 50.
    if (size.isValid())
        reader.setScaledSize(size.scaled(Edge, Edge, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) {
        FUnreadable.insert(File);
        return {};
    }
    auto* picture = new QPixmap(QPixmap::fromImage(image));
    // The copy is taken before insert, because the cache owns the pointer from then on and deletes
    // it at once when its cost exceeds the whole limit.
    const QPixmap copy = *picture;
    // A picture of 100 by 100 pixels at 4 bytes costs 40000 / 1024 = 39 of the 49152 units; the
    // lower bound of 1 keeps tiny pictures from counting as free.
    FCache.insert(key, picture, std::max<qsizetype>(1, qsizetype(image.sizeInBytes() / 1024)));
    return copy;
}

void TCoverPictures::Clear() {
    FCache.clear();
    FUnreadable.clear();
}

TCoverDelegate::TCoverDelegate(TCoverPictures& Pictures, QObject* Parent)
    : QStyledItemDelegate(Parent), FPictures(Pictures) {}

void TCoverDelegate::SetEdge(int Edge) {
    FEdge = Edge;
    // The old placeholder has the old edge; paint makes a new one when it next needs it.
    FPlaceholder = QPixmap();
}

QSize TCoverDelegate::ItemSize() const { return QSize(FEdge + 2 * kMargin, FEdge + kGradeLine + 2 * kMargin); }

QSize TCoverDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return ItemSize(); }

void TCoverDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    Painter->save();
    Painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect cell = Option.rect;
    if (Option.state & QStyle::State_Selected) {
        QColor highlight = Option.palette.color(QPalette::Highlight);
        highlight.setAlpha(90);
        Painter->setPen(Qt::NoPen);
        Painter->setBrush(highlight);
        Painter->drawRoundedRect(cell.adjusted(1, 1, -1, -1), 4, 4);
    }
    const QRect area(cell.left() + (cell.width() - FEdge) / 2, cell.top() + kMargin, FEdge, FEdge);
    QPixmap cover = FPictures.Picture(Index.data(kCoverPathRole).toString(), FEdge);
    if (cover.isNull()) {
        if (FPlaceholder.isNull())
            FPlaceholder = NoCoverPicture(FEdge);
        cover = FPlaceholder;
    }
    Painter->drawPixmap(area.left() + (FEdge - cover.width()) / 2, area.top() + (FEdge - cover.height()) / 2, cover);

    // The grade icons under the cover: the cover's grade first, then the vinyl's.
    const QList<QVariant> grades = Index.data(kCoverGradesRole).toList();
    // An empty list gives -2, which only shifts x and draws nothing; icons wider than the cell
    // start at its left edge.
    const int iconsWidth = int(grades.size()) * (kGradeIconWidth + 2) - 2;
    int x = cell.left() + std::max(0, (cell.width() - iconsWidth) / 2);
    for (const QVariant& grade : grades) {
        Painter->drawPixmap(x, area.bottom() + 4, GradeIcon(grade.toInt()));
        x += kGradeIconWidth + 2;
    }
    Painter->restore();
}

} // namespace zam::app
