#include "engine/table/cache/EngineClock.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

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

// MemAvailable counts reclaimable caches, which is what "available" means here.
uint64_t MemAvailableFromProc() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    }
    std::fclose(f);
    return uint64_t(kib) * 1024;
}

class TSystemMemoryStatus : public TMemoryStatusSource {
public:
    uint64_t AvailablePhysicalMemory() const override {
        if (uint64_t bytes = MemAvailableFromProc(); bytes > 0)
            return bytes;
        long pages = sysconf(_SC_AVPHYS_PAGES);
        long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return 0;
        return uint64_t(pages) * uint64_t(pageSize);
    }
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
