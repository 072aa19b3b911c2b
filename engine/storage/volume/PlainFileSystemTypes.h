// Where a database keeps its table files, and the page geometry of a new volume.
#pragma once

#include "engine/storage/base/EngineTypes.h"

#include <atomic>
#include <cstdint>

namespace zam {

// Process-wide volume settings. The page store refuses smaller pages than
// ESFSMinimalPageSize (a volume rebuild lowers it for its duration); the volume
// directory grows by ESFSDefaultExtentPageCount pages, which every volume store
// sets from its database file mode. Atomic because stores of several threads set it.
extern std::atomic<int32_t> ESFSMinimalPageSize;        // 544 unless changed
extern std::atomic<int32_t> ESFSDefaultExtentPageCount; // 8 unless changed

struct TVolumeGeometry {
    int32_t PageSize;
    int32_t ExtentPageCount;
};

// dfmCompact: the minimal page size and 2 pages per extent; dfmNormal: 4096 and 8;
// dfmLarge: 8192 and 16. Any other value gives 0 and 0, which the volume refuses.
TVolumeGeometry VolumeGeometry(TDatabaseFileMode mode);

} // namespace zam
