/*
 * Draws a vinyl record and the placeholder for a missing cover with plain painter calls, so no
 * image files are needed. PaintVinyl() works around the origin in fractions of the radius and thus
 * fits any size; NoCoverPicture() uses it for the record behind its sleeve.
 */
#include "app/gui/VinylPicture.h"

#include <QConicalGradient>
#include <QFont>
#include <QPainter>
#include <QRadialGradient>
#include <QRectF>

#include <algorithm>

namespace zam::app {

void PaintVinyl(QPainter& Painter, const QRectF& Bounds, double Angle) {
    // The shorter side sets the size, so the disc stays round and centred in bounds that are not
    // square.
    const double edge = std::min(Bounds.width(), Bounds.height());
    const QPointF centre = Bounds.center();
    const double r = edge / 2;
    // Saved and restored, so the caller's pen, brush and transformation come back unchanged.
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.translate(centre);
    Painter.rotate(Angle);
    QRadialGradient disc(QPointF(0, 0), r);
    disc.setColorAt(0.0, QColor(40, 40, 40));
    disc.setColorAt(1.0, QColor(12, 12, 12));
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(disc);
    Painter.drawEllipse(QPointF(0, 0), r, r);
    // The sheen of the grooves.
    QConicalGradient sheen(QPointF(0, 0), 45);
    // Two bright bands lie half a turn apart. First and last stop are equal, which leaves no seam
    // where the gradient closes.
    sheen.setColorAt(0.00, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.10, QColor(255, 255, 255, 55));
    sheen.setColorAt(0.20, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.50, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.60, QColor(255, 255, 255, 55));
    sheen.setColorAt(0.70, QColor(255, 255, 255, 0));
    sheen.setColorAt(1.00, QColor(255, 255, 255, 0));
    Painter.setBrush(sheen);
    Painter.drawEllipse(QPointF(0, 0), r * 0.97, r * 0.97);
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(QColor(70, 70, 70), std::max(0.5, edge / 400)));
    // Nine rings from 0.42 to 0.90 of the radius, all outside the label, which ends at 0.34.
    for (double g = 0.42; g < 0.95; g += 0.06)
        Painter.drawEllipse(QPointF(0, 0), r * g, r * g);
    // The label with a highlight that shows the turn, and the spindle hole.
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(0xc0, 0x2b, 0x2b));
    Painter.drawEllipse(QPointF(0, 0), r * 0.34, r * 0.34);
    Painter.setBrush(QColor(0xe8, 0xd6, 0x9a));
    // Qt counts these angles in sixteenths of a degree: the highlight starts at 60 degrees and
    // spans 50.
    Painter.drawPie(QRectF(-r * 0.34, -r * 0.34, r * 0.68, r * 0.68), 60 * 16, 50 * 16);
    Painter.setBrush(QColor(245, 245, 245));
    Painter.drawEllipse(QPointF(0, 0), r * 0.04, r * 0.04);
    Painter.restore();
}

QPixmap NoCoverPicture(int Edge) {
    // A zero or negative edge would give a null pixmap that cannot be painted on.
    Edge = std::max(Edge, 16);
    QPixmap picture(Edge, Edge);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const double e = Edge;
    // Drawn before the sleeve, which covers its left part: at 100 pixels the record reaches from
    // 30 to 98 and the sleeve ends at 66.
    PaintVinyl(p, QRectF(e * 0.30, e * 0.08, e * 0.68, e * 0.68));
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.setBrush(QColor(232, 229, 222));
    p.drawRect(QRectF(e * 0.04, e * 0.04, e * 0.62, e * 0.88));
    QFont font;
    font.setPixelSize(std::max(8, Edge / 9));
    p.setFont(font);
    p.setPen(QColor(110, 110, 110));
    p.drawText(QRectF(e * 0.04, e * 0.04, e * 0.62, e * 0.88), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("No cover"));
    return picture;
}

} // namespace zam::app
