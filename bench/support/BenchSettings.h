// What a benchmark program reads from its environment (lists of sizes and stores) and
// how it measures the memory a piece of work grows the process by.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zam::bench {

// The comma-separated items of environment variable `name`, else of `fallback`.
inline std::vector<std::string> EnvList(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    std::stringstream in(value && *value ? value : fallback);
    std::vector<std::string> items;
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

// "100k" = 100000, "1M" = 1000000.
inline int64_t SizeOf(const std::string& label) {
    char* end = nullptr;
    double v = std::strtod(label.c_str(), &end);
    return int64_t(*end == 'k' ? v * 1e3 : *end == 'M' ? v * 1e6 : v);
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), 0 when it is not there.
inline int64_t StatusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + std::string(key).size());
    return 0;
}

// The peak resident memory from its making to Report, and how far it grew beyond the start.
class TMemoryProbe {
public:
    TMemoryProbe() {
        ::malloc_trim(0); // freed heap pages leave, so new ones count as growth
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current figure
        start_ = StatusKiB("VmRSS:");
    }
    // Peak growth in MiB.
    double GrownMiB() const { return double(StatusKiB("VmHWM:") - start_) / 1024.0; }
    void Report(benchmark::State& state) const {
        state.counters["peak_MiB"] = double(StatusKiB("VmHWM:")) / 1024.0;
        state.counters["grown_MiB"] = GrownMiB();
    }

private:
    int64_t start_ = 0;
};

} // namespace zam::bench
