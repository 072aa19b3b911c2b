// What a parsed search condition says about one integer field, or a text field compared
// for equality, for a view that may read only the records of an index over that field:
// equality and ranges on a field, also as one operand of AND. The condition is still evaluated for every record read, so the
// bounds need only hold every record it keeps.
#pragma once

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/sql/ExpressionNode.h"

namespace zam {

// The bounds of a bound field node compared with integer constants: "=", "<", "<=", ">",
// ">=" (either side), BETWEEN; a bound field equal to a text constant, or LIKE a text
// constant that begins with a character other than a wildcard (the values that begin with
// those characters); and the first such operand of an AND. False otherwise.
// Given the dataset the condition filters, also a bound field IN a sub-query whose values
// are all integers: the sub-query runs there (once; the node keeps its values) and its
// values become the range's keys.
bool FindKeyRange(const TETblExprNode& Condition, TSQLKeyRange& Range, TEasyDataset* DataSet = nullptr);

} // namespace zam
