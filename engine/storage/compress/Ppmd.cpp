/*
 * Codes and decodes single PPMd blocks by running a fresh model, its heap and a range coder under
 * one process-wide lock. The encoder writes the header word and then lets the model feed the range
 * coder, which appends to the same vector. The decoder takes order and heap size from that word,
 * because its model must be built exactly as the encoder's was. A refused or failed encoding
 * leaves the caller's vector as it was.
 */
#include "engine/storage/compress/Ppmd.h"

#include "engine/storage/compress/PpmdModel.h"
#include "engine/storage/compress/PpmdRangeCoder.h"
#include "engine/storage/compress/PpmdSubAllocator.h"

#include <cstring>
#include <mutex>

namespace zam {

namespace {

constexpr uint32_t kMegabyte = 1048576;

// The codec's state is process-wide: one block is coded at a time.
std::mutex& PPMdLock() {
    static std::mutex lock;
    return lock;
}

void PutHeader(std::vector<uint8_t>& dest, uint32_t word) {
    for (int i = 0; i < 4; ++i)
        dest.push_back(uint8_t(word >> (8 * i)));
}

uint32_t ReadHeader(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

bool PPMdEncodeAppend(const uint8_t* source, size_t size, std::vector<uint8_t>& dest, int memMB, int maxOrder,
                      TPPMdStats* stats) {
    if (memMB < 1 || memMB > kPPMdMaxMemMB || maxOrder < kPPMdMinOrder || maxOrder > kPPMdMaxOrder)
        return false;
    if (size > 0 && !source)
        return false;
    const size_t start = dest.size();
    // Taken before the allocator is built, so the guard is destroyed after it: a waiting caller
    // enters only once this call's heap is gone.
    std::lock_guard<std::mutex> guard(PPMdLock());
    ppmd::TPpmdSubAllocator allocator(uint32_t(memMB) * kMegabyte);
    if (!allocator.Valid())
        return false;
    PutHeader(dest, PPMdHeaderWord(memMB, maxOrder));
    ppmd::TPpmdModel model(allocator, maxOrder);
    bool ok;
    {
        ppmd::TPpmdRangeEncoder coder(dest);
        ok = model.EncodeBlock(source, size, coder);
    }
    if (stats)
        stats->Restarts = model.Restarts();
    // Drops the header and the coded bytes appended so far; the earlier returns come before
    // anything is appended.
    if (!ok)
        dest.resize(start);
    return ok;
}

int PPMdEncodeBuffer(const uint8_t* source, int size, uint8_t* dest, int destCapacity, int memMB, int maxOrder,
                     TPPMdStats* stats) {
    if (size < 0 || destCapacity < 0 || !dest)
        return 0;
    // Coded into a temporary vector, so dest is written only when the whole block fits.
    std::vector<uint8_t> coded;
    coded.reserve(size_t(size) + size_t(size) / 20 + 50);
    if (!PPMdEncodeAppend(source, size_t(size), coded, memMB, maxOrder, stats))
        return 0;
    if (coded.size() > size_t(destCapacity))
        return 0;
    std::memcpy(dest, coded.data(), coded.size());
    return int(coded.size());
}

int PPMdDecodeBuffer(const uint8_t* source, int size, uint8_t* dest, int destCapacity, TPPMdStats* stats) {
    if (!source || size < 4 || destCapacity < 0 || (destCapacity > 0 && !dest))
        return 0;
    // Order 5 with 20 MB is 4 + (19 << 4) + (6 << 12) = 24884, which reads back as 4 + 1, 19 + 1
    // and variant 6.
    const uint32_t header = ReadHeader(source);
    const int maxOrder = int(header & 15) + 1;
    const int memMB = int((header >> 4) & 255) + 1;
    if ((header >> 12) != uint32_t(kPPMdVariant - 'A') || maxOrder < kPPMdMinOrder)
        return 0;

    std::lock_guard<std::mutex> guard(PPMdLock());
    ppmd::TPpmdSubAllocator allocator(uint32_t(memMB) * kMegabyte);
    if (!allocator.Valid())
        return 0;
    ppmd::TPpmdModel model(allocator, maxOrder);
    ppmd::TPpmdRangeDecoder coder(source + 4, size_t(size) - 4);
    const long long produced = model.DecodeBlock(coder, dest, size_t(destCapacity));
    if (stats)
        stats->Restarts = model.Restarts();
    // The decoder reads exactly the bytes the encoder wrote; anything left over is damage.
    if (produced < 0 || coder.Remaining() != 0)
        return kPPMdDamaged;
    return int(produced);
}

} // namespace zam
