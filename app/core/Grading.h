// The grade vocabulary of the collection (stored in gradecover and gradevinyl, shown as
// icons in the record list, printed on labels) and the rules that suggest a cover grade
// and a vinyl grade from the condition scales and defect boxes of a record.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zam::app {

// The grade texts in list order, best first after "Not Graded" (index 0) down to
// "WORN / FAIR" (index 9). An ungraded record may also hold an empty text.
const std::vector<std::string>& GradeTexts();
// The index of Text in GradeTexts() (exact text), or -1.
int GradeIndex(const std::string& Text);

// The condition scales of a record (higher is better, 0 = not graded; none = no value
// stored, taken as 0) and its cover defect boxes. STOC and SOC are stored only and
// take no part in the suggestion.
struct TCoverCondition {
    std::optional<int> RW, SSP, Corners, Aging;
    bool GR = false, TOC = false, STOC = false, TPO = false, SOC = false, WOC = false, CO = false;
};

// The vinyl suggestion follows the better of the visual (VVG) and the audio (VAG) scale:
// 5 "NEAR MINT", 4 "EXCELLENT", 3 "VERY GOOD PLUS", 2 "VERY GOOD", 1 "GOOD", 0 or no
// value "Not Graded". A value outside 0..5 counts as not graded.
std::string ComputeVinylGrade(std::optional<int> VVG, std::optional<int> VAG);

// The cover suggestion follows the worst graded of RW, SSP, CORNERS and AGING (an
// ungraded scale never lowers it); then a cut-out caps it at "EXCELLENT", writing at
// "VERY GOOD", TESA, glue rest or a tear at "GOOD". A scale value the scale does not
// have counts as not graded.
std::string ComputeCoverGrade(const TCoverCondition& Condition);

// The criteria panel of a vinyl grade (its index in GradeTexts()): the heading
// "<b>Criteria</b><br>", then the grade's lines; only the heading for "Not Graded" or an
// index outside the list.
std::vector<std::string> VinylCriteriaLines(int GradeIndex);

// The icon of a grade in the record list (0 "MINT" .. 8 "WORN / FAIR"): exact texts only;
// -1 (no icon) for "Not Graded", an empty text and anything else.
int GradeIconIndex(const std::string& Grade);

} // namespace zam::app
