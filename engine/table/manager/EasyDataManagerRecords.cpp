// The record writer: records added, updated and deleted through the record cache,
// the indexes kept in order (or marked stale), the change counter moved, and the
// slot as stored (enciphered for tables with a cipher) entered in the write-behind
// log. The record file itself is written by the log's flush.
//
// Each operation does everything that can fail before it changes anything: the
// slot is enciphered and every index position is found first, so a raise leaves
// cache, indexes, counters and log as they were.
#include "engine/storage/base/ShortString.h"
#include "engine/storage/stores/AbstractFile.h"
#include "engine/table/manager/EasyDataManager.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace zam {

namespace {

constexpr size_t checkTextBytes = sizeof(ShortString<12>);
// How many records below the last one a delete reads ahead at once.
constexpr int32_t tailReadAheadRecords = 256;

std::string InvalidRecordText(const char* method, int32_t recPos) {
    return std::string("TEasyDataManager.") + method + " - invalid record Number, recPos = " + std::to_string(recPos);
}

// A caller's record image of size bytes copied to `into`.
void CopyRecordImage(const uint8_t* recordBuffer, uint8_t* into, int32_t size) {
    if (!recordBuffer)
        throw Exception("TEasyDataManager - record buffer is a null pointer.");
    std::memmove(into, recordBuffer, size_t(size));
}

} // namespace

void TEasyDataManager::CheckOpenForWrite(const char* method) const {
    if (!isTableOpened || !allRecBuffer || !bufferLog)
        throw Exception(std::string("TEasyDataManager.") + method + " - table is not opened.");
}

// The caller's image may live in the record cache, whose pages move while the
// indexes read records: the writer works on its own copy.
std::vector<uint8_t> TEasyDataManager::PrivateImage(const uint8_t* recordBuffer) const {
    std::vector<uint8_t> image;
    PrivateImage(recordBuffer, image);
    return image;
}

void TEasyDataManager::PrivateImage(const uint8_t* recordBuffer, std::vector<uint8_t>& image) const {
    // Mostly of the size it has already: no reallocation, one move.
    image.resize(size_t(layout.recInfoBufferSize));
    CopyRecordImage(recordBuffer, image.data(), layout.recInfoBufferSize);
}

// The slot as the record file stores it: the image itself, or with a cipher its
// enciphered copy, made in `enciphered`. The check text is computed over the plain
// data and kept in the cached image too, as a slot read back has it.
const uint8_t* TEasyDataManager::StoredImage(std::vector<uint8_t>& image, std::vector<uint8_t>& enciphered) const {
    if (!tableHeader.cipherUsed)
        return image.data();
    enciphered = image;
    ChangeBufferEncryption(enciphered.data(), 1);
    if (size_t(layout.recCrcOffset) + checkTextBytes <= image.size())
        std::memcpy(image.data() + layout.recCrcOffset, enciphered.data() + layout.recCrcOffset, checkTextBytes);
    return enciphered.data();
}

void TEasyDataManager::NoteRecordId(const uint8_t* image) {
    int32_t id;
    std::memcpy(&id, image + layout.recordSize, sizeof id);
    if (id >= tableHeader.sequenceValue)
        tableHeader.sequenceValue = id;
}

int32_t TEasyDataManager::aaAddRecord(const uint8_t* recordBuffer, int32_t currentIndex) {
    TDataManagerLock lock(*this);
    CheckOpenForWrite("aaAddRecord");
    indexList.PrepareIndexesForWrite();
    // Without a cipher the slot as stored is the image itself: it is made once, where the
    // log's entry for it goes, and serves the cache and the indexes from there (nothing is
    // logged before the entry, so the room stays the entry's).
    const uint8_t* image;
    const uint8_t* stored;
    if (tableHeader.cipherUsed) {
        PrivateImage(recordBuffer, addImage_);
        stored = StoredImage(addImage_, addEnciphered_);
        image = addImage_.data();
    } else {
        uint8_t* room = bufferLog->SlotRoom(layout.recInfoBufferSize);
        CopyRecordImage(recordBuffer, room, layout.recInfoBufferSize);
        image = stored = room;
    }
    const int32_t n = tableHeader.recordCount;
    allRecBuffer->Append(image);
    tableHeader.recordCount = n + 1;
    int32_t result;
    try {
        const bool recommended = indexList.IsUpdateIndexesNowRecommended();
        result = indexList.AddRecordToIndexes(image, n, currentIndex, recommended);
    } catch (...) {
        // The indexes found no position: the appended slot goes again.
        tableHeader.recordCount = n;
        try {
            allRecBuffer->Delete(n);
        } catch (...) {
        }
        throw;
    }
    NoteRecordId(image);
    ++tableHeader.state;
    bufferLog->Append(stored, layout.recInfoBufferSize, n);
    FlushIfDue();
    return result;
}

void TEasyDataManager::aaAppendRecords(const uint8_t* images, int32_t count) {
    TDataManagerLock lock(*this);
    CheckOpenForWrite("aaAppendRecords");
    if (count <= 0)
        return;
    if (!images)
        throw Exception("TEasyDataManager - record buffer is a null pointer.");
    // No index is brought up to date first: each is left stale below, to be built once at its next use.
    const size_t slot = size_t(layout.recInfoBufferSize);
    const int32_t n = tableHeader.recordCount;
    // The images as the file stores them, and with a cipher the cached ones with their check text.
    std::vector<uint8_t> plain, stored;
    const uint8_t* cached = images;
    const uint8_t* written = images;
    if (tableHeader.cipherUsed) {
        plain.reserve(slot * size_t(count));
        stored.reserve(slot * size_t(count));
        for (int32_t k = 0; k < count; ++k) {
            std::vector<uint8_t> image(images + slot * size_t(k), images + slot * size_t(k + 1)), enciphered;
            const uint8_t* out = StoredImage(image, enciphered);
            plain.insert(plain.end(), image.begin(), image.end());
            stored.insert(stored.end(), out, out + slot);
        }
        cached = plain.data();
        written = stored.data();
    }
    {
        TWriteSpan span(*this);
        const int64_t at = int64_t(layout.tableHeaderSize) + int64_t(n) * int64_t(slot);
        if (tableFile->Seek(int32_t(at), 0) != at)
            throw Exception("TEasyDataManager.aaAppendRecords - cannot position the record file at " +
                            std::to_string(at) + ".");
        tableFile->WriteBuffer(written, int32_t(slot * size_t(count)));
    }
    for (int32_t k = 0; k < count; ++k) {
        allRecBuffer->Append(cached + slot * size_t(k));
        tableHeader.recordCount = n + k + 1;
        NoteRecordId(cached + slot * size_t(k));
    }
    indexList.MarkAllStale();
    ++tableHeader.state;
}

int32_t TEasyDataManager::aaUpdateRecord(const uint8_t* recordBuffer, int32_t currentIndex, int32_t recPos) {
    TDataManagerLock lock(*this);
    CheckOpenForWrite("aaUpdateRecord");
    if (recPos < 0 || recPos >= tableHeader.recordCount)
        throw Exception(InvalidRecordText("aaUpdateRecord", recPos));
    indexList.PrepareIndexesForWrite();
    std::vector<uint8_t>& image = editImage_;
    PrivateImage(recordBuffer, image);
    const uint8_t* stored = StoredImage(image, editEnciphered_);
    // The cached slot stays put (pinned) from here until it holds the new image.
    uint8_t* slot = allRecBuffer->GetRecordDataPtr(recPos);
    TRecordPagePin pin(*allRecBuffer, recPos);
    const bool recommended = indexList.IsUpdateIndexesNowRecommended();
    const int32_t result = indexList.UpdateRecordInIndexes(image.data(), recPos, currentIndex, recommended);
    NoteRecordId(image.data());
    ++tableHeader.state;
    std::memcpy(slot, image.data(), image.size());
    bufferLog->Append(stored, layout.recInfoBufferSize, recPos);
    FlushIfDue();
    return result;
}

// Every delete moves the table's last record into its hole, so a run of deletes walks the
// end of the record file backward one record at a time: in a table larger than the cache
// each step would be a read of its own, where one read brings the next few hundred.
void TEasyDataManager::ReadTailAhead(int32_t last) {
    TaaRecordsArray& cache = *allRecBuffer;
    const int32_t perPage = cache.PageRecordCount;
    if (cache.ReadAheadCapacity() <= 0 || perPage <= 0)
        return;
    // The last record's page is the cache's end page, always held: the walk next needs
    // the page below it.
    const int32_t below = last / perPage * perPage - 1;
    if (below < 0 || cache.FindPage(below / perPage) != -1)
        return;
    const int32_t count = std::min(below + 1, tailReadAheadRecords);
    std::vector<int32_t>& records = tailRecords_;
    records.resize(size_t(count));
    for (int32_t k = 0; k < count; ++k)
        records[size_t(k)] = below - k;
    cache.ReadAhead(records);
}

int32_t TEasyDataManager::aaDeleteRecord(int32_t currentIndex, int32_t recPos) {
    TDataManagerLock lock(*this);
    CheckOpenForWrite("aaDeleteRecord");
    if (recPos < 0 || recPos >= tableHeader.recordCount)
        throw Exception(InvalidRecordText("aaDeleteRecord", recPos));
    indexList.PrepareIndexesForWrite();
    const int32_t n = tableHeader.recordCount;
    const int32_t last = n - 1;
    // The last record moves into slot recPos: its slot as stored is made first.
    const uint8_t* moved = nullptr;
    PrefetchBLOBMapEntry(recPos);
    if (recPos < last) {
        ReadTailAhead(last);
        PrivateImage(allRecBuffer->GetRecordDataPtr(last), editImage_);
        moved = StoredImage(editImage_, editEnciphered_);
    }
    const bool recommended = indexList.IsUpdateIndexesNowRecommended();
    const int32_t result = indexList.DeleteRecordFromIndexes(recPos, currentIndex, recommended);
    PrefetchBLOBGroup(recPos);
    ++tableHeader.state;
    tableHeader.recordCount = n - 1;
    if (recPos < last)
        bufferLog->Append(moved, layout.recInfoBufferSize, recPos);
    allRecBuffer->Delete(recPos);
    FlushIfDue();
    return result;
}

} // namespace zam
