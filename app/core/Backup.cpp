/*
 * Packs a collection file and, on request, its pictures into one zip archive. RunBackup takes the
 * checked files in turn through BackupCollection, which gathers the paths with BackupContents,
 * lets WriteArchive write a hidden temporary file and then renames it. libzip only notes the
 * entries at first and pulls the file contents through TFileSource::Callback inside zip_close, so
 * the sources and the log must live until the archive is closed or discarded. A failure inside the
 * callback is kept in the source and raised by WriteArchive afterwards.
 */
#include "app/core/Backup.h"

#include "app/core/Clock.h"
#include "app/core/DataModule.h"
#include "platform/AsciiText.h"
#include "platform/SysUtils.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace zam::app {
namespace {

// The name must be longer than the extension, so a file called just ".edb" does not count. For
// "Jazz.EDB" the last 4 of 8 characters are compared, without regard to case.
bool HasExtension(const std::string& Name, std::string_view Extension) {
    return Name.size() > Extension.size() &&
           SameTextAscii(std::string_view(Name).substr(Name.size() - Extension.size()), Extension);
}

std::string Quoted(const std::filesystem::path& Path) {
    std::string text(1, '"');
    text += Path.string();
    text += '"';
    return text;
}

// One file of the archive, read when the archive is written; opening it puts
// "Processing: <name>" into the log.
class TFileSource {
public:
    TFileSource(std::filesystem::path File, TBackupLog& Log) : FFile(std::move(File)), FLog(Log) {
        zip_error_init(&FError);
    }
    // Closes the stream also when libzip gave up on the source without sending a close.
    ~TFileSource() {
        CloseFile();
        zip_error_fini(&FError);
    }
    // libzip holds the address of this object and the object owns its stream, so a copy would
    // close the same stream twice.
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;

    // A failure of the log while the archive was written.
    std::exception_ptr LogFailure;
    // Whether reading the file failed.
    bool Failed() const { return zip_error_code_zip(&FError) != ZIP_ER_OK; }
    const std::filesystem::path& File() const { return FFile; }

    static zip_int64_t Callback(void* Self, void* Data, zip_uint64_t Length, zip_source_cmd_t Command) {
        return static_cast<TFileSource*>(Self)->Handle(Data, Length, Command);
    }

private:
    std::filesystem::path FFile;
    TBackupLog& FLog;
    std::FILE* FStream = nullptr;
    zip_error_t FError;

    void CloseFile() {
        if (FStream)
            std::fclose(FStream);
        FStream = nullptr;
    }

    // The -1 tells libzip that the command failed; it then asks for the details with
    // ZIP_SOURCE_ERROR, which hands out FError.
    zip_int64_t Fail(int ZipCode, int SystemCode) {
        zip_error_set(&FError, ZipCode, SystemCode);
        return -1;
    }

    // Serves libzip's commands for one file: a stat for size and time, then open, reads until one
    // returns 0, and close. The return value depends on the command: a byte count, 0 for done, or
    // -1 after Fail.
    zip_int64_t Handle(void* Data, zip_uint64_t Length, zip_source_cmd_t Command) {
        switch (Command) {
        case ZIP_SOURCE_OPEN:
            // An exception must not travel through libzip's C code. It is parked in LogFailure,
            // the open fails, and WriteArchive rethrows it once zip_close has returned.
            try {
                FLog.Add(kBackupProcessingText + FFile.filename().string());
            } catch (...) {
                LogFailure = std::current_exception();
                return Fail(ZIP_ER_INTERNAL, 0);
            }
            FStream = std::fopen(FFile.c_str(), "rb");
            return FStream ? 0 : Fail(ZIP_ER_OPEN, errno);
        case ZIP_SOURCE_READ: {
            const size_t got = std::fread(Data, 1, static_cast<size_t>(Length), FStream);
            // A short read is normal at the end of the file; only ferror tells a real read error
            // from it.
            if (got < Length && std::ferror(FStream))
                return Fail(ZIP_ER_READ, errno ? errno : EIO);
            return static_cast<zip_int64_t>(got);
        }
        case ZIP_SOURCE_CLOSE:
            CloseFile();
            return 0;
        case ZIP_SOURCE_STAT: {
            // The macro yields null and sets FError when the buffer is too small for a zip_stat_t.
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, Data, Length, &FError);
            if (!stat)
                return -1;
            struct ::stat info {};
            if (::stat(FFile.c_str(), &info) != 0)
                return Fail(ZIP_ER_READ, errno);
            // fopen can succeed on a folder, so anything but a regular file is turned down here,
            // with EISDIR as the reason.
            if (!S_ISREG(info.st_mode))
                return Fail(ZIP_ER_READ, EISDIR);
            // zip_stat_init clears the valid mask, so the flags are added after it; libzip uses
            // only the fields flagged there.
            zip_stat_init(stat);
            stat->size = static_cast<zip_uint64_t>(info.st_size);
            stat->mtime = info.st_mtime;
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&FError, Data, Length);
        case ZIP_SOURCE_FREE:
            // Releases the stream but not this object, which belongs to the vector in
            // WriteArchive.
            CloseFile();
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Announces reading from start to end only, without seeking.
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }
};

// Used while another failure is being handled, where a second exception would hide the first. A
// file that is not there is no error.
void RemoveQuietly(const std::filesystem::path& File) {
    std::error_code ignored;
    std::filesystem::remove(File, ignored);
}

// Writes the archive File with Contents; on a failure nothing of File is left, and the
// failure names Shown as the archive.
void WriteArchive(const std::filesystem::path& File, const std::filesystem::path& Shown,
                  const std::vector<std::filesystem::path>& Contents, TBackupLog& Log) {
    // The sources outlive the archive, which frees its references to them.
    std::vector<std::unique_ptr<TFileSource>> sources;
    RemoveQuietly(File); // left by a run that was cut short
    int code = 0;
    zip_t* archive = zip_open(File.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        // Without an archive there is only the bare code, which needs a zip_error_t to become
        // text. The text is copied before zip_error_fini releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        RemoveQuietly(File);
        throw Exception("Cannot create the archive " + Quoted(Shown) + ": " + reason);
    }
    // Always leaves by an exception, so the code after a call needs no return. The reason is
    // copied first because zip_discard frees the archive that holds it. A parked log failure or a
    // failed file found among the sources goes before the general message What.
    auto failed = [&](const std::string& What) {
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        RemoveQuietly(File);
        for (const auto& source : sources) {
            if (source->LogFailure)
                std::rethrow_exception(source->LogFailure);
            if (source->Failed())
                throw Exception("Cannot store " + Quoted(source->File()) + " in the archive " + Quoted(Shown) + ": " +
                                reason);
        }
        throw Exception(What + ": " + reason);
    };
    for (const std::filesystem::path& file : Contents) {
        // libzip keeps the raw pointer. The unique_ptr keeps the object at its address while the
        // vector grows.
        sources.push_back(std::make_unique<TFileSource>(file, Log));
        zip_source_t* source = zip_source_function(archive, &TFileSource::Callback, sources.back().get());
        if (!source)
            failed("Cannot add " + Quoted(file) + " to the archive");
        // Stores the entry without its folder. libzip refuses a second entry of the same name
        // here, as no overwrite flag is given.
        const zip_int64_t index = zip_file_add(archive, file.filename().c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it
            // must be freed by hand.
            zip_source_free(source);
            failed("Cannot add " + Quoted(file) + " to the archive");
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1) != 0)
            failed("Cannot set the compression of " + Quoted(file));
    }
    // Logged before zip_close because the files are opened and read in there, so the "Processing"
    // lines come later in time and stand above this one.
    Log.Add(kBackupSavingText);
    // A failed zip_close leaves the archive open, and failed() then discards it.
    if (zip_close(archive) != 0)
        failed("Cannot write the archive " + Quoted(Shown));
}

} // namespace

void TBackupLog::Add(const std::string& Line) {
    FLines.insert(FLines.begin(), Line);
    // Runs after the insertion, so the callback already finds the new line in Lines(). An
    // exception from it leaves Add.
    if (Changed)
        Changed();
}

std::string TBackupLog::Text() const {
    std::string text;
    for (const std::string& line : FLines) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

std::vector<std::string> CollectionFiles(const std::filesystem::path& Folder) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(Folder, error);
    if (error)
        return names;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        // The error_code form answers false for an entry whose kind cannot be told, such as a
        // dangling link, and so leaves it out.
        if (HasExtension(name, ".edb") && entry.is_regular_file(ignored))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string BackupArchiveName(const std::string& CollectionFile, bool AddDate, TDateTime Today) {
    std::string name = CollectionNameOf(CollectionFile);
    if (AddDate) {
        name += '_';
        // Two backups on one day get the same name, and the later one replaces the earlier when
        // BackupCollection renames it.
        name += FormatDateTime("ddmmyy", Today);
    }
    return name + ".zip";
}

// The collection file is always the first element, which BackupCollection relies on when it checks
// contents.front().
std::vector<std::filesystem::path> BackupContents(const TBackupSettings& Settings, const std::string& CollectionFile) {
    // Joining a path with an absolute one drops the folder on the left, so the name is checked
    // before it is joined to CollectionFolder.
    if (!IsPlainFileName(CollectionFile))
        throw Exception("\"" + CollectionFile + "\" is not the name of a collection file.");
    const std::string collection = CollectionNameOf(CollectionFile);
    // The name without its extension becomes a folder below PictureRoot and needs its own check:
    // "...edb" leaves "..", which would be the parent folder.
    if (!IsPlainFileName(collection))
        throw Exception("\"" + CollectionFile + "\" is not the name of a collection file.");
    std::vector<std::filesystem::path> contents{Settings.CollectionFolder / CollectionFile};
    if (!Settings.IncludePictures)
        return contents;
    const std::filesystem::path folder = Settings.PictureRoot / collection;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return contents;
    std::vector<std::filesystem::path> pictures;
    std::filesystem::directory_iterator entries(folder, error);
    // Steps by increment(error) because ++ would throw. An error ends the loop and is raised
    // below, so a half-read folder does not pass for a complete one.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        // Kept apart from error, so one entry of unknown kind is skipped without failing the whole
        // folder.
        std::error_code ignored;
        if (HasExtension(name, ".jpg") && entries->is_regular_file(ignored))
            pictures.push_back(entries->path());
    }
    if (error)
        throw Exception("Cannot read the picture folder " + Quoted(folder) + ": " + error.message());
    std::sort(pictures.begin(), pictures.end());
    contents.insert(contents.end(), pictures.begin(), pictures.end());
    return contents;
}

std::filesystem::path BackupCollection(const TBackupSettings& Settings, const std::string& CollectionFile,
                                       const TClock& Clock, TBackupLog& Log) {
    const std::vector<std::filesystem::path> contents = BackupContents(Settings, CollectionFile);
    std::error_code error;
    // Both checks come before anything is written, so these failures leave the target folder
    // untouched.
    if (!std::filesystem::is_regular_file(contents.front(), error))
        throw Exception("The collection file " + Quoted(contents.front()) + " does not exist.");
    if (!std::filesystem::is_directory(Settings.TargetFolder, error))
        throw Exception("The backup folder " + Quoted(Settings.TargetFolder) + " does not exist.");
    const std::string name = BackupArchiveName(CollectionFile, Settings.AddDate, Clock.Today());
    const std::filesystem::path archive = Settings.TargetFolder / name;
    // Lies in the target folder so that the rename stays within one file system. "Jazz_050311.zip"
    // is first written as ".Jazz_050311.zip.part".
    const std::filesystem::path partial = Settings.TargetFolder / ("." + name + ".part");
    WriteArchive(partial, archive, contents, Log);
    std::filesystem::rename(partial, archive, error);
    if (error) {
        RemoveQuietly(partial);
        throw Exception("Cannot write the archive " + Quoted(archive) + ": " + error.message());
    }
    Log.Add(kBackupFinishedText);
    return archive;
}

TBackupOutcome RunBackup(const TBackupSettings& Settings, const std::vector<std::string>& Checked, const TClock& Clock,
                         TBackupLog& Log) {
    if (Settings.TargetFolder.empty())
        return TBackupOutcome::NoTargetFolder;
    for (const std::string& file : Checked) {
        try {
            BackupCollection(Settings, file, Clock, Log);
        } catch (const std::exception& failure) {
            // The reason goes into the log before the exception passes on with its type unchanged.
            // The files after the failed one are not attempted.
            Log.Add("BackUp of " + file + " failed: " + failure.what());
            throw;
        }
    }
    return Checked.empty() ? TBackupOutcome::NoneChecked : TBackupOutcome::Written;
}

std::optional<std::string> CheckRestoreFile(const std::filesystem::path& File) {
    std::error_code error;
    // A folder, a missing file and a file that cannot be examined all give the message.
    if (File.empty() || !std::filesystem::is_regular_file(File, error))
        return std::string(kRestoreNoFileText);
    return std::nullopt;
}

} // namespace zam::app
