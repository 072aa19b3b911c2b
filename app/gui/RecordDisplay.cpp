// The record view of the main window: the chosen record rendered through its template into
// Display.
#include "app/gui/MainForm.h"

#include "app/core/DataModule.h"
#include "app/core/RecordView.h"

#include "platform/db/Field.h"

#include <QTextBrowser>

#include <exception>

namespace zam::app {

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
        problems = app::ShowRecord(view, record, [&document](std::string_view text) { document.append(text); });
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
        return;
    }
    for (const std::string& problem : problems)
        FDialogs.ShowMessage(problem, TMessageKind::Error);
    Display->setHtml(QString::fromStdString(document));
}

} // namespace zam::app
