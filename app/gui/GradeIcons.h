// The nine grade icons of the cover strip: 41 by 16 pixels each, drawn here, one per grade from
// "MINT" (index 0) to "WORN / FAIR" (index 8).
#pragma once

#include <QPixmap>
#include <QString>

namespace zam::app {

constexpr int kGradeIconCount = 9;
constexpr int kGradeIconWidth = 41;
constexpr int kGradeIconHeight = 16;

// The abbreviation an icon shows: "MINT", "NM", "Ex", "VG+", "VG", "VG-", "G+", "G", "F";
// empty for an index outside 0..8.
QString GradeIconText(int Index);
// The icon of one grade index (a null pixmap outside 0..8).
QPixmap GradeIcon(int Index);

} // namespace zam::app
