// Collections as files: the name a new collection may take, making one from the template
// tables of the settings database, and deleting one with its cover pictures; and the
// templates the configuration offers.
//
// A collection "Jazz" is the database file "Jazz.edb" in the collection folder (path_db); its
// cover pictures lie in the folder "Jazz" of the picture root (path_images).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zam {
class TEasyDatabase;
}

namespace zam::app {

// The program's texts for collections.
inline constexpr const char* kNewCollectionName = "MyCollection";
inline constexpr const char* kMissingCollectionNameText =
    "Incorrect or missing collection-name. Please correct or fill-in the entry.";
inline constexpr const char* kCollectionCreatedText = "New collection created succesfully.";
inline constexpr const char* kCollectionNotCreatedText = "ERROR: Collection could not be created.";

// A name as the user typed it, without blanks at either end.
std::string TrimCollectionName(const std::string& Name);

// Why Name (trimmed) cannot name a collection, as a message for the user; empty when it can.
// Refused: an empty name, "." and "..", a name with "/", "\" or a control character, and one
// too long for a file name.
std::string CollectionNameProblem(const std::string& Name);

// The file and the picture folder of the collection Name.
std::filesystem::path CollectionFilePath(const std::filesystem::path& CollectionFolder, const std::string& Name);
std::filesystem::path CollectionPictureFolder(const std::filesystem::path& PictureRoot, const std::string& Name);

enum class TCreateCollectionResult {
    Created,
    BadName, // the name is refused; Message says why
    Exists,  // a collection of that name is there; nothing was touched
    Failed,  // the copy or the picture folder failed; nothing is left behind
};

struct TCreateCollectionOutcome {
    TCreateCollectionResult Result = TCreateCollectionResult::Failed;
    // What to tell the user (kCollectionCreatedText when created).
    std::string Message;
    // The new collection's file (when created).
    std::filesystem::path File;
};

// Makes the collection Name (trimmed) in CollectionFolder: a copy of the settings database
// Settings (connected or not) without its table "config", so that it starts with the template
// tables "records", "tracks", "images" and "grouporder" and the layouts of "grouporder" (a
// missing template table is made, and an empty "grouporder" gets the default layouts), and the
// picture folder in PictureRoot. The file appears under its name only when it is complete.
TCreateCollectionOutcome CreateCollection(TEasyDatabase& Settings, const std::string& Name,
                                          const std::filesystem::path& CollectionFolder,
                                          const std::filesystem::path& PictureRoot);

// What a collection file holds, as a delete asks about it.
struct TCollectionSummary {
    int Records = 0;
    // The picture files named in "images" that can lie in the picture folder (plain names only).
    std::vector<std::string> Pictures;
};

// Reads the collection file (not open elsewhere in the program); raises when it is no
// database of the engine.
TCollectionSummary SummariseCollection(const std::filesystem::path& File);

struct TDeleteCollectionReport {
    int PicturesDeleted = 0;
    // Picture files named in "images" that were not there.
    int PicturesMissing = 0;
    // Picture files that could not be deleted, and other files left in the picture folder.
    std::vector<std::string> Left;
    bool PictureFolderRemoved = false;
};

// Deletes the collection file (not open elsewhere in the program), then the picture files its
// table "images" names in the collection's picture folder in PictureRoot, then that folder
// when nothing else is left in it. A file that is no database of the engine is refused with an
// exception and left as it is; so is a file that cannot be deleted.
TDeleteCollectionReport DeleteCollection(const std::filesystem::path& File, const std::filesystem::path& PictureRoot);

// The templates of the record view in TemplatesFolder (path_templates): the names of its
// folders, each of which holds one template, sorted ignoring case; plain files and hidden
// folders are no templates. None when the folder is not there.
std::vector<std::string> TemplateNames(const std::filesystem::path& TemplatesFolder);

// The preview picture of a template, "Sample.jpg" in its folder; empty for a name that is no
// plain folder name.
std::filesystem::path TemplatePreviewFile(const std::filesystem::path& TemplatesFolder, const std::string& Template);

} // namespace zam::app
