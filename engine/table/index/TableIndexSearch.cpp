/*
 * Finds the position of a number in a sorted list by halving a range that is first cut to the
 * entries the span really holds.
 */
#include "engine/table/index/TableIndexSearch.h"

#include "platform/SysUtils.h"

#include <string>

namespace zam {

int32_t FindIndexValueForDelete(std::span<const int32_t> values, int32_t number, int32_t count,
                                bool raiseIfMissing, int32_t recordCount) {
    if (count < 0)
        count = recordCount;
    if (count > int32_t(values.size()))
        count = int32_t(values.size());
    // Gives -1 here even with raiseIfMissing; past this point both end entries exist to be read.
    if (count <= 0)
        return -1;
    int32_t lo = 0;
    int32_t hi = count - 1;
    bool ascending = values[0] < values[size_t(count - 1)];
    bool lastPass = false;
    while (!lastPass) {
        // Set before the compare, so a range narrowed to one entry is still compared once.
        lastPass = lo >= hi;
        int32_t mid = lo + (hi - lo) / 2;
        int32_t v = values[size_t(mid)];
        if (v == number)
            return mid;
        bool goUp = ascending ? v < number : v > number;
        // Bounds move onto mid itself, so lo must step by one when it already equals mid: with lo
        // 0 and hi 1, mid is 0 and lo would otherwise stay 0 forever.
        if (goUp)
            lo = lo < mid ? mid : lo + 1;
        else
            hi = hi > mid ? mid : hi - 1;
    }
    if (raiseIfMissing)
        throw Exception("Error in TEasyDataManager.FindIndexValueForDelete - indexValue not found, number = , "
                        "position = " + std::to_string(number) + ", recordCount = " + std::to_string(count));
    return -1;
}

} // namespace zam
