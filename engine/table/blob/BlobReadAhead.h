// Reads a BLOB data file ahead while a caller walks many values one after another: a value
// whose blocks follow the last one read comes from a window read at once, which grows while
// the reads go on in order, instead of costing a positioning and a read of its own. A read
// elsewhere reads just its bytes. Whoever may change the file drops the window first.
//
// A caller that knows the reads it is about to make plans them: while its reads follow the
// plan, a window holds just the planned bytes of the reads that go on ascending, and a store
// that checks and deciphers its pages does that for those bytes alone (a short value takes
// a small part of its block). A read off the plan drops it.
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
    // A new plan, empty, for the caller to fill: the reads (each its place in the file and
    // its size) the next calls of Read will make, in their order. It replaces any plan before
    // and keeps its room.
    std::vector<TByteRun>& NewPlan();
    void Drop() noexcept;

private:
    static constexpr int32_t kFirstWindow = 8 * 1024;
    static constexpr int32_t kLargestWindow = 256 * 1024;

    bool Holds(const TAbstractFile& File, int64_t Stamp, int32_t At, int32_t Count) const;
    // Reads the window at At; False when the file cannot be positioned there.
    bool Fill(TAbstractFile& File, int64_t Stamp, int32_t At);
    // Reads the planned window that starts with the next planned read; False, with the
    // plan dropped, when it cannot be read whole (the read then reads its bytes alone).
    bool FillPlanned(TAbstractFile& File, int64_t Stamp);
    void Room(int32_t Size);
    void DropPlan() noexcept;
    static void ReadExactly(TAbstractFile& File, int32_t At, uint8_t* Buffer, int32_t Count);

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
    // The planned reads (Offset: the place in the file), the next one to come, and the end
    // of those the window holds (a planned window holds only them: FHeld stays 0).
    std::vector<TByteRun> FPlan;
    size_t FPlanNext = 0;
    size_t FPlanHeldEnd = 0;
    std::vector<TByteRun> FWanted; // the planned window's reads, from its start
};

} // namespace zam
