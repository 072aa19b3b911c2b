// The in-memory image of a volume directory: every element by id, a name index
// (case-insensitive under the engine's collation) and a parent index, path
// resolution and wildcard enumeration of a folder.
#pragma once

#include "engine/storage/volume/ESFSContainers.h"
#include "engine/storage/volume/ESFSFormat.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

constexpr uint32_t faReadOnly = 0x01;
constexpr uint32_t faHidden = 0x02;
constexpr uint32_t faSysFile = 0x04;
constexpr uint32_t faVolumeID = 0x08;
constexpr uint32_t faDirectory = 0x10;
constexpr uint32_t faArchive = 0x20;
constexpr uint32_t faAnyFile = 0x1FF;

// Name resolution results besides an element id.
constexpr int32_t kRootID = -1;
constexpr int32_t kNameNotFound = -2;   // nothing of that name, or a bad path
constexpr int32_t kNameNotInFolder = -3; // the name exists, but not in that folder

// Enumeration results besides 0 (found).
constexpr int32_t kFindBadPath = -2;
constexpr int32_t kFindClosed = -4;
constexpr int32_t kFindNoMore = -5;

struct TWin32FindData {
    uint32_t dwFileAttributes = 0;
    int64_t ftCreationTime = 0;
    int64_t ftLastAccessTime = 0;
    int64_t ftLastWriteTime = 0;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    std::string cFileName;
};

struct TSearchRec {
    int32_t Time = 0; // local DOS date (high word) and time of the last change
    int64_t Size = 0;
    int32_t Attr = 0;
    std::string Name;
    int32_t ExcludeAttr = 0;
    int32_t FindHandle = -1;
    TWin32FindData FindData;
};

class TDIRArray {
public:
    explicit TDIRArray(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t defaultMaxAllocBy = 1000);

    int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }
    int32_t IndexElementsCount() const { return NameIndex.ItemCount(); }
    const TIntegerArray& NameIdx() const { return NameIndex; }
    const TIntegerArray& ParentIdx() const { return ParentIndex; }

    // Only 0 (everything freed) or a size not below ItemCount (room reserved).
    void SetSize(int32_t newSize);
    void AppendItem(const TDirectoryElement& value);
    void UpdateItem(const TDirectoryElement& value, int32_t position);
    TDirectoryElement ReadItem(int32_t position) const;
    const TDirectoryElement& Item(int32_t position) const;
    // The first deleted element, -1 when none is.
    int32_t FirstDeleted() const { return Deleted.empty() ? -1 : *Deleted.begin(); }

    // Binary search over the name index (bByName) or the parent index. With
    // bInsert the position that keeps the order; without it an equal element's
    // position (the first of them with bFirst) or -1.
    int32_t FindPositionForInsert(const TDirectoryElement& value, bool bByName, bool bFirst, bool bInsert) const;
    // An element id, kRootID for the root, kNameNotFound or kNameNotInFolder.
    int32_t FindFileByName(std::string_view FileName, int32_t startDir) const;
    std::string GetFullFilePath(int32_t ItemNo) const;

    void PrepareSearchRecord(int32_t ItemNo, TSearchRec& F) const;
    int32_t FindFirst(std::string_view Path, int32_t Attr, TSearchRec& F, int32_t currentDir);
    int32_t FindNext(TSearchRec& F);
    void FindClose(TSearchRec& F);
    void BuildIndexes();

private:
    int CompareNames(const TDirectoryElement& a, int32_t id) const;
    int32_t FindNameEntry(std::string_view name) const; // first index position of an equal name, -1
    int32_t FindEntryOf(const TIntegerArray& index, bool bByName, const TDirectoryElement& key, int32_t id) const;
    void IndexInsert(const TDirectoryElement& value, int32_t id);
    void IndexRemove(const TDirectoryElement& old, int32_t id, int32_t position);

    std::vector<std::unique_ptr<TIntegerArray>> FoundItems; // one per open enumeration; null = free slot
    std::vector<TDirectoryElement> Items;                   // index = element id
    TIntegerArray NameIndex;
    TIntegerArray ParentIndex;
    std::set<int32_t> Deleted; // ids of deleted elements, for reuse in id order
};

} // namespace zam
