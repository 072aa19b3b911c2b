#include "engine/storage/crypto/CipherUtils.h"

#include <chrono>
#include <cstring>
#include <ctime>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

void XorBlocks16Portable(const uint8_t* bytes, size_t blocks, uint8_t acc[16]) {
    uint64_t a[2];
    std::memcpy(a, acc, 16);
    for (size_t b = 0; b < blocks; ++b, bytes += 16) {
        uint64_t w[2];
        std::memcpy(w, bytes, 16);
        a[0] ^= w[0];
        a[1] ^= w[1];
    }
    std::memcpy(acc, a, 16);
}

#if defined(__x86_64__)
// Four 32-byte sums side by side (two blocks each), folded at the end.
__attribute__((target("avx2"))) void XorBlocks16AVX2(const uint8_t* bytes, size_t blocks, uint8_t acc[16]) {
    const auto* pairs = reinterpret_cast<const __m256i*>(bytes);
    const size_t n = blocks / 2;
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a = _mm256_xor_si256(a, _mm256_loadu_si256(pairs + i));
        b = _mm256_xor_si256(b, _mm256_loadu_si256(pairs + i + 1));
        c = _mm256_xor_si256(c, _mm256_loadu_si256(pairs + i + 2));
        d = _mm256_xor_si256(d, _mm256_loadu_si256(pairs + i + 3));
    }
    for (; i < n; ++i)
        a = _mm256_xor_si256(a, _mm256_loadu_si256(pairs + i));
    a = _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    __m128i half = _mm_xor_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    if (blocks % 2 != 0)
        half = _mm_xor_si128(half, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32 * n)));
    half = _mm_xor_si128(half, _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc), half);
}
#endif

} // namespace

void XorBlocks16(const uint8_t* bytes, size_t blocks, uint8_t acc[16]) {
#if defined(__x86_64__)
    // Short runs gain nothing from the wide registers' setup.
    if (blocks >= 4 && __builtin_cpu_supports("avx2"))
        return XorBlocks16AVX2(bytes, blocks, acc);
#endif
    XorBlocks16Portable(bytes, blocks, acc);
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
