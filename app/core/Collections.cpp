/*
 * Creates, summarises and deletes collections, each a database file with a picture folder of the
 * same name, and lists the templates. CreateCollection checks the name, copies the settings
 * database to a hidden file, turns the copy into a collection and makes the picture folder; the
 * rename to the final name comes last, so a failure before it leaves no collection under that
 * name. DeleteCollection reads the picture names out of the file before removing it, since they
 * cannot be had afterwards.
 */
#include "app/core/Collections.h"

#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/DefaultLayouts.h"
#include "app/core/FileNames.h"
#include "app/core/Schema.h"
#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyTable.h"
#include "platform/AsciiText.h"
#include "platform/db/Field.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>

namespace zam::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kExtension = ".edb";
// The longest file name the file systems take, in bytes.
constexpr size_t kLongestFileName = 255;

// Only space and tab are trimmed; a line end within a name stays and is refused as a control
// character.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool HasControlCharacter(const std::string& Text) {
    // char may be signed, and the bytes of UTF-8 letters would then be negative and pass for
    // control characters without the cast.
    for (const char c : Text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Where the new collection is put together before it takes its name.
fs::path UnfinishedFile(const fs::path& Target) {
    // "Jazz.edb" becomes ".Jazz.edb.new" in the same folder, which keeps the later rename within
    // one file system. The ending also keeps it out of a listing of "*.edb" files.
    std::string name(1, '.');
    name += Target.filename().string();
    name += ".new";
    return Target.parent_path() / name;
}

// Also used on a folder, which it removes only when empty.
void RemoveQuietly(const fs::path& File) {
    std::error_code ignored;
    fs::remove(File, ignored);
}

// Makes the copy of the settings database a collection: without "config", with every
// collection table, and with layouts.
void TurnIntoCollection(const fs::path& File) {
    TDatabaseFile file(File, false);
    if (file.TableExists("config"))
        file.Database().DeleteTable("config");
    // Tables that came with the copy keep their contents; only missing ones are created.
    for (const TTableDesign* design : CollectionTableDesigns())
        if (!file.TableExists(design->Name))
            CreateTable(file.Name(), *design);
    bool hasLayouts = false;
    {
        // Closed before the default layouts are written to the same table. Layouts copied from the
        // settings database take precedence over the defaults.
        TEasyTable layouts;
        layouts.SetDatabaseName(file.Name());
        layouts.SetTableName(GroupOrderTableDesign().Name);
        layouts.Open();
        hasLayouts = layouts.RecordCount() > 0;
        layouts.Close();
    }
    if (!hasLayouts)
        WriteDefaultLayouts(file.Name());
    // The file has to be closed by the time CreateCollection renames it.
    file.Close();
}

TCreateCollectionOutcome Outcome(TCreateCollectionResult Result, std::string Message, fs::path File = {}) {
    TCreateCollectionOutcome outcome;
    outcome.Result = Result;
    outcome.Message = std::move(Message);
    outcome.File = std::move(File);
    return outcome;
}

} // namespace

// For two spaces, "Jazz" and a tab, first stops at 2 and last at 6, which leaves the 4 characters
// between. A name of blanks only gives an empty text.
std::string TrimCollectionName(const std::string& Name) {
    size_t first = 0, last = Name.size();
    while (first < last && IsBlank(Name[first]))
        ++first;
    while (last > first && IsBlank(Name[last - 1]))
        --last;
    return Name.substr(first, last - first);
}

// Returns an empty text for a usable name. It trims by itself, so the raw entry may be passed.
std::string CollectionNameProblem(const std::string& Name) {
    const std::string name = TrimCollectionName(Name);
    if (name.empty())
        return kMissingCollectionNameText;
    if (!IsPlainFileName(name) || HasControlCharacter(name))
        return "\"" + name +
               "\" cannot be the name of a collection: the name becomes a file name and a folder name, so it "
               "cannot be \".\" or \"..\" and cannot hold \"/\", \"\\\" or control characters. Please correct the "
               "entry.";
    // Counts bytes, not letters: with ".edb" taken off, 251 are left for the name, and an umlaut
    // in UTF-8 uses two.
    if (name.size() + std::string(kExtension).size() > kLongestFileName)
        return "The collection-name is too long for a file name. Please shorten the entry.";
    return {};
}

fs::path CollectionFilePath(const fs::path& CollectionFolder, const std::string& Name) {
    return CollectionFolder / (Name + kExtension);
}

fs::path CollectionPictureFolder(const fs::path& PictureRoot, const std::string& Name) {
    return PictureRoot / Name;
}

TCreateCollectionOutcome CreateCollection(TEasyDatabase& Settings, const std::string& Name,
                                          const fs::path& CollectionFolder, const fs::path& PictureRoot) {
    const std::string name = TrimCollectionName(Name);
    if (std::string problem = CollectionNameProblem(name); !problem.empty())
        return Outcome(TCreateCollectionResult::BadName, problem);
    const fs::path target = CollectionFilePath(CollectionFolder, name);
    std::error_code error;
    // symlink_status looks at the link itself, so even a dangling link counts as existing; the
    // rename would otherwise replace it.
    if (fs::exists(fs::symlink_status(target, error)))
        return Outcome(TCreateCollectionResult::Exists, "A collection named \"" + name + "\" exists already (\"" +
                                                            target.string() + "\"). Please choose another name.");
    // Failures from here on are returned as an outcome with a reason instead of being raised.
    const auto failed = [](const std::string& Reason) {
        return Outcome(TCreateCollectionResult::Failed, std::string(kCollectionNotCreatedText) + "\n\n" + Reason);
    };
    if (!fs::is_directory(CollectionFolder, error))
        return failed("The collection folder \"" + CollectionFolder.string() + "\" does not exist.");

    const fs::path unfinished = UnfinishedFile(target);
    // Clears what an interrupted attempt may have left under this name.
    RemoveQuietly(unfinished);
    const fs::path pictures = CollectionPictureFolder(PictureRoot, name);
    // Remembers whether the folder was made here, so the cleanup does not touch one that was there
    // before.
    bool madePictureFolder = false;
    try {
        if (!Settings.CopyDatabase(unfinished.string()))
            throw std::runtime_error("The settings database \"" + Settings.DatabaseFileName() +
                                     "\" could not be copied.");
        TurnIntoCollection(unfinished);
        if (!fs::is_directory(pictures, error)) {
            // create_directories also makes missing parents. It can answer false without an error,
            // and that counts as a failure too.
            if (!fs::create_directories(pictures, error) || error)
                throw std::runtime_error("The picture folder \"" + pictures.string() + "\" could not be made" +
                                         (error ? ": " + error.message() : std::string()) + ".");
            madePictureFolder = true;
        }
        // The last step: up to here nothing stands under the final name. The throwing form is used
        // so that a failure reaches the cleanup below.
        fs::rename(unfinished, target);
    } catch (const std::exception& e) {
        RemoveQuietly(unfinished);
        if (madePictureFolder)
            RemoveQuietly(pictures);
        return failed(e.what());
    }
    return Outcome(TCreateCollectionResult::Created, kCollectionCreatedText, target);
}

// A missing table leaves its part of the summary at zero or empty.
TCollectionSummary SummariseCollection(const fs::path& File) {
    TCollectionSummary summary;
    TDatabaseFile file(File, false);
    if (file.TableExists(RecordsTableDesign().Name)) {
        TEasyTable records;
        records.SetDatabaseName(file.Name());
        records.SetTableName(RecordsTableDesign().Name);
        records.Open();
        summary.Records = records.RecordCount();
        records.Close();
    }
    if (file.TableExists(ImagesTableDesign().Name)) {
        TEasyTable images;
        images.SetDatabaseName(file.Name());
        images.SetTableName(ImagesTableDesign().Name);
        images.Open();
        for (images.First(); !images.Eof(); images.Next()) {
            const std::string image = images.FieldByName("image")->AsString();
            // Entries that hold a path are left out, so DeleteCollection looks for pictures only
            // directly in the collection's folder. Repeated names stay in the list.
            if (IsPlainFileName(image))
                summary.Pictures.push_back(image);
        }
        images.Close();
    }
    file.Close();
    return summary;
}

// Raises as long as the collection file is still there; once it is gone, trouble with single
// pictures is only reported. With image rows a.jpg, a.jpg and b.jpg and a folder holding a.jpg and
// c.jpg, one picture is deleted, one is missing, c.jpg is left and the folder stays.
TDeleteCollectionReport DeleteCollection(const fs::path& File, const fs::path& PictureRoot) {
    // Read first: a file that is no collection raises here and stays.
    const TCollectionSummary summary = SummariseCollection(File);
    const std::string name = CollectionNameOf(File);
    std::error_code error;
    // remove answers false without an error when there was no such file, so both results are
    // checked.
    if (!fs::remove(File, error) || error)
        throw std::runtime_error("The collection file \"" + File.string() + "\" could not be deleted" +
                                 (error ? ": " + error.message() : std::string()) + ".");

    TDeleteCollectionReport report;
    // The name becomes a folder below PictureRoot. Without a plain name the pictures are not
    // touched and the report stays empty.
    if (!IsPlainFileName(name))
        return report;
    const fs::path folder = CollectionPictureFolder(PictureRoot, name);
    if (!fs::is_directory(folder, error))
        return report;
    // The set drops repeated names, so a picture used by several rows is not counted as missing
    // the second time.
    for (const std::string& picture : std::set<std::string>(summary.Pictures.begin(), summary.Pictures.end())) {
        const fs::path path = folder / picture;
        if (!fs::exists(fs::symlink_status(path, error))) {
            ++report.PicturesMissing;
            continue;
        }
        if (fs::remove(path, error) && !error)
            ++report.PicturesDeleted;
        else
            report.Left.push_back(picture);
    }
    // Adds what no image row names. Pictures that could not be deleted are in Left already and are
    // not entered twice.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string left = entry.path().filename().string();
        if (std::find(report.Left.begin(), report.Left.end(), left) == report.Left.end())
            report.Left.push_back(left);
    }
    // remove does not take a folder that still holds something, so a file missed by the listing is
    // not lost.
    if (report.Left.empty())
        report.PictureFolderRemoved = fs::remove(folder, error) && !error;
    return report;
}

std::vector<std::string> TemplateNames(const fs::path& TemplatesFolder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives an iterator already at its end, and thus an empty list.
    for (const fs::directory_entry& entry : fs::directory_iterator(TemplatesFolder, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code kind;
        if (IsPlainFileName(name) && name.front() != '.' && entry.is_directory(kind))
            names.push_back(name);
    }
    // Sorts without regard to case first; names that differ only in case are then ordered by their
    // bytes, which makes the order independent of the folder's.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int folded = CompareTextAscii(a, b);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

// Only builds the path; whether the preview exists is left to the caller. A name that is not plain
// gives an empty path.
fs::path TemplatePreviewFile(const fs::path& TemplatesFolder, const std::string& Template) {
    if (!IsPlainFileName(Template))
        return {};
    return TemplatesFolder / Template / "Sample.jpg";
}

} // namespace zam::app
