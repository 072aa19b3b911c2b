/*
 * Presents a chain of part files, on disk or in memory, as one continuous stream of bytes. Each
 * part starts with a header that holds the part size and the name of the next part, and the first
 * part may carry foreign bytes, the stub, before its header. Opening walks that chain or creates a
 * first part; after that, reads, writes and size changes turn a stream position into a part and an
 * offset through Locate. FSize is the logical end of the data and FRoomTo the end of space taken
 * ahead of it, which is cut off before disk parts are closed or parts are copied whole. Copying,
 * renaming and deleting a disk volume follow the names in the headers instead of the open parts,
 * and the last two need the volume closed.
 */
#include "engine/storage/volume/ESFSPartFiles.h"

#include "engine/storage/io/JournalledDiskIO.h"
#include "platform/AsciiText.h"
#include "engine/storage/volume/ESFSFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace zam {

namespace {

constexpr int64_t kCopyBlock = 524288;
constexpr int64_t kStubScanBlock = 65535;

// Every occurrence of `from` in `text` replaced by `to`, A-Z compared without case.
std::string ReplaceIgnoreCase(const std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would match everywhere without moving i forward, and the loop would not end.
    if (from.empty())
        return text;
    std::string result;
    size_t i = 0;
    // Only the source text is scanned, so a `to` that contains `from` is not expanded again:
    // replacing "vol" by "vol2" in "VOL1" gives "vol21".
    while (i < text.size()) {
        bool match = i + from.size() <= text.size() &&
                     std::equal(from.begin(), from.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                                [](char a, char b) { return LowerAsciiChar(a) == LowerAsciiChar(b); });
        if (match) {
            result += to;
            i += from.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

TESFSPartHeader MakePartHeader(int64_t partSize, const std::string& nextName) {
    TESFSPartHeader header;
    // The whole header goes to disk, so bytes not set below must be zero; this also ends a next
    // name shorter than its field. A longer name would be cut, which is why callers check it with
    // IsPlainPartName first.
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.Signature, kPartSignature, 8);
    header.PartSize = partSize;
    std::memcpy(header.NextName, nextName.data(), std::min<size_t>(nextName.size(), kMaxPartNameLength));
    return header;
}

// False covers a failed seek, a short read and a wrong signature. The header may be partly
// overwritten by then, so it is used only after true. The part size is not checked here; callers
// that depend on it do that themselves.
bool ReadPartHeader(TESFSAbstractFile& part, int64_t place, TESFSPartHeader& header) {
    if (part.Seek(place, 0) != place)
        return false;
    return part.Read(&header, kPartHeaderSize) == kPartHeaderSize &&
           std::memcmp(header.Signature, kPartSignature, 8) == 0;
}

// The next-name field up to its first zero byte, never past the field.
std::string NextNameOf(const TESFSPartHeader& header) {
    // A name that fills the field has no zero byte after it, so the search is bounded by the field
    // size.
    const char* end = static_cast<const char*>(std::memchr(header.NextName, 0, sizeof header.NextName));
    return std::string(header.NextName, end ? static_cast<size_t>(end - header.NextName) : sizeof header.NextName);
}

// A plain copy of one disk file; refuses to copy a file onto itself, which would
// empty it.
bool CopyHostFile(TDiskIO& io, const std::string& from, const std::string& to) {
    if (!io.Identity(from) || SameFile(io, from, to))
        return false;
    auto source = io.Open(from, kOpenReadShared);
    if (!source)
        return false;
    auto dest = io.Open(to, kCreateExclusive);
    if (!dest)
        return false;
    std::vector<uint8_t> buffer(kCopyBlock);
    for (;;) {
        int64_t n = source->Read(buffer.data(), kCopyBlock);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (dest->Write(buffer.data(), n) != n)
            return false;
    }
    // The flush counts as well: bytes that could not be flushed make the copy fail.
    return dest->Flush();
}

} // namespace

// Names read from headers are appended to a folder, so a separator or ".." would lead out of it:
// "vol1" passes, "../vol1" does not. A zero byte would end the name early in the header field, and
// the length limit makes sure MakePartHeader cuts nothing off.
bool IsPlainPartName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxPartNameLength && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// ---------------------------------------------------------------- construction

TESFSHugeFile::TESFSHugeFile(std::string fileName, bool readOnly, bool exclusive, bool inMemory,
                             int64_t partitionSize, std::shared_ptr<const TESFSPartFactory> factory)
    : FFileName(std::move(fileName)), FExclusive(exclusive), FReadOnly(readOnly), FInMemory(inMemory),
      FFactory(factory ? std::move(factory) : DefaultPartFactory()) {
    // -1 asks for the largest part the host file system can take. When that is unknown or zero the
    // size becomes 2147483647. For an existing volume, opening replaces this value by the one in
    // its first header.
    if (partitionSize == -1) {
        partitionSize = GetMaxPartSize(FFileName, FFactory->IO());
        if (partitionSize <= 0)
            partitionSize = std::numeric_limits<int32_t>::max();
    }
    if (partitionSize < kMinPartSize)
        throw Exception("File part size is too small. Minimal part size is " + std::to_string(kMinPartSize));
    FPartitionSize = partitionSize;
    // Locate divides by this value, so it has to change together with FPartitionSize wherever a
    // header's part size is taken over.
    FPartitionDataSize = partitionSize - kPartHeaderSize;
}

TESFSHugeFile::~TESFSHugeFile() {
    // With the flag set, Close would keep the parts for a later reopening; clearing it makes Close
    // release them.
    FInMemory = false;
    Close();
}

// ---------------------------------------------------------------- open and close

bool TESFSHugeFile::Open(bool bCreate, bool bIgnoreErrors) {
    return InternalOpen(bCreate, bIgnoreErrors);
}

bool TESFSHugeFile::InternalOpen(bool bCreate, bool bIgnoreErrors) {
    if (IsFileOpen)
        throw Exception("TESFSHugeFile.InternalOpen - File is already open.");
    // Close keeps the parts and the size of a memory volume, so opening it again only has to reset
    // the position.
    if (FInMemory && !PartFiles.empty() && !bCreate) {
        FPosition = 0;
        IsFileOpen = true;
        return true;
    }
    if (!PartFiles.empty())
        throw Exception("TESFSHugeFile.InternalOpen - File was not closed.");

    bool result;
    if (bCreate) {
        // A new volume has no stub. DeleteFile removes the whole chain of an old volume of this
        // name; its result is not looked at, since usually there is nothing to delete.
        FStubSize = 0;
        DeleteFile();
        result = AddPartFile();
        FSize = 0;
    } else {
        // OpenPartChain takes over the part size from the first header, so the configured one is
        // saved and put back if the open fails.
        const int64_t partitionSize = FPartitionSize;
        bool complete = OpenPartChain();
        // With bIgnoreErrors a broken chain is accepted as far as it could be followed, provided
        // at least one part was read.
        result = !PartFiles.empty() && (complete || bIgnoreErrors);
        if (result) {
            // The size of part 0 includes the stub, so the sum starts below zero. With a stub of
            // 100 and parts holding 1000 and 300 bytes after their headers, FSize is -100 + 1000 +
            // 300 = 1200.
            FSize = -FStubSize;
            for (auto& part : PartFiles)
                FSize += part->Size() - kPartHeaderSize;
        } else {
            PartFiles.clear();
            FPartitionSize = partitionSize;
            FPartitionDataSize = partitionSize - kPartHeaderSize;
            FStubSize = 0;
            FSize = 0;
        }
    }
    FRoomTo = FSize;
    FPosition = 0;
    IsFileOpen = result;
    return result;
}

// Gives null when the part cannot be opened. For a memory volume the disk part is only a source:
// its content goes into a memory part of the same name, and the disk part is released on return.
std::unique_ptr<TESFSAbstractFile> TESFSHugeFile::OpenChainPart(const std::string& name) {
    auto disk = FFactory->MakePart(name, false, FReadOnly, FExclusive);
    if (!disk->Open(false))
        return nullptr;
    if (!FInMemory)
        return disk;
    auto memory = FFactory->MakePart(name, true, FReadOnly, FExclusive);
    try {
        if (!memory->Open(true))
            return nullptr;
        memory->CopyFrom(*disk, 0);
        memory->SetPosition(0);
    } catch (const Exception&) {
        return nullptr; // an unreadable part does not open
    }
    return memory;
}

// True means that the chain ended properly, at a header with an empty next name. On false,
// PartFiles keeps the parts accepted before the break, and InternalOpen decides whether they are
// enough.
bool TESFSHugeFile::OpenPartChain() {
    const std::string folder = HostFolderOf(FFileName);
    std::string name = HostNameOf(FFileName);
    std::set<std::string> seen;
    for (size_t k = 0;; ++k) {
        auto part = OpenChainPart(folder + name);
        if (!part)
            return false;
        // The stub must be known before the header of part 0 can be located; later parts have
        // none.
        if (k == 0)
            FStubSize = FindStubSize(*part);
        TESFSPartHeader header;
        if (!ReadPartHeader(*part, HeaderPlace(k), header))
            return false;
        if (k == 0) {
            // A part size that leaves no data room after the stub would put every
            // position out of its part: the volume is damaged.
            if (header.PartSize < kMinPartSize || FStubSize >= header.PartSize - kPartHeaderSize)
                return false;
            FPartitionSize = header.PartSize;
            // One part size holds for the whole chain, because Locate finds a part by plain
            // division.
            FPartitionDataSize = header.PartSize - kPartHeaderSize;
        } else if (header.PartSize != FPartitionSize) {
            return false;
        }
        const int64_t size = part->Size();
        if (size > FPartitionSize)
            return false;
        const std::string next = NextNameOf(header);
        // The part is kept before the checks below, so a volume opened with errors ignored still
        // ends with it. A short part may only be the last one: Locate assumes that those before it
        // are full, so a short part that names a successor breaks the chain.
        PartFiles.push_back(std::move(part));
        if (size < FPartitionSize && !next.empty())
            return false;
        if (next.empty())
            return true;
        seen.insert(name);
        // Only a plain name in the same folder, never one already in the chain.
        if (!IsPlainPartName(next) || seen.count(next) != 0)
            return false;
        name = next;
    }
}

// Gives the offset of the first volume header in the part, or 0 when there is none. The letters
// "AAMV" are only a quick filter; IsVolumeHeaderAt decides about each candidate.
int64_t TESFSHugeFile::FindStubSize(TESFSAbstractFile& part) {
    // Most volumes have no stub: then the part starts with its header, and the scan
    // (which cannot tell "found at 0" from "not found") must not go on into the data,
    // where a volume stored in the volume would look like one.
    if (IsVolumeHeaderAt(part, 0)) {
        part.SetPosition(0);
        return 0;
    }
    const int64_t size = part.Size();
    const int64_t limit = std::min(size, kMaxStubScan);
    // A four-byte mark split between two blocks leaves at most three bytes in the earlier one,
    // hence the extra space in front of a full block.
    std::vector<uint8_t> buffer(static_cast<size_t>(kStubScanBlock + 3));
    size_t carried = 0; // bytes of the previous block kept so that "AAMV" across blocks is seen
    int64_t found = 0;
    for (int64_t start = 0; start < limit && found == 0;) {
        part.SetPosition(start);
        int32_t n = part.Read(buffer.data() + carried, static_cast<int32_t>(kStubScanBlock));
        if (n <= 0)
            break;
        const size_t total = carried + static_cast<size_t>(n);
        // The file offset of buffer[0]. If the first block was full, the second has start 65535
        // and carried 3, so base is 65532 and a mark at index 1 lies at 65533.
        const int64_t base = start - static_cast<int64_t>(carried);
        for (size_t i = 0; i + 4 <= total; ++i) {
            const void* a = std::memchr(buffer.data() + i, 'A', total - i);
            if (!a)
                break;
            // Jumps to the next 'A'. When that is no mark, the loop moves on by a single byte, so
            // in "AAAMV" the mark is still found at the second letter.
            i = static_cast<size_t>(static_cast<const uint8_t*>(a) - buffer.data());
            if (i + 4 > total || std::memcmp(buffer.data() + i, "AAMV", 4) != 0)
                continue;
            // The last block may reach past the scan limit, and a mark found out there does not
            // count.
            if (base + static_cast<int64_t>(i) > kMaxStubScan)
                break;
            if (IsVolumeHeaderAt(part, base + static_cast<int64_t>(i))) {
                found = base + static_cast<int64_t>(i);
                break;
            }
        }
        start += n;
        // Three bytes cannot hold a whole mark, so nothing already examined is tested a second
        // time. The kept bytes go to the front, where the next read is appended to them.
        carried = std::min<size_t>(3, total);
        std::memmove(buffer.data(), buffer.data() + total - carried, carried);
    }
    part.SetPosition(0);
    return found;
}

// Asks for the part signature and, directly after the part header, the volume signature. The
// second test tells the start of a volume from a later part, and from a part signature that
// happens to stand inside a stub. A file with fewer than 8 bytes after the header does not match.
bool TESFSHugeFile::IsVolumeHeaderAt(TESFSAbstractFile& part, int64_t position) {
    const int64_t saved = part.Position();
    bool result = false;
    if (part.Size() - position >= kPartHeaderSize + 8) {
        uint8_t bytes[kPartHeaderSize + 8];
        part.SetPosition(position);
        result = part.Read(bytes, sizeof bytes) == static_cast<int32_t>(sizeof bytes) &&
                 std::memcmp(bytes, kPartSignature, 8) == 0 &&
                 std::memcmp(bytes + kPartHeaderSize, kVolumeSignature, 8) == 0;
    }
    part.SetPosition(saved);
    return result;
}

// Disk parts are released, while memory parts stay, since they are the only copy of their data,
// and can be opened again.
void TESFSHugeFile::Close() {
    if (!FInMemory) {
        // Trimming changes the size of the last part, so it has to come while the parts are still
        // open.
        TrimRoom();
        PartFiles.clear();
        FSize = 0;
        FRoomTo = 0;
    }
    FPosition = 0;
    IsFileOpen = false;
}

void TESFSHugeFile::FlushBuffers() {
    for (auto& part : PartFiles)
        part->FlushBuffers();
}

// ---------------------------------------------------------------- parts

std::string TESFSHugeFile::PartNameFor(size_t number) const {
    // Part 0 is the volume file itself. Later parts append the first free number, counting up from
    // their index: part 1 of "vol" is "vol1", or "vol2" if "vol1" is taken. Gaps do no harm,
    // because parts are found by the names in the headers.
    if (number == 0)
        return FFileName;
    for (size_t n = number;; ++n) {
        std::string candidate = FFileName + std::to_string(n);
        // Both places are searched, as the parts of a memory volume need not exist on disk.
        bool taken = FFactory->IO().FileExists(candidate) ||
                     std::any_of(PartFiles.begin(), PartFiles.end(),
                                 [&](const auto& part) { return part->FileName() == candidate; });
        if (!taken)
            return candidate;
    }
}

// Rewrites the complete header with the current part size and moves the part's position; callers
// that need the old position save it themselves.
void TESFSHugeFile::WritePartHeader(TESFSAbstractFile& part, int64_t place, const std::string& nextName) {
    TESFSPartHeader header = MakePartHeader(FPartitionSize, nextName);
    if (part.Seek(place, 0) != place || part.Write(&header, kPartHeaderSize) != kPartHeaderSize)
        throw Exception("TESFSHugeFile.WritePartHeader - cannot write the part header of \"" + part.FileName() +
                        "\".");
}

void TESFSHugeFile::DropLastPart(bool deleteFile) {
    // The name is copied because the part object goes next, and the part is released before its
    // file is deleted.
    std::string name = PartFiles.back()->FileName();
    PartFiles.pop_back();
    if (deleteFile && !FInMemory)
        FFactory->IO().Delete(name);
}

// Appends an empty part and links it to the chain. The new part gets its own header first, with no
// successor, and only then is its name written into the previous header, so that header is not
// made to name a part without a header.
bool TESFSHugeFile::AddPartFile() {
    const std::string name = PartNameFor(PartFiles.size());
    const std::string plainName = HostNameOf(name);
    if (!PartFiles.empty() && !IsPlainPartName(plainName))
        return false; // the previous header could not name it
    auto part = FFactory->MakePart(name, FInMemory, FReadOnly, FExclusive);
    if (!part->Open(true))
        return false;
    PartFiles.push_back(std::move(part));
    const size_t index = PartFiles.size() - 1;
    try {
        WritePartHeader(*PartFiles[index], HeaderPlace(index), "");
        if (index > 0) {
            TESFSAbstractFile& previous = *PartFiles[index - 1];
            const int64_t position = previous.Position();
            WritePartHeader(previous, HeaderPlace(index - 1), plainName);
            previous.SetPosition(position);
        }
    } catch (const Exception&) {
        // Removes the new part again, so the list is as long as before the call.
        DropLastPart(true);
        return false;
    }
    return true;
}

// Part 0 cannot be removed this way. Once the last part is gone, the header of the one before it
// gets an empty next name, which makes it the end of the chain.
void TESFSHugeFile::DeleteLastPartFile() {
    if (PartFiles.size() < 2)
        throw Exception("TESFSHugeFile.DeleteLastPartFile - No parts to delete.");
    DropLastPart(true);
    const size_t index = PartFiles.size() - 1;
    TESFSAbstractFile& last = *PartFiles[index];
    const int64_t position = last.Position();
    WritePartHeader(last, HeaderPlace(index), "");
    last.SetPosition(position);
}

// Maps a stream position to a part, an offset in its file and the bytes left in that part. With a
// data size of 1000 and a stub of 100, position 850 gives q = 950: part 0, room 50, offset 100 +
// header + 850. Position 950 gives q = 1050: part 1, room 950, offset header + 50. A position
// right at the end of a full part belongs to the next one, which may not exist yet, so callers
// compare the index with the number of parts.
TESFSHugeFile::TLocation TESFSHugeFile::Locate(int64_t position) const {
    const int64_t q = position + FStubSize;
    const int64_t index = q / FPartitionDataSize;
    TLocation loc;
    loc.index = static_cast<size_t>(index);
    loc.room = (index + 1) * FPartitionDataSize - q;
    loc.offset = index == 0 ? FStubSize + kPartHeaderSize + position
                            : kPartHeaderSize + (q - index * FPartitionDataSize);
    return loc;
}

// ---------------------------------------------------------------- positions and transfers

int64_t TESFSHugeFile::Seek(int64_t offset, uint16_t origin) {
    const std::optional<int64_t> base = SeekBase(
        origin, [this] { return FPosition; }, [this] { return FSize; });
    if (!base)
        return FPosition; // the result is a position: an unknown origin leaves it
    int64_t target;
    // A position past the end is allowed: Read refuses it and Write fills the gap. An overflowing
    // sum is treated like a negative one.
    if (__builtin_add_overflow(*base, offset, &target) || target < 0)
        throw Exception("TESFSHugeFile.Seek - Offset < 0 from file beginning.");
    FPosition = target;
    return FPosition;
}

// Goes part by part and gives the number of bytes read, which is less than count at the end of the
// data or when a part delivers less than asked. Standing exactly at the end gives 0; standing
// beyond it throws.
int32_t TESFSHugeFile::Read(void* buffer, int32_t count, bool forChange) {
    if (FPosition > FSize)
        throw Exception("TESFSHugeFile.Read - Stream read error.");
    auto* bytes = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count && FPosition < FSize) {
        TLocation loc = Locate(FPosition);
        if (loc.index >= PartFiles.size())
            break;
        // A step ends at the request, the part or the data, whichever comes first. With 50 bytes
        // of room left in part 0, a read of 200 takes 50 there and 150 from part 1.
        int32_t n = static_cast<int32_t>(std::min({int64_t(count - done), loc.room, FSize - FPosition}));
        TESFSAbstractFile& part = *PartFiles[loc.index];
        if (part.Seek(loc.offset, 0) != loc.offset)
            break;
        int32_t got = forChange ? part.ReadForChange(bytes + done, n) : part.Read(bytes + done, n);
        if (got <= 0)
            break;
        FPosition += got;
        done += got;
        if (got < n)
            break;
    }
    return done;
}

int32_t TESFSHugeFile::Write(const void* buffer, int32_t count) {
    if (count <= 0)
        return 0;
    // A write past the end first grows the volume up to the position. A failed SetSize moves
    // FPosition to the end of the data, so it is put back before 0 is returned.
    if (FPosition > FSize) {
        const int64_t position = FPosition;
        try {
            SetSize(position);
        } catch (const Exception&) {
            FPosition = position;
            return 0;
        }
        FPosition = position;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        TLocation loc = Locate(FPosition);
        // An index equal to the number of parts means that the last part is full and a new one is
        // needed. A larger index would leave a gap in the chain.
        if (loc.index > PartFiles.size() || (loc.index == PartFiles.size() && !AddPartFile()))
            break;
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, loc.room));
        TESFSAbstractFile& part = *PartFiles[loc.index];
        if (part.Seek(loc.offset, 0) != loc.offset)
            break;
        int32_t put = part.Write(bytes + done, n);
        if (put <= 0)
            break;
        FPosition += put;
        done += put;
        // Updated after each part, so that a later stop still leaves FSize covering what was
        // written.
        FSize = std::max(FSize, FPosition);
        if (put < n)
            break;
    }
    return done;
}

void TESFSHugeFile::ReadBuffer(void* buffer, int64_t count) {
    // Read takes 32-bit counts and may stop short, so a 64-bit transfer is made of single steps.
    TransferAll(static_cast<uint8_t*>(buffer), count, [this](uint8_t* b, int32_t n) { return Read(b, n); },
                "TESFSHugeFile.ReadBuffer - Stream read error");
}

void TESFSHugeFile::WriteBuffer(const void* buffer, int64_t count) {
    TransferAll(static_cast<const uint8_t*>(buffer), count,
                [this](const uint8_t* b, int32_t n) { return Write(b, n); }, "TESFSHugeFile.WriteBuffer - Stream write error");
}

// ---------------------------------------------------------------- size

void TESFSHugeFile::SetSize(int64_t newSize, int64_t ahead) {
    if (newSize < 0)
        throw Exception("TESFSHugeFile.SetSize - negative size.");
    // With FSize 1000 and FRoomTo 5000, a new size of 3000 only moves FSize, and no part is
    // touched. Shrinking does not come this way.
    if (newSize > FSize && newSize <= FRoomTo && IsFileOpen) {
        // Inside the room taken ahead: zeros already, which no write has reached.
        FSize = newSize;
        FPosition = newSize;
        return;
    }
    const int64_t oldSize = FSize;
    try {
        InternalSetSize(newSize, ahead);
    } catch (...) {
        // Give back what a failed growth took, then let the size follow the parts
        // as they stand, so the volume data size never disagrees with its files.
        try {
            // The old end may lie exactly at the end of the last part; its index is then one past
            // the list, hence the test before the part is cut.
            TLocation loc = Locate(oldSize);
            while (PartFiles.size() > loc.index + 1 && PartFiles.size() >= 2)
                DeleteLastPartFile();
            if (loc.index < PartFiles.size())
                PartFiles[loc.index]->SetSize(loc.offset);
        } catch (...) {
        }
        // Runs whether or not the cutting worked, and so counts the real part sizes. Errors from
        // the cutting are swallowed above so that the first error is the one passed on.
        FSize = -FStubSize;
        for (auto& part : PartFiles)
            FSize += std::max<int64_t>(0, part->Size() - kPartHeaderSize);
        FSize = std::max<int64_t>(0, FSize);
        FRoomTo = FSize;
        FPosition = FSize;
        throw;
    }
}

// Brings the chain to the new size. With a data size of 1000 and no stub, going from 500 to 2300
// fills part 0, adds and fills part 1, then adds part 2 and sets it to its header plus 300. Asking
// for the current size only moves the position.
void TESFSHugeFile::InternalSetSize(int64_t newSize, int64_t ahead) {
    if (PartFiles.empty())
        throw Exception("TESFSHugeFile.SetSize - File is not open.");
    if (newSize != FSize) {
        TLocation loc = Locate(newSize);
        const bool grows = newSize > FSize;
        if (grows) {
            while (PartFiles.size() - 1 < loc.index) {
                // A part is filled up before the next is added, since a short part in the middle
                // would break both Locate and the next opening of the chain.
                PartFiles.back()->SetSize(FPartitionSize);
                if (!AddPartFile())
                    throw Exception("TESFSHugeFile.SetSize - cannot add a part file.");
            }
        } else {
            while (PartFiles.size() - 1 > loc.index)
                DeleteLastPartFile();
        }
        // Space ahead stays within the last part, so it adds no part of its own, and a shrink
        // takes none. In the example above, 5000 ahead is cut to the 700 left in part 2, and
        // FRoomTo becomes 3000.
        int64_t room = grows ? std::clamp<int64_t>(ahead, 0, loc.room) : 0;
        if (room > 0) {
            try {
                PartFiles[loc.index]->SetSize(loc.offset + room);
            } catch (const Exception&) {
                room = 0; // the growth asked for is tried alone
            }
        }
        if (room == 0)
            PartFiles[loc.index]->SetSize(loc.offset);
        FRoomTo = newSize + room;
    }
    FSize = newSize;
    FPosition = newSize;
}

void TESFSHugeFile::TrimRoom() {
    // Write can carry FSize past FRoomTo. The room is then used up, and only the mark is brought
    // level.
    if (FRoomTo <= FSize || PartFiles.empty()) {
        FRoomTo = FSize;
        return;
    }
    // The mark is lowered before the part is cut, so that a later SetSize does not count on space
    // that is gone.
    FRoomTo = FSize;
    const TLocation loc = Locate(FSize);
    try {
        if (loc.index < PartFiles.size())
            PartFiles[loc.index]->SetSize(loc.offset);
    } catch (const Exception&) {
    }
}

// Replaces each part by one of the other kind with the same name and content. The old part stays
// until its copy is complete, and the flag changes after the last part.
void TESFSHugeFile::SetInMemory(bool value) {
    if (value == FInMemory)
        return;
    TrimRoom(); // the parts are copied whole
    // Without parts there is nothing to move; the next Open creates parts of the new kind.
    if (PartFiles.empty()) {
        FInMemory = value;
        return;
    }
    for (auto& part : PartFiles) {
        auto moved = FFactory->MakePart(part->FileName(), value, FReadOnly, FExclusive);
        if (!moved->Open(true))
            throw Exception("TESFSHugeFile.SetInMemory - cannot create the part \"" + part->FileName() + "\".");
        moved->CopyFrom(*part, 0);
        part = std::move(moved);
    }
    FInMemory = value;
}

// ---------------------------------------------------------------- copies

int64_t TESFSHugeFile::CopyFrom(TESFSHugeFile& source, int64_t count) {
    const int64_t sourcePosition = source.FPosition;
    const int64_t ownPosition = FPosition;
    int64_t end = sourcePosition + count;
    // A count of 0 means the whole source from its start. Any other count runs from the source's
    // current position: 300 from position 200 ends at 500.
    if (count == 0) {
        source.Seek(0, 0);
        end = source.FSize;
    }
    // The target is emptied first, so its old content does not survive a shorter source.
    SetSize(0);
    Seek(0, 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(kCopyBlock));
    int64_t moved = 0;
    while (source.FPosition < end) {
        int64_t n = std::min(kCopyBlock, end - source.FPosition);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        moved += n;
    }
    source.Seek(sourcePosition, 0);
    Seek(ownPosition, 0);
    return moved;
}

// Writes the volume as a single part, a header without successor followed by all the data, however
// many parts it has here.
void TESFSHugeFile::SaveToStream(TStream& stream, int64_t partSize) {
    const int64_t ownPosition = FPosition;
    const int64_t streamPosition = stream.Position();
    if (partSize < 0)
        partSize = FSize <= FPartitionDataSize ? FPartitionSize : FSize + kPartHeaderSize;
    TESFSPartHeader header = MakePartHeader(partSize, "");
    bool written = stream.Write(&header, kPartHeaderSize) == kPartHeaderSize;
    // At least one byte, so that an empty volume does not ask for an empty buffer.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(kCopyBlock, std::max<int64_t>(FSize, 1))));
    Seek(0, 0);
    while (FPosition < FSize && written) {
        int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), FSize - FPosition);
        ReadBuffer(buffer.data(), n);
        written = stream.Write(buffer.data(), n) == n;
    }
    // A failed write is only noted in the loop, so that the position is restored before the error
    // is thrown.
    Seek(ownPosition, 0);
    if (!written)
        throw Exception("TESFSHugeFile.SaveToStream - Stream write error");
    // The stream ends up where the header begins, ready to be read back.
    stream.SetPosition(streamPosition);
}

void TESFSHugeFile::LoadFromStream(TStream& stream) {
    const int64_t ownPosition = FPosition;
    const int64_t streamPosition = stream.Position();
    // Loading starts at the beginning of the stream, wherever the caller left it.
    stream.SetPosition(0);
    TESFSPartHeader header;
    // Checked before SetSize(0), so a stream that is no volume leaves this one unchanged. The part
    // size in the header is not used: the data is divided anew by this object's own.
    if (stream.Read(&header, kPartHeaderSize) != kPartHeaderSize ||
        std::memcmp(header.Signature, kPartSignature, 8) != 0)
        throw Exception("TESFSHugeFile.LoadFromStream - header corrupted or this is not ESFS file.");
    SetSize(0);
    Seek(0, 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(kCopyBlock));
    for (;;) {
        const int64_t n = stream.Read(buffer.data(), kCopyBlock);
        if (n > 0)
            WriteBuffer(buffer.data(), n);
        if (n < kCopyBlock)
            break;
    }
    stream.SetPosition(streamPosition);
    Seek(ownPosition, 0);
}

// A memory volume is written out as a new disk volume. A disk volume is copied file by file, with
// the part names changed to follow the new base name.
bool TESFSHugeFile::CopyFile(const std::string& newName) {
    if (FInMemory) {
        if (PartFiles.size() != 1)
            throw Exception("TESFSHugeFile.CopyFile - Cannot copy memory ESFS file.");
        TESFSHugeFile copy(newName, false, true, false, -1, FFactory);
        if (!copy.Open(true, false))
            return false;
        const int64_t position = FPosition;
        copy.CopyFrom(*this, 0);
        copy.Close();
        Seek(position, 0);
        return true;
    }
    TrimRoom(); // the host files are copied whole
    TDiskIO& io = FFactory->IO();
    const std::string oldFolder = HostFolderOf(FFileName), oldBase = HostNameOf(FFileName);
    const std::string newFolder = HostFolderOf(newName), newBase = HostNameOf(newName);
    if (!IsPlainPartName(newBase) || !CopyHostFile(io, FFileName, newName))
        return false;
    // The walk runs over the copies: each is opened, the next file is copied under its new name,
    // and then the copy's header is changed to that name.
    std::set<std::string> seen{oldBase};
    std::string current = newName;
    for (bool first = true;; first = false) {
        auto part = FFactory->MakePart(current, false, false, true);
        if (!part->Open(false))
            return false;
        // Only the first part can have a stub before its header.
        const int64_t place = first ? FindStubSize(*part) : 0;
        TESFSPartHeader header;
        if (!ReadPartHeader(*part, place, header))
            return false;
        const std::string next = NextNameOf(header);
        if (next.empty())
            return true;
        // A name already met would send the walk round in a circle.
        if (!IsPlainPartName(next) || !seen.insert(next).second)
            return false;
        // Copying "vol" to "new" turns "vol1" into "new1". A name without the old base stays the
        // same, and within one folder CopyHostFile then refuses it as a copy onto itself.
        const std::string newNext = ReplaceIgnoreCase(next, oldBase, newBase);
        if (!IsPlainPartName(newNext) || !CopyHostFile(io, oldFolder + next, newFolder + newNext))
            return false;
        try {
            TESFSPartHeader updated = MakePartHeader(header.PartSize, newNext);
            if (part->Seek(place, 0) != place || part->Write(&updated, kPartHeaderSize) != kPartHeaderSize)
                return false;
        } catch (const Exception&) {
            return false;
        }
        current = newFolder + newNext;
    }
}

// The volume stays in its folder: only the last component of newName is used.
bool TESFSHugeFile::RenameFile(const std::string& newName) {
    const std::string folder = HostFolderOf(FFileName);
    const std::string oldBase = HostNameOf(FFileName);
    const std::string newBase = HostNameOf(newName);
    if (!IsPlainPartName(newBase))
        return false;
    if (FInMemory)
        return RenameMemoryParts(folder, oldBase, newBase);

    TDiskIO& io = FFactory->IO();
    // Renaming under open parts would leave their headers unwritable, and a file
    // that is not a volume is not ours to rename.
    if (IsFileOpen)
        return false;
    int64_t stub;
    {
        // The part is opened read-only in a block of its own, so that it is released before the
        // file is renamed. The stub size found here is kept for the walk below, which needs it for
        // the first header.
        auto first = FFactory->MakePart(FFileName, false, true, FExclusive);
        TESFSPartHeader header;
        if (!first->Open(false) || !ReadPartHeader(*first, stub = FindStubSize(*first), header))
            return false;
    }
    if (!io.Rename(FFileName, folder + newBase))
        return false;
    FFileName = folder + newBase;

    std::set<std::string> seen{oldBase, newBase};
    std::string current = FFileName;
    // Each part is opened under its new name. The next file is renamed first, and then the header
    // that names it is rewritten.
    for (bool first = true;; first = false) {
        auto part = FFactory->MakePart(current, false, false, FExclusive);
        const int64_t place = first ? stub : 0;
        TESFSPartHeader header;
        if (!part->Open(false) || !ReadPartHeader(*part, place, header))
            return false;
        const std::string next = NextNameOf(header);
        if (next.empty())
            return true;
        const std::string newNext = ReplaceIgnoreCase(next, oldBase, newBase);
        if (!IsPlainPartName(next) || !IsPlainPartName(newNext) || !seen.insert(next).second)
            return false;
        if (newNext != next && !io.Rename(folder + next, folder + newNext))
            return false;
        TESFSPartHeader updated = MakePartHeader(header.PartSize, newNext);
        if (part->Seek(place, 0) != place || part->Write(&updated, kPartHeaderSize) != kPartHeaderSize) {
            // The header could not be changed, so the next file gets its old name back and the
            // link still fits.
            if (newNext != next)
                io.Rename(folder + newNext, folder + next);
            return false;
        }
        current = folder + newNext;
    }
}

// Changes only the names held by the parts and in their headers; no host file is touched.
bool TESFSHugeFile::RenameMemoryParts(const std::string& folder, const std::string& oldBase,
                                      const std::string& newBase) {
    if (PartFiles.empty())
        throw Exception("TESFSHugeFile.RenameFile - No memory files exist.");
    PartFiles[0]->SetFileName(folder + newBase);
    FFileName = folder + newBase;
    for (size_t k = 0; k < PartFiles.size(); ++k) {
        TESFSAbstractFile& part = *PartFiles[k];
        const int64_t position = part.Position();
        TESFSPartHeader header;
        if (!ReadPartHeader(part, HeaderPlace(k), header))
            return false;
        const std::string next = NextNameOf(header);
        if (next.empty()) {
            part.SetPosition(position);
            return true;
        }
        const std::string newNext = ReplaceIgnoreCase(next, oldBase, newBase);
        if (!IsPlainPartName(newNext))
            return false;
        // A volume opened with errors ignored can name a part that was not loaded, so the list may
        // end before the chain does.
        if (k + 1 < PartFiles.size())
            PartFiles[k + 1]->SetFileName(folder + newNext);
        WritePartHeader(part, HeaderPlace(k), newNext);
        part.SetPosition(position);
    }
    return true;
}

// A memory volume just drops its parts. A disk volume must be closed, and its chain is followed
// and deleted from the first file on.
bool TESFSHugeFile::DeleteFile() {
    if (FInMemory) {
        PartFiles.clear();
        FSize = 0;
        FRoomTo = 0;
        IsFileOpen = false;
        return true;
    }
    if (IsFileOpen)
        return false;
    TDiskIO& io = FFactory->IO();
    const std::string folder = HostFolderOf(FFileName);
    std::set<std::string> seen{HostNameOf(FFileName)};
    std::string current = FFileName;
    for (bool first = true;; first = false) {
        std::string next;
        {
            auto part = FFactory->MakePart(current, false, true, FExclusive);
            if (!part->Open(false))
                return false;
            const int64_t place = first ? FindStubSize(*part) : 0;
            TESFSPartHeader header;
            // Only a part of a volume is deleted: anything else stops the walk.
            if (!ReadPartHeader(*part, place, header) || header.PartSize < kMinPartSize)
                return false;
            // The next name has to be read before the file that holds it is deleted. Leaving this
            // block also releases the part first.
            next = NextNameOf(header);
        }
        if (!io.Delete(current))
            return false;
        if (next.empty())
            return true;
        if (!IsPlainPartName(next) || !seen.insert(next).second)
            return false;
        current = folder + next;
    }
}

// ---------------------------------------------------------------- unit functions

int64_t GetMaxPartSize(const std::string& fileName, TDiskIO& io) {
    constexpr int64_t kUnlimited = 0x7FFFFFFFFFFFFFFE;
    // The folder is asked, not the file, because the file may not exist yet.
    const auto space = io.SpaceOf(HostFolderOf(fileName));
    // 0 stands for no usable answer here, as it does for an unlisted kind below; the constructor
    // then takes its default part size.
    if (!space)
        return 0;
    switch (space->Kind) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x858458F6: // ramfs
    case 0x794C7630: // overlayfs
    case 0x2FC12FC1: // zfs
    case 0x6969:     // nfs
    case 0xF2F52010: // f2fs
    case 0x52654973: // reiserfs
    case 0x3153464A: // jfs
    case 0x7366746E: // ntfs
    case 0x5346544E: // ntfs (ntfs-3g)
    case 0x2011BAB0: // exfat
    case 0xFF534D42: // cifs
    case 0xFE534D42: // smb2
    case 0x00C36400: // ceph
    case 0xCA451A4E: // bcachefs
        return kUnlimited;
    case 0x4D44: // FAT of any width: files end below 4 GiB
        return 4294967295;
    case 0x9660: // ISO 9660: nothing can be written
        return 0;
    case 0x15013346: // UDF
        return space->FreeBytes;
    default:
        return 0;
    }
}

namespace {

// A closed volume's hot journal is rolled back before its parts move or go, so
// that it never meets another volume of the name. A volume's own journalled
// layer (a rebuild's swap) looks after its journal itself.
void RollBackClosedVolume(const std::string& fileName, const TESFSPartFactory& factory) {
    if (!dynamic_cast<TJournalledDiskIO*>(&factory.IO()))
        RollBackJournal(factory.IO(), JournalPathFor(fileName), TSyncMode::Full);
}

} // namespace

bool RenameVolume(const std::string& fileName, const std::string& newName,
                  std::shared_ptr<const TESFSPartFactory> factory) {
    // Comes before the move, which leaves the pointer empty. The factory must not be null here,
    // because it is used before the constructor could put the default in its place.
    RollBackClosedVolume(fileName, *factory);
    TESFSHugeFile file(fileName, false, true, false, -1, std::move(factory));
    return file.RenameFile(newName);
}

bool DeleteVolume(const std::string& fileName, std::shared_ptr<const TESFSPartFactory> factory) {
    RollBackClosedVolume(fileName, *factory);
    // The object is not opened, since DeleteFile refuses an open disk volume and walks the chain
    // itself.
    TESFSHugeFile file(fileName, false, true, false, -1, std::move(factory));
    return file.DeleteFile();
}

// True only if the complete chain opens, as errors are not ignored: a missing or damaged later
// part gives false as well. A null factory is accepted, since the constructor replaces it with the
// default.
bool IsVolumeFile(const std::string& fileName, std::shared_ptr<const TESFSPartFactory> factory) {
    TESFSHugeFile file(fileName, true, false, false, -1, std::move(factory));
    bool result = file.Open(false, false);
    file.Close();
    return result;
}

} // namespace zam
