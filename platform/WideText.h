// UTF-8 (text everywhere) and UTF-16 (wide strings) conversions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zam {

// Malformed input never stops a conversion: a byte or unit that does not decode becomes
// U+FFFD.
std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);

// The longest prefix of Text that takes at most MaxBytes bytes and ends on a character
// boundary.
std::string_view Utf8Prefix(std::string_view Text, size_t MaxBytes);
// The same for UTF-16: never ends between the two units of a surrogate pair.
std::u16string_view Utf16Prefix(std::u16string_view Text, size_t MaxUnits);

} // namespace zam
