/*
 * Puts the engine's requests on screen as Qt widgets: messages, password questions and the
 * progress of an index build. Calls made away from the application's thread show nothing there: a
 * message goes to stderr, a question is declined and the rest return. An index build is a sequence
 * of started, progress and finished calls sharing FBuildForm, which is null outside a build, so a
 * stray progress or finish call is ignored. Pending events are processed after each step, because
 * the engine's work keeps the normal event loop from running.
 */
#include "app/gui/EngineDialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>

namespace zam::app {
namespace {

// Widgets live on the application's thread; an engine call from another thread shows
// nothing (a question is declined).
bool OnGuiThread() {
    // The instance is tested first, so without an application object this yields false instead of
    // following a null pointer.
    return QApplication::instance() && QThread::currentThread() == QApplication::instance()->thread();
}

// Repaints and timers while the engine works, without the user's clicks and keys: they
// would reach commands that use the engine while it is busy.
void ProcessPendingEvents() {
    // The excluded input is held back, not dropped: it is delivered when events are next processed
    // without this flag.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

TPassDialog::TPassDialog(const std::string& TableName, QWidget* Parent) : QDialog(Parent) {
    setObjectName("PassDialog");
    setWindowTitle("Table authentication");
    setModal(true);

    FName = new QLabel(QString::fromStdString(TableName), this);
    FName->setObjectName("lbName");
    FName->setAlignment(Qt::AlignCenter);
    auto* passwordLabel = new QLabel("Password:", this);
    passwordLabel->setObjectName("Label1");
    FPass = new QLineEdit(this);
    FPass->setObjectName("Pass");
    FPass->setEchoMode(QLineEdit::Password);
    FPass->setMinimumWidth(170);
    passwordLabel->setBuddy(FPass);
    FOk = new QPushButton("OK", this);
    FOk->setObjectName("cbOk");
    // As the default button, OK is pressed by Enter in the password field; Esc rejects the dialog.
    FOk->setDefault(true);
    FCancel = new QPushButton("Cancel", this);
    FCancel->setObjectName("cbCancel");
    connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QGridLayout;
    fields->addWidget(passwordLabel, 0, 0);
    fields->addWidget(FPass, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FOk);
    buttons->addStretch();
    buttons->addWidget(FCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addWidget(FName);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    setTabOrder(FPass, FOk);
    setTabOrder(FOk, FCancel);
    FPass->setFocus();
    // The size hint comes from the layout, so it is fixed only after all rows are in.
    setFixedSize(sizeHint());
}

bool ShowPassDialog(QWidget* Parent, const std::string& TableName, std::string& Password) {
    TPassDialog dialog(TableName, Parent);
    dialog.PasswordEdit()->clear();
    // Password is written only after this test. OK on an empty field still counts as confirmed and
    // gives an empty password.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    Password = dialog.PasswordEdit()->text().toStdString();
    return true;
}

TFormBuildIndex::TFormBuildIndex(QWidget* Parent) : QDialog(Parent) {
    setObjectName("FormBuildIndex");
    setWindowTitle("Building indexes...");
    // Not modal, and opened with show() rather than exec(), so the engine call that opens it
    // returns and the build goes on.
    setModal(false);
    FTable = new QLabel(this);
    FTable->setObjectName("lbTable");
    FTable->setAlignment(Qt::AlignCenter);
    FTable->setMinimumWidth(220);
    FIndicator = new TTETGauge(this);
    FIndicator->setObjectName("Indicator");
    // Colours hold red in the lowest byte, so the bar runs from white to blue: 0xFF0000 is blue
    // here, not red.
    FIndicator->SetColor1(0xFFFFFF);
    FIndicator->SetColor2(0xFF0000);
    FIndicator->setFixedSize(220, 27);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(12);
    layout->addWidget(FTable);
    layout->addWidget(FIndicator, 0, Qt::AlignHCenter);
    setFixedSize(sizeHint());
}

// Only a reference to Dialogs is kept, so it must outlive this object.
TQtEngineUserInterface::TQtEngineUserInterface(TDialogs& Dialogs, QWidget* Parent)
    : FDialogs(Dialogs), FParent(Parent) {}

TQtEngineUserInterface::~TQtEngineUserInterface() = default;

void TQtEngineUserInterface::ShowMessage(const std::string& Text, TEngineMessageKind Kind) {
    if (!OnGuiThread()) {
        std::fprintf(stderr, "ZAM: %s\n", Text.c_str());
        return;
    }
    // Kinds other than Warning and Error are shown as Information.
    TMessageKind kind = TMessageKind::Information;
    if (Kind == TEngineMessageKind::Warning)
        kind = TMessageKind::Warning;
    else if (Kind == TEngineMessageKind::Error)
        kind = TMessageKind::Error;
    FDialogs.ShowMessage(Text, kind);
}

bool TQtEngineUserInterface::AskTablePassword(const std::string& TableName, std::string& Password) {
    if (!OnGuiThread())
        return false;
    return ShowPassDialog(FParent, TableName, Password);
}

void TQtEngineUserInterface::ProcessMessages() {
    if (OnGuiThread())
        ProcessPendingEvents();
}

void TQtEngineUserInterface::IndexBuildStarted(const std::string& TableName, int Percent) {
    if (!OnGuiThread())
        return;
    // A start while a window is still open replaces it: the new one is built, then the old one is
    // destroyed.
    FBuildForm = std::make_unique<TFormBuildIndex>(FParent);
    FBuildForm->TableLabel()->setText(QString::fromStdString(TableName));
    TTETGauge& gauge = FBuildForm->Indicator();
    // The gauge ignores a value outside its range, which is why the progress is read back below.
    gauge.SetProgress(Percent);
    // A start at 0 is below the bar's first step: the bar stays empty, the count shows all the same.
    if (gauge.Progress() != Percent)
        gauge.SetCaption(QString::number(Percent) + "/" + QString::number(gauge.Max()));
    FBuildForm->show();
    FBuildForm->raise();
    // Lets the new window be painted before the engine carries on with the build.
    ProcessPendingEvents();
}

void TQtEngineUserInterface::IndexBuildProgress(int Percent) {
    if (!FBuildForm || !OnGuiThread())
        return;
    FBuildForm->Indicator().SetProgress(Percent);
    ProcessPendingEvents();
}

void TQtEngineUserInterface::IndexBuildFinished(int Percent) {
    if (!FBuildForm || !OnGuiThread())
        return;
    FBuildForm->Indicator().SetProgress(Percent);
    // Read from the gauge rather than taken from Percent, as a refused value leaves the bar at its
    // earlier progress; it must happen before the window is destroyed.
    FLastFinished = FBuildForm->Indicator().Progress();
    FBuildForm->close();
    FBuildForm.reset();
    ProcessPendingEvents();
}

} // namespace zam::app
