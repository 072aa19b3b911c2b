#pragma once
// A stopwatch for the benchmarks' timed work: wall time, and the process's CPU time next to
// it. The engine runs on the benchmark's thread, so wall minus CPU is the time spent waiting
// (for syncs, or for a busy machine).

#include <chrono>
#include <ctime>

namespace zam::bench {

inline double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of the last stopwatch that went out of scope, reported next to its wall time.
inline double& LastCpuSeconds() {
    static double seconds = 0;
    return seconds;
}

class TStopwatch {
public:
    TStopwatch() = default;
    TStopwatch(const TStopwatch&) = delete;
    TStopwatch& operator=(const TStopwatch&) = delete;
    ~TStopwatch() { LastCpuSeconds() = cpu_; }

    template <class F> void Time(F&& work) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ProcessCpuSeconds();
        work();
        cpu_ += ProcessCpuSeconds() - cpuStart;
        seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double Seconds() const { return seconds_; }
    double CpuSeconds() const { return cpu_; }

private:
    double seconds_ = 0, cpu_ = 0;
};

} // namespace zam::bench
