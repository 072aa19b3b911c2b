// The allocation bitmaps of a single-file volume, read on first use and held in
// memory for the life of the volume: PFS (one bit per page, 1 = free), GAM (one bit per extent, 1 = wholly free)
// and SGAM (1 = mixed: some pages free for any allocation). Hands out pages, grows
// the volume by extents when nothing is free, and takes pages back.
#pragma once

#include "engine/storage/volume/ESFSPageFile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zam {

// Page numbers, in the order they were handed out.
using TPageList = std::vector<int32_t>;

class TFreeSpaceManager {
public:
    // Raises ECorruptVolume when the header's bitmap page counts cannot cover the
    // volume; a bitmap page that cannot be read raises it at the first use.
    explicit TFreeSpaceManager(TPageFileManager& PageFileManager);
    ~TFreeSpaceManager();
    TFreeSpaceManager(const TFreeSpaceManager&) = delete;
    TFreeSpaceManager& operator=(const TFreeSpaceManager&) = delete;

    // PageCount free pages, from the extent of StartPageNo first; bUniform takes
    // whole extents. False when the volume cannot grow: then the bitmaps, the header
    // and the host file are as they were before the call.
    bool GetPages(int32_t PageCount, int32_t StartPageNo, bool bUniform, TPageList& pages);
    // Takes pages back (the list is sorted descending) and cuts the host file
    // behind the last page still in use. Bitmap pages and numbers outside the volume
    // are ignored.
    void FreePages(TPageList& pages);
    // Data bytes of the wholly free extents.
    int64_t GetFreePageCount() const;

    void LoadPFS();
    void LoadGAM();
    void LoadBitmapPage(uint8_t* Target, int32_t PageNo, int32_t PageSize, const char* Failure,
                        std::optional<int32_t> NamedPage = std::nullopt);
    // One change flag per PFS page (per GAM page); flagged pages are written.
    void SavePFS(const std::vector<uint8_t>& flags);
    void SaveGAM(const std::vector<uint8_t>& flags);
    // While held, changed bitmap pages are only marked (a volume's write span, whose
    // journal holds every write until the commit anyway); WriteHeldPages writes each
    // once, from the bitmaps as they are then (a page that fails stays marked and
    // raises).
    void HoldPageWrites(bool Hold) { FHoldPages = Hold; }
    void WriteHeldPages();
    bool HoldsPages() const;
    void DropHeldPages() {
        FHeldGAM.clear();
        FHeldPFS.clear();
    }
    int32_t GetGAMPageIndex(int64_t extent) const { return static_cast<int32_t>(extent / FGAMExtentsPerPage); }
    int32_t GetPFSPageIndex(int64_t extent) const { return static_cast<int32_t>(extent / FPFSExtentsPerPage); }

    int64_t FreeExtentCount() const {
        EnsureLoaded();
        return FFreeExtentCount;
    }
    int64_t MixedExtentCount() const {
        EnsureLoaded();
        return FMixedExtentCount;
    }
    int32_t ExtentCount() const { return FExtentCount; }
    bool IsPageFree(int32_t PageNo) const;
    bool ExtentIsFree(int64_t extent) const {
        EnsureLoaded();
        return Bit(GAM, extent);
    }
    bool ExtentIsMixed(int64_t extent) const {
        EnsureLoaded();
        return Bit(SGAM, extent);
    }
    const std::vector<int32_t>& PFSPageMap() const {
        EnsureLoaded();
        return FPFSPageMap;
    }
    const std::vector<int32_t>& GAMPageMap() const {
        EnsureLoaded();
        return FGAMPageMap;
    }

private:
    enum TBitmap : uint8_t { bmPFS, bmGAM, bmSGAM };
    struct TBitUndo {
        TBitmap map;
        size_t index;
        uint8_t old;
    };
    struct TAllocation; // the state one GetPages may have to restore

    // Reads the bitmaps and counts their extents, once.
    void EnsureLoaded() const;
    void LoadBitmaps();

    std::vector<uint8_t>& Bits(TBitmap map) { return map == bmPFS ? PFS : map == bmGAM ? GAM : SGAM; }
    static bool Bit(const std::vector<uint8_t>& bits, int64_t k);
    // Sets a bit, journaled during an allocation; true when it changed.
    bool SetBit(TBitmap map, int64_t k, bool value);
    void SetPFS(int64_t page, bool free, std::vector<uint8_t>& pfsFlags);
    void SetExtent(int64_t extent, bool free, bool mixed, std::vector<uint8_t>& gamFlags);
    void TakeFromExtent(int64_t extent, int32_t need, bool bUniform, TPageList& pages, std::vector<uint8_t>& pfsFlags,
                        std::vector<uint8_t>& gamFlags);
    void ScanExtents(int64_t from, int32_t need, bool bUniform, TPageList& pages, std::vector<uint8_t>& pfsFlags,
                     std::vector<uint8_t>& gamFlags);
    // The first extent from `from` on that is wholly free (or mixed, unless bUniform),
    // FExtentCount when none is; raises the marks below which no such bit is set.
    int64_t NextCandidate(int64_t from, bool bUniform);
    int32_t AddExtents(int32_t needed, bool bUniform, std::vector<uint8_t>& pfsFlags, std::vector<uint8_t>& gamFlags);
    bool AllocatePages(int32_t PageCount, int32_t StartPageNo, bool bUniform, TPageList& pages, TAllocation& undo);
    // Writes the flagged bitmap pages now, or marks them while page writes are held.
    void PagesChanged(const std::vector<uint8_t>& pfsFlags, const std::vector<uint8_t>& gamFlags);
    void Rollback(TAllocation& undo);
    bool IsBitmapPage(int64_t PageNo) const;
    // The highest page in use, 0 when none is.
    int64_t LastPageInUse() const;

    TPageFileManager& PFMHandle;
    std::vector<uint8_t> PFS, GAM, SGAM;
    std::vector<int32_t> FPFSPageMap, FGAMPageMap;
    int32_t FPageSize;
    int32_t FGAMPageSize, FGAMExtentsPerPage, FPFSExtentsPerPage, FPFSPageSize;
    int32_t FExtentPageCount;
    int64_t FFreeExtentCount = 0;
    int64_t FMixedExtentCount = 0;
    int32_t FExtentCount;
    int32_t FPageCount;
    // No GAM (SGAM) bit is set below these: an allocation's scan starts there instead
    // of at extent 0, so it costs no more in a large volume than in a small one.
    int64_t FFreeFrom = 0;
    int64_t FMixedFrom = 0;
    std::vector<TBitUndo>* FJournal = nullptr;
    bool FLoaded = false;
    bool FHoldPages = false;
    std::vector<uint8_t> FHeldPFS, FHeldGAM; // per bitmap page, changed while held
};

} // namespace zam
