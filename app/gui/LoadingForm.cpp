/*
 * Paints a small waiting window whose record turns with a timer. ShowCentred places, shows and
 * paints it in one go, then starts the timer, and Step advances the angle that paintEvent draws
 * from.
 */
#include "app/gui/LoadingForm.h"

#include "app/gui/VinylPicture.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace zam::app {

TLoadingF::TLoadingF(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::FramelessWindowHint), FTimer(new QTimer(this)) {
    setObjectName("LoadingF");
    setFixedSize(225, 121);
    // The window appears without taking the keyboard focus from the one in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    FTimer->setInterval(60);
    connect(FTimer, &QTimer::timeout, this, &TLoadingF::Step);
}

QString TLoadingF::MessageText() { return QStringLiteral("Rebuilding database. Please wait."); }

void TLoadingF::ShowCentred() {
    // The area stays invalid when there is neither a visible owner nor a screen; the window then
    // appears where it is.
    QRect area;
    if (QWidget* owner = parentWidget(); owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* screen = QApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    FTimer->start();
    // repaint draws before it returns, whereas update would wait for the event loop.
    repaint();
}

void TLoadingF::Step() {
    FAngle += 24;
    if (isVisible())
        repaint();
}

void TLoadingF::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(190, 190, 190));
    // The outline is drawn one pixel beyond the rectangle's width and height, hence the -1 to keep
    // it inside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    PaintVinyl(p, QRectF(width() / 2.0 - 30, 12, 60, 60), FAngle);
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRect(6, 78, width() - 12, 36), Qt::AlignCenter | Qt::TextWordWrap, MessageText());
}

} // namespace zam::app
