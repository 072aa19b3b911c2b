// Small helpers of the table-file tests: a byte image written field by field at
// explicit offsets (so expected file bytes are spelled out independently of the
// encoders), and memory files with given contents.
#pragma once

#include "engine/storage/stores/AbstractFile.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zam::testutil {

// The image has a fixed size and starts as zeros, so bytes a test does not set are expected to be
// 0. The setters return the object for chaining, and a later one overwrites an earlier one where
// they overlap.
class TBytes {
public:
    explicit TBytes(size_t size) : bytes_(size, 0) {}

    TBytes& u8(size_t at, uint8_t v) {
        // The other setters write through here, so at() makes an offset past the end throw instead
        // of growing the image.
        bytes_.at(at) = v;
        return *this;
    }
    TBytes& i32(size_t at, int32_t v) {
        // Shifting an unsigned copy puts the lowest byte first whatever the host's byte order: -2
        // becomes FE FF FF FF.
        uint32_t u = uint32_t(v);
        for (size_t k = 0; k < 4; ++k)
            u8(at + k, uint8_t(u >> (8 * k)));
        return *this;
    }
    TBytes& f64(size_t at, double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (size_t k = 0; k < 8; ++k)
            u8(at + k, uint8_t(u >> (8 * k)));
        return *this;
    }
    // A short string: length byte, then the characters.
    TBytes& sstr(size_t at, const std::string& s) {
        // The length must fit in one byte, so at most 255 characters. "ab" at 10 fills bytes 10 to
        // 12.
        u8(at, uint8_t(s.size()));
        for (size_t k = 0; k < s.size(); ++k)
            u8(at + 1 + k, uint8_t(s[k]));
        return *this;
    }
    TBytes& raw(size_t at, std::span<const uint8_t> b) {
        for (size_t k = 0; k < b.size(); ++k)
            u8(at + k, b[k]);
        return *this;
    }
    const std::vector<uint8_t>& vec() const { return bytes_; }
    std::vector<uint8_t>& vec() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

inline std::unique_ptr<TMemoryFile> MemoryFile(std::span<const uint8_t> contents = {}, const std::string& name = "t",
                                               bool readOnly = false) {
    auto file = std::make_unique<TMemoryFile>(nullptr, name, readOnly, false);
    file->Open(true);
    if (!contents.empty())
        file->WriteBuffer(contents.data(), int32_t(contents.size()));
    // Writing moved the position to the end; readers should start at the first byte.
    file->SetPosition(0);
    return file;
}

inline std::vector<uint8_t> Contents(TAbstractFile& file) {
    int32_t size = file.Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Reads from the start wherever the file stood; the caller's position is not restored.
    file.SetPosition(0);
    if (size > 0)
        file.ReadBuffer(bytes.data(), size);
    return bytes;
}

// The inverse of TBytes::i32. The caller must ensure that at + 4 does not exceed b.size().
inline int32_t I32At(std::span<const uint8_t> b, size_t at) {
    uint32_t u = 0;
    for (size_t k = 0; k < 4; ++k)
        u |= uint32_t(b[at + k]) << (8 * k);
    return int32_t(u);
}

} // namespace zam::testutil
