/*
 * Finds room for BLOB values in the data file and turns them into their stored form and back.
 * PlanBLOBBlocks picks blocks without changing anything, and CommitBLOBBlocks then applies that
 * plan to the same free runs. EncodeBLOBImage takes the check text of the plain bytes, compresses,
 * fills up to whole blocks and enciphers, in that order; DecodeBLOBValueInPlace deciphers first
 * and then decompresses. Sizes are computed in 64 bits and checked against the 2 GB limit before
 * they are narrowed to 32.
 */
#include "engine/table/blob/BlobStorage.h"

#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/compress/ETblCompress.h"
#include "engine/storage/crypto/ETblHash.h"
#include "engine/table/files/TableFiles.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace zam {

namespace {

constexpr size_t checkTextLength = TBLOBCheckText::kMaxLength;
constexpr int64_t maxDataFileBytes = INT32_MAX;

const std::string writeError = "Error in TEasyDataManager.aaWriteBLOBValue - ";
const std::string readError = "Error in TEasyDataManager.aaReadBLOBValue - ";

// Checks that the run from `first` of `count` blocks ends inside a 32-bit file.
void RequireInsideFile(int64_t first, int64_t count, int32_t blockSize) {
    // With blocks of 4096 bytes, 524287 blocks still fit and 524288 make 2147483648 bytes, one
    // more than allowed.
    if ((first + count) * blockSize > maxDataFileBytes)
        throw Exception(writeError + "the BLOB data file would exceed 2 GB, blocks = " + std::to_string(count) +
                        ", LastBlockNumber = " + std::to_string(first) + ".");
}

// Every byte of an image is written before it is used: the value, then zeros to the
// end of its last block.
std::unique_ptr<uint8_t[]> NewImageBytes(int64_t bytes) {
    try {
        return std::make_unique_for_overwrite<uint8_t[]>(size_t(bytes));
    } catch (const std::bad_alloc&) {
        throw Exception(writeError + "0 pointer to buffer.");
    }
}

// The checks below run for every value written: each is a compare inline, its message
// made out of line only when it fails.
[[noreturn, gnu::noinline]] void ThrowPlainSize(int64_t size) {
    throw Exception(writeError + "BLOB value size " + std::to_string(size) + " is out of range (1 byte to 2 GB - 1).");
}

inline void RequirePlainSize(int64_t size) {
    // An empty value is refused too, so it has no stored form here.
    if (size <= 0 || size >= maxBLOBValueSize) [[unlikely]]
        ThrowPlainSize(size);
}

[[noreturn, gnu::noinline]] void ThrowBlockSize(int32_t blockSize) {
    throw Exception(writeError + "invalid block size " + std::to_string(blockSize) + ".");
}

inline void RequireBlockSize(int32_t blockSize) {
    if (blockSize <= 0) [[unlikely]]
        ThrowBlockSize(blockSize);
}

// A value of a block or less (most memos) takes one, told without a division: a 64-bit
// division costs tens of cycles, and every value written asks.
int64_t BlocksOf(int64_t bytes, int32_t blockSize) {
    // Rounds up: 4097 bytes in blocks of 4096 take 2. The test for bytes > 0 keeps 0 bytes at 0
    // blocks.
    return bytes > 0 && bytes <= blockSize ? 1 : (bytes + blockSize - 1) / blockSize;
}

[[noreturn, gnu::noinline]] void ThrowNotStorable(int32_t storedSize) {
    throw Exception(writeError + "BLOB value is too large, stored size = " + std::to_string(storedSize) + ".");
}

inline void RequireStorable(int64_t blocks, int32_t blockSize, int32_t storedSize) {
    // Rounding up can pass the limit when the value itself does not: 2147480000 bytes need 524288
    // blocks of 4096, which is 2 GB.
    if (blocks * blockSize > maxDataFileBytes) [[unlikely]]
        ThrowNotStorable(storedSize);
}

} // namespace

// Takes free runs from the end of the list, whole while they fit the need, then the front of a
// larger one, and what is still lacking from the file's end. For 7 blocks from the runs (10, 4),
// (30, 2), (50, 3) it takes (50, 3), (30, 2) and (10, 2), and leaves (12, 2) as splitRest.
TBLOBBlockPlan PlanBLOBBlocks(int32_t blocks, int32_t blockSize, const TaaBLOBPartsArray& freeRuns,
                              int32_t lastBlockNumber) {
    if (blocks <= 0 || blockSize <= 0)
        throw Exception(writeError + "invalid block count " + std::to_string(blocks) + " or block size " +
                        std::to_string(blockSize) + ".");
    TBLOBBlockPlan plan;
    plan.lastBlockNumber = lastBlockNumber;
    int32_t got = 0;
    for (int32_t i = freeRuns.ItemCount - 1; i >= 0 && got < blocks; --i) {
        const TaaBLOBPart& run = freeRuns.Items[size_t(i)];
        const int32_t needed = blocks - got;
        if (run.blockCount <= needed) {
            plan.runs.push_back(run);
            ++plan.takenWhole;
            got += run.blockCount;
        } else {
            plan.runs.push_back({run.blockNumber, needed});
            plan.split = true;
            plan.splitRest = {run.blockNumber + needed, run.blockCount - needed};
            got = blocks;
        }
    }
    if (got < blocks) {
        // Only new blocks are checked. They start at lastBlockNumber, which is thus the first
        // block after those in use.
        RequireInsideFile(lastBlockNumber, blocks - got, blockSize);
        plan.runs.push_back({lastBlockNumber, blocks - got});
        plan.lastBlockNumber = lastBlockNumber + (blocks - got);
    }
    return plan;
}

// The free runs must be just as they were when the plan was made, since the plan records only how
// many it took from the end.
void CommitBLOBBlocks(const TBLOBBlockPlan& plan, TaaBLOBPartsArray& freeRuns, int32_t& numDeletedParts,
                      int32_t& lastBlockNumber) {
    // Blocks at the file's end only (a table filled in order) leave the free runs as they are.
    if (plan.takenWhole > 0 || plan.split) {
        const int32_t kept = freeRuns.ItemCount - plan.takenWhole;
        // The split run stood just before those taken whole, so it is now the last one kept. It
        // remains a free run, so numDeletedParts does not count it off.
        if (plan.split)
            freeRuns.Items[size_t(kept - 1)] = plan.splitRest;
        freeRuns.SetSize(kept);
        numDeletedParts -= plan.takenWhole;
    }
    lastBlockNumber = plan.lastBlockNumber;
}

std::string BLOBCheckText(std::span<const uint8_t> plain) {
    std::string text = CheckText(plain.data(), int(plain.size()));
    if (text.size() > checkTextLength)
        text.resize(checkTextLength);
    return text;
}

// Must cut the text to the same length as BLOBCheckText, or a stored text would no longer match
// its own value.
bool IsBLOBCheckText(std::span<const uint8_t> plain, std::string_view stored) {
    const std::array<char, 8> text = CheckTextChars(plain.data(), int(plain.size()));
    return stored == std::string_view(text.data(), std::min(text.size(), checkTextLength));
}

// Room for the value in whole blocks, 8192 bytes for 5000 in blocks of 4096, so that
// EncodeBLOBImage can add the zeros in place.
int64_t BLOBPlainRoom(int64_t size, int32_t blockSize) {
    RequirePlainSize(size);
    RequireBlockSize(blockSize);
    return BlocksOf(size, blockSize) * blockSize;
}

TBLOBPlainImage NewBLOBPlainImage(int64_t size, int32_t blockSize) {
    TBLOBPlainImage plain;
    plain.room = BLOBPlainRoom(size, blockSize);
    plain.owned = NewImageBytes(plain.room);
    plain.bytes = plain.owned.get();
    plain.size = int32_t(size);
    return plain;
}

// The caller keeps the memory: owned stays empty, and without compression the encoded image lies
// in this same room, enciphered over the plain value. The room must therefore live as long as the
// result is used.
TBLOBPlainImage BLOBPlainImageAt(uint8_t* room, int64_t size, int32_t blockSize) {
    RequirePlainSize(size);
    RequireBlockSize(blockSize);
    TBLOBPlainImage plain;
    plain.room = size;
    plain.bytes = room;
    plain.size = int32_t(size);
    return plain;
}

TBLOBStoredImage EncodeBLOBImage(TBLOBPlainImage plain, const TBLOBCoding& coding, std::string_view knownCheckText) {
    RequirePlainSize(plain.size);
    RequireBlockSize(coding.blockSize);
    if (!plain.bytes || plain.room < plain.size)
        throw Exception(writeError + "the plain value's buffer is too small.");
    TBLOBStoredImage result;
    result.trueSize = plain.size;
    // Taken before enciphering, which overwrites these bytes. A known text is used unchecked, so
    // it must come from this very value.
    if (knownCheckText.empty()) {
        const std::array<char, 8> text = CheckTextChars(plain.bytes, plain.size);
        result.checkText.Assign({text.data(), text.size()});
    } else {
        result.checkText.Assign(knownCheckText);
    }

    std::unique_ptr<uint8_t[]> owned = std::move(plain.owned);
    uint8_t* image = plain.bytes;
    int64_t imageRoom = plain.room;
    int32_t storedSize = result.trueSize;
    const int mode = int(coding.compression);
    if (mode != 0) {
        TaaBuffer packed;
        int packedSize = 0;
        bool packedOk = false;
        try {
            // A packed value longer than the plain one is stored all the same: decoding goes by
            // coding.compression and has no mark for a single value.
            packedOk = aaCompressBuffer(image, result.trueSize, packed, mode, packedSize);
        } catch (...) {
            packedOk = false;
        }
        if (!packedOk || !packed || packedSize <= 0)
            throw Exception(writeError + "aaCompress compressing error! mode = " + std::to_string(mode) +
                            ", tSize = " + std::to_string(result.trueSize) + ", hSize = " + std::to_string(packedSize));
        // The packed value gets storage of its own size: the log holds the image until
        // its flush, and the plain value's room may be far larger.
        const int64_t blocks = BlocksOf(packedSize, coding.blockSize);
        RequireStorable(blocks, coding.blockSize, packedSize);
        // Frees the plain value if the image owned it; the packed bytes have a buffer of their
        // own.
        owned = NewImageBytes(blocks * coding.blockSize);
        image = owned.get();
        imageRoom = blocks * coding.blockSize;
        std::memcpy(image, packed.get(), size_t(packedSize));
        storedSize = packedSize;
    }

    // Whole blocks; the rest of the last one is zero where the room holds it (room of
    // just the value is the log's, which writes the zeros itself).
    const int64_t blocks = BlocksOf(storedSize, coding.blockSize);
    RequireStorable(blocks, coding.blockSize, storedSize);
    if (imageRoom >= blocks * coding.blockSize)
        std::memset(image + storedSize, 0, size_t(blocks * coding.blockSize - storedSize));

    // Only storedSize bytes are enciphered, so the zeros after them stay zeros.
    if (coding.encrypted) {
        if (coding.password.empty())
            throw Exception(writeError + "no password specified.");
        try {
            if (coding.keys)
                coding.keys->Encipher(coding.password, image, storedSize);
            else
                EncipherBuffer(coding.password, image, storedSize);
        } catch (...) {
            throw Exception(writeError + "decoding error.");
        }
    }
    // May be empty when the value was encoded in the caller's room, so readers of the image go by
    // bytes.
    result.image = std::move(owned);
    result.bytes = image;
    result.stored = storedSize;
    result.blocks = int32_t(blocks);
    return result;
}

// Works on a copy, because encoding changes its buffer. An empty value throws before the copy is
// made.
TBLOBStoredImage EncodeBLOBValue(std::span<const uint8_t> plain, const TBLOBCoding& coding) {
    TBLOBPlainImage image = NewBLOBPlainImage(int64_t(plain.size()), coding.blockSize);
    std::memcpy(image.bytes, plain.data(), plain.size());
    return EncodeBLOBImage(std::move(image), coding);
}

void DecipherBLOBBytes(uint8_t* stored, int32_t size, const TBLOBCoding& coding) {
    if (!coding.encrypted)
        return;
    if (coding.password.empty())
        throw Exception(readError + "no password specified.");
    try {
        if (coding.keys)
            coding.keys->Decipher(coding.password, stored, size);
        else
            DecipherBuffer(coding.password, stored, size);
    } catch (...) {
        throw Exception(readError + "decoding error.");
    }
}

// On entry value holds at least size stored bytes, and on return exactly trueSize plain ones.
// Zeros that fill the last block must not be counted in size.
void DecodeBLOBValueInPlace(std::vector<uint8_t>& value, int32_t size, int32_t trueSize, const TBLOBCoding& coding) {
    DecipherBLOBBytes(value.data(), size, coding);
    const int mode = int(coding.compression);
    if (mode == 0) {
        // Cuts off what was read beyond the value, such as the rest of its last block.
        value.resize(size_t(trueSize));
        return;
    }
    // Mode 1 of tables before 2.199 is a stream this engine does not read.
    TaaBuffer plain;
    int plainSize = trueSize;
    bool ok = false;
    // The mode left out here is not tried at all: ok stays False and the error below is thrown.
    if (!(NeedsUpgrade(coding.tableVersion) && mode == clFastest)) {
        try {
            ok = aaDecompressBuffer(value.data(), size, plain, mode, plainSize);
        } catch (...) {
            ok = false;
        }
    }
    // A stream that unpacks to another length than trueSize counts as damaged, even if the
    // decompression itself succeeded.
    if (!ok || !plain || plainSize != trueSize)
        throw Exception(readError + "decompressing error, mode=" + std::to_string(mode) + ".");
    value.assign(plain.get(), plain.get() + plainSize);
}

// Takes the buffer by value, so a caller that moves it in avoids a copy.
std::vector<uint8_t> DecodeBLOBValue(std::vector<uint8_t> stored, int32_t size, int32_t trueSize,
                                     const TBLOBCoding& coding) {
    DecodeBLOBValueInPlace(stored, size, trueSize, coding);
    return stored;
}

bool HasGraphicHeader(std::span<const uint8_t> value) {
    static const uint8_t head[4] = {0x01, 0x00, 0x00, 0x01};
    // The size test comes first, as the last byte looked at is number 9. Bytes 4 to 7 may hold
    // anything.
    return value.size() >= 10 && std::memcmp(value.data(), head, 4) == 0 && value[8] == 'B' && value[9] == 'M';
}

} // namespace zam
