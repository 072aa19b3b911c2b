// The toolbar's glyphs, drawn here (24 by 24 pixels).
#pragma once

#include <QIcon>

namespace zam::app {

enum class TGlyph { Open, Close, Edit, Add, Remove, Reload, Label, Printer, Covers, Both, View, Upload };

QIcon ToolGlyph(TGlyph Glyph);

} // namespace zam::app
