// Shared helpers of the volume tests: whole-file byte access, filler bytes; the
// temporary folder is the tests' one (TempFolder.h).
#pragma once

#include "engine/storage/volume/ESingleFileSystem.h"
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace zam::esfs_test {

using test::ErrorOf;
using test::TTempFolder;

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

inline int64_t FileSizeOf(const std::string& path) {
    return static_cast<int64_t>(std::filesystem::file_size(path));
}

// Deterministic filler bytes, different for each seed.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t h = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        h = h * 1103515245u + 12345u;
        b = static_cast<uint8_t>(h >> 23);
    }
    return bytes;
}

// A whole file of a volume, read through a handle.
inline std::vector<uint8_t> ReadVolumeFile(TESingleFileSystem& v, const std::string& name,
                                           const std::string& password = "") {
    const int32_t h = v.FileOpen(name, 0x40, password);
    EXPECT_GE(h, 0) << name;
    if (h < 0)
        return {};
    std::vector<uint8_t> data(static_cast<size_t>(v.FileSize(h)));
    if (!data.empty()) {
        EXPECT_EQ(v.FileRead(h, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()))
            << name;
    }
    v.FileClose(h);
    return data;
}

// Creates (or replaces) a file of a volume with bytes; a password gives it a key of its own.
inline void WriteVolumeFile(TESingleFileSystem& v, const std::string& name, const std::vector<uint8_t>& bytes,
                            const std::string& password = "") {
    const int32_t h = v.FileOpen(name, kModeCreate, password, password.empty() ? "" : "Which?",
                                 password.empty() ? "" : "This");
    ASSERT_GE(h, 0) << name;
    if (!bytes.empty()) {
        EXPECT_EQ(v.FileWrite(h, bytes.data(), static_cast<int32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
    }
    v.FileClose(h);
}

} // namespace zam::esfs_test
