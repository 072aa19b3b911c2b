// Volumes whose directory or page maps were damaged on disk with check values
// that still match: every size and page number read from them is checked before
// use, so opening and reading such a volume either works or raises a clean error.
#include "engine/storage/volume/ESFSPassword.h"
#include "engine/storage/volume/ESingleFileSystem.h"

#include "tests/support/ESFSTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>

using namespace zam;
using namespace zam::esfs_test;

namespace {

constexpr int32_t kSmallPage = 1056; // 1024 data bytes: two directory elements per page

// The bytes of a closed volume with its header, page by page; patched pages get
// their check value recomputed, so only the checks of the structures stand
// between the damage and the engine.
class TVolumeImage {
public:
    explicit TVolumeImage(const std::string& path) : path_(path), bytes_(ReadAll(path)) {
        std::memcpy(&header_, bytes_.data() + kPartHeaderSize, sizeof header_);
    }
    void Save() const { WriteAll(path_, bytes_); }

    const TSingleFileHeader& Header() const { return header_; }
    int32_t PageDataSize() const { return header_.PageSize - kPageHeaderSize; }
    int32_t DirPageDataSize() const { return PageDataSize() / kDirElementSize * kDirElementSize; }

    TPageHeader PageHeaderOf(int32_t page) const {
        TPageHeader h;
        std::memcpy(&h, bytes_.data() + PageOffset(page), sizeof h);
        return h;
    }
    void SetPageHeader(int32_t page, const TPageHeader& h) {
        std::memcpy(bytes_.data() + PageOffset(page), &h, sizeof h);
    }
    uint8_t* Data(int32_t page) { return bytes_.data() + PageOffset(page) + kPageHeaderSize; }

    // Recomputes the check value of the first size data bytes of a page.
    void Reseal(int32_t page, int32_t size) {
        TPageHeader h = PageHeaderOf(page);
        h.CRC = HeaderChecksum(Data(page), static_cast<uint32_t>(size), h.CrcType);
        SetPageHeader(page, h);
    }

    // The directory pages in chain order.
    std::vector<int32_t> DirectoryPages() const {
        std::vector<int32_t> pages;
        for (int32_t p = header_.DIRFirstPageNo; int32_t(pages.size()) < header_.DIRPageCount;
             p = PageHeaderOf(p).NextPageNo)
            pages.push_back(p);
        return pages;
    }

    // Element i of the directory, and where it lies.
    TDirectoryElement Element(int32_t i) const {
        TDirectoryElement e;
        std::memcpy(&e, ElementBytes(i), sizeof e);
        return e;
    }
    void SetElement(int32_t i, const TDirectoryElement& e) {
        std::memcpy(const_cast<uint8_t*>(ElementBytes(i)), &e, sizeof e);
        Reseal(DirectoryPages()[size_t(i / ElementsPerPage())], DirPageDataSize());
    }

    // The map pages of every file, following each chain as stored.
    std::vector<int32_t> MapPages() const {
        std::vector<int32_t> pages;
        for (int32_t i = 0; i < header_.DIRElementsCount; ++i) {
            const TDirectoryElement e = Element(i);
            std::set<int32_t> seen;
            for (int32_t p = e.FirstMapPageNo; p > 0 && p < header_.TOTALPageCount && seen.insert(p).second;
                 p = PageHeaderOf(p).NextPageNo)
                pages.push_back(p);
        }
        return pages;
    }

private:
    int32_t ElementsPerPage() const { return PageDataSize() / kDirElementSize; }
    size_t PageOffset(int32_t page) const { return size_t(kPartHeaderSize) + size_t(page) * size_t(header_.PageSize); }
    const uint8_t* ElementBytes(int32_t i) const {
        const int32_t page = DirectoryPages()[size_t(i / ElementsPerPage())];
        return bytes_.data() + PageOffset(page) + kPageHeaderSize + size_t(i % ElementsPerPage()) * kDirElementSize;
    }

    std::string path_;
    std::vector<uint8_t> bytes_;
    TSingleFileHeader header_{};
};

std::unique_ptr<TESingleFileSystem> NewVolume(const std::string& path) {
    return std::make_unique<TESingleFileSystem>(path, kModeCreate, false, "", "", "", esfsNone, kSmallPage, 4,
                                                int64_t(1) << 30);
}

std::unique_ptr<TESingleFileSystem> OpenVolume(const std::string& path, uint16_t mode = 0x12) {
    return std::make_unique<TESingleFileSystem>(path, mode, false, "", "", "", esfsNone, 4096, 8, -1);
}

// A volume of a few files of several pages (so their maps have entries) in the
// root and in a folder.
void BuildSampleVolume(const std::string& path) {
    auto v = NewVolume(path);
    WriteVolumeFile(*v, "a.dat", Pattern(5000, 1));
    WriteVolumeFile(*v, "b.dat", Pattern(300, 2));
    ASSERT_TRUE(v->ForceDirectories("Covers"));
    WriteVolumeFile(*v, "Covers\\c.jpg", Pattern(1024 * 300, 3)); // more than one map page
    WriteVolumeFile(*v, "empty.dat", {});
}

// Index of the element of a file name, -1 when none has it.
int32_t ElementOf(const TVolumeImage& image, const std::string& name) {
    for (int32_t i = 0; i < image.Header().DIRElementsCount; ++i)
        if (std::string(image.Element(i).FileName) == name)
            return i;
    return -1;
}

// Gives a file's directory element another size.
void SetStoredSize(TVolumeImage& image, const std::string& name, int64_t size) {
    const int32_t id = ElementOf(image, name);
    ASSERT_GE(id, 0);
    TDirectoryElement e = image.Element(id);
    e.FileSize = size;
    image.SetElement(id, e);
}

// Opens every file of a folder (and below) and reads it whole in small pieces;
// writes a byte to each when asked. Returns the bytes read.
int64_t ReadEverything(TESingleFileSystem& v, const std::string& folder, bool write) {
    int64_t total = 0;
    std::vector<std::string> files, folders;
    TSearchRec F;
    for (int32_t r = v.FindFirst(folder + "*.*", static_cast<int32_t>(faAnyFile), F); r == 0; r = v.FindNext(F))
        ((F.Attr & static_cast<int32_t>(faDirectory)) ? folders : files).push_back(folder + F.Name);
    v.FindClose(F);
    std::vector<uint8_t> buffer(4096);
    for (const std::string& name : files) {
        const int32_t h = v.FileOpen(name, write ? 0x12 : 0x40);
        if (h < 0)
            continue;
        for (int32_t got; (got = v.FileRead(h, buffer.data(), int32_t(buffer.size()))) > 0;)
            total += got;
        if (write) {
            v.FileWrite(h, "z", 1);
            v.FileSetSize(h, v.FileSize(h) / 2);
        }
        v.FileClose(h);
    }
    for (const std::string& sub : folders)
        total += ReadEverything(v, sub + "\\", write);
    return total;
}

class ESFSDamagedVolume : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuildSampleVolume(path));
        pristine = ReadAll(path);
    }

    // The sample volume as built, with damage done to its image.
    void Damage(const std::function<void(TVolumeImage&)>& damage) {
        WriteAll(path, pristine);
        TVolumeImage image(path);
        damage(image);
        image.Save();
    }

    TTempFolder folder;
    std::string path = folder / "v.esfs";
    std::vector<uint8_t> pristine;
};

TEST_F(ESFSDamagedVolume, ASizeBeyondTheVolumeIsReportedAsDamage) {
    struct Case {
        const char* what;
        int64_t size;
    };
    const Case cases[] = {
        {"a page count that wraps to a negative 32-bit value", int64_t(3) << 40},
        {"a page count that wraps to zero", int64_t(1) << 42},
        {"the largest size", std::numeric_limits<int64_t>::max()},
        {"a negative size", -5000},
        {"more pages than the volume has", int64_t(1) << 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Damage([&](TVolumeImage& im) { SetStoredSize(im, "a.dat", c.size); }));

        auto v = OpenVolume(path);
        const int32_t h = v->FileOpen("a.dat", 0x12);
        ASSERT_GE(h, 0) << "the element itself reads fine";
        std::vector<uint8_t> buffer(4096);
        EXPECT_THROW(v->FileRead(h, buffer.data(), int32_t(buffer.size())), ECorruptVolume);
        v->FileSeek(h, 0, 0);
        EXPECT_THROW(v->FileWrite(h, "x", 1), ECorruptVolume);
        v->FileClose(h);
        EXPECT_EQ(ReadVolumeFile(*v, "b.dat"), Pattern(300, 2)) << "the other files are untouched";
        EXPECT_TRUE(v->DeleteFile("a.dat")) << "a damaged file can still be deleted";
        EXPECT_FALSE(v->FileExists("a.dat"));
    }
}

TEST_F(ESFSDamagedVolume, AFileWithoutAMapButWithASizeIsReportedAsDamage) {
    ASSERT_NO_FATAL_FAILURE(Damage([](TVolumeImage& im) { SetStoredSize(im, "empty.dat", 100); }));
    auto v = OpenVolume(path);
    const int32_t h = v->FileOpen("empty.dat", 0x40);
    ASSERT_GE(h, 0);
    char buffer[16];
    EXPECT_THROW(v->FileRead(h, buffer, sizeof buffer), ECorruptVolume);
}

TEST_F(ESFSDamagedVolume, MapChainsOutsideTheVolumeOrInALoopAreReportedAsDamage) {
    TVolumeImage image(path);
    const int32_t id = ElementOf(image, "c.jpg");
    ASSERT_GE(id, 0);
    const int32_t first = image.Element(id).FirstMapPageNo;
    struct Case {
        const char* what;
        std::function<void(TVolumeImage&)> damage;
    };
    const Case cases[] = {
        {"a first map page past the volume",
         [&](TVolumeImage& im) {
             TDirectoryElement e = im.Element(id);
             e.FirstMapPageNo = im.Header().TOTALPageCount + 7;
             im.SetElement(id, e);
         }},
        {"a chain that points back at its first page",
         [&](TVolumeImage& im) {
             TPageHeader h = im.PageHeaderOf(first);
             h.NextPageNo = first;
             im.SetPageHeader(first, h);
         }},
        {"a map entry naming the volume header",
         [&](TVolumeImage& im) {
             const int32_t zero = 0;
             std::memcpy(im.Data(first) + 8, &zero, 4);
             im.Reseal(first, im.PageDataSize());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Damage(c.damage);
        auto v = OpenVolume(path);
        const int32_t h = v->FileOpen("Covers\\c.jpg", 0x40);
        ASSERT_GE(h, 0);
        std::vector<uint8_t> buffer(1024 * 300);
        EXPECT_THROW(v->FileRead(h, buffer.data(), int32_t(buffer.size())), ECorruptVolume);
        v->FileClose(h);
        EXPECT_EQ(ReadVolumeFile(*v, "a.dat"), Pattern(5000, 1));
    }
}

// A file's map is read along its chain only as far as a read needs: the start of
// a file with damage further along reads, the damage is reported once a read or a
// change of the file's pages reaches it, and no read ever takes a page from it.
TEST_F(ESFSDamagedVolume, DamageFurtherAlongAMapChainIsReportedWhenReached) {
    TVolumeImage image(path);
    const int32_t id = ElementOf(image, "c.jpg");
    ASSERT_GE(id, 0);
    const int32_t first = image.Element(id).FirstMapPageNo;
    const int32_t second = image.PageHeaderOf(first).NextPageNo;
    ASSERT_GT(second, 0) << "the file needs a second map page";
    const std::vector<uint8_t> content = Pattern(1024 * 300, 3);
    struct Case {
        const char* what;
        std::function<void(TVolumeImage&)> damage;
    };
    const Case cases[] = {
        {"a second map page past the volume",
         [&](TVolumeImage& im) {
             TPageHeader h = im.PageHeaderOf(first);
             h.NextPageNo = im.Header().TOTALPageCount + 7;
             im.SetPageHeader(first, h);
         }},
        {"an entry of the second map page naming the volume header",
         [&](TVolumeImage& im) {
             const int32_t zero = 0;
             std::memcpy(im.Data(second) + 4, &zero, 4);
             im.Reseal(second, im.PageDataSize());
         }},
        {"a second map page that fails its check",
         [&](TVolumeImage& im) { im.Data(second)[9] ^= 0x5A; }},
    };
    const int32_t tail = int32_t(content.size()) - 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Damage(c.damage);
        for (const bool grow : {false, true}) {
            auto v = OpenVolume(path);
            const int32_t h = v->FileOpen("Covers\\c.jpg", 0x12);
            ASSERT_GE(h, 0);
            std::vector<uint8_t> start(1024);
            ASSERT_EQ(v->FileRead(h, start.data(), 1024), 1024);
            EXPECT_TRUE(std::equal(start.begin(), start.end(), content.begin()));
            if (grow) {
                EXPECT_THROW(v->FileSetSize(h, int64_t(content.size()) * 2), ECorruptVolume);
            } else {
                v->FileSeek(h, tail, 0);
                EXPECT_THROW(v->FileRead(h, start.data(), 1024), ECorruptVolume);
            }
            v->FileClose(h);
            EXPECT_EQ(ReadVolumeFile(*v, "a.dat"), Pattern(5000, 1));
        }
    }
}

// The free-space bitmaps are read at the first allocation, not at open: a volume
// whose bitmap page is damaged opens and reads, and its first allocation reports
// the damage instead of handing out a page on the word of that bitmap.
// A read that wants only some runs of its bytes takes the pages between them along but
// neither checks nor deciphers them: a damaged page there costs nothing, while a read
// that wants any byte of it stops there with the check failure, as a plain read does.
TEST_F(ESFSDamagedVolume, ADamagedDataPageFailsOnlyTheReadsThatWantIt) {
    constexpr int32_t kPage = 1024; // data bytes per page of the sample volume
    ASSERT_NO_FATAL_FAILURE(Damage([](TVolumeImage& im) {
        const int32_t id = ElementOf(im, "a.dat");
        ASSERT_GE(id, 0);
        int32_t third;
        std::memcpy(&third, im.Data(im.Element(id).FirstMapPageNo) + 2 * 4, 4);
        im.Data(third)[17] ^= 0x40; // the check value is left as it was
    }));
    const std::vector<uint8_t> content = Pattern(5000, 1);
    struct TCase {
        const char* name;
        std::vector<TByteRun> wanted;
        int32_t delivered; // bytes the read returns
    };
    const TCase cases[] = {
        {"every byte", {{0, 5000}}, 2 * kPage},
        {"runs around the damaged page", {{10, 100}, {kPage - 3, 6}, {3 * kPage + 500, 1000}, {4999, 1}}, 5000},
        {"one byte of the damaged page", {{20, 5}, {2 * kPage + 1023, 1}}, 2 * kPage},
        {"nothing", {}, 5000},
    };
    auto v = OpenVolume(path, 0x40);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t h = v->FileOpen("a.dat", 0x40);
        ASSERT_GE(h, 0);
        std::vector<uint8_t> got(5000, 0xEE);
        EXPECT_EQ(v->FileReadWanted(h, got.data(), 5000, c.wanted), c.delivered);
        EXPECT_EQ(v->LastError(), c.delivered < 5000 ? esfsErrChecksum : 0);
        EXPECT_EQ(v->FileSeek(h, 0, 1), c.delivered);
        for (const TByteRun& run : c.wanted)
            for (int64_t at = run.Offset; at < std::min<int64_t>(run.Offset + run.Count, c.delivered); ++at)
                ASSERT_EQ(got[size_t(at)], content[size_t(at)]) << at;
        v->FileClose(h);
    }
}

TEST_F(ESFSDamagedVolume, ADamagedBitmapPageIsReportedAtTheFirstAllocation) {
    const int32_t pfsPage = 1;
    for (const int32_t page : {pfsPage, pfsPage + 1, pfsPage + 2}) {
        SCOPED_TRACE(page);
        Damage([page](TVolumeImage& im) { im.Data(page)[3] ^= 0x11; });
        auto v = OpenVolume(path);
        EXPECT_EQ(ReadVolumeFile(*v, "Covers\\c.jpg"), Pattern(1024 * 300, 3));
        const int32_t h = v->FileOpen("b.dat", 0x12);
        ASSERT_GE(h, 0);
        EXPECT_THROW(v->FileSetSize(h, 64 * 1024), ECorruptVolume);
        v->FileClose(h);
    }
}

TEST_F(ESFSDamagedVolume, ADirectoryLongerThanTheHostFileIsRefusedAtOpen) {
    TVolumeImage image(path);
    TSingleFileHeader h = image.Header();
    // Counts that agree with each other and with the free-space bitmaps, but
    // not with the file: the directory is read into a buffer sized from them.
    h.TOTALPageCount = 8000;
    h.DIRPageCount = h.TOTALPageCount - 1;
    h.CRC = VolumeHeaderCRC(h);
    std::vector<uint8_t> bytes = ReadAll(path);
    std::memcpy(bytes.data() + kPartHeaderSize, &h, sizeof h);
    WriteAll(path, bytes);
    const std::string text = ErrorOf([&] {
        try {
            OpenVolume(path);
        } catch (const ECorruptVolume& e) {
            throw;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not reported as damage: " << e.what();
        }
    });
    EXPECT_NE(text.find("directory page count 7999 beyond the volume"), std::string::npos) << text;
}

// Seeded damage to directory and map pages, with check values made to match:
// every round opens the volume and reads (and, every other round, writes) all
// it can; every fifth round also rebuilds it. A crash, a sanitizer report or an
// error that is not the engine's own fails the test.
TEST_F(ESFSDamagedVolume, RandomDamageToDirectoryAndMapPagesNeverCrashes) {
    std::mt19937 rng(7061);
    auto pick = [&rng](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    int clean = 0, refused = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteAll(path, pristine);
        TVolumeImage image(path);
        std::vector<int32_t> pages = image.DirectoryPages();
        const std::vector<int32_t> maps = image.MapPages();
        const bool onMaps = round % 3 == 2 && !maps.empty();
        if (onMaps)
            pages = maps;
        const int32_t size = onMaps ? image.PageDataSize() : image.DirPageDataSize();
        for (int k = 0, n = int(pick(1, 6)); k < n; ++k) {
            const int32_t page = pages[size_t(pick(0, int64_t(pages.size()) - 1))];
            uint8_t* data = image.Data(page);
            switch (pick(0, 3)) {
            case 0: // one bit
                data[pick(0, size - 1)] ^= uint8_t(1u << pick(0, 7));
                break;
            case 1: { // a word: sizes, page numbers and ids are words
                const uint32_t values[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x00400000u,
                                           uint32_t(image.Header().TOTALPageCount), uint32_t(pick(0, 1 << 20))};
                const uint32_t v = values[pick(0, 7)];
                // In a directory page mostly a field of an element: the first map
                // page, either half of the size, the parent, the flags.
                const int64_t fields[] = {0, 4, 8, 40, 220};
                const int64_t at = onMaps || pick(0, 3) == 0
                                       ? pick(0, size / 4 - 1) * 4
                                       : pick(0, size / kDirElementSize - 1) * kDirElementSize + fields[pick(0, 4)];
                std::memcpy(data + at, &v, 4);
                break;
            }
            case 2: // a run of random bytes
                for (int64_t at = pick(0, size - 1), end = std::min<int64_t>(size, at + pick(1, 64)); at < end; ++at)
                    data[at] = uint8_t(pick(0, 255));
                break;
            default: { // the link to the next page
                TPageHeader h = image.PageHeaderOf(page);
                h.NextPageNo = int32_t(pick(-2, image.Header().TOTALPageCount + 2));
                image.SetPageHeader(page, h);
                break;
            }
            }
            if (pick(0, 9) > 0) // now and then the check value is left stale
                image.Reseal(page, size);
        }
        image.Save();
        try {
            auto v = OpenVolume(path);
            ReadEverything(*v, "\\", round % 2 == 1);
            if (round % 5 == 0) { // the rebuild reads every file of a damaged volume too
                std::string log;
                v->Repair(log, true);
                ReadEverything(*v, "\\", false);
            }
            ++clean;
        } catch (const Exception&) {
            ++refused; // the engine's own report of the damage
        }
    }
    EXPECT_GT(clean, 0) << "some damage leaves the volume usable";
    EXPECT_GT(refused, 0) << "some damage is reported";
}

} // namespace
