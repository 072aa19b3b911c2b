#include "engine/storage/io/Crc32.h"

#include <array>
#include <bit>
#include <cstring>

#include <zlib.h>

#if defined(__x86_64__)
#define ZAM_HAVE_CLMUL_CODE 1
#include <immintrin.h>
#endif

namespace zam {

namespace {

// The reflected CRC-32 table and seven more that take a byte on by one to seven
// further bytes, so that eight bytes go in one step.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Slices = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (size_t s = 1; s < 8; ++s)
        for (size_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}();

// Below this size zlib spends more on lining its words up than on the bytes: a record's
// check or a memo value is taken eight bytes a step here in about a third of its time.
constexpr int kCrc32ShortBuffer = 512;

uint32_t Crc32Short(uint32_t crc, const uint8_t* p, int size) {
    const auto& t = kCrc32Slices;
    if constexpr (std::endian::native == std::endian::little) {
        for (; size >= 8; p += 8, size -= 8) {
            uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + 4, 4);
            a ^= crc;
            crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
                  t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        }
    }
    for (; size > 0; ++p, --size) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef ZAM_HAVE_CLMUL_CODE

bool HasCarrylessMultiply() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}

// The CRC of 16 bytes or more by folding with carry-less multiplies: the remainder of a
// block moved 128 bits (or 512, four blocks in step) further is two products with
// constants x^k mod P, then a 64-bit fold and a Barrett reduction to 32 bits. A memo of a
// few dozen bytes goes in three or four steps where the tables take eight bytes a step.
#define ZAM_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

ZAM_CLMUL_TARGET inline __m128i LoadBlock(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x moved past `next` by the distance k stands for, and next added.
ZAM_CLMUL_TARGET inline __m128i FoldBlock(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

ZAM_CLMUL_TARGET uint32_t Crc32Folded(uint32_t crc, const uint8_t* p, size_t size) {
    const __m128i by4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i by1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i to64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x;
    size_t head = size & 15;
    if (head == 0) {
        x = _mm_xor_si128(LoadBlock(p), _mm_cvtsi32_si128(int(crc)));
        head = 16;
    } else {
        // The bytes past whole blocks are taken first, as the end of a block led by zeros:
        // zeros ahead of a message leave its remainder as it is, and every later block is
        // whole. The running CRC goes over their first four bytes (16 more are taken when
        // they are fewer).
        if (head < 4)
            head += 16;
        alignas(16) uint8_t lead[32] = {};
        uint8_t* at = lead + sizeof(lead) - head;
        std::memcpy(at, p, head);
        uint32_t first;
        std::memcpy(&first, at, 4);
        first ^= crc;
        std::memcpy(at, &first, 4);
        x = head > 16 ? FoldBlock(LoadBlock(lead), by1, LoadBlock(lead + 16)) : LoadBlock(lead + 16);
    }
    p += head;
    size -= head;
    if (size >= 48) {
        __m128i x2 = LoadBlock(p), x3 = LoadBlock(p + 16), x4 = LoadBlock(p + 32);
        p += 48;
        size -= 48;
        for (; size >= 64; p += 64, size -= 64) {
            x = FoldBlock(x, by4, LoadBlock(p));
            x2 = FoldBlock(x2, by4, LoadBlock(p + 16));
            x3 = FoldBlock(x3, by4, LoadBlock(p + 32));
            x4 = FoldBlock(x4, by4, LoadBlock(p + 48));
        }
        x = FoldBlock(FoldBlock(FoldBlock(x, by1, x2), by1, x3), by1, x4);
    }
    for (; size >= 16; p += 16, size -= 16)
        x = FoldBlock(x, by1, LoadBlock(p));
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, by1, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), to64, 0x00), _mm_srli_si128(x, 4));
    __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10), low32);
    x = _mm_xor_si128(x, _mm_clmulepi64_si128(q, barrett, 0x00));
    return uint32_t(_mm_extract_epi32(x, 1));
}

#endif

} // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, int size) {
    if (data == nullptr || size <= 0) return crc;
#ifdef ZAM_HAVE_CLMUL_CODE
    if (size >= 16 && HasCarrylessMultiply())
        return Crc32Folded(crc, static_cast<const uint8_t*>(data), size_t(size));
#endif
    if (size < kCrc32ShortBuffer) return Crc32Short(crc, static_cast<const uint8_t*>(data), size);
    // zlib's crc32 is the same reflected table CRC wrapped in an inversion on entry
    // and exit; undoing both gives the raw update, at zlib's speed.
    return static_cast<uint32_t>(~crc32(~crc & 0xFFFFFFFFul, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

} // namespace zam
