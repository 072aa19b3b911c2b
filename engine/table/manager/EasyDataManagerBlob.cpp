// BLOB values of the table manager: header groups added and dropped with records,
// values read, written and deleted. The in-memory BLOB index (blobFileHeader,
// blobHeaders, blobMap, blobDelParts) is the truth between flushes; block images
// reach the data file only through the write-behind log.
#include "engine/storage/stores/AbstractFile.h"
#include "engine/table/blob/BlobStorage.h"
#include "engine/table/files/DesignFilesScope.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/files/TableFiles.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace zam {

namespace {

const std::string readError = "Error in TEasyDataManager.aaReadBLOBValue - ";
const std::string writeError = "Error in TEasyDataManager.aaWriteBLOBValue - ";

// Room for a plain value of size bytes (1 byte to 2 GB - 1): its own (of whole blocks), or
// the log's (of just its size), where an uncompressed value is then coded. A value stored
// as it is goes into room the log hands out (when the log places blocks of this size): the
// log then takes it where it lies, and values written one after another stand there one
// after another.
TBLOBPlainImage PlainRoom(int64_t size, int32_t blockSize, TaaBufferLogArray* log, bool storedAsItIs) {
    // Its blocks end inside a 32-bit file when the value ends a block's length before it
    // does: told without a division for every value.
    const bool inLog = storedAsItIs && log && log->blobBlockSize == blockSize && blockSize > 0 &&
                       size <= int64_t(INT32_MAX) - blockSize + 1;
    return inLog ? BLOBPlainImageAt(log->BLOBRoom(int32_t(size)), size, blockSize) : NewBLOBPlainImage(size, blockSize);
}

// A plain value of size bytes is refused from 2 GB on, never cut to its low 32 bits (which
// could read as empty and delete the value).
void RequireStorableSize(int64_t size) {
    if (size >= maxBLOBValueSize)
        throw Exception(writeError + "BLOB value is too large, size = " + std::to_string(size) +
                        " bytes (2 GB or more).");
}

// The whole stream from its start, read straight into its room (PlainRoom). Its size is
// taken in 64 bits. An empty stream gives no room.
TBLOBPlainImage ReadWholeStream(TStream& stream, int32_t blockSize, TaaBufferLogArray* log, bool storedAsItIs) {
    const int64_t size = stream.Size();
    if (size < 0)
        throw Exception(writeError + "the stream's size cannot be read.");
    RequireStorableSize(size);
    if (size == 0)
        return {};
    TBLOBPlainImage plain = PlainRoom(size, blockSize, log, storedAsItIs);
    stream.SetPosition(0);
    if (stream.Read(plain.bytes, size) != size)
        throw Exception(writeError + "stream read error.");
    return plain;
}

void SetStreamContent(TStream& stream, const std::vector<uint8_t>& value) {
    stream.SetSize(0);
    stream.WriteBuffer(value.data(), int64_t(value.size()));
    stream.SetPosition(0);
}

// The header's check text as stored, cut to the 12 characters a value's check text has.
std::string_view StoredCheckText(const TaaBLOBHeader& header) {
    return std::string_view(header.crc32.data, std::min<size_t>(header.crc32.length, 12));
}

// Whether a value read back carries the check text of its header.
bool MatchesCheckText(std::span<const uint8_t> plain, const TaaBLOBHeader& header) {
    return IsBLOBCheckText(plain, StoredCheckText(header));
}

// The stream as a memory stream, or none. Values are read for copies and datasets into
// streams of exactly that class: their type alone tells, without a walk of the class tree.
const TMemoryStream* MemoryStreamOf(const TStream& stream) {
    if (typeid(stream) == typeid(TMemoryStream))
        return static_cast<const TMemoryStream*>(&stream);
    return dynamic_cast<const TMemoryStream*>(&stream);
}

TMemoryStream* MemoryStreamOf(TStream& stream) {
    return const_cast<TMemoryStream*>(MemoryStreamOf(std::as_const(stream)));
}

// How many BLOB fields come before field fieldNo: its header's place in a record's group.
int32_t BLOBFieldsBefore(const std::vector<FieldHeaderType>& fields, int32_t fieldNo) {
    int32_t before = 0;
    for (int32_t i = 0; i < fieldNo; ++i)
        if (IsBLOBFieldType(fields[size_t(i)].fieldType))
            ++before;
    return before;
}

// A record's header group, taken at its first value.
int32_t TakeBLOBGroup(TaaBLOBHeadersArray& headers, TaaBLOBMap& blobMap, int32_t fieldCount, int32_t physRecNo) {
    const int32_t group = headers.TakeGroup(fieldCount);
    blobMap.Items[size_t(physRecNo)] = group;
    return group;
}

[[noreturn]] void ThrowBLOBHeaderError(const char* method, const std::string& detail) {
    throw Exception(std::string("Error in TEasyDataManager.") + method + " - " + detail);
}

[[noreturn]] void ThrowNoBLOBHeader(const char* method, int32_t fieldNo, int32_t physRecNo) {
    ThrowBLOBHeaderError(method, "the BLOB index has no header for field " + std::to_string(fieldNo) + " of record " +
                                     std::to_string(physRecNo) + ".");
}

[[noreturn]] void ThrowDamagedHeader(const TaaBLOBHeader& header, int64_t bufferBytes) {
    throw Exception(readError + "BLOB header is damaged, size = " + std::to_string(header.size) + ", trueSize = " +
                    std::to_string(header.trueSize) + ", numParts = " + std::to_string(header.numParts) +
                    ", buffer = " + std::to_string(bufferBytes) + ".");
}

} // namespace

TBLOBCoding TEasyDataManager::BLOBCoding() const {
    // The table's own flag decides, not the creation setting FEncrypted: an encrypted
    // table opened by a dataset that does not declare it keeps its values enciphered.
    return TBLOBCoding{blobFileHeader.blockSize, tableHeader.blobCompressed, tableHeader.cipherUsed, FPassword.str(),
                       tableHeader.version, &recordCiphers_};
}

// Called for every value read and written: the message is made only on failure.
int32_t TEasyDataManager::BLOBHeaderNo(int32_t fieldNo, int32_t physRecNo, const char* method, bool make) {
    return BLOBHeaderNo(BLOBFieldPlace(fieldNo, method), fieldNo, physRecNo, method, make);
}

int32_t TEasyDataManager::BLOBFieldPlace(int32_t fieldNo, const char* method) {
    ReachBLOBIndex();
    if (fieldNo < 0 || size_t(fieldNo) >= fieldHeaderList.size() ||
        !IsBLOBFieldType(fieldHeaderList[size_t(fieldNo)].fieldType))
        throw Exception(std::string("Error in TEasyDataManager.") + method + " - field " + std::to_string(fieldNo) +
                        " is not a BLOB field.");
    // The table's only BLOB field (a memo column, most often) has none before it: asked for
    // every value, it is told without a walk of the fields.
    const bool onlyOne = layout.blobFieldCount == 1 && layout.fieldSizes.size() == fieldHeaderList.size();
    return onlyOne ? 0 : BLOBFieldsBefore(fieldHeaderList, fieldNo);
}

int32_t TEasyDataManager::BLOBHeaderNo(int32_t place, int32_t fieldNo, int32_t physRecNo, const char* method,
                                       bool make) {
    // Called for every value read and written: the messages are made out of line.
    if (physRecNo < 0 || physRecNo >= blobFileHeader.recordCount || physRecNo >= blobMap.ItemCount)
        ThrowBLOBHeaderError(method, "invalid record number " + std::to_string(physRecNo) +
                                         ", blob record count = " + std::to_string(blobFileHeader.recordCount) + ".");
    if (place >= blobFileHeader.fieldCount)
        ThrowNoBLOBHeader(method, fieldNo, physRecNo);
    int64_t group = blobMap.Items[size_t(physRecNo)];
    if (group == noBLOBGroup) {
        if (!make)
            return -1;
        group = TakeBLOBGroup(blobHeaders, blobMap, blobFileHeader.fieldCount, physRecNo);
    }
    const int64_t headerNo = group + place;
    if (group < 0 || headerNo >= blobHeaders.ItemCount)
        ThrowNoBLOBHeader(method, fieldNo, physRecNo);
    return int32_t(headerNo);
}

// A read-only table is never flushed: a change would seem to succeed and be lost.
void TEasyDataManager::RefuseBLOBChangeWhenReadOnly(const char* method) const {
    if (FReadOnly)
        throw Exception(std::string("Error in TEasyDataManager.") + method + " - the table is read only.");
}

void TEasyDataManager::FreeBLOBValue(int32_t headerNo) {
    const TaaBLOBHeader& header = blobHeaders.Header(headerNo);
    const TaaBLOBPartList& runs = blobHeaders.Runs(headerNo);
    if (header.numParts > 0) {
        if (size_t(header.numParts) > runs.size())
            throw Exception("Error in TEasyDataManager.aaDeleteBLOBValue - the header has fewer runs than its count.");
        ReleaseBLOBRuns(runs, header.numParts);
    }
    blobHeaders.ClearParts(headerNo);
    FBLOBIndexChanged = true;
}

void TEasyDataManager::ReleaseBLOBRuns(const TaaBLOBPartList& runs, int32_t count) {
    blobDelParts.AppendFrom(runs, count);
    blobFileHeader.numDeletedParts += count;
}

void TEasyDataManager::AppendBLOBGroup() {
    // A new record's values are empty: its headers are made when a value comes.
    blobMap.Append(noBLOBGroup);
    blobIndexPieces.Touch(blobFileHeader.recordCount);
    ++blobFileHeader.recordCount;
}

bool TEasyDataManager::BLOBGroupAwaitsDrop(int32_t physRecNo) const {
    return isBLOBUsed && !FBLOBIndexUnread && blobMap.ItemCount == tableHeader.recordCount && physRecNo >= 0 &&
           physRecNo < blobMap.ItemCount;
}

void TEasyDataManager::PrefetchBLOBMapEntry(int32_t physRecNo) {
    if (BLOBGroupAwaitsDrop(physRecNo))
        __builtin_prefetch(&blobMap.Items[size_t(physRecNo)]);
}

void TEasyDataManager::PrefetchBLOBGroup(int32_t physRecNo) {
    if (!BLOBGroupAwaitsDrop(physRecNo))
        return;
    const int64_t first = blobMap.Items[size_t(physRecNo)];
    if (first == noBLOBGroup || first < 0 || first + blobFileHeader.fieldCount > blobHeaders.ItemCount)
        return;
    for (int32_t f = 0; f < blobFileHeader.fieldCount; ++f) {
        __builtin_prefetch(&blobHeaders.Header(int32_t(first + f)), 1);
        __builtin_prefetch(&blobHeaders.Runs(int32_t(first + f)), 1);
    }
}

void TEasyDataManager::ClearBLOBArrays() {
    FBLOBIndexUnread = false;
    blobIndexPieces.Reset();
    blobHeaders.SetSize(0);
    blobHeaders.ForgetReleasedGroups();
    blobDelParts.SetSize(0);
    blobMap.SetSize(0);
}

// ---- header groups ----

void TEasyDataManager::aaAddBLOBRecord() {
    TDataManagerLock lock(*this);
    if (!isBLOBUsed)
        return;
    ReachBLOBIndex();
    if (blobMap.ItemCount != blobFileHeader.recordCount)
        throw Exception("TEasyDataManager.aaAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
    AppendBLOBGroup();
    FBLOBIndexChanged = true;
}

void TEasyDataManager::aaDeleteBLOBRecord(int32_t physRecNo) {
    TDataManagerLock lock(*this);
    if (!isBLOBUsed || blobFileHeader.recordCount <= 0)
        return;
    ReachBLOBIndex();
    const int32_t last = blobFileHeader.recordCount - 1;
    if (physRecNo < 0 || physRecNo > last || blobMap.ItemCount != blobFileHeader.recordCount)
        throw Exception("Error in TEasyDataManager.aaDeleteBLOBRecord - invalid record number " +
                        std::to_string(physRecNo) +
                        ", blob record count = " + std::to_string(blobFileHeader.recordCount) + ".");
    const int64_t first = blobMap.Items[size_t(physRecNo)];
    if (first != noBLOBGroup && (first < 0 || first + blobFileHeader.fieldCount > blobHeaders.ItemCount))
        throw Exception("Error in TEasyDataManager.aaDeleteBLOBRecord - the BLOB map entry of record " +
                        std::to_string(physRecNo) + " lies outside the headers.");
    blobIndexPieces.Touch(physRecNo);
    blobIndexPieces.Touch(last);
    if (first != noBLOBGroup) {
        for (int32_t f = 0; f < blobFileHeader.fieldCount; ++f)
            FreeBLOBValue(int32_t(first + f));
        blobHeaders.ReleaseGroup(int32_t(first), blobFileHeader.fieldCount);
    }
    blobMap.Items[size_t(physRecNo)] = blobMap.Items[size_t(last)];
    blobMap.SetSize(last);
    blobFileHeader.recordCount = last;
    FBLOBIndexChanged = true;
}

// ---- values ----

void TEasyDataManager::aaDeleteBLOBValue(int32_t fieldNo, int32_t physRecNo, bool /*inMemory*/) {
    TDataManagerLock lock(*this);
    if (blobFileHeader.recordCount <= 0)
        return;
    const int32_t headerNo = BLOBHeaderNo(fieldNo, physRecNo, "aaDeleteBLOBValue", false);
    RefuseBLOBChangeWhenReadOnly("aaDeleteBLOBValue");
    if (headerNo < 0)
        return; // no value to delete
    blobIndexPieces.Touch(physRecNo);
    FreeBLOBValue(headerNo);
}

// The bytes of a value's blocks. Both sizes of the header are checked against the
// blocks first: a damaged header is reported, never read past.
int64_t TEasyDataManager::BLOBBlockBytes(const TaaBLOBHeader& header, const TaaBLOBPartList& runs) const {
    const int64_t blockSize = blobFileHeader.blockSize;
    if (blockSize <= 0 || header.numParts < 0 || size_t(header.numParts) > runs.size())
        ThrowDamagedHeader(header, 0);
    int64_t total = 0;
    for (int32_t k = 0; k < header.numParts; ++k) {
        const TaaBLOBPart& run = runs[size_t(k)];
        if (run.blockNumber < 0 || run.blockCount <= 0 ||
            (int64_t(run.blockNumber) + run.blockCount) * blockSize > INT32_MAX)
            ThrowDamagedHeader(header, total);
        total += int64_t(run.blockCount) * blockSize;
    }
    const bool compressed = tableHeader.blobCompressed != clNone;
    if (total > INT32_MAX || header.size < 0 || header.size > total || header.trueSize < 0 ||
        (!compressed && header.trueSize > header.size))
        ThrowDamagedHeader(header, total);
    return total;
}

// The stored bytes of a value (the header's size of them, its blocks checked by
// BLOBBlockBytes first), one positioning and one read per run (or out of the blocks read
// ahead). The rest of the last block holds nothing of the value and is not read: a short
// memo is a small part of its block.
void TEasyDataManager::ReadBLOBBlocks(const TaaBLOBHeader& header, const TaaBLOBPartList& runs, uint8_t* into) {
    if (!BLOBDataFile)
        throw Exception(readError + "the BLOB data file is not open.");
    const int64_t blockSize = blobFileHeader.blockSize;
    int64_t offset = 0;
    for (int32_t k = 0; k < header.numParts && offset < header.size; ++k) {
        const TaaBLOBPart& run = runs[size_t(k)];
        const int32_t at = int32_t(int64_t(run.blockNumber) * blockSize);
        const int32_t bytes = int32_t(std::min(int64_t(run.blockCount) * blockSize, header.size - offset));
        blobReadAhead.Read(*BLOBDataFile, int64_t(tableHeader.state), at, into + offset, bytes,
                           blobReadAheadScopes > 0);
        offset += bytes;
    }
}

bool TEasyDataManager::ReadPlainBLOBInto(TStream& stream, const TaaBLOBHeader& header, const TaaBLOBPartList& runs,
                                         const TBLOBCoding& coding) {
    TMemoryStream* memory = MemoryStreamOf(stream);
    if (!memory || coding.compression != clNone)
        return false;
    BLOBBlockBytes(header, runs); // raises for a damaged header
    try {
        try {
            memory->SetSize(header.size);
        } catch (const std::bad_alloc&) {
            throw Exception(readError + "0 pointer to buffer.");
        }
        ReadBLOBBlocks(header, runs, memory->Memory());
        DecipherBLOBBytes(memory->Memory(), header.size, coding);
    } catch (...) {
        memory->SetSize(0); // a value that cannot be read leaves the stream empty
        throw;
    }
    memory->SetSize(header.trueSize);
    memory->SetPosition(0);
    return true;
}

void TEasyDataManager::BeginBLOBReadAhead() {
    TDataManagerLock lock(*this);
    blobReadAhead.Drop();
    ++blobReadAheadScopes;
}

void TEasyDataManager::EndBLOBReadAhead() noexcept {
    TDataManagerLock lock(*this);
    blobReadAhead.Drop();
    --blobReadAheadScopes;
}

void TEasyDataManager::ReadPlainBLOB(const TaaBLOBHeader& header, const TaaBLOBPartList& runs,
                                     const TBLOBCoding& coding, std::vector<uint8_t>& plain, bool headerChecked) {
    if (!headerChecked)
        BLOBBlockBytes(header, runs); // raises for a damaged header
    try {
        plain.resize(size_t(header.size));
    } catch (const std::bad_alloc&) {
        throw Exception(readError + "0 pointer to buffer.");
    }
    ReadBLOBBlocks(header, runs, plain.data());
    try {
        DecodeBLOBValueInPlace(plain, header.size, header.trueSize, coding);
    } catch (...) {
        plain.clear(); // a value that cannot be decoded is handed on as none
        throw;
    }
}

void TEasyDataManager::WriteLogBeforeBLOBRead() {
    // The value's blocks may still wait in the log: they go to the files inside a span
    // of the store, which holds them (and reads them back) until the next flush commits
    // them with the rest of its changes. A read neither commits nor syncs: the changes it
    // finds waiting belong to a flush or a statement still under way.
    if (bufferLog && !bufferLog->Items.empty()) {
        blobReadAhead.Drop();
        TWriteFailureNote failure(*this);
        TWriteSpan span(*this);
        bufferLog->FlushBuffers();
        tableFile->FlushBuffers();
        BLOBDataFile->FlushBuffers();
        FWritesGiven = true;
    }
}

void TEasyDataManager::aaReadBLOBValue(TStream* bStream, int32_t fieldNo, int32_t physRecPos) {
    TDataManagerLock lock(*this);
    if (blobFileHeader.recordCount <= 0)
        return;
    if (!bStream)
        throw Exception(readError + "stream is not opened.");
    const int32_t headerNo = BLOBHeaderNo(fieldNo, physRecPos, "aaReadBLOBValue", false);
    SetStreamContent(*bStream, {});
    if (headerNo < 0 || blobHeaders.Header(headerNo).numParts == 0)
        return;
    TDesignFilesScope files(*this, BLOBDataFile == nullptr);
    WriteLogBeforeBLOBRead();
    const TaaBLOBHeader& header = blobHeaders.Header(headerNo);
    const TaaBLOBPartList& runs = blobHeaders.Runs(headerNo);
    const TBLOBCoding coding = BLOBCoding();
    // An uncompressed value read into a memory stream goes straight into the stream's
    // memory; any other is read, decoded and copied.
    bool matches = false;
    if (ReadPlainBLOBInto(*bStream, header, runs, coding)) {
        const auto& memory = static_cast<const TMemoryStream&>(*bStream);
        matches = MatchesCheckText({memory.Memory(), size_t(header.trueSize)}, header);
    } else {
        std::vector<uint8_t> plain;
        ReadPlainBLOB(header, runs, coding, plain, false);
        SetStreamContent(*bStream, plain);
        matches = MatchesCheckText(plain, header);
    }
    if (!matches)
        throw Exception(readError + "crc error");
    // A value copied on as it was read (INSERT ... SELECT, a rebuild) is not checked twice.
    if (TMemoryStream* memory = MemoryStreamOf(*bStream))
        memory->SetKnownCheckText(StoredCheckText(header));
}

// Where the file saves work for bytes not wanted (an enciphered volume), the read ahead
// is told the blocks the values of these records will be read from, up to about Bytes
// of them: its windows then deliver just those. Found receives the header of each record
// looked at, from the first on (-1: no value to read), checked against its blocks: the
// reads take it from there instead of looking it up again. A value whose header cannot
// be right ends the list; its own read raises its error at its row.
void TEasyDataManager::ExpectBLOBReads(int32_t place, int32_t fieldNo, std::span<const int32_t> physRecPos,
                                       size_t Bytes, std::vector<int32_t>& Found) {
    blobReadAhead.ClearExpected();
    Found.clear();
    if (blobReadAheadScopes <= 0 || !BLOBDataFile || !BLOBDataFile->WantedRunsSaveWork())
        return;
    Found.reserve(physRecPos.size());
    const int64_t blockSize = blobFileHeader.blockSize;
    size_t bytes = 0;
    try {
        for (size_t r = 0; r < physRecPos.size() && bytes < Bytes; ++r) {
            const int32_t headerNo =
                physRecPos[r] < 0 ? -1 : BLOBHeaderNo(place, fieldNo, physRecPos[r], "aaReadBLOBValue", false);
            if (headerNo < 0 || blobHeaders.Header(headerNo).numParts == 0) {
                Found.push_back(-1);
                continue;
            }
            const TaaBLOBHeader& header = blobHeaders.Header(headerNo);
            const TaaBLOBPartList& runs = blobHeaders.Runs(headerNo);
            BLOBBlockBytes(header, runs);
            int64_t offset = 0;
            for (int32_t k = 0; k < header.numParts && offset < header.size; ++k) {
                const TaaBLOBPart& run = runs[size_t(k)];
                const int64_t n = std::min(int64_t(run.blockCount) * blockSize, header.size - offset);
                blobReadAhead.Expect(int32_t(int64_t(run.blockNumber) * blockSize), int32_t(n));
                offset += n;
            }
            Found.push_back(headerNo);
            bytes += size_t(header.size);
        }
    } catch (const std::exception&) {
        // the list ends before the value that cannot be read
    }
}

void TEasyDataManager::aaReadBLOBValue(TBLOBPlainValue& Value, int32_t fieldNo, int32_t physRecPos) {
    size_t done = 0;
    aaReadBLOBValues(fieldNo, {&physRecPos, 1}, {&Value, 1}, SIZE_MAX, done);
}

void TEasyDataManager::aaReadBLOBValues(int32_t fieldNo, std::span<const int32_t> physRecPos,
                                        std::span<TBLOBPlainValue> Values, size_t Bytes, size_t& Done) {
    TDataManagerLock lock(*this);
    Done = 0;
    const size_t count = std::min(physRecPos.size(), Values.size());
    if (blobFileHeader.recordCount <= 0) {
        for (; Done < count; ++Done) {
            Values[Done].bytes.clear();
            Values[Done].checkText.clear();
        }
        return;
    }
    // What holds for every value, found at the first one read: the field's place in a
    // record's group, the table's coding, its files open, the log written, and the
    // headers the read ahead was told of, checked, for the rows after it (`ahead` up to
    // `aheadEnd`). Nothing changes a header from then on: the lock is held and the batch
    // only reads.
    int32_t place = -1;
    std::optional<TBLOBCoding> coding;
    std::optional<TDesignFilesScope<TEasyDataManager>> files;
    std::vector<int32_t> found;
    const int32_t* ahead = nullptr;
    const int32_t* aheadEnd = nullptr;
    size_t read = 0;
    for (; Done < count && read < Bytes; ++Done) {
        TBLOBPlainValue& value = Values[Done];
        value.bytes.clear();
        value.checkText.clear();
        const int32_t* announced = ahead != aheadEnd ? ahead++ : nullptr;
        if (physRecPos[Done] < 0)
            continue;
        if (place < 0)
            place = BLOBFieldPlace(fieldNo, "aaReadBLOBValue");
        const int32_t headerNo =
            announced ? *announced : BLOBHeaderNo(place, fieldNo, physRecPos[Done], "aaReadBLOBValue", false);
        if (headerNo < 0 || blobHeaders.Header(headerNo).numParts == 0)
            continue;
        if (!files) {
            files.emplace(*this, BLOBDataFile == nullptr);
            coding = BLOBCoding();
            WriteLogBeforeBLOBRead();
            ExpectBLOBReads(place, fieldNo, physRecPos.subspan(Done, count - Done), Bytes - read, found);
            if (found.size() > 1) {
                ahead = found.data() + 1; // found[0] is this row's
                aheadEnd = found.data() + found.size();
            }
        }
        const TaaBLOBHeader& header = blobHeaders.Header(headerNo);
        ReadPlainBLOB(header, blobHeaders.Runs(headerNo), *coding, value.bytes, announced != nullptr);
        if (!MatchesCheckText(value.bytes, header))
            throw Exception(readError + "crc error");
        value.checkText.assign(StoredCheckText(header));
        read += value.bytes.size();
    }
}

namespace {

// The check text known for the whole contents of a stream, or empty. The dataset's
// streams are memory streams themselves: they are known without a cast's search.
std::string_view KnownCheckText(const TStream& stream) {
    const TMemoryStream* memory = MemoryStreamOf(stream);
    return memory ? memory->KnownCheckText() : std::string_view();
}

} // namespace

int32_t TEasyDataManager::BLOBHeaderToWrite(int32_t fieldNo, int32_t physRecPos, int32_t& place, bool placeKnown) {
    if (placeKnown)
        ReachBLOBIndex(); // the field was checked at the place's finding
    else
        place = BLOBFieldPlace(fieldNo, "aaWriteBLOBValue"); // raises for bad arguments
    const int32_t stored = BLOBHeaderNo(place, fieldNo, physRecPos, "aaWriteBLOBValue", false);
    RefuseBLOBChangeWhenReadOnly("aaWriteBLOBValue");
    blobReadAhead.Drop();
    return stored;
}

void TEasyDataManager::aaWriteBLOBValue(TStream* bStream, int32_t fieldNo, int32_t physRecPos) {
    TDataManagerLock lock(*this);
    if (blobFileHeader.recordCount <= 0)
        return;
    if (!bStream)
        throw Exception(writeError + "stream is not opened.");
    int32_t place = 0;
    const int32_t stored = BLOBHeaderToWrite(fieldNo, physRecPos, place);
    const TBLOBCoding coding = BLOBCoding();
    TBLOBPlainImage value =
        ReadWholeStream(*bStream, blobFileHeader.blockSize, bufferLog.get(), coding.compression == clNone);
    StoreBLOBPlain(std::move(value), KnownCheckText(*bStream), stored, place, fieldNo, physRecPos, coding);
}

void TEasyDataManager::aaWriteBLOBValue(std::span<const uint8_t> Plain, std::string_view CheckText, int32_t fieldNo,
                                        int32_t physRecPos) {
    TBLOBWriteRun(*this).Write(Plain, CheckText, fieldNo, physRecPos);
}

void TBLOBWriteRun::Write(std::span<const uint8_t> Plain, std::string_view CheckText, int32_t fieldNo,
                          int32_t physRecPos) {
    TEasyDataManager& t = table_;
    if (t.blobFileHeader.recordCount <= 0)
        return;
    // The field's place is found once for the field: under the lock nothing changes the fields.
    const int32_t stored = t.BLOBHeaderToWrite(fieldNo, physRecPos, place_, fieldNo_ >= 0 && fieldNo == fieldNo_);
    fieldNo_ = fieldNo;
    if (!coding_)
        coding_.emplace(t.BLOBCoding());
    const TBLOBCoding& coding = *coding_;
    RequireStorableSize(int64_t(Plain.size()));
    TBLOBPlainImage value;
    if (!Plain.empty()) {
        value = PlainRoom(int64_t(Plain.size()), t.blobFileHeader.blockSize, t.bufferLog.get(),
                          coding.compression == clNone);
        std::memcpy(value.bytes, Plain.data(), Plain.size());
    }
    t.StoreBLOBPlain(std::move(value), CheckText, stored, place_, fieldNo, physRecPos, coding);
}

void TEasyDataManager::StoreBLOBPlain(TBLOBPlainImage value, std::string_view knownCheckText, int32_t stored,
                                      int32_t place, int32_t fieldNo, int32_t physRecPos, const TBLOBCoding& coding) {
    blobIndexPieces.Touch(physRecPos);
    // Reading the value changed nothing of the index: the header found before still holds.
    if (value.size == 0) {
        if (stored >= 0)
            FreeBLOBValue(stored);
        return;
    }
    // A record's first value takes its group: the checks above hold for it (the header's
    // place lies inside any group), so it is not looked up again.
    const int32_t headerNo =
        stored >= 0 ? stored : TakeBLOBGroup(blobHeaders, blobMap, blobFileHeader.fieldCount, physRecPos) + place;
    // Only a graphic field drops the platform's graphic header: the bytes of any other
    // BLOB are kept exactly, whatever they start with.
    if (fieldHeaderList[size_t(fieldNo)].fieldType == ftGraphic &&
        HasGraphicHeader({value.bytes, size_t(value.size)})) {
        value.size -= graphicHeaderSize;
        std::memmove(value.bytes, value.bytes + graphicHeaderSize, size_t(value.size));
        knownCheckText = {}; // it was of the bytes with the header
    }
    if (!bufferLog)
        throw Exception(writeError + "the table is not open.");
    // The log places blocks by its own block size: it must be the index's.
    if (bufferLog->blobBlockSize != blobFileHeader.blockSize)
        throw Exception(writeError + "the block size of the log (" + std::to_string(bufferLog->blobBlockSize) +
                        ") differs from the BLOB index's (" + std::to_string(blobFileHeader.blockSize) + ").");
    TBLOBStoredImage image = EncodeBLOBImage(std::move(value), coding, knownCheckText);
    TBLOBBlockPlan plan =
        PlanBLOBBlocks(image.blocks, blobFileHeader.blockSize, blobDelParts, blobHeaders.LastBlockNumber);
    // The log takes the image first: until it holds it, nothing of the index changed.
    // Only the stored bytes: the log writes the zeros that end the last block.
    bufferLog->Append(image.bytes, image.stored, plan.runs, int32_t(plan.runs.size()));

    TaaBLOBHeader& header = blobHeaders.Header(headerNo);
    TaaBLOBPartList& runs = blobHeaders.Runs(headerNo);
    const int32_t oldCount = header.numParts;
    CommitBLOBBlocks(plan, blobDelParts, blobFileHeader.numDeletedParts, blobHeaders.LastBlockNumber);
    header.size = image.stored;
    header.trueSize = image.trueSize;
    header.crc32.assign(image.checkText.View());
    header.numParts = int32_t(plan.runs.size());
    runs.swap(plan.runs); // the plan now holds the replaced value's runs
    FBLOBIndexChanged = true;
    // The replaced value's blocks become free runs only now, after the new blocks were
    // chosen: the new image never lands on the blocks of the value it replaces.
    if (oldCount > 0 && size_t(oldCount) <= plan.runs.size())
        ReleaseBLOBRuns(plan.runs, oldCount);
    // Under the lock taken above: the flush check needs no entry of its own.
    FlushIfDue();
}

} // namespace zam
