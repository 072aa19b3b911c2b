// Small enumerations shared across the engine's layers.
#pragma once

#include <cstdint>

namespace zam {

// BLOB compression level; values 1..3 are the modes of aaCompressBuffer (stored in table headers).
enum TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

} // namespace zam
