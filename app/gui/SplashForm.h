// The splash screen of the start-up: the program's name, its version, the lines of what it is
// doing ("Loading Database...") and a progress bar, shown at 200, 200 until the start-up ends.
#pragma once

#include <QStringList>
#include <QWidget>

namespace zam::app {

class TSplashF : public QWidget {
    Q_OBJECT
public:
    explicit TSplashF(QWidget* Owner = nullptr);

    void SetVersion(const QString& Version);
    QString Version() const { return FVersion; }
    // A line under the version, painted at once.
    void AddLine(const QString& Line);
    QStringList Lines() const { return FLines; }
    void SetProgressVisible(bool Visible);
    bool ProgressVisible() const { return FProgress; }
    void ShowAt(const QPoint& Position);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QString FVersion;
    QStringList FLines;
    bool FProgress = true;
};

} // namespace zam::app
