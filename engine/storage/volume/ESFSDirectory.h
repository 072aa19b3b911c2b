// The directory of a single-file volume: 512-byte elements in a chain of
// directory pages, held in memory as a TDIRArray. Creates, opens, closes and
// renames files, makes and removes folders, resolves paths, enumerates folders
// and answers for a file's own password. Every change is written to its page at
// once, unless page writes are held (a volume's write span): then each changed page
// is written once, when the holder asks.
#pragma once

#include "engine/storage/volume/ESFSContainers.h"
#include "engine/storage/volume/ESFSDirectoryArray.h"
#include "engine/storage/volume/ESFSFreeSpace.h"
#include "engine/storage/volume/ESFSPageFile.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zam {

class TDIRManager {
public:
    // With bLoad the directory is read at once (Load raises for a page it cannot
    // read). A volume rebuild passes false and calls Load itself, so it keeps what
    // was read before a bad page.
    TDIRManager(TPageFileManager& PageFileManager, TFreeSpaceManager& FreeSpaceManager, bool bLoad = true);
    TDIRManager(const TDIRManager&) = delete;
    TDIRManager& operator=(const TDIRManager&) = delete;

    // Reads every directory page. When page i (from 0) cannot be read, the i pages
    // before it and their elements stay loaded (the header's counts trimmed to
    // them, in memory only) and the failure is raised.
    void Load();
    // A deleted slot is reused first. False with LastError -17 when no page can be had.
    bool AddItem(const TDirectoryElement& item);
    void ReadItem(int32_t ItemNo, TDirectoryElement& item) const;
    void WriteItem(int32_t ItemNo, const TDirectoryElement& item);
    int32_t ItemCount() const { return FDIR.ItemCount(); }
    // While held, changed pages are only marked; WriteHeldPages writes each once (a
    // page that fails stays marked and raises).
    void HoldPageWrites(bool Hold) { FHoldPages = Hold; }
    void WriteHeldPages();
    bool HoldsPages() const { return !FHeldPages.empty(); }
    void DropHeldPages() { FHeldPages.clear(); }
    const TDIRArray& DIR() const { return FDIR; }

    // Resolved from the current folder: an id, kRootID, or <= kNameNotFound.
    int32_t FindByName(const std::string& FileName) const;
    std::string GetFullFilePath(int32_t ItemNo) const { return FDIR.GetFullFilePath(ItemNo); }

    // The new element's id, -1 when the name or its folder is bad or AddItem
    // fails (LastError -17). An existing file of that name is the caller's concern.
    int32_t FileCreate(const std::string& FileName, const std::string& Password, const std::string& Question,
                       const std::string& Answer);
    // The element id (-1 for none or a folder); Key receives the file's own key.
    int32_t FileOpen(const std::string& FileName, const std::string& Password, std::string& Key);
    void FileClose(int32_t ItemNo);
    int32_t GetOpenFiles(int32_t ItemNo) const;
    // Writes the element once, under its new name and folder. Refuses a name held
    // by another element, an open file and moving a folder into itself.
    bool RenameFile(const std::string& OldName, const std::string& NewName);

    bool RestorePasswordByControlAnswer(const std::string& FileName, const std::string& Answer,
                                        std::string& Password) const;
    bool IsPasswordValid(const std::string& FileName, const std::string& Password) const;
    std::string GetControlQuestion(const std::string& FileName) const;
    bool GetPasswordHeader(const std::string& FileName, TPasswordHeader& passHeader) const;
    bool SetPasswordHeader(const std::string& FileName, const TPasswordHeader& passHeader);
    bool IsFileEncrypted(const std::string& FileName) const;

    int32_t FindFirst(const std::string& Path, int32_t Attr, TSearchRec& F);
    int32_t FindNext(TSearchRec& F) { return FDIR.FindNext(F); }
    void FindClose(TSearchRec& F) { FDIR.FindClose(F); }

    const std::string& GetCurrentDir() const { return CurrentPath; }
    bool SetCurrentDir(const std::string& Dir);
    bool CreateDir(const std::string& Dir);
    bool RemoveDir(const std::string& Dir);
    bool ForceDirectories(const std::string& Dir);
    bool DirectoryExists(const std::string& Name);

    int32_t LastError() const { return FLastError; }
    void SetLastError(int32_t code) { FLastError = code; }
    const TIntegerArray& DIRPageMap() const { return FDIRPageMap; }
    int32_t DIRElementsPerPage() const { return FDIRElementsPerPage; }

private:
    // The parent and name of a new element; false when the folder does not resolve.
    bool ParentAndName(const std::string& Path, int32_t& Parent, std::string& Name) const;
    const TDirectoryElement* ElementOf(const std::string& FileName) const;
    void WriteDirPage(int32_t pageIndex, const char* method);
    // Writes the page now, or marks it while page writes are held.
    void PageChanged(int32_t pageIndex, const char* method);
    bool AddDirPage();

    TPageFileManager& PFMHandle;
    TFreeSpaceManager& FSMHandle;
    TIntegerArray FDIRPageMap; // directory pages in chain order
    int32_t FDIRElementsPerPage;
    int32_t FDIRPageSize;
    TDIRArray FDIR;
    TIntegerArray FOpenedFiles; // per element, the handles open on it
    int32_t FLastError = 0;
    std::string CurrentPath = "\\";
    std::vector<uint8_t> FPageData; // a directory page being written
    bool FHoldPages = false;
    std::set<int32_t> FHeldPages;   // page indexes changed while held
    int32_t CurrentDir = kRootID;
};

} // namespace zam
