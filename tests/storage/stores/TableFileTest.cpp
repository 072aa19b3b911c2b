// Table files: the copy and buffer helpers, the disk file's open routine and
// its faults (through the fault-injecting disk layer), the memory file.
#include "engine/storage/stores/AbstractFile.h"
#include "engine/storage/stores/PlainFileSystem.h"
#include "tests/support/FaultDiskIO.h"
#include "platform/SysUtils.h"

#include "tests/support/ESFSTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace zam;
using zam::test::ErrorOf;
namespace fs = std::filesystem;

namespace {

using TempDirectory = test::TTempFolder;

// Each byte is the low byte of i * 13 + i / 256. Without the second term the sequence would repeat
// every 256 bytes. With it byte 0 is 0, byte 256 is 1 and byte 61440 is 240, so a copy that took a
// later block from the wrong place would not compare equal.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>(i * 13 + i / 256);
    return data;
}

// Records the transfers the buffer helpers ask for.
class TRecordingFile : public TAbstractFile {
public:
    TRecordingFile() : TAbstractFile(nullptr, "rec", false, false) {}
    void SetSize(int32_t) override {}
    void Close() override {}
    void FlushBuffers() override {}
    void Open(bool) override {}
    // Read and Write both end in Transfer and leave the caller's memory alone, so tests may pass a
    // buffer that was not filled.
    int32_t Read(void*, int32_t Count) override { return Transfer(Count); }
    int32_t Seek(int32_t, uint16_t) override { return 0; }
    int32_t Write(const void*, int32_t Count) override { return Transfer(Count); }
    // The count asked for is logged before it is cut to Limit, so Calls shows the requests and the
    // result shows what was granted. With Limit 3, a request for 8 logs 8 and returns 3.
    int32_t Transfer(int32_t Count) {
        Calls.push_back(Count);
        return Count > Limit ? Limit : Count;
    }
    std::vector<int32_t> Calls;
    // By default no request is larger than the limit, so transfers are granted in full until a
    // test lowers it.
    int32_t Limit = INT32_MAX;
};

// Gives every test its own folder, a disk store on it and the fault layer that store works
// through. The member order matters: Store is built from Dir and IO, so both must be declared
// before it, and it is destroyed first, while the folder still exists.
class TableFile : public ::testing::Test {
protected:
    TableFile()
        : IO(std::make_shared<TFaultInjectingDiskIO>()), Store(Dir.Path.string(), fsmDisk, IO) {}

    // The first flag creates the file, or empties one that is there. The file comes back open with
    // its position behind the data just written, so a test that reads it must set the position
    // first. It stays on the store's list until it is closed or deleted.
    TAbstractFile* CreateWith(const std::string& name, const std::vector<uint8_t>& data) {
        TAbstractFile* file = Store.OpenFile(name, true, false, false);
        file->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        return file;
    }
    std::string PathOf(const std::string& name) const { return (Dir.Path / name).string(); }

    TempDirectory Dir;
    std::shared_ptr<TFaultInjectingDiskIO> IO;
    TDiskPlainFileSystem Store;
};

// The log must stay empty: a count of 0 may not even reach Read or Write as a request for nothing.
TEST_F(TableFile, BufferHelpersWithCountZeroTransferNothing) {
    TRecordingFile file;
    uint8_t byte = 0;
    file.ReadBuffer(&byte, 0);
    file.WriteBuffer(&byte, 0);
    EXPECT_TRUE(file.Calls.empty());
}

// One short transfer is enough to raise. The helpers do not ask again for the rest, as with Limit
// 3 the answers 3, 3 and 2 would add up to the 8 bytes and no error would show.
TEST_F(TableFile, ShortTransfersRaise) {
    TRecordingFile file;
    file.Limit = 3;
    uint8_t buffer[8];
    EXPECT_EQ(ErrorOf([&] { file.ReadBuffer(buffer, 8); }), "TAbstractFile.ReadBuffer - Stream read error");
    EXPECT_EQ(ErrorOf([&] { file.WriteBuffer(buffer, 8); }), "TAbstractFile.WriteBuffer - Stream write error");
}

TEST_F(TableFile, CopyMovesAtMostOneBufferPerPass) {
    TAbstractFile* source = CreateWith("s.dat", Pattern(100000));
    TAbstractFile* target = Store.OpenFile("t.dat", true, false, false);
    // Puts the source away from its start. A copy that went on from here would return 100000 - 777
    // = 99223.
    source->SetPosition(777);
    // CreateWith has already gone through the same disk layer, so the calls are counted as
    // differences from here.
    int reads = IO->Calls(TDiskOp::Read);
    int writes = IO->Calls(TDiskOp::Write);
    EXPECT_EQ(target->CopyFrom(*source, 0), 100000) << "count 0 copies the whole source from its first byte";
    // 100000 bytes are one pass of 61440 and one of 38560, and no further read is made to find the
    // end of the source.
    EXPECT_EQ(IO->Calls(TDiskOp::Read) - reads, 2) << "61440 bytes, then the rest";
    EXPECT_EQ(IO->Calls(TDiskOp::Write) - writes, 2);
    std::vector<uint8_t> back(100000);
    // The copy leaves the target's position behind the last byte written, so it has to go back to
    // the start before reading.
    target->SetPosition(0);
    target->ReadBuffer(back.data(), 100000);
    EXPECT_EQ(back, Pattern(100000));
}

// A count other than 0 respects both positions. Source bytes 100 to 149 land on target bytes 5 to
// 54, so the first five 0xEE bytes stay, the other five are overwritten and the file grows from 10
// to 55 bytes.
TEST_F(TableFile, CopyOfACountStartsAtBothPositions) {
    TAbstractFile* source = CreateWith("s.dat", Pattern(1000));
    TAbstractFile* target = CreateWith("t.dat", std::vector<uint8_t>(10, 0xEE));
    source->SetPosition(100);
    target->SetPosition(5);
    EXPECT_EQ(target->CopyFrom(*source, 50), 50);
    EXPECT_EQ(target->Size(), 55);
    std::vector<uint8_t> back(55);
    target->SetPosition(0);
    target->ReadBuffer(back.data(), 55);
    auto expected = Pattern(1000);
    EXPECT_EQ(back[4], 0xEE);
    EXPECT_TRUE(std::equal(back.begin() + 5, back.end(), expected.begin() + 100));
}

TEST_F(TableFile, CopyFailsWhenTheSourceEndsEarlyOrTheTargetFails) {
    TAbstractFile* source = CreateWith("s.dat", Pattern(100));
    TAbstractFile* target = Store.OpenFile("t.dat", true, false, false);
    source->SetPosition(0);
    // The source holds 100 bytes and 200 are asked for, so a read comes back short and raises
    // instead of ending the copy quietly.
    EXPECT_THROW(target->CopyFrom(*source, 200), Exception);
    // Lets 10 bytes of a single write through. The copy then sees 10 of 100 bytes written, which
    // WriteBuffer turns into the error expected below.
    IO->AddFault({TDiskOp::Write, "t.dat", 0, 1, 10});
    EXPECT_EQ(ErrorOf([&] { target->CopyFrom(*source, 0); }), "TAbstractFile.WriteBuffer - Stream write error");
    // Only 0 stands for the whole source. A negative count is refused.
    EXPECT_THROW(target->CopyFrom(*source, -1), Exception);
}

TEST_F(TableFile, CopyOntoTheSameFileThroughTwoObjectsIsRefused) {
    CreateWith("s.dat", Pattern(100));
    TAbstractFile* a = Store.GetOpenFile("s.dat");
    // This object is made without a store, so GetOpenFile cannot return it: a and b are two
    // objects open on one path. It is opened without creation, as creating would empty the file.
    TDiskFile b(nullptr, Dir.Path.string(), IO, "s.dat", false, false);
    b.Open(false);
    EXPECT_TRUE(a->IsSameFile(b));
    EXPECT_THROW(b.CopyFrom(*a, 0), Exception);
    // The size is unchanged, so the copy was refused before it could alter the contents it was to
    // read.
    EXPECT_EQ(a->Size(), 100);
}

TEST_F(TableFile, WriteOfZeroBytesNeverCutsADiskFile) {
    TAbstractFile* file = CreateWith("t.dat", Pattern(100));
    file->SetPosition(10);
    EXPECT_EQ(file->Write("", 0), 0);
    // The file is closed first, so that the size is taken from the folder and not from the open
    // object.
    Store.CloseFile(file);
    EXPECT_EQ(fs::file_size(Dir.Path / "t.dat"), 100u);
}

TEST_F(TableFile, OpenWithCreateEmptiesAnExistingFile) {
    // The stream is a temporary that closes at the end of the statement, so its text is on disk
    // before the store opens the file.
    std::ofstream(Dir.Path / "t.dat") << "old contents";
    TAbstractFile* file = Store.OpenFile("t.dat", true, false, false);
    EXPECT_EQ(file->Size(), 0);
}

TEST_F(TableFile, AFileThatMayOnlyBeReadOpensReadOnlyWithoutAMessage) {
    std::ofstream(Dir.Path / "t.dat") << "abc";
    IO->AddFault({TDiskOp::Open, "t.dat", 0, 1}); // the read-write attempt is refused
    TAbstractFile* file = Store.OpenFile("t.dat", false, false, false);
    EXPECT_TRUE(file->ReadOnly());
    EXPECT_EQ(file->Size(), 3);
    // Write reports a refusal through its result. Raising is left to WriteBuffer.
    EXPECT_EQ(file->Write("x", 1), -1);
}

TEST_F(TableFile, ReadOnlyPermissionFallsBackToReading) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    std::ofstream(Dir.Path / "t.dat") << "abc";
    // Here the operating system itself refuses the read-write open, where the test above uses an
    // injected fault.
    fs::permissions(Dir.Path / "t.dat", fs::perms::owner_read);
    EXPECT_TRUE(Store.OpenFile("t.dat", false, false, false)->ReadOnly());
}

TEST_F(TableFile, OpenFailuresNameThePath) {
    // The message carries the full path and is the same whichever way the last flag is set.
    EXPECT_EQ(ErrorOf([&] { Store.OpenFile("missing.dat", false, false, false); }),
              "Cannot open file \"" + PathOf("missing.dat") + "\"");
    EXPECT_EQ(ErrorOf([&] { Store.OpenFile("missing.dat", false, false, true); }),
              "Cannot open file \"" + PathOf("missing.dat") + "\"");
    // Building a store on a folder that does not exist raises nothing. The error comes with the
    // first file to be created, and with its own wording.
    TDiskPlainFileSystem nowhere((Dir.Path / "no-such-folder").string(), fsmDisk, IO);
    EXPECT_EQ(ErrorOf([&] { nowhere.OpenFile("t.dat", true, false, false); }),
              "Cannot create file \"" + (Dir.Path / "no-such-folder" / "t.dat").string() + "\"");
}

// Open tries reading and writing, then reading only. When the second attempt fails as well, the
// flag must not keep the value of the fallback, or a later successful open would start out as
// read-only.
TEST_F(TableFile, FailedFallbackKeepsReadOnlyFalse) {
    TDiskFile file(nullptr, Dir.Path.string(), IO, "missing.dat", false, false);
    EXPECT_THROW(file.Open(false), Exception);
    EXPECT_FALSE(file.ReadOnly());
    EXPECT_FALSE(file.IsOpen());
    // On a closed file Read and Seek answer -1, so the null buffer here does no harm.
    EXPECT_EQ(file.Read(nullptr, 1), -1);
    EXPECT_EQ(file.Seek(0, 0), -1);
}

TEST_F(TableFile, SettingReadOnlyReopensOnlyOnAChange) {
    TAbstractFile* file = CreateWith("t.dat", Pattern(500));
    file->SetPosition(321);
    // Counts opens from after the creation, so each reopen below shows as exactly one more.
    int opens = IO->Calls(TDiskOp::Open);
    file->SetReadOnly(false);
    file->SetExclusive(false);
    EXPECT_EQ(IO->Calls(TDiskOp::Open), opens) << "the same value does not reopen";
    file->SetReadOnly(true);
    EXPECT_EQ(IO->Calls(TDiskOp::Open), opens + 1);
    // A reopen gets a fresh handle, so the position has to be carried over. It is set to 321 in a
    // file of 500 bytes, so neither the start nor the end would pass for it.
    EXPECT_EQ(file->Position(), 321);
    EXPECT_EQ(file->Write("x", 1), -1) << "reopened for reading only";
    file->SetExclusive(true);
    EXPECT_EQ(IO->Calls(TDiskOp::Open), opens + 2);
    EXPECT_EQ(file->Position(), 321);
}

TEST_F(TableFile, TemporaryFileVanishesWhenClosedButSurvivesAReopen) {
    TDiskFile file(nullptr, Dir.Path.string(), IO, "w.dat", false, false);
    // Marked before opening, so the file is a scratch file for its whole life on disk.
    file.SetTemporary(true);
    file.Open(true);
    file.WriteBuffer("scratch", 7);
    // Changing the mode of an open file closes and reopens it inside the object. That inner close
    // must not delete the file, or there would be nothing left to reopen.
    file.SetReadOnly(true);
    EXPECT_EQ(file.Size(), 7) << "reopening must not delete a scratch file";
    EXPECT_TRUE(fs::exists(Dir.Path / "w.dat"));
    file.Close();
    EXPECT_FALSE(fs::exists(Dir.Path / "w.dat"));
    file.Close(); // any number of times
}

// The second argument of Seek is the origin: 0 the start, 1 the current position, 2 the end. From
// 4, a step of -5 gives -1 and is refused. From INT32_MAX, a step of 1 no longer fits a signed
// 32-bit position. 7 is no origin at all.
TEST_F(TableFile, SeeksStayWithinThirtyTwoBits) {
    TAbstractFile* file = CreateWith("t.dat", Pattern(10));
    file->SetPosition(4);
    EXPECT_EQ(file->Seek(-5, 1), -1);
    EXPECT_EQ(file->Position(), 4) << "a refused seek does not move";
    EXPECT_EQ(file->Seek(INT32_MAX, 0), INT32_MAX);
    EXPECT_EQ(file->Seek(1, 1), -1);
    EXPECT_EQ(file->Seek(0, 7), -1);
    EXPECT_EQ(file->Write("x", 1), 0) << "a table file never grows past 2 GiB";
    // 20 past the end gives 30, so the size is still 10 and the write at INT32_MAX added nothing.
    EXPECT_EQ(file->Seek(20, 2), 30) << "positions past the end are kept";
}

TEST_F(TableFile, SetSizeFailureRaisesTheSystemError) {
    TAbstractFile* file = CreateWith("t.dat", Pattern(10));
    IO->AddFault({TDiskOp::Truncate, "t.dat", 0, 1, -1, 28}); // ENOSPC
    std::string message = ErrorOf([&] { file->SetSize(5000); });
    // rfind with start 0 finds the text only at the very beginning, so this is a prefix test. The
    // system's own description follows the code and may differ between platforms.
    EXPECT_EQ(message.rfind("System Error.  Code: 28.", 0), 0u) << message;
    EXPECT_THROW(file->SetSize(-1), Exception);
}

TEST_F(TableFile, FlushFailureIsReported) {
    TAbstractFile* file = CreateWith("t.dat", Pattern(10));
    IO->AddFault({TDiskOp::Flush, "t.dat", 0, 1});
    EXPECT_THROW(file->FlushBuffers(), Exception);
    // The fault fires once, so the same file can be flushed again after the failure.
    EXPECT_NO_THROW(file->FlushBuffers());
    // Armed again for the close: a flush that fails there may not raise or leave the file on the
    // store's list.
    IO->AddFault({TDiskOp::Flush, "t.dat", 0, 1});
    EXPECT_NO_THROW(Store.CloseFile(file)) << "a close always releases the file";
    EXPECT_TRUE(Store.OpenFileList().empty());
}

// Read and Write return -1 for an error and the smaller count for a partial transfer. Only the
// buffer helpers turn a short count into an exception, as with 49 of 50 bytes below.
TEST_F(TableFile, ReadAndWriteErrorsAreResults) {
    TAbstractFile* file = CreateWith("t.dat", Pattern(100));
    file->SetPosition(0);
    uint8_t buffer[50];
    IO->AddFault({TDiskOp::Read, "t.dat", 0, 1});
    EXPECT_EQ(file->Read(buffer, 50), -1);
    IO->AddFault({TDiskOp::Read, "t.dat", 0, 1, 20});
    EXPECT_EQ(file->Read(buffer, 50), 20);
    IO->AddFault({TDiskOp::Write, "t.dat", 0, 1});
    EXPECT_EQ(file->Write(buffer, 50), -1);
    IO->AddFault({TDiskOp::Write, "t.dat", 0, 1, 49});
    EXPECT_THROW(file->WriteBuffer(buffer, 50), Exception);
    // Each of the four faults was used up by its own call, so no result above came about without
    // one.
    EXPECT_EQ(IO->FaultsFired(), 4);
}

TEST_F(TableFile, DestroyingAFileTakesItOffItsStore) {
    TAbstractFile* a = Store.OpenFile("a.dat", true, false, false);
    Store.OpenFile("b.dat", true, false, false);
    delete a; // as the table manager frees an unused BLOB file directly
    // Asserted, not just expected, because the next line indexes the list and would read past an
    // empty one.
    ASSERT_EQ(Store.OpenFileList().size(), 1u);
    EXPECT_EQ(Store.OpenFileList()[0]->FileName(), "b.dat");
}

// ---- memory files ----

TEST(MemoryFile, OnlyCreationOpens) {
    TMemoryFile file(nullptr, "m.dat", false, false);
    EXPECT_EQ(ErrorOf([&] { file.Open(false); }),
              "TMemoryFile.Open - File cannot be open, only creation is available.");
    // The refused open leaves the object closed but usable, and the same object can be created
    // right after.
    EXPECT_FALSE(file.IsOpen());
    file.Open(true);
    EXPECT_EQ(file.Size(), 0);
}

TEST(MemoryFile, WritesPastTheEndFillWithZerosAndClosingLosesTheContents) {
    TMemoryFile file(nullptr, "m.dat", false, false);
    file.Open(true);
    // The seek itself adds nothing. The write at 4 makes bytes 0 to 3 exist, and they must read as
    // zeros, giving 4 + 2 = 6 bytes.
    EXPECT_EQ(file.Seek(4, 0), 4);
    file.WriteBuffer("ab", 2);
    char back[6];
    file.SetPosition(0);
    file.ReadBuffer(back, 6);
    EXPECT_EQ(std::string(back, 6), std::string("\0\0\0\0ab", 6));
    file.Close();
    EXPECT_EQ(file.Read(back, 1), -1);
    file.Open(true);
    EXPECT_EQ(file.Size(), 0);
}

// Closed files hand their memory on to the next ones created: none of it may show.
TEST(MemoryFile, ANewFileShowsNothingOfOnesClosedBefore) {
    for (int k = 0; k < 6; ++k) {
        TMemoryFile old(nullptr, "old.dat", false, false);
        old.Open(true);
        old.WriteBuffer("earlier contents", 16);
    }
    for (int k = 0; k < 6; ++k) {
        TMemoryFile file(nullptr, "m.dat", false, false);
        file.Open(true);
        EXPECT_EQ(file.Size(), 0);
        EXPECT_EQ(file.Position(), 0);
        // Leaves a gap of six bytes that nothing writes. Text left over from an earlier file would
        // show up exactly there.
        EXPECT_EQ(file.Seek(6, 0), 6);
        file.WriteBuffer("ab", 2);
        char back[8];
        file.SetPosition(0);
        file.ReadBuffer(back, 8);
        EXPECT_EQ(std::string(back, 8), std::string("\0\0\0\0\0\0ab", 8)) << k;
    }
}

TEST(MemoryFile, CuttingMovesAPositionPastTheEnd) {
    TMemoryFile file(nullptr, "m.dat", false, false);
    file.Open(true);
    file.WriteBuffer("abcdefgh", 8);
    // The position stood at 8 after the write and is pulled back to the new end, 3. Four back from
    // that end would be -1, so the next seek is refused.
    file.SetSize(3);
    EXPECT_EQ(file.Position(), 3);
    EXPECT_EQ(file.Seek(-4, 2), -1);
    EXPECT_EQ(file.Seek(INT32_MAX, 0), INT32_MAX);
    EXPECT_EQ(file.Write("x", 1), 0);
}

} // namespace
