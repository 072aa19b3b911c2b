#include "engine/table/blob/BlobReadAhead.h"

#include "engine/storage/stores/AbstractFile.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zam {

bool TBLOBReadAhead::Holds(const TAbstractFile& File, int64_t Stamp, int32_t At, int32_t Count) const {
    return FFile == &File && FStamp == Stamp && At >= FStart && int64_t(At) + Count <= int64_t(FStart) + int64_t(FWindow.size());
}

void TBLOBReadAhead::ReadExactly(TAbstractFile& File, int32_t At, uint8_t* Buffer, int32_t Count) {
    if (File.Seek(At, 0) != At)
        throw Exception("Error in TEasyDataManager.aaReadBLOBValue - cannot position the BLOB data file at " +
                        std::to_string(At) + ".");
    File.ReadBuffer(Buffer, Count);
}

void TBLOBReadAhead::Read(TAbstractFile& File, int64_t Stamp, int32_t At, uint8_t* Buffer, int32_t Count) {
    if (!Holds(File, Stamp, At, Count)) {
        const bool inOrder = FFile == &File && At == FNext;
        FWindowSize = inOrder ? std::min(FWindowSize * 2, kLargestWindow) : kFirstWindow;
        Drop();
        if (!inOrder || Count >= FWindowSize) {
            ReadExactly(File, At, Buffer, Count);
            FFile = &File;
            FNext = At + Count;
            return;
        }
        // The window ends where the file does: a short read is the file's end.
        FWindow.resize(size_t(FWindowSize));
        if (File.Seek(At, 0) != At)
            return ReadExactly(File, At, Buffer, Count);
        const int32_t got = File.Read(FWindow.data(), FWindowSize);
        FWindow.resize(size_t(std::max(got, 0)));
        FFile = &File;
        FStamp = Stamp;
        FStart = At;
        if (got < Count) {
            Drop();
            return ReadExactly(File, At, Buffer, Count);
        }
    }
    std::memcpy(Buffer, FWindow.data() + (At - FStart), size_t(Count));
    FNext = At + Count;
}

void TBLOBReadAhead::Drop() noexcept {
    FWindow.clear();
    FStart = 0;
}

} // namespace zam
