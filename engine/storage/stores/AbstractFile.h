// Table files: one small file class through which every table file is read and
// written, whatever holds it. A file object is made, opened, listed and freed by
// its file store (PlainFileSystem.h); table and database managers only read,
// write, seek, size and flush it. Positions and sizes are 32-bit signed, so a
// table file holds at most 2,147,483,647 bytes on every medium.
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"
#include "engine/storage/volume/ByteRuns.h"
#include "platform/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zam {

class TAbstractPlainFileSystem;
class TDiskPlainFileSystem;

class TAbstractFile {
public:
    // Stores the store, the name and the flags; the file is not opened (the store calls Open).
    TAbstractFile(TAbstractPlainFileSystem* PFSHandle, std::string FileName, bool bReadOnly, bool bExclusive);
    // Takes the file off its store's open-file list. Concrete files close first.
    virtual ~TAbstractFile();
    TAbstractFile(const TAbstractFile&) = delete;
    TAbstractFile& operator=(const TAbstractFile&) = delete;

    // The name the store was asked for (without the directory).
    const std::string& FileName() const { return FFileName; }
    void SetFileName(std::string Value) { FFileName = std::move(Value); }
    bool Exclusive() const { return FExclusive; }
    bool ReadOnly() const { return FReadOnly; }
    bool Temporary() const { return FTemporary; }
    TAbstractPlainFileSystem* PFSHandle() const { return FPFSHandle; }

    int32_t Position() { return GetPosition(); }
    int32_t Size() { return GetSize(); }

    virtual void SetExclusive(bool Value);
    virtual void SetPosition(int32_t Value);        // Seek(Value, 0)
    virtual int32_t GetPosition();                  // Seek(0, 1)
    virtual void SetReadOnly(bool Value);
    virtual void SetSize(int32_t Value) = 0;
    virtual int32_t GetSize();                      // the end, leaving the position where it was
    virtual void SetTemporary(bool Value);
    virtual void Close() = 0;                       // may be called any number of times
    virtual void FlushBuffers() = 0;
    virtual void Open(bool bCreate) = 0;
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;         // bytes read; -1 on an error
    // Origin 0 from the beginning, 1 from the current position, 2 from the end.
    // The new position, or -1 when it would fall outside 0..2,147,483,647.
    virtual int32_t Seek(int32_t Offset, uint16_t Origin) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;  // bytes written; -1 on an error
    // Each run's bytes written at its position, in the order given, leaving the position
    // after the last run; true only when every byte reached the file. This one seeks and
    // writes run by run, stopping at the first that fails; a store that pays for each
    // write as a whole (a volume rewrites and codes the pages a write touches) handles
    // the runs together. What a failure leaves in the file is what a failed Write leaves;
    // a run past the 32-bit positions is refused before any is written.
    virtual bool WriteRuns(std::span<const TWriteRun> Runs);
    // Whether every run lies within the 32-bit positions of a table file: else none is written.
    static bool WriteRunsFit(std::span<const TWriteRun> Runs);
    // Whether this object and Other reach one stored file.
    virtual bool IsSameFile(const TAbstractFile& Other) const { return this == &Other; }

    // Copies Count bytes from Source's position to this file's position; Count 0
    // copies the whole of Source from its first byte. Returns the bytes copied.
    // A copy of a file onto itself is refused (it would read what it has just written).
    int32_t CopyFrom(TAbstractFile& Source, int32_t Count);
    // Raise "Stream read error" / "Stream write error" on a short transfer.
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
    // ReadBuffer of Count bytes of which only the runs in Wanted (counted from the
    // position, ascending, not overlapping) must arrive: the rest of Buffer may keep
    // what it held. For a read ahead that takes the bytes between the stretches it
    // wants along in one transfer; a store whose bytes cost more than the transfer
    // (a volume checks and deciphers its pages) skips the work for the others. The
    // position moves past all Count bytes.
    virtual void ReadWanted(void* Buffer, int32_t Count, std::span<const TByteRun> Wanted);
    // Whether ReadWanted saves this file work for the bytes not wanted, so that a reader
    // gains by naming the few it wants out of a long read: false where every byte
    // read costs just its transfer.
    virtual bool WantedRunsSaveWork() { return false; }
    // ReadBuffer of bytes the caller is about to overwrite (TOSFile::ReadForChange).
    virtual void ReadBufferForChange(void* Buffer, int32_t Count) { ReadBuffer(Buffer, Count); }
    // Whether ReadBufferForChange saves this file work at the writes that follow: true
    // where a write of a few bytes reads back the page it rewrites (a volume), which the
    // bytes read for change then hold. A file written in place needs the old bytes only
    // as a commit's originals, read back in one pass over close ranges, while every copy
    // kept for them costs each later read a look-up.
    virtual bool ReadsForChangeSaveWork() { return false; }
    // Close and open again (not creating), keeping the position.
    void Reopen();

    static constexpr int32_t CopyBufferSize = 61440;

protected:
    // The course of every file's open routine: TryOpen(bCreate) with the flags as
    // they stand, false when it fails. A file that cannot be opened for writing
    // is opened for reading only, without a message. Raises "Cannot create file
    // <Shown>" or "Cannot open file <Shown>".
    void OpenFallingBackToReading(bool bCreate, const std::string& Shown, const std::function<bool(bool)>& TryOpen);

    std::string FFileName;
    bool FExclusive;
    bool FReadOnly;
    bool FTemporary = false;
    TAbstractPlainFileSystem* FPFSHandle;
};

// A file in a disk directory. A temporary file is deleted when it is closed.
class TDiskFile : public TAbstractFile {
public:
    TDiskFile(TDiskPlainFileSystem* PFSHandle, std::string FileName, bool bReadOnly, bool bExclusive);
    // A file of a directory outside any store (PFSHandle may be null).
    TDiskFile(TAbstractPlainFileSystem* PFSHandle, std::string Directory, std::shared_ptr<TDiskIO> IO,
              std::string FileName, bool bReadOnly, bool bExclusive);
    ~TDiskFile() override;

    void SetExclusive(bool Value) override;
    void SetReadOnly(bool Value) override;
    void SetSize(int32_t Value) override;
    void Close() override;
    void FlushBuffers() override;
    void Open(bool bCreate) override;
    int32_t Read(void* Buffer, int32_t Count) override;
    void ReadBufferForChange(void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Offset, uint16_t Origin) override;
    // Count 0 writes nothing and returns 0: it never cuts the file.
    int32_t Write(const void* Buffer, int32_t Count) override;
    bool IsSameFile(const TAbstractFile& Other) const override;

    bool IsOpen() const { return FHandle != nullptr; }
    const std::string& Directory() const { return FDirectory; }
    // The path the file was opened under (its letter case as found on disk).
    const std::string& Path() const { return FPath; }

private:
    void OpenRoutine(bool bCreate);
    void CloseHandle(bool DeleteTemporary);
    void ReopenKeepingTemporary();

    std::shared_ptr<TDiskIO> FIO;
    std::unique_ptr<TOSFile> FHandle; // null while closed
    std::unique_ptr<TOSFile> FProgramHold; // the file held against other programs while open
    std::string FDirectory;           // ends in "/" unless empty
    std::string FPath;
};

// A file held in memory; its contents live exactly as long as it is open.
class TMemoryFile : public TAbstractFile {
public:
    TMemoryFile(TAbstractPlainFileSystem* PFSHandle, std::string FileName, bool bReadOnly, bool bExclusive);
    ~TMemoryFile() override;

    void SetSize(int32_t Value) override;
    void Close() override;
    void FlushBuffers() override {}
    // Only creation is possible: Open(false) raises.
    void Open(bool bCreate) override;
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Offset, uint16_t Origin) override;
    int32_t Write(const void* Buffer, int32_t Count) override;

    bool IsOpen() const { return FStream != nullptr; }
    // The memory store hands the storage of deleted files on to new ones: a file gives its
    // storage up (and is closed), and a new, open file takes storage kept from before.
    std::unique_ptr<TMemoryStream> TakeStorage() { return std::move(FStream); }
    void UseStorage(std::unique_ptr<TMemoryStream> Storage);

private:
    std::unique_ptr<TMemoryStream> FStream; // null while closed
};

} // namespace zam
