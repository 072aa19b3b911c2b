/*
 * Gathers figures while the benchmarks run and prints comparison tables once they are done. Each
 * reported run is split by its name into a work and an implementation, and its times and counters
 * are stored under that pair; single runs are also kept one by one, so that the stored figure can
 * be their median. At the end the pairs table sets plain zam results against the references, and
 * the grid follows if an implementation name carried a variant. Both tables only read the maps and
 * lists that the runs filled.
 */
#include "bench/support/RatioReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zam::bench {

namespace {

// "Sort@zam/1000" -> work "Sort/1000", implementation "zam";
// "Insert@zam:folder/100k" -> work "Insert/100k", implementation "zam:folder".
bool SplitName(const std::string& name, std::string& work, std::string& impl) {
    // A name without '@' takes no part in the comparison; the outputs are then left untouched.
    auto at = name.find('@');
    if (at == std::string::npos)
        return false;
    // The search starts at the '@', so a slash before it stays part of the work:
    // "Read/wide@zam/10k" gives work "Read/wide/10k".
    auto end = name.find('/', at);
    impl = name.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    work = name.substr(0, at) + (end == std::string::npos ? "" : name.substr(end));
    return true;
}

// The colon belongs to the prefix test, so that a reference whose name merely begins with "zam" is
// not taken for a variant.
bool IsZam(const std::string& impl) { return impl == "zam" || impl.rfind("zam:", 0) == 0; }

// "zam:folder" gives "folder"; a name without a colon is returned whole.
std::string Variant(const std::string& impl) {
    const auto colon = impl.find(':');
    return colon == std::string::npos ? impl : impl.substr(colon + 1);
}

// "BulkInsert/100k" -> "BulkInsert" and "100k".
void SplitWork(const std::string& work, std::string& row, std::string& size) {
    // The last slash splits, so "Insert/wide/100k" becomes row "Insert/wide" and size "100k". The
    // grid joins the two with a slash again to look up the work.
    const auto slash = work.rfind('/');
    row = slash == std::string::npos ? work : work.substr(0, slash);
    size = slash == std::string::npos ? "" : work.substr(slash + 1);
}

// "10k" -> 1e4, "1M" -> 1e6; 0 when it is no size.
double SizeValue(const std::string& size) {
    if (size.empty())
        return 0;
    char* end = nullptr;
    // strtod stops at the first character that is no part of a number and returns 0 if there was
    // none, so a word as last name part yields 0 and gets no column.
    double v = std::strtod(size.c_str(), &end);
    if (*end == 'k')
        v *= 1e3;
    else if (*end == 'M')
        v *= 1e6;
    return v;
}

// Keeps the order of first appearance, which a set would lose; the search is linear, fit for the
// short lists here.
void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// The format must take exactly one double; text beyond 31 characters is cut off.
std::string Format(const char* format, double v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

} // namespace

// Stores one run under its work and implementation; single tells a lone run from a median that the
// library has already worked out.
void RatioReporter::Note(const std::string& name, const Run& run, bool single) {
    std::string work, impl;
    if (!SplitName(name, work, impl))
        return;
    Figure f;
    // The adjusted time is in the run's own unit, and the multiplier is that unit's count per
    // second: 5 ms becomes 5 / 1000 = 0.005 s.
    f.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // A counter that the benchmark did not set leaves the default of its field, which the grid
    // reads as "none".
    if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
        f.bytesPerSecond = it->second.value;
    if (auto it = run.counters.find("records"); it != run.counters.end())
        f.records = it->second.value;
    if (auto it = run.counters.find("bytes_per_record"); it != run.counters.end())
        f.bytesPerRecord = it->second.value;
    if (auto it = run.counters.find("cpu_ms"); it != run.counters.end())
        f.cpuSeconds = it->second.value / 1e3;
    if (auto it = run.counters.find("faults"); it != run.counters.end())
        f.faults = it->second.value;
    if (single) {
        // The list grows with every further run of the same name, and the stored figure is worked
        // out anew each time, so it is always the median of the runs so far.
        std::vector<Figure>& runs = rounds_[work][impl];
        runs.push_back(f);
        f = MedianOf(runs);
    }
    figures_[work][impl] = f;
    std::string row, size;
    SplitWork(work, row, size);
    AddOnce(rows_, row);
    AddOnce(sizes_, size);
    // Only zam implementations enter the variants; a work run by references alone thus has no
    // entry and gets no grid row.
    if (IsZam(impl))
        AddOnce(variants_[row], Variant(impl));
    if (impl.find(':') != std::string::npos)
        gridWanted_ = true;
}

// Needs at least one run. The copy is sorted, since the caller's list must keep the order run for
// the round-by-round lines.
RatioReporter::Figure RatioReporter::MedianOf(const std::vector<Figure>& runs) {
    std::vector<Figure> sorted = runs;
    std::sort(sorted.begin(), sorted.end(), [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
    Figure median = sorted[sorted.size() / 2];
    // With times 1, 2, 3 and 5 the run of 3 is taken and its time set to (3 + 2) / 2 = 2.5; its
    // records and byte figures stay those of that one run.
    if (sorted.size() % 2 == 0)
        median.seconds = (median.seconds + sorted[sorted.size() / 2 - 1].seconds) / 2;
    // The CPU time's own median: the run of the median wall time may have had a short
    // share. The same for the pages touched afresh: the first run often touches most.
    auto medianOf = [&](double Figure::*field) {
        std::vector<double> values;
        for (const Figure& f : runs)
            values.push_back(f.*field);
        std::sort(values.begin(), values.end());
        const size_t mid = values.size() / 2;
        return values.size() % 2 ? values[mid] : (values[mid] + values[mid - 1]) / 2;
    };
    median.cpuSeconds = medianOf(&Figure::cpuSeconds);
    median.faults = medianOf(&Figure::faults);
    return median;
}

// The library's own output comes first. Of a repeated benchmark only the median aggregate passes
// the test below, so its separate repetitions and its mean or deviation are not counted as well.
void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
        if (run.error_occurred)
            continue;
        // Repeated benchmarks report their median, single runs their iteration.
        if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1)
            Note(run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args), run,
                 run.run_type != Run::RT_Aggregate);
    }
}

// The heading waits for the first pair, so a run without pairs prints nothing here.
void RatioReporter::PrintPairs() const {
    bool header = false;
    for (const auto& [work, impls] : figures_) {
        for (const auto& [zamImpl, zam] : impls) {
            // Variants are shown in the grid.
            if (!IsZam(zamImpl) || (gridWanted_ && zamImpl != "zam"))
                continue;
            for (const auto& [impl, ref] : impls) {
                // A reference time of zero is left out, as the ratio would divide by it.
                if (IsZam(impl) || ref.seconds <= 0)
                    continue;
                if (!header) {
                    std::printf("\n%-48s %-16s %12s\n", "work", "reference", "zam/ref time");
                    header = true;
                }
                std::string label = work;
                if (zamImpl != "zam")
                    label += " [" + Variant(zamImpl) + "]";
                std::printf("%-48s %-16s %12.2fx", label.c_str(), impl.c_str(), zam.seconds / ref.seconds);
                // Shown only if both sides set a byte count. It reads the other way round from the
                // time ratio: above 100% zam is the faster, while 2.00x means it took twice the
                // time.
                if (zam.bytesPerSecond > 0 && ref.bytesPerSecond > 0)
                    std::printf("   throughput %.0f%% of reference (%.1f vs %.1f MB/s)",
                                100.0 * zam.bytesPerSecond / ref.bytesPerSecond, zam.bytesPerSecond / 1e6,
                                ref.bytesPerSecond / 1e6);
                std::printf("\n");
            }
        }
    }
}

void RatioReporter::PrintGrid() const {
    std::vector<std::string> sizes;
    // Keeps the names that are sizes, since every other one would give a column without meaning.
    for (const auto& s : sizes_)
        if (SizeValue(s) > 0)
            sizes.push_back(s);
    // Sorted by value, as text order would put "100k" before "10k"; the growth lines rely on
    // neighbours rising.
    std::sort(sizes.begin(), sizes.end(), [](auto& a, auto& b) { return SizeValue(a) < SizeValue(b); });
    // These lookups use find and return null for a missing entry, so a gap in the measurements
    // becomes a "-" or an empty cell.
    auto find = [&](const std::string& row, const std::string& size) -> const TImpls* {
        auto it = figures_.find(row + "/" + size);
        return it == figures_.end() ? nullptr : &it->second;
    };
    auto zamOf = [](const TImpls& impls, const std::string& variant) -> const Figure* {
        auto it = impls.find("zam:" + variant);
        return it == impls.end() ? nullptr : &it->second;
    };
    auto roundsOf = [&](const std::string& work, const std::string& impl) -> const std::vector<Figure>* {
        const auto it = rounds_.find(work);
        if (it == rounds_.end())
            return nullptr;
        const auto runs = it->second.find(impl);
        return runs == it->second.end() ? nullptr : &runs->second;
    };
    // Takes the first reference in the map's name order; with several references the grid shows
    // this one, while the pairs table lists them all.
    auto refOf = [](const TImpls& impls) -> const Figure* {
        for (const auto& [impl, f] : impls)
            if (!IsZam(impl))
                return &f;
        return nullptr;
    };
    auto line = [&](const std::string& label, const std::vector<std::string>& cells) {
        std::printf("%-50s", label.c_str());
        for (const auto& c : cells)
            std::printf(" | %-30s", c.c_str());
        std::printf("\n");
    };

    std::printf("\nzam/reference time (per record: microseconds, zam variants then the reference)\n");
    line("work", sizes);
    for (const auto& row : rows_) {
        const auto vit = variants_.find(row);
        if (vit == variants_.end())
            continue;
        const auto& variants = vit->second;
        std::string names;
        for (const auto& v : variants)
            names += (names.empty() ? "" : " / ") + v;
        std::vector<std::string> ratios, perRecord, memory, fresh, freshByRound;
        bool anyPerRecord = false, anyMemory = false, anyFresh = false, anyRounds = false;
        // Every size adds one cell to each list, even an empty one, so that the columns stay under
        // their headings.
        for (const auto& size : sizes) {
            std::string ratio, cost, bytes, pages, byRound;
            if (const TImpls* impls = find(row, size)) {
                const Figure* ref = refOf(*impls);
                for (const auto& v : variants) {
                    const Figure* z = zamOf(*impls, v);
                    ratio += (ratio.empty() ? "" : " / ") +
                             (z && ref && ref->seconds > 0 ? Format("%.2f", z->seconds / ref->seconds) : "-");
                    // Microseconds per record: 0.5 s for 100,000 records is 1e6 * 0.5 / 100000 =
                    // 5.00.
                    cost += (cost.empty() ? "" : " / ") +
                            (z && z->records > 0 ? Format("%.2f", 1e6 * z->seconds / z->records) : "-");
                    bytes += (bytes.empty() ? "" : " / ") +
                             (z && z->bytesPerRecord >= 0 ? Format("%.0f", z->bytesPerRecord) : "-");
                    // Faults per thousand records: 250 faults over 10,000 records give 25.0. Zero
                    // is a valid count, hence the test for >= 0.
                    pages += (pages.empty() ? "" : " / ") +
                             (z && z->records > 0 && z->faults >= 0 ? Format("%.1f", 1e3 * z->faults / z->records)
                                                                    : "-");
                    anyPerRecord |= z && z->records > 0;
                    anyMemory |= z && z->bytesPerRecord >= 0;
                    anyFresh |= z && z->records > 0 && z->faults >= 0;
                    // Each round's own count: the median hides what the first round alone pays.
                    const std::vector<Figure>* runs = roundsOf(row + "/" + size, "zam:" + v);
                    std::string list;
                    // A single run is no series of rounds, and its figure already stands in the
                    // line above.
                    for (size_t k = 0; runs && runs->size() > 1 && k < runs->size(); ++k)
                        if ((*runs)[k].records > 0 && (*runs)[k].faults >= 0) {
                            if (!list.empty()) list += ',';
                            list += Format("%.0f", 1e3 * (*runs)[k].faults / (*runs)[k].records);
                        }
                    anyRounds |= !list.empty();
                    byRound += (byRound.empty() ? "" : " / ") + (list.empty() ? "-" : list);
                }
                // The reference's figure follows the variants in brackets, and is left off when it
                // lacks the counter.
                if (ref && ref->records > 0)
                    cost += " (" + Format("%.2f", 1e6 * ref->seconds / ref->records) + ")";
                if (ref && ref->bytesPerRecord >= 0)
                    bytes += " (" + Format("%.0f", ref->bytesPerRecord) + ")";
                if (ref && ref->records > 0 && ref->faults >= 0)
                    pages += " (" + Format("%.1f", 1e3 * ref->faults / ref->records) + ")";
            }
            ratios.push_back(ratio);
            perRecord.push_back(cost);
            memory.push_back(bytes);
            fresh.push_back(pages);
            freshByRound.push_back(byRound);
        }
        line(row + ": " + names, ratios);
        if (anyPerRecord)
            line("  us/record", perRecord);
        if (anyMemory)
            line("  bytes/record held open beyond the cache", memory);
        if (anyFresh)
            line("  pages touched afresh per 1000 records", fresh);
        if (anyRounds)
            line("  the same by round, in the order run", freshByRound);
        // Growth of the time per record from each size to the next, against n log n.
        for (size_t s = 1; anyPerRecord && s < sizes.size(); ++s) {
            const TImpls* a = find(row, sizes[s - 1]);
            const TImpls* b = find(row, sizes[s]);
            if (!a || !b)
                continue;
            // The growth of the medians, and with rounds at both sizes the range of the
            // rounds' own growth figures: round k at one size against round k at the next.
            auto growthOf = [&](const Figure* fa, const Figure* fb, const std::string& impl,
                                double Figure::*time) -> std::string {
                // A missing CPU counter is negative and so ends here as "-", as does a missing
                // figure or record count.
                if (!fa || !fb || fa->records <= 0 || fb->records <= 0 || fa->*time <= 0 || fb->*time <= 0)
                    return "-";
                auto perRecord = [time](const Figure& f) { return f.*time / f.records; };
                // 2.0 us per record at one size and 2.6 at the next give 1.30; 1.00 would be time
                // in step with the number of records.
                std::string text = Format("%.2f", perRecord(*fb) / perRecord(*fa));
                const auto ra = rounds_.find(row + "/" + sizes[s - 1]);
                const auto rb = rounds_.find(row + "/" + sizes[s]);
                // Figures from a library median have no single runs, so they show the growth alone
                // without a range.
                if (ra == rounds_.end() || rb == rounds_.end() || !ra->second.count(impl) || !rb->second.count(impl))
                    return text;
                const std::vector<Figure>& runsA = ra->second.at(impl);
                const std::vector<Figure>& runsB = rb->second.at(impl);
                // Rounds are paired by their position, which needs the same number at both sizes.
                if (runsA.size() < 2 || runsA.size() != runsB.size())
                    return text;
                double low = 0, high = 0;
                for (size_t k = 0; k < runsA.size(); ++k) {
                    const double g = perRecord(runsB[k]) / perRecord(runsA[k]);
                    low = k == 0 ? g : std::min(low, g);
                    high = k == 0 ? g : std::max(high, g);
                }
                return text + " [" + Format("%.2f", low) + "-" + Format("%.2f", high) + "]";
            };
            auto growthLine = [&](double Figure::*time, bool& any) {
                std::string growth;
                for (const auto& v : variants) {
                    const std::string g = growthOf(zamOf(*a, v), zamOf(*b, v), "zam:" + v, time);
                    // Only the zam variants decide whether the line is worth printing; a
                    // reference's figure alone does not.
                    any |= g != "-";
                    growth += (growth.empty() ? "" : " / ") + g;
                }
                for (const auto& [impl, f] : *a)
                    if (!IsZam(impl) && b->count(impl)) {
                        growth += " (" + growthOf(&f, &b->at(impl), impl, time) + ")";
                        break;
                    }
                return growth;
            };
            bool anyWall = false, anyCpu = false;
            const std::string growth = growthLine(&Figure::seconds, anyWall);
            const std::string cpuGrowth = growthLine(&Figure::cpuSeconds, anyCpu);
            // Time of n log n is log n per record, so from 10k to 100k the bound is log(100000) /
            // log(10000) = 5 / 4 = 1.25. The base of the logarithm cancels out.
            const double bound = std::log(SizeValue(sizes[s])) / std::log(SizeValue(sizes[s - 1]));
            line("  growth per record " + sizes[s - 1] + "->" + sizes[s] + " (n log n: " + Format("%.2f", bound) + ")",
                 {growth});
            if (anyCpu)
                line("  growth of its CPU time", {cpuGrowth});
        }
    }
}

// The tables need every run's figures, so they are printed here and not as the runs come in.
void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    PrintPairs();
    if (gridWanted_)
        PrintGrid();
    std::fflush(stdout);
}

} // namespace zam::bench
