// Small pieces the program's forms share.
#pragma once

class QToolButton;
class QWidget;

namespace zam::app {

// The "..." button beside a path edit that opens a chooser.
QToolButton* BrowseButton(const char* Name, const char* Tip, QWidget* Parent);

} // namespace zam::app
