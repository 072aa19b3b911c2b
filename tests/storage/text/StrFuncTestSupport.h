// Shared helpers of the collation and LIKE tests.
#pragma once

#include "engine/storage/text/Collation.h"
#include "engine/storage/text/CollationText.h"
#include "engine/storage/text/ETblStrFunc.h"

#include <cstdint>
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

// The code points of a text, as the compares read them.
inline std::vector<uint32_t> Units(std::string_view s) {
    std::vector<uint32_t> units;
    TUtf8Sized text(s.data(), s.size());
    for (size_t i = 0, len = 0; !text.End(i); i += len)
        units.push_back(text.Decode(i, len));
    return units;
}

inline std::vector<uint32_t> Units(std::u16string_view s) {
    std::vector<uint32_t> units;
    TUtf16Sized text(s.data(), s.size());
    for (size_t i = 0, len = 0; !text.End(i); i += len)
        units.push_back(text.Decode(i, len));
    return units;
}

} // namespace zam::test
