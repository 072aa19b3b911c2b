// Joins as a FROM clause asks for them: where their keys come from and what becomes of
// the rest of an ON condition.
//
// An outer join is keyed only by its ON (or USING) equalities, and the rest of its ON
// condition is checked inside the match (TEasyAOJoin::SetMatchCondition): applied to the
// joined rows or to the kept input, it would drop rows the join must keep with NULLs.
// Only a conjunct over the padded input of a left or right join alone filters that input.
// An equality of the WHERE condition never keys an outer join; it stays in the WHERE
// condition, which filters the joined rows. Inner joins also take their keys from WHERE,
// and the rest of their ON condition is placed like a WHERE conjunct. A conjunct of an ON
// condition that no operator can evaluate raises native 1069.
#pragma once

#include "engine/sql/AOJoin.h"

#include <memory>
#include <string>
#include <vector>

namespace zam {

struct TJoinClause {
    TETblJoinType JoinType = ejtCross;
    bool Natural = false;
    // USING (c1, c2 ...): each name a left and a right key, qualified by these names.
    std::vector<std::string> UsingNames;
    std::string LeftTableName, RightTableName;
    // Not owned; what the join takes is moved out of it, and it ends empty.
    TETblExpression* OnCondition = nullptr;
};

// The join of Left and Right (both pass to it, and are freed when this raises). Where
// (may be nullptr) gives up the equalities between both inputs when the join is inner.
std::unique_ptr<TEasyAOJoin> BuildJoinedTable(std::unique_ptr<TEasyAO> Left, std::unique_ptr<TEasyAO> Right,
                                              const TJoinClause& Clause, TETblExpression* Where);

// Next, a further entry of a comma-separated FROM list, joined to Tree: an inner join on
// the WHERE equalities between the two, a cross join when there is none.
std::unique_ptr<TEasyAOJoin> BuildListJoin(std::unique_ptr<TEasyAO> Tree, std::unique_ptr<TEasyAO> Next,
                                           TETblExpression* Where);

} // namespace zam
