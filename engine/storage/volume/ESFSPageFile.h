// The page store of a single-file volume: it owns the host file, the volume header
// and the volume key, reads and writes whole pages with their check values and
// encryption, and grows the volume by pages.
#pragma once

#include "engine/storage/volume/ByteRuns.h"
#include "engine/storage/volume/ESFSContainers.h"

#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/volume/ESFSFormat.h"
#include "engine/storage/volume/ESFSPartFiles.h"

#include "platform/Streams.h"
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zam {

// Page failures left in TPageFileManager::LastError (and passed on by the layers
// above).
constexpr int32_t esfsErrReadHeader = -7;
constexpr int32_t esfsErrWriteHeader = -8;
constexpr int32_t esfsErrReadData = -9;
constexpr int32_t esfsErrWriteData = -10;
constexpr int32_t esfsErrChecksum = -11;
constexpr int32_t esfsErrDecode = -12;
constexpr int32_t esfsErrEncode = -13;
constexpr int32_t esfsErrNoSpace = -17;

constexpr uint16_t kModeCreate = 0xFF00;

// A page in memory: its header and its data (PageDataSize bytes, not owned).
struct TFFPage {
    TPageHeader PageHeader{};
    uint8_t* pData = nullptr;
};

// A page that owns its data buffer.
class TFFPageBuffer : public TFFPage {
public:
    explicit TFFPageBuffer(int32_t dataSize) : storage_(static_cast<size_t>(dataSize), 0) {
        pData = storage_.data();
    }
    TFFPageBuffer(const TFFPageBuffer&) = delete;
    TFFPageBuffer& operator=(const TFFPageBuffer&) = delete;
    TFFPageBuffer(TFFPageBuffer&& other) noexcept : TFFPage(other), storage_(std::move(other.storage_)) {
        pData = storage_.data();
        other.pData = nullptr;
    }
    int32_t DataSize() const { return static_cast<int32_t>(storage_.size()); }

private:
    std::vector<uint8_t> storage_;
};

class TPageFileManager {
public:
    // Mode kModeCreate creates a volume (read-write, exclusive); any other mode opens
    // one: reading only when (Mode and 3) = 0, exclusive when bit 0x10 is set. Opening
    // takes the geometry from the header; PageSize and ExtentPageCount are still
    // checked against the minimums. A wrong password opens the volume without a key
    // (PasswordAccepted false): enciphered pages then fail to read and write.
    TPageFileManager(const std::string& FileName, uint16_t Mode, const std::string& Password,
                     const std::string& Question, const std::string& Answer, bool IsInMemory, int32_t PageSize,
                     int32_t ExtentPageCount, int64_t PartFileSize,
                     std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory());
    ~TPageFileManager();
    TPageFileManager(const TPageFileManager&) = delete;
    TPageFileManager& operator=(const TPageFileManager&) = delete;

    // Size < 0 means PageDataSize; Size 0 reads the page header alone. A page that a
    // shrunk host file no longer holds reads as a zero page when it is free (see
    // SetPageFreeTest); one still in use is lost (a missing part) and fails.
    bool ReadPage(TFFPage& buffer, int32_t PageNo, int32_t Size, const std::string& Password, bool bIgnoreEncrypted);
    // Leaves the caller's data enciphered as stored. Size 0 writes the header alone
    // and keeps the stored page's check value.
    bool WritePage(TFFPage& buffer, int32_t PageNo, int32_t Size, const std::string& Password);
    // Count consecutive whole pages from FirstPageNo in one transfer, each checked
    // and deciphered as ReadPage does; Data receives Count * PageDataSize bytes.
    // Returns the pages read before the first failure (its code in LastError).
    // AsStored leaves the data as stored (checked, not deciphered).
    int32_t ReadPages(int32_t FirstPageNo, int32_t Count, uint8_t* Data, const std::string& Password,
                      bool AsStored = false);
    // Count consecutive pages from FirstPageNo as stored (each its header, then its
    // data; PageSize bytes apart) in one transfer, for a reader that takes parts of
    // them; valid until the next page operation. Got receives the whole pages read
    // (LastError tells why fewer). Null, with nothing read, when the pages cannot come
    // in one transfer (outside the volume, or cut from the host file): ReadPages
    // serves those.
    const uint8_t* ReadStoredPages(int32_t FirstPageNo, int32_t Count, int32_t& Got, bool forChange = false);
    // A stored page's data against its header's check value (false: LastError -11).
    bool CheckStoredPage(const uint8_t* Stored);
    // Bytes [From, From + Size) of a stored page's data, deciphered by the page's
    // EncType into Dest; only the cipher blocks that hold them are deciphered (false:
    // LastError -12). The page must have been checked.
    bool TakeStoredData(const uint8_t* Stored, int32_t From, int32_t Size, uint8_t* Dest,
                        const std::string& Password);
    // How a checked stored page's data is coded: 0 as it is, 1 enciphered; -1 for a
    // coding this volume does not know (LastError -12).
    int32_t StoredCoding(const uint8_t* Stored);
    // Parts of checked enciphered pages' data deciphered all at once: the cipher blocks
    // of many short parts of many pages go through the cipher side by side, and each
    // page is folded once for its parts (which come together, in ascending order).
    // False when they could not be deciphered (LastError -12).
    bool DecipherStoredParts(std::span<const TCipherRange> Parts, const std::string& Password);
    // Page PageNo's data into Data to be changed in the runs Written (ascending, not
    // overlapping, counted from the page's data) and written again: the bytes before the
    // first run's cipher block as stored when the page is coded as EncType codes it
    // (CodeFrom then tells where the rest must be coded from), else the whole data plain
    // (CodeFrom 0). The bytes of the runs of an enciphered page, which the caller writes
    // over, are left as they were in Data (not deciphered); those between and around
    // them are delivered. Checked as ReadPage checks; false with LastError set.
    bool ReadPageForChange(int32_t PageNo, std::span<const TByteRun> Written, uint8_t EncType, uint8_t* Data,
                           const std::string& Password, int32_t& CodeFrom);
    // Codes the data of Count pages (PageDataSize apart) in place under EncType for
    // WritePages with AsStored: page i from byte CodeFrom[i] on (ReadPageForChange),
    // the whole pages side by side. EncType 0 leaves them; above 1 raises as
    // WritePages does; false when the cipher fails (LastError -13, nothing coded).
    // Stride: the distance of the pages' data (0: PageDataSize, side by side; PageSize
    // for a run laid out as stored, see WriteStoredRun). Sources (null, or a null
    // entry: in place) gives a page's plain bytes from CodeFrom on elsewhere, at the
    // same offsets: they are coded straight into Data, without a copy first. Under
    // EncType 0 nothing is coded, so the caller puts plain pages into Data itself.
    bool EncodePages(uint8_t* Data, int32_t Count, const int32_t* CodeFrom, uint8_t EncType,
                     const std::string& Password, size_t Stride = 0, const uint8_t* const* Sources = nullptr);
    // Count consecutive whole pages in one transfer: page i gets Headers[i] (its
    // check value set here) and its slice of Data, enciphered in place. Returns the
    // pages written before the first failure (its code in LastError).
    // AsStored takes the data as already stored under the headers' EncType (a
    // volume rebuild moving pages): they are checked, not enciphered again.
    int32_t WritePages(int32_t FirstPageNo, int32_t Count, TPageHeader* Headers, uint8_t* Data,
                       const std::string& Password, bool AsStored = false);
    // Count consecutive whole pages laid out in Run as they are stored (PageSize apart,
    // each page's data, coded under its header's EncType, after kPageHeaderSize bytes
    // of room): each header gets its check value and goes into its room, and the run
    // out in one transfer, without a copy of the data. Returns as WritePages with
    // AsStored does. KeepLast keeps a copy of the run's last page as stored: a write
    // that ends inside a page is mostly followed by one that begins there (a file
    // written in pieces), whose ReadPageForChange then takes the page from the copy
    // instead of reading back what was just written; a read of that page alone takes
    // it too (a table's header, read and written at every flush). A few such pages
    // are kept, the least recently used one giving way: several files are written in
    // pieces side by side. Any other write of the page, a load and ForgetKeptPage drop
    // the copy.
    int32_t WriteStoredRun(int32_t FirstPageNo, int32_t Count, TPageHeader* Headers, uint8_t* Run,
                           bool KeepLast = false);
    // Count consecutive pages from FirstPageNo written as zero data under Header (its
    // check value set here), in transfers of a bounded number of pages. Returns the
    // pages written before the first failure (its code in LastError).
    int32_t WriteZeroPages(int32_t FirstPageNo, int32_t Count, const TPageHeader& Header);
    // The files may change behind the page store (writes given up and rolled back).
    void ForgetKeptPage() {
        for (TKeptPage& kept : FKept)
            kept.PageNo = -1;
    }
    // NextPageNo -1, EncType 0, CrcType 0, zero data.
    TFFPageBuffer AllocPageBuffer() const;
    bool AppendPages(int32_t qty);
    // The host file holds at least Size bytes (false when it cannot). While growth
    // ahead is on, a growth takes room for the next ones too (see TESFSHugeFile::SetSize).
    bool GrowHost(int64_t Size);
    // A volume's write span grows its host ahead; its commit gives the room back.
    void SetGrowAhead(bool value) { FGrowAhead = value; }
    void TrimHost() { ESFSFile->TrimRoom(); }

    void LoadSFHeader();
    void SaveSFHeader();
    bool InternalLoadHeader(int64_t FileOffset);

    // Code page data in place: EncType 0 leaves it, 1 runs the cipher under key.
    // False when the cipher fails; EncodeBuffer raises for another EncType.
    bool EncodeBuffer(uint8_t* buffer, int32_t Size, uint8_t EncType, const std::string& Password);
    bool DecodeBuffer(uint8_t* buffer, int32_t Size, uint8_t EncType, const std::string& Password);
    int64_t GetPageOffset(int32_t PageNo) const { return int64_t(PageNo) * FHeader.PageSize; }

    bool RenameFile(const std::string& NewName);
    bool DeleteFile();
    void FlushFileBuffers();
    void LoadFromStream(TStream& Stream);
    int64_t DiskFree() const;

    int32_t PageDataSize() const { return FHeader.PageSize - kPageHeaderSize; }
    const TVolumeLayout& Layout() const { return FLayout; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool value);
    TSingleFileHeader& Header() { return FHeader; }
    const TSingleFileHeader& Header() const { return FHeader; }
    // The volume key string ("" without a password or when it was refused).
    const std::string& Key() const { return FKey; }
    void SetKey(const std::string& key) {
        FKey = key;
        FCiphers.Clear();
    }
    bool PasswordAccepted() const { return FHeader.EncMethod == 0 || !FKey.empty(); }
    const std::string& Password() const { return FPassword; }
    const std::string& FileName() const { return FFileName; }
    bool ReadOnly() const { return FReadOnly; }
    bool Exclusive() const { return FExclusive; }
    int32_t LastError() const { return FLastError; }
    void SetLastError(int32_t code) { FLastError = code; }
    TESFSHugeFile& HostFile() { return *ESFSFile; }
    // Tells which pages are free; the free-space manager installs it for its life.
    // Without it every page past the host file's end reads as a zero page.
    void SetPageFreeTest(std::function<bool(int32_t)> test) { FIsPageFree = std::move(test); }

private:
    void CheckHeader();
    void DeriveKey();
    // Page numbers outside the volume are refused (they come from disk).
    bool PageInVolume(int32_t PageNo) const { return PageNo >= FHeader.HDRPageCount && PageNo < FHeader.TOTALPageCount; }
    bool PageCutAway(int32_t PageNo) const { return GetPageOffset(PageNo) >= ESFSFile->Size(); }
    // The kept copy of a page as stored while the host still holds the page, else null.
    const uint8_t* KeptPage(int32_t PageNo);
    void DropKept(int32_t FirstPageNo, int32_t Count);
    void Keep(int32_t PageNo, const uint8_t* Stored);

    std::unique_ptr<TESFSHugeFile> ESFSFile;
    std::string FFileName;
    bool FInMemory;
    TSingleFileHeader FHeader{};
    TVolumeLayout FLayout;
    bool FReadOnly = false;
    bool FExclusive = false;
    std::string FKey;
    int32_t FLastError = 0;
    std::string FPassword;
    std::function<bool(int32_t)> FIsPageFree;
    // A page's header and data pass the host file in one transfer.
    TScratchBytes FPageIO;
    // The last pages of runs written with KeepLast, as stored (PageNo -1: none).
    struct TKeptPage {
        int32_t PageNo = -1;
        uint64_t Used = 0; // when it was last kept or taken
        TScratchBytes Bytes;
    };
    std::array<TKeptPage, 4> FKept;
    uint64_t FKeptClock = 0;
    bool FGrowAhead = false;
    // The parts of a page read for change that are deciphered: those around its changes.
    std::vector<TCipherRange> FAround;
    // The pages EncodePages codes side by side, and where their plain bytes come from.
    std::vector<uint8_t*> FCodePages;
    std::vector<const uint8_t*> FCodeSources;
    // A run of pages laid out as stored whose data stay zeros (only the headers' room
    // is written); its first FZeroRunBytes bytes are set up.
    TScratchBytes FZeroRun;
    size_t FZeroRunBytes = 0;
    std::vector<TPageHeader> FZeroHeaders;
    // The keys pages are coded with, each derived once.
    TCipherKeyRing FCiphers;
};

} // namespace zam
