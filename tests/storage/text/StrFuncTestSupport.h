// Shared helpers of the collation and LIKE tests.
#pragma once

#include "engine/storage/text/Collation.h"
#include "engine/storage/text/CollationText.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "platform/WideText.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam::test {

// Selects a collation table for one test and restores the previous one.
class CollationTableScope {
public:
    explicit CollationTableScope(TCollationTable table) : previous_(GetCollationTable()) {
        StrFuncUnitInit();
        SetCollationTable(table);
    }
    ~CollationTableScope() { SetCollationTable(previous_); }
    CollationTableScope(const CollationTableScope&) = delete;
    CollationTableScope& operator=(const CollationTableScope&) = delete;

private:
    TCollationTable previous_;
};

// The code points of a text in the sized form TText, as the compares read them.
template <class TText, class TView>
std::vector<uint32_t> DecodedUnits(TView s) {
    std::vector<uint32_t> units;
    TText text(s.data(), s.size());
    for (size_t i = 0, len = 0; !text.End(i); i += len)
        units.push_back(text.Decode(i, len));
    return units;
}

inline std::vector<uint32_t> Units(std::string_view s) { return DecodedUnits<TUtf8Sized>(s); }
inline std::vector<uint32_t> Units(std::u16string_view s) { return DecodedUnits<TUtf16Sized>(s); }

// UTF-16 form of well-formed UTF-8; nothing for malformed text, which the compares read
// byte by byte and a conversion would replace.
inline std::optional<std::u16string> ToUtf16(std::string_view s) {
    const std::vector<uint32_t> units = Units(s);
    if (std::any_of(units.begin(), units.end(), [](uint32_t cp) { return cp >= kMalformedUnit; }))
        return std::nullopt;
    return Utf8ToUtf16(s);
}

} // namespace zam::test
