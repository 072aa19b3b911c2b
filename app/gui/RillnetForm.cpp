/*
 * Turns a list of online candidates into a table with covers, and turns each way of leaving the
 * dialog into one of three result codes. The constructor copies the rows, the pictures and the
 * record's own values into widgets once; later only the current row changes, and CurrentCandidate
 * reads it. Buttons, a double click, Enter and Esc all end in done with a code, so a caller runs
 * exec, compares the result with kRillnetChoose and then asks for the row. Covers arrive as
 * finished pixmaps, which CandidatePicture can supply.
 */
#include "app/gui/RillnetForm.h"

#include "app/core/OnlineLookUp.h"
#include "app/gui/VinylPicture.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zam::app {
namespace {

// The space around a picture in its cell.
constexpr int kPictureMargin = 7;

// Field is the name handed to TOnlineRows::Text, Caption the header's text, Width the column's
// width in pixels.
struct TColumn {
    const char* Field;
    const char* Caption;
    int Width;
};
// An entry's grid column is its index plus 1, because column 0 holds the cover: "title" at index 0
// stands in column 1. The widths add up to 656 and also enter the grid's minimum width.
const TColumn kColumns[] = {{"title", "Title", 147},   {"cat", "Cat", 130},          {"label", "Label", 134},
                            {"artist", "Artist", 119}, {"released", "Released", 66}, {"country", "Country", 60}};

// Reads the bytes as UTF-8; the explicit length keeps text behind an embedded zero byte.
QString Q(const std::string& Text) {
    return QString::fromUtf8(Text.data(), qsizetype(Text.size()));
}

// The cursor goes to the start so that a text longer than the field shows its beginning. Parent
// owns the field.
QLineEdit* ComparisonEdit(const char* Name, const std::string& Text, QWidget* Parent) {
    auto* edit = new QLineEdit(Q(Text), Parent);
    edit->setObjectName(Name);
    edit->setEnabled(false);
    edit->setCursorPosition(0);
    return edit;
}

// Qt reports the main key as Key_Return and the keypad's as Key_Enter.
bool IsEnter(const QKeyEvent& Key) {
    return Key.key() == Qt::Key_Return || Key.key() == Qt::Key_Enter;
}

} // namespace

// Decodes into a QImage first, because loadFromData tells by its result whether the bytes could be
// read; only then is the pixmap made.
QPixmap DownloadJpegPicture(const std::string& Address) {
    const std::string bytes = DownloadPicture(Address);
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), qsizetype(bytes.size()), "JPG"))
        throw Exception("The picture \"" + Address + "\" is not a JPEG picture.");
    return QPixmap::fromImage(image);
}

// Squeezes the cover into a square without keeping its proportions: 600 by 300 pixels become 75 by
// 75 for an Edge of 75.
QPixmap CandidatePicture(const std::string& BaseURL, const std::string& FileName, int Edge) {
    if (!FileName.empty())
        if (const auto address = PictureAddress(BaseURL, FileName)) {
            try {
                return DownloadJpegPicture(*address).scaled(Edge, Edge, Qt::IgnoreAspectRatio,
                                                            Qt::SmoothTransformation);
            } catch (const std::exception&) {
                // a picture that cannot be had shows as a record without a cover
            }
        }
    return NoCoverPicture(Edge);
}

TRillnetF::TRillnetF(TOnlineRows Candidates, std::vector<QPixmap> Pictures, const TRillnetLocal& Local, QWidget* Parent)
    : QDialog(Parent), FCandidates(std::move(Candidates)) {
    setObjectName("RillnetF");
    setWindowTitle("Rillnet");
    setModal(true);

    // 75 - 2 * 7 leaves 61 pixels for the cover inside a row and a column of 75.
    const int edge = kRillnetPictureEdge - 2 * kPictureMargin;
    RNGrid = new QTableWidget(int(FCandidates.Count()), 1 + int(std::size(kColumns)), this);
    RNGrid->setObjectName("RNGrid");
    RNGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    RNGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    RNGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RNGrid->setIconSize(QSize(edge, edge));
    RNGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    RNGrid->verticalHeader()->setDefaultSectionSize(kRillnetPictureEdge);
    RNGrid->verticalHeader()->hide();
    RNGrid->setHorizontalHeaderItem(0, new QTableWidgetItem(QString()));
    RNGrid->setColumnWidth(0, kRillnetPictureEdge);
    for (size_t c = 0; c < std::size(kColumns); ++c) {
        RNGrid->setHorizontalHeaderItem(int(c) + 1, new QTableWidgetItem(kColumns[c].Caption));
        RNGrid->setColumnWidth(int(c) + 1, kColumns[c].Width);
    }
    RNGrid->horizontalHeader()->setStretchLastSection(true);
    for (size_t r = 0; r < FCandidates.Count(); ++r) {
        auto* picture = new QTableWidgetItem;
        // The index is tested before Pictures is read, so the list may be shorter than the
        // candidates; a null pixmap also gets the placeholder. The scaling below brings covers of
        // another size, such as 75, to 61.
        QPixmap pixmap = r < Pictures.size() && !Pictures[r].isNull() ? Pictures[r] : NoCoverPicture(edge);
        picture->setData(Qt::DecorationRole,
                         pixmap.scaled(edge, edge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        picture->setTextAlignment(Qt::AlignCenter);
        RNGrid->setItem(int(r), 0, picture);
        for (size_t c = 0; c < std::size(kColumns); ++c) {
            auto* item = new QTableWidgetItem(Q(FCandidates.Text(r, kColumns[c].Field)));
            // The tool tip shows the whole text where the column is too narrow for it.
            item->setToolTip(item->text());
            RNGrid->setItem(int(r), int(c) + 1, item);
        }
    }
    // With no candidates there is no cell to select, and the current row stays -1.
    if (FCandidates.Count() > 0)
        RNGrid->setCurrentCell(0, 1);
    // The table gets key presses before the dialog does and may use them up, so Enter and Esc are
    // caught on their way to it.
    RNGrid->installEventFilter(this);
    int gridWidth = kRillnetPictureEdge + 2 * RNGrid->frameWidth() + 20;
    for (const TColumn& column : kColumns)
        gridWidth += column.Width;
    // Leaves room for three rows, 3 * 75 = 225 pixels, plus the header.
    RNGrid->setMinimumSize(gridWidth, kRillnetPictureEdge * 3 + RNGrid->horizontalHeader()->sizeHint().height() + 4);

    TitleEdit = ComparisonEdit("TitleEdit", Local.Title, this);
    CatEdit = ComparisonEdit("CatEdit", Local.Cat, this);
    LabelEdit = ComparisonEdit("LabelEdit", Local.Label, this);
    ReleasedEdit = ComparisonEdit("ReleasedEdit", Local.Released, this);
    CountryEdit = ComparisonEdit("CountryEdit", Local.Country, this);
    auto* local = new QGridLayout;
    int column = 0;
    // Each pair fills one column of the layout, caption above field; the stretch factors below
    // follow this order.
    for (auto [caption, edit] :
         {std::pair{"Title", TitleEdit}, std::pair{"Cat", CatEdit}, std::pair{"Label", LabelEdit},
          std::pair{"Released", ReleasedEdit}, std::pair{"Country", CountryEdit}}) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(edit);
        local->addWidget(label, 0, column);
        local->addWidget(edit, 1, column);
        ++column;
    }
    // The factors add up to 9, so Title gets 3 of 9 parts of the spare width.
    local->setColumnStretch(0, 3);
    local->setColumnStretch(1, 2);
    local->setColumnStretch(2, 2);
    local->setColumnStretch(3, 1);
    local->setColumnStretch(4, 1);

    ChooseBtn = new QPushButton("Choose", this);
    ChooseBtn->setObjectName("ChooseBtn");
    ChooseBtn->setDefault(true);
    AbortBtn = new QPushButton("Abort", this);
    AbortBtn->setObjectName("AbortBtn");
    AutoAddBtn = new QPushButton("Auto-add", this);
    AutoAddBtn->setObjectName("AutoAddBtn");
    AutoAddBtn->setToolTip("Add your entries to Rillnet when the record is saved");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AutoAddBtn);
    buttons->addStretch();
    buttons->addWidget(ChooseBtn);
    buttons->addWidget(AbortBtn);

    auto* yours = new QLabel("Your entries:", this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RNGrid, 1);
    layout->addWidget(yours);
    layout->addLayout(local);
    layout->addSpacing(4);
    layout->addLayout(buttons);

    // Abort ends with 2, not with QDialog's 0 for rejected, so a caller has to compare the result
    // with the constants and not test it for zero.
    connect(ChooseBtn, &QPushButton::clicked, this, [this] { done(kRillnetChoose); });
    connect(AbortBtn, &QPushButton::clicked, this, [this] { done(kRillnetAbort); });
    connect(AutoAddBtn, &QPushButton::clicked, this, [this] { done(kRillnetAutoAdd); });
    connect(RNGrid, &QTableWidget::cellDoubleClicked, this, [this] { done(kRillnetChoose); });
    RNGrid->setFocus();
}

// Without a current row the answer is 0, the same as for the first row. Callers must know that
// there are candidates before they use it as an index.
size_t TRillnetF::CurrentCandidate() const {
    const int row = RNGrid->currentRow();
    return row < 0 ? 0 : size_t(row);
}

// Returning true ends the handling of the key here, so the table doesn't act on it as well. Other
// events go on to the base class.
bool TRillnetF::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == RNGrid && Event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if (IsEnter(*key)) {
            done(kRillnetChoose);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            done(kRillnetAbort);
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

// Gets the Enter presses that no child widget used up, for those times when the focus is outside
// the grid.
void TRillnetF::keyPressEvent(QKeyEvent* Event) {
    if (IsEnter(*Event)) {
        Event->accept();
        done(kRillnetChoose);
        return;
    }
    QDialog::keyPressEvent(Event); // Esc: reject, which is "Abort"
}

// The base class would end the dialog with 0, which is none of the three results.
void TRillnetF::reject() {
    done(kRillnetAbort);
}

} // namespace zam::app
