// Pictures of the forms the tests open, for a person to look at: each goes to the folder
// "screenshots" of the test build as <name>.png. They are not compared with anything.
#pragma once

#include <filesystem>
#include <string>

class QWidget;

namespace zam::test {

// The folder the screenshots go to (made when missing).
std::filesystem::path ScreenshotFolder();

// Saves what Widget shows (laid out first when it is hidden) as <folder>/<Name>.png and
// returns the path; a picture that cannot be saved fails the test.
std::filesystem::path SaveScreenshot(QWidget& Widget, const std::string& Name);

} // namespace zam::test
