// Runs of bytes that a reader wants out of one longer read: a read ahead over several
// stretches of a file takes the bytes between them along in the same transfer, but
// needs only its stretches. A store whose bytes cost more than the transfer (a volume
// checks and deciphers its pages) delivers only the runs wanted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace zam {

struct TByteRun {
    int64_t Offset = 0; // from the start of the read
    int64_t Count = 0;
};

// One write of many handed to a file at once: Count bytes from Bytes at Position.
struct TWriteRun {
    int64_t Position = 0;
    const uint8_t* Bytes = nullptr;
    int32_t Count = 0;
};

// The runs of wanted (ascending, not overlapping) that fall in [from, from + count),
// cut to it and counted from from; empty runs are dropped.
inline void ClipByteRuns(std::span<const TByteRun> wanted, int64_t from, int64_t count, std::vector<TByteRun>& out) {
    out.clear();
    for (const TByteRun& run : wanted) {
        const int64_t lo = std::max(run.Offset, from);
        const int64_t hi = std::min(run.Offset + run.Count, from + count);
        if (lo < hi)
            out.push_back({lo - from, hi - lo});
    }
}

} // namespace zam
