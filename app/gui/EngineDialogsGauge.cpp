/*
 * Draws a progress bar with a vertical colour gradient, a border and a centred caption. The
 * gradient is rendered once into FGradient and again when an end colour changes; painting only
 * stretches it over the filled part. The setters keep FMin below FMax and FProgress between them,
 * and the percentage and filled width are derived from these three at each paint.
 */
#include "app/gui/EngineDialogsGauge.h"

#include <QColor>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace zam::app {
namespace {

// The lowest byte is red, then green, then blue: 0xFF0000 gives (0, 0, 255).
QColor ColorOf(uint32_t Value) {
    return QColor(int(Value & 0xFF), int((Value >> 8) & 0xFF), int((Value >> 16) & 0xFF));
}

} // namespace

// Computes A * B / C in 64 bits, rounding halves away from zero: 5 * -1 / 2 becomes (5 + 1) / 2 =
// 3, returned as -3. A zero divisor gives -1.
int MulDiv(int A, int B, int C) {
    if (C == 0)
        return -1;
    const int64_t product = int64_t(A) * B;
    const int64_t half = (C < 0 ? -int64_t(C) : int64_t(C)) / 2;
    const bool negative = (product < 0) != (C < 0);
    const int64_t magnitude = ((product < 0 ? -product : product) + half) / (C < 0 ? -int64_t(C) : int64_t(C));
    return int(negative ? -magnitude : magnitude);
}

TTETGauge::TTETGauge(QWidget* Parent) : QWidget(Parent) {
    resize(200, 40);
    MakeGradient();
}

void TTETGauge::MakeGradient() {
    const int height = this->height() - 5;
    // Too small a widget leaves a null image, which paintEvent tests for before drawing.
    if (width() <= 0 || height <= 0) {
        FGradient = QImage();
        return;
    }
    FGradient = QImage(width(), height, QImage::Format_RGB32);
    const QColor c1 = ColorOf(FStartColor);
    const QColor c2 = ColorOf(FEndColor);
    QPainter painter(&FGradient);
    painter.setPen(Qt::NoPen);
    // Each band starts where the previous one ended, so no row is left out. On a low bar many
    // bands are empty: at height 35 bands 0 to 2 have no rows and band 3 fills row 0.
    for (int i = 0; i <= 255; ++i) {
        const int top = MulDiv(i, height, 256);
        const int bottom = MulDiv(i + 1, height, 256);
        const QColor band(c1.red() + MulDiv(i, c2.red() - c1.red(), 255),
                          c1.green() + MulDiv(i, c2.green() - c1.green(), 255),
                          c1.blue() + MulDiv(i, c2.blue() - c1.blue(), 255));
        painter.fillRect(QRect(0, top, width(), bottom - top), band);
    }
}

void TTETGauge::RenewCaption() {
    // Gets SetProgress past its check for an unchanged value, so the caption is rebuilt;
    // SetProgress clears the flag.
    FRefresh = true;
    SetProgress(FProgress);
}

void TTETGauge::SetProgress(int Value) {
    // Values out of range are ignored, not clamped.
    if ((Value == FProgress || Value > FMax || Value < FMin) && !FRefresh)
        return;
    FProgress = Value;
    FCaption = QString::number(FProgress) + "/" + QString::number(FMax);
    FRefresh = false;
    // Paints at once instead of waiting for the event loop, which may not run during long work.
    repaint();
}

void TTETGauge::SetMin(int Value) {
    if (Value == FMin || Value >= FMax)
        return;
    FMin = Value;
    if (FProgress < FMin)
        FProgress = FMin;
    update();
}

void TTETGauge::SetMax(int Value) {
    if (Value == FMax || FMin >= Value)
        return;
    FMax = Value;
    // Lowered before the caption is renewed, so that the text never shows a progress above the new
    // maximum.
    if (FProgress > FMax)
        FProgress = FMax;
    if (FAutoCaption)
        RenewCaption();
    update();
}

void TTETGauge::SetAutocaption(bool Value) {
    if (Value == FAutoCaption)
        return;
    FAutoCaption = Value;
    if (FAutoCaption)
        RenewCaption();
    update();
}

void TTETGauge::SetCaption(const QString& Value) {
    if (Value == FCaption)
        return;
    FCaption = Value;
    repaint();
}

void TTETGauge::SetColor1(uint32_t Value) {
    if (Value == FStartColor)
        return;
    FStartColor = Value;
    MakeGradient();
    update();
}

void TTETGauge::SetColor2(uint32_t Value) {
    if (Value == FEndColor)
        return;
    FEndColor = Value;
    MakeGradient();
    update();
}

void TTETGauge::SetBackcolor(uint32_t Value) {
    if (Value == FBackColor)
        return;
    FBackColor = Value;
    update();
}

int TTETGauge::Percent() const {
    if (FMax == FMin)
        return 0;
    // Halves go to the even number in the default rounding mode: 1 of 0 to 8 is 12.5 and gives 12.
    return int(std::nearbyint(double(FProgress - FMin) / double(FMax - FMin) * 100.0));
}

int TTETGauge::FilledWidth() const {
    const int full = width() - 3;
    // At width 220 and 50 percent this is 217 * 50 / 100 = 108, so the gradient covers columns 2
    // to 109 and the background 110 to 217.
    const int w = full * Percent() / 100;
    return w < 0 ? 0 : (w > full ? full : w);
}

void TTETGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(1, 1), QPoint(width() - 1, height() - 1)));

    const int p = Percent();
    const int w = FilledWidth();
    if (w != 0 && !FGradient.isNull())
        painter.drawImage(QRect(QPoint(2, 2), QPoint(w + 1, height() - 3)), FGradient);
    if (p < 100)
        painter.fillRect(QRect(QPoint(w + 2, 2), QPoint(width() - 3, height() - 3)), ColorOf(FBackColor));

    painter.setPen(Qt::black); // over the white background and the light end of the gradient
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, FCaption);
}

} // namespace zam::app
