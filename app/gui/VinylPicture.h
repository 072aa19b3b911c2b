// The program's own pictures drawn by code: a vinyl record (the picture of the empty main
// window, the splash screen and the turning record of the loading window) and the placeholder of
// a record without a cover.
#pragma once

#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace zam::app {

// A black record with grooves and a red label inside Bounds, turned by Angle degrees (the
// label's highlight shows the turn).
void PaintVinyl(QPainter& Painter, const QRectF& Bounds, double Angle = 0);
// A square picture of Edge pixels for a record without a front cover: a plain sleeve with a
// record peeking out and the text "No cover".
QPixmap NoCoverPicture(int Edge);

} // namespace zam::app
