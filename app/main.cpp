// The program: the Qt application "ZAM", the engine running from the first line to the last,
// the engine's questions shown as Qt dialogs, and the main window.
#include "app/core/DataFolder.h"
#include "app/core/DataModule.h"
#include "app/gui/AboutForm.h"
#include "app/gui/EngineDialogs.h"
#include "app/gui/MainForm.h"
#include "app/gui/QtDialogs.h"

#include "engine/api/Engine.h"
#include "engine/api/UserInterface.h"

#include <QApplication>
#ifdef ZAM_SCREENSHOT_OPTION
#include <QTimer>
#include <QPixmap>
#include <QScreen>
#include <cstring>
#endif

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The engine runs while this lives: its shut-down comes on every way out of main, also when
// an exception leaves it.
struct TEngineRun {
    TEngineRun() { zam::EngineStartup(); }
    ~TEngineRun() {
        zam::SetEngineUserInterface(nullptr);
        zam::EngineShutdown();
    }
    TEngineRun(const TEngineRun&) = delete;
    TEngineRun& operator=(const TEngineRun&) = delete;
};

// The application's default error box: an error that a command lets through is shown, and
// the program goes on (Qt lets no exception pass through its event loop).
class TZamApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (const std::exception& e) {
            zam::app::TQtDialogs(activeWindow()).ShowMessage(e.what(), zam::app::TMessageKind::Error);
        } catch (...) {
            zam::app::TQtDialogs(activeWindow()).ShowMessage("An unknown error occurred.", zam::app::TMessageKind::Error);
        }
        return false;
    }
};

#ifdef ZAM_SCREENSHOT_OPTION
// The test build's --screenshot=FILE: a few seconds after the start-up the whole screen goes to
// FILE (a PNG) and the program closes its window, as a person would.
void ScheduleScreenshot(int argc, char* argv[], QWidget& Window) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--screenshot=", 13) != 0)
            continue;
        const QString file = QString::fromLocal8Bit(argv[i] + 13);
        QTimer::singleShot(3000, &Window, [file, &Window] {
            if (QScreen* screen = QApplication::primaryScreen())
                screen->grabWindow(0).save(file, "PNG");
            Window.close();
        });
    }
}
#endif

int RunProgram(QApplication& Application, int argc, char* argv[]) {
    zam::app::TQtDialogs dialogs;
    zam::app::TDataModule dm;
    zam::app::TMainF form(dm, dialogs, zam::app::DataFolder());
    dialogs.SetParent(&form);
    // The engine's questions over the main window, while it lives.
    struct TInstalled {
        explicit TInstalled(std::shared_ptr<zam::TEngineUserInterface> UI) { zam::SetEngineUserInterface(std::move(UI)); }
        ~TInstalled() { zam::SetEngineUserInterface(nullptr); }
    } installed(std::make_shared<zam::app::TQtEngineUserInterface>(dialogs, &form));
    form.show();
#ifdef ZAM_SCREENSHOT_OPTION
    ScheduleScreenshot(argc, argv, form);
#else
    (void)argc;
    (void)argv;
#endif
    return Application.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    TZamApplication application(argc, argv);
    QApplication::setApplicationName("ZAM");
    QApplication::setApplicationVersion(QString::fromStdString(zam::app::ProgramVersion()));
    int code = 1;
    try {
        TEngineRun engine;
        code = RunProgram(application, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZAM: %s\n", e.what());
        zam::app::TQtDialogs().ShowMessage(e.what(), zam::app::TMessageKind::Error);
    } catch (...) {
        std::fprintf(stderr, "ZAM: an unknown error ended the program\n");
    }
    return code;
}
