/*
 * Stores a volume as numbered pages, each a header followed by data, and moves them to and from
 * the host file with a checksum and optional encipherment. The constructor writes a new volume
 * header or loads and checks an existing one, then derives the key used when a page call gets an
 * empty password. Single-page and run calls share one transfer buffer, FPageIO, so a pointer into
 * it lasts until the next transfer. Stored copies in FKept can answer a one-page read, and page
 * writes drop the copies they cover before writing. I/O, checksum and cipher failures come back as
 * false or a short count with FLastError, while bad arguments throw.
 */
#include "engine/storage/volume/ESFSPageFile.h"

#include "engine/storage/base/Assert.h"
#include "engine/storage/volume/ESFSPassword.h"
#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zam {

TPageFileManager::TPageFileManager(const std::string& FileName, uint16_t Mode, const std::string& Password,
                                   const std::string& Question, const std::string& Answer, bool IsInMemory,
                                   int32_t PageSize, int32_t ExtentPageCount, int64_t PartFileSize,
                                   std::shared_ptr<const TESFSPartFactory> factory)
    : FFileName(FileName), FInMemory(IsInMemory), FPassword(Password) {
    const int32_t minimum = ESFSMinimalPageSize.load();
    if (PageSize < minimum)
        throw Exception("TPageFileManager.Create - page size should be >= " + std::to_string(minimum) + "bytes .");
    if (ExtentPageCount <= 0)
        throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");
    if (!factory)
        factory = DefaultPartFactory();
    // The low two bits of Mode give the access and 0x10 asks for exclusive use: 0x12 opens
    // writable and exclusive, 0x10 read-only and exclusive. Create mode overrides both results
    // below.
    FReadOnly = (Mode & 3) == 0;
    FExclusive = (Mode & 0x10) != 0;

    if (Mode == kModeCreate) {
        // SaveSFHeader returns silently on a read-only volume, so without this a new file could be
        // left with no header.
        FReadOnly = false;
        FExclusive = true;
        FLayout = TVolumeLayout::Compute(PageSize, ExtentPageCount);
        if (std::string problem = FLayout.Problem(); !problem.empty())
            throw Exception("TPageFileManager.Create - " + problem + ".");
        // The header, password header included, is complete before anything on
        // disk is touched: bad arguments never cost an existing file.
        FHeader = MakeNewVolumeHeader(PageSize, ExtentPageCount);
        if (!Password.empty()) {
            FHeader.EncMethod = 1;
            MakePasswordHeader(FHeader.PasswordHeader, Password, Question, Answer,
                               (factory ? factory : DefaultPartFactory())->IO());
        }
        ESFSFile = std::make_unique<TESFSHugeFile>(FileName, false, true, IsInMemory, PartFileSize, factory);
        if (!ESFSFile->Open(true, false))
            throw Exception("TPageFileManager.Create - cannot create file \"" + FileName + "\".");
        SaveSFHeader();
    } else {
        if (!factory->IO().FileExists(FileName))
            throw Exception("File '" + FileName + "' not found");
        ESFSFile = std::make_unique<TESFSHugeFile>(FileName, FReadOnly, FExclusive, IsInMemory, -1, factory);
        if (!ESFSFile->Open(false, true)) {
            ESFSFile.reset();
            throw ECorruptVolume("File " + HostNameOf(FileName) + " has corrupted header.");
        }
        LoadSFHeader();
    }
    // Comes after both branches because it reads EncMethod and the password header from FHeader,
    // which is filled by then whether the volume is new or loaded.
    DeriveKey();
}

TPageFileManager::~TPageFileManager() = default;

// Clears the old key first, so that a reload never goes on with the key of the volume before. A
// refused password raises no error here: the volume opens, and the failure shows when an
// enciphered page is read or written.
void TPageFileManager::DeriveKey() {
    FKey.clear();
    if (FHeader.EncMethod == 0)
        return;
    // A refused password leaves no key, so enciphered pages fail instead of being
    // read or written under a wrong one.
    std::string key;
    if (DecodeMasterKey(FHeader.PasswordHeader, FPassword, key))
        FKey = key;
}

// ---------------------------------------------------------------- header

bool TPageFileManager::InternalLoadHeader(int64_t FileOffset) {
    TSingleFileHeader header;
    if (ESFSFile->Size() < FileOffset + kVolumeHeaderSize)
        return false;
    ESFSFile->Seek(FileOffset, 0);
    if (ESFSFile->Read(&header, kVolumeHeaderSize) != kVolumeHeaderSize)
        return false;
    // FHeader is replaced as soon as a full header has been read, before it is judged, so a false
    // return does not mean that the former header is still there.
    FHeader = header;
    return IsVolumeHeaderValid(FHeader);
}

// Checks in two stages: the header by itself first, then, in CheckHeader, against the size of the
// host file. FLayout is ready after the second stage.
void TPageFileManager::LoadSFHeader() {
    if (!InternalLoadHeader(0))
        throw ECorruptVolume("TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted.");
    CheckHeader();
}

void TPageFileManager::CheckHeader() {
    if (std::string problem = VolumeHeaderProblem(FHeader, ESFSFile->Size()); !problem.empty())
        throw ECorruptVolume("TPageFileManager.LoadSFHeader - corrupt volume: " + problem + ".");
    // Computed after the header has passed, so that the layout is never built from a page size or
    // extent count that was refused.
    FLayout = TVolumeLayout::Compute(FHeader.PageSize, FHeader.ExtentPageCount);
}

void TPageFileManager::SaveSFHeader() {
    if (FReadOnly)
        return;
    // The check value is taken over the fields as they stand now, so any change to FHeader must
    // come before this call.
    FHeader.CRC = VolumeHeaderCRC(FHeader);
    ESFSFile->Seek(0, 0);
    ESFSFile->WriteBuffer(&FHeader, kVolumeHeaderSize);
}

// ---------------------------------------------------------------- pages

TFFPageBuffer TPageFileManager::AllocPageBuffer() const {
    TFFPageBuffer page(PageDataSize());
    page.PageHeader.NextPageNo = -1;
    // EncType 0 makes the coder leave the data alone. A caller who wants the page enciphered sets
    // it to 1 before WritePage.
    page.PageHeader.EncType = 0;
    page.PageHeader.CrcType = 0;
    return page;
}

namespace {

// Codes page data under one key through the volume's key ring: the key is derived
// once for the volume's life, not once per page.
class TPageCoder {
public:
    TPageCoder(TCipherKeyRing& ciphers, const std::string& key) : ciphers_(ciphers), key_(key) {}

    // EncType 0 leaves the data; 1 runs the cipher; false when it fails.
    bool Code(uint8_t* data, int32_t size, uint8_t encType, bool encode) {
        if (encType == 0)
            return true;
        if (encType != 1)
            return false;
        try {
            if (encode)
                ciphers_.Encipher(key_, data, size);
            else
                ciphers_.Decipher(key_, data, size);
            return true;
        } catch (const std::exception&) {
            // A cipher exception becomes false, so that page calls can report it through
            // FLastError like a failed transfer.
            return false;
        }
    }

private:
    TCipherKeyRing& ciphers_;
    // Held by reference, not copied: the string must outlive the coder, as FKey and a caller's
    // Password do for the length of one call.
    const std::string& key_;
};

} // namespace

// An unknown EncType throws here, whereas DecodeBuffer returns false for it, since there the value
// can come from a stored page header and counts as a page that cannot be read.
bool TPageFileManager::EncodeBuffer(uint8_t* buffer, int32_t Size, uint8_t EncType, const std::string& Password) {
    if (EncType > 1)
        throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
    return TPageCoder(FCiphers, Password).Code(buffer, Size, EncType, true);
}

bool TPageFileManager::DecodeBuffer(uint8_t* buffer, int32_t Size, uint8_t EncType, const std::string& Password) {
    return TPageCoder(FCiphers, Password).Code(buffer, Size, EncType, false);
}

// A negative Size means the whole data area and 0 the header alone. The checksum is taken over
// exactly Size bytes, so a page must be read with the Size it was written with, or its check value
// is compared with that of a different span.
bool TPageFileManager::ReadPage(TFFPage& buffer, int32_t PageNo, int32_t Size, const std::string& Password,
                                bool bIgnoreEncrypted) {
    FLastError = 0;
    const std::string& key = Password.empty() ? FKey : Password;
    if (Size < 0)
        Size = PageDataSize();
    if (Size > PageDataSize())
        throw Exception("TPageFileManager.ReadPage - Size exceeds the page data size.");
    if (!PageInVolume(PageNo)) {
        FLastError = esfsErrReadHeader;
        return false;
    }
    // The page number is valid but the host file ends before it. It reads as a zero header and
    // zero data, unless FIsPageFree says that the page is in use. When FIsPageFree is not set,
    // nothing can tell the two cases apart and the zeros are returned.
    if (PageCutAway(PageNo)) {
        // Freed pages past the last one in use were cut from the host file; a page
        // in use out there was lost with its part.
        if (FIsPageFree && !FIsPageFree(PageNo)) {
            FLastError = esfsErrReadHeader;
            return false;
        }
        std::memset(&buffer.PageHeader, 0, sizeof buffer.PageHeader);
        if (Size > 0) {
            if (!buffer.pData)
                throw Exception("TPageFileManager.ReadPage - pData is nil.");
            std::memset(buffer.pData, 0, static_cast<size_t>(Size));
        }
        return true;
    }
    if (Size > 0 && !buffer.pData)
        throw Exception("TPageFileManager.ReadPage - pData is nil.");
    ESFSFile->Seek(GetPageOffset(PageNo), 0);
    FPageIO.Hold(size_t(kPageHeaderSize) + size_t(Size));
    const int32_t got = ESFSFile->Read(FPageIO.Data(), kPageHeaderSize + Size);
    if (got < kPageHeaderSize) {
        FLastError = esfsErrReadHeader;
        return false;
    }
    // The header is handed over before the data are judged, so the caller has it even when the
    // call then fails with a data, checksum or decode error.
    std::memcpy(&buffer.PageHeader, FPageIO.Data(), kPageHeaderSize);
    if (Size == 0)
        return true;
    if (got != kPageHeaderSize + Size) {
        FLastError = esfsErrReadData;
        return false;
    }
    std::memcpy(buffer.pData, FPageIO.Data() + kPageHeaderSize, size_t(Size));
    // The check value covers the bytes as stored, enciphered or not, so it must be tested before
    // they are deciphered in place. It is tested even when bIgnoreEncrypted leaves them
    // enciphered.
    if (!CheckHeaderChecksum(buffer.pData, static_cast<uint32_t>(Size), buffer.PageHeader.CrcType,
                             buffer.PageHeader.CRC)) {
        FLastError = esfsErrChecksum;
        return false;
    }
    if (!bIgnoreEncrypted && !DecodeBuffer(buffer.pData, Size, buffer.PageHeader.EncType, key)) {
        FLastError = esfsErrDecode;
        return false;
    }
    return true;
}

// Enciphers buffer.pData in place, so with EncType 1 the caller's buffer no longer holds plain
// data afterwards. A second write of the same buffer would encipher it twice. The header in the
// buffer receives the new check value.
bool TPageFileManager::WritePage(TFFPage& buffer, int32_t PageNo, int32_t Size, const std::string& Password) {
    FLastError = 0;
    const std::string& key = Password.empty() ? FKey : Password;
    if (Size < 0)
        Size = PageDataSize();
    if (Size > PageDataSize())
        throw Exception("TPageFileManager.WritePage - Size exceeds the page data size.");
    if (!PageInVolume(PageNo)) {
        FLastError = esfsErrWriteHeader;
        return false;
    }
    // Dropped before the transfer, not after it, so that a write that fails halfway cannot leave a
    // copy that differs from the file.
    DropKept(PageNo, 1);
    const int64_t offset = GetPageOffset(PageNo);
    if (Size > 0) {
        if (!buffer.pData)
            throw Exception("TPageFileManager.WritePage - pData is nil.");
        if (!EncodeBuffer(buffer.pData, Size, buffer.PageHeader.EncType, key)) {
            FLastError = esfsErrEncode;
            return false;
        }
        // Taken after enciphering, because ReadPage checks the stored bytes before it deciphers
        // them.
        buffer.PageHeader.CRC = HeaderChecksum(buffer.pData, static_cast<uint32_t>(Size), buffer.PageHeader.CrcType);
    } else if (PageCutAway(PageNo)) {
        // The data of a page past the host file's end read as zeros, whose check
        // value is 0 by either method.
        buffer.PageHeader.CRC = 0;
    } else {
        // The header alone: the data stay as stored, and so must their check value.
        TPageHeader stored;
        ESFSFile->Seek(offset, 0);
        if (ESFSFile->Read(&stored, kPageHeaderSize) != kPageHeaderSize) {
            FLastError = esfsErrReadHeader;
            return false;
        }
        buffer.PageHeader.CRC = stored.CRC;
        buffer.PageHeader.CrcType = stored.CrcType;
    }
    // Positions again even though the header-only branch has done so: reading the stored header
    // moved the file position past it.
    ESFSFile->Seek(offset, 0);
    FPageIO.Hold(size_t(kPageHeaderSize) + size_t(Size));
    std::memcpy(FPageIO.Data(), &buffer.PageHeader, kPageHeaderSize);
    if (Size > 0)
        std::memcpy(FPageIO.Data() + kPageHeaderSize, buffer.pData, size_t(Size));
    const int32_t put = ESFSFile->Write(FPageIO.Data(), kPageHeaderSize + Size);
    if (put < kPageHeaderSize) {
        FLastError = esfsErrWriteHeader;
        return false;
    }
    if (put != kPageHeaderSize + Size) {
        FLastError = esfsErrWriteData;
        return false;
    }
    return true;
}

// Gives the page as stored, header included and data perhaps still enciphered, or null when no
// copy is held. The pointer leads into the slot itself and holds until Keep reuses that slot.
const uint8_t* TPageFileManager::KeptPage(int32_t PageNo) {
    for (TKeptPage& kept : FKept)
        if (kept.PageNo == PageNo) {
            // A copy may outlive its page when the volume or the host file shrinks. Such a page is
            // refused here, so that the caller goes to the file and gets its present state.
            if (!PageInVolume(PageNo) || GetPageOffset(PageNo) + FHeader.PageSize > ESFSFile->Size())
                return nullptr;
            kept.Used = ++FKeptClock;
            return kept.Bytes.Data();
        }
    return nullptr;
}

// Marks copies as free by page number -1: first page 10 with count 3 drops 10, 11 and 12. The end
// is computed in 64 bits, so a run near the highest page number does not wrap.
void TPageFileManager::DropKept(int32_t FirstPageNo, int32_t Count) {
    for (TKeptPage& kept : FKept)
        if (kept.PageNo >= FirstPageNo && int64_t(kept.PageNo) < int64_t(FirstPageNo) + Count)
            kept.PageNo = -1;
}

// Does not look for an older copy of the same page. The caller must have dropped it, as
// WriteStoredRun does, or two slots would hold one page with different contents. Among slots in
// use the lowest stamp loses: with 7, 4 and 9, the one stamped 4 is overwritten.
void TPageFileManager::Keep(int32_t PageNo, const uint8_t* Stored) {
    // The least recently used copy gives way; a dropped one was used before any other.
    TKeptPage* slot = &FKept[0];
    for (TKeptPage& kept : FKept) {
        if (kept.PageNo == -1) {
            slot = &kept;
            break;
        }
        if (kept.Used < slot->Used)
            slot = &kept;
    }
    std::memcpy(slot->Bytes.Hold(size_t(FHeader.PageSize)), Stored, size_t(FHeader.PageSize));
    slot->PageNo = PageNo;
    slot->Used = ++FKeptClock;
}

// Null with FLastError 0 means that the run does not lie wholly inside both volume and host file,
// and the caller must go page by page. Otherwise the result points to stored pages, in a kept slot
// or in FPageIO, and Got counts those that arrived whole. It must be used up before the next
// transfer.
const uint8_t* TPageFileManager::ReadStoredPages(int32_t FirstPageNo, int32_t Count, int32_t& Got, bool forChange) {
    FLastError = 0;
    Got = 0;
    if (Count == 1) {
        if (const uint8_t* kept = KeptPage(FirstPageNo)) {
            Got = 1;
            return kept;
        }
    }
    // Computed in 64 bits and compared with the page count before it is narrowed for
    // GetPageOffset, so a run that reaches past the 32-bit range is refused instead of wrapping to
    // a low page.
    const int64_t last = int64_t(FirstPageNo) + Count - 1;
    if (Count <= 0 || !PageInVolume(FirstPageNo) || last >= FHeader.TOTALPageCount ||
        GetPageOffset(static_cast<int32_t>(last)) + FHeader.PageSize > ESFSFile->Size())
        return nullptr;
    const size_t total = size_t(Count) * size_t(FHeader.PageSize);
    FPageIO.Hold(total);
    ESFSFile->Seek(GetPageOffset(FirstPageNo), 0);
    const int32_t got = std::max(ESFSFile->Read(FPageIO.Data(), static_cast<int32_t>(total), forChange), 0);
    Got = got / FHeader.PageSize;
    // The bytes left after the whole pages tell where the transfer broke off. With pages of 4096
    // bytes and 10000 read, Got is 2 and 1808 bytes belong to the third page: fewer than a header
    // is a header error, otherwise a data error.
    if (Got < Count)
        FLastError = got - Got * FHeader.PageSize < kPageHeaderSize ? esfsErrReadHeader : esfsErrReadData;
    return FPageIO.Data();
}

bool TPageFileManager::CheckStoredPage(const uint8_t* Stored) {
    TPageHeader header;
    // Copied out, since a page inside a byte buffer need not be aligned for TPageHeader.
    std::memcpy(&header, Stored, kPageHeaderSize);
    if (CheckHeaderChecksum(Stored + kPageHeaderSize, static_cast<uint32_t>(PageDataSize()), header.CrcType,
                            header.CRC))
        return true;
    FLastError = esfsErrChecksum;
    return false;
}

bool TPageFileManager::TakeStoredData(const uint8_t* Stored, int32_t From, int32_t Size, uint8_t* Dest,
                                      const std::string& Password) {
    const uint8_t* data = Stored + kPageHeaderSize;
    switch (StoredCoding(Stored)) {
    case 0:
        std::memcpy(Dest, data + From, size_t(Size));
        return true;
    case 1: {
        // The range names the start of the page's data as well as the part wanted, because the
        // code of a block depends on the blocks before it.
        const TCipherRange part{data, PageDataSize(), From, Size, Dest};
        return DecipherStoredParts(std::span<const TCipherRange>(&part, 1), Password);
    }
    default:
        return false;
    }
}

// Returns 0 for plain data, 1 for enciphered, and -1 with FLastError set for any other value, so
// callers need not set an error of their own.
int32_t TPageFileManager::StoredCoding(const uint8_t* Stored) {
    TPageHeader header;
    std::memcpy(&header, Stored, kPageHeaderSize);
    if (header.EncType <= 1)
        return header.EncType;
    FLastError = esfsErrDecode;
    return -1;
}

bool TPageFileManager::DecipherStoredParts(std::span<const TCipherRange> Parts, const std::string& Password) {
    try {
        FCiphers.DecipherRanges(Password.empty() ? FKey : Password, Parts);
        return true;
    } catch (const std::exception&) {
        FLastError = esfsErrDecode;
        return false;
    }
}

// Prepares Data for an overlay of the Written runs, which must be in ascending order. Up to
// CodeFrom it holds the stored cipher bytes, and after that plain data. If the page was
// enciphered, the bytes under the runs are not filled in, so the caller must write all of them
// before enciphering from CodeFrom on.
bool TPageFileManager::ReadPageForChange(int32_t PageNo, std::span<const TByteRun> Written, uint8_t EncType,
                                         uint8_t* Data, const std::string& Password, int32_t& CodeFrom) {
    ZAM_ASSERT(!Written.empty());
    CodeFrom = 0;
    int32_t got = 0;
    // The page is about to be written: the journal may keep what is read as its original
    // (a kept page is taken as it is).
    const uint8_t* stored = ReadStoredPages(PageNo, 1, got, true);
    // The page is past the end of the host file, so the general path supplies it, in plain form
    // from the first byte. CodeFrom stays 0 to match.
    if (!stored)
        return ReadPages(PageNo, 1, Data, Password) == 1;
    if (got < 1 || !CheckStoredPage(stored))
        return false;
    const int32_t coding = StoredCoding(stored);
    const int32_t pds = PageDataSize();
    // A cipher block's code depends only on the blocks before it: those stay as stored.
    const int32_t block = TCipher_Rijndael::Class()->BufSize;
    const int64_t first = std::clamp<int64_t>(Written.front().Offset, 0, pds);
    // The untouched front can stay in cipher form only if the page was enciphered and will be
    // again. It is cut to whole blocks: with 16-byte blocks and a first change at 100, 96 bytes
    // are kept.
    const int32_t keep = coding == 1 && EncType == 1 ? int32_t(first) / block * block : 0;
    std::memcpy(Data, stored + kPageHeaderSize, size_t(keep));
    CodeFrom = keep;
    if (coding != 1)
        return TakeStoredData(stored, keep, pds - keep, Data + keep, Password);
    // The bytes the caller writes over need no deciphering: only those around them.
    const uint8_t* data = stored + kPageHeaderSize;
    // Collects the gaps between the runs. With 4000 data bytes, 96 kept and runs of 50 bytes at
    // 100 and 10 at 200, the gaps are 96 to 100, 150 to 200 and 210 to 4000. The clamps keep each
    // gap inside the page and after the one before.
    FAround.clear();
    int64_t from = keep;
    for (const TByteRun& run : Written) {
        const int64_t lo = std::clamp<int64_t>(run.Offset, from, pds);
        if (lo > from)
            FAround.push_back({data, pds, int32_t(from), int32_t(lo - from), Data + from});
        from = std::clamp<int64_t>(run.Offset + run.Count, lo, pds);
    }
    if (from < pds)
        FAround.push_back({data, pds, int32_t(from), int32_t(pds - from), Data + from});
    // No gaps means that the runs cover everything after the kept front, and the cipher is not
    // needed at all.
    return FAround.empty() || DecipherStoredParts(FAround, Password);
}

// Enciphers many pages in one call, each from its own CodeFrom offset. Stride is the distance
// between the data of neighbouring pages, and 0 means packed without headers. With EncType 0 it
// returns at once and copies nothing, not even from Sources, so plain data must already be in
// place.
bool TPageFileManager::EncodePages(uint8_t* Data, int32_t Count, const int32_t* CodeFrom, uint8_t EncType,
                                   const std::string& Password, size_t Stride, const uint8_t* const* Sources) {
    FLastError = 0;
    if (EncType > 1)
        throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
    if (EncType == 0 || Count <= 0)
        return true;
    const int32_t pds = PageDataSize();
    const size_t stride = Stride > 0 ? Stride : size_t(pds);
    FCodePages.resize(size_t(Count));
    FCodeSources.resize(size_t(Count));
    for (int32_t i = 0; i < Count; ++i) {
        FCodePages[size_t(i)] = Data + size_t(i) * stride;
        // A page with no source of its own is coded in place; one with a source is read from there
        // and its code lands in Data.
        FCodeSources[size_t(i)] = Sources && Sources[i] ? Sources[i] : FCodePages[size_t(i)];
    }
    try {
        FCiphers.EncipherEachFrom(Password.empty() ? FKey : Password, FCodeSources.data(), FCodePages.data(), CodeFrom,
                                  Count, pds);
        return true;
    } catch (const std::exception&) {
        FLastError = esfsErrEncode;
        return false;
    }
}

// Returns how many pages from the first on are good. It stops at the first bad one, whose error is
// in FLastError, and what Data holds from there on must not be used.
int32_t TPageFileManager::ReadPages(int32_t FirstPageNo, int32_t Count, uint8_t* Data, const std::string& Password,
                                   bool AsStored) {
    const int32_t pds = PageDataSize();
    int32_t got = 0;
    const uint8_t* stored = ReadStoredPages(FirstPageNo, Count, got);
    // Pages outside the volume or cut from the host file take the page-by-page path.
    if (!stored) {
        for (int32_t i = 0; i < Count; ++i) {
            TFFPage page;
            page.pData = Data + size_t(i) * size_t(pds);
            if (!ReadPage(page, FirstPageNo + i, pds, Password, AsStored))
                return i;
        }
        return std::max(Count, 0);
    }
    const int32_t failure = FLastError;
    for (int32_t i = 0; i < got; ++i) {
        const uint8_t* raw = stored + size_t(i) * size_t(FHeader.PageSize);
        uint8_t* out = Data + size_t(i) * size_t(pds);
        if (!CheckStoredPage(raw))
            return i;
        if (AsStored)
            std::memcpy(out, raw + kPageHeaderSize, size_t(pds));
        else if (!TakeStoredData(raw, 0, pds, out, Password))
            return i;
    }
    // A short read still hands over the pages that arrived whole. The error belongs to the page
    // after them, which the smaller count points to.
    FLastError = failure;
    return got;
}

// Like WritePage, it enciphers Data in place, unless AsStored says that this has been done, and it
// returns the number of leading pages written. Headers receive the check values.
int32_t TPageFileManager::WritePages(int32_t FirstPageNo, int32_t Count, TPageHeader* Headers, uint8_t* Data,
                                     const std::string& Password, bool AsStored) {
    FLastError = 0;
    const int32_t pds = PageDataSize();
    if (Count <= 0)
        return 0;
    if (!PageInVolume(FirstPageNo) || int64_t(FirstPageNo) + Count - 1 >= FHeader.TOTALPageCount) {
        if (AsStored) { // the page-by-page path would encipher them
            FLastError = esfsErrWriteHeader;
            return 0;
        }
        for (int32_t i = 0; i < Count; ++i) {
            TFFPage page;
            page.PageHeader = Headers[i];
            page.pData = Data + size_t(i) * size_t(pds);
            if (!WritePage(page, FirstPageNo + i, pds, Password))
                return i;
            Headers[i] = page.PageHeader;
        }
        return Count;
    }
    TPageCoder coder(FCiphers, Password.empty() ? FKey : Password);
    const size_t total = size_t(Count) * size_t(FHeader.PageSize);
    FPageIO.Hold(total);
    for (int32_t i = 0; i < Count; ++i) {
        uint8_t* data = Data + size_t(i) * size_t(pds);
        if (Headers[i].EncType > 1)
            throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
        if (!AsStored && !coder.Code(data, pds, Headers[i].EncType, true)) {
            FLastError = esfsErrEncode;
            Count = i; // the pages before it still go out
            break;
        }
        std::memcpy(FPageIO.Data() + size_t(i) * size_t(FHeader.PageSize) + kPageHeaderSize, data, size_t(pds));
    }
    if (Count == 0)
        return 0;
    // WriteStoredRun resets FLastError, so an encipher error is saved across it. If page 3 of 5
    // (from 0) fails to encipher, pages 0 to 2 are written and the result is 3 with esfsErrEncode.
    // When the write itself falls short, its own error stands, since it struck an earlier page.
    const int32_t failure = FLastError;
    const int32_t written = WriteStoredRun(FirstPageNo, Count, Headers, FPageIO.Data());
    if (written == Count)
        FLastError = failure;
    return written;
}

// Run holds Count full pages with the data already in stored form and room for a header before
// each. The headers are filled in here, after their check values, so that everything goes out in
// one transfer.
int32_t TPageFileManager::WriteStoredRun(int32_t FirstPageNo, int32_t Count, TPageHeader* Headers, uint8_t* Run,
                                         bool KeepLast) {
    FLastError = 0;
    if (Count <= 0)
        return 0;
    DropKept(FirstPageNo, Count);
    if (!PageInVolume(FirstPageNo) || int64_t(FirstPageNo) + Count - 1 >= FHeader.TOTALPageCount) {
        FLastError = esfsErrWriteHeader;
        return 0;
    }
    const int32_t pds = PageDataSize();
    for (int32_t i = 0; i < Count; ++i) {
        uint8_t* raw = Run + size_t(i) * size_t(FHeader.PageSize);
        Headers[i].CRC = HeaderChecksum(raw + kPageHeaderSize, static_cast<uint32_t>(pds), Headers[i].CrcType);
        std::memcpy(raw, &Headers[i], kPageHeaderSize);
    }
    ESFSFile->Seek(GetPageOffset(FirstPageNo), 0);
    const int64_t want = int64_t(Count) * FHeader.PageSize;
    const int32_t put = ESFSFile->Write(Run, static_cast<int32_t>(want));
    if (put != want) {
        // Only whole pages count as written, and the rest decides the error as in ReadStoredPages.
        // The page broken off in the middle is not counted, though part of it may have reached the
        // file.
        const int32_t whole = static_cast<int32_t>(std::max(put, 0) / FHeader.PageSize);
        FLastError = std::max(put, 0) - int64_t(whole) * FHeader.PageSize < kPageHeaderSize ? esfsErrWriteHeader
                                                                                             : esfsErrWriteData;
        return whole;
    }
    // Kept only after a complete write, so that the copy matches the file.
    if (KeepLast)
        Keep(FirstPageNo + Count - 1, Run + size_t(Count - 1) * size_t(FHeader.PageSize));
    return Count;
}

int32_t TPageFileManager::WriteZeroPages(int32_t FirstPageNo, int32_t Count, const TPageHeader& Header) {
    // A file grown by its size gets its new pages as zeros: a few transfers, not one per page.
    constexpr int32_t kMaxZeroRunPages = 32;
    FLastError = 0;
    const size_t pageSize = size_t(FHeader.PageSize);
    int32_t done = 0;
    while (done < Count) {
        // With 70 pages to write, the rounds take 32, 32 and 6.
        const int32_t n = std::min(Count - done, kMaxZeroRunPages);
        const size_t bytes = size_t(n) * pageSize;
        // FZeroRunBytes tells how far the run has been zeroed, so later calls of the same length
        // or shorter skip the clearing and longer ones clear just the added part.
        if (bytes > FZeroRunBytes) {
            // Grown, the run keeps nothing: it is zeroed again, as far as it is used.
            if (bytes > FZeroRun.Size())
                FZeroRunBytes = 0;
            uint8_t* run = FZeroRun.Hold(bytes);
            std::memset(run + FZeroRunBytes, 0, bytes - FZeroRunBytes);
            FZeroRunBytes = bytes;
        }
        // Filled afresh in each round, because WriteStoredRun puts check values into the headers
        // it is given.
        FZeroHeaders.assign(size_t(n), Header);
        const int32_t written = WriteStoredRun(FirstPageNo + done, n, FZeroHeaders.data(), FZeroRun.Data());
        done += written;
        if (written < n)
            break;
    }
    return done;
}

// Grows the host file first and raises the page count in the header second. If the work stops
// between the two, the file is merely longer than the header says, instead of the header promising
// pages that are not there. A count of 0 is allowed and still saves the header.
bool TPageFileManager::AppendPages(int32_t qty) {
    if (qty < 0)
        return false;
    const int64_t total = int64_t(FHeader.TOTALPageCount) + qty;
    if (total > std::numeric_limits<int32_t>::max())
        return false; // page numbers are 32-bit
    const int64_t size = total * FHeader.PageSize;
    const int32_t oldTotal = FHeader.TOTALPageCount;
    try {
        // A host file longer than the volume (a crash after a growth) is cut to it.
        if (ESFSFile->Size() > size)
            ESFSFile->SetSize(size);
        if (!GrowHost(size) || ESFSFile->Size() != size)
            return false;
        FHeader.TOTALPageCount = static_cast<int32_t>(total);
        SaveSFHeader();
        return true;
    } catch (const Exception&) {
        // Saving the header may throw after the count was raised, so the old count is put back.
        // The host file keeps its new size.
        FHeader.TOTALPageCount = oldTotal;
        return false;
    }
}

bool TPageFileManager::GrowHost(int64_t Size) {
    // A fraction of the volume, bounded: a long run of appends grows the host file in
    // a few calls instead of one per extent, and a small volume takes little room.
    constexpr int64_t kMinAhead = int64_t(256) << 10;
    constexpr int64_t kMaxAhead = int64_t(16) << 20;
    if (ESFSFile->Size() >= Size)
        return true;
    // A quarter of the new size, held between 256 KiB and 16 MiB: 400 KiB asks for 256 KiB ahead,
    // 4 MiB for 1 MiB, 100 MiB for 16 MiB. A volume in memory asks for none.
    const int64_t ahead = FGrowAhead && !FInMemory ? std::clamp(Size / 4, kMinAhead, kMaxAhead) : 0;
    try {
        ESFSFile->SetSize(Size, ahead);
    } catch (const Exception&) {
        return false;
    }
    // The room ahead must not show in Size(): here and in AppendPages the host file counts as
    // grown only when it reports exactly the size asked for.
    return ESFSFile->Size() == Size;
}

// ---------------------------------------------------------------- host file

bool TPageFileManager::RenameFile(const std::string& NewName) {
    if (!ESFSFile->RenameFile(NewName))
        return false;
    // Taken from the host file after it has been renamed, so that DiskFree looks in the folder
    // where the file now lies.
    FFileName = ESFSFile->FileName();
    return true;
}

bool TPageFileManager::DeleteFile() {
    return ESFSFile->DeleteFile();
}

void TPageFileManager::FlushFileBuffers() {
    ESFSFile->FlushBuffers();
}

// The order matters: kept copies go first, as their page numbers would match pages of the new
// content. Then the new header is loaded, and the key is derived from it with the password given
// at construction.
void TPageFileManager::LoadFromStream(TStream& Stream) {
    ForgetKeptPage();
    ESFSFile->LoadFromStream(Stream);
    LoadSFHeader();
    DeriveKey();
}

void TPageFileManager::SetInMemory(bool value) {
    ESFSFile->SetInMemory(value);
    // Set after the host file has switched, so if that throws, the flag still tells where the
    // volume is. GrowHost and DiskFree depend on it.
    FInMemory = value;
}

// For a volume in memory this is the memory available; otherwise it is the free space where the
// host file's folder lies, or 0 when that cannot be found out.
int64_t TPageFileManager::DiskFree() const {
    if (FInMemory)
        return static_cast<int64_t>(ESFSFile->Factory().IO().AvailableMemory());
    auto space = ESFSFile->Factory().IO().SpaceOf(HostFolderOf(FFileName));
    return space ? space->FreeBytes : 0;
}

} // namespace zam
