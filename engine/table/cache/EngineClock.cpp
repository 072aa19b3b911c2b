#include "engine/table/cache/EngineClock.h"

#include "engine/storage/io/PlainFileSystemIO.h"

#include <chrono>

namespace zam {

namespace {

class TSystemTickSource : public TTickSource {
public:
    uint32_t GetTickCount() const override {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return uint32_t(uint64_t(ms.count())); // wraps like the platform's count
    }
};

class TSystemMemoryStatus : public TMemoryStatusSource {
public:
    uint64_t AvailablePhysicalMemory() const override { return SystemDiskIO()->AvailableMemory(); }
};

} // namespace

const TTickSource& SystemTickSource() {
    static const TSystemTickSource source;
    return source;
}

const TMemoryStatusSource& SystemMemoryStatus() {
    static const TSystemMemoryStatus source;
    return source;
}

} // namespace zam
