// The host file of a single-file volume: one seekable stream of volume data with
// 64-bit positions, kept as a chain of part files of at most a fixed part size, each
// beginning with a 280-byte part header, optionally behind an executable stub, on
// disk or in memory.
#pragma once

#include "engine/storage/io/ESFSHostFile.h"

#include "platform/Streams.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zam {

constexpr int32_t kPartHeaderSize = 280;
constexpr int32_t kMaxPartNameLength = 260;   // the next-name field holds it and a zero
constexpr int64_t kMinPartSize = 380;         // 100 data bytes per part
constexpr char kPartSignature[8] = {'A', 'A', 'M', 'V', 'H', 'F', 'S', 'S'};
// How far into a file an executable stub is looked for: the volume must start
// within the first 64 MiB (stubs are small programs).
constexpr int64_t kMaxStubScan = 64 * 1024 * 1024;

struct TESFSPartHeader {
    char Signature[8];
    int64_t PartSize;
    char NextName[261]; // the next part's name without folder; all zero in the last part
    uint8_t Padding[3];
};
static_assert(sizeof(TESFSPartHeader) == kPartHeaderSize && offsetof(TESFSPartHeader, NextName) == 16);

// A part name the chain may follow: a plain file name of the volume's own folder.
bool IsPlainPartName(const std::string& name);

class TESFSHugeFile {
public:
    // partitionSize -1 takes the default of the file's file system (GetMaxPartSize),
    // and 2147483647 where that gives nothing. Below 380 raises.
    TESFSHugeFile(std::string fileName, bool readOnly, bool exclusive, bool inMemory, int64_t partitionSize,
                  std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory());
    ~TESFSHugeFile();
    TESFSHugeFile(const TESFSHugeFile&) = delete;
    TESFSHugeFile& operator=(const TESFSHugeFile&) = delete;

    const std::string& FileName() const { return FFileName; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool InMemory() const { return FInMemory; }
    // Moves every part between disk and memory (a disk part is written anew).
    void SetInMemory(bool value);
    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t value) { Seek(value, 0); }
    int64_t Size() const { return FSize; }
    // A growth with ahead > 0 may give the last part up to that many bytes of room past
    // newSize at once (never past the part's end), so that the growths that follow
    // cost no call; when so much cannot be had, newSize alone is set. The room holds
    // zeros that nothing reads: Size stays newSize. A cut gives the room back.
    void SetSize(int64_t newSize, int64_t ahead = 0);
    // Gives back the room a growth took ahead, so that the parts end where the data
    // does; a failure only leaves a longer last part (zeros past the data).
    void TrimRoom();
    // The room was given back behind this object (its writes were rolled back).
    void ForgetRoom() { FRoomTo = FSize; }

    bool IsOpen() const { return IsFileOpen; }
    int64_t PartitionSize() const { return FPartitionSize; }
    int64_t PartitionDataSize() const { return FPartitionDataSize; }
    int64_t StubSize() const { return FStubSize; }
    int PartCount() const { return static_cast<int>(PartFiles.size()); }
    const TESFSPartFactory& Factory() const { return *FFactory; }

    // With bIgnoreErrors a chain that breaks after its first part opens with the
    // parts before the break.
    bool Open(bool bCreate, bool bIgnoreErrors);
    void Close();
    void FlushBuffers();

    int64_t Seek(int64_t offset, uint16_t origin);
    // forChange: the bytes are about to be overwritten (TOSFile::ReadForChange).
    int32_t Read(void* buffer, int32_t count, bool forChange = false);
    int32_t Write(const void* buffer, int32_t count);
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    int64_t CopyFrom(TESFSHugeFile& source, int64_t count);
    // A part header and the whole volume data. partSize is the size written into the
    // header: -1 writes the volume's own when the data fits one part of it and
    // otherwise the size of the one part written, so the copy opens as it stands.
    void SaveToStream(TStream& stream, int64_t partSize = -1);
    void LoadFromStream(TStream& stream);

    // Whole-chain operations on a volume that is not open on disk.
    bool CopyFile(const std::string& newName);
    bool RenameFile(const std::string& newName);
    // Deletes only parts whose headers show them to be parts of a volume.
    bool DeleteFile();

private:
    struct TLocation {
        size_t index;
        int64_t offset;   // physical place in the part
        int64_t room;     // data bytes left in the part from there
    };

    bool InternalOpen(bool bCreate, bool bIgnoreErrors);
    // Opens the parts along the chain; false when it breaks (the parts before stay).
    bool OpenPartChain();
    std::unique_ptr<TESFSAbstractFile> OpenChainPart(const std::string& name);
    int64_t FindStubSize(TESFSAbstractFile& part);
    bool IsVolumeHeaderAt(TESFSAbstractFile& part, int64_t position);
    bool AddPartFile();
    void DeleteLastPartFile();
    void DropLastPart(bool deleteFile);
    TLocation Locate(int64_t position) const;
    int64_t HeaderPlace(size_t index) const { return index == 0 ? FStubSize : 0; }
    void WritePartHeader(TESFSAbstractFile& part, int64_t place, const std::string& nextName);
    void InternalSetSize(int64_t newSize, int64_t ahead);
    std::string PartNameFor(size_t number) const;
    bool RenameMemoryParts(const std::string& folder, const std::string& oldBase, const std::string& newBase);

    std::string FFileName;
    bool FExclusive;
    bool FReadOnly;
    bool FInMemory;
    int64_t FPosition = 0;
    int64_t FSize = 0;
    // The last part holds bytes up to here (room taken ahead when past FSize).
    int64_t FRoomTo = 0;
    int64_t FPartitionSize;
    int64_t FPartitionDataSize;
    std::vector<std::unique_ptr<TESFSAbstractFile>> PartFiles;
    bool IsFileOpen = false;
    int64_t FStubSize = 0;
    std::shared_ptr<const TESFSPartFactory> FFactory;
};

// The default part size for the file system that holds fileName's folder.
int64_t GetMaxPartSize(const std::string& fileName, TDiskIO& io = *SystemDiskIO());
bool RenameVolume(const std::string& fileName, const std::string& newName,
                  std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory());
bool DeleteVolume(const std::string& fileName, std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory());
// True exactly when the whole part chain opens with valid part headers.
bool IsVolumeFile(const std::string& fileName, std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory());

} // namespace zam
