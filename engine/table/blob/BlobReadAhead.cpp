/*
 * Serves reads of a file from a window in memory that grows while the reads go on in order. Read
 * asks Holds first; on a miss it sizes a new window, has Fill load it and asks Holds again. When
 * runs were told through Expect and the file gains by it, FillExpected loads only those. Whatever
 * the window cannot serve goes to ReadExactly, so an error reaches the caller from a read of just
 * its own bytes.
 */
#include "engine/table/blob/BlobReadAhead.h"

#include "engine/storage/stores/AbstractFile.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zam {

// The sums are 64-bit because a range near 2 GB would overflow 32 bits. With FServed filled, the
// read must lie within a single run, as the bytes between runs were not asked for.
bool TBLOBReadAhead::Holds(const TAbstractFile& File, int64_t Stamp, int32_t At, int32_t Count) const {
    if (FFile != &File || FStamp != Stamp || At < FStart || int64_t(At) + Count > int64_t(FStart) + FHeld)
        return false;
    if (FServed.empty())
        return true;
    const int64_t from = At - FStart;
    // Reads go in order: the run after the last one served mostly holds the next.
    const auto within = [&](size_t k) {
        return k < FServed.size() && FServed[k].Offset <= from && from + Count <= FServed[k].Offset + FServed[k].Count;
    };
    for (size_t k = FServedAt; k < FServedAt + 2; ++k)
        if (within(k)) {
            FServedAt = k;
            return true;
        }
    // Finds the first run that ends after from: with runs 0-100 and 200-250, from = 210 gives the
    // second. Past the last run the index equals the size, which within refuses.
    const auto run = std::lower_bound(FServed.begin(), FServed.end(), from,
                                      [](const TByteRun& r, int64_t x) { return r.Offset + r.Count <= x; });
    FServedAt = size_t(run - FServed.begin());
    return within(FServedAt);
}

void TBLOBReadAhead::ClearExpected() noexcept {
    FExpected.clear();
    FExpectedSorted = true;
}

void TBLOBReadAhead::Expect(int32_t At, int32_t Count) {
    if (Count <= 0)
        return;
    FExpectedSorted = FExpectedSorted && (FExpected.empty() || FExpected.back().Offset + FExpected.back().Count <= At);
    FExpected.push_back({At, Count});
}

void TBLOBReadAhead::SortExpected() {
    if (FExpectedSorted)
        return;
    // Merges in place, which works because kept never passes i. Runs 100-150, 0-40 and 120-200
    // become 0-40 and 100-200.
    std::sort(FExpected.begin(), FExpected.end(), [](const TByteRun& a, const TByteRun& b) { return a.Offset < b.Offset; });
    size_t kept = 0;
    for (size_t i = 0; i < FExpected.size(); ++i) {
        const TByteRun run = FExpected[i];
        if (kept == 0 || run.Offset > FExpected[kept - 1].Offset + FExpected[kept - 1].Count) {
            FExpected[kept++] = run;
            continue;
        }
        TByteRun& last = FExpected[kept - 1];
        last.Count = std::max(last.Count, run.Offset + run.Count - last.Offset);
    }
    FExpected.resize(kept);
    FExpectedSorted = true;
}

bool TBLOBReadAhead::FillExpected(TAbstractFile& File, int32_t At) {
    SortExpected();
    ClipByteRuns(FExpected, At, FWindowSize, FServed);
    FServedAt = 0;
    if (FServed.empty())
        return false;
    const int32_t count = int32_t(FServed.back().Offset + FServed.back().Count);
    try {
        File.ReadWanted(FWindow.get(), count, FServed);
    } catch (const std::exception&) {
        // An empty FServed would mean that all held bytes count; FHeld, set to 0 by Fill, keeps
        // the window unused.
        FServed.clear();
        return false;
    }
    FHeld = count;
    return true;
}

void TBLOBReadAhead::ReadExactly(TAbstractFile& File, int32_t At, uint8_t* Buffer, int32_t Count) {
    if (File.Seek(At, 0) != At)
        throw Exception("Error in TEasyDataManager.aaReadBLOBValue - cannot position the BLOB data file at " +
                        std::to_string(At) + ".");
    File.ReadBuffer(Buffer, Count);
}

// The window ends where the file does: a short read is the file's end.
bool TBLOBReadAhead::Fill(TAbstractFile& File, int64_t Stamp, int32_t At) {
    if (File.Seek(At, 0) != At)
        return false;
    if (FRoom < FWindowSize) {
        FWindow = std::make_unique_for_overwrite<uint8_t[]>(size_t(FWindowSize));
        FRoom = FWindowSize;
    }
    FHeld = 0; // nothing half read is ever served
    FServed.clear();
    FStamp = Stamp;
    FStart = At;
    if (!FExpected.empty() && File.WantedRunsSaveWork())
        return FillExpected(File, At);
    const int32_t got = File.Read(FWindow.get(), FWindowSize);
    FHeld = std::clamp(got, 0, FWindowSize);
    return true;
}

void TBLOBReadAhead::Read(TAbstractFile& File, int64_t Stamp, int32_t At, uint8_t* Buffer, int32_t Count,
                          bool Ahead) {
    if (!Ahead) {
        Drop();
        return ReadExactly(File, At, Buffer, Count);
    }
    if (!Holds(File, Stamp, At, Count)) {
        // A read that starts a little past the last one's end still goes on in order: a
        // value's reader leaves out the rest of its last block.
        const bool inOrder = FFile == &File && At >= FNext && At - FNext < kFirstWindow;
        // A read elsewhere gets no window, only its own bytes; the next miss in order then opens
        // one of 16 KB, and later ones double it up to 256 KB.
        FWindowSize = inOrder ? std::min(FWindowSize * 2, kLargestWindow) : kFirstWindow;
        FHeld = 0;
        FFile = &File;
        if (!inOrder || Count >= FWindowSize || !Fill(File, Stamp, At) || !Holds(File, Stamp, At, Count)) {
            FHeld = 0;
            ReadExactly(File, At, Buffer, Count);
            FNext = At + Count;
            return;
        }
    }
    std::memcpy(Buffer, FWindow.get() + (At - FStart), size_t(Count));
    FNext = At + Count;
}

// The window's memory goes too: a table read ahead once does not keep it.
void TBLOBReadAhead::Drop() noexcept {
    FWindow.reset();
    // Must go to 0 with the memory, or Fill would skip the allocation. FFile, FNext and
    // FWindowSize stay, so reading in order can go on growing the window.
    FRoom = 0;
    FHeld = 0;
    FStart = 0;
    FServed.clear();
}

} // namespace zam
