/*
 * Gives a volume's part files one seekable interface with a disk form and a memory form. The base
 * class builds sizing, copying, exact-count transfers and reopening out of the virtual Seek, Read,
 * Write, Open and Close, so both forms share them. Disk parts pass each call to a handle from the
 * disk I/O layer and answer -1 to reads, writes and seeks while closed, where memory parts throw
 * instead. A part from the factory must be opened before its data can be used.
 */
#include "engine/storage/io/ESFSHostFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zam {

// ---------------------------------------------------------------- TESFSAbstractFile

TESFSAbstractFile::TESFSAbstractFile(std::string fileName, bool readOnly, bool exclusive)
    : FFileName(std::move(fileName)), FExclusive(exclusive), FReadOnly(readOnly) {}

// Measured by seeking to the end, so the starting position is saved first and restored afterwards.
int64_t TESFSAbstractFile::Size() {
    int64_t position = Seek(0, 1);
    int64_t size = Seek(0, 2);
    Seek(position, 0);
    return size;
}

// Copies in blocks. For example, 150000 bytes go as 61440, 61440 and 27120. A short read or write
// throws, leaving the blocks already written in this file.
int64_t TESFSAbstractFile::CopyFrom(TESFSAbstractFile& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int64_t kBlock = 61440;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(count, 0, kBlock)));
    for (int64_t left = count; left > 0;) {
        int64_t n = std::min<int64_t>(left, kBlock);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

// A closed disk part's -1 never equals the requested count, so it raises here just as a short read
// does.
void TESFSAbstractFile::ReadBuffer(void* buffer, int64_t count) {
    TransferAll(static_cast<uint8_t*>(buffer), count, [this](uint8_t* b, int32_t n) { return Read(b, n); },
                "TESFSAbstractFile.ReadBuffer - Stream read error");
}

// A count of 0 never reaches Write, because TransferAll makes no call for it. That matters for
// disk parts, where Write with count 0 cuts the file.
void TESFSAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
    TransferAll(static_cast<const uint8_t*>(buffer), count,
                [this](const uint8_t* b, int32_t n) { return Write(b, n); }, "TESFSAbstractFile.WriteBuffer - Stream write error");
}

// The position is read before Close, while there is still something to ask. If a disk part fails
// to open again, it stays closed without an exception, so callers have to check IsOpen.
void TESFSAbstractFile::Reopen() {
    int64_t position = Position();
    Close();
    Open(false);
    if (IsOpen())
        SetPosition(position);
}

// ---------------------------------------------------------------- TESFSDiskFile

TESFSDiskFile::TESFSDiskFile(std::string fileName, bool readOnly, bool exclusive, std::shared_ptr<TDiskIO> io)
    : TESFSAbstractFile(std::move(fileName), readOnly, exclusive), FIO(std::move(io)),
      FDirectory(HostFolderOf(FileName())) {}

// Close has to run here, because in the base destructor the virtual call would no longer reach
// this class.
TESFSDiskFile::~TESFSDiskFile() {
    try {
        Close();
    } catch (...) {
        // A destructor must not throw; the handle is gone either way.
    }
}

void TESFSDiskFile::SetExclusive(bool value) {
    if (value == Exclusive())
        return;
    // The flag is stored before Reopen, since Open builds its request from it.
    TESFSAbstractFile::SetExclusive(value);
    if (IsOpen())
        Reopen();
}

void TESFSDiskFile::SetReadOnly(bool value) {
    if (value == ReadOnly())
        return;
    TESFSAbstractFile::SetReadOnly(value);
    if (IsOpen())
        Reopen();
}

// Leaves the position at the new end of the file, unlike Size, which restores it.
void TESFSDiskFile::SetSize(int64_t value) {
    FChanged = true;
    if (!FHandle || value < 0 || !FHandle->Truncate(value) || FHandle->Seek(value, soBeginning) < 0)
        throw Exception("TESFSDiskFile.SetSize - " + std::string(std::strerror(errno ? errno : EIO)));
}

void TESFSDiskFile::Close() {
    if (!FHandle)
        return;
    if (FChanged)
        FHandle->Flush();
    FHandle.reset();
    FChanged = false;
}

void TESFSDiskFile::FlushBuffers() {
    if (FHandle)
        FHandle->Flush();
    // With the mark cleared, a Close that follows without further writes does not flush again.
    FChanged = false;
}

// The old handle is closed first, so after a failed open the part is closed rather than still on
// its former handle. Creating asks for write access even when the part is marked read-only.
bool TESFSDiskFile::Open(bool bCreate) {
    Close();
    TOSOpenRequest request;
    request.Write = !ReadOnly() || bCreate;
    request.Exclusive = Exclusive();
    request.Create = bCreate;
    FHandle = FIO->Open(FileName(), request);
    return FHandle != nullptr;
}

int32_t TESFSDiskFile::Read(void* buffer, int32_t count) {
    if (!FHandle || count < 0)
        return -1;
    return static_cast<int32_t>(FHandle->Read(buffer, count));
}

int32_t TESFSDiskFile::ReadForChange(void* buffer, int32_t count) {
    if (!FHandle || count < 0)
        return -1;
    return static_cast<int32_t>(FHandle->ReadForChange(buffer, count));
}

int64_t TESFSDiskFile::Seek(int64_t offset, uint16_t origin) {
    auto from = SeekOriginOf(origin);
    if (!FHandle || !from)
        return -1;
    return FHandle->Seek(offset, *from);
}

int32_t TESFSDiskFile::Write(const void* buffer, int32_t count) {
    if (count < 0)
        throw Exception("TESFSDiskFile.Write - Range check error");
    if (!FHandle)
        return -1;
    FChanged = true;
    if (count == 0) {
        // Seeking by 0 only reports the position, which becomes the new length: at position 4096
        // in a 10000-byte file, 4096 bytes remain.
        int64_t position = FHandle->Seek(0, soCurrent);
        if (position >= 0)
            FHandle->Truncate(position);
        return 0;
    }
    return static_cast<int32_t>(FHandle->Write(buffer, count));
}

// ---------------------------------------------------------------- TESFSMemoryFile

void TESFSMemoryFile::CheckOpen(const char* method) const {
    if (!FOpen)
        throw Exception(std::string("TESFSMemoryFile.") + method + " - File is not open.");
}

void TESFSMemoryFile::SetSize(int64_t value) {
    CheckOpen("SetSize");
    if (value < 0 || value > std::numeric_limits<int32_t>::max())
        throw Exception("TESFSMemoryFile.SetSize - Range check error");
    FStream.SetSize(value);
}

// Closing discards the content, as the stream is the only place it is held.
void TESFSMemoryFile::Close() {
    FStream.Clear();
    FOpen = false;
}

bool TESFSMemoryFile::Open(bool bCreate) {
    if (!bCreate)
        throw Exception("TESFSMemoryFile.Open - File cannot be open, only creation is available.");
    // Opening an already open part therefore empties it.
    Close();
    FOpen = true;
    return true;
}

int32_t TESFSMemoryFile::Read(void* buffer, int32_t count) {
    CheckOpen("Read");
    return count <= 0 ? 0 : static_cast<int32_t>(FStream.Read(buffer, count));
}

int64_t TESFSMemoryFile::Seek(int64_t offset, uint16_t origin) {
    CheckOpen("Seek");
    // Only the offset is limited to 32 bits; the sum below is done in 64 bits and cannot overflow.
    if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
        throw Exception("TESFSMemoryFile.Seek - Range check error");
    const int64_t base = origin == 0 ? 0 : origin == 1 ? FStream.Position() : FStream.Size();
    // From position 100, an offset of -150 with origin 1 gives -50 and lands at 0. An origin above
    // 2 moves nothing and returns the current position.
    if (origin <= 2) // a target before the start is the start
        FStream.SetPosition(std::max<int64_t>(0, base + offset));
    return FStream.Position();
}

int32_t TESFSMemoryFile::Write(const void* buffer, int32_t count) {
    CheckOpen("Write");
    if (count <= 0)
        return 0;
    // A write that would end past 2147483647 is refused whole, not cut short: 8 bytes at position
    // 2147483640 would end at 2147483648, so 0 is returned and WriteBuffer raises.
    if (FStream.Position() + count > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(FStream.Write(buffer, count)); // a gap before the position reads as zeros
}

// ---------------------------------------------------------------- factories

TESFSPartFactory::TESFSPartFactory(std::shared_ptr<TDiskIO> io) : FIO(std::move(io)) {}

// Disk parts share this factory's I/O layer; memory parts do not use it.
std::unique_ptr<TESFSAbstractFile> TESFSPartFactory::MakePart(const std::string& fileName, bool inMemory,
                                                              bool readOnly, bool exclusive) const {
    if (inMemory)
        return std::make_unique<TESFSMemoryFile>(fileName, readOnly, exclusive);
    return std::make_unique<TESFSDiskFile>(fileName, readOnly, exclusive, FIO);
}

// This builds the base factory, so a derived factory must override it to keep its own kind.
std::shared_ptr<const TESFSPartFactory> TESFSPartFactory::OverIO(std::shared_ptr<TDiskIO> io) const {
    return std::make_shared<TESFSPartFactory>(std::move(io));
}

std::shared_ptr<const TESFSPartFactory> DefaultPartFactory() {
    // Made on the first call and shared by later ones; initialisation of a local static is
    // thread-safe.
    static const std::shared_ptr<const TESFSPartFactory> instance = std::make_shared<TESFSPartFactory>();
    return instance;
}

// ---------------------------------------------------------------- paths

std::string HostFolderOf(const std::string& path) {
    // The slash stays with the folder, so folder and name joined give the path back: "db/vol.dat"
    // splits into "db/" and "vol.dat".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A path that ends in "/" has an empty name.
std::string HostNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace zam
