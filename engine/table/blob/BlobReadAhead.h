// Reads a BLOB data file ahead while a caller walks many values one after another: a value
// whose blocks follow the last one read comes from a window read at once, which grows while
// the reads go on in order, instead of costing a positioning and a read of its own. A read
// elsewhere reads just its bytes. Whoever may change the file drops the window first.
#pragma once

#include "engine/storage/volume/ByteRuns.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zam {

class TAbstractFile;

class TBLOBReadAhead {
public:
    // Count bytes at At of File into Buffer; the file's own error when they are not there.
    // Stamp is the table's change count: a window read at another one is read again.
    // Without Ahead just the bytes are read, and no window is kept.
    void Read(TAbstractFile& File, int64_t Stamp, int32_t At, uint8_t* Buffer, int32_t Count, bool Ahead);
    void Drop() noexcept;
    // The reads to come (bytes of the file from its start), told in any order after
    // ClearExpected: a window then delivers only the expected bytes it spans, for a file
    // that saves work for the others (an enciphered volume deciphers just those), and
    // serves only reads that lie within them.
    void ClearExpected() noexcept;
    void Expect(int32_t At, int32_t Count);

private:
    static constexpr int32_t kFirstWindow = 8 * 1024;
    static constexpr int32_t kLargestWindow = 256 * 1024;

    bool Holds(const TAbstractFile& File, int64_t Stamp, int32_t At, int32_t Count) const;
    // Reads the window at At; False when the file cannot be positioned there.
    bool Fill(TAbstractFile& File, int64_t Stamp, int32_t At);
    static void ReadExactly(TAbstractFile& File, int32_t At, uint8_t* Buffer, int32_t Count);
    // The window's read when reads are expected: just their bytes, and up to the last of
    // them. False when none lies in the window or the read fails (each read then reads
    // its own bytes and meets its own error).
    bool FillExpected(TAbstractFile& File, int32_t At);
    // The expected runs ascending, those that touch merged.
    void SortExpected();

    const TAbstractFile* FFile = nullptr;
    int64_t FStamp = 0;
    int32_t FStart = 0;
    int32_t FNext = -1; // where the last read ended
    int32_t FWindowSize = kFirstWindow;
    // The window's room (FRoom bytes, never zeroed: a read fills what is served) and the
    // bytes of it the last read filled.
    std::unique_ptr<uint8_t[]> FWindow;
    int32_t FRoom = 0;
    int32_t FHeld = 0;
    // The reads expected, and the runs of the window that hold bytes (counted from
    // FStart; empty: all FHeld of them).
    std::vector<TByteRun> FExpected;
    bool FExpectedSorted = true;
    std::vector<TByteRun> FServed;
    mutable size_t FServedAt = 0; // where the last read served lay
};

} // namespace zam
