// The grade vocabulary and the two suggestion rules of the grading page.
#include "app/core/Grading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zam::app {
namespace {

using std::nullopt;

// The position in this list is the index that VinylCriteriaLines takes, with "Not Graded" at 0 and
// "WORN / FAIR" at 9. GradeIconIndex counts from "MINT" instead, so "NEAR MINT" is position 2 here
// but icon 1. Moving or inserting a text shifts both numberings.
TEST(Grading, GradeListInOrder) {
    EXPECT_EQ(GradeTexts(),
              (std::vector<std::string>{"Not Graded", "MINT", "NEAR MINT", "EXCELLENT", "VERY GOOD PLUS", "VERY GOOD",
                                        "VERY GOOD MINUS", "GOOD PLUS", "GOOD", "WORN / FAIR"}));
}

// The higher of the two values decides: 5 gives "NEAR MINT", 4 "EXCELLENT", 3 "VERY GOOD PLUS", 2
// "VERY GOOD" and 1 "GOOD". So 2 and 4 suggest "EXCELLENT", whichever scale holds the 4. A value
// outside the scale has to be dropped before the two are compared, otherwise the 9 in {9, 2} would
// win over the valid 2.
TEST(Grading, VinylFollowsTheBetterScale) {
    const struct {
        // nullopt is a scale without a value. A stored 0 must have the same effect, which is why
        // both rows without a grade expect "Not Graded".
        std::optional<int> vvg, vag;
        const char* expected;
    } cases[] = {
        {5, 1, "NEAR MINT"},
        {2, 4, "EXCELLENT"},
        {nullopt, nullopt, "Not Graded"},
        {0, 0, "Not Graded"},
        {3, nullopt, "VERY GOOD PLUS"},
        {nullopt, 2, "VERY GOOD"},
        {1, 1, "GOOD"},
        {4, 4, "EXCELLENT"},
        {0, 5, "NEAR MINT"},
        // A value no scale item carries (a damaged or foreign record) is not graded.
        {9, 2, "VERY GOOD"},
        {-1, nullopt, "Not Graded"},
    };
    for (const auto& c : cases) {
        // -99 marks nullopt in the trace. No row uses it as a value, so a missing scale can be
        // told from 0 and from -1 in a failure.
        SCOPED_TRACE(std::to_string(c.vvg.value_or(-99)) + "/" + std::to_string(c.vag.value_or(-99)));
        EXPECT_EQ(ComputeVinylGrade(c.vvg, c.vag), c.expected);
    }
}

// Each scale has its own table from value to grade, and the worst grade wins, not the lowest
// number: a 4 means "EXCELLENT" for RW, "VERY GOOD" for SSP and the best grade for Corners and
// Aging. In {5, 1, 4, 4} the SSP value 1 alone pulls the result down to "WORN / FAIR". Defect
// boxes are applied afterwards and can only lower that result.
TEST(Grading, CoverFollowsTheWorstScaleThenTheDefects) {
    // Sets the four scales and leaves the defect boxes as a new TCoverCondition has them. The rows
    // without a defect rely on those boxes starting unticked.
    auto with = [](std::optional<int> rw, std::optional<int> ssp, std::optional<int> corners,
                   std::optional<int> aging) {
        TCoverCondition c;
        c.RW = rw;
        c.SSP = ssp;
        c.Corners = corners;
        c.Aging = aging;
        return c;
    };
    // The top value differs by scale: 5 for the first two, 4 for corners and aging. A 5 in either
    // of the last two would count as not graded.
    const TCoverCondition best = with(5, 5, 4, 4);
    // Works on a copy, so best and none stay unchanged for the rows below. The pointer to member
    // selects the box to tick, and calls can be nested to tick several.
    auto plus = [](TCoverCondition c, bool TCoverCondition::*box) {
        c.*box = true;
        return c;
    };
    const TCoverCondition none = with(nullopt, nullopt, nullopt, nullopt);
    // Two defects together weigh more than one: WOC alone takes the best cover to "VERY GOOD", and
    // GR on top of it takes it to "GOOD".
    TCoverCondition woc_gr = plus(plus(best, &TCoverCondition::WOC), &TCoverCondition::GR);
    // CO acts as an upper limit of "EXCELLENT". It gives that grade even where no scale is graded,
    // but a cover already at "GOOD" through SSP 2 stays there. STOC and SOC leave the best cover
    // at "NEAR MINT".
    const struct {
        const char* name;
        TCoverCondition condition;
        const char* expected;
    } cases[] = {
        {"all at their best", best, "NEAR MINT"},
        {"seam split large", with(5, 1, 4, 4), "WORN / FAIR"},
        {"ring wear only", with(5, nullopt, 0, nullopt), "NEAR MINT"},
        {"nothing graded", none, "Not Graded"},
        {"nothing graded, cut out", plus(none, &TCoverCondition::CO), "EXCELLENT"},
        {"best, writing", plus(best, &TCoverCondition::WOC), "VERY GOOD"},
        {"best, writing and glue", woc_gr, "GOOD"},
        {"best, tear", plus(best, &TCoverCondition::TOC), "GOOD"},
        {"best, TESA", plus(best, &TCoverCondition::TPO), "GOOD"},
        {"best, stamp", plus(best, &TCoverCondition::STOC), "NEAR MINT"},
        {"best, sticker", plus(best, &TCoverCondition::SOC), "NEAR MINT"},
        {"cut out does not lift a worse grade", plus(with(5, 2, 4, 4), &TCoverCondition::CO), "GOOD"},
        {"ring wear 4", with(4, nullopt, nullopt, nullopt), "EXCELLENT"},
        {"ring wear 3", with(3, nullopt, nullopt, nullopt), "VERY GOOD PLUS"},
        {"ring wear 2", with(2, nullopt, nullopt, nullopt), "VERY GOOD"},
        {"ring wear 1", with(1, nullopt, nullopt, nullopt), "GOOD"},
        {"seam split 4", with(nullopt, 4, nullopt, nullopt), "VERY GOOD"},
        {"seam split 3", with(nullopt, 3, nullopt, nullopt), "VERY GOOD MINUS"},
        {"seam split 2", with(nullopt, 2, nullopt, nullopt), "GOOD"},
        {"corners 3", with(nullopt, nullopt, 3, nullopt), "EXCELLENT"},
        {"corners 2", with(nullopt, nullopt, 2, nullopt), "VERY GOOD"},
        {"corners 1", with(nullopt, nullopt, 1, nullopt), "GOOD"},
        {"aging 3", with(nullopt, nullopt, nullopt, 3), "VERY GOOD PLUS"},
        {"aging 2", with(nullopt, nullopt, nullopt, 2), "VERY GOOD"},
        {"aging 1", with(nullopt, nullopt, nullopt, 1), "GOOD"},
        // Corners and aging have no value 5: not graded, as a value out of any range.
        {"corners 5", with(nullopt, nullopt, 5, nullopt), "Not Graded"},
        {"ring wear 7", with(7, nullopt, nullopt, 3), "VERY GOOD PLUS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputeCoverGrade(c.condition), c.expected);
    }
}

// Lines are compared as exact text, including spelling, leading spaces and whether the last line
// ends in a break. An index outside 0 to 9 yields the heading alone, the same as index 0.
TEST(Grading, VinylCriteriaLines) {
    const std::string heading = "<b>Criteria</b><br>";
    // Shared by indexes 5, 6 and 7. The last element holds two breaks in one string, and splitting
    // it would change the number of lines and fail the comparison.
    const std::vector<std::string> wellPlayed = {"- Well played with luster<br>", "- Scuffs and light scratches<br>",
                                                 "- Audible crackle, surface <br>",
                                                 "  noise between tracks and <br>  low musical passages<br>"};
    // Flattens the groups in the order given, so a row can place the shared lines at the end or
    // between its own.
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Indexes 6 and 7 describe a grade by its neighbours: 6 is a bit worse than the lines of 5,
    // while 7 lies between the lines of 8 and those of 5.
    const struct {
        int index;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {heading}},
        {1, {heading, "- Perfect in any way<br>", "- No flaws what so ever<br>", "- Use rarely !"}},
        {2, {heading, "- Perfect luster<br>", "- Virtualy flawless<br>", "- Very minor scuffs"}},
        {3, {heading, "- Great luster<br>", "- Slightly visible scuffs<br>  (max 15%)<br>", "- Plays MINT"}},
        {4,
         {heading, "- Light wear<br>", "- Scuffs (max 30%)<br>", "- Very light scratches<br>",
          "- Great luster but flaws<br>", "- Plays NEAR MINT"}},
        {5, join({{heading}, wellPlayed})},
        {6, join({{heading, "Bit worse than<br>"},
                  wellPlayed,
                  {"<br>", "Strongly better than<br>", "- Strong crackle, surface noise<br>", "- NO SKIPS"}})},
        {7, join({{heading, "Better than<br>", "- Strong crackle, surface noise<br>", "- NO SKIPS<br>", "<br>",
                   "But worse than<br>"},
                  wellPlayed})},
        {8, {heading, "- Strong crackle, surface noise<br>", "- NO SKIPS"}},
        {9, {heading, "- Strong crackle, surface noise<br>", "- SKIPS"}},
        {-1, {heading}},
        {10, {heading}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(VinylCriteriaLines(c.index), c.expected);
    }
}

// A known grade gives its position in GradeTexts less one, and other texts give -1. Case, a
// trailing space and the spaces around the slash all matter, so "WORN/FAIR" has no icon.
TEST(Grading, IconOfAGradeTakesExactTextsOnly) {
    const struct {
        const char* grade;
        int icon;
    } cases[] = {
        {"MINT", 0},        {"NEAR MINT", 1},       {"EXCELLENT", 2},  {"VERY GOOD PLUS", 3},
        {"VERY GOOD", 4},   {"VERY GOOD MINUS", 5}, {"GOOD PLUS", 6},  {"GOOD", 7},
        {"WORN / FAIR", 8}, {"Not Graded", -1},     {"", -1},          {"mint", -1},
        {"MINT ", -1},      {"WORN/FAIR", -1},      {"Excellent", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grade);
        EXPECT_EQ(GradeIconIndex(c.grade), c.icon);
    }
}

} // namespace
} // namespace zam::app
