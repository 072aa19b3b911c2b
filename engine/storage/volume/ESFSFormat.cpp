/*
 * Builds and checks the volume header, and derives from page size and extent size how much each
 * kind of page can describe. VolumeHeaderProblem computes the layout first and stops at its
 * problem, because the later tests multiply by layout values. Problems come back as text, and an
 * empty string means none was found. MakeNewVolumeHeader leaves the CRC at zero, so the result of
 * VolumeHeaderCRC has to be stored once the other fields are final.
 */
#include "engine/storage/volume/ESFSFormat.h"

#include "engine/storage/volume/ESFSPassword.h"

#include <cstring>

namespace zam {

uint32_t VolumeHeaderCRC(const TSingleFileHeader& header) {
    // The words after the signature and the CRC itself, summed as a page's are.
    uint8_t bytes[kVolumeHeaderSize];
    std::memcpy(bytes, &header, sizeof bytes);
    // Leaving out the CRC field allows the sum to be stored in the header without changing it.
    return HeaderChecksum(bytes + 12, kVolumeHeaderSize - 12, 0);
}

bool IsVolumeHeaderValid(const TSingleFileHeader& header) {
    return std::memcmp(header.Signature, kVolumeSignature, 8) == 0 && header.CRC == VolumeHeaderCRC(header);
}

TSingleFileHeader MakeNewVolumeHeader(int32_t pageSize, int32_t extentPageCount) {
    TSingleFileHeader header;
    // Clears every byte, also those no field sets below, because the checksum runs over them too.
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.Signature, kVolumeSignature, 8);
    float version;
    // Copied as bits, so the stored pattern is exact and does not depend on converting a decimal
    // number.
    std::memcpy(&version, &kVolumeVersionBits, 4);
    header.Version = version;
    header.PageSize = pageSize;
    header.ExtentPageCount = extentPageCount;
    header.HDRPageCount = 1;
    header.TOTALPageCount = 1;
    return header;
}

TVolumeLayout TVolumeLayout::Compute(int32_t pageSize, int32_t extentPageCount) {
    TVolumeLayout g;
    g.PageSize = pageSize;
    g.ExtentPageCount = extentPageCount;
    // Returns before the divisions below, which an extent page count of 0 would break.
    if (pageSize <= kPageHeaderSize || pageSize > kMaxVolumePageSize || extentPageCount < 1)
        return g; // Problem() names it
    g.PageDataSize = pageSize - kPageHeaderSize;
    const int64_t bits = int64_t(g.PageDataSize) * 8;
    const int64_t e = extentPageCount;
    // Rounded down to whole extents, at one bit per page. With 4000 data bytes and 24 pages per
    // extent, 31,992 of 32,000 bits are used: 3999 bytes for 1333 extents.
    g.PFSBytesPerPage = static_cast<int32_t>((bits - bits % e) / 8);
    g.PFSExtentsPerPage = static_cast<int32_t>(int64_t(g.PFSBytesPerPage) * 8 / e);
    // Zero when one extent needs more bits than a page has; the modulo below would then divide by
    // zero, and Problem reports the case.
    if (g.PFSExtentsPerPage > 0) {
        g.GAMBytesPerPage = static_cast<int32_t>((bits - bits % g.PFSExtentsPerPage) / 8);
        g.GAMExtentsPerPage = g.GAMBytesPerPage * 8;
    }
    g.DirElementsPerPage = g.PageDataSize / kDirElementSize;
    g.MapEntriesPerPage = g.PageDataSize / 4;
    return g;
}

std::string TVolumeLayout::Problem() const {
    // Stricter than the test in Compute: the page must also hold at least one directory element.
    if (PageSize < kPageHeaderSize + kDirElementSize || PageSize > kMaxVolumePageSize)
        return "page size " + std::to_string(PageSize) + " out of range";
    if (ExtentPageCount < 1)
        return "extent page count " + std::to_string(ExtentPageCount) + " out of range";
    if (PFSExtentsPerPage < 1 || GAMExtentsPerPage < 1)
        return "extent page count " + std::to_string(ExtentPageCount) + " too large for the page size";
    return {};
}

namespace {

// The first byte past page `page`, in 64 bits.
int64_t PageEnd(int64_t page, int32_t pageSize) {
    return (page + 1) * pageSize;
}

} // namespace

std::string VolumeHeaderProblem(const TSingleFileHeader& h, int64_t dataSize) {
    TVolumeLayout g = TVolumeLayout::Compute(h.PageSize, h.ExtentPageCount);
    if (std::string problem = g.Problem(); !problem.empty())
        return problem;
    if (h.HDRPageCount != 1)
        return "header page count " + std::to_string(h.HDRPageCount) + " is not 1";
    if (h.TOTALPageCount < 1)
        return "total page count " + std::to_string(h.TOTALPageCount) + " out of range";
    if (h.PFSPageCount < 0 || h.GAMPageCount < 0 || h.DIRPageCount < 0 || h.DIRElementsCount < 0)
        return "negative page or element count";
    if (h.EncMethod > 1)
        return "unknown encryption method " + std::to_string(h.EncMethod);

    const int64_t e = h.ExtentPageCount;
    if (h.PFSPageCount > 0) {
        // PFS pages start at page 1 and repeat after the pages one of them covers. With 1333
        // extents of 24 pages the second is page 31,993. It must lie within both the page count
        // and the data present.
        int64_t last = 1 + int64_t(h.PFSPageCount - 1) * g.PFSExtentsPerPage * e;
        if (last >= h.TOTALPageCount || PageEnd(last, h.PageSize) > dataSize)
            return "PFS page count " + std::to_string(h.PFSPageCount) + " beyond the volume";
    }
    if (h.GAMPageCount > 0) {
        // The same pattern from page 3, spaced by GAMExtentsPerPage extents; the 64-bit product
        // keeps large counts from overflowing.
        int64_t lastSGAM = 3 + int64_t(h.GAMPageCount - 1) * g.GAMExtentsPerPage * e;
        if (lastSGAM >= h.TOTALPageCount || PageEnd(lastSGAM, h.PageSize) > dataSize)
            return "GAM page count " + std::to_string(h.GAMPageCount) + " beyond the volume";
    }
    // Directory pages are in use, so the host file holds them; the directory is
    // read into a buffer sized from this count.
    if (h.DIRPageCount >= h.TOTALPageCount || int64_t(h.DIRPageCount) * h.PageSize >= dataSize)
        return "directory page count " + std::to_string(h.DIRPageCount) + " beyond the volume";
    // Without directory pages the first page number has no meaning and is not checked.
    if (h.DIRPageCount > 0 && (h.DIRFirstPageNo < h.HDRPageCount || h.DIRFirstPageNo >= h.TOTALPageCount))
        return "first directory page " + std::to_string(h.DIRFirstPageNo) + " out of range";
    if (int64_t(h.DIRElementsCount) > int64_t(h.DIRPageCount) * g.DirElementsPerPage)
        return "directory element count " + std::to_string(h.DIRElementsCount) + " exceeds its pages";
    return {};
}

} // namespace zam
