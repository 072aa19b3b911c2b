/*
 * Draws toolbar icons with QPainter calls, so no image files are needed. ToolGlyph makes a
 * transparent 24 by 24 pixmap, draws one glyph on it and wraps it in a QIcon; nothing is cached,
 * so each call paints anew. Folder, Disc and Badge are shared building blocks drawn one over
 * another. They leave their own pen and brush set in the painter, so whatever is drawn next has to
 * choose its own.
 */
#include "app/gui/ToolGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zam::app {

namespace {

// Several glyphs share these colours: changing kFolder, for example, also recolours the pencil of
// Edit and the cover squares of the view glyphs.
const QColor kInk(0x3a, 0x3f, 0x4a);
const QColor kGreen(0x2e, 0x9b, 0x46);
const QColor kRed(0xc0, 0x2b, 0x2b);
const QColor kBlue(0x2f, 0x6f, 0xb8);
const QColor kPaper(0xfa, 0xfa, 0xf7);
const QColor kFolder(0xe8, 0xb8, 0x4a);

void Folder(QPainter& p) {
    p.setPen(QPen(kFolder.darker(150), 1));
    p.setBrush(kFolder);
    // Half coordinates centre a 1 pixel pen on a pixel, which keeps straight edges sharp under
    // antialiasing.
    QPainterPath back;
    back.moveTo(2.5, 6.5);
    back.lineTo(9.5, 6.5);
    back.lineTo(11.5, 8.5);
    back.lineTo(21.5, 8.5);
    back.lineTo(21.5, 19.5);
    back.lineTo(2.5, 19.5);
    back.closeSubpath();
    p.drawPath(back);
}

void Disc(QPainter& p, QPointF c, double r) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 25, 25));
    p.drawEllipse(c, r, r);
    p.setBrush(kRed);
    // The label scales with the disc, about 2.1 for a radius of 5.5 and 3 for 8, while the hole
    // keeps a radius of 1 so that it stays visible.
    p.drawEllipse(c, r * 0.38, r * 0.38);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 1, 1);
}

void Badge(QPainter& p, const QColor& colour, bool plus) {
    p.setPen(QPen(colour.darker(130), 1));
    p.setBrush(colour);
    // Centre 17 plus radius 6 plus half the pen gives 23.5, just inside the 24 pixels.
    p.drawEllipse(QPointF(17, 17), 6, 6);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(14, 17), QPointF(20, 17));
    if (plus)
        p.drawLine(QPointF(17, 14), QPointF(17, 20));
}

} // namespace

QIcon ToolGlyph(TGlyph Glyph) {
    QPixmap pixmap(24, 24);
    // A new QPixmap holds undefined pixels, so it must be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (Glyph) {
    case TGlyph::Open:
        Folder(p);
        Disc(p, QPointF(12, 13), 5.5);
        break;
    case TGlyph::Close:
        Folder(p);
        p.setPen(QPen(kRed, 2.2));
        p.drawLine(QPointF(8, 10), QPointF(16, 18));
        p.drawLine(QPointF(16, 10), QPointF(8, 18));
        break;
    case TGlyph::Edit: {
        p.setPen(QPen(kInk, 1));
        p.setBrush(kPaper);
        p.drawRect(QRectF(3.5, 2.5, 13, 18));
        p.setPen(QPen(QColor(160, 160, 160), 1));
        for (int y = 6; y <= 14; y += 3)
            p.drawLine(6, y, 14, y);
        QPainterPath pencil;
        pencil.moveTo(20, 7);
        pencil.lineTo(22, 9);
        pencil.lineTo(12, 19);
        pencil.lineTo(9, 20);
        pencil.lineTo(10, 17);
        pencil.closeSubpath();
        p.setPen(QPen(kInk, 1));
        p.setBrush(kFolder);
        p.drawPath(pencil);
        break;
    }
    case TGlyph::Add:
        Disc(p, QPointF(10, 10), 8);
        Badge(p, kGreen, true);
        break;
    case TGlyph::Remove:
        Disc(p, QPointF(10, 10), 8);
        Badge(p, kRed, false);
        break;
    case TGlyph::Reload: {
        p.setPen(QPen(kBlue, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
        // runs from 60 to 340 degrees, and the arrow head sits at its start, upper right.
        p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(16, 2);
        head.lineTo(21, 6.5);
        head.lineTo(14.5, 8.5);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawPath(head);
        break;
    }
    case TGlyph::Label:
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.setBrush(QColor(0xe8, 0xd6, 0x9a));
        p.drawEllipse(QPointF(12, 12), 5, 5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 12), 1.2, 1.2);
        break;
    case TGlyph::Printer:
        p.setPen(QPen(kInk, 1));
        p.setBrush(kPaper);
        p.drawRect(QRectF(6.5, 2.5, 11, 8));
        p.setBrush(QColor(0x9a, 0xa3, 0xb0));
        // The order matters: the body covers the lower edge of the sheet behind it, and the
        // printed sheet is then drawn over the body.
        p.drawRoundedRect(QRectF(2.5, 9.5, 19, 8), 2, 2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(6.5, 14.5, 11, 7));
        p.setPen(QPen(kGreen, 1.5));
        p.drawPoint(QPointF(18.5, 12));
        break;
    case TGlyph::Covers:
    case TGlyph::Both:
    case TGlyph::View: {
        p.setPen(QPen(kInk, 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 2.5, 19, 19));
        // Height at which cover squares end and text lines begin: 21.5 leaves room for squares
        // only, 2.5 for lines only.
        const double split = Glyph == TGlyph::Covers ? 21.5 : Glyph == TGlyph::Both ? 9.5 : 2.5;
        p.setPen(Qt::NoPen);
        p.setBrush(kFolder);
        // Three columns, at x 4, 10 and 16. Covers gets three rows, Both one (4 + 4 fits above
        // 9.5, 10 + 4 does not), View none.
        for (double x = 4; x < 20 && split > 3; x += 6)
            for (double y = 4; y + 4 <= split; y += 6)
                p.drawRect(QRectF(x, y, 4.5, 4.5));
        p.setPen(QPen(QColor(150, 150, 150), 1));
        // Both gets lines at 12.5, 15.5 and 18.5, View five from 5.5 on; Covers would start at
        // 24.5 and gets none.
        for (double y = split + 3; y < 20; y += 3)
            p.drawLine(QPointF(5, y), QPointF(19, y));
        break;
    }
    case TGlyph::Upload: {
        p.setPen(QPen(kBlue.darker(120), 1));
        p.setBrush(QColor(0xd6, 0xe6, 0xf7));
        QPainterPath cloud;
        cloud.addEllipse(QRectF(2, 9, 10, 9));
        cloud.addEllipse(QRectF(7, 5, 11, 11));
        cloud.addEllipse(QRectF(12, 9, 10, 9));
        // simplified() merges the three ellipses into one outline; otherwise their inner edges
        // would show and the overlaps would stay unfilled under the default odd-even rule.
        p.drawPath(cloud.simplified());
        p.setPen(QPen(kBlue, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 20), QPointF(12, 11));
        p.drawLine(QPointF(12, 11), QPointF(9, 14));
        p.drawLine(QPointF(12, 11), QPointF(15, 14));
        break;
    }
    }
    return QIcon(pixmap);
}

} // namespace zam::app
