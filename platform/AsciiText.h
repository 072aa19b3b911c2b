// Names of tables, fields, indexes, databases, sections and keys compare with only
// the letters A to Z folded: the same answer in every locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zam {

inline char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
inline char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

inline std::string LowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), LowerAsciiChar);
    return s;
}

inline std::string UpperAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), UpperAsciiChar);
    return s;
}

inline bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAsciiChar(x) == LowerAsciiChar(y);
           });
}

// Order with a to z folded to upper case, as the platform's CompareText: "_" sorts after
// the letters. Negative, 0 or positive.
inline int CompareTextAscii(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int d = int(static_cast<unsigned char>(UpperAsciiChar(a[i]))) -
                      int(static_cast<unsigned char>(UpperAsciiChar(b[i])));
        if (d != 0)
            return d < 0 ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace zam
