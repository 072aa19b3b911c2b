// The form tests run inside one QApplication; without a display (QT_QPA_PLATFORM unset) they
// use Qt's offscreen platform, so that no test needs a desktop session.
#include <QApplication>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QtMessageHandler gQtDefaultHandler = nullptr;

// The offscreen platform says at every dialog that it cannot pass size hints on or raise
// a window: noise.
void FilterQtMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
    if (Message.startsWith(QStringLiteral("This plugin does not support")))
        return;
    gQtDefaultHandler(Type, Context, Message);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    gQtDefaultHandler = qInstallMessageHandler(FilterQtMessages);
    QApplication application(argc, argv);
    QApplication::setApplicationName("ZAM");
    return RUN_ALL_TESTS();
}
