// Whole-volume copies: into a stream, into a file (one part that opens again,
// also for a volume kept in several parts) and behind an executable stub.
#include "engine/storage/volume/ESFSCopy.h"
#include "engine/storage/volume/ESFSPartFiles.h"
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/volume/ESingleFileSystem.h"

#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zam;
using namespace zam::esfs_test;

namespace {

// Leaves 1024 data bytes per page, so even the small files here span pages: 7000 bytes need 7 of
// them and 20000 need 20.
constexpr int32_t kPageSize = 1056;

std::unique_ptr<TESingleFileSystem> NewVolume(const std::string& path, const std::string& password,
                                              int64_t partSize) {
    return std::make_unique<TESingleFileSystem>(path, kModeCreate, false, password, "", "", esfsNone, kPageSize, 4,
                                                partSize);
}

std::unique_ptr<TESingleFileSystem> OpenVolume(const std::string& path, const std::string& password,
                                               uint16_t mode = 0x12) {
    // The 4096 passed here is not the 1056 the volumes are created with. These opens still have to
    // read the files back, so the page size must come from the volume itself.
    return std::make_unique<TESingleFileSystem>(path, mode, false, password, "", "", esfsNone, 4096, 8, -1);
}

const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Files() {
    // Built once, so writing and checking use the same bytes. The three sizes add up to 27100, far
    // more than a 6000-byte part holds, which forces the split volumes into several parts.
    static const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"\\one.bin", Pattern(7000, 1)}, {"\\two.bin", Pattern(100, 2)}, {"\\three.bin", Pattern(20000, 3)}};
    return files;
}

void Fill(TESingleFileSystem& v) {
    for (const auto& [name, bytes] : Files())
        WriteVolumeFile(v, name, bytes);
}

void ExpectFiles(TESingleFileSystem& v) {
    for (const auto& [name, bytes] : Files())
        EXPECT_EQ(ReadVolumeFile(v, name), bytes) << name;
}

TESFSPartHeader PartHeaderAt(const std::vector<uint8_t>& bytes, size_t place) {
    TESFSPartHeader header{};
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in
    // a function that returns one. The same test is repeated below to keep the copy inside the
    // buffer; bytes that are too short give a zeroed header.
    EXPECT_GE(bytes.size(), place + kPartHeaderSize);
    if (bytes.size() >= place + kPartHeaderSize)
        std::memcpy(&header, bytes.data() + place, kPartHeaderSize);
    return header;
}

struct TCopyCase {
    const char* name;
    const char* password;
    int64_t partSize; // of the source volume
};

class ESFSSaveToFile : public ::testing::TestWithParam<TCopyCase> {
protected:
    // Declared before the two paths because their initializers use it; members are initialized in
    // order of declaration.
    TTempFolder folder;
    std::string path = folder / "v.esfs";
    std::string copy = folder / "copy.esfs";
};

TEST_P(ESFSSaveToFile, TheCopyIsOnePartThatOpensAgain) {
    const TCopyCase& c = GetParam();
    auto volume = NewVolume(path, c.password, c.partSize);
    Fill(*volume);
    // Taken before the copy and before later.bin is added, so it is the size the copy is measured
    // against.
    const int64_t dataSize = volume->PageFileManager().HostFile().Size();
    WriteAll(copy, {9, 9, 9}); // an existing file is replaced
    volume->SaveToFile(copy);
    EXPECT_FALSE(Exists(copy + ".zam-tmp"));

    const auto bytes = ReadAll(copy);
    // Exactly one part header is added to the data. A source split at 6000 bytes has a header in
    // each part, and those must not end up in the copy.
    ASSERT_EQ(int64_t(bytes.size()), dataSize + kPartHeaderSize);
    const TESFSPartHeader header = PartHeaderAt(bytes, 0);
    EXPECT_EQ(std::memcmp(header.Signature, kPartSignature, 8), 0);
    EXPECT_GE(header.PartSize, int64_t(bytes.size())) << "the whole copy fits its one part";
    // An empty next name means no further part follows.
    EXPECT_EQ(header.NextName[0], 0);

    // The source stays usable, and the copy holds the same files.
    WriteVolumeFile(*volume, "\\later.bin", Pattern(10, 4));
    // later.bin went into the source after the save, so finding it here would mean that the copy
    // still depends on the source.
    auto opened = OpenVolume(copy, c.password);
    ExpectFiles(*opened);
    EXPECT_FALSE(opened->FileExists("\\later.bin"));
    EXPECT_EQ(opened->PageFileManager().HostFile().PartCount(), 1);
    // The 30000 new bytes exceed the 27100 already stored, so the copy has to grow as a volume of
    // its own.
    WriteVolumeFile(*opened, "\\grown.bin", Pattern(30000, 5));
    // Closes the copy before it is opened again. Assigning alone would construct the new volume
    // while the old one still held the file.
    opened.reset();
    opened = OpenVolume(copy, c.password);
    EXPECT_EQ(ReadVolumeFile(*opened, "\\grown.bin"), Pattern(30000, 5));
}

// The last argument turns each case name into part of the test name, so a name must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, ESFSSaveToFile,
                         ::testing::Values(TCopyCase{"Plain", "", int64_t(1) << 30},
                                           TCopyCase{"Encrypted", "pw", int64_t(1) << 30},
                                           TCopyCase{"SeveralParts", "", 6000},
                                           TCopyCase{"SeveralPartsEncrypted", "pw", 6000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ESFSSaveCopy, WritesAtTheStreamsPlaceAndPutsPositionsBack) {
    TTempFolder folder;
    auto volume = NewVolume(folder / "v.esfs", "", int64_t(1) << 30);
    Fill(*volume);
    TESFSHugeFile& host = volume->PageFileManager().HostFile();
    // A place that is neither the start nor, with 27100 bytes of files stored, the end, so a
    // position that was merely reset would show.
    host.SetPosition(1234);
    TMemoryStream stream;
    stream.WriteBuffer("prefix");
    volume->SaveToStream(stream);
    EXPECT_EQ(host.Position(), 1234);
    // The stream goes back to where the copy begins, not to its end. A caller that wants to append
    // after the copy must seek first.
    EXPECT_EQ(stream.Position(), 6);
    const std::string text(stream.View());
    ASSERT_EQ(int64_t(text.size()), 6 + kPartHeaderSize + host.Size());
    EXPECT_EQ(text.substr(0, 6), "prefix");
    EXPECT_EQ(text.substr(6, 8), std::string(kPartSignature, 8));
}

TEST(ESFSSaveCopy, OntoItsOwnFileIsRefused) {
    TTempFolder folder;
    const std::string path = folder / "v.esfs";
    auto volume = NewVolume(path, "", int64_t(1) << 30);
    Fill(*volume);
    // Brings the file on disk up to date first; otherwise a later write of pending pages could
    // change the bytes compared at the end.
    volume->PageFileManager().FlushFileBuffers();
    const auto before = ReadAll(path);
    // The extra "/./" makes the text differ from the path the volume was opened with, so comparing
    // the names as strings would miss the match.
    EXPECT_THROW(volume->SaveToFile(folder.Path.string() + "/./v.esfs"), Exception);
    // Here even a normalized path differs, so the refusal has to rest on the identity of the file.
    std::filesystem::create_hard_link(path, folder / "link.esfs"); // another name of the same file
    EXPECT_THROW(volume->SaveToFile(folder / "link.esfs"), Exception);
    EXPECT_EQ(ReadAll(path), before);
    ExpectFiles(*volume);
}

TEST(ESFSSaveCopy, TheStoreCopiesThroughIt) {
    TTempFolder folder;
    auto volume = NewVolume(folder / "v.esfs", "pw", 6000);
    Fill(*volume);
    SaveVolumeToFile(*volume, folder / "store copy.esfs");
    auto opened = OpenVolume(folder / "store copy.esfs", "pw");
    ExpectFiles(*opened);
}

// ---------------------------------------------------------------- MakeSFX

class ESFSMakeSFX : public ::testing::Test {
protected:
    void SetUp() override {
        // The volume is local to SetUp and so is closed before a test hands its file to MakeSFX.
        auto volume = NewVolume(path, "pw", int64_t(1) << 30);
        Fill(*volume);
        stubBytes = Pattern(5000, 77);
        WriteAll(stub, stubBytes);
    }

    TTempFolder folder;
    std::string path = folder / "v.esfs";
    std::string stub = folder / "stub.bin";
    std::string exe = folder / "program";
    std::vector<uint8_t> stubBytes;
};

TEST_F(ESFSMakeSFX, TheStubIsFollowedByAVolumeThatOpens) {
    // No password is passed although the volume has one; it is needed again only when the result
    // is opened.
    MakeSFX(path, stub, exe);
    const auto bytes = ReadAll(exe);
    // Must stop the test on failure, since the next check advances an iterator by the stub's 5000
    // bytes.
    ASSERT_GT(bytes.size(), stubBytes.size() + kPartHeaderSize);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(stubBytes.size())), stubBytes);
    const TESFSPartHeader header = PartHeaderAt(bytes, stubBytes.size());
    EXPECT_EQ(std::memcmp(header.Signature, kPartSignature, 8), 0);
    auto opened = OpenVolume(exe, "pw", 0x40);
    // The open was given no offset, so the volume has to find for itself that it starts at byte
    // 5000.
    EXPECT_EQ(opened->PageFileManager().HostFile().StubSize(), int64_t(stubBytes.size()));
    ExpectFiles(*opened);
}

TEST_F(ESFSMakeSFX, RefusalsNameTheFileAndTouchNothing) {
    EXPECT_EQ(ErrorOf([&] { MakeSFX(path, "", exe); }), "MakeSFX - SFXStub file name is blank");
    EXPECT_EQ(ErrorOf([&] { MakeSFX(path, folder / "none.bin", exe); }),
              "MakeSFX - Cannot open file " + folder / "none.bin");
    EXPECT_EQ(ErrorOf([&] { MakeSFX(folder / "none.esfs", stub, exe); }),
              "MakeSFX - Cannot open file " + folder / "none.esfs");
    // The stub exists and can be read, yet used as the source it gives the same message as a
    // missing file.
    EXPECT_EQ(ErrorOf([&] { MakeSFX(stub, stub, exe); }), "MakeSFX - Cannot open file " + stub)
        << "a file that is not a volume";
    EXPECT_FALSE(Exists(exe));
    EXPECT_FALSE(Exists(exe + ".zam-tmp"));
}

// ---------------------------------------------------------------- failures on the host's disk

struct TDiskStepFault {
    // Name labels the trace, and Error is the part of the message expected after the method's
    // name.
    const char* Name;
    TDiskFault Fault;
    const char* Error;
};

class ESFSCopyFaults : public ::testing::Test {
protected:
    std::unique_ptr<TESingleFileSystem> Make(const std::string& name, const std::string& password) {
        // Like NewVolume, but the part factory sends disk calls through io. The object is shared,
        // so a fault added later also reaches a volume that is already open.
        return std::make_unique<TESingleFileSystem>(name, kModeCreate, false, password, "", "", esfsNone, kPageSize,
                                                    4, int64_t(1) << 30, std::make_shared<TESFSPartFactory>(io));
    }
    TTempFolder folder;
    std::string path = folder / "v.esfs";
    std::string copy = folder / "copy.esfs";
    std::shared_ptr<TFaultInjectingDiskIO> io = std::make_shared<TFaultInjectingDiskIO>();
};

TEST_F(ESFSCopyFaults, AFailedSaveLeavesTheOldCopyAndNoTemporary) {
    auto volume = Make(path, "pw");
    Fill(*volume);
    const std::vector<uint8_t> old = Pattern(777, 6);
    // One fault for each stage of a save, all on the temporary file: the old copy is touched only
    // by the final replace. A failed flush is reported as a write error.
    const TDiskStepFault steps[] = {
        {"create", {TDiskOp::Open, "copy.esfs.zam-tmp", 0, 1, -1, EACCES}, "Cannot create file"},
        {"write", {TDiskOp::Write, "copy.esfs.zam-tmp", 0, 1, -1, ENOSPC}, "Cannot write file"},
        {"sync", {TDiskOp::Flush, "copy.esfs.zam-tmp", 0, 1, -1, EIO}, "Cannot write file"},
        {"swap", {TDiskOp::Replace, "copy.esfs.zam-tmp", 0, 1, -1, EXDEV}, "Cannot replace file"},
    };
    for (const TDiskStepFault& step : steps) {
        SCOPED_TRACE(step.Name);
        WriteAll(copy, old);
        // Drops the fault of the previous step, so that each pass fails at its own stage.
        io->ClearFaults();
        io->AddFault(step.Fault);
        const std::string error = ErrorOf([&] { volume->SaveToFile(copy); });
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the rest of the message open.
        EXPECT_EQ(error.rfind("TESingleFileSystem.SaveToFile - " + std::string(step.Error) + " \"" + copy + "\"", 0), 0u)
            << error;
        EXPECT_EQ(ReadAll(copy), old);
        EXPECT_FALSE(Exists(copy + ".zam-tmp"));
    }
    // The same volume object then saves normally, so four failed saves have left it usable.
    io->ClearFaults();
    volume->SaveToFile(copy);
    ExpectFiles(*OpenVolume(copy, "pw"));
}

TEST_F(ESFSCopyFaults, AStubThatCannotBeReadMakesNoProgram) {
    Make(path, "").reset();
    WriteAll(folder / "stub.bin", Pattern(300000, 7)); // more than one read
    io->AddFault({TDiskOp::Read, "stub.bin", 1, 1});
    // A stub that fails while being read gives the same message as one that is missing, so the
    // text does not tell the two apart.
    EXPECT_EQ(ErrorOf([&] { MakeSFX(path, folder / "stub.bin", folder / "program",
                                          std::make_shared<TESFSPartFactory>(io)); }),
              "MakeSFX - Cannot open file " + folder / "stub.bin");
    EXPECT_FALSE(Exists(folder / "program"));
    EXPECT_FALSE(Exists(folder / "program.zam-tmp"));
}

TEST_F(ESFSCopyFaults, NoKeyMaterialNoEncryptedVolume) {
    io->AddFault({TDiskOp::Random, "", 0, -1});
    EXPECT_EQ(ErrorOf([&] { Make(path, "pw"); }), "GenerateMasterKey - the system's random source failed.");
    EXPECT_FALSE(Exists(path));
    // The random fault is still in place, so this also shows that a plain volume can be created
    // without key material.
    auto plain = Make(path, "");
    EXPECT_EQ(ErrorOf([&] { plain->FileCreate("\\secret.bin", "pw", "", ""); }),
              "GenerateMasterKey - the system's random source failed.");
    // The failed create must leave no directory entry behind.
    EXPECT_FALSE(plain->FileExists("\\secret.bin"));
}

} // namespace
