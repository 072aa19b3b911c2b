// The record page cache of a table: every record image the engine reads is reached
// here. Pages hold runs of consecutive records, loaded from the write-behind log
// (newest image first) or the record file and held deciphered. Two layouts: 50 large
// pages while the whole table fits them and a third of the free memory, else 25 pages
// of one record. Pages can be pinned while other records are fetched. No lock of its
// own: every caller holds the table manager's lock, also while it uses a pointer.
#pragma once

#include "engine/table/cache/EngineClock.h"
#include "engine/table/containers/IntArrays.h"

#include <cstdint>
#include <memory>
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
};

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
    void Read(int32_t NewPageNo);
    void ReadRecords(int32_t StartRecNo, int32_t RecCount);
    void Init(int32_t NewPageNo);

    uint8_t* pData() { return FData.data(); }

private:
    int32_t Now() const;
    uint8_t* Slot(int32_t index) { return FData.data() + size_t(index) * size_t(RecordSize); }

    int32_t FMaxRecordCount = 0;
    std::vector<uint8_t> FData;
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
    void LockRecordPage(int32_t recordNo);
    void UnlockRecordPage(int32_t recordNo);
    // A new last record after the table's current last one; returns its slot.
    uint8_t* Append(const uint8_t* pRecordData);
    // recordCount already decremented: the last record's image moves into recordNo.
    void Delete(int32_t recordNo);

    TRecordCacheHost* DMHandle;
    std::vector<std::unique_ptr<TRecordsPage>> RecordPage;
    TaaSortedIntArray RecordPageNoArr;
    int32_t PageCount = 0;
    int32_t PageRecordCount = 0;
    int32_t EndPageIndex = -1;
    bool bLargePagesMode = true;
    bool bAllPagesAllocated = false;
    bool FastOpen;

private:
    void SetupPages();
    void LeaveLargePagesMode();
    int32_t FindPage(int32_t pageNo) const;
    int32_t GetPageToUse(int32_t pageNo);
    void LoadEndPage();
    // The end page for a table of recordCount records (Delete knows the old count).
    void LoadEndPageOf(int32_t recordCount);
    int32_t GetPageNo(int32_t recordNo) const { return recordNo / PageRecordCount; }
    // Reads page pageNo into its slot; a failed read leaves the slot free and unmapped.
    void ReadPage(int32_t slot, int32_t pageNo);
    void Unmap(int32_t slot);
    int32_t Now() const;

    const TTickSource& ticks_;
    const TMemoryStatusSource& memory_;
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
