/*
 * Paints a frameless start-up window by hand, with no child widgets. The setters store the
 * version, the lines and the bar's visibility, then call repaint(), which paints before it
 * returns, so the text appears even while the caller keeps the event loop busy. paintEvent redraws
 * everything from that stored state.
 */
#include "app/gui/SplashForm.h"

#include "app/gui/VinylPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace zam::app {

TSplashF::TSplashF(QWidget* Owner)
    : QWidget(Owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("Splash");
    setFixedSize(440, 240);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void TSplashF::SetVersion(const QString& Version) {
    FVersion = Version;
    repaint();
}

void TSplashF::AddLine(const QString& Line) {
    FLines.append(Line);
    // While hidden, the line is only stored; ShowAt paints all lines gathered so far.
    if (isVisible())
        repaint();
}

void TSplashF::SetProgressVisible(bool Visible) {
    FProgress = Visible;
    if (isVisible())
        repaint();
}

void TSplashF::ShowAt(const QPoint& Position) {
    move(Position);
    show();
    raise();
    repaint();
}

void TSplashF::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, height());
    back.setColorAt(0, QColor(0x2b, 0x2f, 0x3a));
    back.setColorAt(1, QColor(0x14, 0x16, 0x1c));
    p.fillRect(rect(), back);
    PaintVinyl(p, QRectF(width() - 230, 20, 200, 200), 20);

    QFont title;
    title.setPixelSize(56);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0xf2, 0xe6, 0xc8));
    p.drawText(QRect(28, 26, 200, 70), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZAM"));

    QFont small;
    small.setPixelSize(13);
    p.setFont(small);
    p.setPen(QColor(0xd0, 0xd0, 0xd0));
    p.drawText(QRect(30, 94, 220, 20), Qt::AlignLeft, QStringLiteral("Vinyl record collection"));
    p.drawText(QRect(30, 114, 220, 20), Qt::AlignLeft, QStringLiteral("Version ") + FVersion);
    int y = 150;
    p.setPen(QColor(0xa8, 0xc8, 0xf0));
    for (const QString& line : FLines) {
        p.drawText(QRect(30, y, 220, 18), Qt::AlignLeft, line);
        y += 18;
    }
    if (FProgress) {
        const QRect bar(30, height() - 26, 180, 8);
        p.setPen(QColor(0x70, 0x70, 0x70));
        p.setBrush(Qt::NoBrush);
        p.drawRect(bar);
        // The filling follows the number of lines, not a measured progress, and is full from the
        // third on. Of the 180 pixels, no line fills 41 (180 - 2 - 137), one 86, two 131, three or
        // more 176.
        p.fillRect(bar.adjusted(2, 2, -2 - bar.width() * (3 - std::min<int>(3, int(FLines.size()))) / 4, -1),
                   QColor(0xc0, 0x2b, 0x2b));
    }
}

} // namespace zam::app
