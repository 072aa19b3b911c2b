// Compact of a volume whose files span many copy runs, end inside a page, lie in
// pages interleaved with another file's or have a password of their own, plain and
// enciphered: every file reads back byte for byte, and the free space is gone.
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/storage/volume/ESFSPageFile.h"
#include "engine/storage/volume/ESingleFileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>

namespace zam {
namespace {

std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size + 3, '\0');
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t word = random();
        std::memcpy(bytes.data() + i, &word, 4);
    }
    bytes.resize(size);
    return bytes;
}

class VolumeCompact : public ::testing::TestWithParam<const char*> {
protected:
    VolumeCompact() { EngineStartup(); }
    ~VolumeCompact() override { EngineShutdown(); }

    // A new file, open for writing.
    static int32_t Create(TESingleFileSystem& v, const std::string& name) {
        EXPECT_GE(v.FileCreate(name), 0) << name;
        return v.FileOpen(name, 0x12);
    }
    void Append(TESingleFileSystem& v, int32_t h, const std::string& bytes) {
        ASSERT_EQ(v.FileWrite(h, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
    }
    std::string ReadAll(TESingleFileSystem& v, const std::string& name) {
        const int32_t h = v.FileOpen(name, 0x40, name == "own.bin" ? "own" : "");
        EXPECT_GE(h, 0) << name;
        std::string bytes(size_t(v.FileSize(h)), '\0');
        EXPECT_EQ(v.FileRead(h, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
        v.FileClose(h);
        return bytes;
    }

    test::TTempFolder dir;
    std::string file = dir / "coll.edb";
};

TEST_P(VolumeCompact, EveryFileReadsBackByteForByte) {
    const std::string password = GetParam();
    std::map<std::string, std::string> expected;
    {
        // Without a journal: each small write would be a synced step of its own.
        TESingleFileSystem v(file, kModeCreate, false, password, "", "", esfsNone, 4096, 8, -1, DefaultPartFactory(),
                             false);
        // Five MiB and a bit: two runs of the copy, the last page partly used.
        expected["big.bin"] = Noise(5 * 1024 * 1024 + 123, 1);
        int32_t h = Create(v, "big.bin");
        Append(v, h, expected["big.bin"]);
        v.FileClose(h);
        // Two files written in turns, so that neither lies in consecutive pages, and a
        // third that is deleted afterwards.
        const int32_t a = Create(v, "a.bin"), b = Create(v, "b.bin"), gone = Create(v, "gone.bin");
        for (uint32_t k = 0; k < 700; ++k) {
            const std::string pa = Noise(3000 + k % 7, 10 + k), pb = Noise(5000, 5000 + k);
            Append(v, a, pa);
            Append(v, b, pb);
            Append(v, gone, pb);
            expected["a.bin"] += pa;
            expected["b.bin"] += pb;
        }
        v.FileClose(a);
        v.FileClose(b);
        v.FileClose(gone);
        ASSERT_TRUE(v.DeleteFile("gone.bin"));
        expected["small.bin"] = "ten bytes!";
        h = Create(v, "small.bin");
        Append(v, h, expected["small.bin"]);
        v.FileClose(h);
        expected["empty.bin"] = "";
        v.FileClose(Create(v, "empty.bin"));
        // A file under a password of its own.
        expected["own.bin"] = Noise(20000, 7);
        ASSERT_GE(v.FileCreate("own.bin", "own"), 0);
        h = v.FileOpen("own.bin", 0x12, "own");
        Append(v, h, expected["own.bin"]);
        v.FileClose(h);
    }
    const auto before = std::filesystem::file_size(file);

    TEasyDatabase db;
    db.SetDatabaseName("coll");
    db.SetDatabaseFileName(file);
    db.SetPassword(password);
    std::string log;
    ASSERT_TRUE(db.CompactDatabase(log)) << log;
    EXPECT_EQ(log, "");
    EXPECT_LT(std::filesystem::file_size(file), before - 3 * 1024 * 1024) << "the deleted file's pages are gone";

    TESingleFileSystem v(file, 0x40, password, "", "");
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(ReadAll(v, name) == bytes) << name << " differs after the compact";
    EXPECT_FALSE(v.FileExists("gone.bin"));
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeCompact, ::testing::Values("", "secret"),
                         [](const auto& info) { return std::string(*info.param ? "Encrypted" : "Plain"); });

} // namespace
} // namespace zam
