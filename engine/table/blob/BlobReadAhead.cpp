#include "engine/table/blob/BlobReadAhead.h"

#include "engine/storage/stores/AbstractFile.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zam {

bool TBLOBReadAhead::Holds(const TAbstractFile& File, int64_t Stamp, int32_t At, int32_t Count) const {
    return FFile == &File && FStamp == Stamp && At >= FStart &&
           int64_t(At) + Count <= int64_t(FStart) + FHeld;
}

void TBLOBReadAhead::ReadExactly(TAbstractFile& File, int32_t At, uint8_t* Buffer, int32_t Count) {
    if (File.Seek(At, 0) != At)
        throw Exception("Error in TEasyDataManager.aaReadBLOBValue - cannot position the BLOB data file at " +
                        std::to_string(At) + ".");
    File.ReadBuffer(Buffer, Count);
}

void TBLOBReadAhead::Room(int32_t Size) {
    if (FRoom >= Size)
        return;
    FWindow = std::make_unique_for_overwrite<uint8_t[]>(size_t(Size));
    FRoom = Size;
}

// The window ends where the file does: a short read is the file's end.
bool TBLOBReadAhead::Fill(TAbstractFile& File, int64_t Stamp, int32_t At) {
    if (File.Seek(At, 0) != At)
        return false;
    Room(FWindowSize);
    FHeld = 0; // nothing half read is ever served
    const int32_t got = File.Read(FWindow.get(), FWindowSize);
    FHeld = std::clamp(got, 0, FWindowSize);
    FStamp = Stamp;
    FStart = At;
    return true;
}

// The window takes the planned reads from the next one on while they ascend, none of them
// further than an unplanned walk would still count as in order from the one before, up to
// the largest window. A read that would be alone in it is read by itself.
bool TBLOBReadAhead::FillPlanned(TAbstractFile& File, int64_t Stamp) {
    FHeld = 0;
    FPlanHeldEnd = FPlanNext;
    const int64_t start = FPlan[FPlanNext].Offset;
    int64_t end = start + FPlan[FPlanNext].Count;
    size_t last = FPlanNext + 1;
    for (; last < FPlan.size(); ++last) {
        const TByteRun& read = FPlan[last];
        if (read.Offset < end || read.Offset - end >= kFirstWindow || read.Offset + read.Count - start > kLargestWindow)
            break;
        end = read.Offset + read.Count;
    }
    if (last == FPlanNext + 1)
        return false;
    FWanted.clear();
    for (size_t k = FPlanNext; k < last; ++k)
        FWanted.push_back({FPlan[k].Offset - start, FPlan[k].Count});
    // A window that cannot be read whole (a damaged plan reaching past the file's end) is
    // no fault of the read asking for it: that read is made alone and reports its own.
    try {
        Room(kLargestWindow); // the room every planned window fits: it is taken once
        if (File.Seek(int32_t(start), 0) == start) {
            File.ReadWanted(FWindow.get(), int32_t(end - start), FWanted);
            FFile = &File;
            FStamp = Stamp;
            FStart = int32_t(start);
            FPlanHeldEnd = last;
            return true;
        }
    } catch (...) {
    }
    DropPlan();
    return false;
}

void TBLOBReadAhead::Read(TAbstractFile& File, int64_t Stamp, int32_t At, uint8_t* Buffer, int32_t Count,
                          bool Ahead) {
    if (!Ahead) {
        Drop();
        return ReadExactly(File, At, Buffer, Count);
    }
    if (FPlanNext < FPlan.size()) {
        if (FPlan[FPlanNext].Offset == At && FPlan[FPlanNext].Count == Count) {
            const bool held = FPlanNext < FPlanHeldEnd && FFile == &File && FStamp == Stamp;
            if (held || FillPlanned(File, Stamp))
                std::memcpy(Buffer, FWindow.get() + (At - FStart), size_t(Count));
            else
                ReadExactly(File, At, Buffer, Count);
            if (!FPlan.empty())
                ++FPlanNext;
            FNext = At + Count;
            return;
        }
        DropPlan();
    }
    if (!Holds(File, Stamp, At, Count)) {
        // A read that starts a little past the last one's end still goes on in order: a
        // value's reader leaves out the rest of its last block.
        const bool inOrder = FFile == &File && At >= FNext && At - FNext < kFirstWindow;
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

std::vector<TByteRun>& TBLOBReadAhead::NewPlan() {
    FHeld = 0; // the window may come to hold planned reads alone
    DropPlan();
    return FPlan;
}

void TBLOBReadAhead::DropPlan() noexcept {
    FPlan.clear();
    FPlanNext = 0;
    FPlanHeldEnd = 0;
}

// The window's memory goes too: a table read ahead once does not keep it.
void TBLOBReadAhead::Drop() noexcept {
    FWindow.reset();
    FRoom = 0;
    FHeld = 0;
    FStart = 0;
    DropPlan();
    FPlan.shrink_to_fit();
    FWanted = {};
}

} // namespace zam
