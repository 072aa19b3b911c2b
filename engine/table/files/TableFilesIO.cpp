#include "engine/table/files/TableFilesIO.h"

#include "engine/storage/stores/AbstractFile.h"
#include "engine/storage/compress/ETblCompress.h"
#include "engine/table/files/TableFilesBytes.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace zam {

using namespace tablefiles;

namespace {

constexpr int64_t maxFileBytes = std::numeric_limits<int32_t>::max();
constexpr int64_t upgradeChunkBytes = 1 << 16;
// An index file is compared with what is stored in blocks of 64 KiB, page by page. A
// block stays below the allocator's mapping size (heapBlockBytes): its buffers come from
// the heap, pages already touched, rather than mapped afresh at every save.
constexpr int64_t indexCompareBlock = 1 << 16;
constexpr int64_t indexComparePage = 4096;
static_assert(size_t(indexCompareBlock) <= heapBlockBytes && indexCompareBlock % indexComparePage == 0);
// Deflate cannot expand data by more than about 1032 times; a plain size beyond that
// is damage, and trusting it would allocate whatever the file claims.
constexpr int64_t maxDeflateRatio = 1032;

void CheckWritable(const TAbstractFile& file, const char* method) {
    if (file.ReadOnly())
        throw Exception(std::string("Error in TEasyDataManager.") + method + " - the file " + file.FileName() +
                        " is read-only.");
}

void SeekOrFail(TAbstractFile& file, int64_t position) {
    if (position < 0 || position > maxFileBytes || file.Seek(int32_t(position), 0) != position)
        throw Exception("Error in TEasyDataManager - cannot position " + file.FileName() + " at " +
                        std::to_string(position) + ".");
}

void WriteAt(TAbstractFile& file, int64_t position, std::span<const uint8_t> bytes) {
    if (int64_t(bytes.size()) > maxFileBytes - position)
        throw Exception("Error in TEasyDataManager - " + file.FileName() + " would exceed the largest table file.");
    SeekOrFail(file, position);
    file.WriteBuffer(bytes.data(), int32_t(bytes.size()));
}

[[noreturn]] void ThrowUndecompressable(std::string_view tableName) {
    throw Exception("Table is corrupted - blob headers cannot be decompressed. TableName = " + std::string(tableName));
}

// One old slot in the current layout: field data and record id as they are, the null
// bitmap as far as both hold it, the check text, and a zeroed reserved rest.
void ConvertSlot(const uint8_t* from, const TRecordLayout& oldLayout, uint8_t* to, const TRecordLayout& newLayout) {
    std::memset(to, 0, size_t(newLayout.recInfoBufferSize));
    std::memcpy(to, from, size_t(oldLayout.recordSize) + 4);
    std::memcpy(to + newLayout.recNullOffset, from + oldLayout.recNullOffset,
                size_t(std::min(oldLayout.fieldFlagsSize, newLayout.fieldFlagsSize)));
    std::memcpy(to + newLayout.recCrcOffset, from + oldLayout.recCrcOffset, 13);
}

// The inflated image, kept in the buffer it was inflated into: a large index is not
// copied once more.
struct TInflatedImage {
    TaaBuffer bytes;
    size_t size = 0;
    std::span<const uint8_t> Span() const { return {bytes.get(), size}; }
};

TInflatedImage ImageFromCompressedFile(std::span<const uint8_t> file, std::string_view tableName) {
    if (file.size() < 4)
        ThrowUndecompressable(tableName);
    int64_t plainSize = GetLE<uint32_t>(file, 0);
    int64_t packedSize = int64_t(file.size()) - 4;
    if (plainSize < blobIndexHeaderSize || plainSize > maxFileBytes ||
        plainSize > packedSize * maxDeflateRatio + 1024)
        ThrowUndecompressable(tableName);
    TaaBuffer plain;
    int outSize = int(plainSize);
    if (!aaDecompressBuffer(file.data() + 4, int(packedSize), plain, clFastest, outSize) || outSize != plainSize ||
        !plain)
        ThrowUndecompressable(tableName);
    return {std::move(plain), size_t(outSize)};
}

} // namespace

std::vector<uint8_t> ReadFileBytes(TAbstractFile& file, int64_t offset, int64_t count) {
    int64_t size = file.Size();
    int64_t available = std::clamp<int64_t>(size - offset, 0, std::max<int64_t>(count, 0));
    std::vector<uint8_t> bytes(static_cast<size_t>(available));
    if (available > 0) {
        SeekOrFail(file, offset);
        file.ReadBuffer(bytes.data(), int32_t(available));
    }
    return bytes;
}

TTableFileHeaders LoadTableHeaders(TAbstractFile& file, std::string_view tableName, bool readOnly) {
    const int64_t fileSize = file.Size();
    std::vector<uint8_t> head = ReadFileBytes(file, 0, TTableFileLayout(internalCurrentVersion).HeaderSize());
    int64_t needed = TTableFileHeaders::RequiredHeadSize(head, fileSize, tableName);
    if (needed > int64_t(head.size()))
        head = ReadFileBytes(file, 0, needed);
    TTableFileHeaders headers = TTableFileHeaders::Decode(head, fileSize, tableName);
    // Only a header that proved sound may decide where the file ends.
    if (fileSize > headers.FileSize() && !readOnly && !file.ReadOnly())
        file.SetSize(int32_t(headers.FileSize()));
    return headers;
}

TableHeaderType InternalLoadTableHeader(TAbstractFile& file, double version) {
    TTableFileLayout layout(version);
    std::vector<uint8_t> head = ReadFileBytes(file, 0, layout.HeaderSize());
    if (head.size() < size_t(layout.HeaderSize()))
        throw Exception("Error in TEasyDataManager.InternalLoadTableHeader - the header of " + file.FileName() +
                        " is incomplete.");
    return layout.DecodeHeader(head);
}

void SaveTableHeaders(TAbstractFile& file, const TTableFileHeaders& headers) {
    CheckWritable(file, "SaveTableHeaders");
    std::vector<uint8_t> stored = ReadFileBytes(file, 0, headers.layout.tableHeaderSize);
    WriteAt(file, 0, headers.Encode(stored));
}

void FixRecordFileSize(TAbstractFile& file, const TTableFileHeaders& headers) {
    int64_t size = headers.FileSize();
    if (size > maxFileBytes)
        throw Exception("Error in TEasyDataManager - the record file would exceed the largest table file.");
    if (file.Size() != size) {
        CheckWritable(file, "FlushBuffers");
        file.SetSize(int32_t(size));
    }
}

void UpgradeRecordFile(TAbstractFile& file, TTableFileHeaders& headers, bool readOnly) {
    CheckUpgradeAllowed(headers.tableHeader, headers.layout.blobFieldCount, readOnly || file.ReadOnly());
    if (!NeedsUpgrade(headers.tableHeader.version))
        return;
    TTableFileHeaders next = headers;
    next.tableHeader.version = internalCurrentVersion;
    next.UpdateLayout();
    const TRecordLayout& from = headers.layout;
    const TRecordLayout& to = next.layout;
    if (to.recInfoBufferSize < from.recInfoBufferSize || to.tableHeaderSize < from.tableHeaderSize)
        throw Exception("Error in TEasyDataManager.ConvertToCurrentTable - the current layout is smaller.");
    if (next.FileSize() > maxFileBytes)
        throw Exception("Error in TEasyDataManager.ConvertToCurrentTable - the table would exceed the largest "
                        "table file.");
    // Slots the file holds (a short file is not padded).
    const int64_t inFile = std::max<int64_t>(file.Size() - from.tableHeaderSize, 0) / from.recInfoBufferSize;
    const int64_t present = std::min<int64_t>(headers.tableHeader.recordCount, inFile);
    // From the end backwards: every slot moves up, so a chunk is written over slots
    // already moved and never over one still to be read.
    const int64_t chunk = std::max<int64_t>(1, upgradeChunkBytes / from.recInfoBufferSize);
    std::vector<uint8_t> converted;
    for (int64_t end = present; end > 0;) {
        int64_t start = std::max<int64_t>(0, end - chunk);
        std::vector<uint8_t> old = ReadFileBytes(file, from.SlotOffset(start), (end - start) * from.recInfoBufferSize);
        if (int64_t(old.size()) != (end - start) * from.recInfoBufferSize)
            throw Exception("TAbstractFile.ReadBuffer - Stream read error");
        converted.assign(size_t((end - start) * to.recInfoBufferSize), 0);
        for (int64_t k = 0; k < end - start; ++k)
            ConvertSlot(old.data() + k * from.recInfoBufferSize, from, converted.data() + k * to.recInfoBufferSize, to);
        WriteAt(file, to.SlotOffset(start), converted);
        end = start;
    }
    WriteAt(file, 0, next.Encode());
    if (present == headers.tableHeader.recordCount)
        file.SetSize(int32_t(next.FileSize()));
    headers = std::move(next);
}

TIndexFileContents LoadIndexFile(TAbstractFile& file, double tableVersion, int32_t fieldCount, int32_t recordCount,
                                 int32_t tableState) {
    std::vector<uint8_t> image = ReadFileBytes(file, 0, maxFileBytes);
    return DecodeIndexFile(image, tableVersion, fieldCount, recordCount, tableState);
}

TIndexFileContents LoadIndexFileDefinitions(TAbstractFile& file, double tableVersion, int32_t fieldCount,
                                            int32_t recordCount, int32_t tableState) {
    // Definitions take a few hundred bytes each: the first read holds a table's usual
    // few, the second all but huge lists (opening a table costs what it reads here).
    const int64_t size = file.Size();
    for (const int64_t firstBytes : {int64_t(4096), int64_t(64 * 1024)}) {
        std::vector<uint8_t> image = ReadFileBytes(file, 0, std::min(size, firstBytes));
        bool complete = false;
        TIndexFileContents contents =
            DecodeIndexFileDefinitions(image, size, tableVersion, fieldCount, recordCount, tableState, complete);
        if (complete)
            return contents;
    }
    return LoadIndexFile(file, tableVersion, fieldCount, recordCount, tableState);
}

bool LoadIndexArrayPart(TAbstractFile& file, int64_t arraysOffset, int32_t index, int32_t recordCount,
                        int32_t first, int32_t count, int32_t* out) {
    if (recordCount <= 0 || index < 0 || first < 0 || count <= 0 || int64_t(first) + count > recordCount)
        return false;
    const int64_t at = arraysOffset + int64_t(index) * recordCount * 4 + int64_t(first) * 4;
    const int64_t bytes = int64_t(count) * 4;
    if (at + bytes > file.Size())
        return false;
    SeekOrFail(file, at);
    if (file.Read(out, int32_t(bytes)) != int32_t(bytes))
        return false;
    FromLittleEndianWords(std::span<int32_t>(out, size_t(count)));
    return true;
}

namespace {

// Writes a file from offset 0 as its bytes come, a block at a time, over the stored
// bytes: only the pages that differ from them are written.
class TDifferingPagesWriter {
public:
    explicit TDifferingPagesWriter(TAbstractFile& file)
        : file_(file), stored_(file.Size()), old_(std::make_unique_for_overwrite<uint8_t[]>(indexCompareBlock)) {
        block_.reserve(size_t(indexCompareBlock));
    }
    void Put(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const size_t n = std::min(bytes.size(), size_t(indexCompareBlock) - block_.size());
            block_.insert(block_.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
            bytes = bytes.subspan(n);
            if (block_.size() == size_t(indexCompareBlock))
                WriteBlock();
        }
    }
    // The bytes put, all written.
    int64_t Finish() {
        WriteBlock();
        return at_;
    }

private:
    void WriteBlock() {
        const int64_t size = int64_t(block_.size());
        const int64_t stored = std::clamp<int64_t>(stored_ - at_, 0, size);
        if (stored > 0) {
            SeekOrFail(file_, at_);
            file_.ReadBuffer(old_.get(), int32_t(stored));
        }
        int64_t differsFrom = -1; // the first page of the run of differing pages being gathered
        auto writeRun = [&](int64_t end) {
            if (differsFrom >= 0)
                WriteAt(file_, at_ + differsFrom,
                        std::span<const uint8_t>(block_).subspan(size_t(differsFrom), size_t(end - differsFrom)));
            differsFrom = -1;
        };
        for (int64_t at = 0; at < stored; at += indexComparePage) {
            const int64_t n = std::min(indexComparePage, stored - at);
            if (std::memcmp(old_.get() + at, block_.data() + at, size_t(n)) == 0)
                writeRun(at);
            else if (differsFrom < 0)
                differsFrom = at;
        }
        if (differsFrom < 0 && stored < size)
            differsFrom = stored;
        writeRun(size);
        at_ += size;
        block_.clear();
    }

    TAbstractFile& file_;
    const int64_t stored_;
    int64_t at_ = 0;
    std::vector<uint8_t> block_;
    std::unique_ptr<uint8_t[]> old_;
};

} // namespace

void SaveIndexFile(TAbstractFile& file, const std::function<void(const TIndexFileSink&)>& encode) {
    CheckWritable(file, "SaveIndexesToDisk");
    // A flush after writes that moved no index entry writes the header's page alone.
    TDifferingPagesWriter writer(file);
    encode([&writer](std::span<const uint8_t> bytes) { writer.Put(bytes); });
    const int64_t size = writer.Finish();
    if (file.Size() != size)
        file.SetSize(int32_t(size));
}

void SaveIndexFile(TAbstractFile& file, std::span<const uint8_t> image) {
    SaveIndexFile(file, [image](const TIndexFileSink& put) { put(image); });
}

int32_t ReadIndexFileState(TAbstractFile& file) {
    return StoredIndexFileState(ReadFileBytes(file, 0, indexFileHeaderSize));
}

void LoadBLOBIndexFile(TAbstractFile& file, double tableVersion, const TBLOBIndexExpectation& expected,
                       std::string_view tableName, TBLOBIndexRefs index, TBLOBIndexPieces* pieces) {
    std::vector<uint8_t> stored = ReadFileBytes(file, 0, maxFileBytes);
    if (pieces)
        pieces->Reset();
    if (HasUncompressedBLOBIndex(tableVersion)) {
        DecodeBLOBIndexImage(stored, expected, tableName, index);
        return;
    }
    if (NeedsUpgrade(tableVersion))
        throw Exception("Unsupported table format. Please contact technical support to have the table converted.");
    const TInflatedImage image = ImageFromCompressedFile(stored, tableName);
    DecodeBLOBIndexImage(image.Span(), expected, tableName, index);
    if (pieces)
        pieces->Recover(image.Span(), stored, index.header);
}

BLOBIndexFileHeaderType LoadBLOBIndexFileHeader(TAbstractFile& file, const TBLOBIndexExpectation& expected,
                                                std::string_view tableName) {
    // The header is the stream's first bytes: a little of the stream nearly always
    // holds them, the whole stream always does when it is sound.
    constexpr int64_t firstBytes = 4096;
    std::vector<uint8_t> head(blobIndexHeaderSize);
    for (int64_t count : {firstBytes, maxFileBytes}) {
        std::vector<uint8_t> stored = ReadFileBytes(file, 0, count);
        if (stored.size() < 4 || GetLE<uint32_t>(stored, 0) < uint32_t(blobIndexHeaderSize))
            ThrowUndecompressable(tableName);
        if (aaInflatePrefix(stored.data() + 4, int(stored.size() - 4), head.data(), int(head.size())))
            return DecodeBLOBIndexHeader(head, expected, tableName);
        if (int64_t(stored.size()) < count)
            break;
    }
    ThrowUndecompressable(tableName);
}

void SaveBLOBIndexFile(TAbstractFile& blobIndexFile, TAbstractFile* blobDataFile, TBLOBIndexRefs index) {
    CheckWritable(blobIndexFile, "SaveBLOBHeadersToDisk");
    if (index.header.recordCount <= 0) {
        if (blobDataFile == nullptr)
            throw Exception("Error in TEasyDataManager.SaveBLOBHeadersToDisk - the BLOB data file is not open.");
        CheckWritable(*blobDataFile, "SaveBLOBHeadersToDisk");
        // No records, no values: every block and free run goes.
        index.header.numDeletedParts = 0;
        index.deletedParts.SetSize(0);
        blobDataFile->SetSize(0);
        blobIndexFile.SetSize(0);
    }
    std::vector<uint8_t> image = EncodeBLOBIndexImage(index.header, index.headers, index.blobMap, index.deletedParts);
    TaaBuffer packed;
    int packedSize = 0;
    if (!aaCompressBuffer(image.data(), int(image.size()), packed, clFastest, packedSize) || packedSize <= 0)
        throw Exception("Error in TEasyDataManager.SaveBLOBHeadersToDisk - the BLOB index cannot be compressed.");
    std::vector<uint8_t> file(4 + size_t(packedSize));
    PutLE<uint32_t>(file, 0, uint32_t(image.size()));
    std::memcpy(file.data() + 4, packed.get(), size_t(packedSize));
    blobIndexFile.SetSize(int32_t(file.size()));
    WriteAt(blobIndexFile, 0, file);
}

namespace {

// Writes that come in rising offsets, adjacent ones gathered into one write of up to a
// block (the slots of a save in pieces are often a few hundred bytes each).
class TGatheredWrites {
public:
    explicit TGatheredWrites(TAbstractFile& file) : file_(file) { block_.reserve(size_t(indexCompareBlock)); }
    void Put(int64_t at, std::span<const uint8_t> bytes) {
        if (at != at_ + int64_t(block_.size()) || block_.size() + bytes.size() > size_t(indexCompareBlock))
            Flush();
        if (bytes.size() >= size_t(indexCompareBlock))
            return WriteAt(file_, at, bytes);
        if (block_.empty())
            at_ = at;
        block_.insert(block_.end(), bytes.begin(), bytes.end());
    }
    void Flush() {
        if (!block_.empty())
            WriteAt(file_, at_, block_);
        block_.clear();
    }

private:
    TAbstractFile& file_;
    int64_t at_ = 0;
    std::vector<uint8_t> block_;
};

} // namespace

void SaveBLOBIndexFileInPieces(TAbstractFile& blobIndexFile, TBLOBIndexRefs index, TBLOBIndexPieces& pieces) {
    CheckWritable(blobIndexFile, "SaveBLOBHeadersToDisk");
    TGatheredWrites writes(blobIndexFile);
    TBLOBIndexPieces::TWriter writer;
    writer.size = [&blobIndexFile](int64_t fileSize) { blobIndexFile.SetSize(int32_t(fileSize)); };
    writer.write = [&writes](int64_t at, std::span<const uint8_t> bytes) { writes.Put(at, bytes); };
    pieces.Write(index.header, index.headers, index.blobMap, index.deletedParts, blobIndexFile.Size(), writer);
    writes.Flush();
    pieces.Written();
}

} // namespace zam
