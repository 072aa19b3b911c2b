/*
 * Builds join operators from two inputs in a fixed order: key equalities are collected while the
 * inputs are still separate, the join is created from them, and what is left of ON is then placed
 * on it. Conditions are consumed along the way, so each step sees only what earlier ones left.
 * What remains of WHERE stays with the caller.
 */
#include "engine/sql/JoinBuilder.h"

#include "engine/sql/Expression.h"

namespace zam {

namespace {

bool IsKeyedJoin(TETblJoinType JoinType) {
    return JoinType == ejtInner || JoinType == ejtLeftOuter || JoinType == ejtRightOuter ||
           JoinType == ejtFullOuter;
}

// Keys are paired by position: USING (id, year) over A and B gives A.id, A.year on one side and
// B.id, B.year on the other.
void AppendUsingKeys(const TJoinClause& Clause, TETblFields& Keys1, TETblFields& Keys2) {
    for (const std::string& name : Clause.UsingNames) {
        TETblSelectListItem item;
        item.FieldName = name;
        item.TableName = Clause.LeftTableName;
        Keys1.Append(item);
        item.TableName = Clause.RightTableName;
        Keys2.Append(item);
    }
}

std::unique_ptr<TEasyAOJoin> MakeJoin(std::unique_ptr<TEasyAO> Left, std::unique_ptr<TEasyAO> Right,
                                      TETblJoinType JoinType, bool Natural, const TETblFields& Keys1,
                                      const TETblFields& Keys2) {
    // The join owns its inputs as soon as it starts to build, also when it fails.
    return std::make_unique<TEasyAOJoin>(Left.release(), Right.release(), JoinType, Natural, Keys1, Keys2);
}

// A conjunct over the padded input of a left or right join alone may filter that input
// before the join: a row it drops would only have been refused as a partner.
void FilterPaddedInput(TEasyAOJoin& Join, TETblExpression& On) {
    // A full outer join pads both inputs and keeps both, so neither may be filtered early.
    TEasyAO* padded = Join.JoinType() == ejtLeftOuter ? Join.RightInput()
                      : Join.JoinType() == ejtRightOuter ? Join.LeftInput()
                                                          : nullptr;
    if (!padded)
        return;
    TEasyAO* kept = padded == Join.RightInput() ? Join.LeftInput() : Join.RightInput();
    // For A LEFT JOIN B ON A.id = B.id AND B.x > 5, the test on B.x is taken out here and filters
    // B.
    if (std::unique_ptr<TETblExpression> early = On.TakeAssignableParts(padded, kept))
        early->ApplyFilterParts(padded);
}

// What the join did not take as keys.
void PlaceOnRest(TEasyAOJoin& Join, TETblExpression& On) {
    // The padded input's conjuncts must go first, before the rest becomes the match condition.
    if (Join.OuterJoin()) {
        FilterPaddedInput(Join, On);
        if (std::unique_ptr<TETblExpression> rest = On.TakeAssignableParts(&Join))
            Join.SetMatchCondition(std::move(rest));
    } else {
        On.ApplyFilterParts(&Join);
    }
    On.CheckAllApplied(&Join);
}

} // namespace

std::unique_ptr<TEasyAOJoin> BuildJoinedTable(std::unique_ptr<TEasyAO> Left, std::unique_ptr<TEasyAO> Right,
                                              const TJoinClause& Clause, TETblExpression* Where) {
    TETblFields keys1, keys2;
    // A natural join gets no keys here; the flag is passed on to the join instead.
    if (IsKeyedJoin(Clause.JoinType) && !Clause.Natural) {
        if (!Clause.UsingNames.empty()) {
            AppendUsingKeys(Clause, keys1, keys2);
        } else {
            // ON is read before WHERE, so its keys come first. This must precede MakeJoin, since
            // moving the inputs leaves Left and Right null.
            if (Clause.OnCondition)
                Clause.OnCondition->ExtractJoinConditions(Left.get(), Right.get(), keys1, keys2);
            if (Where && Clause.JoinType == ejtInner)
                Where->ExtractJoinConditions(Left.get(), Right.get(), keys1, keys2);
        }
    }
    std::unique_ptr<TEasyAOJoin> join =
        MakeJoin(std::move(Left), std::move(Right), Clause.JoinType, Clause.Natural, keys1, keys2);
    if (Clause.OnCondition)
        PlaceOnRest(*join, *Clause.OnCondition);
    return join;
}

std::unique_ptr<TEasyAOJoin> BuildListJoin(std::unique_ptr<TEasyAO> Tree, std::unique_ptr<TEasyAO> Next,
                                           TETblExpression* Where) {
    TETblFields keys1, keys2;
    const int32_t found = Where ? Where->ExtractJoinConditions(Tree.get(), Next.get(), keys1, keys2) : 0;
    // For FROM A, B, C WHERE A.id = B.id, the first call finds one equality and joins inner; the
    // second finds none for C and makes a cross join.
    return MakeJoin(std::move(Tree), std::move(Next), found > 0 ? ejtInner : ejtCross, false, keys1, keys2);
}

} // namespace zam
