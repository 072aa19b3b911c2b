#include "bench/support/RatioReporter.h"

#include <cstdio>

namespace zam::bench {

namespace {
// "Sort@zam/1000" -> work "Sort/1000", implementation "zam".
bool SplitName(const std::string& name, std::string& work, std::string& impl) {
    auto at = name.find('@');
    if (at == std::string::npos)
        return false;
    auto end = name.find('/', at);
    impl = name.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    work = name.substr(0, at) + (end == std::string::npos ? "" : name.substr(end));
    return true;
}
} // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
        if (run.error_occurred || run.run_type != Run::RT_Iteration)
            continue;
        std::string work, impl;
        if (!SplitName(run.benchmark_name(), work, impl))
            continue;
        Figure f;
        f.seconds = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(run.time_unit);
        auto it = run.counters.find("bytes_per_second");
        if (it != run.counters.end())
            f.bytesPerSecond = it->second.value;
        figures_[work][impl] = f;
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const auto& [work, impls] : figures_) {
        auto zam = impls.find("zam");
        if (zam == impls.end())
            continue;
        for (const auto& [impl, ref] : impls) {
            if (impl == "zam" || ref.seconds <= 0)
                continue;
            if (!header) {
                std::printf("\n%-48s %-16s %12s\n", "work", "reference", "zam/ref time");
                header = true;
            }
            std::printf("%-48s %-16s %12.2fx", work.c_str(), impl.c_str(), zam->second.seconds / ref.seconds);
            if (zam->second.bytesPerSecond > 0 && ref.bytesPerSecond > 0)
                std::printf("   throughput %.0f%% of reference (%.1f vs %.1f MB/s)",
                            100.0 * zam->second.bytesPerSecond / ref.bytesPerSecond,
                            zam->second.bytesPerSecond / 1e6, ref.bytesPerSecond / 1e6);
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

} // namespace zam::bench
