// The start-up of the main window, run once when it is first shown: the data folder made whole,
// the settings database opened, the splash screen, the right panel laid out by the stored view
// style, the defaults of the settings row, the last collection reopened and "ZAM.ini" read. A
// failing step is shown and ends the sequence; the window stays usable.
#pragma once

#include <filesystem>

namespace zam::app {

class TDataModule;
class TDialogs;
class TMainF;

void RunStartup(TMainF& Form, TDataModule& DM, TDialogs& Dialogs, const std::filesystem::path& DataFolder);

} // namespace zam::app
