/*
 * Shows the front and back covers of the current record as thumbnails and turns mouse events on
 * their frames into previews and imports. ShowCoverImages looks up the two paths and keeps them in
 * FPaths, which the thumbnails, the preview and AddCover all rely on. The panel filters the events
 * of both frames: entering one opens the shared preview window, leaving closes it, and a press
 * goes to AddCover, which reads the covers anew after an import. Moved source files are collected
 * in FMoved and, if set, in the caller's delete list.
 */
#include "app/gui/CoverImages.h"

#include "app/core/Clock.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/gui/VinylPicture.h"

#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <QEvent>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

#include <exception>

namespace zam::app {

namespace {

constexpr int kPreviewEdge = 420;

QString Q(const std::filesystem::path& Path) { return QString::fromStdString(Path.string()); }

// The picture of File scaled to fit Edge by Edge (never enlarged); null when unreadable.
QPixmap ReadPicture(const std::filesystem::path& File, int Edge) {
    // The size is asked for before decoding, so a large picture is scaled while it is read: 4000
    // by 3000 becomes 140 by 105 for an edge of 140. The stored rotation is applied after that,
    // and as the box is square, the turned 105 by 140 still fits.
    QImageReader reader(Q(File));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > Edge || size.height() > Edge))
        reader.setScaledSize(size.scaled(Edge, Edge, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// Builds one captioned frame and hands its picture label back through Image, so the caller's
// member is set as a side effect.
QFrame* MakeFrame(QWidget* Parent, const char* Name, QLabel*& Image, const char* ImageName, const QString& Caption) {
    auto* frame = new QFrame(Parent);
    frame->setObjectName(Name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    auto* caption = new QLabel(Caption, frame);
    caption->setAlignment(Qt::AlignCenter);
    QFont font = caption->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    caption->setFont(font);
    Image = new QLabel(frame);
    Image->setObjectName(ImageName);
    Image->setAlignment(Qt::AlignCenter);
    Image->setFixedSize(TCoverImages::kThumbnailEdge, TCoverImages::kThumbnailEdge);
    layout->addWidget(caption);
    layout->addWidget(Image);
    return frame;
}

} // namespace

TShowCoverF::TShowCoverF(QWidget* Parent) : QDialog(Parent) {
    setObjectName("ShowCoverF");
    setWindowTitle("ShowCover");
    setModal(false);
    setFixedSize(kPreviewEdge, kPreviewEdge);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setAlignment(Qt::AlignCenter);
    layout->addWidget(Image);
}

bool TShowCoverF::ShowPicture(const std::filesystem::path& File) {
    const QPixmap picture = ReadPicture(File, kPreviewEdge);
    // Returns before anything changes, so a preview already open keeps its picture.
    if (picture.isNull())
        return false;
    Image->setPixmap(picture);
    Image->setToolTip(Q(File));
    if (QWidget* owner = parentWidget()) {
        // Centres on the whole top-level window, not just the panel. With that centre at (800,
        // 500) and this form's own at (209, 209), the corner goes to (591, 291).
        const QRect area = owner->window()->frameGeometry();
        move(area.center() - rect().center());
    }
    show();
    return true;
}

TCoverImages::TCoverImages(TDataModule& DM, TDialogs& Dialogs, const TClock& Clock, QWidget* Parent)
    : QWidget(Parent), FDM(DM), FDialogs(Dialogs), FClock(Clock) {
    setObjectName("CoverImages");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    FrontFrame = MakeFrame(this, "FrontFrame", FrontImage, "FrontImage", "FRONT COVER");
    BackFrame = MakeFrame(this, "BackFrame", BackImage, "BackImage", "BACK COVER");
    layout->addWidget(FrontFrame);
    layout->addWidget(BackFrame);
    layout->addStretch(1);
    // The labels inside do not handle mouse presses, so a click on the picture or caption reaches
    // the frame and this filter.
    FrontFrame->installEventFilter(this);
    BackFrame->installEventFilter(this);
    Preview = new TShowCoverF(this);
    // Both sides start with the placeholder until ShowCoverImages is called.
    ShowThumbnail(FrontImage, {}, "front");
    ShowThumbnail(BackImage, {}, "back");
}

void TCoverImages::ClearCoverPaths() {
    FPaths = {};
}

void TCoverImages::ShowThumbnail(QLabel* Label, const std::filesystem::path& File, const QString& Side) {
    QPixmap picture;
    if (!File.empty()) {
        picture = ReadPicture(File, kThumbnailEdge);
        // No cover and an unreadable one get the same placeholder; the tooltip tells them apart.
        Label->setToolTip(picture.isNull() ? "The picture \"" + Q(File) + "\" cannot be read." : Q(File.filename()));
    } else {
        Label->setToolTip("No " + Side + " cover yet: click to add a picture.");
    }
    Label->setPixmap(picture.isNull() ? NoCoverPicture(kThumbnailEdge) : picture);
    Label->setProperty("placeholder", picture.isNull());
}

void TCoverImages::ShowCoverImages() {
    // Forgetting the old paths first means that a closed table, an unset folder, a record without
    // id or a failed lookup shows two placeholders, not the covers of another record.
    ClearCoverPaths();
    TEasyTable& records = FDM.RecordsTable();
    if (records.Active() && !FFolder.empty()) {
        const TField* id = records.FieldByName("id");
        if (!id->IsNull()) {
            try {
                FPaths = FindCoverImages(FDM.ImagesTable(), FFolder, id->AsInteger());
            } catch (const std::exception& e) {
                FDialogs.ShowMessage(e.what(), TMessageKind::Error);
            }
        }
    }
    ShowThumbnail(FrontImage, FPaths.Front, "front");
    ShowThumbnail(BackImage, FPaths.Back, "back");
}

bool TCoverImages::AddCover(const std::string& Tag) {
    // Any tag other than "front" is checked against the back cover.
    const std::filesystem::path& current = Tag == "front" ? FPaths.Front : FPaths.Back;
    if (!current.empty() || FFolder.empty())
        return false;
    std::optional<TImportedCover> cover;
    try {
        cover = AddCoverImage(FDM, FDialogs, FClock, FFolder, Tag);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    // A cover can be added without its source being moved; then there is no name to remember.
    if (cover && !cover->Moved.empty()) {
        FMoved.push_back(*cover);
        if (FDeleteList)
            FDeleteList->push_back(cover->Moved.string());
    }
    // Runs after a failed or cancelled import too, so the frames match the table whatever
    // happened.
    ShowCoverImages();
    if (QWidget* dialog = window())
        dialog->activateWindow();
    return cover.has_value();
}

bool TCoverImages::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != FrontFrame && Watched != BackFrame)
        return QWidget::eventFilter(Watched, Event);
    const bool front = Watched == FrontFrame;
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
        // The preview is closed before the import starts its own dialogs.
        Preview->close();
        AddCover(front ? "front" : "back");
        // The press is used up here, whichever button it was and whether or not a cover was added.
        return true;
    case QEvent::Enter: {
        const std::filesystem::path& file = front ? FPaths.Front : FPaths.Back;
        if (!file.empty())
            Preview->ShowPicture(file);
        break;
    }
    case QEvent::Leave:
        Preview->close();
        break;
    default:
        break;
    }
    // Enter and Leave are only observed, so the frame still gets them.
    return QWidget::eventFilter(Watched, Event);
}

} // namespace zam::app
