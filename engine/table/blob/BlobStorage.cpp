#include "engine/table/blob/BlobStorage.h"

#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/compress/ETblCompress.h"
#include "engine/storage/crypto/ETblHash.h"
#include "engine/table/files/TableFiles.h"
#include "platform/SysUtils.h"

#include <cstring>
#include <new>

namespace zam {

namespace {

constexpr size_t checkTextLength = 12;
constexpr int64_t maxDataFileBytes = INT32_MAX;

const std::string writeError = "Error in TEasyDataManager.aaWriteBLOBValue - ";
const std::string readError = "Error in TEasyDataManager.aaReadBLOBValue - ";

// Checks that the run from `first` of `count` blocks ends inside a 32-bit file.
void RequireInsideFile(int64_t first, int64_t count, int32_t blockSize) {
    if ((first + count) * blockSize > maxDataFileBytes)
        throw Exception(writeError + "the BLOB data file would exceed 2 GB, blocks = " + std::to_string(count) +
                        ", LastBlockNumber = " + std::to_string(first) + ".");
}

std::unique_ptr<uint8_t[]> ZeroedImage(int64_t bytes) {
    try {
        return std::unique_ptr<uint8_t[]>(new uint8_t[size_t(bytes)]());
    } catch (const std::bad_alloc&) {
        throw Exception(writeError + "0 pointer to buffer.");
    }
}

} // namespace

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
        RequireInsideFile(lastBlockNumber, blocks - got, blockSize);
        plan.runs.push_back({lastBlockNumber, blocks - got});
        plan.lastBlockNumber = lastBlockNumber + (blocks - got);
    }
    return plan;
}

void CommitBLOBBlocks(const TBLOBBlockPlan& plan, TaaBLOBPartsArray& freeRuns, int32_t& numDeletedParts,
                      int32_t& lastBlockNumber) {
    const int32_t kept = freeRuns.ItemCount - plan.takenWhole;
    if (plan.split)
        freeRuns.Items[size_t(kept - 1)] = plan.splitRest;
    freeRuns.SetSize(kept);
    numDeletedParts -= plan.takenWhole;
    lastBlockNumber = plan.lastBlockNumber;
}

std::string BLOBCheckText(std::span<const uint8_t> plain) {
    std::string text = CheckText(plain.data(), int(plain.size()));
    if (text.empty())
        throw Exception("check text is empty");
    return text.substr(0, checkTextLength);
}

TBLOBStoredImage EncodeBLOBValue(std::span<const uint8_t> plain, const TBLOBCoding& coding) {
    if (plain.empty() || int64_t(plain.size()) >= maxBLOBValueSize)
        throw Exception(writeError + "BLOB value size " + std::to_string(plain.size()) +
                        " is out of range (1 byte to 2 GB - 1).");
    if (coding.blockSize <= 0)
        throw Exception(writeError + "invalid block size " + std::to_string(coding.blockSize) + ".");
    TBLOBStoredImage result;
    result.trueSize = int32_t(plain.size());
    try {
        result.checkText = BLOBCheckText(plain);
    } catch (...) {
        throw Exception(writeError + "crc calc error");
    }

    const uint8_t* stored = plain.data();
    int32_t storedSize = result.trueSize;
    TaaBuffer packed;
    const int mode = int(coding.compression);
    if (mode != 0) {
        int packedSize = 0;
        bool packedOk = false;
        try {
            packedOk = aaCompressBuffer(plain.data(), result.trueSize, packed, mode, packedSize);
        } catch (...) {
            packedOk = false;
        }
        if (!packedOk || !packed || packedSize <= 0)
            throw Exception(writeError + "aaCompress compressing error! mode = " + std::to_string(mode) +
                            ", tSize = " + std::to_string(result.trueSize) + ", hSize = " + std::to_string(packedSize));
        stored = packed.get();
        storedSize = packedSize;
    }

    // Whole blocks; the rest of the last one is zero.
    const int64_t blocks = (int64_t(storedSize) + coding.blockSize - 1) / coding.blockSize;
    if (blocks * coding.blockSize > maxDataFileBytes)
        throw Exception(writeError + "BLOB value is too large, stored size = " + std::to_string(storedSize) + ".");
    result.image = ZeroedImage(blocks * coding.blockSize);
    std::memcpy(result.image.get(), stored, size_t(storedSize));
    packed.reset();

    if (coding.encrypted) {
        if (coding.password.empty())
            throw Exception(writeError + "no password specified.");
        try {
            if (coding.keys)
                coding.keys->Encipher(coding.password, result.image.get(), storedSize);
            else
                EncipherBuffer(coding.password, result.image.get(), storedSize);
        } catch (...) {
            throw Exception(writeError + "decoding error.");
        }
    }
    result.stored = storedSize;
    result.blocks = int32_t(blocks);
    return result;
}

std::vector<uint8_t> DecodeBLOBValue(std::vector<uint8_t> stored, int32_t size, int32_t trueSize,
                                     const TBLOBCoding& coding) {
    if (coding.encrypted) {
        if (coding.password.empty())
            throw Exception(readError + "no password specified.");
        try {
            if (coding.keys)
                coding.keys->Decipher(coding.password, stored.data(), size);
            else
                DecipherBuffer(coding.password, stored.data(), size);
        } catch (...) {
            throw Exception(readError + "decoding error.");
        }
    }
    const int mode = int(coding.compression);
    if (mode == 0) {
        stored.resize(size_t(trueSize));
        return stored;
    }
    // Mode 1 of tables before 2.199 is a stream this engine does not read.
    TaaBuffer plain;
    int plainSize = trueSize;
    bool ok = false;
    if (!(NeedsUpgrade(coding.tableVersion) && mode == clFastest)) {
        try {
            ok = aaDecompressBuffer(stored.data(), size, plain, mode, plainSize);
        } catch (...) {
            ok = false;
        }
    }
    if (!ok || !plain || plainSize != trueSize)
        throw Exception(readError + "decompressing error, mode=" + std::to_string(mode) + ".");
    return std::vector<uint8_t>(plain.get(), plain.get() + plainSize);
}

bool HasGraphicHeader(std::span<const uint8_t> value) {
    static const uint8_t head[4] = {0x01, 0x00, 0x00, 0x01};
    return value.size() >= 10 && std::memcmp(value.data(), head, 4) == 0 && value[8] == 'B' && value[9] == 'M';
}

} // namespace zam
