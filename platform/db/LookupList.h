// The cached values of a look-up field: per record of the look-up dataset its key (one
// value, or an array of one per key field) and its result value, in the dataset's order.
#pragma once

#include "platform/db/Variant.h"

#include <cstdint>
#include <vector>

namespace zam {

class TLookupList {
public:
    void Add(const TVariant& Key, const TVariant& Value) { FItems.push_back({Key, Value}); }
    void Clear() { FItems.clear(); }
    int32_t Count() const { return int32_t(FItems.size()); }
    // The value of the first entry whose key equals Key; Null when none, and for a Null
    // or Empty key (no key matches a record without one).
    TVariant ValueOfKey(const TVariant& Key) const;
    // The key of the first entry whose value equals Value; Null when none.
    TVariant KeyOfValue(const TVariant& Value) const;

private:
    struct TEntry {
        TVariant Key, Value;
    };
    std::vector<TEntry> FItems;
};

} // namespace zam
