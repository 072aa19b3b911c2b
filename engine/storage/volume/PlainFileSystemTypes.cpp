/*
 * Holds the shared page settings and turns a file mode into page and extent sizes.
 */
#include "engine/storage/volume/PlainFileSystemTypes.h"

namespace zam {

std::atomic<int32_t> ESFSMinimalPageSize{544};
std::atomic<int32_t> ESFSDefaultExtentPageCount{8};

// Compact mode reads the minimum at call time: if lowered to 512, it gives {512, 2}.
TVolumeGeometry VolumeGeometry(TDatabaseFileMode mode) {
    switch (mode) {
    case dfmCompact:
        return {ESFSMinimalPageSize.load(), 2};
    case dfmNormal:
        return {4096, 8};
    case dfmLarge:
        return {8192, 16};
    }
    return {0, 0};
}

} // namespace zam
