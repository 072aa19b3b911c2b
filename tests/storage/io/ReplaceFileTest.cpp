/*
 * Checks that replacing a file whole leaves either its old or its new content, whichever step
 * fails. The tests save through one fixture helper, which writes by way of a fault-injecting disk
 * and returns the error text, empty on success. Afterwards the target and the temporary file are
 * looked at directly. Single faults cover the steps one by one, and a simulated power cut is moved
 * forward call by call until a save gets through.
 */
#include "engine/storage/io/ReplaceFile.h"
#include "tests/support/ESFSTestSupport.h"
#include "tests/support/ErrorText.h"
#include "tests/support/FaultDiskIO.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace zam {
namespace {

using esfs_test::Exists;
using test::ErrorOf;
using esfs_test::ReadAll;
using test::TTempFolder;
using esfs_test::WriteAll;

// The two contents differ in both size and byte value, so a mixture or a leftover tail of either
// cannot pass for the other.
const std::vector<uint8_t> kOld(5000, 0x0D);
// The length must stay a multiple of 50000, because Save hands over full pieces of that size:
// three here.
const std::vector<uint8_t> kNew(150000, 0x0E);

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override { WriteAll(target, kOld); }
    // The new content in three writes.
    std::string Save() {
        // Uses whatever disk io holds at the time of the call, so a test can exchange it between
        // saves.
        return ErrorOf([&] {
            ReplaceFileWhole(*io, target,
                             [](TOSFile& file) {
                                 for (size_t at = 0; at < kNew.size(); at += 50000)
                                     if (file.Write(kNew.data() + at, 50000) != 50000)
                                         throw Exception("Save - short write");
                             },
                             "Save");
        });
    }
    TTempFolder dir;
    std::string target = dir / "table.dat";
    std::shared_ptr<TFaultInjectingDiskIO> io = std::make_shared<TFaultInjectingDiskIO>();
};

struct TStepFault {
    const char* Name;
    TDiskFault Fault;
    const char* Error;
};

TEST_F(ReplaceFile, AFailureAtEveryStepLeavesTheOldFileAndNoTemporary) {
    const std::string quoted = "\"" + target + "\"";
    // The first number is how many matching calls pass: 2 in "last write" lets two pieces through
    // and fails the third.
    const TStepFault steps[] = {
        {"create", {TDiskOp::Open, ".zam-tmp", 0, 1, -1, EACCES}, "Save - Cannot create file "},
        {"first write", {TDiskOp::Write, ".zam-tmp", 0, 1, -1, ENOSPC}, "Save - short write"},
        {"last write", {TDiskOp::Write, ".zam-tmp", 2, 1, -1, EIO}, "Save - short write"},
        {"torn write", {TDiskOp::Write, ".zam-tmp", 1, 1, 100, EIO}, "Save - short write"},
        {"sync", {TDiskOp::Flush, ".zam-tmp", 0, 1, -1, EIO}, "Save - Cannot write file "},
        {"swap", {TDiskOp::Replace, ".zam-tmp", 0, 1, -1, EXDEV}, "Save - Cannot replace file "},
    };
    for (const TStepFault& step : steps) {
        SCOPED_TRACE(step.Name);
        io->ClearFaults();
        io->AddFault(step.Fault);
        const std::string error = Save();
        // rfind with position 0 is a test for "starts with".
        EXPECT_EQ(error.rfind(step.Error, 0), 0u) << error;
        // The "short write" text is thrown by the fixture's own callback and carries no details.
        // The "Cannot" messages must name the target, not the temporary, and give the system's
        // reason.
        if (std::string(step.Error).find("Cannot") != std::string::npos) {
            EXPECT_NE(error.find(quoted), std::string::npos) << error;
            EXPECT_NE(error.find(std::strerror(step.Fault.Errno)), std::string::npos) << "the system's reason";
        }
        // Without this a fault that matched no call would go unnoticed.
        EXPECT_EQ(io->FaultsFired(), 1) << "the step was reached";
        EXPECT_EQ(ReadAll(target), kOld);
        EXPECT_FALSE(Exists(ReplacementNameOf(target)));
        // A new disk starts its counters at zero, which the check for exactly one fired fault
        // relies on.
        io = std::make_shared<TFaultInjectingDiskIO>();
    }
}

TEST_F(ReplaceFile, AFailedFolderSyncIsReportedWithTheNewContentInPlace) {
    // The folder sync comes after the swap, so an error here does not mean that the old file is
    // still in place.
    io->AddFault({TDiskOp::SyncDirectory, "", 0, 1});
    EXPECT_EQ(Save().rfind("Save - Cannot replace file \"" + target + "\"", 0), 0u);
    EXPECT_EQ(ReadAll(target), kNew);
    EXPECT_FALSE(Exists(ReplacementNameOf(target)));
}

TEST_F(ReplaceFile, ASecondWriterOfOneTargetIsRefused) {
    // The handle stays open during the save; that is what sets this case apart from the stale file
    // below, which nobody holds.
    auto held = io->Open(ReplacementNameOf(target), kCreateExclusive);
    ASSERT_TRUE(held);
    EXPECT_EQ(Save().rfind("Save - Cannot create file", 0), 0u);
    EXPECT_EQ(ReadAll(target), kOld);
    EXPECT_TRUE(Exists(ReplacementNameOf(target))) << "the other writer's file stays";
}

TEST_F(ReplaceFile, MakesANewFileAndReplacesAStaleTemporary) {
    // Twice as long as the new content, so a temporary that was reused without being emptied would
    // leave a tail.
    WriteAll(ReplacementNameOf(target), std::vector<uint8_t>(300000, 1)); // left by a crash
    std::filesystem::remove(target);
    EXPECT_EQ(Save(), "");
    EXPECT_EQ(ReadAll(target), kNew);
    EXPECT_FALSE(Exists(ReplacementNameOf(target)));
}

// A power loss anywhere leaves either the old or the new file whole, and
// after the routine returned, the new one.
TEST_F(ReplaceFile, APowerLossLeavesTheOldOrTheNewFileWhole) {
    // Each round cuts the power one call later than the round before. The loop ends when a save
    // makes fewer calls than cut asks for and so finishes.
    for (int cut = 0;; ++cut) {
        SCOPED_TRACE(cut);
        WriteAll(target, kOld);
        auto disk = std::make_shared<TFaultInjectingDiskIO>();
        disk->RecordForPowerLoss();
        int calls = 0;
        // The hook is stored in the disk itself, so it takes a plain pointer; a shared one would
        // keep the disk alive for good.
        disk->SetHook([&, raw = disk.get()](const TDiskCall&) -> std::optional<TDiskVerdict> {
            if (calls++ == cut)
                raw->CutPower();
            return std::nullopt;
        });
        io = disk;
        const bool finished = Save() == "";
        // Also needed after a finished save: whatever it left unsynced is lost here, so finding
        // the new content shows that the routine made it durable before returning.
        disk->CutPower();
        disk->Restart(); // every change not made durable is lost
        EXPECT_EQ(ReadAll(target), finished ? kNew : kOld);
        if (finished)
            break;
        // Stops the test if a save does not finish within a hundred rounds, as the loop has no
        // other limit.
        ASSERT_LT(cut, 100);
    }
}

} // namespace
} // namespace zam
