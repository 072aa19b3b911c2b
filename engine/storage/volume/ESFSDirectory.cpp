/*
 * Keeps the volume's directory in memory as a flat array of elements and mirrors each change to a
 * chain of directory pages. FDIR holds the elements, FOpenedFiles the open count at the same
 * index, and FDIRPageMap the page numbers in chain order, so element i lives on the page at index
 * i / FDIRElementsPerPage. Changes go through AddItem and WriteItem, which update the arrays and
 * then report the page to PageChanged; that writes it at once or holds it until WriteHeldPages.
 * Names are resolved relative to CurrentDir, and folders are elements too, linked to their parent
 * by ParentID.
 */
#include "engine/storage/volume/ESFSDirectory.h"

#include "engine/storage/volume/ESFSDirectoryUtils.h"
#include "engine/storage/volume/ESFSPassword.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace zam {

namespace {

// A name one element can carry: no separator, not "." or "..".
bool IsElementName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(), [](char c) { return IsPathSeparator(c) || c == '\0'; });
}

std::string WithoutTrailingSeparator(const std::string& path) {
    // A path that is just one separator is kept, since it names the root.
    if (path.size() > 1 && IsPathSeparator(path.back()))
        return path.substr(0, path.size() - 1);
    return path;
}

} // namespace

TDIRManager::TDIRManager(TPageFileManager& PageFileManager, TFreeSpaceManager& FreeSpaceManager, bool bLoad)
    : PFMHandle(PageFileManager),
      FSMHandle(FreeSpaceManager),
      FDIRPageMap(0, 10, 1000),
      FDIRElementsPerPage(PageFileManager.Layout().DirElementsPerPage),
      FDIRPageSize(FDIRElementsPerPage * kDirElementSize),
      FOpenedFiles(0, 10, 1000) {
    // Page indexes are found by dividing by FDIRElementsPerPage, so it must be at least 1.
    if (FDIRElementsPerPage < 1)
        throw ECorruptVolume("TDIRManager.Create - page too small for a directory element.");
    if (bLoad)
        Load();
}

// ---------------------------------------------------------------- load and store

void TDIRManager::Load() {
    TSingleFileHeader& h = PFMHandle.Header();
    const int32_t pageCount = h.DIRPageCount;
    const int32_t elementCount = h.DIRElementsCount;
    std::vector<uint8_t> buffer(size_t(pageCount) * size_t(FDIRPageSize));
    FDIRPageMap.SetSize(0);
    std::set<int32_t> seen;
    int32_t pageNo = h.DIRFirstPageNo;
    int32_t loaded = 0;
    for (; loaded < pageCount; ++loaded) {
        TFFPage page;
        // Each page is read straight into its place in one buffer. FDIRPageSize is a whole number
        // of elements, so they lie without gaps and element i starts at i * kDirElementSize.
        page.pData = buffer.data() + size_t(loaded) * size_t(FDIRPageSize);
        // A page met twice is a loop in a damaged chain.
        if (!seen.insert(pageNo).second || !PFMHandle.ReadPage(page, pageNo, FDIRPageSize, "", false))
            break;
        FDIRPageMap.Append(pageNo);
        pageNo = page.PageHeader.NextPageNo;
    }
    // The last page may be partly filled and the chain may break early: with 10 elements per page
    // and 25 elements on 3 pages, a failure on the third page keeps 20.
    const int32_t kept = std::min<int64_t>(elementCount, int64_t(loaded) * FDIRElementsPerPage);
    FDIR.SetSize(0);
    FOpenedFiles.SetSize(0);
    FDIR.SetSize(kept);
    for (int32_t i = 0; i < kept; ++i) {
        TDirectoryElement e;
        std::memcpy(&e, buffer.data() + size_t(i) * kDirElementSize, sizeof e);
        // The name comes from disk, so its end is forced here; without the zero a full field would
        // have no terminator.
        e.FileName[kMaxElementNameLength] = 0;
        e.IsDeleted = e.IsDeleted ? 1 : 0;
        FDIR.AppendItem(e);
        // Keeps the open counts in step with the elements, index for index.
        FOpenedFiles.Append(0);
    }
    if (loaded < pageCount) {
        // What was read stays: a volume rebuild works from it.
        h.DIRPageCount = loaded;
        h.DIRElementsCount = kept;
        throw ECorruptVolume("TDIRManager.Load - can not load page, pageNo = " + std::to_string(pageNo));
    }
}

void TDIRManager::WriteDirPage(int32_t pageIndex, const char* method) {
    std::vector<uint8_t>& data = FPageData;
    // Zeroing first leaves no bytes of an earlier page behind the last element, as FPageData is
    // reused between calls.
    data.assign(static_cast<size_t>(FDIRPageSize), 0);
    const int32_t first = pageIndex * FDIRElementsPerPage;
    // With 10 elements per page and 25 elements, page index 2 covers items 20 to 24.
    const int32_t last = std::min(FDIR.ItemCount(), first + FDIRElementsPerPage);
    for (int32_t i = first; i < last; ++i)
        std::memcpy(data.data() + size_t(i - first) * kDirElementSize, &FDIR.Item(i), kDirElementSize);
    TFFPage page;
    page.pData = data.data();
    // The link is taken from the page map, so a new page must be in the map before its predecessor
    // is written; -1 ends the chain.
    page.PageHeader.NextPageNo = pageIndex + 1 < FDIRPageMap.ItemCount() ? FDIRPageMap[pageIndex + 1] : -1;
    page.PageHeader.PageType = ptDirectory;
    page.PageHeader.EncType = PFMHandle.Header().EncMethod;
    page.PageHeader.CrcType = 0;
    const int32_t pageNo = FDIRPageMap[pageIndex];
    if (!PFMHandle.WritePage(page, pageNo, FDIRPageSize, ""))
        throw Exception(std::string("TDIRManager.") + method + " - can not save page, pageNo = " +
                        std::to_string(pageNo));
}

void TDIRManager::PageChanged(int32_t pageIndex, const char* method) {
    if (FHoldPages)
        FHeldPages.insert(pageIndex);
    else
        WriteDirPage(pageIndex, method);
}

void TDIRManager::WriteHeldPages() {
    while (!FHeldPages.empty()) {
        const int32_t pageIndex = *FHeldPages.begin();
        if (pageIndex < FDIRPageMap.ItemCount())
            WriteDirPage(pageIndex, "WriteItem");
        // Erased only after the write, so a page whose write raised stays held and can be tried
        // again.
        FHeldPages.erase(FHeldPages.begin());
    }
}

bool TDIRManager::AddDirPage() {
    TSingleFileHeader& h = PFMHandle.Header();
    // The search for a free page starts at the last directory page, or at HDRPageCount when there
    // is none yet.
    const int32_t start = h.DIRPageCount == 0 ? h.HDRPageCount : FDIRPageMap.Last();
    TPageList pages;
    if (!FSMHandle.GetPages(1, start, h.DIRPageCount > ESFSDefaultExtentPageCount.load(), pages) || pages.empty())
        return false;
    // The first page is reached through the header, later ones through the link in the page
    // before. The header is not saved here; AddItem does that once the element is counted as well.
    if (h.DIRPageCount == 0)
        h.DIRFirstPageNo = pages[0];
    FDIRPageMap.Append(pages[0]);
    ++h.DIRPageCount;
    // The new page itself is not written here: AddItem reports it when it stores the element
    // there.
    if (FDIRPageMap.ItemCount() > 1)
        PageChanged(FDIRPageMap.ItemCount() - 2, "AddItem"); // its link to the new page
    return true;
}

bool TDIRManager::AddItem(const TDirectoryElement& item) {
    // A deleted element's slot is reused first. The element and page counts do not change then, so
    // the header need not be saved.
    if (const int32_t slot = FDIR.FirstDeleted(); slot >= 0) {
        WriteItem(slot, item);
        FOpenedFiles[slot] = 0;
        return true;
    }
    TSingleFileHeader& h = PFMHandle.Header();
    // True when every slot is taken: 2 pages of 10 with 20 elements, or 0 pages with 0 elements
    // for the very first one. A failure returns before any count has changed.
    if (int64_t(h.DIRPageCount) * FDIRElementsPerPage == h.DIRElementsCount && !AddDirPage()) {
        FLastError = esfsErrNoSpace;
        return false;
    }
    ++h.DIRElementsCount;
    FDIR.AppendItem(item);
    FOpenedFiles.Append(0);
    // The page is reported before the header is saved, so when pages are not held the element is
    // written before the header that counts it.
    PageChanged((FDIR.ItemCount() - 1) / FDIRElementsPerPage, "AddItem");
    PFMHandle.SaveSFHeader();
    return true;
}

void TDIRManager::ReadItem(int32_t ItemNo, TDirectoryElement& item) const {
    item = FDIR.ReadItem(ItemNo);
}

void TDIRManager::WriteItem(int32_t ItemNo, const TDirectoryElement& item) {
    FDIR.UpdateItem(item, ItemNo);
    // The slot may be given to another element later, which must not inherit an open count.
    if (item.IsDeleted)
        FOpenedFiles[ItemNo] = 0;
    PageChanged(ItemNo / FDIRElementsPerPage, "WriteItem");
}

// ---------------------------------------------------------------- names

int32_t TDIRManager::FindByName(const std::string& FileName) const {
    // The result has three cases: below kRootID nothing was found, kRootID is the root, and 0 or
    // more is an index into FDIR. The root's id is negative, so a test for < 0 rejects the root as
    // well, while < kRootID lets it through.
    return FDIR.FindFileByName(FileName, CurrentDir);
}

bool TDIRManager::ParentAndName(const std::string& Path, int32_t& Parent, std::string& Name) const {
    std::string dir;
    if (SplitFilePath(Path, dir, Name)) {
        Parent = FDIR.FindFileByName(dir, CurrentDir);
    } else {
        // A name without a folder part belongs to the current folder.
        Parent = CurrentDir;
        Name = Path;
    }
    // Elements hang under the root or a folder, under a name that resolves.
    if (Parent < kRootID || !IsElementName(Name))
        return false;
    return Parent == kRootID || FDIR.Item(Parent).IsFolder;
}

const TDirectoryElement* TDIRManager::ElementOf(const std::string& FileName) const {
    const int32_t id = FindByName(FileName);
    // The pointer leads into FDIR itself, so use it before anything adds or changes elements. It
    // is null for the root too, which has no element.
    return id >= 0 ? &FDIR.Item(id) : nullptr;
}

// ---------------------------------------------------------------- files

int32_t TDIRManager::FileCreate(const std::string& FileName, const std::string& Password,
                                const std::string& Question, const std::string& Answer) {
    if (FileName.empty() || FileName == "\\" || FileName == "/")
        return -1;
    int32_t parent;
    std::string name;
    if (!ParentAndName(FileName, parent, name))
        return -1;
    TDirectoryElement e;
    InitDirectoryElement(e);
    e.ParentID = parent;
    SetElementFileName(name, e);
    if (!Password.empty()) {
        // EncMethod is what marks the file as having its own password; the other methods look at
        // the header only when it is not 0.
        e.EncMethod = 1;
        TPasswordHeader header;
        MakePasswordHeader(header, Password, Question, Answer, PFMHandle.HostFile().Factory().IO());
        e.PasswordHeader = header;
    }
    const int64_t now = GetCurrentFileTime();
    e.FirstMapPageNo = -1;
    e.FileSize = 0;
    e.CreationTime = e.LastModifiedTime = e.LastAccessTime = now;
    e.Attributes = 0;
    e.IsFolder = 0;
    // Asked before AddItem, which fills this very slot; afterwards FirstDeleted would no longer
    // name it. With no deleted slot the new element is the last one.
    const int32_t slot = FDIR.FirstDeleted();
    if (!AddItem(e))
        return -1;
    return slot >= 0 ? slot : FDIR.ItemCount() - 1;
}

int32_t TDIRManager::FileOpen(const std::string& FileName, const std::string& Password, std::string& Key) {
    const int32_t id = FindByName(FileName);
    if (id < 0)
        return -1;
    TDirectoryElement e = FDIR.ReadItem(id);
    if (e.IsFolder)
        return -1;
    Key.clear();
    if (e.EncMethod != 0) {
        const TPasswordHeader header = e.PasswordHeader;
        DecodeMasterKey(header, Password, Key);
    }
    // The stamp has a two-second step: an unchanged one is not written again.
    if (const int64_t now = GetCurrentFileTime(); !PFMHandle.ReadOnly() && e.LastAccessTime != now) {
        e.LastAccessTime = now;
        WriteItem(id, e);
    }
    // Each successful open adds one and FileClose takes one off; RenameFile refuses while the
    // count is above 0.
    ++FOpenedFiles[id];
    return id;
}

void TDIRManager::FileClose(int32_t ItemNo) {
    // A bad index or one close too many is ignored, so the count never drops below 0.
    if (ItemNo >= 0 && ItemNo < FOpenedFiles.ItemCount() && FOpenedFiles[ItemNo] > 0)
        --FOpenedFiles[ItemNo];
}

int32_t TDIRManager::GetOpenFiles(int32_t ItemNo) const {
    if (ItemNo < 0 || ItemNo >= FOpenedFiles.ItemCount())
        return -1;
    return FOpenedFiles[ItemNo];
}

bool TDIRManager::RenameFile(const std::string& OldName, const std::string& NewName) {
    const int32_t oldId = FindByName(OldName);
    // Rejects a missing element, the root and an element that is open.
    if (oldId < 0 || FOpenedFiles[oldId] > 0)
        return false;
    const int32_t newId = FindByName(NewName);
    // The element's own id is let through, so a new name that already resolves to the same element
    // is no conflict.
    if (newId >= kRootID && newId != oldId)
        return false; // never two elements of one name
    std::string dir, name;
    int32_t parent = CurrentDir;
    if (SplitFilePath(NewName, dir, name)) {
        parent = FDIR.FindFileByName(dir, CurrentDir);
        if (parent < kRootID) {
            try {
                // Missing target folders are created, and the lookup is then repeated because
                // ForceDirectories returns no id. Its exception becomes a plain False here.
                if (!ForceDirectories(dir))
                    return false;
            } catch (const Exception&) {
                return false;
            }
            parent = FDIR.FindFileByName(dir, CurrentDir);
        }
    } else {
        name = NewName;
    }
    if (parent < kRootID || !IsElementName(name) || (parent != kRootID && !FDIR.Item(parent).IsFolder))
        return false;
    // A folder cannot move into itself or below itself.
    for (int32_t p = parent, steps = 0; p >= 0 && p < FDIR.ItemCount() && steps <= FDIR.ItemCount();
         p = FDIR.Item(p).ParentID, ++steps)
        if (p == oldId)
            return false;
    // oldId still holds after folders were created above, since AddItem fills a deleted slot or
    // appends and does not move elements.
    TDirectoryElement e = FDIR.ReadItem(oldId);
    e.ParentID = parent;
    SetElementFileName(name, e);
    e.LastModifiedTime = e.LastAccessTime = GetCurrentFileTime();
    e.IsDeleted = 0;
    WriteItem(oldId, e); // once: the element is never on disk as deleted
    return true;
}

// ---------------------------------------------------------------- a file's own password

namespace {

// A file without a password of its own passes; otherwise its header decides.
template <class Check>
bool CheckFilePassword(const TDirectoryElement* e, Check check) {
    // A name that resolves to no element fails, unlike a file without a password.
    if (!e)
        return false;
    if (e->EncMethod == 0)
        return true;
    const TPasswordHeader header = e->PasswordHeader;
    return check(header);
}

} // namespace

bool TDIRManager::IsPasswordValid(const std::string& FileName, const std::string& Password) const {
    return CheckFilePassword(ElementOf(FileName), [&](const TPasswordHeader& header) {
        std::string key;
        return DecodeMasterKey(header, Password, key);
    });
}

bool TDIRManager::RestorePasswordByControlAnswer(const std::string& FileName, const std::string& Answer,
                                                 std::string& Password) const {
    // For a file without its own password this returns True and leaves Password untouched.
    return CheckFilePassword(ElementOf(FileName), [&](const TPasswordHeader& header) {
        return RestorePasswordFromHeader(header, Answer, Password);
    });
}

std::string TDIRManager::GetControlQuestion(const std::string& FileName) const {
    const TDirectoryElement* e = ElementOf(FileName);
    if (!e || e->EncMethod == 0)
        return "";
    const TPasswordHeader header = e->PasswordHeader;
    return DecodeControlQuestion(header);
}

bool TDIRManager::GetPasswordHeader(const std::string& FileName, TPasswordHeader& passHeader) const {
    const TDirectoryElement* e = ElementOf(FileName);
    if (!e)
        return false;
    // Copied whatever EncMethod says, so True does not mean that the file has a password;
    // IsFileEncrypted tells that.
    passHeader = e->PasswordHeader;
    return true;
}

bool TDIRManager::SetPasswordHeader(const std::string& FileName, const TPasswordHeader& passHeader) {
    const int32_t id = FindByName(FileName);
    if (id < 0)
        return false;
    TDirectoryElement e = FDIR.ReadItem(id);
    // Only the header is replaced: EncMethod and the rest of the element are written back as they
    // were.
    e.PasswordHeader = passHeader;
    WriteItem(id, e);
    return true;
}

bool TDIRManager::IsFileEncrypted(const std::string& FileName) const {
    const TDirectoryElement* e = ElementOf(FileName);
    return e && e->EncMethod != 0;
}

// ---------------------------------------------------------------- folders

int32_t TDIRManager::FindFirst(const std::string& Path, int32_t Attr, TSearchRec& F) {
    // A leading separator makes the search start at the root and not in the current folder.
    const bool fromRoot = !Path.empty() && IsPathSeparator(Path.front());
    return FDIR.FindFirst(Path, Attr, F, fromRoot ? kRootID : CurrentDir);
}

bool TDIRManager::SetCurrentDir(const std::string& Dir) {
    if (Dir.empty())
        return false;
    const int32_t id = FindByName(Dir);
    if (id < kRootID)
        return false;
    CurrentDir = id;
    // The path is built from the id and not from Dir, which may be relative. On failure both
    // CurrentDir and CurrentPath keep their values.
    CurrentPath = GetFullFilePath(id);
    return true;
}

bool TDIRManager::DirectoryExists(const std::string& Name) {
    // The root has no element for a search to find, so its names are answered here.
    if (Name == "\\" || Name == "/" || Name == ".")
        return true;
    const std::string path = WithoutTrailingSeparator(Name);
    TSearchRec F;
    const int32_t result = FindFirst(path, static_cast<int32_t>(faDirectory), F);
    // The attribute of the entry found is checked too, so a plain file of that name does not count
    // as a folder.
    const bool found = result == 0 && (F.Attr & static_cast<int32_t>(faDirectory)) != 0;
    FindClose(F);
    return found;
}

bool TDIRManager::CreateDir(const std::string& Dir) {
    // Also False when the folder is already there; ForceDirectories therefore asks DirectoryExists
    // first.
    if (Dir.empty() || Dir == "\\" || Dir == "/" || DirectoryExists(Dir))
        return false;
    int32_t parent;
    std::string name;
    if (!ParentAndName(WithoutTrailingSeparator(Dir), parent, name))
        return false;
    // A folder beside a file of its name would hide one of them from the lookups.
    if (FDIR.FindFileByName(name, parent) >= 0)
        return false;
    TDirectoryElement e;
    InitDirectoryElement(e);
    e.ParentID = parent;
    SetElementFileName(name, e);
    e.FirstMapPageNo = -1;
    e.CreationTime = e.LastModifiedTime = e.LastAccessTime = GetCurrentFileTime();
    e.Attributes = faDirectory;
    e.IsFolder = 1;
    return AddItem(e);
}

bool TDIRManager::ForceDirectories(const std::string& Dir) {
    const std::string path = WithoutTrailingSeparator(Dir);
    std::string dir, name;
    if (SplitFilePath(path, dir, name) && !dir.empty()) {
        // Parents come first: for a\b\c with nothing there, the calls go down to a, then create a,
        // a\b and a\b\c on the way back. A parent that cannot be made raises, while a failure at
        // the last level only returns False.
        if (!DirectoryExists(dir) && !ForceDirectories(dir))
            throw Exception("TDIRManager.ForceDirectories - ForceDirectories error!");
        // When the parent is the root, dir is itself the separator and a second one must not be
        // added.
        const std::string full = dir == "\\" || dir == "/" ? dir + name : dir + "\\" + name;
        return DirectoryExists(full) || CreateDir(full);
    }
    return DirectoryExists(path) || CreateDir(path);
}

bool TDIRManager::RemoveDir(const std::string& Dir) {
    const int32_t id = FindByName(Dir);
    if (id < 0)
        return false; // the root is never removed
    // Searches inside the folder: one entry of whatever kind means it is not empty and stays.
    const std::string pattern = !Dir.empty() && IsPathSeparator(Dir.back()) ? Dir + "*.*" : Dir + "\\*.*";
    TSearchRec F;
    const int32_t result = FindFirst(pattern, static_cast<int32_t>(faAnyFile), F);
    FindClose(F);
    if (result == 0)
        return false;
    TDirectoryElement e = FDIR.ReadItem(id);
    if (!e.IsFolder)
        return false;
    // The element is only marked, so the element count and the indexes of the others stay, and
    // AddItem can reuse the slot.
    e.IsDeleted = 1;
    e.LastModifiedTime = e.LastAccessTime = GetCurrentFileTime();
    WriteItem(id, e);
    return true;
}

} // namespace zam
