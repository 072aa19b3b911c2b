/*
 * Keeps a set of record numbers either as an ascending list or as one flag per record, with
 * flagged_ telling which is in force. FromList chooses by size, Or moves to flags when the union
 * grows, Not needs flags, and And returns to a list whenever one side is a list. Flags are indexed
 * by record number, so sets that are combined must belong to the same record count.
 */
#include "engine/dataset/RecordMatches.h"

#include <algorithm>
#include <iterator>

namespace zam {

TRecordMatches::TRecordMatches(int32_t recordCount) : recordCount_(recordCount) {}

TRecordMatches TRecordMatches::FromList(int32_t recordCount, std::vector<int32_t> records) {
    TRecordMatches matches(recordCount);
    // For 3200 records, 100 matches stay a list (100 * 32 is not above 3200) and 101 become flags.
    // The product is taken in 64 bits so that it cannot overflow.
    if (int64_t(records.size()) * kListShare > recordCount) {
        matches.flagged_ = true;
        matches.flags_.SetSize(recordCount);
        for (int32_t r : records)
            matches.flags_.bits[size_t(r)] = 1;
        return matches;
    }
    // The binary search and the set operations below depend on ascending order.
    std::sort(records.begin(), records.end());
    matches.list_ = std::move(records);
    return matches;
}

TRecordMatches TRecordMatches::FromFlags(TBitsArray flags) {
    TRecordMatches matches(flags.bitCount);
    matches.flagged_ = true;
    matches.flags_ = std::move(flags);
    return matches;
}

bool TRecordMatches::Contains(int32_t recordNo) const {
    // Only flags need the range test; a number outside the table is simply not found in the list.
    if (flagged_)
        return recordNo >= 0 && recordNo < recordCount_ && flags_.bits[size_t(recordNo)] != 0;
    return std::binary_search(list_.begin(), list_.end(), recordNo);
}

int32_t TRecordMatches::Count() const {
    // Counts entries equal to 1, so a set flag has to be exactly 1.
    if (flagged_)
        return int32_t(std::count(flags_.bits.begin(), flags_.bits.end(), uint8_t(1)));
    return int32_t(list_.size());
}

void TRecordMatches::MakeFlags() {
    if (flagged_)
        return;
    flags_.bits.assign(size_t(recordCount_), 0);
    flags_.bitCount = recordCount_;
    // The flags are filled from the list, which may be dropped only afterwards.
    for (int32_t r : list_)
        flags_.bits[size_t(r)] = 1;
    list_.clear();
    list_.shrink_to_fit();
    flagged_ = true;
}

void TRecordMatches::Not() {
    MakeFlags();
    flags_.NotBits();
}

std::vector<int32_t> TRecordMatches::Intersect(const std::vector<int32_t>& list, const TBitsArray& flags) {
    std::vector<int32_t> kept;
    // Keeps the order of the list, so the result is ascending without another sort.
    for (int32_t r : list)
        if (flags.bits[size_t(r)] != 0)
            kept.push_back(r);
    return kept;
}

void TRecordMatches::And(const TRecordMatches& other) {
    if (!flagged_ && !other.flagged_) {
        std::vector<int32_t> both;
        std::set_intersection(list_.begin(), list_.end(), other.list_.begin(), other.list_.end(),
                              std::back_inserter(both));
        list_ = std::move(both);
    } else if (!flagged_) {
        list_ = Intersect(list_, other.flags_);
    } else if (!other.flagged_) {
        // The result is no longer than the other side's list, so it becomes a list too. The flags
        // are read here before they are released.
        list_ = Intersect(other.list_, flags_);
        flags_ = TBitsArray(0);
        flagged_ = false;
    } else {
        flags_.AndBits(other.flags_);
    }
}

void TRecordMatches::Or(const TRecordMatches& other) {
    if (!flagged_ && !other.flagged_) {
        std::vector<int32_t> either;
        std::set_union(list_.begin(), list_.end(), other.list_.begin(), other.list_.end(),
                       std::back_inserter(either));
        list_ = std::move(either);
        // Two short lists can pass the share together: for 3200 records, 80 and 60 distinct
        // matches make 140, which turns into flags.
        if (int64_t(list_.size()) * kListShare > recordCount_)
            MakeFlags();
        return;
    }
    MakeFlags();
    if (other.flagged_)
        flags_.OrBits(other.flags_);
    else
        for (int32_t r : other.list_)
            flags_.bits[size_t(r)] = 1;
}

void TRecordMatches::SetInto(TBitsArray& flags) const {
    if (flags.bitCount < recordCount_)
        flags.SetSize(recordCount_);
    if (!flagged_) {
        for (int32_t r : list_)
            flags.bits[size_t(r)] = 1;
        return;
    }
    for (int32_t r = 0; r < recordCount_; ++r)
        flags.bits[size_t(r)] |= flags_.bits[size_t(r)];
}

void TRecordMatches::CopyTo(TBitsArray& flags) const {
    // SetInto only adds flags, so earlier ones are cleared first.
    flags.bits.assign(size_t(recordCount_), 0);
    flags.bitCount = recordCount_;
    SetInto(flags);
}

std::vector<int32_t> TRecordMatches::Records() const {
    if (!flagged_)
        return list_;
    std::vector<int32_t> records;
    for (int32_t r = 0; r < recordCount_; ++r)
        if (flags_.bits[size_t(r)] != 0)
            records.push_back(r);
    return records;
}

} // namespace zam
