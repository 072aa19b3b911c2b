// Every byte a single-file volume stores: the volume header, page headers, the
// allocation bitmaps' geometry, directory elements and password headers. The
// structures are exact images of the stored bytes (little-endian), so a page or
// header is read and written with one memcpy; the static checks below hold every
// offset to the format.
#pragma once

#include "platform/SysUtils.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zam {

static_assert(std::endian::native == std::endian::little, "the volume images are little-endian");

// A volume whose stored structures contradict each other or the format's limits.
class ECorruptVolume : public Exception {
public:
    using Exception::Exception;
};

constexpr char kVolumeSignature[8] = {'A', 'A', 'S', 'F', 'S', 'S', 'G', 'N'};
constexpr uint32_t kVolumeVersionBits = 0x40333333; // 2.8 as an IEEE single
constexpr int32_t kVolumeHeaderSize = 256;
constexpr int32_t kPageHeaderSize = 32;
constexpr int32_t kDirElementSize = 512;
constexpr int32_t kPasswordHeaderSize = 172;
constexpr int32_t kMasterKeySize = 32;
constexpr int32_t kMaxVolumePasswordLength = 32;
constexpr int32_t kMaxControlQuestionLength = 100;
constexpr int32_t kMaxElementNameLength = 259;
// Largest page size a volume may declare: bounds every buffer sized from disk.
constexpr int32_t kMaxVolumePageSize = 16 * 1024 * 1024;

// Page kinds (TPageHeader::PageType).
constexpr uint8_t ptDirectory = 1;
constexpr uint8_t ptGAM = 2;
constexpr uint8_t ptSGAM = 3;
constexpr uint8_t ptPFS = 4;
constexpr uint8_t ptFileMap = 5;
constexpr uint8_t ptFileData = 6;

struct TPasswordHeader {
    uint8_t Key[32];       // master key enciphered under the password
    uint8_t Pass[32];      // password enciphered under the control answer
    uint32_t KeyCRC;       // CRC-16/ARC of the plain master key
    uint32_t PassCRC;      // CRC-16/ARC of the plain Pass field
    uint8_t Question[100]; // control question enciphered under the built-in key
};

struct TSingleFileHeader {
    char Signature[8];
    uint32_t CRC; // XOR of the 61 words at offsets 12..255
    float Version;
    int32_t PageSize;
    int32_t ExtentPageCount;
    int32_t HDRPageCount;
    int32_t GAMPageCount;
    int32_t PFSPageCount;
    int32_t DIRPageCount;
    int32_t DIRFirstPageNo;
    int32_t DIRElementsCount;
    int32_t TOTALPageCount;
    TPasswordHeader PasswordHeader;
    uint8_t EncMethod;
    uint8_t CompressionLevel;
    uint8_t Reserved[30];
};

struct TPageHeader {
    int32_t NextPageNo;
    uint32_t CRC;
    uint8_t PageType;
    uint8_t EncType; // 0 plain, 1 Rijndael
    uint8_t CrcType; // 0 XOR of words, 1 CRC-16, other: unchecked
    uint8_t reserved1;
    uint8_t reserved2[20];
};

// The 64-bit fields lie on 4-byte boundaries: read them by value (copy before
// binding a reference), since they are not 8-byte aligned.
#pragma pack(push, 4)
struct TDirectoryElement {
    int32_t FirstMapPageNo;
    int64_t FileSize;
    int64_t CreationTime; // FILETIME
    int64_t LastModifiedTime;
    int64_t LastAccessTime;
    uint32_t Attributes;
    int32_t ParentID;
    uint32_t FileCRC;
    TPasswordHeader PasswordHeader;
    uint8_t IsFolder;
    uint8_t IsDeleted;
    uint8_t EncMethod;
    uint8_t Reserved1;
    char FileName[260];
    uint8_t Reserved2[28];
};

#pragma pack(pop)

static_assert(sizeof(TPasswordHeader) == kPasswordHeaderSize && alignof(TPasswordHeader) == 4);
static_assert(offsetof(TPasswordHeader, KeyCRC) == 64 && offsetof(TPasswordHeader, Question) == 72);
static_assert(sizeof(TSingleFileHeader) == kVolumeHeaderSize);
static_assert(offsetof(TSingleFileHeader, CRC) == 8 && offsetof(TSingleFileHeader, TOTALPageCount) == 48);
static_assert(offsetof(TSingleFileHeader, PasswordHeader) == 52 && offsetof(TSingleFileHeader, EncMethod) == 224);
static_assert(sizeof(TPageHeader) == kPageHeaderSize);
static_assert(offsetof(TPageHeader, PageType) == 8 && offsetof(TPageHeader, reserved2) == 12);
static_assert(sizeof(TDirectoryElement) == kDirElementSize);
static_assert(offsetof(TDirectoryElement, Attributes) == 36 && offsetof(TDirectoryElement, PasswordHeader) == 48);
static_assert(offsetof(TDirectoryElement, IsFolder) == 220 && offsetof(TDirectoryElement, FileName) == 224);
static_assert(offsetof(TDirectoryElement, Reserved2) == 484);

// The header check value: XOR of the little-endian words at offsets 12 to 255.
uint32_t VolumeHeaderCRC(const TSingleFileHeader& header);
// Signature and check value right.
bool IsVolumeHeaderValid(const TSingleFileHeader& header);
// A new volume's header (version 2.8, TOTALPageCount 1, everything else zero).
TSingleFileHeader MakeNewVolumeHeader(int32_t pageSize, int32_t extentPageCount);

// The sizes that follow from a page size and an extent size.
struct TVolumeLayout {
    int32_t PageSize = 0;
    int32_t ExtentPageCount = 0;
    int32_t PageDataSize = 0;      // PageSize - 32
    int32_t PFSBytesPerPage = 0;
    int32_t PFSExtentsPerPage = 0; // PE
    int32_t GAMBytesPerPage = 0;
    int32_t GAMExtentsPerPage = 0; // GE
    int32_t DirElementsPerPage = 0;
    int32_t MapEntriesPerPage = 0;

    static TVolumeLayout Compute(int32_t pageSize, int32_t extentPageCount);
    // Empty when a volume can be laid out with it; otherwise why not. Every
    // capacity must be at least one, and each GAM page must cover whole PFS pages
    // so that the fixed bitmap page places never collide.
    std::string Problem() const;
};

// Empty when a header (whose check value is right) describes a volume that can be
// opened safely; otherwise what is wrong. dataSize is the volume data the host
// file holds: the bitmap pages, which are always in use, must lie inside it.
std::string VolumeHeaderProblem(const TSingleFileHeader& header, int64_t dataSize);

} // namespace zam
