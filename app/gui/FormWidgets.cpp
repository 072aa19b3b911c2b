/*
 * Makes a "..." tool button named Name, owned by Parent; connecting its click is left to the
 * caller.
 */
#include "app/gui/FormWidgets.h"

#include <QString>
#include <QToolButton>

namespace zam::app {

QToolButton* BrowseButton(const char* Name, const char* Tip, QWidget* Parent) {
    auto* button = new QToolButton(Parent);
    button->setObjectName(Name);
    button->setText("...");
    button->setToolTip(QString::fromLatin1(Tip));
    return button;
}

} // namespace zam::app
