// Volume repair: the rebuild copies every readable file into a fresh volume that
// takes the old one's name; damaged files are dropped (or kept and reported),
// cancels and failed swaps leave the volume as it was.
#include "engine/storage/volume/ESFSPartFiles.h"
#include "engine/storage/volume/ESFSPassword.h"
#include "engine/storage/volume/ESFSRepair.h"
#include "engine/storage/volume/ESingleFileSystem.h"

#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace zam;
using namespace zam::esfs_test;

namespace {

// The default open mode of OpenVolume. Tests that must not write pass 0x40 instead, and Repair
// refuses a volume opened that way.
constexpr uint16_t kReadWrite = 0x12;
constexpr int32_t kPageSize = 1056; // 1024 data bytes per page
// The page header takes the other 32 bytes (1056 - 32 = 1024). Corpus sizes and damage positions
// are built on this value, so a page index times kPageData is a position within a file's content.
constexpr int32_t kPageData = kPageSize - kPageHeaderSize;
const std::string kFilePassword = "own";

// The default part size of 1 GiB keeps a test volume in a single file, which DataPageOffset and
// the byte comparisons through ReadAll(path) depend on. A control question goes in only together
// with a password.
std::unique_ptr<TESingleFileSystem> NewVolume(const std::string& path, const std::string& password,
                                              int64_t partSize = int64_t(1) << 30,
                                              std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory()) {
    return std::make_unique<TESingleFileSystem>(path, kModeCreate, false, password, password.empty() ? "" : "Q?",
                                                password.empty() ? "" : "A", esfsNone, kPageSize, 4, partSize,
                                                factory);
}

// The 4096 and 8 passed here differ from the 1056 and 4 that NewVolume creates with, so a volume
// that reads back after a reopen must be using its stored layout. The -1 likewise leaves the part
// size to the part headers.
std::unique_ptr<TESingleFileSystem> OpenVolume(const std::string& path, const std::string& password,
                                               uint16_t mode = kReadWrite,
                                               std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory()) {
    return std::make_unique<TESingleFileSystem>(path, mode, false, password, "", "", esfsNone, 4096, 8, -1, factory);
}

TDirectoryElement ItemOf(TESingleFileSystem& v, const std::string& name) {
    // A missing name gives a negative id. The expectation reports it without ending the function,
    // so the id is raised to 0 below and ReadItem never gets a negative index; the caller then
    // goes on with item 0.
    const int32_t id = v.DirManager().FindByName(name);
    EXPECT_GE(id, 0) << name;
    return v.DirManager().DIR().ReadItem(std::max(id, 0));
}

// The files every test volume holds: empty, page-exact, in folders, one with a
// password of its own, and one to damage.
const std::map<std::string, std::vector<uint8_t>>& Corpus() {
    // Built once and returned by reference, so entries stay valid for the whole run. The exact
    // file is 3072 bytes, three full pages with no remainder. The victim is 4 * 1024 + 77 = 4173
    // bytes, so it spans five pages and the damaged indexes 1 and 2 are both full ones.
    static const std::map<std::string, std::vector<uint8_t>> corpus = {
        {"\\empty.bin", {}},
        {"\\exact.bin", Pattern(3 * kPageData, 1)},
        {"\\docs\\notes.txt", Pattern(5000, 2)},
        {"\\docs\\deep\\data.dat", Pattern(2500, 3)},
        {"\\victim.bin", Pattern(4 * kPageData + 77, 4)},
        {"\\secret.bin", Pattern(3000, 5)},
    };
    return corpus;
}

const std::string kVictim = "\\victim.bin";

// FillVolume writes and ExpectCorpus reads through this one mapping, so a file is asked for with
// the password it was stored under.
std::string PasswordOf(const std::string& name) {
    return name == "\\secret.bin" ? kFilePassword : "";
}

// A failed ASSERT in here leaves only this function; the calling test still runs on with a partly
// filled volume.
void FillVolume(TESingleFileSystem& v) {
    ASSERT_TRUE(v.ForceDirectories("\\docs\\deep"));
    ASSERT_TRUE(v.ForceDirectories("\\empty folder"));
    WriteVolumeFile(v, "\\gone.bin", Pattern(4000, 9)); // leaves a deleted item behind
    for (const auto& [name, bytes] : Corpus())
        WriteVolumeFile(v, name, bytes, PasswordOf(name));
    // Deleted only after the corpus is written, so none of the corpus files can take over the
    // freed item and it is still there when a repair walks the directory.
    ASSERT_TRUE(v.DeleteFile("\\gone.bin"));
    // ExpectCorpus looks for the same 0x21, which shows that attributes travel with a copied file.
    // Change both together.
    ASSERT_EQ(v.FileSetAttr("\\docs\\notes.txt", 0x21), 0);
}

// Every corpus file but those in skip reads back unchanged.
void ExpectCorpus(TESingleFileSystem& v, const std::set<std::string>& skip = {}) {
    // The skip set spares only the content comparison. The checks after the loop always run, so
    // notes.txt and secret.bin have to exist even for a caller that skips them.
    for (const auto& [name, bytes] : Corpus()) {
        if (skip.count(name))
            continue;
        EXPECT_EQ(ReadVolumeFile(v, name, PasswordOf(name)), bytes) << name;
    }
    EXPECT_TRUE(v.DirectoryExists("\\empty folder"));
    EXPECT_FALSE(v.FileExists("\\gone.bin"));
    EXPECT_EQ(v.FileGetAttr("\\docs\\notes.txt"), 0x21);
    EXPECT_TRUE(v.IsFileEncrypted("\\secret.bin"));
    EXPECT_FALSE(v.IsPasswordValid("\\secret.bin", "wrong"));
    // This is the file's own question, distinct from the volume's "Q?" set by NewVolume, so a
    // repair that mixed the two up would fail here.
    EXPECT_EQ(v.GetControlQuestion("\\secret.bin"), "Which?");
}

// The place of a file's data page in a one-part volume file.
int64_t DataPageOffset(TESingleFileSystem& v, const std::string& name, int32_t pageIndex) {
    TDirectoryElement item = ItemOf(v, name);
    TIntegerArray *maps = nullptr, *data = nullptr;
    // GetMaps hands back two lists through the pointers. Only the data list matters here: its
    // entry at pageIndex is the number of the volume page holding that piece of the file.
    v.PageMaps().GetMaps(item, maps, data);
    EXPECT_LT(pageIndex, data->ItemCount());
    // Pages are counted from the end of the part header, and the data follow each page's own
    // header. Page number 10 gives 280 + 10 * 1056 + 32 = 10872. With a second part the sum would
    // be off, since that part has a header of its own.
    return kPartHeaderSize + int64_t((*data)[pageIndex]) * kPageSize + kPageHeaderSize;
}

class ESFSRepair : public ::testing::TestWithParam<std::string> {
protected:
    // Each test starts with a filled volume that is still open from its creation. Tests that want
    // to work on what was really stored call Reopen first.
    void SetUp() override {
        volume = NewVolume(path, Password());
        FillVolume(*volume);
    }
    const std::string& Password() const { return GetParam(); }
    void Reopen() {
        // The old volume has to be closed first. In a plain assignment the new one would be
        // constructed while the old one still held the file.
        volume.reset();
        volume = OpenVolume(path, Password());
    }
    // Flips one byte of a data page of the victim while the volume is closed.
    void DamageVictim(int32_t pageIndex, int32_t byte) {
        // The offset is worked out before the close because it needs the open volume's page maps.
        const int64_t offset = DataPageOffset(*volume, kVictim, pageIndex) + byte;
        volume.reset();
        auto bytes = ReadAll(path);
        // XOR with a nonzero mask is certain to change the byte. In an encrypted volume this hits
        // the enciphered byte, so the decoded page may differ in more places than this one.
        bytes[size_t(offset)] ^= 0x5A;
        WriteAll(path, bytes);
        // A fresh volume object has no pages cached from before the damage, so the next read meets
        // the changed byte.
        volume = OpenVolume(path, Password());
    }
    std::vector<uint8_t> VolumeBytes() {
        // Without the flush, writes still held in memory would be absent from the bytes read
        // below, and a later comparison could differ for that reason alone.
        volume->PageFileManager().FlushFileBuffers();
        return ReadAll(path);
    }

    // Declaration order matters: path is built from folder, and members are destroyed in reverse,
    // so the volume closes before its folder object goes.
    TTempFolder folder;
    std::string path = folder / "v.esfs";
    std::unique_ptr<TESingleFileSystem> volume;
};

TEST_P(ESFSRepair, AHealthyVolumeKeepsEveryFileAndItsName) {
    Reopen();
    const bool encrypted = volume->Encrypted();
    const TDirectoryElement notes = ItemOf(*volume, "\\docs\\notes.txt");
    // Starting from a nonempty text shows that a repair clears the log rather than appending to
    // it.
    std::string log = "stale";
    ASSERT_TRUE(volume->Repair(log, true)) << log;
    EXPECT_EQ(log, "");
    const TDirectoryElement copied = ItemOf(*volume, "\\docs\\notes.txt");
    EXPECT_EQ(int64_t(copied.CreationTime), int64_t(notes.CreationTime));
    EXPECT_EQ(int64_t(copied.LastModifiedTime), int64_t(notes.LastModifiedTime));
    EXPECT_EQ(ItemOf(*volume, "\\empty.bin").FirstMapPageNo, -1) << "an empty file gets no page";
    EXPECT_EQ(volume->FileName(), path);
    EXPECT_EQ(volume->Encrypted(), encrypted);
    ExpectCorpus(*volume);
    EXPECT_FALSE(Exists(path + "0")) << "the backup is gone";
    EXPECT_FALSE(Exists(path + "_new"));

    // The volume still takes writes, and everything survives a reopen.
    WriteVolumeFile(*volume, "\\after.bin", Pattern(2000, 7));
    Reopen();
    ExpectCorpus(*volume);
    EXPECT_EQ(ReadVolumeFile(*volume, "\\after.bin"), Pattern(2000, 7));
    volume.reset();
    // A plain volume accepts any password, so "x" is valid there, while the encrypted one must
    // refuse "s3cretx". One line covers both parameters.
    EXPECT_EQ(IsVolumePasswordValid(path, Password() + "x"), Password().empty());
}

TEST_P(ESFSRepair, ADamagedPageDropsOnlyItsFile) {
    // Byte 100 of page 1 is position 1 * 1024 + 100 = 1124 of the file.
    DamageVictim(1, 100);
    {
        const int32_t h = volume->FileOpen(kVictim, 0x40);
        std::vector<uint8_t> data(Corpus().at(kVictim).size());
        // The read reports damage by returning fewer bytes than the 4173 asked for, not by
        // throwing.
        EXPECT_LT(volume->FileRead(h, data.data(), static_cast<int32_t>(data.size())), int32_t(data.size()))
            << "the damage shows";
        volume->FileClose(h);
    }
    std::string log;
    // A dropped file still counts as a successful repair. The return value alone does not tell
    // that data were lost; the log does.
    ASSERT_TRUE(volume->Repair(log, true)) << log;
    EXPECT_EQ(log, "File \"\\victim.bin\" deleted. \r\n");
    EXPECT_FALSE(volume->FileExists(kVictim));
    ExpectCorpus(*volume, {kVictim});
    EXPECT_FALSE(Exists(path + "0"));
    EXPECT_FALSE(Exists(path + "_new"));
    Reopen();
    ExpectCorpus(*volume, {kVictim});
}

TEST_P(ESFSRepair, ADamagedPageKeptIsStillReported) {
    DamageVictim(2, 5);
    std::string log;
    // With false as the second argument a damaged file is copied instead of dropped. The page
    // index in the log counts from 0, matching the one given to DamageVictim.
    ASSERT_TRUE(volume->Repair(log, false)) << log;
    EXPECT_EQ(log, "File \"\\victim.bin\": page 2 is damaged and was copied as read. \r\n");
    ExpectCorpus(*volume, {kVictim});
    const std::vector<uint8_t> kept = ReadVolumeFile(*volume, kVictim);
    std::vector<uint8_t> original = Corpus().at(kVictim);
    ASSERT_EQ(kept.size(), original.size());
    // Only the damaged page differs; a plain volume keeps it byte for byte as read.
    for (size_t i = 0; i < kept.size(); ++i) {
        // Leaves out positions 2048 to 3071, the content of page 2.
        if (i / kPageData == 2)
            continue;
        ASSERT_EQ(kept[i], original[i]) << i;
    }
    // Only a plain volume allows an exact forecast: the byte at 2 * 1024 + 5 = 2053 carries the
    // flipped bits and nothing else differs. Under encryption the decoded damage is not that
    // simple, so the loop above is the whole check.
    if (Password().empty()) {
        original[2 * kPageData + 5] ^= 0x5A;
        EXPECT_EQ(kept, original);
    }
}

TEST_P(ESFSRepair, CancellingThroughProgressLeavesTheVolumeAsItWas) {
    Reopen();
    const auto before = VolumeBytes();
    int calls = 0;
    volume->OnProgress = [&](TESingleFileSystem&, double percent, bool& cancel) {
        ++calls;
        // The first call reports 0 and is let through, so the cancel comes on the second, when the
        // rebuild has already begun and there is something to clean up.
        if (percent > 0)
            cancel = true;
    };
    std::string log;
    EXPECT_FALSE(volume->Repair(log, true));
    EXPECT_EQ(log, "RepairFile cancelled. Original file restored.\r\n");
    EXPECT_EQ(calls, 2) << "the cancel is seen before the next item";
    EXPECT_EQ(VolumeBytes(), before);
    EXPECT_FALSE(Exists(path + "_new"));
    EXPECT_FALSE(Exists(path + "0"));
    // The handler refers to the local counter, which ends before the fixture's volume does.
    volume->OnProgress = nullptr;
    ExpectCorpus(*volume);
}

TEST_P(ESFSRepair, TheBackupTakesTheFirstFreeNumber) {
    // With number 0 taken, the backup has to use 1. It is deleted after the swap, so afterwards
    // the stranger's file remains and path + "1" does not exist.
    WriteAll(path + "0", {1, 2, 3});
    std::vector<double> progress;
    volume->OnProgress = [&](TESingleFileSystem&, double percent, bool&) { progress.push_back(percent); };
    std::string log;
    ASSERT_TRUE(volume->Repair(log, true)) << log;
    EXPECT_EQ(ReadAll(path + "0"), (std::vector<uint8_t>{1, 2, 3})) << "a stranger's file is left alone";
    EXPECT_FALSE(Exists(path + "1"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    // Percentages may repeat but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    ExpectCorpus(*volume);
}

TEST_P(ESFSRepair, AVolumeOfSeveralPartsIsRebuilt) {
    // The volume from SetUp is closed before its file is removed and a many-part one is made under
    // the same name.
    volume.reset();
    std::filesystem::remove(path);
    volume = NewVolume(path, Password(), 6000);
    FillVolume(*volume);
    // Guards the setup. A part of 6000 holds 6000 - 280 = 5720 bytes, and the corpus alone has
    // 17745, so at least four parts are needed.
    ASSERT_GT(volume->PageFileManager().HostFile().PartCount(), 2);
    std::string log;
    ASSERT_TRUE(volume->Repair(log, true)) << log;
    ExpectCorpus(*volume);
    Reopen();
    ExpectCorpus(*volume);
}

TEST_P(ESFSRepair, HandlesOpenBeforeTheSwapAreDropped) {
    const int32_t stale = volume->FileOpen("\\docs\\notes.txt", 0x40);
    ASSERT_GE(stale, 0);
    std::string log;
    ASSERT_TRUE(volume->Repair(log, true)) << log;
    char byte;
    // A dropped handle reads nothing and its size call returns an error code, so code still
    // holding one gets a defined answer instead of another file's data.
    EXPECT_EQ(volume->FileRead(stale, &byte, 1), 0);
    EXPECT_EQ(volume->FileSize(stale), esfsErrBadHandle);
    const int32_t fresh = volume->FileOpen("\\docs\\notes.txt", 0x40);
    EXPECT_NE(fresh, stale) << "a new handle never takes a dropped one's number";
    EXPECT_EQ(volume->FileSize(fresh), 5000);
    volume->FileClose(fresh);
    // The fresh handle is closed just before, so the only open count that could still block the
    // delete would be one left by the stale handle.
    EXPECT_TRUE(volume->DeleteFile("\\docs\\notes.txt")) << "no open count survives the swap";
}

INSTANTIATE_TEST_SUITE_P(Volumes, ESFSRepair, ::testing::Values("", "s3cret"),
                         [](const auto& info) { return info.param.empty() ? "Plain" : "Encrypted"; });

// ---------------------------------------------------------------- refusals and failed swaps

class ESFSRepairSwap : public ::testing::Test {
protected:
    // Renames of from fail; with failWriteOpensAfter set they pass instead, and
    // from the given rename on until the next one, opening from for writing fails
    // (after writeOpensLetThrough such opens passed).
    std::unique_ptr<TESingleFileSystem> VolumeFailingRenamesOf(const std::string& from) {
        io = std::make_shared<TFaultInjectingDiskIO>();
        // The hook holds a raw pointer to the disk object because that object stores the hook; a
        // shared pointer would keep both alive forever. Capturing this lets a test change the two
        // counters after the volume is open.
        io->SetHook([this, from, disk = io.get()](const TDiskCall& call) -> std::optional<TDiskVerdict> {
            // The countdown stands last, so it runs only for write opens of the watched path at
            // the chosen rename count. Starting at 1, the first such open passes (1 <= 0 is false)
            // and the second is refused; starting at 0, the first is refused already. An empty
            // result lets the call go through.
            const bool refused =
                call.Path == from &&
                (failWriteOpensAfter < 0
                     ? call.Op == TDiskOp::Rename
                     : call.Op == TDiskOp::Open && call.Request.Write &&
                           disk->Calls(TDiskOp::Rename) == failWriteOpensAfter && writeOpensLetThrough-- <= 0);
            return refused ? std::optional(Failure()) : std::nullopt;
        });
        auto factory = std::make_shared<TESFSPartFactory>(io);
        {
            // The inner scope closes the creating volume before the same path is opened again.
            auto made = NewVolume(path, "pw", int64_t(1) << 30, factory);
            FillVolume(*made);
        }
        return OpenVolume(path, "pw", kReadWrite, factory);
    }

    TTempFolder folder;
    std::string path = folder / "v.esfs";
    std::shared_ptr<TFaultInjectingDiskIO> io;
    // A negative value makes the hook refuse renames. A value of 0 or more switches it to refusing
    // write opens once exactly that many renames have been made.
    int failWriteOpensAfter = -1;
    int writeOpensLetThrough = 0;
};

TEST_F(ESFSRepairSwap, AFailedBackupRenameLeavesTheVolumeUntouched) {
    // The first step of the swap renames the volume to its backup name, so refusing renames of
    // path stops the swap before anything has moved.
    auto volume = VolumeFailingRenamesOf(path);
    volume->PageFileManager().FlushFileBuffers();
    const auto before = ReadAll(path);
    std::string log;
    EXPECT_FALSE(volume->Repair(log, true));
    EXPECT_EQ(io->Calls(TDiskOp::Rename), 1) << "tried once, not again and again";
    EXPECT_EQ(volume->LastError(), esfsErrSwapFailed);
    EXPECT_NE(log.find("Original file restored."), std::string::npos) << log;
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(Exists(path + "_new"));
    EXPECT_FALSE(Exists(path + "0"));
    ExpectCorpus(*volume);
    WriteVolumeFile(*volume, "\\still writable.bin", Pattern(100, 8));
    EXPECT_EQ(ReadVolumeFile(*volume, "\\still writable.bin"), Pattern(100, 8));
}

TEST_F(ESFSRepairSwap, ARebuildThatCannotTakeTheNameIsLeftBeside) {
    // Here the old volume's move to the backup name passes and the rebuild's move to the old name
    // fails, so the backup has to be renamed back.
    auto volume = VolumeFailingRenamesOf(RebuildNameOf(path));
    volume->PageFileManager().FlushFileBuffers();
    const auto before = ReadAll(path);
    std::string log;
    EXPECT_FALSE(volume->Repair(log, true));
    EXPECT_EQ(volume->LastError(), esfsErrSwapFailed);
    EXPECT_EQ(ReadAll(path), before) << "the old volume is back under its name";
    EXPECT_FALSE(Exists(path + "0"));
    EXPECT_TRUE(IsVolumeFile(RebuildNameOf(path))) << "the rebuild stays under its own name";
    ExpectCorpus(*volume);
    volume.reset();
    // Opened with the default factory, so the hook has no say over this volume. The rebuild must
    // be complete and take the same password.
    auto rebuilt = OpenVolume(RebuildNameOf(path), "pw");
    ExpectCorpus(*rebuilt);
}

// After the rebuild took the old name, its part cannot be opened for writing:
// first already within the rename (which then stops half-way), then only when
// the volume reopens on it.
class ESFSRepairReopen : public ESFSRepairSwap, public ::testing::WithParamInterface<int> {};

TEST_P(ESFSRepairReopen, ARebuildThatCannotBeOpenedKeepsTheOldVolume) {
    auto volume = VolumeFailingRenamesOf(path);
    // Two renames are the old volume to its backup and the rebuild to the old name. Set only now,
    // so making and opening the volume was not affected. The rename that undoes the swap raises
    // the count to 3, which ends the refusals and lets the old volume open again.
    failWriteOpensAfter = 2;
    writeOpensLetThrough = GetParam();
    volume->PageFileManager().FlushFileBuffers();
    const auto before = ReadAll(path);
    std::string log;
    EXPECT_FALSE(volume->Repair(log, true));
    EXPECT_EQ(volume->LastError(), esfsErrSwapFailed);
    EXPECT_NE(log.find("Original file restored."), std::string::npos) << log;
    if (GetParam() > 0) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the critical line must come first in the log.
        EXPECT_EQ(log.rfind(std::string(kRepairCritical) + "\r\n", 0), 0u) << log;
    }
    EXPECT_EQ(ReadAll(path), before) << "the backup was not deleted before the rebuild opened";
    EXPECT_FALSE(Exists(path + "0"));
    EXPECT_TRUE(IsVolumeFile(RebuildNameOf(path)));
    ExpectCorpus(*volume);
    WriteVolumeFile(*volume, "\\still writable.bin", Pattern(100, 8));
    EXPECT_EQ(ReadVolumeFile(*volume, "\\still writable.bin"), Pattern(100, 8));
}

INSTANTIATE_TEST_SUITE_P(Swap, ESFSRepairReopen, ::testing::Values(0, 1));

TEST(ESFSRepairDiskFull, AFullDiskEndsTheRebuildAndKeepsTheVolume) {
    TTempFolder folder;
    const std::string path = folder / "v.esfs";
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto factory = std::make_shared<TESFSPartFactory>(io);
    // Created and closed at once; the filling is done through a reopened volume.
    NewVolume(path, "pw", int64_t(1) << 30, factory).reset();
    {
        auto made = OpenVolume(path, "pw", kReadWrite, factory);
        FillVolume(*made);
    }
    auto volume = OpenVolume(path, "pw", kReadWrite, factory);
    const auto before = ReadAll(path);
    int diskFull = 0;
    volume->OnDiskFull = [&](TESingleFileSystem&) {
        ++diskFull;
        // Thrown on purpose: the exception must not escape from Repair or keep it from cleaning
        // up.
        throw Exception("a handler that throws is ignored");
    };
    // The rebuild needs about as much room as the volume itself, so half of that is certain to run
    // out part of the way through.
    io->SetSpaceBudget(int64_t(before.size()) / 2); // the rebuild starts, then runs out of room
    std::string log;
    EXPECT_FALSE(volume->Repair(log, true));
    EXPECT_EQ(log, std::string(kRepairCritical) + "\r\nNot enough space");
    EXPECT_EQ(diskFull, 1);
    // The limit is lifted so that the checks below are not themselves held up by a full disk.
    io->SetSpaceBudget(-1);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(Exists(path + "_new"));
    EXPECT_FALSE(Exists(path + "0"));
    ExpectCorpus(*volume);
}

TEST(ESFSRepairRefusal, ReadOnlyAndInMemoryVolumesAreNotRepaired) {
    TTempFolder folder;
    const std::string path = folder / "v.esfs";
    NewVolume(path, "").reset();
    {
        auto readOnly = OpenVolume(path, "", 0x40);
        std::string log = "untouched";
        EXPECT_FALSE(readOnly->Repair(log, true));
        // The read-only refusal comes before the log is cleared, whereas the in-memory one further
        // down leaves it empty.
        EXPECT_EQ(log, "untouched");
        EXPECT_FALSE(readOnly->ChangeEncryption("new", "", ""));
    }
    auto inMemory = std::make_unique<TESingleFileSystem>(path, kModeCreate, true, "", "", "", esfsNone, kPageSize, 4,
                                                         -1);
    std::string log = "stale";
    EXPECT_FALSE(inMemory->Repair(log, true));
    EXPECT_EQ(log, "");
    EXPECT_FALSE(Exists(path + "_new"));
}

TEST(ESFSRepairNames, RebuildAndBackupNames) {
    TTempFolder folder;
    const std::string path = folder / "c.esfs";
    EXPECT_EQ(RebuildNameOf(path), path + "_new");
    EXPECT_EQ(BackupNameOf(path, *SystemDiskIO()), path + "0");
    WriteAll(path + "0", {1});
    WriteAll(path + "1", {1});
    // Numbers are tried upwards from 0 and the first name not in use is taken.
    EXPECT_EQ(BackupNameOf(path, *SystemDiskIO()), path + "2");
}

// ---------------------------------------------------------------- change of encryption

class ESFSChangeEncryption : public ::testing::Test {
protected:
    void Make(const std::string& password) {
        volume = NewVolume(path, password);
        FillVolume(*volume);
    }
    void Reopen(const std::string& password) {
        volume.reset();
        volume = OpenVolume(path, password);
    }

    TTempFolder folder;
    std::string path = folder / "v.esfs";
    std::unique_ptr<TESingleFileSystem> volume;
};

TEST_F(ESFSChangeEncryption, ANewPasswordReplacesTheOld) {
    Make("old");
    ASSERT_TRUE(volume->ChangeEncryption("new", "Colour?", "Blue"));
    EXPECT_EQ(volume->Password(), "new");
    EXPECT_EQ(volume->ControlQuestion(), "Colour?");
    ExpectCorpus(*volume);
    EXPECT_FALSE(Exists(path + "0"));
    // Closed first, because the checks below ask about the file by its path and not through the
    // open volume.
    volume.reset();
    EXPECT_TRUE(IsVolumeEncrypted(path));
    EXPECT_FALSE(IsVolumePasswordValid(path, "old"));
    EXPECT_TRUE(IsVolumePasswordValid(path, "new"));
    EXPECT_THROW(OpenVolume(path, "old"), Exception);
    Reopen("new");
    ExpectCorpus(*volume);
    std::string recovered;
    // The new answer must yield the new password, which shows that the recovery data were replaced
    // along with the key protection.
    EXPECT_TRUE(RestorePasswordFromHeader(volume->PageFileManager().Header().PasswordHeader, "Blue", recovered));
    EXPECT_EQ(recovered, "new");
}

TEST_F(ESFSChangeEncryption, APlainVolumeTakesAPassword) {
    Make("");
    ASSERT_TRUE(volume->ChangeEncryption("fresh", "", ""));
    EXPECT_TRUE(volume->Encrypted());
    ExpectCorpus(*volume);
    volume.reset();
    EXPECT_FALSE(IsVolumePasswordValid(path, ""));
    EXPECT_FALSE(IsVolumePasswordValid(path, "other"));
    Reopen("fresh");
    ExpectCorpus(*volume);
    // No plain copy of the data is left in the file.
    const auto bytes = ReadAll(path);
    const auto& notes = Corpus().at("\\docs\\notes.txt");
    // The first 64 bytes lie within one page, so no page header can split them, and the run is
    // long enough that a chance match is out of the question. AnEmptyPasswordDecrypts uses the
    // same search the other way round, which proves it can find plain data.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), notes.begin(), notes.begin() + 64), bytes.end());
}

TEST_F(ESFSChangeEncryption, AnEmptyPasswordDecrypts) {
    Make("old");
    ASSERT_TRUE(volume->ChangeEncryption("", "", ""));
    EXPECT_FALSE(volume->Encrypted());
    EXPECT_EQ(volume->Password(), "");
    ExpectCorpus(*volume);
    volume.reset();
    EXPECT_FALSE(IsVolumeEncrypted(path));
    Reopen("");
    ExpectCorpus(*volume);
    const auto bytes = ReadAll(path);
    const auto& notes = Corpus().at("\\docs\\notes.txt");
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), notes.begin(), notes.begin() + 64), bytes.end())
        << "the volume's pages are stored plain";
}

TEST_F(ESFSChangeEncryption, TheSamePasswordKeepsTheDataAndChangesTheQuestion) {
    Make("same");
    volume->PageFileManager().FlushFileBuffers();
    const auto before = ReadAll(path);
    std::vector<double> progress;
    volume->OnProgress = [&](TESingleFileSystem&, double percent, bool&) { progress.push_back(percent); };
    ASSERT_TRUE(volume->ChangeEncryption("same", "Pet?", "Rex"));
    // Just the start and the end are reported, with no steps for single items: with an unchanged
    // password no files are copied.
    EXPECT_EQ(progress, (std::vector<double>{0, 100}));
    EXPECT_EQ(volume->ControlQuestion(), "Pet?");
    ExpectCorpus(*volume);
    WriteVolumeFile(*volume, "\\later.bin", Pattern(1500, 6));
    volume->PageFileManager().FlushFileBuffers();
    // Only the volume header changed: every page is as it was.
    const auto after = ReadAll(path);
    ASSERT_GE(after.size(), before.size());
    const size_t headerEnd = kPartHeaderSize + kVolumeHeaderSize;
    // The control question is kept in the volume header, so these bytes have to differ.
    EXPECT_NE(std::vector<uint8_t>(after.begin(), after.begin() + headerEnd),
              std::vector<uint8_t>(before.begin(), before.begin() + headerEnd));
    Reopen("same");
    ExpectCorpus(*volume);
    EXPECT_EQ(ReadVolumeFile(*volume, "\\later.bin"), Pattern(1500, 6));
    std::string recovered;
    EXPECT_TRUE(RestorePasswordFromHeader(volume->PageFileManager().Header().PasswordHeader, "Rex", recovered));
    EXPECT_EQ(recovered, "same");
}

TEST_F(ESFSChangeEncryption, NoPasswordOnAPlainVolumeRaisesAndWritesNothing) {
    Make("");
    volume->PageFileManager().FlushFileBuffers();
    const auto before = ReadAll(path);
    EXPECT_THROW(volume->ChangeEncryption("", "Q", "A"), std::exception);
    // Flushed once more after the exception, so a change left waiting in memory would reach the
    // file and show up in the comparison.
    volume->PageFileManager().FlushFileBuffers();
    EXPECT_EQ(ReadAll(path), before);
    ExpectCorpus(*volume);
}

} // namespace
