/*
 * Builds and runs the modal dialog for editing one record. Build creates the widgets once, binds
 * them to the record's fields through FLink and puts an event filter on them. Each Execute then
 * has PrepareShow load the current record and refresh what the link does not cover: list
 * selections, grade icons, suggested grades, covers and tracks. Save moves the changes into the
 * fields and may pass them to the online database before closing. Neither Save nor Abort posts or
 * cancels the dataset, so the caller has to act on the returned code.
 */
#include "app/gui/DetailsForm.h"

#include "app/core/Clock.h"
#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/Grading.h"
#include "app/core/OnlineLookUp.h"
#include "app/gui/CoverImages.h"
#include "app/gui/DataLink.h"
#include "app/gui/GradeIcons.h"
#include "app/gui/LookUpEdit.h"
#include "app/gui/MainForm.h"
#include "app/gui/OnlineRecord.h"
#include "app/gui/TracksGrid.h"
#include "platform/db/Field.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace zam::app {

namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// Returns the widget so that it can be created and named in one expression. The names are
// functional: radio buttons derive theirs from the group's, and flag boxes are found by theirs.
template <class TWidget>
TWidget* Named(TWidget* Widget, const char* Name) {
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

QLineEdit* Edit(const char* Name, QWidget* Parent) {
    return Named(new QLineEdit(Parent), Name);
}

// The edit receives the address of the list, so pass a lasting object; the callers here hand over
// members of the main window, not temporaries.
TLookUpEdit* LookUp(const char* Name, const TLookUpList& List, QWidget* Parent) {
    auto* edit = Named(new TLookUpEdit(Parent), Name);
    edit->SetList(&List);
    return edit;
}

// A list of fixed items into which other texts can be typed.
// The items of a list the online look-up fills too.
QStringList ItemList(const std::vector<std::string>& Items) {
    QStringList list;
    for (const std::string& item : Items)
        list << QString::fromStdString(item);
    return list;
}

QComboBox* LookUpCombo(const char* Name, const QStringList& Items, QWidget* Parent) {
    auto* combo = Named(new QComboBox(Parent), Name);
    combo->setEditable(true);
    // Without this, Return in the edit would add the typed text to the items.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(Items);
    return combo;
}

// There is no special value text, so an empty field shows as 0.00. It stays empty while the amount
// is untouched, but an amount changed and set back to 0 is stored as 0.
QDoubleSpinBox* MoneyEdit(const char* Name, QWidget* Parent) {
    auto* edit = Named(new QDoubleSpinBox(Parent), Name);
    edit->setDecimals(2);
    edit->setRange(0, 9999999.99);
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    edit->setAlignment(Qt::AlignRight);
    edit->setMinimumWidth(80);
    return edit;
}

// A date edit that shows an empty field as empty and writes it back as empty.
QDateEdit* DateEdit(const char* Name, QWidget* Parent) {
    auto* edit = Named(new QDateEdit(Parent), Name);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // The minimum doubles as the sign for an empty field: the data link loads a missing date as
    // 01.01.1800 and clears the field when it finds that date. The day itself can therefore not be
    // entered as a real date.
    edit->setMinimumDate(QDate(1800, 1, 1));
    // A single space, because Qt treats an empty special value text as none, and the minimum would
    // then appear as a date.
    edit->setSpecialValueText(QStringLiteral(" "));
    edit->setCalendarPopup(true);
    return edit;
}

QLabel* Caption(const char* Text, QWidget* Parent) {
    return new QLabel(QString::fromUtf8(Text), Parent);
}

// Field serves twice: as the name of the dataset's field and, after "Check", as the object name of
// the box.
struct TFlagCaption {
    const char* Field;
    const char* Caption;
};

// The flags of the first page, and the cover and vinyl boxes of the grading page.
const TFlagCaption kRecordFlags[] = {
    {"RI", "Re-Issue (RI)"},        {"PIC", "Picture Disc (PIC)"}, {"BOOT", "Bootleg (BOOT)"},
    {"LIMITED", "Limited (LIMIT)"}, {"BOX", "Boxed (BOX)"},        {"FOC", "Fold Out Cover (FOC)"},
    {"BOOK", "Booklet (BOOK)"},     {"INS", "Insert (INS)"},       {"PROMO", "PROMO"},
    {"CV", "Colored vinyl (CV)"},   {"NUM", "Numbered (NUM)"},     {"WP", "With poster (WP)"},
    {"SPLIT", "Splitted (SPLIT)"},  {"SS", "Still Sealed (SS)"},
};
const TFlagCaption kCoverFlags[] = {
    {"GR", "Glue rest (GR)"},           {"TOC", "Tear on Cover (TOC)"},       {"STOC", "Stamp on Cover (STOC)"},
    {"TPO", "TESA on Cover"},           {"SOC", "Sticker on Cover (SOC)"},    {"WOC", "Writing on Cover (WOC)"},
    {"CO", "Cut out (CO)"},
};
const TFlagCaption kVinylFlags[] = {
    {"EW", "Edge warp (EW)"},           {"SEW", "Slight edge warp (SEW)"},    {"NAP", "No affect playing (NAP)"},
    {"NW", "Needs wash (NW)"},          {"RPW", "Played wet (RPW)"},          {"LCD", "Light center damage (LCD)"},
    {"SOL", "Sticker on label (SOL)"},  {"TOL", "TESA on label (TOL)"},       {"WOL", "Writing on label (WOL)"},
};
// The flags the online look-up fills.
const char* const kOnlineFlags[] = {"RI", "BOOT", "PIC", "LIMITED", "NUM", "WP", "CV", "SPLIT", "FOC", "BOX", "BOOK", "INS"};

struct TScaleItem {
    int Value;
    const char* Caption;
};

// Buttons appear in the order of Items, while the number stored is the item's Value, so captions
// can be reordered without touching saved records. The group is named before its items are added
// because their names start with its own.
TRadioGroup* Scale(const char* Name, const char* Caption, std::initializer_list<TScaleItem> Items, QWidget* Parent) {
    auto* group = Named(new TRadioGroup(QString::fromUtf8(Caption), Parent), Name);
    for (const TScaleItem& item : Items)
        group->AddItem(QString::fromUtf8(item.Caption), item.Value);
    return group;
}

// The order of these items matters: the position selected in the vinyl list is the index handed to
// VinylCriteriaLines.
QStringList GradeList() {
    QStringList items;
    for (const std::string& text : GradeTexts())
        items << Q(text);
    return items;
}

// Icon counts from 1 so that 0 can mean "no grade": 3 shows GradeIcon(2), while 0 or less gives a
// transparent picture of the same size.
QPixmap GradeButtonPixmap(int Icon) {
    if (Icon <= 0) {
        QPixmap empty(kGradeIconWidth, kGradeIconHeight);
        // A new QPixmap has undefined contents, so it has to be filled even to show nothing.
        empty.fill(Qt::transparent);
        return empty;
    }
    return GradeIcon(Icon - 1);
}

void SetBold(QWidget* Widget, bool Bold) {
    QFont font = Widget->font();
    font.setBold(Bold);
    Widget->setFont(font);
}

} // namespace

// Each name needs a check box called "Check" plus that name on one of the pages, because
// BindFields looks the box up and Bind raises when it gets none. A new flag therefore goes here
// and into one of the caption tables above.
const std::vector<std::string>& RecordFlagFields() {
    static const std::vector<std::string> fields = {"RI",  "PIC", "NUM", "CV",  "BOOT", "LIMITED", "PROMO", "SPLIT",
                                                    "FOC", "SS",  "BOX", "BOOK", "WP",  "INS",     "CO",    "WOC",
                                                    "SOC", "TPO", "STOC", "GR", "TOC",  "EW",      "SEW",   "NAP",
                                                    "NW",  "RPW", "WOL", "TOL", "SOL",  "LCD"};
    return fields;
}

// Maps a grade text to the number GradeButtonPixmap expects. Index 0 and negative results both
// give 0, the empty picture; index 2 stays 2 and so shows GradeIcon(1).
int GradeButtonIcon(const std::string& Grade) {
    const int index = GradeIndex(Grade);
    return index > 0 ? index : 0;
}

// FClock is initialised from *FOwnClock, and members are initialised in the order of their
// declaration, so FOwnClock has to be declared before FClock.
TDetailsF::TDetailsF(TMainF& Main, QWidget* Parent)
    : QDialog(Parent), FMain(Main), FOwnClock(std::make_unique<TSystemClock>()), FClock(*FOwnClock) {
    Build();
}

// Uses the caller's clock; FOwnClock stays null here, so the rest of the class must go through
// FClock.
TDetailsF::TDetailsF(TMainF& Main, const TClock& Clock, QWidget* Parent)
    : QDialog(Parent), FMain(Main), FClock(Clock) {
    Build();
}

TDetailsF::~TDetailsF() = default;

// The order counts: both pages and the left column must exist before the connections, which use
// their groups and flag boxes, and before BindFields. WatchKeys comes last since it reaches only
// the widgets that exist when it runs.
void TDetailsF::Build() {
    setObjectName(QStringLiteral("DetailsF"));
    setWindowTitle(QStringLiteral("Details"));
    setModal(true);

    auto* pagesColumn = new QVBoxLayout;
    // The area above the pages: the online link of the record and its key.
    auto* top = new QHBoxLayout;
    RNButton = Named(new QToolButton(this), "RNButton");
    RNButton->setText(QStringLiteral("Rillnet"));
    RNButton->setToolTip(QStringLiteral("Look the record up in the online record database (Ctrl+F1)"));
    RNKey = Edit("RNKey", this);
    // A limit set here also survives loading, as the data link replaces the default limit only.
    RNKey->setMaxLength(4);
    RNKey->setValidator(new QIntValidator(0, 9999, RNKey));
    RNKey->setFixedWidth(60);
    RNUpdatedEdit = DateEdit("RNUpdatedEdit", this);
    KeyEdit = Edit("KeyEdit", this);
    // Shows the record's id and cannot be edited; RecordId reads the number back from this text.
    KeyEdit->setEnabled(false);
    KeyEdit->setFixedWidth(70);
    ShowRN = Named(new QCheckBox(QStringLiteral("Show Fields Connected to Rillnet"), this), "ShowRN");
    top->addWidget(RNButton);
    top->addWidget(Caption("-ID:", this));
    top->addWidget(RNKey);
    top->addSpacing(8);
    top->addWidget(Caption("Last lookup: ", this));
    top->addWidget(RNUpdatedEdit);
    top->addSpacing(8);
    top->addWidget(ShowRN);
    top->addStretch(1);
    top->addWidget(Caption("KEY", this));
    top->addWidget(KeyEdit);
    pagesColumn->addLayout(top);

    Pages = Named(new QTabWidget(this), "Pages");
    // A doubled ampersand shows as one; the single one makes the digit a shortcut with Alt.
    Pages->addTab(BuildOverviewPage(), QStringLiteral("&1 Overview && Tracks"));
    Pages->addTab(BuildGradingPage(), QStringLiteral("&2 Grading-Details"));
    pagesColumn->addWidget(Pages, 1);

    auto* buttons = new QHBoxLayout;
    SaveBtn = Named(new QPushButton(QStringLiteral("&Save"), this), "SaveBtn");
    AbortBtn = Named(new QPushButton(QStringLiteral("Abort"), this), "AbortBtn");
    // Push buttons in a QDialog are auto-default and can be triggered by Return, a key that
    // HandleKey reserves for saving.
    SaveBtn->setAutoDefault(false);
    AbortBtn->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(SaveBtn);
    buttons->addWidget(AbortBtn);
    pagesColumn->addLayout(buttons);

    auto* main = new QHBoxLayout(this);
    main->addWidget(BuildLeftColumn());
    main->addLayout(pagesColumn, 1);

    connect(SaveBtn, &QPushButton::clicked, this, &TDetailsF::Save);
    connect(AbortBtn, &QPushButton::clicked, this, &TDetailsF::Abort);
    connect(RNButton, &QToolButton::clicked, this, [this] { LookUpOnline(); });
    connect(ShowRN, &QCheckBox::toggled, this, &TDetailsF::ShowRNClick);
    // Loading a record also changes these groups and emits the signal, so the suggestion is
    // recomputed then as well as after a click.
    for (TRadioGroup* group : {RWGroup, SSPGroup, CornersGroup, AgingGroup})
        connect(group, &TRadioGroup::ValueChanged, this, &TDetailsF::UpdateCoverSuggestion);
    for (TRadioGroup* group : {VVGGroup, VAGGroup})
        connect(group, &TRadioGroup::ValueChanged, this, &TDetailsF::UpdateVinylSuggestion);
    for (const char* field : {"GR", "TOC", "TPO", "WOC", "CO"})
        connect(FlagBox(field), &QCheckBox::clicked, this, &TDetailsF::UpdateCoverSuggestion);
    // Fires only when the position changes. Two records with the same grade do not trigger it,
    // which is one reason PrepareShow fills the criteria itself.
    connect(VinylGrade, &QComboBox::currentIndexChanged, this, &TDetailsF::ShowVinylCriteria);

    BindFields();
    WatchKeys(this);
}

QWidget* TDetailsF::BuildLeftColumn() {
    auto* column = Named(new QWidget(this), "LeftColumn");
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    FCovers = new TCoverImages(FMain.DM(), FMain.Dialogs(), FClock, column);
    FCovers->setObjectName(QStringLiteral("CoverImages"));
    FCovers->SetDeleteList(&FMain.DeleteList);
    layout->addWidget(FCovers);
    // Takes the pointer by reference, so the call fills the member. The buttons stay disabled and
    // serve as frames for the grade icons, starting with the empty picture.
    auto gradeButton = [&](QToolButton*& button, const char* name, const char* caption) {
        layout->addWidget(Caption(caption, column));
        button = Named(new QToolButton(column), name);
        button->setEnabled(false);
        button->setIconSize(QSize(kGradeIconWidth * 2, kGradeIconHeight * 2));
        button->setMinimumSize(kGradeIconWidth * 2 + 12, kGradeIconHeight * 2 + 8);
        button->setIcon(QIcon(GradeButtonPixmap(0)));
        layout->addWidget(button);
    };
    gradeButton(CoverButton, "CoverButton", "  GRADE COVER");
    gradeButton(VinylButton, "VinylButton", "  GRADE RECORD");
    layout->addStretch(1);
    return column;
}

QWidget* TDetailsF::BuildOverviewPage() {
    auto* page = Named(new QWidget(this), "OverviewPage");
    auto* layout = new QVBoxLayout(page);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(6);
    fields->setVerticalSpacing(3);
    // Makes a caption whose ampersand key moves the focus to buddy, so the edit has to be created
    // first. Captions marked online are also collected for ShowRNClick.
    auto label = [&](const char* caption, QWidget* buddy, bool online) {
        auto* l = new QLabel(QString::fromUtf8(caption), page);
        l->setBuddy(buddy);
        if (online)
            FOnlineLabels.push_back(l);
        return l;
    };
    TitleEdit = Edit("TitleEdit", page);
    CatEdit = Edit("CatEdit", page);
    YearEdit = Edit("YearEdit", page);
    SubtitleEdit = Edit("SubtitleEdit", page);
    LabelEdit = LookUp("LabelEdit", FMain.LabelList, page);
    CountryEdit = LookUp("CountryEdit", FMain.CountryList, page);
    ArtistEdit = LookUp("ArtistEdit", FMain.ArtistList, page);
    GenreEdit = LookUp("GenreEdit", FMain.GenreList, page);
    SpeedEdit = LookUpCombo("SpeedEdit", ItemList(SpeedItems()), page);
    SizeEdit = LookUpCombo("SizeEdit", ItemList(SizeItems()), page);
    RecordsEdit = LookUpCombo("RecordsEdit", ItemList(DiscItems()), page);
    // A combo box takes a validator only while it is editable, which LookUpCombo has already
    // arranged.
    RecordsEdit->setValidator(new QIntValidator(0, 9999, RecordsEdit));
    AudioEdit = LookUpCombo("AudioEdit", ItemList(AudioItems()), page);
    YearEdit->setMaximumWidth(70);
    CountryEdit->setMaximumWidth(70);

    // Two columns of captions and edits; the short lists share a row.
    fields->addWidget(label("&ALBUM-TITLE", TitleEdit, true), 0, 0);
    fields->addWidget(TitleEdit, 0, 1, 1, 3);
    fields->addWidget(label("SUBTITLE", SubtitleEdit, true), 1, 0);
    fields->addWidget(SubtitleEdit, 1, 1, 1, 3);
    fields->addWidget(label("ARTIST", ArtistEdit, true), 2, 0);
    fields->addWidget(ArtistEdit, 2, 1, 1, 3);
    fields->addWidget(label("&LABEL", LabelEdit, true), 3, 0);
    fields->addWidget(LabelEdit, 3, 1);
    fields->addWidget(label("&CATALOGUE-NR", CatEdit, true), 3, 2);
    fields->addWidget(CatEdit, 3, 3);
    fields->addWidget(label("&GENRE", GenreEdit, true), 4, 0);
    fields->addWidget(GenreEdit, 4, 1);
    auto* yearCountry = new QHBoxLayout;
    yearCountry->addWidget(label("&RELEASED", YearEdit, true));
    yearCountry->addWidget(YearEdit);
    yearCountry->addSpacing(10);
    yearCountry->addWidget(label("COUNTR&Y", CountryEdit, true));
    yearCountry->addWidget(CountryEdit);
    yearCountry->addStretch(1);
    fields->addLayout(yearCountry, 4, 2, 1, 2);
    auto* lists = new QHBoxLayout;
    for (auto [caption, combo] : {std::pair{"DISCS", RecordsEdit}, std::pair{"SPEED", SpeedEdit},
                                  std::pair{"SIZE", SizeEdit}, std::pair{"AUDIO", AudioEdit}}) {
        lists->addWidget(label(caption, combo, true));
        lists->addWidget(combo, 1);
        lists->addSpacing(8);
    }
    fields->addLayout(lists, 5, 0, 1, 4);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(3, 1);
    layout->addLayout(fields);

    auto* flags = Named(new QGroupBox(page), "RecordFlags");
    auto* flagGrid = new QGridLayout(flags);
    flagGrid->setVerticalSpacing(1);
    int n = 0;
    for (const TFlagCaption& flag : kRecordFlags) {
        auto* box = new QCheckBox(QString::fromUtf8(flag.Caption), flags);
        // FlagBox and the loop over kOnlineFlags find the box by this name, for example "CheckRI"
        // for the field RI.
        box->setObjectName(QStringLiteral("Check") + QString::fromLatin1(flag.Field));
        // Rows of five: the flag at index 7, INS, lands in row 1, column 2. The 14 flags take
        // three rows, the last one holding four.
        flagGrid->addWidget(box, n / 5, n % 5);
        ++n;
    }
    layout->addWidget(flags);
    // Each name in kOnlineFlags has to occur in kRecordFlags. A name without a box would put a
    // null pointer into the list, and ShowRNClick uses the pointers unchecked.
    for (const char* field : kOnlineFlags)
        FOnlineBoxes.push_back(flags->findChild<QCheckBox*>(QStringLiteral("Check") + QString::fromLatin1(field)));

    auto* purchase = new QHBoxLayout;
    PriceEdit = MoneyEdit("PriceEdit", page);
    PriceFromEdit = MoneyEdit("PriceFromEdit", page);
    PriceToEdit = MoneyEdit("PriceToEdit", page);
    BuyDateEdit = DateEdit("BuyDateEdit", page);
    PlaceEdit = Edit("PlaceEdit", page);
    purchase->addWidget(label("Paid price", PriceEdit, false));
    purchase->addWidget(PriceEdit);
    purchase->addSpacing(8);
    purchase->addWidget(label("Est. worth from", PriceFromEdit, false));
    purchase->addWidget(PriceFromEdit);
    purchase->addWidget(label("to", PriceToEdit, false));
    purchase->addWidget(PriceToEdit);
    purchase->addSpacing(8);
    purchase->addWidget(label("Bought", BuyDateEdit, false));
    purchase->addWidget(BuyDateEdit);
    purchase->addWidget(label("at", PlaceEdit, false));
    purchase->addWidget(PlaceEdit, 1);
    layout->addLayout(purchase);

    Note = Named(new QPlainTextEdit(page), "Note");
    Note->setPlaceholderText(QStringLiteral("Note"));
    Note->setMaximumHeight(54);
    layout->addWidget(Note);

    TracksPanel = new TTracksGrid(FMain.DM(), FMain.Dialogs(), FMain.ArtistList, FMain.GenreList, page);
    TracksPanel->setObjectName(QStringLiteral("TracksPanel"));
    TracksPanel->setMinimumHeight(200);
    layout->addWidget(TracksPanel, 1);
    return page;
}

QWidget* TDetailsF::BuildGradingPage() {
    auto* page = Named(new QWidget(this), "GradingPage");
    auto* layout = new QGridLayout(page);

    // The table is taken by reference as const auto&, so it stays an array of known length and the
    // same lambda can loop over seven cover flags and nine vinyl flags.
    auto flagGroup = [&](const char* name, const char* caption, const auto& flags) {
        auto* group = Named(new QGroupBox(QString::fromUtf8(caption), page), name);
        auto* column = new QVBoxLayout(group);
        column->setSpacing(1);
        for (const TFlagCaption& flag : flags) {
            auto* box = new QCheckBox(QString::fromUtf8(flag.Caption), group);
            box->setObjectName(QStringLiteral("Check") + QString::fromLatin1(flag.Field));
            column->addWidget(box);
        }
        column->addStretch(1);
        return group;
    };

    // In these scales a higher number is a better condition, and 0 is a real choice, "Not Graded".
    // It differs from no button checked, which stands for an empty field.
    RWGroup = Scale("RWGroup", "  RING-WEAR (RW)",
                    {{5, "None"}, {4, "Minor Outer (without Ink-Wear)"}, {3, "Minor"}, {2, "Middle (with Ink-Wear)"},
                     {1, "Very Strong"}, {0, "Not Graded"}},
                    page);
    SSPGroup = Scale("SSPGroup", "  SEAM-SPLIT (SSP)",
                     {{5, "None"}, {4, "Tiny"}, {3, "Small"}, {2, "Small and Taped (TS)"},
                      {1, "Large Split, Taped or not"}, {0, "Not Graded"}},
                     page);
    CornersGroup = Scale("CornersGroup", "  CORNERS",
                         {{4, "Perfect"}, {3, "Light Creases"}, {2, "Dog Ears"}, {1, "Dreadful"}, {0, "Not graded"}},
                         page);
    AgingGroup = Scale("AgingGroup", "  AGING",
                       {{4, "No signs"}, {3, "Light Yellow"}, {2, "Yellowish"}, {1, "Very old"}, {0, "Not Graded"}},
                       page);
    VVGGroup = Scale("VVGGroup", "  VINYL VISUAL GRADE",
                     {{5, "Perfect"},
                      {4, "Slightly visible scuffs (max 15%)"},
                      {3, "Wear, scuffs, very light scratches, great luster, but flaws (max 30%)"},
                      {2, "Well played with luster, scuffs, scratches"},
                      {1, "Scratches (feelable with finger)"},
                      {0, "Not Graded"}},
                     page);
    VAGGroup = Scale("VAGGroup", "  VINYL AUDIO GRADE",
                     {{5, "Perfect"},
                      {4, "Plays Mint"},
                      {3, "Plays Near Mint"},
                      {2, "Audible crackle, surface noise between tracks and low musical passages"},
                      {1, "Crackle, surface noise, clicks, NO SKIPS"},
                      {0, "Not Graded"}},
                     page);
    // The captions here are long; the tooltip shows the full text even where the column cuts it
    // off.
    for (TRadioGroup* group : {VVGGroup, VAGGroup})
        for (QRadioButton* button : group->findChildren<QRadioButton*>())
            button->setToolTip(button->text());

    CoverGrade = Named(new QComboBox(page), "CoverGrade");
    VinylGrade = Named(new QComboBox(page), "VinylGrade");
    // These lists are not editable, so a grade text that matches no item selects nothing. The
    // field still keeps that text unless the user picks another grade.
    CoverGrade->addItems(GradeList());
    VinylGrade->addItems(GradeList());
    ZamCoverGrade = Named(new QLabel(QStringLiteral("Not Graded"), page), "ZamCoverGrade");
    ZamVinylGrade = Named(new QLabel(QStringLiteral("Not Graded"), page), "ZamVinylGrade");
    for (QLabel* suggestion : {ZamCoverGrade, ZamVinylGrade}) {
        SetBold(suggestion, true);
        suggestion->setMinimumWidth(130);
    }
    Criteria = Named(new QTextBrowser(page), "Criteria");
    Criteria->setMinimumHeight(120);

    auto* coverColumn = new QVBoxLayout;
    coverColumn->addWidget(RWGroup);
    coverColumn->addWidget(SSPGroup);
    auto* coverSmall = new QHBoxLayout;
    coverSmall->addWidget(CornersGroup);
    coverSmall->addWidget(AgingGroup);
    coverColumn->addLayout(coverSmall);
    coverColumn->addWidget(flagGroup("CoverFlags", "Cover", kCoverFlags));
    coverColumn->addStretch(1);

    auto* vinylColumn = new QVBoxLayout;
    vinylColumn->addWidget(VVGGroup);
    vinylColumn->addWidget(VAGGroup);
    vinylColumn->addWidget(flagGroup("VinylFlags", "Vinyl and label", kVinylFlags));
    vinylColumn->addStretch(1);

    auto* grades = new QGridLayout;
    grades->addWidget(Caption("  ZAM COVER GRADE", page), 0, 0);
    grades->addWidget(ZamCoverGrade, 1, 0);
    grades->addWidget(Caption("Cover grade", page), 2, 0);
    grades->addWidget(CoverGrade, 3, 0);
    grades->addWidget(Caption("  ZAM VINYL GRADE", page), 4, 0);
    grades->addWidget(ZamVinylGrade, 5, 0);
    grades->addWidget(Caption("Vinyl grade", page), 6, 0);
    grades->addWidget(VinylGrade, 7, 0);
    grades->addWidget(Criteria, 8, 0);
    // The empty last row takes the spare height and keeps the grades together at the top.
    grades->setRowStretch(9, 1);

    layout->addLayout(coverColumn, 0, 0);
    layout->addLayout(vinylColumn, 0, 1);
    layout->addLayout(grades, 0, 2);
    layout->setColumnStretch(1, 1);
    return page;
}

// Binds through the data module's record source, so moves and posts of the records table reach the
// widgets without further calls. With the table open, a misspelt field name raises right here
// while the dialog is built; with it closed, the error comes at the next load.
void TDetailsF::BindFields() {
    FLink = std::make_unique<TDataLink>(FMain.DM().RecordSource());
    const std::pair<QWidget*, const char*> bindings[] = {
        {TitleEdit, "title"},          {CatEdit, "cat"},
        {YearEdit, "released"},        {SubtitleEdit, "subtitle"},
        {SpeedEdit, "speed"},          {SizeEdit, "size"},
        {RecordsEdit, "records"},      {AudioEdit, "audio"},
        {LabelEdit, "label"},          {CountryEdit, "country"},
        {ArtistEdit, "artist"},        {GenreEdit, "genre"},
        {RNKey, "RNKey"},              {RNUpdatedEdit, "RNUpdated"},
        {KeyEdit, "id"},               {PriceEdit, "price"},
        {PriceFromEdit, "pricecurrentfrom"}, {PriceToEdit, "pricecurrentto"},
        {BuyDateEdit, "buydate"},      {PlaceEdit, "buyplace"},
        {Note, "NOTE"},                {RWGroup, "RW"},
        {SSPGroup, "SSP"},             {CornersGroup, "CORNERS"},
        {AgingGroup, "AGING"},         {VVGGroup, "VVG"},
        {VAGGroup, "VAG"},             {CoverGrade, "gradecover"},
        {VinylGrade, "gradevinyl"},
    };
    for (const auto& [widget, field] : bindings)
        FLink->Bind(widget, field);
    for (const std::string& field : RecordFlagFields())
        FLink->Bind(FlagBox(field), field);
}

// Searches the whole widget tree by name and returns null when no box has it; callers use the
// result unchecked, so pass only names from the caption tables.
QCheckBox* TDetailsF::FlagBox(const std::string& Field) const {
    return findChild<QCheckBox*>(QStringLiteral("Check") + Q(Field));
}

// Filters Root and all its descendants, so the dialog's keys work wherever the focus is. Children
// that are windows of their own, such as an open popup, are left out and keep their keys. Widgets
// created later need another call.
void TDetailsF::WatchKeys(QWidget* Root) {
    Root->installEventFilter(this);
    for (QWidget* child : Root->findChildren<QWidget*>())
        if (child->window() == this)
            child->installEventFilter(this);
}

// With the configuration table closed, an empty picture path is passed on, and CoverFolder decides
// what results from that and the collection's name.
std::filesystem::path TDetailsF::CollectionCoverFolder() const {
    TEasyTable& config = FMain.DM().ConfigTable();
    const std::string pictures = config.Active() ? config.FieldByName("path_images")->AsString() : std::string();
    return CoverFolder(pictures, FMain.DM().CollectionName());
}

// Reads the shown text and not the dataset, so it gives the id of the record last loaded; text
// that is no number, such as an empty one, gives 0.
int TDetailsF::RecordId() const {
    bool ok = false;
    const int id = KeyEdit->text().toInt(&ok);
    return ok ? id : 0;
}

// Returns kSaved or kAborted. Closing the window counts as kAborted, because reject leads to
// Abort.
int TDetailsF::Execute() {
    PrepareShow();
    return exec();
}

// The record should already be in edit or insert state: NormaliseFlags writes fields here, and a
// later Store with changes raises without it. FLink->Load has to precede the criteria and the
// suggestions, which read the widgets and not the record.
void TDetailsF::PrepareShow() {
    // The dialog is reused, so what the cover panel remembers of the record shown before is
    // dropped first.
    FCovers->ClearCoverPaths();
    FCovers->ForgetMovedSources();
    Pages->setCurrentIndex(0);
    // A contribution left pending by an earlier showing must not be sent with this record.
    FAutoAdd = false;
    FLink->Load();
    ShowVinylCriteria();
    SelectListItems();
    ShowGradeIcons();
    NormaliseFlags();
    // Check boxes set by loading emit no clicked signal, so the suggestion must be computed once
    // the flags are in place.
    UpdateCoverSuggestion();
    UpdateVinylSuggestion();
    // The folder has to be set before the pictures are shown, since the collection may have
    // changed since the last showing.
    FCovers->SetCoverFolder(CollectionCoverFolder());
    FCovers->ShowCoverImages();
    TracksPanel->RecordShown();
    TitleEdit->setFocus();
}

// Loading an editable combo box sets its text but not its selected item. This step selects the
// matching item too, so that the arrow keys and the open list start from the record's value.
void TDetailsF::SelectListItems() {
    TEasyTable& records = FMain.DM().RecordsTable();
    for (auto [combo, field] : {std::pair{RecordsEdit, "records"}, std::pair{SpeedEdit, "speed"},
                                std::pair{SizeEdit, "size"}, std::pair{AudioEdit, "audio"}}) {
        const QString text = Q(records.FieldByName(field)->AsString());
        const int index = combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        // The field's text stays in the edit when no item has it (nothing of the record is lost).
        combo->setCurrentIndex(index);
        // Index -1 empties the edit as well, so the text is put back after setCurrentIndex and not
        // before.
        if (index < 0)
            combo->setEditText(text);
    }
}

// Takes the grades from the record's fields, so a grade just picked in a list shows on the buttons
// only after it has been stored and this runs again.
void TDetailsF::ShowGradeIcons() {
    TEasyTable& records = FMain.DM().RecordsTable();
    FVinylIcon = GradeButtonIcon(records.FieldByName("gradevinyl")->AsString());
    FCoverIcon = GradeButtonIcon(records.FieldByName("gradecover")->AsString());
    VinylButton->setIcon(QIcon(GradeButtonPixmap(FVinylIcon)));
    CoverButton->setIcon(QIcon(GradeButtonPixmap(FCoverIcon)));
}

// Leaves each flag field at exactly "1" or "0", the two values the check boxes write. An empty
// field or a text such as "2" becomes "0", which agrees with the box, as it shows only "1" as
// checked.
void TDetailsF::NormaliseFlags() {
    TEasyTable& records = FMain.DM().RecordsTable();
    for (const std::string& flag : RecordFlagFields()) {
        TField* field = records.FieldByName(flag);
        if (field->AsString() != "1")
            field->SetAsString("0");
    }
}

// Collects the state of the widgets, so the suggestion follows clicks that are not stored yet. The
// groups hand over optional values, which keeps "nothing checked" apart from 0, "Not Graded". The
// result is only displayed; the grade chosen in CoverGrade is left alone.
void TDetailsF::UpdateCoverSuggestion() {
    TCoverCondition condition;
    condition.RW = RWGroup->Value();
    condition.SSP = SSPGroup->Value();
    condition.Corners = CornersGroup->Value();
    condition.Aging = AgingGroup->Value();
    condition.GR = FlagBox("GR")->isChecked();
    condition.TOC = FlagBox("TOC")->isChecked();
    condition.STOC = FlagBox("STOC")->isChecked();
    condition.TPO = FlagBox("TPO")->isChecked();
    condition.SOC = FlagBox("SOC")->isChecked();
    condition.WOC = FlagBox("WOC")->isChecked();
    condition.CO = FlagBox("CO")->isChecked();
    ZamCoverGrade->setText(Q(ComputeCoverGrade(condition)));
}

// Works like the cover suggestion from the two vinyl scales alone; the vinyl flags do not enter
// the call.
void TDetailsF::UpdateVinylSuggestion() {
    ZamVinylGrade->setText(Q(ComputeVinylGrade(VVGGroup->Value(), VAGGroup->Value())));
}

// With no grade selected the index is -1 and is passed on as it is. The text is set as HTML, where
// a newline is plain white space, so visible line breaks have to come from markup in the lines
// themselves.
void TDetailsF::ShowVinylCriteria() {
    QString html;
    for (const std::string& line : VinylCriteriaLines(VinylGrade->currentIndex()))
        html += Q(line) + QLatin1Char('\n');
    Criteria->setHtml(html);
}

// Hides nothing: it sets the captions and flag boxes that the look-up can fill in bold, or back to
// normal.
void TDetailsF::ShowRNClick() {
    const bool bold = ShowRN->isChecked();
    for (QLabel* label : FOnlineLabels)
        SetBold(label, bold);
    for (QCheckBox* box : FOnlineBoxes)
        SetBold(box, bold);
}

// Adds a typed value to the list its edit belongs to. Edits are told apart by address, and one
// that matches no branch is ignored. The artist edits of the record and of the track share one
// list, so a name typed in either is offered in both.
void TDetailsF::AddLookUpValue(TLookUpEdit* Edit) {
    if (Edit->text().isEmpty())
        return;
    // The edits of the dialog and of "Edit Track" offer the main window's lists themselves.
    if (Edit == ArtistEdit || Edit == TracksPanel->ArtistEdit)
        Edit->AddTextToList(FMain.ArtistList);
    else if (Edit == GenreEdit)
        Edit->AddTextToList(FMain.GenreList);
    else if (Edit == CountryEdit)
        Edit->AddTextToList(FMain.CountryList);
    else if (Edit == LabelEdit)
        Edit->AddTextToList(FMain.LabelList);
}

// Storing comes first so that the contribution works on the values just typed. When the
// contribution fails, the dialog stays open with the fields already written, and Save can be tried
// again.
void TDetailsF::Save() {
    FLink->Store();
    if (!ContributeOnline())
        return;
    done(kSaved);
}

// Closes without storing the widgets. Fields already written by NormaliseFlags, a look-up or a
// failed Save are not restored here; undoing them means cancelling the edit in the caller.
void TDetailsF::Abort() {
    done(kAborted);
}

// QDialog calls this when the window is closed. Without the override the caller would receive
// QDialog's own result code in place of kAborted.
void TDetailsF::reject() {
    Abort();
}

bool TDetailsF::LookUpOnline() {
    // The look-up works on the record's values: what was typed goes into the record first, and
    // what the look-up changed (fields, tracks, covers) is shown again.
    FLink->Store();
    TOnlineRecordContext context{FMain.DM(),     FMain.Dialogs(), FMain.Endpoints, FMain.DM().RecordsTable(),
                                 FCovers->CoverFolder(), FAutoAdd,        this,            FClock};
    // The qualifier is needed because the member function of the same name hides the free one.
    if (!app::LookUpOnline(context))
        return false;
    // The fields are loaded before the steps that refine the display. The old cover paths are
    // cleared before the covers are shown, so the pictures are determined anew from the changed
    // record.
    FLink->Load();
    SelectListItems();
    ShowGradeIcons();
    FCovers->ClearCoverPaths();
    FCovers->ShowCoverImages();
    TracksPanel->RecordShown();
    return true;
}

// Returns whether saving may go on. Without a pending contribution that is true at once; after an
// attempt it depends on FAutoAdd having been reset.
bool TDetailsF::ContributeOnline() {
    if (!FAutoAdd)
        return true;
    TOnlineRecordContext context{FMain.DM(),     FMain.Dialogs(), FMain.Endpoints, FMain.DM().RecordsTable(),
                                 FCovers->CoverFolder(), FAutoAdd,        this,            FClock};
    app::ContributeOnline(context);
    // The link to the new online record (RNKey) is shown; a failed contribution keeps AutoAdd.
    FLink->Load();
    return !FAutoAdd;
}

// Returns true when the key is used up. False lets the focused widget treat it as usual, so a
// plain Delete still removes a character.
bool TDetailsF::HandleKey(QKeyEvent* Event) {
    // The keypad flag is masked out so that Ctrl with the keypad's plus compares equal to Ctrl
    // alone. Ctrl+Shift+F1 leaves two flags, fails the comparison and is not taken as Ctrl+F1.
    const Qt::KeyboardModifiers modifiers =
        Event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrl = modifiers == Qt::ControlModifier;
    const bool keypad = Event->modifiers() & Qt::KeypadModifier;
    switch (Event->key()) {
    // Applies with any modifier and in any watched widget: Return typed in the note saves the
    // record and does not start a new line.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Save();
        return true;
    case Qt::Key_Escape:
        Abort();
        return true;
    case Qt::Key_F1:
        if (!ctrl)
            return false;
        LookUpOnline();
        return true;
    case Qt::Key_Plus:
        // The plus of the main keyboard lacks the keypad flag and is passed on.
        if (!ctrl || !keypad)
            return false;
        TracksPanel->NextSide();
        return true;
    case Qt::Key_Minus:
        if (!ctrl || !keypad)
            return false;
        // False means there is no side to go back to; the key still counts as handled.
        if (!TracksPanel->PreviousSide())
            QApplication::beep();
        return true;
    case Qt::Key_Delete:
        if (!ctrl)
            return false;
        // The next side and track number follow the last track left.
        TracksPanel->DeleteSelected();
        return true;
    default:
        return false;
    }
}

// Sees the events of the watched widgets before they do. A handled key press is swallowed by
// returning true; the other events go on to their widgets.
bool TDetailsF::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(Watched);
        // The window is checked again here, since a widget can have become a window of its own
        // after the filter was installed.
        if (widget && widget->window() == this && HandleKey(static_cast<QKeyEvent*>(Event)))
            return true;
    } else if (Event->type() == QEvent::ShortcutOverride) {
        // Keys the dialog handles are not taken by shortcuts of its controls.
        auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
            // Accepting the override makes Qt send the key as a normal key press, which then
            // reaches HandleKey through the branch above.
            Event->accept();
            return false;
        }
    } else if (Event->type() == QEvent::FocusOut) {
        // Leaving a look-up edit is the moment its text is complete, so values enter the lists
        // here and not with each typed character. The event is not consumed, as the widget still
        // has to handle losing the focus.
        for (TLookUpEdit* edit : {ArtistEdit, GenreEdit, CountryEdit, LabelEdit, TracksPanel->ArtistEdit})
            if (Watched == edit)
                AddLookUpValue(edit);
    }
    return QDialog::eventFilter(Watched, Event);
}

} // namespace zam::app
