// Names of tables, fields, indexes and databases compare with only the letters A to Z
// folded: the same answer in every locale.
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

} // namespace zam
