/*
 * Turns condition values and defect flags into grade texts, and grade texts into the list indexes,
 * criteria lines and icon numbers that displays need. The list in GradeTexts is the shared key: an
 * index into it is what the cover tables, VinylCriteriaLines and GradeIconIndex count in. A change
 * to its order or wording therefore has to be carried through the tables, the switch and the texts
 * in ComputeVinylGrade. The functions keep no state between calls.
 */
#include "app/core/Grading.h"

#include <algorithm>
#include <array>

namespace zam::app {
namespace {

// Value 0..5 of a scale, anything else (and no value) 0.
int ScaleValue(std::optional<int> Value, int Highest) {
    // Highest must not exceed 5, because the result indexes six-entry arrays without a further
    // check.
    if (!Value || *Value < 0 || *Value > Highest)
        return 0;
    return *Value;
}

// Grade index per scale value 0..5 (a larger index is a worse grade; 0 is not graded).
constexpr std::array<int, 6> kRingWear = {0, 8, 5, 4, 3, 2};
constexpr std::array<int, 6> kSeamSplit = {0, 9, 8, 6, 5, 2};
// This scale ends at 4, as does kAging, so the last entry is only filler and is not reached.
constexpr std::array<int, 6> kCorners = {0, 8, 5, 3, 2, 0};
constexpr std::array<int, 6> kAging = {0, 8, 5, 4, 2, 0};

// Shared by grades 5, 6 and 7, so an edit here shows in all three panels.
const std::vector<std::string> kWellPlayed = {
    "- Well played with luster<br>",
    "- Scuffs and light scratches<br>",
    "- Audible crackle, surface <br>",
    "  noise between tracks and <br>  low musical passages<br>",
};

} // namespace

const std::vector<std::string>& GradeTexts() {
    static const std::vector<std::string> texts = {
        "Not Graded",      "MINT",      "NEAR MINT", "EXCELLENT",   "VERY GOOD PLUS", "VERY GOOD",
        "VERY GOOD MINUS", "GOOD PLUS", "GOOD",      "WORN / FAIR",
    };
    return texts;
}

// Case and spacing count: "mint" gives -1, while "MINT" gives 1.
int GradeIndex(const std::string& Text) {
    const auto& texts = GradeTexts();
    const auto found = std::find(texts.begin(), texts.end(), Text);
    return found == texts.end() ? -1 : int(found - texts.begin());
}

std::string ComputeVinylGrade(std::optional<int> VVG, std::optional<int> VAG) {
    // The better scale wins, so 2 and 4 give "EXCELLENT", and a missing value leaves the other to
    // decide.
    const int best = std::max(ScaleValue(VVG, 5), ScaleValue(VAG, 5));
    static const std::array<const char*, 6> grades = {"Not Graded",     "GOOD",      "VERY GOOD",
                                                      "VERY GOOD PLUS", "EXCELLENT", "NEAR MINT"};
    return grades[size_t(best)];
}

std::string ComputeCoverGrade(const TCoverCondition& Condition) {
    // A larger index is worse, so max picks the worst scale. RW 4 gives 3 and SSP 3 gives 6, hence
    // "VERY GOOD MINUS".
    int g =
        std::max({kRingWear[size_t(ScaleValue(Condition.RW, 5))], kSeamSplit[size_t(ScaleValue(Condition.SSP, 5))],
                  kCorners[size_t(ScaleValue(Condition.Corners, 4))], kAging[size_t(ScaleValue(Condition.Aging, 4))]});
    // Each box can only worsen the result. With no scale graded, CO alone still yields index 3,
    // "EXCELLENT".
    if (Condition.CO)
        g = std::max(g, 3);
    if (Condition.WOC)
        g = std::max(g, 5);
    if (Condition.TPO || Condition.GR || Condition.TOC)
        g = std::max(g, 8);
    return GradeTexts()[size_t(g)];
}

std::vector<std::string> VinylCriteriaLines(int GradeIndex) {
    std::vector<std::string> lines = {"<b>Criteria</b><br>"};
    auto add = [&lines](const std::vector<std::string>& more) { lines.insert(lines.end(), more.begin(), more.end()); };
    switch (GradeIndex) {
    case 1:
        add({"- Perfect in any way<br>", "- No flaws what so ever<br>", "- Use rarely !"});
        break;
    case 2:
        add({"- Perfect luster<br>", "- Virtualy flawless<br>", "- Very minor scuffs"});
        break;
    case 3:
        add({"- Great luster<br>", "- Slightly visible scuffs<br>  (max 15%)<br>", "- Plays MINT"});
        break;
    case 4:
        add({"- Light wear<br>", "- Scuffs (max 30%)<br>", "- Very light scratches<br>", "- Great luster but flaws<br>",
             "- Plays NEAR MINT"});
        break;
    case 5:
        add(kWellPlayed);
        break;
    case 6:
        add({"Bit worse than<br>"});
        add(kWellPlayed);
        add({"<br>", "Strongly better than<br>", "- Strong crackle, surface noise<br>", "- NO SKIPS"});
        break;
    case 7:
        add({"Better than<br>", "- Strong crackle, surface noise<br>", "- NO SKIPS<br>", "<br>", "But worse than<br>"});
        add(kWellPlayed);
        break;
    case 8:
        add({"- Strong crackle, surface noise<br>", "- NO SKIPS"});
        break;
    case 9:
        add({"- Strong crackle, surface noise<br>", "- SKIPS"});
        break;
    default:
        break;
    }
    return lines;
}

int GradeIconIndex(const std::string& Grade) {
    const int index = GradeIndex(Grade);
    // Icons start at "MINT", one place after "Not Graded", so the index shifts down by one; 0 and
    // -1 both become -1.
    return index >= 1 ? index - 1 : -1;
}

} // namespace zam::app
