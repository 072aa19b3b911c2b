// The details dialog's picture panel: the front and back cover frames of the record being
// edited. A click on an empty frame imports a picture as that cover (AddCoverImage); the mouse
// over a frame that shows a cover opens the preview "ShowCover", leaving the frame closes it.
#pragma once

#include "app/core/Covers.h"

#include <QDialog>
#include <QFrame>

#include <filesystem>
#include <string>
#include <vector>

class QLabel;

namespace zam::app {

class TClock;
class TDataModule;
class TDialogs;

// The preview of a cover (caption "ShowCover", centred on its owner): the picture centred,
// shrunk when it is larger than the form.
class TShowCoverF : public QDialog {
public:
    explicit TShowCoverF(QWidget* Parent = nullptr);
    // Loads the picture and shows the form (not modal); false, and nothing shown, when the
    // file cannot be read as a picture.
    bool ShowPicture(const std::filesystem::path& File);

    QLabel* Image;
};

class TCoverImages : public QWidget {
public:
    // Thumbnails are square with this edge.
    static constexpr int kThumbnailEdge = 140;

    // The record is the current row of DM's RecordsTable, its covers the rows of ImagesTable;
    // the import's settings come from ConfigTable and its time from Clock.
    TCoverImages(TDataModule& DM, TDialogs& Dialogs, const TClock& Clock, QWidget* Parent = nullptr);

    // The open collection's cover folder.
    void SetCoverFolder(const std::filesystem::path& Folder) { FFolder = Folder; }
    const std::filesystem::path& CoverFolder() const { return FFolder; }
    // The list that receives the ".del" names of moved sources (the main window's DeleteList);
    // none: the names are only kept here.
    void SetDeleteList(std::vector<std::string>* List) { FDeleteList = List; }

    // Reads the record's covers from "images" and shows them; a frame without a cover shows
    // the placeholder. Called when the dialog is shown and after an import.
    void ShowCoverImages();
    // Forgets both covers (the dialog does this each time it is shown).
    void ClearCoverPaths();
    const std::filesystem::path& FrontCoverPath() const { return FPaths.Front; }
    const std::filesystem::path& BackCoverPath() const { return FPaths.Back; }

    // A press on a frame: imports a picture as the cover Tag ("front" or "back") when that side
    // has none (a new record is posted first); errors are shown. True when a cover was added.
    bool AddCover(const std::string& Tag);
    // The sources this panel moved to ".del" names since the last ForgetMovedSources, for an
    // edit that is abandoned (RestoreMovedSources renames them back).
    const std::vector<TImportedCover>& MovedSources() const { return FMoved; }
    void ForgetMovedSources() { FMoved.clear(); }

    QFrame* FrontFrame;
    QFrame* BackFrame;
    QLabel* FrontImage;
    QLabel* BackImage;
    TShowCoverF* Preview;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ShowThumbnail(QLabel* Label, const std::filesystem::path& File, const QString& Side);

    TDataModule& FDM;
    TDialogs& FDialogs;
    const TClock& FClock;
    std::filesystem::path FFolder;
    std::vector<std::string>* FDeleteList = nullptr;
    TCoverPaths FPaths;
    std::vector<TImportedCover> FMoved;
};

} // namespace zam::app
