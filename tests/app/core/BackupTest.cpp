// Backups of collections: the archive's name on a fixed date, what goes in (flat, deflated
// at the fastest level), the log, the pictures of a collection whose name holds a ".", and
// failures that leave no archive behind and are reported as failures.
#include "tests/support/TempFolder.h"

#include "app/core/Backup.h"
#include "app/core/Clock.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& File, const std::string& Content) {
    fs::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << Content;
}

// What an archive holds.
struct TEntry {
    std::string Name;
    std::string Content;
    uint16_t Method = 0;
    uint16_t Encryption = 0;
    uint16_t Flags = 0; // the general purpose flags of the entry's local header
};

std::vector<TEntry> ReadArchive(const fs::path& File) {
    std::vector<TEntry> entries;
    int code = 0;
    zip_t* archive = zip_open(File.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        ADD_FAILURE() << "cannot open " << File << ": libzip error " << code;
        return entries;
    }
    const std::string raw = test::ReadWholeFile(File.string());
    std::vector<size_t> compressedSizes;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        TEntry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method, stat.encryption_method, 0};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file || zip_fread(file, entry.Content.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
            ADD_FAILURE() << "cannot read " << stat.name;
        if (file)
            zip_fclose(file);
        entries.push_back(entry);
        compressedSizes.push_back(static_cast<size_t>(stat.comp_size));
    }
    zip_close(archive);
    // The local headers, one after the other from the start: the signature "PK\3\4", the
    // flags at 6, the lengths of the name and the extra field at 26 and 28, then the data.
    size_t at = 0;
    auto word = [&](size_t Offset) {
        return static_cast<size_t>(static_cast<unsigned char>(raw[at + Offset]) |
                                   static_cast<unsigned char>(raw[at + Offset + 1]) << 8);
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        if (at + 30 > raw.size() || raw.compare(at, 4, std::string("PK\x03\x04", 4)) != 0) {
            ADD_FAILURE() << "no local header for " << entries[i].Name;
            break;
        }
        entries[i].Flags = static_cast<uint16_t>(word(6));
        at += 30 + word(26) + word(28) + compressedSizes[i];
    }
    return entries;
}

std::vector<std::string> Names(const std::vector<TEntry>& Entries) {
    std::vector<std::string> names;
    for (const TEntry& entry : Entries)
        names.push_back(entry.Name);
    return names;
}

// A data folder with collections and their pictures, a backup folder, and 5 March 2011.
class BackupTest : public ::testing::Test {
protected:
    BackupTest() {
        fs::create_directories(target);
        settings.CollectionFolder = dir.Path / "db";
        settings.PictureRoot = dir.Path / "pictures";
        settings.TargetFolder = target;
        WriteFile(settings.CollectionFolder / "Jazz.edb", jazz);
        WriteFile(settings.PictureRoot / "Jazz" / "KINBLU_F.jpg", std::string(3000, 'F'));
        WriteFile(settings.PictureRoot / "Jazz" / "KINBLU_B.JPG", std::string(2000, 'B'));
        WriteFile(settings.PictureRoot / "Jazz" / "notes.txt", "not a picture");
        WriteFile(settings.PictureRoot / "Jazz" / "old" / "inner.jpg", "in a folder of its own");
        fs::create_directories(settings.PictureRoot / "Jazz" / "folder.jpg");
    }

    test::TTempFolder dir;
    fs::path target = dir.Path / "backups";
    TBackupSettings settings;
    TFixedClock clock{EncodeDate(2011, 3, 5) + EncodeTime(23, 59, 58, 0)};
    TBackupLog log;
    // A collection file's bytes: every value of a byte, and more than a buffer's worth.
    std::string jazz = [] {
        std::string bytes;
        for (int i = 0; i < 200000; ++i)
            bytes += static_cast<char>((i * 7919) % 256);
        return bytes;
    }();
};

TEST(BackupArchiveName, WithAndWithoutTheDate) {
    const TDateTime march5 = EncodeDate(2011, 3, 5);
    const TDateTime newYearsEve = EncodeDate(1999, 12, 31) + EncodeTime(23, 0, 0, 0);
    const struct {
        const char* file;
        bool addDate;
        TDateTime today;
        const char* archive;
    } cases[] = {
        {"Jazz.edb", true, march5, "Jazz_050311.zip"},
        {"Jazz.edb", false, march5, "Jazz.zip"},
        {"Jazz.edb", true, newYearsEve, "Jazz_311299.zip"},
        {"JAZZ.EDB", true, march5, "JAZZ_050311.zip"},
        {"Rock.old.edb", true, march5, "Rock.old_050311.zip"}, // not cut at the first "."
        {"Rock.old.edb", false, march5, "Rock.old.zip"},
        {"Jazz Shelf.edb", true, march5, "Jazz Shelf_050311.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupArchiveName(c.file, c.addDate, c.today), c.archive) << c.file;
}

// The archive holds the collection file and its pictures, flat under their plain names,
// deflated at the fastest level and not encrypted; the log tells it newest first.
TEST_F(BackupTest, CollectionWithItsPicturesOnAFixedDate) {
    settings.IncludePictures = true;
    EXPECT_EQ(RunBackup(settings, {"Jazz.edb"}, clock, log), TBackupOutcome::Written);
    EXPECT_EQ(dir.Listing().find("part"), std::string::npos);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(target))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"Jazz_050311.zip"});

    const std::vector<TEntry> entries = ReadArchive(target / "Jazz_050311.zip");
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"Jazz.edb", "KINBLU_B.JPG", "KINBLU_F.jpg"}));
    const std::string contents[] = {jazz, std::string(2000, 'B'), std::string(3000, 'F')};
    for (size_t i = 0; i < entries.size() && i < 3; ++i) {
        EXPECT_EQ(entries[i].Content, contents[i]) << entries[i].Name;
        EXPECT_EQ(entries[i].Method, ZIP_CM_DEFLATE) << entries[i].Name;
        EXPECT_EQ(entries[i].Encryption, ZIP_EM_NONE) << entries[i].Name;
        // Bits 1 and 2 of the flags tell the deflate level: 10 for the fast ones.
        EXPECT_EQ(entries[i].Flags & 0x6, 0x4) << entries[i].Name << ": not the fastest level";
    }
    const std::vector<std::string> expectedLog = {"BackUp finished succesfully !", "Processing: KINBLU_F.jpg",
                                                  "Processing: KINBLU_B.JPG", "Processing: Jazz.edb", "Saving file..."};
    EXPECT_EQ(log.Lines(), expectedLog);
    EXPECT_EQ(log.Text(), "BackUp finished succesfully !\nProcessing: KINBLU_F.jpg\nProcessing: KINBLU_B.JPG\n"
                          "Processing: Jazz.edb\nSaving file...");
}

// Without pictures and without the date: the collection file alone in "Jazz.zip". A second
// backup on the same day replaces the first archive.
TEST_F(BackupTest, WithoutPicturesAndDateAndAgainTheSameDay) {
    settings.AddDate = false;
    RunBackup(settings, {"Jazz.edb"}, clock, log);
    EXPECT_EQ(Names(ReadArchive(target / "Jazz.zip")), std::vector<std::string>{"Jazz.edb"});

    WriteFile(settings.CollectionFolder / "Jazz.edb", "changed since");
    settings.IncludePictures = true;
    RunBackup(settings, {"Jazz.edb"}, clock, log);
    const std::vector<TEntry> entries = ReadArchive(target / "Jazz.zip");
    ASSERT_EQ(Names(entries), (std::vector<std::string>{"Jazz.edb", "KINBLU_B.JPG", "KINBLU_F.jpg"}));
    EXPECT_EQ(entries[0].Content, "changed since");
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

// The pictures of "Rock.old.edb" are those of the folder "Rock.old", not of "Rock"; a
// collection without a picture folder gets its file alone.
TEST_F(BackupTest, PicturesOfTheCollectionsOwnName) {
    settings.IncludePictures = true;
    WriteFile(settings.CollectionFolder / "Rock.old.edb", "old rock");
    WriteFile(settings.CollectionFolder / "Rock.edb", "rock");
    WriteFile(settings.CollectionFolder / "Blues.edb", "blues");
    WriteFile(settings.PictureRoot / "Rock.old" / "OLDROC_F.jpg", "old cover");
    WriteFile(settings.PictureRoot / "Rock" / "ROCROC_F.jpg", "new cover");
    EXPECT_EQ(RunBackup(settings, {"Rock.old.edb", "Rock.edb", "Blues.edb"}, clock, log), TBackupOutcome::Written);
    EXPECT_EQ(Names(ReadArchive(target / "Rock.old_050311.zip")),
              (std::vector<std::string>{"Rock.old.edb", "OLDROC_F.jpg"}));
    EXPECT_EQ(Names(ReadArchive(target / "Rock_050311.zip")), (std::vector<std::string>{"Rock.edb", "ROCROC_F.jpg"}));
    EXPECT_EQ(Names(ReadArchive(target / "Blues_050311.zip")), std::vector<std::string>{"Blues.edb"});
}

TEST_F(BackupTest, NothingToDoWithoutFolderOrCollection) {
    settings.TargetFolder.clear();
    EXPECT_EQ(RunBackup(settings, {"Jazz.edb"}, clock, log), TBackupOutcome::NoTargetFolder);
    EXPECT_EQ(RunBackup(settings, {}, clock, log), TBackupOutcome::NoTargetFolder);
    settings.TargetFolder = target;
    EXPECT_EQ(RunBackup(settings, {}, clock, log), TBackupOutcome::NoneChecked);
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_STREQ(kBackupNoPathText, "Please select path for backup.");
    EXPECT_STREQ(kBackupNoneCheckedText, "No collection selected.");
}

// A failure ends the run as a failure: it is raised and logged, the archives written before
// stay, and nothing of the failed one is left (an older archive of its name stays whole).
TEST_F(BackupTest, FailuresAreReportedAndLeaveNoPartialArchive) {
    WriteFile(settings.CollectionFolder / "Blues.edb", "blues");
    WriteFile(target / "Jazz_050311.zip", "the archive of this morning");
    settings.IncludePictures = true;
    // The second picture goes away while the first file is being stored.
    log.Changed = [&] {
        if (log.Lines().front() == "Processing: Jazz.edb")
            fs::remove(settings.PictureRoot / "Jazz" / "KINBLU_F.jpg");
    };
    EXPECT_THROW(RunBackup(settings, {"Blues.edb", "Jazz.edb"}, clock, log), std::exception);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines().front().rfind("BackUp of Jazz.edb failed: ", 0), 0u) << log.Lines().front();
    EXPECT_NE(log.Lines().front().find("KINBLU_F.jpg"), std::string::npos) << log.Lines().front();
    EXPECT_EQ(std::count(log.Lines().begin(), log.Lines().end(), "BackUp finished succesfully !"), 1);
    EXPECT_EQ(Names(ReadArchive(target / "Blues_050311.zip")), std::vector<std::string>{"Blues.edb"});
    EXPECT_EQ(test::ReadWholeFile((target / "Jazz_050311.zip").string()), "the archive of this morning");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(target))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Blues_050311.zip", "Jazz_050311.zip"}));
}

TEST_F(BackupTest, FailuresBeforeWriting) {
    const struct {
        const char* what;
        std::function<void(TBackupSettings&)> change;
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing backup folder", [&](TBackupSettings& s) { s.TargetFolder = dir.Path / "gone"; }, "Jazz.edb",
         "does not exist"},
        {"missing collection file", [](TBackupSettings&) {}, "Soul.edb", "does not exist"},
        {"a path for a name", [](TBackupSettings&) {}, "../db/Jazz.edb", "is not the name of a collection file"},
        {"a folder for a name", [](TBackupSettings&) {}, "..", "is not the name of a collection file"},
        {"a name in folders", [](TBackupSettings&) {}, "db/Jazz.edb", "is not the name of a collection file"},
        {"a Windows path", [](TBackupSettings&) {}, "..\\Jazz.edb", "is not the name of a collection file"},
        {"no name", [](TBackupSettings&) {}, "", "is not the name of a collection file"},
        {"a collection name of dots", [](TBackupSettings&) {}, "...edb", "is not the name of a collection file"},
    };
    for (const auto& c : cases) {
        TBackupSettings changed = settings;
        c.change(changed);
        TBackupLog caseLog;
        try {
            RunBackup(changed, {c.file}, clock, caseLog);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const std::exception& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.reason), std::string::npos)
                << c.what << ": " << failure.what();
        }
        EXPECT_EQ(caseLog.Lines().size(), 1u) << c.what;
        EXPECT_TRUE(fs::is_empty(target)) << c.what;
    }
}

TEST(BackupNames, PlainFileNames) {
    const struct {
        const char* name;
        bool plain;
    } cases[] = {{"Jazz.edb", true},  {"Rock.old.edb", true}, {"..edb", true},     {".hidden.edb", true},
                 {"", false},         {".", false},           {"..", false},       {"a/b.edb", false},
                 {"a\\b.edb", false}, {"/Jazz.edb", false},   {"Jazz.edb/", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
    EXPECT_FALSE(IsPlainFileName(std::string("Jazz\0.edb", 9)));
}

TEST(BackupNames, CollectionFilesOfAFolder) {
    test::TTempFolder dir;
    for (const char* name : {"Rock.edb", "Jazz.edb", "BLUES.EDB", "notes.txt", "Jazz.edb.zip"})
        WriteFile(dir.Path / name, "x");
    fs::create_directories(dir.Path / "folder.edb");
    EXPECT_EQ(CollectionFiles(dir.Path), (std::vector<std::string>{"BLUES.EDB", "Jazz.edb", "Rock.edb"}));
    EXPECT_TRUE(CollectionFiles(dir.Path / "missing").empty());
}

TEST(Restore, ChecksTheFileToRestoreFrom) {
    test::TTempFolder dir;
    WriteFile(dir.Path / "Jazz_050311.zip", "archive");
    EXPECT_EQ(CheckRestoreFile(dir.Path / "Jazz_050311.zip"), std::nullopt);
    for (const fs::path& missing : {dir.Path / "Jazz.zip", dir.Path, fs::path()})
        EXPECT_EQ(CheckRestoreFile(missing), std::optional<std::string>("Please file to restore.")) << missing;
}

} // namespace
} // namespace zam::app
