/*
 * Edits the settings row of the configuration table through widgets tied to its fields. The
 * constructor builds the pages first and then binds the controls with FLink, which Execute uses to
 * load the row into them. Execute owns the life of the edit: it puts the row into edit state,
 * fills the controls, runs the dialog and ends with Post or Cancel. The template list depends on
 * the templates folder and the preview on both, so they are refreshed in that order.
 */
#include "app/gui/ConfigForm.h"

#include "app/core/Collections.h"
#include "app/core/DataFiles.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/gui/FormWidgets.h"
#include "app/gui/DataLink.h"
#include "platform/db/Field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

namespace zam::app {

namespace {

// The label's outer size; the picture gets what the frame leaves of it.
constexpr int kPreviewWidth = 320;
constexpr int kPreviewHeight = 240;

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

QCheckBox* CheckBox(const char* Name, const char* Caption, QWidget* Parent) {
    auto* box = new QCheckBox(QString::fromLatin1(Caption), Parent);
    box->setObjectName(Name);
    return box;
}

QLineEdit* LineEdit(const char* Name, QWidget* Parent) {
    auto* edit = new QLineEdit(Parent);
    edit->setObjectName(Name);
    edit->setMinimumWidth(320);
    return edit;
}

// An edit with its "..." button on one row.
QHBoxLayout* PathRow(QLineEdit* Edit, QToolButton* Button) {
    // The row has no parent of its own: the form layout it is added to takes it over.
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(Edit, 1);
    row->addWidget(Button);
    return row;
}

} // namespace

TConfigF::TConfigF(TDataModule& DM, TDialogs& Dialogs, QWidget* Parent) : QDialog(Parent), FDM(DM), FDialogs(Dialogs) {
    // The controls must exist before they are bound, as Bind is given the pointers that Build
    // sets.
    Build();
    FLink = std::make_unique<TDataLink>(FDM.ConfigSource());
    FLink->Bind(MoveCover, "opt_movecover");
    FLink->Bind(ResizeCover, "opt_resizecover");
    FLink->Bind(ShowAlpha, "view_alpha");
    FLink->Bind(ReopenDatabase, "db_reopen");
    FLink->Bind(PathDB, "path_db");
    FLink->Bind(PathImages, "path_images");
    FLink->Bind(RegEmail, "reg_email");
    FLink->Bind(PathTemplates, "path_templates");
    FLink->Bind(TemplateList, "view_template");
}

// Defined here because the header only declares TDataLink, and the unique_ptr needs the full type
// to delete it. The link goes before the controls, which the base class destroys as child widgets
// afterwards.
TConfigF::~TConfigF() = default;

void TConfigF::Build() {
    setObjectName("ConfigF");
    setWindowTitle("Configuration");
    setModal(true);

    Pages = new QTabWidget(this);
    Pages->setObjectName("Pages");

    // "Preferences"
    auto* preferences = new QWidget(Pages);
    preferences->setObjectName("Preferences");
    auto* options = new QGroupBox("Options", preferences);
    options->setObjectName("OptionsBox");
    MoveCover = CheckBox("MoveCover", "Move cover when added", options);
    ResizeCover = CheckBox("ResizeCover", "Resize cover when added", options);
    ShowAlpha = CheckBox("ShowAlpha", "Show alpha-chars in list", options);
    ReopenDatabase = CheckBox("ReopenDatabase", "Reload database on start", options);
    auto* optionsLayout = new QVBoxLayout(options);
    for (QCheckBox* box : {MoveCover, ResizeCover, ShowAlpha, ReopenDatabase})
        optionsLayout->addWidget(box);

    auto* folders = new QGroupBox("Folders", preferences);
    folders->setObjectName("FoldersBox");
    PathDB = LineEdit("PathDB", folders);
    PathDBBtn = BrowseButton("PathDBBtn", "Choose the folder of the collections", folders);
    PathImages = LineEdit("PathImages", folders);
    PathImagesBtn = BrowseButton("PathImagesBtn", "Choose the folder of the cover pictures", folders);
    auto* foldersLayout = new QFormLayout(folders);
    foldersLayout->addRow("Path to store database", PathRow(PathDB, PathDBBtn));
    foldersLayout->addRow("Path to store images", PathRow(PathImages, PathImagesBtn));

    auto* account = new QGroupBox("Online collection", preferences);
    account->setObjectName("AccountBox");
    RegEmail = LineEdit("RegEmail", account);
    RegEmail->setPlaceholderText("you@example.org");
    auto* accountLayout = new QFormLayout(account);
    accountLayout->addRow("E-mail address", RegEmail);

    auto* preferencesLayout = new QVBoxLayout(preferences);
    preferencesLayout->addWidget(options);
    preferencesLayout->addWidget(folders);
    preferencesLayout->addWidget(account);
    preferencesLayout->addStretch(1);
    Pages->addTab(preferences, "Preferences");

    // "Templates"
    auto* templates = new QWidget(Pages);
    templates->setObjectName("Templates");
    PathTemplates = LineEdit("PathTemplates", templates);
    PathTemplatesBtn = BrowseButton("PathTemplatesBtn", "Choose the folder of the templates", templates);
    TemplateList = new QComboBox(templates);
    TemplateList->setObjectName("TemplateList");
    TemplateList->setEditable(false);
    TemplateList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    TemplateList->setMinimumContentsLength(20);
    Preview = new QLabel(templates);
    Preview->setObjectName("Preview");
    Preview->setFixedSize(kPreviewWidth, kPreviewHeight);
    Preview->setAlignment(Qt::AlignCenter);
    Preview->setFrameShape(QFrame::StyledPanel);
    auto* templatesForm = new QFormLayout;
    templatesForm->addRow("Path to templates dir", PathRow(PathTemplates, PathTemplatesBtn));
    templatesForm->addRow("Active template", TemplateList);
    auto* templatesLayout = new QVBoxLayout(templates);
    templatesLayout->addLayout(templatesForm);
    templatesLayout->addWidget(Preview, 0, Qt::AlignHCenter);
    templatesLayout->addStretch(1);
    Pages->addTab(templates, "Templates");

    SaveBtn = new QPushButton("Save", this);
    SaveBtn->setObjectName("SaveBtn");
    // Enter saves, while Escape rejects the dialog just as "Abort" does.
    SaveBtn->setDefault(true);
    AbortBtn = new QPushButton("Abort", this);
    AbortBtn->setObjectName("AbortBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(SaveBtn);
    buttons->addWidget(AbortBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Pages, 1);
    layout->addLayout(buttons);

    // The buttons only end exec(); the posting or cancelling is left to Execute.
    connect(SaveBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(AbortBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(PathDBBtn, &QToolButton::clicked, this, [this] { ChooseFolder(PathDB, "Path to store database"); });
    connect(PathImagesBtn, &QToolButton::clicked, this, [this] { ChooseFolder(PathImages, "Path to store images"); });
    // A new folder brings another set of templates, so the list is rebuilt before the preview.
    // ShowPreview is called outright because the list sends no signal when the old template is
    // missing from the new folder.
    connect(PathTemplatesBtn, &QToolButton::clicked, this, [this] {
        if (ChooseFolder(PathTemplates, "Path to templates dir")) {
            FillTemplateList();
            ShowPreview();
        }
    });
    connect(TemplateList, &QComboBox::currentTextChanged, this, [this] { ShowPreview(); });
}

bool TConfigF::ChooseFolder(QLineEdit* Edit, const std::string& Caption) {
    // The dialog gets the folder now in the edit as its starting point.
    const std::optional<std::filesystem::path> folder =
        FDialogs.AskFolder(Caption, std::filesystem::path(Edit->text().toStdString()));
    if (!folder)
        return false;
    // FolderSetting turns the chosen path into the form in which the settings keep folders.
    Edit->setText(Q(FolderSetting(*folder)));
    return true;
}

// Rebuilds the list from the text of PathTemplates, which must therefore be set first. If the
// template chosen before is not in the folder, no item is selected.
void TConfigF::FillTemplateList() {
    // Taken before clear(), which would lose it.
    const QString active = TemplateList->currentText();
    {
        // Without the blocker, clearing and refilling would send text changes and load previews
        // for templates that nobody chose.
        const QSignalBlocker blocker(TemplateList);
        TemplateList->clear();
        for (const std::string& name : TemplateNames(PathTemplates->text().toStdString()))
            TemplateList->addItem(Q(name));
        // A combo box that cannot be edited selects its first item as soon as it is added. Going
        // back to -1 makes the selection below a real change: a template at index 0 would
        // otherwise already be current and send no signal.
        TemplateList->setCurrentIndex(-1);
    }
    // Matches the whole name including case. When nothing matches, findText gives -1 and the index
    // stays as it is.
    TemplateList->setCurrentIndex(TemplateList->findText(active, Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

void TConfigF::ShowPreview() {
    const std::filesystem::path file =
        TemplatePreviewFile(PathTemplates->text().toStdString(), TemplateList->currentText().toStdString());
    QPixmap picture;
    if (!file.empty())
        picture.load(Q(file.string()));
    // Covers both an empty file name and a picture that does not load; the text tells a missing
    // choice from a missing preview.
    if (picture.isNull()) {
        Preview->setPixmap(QPixmap());
        Preview->setText(TemplateList->currentIndex() < 0 ? "No template chosen" : "No preview");
        return;
    }
    // Keeps the proportions and also enlarges small pictures: one twice as wide as high fills the
    // width and leaves space above and below.
    Preview->setPixmap(picture.scaled(Preview->contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Returns true only after "Save" and a Post that went through. Each way out after Edit() ends the
// edit state, by Post or by Cancel.
bool TConfigF::Execute() {
    TEasyTable& config = FDM.ConfigTable();
    // Checked first, since a table that is not open has no row to edit.
    if (!config.Active()) {
        FDialogs.ShowMessage("The settings are not open: the configuration cannot be changed.", TMessageKind::Error);
        return false;
    }
    try {
        config.Edit();
        // The list first, so that the active template finds its item.
        {
            // The folder is written straight from the field, with the edit's signals held back,
            // because this only prepares the list; FLink->Load() fills the controls afterwards.
            const QSignalBlocker blocker(PathTemplates);
            PathTemplates->setText(Q(config.FieldByName("path_templates")->AsString()));
        }
        FillTemplateList();
        FLink->Load();
        // Called even if Load() has already triggered it, because an unchanged selection sends no
        // signal and would leave an old preview or none.
        ShowPreview();
    } catch (const std::exception& e) {
        // Takes the row out of edit state again when the controls could not be filled; the dialog
        // is then not shown.
        config.Cancel();
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
        return false;
    }
    // The page last used would otherwise still be in front when the same dialog is run again.
    Pages->setCurrentIndex(0);
    const bool save = exec() == QDialog::Accepted;
    try {
        if (save)
            config.Post();
        else
            config.Cancel();
    } catch (const std::exception& e) {
        // A failed Post must not leave the row in edit state, so the changes are dropped before
        // the message appears.
        config.Cancel();
        FDialogs.ShowMessage("The settings could not be saved.\n\n" + std::string(e.what()), TMessageKind::Error);
        return false;
    }
    return save;
}

} // namespace zam::app
