// Console reporter that, after the runs, pairs every "Work@zam" benchmark with each
// "Work@<reference>" of the same work and prints the time and throughput ratios.
//
// A benchmark of the engine may name a variant: "Work@zam:folder/100k" is paired with
// "Work@sqlite/100k" like "Work@zam/100k". When variants occur, a grid follows: one
// row per work, one column per size (the last name part), each cell the ratios of the
// variants in order ("1.9 / 2.6 / 7.1"); with a "records" counter also the time per
// record across the sizes and its growth from one size to the next next to the
// n log n bound; and with a "bytes_per_record" counter the memory figures.
// With repetitions the median is taken; a benchmark registered several times (rounds
// interleaved with other benchmarks) counts by the median of its runs, and its growth
// line adds the range of the rounds' own growth figures (round k at one size against
// round k at the next, run close together in time) and the growth of the CPU time
// (a busy machine sways it less than the wall time; waits for the disk it leaves out),
// with the range of the rounds' own figures too. A "faults" counter (pages the run
// touched afresh, dear on a virtual machine) is shown per thousand records, for a
// benchmark run in rounds also round by round (the first round often pays for all).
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
        double cpuSeconds = -1;     // the "cpu_ms" counter in seconds, -1 when none
        double faults = -1;         // the "faults" counter (pages touched afresh), -1 when none
    };
    using TImpls = std::map<std::string, Figure>;

    void Note(const std::string& name, const Run& run, bool single);
    // The figure of a benchmark's single runs so far: the run of the median time (the
    // mean of the middle two for an even count) with the median CPU time and faults.
    static Figure MedianOf(const std::vector<Figure>& runs);
    void PrintPairs() const;
    void PrintGrid() const;

    // work -> implementation -> figure
    std::map<std::string, TImpls> figures_;
    // work -> implementation -> every single run, in the order run
    std::map<std::string, std::map<std::string, std::vector<Figure>>> rounds_;
    // Grid order: works ("BulkInsert"), sizes ("100k") and variants as first seen.
    std::vector<std::string> rows_, sizes_;
    std::map<std::string, std::vector<std::string>> variants_;
    bool gridWanted_ = false;
};

} // namespace zam::bench
