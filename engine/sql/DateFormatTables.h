// The fixed texts of date format models: token texts in TDateFormatType order and the
// Roman numerals of the months.
#pragma once

#include <array>
#include <string_view>

namespace zam {

inline constexpr std::array<std::string_view, 28> kDateTokenTexts = {
    "YYYY", "YY",   "YEAR", "Q",  "MONTH", "MON", "MM", "M",  "RM", "DDD", "DD", "DAY", "DY", "DW",
    "D",    "HH12", "HH24", "HH", "H12",   "H24", "H",  "NN", "N",  "SS",  "S",  "ZZZ", "Z",  "AMPM"};

inline constexpr std::array<std::string_view, 12> kRomanMonths = {"I",   "II",   "III", "IV", "V",  "VI",
                                                                  "VII", "VIII", "IX",  "X",  "XI", "XII"};

} // namespace zam
