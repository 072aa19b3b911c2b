// The files that hold a single-file volume's parts: one small seekable-file
// interface (TESFSAbstractFile) with a disk form over the disk I/O layer and a
// memory form. Everything the volume reads or writes on its host goes through
// it, and parts are made by a TESFSPartFactory so a caller can route disk access
// through its own I/O layer (and so inject faults in tests).
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zam {

// Moves count bytes through transfer (a Read or Write taking at most a 32-bit
// count) and raises Exception(fault) on a short transfer: the one loop behind
// every ReadBuffer and WriteBuffer of the volume's files.
template <class TByte, class TTransfer>
void TransferAll(TByte* bytes, int64_t count, TTransfer&& transfer, const char* fault) {
    while (count > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
        if (transfer(bytes, n) != n)
            throw Exception(fault);
        bytes += n;
        count -= n;
    }
}

// One part file of a volume. Positions and sizes are 64-bit; a transfer moves at
// most a 32-bit count. Short transfers are reported by the results; ReadBuffer and
// WriteBuffer turn them into exceptions.
class TESFSAbstractFile {
public:
    TESFSAbstractFile(std::string fileName, bool readOnly, bool exclusive);
    virtual ~TESFSAbstractFile() = default;
    TESFSAbstractFile(const TESFSAbstractFile&) = delete;
    TESFSAbstractFile& operator=(const TESFSAbstractFile&) = delete;

    const std::string& FileName() const { return FFileName; }
    // A memory part takes a new name when its volume is renamed.
    void SetFileName(const std::string& name) { FFileName = name; }
    bool Exclusive() const { return FExclusive; }
    virtual void SetExclusive(bool value) { FExclusive = value; }
    bool ReadOnly() const { return FReadOnly; }
    virtual void SetReadOnly(bool value) { FReadOnly = value; }

    int64_t Position() { return Seek(0, 1); }
    void SetPosition(int64_t value) { Seek(value, 0); }
    // Leaves the position where it was.
    virtual int64_t Size();
    virtual void SetSize(int64_t value) = 0;

    virtual void Close() = 0;
    virtual void FlushBuffers() = 0;
    // Never raises: false when the file cannot be opened (or created).
    virtual bool Open(bool bCreate) = 0;
    virtual bool IsOpen() const = 0;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // A read of bytes about to be overwritten (TOSFile::ReadForChange).
    virtual int32_t ReadForChange(void* buffer, int32_t count) { return Read(buffer, count); }
    // Origin 0 from the beginning, 1 from the current position, 2 from the end.
    virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;

    // Count bytes from source's position to this file's position; count 0 copies
    // the whole source from its first byte. Returns the bytes moved.
    int64_t CopyFrom(TESFSAbstractFile& source, int64_t count);
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Close and open again at the same position (after a change of flags).
    void Reopen();

private:
    std::string FFileName;
    bool FExclusive;
    bool FReadOnly;
};

// A part on disk, reached through the disk I/O layer.
class TESFSDiskFile final : public TESFSAbstractFile {
public:
    TESFSDiskFile(std::string fileName, bool readOnly, bool exclusive, std::shared_ptr<TDiskIO> io = SystemDiskIO());
    ~TESFSDiskFile() override;

    void SetExclusive(bool value) override;
    void SetReadOnly(bool value) override;
    void SetSize(int64_t value) override;
    void Close() override;
    void FlushBuffers() override;
    bool Open(bool bCreate) override;
    bool IsOpen() const override { return FHandle != nullptr; }
    int32_t Read(void* buffer, int32_t count) override;
    int32_t ReadForChange(void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    // Count 0 cuts the file at the current position.
    int32_t Write(const void* buffer, int32_t count) override;

    // The folder part of the file name ("" when it has none).
    const std::string& Directory() const { return FDirectory; }

private:
    std::shared_ptr<TDiskIO> FIO;
    std::unique_ptr<TOSFile> FHandle;
    std::string FDirectory;
    // Written or cut through this handle since it was opened or flushed: a close syncs
    // only then (a volume opened to check its password, or to read, syncs nothing).
    bool FChanged = false;
};

// A part held in memory; it can only be created, never opened from anything.
class TESFSMemoryFile final : public TESFSAbstractFile {
public:
    using TESFSAbstractFile::TESFSAbstractFile;

    void SetSize(int64_t value) override;
    void Close() override;
    void FlushBuffers() override {}
    // Raises for bCreate false: a memory part has nothing to open.
    bool Open(bool bCreate) override;
    bool IsOpen() const override { return FOpen; }
    int32_t Read(void* buffer, int32_t count) override;
    // Offsets must fit 32 bits.
    int64_t Seek(int64_t offset, uint16_t origin) override;
    int32_t Write(const void* buffer, int32_t count) override;

private:
    void CheckOpen(const char* method) const;

    TMemoryStream FStream;
    bool FOpen = false;
};

// Makes the part objects of a volume and answers for the files behind them. The
// base makes disk parts over its disk I/O layer and plain memory parts.
class TESFSPartFactory {
public:
    explicit TESFSPartFactory(std::shared_ptr<TDiskIO> io = SystemDiskIO());
    virtual ~TESFSPartFactory() = default;

    // A part object, not opened yet.
    virtual std::unique_ptr<TESFSAbstractFile> MakePart(const std::string& fileName, bool inMemory, bool readOnly,
                                                        bool exclusive) const;
    TDiskIO& IO() const { return *FIO; }
    const std::shared_ptr<TDiskIO>& SharedIO() const { return FIO; }
    // A factory of the same kind over another disk I/O layer.
    virtual std::shared_ptr<const TESFSPartFactory> OverIO(std::shared_ptr<TDiskIO> io) const;

private:
    std::shared_ptr<TDiskIO> FIO;
};

// The factory every volume uses unless told otherwise.
std::shared_ptr<const TESFSPartFactory> DefaultPartFactory();

// Disk path helpers ("/" separates): the folder with its trailing "/" ("" when
// there is none) and the name after it.
std::string HostFolderOf(const std::string& path);
std::string HostNameOf(const std::string& path);

} // namespace zam
