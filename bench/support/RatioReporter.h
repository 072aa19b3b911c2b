// Console reporter that, after the runs, pairs every "Work@zam" benchmark with each
// "Work@<reference>" of the same work and prints the time and throughput ratios.
//
// A benchmark of the engine may name a variant: "Work@zam:folder/100k" is paired with
// "Work@sqlite/100k" like "Work@zam/100k". When variants occur, a grid follows: one
// row per work, one column per size (the last name part), each cell the ratios of the
// variants in order ("1.9 / 2.6 / 7.1"); with a "records" counter also the time per
// record across the sizes and its growth from one size to the next next to the
// n log n bound; and with a "bytes_per_record" counter the memory figures.
// With repetitions the median is taken.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zam::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct Figure {
        double seconds = 0;        // adjusted real time per iteration
        double bytesPerSecond = 0; // 0 when the benchmark sets no byte count
        double records = 0;        // the "records" counter, 0 when none
        double bytesPerRecord = -1; // the "bytes_per_record" counter, -1 when none
    };
    using TImpls = std::map<std::string, Figure>;

    void Note(const std::string& name, const Run& run);
    void PrintPairs() const;
    void PrintGrid() const;

    // work -> implementation -> figure
    std::map<std::string, TImpls> figures_;
    // Grid order: works ("BulkInsert"), sizes ("100k") and variants as first seen.
    std::vector<std::string> rows_, sizes_;
    std::map<std::string, std::vector<std::string>> variants_;
    bool gridWanted_ = false;
};

} // namespace zam::bench
