// The window shown while the record list is rebuilt: borderless, white, 225 by 121 pixels,
// centred on its owner, with a turning record and the text "Rebuilding database. Please wait.".
#pragma once

#include <QWidget>

class QTimer;

namespace zam::app {

class TLoadingF : public QWidget {
    Q_OBJECT
public:
    explicit TLoadingF(QWidget* Owner);
    static QString MessageText();

    // Shows the window centred on its owner and paints it at once (the caller then works
    // without returning to the event loop); every Step turns the record a little further.
    void ShowCentred();
    void Step();

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    double FAngle = 0;
    QTimer* FTimer;
};

} // namespace zam::app
