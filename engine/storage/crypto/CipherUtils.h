// Small byte helpers shared by the cipher, the hashes and the random generators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zam {

// Dest[i] := A[i] xor B[i] for i < size; dest may be a or b.
void XorInto(const void* a, const void* b, int size, void* dest);

// Acc[i] := Acc[i] xor the byte i of each of the `blocks` 16-byte blocks from `bytes`:
// what a cipher block's feedback folds of the blocks before it, and a page's check
// value of its words. On the widest registers the processor has.
void XorBlocks16(const uint8_t* bytes, size_t blocks, uint8_t acc[16]);

// 0 when the `size` bytes of a and b are equal, else a non-zero value.
int BufferDiff(const void* a, const void* b, int size);

// Fills `buffer` from a linear congruential stream that mixes in the buffer's old
// bytes (h := h * 134775813 + 1, byte := h shr 24) and returns the final state.
// A null buffer (or size <= 0) returns seed unchanged.
int32_t RndXORBuffer(int32_t seed, void* buffer, int size);

// A 32-bit seed: UTC milliseconds since midnight xor both halves of a high
// resolution tick counter.
int32_t RndTimeSeed();

// Fills memory in a way the compiler may not drop (wiping keys before release).
void SecureFill(void* buffer, size_t size, uint8_t value);

// Inserts CR LF after each run of lineLength characters; the text is returned as it
// is when lineLength <= 0 or lineLength >= its length.
std::string InsertLineBreaks(const std::string& text, int lineLength);
// Drops every CR and LF.
std::string RemoveLineBreaks(const std::string& text);

} // namespace zam
