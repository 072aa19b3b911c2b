/*
 * Draws the grade badges on demand and keeps them in Qt's global pixmap cache. One table holds the
 * text and both colours of a grade, so the abbreviation from GradeIconText and the drawn one
 * cannot differ. Qt may drop a cached pixmap, in which case the next GradeIcon call draws it
 * again.
 */
#include "app/gui/GradeIcons.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmapCache>

#include <array>

namespace zam::app {

namespace {

struct TGradeLook {
    const char* text;
    QColor fill;
    QColor ink;
};

// From deep green (as new) through amber to red (worn): the grade can be told at a glance.
const std::array<TGradeLook, kGradeIconCount>& Looks() {
    // The position is the grade index, so a reordering changes what stored indexes show.
    static const std::array<TGradeLook, kGradeIconCount> looks = {{
        {"MINT", QColor(0x1b, 0x7a, 0x35), Qt::white},
        {"NM", QColor(0x2e, 0x9b, 0x46), Qt::white},
        {"Ex", QColor(0x6c, 0xb3, 0x3f), Qt::white},
        {"VG+", QColor(0xa8, 0xc2, 0x2e), Qt::black},
        {"VG", QColor(0xe0, 0xc0, 0x2a), Qt::black},
        {"VG-", QColor(0xf0, 0x9a, 0x22), Qt::black},
        {"G+", QColor(0xe8, 0x6d, 0x1f), Qt::white},
        {"G", QColor(0xd4, 0x48, 0x1c), Qt::white},
        {"F", QColor(0xa8, 0x1e, 0x1e), Qt::white},
    }};
    return looks;
}

} // namespace

QString GradeIconText(int Index) {
    if (Index < 0 || Index >= kGradeIconCount)
        return {};
    return QString::fromLatin1(Looks()[size_t(Index)].text);
}

QPixmap GradeIcon(int Index) {
    if (Index < 0 || Index >= kGradeIconCount)
        return {};
    const QString key = QStringLiteral("zam-grade-%1").arg(Index);
    QPixmap icon;
    if (QPixmapCache::find(key, &icon))
        return icon;
    const TGradeLook& look = Looks()[size_t(Index)];
    icon = QPixmap(kGradeIconWidth, kGradeIconHeight);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(look.fill.darker(140), 1));
    p.setBrush(look.fill);
    // The half-pixel inset centres the 1-pixel outline on pixel middles, from 0.5 to 40.5 across,
    // which keeps it sharp and inside the pixmap.
    p.drawRoundedRect(QRectF(0.5, 0.5, kGradeIconWidth - 1, kGradeIconHeight - 1), 4, 4);
    QFont font;
    font.setBold(true);
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(look.ink);
    p.drawText(QRect(0, 0, kGradeIconWidth, kGradeIconHeight), Qt::AlignCenter, QString::fromLatin1(look.text));
    // Painting ends before the pixmap is shared with the cache.
    p.end();
    QPixmapCache::insert(key, icon);
    return icon;
}

} // namespace zam::app
