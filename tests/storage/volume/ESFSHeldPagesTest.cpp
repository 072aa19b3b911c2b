// Map, GAM, SGAM and PFS pages changed inside a volume's write span are held and
// written once, before the commit: what the volume reads meanwhile, what the commit
// leaves on disk and what a crash before it leaves must be as if each change had
// been written at once.
#include "engine/storage/volume/ESingleFileSystem.h"

#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace zam;
using namespace zam::esfs_test;

namespace {

constexpr uint16_t kReadWrite = 0x12;
// 1024 data bytes: a map page lists 256 data pages, so the files below cross map pages.
constexpr int32_t kSmallPage = 1056;

using TFiles = std::map<std::string, std::vector<uint8_t>>;

std::unique_ptr<TESingleFileSystem> NewVolume(const std::string& path, const std::string& password,
                                              std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory()) {
    return std::make_unique<TESingleFileSystem>(path, kModeCreate, false, password, password.empty() ? "" : "Q?",
                                                password.empty() ? "" : "A", esfsNone, kSmallPage, 4,
                                                int64_t(1) << 30, factory);
}

std::unique_ptr<TESingleFileSystem> OpenVolume(const std::string& path, const std::string& password,
                                               std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory()) {
    return std::make_unique<TESingleFileSystem>(path, kReadWrite, false, password, "", "", esfsNone, 4096, 8, -1,
                                                factory);
}

// Writes bytes at offset of a file (made when missing); false when a write failed.
bool WriteAt(TESingleFileSystem& v, const std::string& name, int64_t offset, const std::vector<uint8_t>& bytes) {
    const int32_t h = v.FileOpen(name, v.FileExists(name) ? kReadWrite : kModeCreate);
    if (h < 0)
        return false;
    v.FileSeek(h, offset, 0);
    const bool ok = v.FileWrite(h, bytes.data(), static_cast<int32_t>(bytes.size())) == int32_t(bytes.size());
    v.FileClose(h);
    return ok;
}

void Put(TFiles& files, const std::string& name, int64_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>& data = files[name];
    if (data.size() < size_t(offset) + bytes.size())
        data.resize(size_t(offset) + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
}

// The committed state the changes start from.
TFiles FirstFiles() {
    return {{"grow.dat", Pattern(5000, 1)}, {"cut.dat", Pattern(300 * 1024, 2)}, {"gone.dat", Pattern(40000, 3)}};
}

void WriteFirstFiles(TESingleFileSystem& v) {
    for (const auto& [name, bytes] : FirstFiles())
        ASSERT_TRUE(WriteAt(v, name, 0, bytes)) << name;
}

// Changes that take and give back map and bitmap pages: a file grown across a map
// page's edge in several writes, one cut short by a map page, one deleted and its
// pages taken by a new file, and a write in place. Throws or returns false where a
// step failed; files then holds what the steps meant to leave.
bool ChangeFiles(TESingleFileSystem& v, TFiles& files) {
    bool ok = true;
    for (int k = 0; k < 10; ++k) {
        const auto bytes = Pattern(31000, uint32_t(10 + k));
        const int64_t at = int64_t(files["grow.dat"].size());
        Put(files, "grow.dat", at, bytes);
        ok = WriteAt(v, "grow.dat", at, bytes) && ok;
    }
    const int32_t h = v.FileOpen("cut.dat", kReadWrite);
    ok = h >= 0 && v.FileSetSize(h, 1000) == 1000 && ok;
    v.FileClose(h);
    files["cut.dat"].resize(1000);
    ok = v.DeleteFile("gone.dat") && ok;
    files.erase("gone.dat");
    Put(files, "new.dat", 0, Pattern(60000, 30));
    ok = WriteAt(v, "new.dat", 0, Pattern(60000, 30)) && ok;
    Put(files, "grow.dat", 100000, Pattern(7000, 31));
    ok = WriteAt(v, "grow.dat", 100000, Pattern(7000, 31)) && ok;
    return ok;
}

void ExpectFiles(TESingleFileSystem& v, const TFiles& files, const std::string& when) {
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(ReadVolumeFile(v, name) == bytes) << name << " " << when;
    for (const char* name : {"grow.dat", "cut.dat", "gone.dat", "new.dat"})
        EXPECT_EQ(v.FileExists(name), files.count(name) > 0) << name << " " << when;
}

bool SameFiles(TESingleFileSystem& v, const TFiles& files) {
    for (const char* name : {"grow.dat", "cut.dat", "gone.dat", "new.dat"}) {
        const auto it = files.find(name);
        if (v.FileExists(name) != (it != files.end()) || (it != files.end() && ReadVolumeFile(v, name) != it->second))
            return false;
    }
    return true;
}

std::vector<bool> FreePages(TESingleFileSystem& v) {
    std::vector<bool> free;
    const TSingleFileHeader& h = v.PageFileManager().Header();
    for (int32_t p = h.HDRPageCount; p < h.TOTALPageCount; ++p)
        free.push_back(v.FreeSpaceManager().IsPageFree(p));
    return free;
}

class ESFSHeldPages : public ::testing::TestWithParam<const char*> {
protected:
    const std::string password = GetParam();
    TTempFolder folder;
};

// The same changes inside a span and each committed on its own leave the same map
// and bitmap pages, byte for byte (the directory differs by its times); inside the
// span the volume reads every file as changed, also after its map cache was emptied.
TEST_P(ESFSHeldPages, ReadBackBeforeAndAfterTheCommitAsIfWrittenAtOnce) {
    const std::string heldPath = folder / "held.esfs", plainPath = folder / "each.esfs";
    TFiles expected = FirstFiles();
    std::vector<int32_t> dirPages;
    {
        auto each = NewVolume(plainPath, password);
        WriteFirstFiles(*each);
        ASSERT_TRUE(ChangeFiles(*each, expected));
        for (int32_t i = 0; i < each->DirManager().DIRPageMap().ItemCount(); ++i)
            dirPages.push_back(each->DirManager().DIRPageMap()[i]);
    }
    TFiles files = FirstFiles();
    std::vector<bool> free;
    uintmax_t heldLength = 0;
    {
        auto held = NewVolume(heldPath, password);
        WriteFirstFiles(*held);
        held->BeginWrites();
        ASSERT_TRUE(ChangeFiles(*held, files));
        ExpectFiles(*held, files, "inside the span");
        held->PageMaps().ClearCache();
        ExpectFiles(*held, files, "read from the held map pages' writes");
        free = FreePages(*held);
        held->CommitWrites();
        heldLength = std::filesystem::file_size(heldPath);
        ExpectFiles(*held, files, "after the commit");
        held->EndWrites();
    }
    ASSERT_EQ(files, expected);
    // The room the span's growths took ahead went with the commit.
    EXPECT_EQ(heldLength, std::filesystem::file_size(plainPath)) << "the host file after the commit";
    EXPECT_EQ(std::filesystem::file_size(heldPath), std::filesystem::file_size(plainPath));
    auto reopened = OpenVolume(heldPath, password);
    ExpectFiles(*reopened, files, "reopened");
    EXPECT_EQ(FreePages(*reopened), free) << "the bitmaps on disk";
    reopened.reset();

    // Enciphered data pages differ by the volumes' keys: only the pages the volume
    // keeps plain are compared then.
    auto pagesOf = [&](const std::string& path) {
        auto v = OpenVolume(path, password);
        std::vector<std::pair<TPageHeader, std::vector<uint8_t>>> pages;
        TFFPageBuffer page = v->PageFileManager().AllocPageBuffer();
        const TSingleFileHeader& h = v->PageFileManager().Header();
        for (int32_t p = h.HDRPageCount; p < h.TOTALPageCount; ++p) {
            EXPECT_TRUE(v->PageFileManager().ReadPage(page, p, -1, "", true)) << p;
            pages.emplace_back(page.PageHeader, std::vector<uint8_t>(page.pData, page.pData + page.DataSize()));
        }
        return pages;
    };
    const auto held = pagesOf(heldPath), each = pagesOf(plainPath);
    ASSERT_EQ(held.size(), each.size());
    int compared = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        const int32_t p = int32_t(i) + 1;
        const TPageHeader& header = held[i].first;
        const bool kept = header.PageType == ptFileMap || header.PageType == ptGAM || header.PageType == ptSGAM ||
                          header.PageType == ptPFS;
        if (std::find(dirPages.begin(), dirPages.end(), p) != dirPages.end() || (!password.empty() && !kept))
            continue;
        EXPECT_EQ(std::memcmp(&header, &each[i].first, sizeof header), 0) << "page " << p;
        EXPECT_TRUE(held[i].second == each[i].second) << "page " << p << " of type " << int(header.PageType);
        compared += kept;
    }
    EXPECT_GE(compared, 6) << "the map pages of three files and a set of bitmap pages";
}

// A power cut after every count of changes, and a write failing at every count
// followed by giving the span up: the volume opens on the last commit's files, or
// on the new ones once the commit returned, and its free pages are truly free.
TEST_P(ESFSHeldPages, ACrashBeforeTheCommitLeavesTheLastCommit) {
    enum TCrash { PowerCut, FailedWrite };
    for (const TCrash crash : {PowerCut, FailedWrite}) {
        SCOPED_TRACE(crash == PowerCut ? "power cut" : "failed write");
        const std::string path = folder / (crash == PowerCut ? "cut.esfs" : "fail.esfs");
        const std::string pristine = path + ".first";
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        auto factory = std::make_shared<TESFSPartFactory>(io);
        {
            auto v = NewVolume(path, password, factory);
            WriteFirstFiles(*v);
        }
        std::filesystem::copy_file(path, pristine);
        std::mt19937 random(41);
        bool struck = true;
        int rounds = 0;
        for (int n = 0; struck; ++n, ++rounds) {
            SCOPED_TRACE("after " + std::to_string(n) + " changes");
            std::filesystem::remove(JournalPathFor(path));
            std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
            const int fired = io->FaultsFired();
            TFiles changed = FirstFiles();
            bool committed = false;
            {
                auto v = OpenVolume(path, password, factory);
                if (crash == PowerCut) {
                    io->RecordForPowerLoss();
                    io->CutPowerAfter(n);
                } else {
                    io->AddFault({TDiskOp::Write, "", n, 1});
                }
                v->BeginWrites();
                bool ok = false;
                try {
                    ok = ChangeFiles(*v, changed);
                    if (ok) {
                        v->CommitWrites();
                        committed = true;
                    }
                } catch (const std::exception&) {
                    ok = false;
                }
                try {
                    if (!ok)
                        v->AbandonWrites();
                    v->EndWrites();
                } catch (const std::exception&) {
                    // The disk is gone: the journal left behind answers for it.
                }
                struck = crash == PowerCut ? io->PowerIsCut() : io->FaultsFired() > fired;
                if (crash == PowerCut)
                    io->CutPower();
            }
            if (crash == PowerCut)
                io->Restart(RandomPowerLoss(random, false));
            io->ClearFaults();
            auto v = OpenVolume(path, password, factory);
            if (committed) {
                EXPECT_TRUE(SameFiles(*v, changed)) << "a returned commit is durable";
            } else {
                EXPECT_TRUE(SameFiles(*v, FirstFiles()) || SameFiles(*v, changed))
                    << "neither the last commit nor the new one";
            }
            const TFiles found = SameFiles(*v, changed) ? changed : FirstFiles();
            // Pages the bitmaps call free hold nothing of a file: a new file takes them.
            ASSERT_TRUE(WriteAt(*v, "probe.dat", 0, Pattern(200000, 99)));
            EXPECT_TRUE(SameFiles(*v, found)) << "a page was free and in use at once";
            EXPECT_TRUE(ReadVolumeFile(*v, "probe.dat") == Pattern(200000, 99));
            if (HasFailure())
                return;
        }
        // Close held ranges go out in one write each, so a handful of writes is the floor.
        EXPECT_GT(rounds, 5) << "the commit writes that many times";
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ESFSHeldPages, ::testing::Values("", "s3cret"),
                         [](const auto& info) { return std::string(info.param[0] ? "Encrypted" : "Plain"); });

} // namespace
