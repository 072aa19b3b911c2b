/*
 * Pictures a widget into a PNG file in the folder set at build time; a failed save fails the test.
 */
#include "tests/app/gui/Screenshots.h"

#include <QLayout>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <system_error>

#ifndef ZAM_SCREENSHOT_DIR
#error "the test build names the screenshot folder in ZAM_SCREENSHOT_DIR"
#endif

namespace zam::test {

std::filesystem::path ScreenshotFolder() {
    const std::filesystem::path folder(ZAM_SCREENSHOT_DIR);
    // The error is not looked at here; a missing folder shows up later as a failed save.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

std::filesystem::path SaveScreenshot(QWidget& Widget, const std::string& Name) {
    if (!Widget.isVisible()) {
        // A widget not yet shown may still lack its style and layout, so both are forced before
        // the grab.
        Widget.ensurePolished();
        if (Widget.layout())
            Widget.layout()->activate();
    }
    const std::filesystem::path path = ScreenshotFolder() / (Name + ".png");
    const QPixmap picture = Widget.grab();
    if (picture.isNull() || !picture.save(QString::fromStdString(path.string()), "PNG"))
        ADD_FAILURE() << "cannot save the screenshot " << path;
    return path;
}

} // namespace zam::test
