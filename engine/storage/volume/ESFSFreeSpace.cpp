/*
 * Tracks free space at two levels: PFS holds a bit for each page, while GAM and SGAM mark extents
 * as wholly free or partly free for shared use. GetPages takes pages from the extent of the start
 * page, then from marked extents, then from extents added at the end of the volume. Changes are
 * made in memory first, under a journal, and bitmap pages reach the disk last, so a failure can be
 * rolled back. FreePages sets the bits again and shortens the host file. Bit positions count from
 * the first page after the header pages, and the bitmaps must be loaded before any bit is used.
 */
#include "engine/storage/volume/ESFSFreeSpace.h"

#include "engine/storage/base/Assert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>

namespace zam {

// What one GetPages may have changed: restored when it fails.
struct TFreeSpaceManager::TAllocation {
    int64_t freeCount, mixedCount;
    int32_t extentCount;
    int32_t pfsPages, gamPages, totalPages;
    size_t pfsMap, gamMap;
    int64_t hostSize;
    // Old byte values in the order they were overwritten; Rollback plays them back from the end.
    std::vector<TBitUndo> bits;
    // These flags serve twice: they select the bitmap pages to write on success, and the ones to
    // write again with their old contents on rollback. They grow together with the page maps.
    std::vector<uint8_t> pfsFlags, gamFlags;
    bool headerSaved = false; // AppendPages wrote grown counts
    bool bitmapsSaved = false; // bitmap pages may have been written
};

// Only the header and layout are consulted here. The extent count rounds down, so 21 pages in
// extents of 8 give 2 extents, and the last 5 pages belong to none. Both coverage checks multiply
// in 64 bits because the counts come from disk.
TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& PageFileManager) : PFMHandle(PageFileManager) {
    const TSingleFileHeader& h = PFMHandle.Header();
    const TVolumeLayout& layout = PFMHandle.Layout();
    // This is the data size of a page without its 32-byte page header, unlike the PageSize in the
    // volume header.
    FPageSize = layout.PageDataSize;
    FExtentPageCount = h.ExtentPageCount;
    FPFSPageSize = layout.PFSBytesPerPage;
    FPFSExtentsPerPage = layout.PFSExtentsPerPage;
    FGAMPageSize = layout.GAMBytesPerPage;
    FGAMExtentsPerPage = layout.GAMExtentsPerPage;
    FPageCount = h.TOTALPageCount - h.HDRPageCount;
    FExtentCount = FPageCount / FExtentPageCount;
    if (int64_t(h.PFSPageCount) * FPFSExtentsPerPage < FExtentCount)
        throw ECorruptVolume("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
    if (int64_t(h.GAMPageCount) * FGAMExtentsPerPage < FExtentCount)
        throw ECorruptVolume("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
    // The callback captures this, so the page file manager must outlive this object, and the
    // destructor has to take the callback away again.
    PFMHandle.SetPageFreeTest([this](int32_t page) { return IsPageFree(page); });
}

// Opening a volume to read a file needs no bitmap: they are read on first use.
void TFreeSpaceManager::EnsureLoaded() const {
    if (!FLoaded)
        const_cast<TFreeSpaceManager*>(this)->LoadBitmaps();
}

// Bits beyond FExtentCount may be set in the stored pages, so the counts cover real extents only.
// FLoaded is set last: if a page cannot be read, the exception leaves it false and the next use
// loads everything afresh.
void TFreeSpaceManager::LoadBitmaps() {
    LoadPFS();
    LoadGAM();
    FFreeExtentCount = FMixedExtentCount = 0;
    FFreeFrom = FMixedFrom = 0;
    for (int64_t e = 0; e < FExtentCount; ++e) {
        FFreeExtentCount += Bit(GAM, e);
        FMixedExtentCount += Bit(SGAM, e);
    }
    FLoaded = true;
}

TFreeSpaceManager::~TFreeSpaceManager() {
    PFMHandle.SetPageFreeTest(nullptr);
}

// ---------------------------------------------------------------- bitmap pages

void TFreeSpaceManager::LoadBitmapPage(uint8_t* Target, int32_t PageNo, int32_t PageSize, const char* Failure,
                                       std::optional<int32_t> NamedPage) {
    // The page borrows Target as its buffer, so the data lands directly in the bitmap and Target
    // must have room for PageSize bytes.
    TFFPage page;
    page.pData = Target;
    if (!PFMHandle.ReadPage(page, PageNo, PageSize, "", false))
        throw ECorruptVolume(Failure + std::to_string(NamedPage.value_or(PageNo)));
}

void TFreeSpaceManager::LoadPFS() {
    const TSingleFileHeader& h = PFMHandle.Header();
    PFS.assign(size_t(h.PFSPageCount) * size_t(FPFSPageSize), 0);
    FPFSPageMap.clear();
    for (int32_t i = 0; i < h.PFSPageCount; ++i) {
        // A PFS page sits in the first page of the range it describes. With 1000 extents per PFS
        // page and 8 pages per extent, the pages are 1, 8001, 16001 and so on. AddExtents must
        // place new ones by the same rule.
        const int32_t pageNo = static_cast<int32_t>(1 + int64_t(i) * FPFSExtentsPerPage * FExtentPageCount);
        FPFSPageMap.push_back(pageNo);
        LoadBitmapPage(PFS.data() + size_t(i) * size_t(FPFSPageSize), pageNo, FPFSPageSize,
                       "TFreeSpaceManager.LoadPFS - can not load page, pageNo = ");
    }
}

void TFreeSpaceManager::LoadGAM() {
    const TSingleFileHeader& h = PFMHandle.Header();
    GAM.assign(size_t(h.GAMPageCount) * size_t(FGAMPageSize), 0);
    SGAM.assign(GAM.size(), 0);
    FGAMPageMap.clear();
    for (int32_t i = 0; i < h.GAMPageCount; ++i) {
        // GAM pages use the second page of their range and SGAM pages the third, which leaves the
        // first to a PFS page where both ranges begin together.
        const int32_t pageNo = static_cast<int32_t>(2 + int64_t(i) * FGAMExtentsPerPage * FExtentPageCount);
        FGAMPageMap.push_back(pageNo);
        LoadBitmapPage(GAM.data() + size_t(i) * size_t(FGAMPageSize), pageNo, FGAMPageSize,
                       "TFreeSpaceManager.LoadGAM - can not load page, pageNo = ");
        // The SGAM page follows its GAM page; its error names the GAM page, as it always has.
        LoadBitmapPage(SGAM.data() + size_t(i) * size_t(FGAMPageSize), pageNo + 1, FGAMPageSize,
                       "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = ", pageNo);
    }
}

namespace {

void WriteBitmapPage(TPageFileManager& pfm, uint8_t pageType, int32_t pageNo, uint8_t* data, int32_t size,
                     const std::string& failure) {
    // Bitmap pages are stored plain, with the XOR check and no successor, since they are found by
    // position and not through a chain.
    TFFPage page;
    page.PageHeader.NextPageNo = -1;
    page.PageHeader.PageType = pageType;
    page.PageHeader.EncType = 0;
    page.PageHeader.CrcType = 0;
    page.pData = data;
    if (!pfm.WritePage(page, pageNo, size, ""))
        throw Exception(failure + std::to_string(pageNo));
}

} // namespace

void TFreeSpaceManager::SavePFS(const std::vector<uint8_t>& flags) {
    if (flags.size() != FPFSPageMap.size())
        throw Exception("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i])
            WriteBitmapPage(PFMHandle, ptPFS, FPFSPageMap[i], PFS.data() + i * size_t(FPFSPageSize), FPFSPageSize,
                            "TFreeSpaceManager.SavePFS - can not save page, pageNo = ");
}

// A GAM page and its SGAM page share one flag and are written as a pair, even if only one of them
// changed. The flags are not cleared here, so a caller can try again after an exception.
void TFreeSpaceManager::SaveGAM(const std::vector<uint8_t>& flags) {
    if (flags.size() != FGAMPageMap.size())
        throw Exception("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
    for (size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i])
            continue;
        const int32_t pageNo = FGAMPageMap[i];
        WriteBitmapPage(PFMHandle, ptGAM, pageNo, GAM.data() + i * size_t(FGAMPageSize), FGAMPageSize,
                        "TFreeSpaceManager.SaveGAM - can not save page, pageNo = ");
        try {
            WriteBitmapPage(PFMHandle, ptSGAM, pageNo + 1, SGAM.data() + i * size_t(FGAMPageSize), FGAMPageSize,
                            "");
        } catch (const Exception&) {
            throw Exception("TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " + std::to_string(pageNo));
        }
    }
}

void TFreeSpaceManager::PagesChanged(const std::vector<uint8_t>& pfsFlags, const std::vector<uint8_t>& gamFlags) {
    if (!FHoldPages) {
        SaveGAM(gamFlags);
        SavePFS(pfsFlags);
        return;
    }
    // Marks are merged, so a page changed by several calls is written once. The held list may be
    // shorter than the new flags because the volume can have grown since the last call.
    auto mark = [](std::vector<uint8_t>& held, const std::vector<uint8_t>& flags) {
        if (held.size() < flags.size())
            held.resize(flags.size(), 0);
        for (size_t i = 0; i < flags.size(); ++i)
            held[i] |= flags[i];
    };
    mark(FHeldGAM, gamFlags);
    mark(FHeldPFS, pfsFlags);
}

bool TFreeSpaceManager::HoldsPages() const {
    auto any = [](const std::vector<uint8_t>& flags) {
        return std::any_of(flags.begin(), flags.end(), [](uint8_t f) { return f != 0; });
    };
    return any(FHeldGAM) || any(FHeldPFS);
}

void TFreeSpaceManager::WriteHeldPages() {
    // A failed allocation may have taken back bitmap pages marked before it.
    FHeldGAM.resize(FGAMPageMap.size(), 0);
    FHeldPFS.resize(FPFSPageMap.size(), 0);
    // Each list is cleared only after its save has returned. If a GAM page fails, both lists keep
    // their marks; if a PFS page fails, the PFS list does.
    SaveGAM(FHeldGAM);
    FHeldGAM.assign(FHeldGAM.size(), 0);
    SavePFS(FHeldPFS);
    FHeldPFS.assign(FHeldPFS.size(), 0);
}

// ---------------------------------------------------------------- bits

bool TFreeSpaceManager::Bit(const std::vector<uint8_t>& bits, int64_t k) {
    const size_t index = static_cast<size_t>(k / 8);
    // A position outside the bitmap reads as 0, which means not free, so callers may probe any
    // number. Bit 10, for instance, is bit 2 of byte 1.
    return k >= 0 && index < bits.size() && ((bits[index] >> (k % 8)) & 1) != 0;
}

bool TFreeSpaceManager::SetBit(TBitmap map, int64_t k, bool value) {
    std::vector<uint8_t>& bits = Bits(map);
    const size_t index = static_cast<size_t>(k / 8);
    if (k < 0 || index >= bits.size())
        throw Exception("TFreeSpaceManager.SetBit - bit " + std::to_string(k) + " outside the bitmap.");
    const uint8_t old = bits[index];
    const uint8_t mask = static_cast<uint8_t>(1u << (k % 8));
    const uint8_t now = value ? static_cast<uint8_t>(old | mask) : static_cast<uint8_t>(old & ~mask);
    if (now == old)
        return false;
    // The old byte is recorded before the change, and only while GetPages is running; FreePages
    // changes bits without a journal.
    if (FJournal)
        FJournal->push_back({map, index, old});
    bits[index] = now;
    // A bit set below a mark must pull the mark down, or NextCandidate would start behind that
    // extent and not find it.
    if (value && map == bmGAM)
        FFreeFrom = std::min(FFreeFrom, k);
    else if (value && map == bmSGAM)
        FMixedFrom = std::min(FMixedFrom, k);
    return true;
}

void TFreeSpaceManager::SetPFS(int64_t page, bool free, std::vector<uint8_t>& pfsFlags) {
    // Flag the PFS page whose bytes hold the bit.
    if (SetBit(bmPFS, page, free))
        pfsFlags[static_cast<size_t>(page / 8 / FPFSPageSize)] = 1;
}

// Sets both bits of an extent together and adjusts the counts by the difference. Free and mixed
// are not both set by the callers here; both clear means the extent is full or reserved for
// uniform use.
void TFreeSpaceManager::SetExtent(int64_t extent, bool free, bool mixed, std::vector<uint8_t>& gamFlags) {
    const bool wasFree = Bit(GAM, extent), wasMixed = Bit(SGAM, extent);
    const bool gamChanged = SetBit(bmGAM, extent, free);
    const bool sgamChanged = SetBit(bmSGAM, extent, mixed);
    // The counts follow the bits, so they can never drift from what is stored.
    if (extent < FExtentCount) {
        FFreeExtentCount += int(free) - int(wasFree);
        FMixedExtentCount += int(mixed) - int(wasMixed);
        ZAM_ASSERT(FFreeExtentCount >= 0 && FFreeExtentCount <= FExtentCount);
        ZAM_ASSERT(FMixedExtentCount >= 0 && FMixedExtentCount <= FExtentCount);
    }
    if (gamChanged || sgamChanged)
        gamFlags[static_cast<size_t>(GetGAMPageIndex(extent))] = 1;
}

bool TFreeSpaceManager::IsPageFree(int32_t PageNo) const {
    EnsureLoaded();
    // Header pages give a negative position, which Bit reports as not free.
    return Bit(PFS, int64_t(PageNo) - PFMHandle.Header().HDRPageCount);
}

// Works from the header counts by arithmetic, so it needs no loaded page map. A page matches when
// it lies a whole number of strides after the first one and that number is below the count.
bool TFreeSpaceManager::IsBitmapPage(int64_t PageNo) const {
    const TSingleFileHeader& h = PFMHandle.Header();
    const int64_t pfsStride = int64_t(FPFSExtentsPerPage) * FExtentPageCount;
    const int64_t gamStride = int64_t(FGAMExtentsPerPage) * FExtentPageCount;
    auto at = [](int64_t page, int64_t first, int64_t stride, int32_t count) {
        return page >= first && (page - first) % stride == 0 && (page - first) / stride < count;
    };
    return at(PageNo, 1, pfsStride, h.PFSPageCount) || at(PageNo, 2, gamStride, h.GAMPageCount) ||
           at(PageNo, 3, gamStride, h.GAMPageCount);
}

int64_t TFreeSpaceManager::LastPageInUse() const {
    const TSingleFileHeader& h = PFMHandle.Header();
    // Starts at the last page that both the bitmap and the volume cover, and steps down singly
    // until r ends a byte. With 21 pages it tests 20 to 16, then continues at 15 with whole bytes.
    int64_t r = std::min<int64_t>(int64_t(PFS.size()) * 8, int64_t(h.TOTALPageCount) - h.HDRPageCount) - 1;
    for (; r >= 0 && (r + 1) % 8 != 0; --r)
        if (!Bit(PFS, r))
            return r + h.HDRPageCount;
    // A byte of 0xFF holds eight free pages and is skipped; in the first other byte, the highest
    // clear bit is the page sought.
    for (; r >= 7; r -= 8) {
        const uint8_t byte = PFS[static_cast<size_t>(r / 8)];
        if (byte == 0xFF)
            continue;
        for (int b = 7; b >= 0; --b)
            if (((byte >> b) & 1) == 0)
                return r / 8 * 8 + b + h.HDRPageCount;
    }
    return 0;
}

// ---------------------------------------------------------------- allocation

void TFreeSpaceManager::TakeFromExtent(int64_t extent, int32_t need, bool bUniform, TPageList& pages,
                                       std::vector<uint8_t>& pfsFlags, std::vector<uint8_t>& gamFlags) {
    const int32_t hdr = PFMHandle.Header().HDRPageCount;
    const int64_t first = extent * FExtentPageCount;
    const int64_t last = first + FExtentPageCount - 1;
    // Takes free pages in ascending order until the list holds need entries, counting those
    // already in it. A uniform request for 3 pages from a free extent of 8 clears both extent bits
    // while 5 pages stay free in PFS; those are then reached only through a StartPageNo in that
    // extent.
    for (int64_t r = first; r <= last && int32_t(pages.size()) < need; ++r) {
        if (!Bit(PFS, r))
            continue;
        SetPFS(r, false, pfsFlags);
        pages.push_back(static_cast<int32_t>(r + hdr));
        if (r == first) // uniform: reserved to the caller; otherwise mixed
            SetExtent(extent, false, !bUniform, gamFlags);
        // Reaching the last page means that the loop has taken every free page before it, so
        // nothing is left to share and the mixed bit goes.
        if (r == last)
            SetExtent(extent, false, false, gamFlags);
    }
}

namespace {

// Eight bitmap bytes as one word, bit k of the bytes as bit k of the word.
uint64_t BitmapWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

} // namespace

// Steps bit by bit to a multiple of 64, then by words, then bit by bit over the rest. From 70 with
// a limit of 200 it tests 70 to 127 singly, 128 to 191 as one word and 192 to 199 singly.
int64_t TFreeSpaceManager::NextCandidate(int64_t from, bool bUniform) {
    const int64_t mark = bUniform ? FFreeFrom : std::min(FFreeFrom, FMixedFrom);
    const int64_t limit = std::min<int64_t>(FExtentCount, int64_t(GAM.size()) * 8);
    auto candidate = [&](int64_t e) { return Bit(GAM, e) || (!bUniform && Bit(SGAM, e)); };
    int64_t e = std::max(from, mark);
    for (; e < limit && e % 64 != 0; ++e)
        if (candidate(e))
            break;
    if (e < limit && e % 64 == 0) {
        // A word is read only if all 64 bits lie below the limit, which keeps the read inside both
        // bitmaps.
        for (; e + 64 <= limit; e += 64) {
            const size_t at = static_cast<size_t>(e / 8);
            const uint64_t word = BitmapWord(GAM.data() + at) | (bUniform ? 0 : BitmapWord(SGAM.data() + at));
            if (word != 0) {
                e += std::countr_zero(word);
                break;
            }
        }
        while (e < limit && !candidate(e))
            ++e;
    }
    e = std::min(e, limit);
    // A scan that began at the mark saw every bit it looked at clear.
    if (from <= mark) {
        FFreeFrom = std::max(FFreeFrom, e);
        if (!bUniform)
            FMixedFrom = std::max(FMixedFrom, e);
    }
    return e;
}

void TFreeSpaceManager::ScanExtents(int64_t from, int32_t need, bool bUniform, TPageList& pages,
                                    std::vector<uint8_t>& pfsFlags, std::vector<uint8_t>& gamFlags) {
    for (int64_t e = NextCandidate(from, bUniform); e < FExtentCount && int32_t(pages.size()) < need;
         e = NextCandidate(e + 1, bUniform))
        TakeFromExtent(e, need, bUniform, pages, pfsFlags, gamFlags);
}

// Appends extents until they offer the needed number of pages, and returns how many extents were
// added. The result is 0 if page numbers run out at once, and the gain can fall short if they run
// out on the way. Only memory and the header image change here; the caller extends the volume.
int32_t TFreeSpaceManager::AddExtents(int32_t needed, bool bUniform, std::vector<uint8_t>& pfsFlags,
                                      std::vector<uint8_t>& gamFlags) {
    TSingleFileHeader& h = PFMHandle.Header();
    const int64_t e = FExtentPageCount;
    const int64_t old = FExtentCount;
    int64_t added = 0, gained = 0;
    while (gained < needed) {
        const int64_t x = old + added;
        // Every page of the new extents (bitmap pages may reach two further
        // extents) needs a 32-bit page number.
        if (h.HDRPageCount + (x + 3) * e > std::numeric_limits<int32_t>::max())
            break;
        // A new bitmap page is due when extent x is the first one that the existing pages do not
        // cover; it then lies inside the extents being added.
        const bool newPFS = x == int64_t(h.PFSPageCount) * FPFSExtentsPerPage;
        const bool newGAM = x == int64_t(h.GAMPageCount) * FGAMExtentsPerPage;
        unsigned occupied = 0; // page offsets from extent x's first page that hold bitmap pages
        if (newPFS) {
            ++h.PFSPageCount;
            // The map, the bytes and the flags must grow in step, because SetPFS and the saves
            // index them by the same page number. The new flag starts at 1 so the page is written.
            PFS.resize(PFS.size() + size_t(FPFSPageSize), 0xFF);
            FPFSPageMap.push_back(FPFSPageMap.empty()
                                      ? 1
                                      : static_cast<int32_t>(FPFSPageMap.back() + int64_t(FPFSExtentsPerPage) * e));
            pfsFlags.push_back(1);
            occupied |= 1u;
        }
        if (newGAM) {
            ++h.GAMPageCount;
            GAM.resize(GAM.size() + size_t(FGAMPageSize), 0xFF);
            SGAM.resize(SGAM.size() + size_t(FGAMPageSize), 0x00);
            FGAMPageMap.push_back(FGAMPageMap.empty()
                                      ? 2
                                      : static_cast<int32_t>(FGAMPageMap.back() + int64_t(FGAMExtentsPerPage) * e));
            gamFlags.push_back(1);
            occupied |= 6u;
        }
        const int64_t span = newGAM ? 3 : 1;
        // Small extents cannot hold all the bitmap pages, so enough are added to span them. With 2
        // pages per extent and new PFS, GAM and SGAM pages, 2 extents are needed: the first is
        // full and the second is mixed with one free page. With 8 pages, one extent suffices and 5
        // pages stay free.
        const int64_t count = occupied ? (span + e - 1) / e : 1;
        for (int64_t j = 0; j < count; ++j) {
            const int64_t extent = x + j;
            int64_t free = 0;
            for (int64_t r = 0; r < e; ++r) {
                const int64_t offset = j * e + r;
                const bool bitmap = offset < 3 && ((occupied >> offset) & 1u) != 0;
                SetPFS(extent * e + r, !bitmap, pfsFlags);
                free += !bitmap;
            }
            if (free == e) {
                SetExtent(extent, true, false, gamFlags);
                ++FFreeExtentCount;
                gained += e;
            } else if (free == 0) {
                SetExtent(extent, false, false, gamFlags);
            } else {
                SetExtent(extent, false, true, gamFlags);
                ++FMixedExtentCount;
                // A uniform request cannot draw on mixed extents, so their free pages do not count
                // towards its need.
                if (!bUniform)
                    gained += free;
            }
        }
        added += count;
    }
    // Raised only after the loop, since SetExtent relies on the old value to leave the counts of
    // new extents alone.
    FExtentCount = static_cast<int32_t>(old + added);
    return static_cast<int32_t>(added);
}

// Fills the list in three stages: the extent of StartPageNo, the existing extents, then new ones.
// On false or an exception, the state is left half changed, and GetPages must roll it back.
bool TFreeSpaceManager::AllocatePages(int32_t PageCount, int32_t StartPageNo, bool bUniform, TPageList& pages,
                                      TAllocation& undo) {
    auto& pfsFlags = undo.pfsFlags;
    auto& gamFlags = undo.gamFlags;
    const int32_t hdr = PFMHandle.Header().HDRPageCount;
    auto missing = [&] { return int32_t(pages.size()) < PageCount; };

    int64_t resume = 0;
    if (StartPageNo >= hdr) {
        const int64_t start = (int64_t(StartPageNo) - hdr) / FExtentPageCount;
        if (start < FExtentCount) {
            TakeFromExtent(start, PageCount, bUniform, pages, pfsFlags, gamFlags);
            resume = start;
        }
    }
    if (missing() && ((bUniform && FFreeExtentCount > 0) ||
                      (!bUniform && (FMixedExtentCount > 0 || FFreeExtentCount > 0)))) {
        ScanExtents(0, PageCount, bUniform, pages, pfsFlags, gamFlags);
        resume = FExtentCount;
    }
    if (missing()) {
        const int32_t oldExtents = FExtentCount;
        const int32_t added = AddExtents(PageCount - int32_t(pages.size()), bUniform, pfsFlags, gamFlags);
        if (added == 0)
            return false; // page numbers are exhausted: the volume is full
        if (!PFMHandle.AppendPages(added * FExtentPageCount))
            return false;
        undo.headerSaved = true;
        // Resumes no later than the first new extent, since the earlier ones were either scanned
        // already or had nothing to offer.
        ScanExtents(std::min<int64_t>(resume, oldExtents), PageCount, bUniform, pages, pfsFlags, gamFlags);
        if (missing())
            throw Exception("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
    }

    const TSingleFileHeader& h = PFMHandle.Header();
    const int32_t highest = *std::max_element(pages.begin(), pages.end());
    if (highest >= h.TOTALPageCount) {
        if (!PFMHandle.AppendPages(highest - h.TOTALPageCount + 1))
            return false;
        undo.headerSaved = true;
    }
    // Pages that a shrink cut from the host file come back as zero pages, and a
    // full disk shows here rather than when the caller writes them.
    if (!PFMHandle.GrowHost((int64_t(highest) + 1) * h.PageSize))
        return false;
    // Set before the write, because a failure halfway may already have put some pages on disk.
    // While pages are held nothing is written, so there is nothing to restore there.
    undo.bitmapsSaved = !FHoldPages;
    PagesChanged(pfsFlags, gamFlags);
    return true;
}

bool TFreeSpaceManager::GetPages(int32_t PageCount, int32_t StartPageNo, bool bUniform, TPageList& pages) {
    pages.clear();
    if (PageCount <= 0)
        return true;
    EnsureLoaded();
    const TSingleFileHeader& h = PFMHandle.Header();
    // The snapshot is taken after loading, so that counts and map sizes are real, and before any
    // change to the bitmaps, header or host file.
    TAllocation undo{FFreeExtentCount, FMixedExtentCount, FExtentCount, h.PFSPageCount, h.GAMPageCount,
                     h.TOTALPageCount, FPFSPageMap.size(), FGAMPageMap.size(), PFMHandle.HostFile().Size(),
                     {}, std::vector<uint8_t>(FPFSPageMap.size()), std::vector<uint8_t>(FGAMPageMap.size())};
    // The journal is a local of this call, so the pointer is reset on the normal and the failing
    // path before undo goes out of scope.
    FJournal = &undo.bits;
    try {
        const bool ok = AllocatePages(PageCount, StartPageNo, bUniform, pages, undo);
        FJournal = nullptr;
        if (!ok) {
            Rollback(undo);
            pages.clear();
        }
        return ok;
    } catch (...) {
        FJournal = nullptr;
        Rollback(undo);
        pages.clear();
        throw;
    }
}

void TFreeSpaceManager::Rollback(TAllocation& undo) {
    // The order matters because one byte can be recorded several times. Taking pages 0 and 1 from
    // 0xFF records 0xFF and then 0xFE; going backwards ends at 0xFF. This also has to precede the
    // resizing, as some entries may point into the added bytes.
    for (auto it = undo.bits.rbegin(); it != undo.bits.rend(); ++it)
        Bits(it->map)[it->index] = it->old;
    PFS.resize(size_t(undo.pfsPages) * size_t(FPFSPageSize));
    GAM.resize(size_t(undo.gamPages) * size_t(FGAMPageSize));
    SGAM.resize(GAM.size());
    FPFSPageMap.resize(undo.pfsMap);
    FGAMPageMap.resize(undo.gamMap);
    FFreeExtentCount = undo.freeCount;
    FMixedExtentCount = undo.mixedCount;
    FExtentCount = undo.extentCount;
    // Zero is a valid mark at any time; it only makes the next scan longer.
    FFreeFrom = FMixedFrom = 0; // the bits came back behind SetBit's back

    TSingleFileHeader& h = PFMHandle.Header();
    h.PFSPageCount = undo.pfsPages;
    h.GAMPageCount = undo.gamPages;
    h.TOTALPageCount = undo.totalPages;
    // What reached the disk is put back as well as it can be; the failure that
    // brought us here is what the caller hears about.
    auto bestEffort = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception&) {
        }
    };
    // The header fields were restored above, so this save writes the old counts over the grown
    // ones.
    if (undo.headerSaved)
        bestEffort([&] { PFMHandle.SaveSFHeader(); });
    TESFSHugeFile& host = PFMHandle.HostFile();
    if (host.Size() != undo.hostSize)
        bestEffort([&] { host.SetSize(undo.hostSize); });
    if (undo.bitmapsSaved) {
        // Bitmap pages that the allocation added are gone from the maps, so their flags are cut
        // off; otherwise the size checks in the save methods would throw.
        undo.pfsFlags.resize(FPFSPageMap.size());
        undo.gamFlags.resize(FGAMPageMap.size());
        bestEffort([&] { SaveGAM(undo.gamFlags); });
        bestEffort([&] { SavePFS(undo.pfsFlags); });
    }
}

void TFreeSpaceManager::FreePages(TPageList& pages) {
    if (pages.empty())
        return;
    EnsureLoaded();
    const TSingleFileHeader& h = PFMHandle.Header();
    std::vector<uint8_t> pfsFlags(FPFSPageMap.size()), gamFlags(FGAMPageMap.size());
    const int64_t last = LastPageInUse();
    // Descending order puts pages of one extent side by side, so comparing with the last entry is
    // enough to list each extent once. A duplicate page finds its bit already set and changes
    // nothing.
    std::sort(pages.begin(), pages.end(), std::greater<int32_t>());

    std::vector<int64_t> extents;
    for (int32_t p : pages) {
        // Numbers outside the volume and the bitmap pages themselves are never freed.
        if (p < h.HDRPageCount || p >= h.TOTALPageCount || IsBitmapPage(p))
            continue;
        const int64_t r = int64_t(p) - h.HDRPageCount;
        if (r / 8 >= int64_t(PFS.size()))
            continue;
        SetPFS(r, true, pfsFlags);
        if (extents.empty() || extents.back() != r / FExtentPageCount)
            extents.push_back(r / FExtentPageCount);
    }
    for (int64_t e : extents) {
        if (e >= FExtentCount)
            continue;
        bool allFree = true;
        for (int64_t r = e * FExtentPageCount; r < (e + 1) * FExtentPageCount && allFree; ++r)
            allFree = Bit(PFS, r);
        // An extent with a page still in use keeps its GAM and SGAM bits. Pages freed in an extent
        // that is not marked mixed therefore stay out of the general scan until the whole extent
        // is free.
        if (allFree)
            SetExtent(e, true, false, gamFlags);
    }
    PagesChanged(pfsFlags, gamFlags);

    // Cut the host file behind the last page still in use; a failed cut only
    // leaves free pages on disk.
    const int64_t now = LastPageInUse();
    if (now < last) {
        // Page numbers count from the start of the file, so the pages up to now fill now + 1 page
        // sizes. With 4096-byte pages and page 19 as the last in use, the file is cut to 81920
        // bytes. TOTALPageCount stays as it is, and GetPages grows the file again when needed.
        const int64_t cut = (now + 1) * h.PageSize;
        TESFSHugeFile& host = PFMHandle.HostFile();
        if (cut < host.Size()) {
            try {
                host.SetSize(cut);
            } catch (const Exception&) {
            }
        }
    }
}

int64_t TFreeSpaceManager::GetFreePageCount() const {
    EnsureLoaded();
    // The result is in bytes, and free pages in mixed extents are left out. Three free extents of
    // 8 pages with 4064 data bytes each give 97536.
    return FFreeExtentCount * FExtentPageCount * int64_t(FPageSize);
}

} // namespace zam
