/*
 * Builds the main window and moves it between two states, with a collection open and without one.
 * Opening a file goes through the data module, the record list and the look-up lists; a failure on
 * the way is told to the user. The list and the cover strip are views over models, and the right
 * panel's split is worked out by RightPanelLayout from style, spacer and height. View settings are
 * written to the configuration table as they change, the window's geometry when it closes, and
 * TBusy holds back input and closing during long work.
 */
#include "app/gui/MainForm.h"

#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/OnlineLookUp.h"
#include "app/gui/AboutForm.h"
#include "app/gui/BackupForm.h"
#include "app/gui/CompareListForm.h"
#include "app/gui/ConfigForm.h"
#include "app/gui/CoverStrip.h"
#include "app/gui/ExportForm.h"
#include "app/gui/ImportForm.h"
#include "app/gui/ListCellDelegate.h"
#include "app/gui/LoadingForm.h"
#include "app/gui/PrintForm.h"
#include "app/gui/RecordDisplay.h"
#include "app/gui/LookUpEdit.h"
#include "app/gui/ManageLookUpForm.h"
#include "app/gui/RillnetLinkForm.h"
#include "app/gui/RillnetSyncForm.h"
#include "app/gui/SplashForm.h"
#include "app/gui/Startup.h"
#include "app/gui/ToolGlyphs.h"
#include "app/gui/UpdateWizard.h"
#include "app/gui/VinylPicture.h"
#include "app/gui/ZamToGoForm.h"

#include "platform/db/Field.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace zam::app {

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// The picture of the empty main window: a record on a soft background with the program's name.
QPixmap EmptyWindowPicture() {
    QPixmap picture(420, 300);
    // A new pixmap's content is undefined, so it is cleared before anything is painted on it.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The record is centred: (420 - 200) / 2 = 110 pixels from the left.
    PaintVinyl(p, QRectF(110, 0, 200, 200), 15);
    QFont title;
    title.setPixelSize(34);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x3a, 0x3f, 0x4a));
    p.drawText(QRect(0, 210, 420, 44), Qt::AlignCenter, QStringLiteral("ZAM"));
    QFont hint;
    hint.setPixelSize(14);
    p.setFont(hint);
    p.setPen(QColor(0x70, 0x70, 0x70));
    p.drawText(QRect(0, 256, 420, 40), Qt::AlignCenter,
               QStringLiteral("Open a collection with Collection > Open ... (Ctrl+O)"));
    return picture;
}

} // namespace

// Busy sections may nest. FBusy counts them, and the input is switched off only on the step from 0
// to 1; an inner section finds it off already.
TMainF::TBusy::TBusy(TMainF& Form) : FForm(Form) {
    if (FForm.FBusy++ == 0)
        FForm.SetInputEnabled(false);
}

// The outermost section alone restores the input. With two nested sections the count goes from 2
// to 1, which returns early, and then from 1 to 0, which enables the window and carries out a
// close asked for meanwhile.
TMainF::TBusy::~TBusy() {
    if (--FForm.FBusy != 0)
        return;
    FForm.SetInputEnabled(true);
    if (FForm.FCloseWhenDone) {
        // The request is cleared before the close is queued, so that it is carried out once.
        FForm.FCloseWhenDone = false;
        // After the caller is done with the window, and within the event loop.
        QTimer::singleShot(0, &FForm, &QWidget::close);
    }
}

// The window itself stays enabled and so still receives a close event, which closeEvent puts off
// while FBusy is above 0.
void TMainF::SetInputEnabled(bool Enabled) {
    menuBar()->setEnabled(Enabled);
    FCentre->setEnabled(Enabled);
    for (QToolBar* bar : findChildren<QToolBar*>())
        bar->setEnabled(Enabled);
}

// Pure arithmetic without widgets: style 0 shows the covers, 1 both parts, 2 the record view, and
// any other value gives nullopt. A negative height counts as 0, which also keeps the bounds of the
// clamp below in order.
std::optional<TRightPanelLayout> RightPanelLayout(int Style, int Spacer, int PanelHeight) {
    PanelHeight = std::max(PanelHeight, 0);
    TRightPanelLayout layout;
    switch (Style) {
    case 0:
        layout.CoversVisible = true;
        layout.CoversHeight = PanelHeight;
        return layout;
    case 1:
        layout.CoversVisible = layout.DisplayVisible = true;
        // A spacer other than 0 is the height of the cover strip in pixels, held within the panel:
        // 150 of 400 leaves 250 for the record view, and 500 of 400 leaves it 0.
        if (Spacer != 0) {
            layout.CoversHeight = std::clamp(Spacer, 0, PanelHeight);
            layout.DisplayHeight = PanelHeight - layout.CoversHeight;
        } else {
            // Without a spacer the covers get one third and the record view two. A height of 400
            // gives 133 and 266; the pixel lost in rounding is left to the splitter.
            layout.CoversHeight = PanelHeight / 3;
            layout.DisplayHeight = 2 * layout.CoversHeight;
        }
        return layout;
    case 2:
        layout.DisplayVisible = true;
        layout.DisplayHeight = PanelHeight;
        return layout;
    default:
        return std::nullopt;
    }
}

TMainF::TMainF(TDataModule& DM, TDialogs& Dialogs, std::filesystem::path DataFolder, QWidget* Parent)
    : QMainWindow(Parent), FDM(DM), FDialogs(Dialogs), FDataFolder(std::move(DataFolder)) {
    setObjectName("MainF");
    setWindowTitle("ZAM");
    // The order matters: menus and tool buttons refer to the actions, and SetNoCollectionState
    // further down touches actions, menus, buttons and panels, so it has to follow all four steps.
    BuildActions();
    BuildMenus();
    BuildToolBar();
    BuildPanels();
    FSplash = new TSplashF(this);
    FLoading = new TLoadingF(this);
    resize(968, 761);
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(968 / 2, 761 / 2));
    }
    SetNoCollectionState();
    // Only when "ZAM.ini" names an update server, and only after asking.
    CheckForUpdateAtStart(this, FDialogs, FDataFolder, ProgramVersion());
}

TMainF::~TMainF() {
    // The filter sits on the application, not on this window, so it is taken off before the
    // window's members and child widgets go.
    qApp->removeEventFilter(this);
}

QToolButton* TMainF::ToolButton(const char* Name, const QString& Tip, const QIcon& Icon) {
    auto* button = new QToolButton(this);
    button->setObjectName(Name);
    button->setToolTip(Tip);
    button->setIcon(Icon);
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    return button;
}

void TMainF::Tell(const std::string& Text, TMessageKind Kind) {
    // The splash screen stays on top: it must not hide the message.
    FSplash->hide();
    FDialogs.ShowMessage(Text, Kind);
}

void TMainF::BuildActions() {
    // The action is stored in the member passed by reference. It is also added to the window
    // itself, so that its shortcut does not hang on a menu, which may be hidden.
    auto make = [this](QAction*& action, const char* name, const char* caption, const char* shortcut = nullptr) {
        action = new QAction(QString::fromUtf8(caption), this);
        action->setObjectName(name);
        if (shortcut)
            action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        addAction(action);
    };
    make(CreateCollection, "CreateCollection", "Create ...");
    make(OpenCollection, "OpenCollection", "Open ...", "Ctrl+O");
    make(CloseCollection, "CloseCollection", "Close", "Ctrl+C");
    make(DeleteCollection, "DeleteCollection", "Delete ...");
    make(Configuration, "Configuration", "Configuration ...");
    make(Exit, "Exit", "Exit");
    make(NewRecord, "NewRecord", "Add ...", "Ctrl+A");
    make(EditRecord, "EditRecord", "Edit ...", "Ctrl+E");
    make(DeleteRecord, "DeleteRecord", "Delete");
    make(CompareList, "CompareList", "Compare List ...");
    make(LinkRillnet, "LinkRillnet", "Link with Rillnet ...");
    make(SynchRillnet, "SynchRillnet", "Synch with Rillnet ...");
    make(ManageLookUp, "ManageLookUp", "Manage LookUp-List ...");
    make(ImportData, "ImportData", "Import data ...");
    make(ExportData, "ExportData", "Export data ...");
    make(BackupRestore, "BackupRestore", "Backup / Restore ...");
    make(AboutZam, "AboutZam", "About ZAM");

    connect(OpenCollection, &QAction::triggered, this, &TMainF::OnOpenCollection);
    connect(CloseCollection, &QAction::triggered, this, &TMainF::OnCloseCollection);
    connect(CreateCollection, &QAction::triggered, this, &TMainF::OnCreateCollection);
    connect(DeleteCollection, &QAction::triggered, this, &TMainF::OnDeleteCollection);
    connect(Configuration, &QAction::triggered, this, [this] { TConfigF(FDM, FDialogs, this).Execute(); });
    connect(Exit, &QAction::triggered, this, &QWidget::close);
    connect(EditRecord, &QAction::triggered, this, [this] {
        // The id is empty for a group row or when there is no current row; std::stoi would throw
        // on it.
        if (const std::string id = RowId(CurrentRow()); !id.empty())
            EditRecordWithId(std::stoi(id));
    });
    // Alt counts if AltHeld reports it or if the keyboard has it down at this moment;
    // queryKeyboardModifiers asks the system rather than relying on the last event handled.
    connect(NewRecord, &QAction::triggered, this,
            [this] { AddRecord(AltHeld() || (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier)); });
    connect(DeleteRecord, &QAction::triggered, this, &TMainF::DeleteCurrentRecord);
    connect(CompareList, &QAction::triggered, this, [this] { TCompareListF(FDM, FDialogs, this).Execute(); });
    connect(LinkRillnet, &QAction::triggered, this, [this] {
        TRillnetLinkF(FDM, FDialogs, Endpoints, this).Execute();
        ReloadRecordList();
    });
    connect(SynchRillnet, &QAction::triggered, this, [this] {
        TRillnetSyncF(FDM, FDialogs, Endpoints, this).Execute();
        ReloadRecordList();
    });
    connect(ManageLookUp, &QAction::triggered, this, [this] {
        // Handed to the dialog as a callback. It renews the look-up lists before the record list,
        // and any mode but "splash" keeps CreateLookUp from writing to the splash screen.
        const auto renamed = [this] {
            CreateLookUp(*this, "working");
            ReloadRecordList();
        };
        TManageLookUpF(FDM, FDialogs, renamed, this).Execute();
    });
    connect(ExportData, &QAction::triggered, this, [this] { TExportF::Execute(FDM, FDialogs, this); });
    connect(ImportData, &QAction::triggered, this, [this] {
        // Nothing was added when the count is 0, so the list and the place in it are left alone.
        if (TImportF::Execute(FDM, FDialogs, this) > 0)
            ReloadRecordList();
    });
    connect(BackupRestore, &QAction::triggered, this, [this] { TBackUpRestoreF(FDM, FDialogs, this).Execute(); });
    connect(AboutZam, &QAction::triggered, this, [this] {
        TAboutF about(SystemAboutInfo(FDataFolder), this);
        about.exec();
    });
}

void TMainF::BuildMenus() {
    auto menu = [this](QMenu*& m, const char* name, const char* caption, std::initializer_list<QAction*> items) {
        m = menuBar()->addMenu(QString::fromLatin1(caption));
        m->setObjectName(name);
        m->menuAction()->setObjectName(QString::fromLatin1(name) + "Action");
        // A null entry in the list of actions stands for a separator.
        for (QAction* item : items) {
            if (item == nullptr)
                m->addSeparator();
            else
                m->addAction(item);
        }
    };
    menu(CollectionMenu, "CollectionMenu", "Collection",
         {CreateCollection, OpenCollection, CloseCollection, DeleteCollection, nullptr, Configuration, nullptr, Exit});
    menu(RecordsMenu, "RecordsMenu", "Records", {NewRecord, EditRecord, DeleteRecord});
    menu(ToolsMenu, "ToolsMenu", "Tools", {CompareList, nullptr, LinkRillnet, SynchRillnet, nullptr, ManageLookUp});
    menu(DataMenu, "DataMenu", "Data", {ImportData, ExportData, nullptr, BackupRestore});
    menu(HelpMenu, "HelpMenu", "Help", {AboutZam});
}

void TMainF::BuildToolBar() {
    QToolBar* bar = addToolBar("Tools");
    bar->setObjectName("ToolBar");
    bar->setMovable(false);
    bar->setIconSize(QSize(24, 24));
    OpenBtn = ToolButton("OpenBtn", "Open a collection", ToolGlyph(TGlyph::Open));
    CloseBtn = ToolButton("CloseBtn", "Close the collection", ToolGlyph(TGlyph::Close));
    EditBtn = ToolButton("EditBtn", "Edit the record", ToolGlyph(TGlyph::Edit));
    AddBtn = ToolButton("AddBtn", "Add a record", ToolGlyph(TGlyph::Add));
    RemoveBtn = ToolButton("RemoveBtn", "Delete the record", ToolGlyph(TGlyph::Remove));
    ReloadBtn = ToolButton("ReloadBtn", "Reload the list", ToolGlyph(TGlyph::Reload));
    PrintLabel = ToolButton("PrintLabel", "Print the record's label", ToolGlyph(TGlyph::Label));
    Printer = ToolButton("Printer", "Print a list", ToolGlyph(TGlyph::Printer));
    StyleCoversBtn = ToolButton("StyleCoversBtn", "Covers only", ToolGlyph(TGlyph::Covers));
    StyleBothBtn = ToolButton("StyleBothBtn", "Covers and record", ToolGlyph(TGlyph::Both));
    StyleViewBtn = ToolButton("StyleViewBtn", "Record only", ToolGlyph(TGlyph::View));
    ZamToGoBtn = ToolButton("ZamToGoBtn", "Upload the collection to ZamToGo", ToolGlyph(TGlyph::Upload));
    ThumbSize = new QSlider(Qt::Horizontal, this);
    ThumbSize->setObjectName("ThumbSize");
    ThumbSize->setRange(50, 200);
    // Set before valueChanged is connected below. The handler needs the cover delegate, which
    // BuildPanels makes later, and would also write this starting value to the settings.
    ThumbSize->setValue(100);
    ThumbSize->setFixedWidth(120);
    ThumbSize->setToolTip("Size of the cover pictures");

    // As in the menus, a null entry becomes a separator.
    for (QWidget* w : std::initializer_list<QWidget*>{OpenBtn, CloseBtn, nullptr, EditBtn, AddBtn, RemoveBtn, nullptr,
                                                      ReloadBtn, nullptr, PrintLabel, Printer, nullptr, StyleCoversBtn,
                                                      StyleBothBtn, StyleViewBtn, ThumbSize, nullptr, ZamToGoBtn}) {
        if (w == nullptr)
            bar->addSeparator();
        else
            bar->addWidget(w);
    }

    // These five buttons trigger the menu's actions, so both ways run the same code. A disabled
    // action ignores the trigger; that is why the state methods set button and action separately.
    connect(OpenBtn, &QToolButton::clicked, OpenCollection, &QAction::trigger);
    connect(CloseBtn, &QToolButton::clicked, CloseCollection, &QAction::trigger);
    connect(EditBtn, &QToolButton::clicked, EditRecord, &QAction::trigger);
    connect(AddBtn, &QToolButton::clicked, NewRecord, &QAction::trigger);
    connect(RemoveBtn, &QToolButton::clicked, DeleteRecord, &QAction::trigger);
    connect(ReloadBtn, &QToolButton::clicked, this, &TMainF::ReloadRecordList);
    connect(PrintLabel, &QToolButton::clicked, this,
            [this] { PrintRecordLabel(FDM, FDialogs, RowId(CurrentRow()), this); });
    connect(Printer, &QToolButton::clicked, this, [this] { TPrintF(FDM, FDialogs, this).Execute(); });
    connect(ZamToGoBtn, &QToolButton::clicked, this,
            [this] { TZamToGoF(FDM, FDialogs, ZamToGoAccount(Endpoints), CollectionName, this).Execute(); });
    // The numbers are the styles RightPanelLayout knows; a new button needs a case there as well.
    connect(StyleCoversBtn, &QToolButton::clicked, this, [this] { OnViewStyleButton(0); });
    connect(StyleBothBtn, &QToolButton::clicked, this, [this] { OnViewStyleButton(1); });
    connect(StyleViewBtn, &QToolButton::clicked, this, [this] { OnViewStyleButton(2); });
    connect(ThumbSize, &QSlider::valueChanged, this, &TMainF::OnThumbSizeChanged);
}

void TMainF::BuildPanels() {
    // Left: the layout chooser and the search edit above the alphabet and the list.
    auto* left = new QWidget(this);
    left->setObjectName("LeftPanel");
    IndexBox = new QComboBox(left);
    IndexBox->setObjectName("IndexBox");
    IndexBox->setToolTip("List layout");
    SearchEdit = new QLineEdit(left);
    SearchEdit->setObjectName("SearchEdit");
    SearchEdit->setPlaceholderText("Search: Ctrl+F");
    SearchEdit->setClearButtonEnabled(true);
    AlphaList = new QWidget(left);
    AlphaList->setObjectName("AlphaList");
    auto* alphaLayout = new QVBoxLayout(AlphaList);
    alphaLayout->setContentsMargins(0, 0, 0, 0);
    alphaLayout->setSpacing(1);
    // The stretch is the layout's one lasting item. It keeps the letters at the top, and
    // ClearRecordList relies on it being last when it empties the layout.
    alphaLayout->addStretch(1);
    AlphaList->setFixedWidth(26);

    Liste = new QTableView(left);
    Liste->setObjectName("Liste");
    FListModel = new TRecordListModel(Liste);
    Liste->setModel(FListModel);
    Liste->setItemDelegate(new TListCellDelegate(Liste));
    Liste->horizontalHeader()->hide();
    Liste->verticalHeader()->hide();
    Liste->verticalHeader()->setMinimumSectionSize(20);
    // Rows have a fixed height of 20 pixels, the same as the delegate's sizeHint, so the view does
    // not have to measure them to know its length.
    Liste->verticalHeader()->setDefaultSectionSize(20);
    Liste->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Liste->setSelectionBehavior(QAbstractItemView::SelectRows);
    Liste->setSelectionMode(QAbstractItemView::SingleSelection);
    Liste->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Liste->setShowGrid(false);
    Liste->setWordWrap(false);
    Liste->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is shown even for a short list, so the viewport's width, and with it the width
    // FitListColumns hands out, does not depend on the number of rows.
    Liste->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Liste->setAlternatingRowColors(false);

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    top->addWidget(IndexBox, 1);
    top->addWidget(SearchEdit, 1);
    auto* body = new QHBoxLayout;
    body->setSpacing(2);
    body->addWidget(AlphaList);
    body->addWidget(Liste, 1);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 2, 4);
    leftLayout->setSpacing(4);
    leftLayout->addLayout(top);
    leftLayout->addLayout(body, 1);

    // Right: the cover strip above the record view.
    Content = new QWidget(this);
    Content->setObjectName("Content");
    CoverSplitter = new QSplitter(Qt::Vertical, Content);
    CoverSplitter->setObjectName("CoverSplitter");
    Covers = new QListView(CoverSplitter);
    Covers->setObjectName("Covers");
    FCoverModel = new TCoverListModel(Covers);
    Covers->setModel(FCoverModel);
    Covers->setViewMode(QListView::IconMode);
    Covers->setResizeMode(QListView::Adjust);
    Covers->setMovement(QListView::Static);
    Covers->setUniformItemSizes(true);
    Covers->setSpacing(4);
    Covers->setSelectionMode(QAbstractItemView::SingleSelection);
    // The picture store comes first because the delegate takes it by reference; HasCoverPicture
    // reads from the same store.
    FCoverPictures = std::make_unique<TCoverPictures>();
    FCoverDelegate = new TCoverDelegate(*FCoverPictures, Covers);
    Covers->setItemDelegate(FCoverDelegate);
    // The grid is a copy of the delegate's size, so it has to be set again after each change of
    // the edge, as RebuildCoverIcons does.
    Covers->setGridSize(FCoverDelegate->ItemSize());
    Display = new TRecordBrowser(CoverSplitter);
    Display->setObjectName("Display");
    // A click on a link then does not make the browser replace the page it shows.
    Display->setOpenLinks(false);
    // A page is laid out once: the scroll bar does not come and go with each record.
    Display->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    CoverSplitter->addWidget(Covers);
    CoverSplitter->addWidget(Display);
    CoverSplitter->setChildrenCollapsible(false);
    auto* contentLayout = new QVBoxLayout(Content);
    contentLayout->setContentsMargins(2, 4, 4, 4);
    contentLayout->addWidget(CoverSplitter);

    PanelSplitter = new QSplitter(Qt::Horizontal, this);
    PanelSplitter->setObjectName("PanelSplitter");
    PanelSplitter->addWidget(left);
    PanelSplitter->addWidget(Content);
    PanelSplitter->setStretchFactor(0, 1);
    PanelSplitter->setStretchFactor(1, 1);
    // The two widths add up to 968, the width the constructor gives the window.
    PanelSplitter->setSizes({480, 488});
    PanelSplitter->setChildrenCollapsible(false);

    AdvPanel1 = new QWidget(this);
    AdvPanel1->setObjectName("AdvPanel1");
    auto* mainLayout = new QVBoxLayout(AdvPanel1);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(PanelSplitter);

    RecImg = new QLabel(this);
    RecImg->setObjectName("RecImg");
    RecImg->setAlignment(Qt::AlignCenter);
    RecImg->setPixmap(EmptyWindowPicture());
    RecImg->setAutoFillBackground(true);

    // The two pages are the window's two states: the picture without a collection and the panels
    // with one.
    FCentre = new QStackedWidget(this);
    FCentre->setObjectName("Centre");
    FCentre->addWidget(RecImg);
    FCentre->addWidget(AdvPanel1);
    setCentralWidget(FCentre);

    // The selection model exists only once the view has its model, so this must come after
    // setModel. Another setModel would bring a new selection model and lose the connection; new
    // lists therefore go in through SetList.
    connect(Liste->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { OnRowChanged(current.row()); });
    // The activated signal comes from the user's choice, not from a change made by code, so
    // filling the box does not reload the list. The same holds for textEdited on the search edit
    // below.
    connect(IndexBox, qOverload<int>(&QComboBox::activated), this, &TMainF::OnLayoutChosen);
    connect(Covers, &QListView::clicked, this, &TMainF::OnCoverClicked);
    connect(SearchEdit, &QLineEdit::textEdited, this, &TMainF::OnSearchChanged);
    // Dragging the handle sends splitterMoved, while setSizes does not. LayOutRightPanel can thus
    // size the parts without its result being stored as the user's spacer.
    connect(CoverSplitter, &QSplitter::splitterMoved, this, [this](int pos, int) { OnCoverSplitterMoved(pos); });
    connect(PanelSplitter, &QSplitter::splitterMoved, this, [this](int, int) { FitListColumns(); });
    connect(Liste, &QTableView::doubleClicked, this, &TMainF::OnListDoubleClicked);
    connect(Covers, &QListView::doubleClicked, this, &TMainF::OnCoverDoubleClicked);
    // The window sees the events of its widgets first: the keys, the list's wheel, the clicks
    // into the search edit, the panel's resizes.
    qApp->installEventFilter(this);
}

// Changes what the window offers and shows, but closes no collection and empties no list; callers
// do that themselves. It also serves the constructor, when nothing has been opened yet.
void TMainF::SetNoCollectionState() {
    FCollectionShown = false;
    OpenBtn->setEnabled(true);
    OpenCollection->setEnabled(true);
    CloseBtn->setEnabled(false);
    CloseCollection->setEnabled(false);
    EditBtn->setEnabled(false);
    EditRecord->setEnabled(false);
    AddBtn->setEnabled(false);
    NewRecord->setEnabled(false);
    RemoveBtn->setEnabled(false);
    DeleteRecord->setEnabled(false);
    Printer->setEnabled(false);
    ReloadBtn->setEnabled(false);
    PrintLabel->setEnabled(false);
    RecordsMenu->menuAction()->setVisible(false);
    ToolsMenu->menuAction()->setVisible(false);
    // These actions belong to the hidden menu but are also added to the window, so they are
    // disabled besides being hidden.
    for (QAction* a : {CompareList, LinkRillnet, SynchRillnet, ManageLookUp})
        a->setEnabled(false);
    ImportData->setEnabled(false);
    ExportData->setEnabled(false);
    Liste->setVisible(false);
    Liste->setEnabled(false);
    AlphaList->setEnabled(false);
    AlphaList->setVisible(false);
    FCentre->setCurrentWidget(RecImg);
    setWindowTitle("ZAM");
}

// The counterpart of SetNoCollectionState: whatever is switched here needs its line there too. It
// runs before the record list is loaded, so the panels are already in view if that load fails.
void TMainF::SetCollectionOpenState() {
    FCollectionShown = true;
    OpenBtn->setEnabled(false);
    OpenCollection->setEnabled(false);
    CloseBtn->setEnabled(true);
    CloseCollection->setEnabled(true);
    // Opening a collection does not yet pick a record, so this button and RemoveBtn start out
    // disabled.
    EditBtn->setEnabled(false);
    AddBtn->setEnabled(true);
    NewRecord->setEnabled(true);
    RemoveBtn->setEnabled(false);
    Printer->setEnabled(true);
    ReloadBtn->setEnabled(true);
    PrintLabel->setEnabled(true);
    RecordsMenu->menuAction()->setVisible(true);
    ToolsMenu->menuAction()->setVisible(true);
    for (QAction* a : {CompareList, LinkRillnet, SynchRillnet, ManageLookUp})
        a->setEnabled(true);
    ImportData->setEnabled(true);
    ExportData->setEnabled(true);
    Liste->setVisible(true);
    Liste->setEnabled(true);
    AlphaList->setVisible(true);
    AlphaList->setEnabled(true);
    FCentre->setCurrentWidget(AdvPanel1);
}

void TMainF::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (FStartupOnShow && !FStartupDone) {
        // Set before the start-up runs, because the window can be shown again meanwhile and must
        // not begin a second one.
        FStartupDone = true;
        // Lives to the end of the block, so a wish to close during the start-up is remembered and
        // carried out after it.
        TBusy busy(*this);
        RunStartup(*this, FDM, FDialogs, FDataFolder);
    }
}

void TMainF::closeEvent(QCloseEvent* Event) {
    // Closing now would take the collection away from the code still working on it. The wish is
    // noted, and the last TBusy to end acts on it.
    if (FBusy > 0) {
        FCloseWhenDone = true;
        Event->ignore();
        return;
    }
    // Has to come before CloseSettings, since it writes to the configuration table and does
    // nothing once that is inactive.
    SaveSettings();
    try {
        FDM.CloseCollection();
        FDM.CloseSettings();
    } catch (const std::exception& e) {
        // An error is told, yet the event is accepted below: a collection that fails to close does
        // not keep the window open.
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    Event->accept();
}

bool TMainF::eventFilter(QObject* Watched, QEvent* Event) {
    // Navigation has the first say, and an event it uses up goes no further. The resize below is
    // just noticed and still reaches the splitter.
    if (NavigationEvent(Watched, Event))
        return true;
    // The panel keeps its shares when the window changes size.
    if (Watched == CoverSplitter && Event->type() == QEvent::Resize)
        LayOutRightPanel();
    return QMainWindow::eventFilter(Watched, Event);
}

void TMainF::ApplyViewStyle(int Style, int Spacer) {
    // The height of 0 is a dummy. The call only tests whether the style is known, which does not
    // depend on the height.
    if (!RightPanelLayout(Style, Spacer, 0))
        return; // an unknown style changes nothing
    FViewStyle = Style;
    FSpacer = Spacer;
    LayOutRightPanel();
}

void TMainF::LayOutRightPanel() {
    // The panel's height without the splitter's handle: what the two parts share.
    const int panel = CoverSplitter->height() - (FViewStyle == 1 ? CoverSplitter->handleWidth() : 0);
    const std::optional<TRightPanelLayout> layout = RightPanelLayout(FViewStyle, FSpacer, panel);
    if (!layout)
        return;
    Covers->setVisible(layout->CoversVisible);
    Display->setVisible(layout->DisplayVisible);
    // The splitter gives a single visible part the whole height by itself, and before the first
    // layout there may be no height to share. In both cases the sizes are left alone.
    if (panel > 0 && layout->CoversVisible && layout->DisplayVisible)
        CoverSplitter->setSizes({layout->CoversHeight, layout->DisplayHeight});
}

void TMainF::ApplySavedGeometry(int Left, int Top, int Width, int Height) {
    // Sizes under 200 by 150, such as the zeros of settings not yet filled, are not applied; the
    // window keeps the place the constructor gave it.
    if (Width < 200 || Height < 150)
        return;
    QRect wanted(Left, Top, Width, Height);
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Only a window wholly outside the primary screen's area is moved. On an area 1920 wide, a
        // left edge of 3000 is brought to the centre, while one of 1900 still overlaps if the
        // heights meet, and stays.
        if (!area.intersects(wanted))
            wanted.moveCenter(area.center());
    }
    resize(wanted.size());
    move(wanted.topLeft());
}

void TMainF::SetThumbSize(int Edge) {
    // The same limits as the slider's range, so FThumbEdge and the slider cannot differ for a
    // stored value outside them.
    Edge = std::clamp(Edge, 50, 200);
    FThumbEdge = Edge;
    {
        // Unblocked, the slider's signal would run OnThumbSizeChanged, which writes the value to
        // the settings and lays out the covers a second time.
        const QSignalBlocker blocker(ThumbSize);
        ThumbSize->setValue(Edge);
    }
    RebuildCoverIcons();
}

void TMainF::StoreSetting(const char* Field, int Value) {
    try {
        TEasyTable& config = FDM.ConfigTable();
        // Without an active configuration table the change holds for this session and is not
        // stored.
        if (!config.Active())
            return;
        config.Edit();
        config.FieldByName(Field)->SetAsInteger(Value);
        config.Post();
    } catch (const std::exception& e) {
        // Takes the table out of its unfinished edit. Cancel may throw as well; that error is
        // dropped so that the first one is the one told.
        try {
            FDM.ConfigTable().Cancel();
        } catch (...) {
        }
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
}

void TMainF::SaveSettings() {
    TEasyTable& config = FDM.ConfigTable();
    // A window that is not on show has no geometry worth keeping, so the stored one stays.
    if (!config.Active() || !isVisible())
        return;
    try {
        const QRect g = geometry();
        // The four values go into one edit and one post, so a failure at any field cancels them
        // together.
        config.Edit();
        config.FieldByName("form_left")->SetAsInteger(g.left());
        config.FieldByName("form_top")->SetAsInteger(g.top());
        config.FieldByName("form_width")->SetAsInteger(g.width());
        config.FieldByName("form_height")->SetAsInteger(g.height());
        config.Post();
    } catch (const std::exception& e) {
        try {
            config.Cancel();
        } catch (...) {
        }
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
}

void TMainF::OnViewStyleButton(int Style) {
    // The buttons share the panel in thirds; the stored strip height counts at the start.
    ApplyViewStyle(Style, 0);
    StoreSetting("form_style", Style);
}

void TMainF::OnThumbSizeChanged(int Edge) {
    FThumbEdge = Edge;
    RebuildCoverIcons();
    StoreSetting("form_thumb", Edge);
}

void TMainF::OnCoverSplitterMoved(int Position) {
    // From here on the spacer is no longer 0, so RightPanelLayout stops using thirds and keeps the
    // strip at this height. The next click on a style button sets it back to 0.
    FSpacer = Position;
    StoreSetting("form_spacer", Position);
}

// Returns false only if the data module cannot open the file. Later failures, in the settings or
// the record list, are told, but the collection stays open and the result is true. Callers close
// an open collection first, as OnOpenCollection does.
bool TMainF::OpenCollectionFile(const std::filesystem::path& File, const std::string& Mode) {
    try {
        FDM.OpenCollection(File);
    } catch (const std::exception& e) {
        // The failed opening may have got part of the way, so the data module is closed again. An
        // error from that is dropped in favour of the one that caused it.
        try {
            FDM.CloseCollection();
        } catch (...) {
        }
        CollectionName.clear();
        ClearRecordList();
        SetNoCollectionState();
        Tell("The collection \"" + File.string() + "\" cannot be opened.\n\n" + e.what(),
                             TMessageKind::Error);
        return false;
    }
    CollectionName = FDM.CollectionName();
    setWindowTitle(Q("ZAM: " + File.filename().string()));
    Display->clear();
    SetCollectionOpenState();
    try {
        TEasyTable& config = FDM.ConfigTable();
        // The path is written only when it differs, which spares the table an edit each time the
        // same collection is opened again.
        if (config.Active() && config.FieldByName("db_reopen_path_1")->AsString() != File.string()) {
            config.Edit();
            config.FieldByName("db_reopen_path_1")->SetAsString(File.string());
            config.Post();
        }
    } catch (const std::exception& e) {
        FDM.ConfigTable().Cancel();
        Tell(e.what(), TMessageKind::Error);
    }
    // A list that cannot be built is told; the collection stays open, so that another layout
    // can be chosen.
    try {
        LoadRecordList(Mode);
    } catch (const std::exception& e) {
        ClearRecordList();
        Tell(e.what(), TMessageKind::Error);
    }
    CreateLookUp(*this, Mode);
    // The record view starts with the collection's first record.
    ShowRecord(0);
    return true;
}

void TMainF::CloseCollectionFile() {
    // Whatever the data module reports, the window goes on to its state without a collection, so
    // the user is not left with a list of a collection being closed.
    try {
        FDM.CloseCollection();
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    ClearRecordList();
    CollectionName.clear();
    Display->clear();
    SetNoCollectionState();
}

void TMainF::OnOpenCollection() {
    // The dialog starts in the data folder unless the settings name another one. An error while
    // reading them is passed over, as it costs no more than a less handy starting folder.
    std::filesystem::path start = FDataFolder;
    try {
        TEasyTable& config = FDM.ConfigTable();
        if (config.Active() && !config.FieldByName("path_db")->AsString().empty())
            start = config.FieldByName("path_db")->AsString();
    } catch (const std::exception&) {
    }
    const std::optional<std::filesystem::path> file =
        FDialogs.AskOpenFile("Open collection", "ZAM-Database (*.edb)", start);
    if (!file)
        return;
    if (!std::filesystem::exists(*file)) {
        FDialogs.ShowMessage("The file \"" + file->string() + "\" does not exist.", TMessageKind::Error);
        return;
    }
    // The open collection is closed only now, after a file was chosen and found to exist.
    // Cancelling the dialog or naming a missing file leaves it as it was.
    if (FDM.CollectionOpen())
        CloseCollectionFile();
    OpenCollectionFile(*file, "loading");
}

void TMainF::OnCloseCollection() { CloseCollectionFile(); }

} // namespace zam::app

namespace zam::app {

// Empties whatever was derived from the record list: both models, spans, pictures, letters and
// search list. FFillingList stays true from the first step to the last, marking the time in which
// these do not match each other.
void TMainF::ClearRecordList() {
    FFillingList = true;
    // Spans are kept by the view under row and column numbers, so old ones would lie across the
    // rows of the next list.
    Liste->clearSpans();
    FListModel->SetList(nullptr);
    FCoverModel->SetList(nullptr);
    FCoverPictures->Clear();
    FAlphaRows.clear();
    SearchList.clear();
    QLayout* alpha = AlphaList->layout();
    // Stops at one item, the stretch that BuildPanels put at the end. takeAt hands over the item,
    // and deleting an item does not delete its widget, so both are deleted here, the widget first.
    while (alpha->count() > 1) {
        QLayoutItem* item = alpha->takeAt(0);
        delete item->widget();
        delete item;
    }
    FFillingList = false;
}

// Scales the shown columns to the width of the viewport in proportion to their present widths.
// Widths of 100, 200 and 100 in a viewport of 600 become 150, 300 and 150.
void TMainF::FitListColumns() {
    // The hidden id column is not counted. A model without columns gives -1 here and ends the
    // method.
    const int visible = FListModel->columnCount() - 1;
    if (visible <= 0)
        return;
    const int width = Liste->viewport()->width();
    int total = 0;
    for (int c = 0; c < visible; ++c)
        total += Liste->columnWidth(c);
    if (total <= 0 || width <= 0)
        return;
    // Every column keeps its share of the width; the last takes what rounding leaves.
    int used = 0;
    for (int c = 0; c < visible - 1; ++c) {
        // The total was taken before the loop, so columns already changed do not disturb the
        // shares of the rest. The 12 pixels are a floor that keeps a narrow column visible.
        const int w = std::max(12, int(double(Liste->columnWidth(c)) * width / total));
        Liste->setColumnWidth(c, w);
        used += w;
    }
    // Three columns of 100 in a viewport of 500 get 166, 166 and here 500 - 332 = 168. If the
    // floors have used up the width, this one gets 12 as well.
    Liste->setColumnWidth(visible - 1, std::max(12, width - used));
}

void TMainF::RebuildCoverIcons() {
    // The edge goes in first, because the item size read next is meant to follow it. The view is
    // then told to place its items anew and to draw them.
    FCoverDelegate->SetEdge(FThumbEdge);
    Covers->setGridSize(FCoverDelegate->ItemSize());
    Covers->doItemsLayout();
    Covers->viewport()->update();
}

// False for an id without an item in the strip, and also when the item's file yields no picture.
// It asks for the picture at the present edge, so the answer comes from the store the delegate
// draws from.
bool TMainF::HasCoverPicture(int Id) {
    const int item = FCoverModel->ItemOfId(Id);
    if (item < 0)
        return false;
    const QString file = FCoverModel->index(item).data(kCoverPathRole).toString();
    return !FCoverPictures->Picture(file, FThumbEdge).isNull();
}

void TMainF::ReloadRecordList() {
    try {
        LoadRecordList("loading");
    } catch (const std::exception& e) {
        // A load that broke off may have filled part of the list; it is emptied before the message
        // so that no half-built list is seen behind it. The collection stays open.
        ClearRecordList();
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
}

void TMainF::OnLayoutChosen(int Index) {
    if (Index < 0)
        return;
    try {
        // The text in the box is the key: it has to equal a description in the table. If storing
        // the choice fails, the method ends and the list shown is not reloaded.
        SetActiveLayout(FDM.GroupOrderTable(), IndexBox->itemText(Index).toStdString());
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
        return;
    }
    ReloadRecordList();
}

} // namespace zam::app

namespace zam::app {

// Marks the rows with this description as active and, in the same pass, the others as inactive. A
// description found nowhere leaves no layout active, and one found twice leaves two. The table is
// left open or closed as it was found, but its cursor moves.
void SetActiveLayout(TEasyTable& GroupOrder, const std::string& Description) {
    const bool wasOpen = GroupOrder.Active();
    if (!wasOpen)
        GroupOrder.Open();
    try {
        for (GroupOrder.First(); !GroupOrder.Eof(); GroupOrder.Next()) {
            GroupOrder.Edit();
            GroupOrder.FieldByName("active")->SetAsInteger(
                GroupOrder.FieldByName("description")->AsString() == Description ? 1 : 0);
            GroupOrder.Post();
        }
    } catch (...) {
        // A row still being edited is given up before the table is closed. Rows posted earlier
        // keep their new value, and the error goes on to the caller, where OnLayoutChosen tells
        // it.
        if (GroupOrder.State() != dsBrowse && GroupOrder.Active())
            GroupOrder.Cancel();
        if (!wasOpen)
            GroupOrder.Close();
        throw;
    }
    if (!wasOpen)
        GroupOrder.Close();
}

} // namespace zam::app
