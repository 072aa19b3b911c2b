// Reading text one character ("unit") at a time for the collation and LIKE.
//
// A unit is a Unicode code point, except where the text is malformed:
//  - UTF-8: every byte that does not start a well-formed, shortest-form sequence is a unit of
//    its own, kMalformedUnit + the byte value. Decoding is therefore total and reversible: two
//    byte strings decode to the same units only when they are the same bytes.
//  - UTF-16: an unpaired surrogate is a unit of its own, with its code unit value.
//
// Four read-only views give the compares and the matcher one interface: zero-terminated or
// sized, 8-bit or 16-bit. None of them reads past the terminator or the size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zam {

inline constexpr uint32_t kMalformedUnit = 0x110000; // + byte value

// UTF-8 over a view T with End(i) and Code(i). Reads byte i + k only after bytes i..i+k-1 were
// non-zero continuation candidates, so a zero-terminated view is never read past its terminator.
template <class T>
uint32_t DecodeUtf8(const T& t, size_t i, size_t& len) {
    const uint32_t b0 = t.Code(i);
    len = 1;
    if (b0 < 0x80)
        return b0;
    size_t need;
    uint32_t lo = 0x80, hi = 0xBF, cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
        else if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;       // no overlong forms
        else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return kMalformedUnit + b0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (t.End(i + k))
            return kMalformedUnit + b0;
        const uint32_t b = t.Code(i + k);
        if (b < lo || b > hi)
            return kMalformedUnit + b0;
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80, hi = 0xBF;
    }
    len = need + 1;
    return cp;
}

template <class T>
uint32_t DecodeUtf16(const T& t, size_t i, size_t& len) {
    const uint32_t c = t.Code(i);
    len = 1;
    if (c >= 0xD800 && c <= 0xDBFF && !t.End(i + 1)) {
        const uint32_t d = t.Code(i + 1);
        if (d >= 0xDC00 && d <= 0xDFFF) {
            len = 2;
            return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        }
    }
    return c;
}

// DecodeUtf8 with the characters of Western text (one and two bytes) decoded inline.
template <class T>
uint32_t DecodeUtf8Quick(const T& t, size_t i, size_t& len) {
    const uint32_t b0 = t.Code(i);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF && !t.End(i + 1) && (t.Code(i + 1) & 0xC0) == 0x80) {
        len = 2;
        return ((b0 & 0x1F) << 6) | (t.Code(i + 1) & 0x3F);
    }
    return DecodeUtf8(t, i, len);
}

// Zero-terminated UTF-8; nullptr reads as empty.
struct TUtf8Z {
    static constexpr size_t kMaxUnitLen = 4;
    static constexpr bool kZeroTerminated = true;
    explicit TUtf8Z(const char* s) : p(reinterpret_cast<const unsigned char*>(s ? s : "")) {}
    bool End(size_t i) const { return p[i] == 0; }
    uint32_t Code(size_t i) const { return p[i]; }
    // A byte that can only continue a sequence, never start one.
    bool Trailing(size_t i) const { return (p[i] & 0xC0) == 0x80; }
    uint32_t Decode(size_t i, size_t& len) const { return DecodeUtf8Quick(*this, i, len); }
    const unsigned char* p;
};

// UTF-8 of a known size (may hold zero bytes, which are then U+0000 characters).
struct TUtf8Sized {
    static constexpr size_t kMaxUnitLen = 4;
    static constexpr bool kZeroTerminated = false;
    TUtf8Sized(const char* s, size_t size) : p(reinterpret_cast<const unsigned char*>(s)), n(size) {}
    bool End(size_t i) const { return i >= n; }
    uint32_t Code(size_t i) const { return p[i]; }
    bool Trailing(size_t i) const { return (p[i] & 0xC0) == 0x80; }
    uint32_t Decode(size_t i, size_t& len) const { return DecodeUtf8Quick(*this, i, len); }

    // Position of the first byte `code` (< 0x80, so always a whole character) at or after i;
    // n when none.
    size_t Find(size_t i, uint32_t code) const {
        const void* hit = i < n ? std::memchr(p + i, int(code), n - i) : nullptr;
        return hit ? size_t(static_cast<const unsigned char*>(hit) - p) : n;
    }
    // Position of the first byte at or after i that is a, b or not ASCII (n when none), eight
    // bytes at a time: in each word, the lowest byte flagged by the zero-byte test is exact.
    size_t FindAsciiOrHigh(size_t i, uint8_t a, uint8_t b) const {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
            const uint64_t wa = kOnes * a, wb = kOnes * b;
            for (; i + 8 <= n; i += 8) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                const uint64_t xa = w ^ wa, xb = w ^ wb;
                const uint64_t hit = (((xa - kOnes) & ~xa) | ((xb - kOnes) & ~xb) | w) & kHigh;
                if (hit)
                    return i + size_t(std::countr_zero(hit) / 8);
            }
        }
        while (i < n && p[i] != a && p[i] != b && p[i] < 0x80)
            ++i;
        return i;
    }
    // Start of the character that ends at `end` (a character boundary above 0). A byte that is
    // not a continuation byte always starts a character; continuation bytes that its character
    // does not reach are characters of their own.
    size_t CharacterBefore(size_t end) const {
        size_t k = end - 1;
        while (k > 0 && end - k < kMaxUnitLen && Trailing(k))
            --k;
        size_t len = 1;
        if (!Trailing(k))
            Decode(k, len);
        return k + len == end ? k : end - 1;
    }

    const unsigned char* p;
    size_t n;
};

// Zero-terminated UTF-16; nullptr reads as empty.
struct TUtf16Z {
    static constexpr size_t kMaxUnitLen = 2;
    static constexpr bool kZeroTerminated = true;
    explicit TUtf16Z(const char16_t* s) : p(s ? s : u"") {}
    bool End(size_t i) const { return p[i] == 0; }
    uint32_t Code(size_t i) const { return p[i]; }
    bool Trailing(size_t i) const { return p[i] >= 0xDC00 && p[i] <= 0xDFFF; }
    uint32_t Decode(size_t i, size_t& len) const { return DecodeUtf16(*this, i, len); }
    const char16_t* p;
};

struct TUtf16Sized {
    static constexpr size_t kMaxUnitLen = 2;
    static constexpr bool kZeroTerminated = false;
    TUtf16Sized(const char16_t* s, size_t size) : p(s), n(size) {}
    bool End(size_t i) const { return i >= n; }
    uint32_t Code(size_t i) const { return p[i]; }
    bool Trailing(size_t i) const { return p[i] >= 0xDC00 && p[i] <= 0xDFFF; }
    uint32_t Decode(size_t i, size_t& len) const { return DecodeUtf16(*this, i, len); }

    size_t Find(size_t i, uint32_t code) const {
        while (i < n && p[i] != code)
            ++i;
        return i;
    }
    size_t FindAsciiOrHigh(size_t i, uint16_t a, uint16_t b) const {
        while (i < n && p[i] != a && p[i] != b && p[i] < 0x80)
            ++i;
        return i;
    }
    size_t CharacterBefore(size_t end) const {
        const bool pair = end >= 2 && Trailing(end - 1) && p[end - 2] >= 0xD800 && p[end - 2] <= 0xDBFF;
        return pair ? end - 2 : end - 1;
    }

    const char16_t* p;
    size_t n;
};

} // namespace zam
