// The rebuild of a single-file volume: every readable folder and file is copied,
// item by item and page by page, into a fresh volume beside the old one, which
// then takes the old volume's name. It repairs a volume (damaged files dropped
// and reported in a text log) and changes its password (every page enciphered
// anew). TESingleFileSystem::InternalRepair drives it.
#pragma once

#include "engine/storage/volume/ESingleFileSystem.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zam {

// Texts of the repair log; every line ends in CR LF.
constexpr char kRepairLineEnd[] = "\r\n";
constexpr char kRepairNoSpace[] = "Not enough space.";
constexpr char kRepairCancelled[] = "RepairFile cancelled. Original file restored.";
constexpr char kRepairCritical[] = "Critical error occured. Original file restored.";

// The name the rebuild is made under: the volume's name followed by "_new".
std::string RebuildNameOf(const std::string& FileName);
// The name the old volume waits under until the swap: its name followed by the
// first number 0, 1, 2, ... that names no file.
std::string BackupNameOf(const std::string& FileName, TDiskIO& IO);

class TESFSRebuild {
public:
    TESFSRebuild(TESingleFileSystem& Old, std::string& Log, bool DeleteCorruptedFiles, bool ChangeEncryption,
                 const std::string& NewPassword);
    TESFSRebuild(const TESFSRebuild&) = delete;
    TESFSRebuild& operator=(const TESFSRebuild&) = delete;

    // The fresh volume, on disk beside the old one. Without a change of
    // encryption it carries the old password header and volume key, so pages
    // copied as stored stay readable. Raises when it cannot be made.
    std::unique_ptr<TESingleFileSystem> MakeVolume(const std::string& NewQuestion, const std::string& NewAnswer);
    // Copies every item into Fresh; false when cancelled through the progress
    // event. Raises on a failure that ends the rebuild.
    bool CopyItems(TESingleFileSystem& Fresh);

private:
    // Makes the folder of item ItemNo in Fresh; false (logged once) when it cannot.
    bool MakeFolder(TESingleFileSystem& Fresh, int32_t ItemNo);
    void CopyFile(TESingleFileSystem& Fresh, int32_t ItemNo, const TDirectoryElement& Item);
    // Page PageIndex of the old file into FBuffer: the bytes taken, Code set
    // when the page could not be read.
    int32_t ReadOldPage(TDirectoryElement& Item, int64_t PageIndex, int32_t& Code);
    // W bytes of FBuffer as page PageIndex of the new file, into volume page PageNo
    // when one was allocated for it already (-1: found or allocated here): the bytes
    // written.
    int32_t WriteNewPage(TESingleFileSystem& Fresh, TDirectoryElement& Item, int64_t PageIndex, int32_t W,
                         int32_t PageNo = -1);
    // Pages [First, First + Count) of the file page by page (Run: their new pages,
    // allocated already, or empty); False when a damaged page ends the file.
    bool CopyRunByPage(TESingleFileSystem& Fresh, TDirectoryElement& Source, TDirectoryElement& Made,
                       const std::string& Path, int64_t First, int64_t Count, const TIntegerArray& Run);
    // The same run in long reads and writes, into the pages of Run; False (nothing
    // written) when some page of it cannot be read.
    bool CopyRunWhole(TESingleFileSystem& Fresh, TDirectoryElement& Source, TDirectoryElement& Made, int64_t First,
                      int64_t Count, const TIntegerArray& Run);
    // The fresh volume is full: the file keeps what was written, the handler hears it,
    // and the rebuild ends.
    [[noreturn]] void NoSpace(TESingleFileSystem& Fresh, TDirectoryElement& Made);
    // Allocates the new file's pages [First, First + Count) at once, Size bytes of
    // the file in all; Pages gets them, or stays empty when that fails (each page is
    // then allocated on its own).
    void AllocateRun(TESingleFileSystem& Fresh, TDirectoryElement& Item, int64_t First, int64_t Count, int64_t Size,
                     TIntegerArray& Pages);

    TESingleFileSystem& FOld;
    std::string& FLog;
    bool FDeleteCorruptedFiles;
    bool FChangeEncryption;
    std::string FNewPassword;
    int32_t FPageDataSize;
    std::vector<uint8_t> FBuffer; // one page of data
    std::vector<uint8_t> FRunData;  // the data of a run of pages
    std::vector<TPageHeader> FRunHeaders;
    int32_t FMadeId = -1; // the directory item of the file being copied
    std::set<int32_t> FFailedFolders;
};

} // namespace zam
