// Byte buffers a closed owner gave back, kept for the next owner. A table's write
// buffers are made again each time the table is opened, and a table emptied to be
// filled again is closed and opened afresh: memory that was written once costs no page
// fault when it is written again, while fresh memory costs one for every page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zam {

// A spare buffer (empty) whose capacity is at least minCapacity, the smallest such, or
// an empty buffer without capacity when none is spare.
std::vector<uint8_t> TakeSpareBytes(size_t minCapacity);
// Keeps a buffer's memory for a later TakeSpareBytes; up to a limit shared by every
// owner, beyond which the buffer is freed.
void GiveSpareBytes(std::vector<uint8_t>&& bytes) noexcept;

} // namespace zam
