#pragma once
// A stopwatch for the benchmarks' timed work: wall time, and the process's CPU time next to
// it. The engine runs on the benchmark's thread, so wall minus CPU is the time spent waiting
// (for syncs, or for a busy machine).

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <ctime>

namespace zam::bench {

inline double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Pages the process has touched for the first time so far (minor faults): on a virtual
// machine each can cost tens of microseconds, so the side that runs first and grows the
// heap pays for memory that later sides reuse.
inline int64_t MinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_minflt);
}

// CPU seconds of the last stopwatch that went out of scope, reported next to its wall time.
inline double& LastCpuSeconds() {
    static double seconds = 0;
    return seconds;
}

// Pages the last stopwatch that went out of scope saw touched afresh in its timed work.
inline int64_t& LastFaults() {
    static int64_t faults = 0;
    return faults;
}

// Every piece of timed work runs through this one function, so that callgrind can count
// the instructions of the timed work alone, which a busy machine does not sway:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*TimedWork*' ...
template <class F> [[gnu::noinline]] void TimedWork(F& work) { work(); }

class TStopwatch {
public:
    TStopwatch() = default;
    TStopwatch(const TStopwatch&) = delete;
    TStopwatch& operator=(const TStopwatch&) = delete;
    ~TStopwatch() {
        LastCpuSeconds() = cpu_;
        LastFaults() = faults_;
    }

    template <class F> void Time(F&& work) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ProcessCpuSeconds();
        const int64_t faultStart = MinorFaults();
        TimedWork(work);
        faults_ += MinorFaults() - faultStart;
        cpu_ += ProcessCpuSeconds() - cpuStart;
        seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double Seconds() const { return seconds_; }
    double CpuSeconds() const { return cpu_; }
    int64_t Faults() const { return faults_; }

private:
    double seconds_ = 0, cpu_ = 0;
    int64_t faults_ = 0;
};

} // namespace zam::bench
