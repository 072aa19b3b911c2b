#include "engine/table/cache/EngineClock.h"

#include "engine/storage/io/PlainFileSystemIO.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace zam {

namespace {

// The coarse monotonic clock where there is one: a tick count needs no finer step than
// the platform's (several ms), and it is read at every post, where the precise clock
// costs ten times as much (about 40 ns in a virtual machine).
class TSystemTickSource : public TTickSource {
public:
    uint32_t GetTickCount() const override {
#ifdef CLOCK_MONOTONIC_COARSE
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0) // wraps like the platform's count
            return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
#endif
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return uint32_t(uint64_t(ms.count())); // wraps like the platform's count
    }
};

// The host's figure is asked at most once a second: every table open sizes its cache
// by it, and asking costs more than opening a small table.
class TSystemMemoryStatus : public TMemoryStatusSource {
public:
    uint64_t AvailablePhysicalMemory() const override {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        const int64_t at = takenAt_.load(std::memory_order_acquire);
        if (at >= 0 && now - at < 1000)
            return available_.load(std::memory_order_relaxed);
        const uint64_t available = SystemDiskIO()->AvailableMemory();
        available_.store(available, std::memory_order_relaxed);
        takenAt_.store(now, std::memory_order_release);
        return available;
    }

private:
    mutable std::atomic<uint64_t> available_{0};
    mutable std::atomic<int64_t> takenAt_{-1};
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
