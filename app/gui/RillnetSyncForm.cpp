/*
 * Runs a synchronisation with the online database from a dialog and lets the user settle conflicts
 * in a second one. Sync gathers the options, passes handlers for log, progress and decisions to
 * SyncWithOnline, and returns when the run is over. The handlers write into the widgets and
 * process paint events, which keeps the window up to date although the event loop is held up.
 * FRunning bars a second run and keeps the dialog from being rejected meanwhile. In the conflict
 * dialog, two maps from field name to control serve to fill both sides and to colour the field in
 * dispute.
 */
#include "app/gui/RillnetSyncForm.h"

#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/OnlineLookUp.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <exception>

namespace zam::app {
namespace {

// The conflict colour: light red (red 255, green 128, blue 128).
const QColor kConflictColour(255, 128, 128);

// Field is the key in both the record's values and the maps of controls, so a conflict's field
// name leads straight to its control. Caption may differ from it: "released" is shown as "Year".
struct TShownField {
    const char* Field;
    const char* Caption;
    const char* Control; // the name after "L" or "R"
};
// The texts of both sides, in the dialog's order.
const TShownField kTexts[] = {
    {"cat", "Cat", "Cat"},
    {"label", "Label", "Label"},
    {"title", "Title", "Title"},
    {"subtitle", "Subtitle", "Subtitle"},
    {"artist", "Artist", "Artist"},
    {"country", "Country", "Country"},
    {"released", "Year", "Year"},
    {"speed", "Speed", "Speed"},
    {"records", "Records", "Records"},
    {"size", "Size", "Size"},
    {"audio", "Audio", "Audio"},
    {"genre", "Genre", "Genre"},
};

void Repaint() {
    // The run shows its progress without taking the user's input in between.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// ---- TCompRecordsF ----

TCompRecordsF::TCompRecordsF(QWidget* Parent) : QDialog(Parent) {
    setObjectName("CompRecordsF");
    setWindowTitle("Choose correct data");
    setModal(true);

    auto* sides = new QHBoxLayout;
    // Side also fills the map it is given, and Show needs both maps complete.
    sides->addWidget(Side(" LOCAL", 'L', FLocal));
    sides->addWidget(Side(" REMOTE", 'R', FRemote));

    ChooseLocalBtn = new QPushButton("Choose LOCAL", this);
    ChooseLocalBtn->setObjectName("ChooseLocalBtn");
    ChooseRemoteBtn = new QPushButton("Choose REMOTE", this);
    ChooseRemoteBtn->setObjectName("ChooseRemoteBtn");
    SkipBtn = new QPushButton("SKIP", this);
    SkipBtn->setObjectName("SkipBtn");
    // The choice itself is the dialog's result code, which Ask turns back into a TConflictChoice.
    connect(ChooseLocalBtn, &QPushButton::clicked, this, [this] { done(int(TConflictChoice::Local)); });
    connect(ChooseRemoteBtn, &QPushButton::clicked, this, [this] { done(int(TConflictChoice::Remote)); });
    connect(SkipBtn, &QPushButton::clicked, this, [this] { done(int(TConflictChoice::Skip)); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ChooseLocalBtn);
    buttons->addStretch();
    buttons->addWidget(SkipBtn);
    buttons->addStretch();
    buttons->addWidget(ChooseRemoteBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sides);
    layout->addLayout(buttons);
}

// Builds one half of the dialog and enters each control in Controls under its field name. Fields
// in kTexts become text fields; the others from SyncShownFields become check boxes with the field
// name as caption.
QGroupBox* TCompRecordsF::Side(const QString& Title, char Prefix, std::map<std::string, QWidget*>& Controls) {
    auto* box = new QGroupBox(Title, this);
    box->setObjectName(Prefix == 'L' ? "LocalBox" : "RemoteBox");
    auto* form = new QFormLayout;
    for (const TShownField& f : kTexts) {
        auto* edit = new QLineEdit(box);
        // The prefix tells the two sides apart: "cat" becomes "LCat" on the left and "RCat" on the
        // right.
        edit->setObjectName(QString(QChar(Prefix)) + f.Control);
        edit->setReadOnly(true);
        edit->setMinimumWidth(220);
        form->addRow(f.Caption, edit);
        Controls[f.Field] = edit;
    }
    auto* flags = new QGridLayout;
    int k = 0;
    for (const std::string& flag : SyncShownFields()) {
        // The field already has a text control. As k isn't raised, the check boxes leave no gap.
        if (Controls.count(flag))
            continue;
        auto* box2 = new QCheckBox(QString::fromStdString(flag), box);
        box2->setObjectName(QString(QChar(Prefix)) + QString::fromStdString(flag));
        box2->setEnabled(false);
        // Four boxes to a row: the sixth, k = 5, goes to row 1, column 1.
        flags->addWidget(box2, k / 4, k % 4);
        Controls[flag] = box2;
        ++k;
    }
    auto* layout = new QVBoxLayout(box);
    layout->addLayout(form);
    layout->addLayout(flags);
    return box;
}

// Goes through the controls, not the values, so a field missing in this record is emptied and
// doesn't keep the text of an earlier conflict.
void TCompRecordsF::Fill(const std::map<std::string, std::string>& Values,
                         const std::map<std::string, QWidget*>& Controls) {
    for (const auto& [field, control] : Controls) {
        const auto at = Values.find(field);
        const std::string value = at == Values.end() ? std::string() : at->second;
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->setText(QString::fromStdString(value));
            // Shows the beginning of a long text.
            edit->setCursorPosition(0);
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            // Just the text "1" sets the check mark; "0", an empty text or any other value clears
            // it.
            check->setChecked(value == "1");
        }
    }
}

// Colours the field on both sides. A name without a control is passed over. Switching off sets
// white; the colour from before isn't remembered.
void TCompRecordsF::Mark(const std::string& Field, bool On) {
    for (QWidget* control : {LocalControl(Field), RemoteControl(Field)}) {
        if (!control)
            continue;
        QPalette palette = control->palette();
        palette.setColor(QPalette::Base, On ? kConflictColour : QColor(Qt::white));
        control->setPalette(palette);
    }
}

void TCompRecordsF::Show(const TSyncConflict& Conflict) {
    // The old mark goes first: FMarked holds one name, and once it is overwritten the earlier
    // field could no longer be found and would stay red.
    if (!FMarked.empty())
        Mark(FMarked, false);
    Fill(Conflict.LocalRecord, FLocal);
    Fill(Conflict.RemoteRecord, FRemote);
    FMarked = Conflict.Field;
    Mark(FMarked, true);
}

// Blocks until the user has answered. A result that is neither Local nor Remote counts as Skip.
TConflictChoice TCompRecordsF::Ask(const TSyncConflict& Conflict) {
    Show(Conflict);
    const int result = exec();
    if (result == int(TConflictChoice::Local))
        return TConflictChoice::Local;
    if (result == int(TConflictChoice::Remote))
        return TConflictChoice::Remote;
    return TConflictChoice::Skip;
}

// Takes the mark away whenever the dialog disappears, whichever way it was closed, and forgets the
// name so that the next Show has nothing to undo.
void TCompRecordsF::hideEvent(QHideEvent* Event) {
    if (!FMarked.empty())
        Mark(FMarked, false);
    FMarked.clear();
    QDialog::hideEvent(Event);
}

// Gives null for a field that isn't shown, which Mark tests for.
QWidget* TCompRecordsF::LocalControl(const std::string& Field) const {
    const auto at = FLocal.find(Field);
    return at == FLocal.end() ? nullptr : at->second;
}

QWidget* TCompRecordsF::RemoteControl(const std::string& Field) const {
    const auto at = FRemote.find(Field);
    return at == FRemote.end() ? nullptr : at->second;
}

// ---- TRillnetSyncF ----

TRillnetSyncF::TRillnetSyncF(TDataModule& DM, TDialogs& Dialogs, const TZamIni& Ini, QWidget* Parent)
    : TRillnetSyncF(DM, Dialogs, Ini, std::make_unique<TSystemClock>(), nullptr, Parent) {}

// Passes on the caller's clock and creates none of its own.
TRillnetSyncF::TRillnetSyncF(TDataModule& DM, TDialogs& Dialogs, const TZamIni& Ini, const TClock& Clock,
                             QWidget* Parent)
    : TRillnetSyncF(DM, Dialogs, Ini, nullptr, &Clock, Parent) {}

// The other two constructors end here, each giving just one of OwnClock and Clock; with both null,
// FClock would be set from a null pointer. FOwnClock must be declared before FClock in the class,
// because members are initialised in the order of declaration, whatever the order written here.
TRillnetSyncF::TRillnetSyncF(TDataModule& DM, TDialogs& Dialogs, const TZamIni& Ini,
                             std::unique_ptr<TSystemClock> OwnClock, const TClock* Clock, QWidget* Parent)
    : QDialog(Parent), FDM(DM), FDialogs(Dialogs), FIni(Ini), FOwnClock(std::move(OwnClock)),
      FClock(Clock ? *Clock : *FOwnClock) {
    setObjectName("RillnetSyncF");
    setWindowTitle("Sync Rillnet");
    setModal(true);

    ModeGroup = new QGroupBox(" Sync-Conflict-Mode", this);
    ModeGroup->setObjectName("ModeGroup");
    RemoteMode = new QRadioButton("Always use remote data", ModeGroup);
    RemoteMode->setObjectName("RemoteMode");
    LocalMode = new QRadioButton("Always use local data", ModeGroup);
    LocalMode->setObjectName("LocalMode");
    AskMode = new QRadioButton("Ask", ModeGroup);
    AskMode->setObjectName("AskMode");
    FModes = new QButtonGroup(this);
    // The ids are the enum's values, so Mode can cast the checked id and SetMode can find a button
    // by its mode.
    FModes->addButton(RemoteMode, int(TConflictMode::UseRemote));
    FModes->addButton(LocalMode, int(TConflictMode::UseLocal));
    FModes->addButton(AskMode, int(TConflictMode::Ask));
    // One button has to be checked from the start, as checkedId would otherwise give -1, which is
    // no mode.
    AskMode->setChecked(true);
    auto* modes = new QVBoxLayout(ModeGroup);
    modes->addWidget(RemoteMode);
    modes->addWidget(LocalMode);
    modes->addWidget(AskMode);

    Progress = new QProgressBar(this);
    Progress->setObjectName("Progress");
    // A range from 0 to 0 would turn the bar into a busy indicator; 0 to 1 with value 0 shows it
    // empty.
    Progress->setRange(0, 1);
    Progress->setValue(0);
    CurrentEdit = new QLineEdit(this);
    CurrentEdit->setObjectName("CurrentEdit");
    CurrentEdit->setReadOnly(true);
    SyncBtn = new QPushButton("Sync with Rillnet", this);
    SyncBtn->setObjectName("SyncBtn");
    FinishBtn = new QPushButton("Finish", this);
    FinishBtn->setObjectName("FinishBtn");
    Working = new QPlainTextEdit(this);
    Working->setObjectName("Working");
    Working->setReadOnly(true);
    // Keeps each log entry on one line of its own, with scrolling to the side for long ones.
    Working->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* top = new QHBoxLayout;
    top->addWidget(ModeGroup, 1);
    auto* run = new QVBoxLayout;
    run->addStretch();
    run->addWidget(SyncBtn);
    top->addLayout(run);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(FinishBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Progress);
    layout->addWidget(CurrentEdit);
    layout->addWidget(Working, 1);
    layout->addLayout(bottom);
    resize(560, 460);

    connect(SyncBtn, &QPushButton::clicked, this, [this] { Sync(); });
    connect(FinishBtn, &QPushButton::clicked, this, [this] { done(1); });
    // Creates a new comparison dialog for each conflict and destroys it after the answer. Sync
    // looks at Decide anew for each conflict, so another function put here takes over the answers.
    Decide = [this](const TSyncConflict& Conflict) { return TCompRecordsF(this).Ask(Conflict); };
}

TRillnetSyncF::~TRillnetSyncF() = default;

int TRillnetSyncF::Execute() {
    return exec();
}

// Esc and the window's close button both arrive here. Ignoring them during a run keeps the dialog
// open for the handlers, which write into its widgets.
void TRillnetSyncF::reject() {
    if (!FRunning)
        QDialog::reject();
}

TConflictMode TRillnetSyncF::Mode() const {
    return TConflictMode(FModes->checkedId());
}

// Mode must be one of the three registered values, since the group returns null for an unknown id.
void TRillnetSyncF::SetMode(TConflictMode Mode) {
    FModes->button(int(Mode))->setChecked(true);
}

// Puts the line at the same end of FLog and of the text field, so both keep the same order.
void TRillnetSyncF::AddLine(const std::string& Line, TLogPlace Place) {
    FLog.Add(Line, Place);
    const QString text = QString::fromStdString(Line);
    // The first line replaces the whole text, because inserting it at the top of an empty document
    // would leave an empty line below it.
    if (Working->document()->isEmpty()) {
        Working->setPlainText(text);
    } else if (Place == TLogPlace::Bottom) {
        Working->appendPlainText(text);
    } else {
        // Text first, then a line break: "B" put before "A" gives "B" above "A". The separate
        // cursor leaves the field's own cursor alone.
        QTextCursor cursor(Working->document());
        cursor.movePosition(QTextCursor::Start);
        cursor.insertText(text);
        cursor.insertBlock();
    }
    Repaint();
}

void TRillnetSyncF::ShowProgress(size_t Done, size_t Total, const std::string& Current) {
    // A Total of 0 counts as 1 and gives an empty bar. With 10 done of 40 it is a quarter full.
    Progress->setRange(0, int(std::max<size_t>(Total, 1)));
    Progress->setValue(int(Done));
    // An empty name keeps the last entry on show.
    if (!Current.empty())
        CurrentEdit->setText(QString::fromStdString(Current));
    Repaint();
}

// Reads the picture folder from the first row of the configuration table and builds the
// collection's cover folder from it. An inactive table counts the same as an empty setting.
std::filesystem::path TRillnetSyncF::CoverFolderOfCollection() const {
    TEasyTable& config = FDM.ConfigTable();
    std::string pictures;
    if (config.Active()) {
        // Moves the position in the data module's own table, as config is a reference to it.
        config.First();
        pictures = config.FieldByName("path_images")->AsString();
    }
    if (pictures.empty())
        return {}; // no picture folder set: covers are not exchanged
    return CoverFolder(pictures, FDM.CollectionName());
}

// Checks first, then clears the last run, locks the controls, runs and unlocks. False means that a
// run was already going on, no collection was open or an error was shown.
bool TRillnetSyncF::Sync() {
    if (FRunning)
        return false;
    if (!FDM.CollectionOpen()) {
        FDialogs.ShowMessage("Open a collection before it is synchronised with Rillnet.", TMessageKind::Information,
                             "Sync Rillnet");
        return false;
    }
    // The old log and result are dropped only after the checks, so a refused call leaves them to
    // be read.
    FLog.Clear();
    Working->clear();
    CurrentEdit->clear();
    Progress->setRange(0, 1);
    Progress->setValue(0);
    FResult = {};
    // Set before any handler can run. Closing the dialog is refused from here until the flag is
    // cleared below.
    FRunning = true;
    ModeGroup->setEnabled(false);
    SyncBtn->setEnabled(false);
    FinishBtn->setEnabled(false);
    bool ok = true;
    // The options are gathered inside the block too, so an error in reading the settings is shown
    // like one from the run and the controls are unlocked again.
    try {
        TSyncOptions options;
        options.Mode = Mode();
        options.Ftp = FtpAccountOf(FIni);
        options.CoverFolder = CoverFolderOfCollection();
        TSyncHandlers handlers;
        handlers.Log = [this](const std::string& Line, TLogPlace Place) { AddLine(Line, Place); };
        handlers.Progress = [this](size_t Done, size_t Total, const std::string& Current) {
            ShowProgress(Done, Total, Current);
        };
        handlers.Decide = [this](const TSyncConflict& Conflict) {
            // Calling an empty function would raise and end the whole run; without one, the
            // conflict is skipped.
            return Decide ? Decide(Conflict) : TConflictChoice::Skip;
        };
        TOnlineDatabase db;
        db.Connect(RillnetAccount(FIni));
        // Assigned only when the run returns; after an exception FResult keeps the empty value set
        // above.
        FResult = SyncWithOnline(FDM, db, FClock, options, handlers);
        db.Disconnect();
        if (FResult.Records == 0)
            CurrentEdit->setText("No entry of the collection is linked with Rillnet.");
    } catch (const std::exception& e) {
        ok = false;
        // The error goes into the log before the message box, so it can still be read there once
        // the box is closed.
        AddLine(std::string("Stopped: ") + e.what(), TLogPlace::Top);
        FDialogs.ShowMessage(e.what(), TMessageKind::Error, "Sync Rillnet");
    }
    // Reached after success and after a caught error alike; without it the dialog would stay
    // locked and Esc without effect.
    FRunning = false;
    ModeGroup->setEnabled(true);
    SyncBtn->setEnabled(true);
    FinishBtn->setEnabled(true);
    return ok;
}

} // namespace zam::app
