// The record page cache of a table: every record image the engine reads is reached
// here. Pages hold runs of consecutive records, loaded from the write-behind log
// (newest image first) or the record file and held deciphered. The cache takes at
// most a memory budget (the host's setting, capped at a third of the free memory).
// Two layouts: large pages (a third of the dataset's page setting, at most 64 KiB)
// while the whole table fits the budget, else small pages of about 1 KiB, at least 25
// of them. A clock chooses the page that makes room for the next: one not used lately
// and never a pinned one; pages can be pinned while other records are fetched. No lock
// of its own: every caller holds the table manager's lock, also while it uses a pointer.
#pragma once

#include "engine/storage/volume/ByteRuns.h"
#include "engine/storage/volume/ESFSContainers.h"
#include "engine/table/cache/EngineClock.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace zam {

class TAbstractFile;
class TaaBufferLogArray;

// What the cache needs of its table manager.
class TRecordCacheHost {
public:
    virtual ~TRecordCacheHost() = default;
    virtual int32_t RecInfoBufferSize() const = 0;      // one record slot
    virtual int32_t RecordCount() const = 0;            // the table header's count
    virtual int32_t TableHeaderSize() const = 0;        // offset of slot 0
    virtual TAbstractFile* TableFile() = 0;             // null while closed at design time
    virtual void OpenFilesForDesigning() = 0;
    virtual void CloseFilesForDesigning() = 0;
    virtual bool Encrypted() const = 0;
    // Mode 0: deciphers and checks one record image in place.
    virtual void ChangeBufferEncryption(uint8_t* buffer, uint8_t mode) = 0;
    virtual int32_t PageRecordCount() const = 0;        // the manager's setting (default 1000)
    virtual TaaBufferLogArray* BufferLog() = 0;         // null when none
    // The most memory the cache may take for its pages, in bytes.
    virtual int64_t CacheBudget() const { return defaultRecordCacheBudget; }

    static constexpr int64_t defaultRecordCacheBudget = int64_t(64) << 20;
};

// Reads the images of records [first, first + count) into dest (count slots) from the
// write-behind log (newest image first) and the record file, deciphered unless told not
// to (the caller then deciphers the images it keeps). With wanted (byte runs of dest),
// only those must arrive from the file; the rest of dest is read along and left as the
// store gives it. forChange: the records are about to be overwritten (the store may keep
// what it read as their original).
void ReadRecordImages(TRecordCacheHost& host, int32_t first, int32_t count, uint8_t* dest, bool decipher = true,
                      const std::vector<TByteRun>* wanted = nullptr, bool forChange = false);

class TRecordsPage {
public:
    TRecordsPage(int32_t NewMaxRecordCount, TRecordCacheHost* NewDMHandle, const TTickSource& ticks);
    TRecordsPage(const TRecordsPage&) = delete;
    TRecordsPage& operator=(const TRecordsPage&) = delete;

    int32_t MaxRecordCount() const { return FMaxRecordCount; }
    void SetMaxRecordCount(int32_t value);

    TRecordCacheHost* DMHandle;
    int32_t RecordSize;
    int32_t FirstRecordNo = 0;
    int32_t RecordCount = 0;
    int32_t PageNo = -1;
    int32_t UseCount = 0;
    int32_t LastUseTime;
    int32_t LockCount = 0;

    void MarkUsed();
    bool RecordExists(int32_t RecordNo) const;
    uint8_t* GetRecordPtr(int32_t RecordNo);
    // The new last record; its image is copied from pRecordBuffer unless that is null.
    uint8_t* AppendRecord(const uint8_t* pRecordBuffer);
    void CopyRecords(int32_t StartRecNo, uint8_t* pDestBuffer, int32_t Count);
    void DeleteLastRecord();
    void DeleteRecords(int32_t StartRecNo);
    void Read(int32_t NewPageNo, bool forChange = false);
    // Makes the page page NewPageNo holding the count images at images (read elsewhere).
    void Fill(int32_t NewPageNo, const uint8_t* images, int32_t count);
    void ReadRecords(int32_t StartRecNo, int32_t RecCount, bool forChange = false);
    void Init(int32_t NewPageNo);

    uint8_t* pData() { return FData.get(); }

private:
    int32_t Now() const;
    uint8_t* Slot(int32_t index) { return FData.get() + size_t(index) * size_t(RecordSize); }

    int32_t FMaxRecordCount = 0;
    // Left unfilled: a slot is handed out only once a read or an append wrote it, and a
    // large page filled with zeros first would cost a table's open a page of writes.
    std::unique_ptr<uint8_t[]> FData;
    const TTickSource& ticks_;
};

class TaaRecordsArray {
public:
    TaaRecordsArray(TRecordCacheHost* pDataManager, bool FastOpenValue,
                    const TTickSource& ticks = SystemTickSource(),
                    const TMemoryStatusSource& memory = SystemMemoryStatus());
    TaaRecordsArray(const TaaRecordsArray&) = delete;
    TaaRecordsArray& operator=(const TaaRecordsArray&) = delete;

    // The record's cached image; valid until the next call that may load a page,
    // unless its page is pinned.
    uint8_t* GetRecordDataPtr(int32_t RecordNo);
    // Copies the images of records [first, first + count) into dest as GetRecordDataPtr
    // gives them, for scans: pages the cache holds are copied, the others are read in
    // long runs and not cached, so a scan neither reads page by page nor evicts the
    // pages look-ups use.
    void CopyRecordRun(int32_t first, int32_t count, uint8_t* dest);
    // Reads ahead for a walk that will fetch recordNos in this order (an index's or a
    // view's next records): the pages of those records the cache lacks are read in the
    // file's order, neighbours and short gaps between them in one read, into at most
    // ReadAheadCapacity() pages. Returns how many of the records, from the first, it
    // covered. Only for small pages (a table larger than the budget). A failed read
    // leaves its records to the ordinary fetch, which reports the fault when it is
    // asked for them; images are the same as a fetch reads.
    int32_t ReadAhead(std::span<const int32_t> recordNos);
    // How many pages one read-ahead may take: three quarters of the cache, so that it
    // never evicts the records it read itself before they are fetched (the walk reads
    // ahead again only once it fetched them) and leaves room for pinned pages; the
    // more it takes, the shorter the gaps between its pages. 0 for large pages.
    int32_t ReadAheadCapacity() const { return bLargePagesMode ? 0 : PageCount / 4 * 3; }
    // Brings what a fetch of recordNo will read closer to the processor, ahead of the
    // fetch, in steps that each rely on the one before having arrived (a walk asks for
    // records further ahead at the earlier steps): 0 the page map's entry, 1 the page and
    // its bookkeeping, 2 the record's image. Reads no file and changes nothing.
    void Prefetch(int32_t recordNo, int step) const;
    void LockRecordPage(int32_t recordNo);
    void UnlockRecordPage(int32_t recordNo);
    // A new last record after the table's current last one; returns its slot.
    uint8_t* Append(const uint8_t* pRecordData);
    // recordCount already decremented: the last record's image moves into recordNo.
    void Delete(int32_t recordNo);

    // The slot that holds page pageNo, -1 when it is not cached.
    int32_t FindPage(int32_t pageNo) const {
        return pageNo >= 0 && size_t(pageNo) < slotOfPage_.size() ? slotOfPage_[size_t(pageNo)] : -1;
    }
    // How many pages are cached (each mapped to its slot once).
    int32_t MappedPageCount() const { return mapped_; }

    TRecordCacheHost* DMHandle;
    std::vector<std::unique_ptr<TRecordsPage>> RecordPage;
    int32_t PageCount = 0;
    int32_t PageRecordCount = 0;
    int32_t EndPageIndex = -1;
    bool bLargePagesMode = true;
    bool bAllPagesAllocated = false;
    bool FastOpen;

private:
    void SetupPages();
    void LeaveLargePagesMode();
    int32_t GetPageToUse(int32_t pageNo);
    // Maps page pageNo to the slot and makes it the most recently used.
    int32_t PlacePage(int32_t slot, int32_t pageNo);
    // A slot for the next page of appends: the oldest page filled by appends once they
    // hold their share of the cache, else -1 (the ordinary choice).
    int32_t RecycledAppendSlot();
    // An unpinned slot to reuse: a free one, a new one, else the next the clock gives.
    int32_t TakeSlot();
    // The clock: the hand goes round the slots in order and takes the first page that
    // is neither pinned nor the end page nor used since the hand last passed it (whose
    // mark it clears). A page read or used is marked, so a walk's page is not taken
    // before the walk fetched it, and a page used again and again stays. Raises when
    // no slot qualifies.
    int32_t Sweep();
    // A table grown past what the large pages hold switches to small pages (once
    // nothing is pinned).
    void FitLayout(int32_t recordCount);
    void LoadEndPage();
    // The end page for a table of recordCount records (Delete knows the old count).
    void LoadEndPageOf(int32_t recordCount);
    int32_t GetPageNo(int32_t recordNo) const { return recordNo / PageRecordCount; }
    // Reads page pageNo into its slot; a failed read leaves the slot free and unmapped.
    void ReadPage(int32_t slot, int32_t pageNo);
    // Whether a page read now is read for change: small pages (a table larger than the
    // cache, whose edits each read the record's page) while the table's log holds
    // changes, that is while records are being edited, of a record file whose writes
    // gain by it (a volume's, not a folder's: see TAbstractFile::ReadsForChangeSaveWork).
    bool ReadsForChange() const;
    // Gives the slot back unmapped and unused (a page that could not be read).
    void FreeSlot(int32_t slot);
    // Read-ahead of the sorted, uncached pages [pages, pages + count), all inside one
    // stretch of the file read at once.
    void ReadAheadStretch(const int32_t* pages, size_t count);
    void Map(int32_t pageNo, int32_t slot);
    void Unmap(int32_t slot);
    // Marks the slot's page as used for the clock.
    void Touch(int32_t slot) { used_[size_t(slot)] = 1; }

    const TTickSource& ticks_;
    const TMemoryStatusSource& memory_;
    std::vector<int32_t> slotOfPage_;     // by page number: its slot, or -1
    int32_t mapped_ = 0;
    // By slot: used since the clock's hand last passed it. A byte array a fetch writes
    // and the hand reads in order: it stays in the processor's caches, where a list of
    // recency links over the slots, walked and relinked in random order, did not.
    std::vector<uint8_t> used_;
    int32_t hand_ = 0;
    std::vector<int32_t> freeSlots_;      // made, but holding no page
    int32_t madeSlots_ = 0;
    // Pages that appends filled, oldest first, as (slot, page number); an entry whose
    // slot holds another page by now is skipped.
    std::deque<std::pair<int32_t, int32_t>> appendedPages_;
    // What a read-ahead reads at once, kept between read-aheads: made anew each time,
    // a buffer that size is mapped and faulted in page by page every time, and
    // zero-filled first it was written twice.
    TScratchBytes readAheadBuffer_;
};

// Reads ahead for a walk over a sequence of records (an index's entries, a view): each
// step forward by one position past what was read ahead reads ahead the next records,
// as many as the cache takes; a jump reads nothing ahead. Holds no cache: the table's
// cache is handed in at every step (it is made anew when the table reopens).
class TRecordReadAhead {
public:
    // Before the record at `position` of a sequence of `count` is fetched; recordAt(k)
    // gives the record number at position k.
    template <class RecordAt>
    void Before(TaaRecordsArray& cache, int32_t position, int32_t count, RecordAt&& recordAt) {
        // The record fetched again (a row reloaded after it was written) is no jump: a walk
        // that changes each row on its way reads ahead as far as one that only reads.
        if (position == last_)
            return;
        const bool forward = position == last_ + 1;
        last_ = position;
        if (!forward) {
            // What was read ahead before the jump says nothing of what lies after it:
            // the next step forward reads ahead anew (a walk started again from the
            // first record read nothing ahead while it was short of the last walk's end).
            nextWindow_ = firstWindow;
            aheadEnd_ = position + 1;
            return;
        }
        if (position >= aheadEnd_)
            ReadAhead(cache, position, count, recordAt);
        // The records read ahead lie at random places in memory: the next ones are
        // brought in while this one is fetched.
        for (int32_t step = 0; step < prefetchSteps; ++step)
            if (const int32_t ahead = position + (prefetchSteps - step) * prefetchDistance; ahead < count)
                cache.Prefetch(recordAt(ahead), step);
    }

private:
    template <class RecordAt>
    void ReadAhead(TaaRecordsArray& cache, int32_t position, int32_t count, RecordAt&& recordAt) {
        const int32_t capacity = cache.ReadAheadCapacity();
        const int32_t window = std::min({count - position, capacity, nextWindow_});
        if (window < minimumWindow)
            return;
        records_.resize(size_t(window));
        for (int32_t k = 0; k < window; ++k)
            records_[size_t(k)] = recordAt(position + k);
        aheadEnd_ = position + std::max(cache.ReadAhead(records_), 1);
        nextWindow_ = int32_t(std::min<int64_t>(int64_t(nextWindow_) * 2, std::max(capacity, firstWindow)));
    }

    static constexpr int32_t prefetchSteps = 3;
    static constexpr int32_t prefetchDistance = 6; // records between two steps
    // One record is left to the ordinary fetch.
    static constexpr int32_t minimumWindow = 2;
    // The window doubles while the walk goes on, so opening a view to read its first rows
    // reads only a little ahead, and a long walk soon reads as much as the cache takes.
    static constexpr int32_t firstWindow = 64;
    int32_t last_ = -1; // a walk from the first position reads ahead at once
    int32_t aheadEnd_ = 0;
    int32_t nextWindow_ = firstWindow;
    std::vector<int32_t> records_;
};

// Pins a record's page for a scope and unpins it on every path.
class TRecordPagePin {
public:
    TRecordPagePin(TaaRecordsArray& cache, int32_t recordNo);
    ~TRecordPagePin();
    TRecordPagePin(const TRecordPagePin&) = delete;
    TRecordPagePin& operator=(const TRecordPagePin&) = delete;

private:
    TaaRecordsArray& cache_;
    int32_t recordNo_;
};

} // namespace zam
