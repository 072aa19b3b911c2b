// The physical records that satisfy a search condition or a whole filter expression.
// While few records match they are a sorted list of record numbers, so that a selective
// condition found through an index costs the matches, not the table; otherwise one flag
// per record. And, or and not combine either form.
#pragma once

#include "engine/table/containers/BitsArray.h"

#include <cstdint>
#include <vector>

namespace zam {

class TRecordMatches {
public:
    // No record of a table of recordCount records.
    explicit TRecordMatches(int32_t recordCount);
    // The records of a list in any order, each at most once.
    static TRecordMatches FromList(int32_t recordCount, std::vector<int32_t> records);
    // The records whose flag is set; the flags' length is the record count.
    static TRecordMatches FromFlags(TBitsArray flags);

    int32_t RecordCount() const { return recordCount_; }
    bool Contains(int32_t recordNo) const;
    int32_t Count() const;

    void Not();
    void And(const TRecordMatches& other);
    void Or(const TRecordMatches& other);

    // Sets the flag of every record held, clearing none (the array is lengthened to the
    // record count when shorter).
    void SetInto(TBitsArray& flags) const;
    // Exactly these records: flags sized to the record count.
    void CopyTo(TBitsArray& flags) const;
    // The records held, ascending.
    std::vector<int32_t> Records() const;

private:
    // A list longer than this share of the table turns into flags.
    static constexpr int32_t kListShare = 32;

    void MakeFlags();
    static std::vector<int32_t> Intersect(const std::vector<int32_t>& list, const TBitsArray& flags);

    int32_t recordCount_;
    bool flagged_ = false;
    std::vector<int32_t> list_; // ascending, while not flagged
    TBitsArray flags_{0};       // while flagged
};

} // namespace zam
