// The platform's byte streams: the abstract stream with its buffer reads and
// writes and copying, a stream in memory, and a stream over a disk file.
//
// The file stream is for the program's own small files (settings, lists); the
// engine reaches its files only through its I/O seam.
#pragma once

#include "platform/SysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Up to Count bytes from the position on; the number moved (0 at the end).
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    // Count bytes at the position, growing the stream as needed; the number moved.
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    // The new position. A position past the end is allowed (a write there
    // fills the gap with zeros); one before the start raises EStreamError.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual int64_t Size() const = 0;
    // Cuts or extends (with zeros); a position beyond the new end moves to it.
    virtual void SetSize(int64_t NewSize) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Value) { Seek(Value, soBeginning); }

    // Exactly Count bytes, else EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);
    void WriteBuffer(std::string_view Bytes) { WriteBuffer(Bytes.data(), int64_t(Bytes.size())); }
    // Count bytes of Source from its position on; Count <= 0 copies the whole
    // of Source from its start. The number copied.
    int64_t CopyFrom(TStream& Source, int64_t Count);
    // The bytes from the position to the end.
    std::string ReadRest();

protected:
    // The position that Seek asks for, checked against the start.
    static int64_t SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Current, int64_t End);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    // Holding Bytes, positioned at the start.
    explicit TMemoryStream(std::string_view Bytes) : FData(Bytes.begin(), Bytes.end()) {}

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() const override { return int64_t(FData.size()); }
    void SetSize(int64_t NewSize) override;

    // The contents; valid until the size changes. Writable access forgets the known
    // check text.
    uint8_t* Memory() {
        FCheckText.clear();
        return FData.data();
    }
    const uint8_t* Memory() const { return FData.data(); }
    std::string_view View() const { return {reinterpret_cast<const char*>(FData.data()), FData.size()}; }
    void Clear();

    // Replaces the contents with the whole of Stream; the position goes to 0.
    void LoadFromStream(TStream& Stream);
    // Writes the whole contents into Stream at its position.
    void SaveToStream(TStream& Stream) const;
    void LoadFromFile(const std::string& FileName);
    // Replaces the file safely (see ReplaceFileContents).
    void SaveToFile(const std::string& FileName) const;

    // A check text known to hold for exactly the current contents (one the engine has
    // just verified them against), so that writing them on need not compute it again.
    // Every change of the contents forgets it: a write, a new size, writable access to
    // the memory, a load, Clear. Empty when none is known.
    void SetKnownCheckText(std::string_view Text) { FCheckText.assign(Text); }
    std::string_view KnownCheckText() const { return FCheckText; }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
    std::string FCheckText;
};

enum TFileMode {
    fmCreate,        // a new empty file, an existing one cut to 0; read and write
    fmOpenRead,      // an existing file, read only
    fmOpenWrite,     // an existing file, write only
    fmOpenReadWrite, // an existing file
};

class TFileStream : public TStream {
public:
    // Raises EFCreateError ("Cannot create file ...") or EFOpenError ("Cannot open file ...").
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() const override;
    void SetSize(int64_t NewSize) override;

    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
    int64_t FPosition = 0;
};

// Replaces the file's contents, or creates it: the bytes go to a new file in the
// same folder, which then takes the name, so a failed write never leaves a cut
// original behind. An existing file keeps its permissions. Raises EFCreateError
// or EWriteError.
void ReplaceFileContents(const std::string& FileName, std::string_view Bytes);

// The whole file; EFOpenError when it cannot be opened, EReadError when reading fails.
std::string ReadFileContents(const std::string& FileName);

} // namespace zam
