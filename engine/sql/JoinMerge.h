// The merge behind the keyed joins: two inputs, each read in ascending order of its join
// columns, are walked side by side. A run of right rows with equal keys is replayed for
// every left row with that key by moving the right cursor back to the run's first row; no
// row is buffered. A NULL key never matches. Beyond the keys a pair may have to satisfy a
// condition (the rest of an ON clause): a pair that fails it is no pair, so in an outer
// join its rows still come out, once each, with NULLs on the other side.
#pragma once

#include "engine/dataset/values/SqlEnums.h"

#include <cstdint>
#include <vector>

namespace zam {

// The two inputs as the merge moves them. Positions are those of the right input's rows.
class TJoinMergeInputs {
public:
    virtual ~TJoinMergeInputs() = default;
    virtual void FirstLeft() = 0;
    virtual void NextLeft() = 0;
    virtual bool LeftEof() = 0;
    virtual void FirstRight() = 0;
    virtual void NextRight() = 0;
    virtual bool RightEof() = 0;
    virtual int32_t RightPosition() = 0;
    // Back onto a row read before, also from past the last row.
    virtual void SetRightPosition(int32_t Position) = 0;
    // The current left row's keys against the current right row's, in key order.
    virtual TETblCompareResult CompareKeys() = 0;
    // Keeps the current right row's keys (those of a run) ...
    virtual void SaveRunKeys() = 0;
    // ... and tells whether the current left row has them.
    virtual bool LeftHasRunKeys() = 0;
    // Whether the current pair, equal in its keys, satisfies the rest of the condition.
    virtual bool PairMatches() = 0;
};

// What the current row of the join is made of.
enum class TJoinRow { None, Pair, LeftOnly, RightOnly };

class TJoinMerge {
public:
    // KeepsLeft: left and full outer joins; KeepsRight: right and full outer joins.
    TJoinMerge(TJoinMergeInputs& Inputs, bool KeepsLeft, bool KeepsRight);

    // The first row of the join (None when it has none): both inputs are rewound.
    TJoinRow First();
    // The row after the one returned last; None once the join is exhausted.
    TJoinRow Next();

private:
    enum TState { sMerge, sRun, sLeftovers, sDone };
    enum TPending { paNone, paNextLeft, paNextRight, paNextInRun, paLeftAfterRun };

    // Each step returns the row it produced, or None to be called again.
    TJoinRow MergeStep();
    TJoinRow RunStep();
    TJoinRow LeftoversStep();
    void DoPending();
    void StartRun();
    void MarkRightMatched();
    bool RightMatched() const;
    void LeftAfterRun();
    TJoinRow Emit(TJoinRow Row, TPending Then);

    TJoinMergeInputs& FInputs;
    const bool FKeepsLeft, FKeepsRight;
    TState FState = sDone;
    TPending FPending = paNone;
    // The current run of equal right keys: its first row, length (-1 until the first
    // left row has walked it) and the walk's place in it.
    int32_t FRunStart = 0, FRunLength = -1, FRunPos = 0;
    bool FLeftMatched = false; // the current left row has had a pair in the run
    std::vector<bool> FRightMatched; // per run row, for the right rows of an outer join
};

} // namespace zam
