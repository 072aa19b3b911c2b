/*
 * Brings JPEG pictures into a collection's cover folder and keeps each stored file paired with a
 * row of the images table. AddCoverImage asks for a picture and posts a record still being
 * inserted, so that its id can be read; ImportCoverImage then decodes, perhaps shrinks, encodes
 * and stores the picture, adds the row, and may rename the source to a ".del" name.
 * RestoreMovedSources takes such renames back. FindCoverImages and RemoveRecordCovers go the other
 * way, from the rows of one record to its files.
 */
#include "app/core/Covers.h"

#include "app/core/Clock.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/FileNames.h"
#include "app/core/Pictures.h"
#include "app/core/SampleCollection.h"
#include "app/core/TableUse.h"

#include "engine/api/EasyTable.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"
#include "platform/db/Field.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <system_error>

namespace zam::app {

namespace {

// Renames From to To unless To exists; false (and nothing changed) when it does or the rename
// fails.
bool RenameNoReplace(const std::filesystem::path& From, const std::filesystem::path& To) {
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Any other error, such as EEXIST when To is there, is a final refusal. Falling through on it
    // would turn a refused rename into a replacing one.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: a check, then the rename.
    std::error_code error;
    if (std::filesystem::symlink_status(To, error).type() != std::filesystem::file_type::not_found)
        return false;
    std::filesystem::rename(From, To, error);
    return !error;
}

// The link itself is looked at, so a dangling link counts as existing. So does a path whose status
// cannot be read, because its type is then not not_found.
bool Exists(const std::filesystem::path& Path) {
    std::error_code error;
    return std::filesystem::symlink_status(Path, error).type() != std::filesystem::file_type::not_found;
}

bool ImagesHoldName(TEasyTable& Images, const std::string& Name) {
    TTableUse access(Images);
    return Images.Locate("image", TVariant(Name), {});
}

} // namespace

// ---- names and folders ----

std::filesystem::path CoverFolder(const std::string& PicturesSetting, const std::string& CollectionName) {
    // Checked before the join because an absolute path on the right of "/" would replace the
    // picture root altogether.
    if (!IsPlainFileName(CollectionName))
        throw Exception("\"" + CollectionName + "\" is not a collection's name.");
    return std::filesystem::path(PicturesSetting) / CollectionName;
}

std::filesystem::path CoverPath(const std::filesystem::path& Folder, const std::string& Name) {
    if (!IsPlainFileName(Name))
        throw Exception("\"" + Name + "\" is not the name of a picture file.");
    return Folder / Name;
}

// A name is free when neither the folder nor the table holds it, so a row whose file is gone still
// keeps its name. The number goes before the side mark: "Abba_F.jpg" splits into "Abba" and
// "_F.jpg", and the second try is "Abba-2_F.jpg". A Base shorter than the ending has an empty
// stem.
std::string UniqueCoverName(const std::string& Base, const std::filesystem::path& Folder, TEasyTable& Images) {
    const size_t endingSize = 6; // "_F.jpg"
    const std::string stem = Base.substr(0, Base.size() >= endingSize ? Base.size() - endingSize : 0);
    const std::string ending = Base.substr(stem.size());
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? Base : stem + "-" + std::to_string(n) + ending;
        // Higher numbers never make the name shorter, so the search ends at the first one that is
        // too long.
        if (name.size() > kCoverNameSize)
            break;
        if (!Exists(CoverPath(Folder, name)) && !ImagesHoldName(Images, name))
            return name;
    }
    throw Exception("No free name for the cover picture \"" + Base + "\" is left.");
}

// ---- import ----

TCoverOptions ReadCoverOptions(TEasyTable& Config) {
    TCoverOptions options;
    const std::string resize = Config.FieldByName("opt_resizecover")->AsString();
    options.Resize = std::atoi(resize.c_str()) == 1;
    options.MoveSource = Config.FieldByName("opt_movecover")->AsString() == "1";
    return options;
}

// Both sides must be longer than kCoverEdge; a picture with just one longer side keeps its size.
bool ShrinksOnImport(int Width, int Height) {
    return Width > kCoverEdge && Height > kCoverEdge;
}

TImportedCover ImportCoverImage(const std::filesystem::path& Source, TEasyTable& Images,
                                const std::filesystem::path& Folder, int RecordId, const std::string& Title,
                                const std::string& Cat, const std::string& Tag, const TCoverOptions& Options,
                                TDateTime Now) {
    // The side is checked and the picture decoded and encoded before anything is written, so a bad
    // source leaves no folder, file or row behind.
    if (Tag != "front" && Tag != "back")
        throw Exception("\"" + Tag + "\" is not a cover's side.");
    TBitmap picture = LoadJpegFile(Source);
    if (Options.Resize && ShrinksOnImport(picture.Width, picture.Height))
        SmoothResize(picture, kCoverEdge, kCoverEdge);
    const std::string jpeg = EncodeJpeg(picture, 100);

    int year, month, day, hour, minute, second, millisecond;
    DecodeDate(Now, year, month, day);
    DecodeTime(Now, hour, minute, second, millisecond);
    std::error_code error;
    // The error code is tested, not the return value, which is also false when the folder is
    // already there.
    std::filesystem::create_directories(Folder, error);
    if (error)
        throw Exception("The cover folder \"" + Folder.string() + "\" cannot be made: " + error.message() + ".");

    TImportedCover cover;
    cover.Source = Source;
    cover.Name = UniqueCoverName(CoverFileName(Title, Cat, day, month, year, hour, minute, second, Tag == "front"),
                                 Folder, Images);
    const std::filesystem::path target = CoverPath(Folder, cover.Name);
    // The file comes before its row, so a failed write adds no row; if the row fails, the file is
    // taken away again.
    WriteFileReplacing(target, jpeg);
    try {
        TTableUse access(Images);
        Images.Append();
        Images.FieldByName("id")->SetAsInteger(RecordId);
        Images.FieldByName("image")->SetAsString(cover.Name);
        Images.FieldByName("tag")->SetAsString(Tag);
        Images.Post();
    } catch (...) {
        // A failure in Append itself may leave no insert to cancel. The remove below takes an
        // error code, so it cannot throw in place of the exception being passed on.
        if (Images.State() == dsInsert)
            Images.Cancel();
        std::filesystem::remove(target, error);
        throw;
    }

    // The source is touched last, once file and row are stored. If the rename fails, the import
    // still counts and Moved stays empty.
    if (Options.MoveSource) {
        const std::filesystem::path moved = FreeDeleteName(Source);
        if (RenameNoReplace(Source, moved))
            cover.Moved = moved;
    }
    return cover;
}

void PostNewRecord(TEasyTable& Records) {
    if (Records.State() != dsInsert)
        return;
    // The record goes straight back into edit state, so the user's editing can go on after the
    // post.
    Records.Post();
    Records.Edit();
}

std::optional<TImportedCover> AddCoverImage(TDataModule& DM, TDialogs& Dialogs, const TClock& Clock,
                                            const std::filesystem::path& Folder, const std::string& Tag) {
    const std::optional<std::filesystem::path> file =
        Dialogs.AskOpenFile("Open picture", "JPEG pictures (*.jpg *.jpeg *.JPG *.JPEG);;All files (*)");
    std::error_code error;
    // Cancelling, or choosing something that is not a regular file, ends here before the new
    // record is posted.
    if (!file || !std::filesystem::is_regular_file(*file, error))
        return std::nullopt;
    TEasyTable& records = DM.RecordsTable();
    PostNewRecord(records);
    const TField* id = records.FieldByName("id");
    if (id->IsNull())
        throw Exception("The record has no id yet: its cover cannot be added.");
    return ImportCoverImage(*file, DM.ImagesTable(), Folder, id->AsInteger(), records.FieldByName("title")->AsString(),
                            records.FieldByName("cat")->AsString(), Tag, ReadCoverOptions(DM.ConfigTable()),
                            Clock.Now());
}

// "photo.jpg" becomes "photo.del", then "photo-2.del". Just the last extension is dropped, so
// "a.b.jpg" gives "a.b.del". The name is not reserved, which is why the caller renames without
// replacing.
std::filesystem::path FreeDeleteName(const std::filesystem::path& Source) {
    std::filesystem::path stem = Source;
    stem.replace_extension();
    for (int n = 1; n < 10000; ++n) {
        std::filesystem::path name = stem;
        if (n > 1) {
            name += "-";
            name += std::to_string(n);
        }
        name += ".del";
        if (!Exists(name))
            return name;
    }
    throw Exception("No free name is left to mark \"" + Source.string() + "\" for deletion.");
}

// Covers whose source was never renamed are passed over. The result lists those that could not go
// back, for instance because the old name is taken again; stored pictures and rows stay as they
// are.
std::vector<TImportedCover> RestoreMovedSources(const std::vector<TImportedCover>& Covers) {
    std::vector<TImportedCover> failed;
    for (const TImportedCover& cover : Covers)
        if (!cover.Moved.empty() && !RenameNoReplace(cover.Moved, cover.Source))
            failed.push_back(cover);
    return failed;
}

// ---- the record's covers ----

TCoverPaths FindCoverImages(TEasyTable& Images, const std::filesystem::path& Folder, int RecordId) {
    TCoverPaths paths;
    TTableUse access(Images);
    access.FilterTo(RecordId);
    const TField* image = Images.FieldByName("image");
    const TField* tag = Images.FieldByName("tag");
    for (Images.First(); !Images.Eof(); Images.Next()) {
        const std::string name = image->AsString();
        if (!IsPlainFileName(name))
            continue;
        const std::string side = tag->AsString();
        // The first front row wins, but the last back row does: fronts a, b and backs c, d give a
        // and d. The files are not checked for existence.
        if (side == "front" && paths.Front.empty())
            paths.Front = Folder / name;
        else if (side == "back")
            paths.Back = Folder / name;
    }
    return paths;
}

bool DeleteCoverFile(const std::filesystem::path& Folder, const std::string& Name) {
    if (!IsPlainFileName(Name))
        return false;
    const std::filesystem::path file = Folder / Name;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
    // Directories are excluded because remove would delete an empty one. For a link, the link goes
    // and its target stays.
    if (error || status.type() == std::filesystem::file_type::not_found ||
        status.type() == std::filesystem::file_type::directory)
        return false;
    return std::filesystem::remove(file, error) && !error;
}

int RemoveRecordCovers(TEasyTable& Images, const std::filesystem::path& Folder, int RecordId) {
    TTableUse access(Images);
    access.FilterTo(RecordId);
    int deleted = 0;
    Images.First();
    // There is no Next here: the loop relies on Delete leaving the cursor on the following row.
    // The count is of rows, and a row goes even when its file was missing or could not be deleted.
    while (!Images.Eof()) {
        DeleteCoverFile(Folder, Images.FieldByName("image")->AsString());
        Images.Delete();
        ++deleted;
    }
    return deleted;
}

} // namespace zam::app
