// What a repair needs of the table manager beyond the ordinary reads: records read
// one by one where a page of them cannot be, so a damaged record does not take its
// neighbours with it.
#include "engine/table/manager/EasyDataManager.h"

#include <exception>

namespace zam {

void TEasyDataManager::ReadRecordsForRepair(int32_t first, int32_t count, uint8_t* dest, std::vector<bool>& Readable) {
    TDataManagerLock lock(*this);
    Readable.assign(size_t(count > 0 ? count : 0), false);
    if (count <= 0)
        return;
    const size_t slot = size_t(layout.recInfoBufferSize);
    try {
        ReadRecordImages(cacheHost_, first, count, dest);
        Readable.assign(size_t(count), true);
        return;
    } catch (const std::exception&) { // some record of the run is damaged: find which
    }
    for (int32_t i = 0; i < count; ++i) {
        try {
            ReadRecordImages(cacheHost_, first + i, 1, dest + size_t(i) * slot);
            Readable[size_t(i)] = true;
        } catch (const std::exception&) {
        }
    }
}

} // namespace zam
