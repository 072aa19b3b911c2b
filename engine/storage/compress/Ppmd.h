// PPMd (variant G) block codec of BLOB compression modes 2 and 3.
//
// A coded block is a 4-byte little-endian header word followed by the range-coder bytes;
// the end of the block is coded in the data, so neither length is stored in the block.
//
// Concurrency: the codec's model is one process-wide state (one model heap of up to
// 256 MB at a time). Each call below holds a process-wide lock while it codes its block,
// so concurrent callers are safe and simply take turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zam {

constexpr char kPPMdVariant = 'G';
constexpr int kPPMdMinOrder = 2;
constexpr int kPPMdMaxOrder = 16;
constexpr int kPPMdMaxMemMB = 256;

// Header word: bits 0-3 maximum order - 1, bits 4-11 model memory in MB - 1,
// bits 12-31 variant letter - 'A'.
constexpr uint32_t PPMdHeaderWord(int memMB, int maxOrder) {
    return uint32_t(maxOrder - 1) | (uint32_t(memMB - 1) << 4) | (uint32_t(kPPMdVariant - 'A') << 12);
}

// What happened while coding a block.
struct TPPMdStats {
    int Restarts = 0; // times the model memory ran out and the model started afresh
};

// Codes one block of source and appends it (header included) to dest. False when memMB
// is outside 1..256 or maxOrder outside 2..16, when the model memory cannot be allocated,
// or when the coder fails; dest then keeps its previous contents.
bool PPMdEncodeAppend(const uint8_t* source, size_t size, std::vector<uint8_t>& dest, int memMB, int maxOrder,
                      TPPMdStats* stats = nullptr);

// Codes one block into dest; the number of bytes written (header included), or 0 on any
// failure of PPMdEncodeAppend or when the block does not fit in destCapacity bytes.
int PPMdEncodeBuffer(const uint8_t* source, int size, uint8_t* dest, int destCapacity, int memMB, int maxOrder,
                     TPPMdStats* stats = nullptr);

constexpr int kPPMdDamaged = -1;

// Decodes one block of size bytes into dest, taking order and memory from its header.
// Returns the number of bytes produced; 0 when the header is refused (variant not 'G',
// order below 2, fewer than 4 bytes) or the model memory cannot be allocated; and
// kPPMdDamaged when the coded bytes cannot be what the encoder wrote: they end early,
// go on after the end of the block, break the coder, or decode to more than
// destCapacity bytes. Nothing is ever written past destCapacity.
int PPMdDecodeBuffer(const uint8_t* source, int size, uint8_t* dest, int destCapacity, TPPMdStats* stats = nullptr);

} // namespace zam
