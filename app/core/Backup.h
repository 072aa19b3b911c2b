// Backups of collections: one zip archive per collection file, optionally with the
// collection's cover pictures and the date in the archive's name, and a log of the run with
// its newest line on top.
#pragma once

#include "app/core/FileNames.h"
#include "platform/db/DateTime.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zam::app {

class TClock;

// The program's texts of the backup.
inline constexpr const char* kBackupNoPathText = "Please select path for backup.";
inline constexpr const char* kBackupNoneCheckedText = "No collection selected.";
inline constexpr const char* kBackupSavingText = "Saving file...";
inline constexpr const char* kBackupFinishedText = "BackUp finished succesfully !";
inline constexpr const char* kBackupProcessingText = "Processing: ";
inline constexpr const char* kRestoreNoFileText = "Please file to restore.";

// The log of a backup run: each new line goes on top.
class TBackupLog {
public:
    // Called after every new line (a form shows the log anew).
    std::function<void()> Changed;

    void Add(const std::string& Line);
    // The lines, the newest first.
    const std::vector<std::string>& Lines() const { return FLines; }
    // The lines joined by line ends, the newest first.
    std::string Text() const;

private:
    std::vector<std::string> FLines;
};

// The names of the collection files ("*.edb", any case of the extension) in Folder, sorted;
// none when the folder does not exist.
std::vector<std::string> CollectionFiles(const std::filesystem::path& Folder);

// The archive of a collection file: its collection name (the file name without ".edb"),
// with AddDate "_" and Today as "ddmmyy", then ".zip": Jazz.edb on 5 March 2011 gives
// "Jazz_050311.zip", without the date "Jazz.zip".
std::string BackupArchiveName(const std::string& CollectionFile, bool AddDate, TDateTime Today);

struct TBackupSettings {
    std::filesystem::path CollectionFolder; // path_db: where the collection files are
    std::filesystem::path PictureRoot;      // path_images: one picture folder per collection
    std::filesystem::path TargetFolder;     // where the archives go
    bool IncludePictures = false;
    bool AddDate = true;
};

// What goes into the archive of a collection file, in order: the file itself, then (with
// pictures) every "*.jpg" (any case) of the collection's picture folder, PictureRoot +
// collection name, sorted by name. A missing picture folder adds nothing. Raises when
// CollectionFile is not a plain name or the picture folder cannot be read.
std::vector<std::filesystem::path> BackupContents(const TBackupSettings& Settings, const std::string& CollectionFile);

// Writes the archive of one collection file into the target folder and returns its path.
// The entries are stored flat under their plain names, deflated at the fastest level,
// without password. The archive is written to a temporary file of the target folder and
// renamed to its name at the end, replacing an archive of that name: a run that fails
// leaves neither a partial archive nor the temporary file, and an older archive of that
// name stays as it was. The log gets "Saving file...", "Processing: <name>" for every
// file as it is stored, and "BackUp finished succesfully !". Raises on any failure.
std::filesystem::path BackupCollection(const TBackupSettings& Settings, const std::string& CollectionFile,
                                       const TClock& Clock, TBackupLog& Log);

enum class TBackupOutcome { NoTargetFolder, NoneChecked, Written };

// The "Backup" command over the checked collection files, in their order: without a target
// folder nothing is written (NoTargetFolder), without a checked file nothing either
// (NoneChecked). A failure is logged as "BackUp of <file> failed: <reason>" and raised; the
// archives written before it stay.
TBackupOutcome RunBackup(const TBackupSettings& Settings, const std::vector<std::string>& Checked, const TClock& Clock,
                         TBackupLog& Log);

// The restore part: the message for a file to restore from that is not there (none when it
// is an existing file). Restoring itself is not done.
std::optional<std::string> CheckRestoreFile(const std::filesystem::path& File);

} // namespace zam::app
