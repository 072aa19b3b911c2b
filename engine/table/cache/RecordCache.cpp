#include "engine/table/cache/RecordCache.h"

#include "engine/storage/base/Assert.h"
#include "engine/storage/stores/AbstractFile.h"
#include "engine/table/files/DesignFilesScope.h"
#include "engine/table/cache/WriteBehindLog.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace zam {

namespace {

constexpr int64_t maxFileBytes = std::numeric_limits<int32_t>::max();
// Large pages: at least this many. Small pages: about this many bytes each, and at
// least this many pages, so that the callers that pin a few pages at once find room.
// Small pages serve a table larger than the budget, whose reads come in key order or
// by id, at random places of the file: a page is read whole for any one of its
// records, so its other records mostly cost bytes read (in a volume, more volume pages
// read and deciphered) and budget that the records actually asked for could use.
constexpr int32_t largePageCount = 50;
constexpr int32_t largePageBytes = 64 * 1024;
constexpr int32_t smallPageBytes = 1024;
constexpr int32_t smallPageCount = 25;
// A read-ahead reads a gap of this many bytes between two wanted pages rather than
// skip it: one longer read costs less than a second read call, and in a volume a
// second look-up of its pages. One read takes at most readAheadStretchBytes.
constexpr int64_t readAheadGapBytes = 16 * 1024;
constexpr int64_t readAheadStretchBytes = 1 << 20;
// Appends take fresh pages only until the pages they filled hold this many bytes (or an
// eighth of the budget, when less) or number appendWindowPages; then the oldest of
// those is reused. A bulk load's records are in the write-behind log (and
// then in the file) and are seldom read again soon: a cache that grew by a page for
// every few records of the load held the whole load in memory and paid a page fault
// for every page of it at the first write.
// The page count bounds the small pages (a record each): a few dozen page objects
// reused stay in the processor's caches, thousands of them would not.
constexpr int64_t appendWindowBytes = int64_t(4) << 20;
constexpr int64_t appendWindowPages = 64;

} // namespace

// ---- TRecordsPage ----

TRecordsPage::TRecordsPage(int32_t NewMaxRecordCount, TRecordCacheHost* NewDMHandle, const TTickSource& ticks)
    : DMHandle(NewDMHandle), RecordSize(NewDMHandle ? NewDMHandle->RecInfoBufferSize() : 0), ticks_(ticks) {
    if (DMHandle == nullptr || RecordSize <= 0)
        throw Exception("TRecordsPage.Create - invalid record size " + std::to_string(RecordSize));
    LastUseTime = Now();
    SetMaxRecordCount(NewMaxRecordCount);
}

int32_t TRecordsPage::Now() const { return int32_t(ticks_.GetTickCount()); }

void TRecordsPage::SetMaxRecordCount(int32_t value) {
    int64_t bytes = int64_t(std::max(value, 0)) * RecordSize;
    if (value < 0 || bytes > maxFileBytes)
        throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
    try {
        std::unique_ptr<uint8_t[]> data = std::make_unique_for_overwrite<uint8_t[]>(size_t(bytes));
        if (FData)
            std::memcpy(data.get(), FData.get(),
                        size_t(std::min<int64_t>(bytes, int64_t(FMaxRecordCount) * RecordSize)));
        FData = std::move(data);
    } catch (const std::bad_alloc&) {
        throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
    } catch (const std::length_error&) {
        throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
    }
    FMaxRecordCount = value;
    RecordCount = std::min(RecordCount, value);
}

// Called at every record access: the array marks the use for its clock, so no tick count here.
void TRecordsPage::MarkUsed() {
    if (UseCount < std::numeric_limits<int32_t>::max())
        ++UseCount;
}

bool TRecordsPage::RecordExists(int32_t RecordNo) const {
    return RecordNo >= FirstRecordNo && int64_t(RecordNo) < int64_t(FirstRecordNo) + RecordCount;
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t RecordNo) {
    if (!RecordExists(RecordNo))
        throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
    MarkUsed();
    return Slot(RecordNo - FirstRecordNo);
}

uint8_t* TRecordsPage::AppendRecord(const uint8_t* pRecordBuffer) {
    if (RecordCount >= FMaxRecordCount)
        throw Exception("TRecordsPage.AppendRecord - Page overflow.");
    uint8_t* slot = Slot(RecordCount);
    if (pRecordBuffer != nullptr)
        std::memcpy(slot, pRecordBuffer, size_t(RecordSize));
    else
        std::memset(slot, 0, size_t(RecordSize));
    ++RecordCount;
    MarkUsed();
    return slot;
}

void TRecordsPage::CopyRecords(int32_t StartRecNo, uint8_t* pDestBuffer, int32_t Count) {
    if (!RecordExists(StartRecNo))
        throw Exception("TRecordsPage.CopyRecords - StartRecNo is not in this page.");
    if (Count > RecordCount - (StartRecNo - FirstRecordNo))
        throw Exception("TRecordsPage.CopyRecords - Copy more records than available.");
    if (Count <= 0)
        return;
    std::memmove(pDestBuffer, Slot(StartRecNo - FirstRecordNo), size_t(Count) * size_t(RecordSize));
}

void TRecordsPage::DeleteLastRecord() {
    if (RecordCount <= 0)
        throw Exception("TRecordsPage.DeleteLastRecord - Page is already empty.");
    --RecordCount;
    MarkUsed();
}

void TRecordsPage::DeleteRecords(int32_t StartRecNo) {
    MarkUsed();
    if (StartRecNo < FirstRecordNo || int64_t(StartRecNo) > int64_t(FirstRecordNo) + RecordCount)
        throw Exception("TRecordsPage.DeleteRecords - Cannot find record");
    RecordCount = StartRecNo - FirstRecordNo;
}

// No tick count here: a read-ahead makes pages by the thousand, and the array marks their use.
void TRecordsPage::Init(int32_t NewPageNo) {
    PageNo = NewPageNo;
    UseCount = 0;
    FirstRecordNo = int32_t(std::clamp<int64_t>(int64_t(NewPageNo) * FMaxRecordCount,
                                                std::numeric_limits<int32_t>::min(), maxFileBytes));
    RecordCount = 0;
}

void TRecordsPage::Read(int32_t NewPageNo, bool forChange) {
    PageNo = NewPageNo;
    UseCount = 0;
    int64_t start = int64_t(NewPageNo) * FMaxRecordCount;
    int64_t count = std::clamp<int64_t>(DMHandle->RecordCount() - start, 0, FMaxRecordCount);
    if (start < 0 || start > maxFileBytes)
        throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
    ReadRecords(int32_t(start), int32_t(count), forChange);
}

void TRecordsPage::Fill(int32_t NewPageNo, const uint8_t* images, int32_t count) {
    if (count < 0 || count > FMaxRecordCount)
        throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
    Init(NewPageNo);
    std::memcpy(FData.get(), images, size_t(count) * size_t(RecordSize));
    RecordCount = count;
}

void TRecordsPage::ReadRecords(int32_t StartRecNo, int32_t RecCount, bool forChange) {
    if (RecCount < 0 || RecCount > FMaxRecordCount || StartRecNo < 0)
        throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
    // Until the whole run is in, the page holds nothing.
    FirstRecordNo = StartRecNo;
    RecordCount = 0;
    ReadRecordImages(*DMHandle, StartRecNo, RecCount, FData.get(), true, nullptr, forChange);
    RecordCount = RecCount;
}

void ReadRecordImages(TRecordCacheHost& host, int32_t first, int32_t count, uint8_t* dest, bool decipher,
                      const std::vector<TByteRun>* wanted, bool forChange) {
    TDesignFilesScope designFiles(host, host.TableFile() == nullptr);
    TAbstractFile* file = host.TableFile();
    if (file == nullptr)
        throw Exception("TRecordsPage.ReadRecords - the record file is not open.");
    TaaBufferLogArray* log = host.BufferLog();
    const int64_t recordSize = host.RecInfoBufferSize();
    const int64_t base = host.TableHeaderSize();
    if (first < 0 || count < 0 || base + (int64_t(first) + count) * recordSize > maxFileBytes)
        throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
    auto slot = [&](int32_t i) { return dest + size_t(i) * size_t(recordSize); };
    auto logged = [&](int32_t recordNo) {
        return log != nullptr ? log->FindRecordImage(recordNo) : std::span<const uint8_t>();
    };
    int64_t filePosition = -1;
    for (int32_t i = 0; i < count;) {
        std::span<const uint8_t> image = logged(first + i);
        if (!image.empty()) {
            if (int64_t(image.size()) != recordSize)
                throw Exception("TRecordsPage.ReadRecords - a logged record image has another size.");
            std::memcpy(slot(i), image.data(), size_t(recordSize));
            ++i;
            continue;
        }
        // The longest run that comes from the file: one read, no repositioning.
        int32_t end = i + 1;
        while (end < count && logged(first + end).empty())
            ++end;
        int64_t target = base + int64_t(first + i) * recordSize;
        if (filePosition != target && file->Seek(int32_t(target), 0) != target)
            throw Exception("TRecordsPage.ReadRecords - cannot position the record file at " +
                            std::to_string(target) + ".");
        int64_t bytes = int64_t(end - i) * recordSize;
        ZAM_ASSERT(bytes <= INT32_MAX); // within the file's 2 GB, checked above
        if (wanted) {
            std::vector<TByteRun> inRun;
            ClipByteRuns(*wanted, int64_t(i) * recordSize, bytes, inRun);
            file->ReadWanted(slot(i), int32_t(bytes), inRun);
        } else if (forChange) {
            file->ReadBufferForChange(slot(i), int32_t(bytes));
            if (log != nullptr)
                log->NoteReadsForChange(end - i);
        } else {
            file->ReadBuffer(slot(i), int32_t(bytes));
        }
        filePosition = target + bytes;
        i = end;
    }
    if (decipher && host.Encrypted())
        for (int32_t i = 0; i < count; ++i)
            host.ChangeBufferEncryption(slot(i), 0);
}

// ---- TaaRecordsArray ----

TaaRecordsArray::TaaRecordsArray(TRecordCacheHost* pDataManager, bool FastOpenValue, const TTickSource& ticks,
                                 const TMemoryStatusSource& memory)
    : DMHandle(pDataManager), FastOpen(FastOpenValue), ticks_(ticks), memory_(memory) {
    if (DMHandle == nullptr)
        throw Exception("TaaRecordsArray.Create - no table manager.");
    SetupPages();
}

void TaaRecordsArray::SetupPages() {
    const int32_t slotSize = DMHandle->RecInfoBufferSize();
    if (slotSize <= 0)
        throw Exception("TaaRecordsArray.SetupPages - invalid record size " + std::to_string(slotSize));
    const int64_t recordCount = DMHandle->RecordCount();
    const uint64_t budget = std::min<uint64_t>(uint64_t(std::max<int64_t>(DMHandle->CacheBudget(), 0)),
                                               memory_.AvailablePhysicalMemory() / 3);
    const uint64_t fit = budget / uint64_t(slotSize);
    if ((recordCount > 0 && uint64_t(recordCount) > fit) || FastOpen)
        bLargePagesMode = false;
    if (bLargePagesMode) {
        int32_t setting = DMHandle->PageRecordCount();
        PageRecordCount = setting == -1 ? 1000 : std::max(setting / 3 + 1, 1);
        // A page is read whole for any of its records: wide records make it shorter,
        // so reaching one record (the first after an open) reads no more than this.
        PageRecordCount = std::min(PageRecordCount, std::max(largePageBytes / slotSize, 1));
        const uint64_t pages = fit / uint64_t(PageRecordCount);
        PageCount = int32_t(std::clamp<uint64_t>(pages, largePageCount, std::numeric_limits<int32_t>::max() / 2));
        if (int64_t(PageCount) * PageRecordCount < recordCount)
            bLargePagesMode = false;
    }
    if (!bLargePagesMode) {
        const uint64_t perPage = std::min<uint64_t>(smallPageBytes / slotSize, fit / smallPageCount);
        PageRecordCount = int32_t(std::max<uint64_t>(perPage, 1));
        const uint64_t pages = fit / uint64_t(PageRecordCount);
        PageCount = int32_t(std::clamp<uint64_t>(pages, smallPageCount, std::numeric_limits<int32_t>::max() / 2));
    }
    // Both layouts start from empty slots; pages of the other layout are freed. The
    // slots and the page map grow as pages are made and mapped: sized up front by the
    // budget and the table they would cost every open time and memory it mostly never uses.
    RecordPage.clear();
    slotOfPage_.clear();
    mapped_ = 0;
    used_.clear();
    hand_ = 0;
    freeSlots_.clear();
    madeSlots_ = 0;
    appendedPages_.clear();
    EndPageIndex = -1;
    bAllPagesAllocated = false;
}

void TaaRecordsArray::LeaveLargePagesMode() {
    if (!bAllPagesAllocated || !bLargePagesMode)
        return;
    for (const auto& page : RecordPage)
        if (page && page->LockCount > 0)
            return; // a pinned page must keep its address; the switch waits
    bLargePagesMode = false;
    SetupPages();
}

int32_t TaaRecordsArray::Sweep() {
    // Two turns at most: the first may only clear the marks of pages used since the
    // hand last passed them.
    for (int64_t steps = 2 * int64_t(madeSlots_); steps > 0; --steps) {
        const int32_t slot = hand_;
        hand_ = hand_ + 1 < madeSlots_ ? hand_ + 1 : 0;
        if (used_[size_t(slot)] != 0) {
            used_[size_t(slot)] = 0;
            continue;
        }
        if (slot != EndPageIndex && RecordPage[size_t(slot)]->LockCount == 0)
            return slot;
    }
    throw Exception("TaaRecordsArray.GetPageToUse - There are no free pages.");
}

void TaaRecordsArray::Map(int32_t pageNo, int32_t slot) {
    if (size_t(pageNo) >= slotOfPage_.size())
        slotOfPage_.resize(std::max(size_t(pageNo) + 1, slotOfPage_.size() * 2), -1);
    slotOfPage_[size_t(pageNo)] = slot;
    ++mapped_;
}

void TaaRecordsArray::Unmap(int32_t slot) {
    TRecordsPage& page = *RecordPage[size_t(slot)];
    if (page.PageNo >= 0 && FindPage(page.PageNo) == slot) {
        slotOfPage_[size_t(page.PageNo)] = -1;
        --mapped_;
    }
    page.Init(-1);
    if (slot == EndPageIndex)
        EndPageIndex = -1;
}

int32_t TaaRecordsArray::TakeSlot() {
    if (!freeSlots_.empty()) {
        const int32_t slot = freeSlots_.back();
        freeSlots_.pop_back();
        return slot;
    }
    if (madeSlots_ < PageCount) {
        RecordPage.push_back(std::make_unique<TRecordsPage>(PageRecordCount, DMHandle, ticks_));
        used_.push_back(0);
        return madeSlots_++;
    }
    return Sweep();
}

int32_t TaaRecordsArray::GetPageToUse(int32_t pageNo) {
    const int32_t chosen = TakeSlot();
    TRecordsPage& page = *RecordPage[size_t(chosen)];
    // A page that was used is reused: the cache is full.
    if (page.UseCount > 0)
        bAllPagesAllocated = true;
    return PlacePage(chosen, pageNo);
}

int32_t TaaRecordsArray::PlacePage(int32_t slot, int32_t pageNo) {
    // A reused page leaves the map whenever it was mapped, used or not: a stale entry
    // would hand out this slot for its old page number.
    Unmap(slot);
    Map(pageNo, slot);
    RecordPage[size_t(slot)]->Init(pageNo);
    Touch(slot);
    return slot;
}

int32_t TaaRecordsArray::RecycledAppendSlot() {
    const int64_t pageBytes = int64_t(PageRecordCount) * DMHandle->RecInfoBufferSize();
    const int64_t windowBytes = std::min(appendWindowBytes, DMHandle->CacheBudget() / 8);
    const size_t window =
        size_t(std::clamp<int64_t>(windowBytes / std::max<int64_t>(pageBytes, 1), 1, appendWindowPages));
    // A cache that is full evicts as always (and a used large page reused there means
    // the table outgrew the large pages); the list still keeps to the window.
    const bool growing = madeSlots_ < PageCount && freeSlots_.empty();
    while (appendedPages_.size() >= window) {
        const auto [slot, pageNo] = appendedPages_.front();
        appendedPages_.pop_front();
        if (growing && FindPage(pageNo) == slot && slot != EndPageIndex && RecordPage[size_t(slot)]->LockCount == 0)
            return slot;
    }
    return -1;
}

void TaaRecordsArray::FreeSlot(int32_t slot) {
    Unmap(slot);
    used_[size_t(slot)] = 0;
    freeSlots_.push_back(slot);
}

bool TaaRecordsArray::ReadsForChange() const {
    const TaaBufferLogArray* log = bLargePagesMode ? nullptr : DMHandle->BufferLog();
    if (log == nullptr || log->Items.empty())
        return false;
    TAbstractFile* file = DMHandle->TableFile();
    return file != nullptr && file->ReadsForChangeSaveWork();
}

void TaaRecordsArray::ReadPage(int32_t slot, int32_t pageNo) {
    try {
        RecordPage[size_t(slot)]->Read(pageNo, ReadsForChange());
    } catch (...) {
        FreeSlot(slot);
        throw;
    }
}

void TaaRecordsArray::LoadEndPage() { LoadEndPageOf(DMHandle->RecordCount()); }

void TaaRecordsArray::FitLayout(int32_t recordCount) {
    if (int64_t(PageCount) * PageRecordCount < recordCount) {
        bAllPagesAllocated = true;
        LeaveLargePagesMode();
    }
}

void TaaRecordsArray::LoadEndPageOf(int32_t recordCount) {
    FitLayout(recordCount);
    if (EndPageIndex != -1)
        return;
    int32_t pageNo = recordCount > 0 ? GetPageNo(recordCount - 1) : 0;
    if (int32_t cached = FindPage(pageNo); cached != -1) {
        EndPageIndex = cached;
        return;
    }
    int32_t slot = GetPageToUse(pageNo);
    EndPageIndex = slot;
    if (recordCount <= 0)
        return;
    TRecordsPage& page = *RecordPage[size_t(slot)];
    try {
        int32_t first = page.FirstRecordNo;
        page.ReadRecords(first, std::min(recordCount - first, page.MaxRecordCount()));
    } catch (...) {
        FreeSlot(slot);
        throw;
    }
}

uint8_t* TaaRecordsArray::GetRecordDataPtr(int32_t RecordNo) {
    if (RecordNo < 0)
        throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
    // A read loads only the page it needs: the end page is loaded by the first append
    // or delete, which change it, so an open's first read reads one page, not the file's
    // end. Until then the layout follows a count that grew outside the cache here.
    if (EndPageIndex == -1)
        FitLayout(DMHandle->RecordCount());
    const int32_t pageNo = GetPageNo(RecordNo);
    int32_t slot = FindPage(pageNo);
    if (slot == -1) {
        // A page past the table's end would only take a slot to hold nothing.
        if (int64_t(pageNo) * PageRecordCount >= DMHandle->RecordCount())
            throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
        slot = GetPageToUse(pageNo);
        ReadPage(slot, pageNo);
    } else {
        Touch(slot);
    }
    return RecordPage[size_t(slot)]->GetRecordPtr(RecordNo);
}

void TaaRecordsArray::CopyRecordRun(int32_t first, int32_t count, uint8_t* dest) {
    const int32_t end = first + count;
    if (first < 0 || count < 0 || end > DMHandle->RecordCount())
        throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
    const size_t slotSize = size_t(DMHandle->RecInfoBufferSize());
    for (int32_t r = first; r < end;) {
        // A cached page holds the newest image; the rest come straight from the log or
        // the file, in runs of uncached pages, and take no page of the cache.
        const int32_t pageNo = GetPageNo(r);
        const int32_t pageEnd = int32_t(std::min<int64_t>(int64_t(pageNo + 1) * PageRecordCount, end));
        uint8_t* to = dest + size_t(r - first) * slotSize;
        if (const int32_t slot = FindPage(pageNo); slot != -1) {
            TRecordsPage& page = *RecordPage[size_t(slot)];
            page.GetRecordPtr(pageEnd - 1); // the page holds the whole stretch
            std::memcpy(to, page.GetRecordPtr(r), size_t(pageEnd - r) * slotSize);
            r = pageEnd;
            continue;
        }
        int32_t runEnd = pageEnd;
        while (runEnd < end && FindPage(GetPageNo(runEnd)) == -1)
            runEnd = int32_t(std::min<int64_t>(int64_t(GetPageNo(runEnd) + 1) * PageRecordCount, end));
        ReadRecordImages(*DMHandle, r, runEnd - r, to);
        r = runEnd;
    }
}

int32_t TaaRecordsArray::ReadAhead(std::span<const int32_t> recordNos) {
    const int32_t capacity = ReadAheadCapacity();
    if (capacity <= 0)
        return int32_t(recordNos.size());
    const int32_t recordCount = DMHandle->RecordCount();
    std::vector<int32_t> pages;
    size_t covered = 0;
    for (; covered < recordNos.size(); ++covered) {
        const int32_t r = recordNos[covered];
        if (r < 0 || r >= recordCount)
            break; // the fetch reports it
        const int32_t pageNo = GetPageNo(r);
        if (FindPage(pageNo) != -1)
            continue;
        if (int32_t(pages.size()) >= capacity)
            break;
        pages.push_back(pageNo);
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    const int64_t pageBytes = int64_t(PageRecordCount) * DMHandle->RecInfoBufferSize();
    try {
        size_t first = 0;
        for (size_t k = 1; k <= pages.size(); ++k) {
            if (k < pages.size() && int64_t(pages[k] - pages[k - 1] - 1) * pageBytes <= readAheadGapBytes &&
                int64_t(pages[k] - pages[first] + 1) * pageBytes <= readAheadStretchBytes)
                continue;
            ReadAheadStretch(pages.data() + first, k - first);
            first = k;
        }
    } catch (...) {
        // What was not read ahead is read by the fetch, which reports its fault then.
    }
    return int32_t(covered);
}

void TaaRecordsArray::ReadAheadStretch(const int32_t* pages, size_t count) {
    const int32_t recordCount = DMHandle->RecordCount();
    const size_t slotSize = size_t(DMHandle->RecInfoBufferSize());
    const int32_t first = pages[0] * PageRecordCount;
    const int32_t end = int32_t(std::min<int64_t>(int64_t(pages[count - 1] + 1) * PageRecordCount, recordCount));
    uint8_t* buffer = readAheadBuffer_.Hold(size_t(end - first) * slotSize);
    // The gaps are read but never deciphered: only the wanted pages' images are.
    std::vector<TByteRun> wanted;
    for (size_t k = 0; k < count; ++k) {
        const int64_t at = int64_t(pages[k] - pages[0]) * PageRecordCount * int64_t(slotSize);
        const int64_t bytes = int64_t(std::min(PageRecordCount, recordCount - pages[k] * PageRecordCount)) *
                              int64_t(slotSize);
        if (!wanted.empty() && wanted.back().Offset + wanted.back().Count == at)
            wanted.back().Count += bytes;
        else
            wanted.push_back({at, bytes});
    }
    ReadRecordImages(*DMHandle, first, end - first, buffer, false, &wanted);
    for (size_t k = 0; k < count; ++k) {
        const int32_t pageFirst = pages[k] * PageRecordCount;
        const int32_t n = std::min(PageRecordCount, recordCount - pageFirst);
        uint8_t* images = buffer + size_t(pageFirst - first) * slotSize;
        if (DMHandle->Encrypted())
            for (int32_t i = 0; i < n; ++i)
                DMHandle->ChangeBufferEncryption(images + size_t(i) * slotSize, 0);
        RecordPage[size_t(GetPageToUse(pages[k]))]->Fill(pages[k], images, n);
    }
}

void TaaRecordsArray::Prefetch(int32_t recordNo, int step) const {
    if (recordNo < 0 || PageRecordCount <= 0)
        return;
    const size_t pageNo = size_t(GetPageNo(recordNo));
    if (pageNo >= slotOfPage_.size())
        return;
    if (step == 0) {
        __builtin_prefetch(&slotOfPage_[pageNo]);
        return;
    }
    const int32_t slot = slotOfPage_[pageNo];
    if (slot < 0 || size_t(slot) >= RecordPage.size())
        return;
    TRecordsPage* page = RecordPage[size_t(slot)].get();
    if (step == 1) {
        __builtin_prefetch(page);
        return;
    }
    if (!page->RecordExists(recordNo))
        return;
    const uint8_t* image = page->pData() + size_t(recordNo - page->FirstRecordNo) * size_t(page->RecordSize);
    __builtin_prefetch(image);
    __builtin_prefetch(image + 64);
}

void TaaRecordsArray::LockRecordPage(int32_t recordNo) {
    int32_t slot = recordNo >= 0 ? FindPage(GetPageNo(recordNo)) : -1;
    if (slot == -1)
        throw Exception("TaaRecordsArray.LockRecordPage - Page is already unloaded.");
    ++RecordPage[size_t(slot)]->LockCount;
}

void TaaRecordsArray::UnlockRecordPage(int32_t recordNo) {
    int32_t slot = recordNo >= 0 ? FindPage(GetPageNo(recordNo)) : -1;
    if (slot == -1)
        throw Exception("TaaRecordsArray.UnlockRecordPage - Page is already unloaded.");
    TRecordsPage& page = *RecordPage[size_t(slot)];
    if (page.LockCount > 0)
        --page.LockCount;
}

uint8_t* TaaRecordsArray::Append(const uint8_t* pRecordData) {
    LeaveLargePagesMode();
    LoadEndPage();
    TRecordsPage* end = RecordPage[size_t(EndPageIndex)].get();
    if (end->RecordCount >= end->MaxRecordCount()) {
        int32_t next = end->PageNo + 1;
        const int32_t recycled = RecycledAppendSlot();
        // the old end page is not taken for it
        EndPageIndex = recycled != -1 ? PlacePage(recycled, next) : GetPageToUse(next);
        appendedPages_.emplace_back(EndPageIndex, next);
    } else {
        Touch(EndPageIndex);
    }
    return RecordPage[size_t(EndPageIndex)]->AppendRecord(pRecordData);
}

void TaaRecordsArray::Delete(int32_t recordNo) {
    const int32_t last = DMHandle->RecordCount(); // already decremented: the old last record
    if (recordNo < 0 || recordNo > last)
        throw Exception("TaaRecordsArray.Delete - invalid record number " + std::to_string(recordNo));
    LoadEndPageOf(last + 1);
    TRecordsPage& end = *RecordPage[size_t(EndPageIndex)];
    if (recordNo != last) {
        int32_t slot = FindPage(GetPageNo(recordNo));
        // An uncached page picks the moved image up later from the log or the file.
        if (slot != -1)
            end.CopyRecords(last, RecordPage[size_t(slot)]->GetRecordPtr(recordNo), 1);
    }
    end.DeleteLastRecord();
    if (end.RecordCount == 0 && end.PageNo > 0) {
        int32_t previous = end.PageNo - 1;
        FreeSlot(EndPageIndex);
        int32_t slot = FindPage(previous);
        if (slot == -1) {
            slot = GetPageToUse(previous);
            EndPageIndex = slot;
            ReadPage(slot, previous);
        } else {
            EndPageIndex = slot;
        }
    }
}

// ---- TRecordPagePin ----

TRecordPagePin::TRecordPagePin(TaaRecordsArray& cache, int32_t recordNo) : cache_(cache), recordNo_(recordNo) {
    cache_.LockRecordPage(recordNo_);
}

TRecordPagePin::~TRecordPagePin() {
    try {
        cache_.UnlockRecordPage(recordNo_);
    } catch (...) { // a pinned page is never unloaded, so this cannot happen
    }
}

} // namespace zam
