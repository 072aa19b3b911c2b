// File coding, hashing and generator state files through the disk seam: every
// failing step gives a clear error and leaves the target as it was.
#include "engine/storage/crypto/ESFSRng.h"
#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblHash.h"
#include "engine/storage/io/ReplaceFile.h"
#include "tests/support/ESFSTestSupport.h"
#include "tests/support/ErrorText.h"
#include "tests/support/FaultDiskIO.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

using esfs_test::Exists;
using test::ErrorOf;
using esfs_test::Pattern;
using esfs_test::ReadAll;
using test::TTempFolder;
using esfs_test::WriteAll;

// Fixture for the disk fault tests. Each test starts with a fresh temporary folder that holds a
// plain source and a target with unrelated old bytes, so a target touched by a failed step shows
// up as a changed file. The tests arm a fault on the shared disk object, run one operation through
// it, then compare the error text and the files.
class CryptoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        WriteAll(source, plain);
        WriteAll(target, old);
    }
    // Searching backwards from position 0 can match only at the very start, so a prefix found
    // later in the text does not count.
    bool Prefixed(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

    // Declared first because the two paths below are built from it, and members are initialised in
    // declaration order.
    TTempFolder dir;
    std::string source = dir / "plain.bin";
    std::string target = dir / "coded.bin";
    const std::vector<uint8_t> plain = esfs_test::Pattern(200000, 1); // more than one stream buffer
    const std::vector<uint8_t> old = Pattern(3000, 2);
    std::shared_ptr<TFaultInjectingDiskIO> io = std::make_shared<TFaultInjectingDiskIO>();
};

// One row per failing step: the operation and part of the path select the call to break, and Error
// is only the start of the expected message, as some messages go on to name a file.
struct TCodingFault {
    const char* Name;
    TDiskOp Op;
    const char* PathPart;
    const char* Error;
};

TEST_F(CryptoFiles, AFailedFileCodingLeavesTheTargetAsItWas) {
    const TCodingFault faults[] = {
        {"open", TDiskOp::Open, "plain.bin", "TCipher.CodeFile - cannot open the file "},
        {"read", TDiskOp::Read, "plain.bin", "TCipher.CodeStream - the stream ended early"},
        {"write", TDiskOp::Write, ".zam-tmp", "TCipher.CodeStream - write error"},
        {"sync", TDiskOp::Flush, ".zam-tmp", "TCipher.CodeFile - Cannot write file "},
        {"swap", TDiskOp::Replace, ".zam-tmp", "TCipher.CodeFile - Cannot replace file "},
    };
    for (bool inPlace : {false, true}) {
        const std::string& dest = inPlace ? source : target;
        // Read once per destination, so damage done by one fault also fails the rows after it.
        const std::vector<uint8_t> before = ReadAll(dest);
        for (const TCodingFault& fault : faults) {
            SCOPED_TRACE(std::string(fault.Name) + (inPlace ? " in place" : ""));
            // A new disk object per row keeps the fired count at 1 for this fault alone.
            io = std::make_shared<TFaultInjectingDiskIO>();
            io->AddFault({fault.Op, fault.PathPart, 0, 1});
            TCipher_Rijndael cipher("s");
            const std::string error = ErrorOf([&] { cipher.EncodeFile(source, dest, *io); });
            EXPECT_TRUE(Prefixed(error, fault.Error)) << error;
            // Shows that the error came from the planned fault and that the step was not tried
            // again.
            EXPECT_EQ(io->FaultsFired(), 1);
            EXPECT_EQ(ReadAll(dest), before);
            EXPECT_FALSE(Exists(ReplacementNameOf(dest)));
        }
    }
    TCipher_Rijndael cipher("s");
    // The last row's fault is already spent, so the same disk object now lets the coding in place
    // succeed.
    cipher.EncodeFile(source, source, *io);
    EXPECT_EQ(ReadAll(source).size(), plain.size());
    EXPECT_NE(ReadAll(source), plain);
    // A new cipher with the same password decodes, so nothing carried over from encoding can help.
    TCipher_Rijndael("s").DecodeFile(source, target, *io);
    EXPECT_EQ(ReadAll(target), plain);
}

TEST_F(CryptoFiles, AProtectionCodesFilesThroughTheSeam) {
    TRandom_LFSR key("k", 128, false);
    io->AddFault({TDiskOp::Replace, "", 0, 1});
    EXPECT_TRUE(Prefixed(ErrorOf([&] { key.CodeFile(source, target, paEncode, *io); }),
                         "TProtection.CodeFile - Cannot replace file \"" + target + "\""));
    EXPECT_EQ(ReadAll(target), old);
    EXPECT_FALSE(Exists(ReplacementNameOf(target)));
    // A new object with the same key keeps this run independent of whatever the failed call left
    // in the first one.
    TRandom_LFSR("k", 128, false).CodeFile(source, target, paEncode, *io);
    EXPECT_EQ(ReadAll(target).size(), plain.size());
    EXPECT_NE(ReadAll(target), plain);
    // The count covers both runs, so the failed replace must not have synced the directory.
    EXPECT_EQ(io->Calls(TDiskOp::SyncDirectory), 1) << "the replace reached the disk";
}

TEST_F(CryptoFiles, AFileThatCannotBeReadHasNoDigest) {
    const std::string digest = THash::CalcFile(THash_RipeMD256::Class(), source, nullptr, -1, *io);
    EXPECT_EQ(digest, THash::CalcBuffer(THash_RipeMD256::Class(), plain.data(), int(plain.size()), nullptr, -1));
    // Works only while the source is longer than one buffer; a digest of the first part alone must
    // not come back.
    io->AddFault({TDiskOp::Read, "plain.bin", 1, 1}); // the second buffer of the file
    EXPECT_EQ(ErrorOf([&] { THash::CalcFile(THash_RipeMD256::Class(), source, nullptr, -1, *io); }),
              "THash.CalcStream - the stream ended early");
    io->AddFault({TDiskOp::Open, "plain.bin", 0, 1});
    EXPECT_EQ(ErrorOf([&] { THash::CalcFile(THash_RipeMD256::Class(), source, nullptr, -1, *io); }),
              "THash.CalcFile - cannot open the file " + source);
}

TEST_F(CryptoFiles, AGeneratorStateFileIsWrittenWholeOrNotAtAll) {
    TRandom_LFSR saved("seed", 2032, false);
    saved.SaveToFile(target, *io);
    const std::vector<uint8_t> state = ReadAll(target);
    TRandom_LFSR other("seed", 2032, false);
    // Moves this generator on from the saved state; otherwise a wrongly replaced file could hold
    // the same bytes and go unnoticed.
    other.Int(1000);
    io->AddFault({TDiskOp::Write, ".zam-tmp", 0, 1, 10});
    EXPECT_EQ(ErrorOf([&] { other.SaveToFile(target, *io); }), "Cannot write file \"" + target + "\"");
    EXPECT_EQ(ReadAll(target), state);
    EXPECT_FALSE(Exists(ReplacementNameOf(target)));

    // Seeded differently, so a match with the fresh generator below must come from the file.
    TRandom_LFSR loaded("x", 2032, false);
    io->AddFault({TDiskOp::Open, "coded.bin", 0, 1});
    EXPECT_EQ(ErrorOf([&] { loaded.LoadFromFile(target, *io); }), "Cannot open file \"" + target + "\"");
    loaded.LoadFromFile(target, *io);
    // The state was saved before any draw, so the first numbers of both must agree.
    TRandom_LFSR fresh("seed", 2032, false);
    EXPECT_EQ(loaded.Int(0), fresh.Int(0)) << "the saved state came back";
}

} // namespace
} // namespace zam
