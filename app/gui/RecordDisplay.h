// The record view's browser: the rendered record's page, its pictures read from their files
// once and kept while the files stay as they are (a page shows the template's pictures again
// and again, and a record's covers when it is chosen again).
#pragma once

#include <QCache>
#include <QDateTime>
#include <QPixmap>
#include <QTextBrowser>

namespace zam::app {

class TRecordBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TRecordBrowser(QWidget* Parent = nullptr);
    QVariant loadResource(int Type, const QUrl& Name) override;

private:
    struct TPicture {
        QPixmap Picture;
        QDateTime Modified;
        qint64 Size = 0;
    };
    QCache<QString, TPicture> FPictures; // cost: kilobytes
};

} // namespace zam::app
