// A record's cover pictures: JPEG files in the collection's cover folder (path_images followed
// by the collection's name), linked to the record by rows of table "images" (id, image = the
// file's name, tag = "front" or "back").
//
// Every name that comes from a table, a server or the user becomes part of a path only when it
// is one plain file name (IsPlainFileName): a name such as "../x.jpg" or "" never reads, writes
// or deletes anything, and no directory is ever removed.
#pragma once

#include "app/core/Jpeg.h"
#include "app/core/SmoothResize.h"
#include "platform/db/DateTime.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zam {
class TEasyTable;
}

namespace zam::app {

class TClock;
class TDataModule;
class TDialogs;

// The edge of an imported cover that is shrunk, and of the pictures sent to the cover store.
inline constexpr int kCoverEdge = 400;
// The edge of the cover store's thumbnails.
inline constexpr int kThumbEdge = 75;
// The longest name table "images" holds.
inline constexpr size_t kCoverNameSize = 45;

// ---- names and folders ----

// The cover folder of a collection: the setting path_images followed by the collection's name.
std::filesystem::path CoverFolder(const std::string& PicturesSetting, const std::string& CollectionName);
// Folder / Name; raises when Name is not a plain file name.
std::filesystem::path CoverPath(const std::filesystem::path& Folder, const std::string& Name);

// The name of a new cover file that neither Folder nor table Images (any row) holds yet: Base
// (a name ending in "_F.jpg" or "_B.jpg") when free, else Base with "-2", "-3", ... before
// that ending. Raises when no such name fits into kCoverNameSize.
std::string UniqueCoverName(const std::string& Base, const std::filesystem::path& Folder, TEasyTable& Images);

// ---- import ----

// The settings of table "config" that steer an import: opt_resizecover read as an integer
// (1: shrink pictures larger than 400 by 400 pixels on both sides) and opt_movecover read as
// text ("1": rename the imported file to a ".del" name, to be deleted when the record is saved).
struct TCoverOptions {
    bool Resize = false;
    bool MoveSource = false;
};
TCoverOptions ReadCoverOptions(TEasyTable& Config);

struct TImportedCover {
    std::string Name;            // the picture's name in the cover folder and in "images"
    std::filesystem::path Source; // the file chosen
    std::filesystem::path Moved;  // the source's new ".del" name; empty when it was not moved
};

// Whether an imported picture of this size is shrunk to 400 by 400 (when shrinking is on):
// only when both sides exceed 400 pixels.
bool ShrinksOnImport(int Width, int Height);

// Imports the JPEG file Source as the cover Tag ("front" or "back") of record RecordId: the
// picture is decoded, shrunk to 400 by 400 pixels when Options.Resize and ShrinksOnImport,
// written to Folder (made when missing) at quality 100 under a new name (CoverFileName of
// Title, Cat and Now, made unique), and a row of Images links it to the record. With
// Options.MoveSource the source then gets the extension ".del" instead of its last one (a
// free name: an existing file is never replaced; when the rename fails the source stays and
// Moved is empty). A file that is not a JPEG picture raises, and nothing is written or added.
TImportedCover ImportCoverImage(const std::filesystem::path& Source, TEasyTable& Images,
                                const std::filesystem::path& Folder, int RecordId, const std::string& Title,
                                const std::string& Cat, const std::string& Tag, const TCoverOptions& Options,
                                TDateTime Now);

// Gives a new record of Records (insert state) its id: posts it and puts it back into edit
// state. Another state is left alone.
void PostNewRecord(TEasyTable& Records);

// The details dialog's import of a cover: asks for a picture file through Dialogs and imports
// it (ImportCoverImage) for the current record of DM's RecordsTable, with the options of its
// ConfigTable and the time of Clock; a new record is posted first. None when the question was
// cancelled or the chosen file does not exist. Errors raise.
std::optional<TImportedCover> AddCoverImage(TDataModule& DM, TDialogs& Dialogs, const TClock& Clock,
                                            const std::filesystem::path& Folder, const std::string& Tag);

// The ".del" name a moved source gets: its last extension replaced by ".del" ("a.b.jpg" gives
// "a.b.del"), with "-2", "-3", ... before it while that name is taken.
std::filesystem::path FreeDeleteName(const std::filesystem::path& Source);
// Renames moved sources back to their first names (for an edit that is abandoned); a source
// whose first name is taken again stays where it is. The covers whose rename failed.
std::vector<TImportedCover> RestoreMovedSources(const std::vector<TImportedCover>& Covers);

// ---- the record's covers ----

struct TCoverPaths {
    std::filesystem::path Front, Back; // empty when none
};

// The covers of record RecordId: the front is the first row tagged "front", the back the last
// row tagged "back"; a row whose name is not a plain file name is passed over. Images is
// opened when closed (and closed again); its filter is switched off afterwards.
TCoverPaths FindCoverImages(TEasyTable& Images, const std::filesystem::path& Folder, int RecordId);

// Deletes the picture Name of Folder. False, and nothing touched, when Name is not a plain
// file name, names a directory or nothing; a link is removed itself, not what it points to.
bool DeleteCoverFile(const std::filesystem::path& Folder, const std::string& Name);

// Deletes every "images" row of record RecordId with its picture (DeleteCoverFile: a failure to
// delete the file is ignored). The number of rows deleted.
int RemoveRecordCovers(TEasyTable& Images, const std::filesystem::path& Folder, int RecordId);

} // namespace zam::app
