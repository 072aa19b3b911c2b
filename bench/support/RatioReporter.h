// Console reporter that, after the runs, pairs every "Work@zam" benchmark with each
// "Work@<reference>" of the same work and prints the time and throughput ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace zam::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct Figure {
        double seconds = 0;        // adjusted real time per iteration
        double bytesPerSecond = 0; // 0 when the benchmark sets no byte count
    };
    // work -> implementation -> figure
    std::map<std::string, std::map<std::string, Figure>> figures_;
};

} // namespace zam::bench
