// Little-endian reads and writes of the table files' fields at byte offsets. Every
// access is bounds-checked against the image, so a damaged count or offset read from
// a file ends in an exception, never in a stray read or write.
#pragma once

#include "platform/SysUtils.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace zam::tablefiles {

[[noreturn]] inline void ThrowOutOfImage(const char* what, int64_t offset, size_t size, size_t imageSize) {
    throw Exception(std::string("TableFiles.") + what + " - access of " + std::to_string(size) + " bytes at " +
                    std::to_string(offset) + " is outside the image of " + std::to_string(imageSize) + " bytes.");
}

inline void CheckRange(std::span<const uint8_t> image, int64_t offset, size_t size, const char* what) {
    if (offset < 0 || uint64_t(offset) > image.size() || size > image.size() - size_t(offset))
        ThrowOutOfImage(what, offset, size, image.size());
}

template <class T>
T GetLE(std::span<const uint8_t> image, int64_t offset) {
    static_assert(std::is_trivially_copyable_v<T>);
    CheckRange(image, offset, sizeof(T), "Get");
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, image.data() + offset, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(bytes, bytes + sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <class T>
void PutLE(std::span<uint8_t> image, int64_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    CheckRange(image, offset, sizeof(T), "Put");
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(image.data() + offset, bytes, sizeof(T));
}

// Record numbers stored one after another as little-endian 32-bit words: the array in
// the host's order (a plain copy on little-endian hosts).
inline void FromLittleEndianWords(std::span<int32_t> words) {
    if constexpr (std::endian::native == std::endian::big)
        for (int32_t& w : words) {
            auto* b = reinterpret_cast<uint8_t*>(&w);
            std::reverse(b, b + sizeof w);
        }
}

// A short string of capacity `capacity` (length byte + capacity bytes); a length
// byte beyond the capacity is clamped, as a damaged file may hold anything there.
inline std::string GetShortString(std::span<const uint8_t> image, int64_t offset, size_t capacity) {
    CheckRange(image, offset, capacity + 1, "GetShortString");
    size_t length = std::min<size_t>(image[size_t(offset)], capacity);
    return std::string(reinterpret_cast<const char*>(image.data() + offset + 1), length);
}

// Writes text cut to the capacity; the unused bytes of the field are zeroed.
inline void PutShortString(std::span<uint8_t> image, int64_t offset, size_t capacity, std::string_view text) {
    CheckRange(image, offset, capacity + 1, "PutShortString");
    size_t length = std::min(text.size(), capacity);
    uint8_t* p = image.data() + offset;
    p[0] = uint8_t(length);
    std::memcpy(p + 1, text.data(), length);
    std::memset(p + 1 + length, 0, capacity - length);
}

} // namespace zam::tablefiles
