// A fixed-capacity string as stored in the engine's file formats: one length byte
// followed by N bytes, of which only the first `length` carry meaning.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zam {

template <size_t N>
struct ShortString {
    static_assert(N >= 1 && N <= 255, "a short string holds at most 255 bytes");
    uint8_t length = 0;
    char data[N] = {};

    // The stored text; a length byte beyond the capacity is clamped (damaged file).
    std::string str() const { return std::string(data, std::min<size_t>(length, N)); }

    // Stores text cut to the capacity; the rest of the bytes are zeroed.
    void assign(std::string_view text) {
        size_t n = std::min(text.size(), N);
        std::memset(data, 0, N);
        std::memcpy(data, text.data(), n);
        length = static_cast<uint8_t>(n);
    }
};

static_assert(sizeof(ShortString<15>) == 16);
static_assert(sizeof(ShortString<255>) == 256);

} // namespace zam
