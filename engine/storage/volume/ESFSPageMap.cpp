#include "engine/storage/volume/ESFSPageMap.h"

#include "engine/storage/volume/PlainFileSystemTypes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace zam {

namespace {

constexpr int32_t kMaxCachedFiles = 100;
// The largest step by which the page lists below grow.
constexpr int32_t kListGrowthStep = 1000;

void AppendAll(TIntegerArray& to, const TPageList& pages) {
    for (int32_t p : pages)
        to.Append(p);
}

} // namespace

TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& PFMHandle1, TFreeSpaceManager& FSMHandle1)
    : PFMHandle(PFMHandle1),
      FSMHandle(FSMHandle1),
      FPagesPerMapPage(PFMHandle1.Layout().MapEntriesPerPage),
      FPageDataSize(PFMHandle1.PageDataSize()) {
    if (FPagesPerMapPage < 1 || FPageDataSize < 1)
        throw ECorruptVolume("TUserFilePageMapManager.Create - page too small for a page map.");
}

int32_t TUserFilePageMapManager::GetDataPageCount(int64_t Size) const {
    if (Size <= 0)
        return 0;
    return static_cast<int32_t>(Size / FPageDataSize + (Size % FPageDataSize != 0 ? 1 : 0));
}

int32_t TUserFilePageMapManager::MapPagesFor(int64_t dataPages) const {
    return static_cast<int32_t>((dataPages + FPagesPerMapPage - 1) / FPagesPerMapPage);
}

void TUserFilePageMapManager::CheckFileRec(const TDirectoryElement& FileRec) const {
    const int64_t size = FileRec.FileSize;
    const int32_t first = FileRec.FirstMapPageNo;
    const TSingleFileHeader& h = PFMHandle.Header();
    // Every data page is a page of the volume: this also keeps page counts in 32 bits.
    if (size < 0 || size > int64_t(h.TOTALPageCount) * FPageDataSize)
        throw ECorruptVolume("TUserFilePageMapManager.GetMaps - Invalid file size " + std::to_string(size) + ".");
    if (first == -1 ? size != 0 : (first < h.HDRPageCount || first >= h.TOTALPageCount))
        throw ECorruptVolume("TUserFilePageMapManager.GetMaps - Invalid first map page " + std::to_string(first) +
                             " for a file of " + std::to_string(size) + " bytes.");
}

void TUserFilePageMapManager::ClearCache() {
    WriteHeldPages();
    UFPMMaps.Clear();
    UFMaps.Clear();
    FPartial.clear();
}

void TUserFilePageMapManager::DropMaps(int32_t FirstMapPageNo) {
    if (UFPMMaps.FindIndex(FirstMapPageNo) >= 0)
        UFPMMaps.Delete(FirstMapPageNo);
    if (UFMaps.FindIndex(FirstMapPageNo) >= 0)
        UFMaps.Delete(FirstMapPageNo);
    FPartial.erase(FirstMapPageNo);
    // Only the lists of a file whose pages went back are dropped: its first map page
    // may belong to another file now, so nothing held for it may go out.
    FHeldMaps.erase(FirstMapPageNo);
}

// Only the file's first map page is known here: the chain is read as far as each
// use needs (ReadMapsUpTo), so reaching the first bytes of a large file does not
// read every map page it has.
void TUserFilePageMapManager::StartMaps(const TDirectoryElement& FileRec) {
    CheckFileRec(FileRec);
    const int32_t first = FileRec.FirstMapPageNo;
    const int32_t dataCount = GetDataPageCount(FileRec.FileSize);
    auto maps = std::make_unique<TIntegerArray>(0, 10, kListGrowthStep);
    auto data = std::make_unique<TIntegerArray>(0, 10, kListGrowthStep);
    if (dataCount == 0) {
        maps->Append(first);
    } else {
        // Reserved once, past the growth step, so the list never moves while the
        // chain is read, and only the part read is ever touched.
        data->Reserve(dataCount + kListGrowthStep);
        FPartial[first] = TPartialMap{first, dataCount, MapPagesFor(dataCount), {}};
    }
    UFPMMaps.Insert(first, std::move(maps));
    UFMaps.Insert(first, std::move(data));
}

void TUserFilePageMapManager::ReadMapsUpTo(int32_t first, TIntegerArray& maps, TIntegerArray& data,
                                           int32_t dataIndex) {
    auto at = FPartial.find(first);
    if (at == FPartial.end() || data.ItemCount() > dataIndex)
        return;
    TPartialMap& rest = at->second;
    const TSingleFileHeader& h = PFMHandle.Header();
    auto inVolume = [&h](int32_t p) { return p >= h.HDRPageCount && p < h.TOTALPageCount; };
    TFFPageBuffer page(FPageDataSize);
    while (data.ItemCount() <= dataIndex && maps.ItemCount() < rest.mapCount) {
        const int32_t pageNo = rest.next;
        // A page met twice is a loop in a damaged chain.
        if (pageNo == -1 || !inVolume(pageNo) || !rest.seen.insert(pageNo).second)
            throw ECorruptVolume("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
        if (!PFMHandle.ReadPage(page, pageNo, FPageDataSize, "", false))
            throw ECorruptVolume("TUserFilePageMapManager.GetMaps - Error on reading map page.");
        const int32_t base = data.ItemCount();
        const int32_t take = std::min(FPagesPerMapPage, rest.dataCount - base);
        for (int32_t k = 0; k < take; ++k) {
            int32_t entry;
            std::memcpy(&entry, page.pData + size_t(k) * 4, 4);
            if (!inVolume(entry))
                throw ECorruptVolume("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
        }
        data.SetSize(base + take);
        std::memcpy(&data[base], page.pData, size_t(take) * 4);
        maps.Append(pageNo);
        rest.next = page.PageHeader.NextPageNo;
    }
    if (maps.ItemCount() >= rest.mapCount)
        FPartial.erase(at);
}

void TUserFilePageMapManager::GetMaps(const TDirectoryElement& FileRec, TIntegerArray*& MapPages,
                                      TIntegerArray*& DataPages) {
    ReachMaps(FileRec, MapPages, DataPages, std::numeric_limits<int32_t>::max());
}

void TUserFilePageMapManager::ReachMaps(const TDirectoryElement& FileRec, TIntegerArray*& MapPages,
                                        TIntegerArray*& DataPages, int32_t dataIndex) {
    const int32_t first = FileRec.FirstMapPageNo;
    if (first == -1)
        throw Exception("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
    if (!UFPMMaps.Find(first) || !UFMaps.Find(first)) {
        // Emptied only to make room for a file that is not held: the lists of a
        // file just grown may be ahead of the size stored for it.
        if (UFPMMaps.ItemCount() > kMaxCachedFiles || UFMaps.ItemCount() > kMaxCachedFiles)
            ClearCache();
        DropMaps(first);
        StartMaps(FileRec);
    }
    MapPages = UFPMMaps.Find(first);
    DataPages = UFMaps.Find(first);
    if (!MapPages)
        throw Exception("TUserFilePageMapManager.GetMaps - Cannot find UFPM page map");
    if (!DataPages)
        throw Exception("TUserFilePageMapManager.GetMaps - Cannot find user file page map");
    ReadMapsUpTo(first, *MapPages, *DataPages, dataIndex);
    if ((*MapPages)[0] != first)
        throw Exception("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
}

int32_t TUserFilePageMapManager::GetFilePageCount(const TDirectoryElement& FileRec) {
    if (FileRec.FirstMapPageNo == -1)
        return 0;
    TIntegerArray *maps, *data;
    ReachMaps(FileRec, maps, data, 0);
    // A map read in part was never changed: its count is the one it was started with.
    const auto partial = FPartial.find(FileRec.FirstMapPageNo);
    return partial != FPartial.end() ? partial->second.dataCount : data->ItemCount();
}

void TUserFilePageMapManager::MapsChanged(int32_t FirstMapPageNo, int32_t first, int32_t count,
                                          const TIntegerArray& MapPages, const TIntegerArray& DataPages) {
    if (!FHoldPages) {
        WriteMaps(first, count, MapPages, DataPages);
        return;
    }
    if (count <= 0)
        return;
    const auto [at, fresh] = FHeldMaps.try_emplace(FirstMapPageNo, first, first + count);
    if (!fresh) {
        at->second.first = std::min(at->second.first, first);
        at->second.second = std::max(at->second.second, first + count);
    }
}

void TUserFilePageMapManager::WriteHeldMaps(int32_t FirstMapPageNo) {
    const auto at = FHeldMaps.find(FirstMapPageNo);
    if (at == FHeldMaps.end())
        return;
    TIntegerArray* maps = UFPMMaps.Find(FirstMapPageNo);
    TIntegerArray* data = UFMaps.Find(FirstMapPageNo);
    if (!maps || !data)
        throw Exception("TUserFilePageMapManager.WriteHeldPages - the held map of page " +
                        std::to_string(FirstMapPageNo) + " left the cache");
    const int32_t end = std::min(at->second.second, maps->ItemCount());
    if (at->second.first < end)
        WriteMaps(at->second.first, end - at->second.first, *maps, *data);
    FHeldMaps.erase(at);
}

void TUserFilePageMapManager::WriteHeldPages() {
    while (!FHeldMaps.empty())
        WriteHeldMaps(FHeldMaps.begin()->first);
}

void TUserFilePageMapManager::WriteMaps(int32_t first, int32_t count, const TIntegerArray& MapPages,
                                        const TIntegerArray& DataPages) {
    TFFPageBuffer page(FPageDataSize);
    for (int32_t m = first; m < first + count; ++m) {
        std::memset(page.pData, 0, size_t(FPageDataSize));
        const int32_t from = m * FPagesPerMapPage;
        const int32_t n = std::clamp(DataPages.ItemCount() - from, 0, FPagesPerMapPage);
        if (n > 0)
            std::memcpy(page.pData, DataPages.Data() + from, size_t(n) * 4);
        page.PageHeader = TPageHeader{};
        page.PageHeader.NextPageNo = m + 1 < MapPages.ItemCount() ? MapPages[m + 1] : -1;
        page.PageHeader.PageType = ptFileMap;
        page.PageHeader.EncType = 0;
        page.PageHeader.CrcType = 0;
        if (!PFMHandle.WritePage(page, MapPages[m], FPageDataSize, ""))
            throw Exception("TUserFilePageMapManager.WriteMaps - can not save page, pageNo = " +
                            std::to_string(MapPages[m]));
    }
}

bool TUserFilePageMapManager::AppendPages(TDirectoryElement& FileRec, int32_t PageCount, bool bWriteAppendedPages) {
    if (PageCount <= 0)
        throw Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
    FLastError = 0;
    const int32_t extentPages = PFMHandle.Header().ExtentPageCount;
    const bool hadMap = FileRec.FirstMapPageNo != -1;
    TIntegerArray *maps = nullptr, *data = nullptr;
    TPageList newMaps;
    int32_t firstToWrite = 0;
    if (!hadMap) {
        if (!FSMHandle.GetPages(MapPagesFor(PageCount), 1, false, newMaps)) {
            FLastError = esfsErrNoSpace;
            return false;
        }
        FileRec.FirstMapPageNo = newMaps[0];
        if (UFPMMaps.ItemCount() > kMaxCachedFiles || UFMaps.ItemCount() > kMaxCachedFiles)
            ClearCache();
        DropMaps(newMaps[0]); // a stale entry of a file that held this page once
        maps = UFPMMaps.Insert(newMaps[0], std::make_unique<TIntegerArray>(0, 10, kListGrowthStep));
        data = UFMaps.Insert(newMaps[0], std::make_unique<TIntegerArray>(0, 10, kListGrowthStep));
        AppendAll(*maps, newMaps);
    } else {
        GetMaps(FileRec, maps, data);
        const int32_t need = MapPagesFor(int64_t(data->ItemCount()) + PageCount);
        firstToWrite = maps->ItemCount() - 1;
        if (need > maps->ItemCount()) {
            if (!FSMHandle.GetPages(need - maps->ItemCount(), maps->Last() + 1, false, newMaps)) {
                FLastError = esfsErrNoSpace;
                return false;
            }
            AppendAll(*maps, newMaps);
        }
    }
    const int32_t oldDataCount = data->ItemCount();
    TPageList newData;
    const int32_t start = oldDataCount > 0 ? data->Last() + 1 : 1;
    if (!FSMHandle.GetPages(PageCount, start, oldDataCount + PageCount > extentPages, newData)) {
        // Give back the map pages taken for this append: the file stays as it was.
        maps->SetSize(maps->ItemCount() - static_cast<int32_t>(newMaps.size()));
        if (!hadMap) {
            DropMaps(FileRec.FirstMapPageNo);
            FileRec.FirstMapPageNo = -1;
        }
        FSMHandle.FreePages(newMaps);
        FLastError = esfsErrNoSpace;
        return false;
    }
    AppendAll(*data, newData);
    MapsChanged(FileRec.FirstMapPageNo, firstToWrite, maps->ItemCount() - firstToWrite, *maps, *data);
    if (bWriteAppendedPages) {
        TPageHeader zero{};
        zero.NextPageNo = -1;
        zero.PageType = ptFileData;
        // Consecutive new pages go out together.
        for (size_t i = 0; i < newData.size();) {
            size_t j = i + 1;
            while (j < newData.size() && newData[j] == newData[j - 1] + 1)
                ++j;
            const int32_t n = static_cast<int32_t>(j - i);
            const int32_t written = PFMHandle.WriteZeroPages(newData[i], n, zero);
            if (written < n)
                throw Exception("TUserFilePageMapManager.AppendPages - can not save page, pageNo = " +
                                std::to_string(newData[i + size_t(written)]));
            i = j;
        }
    }
    return true;
}

void TUserFilePageMapManager::DeletePagesFromEOF(TDirectoryElement& FileRec, int32_t PageCount) {
    if (FileRec.FirstMapPageNo == -1)
        throw Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
    TIntegerArray *maps, *data;
    GetMaps(FileRec, maps, data);
    // Pages given back may go to another file at once: none of them may still wait
    // to be written as this file's map.
    WriteHeldMaps(FileRec.FirstMapPageNo);
    PageCount = std::clamp(PageCount, 0, data->ItemCount());
    const int32_t remaining = data->ItemCount() - PageCount;
    const int32_t keepMaps = MapPagesFor(remaining);
    TPageList freed;
    for (int32_t i = keepMaps; i < maps->ItemCount(); ++i)
        freed.push_back((*maps)[i]);
    for (int32_t i = remaining; i < data->ItemCount(); ++i)
        freed.push_back((*data)[i]);
    data->SetSize(remaining);
    if (keepMaps == 0) {
        DropMaps(FileRec.FirstMapPageNo);
        FileRec.FirstMapPageNo = -1;
    } else {
        maps->SetSize(keepMaps);
        // The shortened chain is on disk before its pages are handed back, so no
        // map ever lists a page that another file may receive (a held one is
        // written with the span's commit, which takes the freeing along).
        MapsChanged(FileRec.FirstMapPageNo, keepMaps - 1, 1, *maps, *data);
    }
    FSMHandle.FreePages(freed);
}

bool TUserFilePageMapManager::FitsPageNumbers(int64_t Size) {
    // Page numbers and counts are 32-bit: a larger file cannot be held.
    if (Size >= 0 && Size / FPageDataSize < std::numeric_limits<int32_t>::max())
        return true;
    FLastError = esfsErrNoSpace;
    return false;
}

bool TUserFilePageMapManager::SetSize(TDirectoryElement& FileRec, int64_t NewSize, bool bWriteAppendedPages) {
    FLastError = 0;
    if (!FitsPageNumbers(NewSize))
        return false;
    const int32_t need = GetDataPageCount(NewSize);
    const int32_t have = GetFilePageCount(FileRec);
    if (need < have)
        DeletePagesFromEOF(FileRec, have - need);
    else if (need > have)
        return AppendPages(FileRec, need - have, bWriteAppendedPages);
    return true;
}

bool TUserFilePageMapManager::GetPages(TDirectoryElement& FileRec, int64_t Offset, int64_t Size,
                                       bool IsAllocateAllowed, TIntegerArray& pages) {
    FLastError = 0;
    pages.SetSize(0);
    if (Offset < 0 || Size < 0 || Offset > std::numeric_limits<int64_t>::max() - Size)
        return false;
    const int64_t end = Offset + Size;
    if (IsAllocateAllowed && !FitsPageNumbers(end))
        return false;
    if (IsAllocateAllowed) {
        // Only ever grows here: pages are counted from the page list.
        const int32_t have = GetFilePageCount(FileRec);
        const int32_t need = GetDataPageCount(end);
        if (need > have && !AppendPages(FileRec, need - have, false))
            return false;
    }
    if (FileRec.FirstMapPageNo == -1 || Size == 0)
        return true;
    TIntegerArray *maps, *data;
    const int64_t firstPage = Offset / FPageDataSize;
    const int64_t wanted = std::min<int64_t>((end - 1) / FPageDataSize, std::numeric_limits<int32_t>::max());
    ReachMaps(FileRec, maps, data, static_cast<int32_t>(wanted));
    const int64_t lastPage = std::min<int64_t>(wanted, data->ItemCount() - 1);
    for (int64_t i = firstPage; i <= lastPage; ++i)
        pages.Append((*data)[static_cast<int32_t>(i)]);
    return true;
}

} // namespace zam
