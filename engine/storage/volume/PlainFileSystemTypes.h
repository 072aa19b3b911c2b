// Where a database keeps its table files, and the page geometry of a new volume.
#pragma once

#include <atomic>
#include <cstdint>

namespace zam {

// Where a database's files live; the second half of a store's registry key.
enum TaaFileStoreMode : uint8_t {
    fsmDefault = 0,   // the database's own store; resolved by the database manager
    fsmDisk = 1,      // files in the disk directory named by the database name
    fsmESFS = 2,      // files inside the single-file volume named by the database name
    fsmInMemory = 3,  // files held in memory
    fsmTemporary = 4  // delete-on-close files in the disk directory named by the database name
};

// Page geometry of a volume that is created.
enum TDatabaseFileMode : uint8_t { dfmCompact = 0, dfmNormal = 1, dfmLarge = 2 };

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
