// The records of a vinyl collection as a collector fills them in: every field of the
// collection's "records" table with plausible values, artists and labels drawn from
// pools with a few frequent names, years of release over 75 years, a free note on
// some records and a memo (liner notes) on half of them. Record k is the same on
// every call, so both sides of a benchmark and a later look-up see the same data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zam::bench {

enum class TColumnKind { Text, Integer, Currency, Date, AutoInc, Memo };

struct TCollectionColumn {
    const char* name;
    TColumnKind kind;
    int32_t size; // characters of a text
};

// The 59 fields in the collection's order, then the memo "notes".
const std::vector<TCollectionColumn>& CollectionColumns();
// Position of a column by name; raises std::out_of_range when there is none.
size_t CollectionColumn(const std::string& name);

// One record's values by column: texts (the memo too) in text, integers, currency
// cents and day numbers in number; the record id is number[id].
struct TCollectionRecord {
    std::vector<std::string> text;
    std::vector<int64_t> number;
};

// Record k (0-based); its id is k + 1.
TCollectionRecord MakeCollectionRecord(int64_t k);
// An artist name as an update would set it (seeded by `seed`).
std::string CollectionArtist(uint64_t seed);

} // namespace zam::bench
