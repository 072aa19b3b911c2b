/*
 * Checks two implementations of one disk interface: the system's own, and a test double that can
 * fail, alter or undo its calls. Both work on real files in temporary folders, and ReadAll and
 * WriteAll go past the interface to prepare or inspect them. Faults come from three sources:
 * planned ones chosen by operation, name and count, a hook that is asked about a call, and a
 * budget for free space. The power-loss tests need a fixed order: start recording, make changes,
 * cut the power, close the handles, restart, and then look at what is left.
 */
#include "engine/storage/io/PlainFileSystemIO.h"
#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace zam {
namespace {

namespace fs = std::filesystem;

using esfs_test::Exists;
using esfs_test::ReadAll;
using test::TTempFolder;
using esfs_test::WriteAll;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The seek comes first, so the write does not depend on where an earlier call left the position. A
// failed ASSERT leaves this helper alone; the calling test is marked as failed but goes on.
void Put(TOSFile& file, int64_t at, const std::string& text) {
    ASSERT_EQ(file.Seek(at, soBeginning), at);
    ASSERT_EQ(file.Write(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
}

// ---------------------------------------------------------------- the system's layer

TEST(SystemDiskIO, SeekOriginsAreNamedAndOthersRefused) {
    EXPECT_EQ(SeekOriginOf(0), soBeginning);
    EXPECT_EQ(SeekOriginOf(1), soCurrent);
    EXPECT_EQ(SeekOriginOf(2), soEnd);
    for (int bad : {-1, 3, 7, 65535})
        EXPECT_FALSE(SeekOriginOf(bad).has_value()) << bad;
}

TEST(SystemDiskIO, ReplaceTakesTheNameOfAnExistingFileWhereRenameRefuses) {
    TTempFolder dir;
    auto io = SystemDiskIO();
    WriteAll(dir / "new", Bytes("new"));
    WriteAll(dir / "old", Bytes("old"));
    // Stricter than the POSIX rename, which would silently take over the existing name. errno is
    // read right after, before another call can change it.
    EXPECT_FALSE(io->Rename(dir / "new", dir / "old"));
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(io->Replace(dir / "new", dir / "old"));
    EXPECT_EQ(ReadAll(dir / "old"), Bytes("new"));
    EXPECT_FALSE(Exists(dir / "new"));
    EXPECT_TRUE(io->SyncDirectory(dir.str()));
    // A folder that cannot be opened is reported as a failure, not taken as having nothing to
    // sync.
    EXPECT_FALSE(io->SyncDirectory(dir / "missing"));
    EXPECT_FALSE(io->Replace(dir / "missing", dir / "old"));
}

TEST(SystemDiskIO, SameFileFollowsLinksAndNeedsBothFiles) {
    TTempFolder dir;
    auto io = SystemDiskIO();
    WriteAll(dir / "a", Bytes("a"));
    WriteAll(dir / "b", Bytes("a"));
    ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    // The link has another name but leads to the same file, and so does the spelling with "/./"
    // below.
    EXPECT_TRUE(SameFile(*io, dir / "a", dir / "link"));
    EXPECT_TRUE(SameFile(*io, dir / "a", dir.str() + "/./a"));
    EXPECT_FALSE(SameFile(*io, dir / "a", dir / "b")) << "equal content is not the same file";
    EXPECT_FALSE(SameFile(*io, dir / "a", dir / "missing"));
    EXPECT_FALSE(SameFile(*io, dir / "missing", dir / "other"));
    // Equal names count as one file even when nothing is there, whereas two different missing
    // names do not.
    EXPECT_TRUE(SameFile(*io, dir / "missing", dir / "missing")) << "one name is one file";
}

TEST(SystemDiskIO, SpaceAndRandomBytesComeFromTheSystem) {
    TTempFolder dir;
    auto io = SystemDiskIO();
    auto space = io->SpaceOf(dir.str());
    ASSERT_TRUE(space.has_value());
    EXPECT_NE(space->Kind, 0u);
    EXPECT_GT(space->FreeBytes, 0);
    EXPECT_FALSE(io->SpaceOf(dir / "missing").has_value());
    std::vector<uint8_t> a(64), b(64);
    ASSERT_TRUE(io->RandomBytes(a.data(), a.size()));
    ASSERT_TRUE(io->RandomBytes(b.data(), b.size()));
    // Two equal draws of 64 random bytes are practically impossible, so this does not fail by
    // chance.
    EXPECT_NE(a, b);
}

TEST(SystemDiskIO, DirectoryExistsFollowsLinks) {
    TTempFolder dir;
    const fs::path& base = dir.Path;
    fs::create_directories(base / "real");
    WriteAll(dir / "file.txt", Bytes("x"));
    fs::create_directory_symlink(base / "real", base / "link");
    fs::create_symlink(base / "file.txt", base / "filelink");
    auto io = SystemDiskIO();
    EXPECT_TRUE(io->DirectoryExists(dir / "real"));
    EXPECT_TRUE(io->DirectoryExists(dir / "link"));
    EXPECT_FALSE(io->DirectoryExists(dir / "file.txt"));
    // The kind of the link's target decides, so a link to a plain file is no directory.
    EXPECT_FALSE(io->DirectoryExists(dir / "filelink"));
    EXPECT_FALSE(io->DirectoryExists(dir / "missing"));
    EXPECT_FALSE(io->DirectoryExists(""));
}

// Two spellings of one place read alike; links are followed as far as the
// path exists, and what does not exist yet is kept as written.
TEST(SystemDiskIO, CanonicalPathsNameOnePlaceAlike) {
    TTempFolder dir;
    fs::create_directories(dir.Path / "real");
    fs::create_directory_symlink(dir.Path / "real", dir.Path / "link");
    auto io = SystemDiskIO();
    // A failed call becomes an empty string here, which the next line stops on before the value is
    // used as the reference.
    const std::string real = io->CanonicalPath(dir / "real").value_or("");
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.front(), '/');
    for (const std::string& spelling : {dir / "real/.", dir / "link", dir / "real/../real", dir / "./link/"})
        EXPECT_EQ(fs::path(io->CanonicalPath(spelling).value_or("")), fs::path(real)) << spelling;
    // "link" exists and is resolved to "real"; "new/t.dat" does not and is appended unchanged.
    EXPECT_EQ(io->CanonicalPath(dir / "link/new/t.dat"), real + "/new/t.dat");
    const std::string cwd = fs::current_path().string();
    // The working folder may itself be reached through a link, so it is resolved before the
    // missing name is added.
    EXPECT_EQ(io->CanonicalPath("zam-not-there"), (fs::weakly_canonical(cwd) / "zam-not-there").string())
        << "a relative path is taken from the working folder";
}

TEST(SystemDiskIO, AvailableMemoryIsKnown) {
    EXPECT_GT(SystemDiskIO()->AvailableMemory(), 0u);
}

// ---------------------------------------------------------------- faults, hooks and the space budget

TEST(FaultDiskIO, EveryQuestionToTheSystemCanFail) {
    TTempFolder dir;
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    // The same three questions succeed first, so the failures below come from the faults and not
    // from the folder.
    ASSERT_TRUE(io->DirectoryExists(dir.str()));
    ASSERT_TRUE(io->CanonicalPath(dir.str()).has_value());
    ASSERT_GT(io->AvailableMemory(), 0u);
    // The two numbers say how many matching calls pass first and how many then fail: here none and
    // one.
    for (TDiskOp op : {TDiskOp::DirectoryExists, TDiskOp::Canonical, TDiskOp::Memory})
        io->AddFault({op, "", 0, 1});
    // Each question has its own way to fail: false, no value, or zero bytes.
    EXPECT_FALSE(io->DirectoryExists(dir.str()));
    EXPECT_FALSE(io->CanonicalPath(dir.str()).has_value());
    EXPECT_EQ(io->AvailableMemory(), 0u);
    EXPECT_EQ(io->FaultsFired(), 3);
    EXPECT_TRUE(io->DirectoryExists(dir.str())) << "each fault fired once";
}

TEST(FaultDiskIO, PlannedFaultsHookAndBudgetFailTheCallsTheyName) {
    TTempFolder dir;
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto file = io->Open(dir / "f", kCreateExclusive);
    ASSERT_TRUE(file);
    // Lets one write to "f" pass and fails the next: "one" is stored and "two" is refused.
    io->AddFault({TDiskOp::Write, "f", 1, 1});
    Put(*file, 0, "one");
    EXPECT_EQ(file->Write("two", 3), -1) << "the second write fails";
    EXPECT_EQ(errno, EIO);
    Put(*file, 3, "three");

    // A hook that stores other bytes than it was given and fails syncs.
    io->SetHook([](const TDiskCall& call) -> std::optional<TDiskVerdict> {
        // Takes effect for every Flush while the hook is set, unlike a planned fault, which is
        // used up.
        if (call.Op == TDiskOp::Flush)
            return Failure(EIO);
        // Offset 8 is where "four" will land, after the three bytes of "one" and the five of
        // "three".
        if (call.Op == TDiskOp::Write && call.Offset == 8) {
            TDiskVerdict torn;
            // Two bytes are stored in place of four while the caller is told that four were
            // written.
            torn.Replacement = Bytes("XY");
            return torn;
        }
        // No verdict means that the call goes ahead as usual.
        return std::nullopt;
    });
    EXPECT_EQ(file->Write("four", 4), 4) << "the caller hears of no fault";
    EXPECT_FALSE(file->Flush());
    // An empty hook takes the old one out, so the budget below acts alone.
    io->SetHook({});
    EXPECT_EQ(ReadAll(dir / "f"), Bytes("onethreeXY"));

    // Three more bytes may be used. Growing the ten-byte file to 20 needs more than that and is
    // refused outright, while a write stores what still fits.
    io->SetSpaceBudget(3);
    EXPECT_EQ(io->SpaceOf(dir.str())->Kind, SystemDiskIO()->SpaceOf(dir.str())->Kind);
    EXPECT_FALSE(file->Truncate(20));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(file->Write("12345", 5), 3) << "the write fills the disk";
    EXPECT_EQ(file->Write("6", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Overwrites bytes the file already has, which needs no new space, so it works on a full disk.
    Put(*file, 0, "ONE");
    // Refused and shortened writes count as calls too: "one", "two", "three", "four", "12345", "6"
    // and "ONE".
    EXPECT_EQ(io->Calls(TDiskOp::Write), 7);
    // Just the planned fault is counted; the hook's verdicts and the budget's refusals are not.
    EXPECT_EQ(io->FaultsFired(), 1);
}

// ---------------------------------------------------------------- power loss

class FaultDiskIOPowerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        // Written past the recording layer and before recording starts, so these ten bytes are the
        // durable state a restart goes back to.
        WriteAll(dir / "kept", Bytes("0123456789"));
        io->RecordForPowerLoss();
    }
    TTempFolder dir;
    std::shared_ptr<TFaultInjectingDiskIO> io = std::make_shared<TFaultInjectingDiskIO>();
};

TEST_F(FaultDiskIOPowerLoss, UnsyncedWritesAreLostAndSyncedOnesKept) {
    auto file = io->Open(dir / "kept", kOpenWriteExclusive);
    Put(*file, 0, "AB");
    // Makes "AB" durable. The write of "CD" and the cut to six bytes come later and are the two
    // pending changes.
    ASSERT_TRUE(file->Flush());
    Put(*file, 2, "CD");
    ASSERT_TRUE(file->Truncate(6));
    ASSERT_EQ(io->PendingChanges().size(), 2u);
    io->CutPower();
    EXPECT_EQ(file->Write("x", 1), -1) << "nothing passes once the power is gone";
    EXPECT_FALSE(file->Flush());
    // The handle from before the cut is closed first; the restart then rewrites the file beneath.
    file.reset();
    io->Restart();
    // "AB" stayed, "CD" is gone, and the lost truncation leaves all ten bytes.
    EXPECT_EQ(ReadAll(dir / "kept"), Bytes("AB23456789"));
    EXPECT_TRUE(io->PendingChanges().empty());
}

TEST_F(FaultDiskIOPowerLoss, AChoiceKeepsTearsOrDropsEachChange) {
    auto file = io->Open(dir / "kept", kOpenWriteExclusive);
    Put(*file, 0, "abc");
    Put(*file, 8, "WXYZ"); // past the end: the file grows
    Put(*file, 4, "mn");
    io->CutPower();
    file.reset();
    // Called per pending change, in the order they were made. The number returned says how many
    // bytes of a write reach the disk.
    io->Restart([](const TPendingChange& change, size_t index) {
        EXPECT_EQ(change.Kind, TPendingChange::Write);
        return index == 0 ? kKeepAll : index == 1 ? 3 : kDropAll;
    });
    // "abc" covers 012, the third write is dropped so 34567 stays, and "WXY" begins at offset 8,
    // which makes the file 11 bytes long.
    EXPECT_EQ(ReadAll(dir / "kept"), Bytes("abc34567WXY")) << "the second write torn after three bytes";
}

TEST_F(FaultDiskIOPowerLoss, EntriesNeedTheirFolderSynced) {
    {
        auto made = io->Open(dir / "made", kCreateExclusive);
        Put(*made, 0, "made");
        // Syncs the content of the file but not its name; the entry belongs to the folder and
        // needs SyncDirectory.
        ASSERT_TRUE(made->Flush());
    }
    WriteAll(dir / "temp", Bytes("temp")); // beside the seam: as durable as it gets
    // Neither this replace nor the deletion is followed by a folder sync, so the restart takes
    // both back.
    ASSERT_TRUE(io->Replace(dir / "temp", dir / "kept"));
    ASSERT_TRUE(io->Delete(dir / "made"));
    io->CutPower();
    io->Restart();
    EXPECT_FALSE(Exists(dir / "made")) << "the creation never reached the disk";
    EXPECT_EQ(ReadAll(dir / "kept"), Bytes("0123456789")) << "the replace is undone";
    EXPECT_EQ(ReadAll(dir / "temp"), Bytes("temp"));

    // Recording is started again after the restart, with the files as they now are for its base.
    io->RecordForPowerLoss();
    {
        auto made = io->Open(dir / "made", kCreateExclusive);
        Put(*made, 0, "made");
        ASSERT_TRUE(made->Flush());
    }
    ASSERT_TRUE(io->Replace(dir / "temp", dir / "kept"));
    // The dividing line: the creation and the replace before it are durable, the deletion after it
    // is still pending.
    ASSERT_TRUE(io->SyncDirectory(dir.str()));
    ASSERT_TRUE(io->Delete(dir / "made"));
    io->CutPower();
    io->Restart();
    EXPECT_EQ(ReadAll(dir / "made"), Bytes("made")) << "the deletion came after the last sync";
    EXPECT_EQ(ReadAll(dir / "kept"), Bytes("temp"));
    // The replace moved the file, so once it is durable the old name is gone.
    EXPECT_FALSE(Exists(dir / "temp"));
}

// The file system may give a new file the inode of one just deleted: the two
// stay apart, so the new file starts empty.
TEST_F(FaultDiskIOPowerLoss, AFileMadeAfterADeletedOneStartsEmpty) {
    {
        auto old = io->Open(dir / "old", kCreateExclusive);
        Put(*old, 0, "oldold");
        ASSERT_TRUE(old->Flush());
    }
    ASSERT_TRUE(io->Delete(dir / "old"));
    // Makes the deletion durable, so "old" must not come back, and its inode is free for the next
    // file.
    ASSERT_TRUE(io->SyncDirectory(dir.str()));
    {
        auto made = io->Open(dir / "made", kCreateExclusive);
        Put(*made, 0, "new");
    }
    io->CutPower();
    io->Restart([](const TPendingChange&, size_t) { return kKeepAll; });
    // If the two files were taken for one because of a shared inode, the old bytes would show
    // through as "newold".
    EXPECT_EQ(ReadAll(dir / "made"), Bytes("new"));
    EXPECT_FALSE(Exists(dir / "old"));
}

} // namespace
} // namespace zam
