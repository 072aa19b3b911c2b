// The page maps of the files of a single-file volume: each file's chain of map
// pages lists its data pages. Grows and shrinks files by pages and tells which
// pages hold a byte range. Maps are cached per file, keyed by the file's first map
// page, and read on first use only as far along the chain as that use needs; any
// change to a file's pages reads its whole chain first.
#pragma once

#include "engine/storage/volume/ESFSContainers.h"
#include "engine/storage/volume/ESFSFormat.h"
#include "engine/storage/volume/ESFSFreeSpace.h"
#include "engine/storage/volume/ESFSPageFile.h"

#include <cstdint>
#include <map>
#include <set>

namespace zam {

class TUserFilePageMapManager {
public:
    TUserFilePageMapManager(TPageFileManager& PFMHandle1, TFreeSpaceManager& FSMHandle1);
    TUserFilePageMapManager(const TUserFilePageMapManager&) = delete;
    TUserFilePageMapManager& operator=(const TUserFilePageMapManager&) = delete;

    // The file's map pages and data pages, the whole chain read (cached; valid
    // until the next call).
    void GetMaps(const TDirectoryElement& FileRec, TIntegerArray*& MapPages, TIntegerArray*& DataPages);
    // Adds PageCount data pages (and map pages as needed); with bWriteAppendedPages
    // the new data pages are written as zeros. False with LastError -17 when the
    // volume has no room: then the file and the free space are as they were.
    bool AppendPages(TDirectoryElement& FileRec, int32_t PageCount, bool bWriteAppendedPages);
    void DeletePagesFromEOF(TDirectoryElement& FileRec, int32_t PageCount);
    void WriteMaps(int32_t first, int32_t count, const TIntegerArray& MapPages, const TIntegerArray& DataPages);
    int32_t GetDataPageCount(int64_t Size) const;
    // Raises ECorruptVolume when a file's size or first map page, as read from
    // its directory element, cannot be right for this volume: a size beyond what
    // the volume's pages hold, a negative one, a size without a map, or a first
    // map page outside the volume.
    void CheckFileRec(const TDirectoryElement& FileRec) const;
    // The data pages the file has now, counted from its page list (0 without a map).
    int32_t GetFilePageCount(const TDirectoryElement& FileRec);
    // The pages holding Size bytes from Offset, allocating missing ones when
    // allowed (the file's FileSize is the caller's to update).
    bool GetPages(TDirectoryElement& FileRec, int64_t Offset, int64_t Size, bool IsAllocateAllowed,
                  TIntegerArray& pages);
    // Gives the file the pages NewSize needs, counted from its page list.
    bool SetSize(TDirectoryElement& FileRec, int64_t NewSize, bool bWriteAppendedPages);

    int32_t LastError() const { return FLastError; }
    int32_t PagesPerMapPage() const { return FPagesPerMapPage; }
    // Forgets every cached map; held map pages are written first.
    void ClearCache();
    // While held, changed map pages are only marked (a volume's write span, whose
    // journal holds every write until the commit anyway); WriteHeldPages writes each
    // once, from the cached lists (a page that fails stays marked and raises). A
    // file's held pages go out before its pages are given back, and before its lists
    // leave the cache.
    void HoldPageWrites(bool Hold) { FHoldPages = Hold; }
    void WriteHeldPages();
    bool HoldsPages() const { return !FHeldMaps.empty(); }
    void DropHeldPages() { FHeldMaps.clear(); }

private:
    // Where reading a chain goes on: the next map page, the data pages the file's
    // size asks for, the map pages that takes and the map pages met so far.
    struct TPartialMap {
        int32_t next;
        int32_t dataCount;
        int32_t mapCount;
        std::set<int32_t> seen;
    };
    // Cache entries for a file of which nothing is read yet.
    void StartMaps(const TDirectoryElement& FileRec);
    // Reads map pages until the data page dataIndex is listed or the chain is complete;
    // every page number read is checked to be in the volume.
    void ReadMapsUpTo(int32_t first, TIntegerArray& maps, TIntegerArray& data, int32_t dataIndex);
    // GetMaps with the chain read only until the data page dataIndex is listed.
    void ReachMaps(const TDirectoryElement& FileRec, TIntegerArray*& MapPages, TIntegerArray*& DataPages,
                   int32_t dataIndex);
    void DropMaps(int32_t FirstMapPageNo);
    // Map pages [first, first + count) of the file whose first map page is
    // FirstMapPageNo changed: written now, or marked while held.
    void MapsChanged(int32_t FirstMapPageNo, int32_t first, int32_t count, const TIntegerArray& MapPages,
                     const TIntegerArray& DataPages);
    void WriteHeldMaps(int32_t FirstMapPageNo);
    int32_t MapPagesFor(int64_t dataPages) const;
    bool FitsPageNumbers(int64_t Size);

    TPageFileManager& PFMHandle;
    int32_t FLastError = 0;
    TFreeSpaceManager& FSMHandle;
    TSortedPtrArray<TIntegerArray> UFPMMaps; // first map page -> map pages
    TSortedPtrArray<TIntegerArray> UFMaps;   // first map page -> data pages
    std::map<int32_t, TPartialMap> FPartial; // first map page -> the rest of a chain read in part
    bool FHoldPages = false;
    // First map page -> the map pages [first, end) changed while held (a file grows at
    // its end, so one range per file holds them).
    std::map<int32_t, std::pair<int32_t, int32_t>> FHeldMaps;
    int32_t FPagesPerMapPage;
    int32_t FPageDataSize;
};

} // namespace zam
