#pragma once

#include <cstdint>

namespace zam {

// Reflected table CRC-32 (polynomial 0xEDB88320), no inversion inside. A null data
// pointer or size <= 0 returns crc unchanged. It lies this low so that the journal's
// checks and the engine's check values share the one fast routine.
uint32_t Crc32Update(uint32_t crc, const void* data, int size);

} // namespace zam
