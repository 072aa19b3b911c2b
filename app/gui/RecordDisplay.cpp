// The record view of the main window: the chosen record rendered through its template into
// Display.
#include "app/gui/RecordDisplay.h"
#include "app/gui/MainForm.h"

#include "app/core/DataModule.h"
#include "app/core/RecordView.h"

#include "platform/db/Field.h"

#include <QFileInfo>
#include <QTextBrowser>

#include <exception>

namespace zam::app {

// The cache's limit is counted in kilobytes: 64 * 1024 of them are 64 MB of pixels, beyond which
// QCache drops the pictures least recently used.
TRecordBrowser::TRecordBrowser(QWidget* Parent) : QTextBrowser(Parent), FPictures(64 * 1024) {}

// Serves absolute local picture files from the cache or reads them into it. Other resources,
// relative names and files that are missing or cannot be decoded are left to QTextBrowser.
QVariant TRecordBrowser::loadResource(int Type, const QUrl& Name) {
    if (Type != QTextDocument::ImageResource)
        return QTextBrowser::loadResource(Type, Name);
    const QString file = Name.isLocalFile() ? Name.toLocalFile() : Name.toString(QUrl::PreferLocalFile);
    const QFileInfo info(file);
    if (!info.isAbsolute() || !info.isFile())
        return QTextBrowser::loadResource(Type, Name);
    // An entry counts only while both time and size match the file; otherwise the file is read
    // again and the insert below replaces the entry.
    if (const TPicture* known = FPictures.object(file);
        known && known->Modified == info.lastModified() && known->Size == info.size())
        return known->Picture;
    const QImage image(file);
    if (image.isNull())
        return QTextBrowser::loadResource(Type, Name);
    auto* picture = new TPicture{QPixmap::fromImage(image), info.lastModified(), info.size()};
    // Copied before the insert because the cache then owns the entry and deletes it at once if its
    // cost exceeds the limit. The copy shares its pixels, so it is cheap.
    const QPixmap shown = picture->Picture;
    // A picture of 1000 x 800 at 4 bytes a pixel costs 3125; the minimum of 1 makes tiny ones
    // count too.
    FPictures.insert(file, picture, std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    return shown;
}

// The page is collected in a string and handed to Display at the very end, so an exception on the
// way leaves the previous page standing.
void TMainF::ShowRecord(int Id) {
    if (!FDM.CollectionOpen())
        return;
    std::string document;
    std::vector<std::string> problems;
    try {
        TEasyTable& config = FDM.ConfigTable();
        std::string templates, name;
        if (config.Active()) {
            templates = config.FieldByName("path_templates")->AsString();
            name = config.FieldByName("view_template")->AsString();
        }
        if (templates.empty())
            templates = (FDataFolder / "templates").string();
        const TViewTemplate view = ReadViewTemplate(templates, name);
        const TRecordViewData record = ReadRecordView(FDM.EasyDB().DatabaseName(), Id, PictureFolder());
        // The app:: is needed: inside this class the plain name would find the member function
        // instead. The renderer delivers the page in pieces, which are appended in order.
        problems = app::ShowRecord(view, record, [&document](std::string_view text) { document.append(text); });
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
        return;
    }
    // These problems do not stop the display; the page is still shown after the messages.
    for (const std::string& problem : problems)
        FDialogs.ShowMessage(problem, TMessageKind::Error);
    Display->setHtml(QString::fromStdString(document));
}

} // namespace zam::app
