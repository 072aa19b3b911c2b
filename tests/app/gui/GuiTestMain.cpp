// The form tests run inside one QApplication; without a display (QT_QPA_PLATFORM unset) they
// use Qt's offscreen platform, so that no test needs a desktop session.
#include <QApplication>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

QtMessageHandler gQtDefaultHandler = nullptr;

// The offscreen platform says at every dialog that it cannot pass size hints on or raise
// a window: noise.
void FilterQtMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
    if (Message.startsWith(QStringLiteral("This plugin does not support")))
        return;
    gQtDefaultHandler(Type, Context, Message);
}

// Qt wants a runtime folder; without one given it makes one in the temporary folder and
// leaves it there. The tests give it a folder of their own and remove it at the end.
class TRuntimeFolder {
public:
    TRuntimeFolder() {
        if (std::getenv("XDG_RUNTIME_DIR"))
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-gui-runtime-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        FPath = pattern;
        ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    }
    ~TRuntimeFolder() {
        std::error_code ignored;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ignored);
    }

private:
    std::filesystem::path FPath;
};

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const TRuntimeFolder runtime;
    ::testing::InitGoogleTest(&argc, argv);
    gQtDefaultHandler = qInstallMessageHandler(FilterQtMessages);
    QApplication application(argc, argv);
    QApplication::setApplicationName("ZAM");
    return RUN_ALL_TESTS();
}
