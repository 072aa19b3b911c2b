/*
 * Polls every 10 ms for a visible modal widget and hands it to the callback once, or records a
 * test failure on the 501st tick, about five seconds in.
 */
#include "tests/app/gui/ModalDialogs.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zam::test {

void WhenModalShown(std::function<void(QWidget&)> Act) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, Act = std::move(Act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // Stopped before Act runs, because an event loop entered there could tick this timer
            // again.
            timer->stop();
            timer->deleteLater();
            Act(*modal);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no dialog was shown";
        }
    });
    timer->start();
}

} // namespace zam::test
