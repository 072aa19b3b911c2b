#include "engine/storage/crypto/CipherUtils.h"

#include <chrono>
#include <cstring>
#include <ctime>

namespace zam {

void XorInto(const void* a, const void* b, int size, void* dest) {
    if (size <= 0) return;
    auto* pa = static_cast<const uint8_t*>(a);
    auto* pb = static_cast<const uint8_t*>(b);
    auto* pd = static_cast<uint8_t*>(dest);
    size_t n = static_cast<size_t>(size), i = 0;
    // Word-wise through memcpy: no unaligned access, and dest may alias a or b.
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, pa + i, 8);
        std::memcpy(&y, pb + i, 8);
        x ^= y;
        std::memcpy(pd + i, &x, 8);
    }
    for (; i < n; ++i) pd[i] = static_cast<uint8_t>(pa[i] ^ pb[i]);
}

int BufferDiff(const void* a, const void* b, int size) {
    if (size <= 0) return 0;
    return std::memcmp(a, b, static_cast<size_t>(size));
}

int32_t RndXORBuffer(int32_t seed, void* buffer, int size) {
    if (buffer == nullptr || size <= 0) return seed;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t h = static_cast<uint32_t>(seed);
    for (int i = 0; i < size; ++i) {
        h = (h & 0xFFFFFF00u) | ((h ^ p[i]) & 0xFFu);
        h = h * 134775813u + 1u;
        p[i] = static_cast<uint8_t>(h >> 24);
    }
    return static_cast<int32_t>(h);
}

int32_t RndTimeSeed() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    uint32_t sinceMidnight = static_cast<uint32_t>(ms % (24LL * 60 * 60 * 1000));
    uint64_t ticks = static_cast<uint64_t>(steady_clock::now().time_since_epoch().count());
    uint32_t seed = sinceMidnight ^ static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32);
    return static_cast<int32_t>(seed);
}

void SecureFill(void* buffer, size_t size, uint8_t value) {
    if (size == 0)
        return;
#if defined(__GNUC__) || defined(__clang__)
    // One fill at memset's speed (a key is wiped at every cipher's setup and end, so
    // byte-wise volatile stores cost an open of an enciphered volume microseconds);
    // the empty statement claims to read the memory, so the fill cannot be dropped as
    // a store to memory nothing reads again.
    std::memset(buffer, value, size);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
#else
    volatile uint8_t* p = static_cast<volatile uint8_t*>(buffer);
    for (size_t i = 0; i < size; ++i)
        p[i] = value;
#endif
}

std::string InsertLineBreaks(const std::string& text, int lineLength) {
    if (lineLength <= 0 || static_cast<size_t>(lineLength) >= text.size()) return text;
    size_t step = static_cast<size_t>(lineLength);
    std::string result;
    result.reserve(text.size() + 2 * (text.size() / step));
    for (size_t pos = 0; pos < text.size(); pos += step) {
        result.append(text, pos, step);
        // A break after each full run, the last one included.
        if (pos + step <= text.size()) result.append("\r\n");
    }
    return result;
}

std::string RemoveLineBreaks(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') result.push_back(c);
    return result;
}

} // namespace zam
