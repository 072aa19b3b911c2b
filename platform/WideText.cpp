/*
 * Converts between UTF-8 and UTF-16 and cuts either to a length limit without splitting a
 * character. Reading UTF-8 goes through DecodeUtf8At, so conversion and cutting agree on where
 * each sequence ends. Malformed input never fails: conversion puts U+FFFD in its place and goes
 * on.
 */
#include "platform/WideText.h"

#include <cstdint>

namespace zam {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point at text[i] and its length; a malformed sequence is one byte of U+FFFD.
char32_t DecodeUtf8At(std::string_view text, size_t i, size_t& length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Stays 1 on each malformed path, so callers always advance and resume at the very next byte.
    length = 1;
    if (c < 0x80)
        return c;
    size_t need;
    char32_t cp;
    char32_t minimum;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, cp = c & 0x07, minimum = 0x10000;
    } else {
        return replacement;
    }
    // The last byte needed is at i + need, which must lie inside the text.
    if (i + need >= text.size())
        return replacement;
    for (size_t k = 1; k <= need; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if (!IsContinuation(next))
            return replacement;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode and encoded surrogates.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return replacement;
    length = need + 1;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

std::u16string Utf8ToUtf16(std::string_view Text) {
    std::u16string out;
    // Enough for the whole result, as no sequence yields more units than it has bytes.
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size();) {
        size_t length;
        const char32_t cp = DecodeUtf8At(Text, i, length);
        i += length;
        // U+1F600 leaves 0xF600 after the subtraction; its upper and lower ten bits give D83D and
        // DE00.
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const char16_t u = Text[i];
        // Only a high surrogate directly followed by a low one forms a pair; any other surrogate
        // becomes U+FFFD.
        if (IsHighSurrogate(u) && i + 1 < Text.size() && IsLowSurrogate(Text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(Text[i + 1]) - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            AppendUtf8(out, replacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// The result is a view into Text, so it is valid only as long as that storage.
std::string_view Utf8Prefix(std::string_view Text, size_t MaxBytes) {
    if (Text.size() <= MaxBytes)
        return Text;
    size_t end = 0;
    while (end < MaxBytes) {
        size_t length;
        // Decodes from the full Text, so a character crossing the limit shows its true length and
        // is left out whole.
        DecodeUtf8At(Text, end, length);
        if (end + length > MaxBytes)
            break;
        end += length;
    }
    return Text.substr(0, end);
}

std::u16string_view Utf16Prefix(std::u16string_view Text, size_t MaxUnits) {
    if (Text.size() <= MaxUnits)
        return Text;
    size_t end = MaxUnits;
    // Text[end] exists because Text is longer than MaxUnits. A pair across the cut is dropped
    // whole.
    if (end > 0 && IsHighSurrogate(Text[end - 1]) && IsLowSurrogate(Text[end]))
        --end;
    return Text.substr(0, end);
}

} // namespace zam
