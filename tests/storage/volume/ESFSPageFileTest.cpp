/*
 * Tests the page store of a volume and the allocator on top of it by comparing return values,
 * messages and the raw bytes of the host file. TPageFileManager reads and writes numbered pages,
 * and a TFreeSpaceManager built on it hands out and takes back pages through bitmap pages kept in
 * that same store. Page 0 is the header page, so extents count from page 1: with 8 pages per
 * extent, extent 0 is pages 1 to 8. Many tests close the manager before reading the file or
 * opening it again, and some route the disk through an injected fault layer. The fixture supplies
 * the folder and path they share.
 */
#include "engine/storage/volume/ESFSFreeSpace.h"
#include "engine/storage/volume/ESFSPageFile.h"
#include "engine/storage/volume/ESFSPassword.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <zlib.h>

using namespace zam;
using namespace zam::esfs_test;

namespace {

constexpr uint16_t kOpenExclusive = 0x12;
// Parts of 1 GiB keep the small volumes here in one host file, which the fixed byte offsets in
// these tests rely on. The type must stay 64 bits wide, because NewVolumeBytes copies 8 bytes of
// this constant into the expected part header.
constexpr int64_t kPartSize = int64_t(1) << 30;

std::unique_ptr<TPageFileManager> Create(const std::string& path, int32_t pageSize = 4096, int32_t extent = 8,
                                         const std::string& password = "", int64_t partSize = kPartSize,
                                         std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory(),
                                         bool inMemory = false) {
    return std::make_unique<TPageFileManager>(path, kModeCreate, password, "", "", inMemory, pageSize, extent,
                                              partSize, factory);
}

// Passes 4096, 8 and -1 whatever volume is opened. The geometry stored in the volume header wins,
// but the arguments must still be valid ones, since the constructor checks them on an open too.
std::unique_ptr<TPageFileManager> Open(const std::string& path, const std::string& password = "",
                                       std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory(),
                                       uint16_t mode = kOpenExclusive) {
    return std::make_unique<TPageFileManager>(path, mode, password, "", "", false, 4096, 8, -1, factory);
}

// Changes the stored volume header of a one-part volume, with a matching check
// value unless told otherwise.
void PatchHeader(const std::string& path, const std::function<void(TSingleFileHeader&)>& change, bool fixCrc = true) {
    // The volume header sits right behind the part header. It is copied out, changed and copied
    // back whole, so the file keeps its length. With a matching check value, a bad field gets past
    // the checksum test and reaches the check made for that field; without one, the checksum test
    // itself is what refuses the volume.
    auto bytes = ReadAll(path);
    TSingleFileHeader h;
    std::memcpy(&h, bytes.data() + kPartHeaderSize, sizeof h);
    change(h);
    if (fixCrc)
        h.CRC = VolumeHeaderCRC(h);
    std::memcpy(bytes.data() + kPartHeaderSize, &h, sizeof h);
    WriteAll(path, bytes);
}

// A data page with the given fill, written through the page store.
void WriteDataPage(TPageFileManager& pfm, int32_t pageNo, uint8_t encType, const std::vector<uint8_t>& data,
                   uint8_t crcType = 0) {
    // The data may be shorter than a page's data area but must not be longer, as the copy has no
    // bound of its own. Writing an enciphered page changes the buffer in place, so a local buffer
    // is used and the caller's data stays plain. A failed ASSERT here leaves only this helper; the
    // calling test records the failure and runs on.
    TFFPageBuffer page = pfm.AllocPageBuffer();
    page.PageHeader.PageType = ptFileData;
    page.PageHeader.EncType = encType;
    page.PageHeader.CrcType = crcType;
    std::memcpy(page.pData, data.data(), data.size());
    ASSERT_TRUE(pfm.WritePage(page, pageNo, -1, "")) << pfm.LastError();
}

class ESFSPageStore : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and path is built from dir, so dir
    // has to stay first.
    TTempFolder dir;
    std::string path = dir / "volume.edb";
};

// ---------------------------------------------------------------- format of a new volume

TEST_F(ESFSPageStore, NewVolumeBytes) {
    struct Case {
        int32_t pageSize, extent;
        uint32_t crc; // XOR of version 0x40333333, page size, extent size, HDRPageCount 1, TOTALPageCount 1
    };
    // For 4096 and 8 the sum runs 0x40333333 ^ 0x1000 = 0x40332333, then ^ 8 = 0x4033233B; the two
    // page counts of 1 cancel each other out.
    for (Case c : {Case{4096, 8, 0x4033233B}, Case{544, 2, 0x40333111}, Case{8192, 16, 0x40331323}}) {
        SCOPED_TRACE(c.pageSize);
        // The reset closes the volume at once, so what is read below is its final state on disk.
        // The cases share one path, so each creation also has to replace the volume of the case
        // before.
        Create(path, c.pageSize, c.extent).reset();
        // Starts as zeros, so a header field not filled in below is required to be zero on disk.
        // The length counts as well: a new volume ends behind its header and does not yet fill
        // page 0, even though TOTALPageCount is already 1.
        std::vector<uint8_t> expected(kPartHeaderSize + kVolumeHeaderSize, 0);
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(expected.data() + at, &v, 4); };
        std::memcpy(expected.data(), "AAMVHFSS", 8);
        std::memcpy(expected.data() + 8, &kPartSize, 8);
        const size_t h = kPartHeaderSize;
        std::memcpy(expected.data() + h, "AASFSSGN", 8);
        put32(h + 8, c.crc);
        put32(h + 12, 0x40333333);
        put32(h + 16, uint32_t(c.pageSize));
        put32(h + 20, uint32_t(c.extent));
        put32(h + 24, 1); // HDRPageCount
        put32(h + 48, 1); // TOTALPageCount
        EXPECT_EQ(ReadAll(path), expected);

        auto pfm = Open(path);
        // Open asks for 4096 and 8, so the 544 and 8192 cases show that the page size comes from
        // the stored header and not from the arguments.
        EXPECT_EQ(pfm->Header().PageSize, c.pageSize);
        EXPECT_EQ(pfm->Header().Version, 2.8f);
        EXPECT_EQ(pfm->PageDataSize(), c.pageSize - 32);
    }
}

TEST_F(ESFSPageStore, EncryptedVolumeHeader) {
    Create(path, 4096, 8, "right").reset();
    auto pfm = Open(path, "right");
    EXPECT_EQ(pfm->Header().EncMethod, 1);
    EXPECT_TRUE(pfm->PasswordAccepted());
    std::string key;
    // Decodes the master key from the stored password header independently of the manager and
    // compares it with the key the manager works with.
    EXPECT_TRUE(DecodeMasterKey(pfm->Header().PasswordHeader, "right", key));
    EXPECT_EQ(pfm->Key(), key);
    // The password header is part of the volume header, so an encrypted new volume is exactly as
    // long as a plain one.
    EXPECT_EQ(ReadAll(path).size(), size_t(kPartHeaderSize + kVolumeHeaderSize));
}

TEST_F(ESFSPageStore, RefusedArguments) {
    // 544 and 1 are the smallest page size and extent accepted; 543 and 0 lie just below them.
    EXPECT_EQ(ErrorOf([&] { Create(path, 543, 8); }),
              "TPageFileManager.Create - page size should be >= 544bytes .");
    EXPECT_EQ(ErrorOf([&] { Create(path, 4096, 0); }),
              "TPageFileManager.Create - extent page count should be >= 1 Page.");
    EXPECT_EQ(ErrorOf([&] { Open(dir / "missing"); }), "File '" + dir / "missing" + "' not found");

    Create(path).reset();
    const auto before = ReadAll(path);
    // Also when an existing volume is opened (whose own geometry is fine).
    EXPECT_EQ(ErrorOf([&] {
                  // Calls the constructor directly because Open always passes a page size of 4096
                  // and could not send 543.
                  TPageFileManager(path, kOpenExclusive, "", "", "", false, 543, 8, -1);
              }),
              "TPageFileManager.Create - page size should be >= 544bytes .");
    // A refused password header leaves an existing volume of that name alone.
    EXPECT_EQ(ErrorOf([&] { Create(path, 4096, 8, std::string(33, 'x')); }),
              "Password length should be shorter then 32");
    // Covers both refusals above: neither the bad page size on open nor the 33-character password
    // on create may touch the volume already there.
    EXPECT_EQ(ReadAll(path), before);

    WriteAll(dir / "text", Pattern(1000, 1));
    EXPECT_EQ(ErrorOf([&] { Open(dir / "text"); }), "File text has corrupted header.");
}

// ---------------------------------------------------------------- damaged headers

TEST_F(ESFSPageStore, DamagedHeadersAreRefusedWithoutWriting) {
    {
        // The one allocation grows the volume to nine pages with one PFS and one GAM page, which
        // gives the cases below counts to contradict. The scope closes the volume before its bytes
        // are taken as the good image.
        auto pfm = Create(path);
        TFreeSpaceManager fsm(*pfm);
        TPageList pages;
        ASSERT_TRUE(fsm.GetPages(1, 1, false, pages)); // bitmap pages 1 to 3
    }
    const auto good = ReadAll(path);
    struct Case {
        const char* name;
        std::function<void(TSingleFileHeader&)> change;
        bool fixCrc;
        const char* expected; // the start of the message
    };
    const std::string corrupt = "TPageFileManager.LoadSFHeader - corrupt volume: ";
    const Case cases[] = {
        {"flipped byte", [](TSingleFileHeader& h) { h.PageSize ^= 0x100; }, false,
         "TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted."},
        {"flipped reserved byte", [](TSingleFileHeader& h) { h.Reserved[29] ^= 1; }, false,
         "TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted."},
        {"signature", [](TSingleFileHeader& h) { h.Signature[0] = 'B'; }, true,
         "TESingleFileSystem.LoadHeader - Invalid ESFS file, header is corrupted."},
        {"page size 0", [](TSingleFileHeader& h) { h.PageSize = 0; }, true, "corrupt"},
        {"page size below a directory element", [](TSingleFileHeader& h) { h.PageSize = 100; }, true, "corrupt"},
        {"page size 1 GiB", [](TSingleFileHeader& h) { h.PageSize = 1 << 30; }, true, "corrupt"},
        {"no pages per extent", [](TSingleFileHeader& h) { h.ExtentPageCount = 0; }, true, "corrupt"},
        {"extent larger than a bitmap page covers", [](TSingleFileHeader& h) { h.ExtentPageCount = 40000; },
         true, "corrupt"},
        {"two header pages", [](TSingleFileHeader& h) { h.HDRPageCount = 2; }, true, "corrupt"},
        {"no pages", [](TSingleFileHeader& h) { h.TOTALPageCount = 0; }, true, "corrupt"},
        {"PFS pages beyond the file", [](TSingleFileHeader& h) { h.PFSPageCount = 3; }, true, "corrupt"},
        {"negative GAM pages", [](TSingleFileHeader& h) { h.GAMPageCount = -1; }, true, "corrupt"},
        {"directory page 0", [](TSingleFileHeader& h) { h.DIRPageCount = 1; }, true, "corrupt"},
        {"more elements than directory pages hold",
         [](TSingleFileHeader& h) {
             // Page 4 lies inside the nine-page volume, so the first directory page is in range
             // and only the element count is wrong: eight elements do not fit the 4064 data bytes
             // of one directory page.
             h.DIRPageCount = 1;
             h.DIRFirstPageNo = 4;
             h.DIRElementsCount = 8;
         },
         true, "corrupt"},
        {"unknown encryption", [](TSingleFileHeader& h) { h.EncMethod = 2; }, true, "corrupt"},
        {"bitmaps cannot cover the extents", [](TSingleFileHeader& h) { h.TOTALPageCount = 1 + 8 * 40000; }, true,
         "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(path, good);
        PatchHeader(path, c.change, c.fixCrc);
        const auto damaged = ReadAll(path);
        // Both objects are built because the refusals come from two places: most damage stops the
        // page manager, while the last case opens there and is refused by the allocator. That case
        // claims 40000 extents, more than its single PFS page can cover.
        std::string text = ErrorOf([&] {
            auto pfm = Open(path);
            TFreeSpaceManager fsm(*pfm);
        });
        // rfind with position 0 matches only at the start of the text, so the general corrupt
        // cases are held to the common prefix and the others to the whole message.
        if (std::string(c.expected) == "corrupt")
            EXPECT_EQ(text.rfind(corrupt, 0), 0u) << text;
        else
            EXPECT_EQ(text, c.expected);
        // ErrorOf yields only the text, so the same opening is repeated to check the exception's
        // type.
        EXPECT_THROW(
            {
                auto pfm = Open(path);
                TFreeSpaceManager fsm(*pfm);
            },
            ECorruptVolume);
        // After two refused openings the file must still hold the damaged bytes: nothing is
        // repaired or rewritten on the way out.
        EXPECT_EQ(ReadAll(path), damaged);
    }
    // Any version is accepted.
    WriteAll(path, good);
    PatchHeader(path, [](TSingleFileHeader& h) { h.Version = 9.5f; });
    EXPECT_NO_THROW(Open(path));
}

// ---------------------------------------------------------------- pages

TEST_F(ESFSPageStore, PageChecksAndNothingWrittenOnFailure) {
    const auto data = Pattern(4064, 2);
    {
        auto pfm = Create(path);
        // Four pages on top of page 0 make five, so pages 1 to 4 are valid and 5 is the first
        // number outside. Pages 1, 2 and 3 then get check types 0, 1 and 2.
        ASSERT_TRUE(pfm->AppendPages(4));
        WriteDataPage(*pfm, 1, 0, data);
        WriteDataPage(*pfm, 2, 0, data, 1);
        WriteDataPage(*pfm, 3, 0, data, 2);
    }
    // In a one-part volume page n starts at the part header's size plus n times the page size.
    // Within the page, the check value is at offset 4 and the data begins at offset 32.
    const size_t page2 = kPartHeaderSize + 2 * 4096;
    auto onDisk = ReadAll(path);
    uint32_t crc16;
    std::memcpy(&crc16, onDisk.data() + page2 + 4, 4);
    EXPECT_EQ(crc16, HeaderChecksum(data.data(), 4064, 1));
    // CRC type 2: no check value is stored.
    EXPECT_EQ(onDisk[kPartHeaderSize + 3 * 4096 + 4], 0);

    // A flipped data byte of a page with each check type.
    struct Case {
        int32_t page;
        bool detected;
    };
    for (Case c : {Case{1, true}, Case{2, true}, Case{3, false}}) {
        auto damaged = onDisk;
        // Skips the 32-byte page header and flips one bit in data byte 100, so the header stays
        // intact and only a check over the data can notice.
        damaged[kPartHeaderSize + size_t(c.page) * 4096 + 32 + 100] ^= 0x10;
        WriteAll(path, damaged);
        auto pfm = Open(path);
        TFFPageBuffer page = pfm->AllocPageBuffer();
        EXPECT_EQ(pfm->ReadPage(page, c.page, -1, "", false), !c.detected) << c.page;
        EXPECT_EQ(pfm->LastError(), c.detected ? esfsErrChecksum : 0);
        // The header alone is never checked.
        EXPECT_TRUE(pfm->ReadPage(page, c.page, 0, "", false));
        // Closed first, so the comparison also catches a write made while closing. Each round
        // starts again from the intact bytes with a single page damaged.
        pfm.reset();
        EXPECT_EQ(ReadAll(path), damaged);
    }
    WriteAll(path, onDisk);

    auto pfm = Open(path);
    TFFPageBuffer page = pfm->AllocPageBuffer();
    ASSERT_TRUE(pfm->ReadPage(page, 1, -1, "", false));
    EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 4064), data);
    // Page numbers outside the volume.
    EXPECT_FALSE(pfm->ReadPage(page, 0, -1, "", false));
    EXPECT_EQ(pfm->LastError(), esfsErrReadHeader);
    EXPECT_FALSE(pfm->ReadPage(page, 5, -1, "", false));
    EXPECT_FALSE(pfm->WritePage(page, 5, -1, ""));
    EXPECT_EQ(pfm->LastError(), esfsErrWriteHeader);
    TFFPage noData;
    // A TFFPage made this way has no data buffer. That is fine for a header-only read with size 0,
    // but a read of data throws instead of returning false.
    EXPECT_EQ(ErrorOf([&] { pfm->ReadPage(noData, 1, -1, "", false); }),
              "TPageFileManager.ReadPage - pData is nil.");
    // An unknown encryption type is likewise an exception and not an error code. The byte
    // comparison after the close shows that it was raised before anything reached the file.
    page.PageHeader.EncType = 5;
    EXPECT_EQ(ErrorOf([&] { pfm->WritePage(page, 1, -1, ""); }),
              "TPageFileManager.EncodeBuffer - Unknown encryption type");
    pfm.reset();
    EXPECT_EQ(ReadAll(path), onDisk);

    // A page cut short inside its data.
    onDisk.resize(kPartHeaderSize + 4 * 4096 + 32 + 10);
    // Keeps the whole 32-byte header of page 4 and 10 bytes of its data. The header can therefore
    // be read, and the error has to name the data and not the header.
    WriteAll(path, onDisk);
    pfm = Open(path);
    EXPECT_FALSE(pfm->ReadPage(page, 4, -1, "", false));
    EXPECT_EQ(pfm->LastError(), esfsErrReadData);
}

TEST_F(ESFSPageStore, EncipheredPagesAndWrongPassword) {
    const auto plain = Pattern(4064, 3);
    {
        auto pfm = Create(path, 4096, 8, "right");
        ASSERT_TRUE(pfm->AppendPages(2));
        TFFPageBuffer page = pfm->AllocPageBuffer();
        page.PageHeader.PageType = ptFileData;
        page.PageHeader.EncType = 1;
        std::memcpy(page.pData, plain.data(), plain.size());
        ASSERT_TRUE(pfm->WritePage(page, 1, -1, ""));
        // The caller's buffer holds the stored, enciphered bytes.
        EXPECT_NE(std::vector<uint8_t>(page.pData, page.pData + 4064), plain);
        auto stored = ReadAll(path);
        EXPECT_EQ(std::memcmp(stored.data() + kPartHeaderSize + 4096 + 32, page.pData, 4064), 0);
        // A plain page in an enciphered volume is read plain.
        WriteDataPage(*pfm, 2, 0, plain);
    }
    const auto before = ReadAll(path);
    {
        auto pfm = Open(path, "right");
        TFFPageBuffer page = pfm->AllocPageBuffer();
        ASSERT_TRUE(pfm->ReadPage(page, 1, -1, "", false));
        EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 4064), plain);
    }
    for (const char* wrong : {"wrong", ""}) {
        SCOPED_TRACE(wrong);
        // Opening with a wrong or empty password does not throw. The volume opens with
        // PasswordAccepted false, and a failure shows only when an enciphered page has to be
        // decoded or encoded.
        auto pfm = Open(path, wrong);
        EXPECT_FALSE(pfm->PasswordAccepted());
        TFFPageBuffer page = pfm->AllocPageBuffer();
        EXPECT_FALSE(pfm->ReadPage(page, 1, -1, "", false));
        EXPECT_EQ(pfm->LastError(), esfsErrDecode);
        EXPECT_TRUE(pfm->ReadPage(page, 2, -1, "", false));
        EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 4064), plain);
        // Page 2 was just read and is plain, so the type is set by hand to ask for an enciphered
        // write. It must fail before the disk is touched, or page 1 would be lost to the right
        // password.
        page.PageHeader.EncType = 1;
        EXPECT_FALSE(pfm->WritePage(page, 1, -1, ""));
        EXPECT_EQ(pfm->LastError(), esfsErrEncode);
        // The stored bytes can still be read as they are.
        EXPECT_TRUE(pfm->ReadPage(page, 1, -1, "", true));
        pfm.reset();
        EXPECT_EQ(ReadAll(path), before);
    }
}

// A run laid out as stored goes out as the same bytes that WritePages writes for the
// same pages, plain and enciphered, with either check type; a transfer cut short
// counts the whole pages that reached the file and tells whether a header or data was
// cut, and a run reaching outside the volume writes nothing.
TEST_F(ESFSPageStore, ARunLaidOutAsStoredIsWrittenAsWritePagesWritesIt) {
    constexpr int32_t kPages = 3, kPds = 4064, kPageSize = 4096;
    for (const char* password : {"", "secret"}) {
        for (uint8_t crcType : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(std::string(password) + " crc " + std::to_string(crcType));
            const uint8_t encType = *password ? 1 : 0;
            auto io = std::make_shared<TFaultInjectingDiskIO>();
            const std::string volume = dir / (std::string("run") + password + std::to_string(crcType) + ".edb");
            auto pfm = Create(volume, kPageSize, 8, password, kPartSize, std::make_shared<TESFSPartFactory>(io));
            // Seven pages give numbers 1 to 7: 1 to 3 for WritePages, 4 to 6 for the stored run,
            // and 7 as a spare that the run reaching outside starts just before.
            ASSERT_TRUE(pfm->AppendPages(2 * kPages + 1));
            std::vector<TPageHeader> headers(kPages);
            for (TPageHeader& h : headers) {
                h.NextPageNo = -1;
                h.PageType = ptFileData;
                h.EncType = encType;
                h.CrcType = crcType;
            }
            const auto data = Pattern(size_t(kPages) * kPds, 9);
            // WritePages gets copies because it works in the buffers it is given: the headers come
            // back with their check values, and enciphering would overwrite data that is still
            // needed for the second layout.
            auto copied = data;
            auto copiedHeaders = headers;
            ASSERT_EQ(pfm->WritePages(1, kPages, copiedHeaders.data(), copied.data(), ""), kPages);
            // The same pages laid out as stored, coded in place, one page further on.
            std::vector<uint8_t> run(size_t(kPages) * kPageSize, 0xCC);
            // WritePages takes the data packed, one page every 4064 bytes; a stored run has one
            // every 4096, with 32 bytes left in front for the header. Those gaps hold 0xCC until
            // WriteStoredRun fills them, so a header byte it missed would show in the comparison
            // of the file.
            for (int32_t i = 0; i < kPages; ++i)
                std::memcpy(run.data() + size_t(i) * kPageSize + kPageHeaderSize, data.data() + size_t(i) * kPds,
                            kPds);
            const std::vector<int32_t> codeFrom(kPages, 0);
            // Starts at the first page's data and steps by the full page size, which leaves the
            // header gaps alone. It has to run before WriteStoredRun, which writes the data as it
            // finds it and sets the headers' check values.
            ASSERT_TRUE(pfm->EncodePages(run.data() + kPageHeaderSize, kPages, codeFrom.data(), encType, "",
                                         kPageSize));
            auto runHeaders = headers;
            ASSERT_EQ(pfm->WriteStoredRun(1 + kPages, kPages, runHeaders.data(), run.data()), kPages);
            const auto bytes = ReadAll(volume);
            const size_t first = kPartHeaderSize + size_t(kPageSize);
            const size_t length = size_t(kPages) * kPageSize;
            // Compares pages 1 to 3 with pages 4 to 6, headers included. This can hold for
            // enciphered pages too only because the stored bytes do not depend on the page number.
            EXPECT_TRUE(std::equal(bytes.begin() + std::ptrdiff_t(first), bytes.begin() + std::ptrdiff_t(first + length),
                                   bytes.begin() + std::ptrdiff_t(first + length)));
            for (int32_t i = 0; i < kPages; ++i)
                EXPECT_EQ(runHeaders[size_t(i)].CRC, copiedHeaders[size_t(i)].CRC) << i;
            TFFPageBuffer page = pfm->AllocPageBuffer();
            ASSERT_TRUE(pfm->ReadPage(page, 2 + kPages, -1, "", false));
            EXPECT_TRUE(std::equal(page.pData, page.pData + kPds, data.begin() + kPds));

            // Cut short: inside the third page's data, then inside the second page's header.
            struct TCut {
                int64_t bytes;
                int32_t whole;
                int32_t error;
            };
            // The first cut lets 2 * 4096 + 32 + 5 = 8229 bytes through: two whole pages, the
            // third header and 5 data bytes, so data was cut. The second lets 4103 through: one
            // whole page and 7 of the 32 bytes of the next header.
            for (const TCut cut : {TCut{2 * kPageSize + kPageHeaderSize + 5, 2, esfsErrWriteData},
                                   TCut{kPageSize + 7, 1, esfsErrWriteHeader}}) {
                io->AddFault({TDiskOp::Write, "", 0, 1, cut.bytes});
                // Starts again from headers without check values, since the earlier call filled
                // them in. The run itself is reused because its data is already coded, and coding
                // it twice would change it.
                runHeaders = headers;
                EXPECT_EQ(pfm->WriteStoredRun(1 + kPages, kPages, runHeaders.data(), run.data()), cut.whole);
                EXPECT_EQ(pfm->LastError(), cut.error);
                io->ClearFaults();
            }
            const auto before = ReadAll(volume);
            // Equal file bytes alone would not reveal a rewrite of the same content, so the number
            // of write calls is compared as well.
            const int64_t writes = io->Calls(TDiskOp::Write);
            // Starts at page 6 and covers 6, 7 and 8, but the volume ends at 7. The first two
            // pages are valid, so this shows that the range is checked as a whole before the first
            // write.
            EXPECT_EQ(pfm->WriteStoredRun(2 * kPages, kPages, runHeaders.data(), run.data()), 0);
            EXPECT_EQ(pfm->LastError(), esfsErrWriteHeader);
            EXPECT_EQ(io->Calls(TDiskOp::Write), writes);
            EXPECT_EQ(ReadAll(volume), before);
        }
    }
}

TEST_F(ESFSPageStore, HeaderOnlyWriteKeepsTheCheckValue) {
    const auto data = Pattern(4064, 4);
    auto pfm = Create(path);
    ASSERT_TRUE(pfm->AppendPages(3));
    for (uint8_t crcType : {uint8_t(0), uint8_t(1)}) {
        WriteDataPage(*pfm, 1, 0, data, crcType);
        TFFPage header;
        // Size 0 transfers the page header alone, so a TFFPage without a data buffer is enough for
        // this read and for the write below.
        ASSERT_TRUE(pfm->ReadPage(header, 1, 0, "", false));
        header.PageHeader.NextPageNo = 7;
        header.PageHeader.CRC = 0x12345678; // whatever the caller holds
        // A header-only write has no data to compute a check value from. It must keep the stored
        // value and its type, or the full read below would fail its check; in the second round the
        // page stays at type 1 although 0 is passed here. The new NextPageNo is taken over even
        // though 7 lies beyond this volume.
        header.PageHeader.CrcType = 0;
        ASSERT_TRUE(pfm->WritePage(header, 1, 0, ""));
        TFFPageBuffer page = pfm->AllocPageBuffer();
        ASSERT_TRUE(pfm->ReadPage(page, 1, -1, "", false)) << int(crcType);
        EXPECT_EQ(page.PageHeader.NextPageNo, 7);
        EXPECT_EQ(page.PageHeader.CrcType, crcType);
        EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 4064), data);
    }
}

// ---------------------------------------------------------------- allocation

TEST_F(ESFSPageStore, FirstPagesOfTheDefaultGeometry) {
    auto pfm = Create(path, 4096, 8);
    TFreeSpaceManager fsm(*pfm);
    TPageList pages;
    // The first allocation also lays out the bitmaps: page 1 becomes PFS, 2 GAM and 3 SGAM, and
    // the caller gets 4. The volume grows by a whole extent, from 1 page to 9, and the rest of
    // extent 0 stays open for sharing, which is what makes it mixed.
    ASSERT_TRUE(fsm.GetPages(1, 1, false, pages));
    EXPECT_EQ(pages, TPageList({4}));
    EXPECT_EQ(pfm->Header().TOTALPageCount, 9);
    EXPECT_EQ(fsm.PFSPageMap(), std::vector<int32_t>({1}));
    EXPECT_EQ(fsm.GAMPageMap(), std::vector<int32_t>({2}));
    EXPECT_TRUE(fsm.ExtentIsMixed(0));
    EXPECT_FALSE(fsm.ExtentIsFree(0));
    EXPECT_EQ(fsm.MixedExtentCount(), 1);
    for (int32_t p = 1; p <= 8; ++p)
        EXPECT_EQ(fsm.IsPageFree(p), p > 4) << p;
    auto bytes = ReadAll(path);
    for (auto [pageNo, type] : {std::pair{1, ptPFS}, std::pair{2, ptGAM}, std::pair{3, ptSGAM}})
        EXPECT_EQ(bytes[kPartHeaderSize + size_t(pageNo) * 4096 + 8], type) << pageNo;
    // The first page is the highest bit: 0xF0 is 11110000, so the set bits are pages 1 to 4 and
    // the clear ones pages 5 to 8.
    EXPECT_EQ(bytes[kPartHeaderSize + 4096 + 32], 0xF0); // pages 1 to 4 in use

    // The start page's extent first, then a new extent.
    ASSERT_TRUE(fsm.GetPages(3, 4, false, pages));
    EXPECT_EQ(pages, TPageList({5, 6, 7}));
    // Only page 8 is left in extent 0, so the request is split: it takes 8, the volume grows to 17
    // pages, and 9 comes from extent 1. Extent 1 still has seven free pages and is now the mixed
    // one.
    ASSERT_TRUE(fsm.GetPages(2, 4, false, pages));
    EXPECT_EQ(pages, TPageList({8, 9}));
    EXPECT_EQ(pfm->Header().TOTALPageCount, 17);
    EXPECT_FALSE(fsm.ExtentIsMixed(0)); // its last page went
    EXPECT_TRUE(fsm.ExtentIsMixed(1));
    EXPECT_EQ(fsm.MixedExtentCount(), 1);
    EXPECT_EQ(fsm.FreeExtentCount(), 0);

    // The bitmaps on disk say the same.
    TFreeSpaceManager reloaded(*pfm);
    for (int32_t p = 1; p <= 16; ++p)
        EXPECT_EQ(reloaded.IsPageFree(p), p > 9) << p;
    EXPECT_EQ(reloaded.MixedExtentCount(), 1);
}

TEST_F(ESFSPageStore, FirstPagesOfTheCompactGeometry) {
    auto pfm = Create(path, 544, 2);
    TFreeSpaceManager fsm(*pfm);
    TPageList pages;
    ASSERT_TRUE(fsm.GetPages(1, 1, false, pages));
    // Extent 0 holds the PFS and GAM pages, extent 1 the SGAM page and page 4.
    EXPECT_EQ(pages, TPageList({4}));
    EXPECT_EQ(pfm->Header().TOTALPageCount, 5);
    EXPECT_EQ(fsm.ExtentCount(), 2);
    EXPECT_EQ(fsm.PFSPageMap(), std::vector<int32_t>({1}));
    EXPECT_EQ(fsm.GAMPageMap(), std::vector<int32_t>({2}));
    for (int e : {0, 1}) {
        // An extent with no page left is neither free nor mixed. With two pages per extent, the
        // three bitmap pages and page 4 fill the first two completely.
        EXPECT_FALSE(fsm.ExtentIsFree(e));
        EXPECT_FALSE(fsm.ExtentIsMixed(e));
    }
    EXPECT_EQ(fsm.MixedExtentCount(), 0);
    ASSERT_TRUE(fsm.GetPages(3, 4, false, pages));
    EXPECT_EQ(pages, TPageList({5, 6, 7}));
    EXPECT_EQ(fsm.MixedExtentCount(), 1); // page 8 is left in extent 3
}

TEST_F(ESFSPageStore, UniformExtentsFreeingAndTheCut) {
    auto pfm = Create(path, 4096, 8);
    TFreeSpaceManager fsm(*pfm);
    TPageList pages;
    ASSERT_TRUE(fsm.GetPages(1, 1, false, pages));
    // Page 1000 is outside the volume and serves only as a hint. Asking for whole extents skips
    // the free pages 5 to 8 of the mixed extent 0 and takes the new extent of pages 9 to 16, of
    // which three are handed out.
    ASSERT_TRUE(fsm.GetPages(3, 1000, true, pages));
    EXPECT_EQ(pages, TPageList({9, 10, 11}));
    EXPECT_FALSE(fsm.ExtentIsFree(1)); // reserved to the caller
    EXPECT_FALSE(fsm.ExtentIsMixed(1));
    TPageList more;
    ASSERT_TRUE(fsm.GetPages(2, 11, false, more)); // its start page lies in that extent
    EXPECT_EQ(more, TPageList({12, 13}));

    TPageList all{11, 9, 13, 10, 12};
    // Freeing works on the caller's own list and leaves it sorted, so a caller that needs its
    // order must pass a copy. With its last used page gone, the extent returns to the free ones,
    // including pages 14 to 16 that were never handed out.
    fsm.FreePages(all);
    EXPECT_EQ(all, TPageList({13, 12, 11, 10, 9})); // sorted descending
    EXPECT_TRUE(fsm.ExtentIsFree(1));
    EXPECT_FALSE(fsm.ExtentIsMixed(1));
    EXPECT_EQ(fsm.FreeExtentCount(), 1);
    // The result is in data bytes, not pages: 8 pages of 4064 bytes each. The free pages 5 to 8
    // are not in it, because extent 0 is mixed and only wholly free extents count.
    EXPECT_EQ(fsm.GetFreePageCount(), 8 * 4064);
    // The host file ends behind page 4, the last in use; the volume keeps its pages.
    EXPECT_EQ(pfm->HostFile().Size(), 5 * 4096);
    EXPECT_EQ(pfm->Header().TOTALPageCount, 17);

    // Bitmap pages and numbers outside the volume are never freed.
    TPageList odd{1, 2, 3, 17, 99, 0, -5};
    fsm.FreePages(odd);
    for (int32_t p : {1, 2, 3})
        EXPECT_FALSE(fsm.IsPageFree(p));

    // A freed page past the cut reads as a zero page; an allocation brings it back
    // as zeros on disk.
    TFFPageBuffer page = pfm->AllocPageBuffer();
    // Page 12 is still inside the 17-page volume but behind the end of the shortened host file,
    // and it reads as zeros without an error. Page 17 is outside the volume itself and fails.
    ASSERT_TRUE(pfm->ReadPage(page, 12, -1, "", false));
    EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 4064), std::vector<uint8_t>(4064, 0));
    EXPECT_FALSE(pfm->ReadPage(page, 17, -1, "", false));
    // Page 12 is free, yet the answer is 9: the start page selects the extent, and the first free
    // page in it is taken.
    ASSERT_TRUE(fsm.GetPages(1, 12, false, pages));
    EXPECT_EQ(pages, TPageList({9}));
    EXPECT_GE(pfm->HostFile().Size(), 10 * 4096);
    ASSERT_TRUE(pfm->ReadPage(page, 9, -1, "", false));
    page.pData[7] = 0x77; // a partial write: read, change, write back
    ASSERT_TRUE(pfm->WritePage(page, 9, -1, ""));
    ASSERT_TRUE(pfm->ReadPage(page, 9, -1, "", false));
    EXPECT_EQ(page.pData[7], 0x77);
    EXPECT_EQ(page.pData[8], 0);
}

TEST_F(ESFSPageStore, DeleteTheLastFileThenWriteASmallOne) {
    TPageList small;
    {
        auto pfm = Create(path, 4096, 8, "pw");
        TFreeSpaceManager fsm(*pfm);
        TPageList first, last;
        ASSERT_TRUE(fsm.GetPages(5, 1, false, first)); // pages 4 to 8
        // Twenty pages take three whole extents, pages 9 to 32. Freeing them cuts the host file
        // back to pages 0 to 8.
        ASSERT_TRUE(fsm.GetPages(20, 8, true, last));  // whole extents behind them
        for (int32_t p : last)
            WriteDataPage(*pfm, p, 1, Pattern(4064, uint32_t(p)));
        fsm.FreePages(last);
        EXPECT_EQ(pfm->HostFile().Size(), 9 * 4096);
        // Pages 4 to 8 are all in use, so this page has to come from the region just cut off. It
        // must be readable before its first write, although the volume is encrypted and the page
        // was enciphered in its earlier use.
        ASSERT_TRUE(fsm.GetPages(1, 1, false, small));
        ASSERT_EQ(small.size(), 1u);
        TFFPageBuffer page = pfm->AllocPageBuffer();
        ASSERT_TRUE(pfm->ReadPage(page, small[0], -1, "", false)) << pfm->LastError();
        std::memcpy(page.pData, "small", 5);
        page.PageHeader.PageType = ptFileData;
        page.PageHeader.EncType = 1;
        ASSERT_TRUE(pfm->WritePage(page, small[0], -1, ""));
    }
    auto reopened = Open(path, "pw");
    TFreeSpaceManager again(*reopened);
    EXPECT_FALSE(again.IsPageFree(small[0]));
    TFFPageBuffer check = reopened->AllocPageBuffer();
    ASSERT_TRUE(reopened->ReadPage(check, small[0], -1, "", false));
    EXPECT_EQ(std::memcmp(check.pData, "small", 5), 0);
}

// Many files growing, shrinking and going in a volume that fills up, the small
// allocations among them: every choice of pages and the bytes of the host file are
// the ones the allocator has always made (their sums were taken from it), however
// it finds its pages.
TEST_F(ESFSPageStore, FragmentedVolumeGetsThePagesItAlwaysGot) {
    struct Case {
        int32_t pageSize, extent;
        int steps;
        int64_t budget; // bytes the disk takes after the first half of the steps
        uint64_t choices; // FNV-1a of every allocation's outcome
        uint32_t crc;     // of the host file at the end
    };
    const Case cases[] = {
        {4096, 8, 1500, 40 * 4096, 0x863cc817ced69f75, 0x219658d7},
        {544, 2, 6000, 600 * 544, 0x284d14eb05820652, 0x8e6c7200},
        {8192, 16, 800, 0, 0x34dd289c4ba11705, 0x5bb7b1c8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageSize);
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        auto pfm = Create(path, c.pageSize, c.extent, "", kPartSize, std::make_shared<TESFSPartFactory>(io));
        TFreeSpaceManager fsm(*pfm);
        // The standard fixes the output of mt19937 for a given seed, and plain remainders are used
        // instead of library distributions, whose results may differ between platforms. The
        // recorded sums depend on each draw, so adding, removing or reordering a call to rng
        // changes all that follows.
        std::mt19937 rng(uint32_t(c.pageSize));
        std::vector<TPageList> files(12);
        uint64_t choices = 1469598103934665603ull;
        auto mix = [&](int64_t v) { choices = (choices ^ uint64_t(v)) * 1099511628211ull; };
        for (int step = 0; step < c.steps; ++step) {
            // From half way on the disk takes only the case's budget, so later growth fails and
            // the allocator has to live on freed pages. A budget of 0 stops growth at once.
            if (step == c.steps / 2)
                io->SetSpaceBudget(c.budget);
            TPageList& file = files[rng() % files.size()];
            const uint32_t op = rng() % 100;
            TPageList got;
            if (op < 60) { // a file grows from its last page on, in whole extents once past the first
                const int32_t n = int32_t(1 + rng() % 12);
                // Growth starts behind the last page in the file's list, or at page 1 for an empty
                // file. Whole extents are asked for once the new length passes one extent: with 8
                // per extent, 5 pages growing by 4 make 9, so it applies, while growing by 3 does
                // not. A failed request goes into the sum as well.
                const bool ok = fsm.GetPages(n, file.empty() ? 1 : file.back() + 1,
                                             int32_t(file.size()) + n > c.extent, got);
                mix(ok);
                for (int32_t p : got)
                    mix(p);
                file.insert(file.end(), got.begin(), got.end());
            } else if (op < 80) { // its tail goes
                const size_t k = std::min<size_t>(file.size(), 1 + rng() % 10);
                // The tail is cut out into a list of its own because FreePages sorts what it is
                // given, while the file's list must keep its order for back() to name the page to
                // grow from. An empty file gives a tail of zero pages, so freeing nothing is
                // exercised too.
                TPageList tail(file.end() - std::ptrdiff_t(k), file.end());
                file.resize(file.size() - k);
                fsm.FreePages(tail);
            } else if (op < 85) { // the whole file goes
                fsm.FreePages(file);
                file.clear();
            } else { // a map page anywhere
                const bool ok = fsm.GetPages(int32_t(1 + rng() % 2), 1, false, got);
                mix(ok);
                for (int32_t p : got)
                    mix(p);
                files.back().insert(files.back().end(), got.begin(), got.end());
            }
        }
        mix(fsm.ExtentCount());
        mix(fsm.FreeExtentCount());
        mix(fsm.MixedExtentCount());
        const auto bytes = ReadAll(path);
        // The file is read while the volume is still open, so the sum covers what has been written
        // up to here, without anything the close may add.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
        EXPECT_EQ(choices, c.choices) << std::hex << "0x" << choices;
        EXPECT_EQ(crc, c.crc) << std::hex << "0x" << crc;
    }
}

// ---------------------------------------------------------------- failures while allocating

TEST_F(ESFSPageStore, FailedAllocationChangesNothing) {
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto factory = std::make_shared<TESFSPartFactory>(io);
    auto pfm = Create(path, 4096, 8, "", kPartSize, factory);
    auto fsm = std::make_unique<TFreeSpaceManager>(*pfm);
    TPageList pages;
    ASSERT_TRUE(fsm->GetPages(1, 1, false, pages));
    const auto before = ReadAll(path);
    const TSingleFileHeader header = pfm->Header();

    // The disk is full: the volume cannot grow.
    io->SetSpaceBudget(0);
    const int64_t writes = io->Calls(TDiskOp::Write);
    // Ten pages are wanted and only four are free, so the volume would have to grow first. The
    // request fails as a whole: the four free pages are not handed out, and no write call is made.
    EXPECT_FALSE(fsm->GetPages(10, 1, false, pages));
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(io->Calls(TDiskOp::Write), writes);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(std::memcmp(&pfm->Header(), &header, sizeof header), 0);
    EXPECT_EQ(fsm->ExtentCount(), 1);
    EXPECT_EQ(fsm->MixedExtentCount(), 1);
    for (int32_t p = 5; p <= 8; ++p)
        EXPECT_TRUE(fsm->IsPageFree(p)) << p;

    // With room again the allocation is what it would have been.
    io->SetSpaceBudget(-1);
    // Pages 5 to 8 finish extent 0 and 9 to 14 come from a new extent 1. The volume now has 17
    // pages, with 15 and 16 still free.
    ASSERT_TRUE(fsm->GetPages(10, 1, false, pages));
    EXPECT_EQ(pages, TPageList({5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));

    // A bitmap page that cannot be written, after the volume grew.
    const auto grown = ReadAll(path);
    // One write passes and all later ones fail. The growth's header therefore reaches the disk,
    // and the GAM page at number 2 is the first that cannot be saved. That is reported as an
    // exception, and both the page count in memory and the host file's size are back at 17 pages.
    io->AddFault({TDiskOp::Write, "", 1, -1}); // the header of the growth, then nothing
    EXPECT_EQ(ErrorOf([&] { fsm->GetPages(30, 1, false, pages); }),
              "TFreeSpaceManager.SaveGAM - can not save page, pageNo = 2");
    EXPECT_EQ(pfm->Header().TOTALPageCount, 17);
    EXPECT_EQ(pfm->HostFile().Size(), 17 * 4096);
    io->ClearFaults();
    // The allocator works on the page manager it was built from, so it has to go first.
    fsm.reset();
    pfm.reset();

    // Whatever reached the disk, the volume opens and allocates.
    pfm = Open(path, "", factory);
    fsm = std::make_unique<TFreeSpaceManager>(*pfm);
    for (int32_t p = 4; p <= 14; ++p)
        EXPECT_FALSE(fsm->IsPageFree(p)) << p;
    // Pages 15 and 16 were free before the failed request, and it must not have kept them: the
    // repeated request starts at 15 again.
    ASSERT_TRUE(fsm->GetPages(30, 1, false, pages));
    EXPECT_EQ(pages.front(), 15);
}

// A volume only read (as its password check reads it) syncs nothing when it closes;
// one that was written syncs its host file.
TEST_F(ESFSPageStore, OnlyAWrittenHostFileIsSyncedAtClose) {
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto factory = std::make_shared<TESFSPartFactory>(io);
    Create(path, 4096, 8, "pw", kPartSize, factory).reset();
    // Taken after the creation and its close, whose syncs are thereby left out. The password
    // checks, one right and one wrong, and a plain open and close must then add none.
    const int synced = io->Calls(TDiskOp::Flush);
    EXPECT_TRUE(IsVolumePasswordValid(path, "pw", factory));
    EXPECT_FALSE(IsVolumePasswordValid(path, "other", factory));
    auto pfm = Open(path, "pw", factory);
    EXPECT_TRUE(pfm->PasswordAccepted());
    pfm.reset();
    EXPECT_EQ(io->Calls(TDiskOp::Flush), synced) << "a read-only use synced the disk";
    pfm = Open(path, "pw", factory);
    ASSERT_TRUE(pfm->AppendPages(8));
    pfm.reset();
    EXPECT_GT(io->Calls(TDiskOp::Flush), synced) << "a written volume was closed without a sync";
}

TEST_F(ESFSPageStore, AppendFailureLeavesTheHeader) {
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto pfm = Create(path, 4096, 8, "", kPartSize, std::make_shared<TESFSPartFactory>(io));
    // Growing needs two steps, the longer host file and then the header. This fault stops the
    // first and the next one the second; in both cases the page count in memory must stay at 1, or
    // later page numbers would be accepted that the stored header does not know.
    io->AddFault({TDiskOp::Truncate, "", 0, -1});
    EXPECT_FALSE(pfm->AppendPages(8));
    EXPECT_EQ(pfm->Header().TOTALPageCount, 1);
    io->ClearFaults();
    io->AddFault({TDiskOp::Write, "", 0, -1}); // the grown file, but no header
    EXPECT_FALSE(pfm->AppendPages(8));
    EXPECT_EQ(pfm->Header().TOTALPageCount, 1);
}

// ---------------------------------------------------------------- part files

TEST_F(ESFSPageStore, MultiPartVolume) {
    // Each part file starts with its own 280-byte header, so this size leaves room for exactly
    // three pages: part 0 holds pages 0 to 2, part 1 pages 3 to 5, and so on.
    constexpr int64_t partSize = kPartHeaderSize + 3 * 4096; // three pages of data per part
    auto partSizes = [&] {
        // The first part has the volume's own name and later ones append 1, 2 and so on; the
        // number of sizes collected so far is the next suffix. The walk ends at the first missing
        // name, so parts behind a gap would not be listed.
        std::vector<int64_t> sizes;
        for (std::string name = path; Exists(name); name = path + std::to_string(sizes.size()))
            sizes.push_back(FileSizeOf(name));
        return sizes;
    };
    auto pfm = Create(path, 4096, 8, "", partSize);
    auto fsm = std::make_unique<TFreeSpaceManager>(*pfm);
    TPageList pages, tail;
    ASSERT_TRUE(fsm->GetPages(5, 1, false, pages)); // pages 4 to 8: nine pages in all
    // Nine pages fill three parts exactly, and a fourth is already there holding nothing but its
    // header.
    EXPECT_EQ(partSizes(), std::vector<int64_t>({partSize, partSize, partSize, 280}));
    ASSERT_TRUE(fsm->GetPages(4, 1, false, tail)); // pages 9 to 12 of a second extent
    // Seventeen pages are five full parts and two pages in a sixth. Freeing the four tail pages
    // empties extent 1, so the host file goes back to nine pages and the last two parts disappear,
    // while TOTALPageCount keeps its 17.
    EXPECT_EQ(partSizes(), std::vector<int64_t>({partSize, partSize, partSize, partSize, partSize, 280 + 2 * 4096}));
    for (int32_t p : pages)
        WriteDataPage(*pfm, p, 0, Pattern(4064, uint32_t(p)));
    fsm->FreePages(tail);
    EXPECT_EQ(partSizes(), std::vector<int64_t>({partSize, partSize, partSize, 280}));
    EXPECT_EQ(pfm->Header().TOTALPageCount, 17);
    fsm.reset();
    pfm.reset();
    EXPECT_TRUE(IsVolumeFile(path));

    pfm = Open(path);
    fsm = std::make_unique<TFreeSpaceManager>(*pfm);
    TFFPageBuffer page = pfm->AllocPageBuffer();
    ASSERT_TRUE(pfm->ReadPage(page, 8, -1, "", false));
    EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 4064), Pattern(4064, 8));
    fsm.reset();
    pfm.reset();

    // A lost part: the volume opens with what is left, and its pages fail.
    std::filesystem::remove(path + "2");
    EXPECT_FALSE(IsVolumeFile(path));
    pfm = Open(path);
    fsm = std::make_unique<TFreeSpaceManager>(*pfm);
    EXPECT_EQ(pfm->HostFile().Size(), 6 * 4096);
    ASSERT_TRUE(pfm->ReadPage(page, 5, -1, "", false));
    EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 4064), Pattern(4064, 5));
    EXPECT_FALSE(pfm->ReadPage(page, 7, -1, "", false));
    EXPECT_EQ(pfm->LastError(), esfsErrReadHeader);
}

TEST_F(ESFSPageStore, InMemoryVolume) {
    // A part of 1000 bytes has 720 for data after its header, which is not a multiple of the
    // 544-byte page, so pages run across part edges. Forty pages from page 4 on need more than
    // 21760 bytes, which is over 30 such parts.
    auto pfm = Create(path, 544, 2, "pw", 1000, DefaultPartFactory(), true);
    TFreeSpaceManager fsm(*pfm);
    TPageList pages;
    ASSERT_TRUE(fsm.GetPages(40, 1, false, pages));
    for (int32_t p : pages)
        WriteDataPage(*pfm, p, 1, Pattern(512, uint32_t(p)));
    TFFPageBuffer page = pfm->AllocPageBuffer();
    ASSERT_TRUE(pfm->ReadPage(page, pages[17], -1, "", false));
    EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 512), Pattern(512, uint32_t(pages[17])));
    EXPECT_GT(pfm->HostFile().PartCount(), 20);
    EXPECT_FALSE(Exists(path));
    EXPECT_GT(pfm->DiskFree(), 0);
}

TEST_F(ESFSPageStore, LoadFromAStream) {
    TMemoryStream image;
    {
        auto pfm = Create(path, 4096, 8, "pw", 10000);
        TFreeSpaceManager fsm(*pfm);
        TPageList pages;
        ASSERT_TRUE(fsm.GetPages(6, 1, false, pages)); // three parts of 9720 data bytes
        // Page 9 covers data bytes 36864 to 40959 and so crosses the edge between two parts of
        // 9720 data bytes at 38880. The stream has to carry both pieces for the read further down
        // to succeed.
        WriteDataPage(*pfm, 9, 1, Pattern(4064, 9));
        pfm->HostFile().SaveToStream(image);
    }
    // This volume is created with a header and key of its own. Loading replaces the header, and
    // page 9 can be deciphered afterwards only with the key that belongs to the loaded one.
    auto memory = Create(dir / "copy", 4096, 8, "pw", 10000, DefaultPartFactory(), true);
    memory->LoadFromStream(image);
    EXPECT_EQ(memory->Header().TOTALPageCount, 17);
    EXPECT_TRUE(memory->PasswordAccepted()); // the loaded header's key
    TFreeSpaceManager fsm(*memory);
    TFFPageBuffer page = memory->AllocPageBuffer();
    ASSERT_TRUE(memory->ReadPage(page, 9, -1, "", false));
    EXPECT_EQ(std::vector<uint8_t>(page.pData, page.pData + 4064), Pattern(4064, 9));
    TMemoryStream notAVolume("plain text, long enough to fill what a part header needs to hold........");
    EXPECT_THROW(memory->LoadFromStream(notAVolume), Exception);
}

TEST_F(ESFSPageStore, FreeSpaceCountsBeyond32Bits) {
    // A sparse host file of 2.2 GB: only the bitmap pages are written.
    auto pfm = Create(path, 8192, 16);
    TFreeSpaceManager fsm(*pfm);
    TPageList pages;
    // One extent holds 16 * 8160 = 130560 data bytes, so 16600 of them come to 2167296000, just
    // above the largest 32-bit value of 2147483647. The total still exceeds it with one extent
    // fewer, which the check on the free extent count allows for.
    constexpr int32_t extents = 16600;
    ASSERT_TRUE(fsm.GetPages(extents * 16, 1, true, pages));
    fsm.FreePages(pages);
    EXPECT_GE(fsm.FreeExtentCount(), extents - 1);
    EXPECT_EQ(fsm.GetFreePageCount(), fsm.FreeExtentCount() * 16 * 8160);
    EXPECT_GT(fsm.GetFreePageCount(), int64_t(INT32_MAX));
}

} // namespace
