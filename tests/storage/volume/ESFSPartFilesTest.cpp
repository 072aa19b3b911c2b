#include "engine/storage/volume/ESFSFormat.h"
#include "engine/storage/volume/ESFSPartFiles.h"

#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zam;
using namespace zam::esfs_test;

namespace {

TESFSPartHeader HeaderOf(const std::string& path, int64_t place = 0) {
    auto bytes = ReadAll(path);
    TESFSPartHeader header{};
    if (bytes.size() >= size_t(place + kPartHeaderSize))
        std::memcpy(&header, bytes.data() + place, sizeof header);
    return header;
}

std::string NextName(const TESFSPartHeader& header) {
    return std::string(header.NextName, strnlen(header.NextName, sizeof header.NextName));
}

// A closed volume named base with part size 1000 holding `data` from position 0.
void MakeVolume(const std::string& base, const std::vector<uint8_t>& data, int64_t partSize = 1000) {
    TESFSHugeFile file(base, false, true, false, partSize);
    ASSERT_TRUE(file.Open(true, false));
    file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

std::vector<uint8_t> ReadVolume(TESFSHugeFile& file) {
    std::vector<uint8_t> data(static_cast<size_t>(file.Size()));
    file.Seek(0, 0);
    file.ReadBuffer(data.data(), file.Size());
    return data;
}

class ESFSPartFiles : public ::testing::Test {
protected:
    TTempFolder dir;
    std::string base = dir / "vol";
};

TEST_F(ESFSPartFiles, PartSizeLimit) {
    EXPECT_NO_THROW(TESFSHugeFile(base, false, true, false, 380));
    try {
        TESFSHugeFile(base, false, true, false, 379);
        FAIL() << "part size 379 accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "File part size is too small. Minimal part size is 380");
    }
}

TEST_F(ESFSPartFiles, ChainGrowsShrinksAndReopens) {
    auto data = Pattern(2000, 1);
    MakeVolume(base, data);
    // 720 data bytes per part: 720 + 720 + 560.
    EXPECT_EQ(FileSizeOf(base), 1000);
    EXPECT_EQ(FileSizeOf(base + "1"), 1000);
    EXPECT_EQ(FileSizeOf(base + "2"), 840);
    EXPECT_EQ(NextName(HeaderOf(base)), "vol1");
    EXPECT_EQ(NextName(HeaderOf(base + "1")), "vol2");
    EXPECT_EQ(NextName(HeaderOf(base + "2")), "");
    EXPECT_EQ(HeaderOf(base + "2").PartSize, 1000);

    TESFSHugeFile file(base, false, true, false, -1);
    ASSERT_TRUE(file.Open(false, false));
    EXPECT_EQ(file.PartitionSize(), 1000); // taken from the part headers
    EXPECT_EQ(file.Size(), 2000);
    EXPECT_EQ(ReadVolume(file), data);

    file.SetSize(720);
    EXPECT_FALSE(Exists(base + "2"));
    EXPECT_EQ(FileSizeOf(base + "1"), 280);
    EXPECT_EQ(NextName(HeaderOf(base + "1")), "");
    file.SetSize(0);
    EXPECT_FALSE(Exists(base + "1"));
    EXPECT_EQ(FileSizeOf(base), 280);
    EXPECT_EQ(NextName(HeaderOf(base)), "");

    // A size ending at a part boundary keeps an empty last part.
    file.SetSize(1440);
    EXPECT_EQ(FileSizeOf(base + "1"), 1000);
    EXPECT_EQ(FileSizeOf(base + "2"), 280);
    file.Close();
    ASSERT_TRUE(file.Open(false, false));
    EXPECT_EQ(file.Size(), 1440);
    EXPECT_EQ(ReadVolume(file), std::vector<uint8_t>(1440, 0));
}

TEST_F(ESFSPartFiles, OpenStates) {
    TESFSHugeFile file(base, false, true, false, 1000);
    ASSERT_TRUE(file.Open(true, false));
    EXPECT_THROW(file.Open(false, false), Exception);
    EXPECT_THROW(file.SetSize(-1), Exception);
    TESFSHugeFile memory(base + "m", false, true, true, 1000);
    ASSERT_TRUE(memory.Open(true, false));
    memory.Close();
    try {
        memory.Open(true, false); // parts still held
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TESFSHugeFile.InternalOpen - File was not closed.");
    }
    // Renaming or deleting under open disk parts is refused.
    EXPECT_FALSE(file.RenameFile("other"));
    EXPECT_FALSE(file.DeleteFile());
    EXPECT_TRUE(Exists(base));
}

TEST_F(ESFSPartFiles, ReadAndWriteAroundTheEnd) {
    MakeVolume(base, Pattern(10, 2));
    TESFSHugeFile file(base, false, true, false, -1);
    ASSERT_TRUE(file.Open(false, false));
    uint8_t buffer[16];
    file.Seek(0, 2);
    EXPECT_EQ(file.Read(buffer, 16), 0);
    file.Seek(5, 2);
    EXPECT_THROW(file.Read(buffer, 1), Exception);
    EXPECT_THROW(file.Seek(-1, 0), Exception);
    EXPECT_THROW(file.Seek(-11, 2), Exception);
    // A write past the end first grows the volume to the position (zeros).
    const uint8_t x = 0xAB;
    EXPECT_EQ(file.Write(&x, 1), 1);
    EXPECT_EQ(file.Size(), 16);
    auto data = ReadVolume(file);
    EXPECT_EQ(data[10], 0);
    EXPECT_EQ(data[14], 0);
    EXPECT_EQ(data[15], 0xAB);
}

TEST_F(ESFSPartFiles, FindsTheVolumeBehindAStub) {
    // The scan accepts a part header only when the volume header follows it.
    auto data = Pattern(3000, 3);
    std::memcpy(data.data(), kVolumeSignature, 8);
    MakeVolume(dir / "plain", data, 100000);
    auto volume = ReadAll(dir / "plain");
    // The second stub puts the signatures across a 65535-byte scan block.
    for (size_t stubSize : {size_t(5000), size_t(65533)}) {
        auto file = Pattern(stubSize, 4);
        std::replace(file.begin(), file.end(), uint8_t('A'), uint8_t('B'));
        file.insert(file.end(), volume.begin(), volume.end());
        WriteAll(base, file);

        TESFSHugeFile host(base, false, true, false, -1);
        ASSERT_TRUE(host.Open(false, false)) << stubSize;
        EXPECT_EQ(host.StubSize(), int64_t(stubSize));
        EXPECT_EQ(host.Size(), 3000);
        EXPECT_EQ(ReadVolume(host), data);
        // A write lands behind the stub, at 280 + stub + position.
        const uint8_t x = 0x5A;
        host.Seek(7, 0);
        host.WriteBuffer(&x, 1);
        host.Close();
        EXPECT_EQ(ReadAll(base)[stubSize + 280 + 7], 0x5A);
    }
}

TEST_F(ESFSPartFiles, AVolumeWithoutAStubIsReadFromItsStartEvenWhenItHoldsAnother) {
    // The data are a whole volume file: its headers must not be taken for this one's.
    auto inner = Pattern(1500, 6);
    std::memcpy(inner.data(), kVolumeSignature, 8);
    MakeVolume(dir / "inner", inner, 100000);
    auto nested = Pattern(70000, 7); // past the first block of the stub scan
    std::memcpy(nested.data(), kVolumeSignature, 8);
    const auto innerFile = ReadAll(dir / "inner");
    nested.insert(nested.end(), innerFile.begin(), innerFile.end());
    MakeVolume(base, nested, 100000);
    TESFSHugeFile host(base, false, true, false, -1);
    ASSERT_TRUE(host.Open(false, false));
    EXPECT_EQ(host.StubSize(), 0);
    EXPECT_EQ(host.Size(), int64_t(nested.size()));
    EXPECT_EQ(ReadVolume(host), nested);
}

TEST_F(ESFSPartFiles, BrokenChains) {
    auto data = Pattern(2000, 5);
    struct Case {
        const char* name;
        void (*damage)(const std::string& base);
        bool opensIgnoringErrors;
        int64_t sizeIgnoringErrors;
    };
    const Case cases[] = {
        {"missing second part", [](const std::string& b) { std::filesystem::remove(b + "1"); }, true, 720},
        {"bad signature", [](const std::string& b) {
             auto bytes = ReadAll(b + "1");
             bytes[0] = 'X';
             WriteAll(b + "1", bytes);
         }, true, 720},
        {"bad signature of part 0", [](const std::string& b) {
             auto bytes = ReadAll(b);
             bytes[3] = 'X';
             WriteAll(b, bytes);
         }, false, 0},
        {"chain loops back", [](const std::string& b) {
             auto bytes = ReadAll(b + "1");
             std::memset(bytes.data() + 16, 0, 261);
             std::memcpy(bytes.data() + 16, "vol", 3);
             WriteAll(b + "1", bytes);
         }, true, 1440},
        {"next name leaves the folder", [](const std::string& b) {
             auto bytes = ReadAll(b);
             std::memset(bytes.data() + 16, 0, 261);
             std::memcpy(bytes.data() + 16, "../vol1", 7);
             WriteAll(b, bytes);
         }, true, 720},
        {"part size below the minimum", [](const std::string& b) {
             auto bytes = ReadAll(b);
             int64_t tiny = 300;
             std::memcpy(bytes.data() + 8, &tiny, 8);
             WriteAll(b, bytes);
         }, false, 0},
        {"parts disagree on the part size", [](const std::string& b) {
             auto bytes = ReadAll(b + "2");
             int64_t other = 2000;
             std::memcpy(bytes.data() + 8, &other, 8);
             WriteAll(b + "2", bytes);
         }, true, 1440},
        {"part longer than the part size", [](const std::string& b) {
             auto bytes = ReadAll(b + "2");
             bytes.resize(1001);
             WriteAll(b + "2", bytes);
         }, true, 1440},
        {"short part in the middle", [](const std::string& b) {
             auto bytes = ReadAll(b + "1");
             bytes.resize(500);
             WriteAll(b + "1", bytes);
         }, true, 720 + 220},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.Path);
        std::filesystem::create_directories(dir.Path);
        MakeVolume(base, data);
        c.damage(base);
        EXPECT_FALSE(IsVolumeFile(base));
        TESFSHugeFile strict(base, false, true, false, -1);
        EXPECT_FALSE(strict.Open(false, false));
        EXPECT_EQ(strict.PartCount(), 0);
        TESFSHugeFile lenient(base, false, true, false, -1);
        ASSERT_EQ(lenient.Open(false, true), c.opensIgnoringErrors);
        if (c.opensIgnoringErrors) {
            EXPECT_EQ(lenient.Size(), c.sizeIgnoringErrors);
            auto kept = ReadVolume(lenient);
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), data.begin()));
        }
    }
}

TEST_F(ESFSPartFiles, DeleteFollowsOnlyVolumeParts) {
    // A volume whose header names a file outside its folder: the victim survives.
    std::filesystem::create_directories(dir.Path / "sub");
    const std::string victim = dir / "victim";
    WriteAll(victim, Pattern(100, 6));
    const std::string inner = dir / "sub/vol";
    MakeVolume(inner, Pattern(2000, 7));
    auto bytes = ReadAll(inner);
    std::memset(bytes.data() + 16, 0, 261);
    std::memcpy(bytes.data() + 16, "../victim", 9);
    WriteAll(inner, bytes);
    EXPECT_FALSE(DeleteVolume(inner));
    EXPECT_TRUE(Exists(victim));
    EXPECT_FALSE(Exists(inner));

    // A file that is not a volume is not deleted, and creating over it replaces
    // only that file.
    const std::string text = dir / "notes";
    WriteAll(text, Pattern(5000, 8));
    WriteAll(text + "1", Pattern(10, 9));
    EXPECT_FALSE(DeleteVolume(text));
    EXPECT_TRUE(Exists(text));
    {
        TESFSHugeFile created(text, false, true, false, 1000);
        ASSERT_TRUE(created.Open(true, false));
    }
    EXPECT_EQ(FileSizeOf(text), 280);
    EXPECT_EQ(ReadAll(text + "1"), Pattern(10, 9));

    // Creating over a volume removes its whole chain first.
    MakeVolume(base, Pattern(2000, 10));
    MakeVolume(base, Pattern(10, 11));
    EXPECT_FALSE(Exists(base + "1"));
    EXPECT_FALSE(Exists(base + "2"));
    EXPECT_TRUE(DeleteVolume(base));
    EXPECT_FALSE(Exists(base));
}

TEST_F(ESFSPartFiles, RenameAndCopyTheChain) {
    auto data = Pattern(2000, 12);
    MakeVolume(base, data);
    std::filesystem::create_directories(dir.Path / "elsewhere");
    // Only the name counts: the volume stays in its folder.
    ASSERT_TRUE(RenameVolume(base, dir / "elsewhere/New"));
    EXPECT_FALSE(Exists(base));
    EXPECT_FALSE(Exists(base + "1"));
    EXPECT_EQ(NextName(HeaderOf(dir / "New")), "New1");
    EXPECT_EQ(NextName(HeaderOf(dir / "New1")), "New2");

    TESFSHugeFile renamed(dir / "New", false, true, false, -1);
    ASSERT_TRUE(renamed.CopyFile(dir / "elsewhere/copy"));
    EXPECT_FALSE(renamed.CopyFile(dir / "New")); // never onto itself
    EXPECT_EQ(NextName(HeaderOf(dir / "elsewhere/copy")), "copy1");
    for (const std::string& name : {dir / "New", dir / "elsewhere/copy"}) {
        TESFSHugeFile file(name, true, false, false, -1);
        ASSERT_TRUE(file.Open(false, false)) << name;
        EXPECT_EQ(ReadVolume(file), data);
    }
}

TEST_F(ESFSPartFiles, StreamsAndMemory) {
    auto data = Pattern(2000, 13);
    MakeVolume(base, data);
    TESFSHugeFile file(base, false, true, false, -1);
    ASSERT_TRUE(file.Open(false, false));
    TMemoryStream stream;
    stream.WriteBuffer("xyz");
    file.SaveToStream(stream);
    EXPECT_EQ(stream.Position(), 3); // back where it was
    EXPECT_EQ(stream.View().size(), size_t(3 + 280 + 2000));

    // The saved stream is one part; as a file it opens as the same volume.
    const std::string image(stream.View().substr(3));
    const std::string saved = dir / "saved";
    WriteAll(saved, std::vector<uint8_t>(image.begin(), image.end()));
    {
        TESFSHugeFile copy(saved, true, false, false, -1);
        ASSERT_TRUE(copy.Open(false, false));
        EXPECT_EQ(ReadVolume(copy), data);
    }

    // In memory: created, filled, closed and opened again without a disk file.
    TESFSHugeFile memory(dir / "mem", false, true, true, 1000);
    ASSERT_TRUE(memory.Open(true, false));
    TMemoryStream in(image);
    memory.LoadFromStream(in);
    EXPECT_EQ(memory.PartCount(), 3);
    memory.Close();
    ASSERT_TRUE(memory.Open(false, false));
    EXPECT_EQ(ReadVolume(memory), data);
    EXPECT_FALSE(Exists(dir / "mem"));
    EXPECT_FALSE(Exists(dir / "mem1"));
    EXPECT_THROW(memory.CopyFile(dir / "x"), Exception); // several parts

    // Moving to disk writes every part; back to memory keeps the data.
    memory.SetInMemory(false);
    EXPECT_EQ(FileSizeOf(dir / "mem"), 1000);
    EXPECT_EQ(NextName(HeaderOf(dir / "mem1")), "mem2");
    memory.SetInMemory(true);
    EXPECT_EQ(ReadVolume(memory), data);
}

TEST_F(ESFSPartFiles, LoadingAnInMemoryVolumeFromDisk) {
    auto data = Pattern(2000, 14);
    MakeVolume(base, data);
    TESFSHugeFile memory(base, false, true, true, -1);
    ASSERT_TRUE(memory.Open(false, false));
    std::filesystem::remove(base + "1"); // the copy in memory no longer needs it
    memory.Seek(0, 0);
    memory.WriteBuffer(Pattern(2000, 15).data(), 2000);
    EXPECT_EQ(ReadVolume(memory), Pattern(2000, 15));
    EXPECT_EQ(ReadAll(base).size(), 1000u); // the disk is untouched
}

TEST_F(ESFSPartFiles, FailedGrowthGivesTheSpaceBack) {
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto factory = std::make_shared<TESFSPartFactory>(io);
    TESFSHugeFile file(base, false, true, false, 1000, factory);
    ASSERT_TRUE(file.Open(true, false));
    file.WriteBuffer(Pattern(500, 16).data(), 500);
    io->SetSpaceBudget(1500); // room for two more parts of 1000, not three
    EXPECT_THROW(file.SetSize(2500), Exception);
    EXPECT_EQ(file.Size(), 500);
    EXPECT_EQ(file.PartCount(), 1);
    EXPECT_FALSE(Exists(base + "1"));
    EXPECT_EQ(FileSizeOf(base), 780);

    // A write that runs out of room reports how much it wrote.
    io->SetSpaceBudget(300);
    file.Seek(0, 2);
    EXPECT_EQ(file.Write(Pattern(1000, 17).data(), 1000), 220); // the next part cannot be added
    EXPECT_EQ(file.Size(), 720);
}

// A growth may take room past the new size at once: the size stays the one set, the
// growths within the room make no call, a write there reads back, and the room goes
// with a trim or a cut. Room never crosses a part's end, and room the disk cannot give
// leaves the growth asked for.
TEST_F(ESFSPartFiles, RoomTakenAheadIsNeverSeenAndGoesWithATrim) {
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto factory = std::make_shared<TESFSPartFactory>(io);
    TESFSHugeFile file(base, false, true, false, 1000, factory); // 720 data bytes a part
    ASSERT_TRUE(file.Open(true, false));
    file.WriteBuffer(Pattern(100, 18).data(), 100);
    const int truncates = io->Calls(TDiskOp::Truncate);
    file.SetSize(200, 300);
    EXPECT_EQ(file.Size(), 200);
    EXPECT_EQ(FileSizeOf(base), kPartHeaderSize + 500) << "the room is taken at once";
    file.SetSize(350, 300);
    file.SetSize(500, 300);
    EXPECT_EQ(io->Calls(TDiskOp::Truncate), truncates + 1) << "growths inside the room make no call";
    EXPECT_EQ(file.Size(), 500);
    std::vector<uint8_t> expected = Pattern(100, 18);
    expected.resize(500, 0);
    EXPECT_EQ(ReadVolume(file), expected) << "the room reads as the zeros a growth gives";
    file.Seek(0, 2);
    file.WriteBuffer(Pattern(10, 19).data(), 10);
    EXPECT_EQ(file.Size(), 510);
    file.TrimRoom();
    EXPECT_EQ(FileSizeOf(base), kPartHeaderSize + 510);

    struct TCase {
        const char* what;
        int64_t size, ahead, budget;
        int64_t partBytes; // the first part's length after the growth
    };
    const TCase cases[] = {
        {"room up to the part's end only", 600, 1000, -1, 1000},
        {"no room when the disk has none to spare", 600, 1000, 90, kPartHeaderSize + 600},
        {"no room asked", 600, 0, -1, kPartHeaderSize + 600},
        {"a cut takes the room along", 300, 0, -1, kPartHeaderSize + 300},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        file.SetSize(510);
        file.TrimRoom();
        io->SetSpaceBudget(c.budget);
        if (c.size < 510)
            file.SetSize(520, 400); // room for the cut to take
        file.SetSize(c.size, c.ahead);
        io->SetSpaceBudget(-1);
        EXPECT_EQ(file.Size(), c.size);
        EXPECT_EQ(FileSizeOf(base), c.partBytes);
        EXPECT_EQ(file.PartCount(), 1);
    }
    file.SetSize(700, 300);
    file.Close();
    EXPECT_EQ(FileSizeOf(base), kPartHeaderSize + 700) << "a close gives the room back";
}

TEST(ESFSPartFileSystems, MaxPartSize) {
    EXPECT_EQ(GetMaxPartSize("/proc/version"), 0);           // nothing a volume can use
    EXPECT_EQ(GetMaxPartSize("/no/such/folder/vol.edb"), 0); // the question fails
    TTempFolder dir;
    EXPECT_GE(GetMaxPartSize(dir / "vol.edb"), 0);
}

} // namespace
