#include "engine/sql/JoinMerge.h"

namespace zam {

namespace {

// The left row sorts before the right one: move the left input. A NULL key sorts below
// every value and matches nothing, so the row holding it is the one to move past.
bool LeftFirst(TETblCompareResult r) {
    return r == ecrLower || r == ecrLeftNull || r == ecrBothNull;
}

} // namespace

TJoinMerge::TJoinMerge(TJoinMergeInputs& Inputs, bool KeepsLeft, bool KeepsRight)
    : FInputs(Inputs), FKeepsLeft(KeepsLeft), FKeepsRight(KeepsRight) {}

TJoinRow TJoinMerge::First() {
    FInputs.FirstLeft();
    FInputs.FirstRight();
    FState = sMerge;
    FPending = paNone;
    FRightMatched.clear();
    return Next();
}

TJoinRow TJoinMerge::Next() {
    DoPending();
    for (;;) {
        TJoinRow row = TJoinRow::None;
        switch (FState) {
        case sDone:
            return TJoinRow::None;
        case sMerge:
            row = MergeStep();
            break;
        case sRun:
            row = RunStep();
            break;
        case sLeftovers:
            row = LeftoversStep();
            break;
        }
        if (row != TJoinRow::None)
            return row;
    }
}

// The cursors stay on the row handed out until the caller asks for the next one.
TJoinRow TJoinMerge::Emit(TJoinRow Row, TPending Then) {
    FPending = Then;
    return Row;
}

void TJoinMerge::DoPending() {
    const TPending pending = FPending;
    FPending = paNone;
    switch (pending) {
    case paNone:
        break;
    case paNextLeft:
        FInputs.NextLeft();
        break;
    case paNextRight:
        FInputs.NextRight();
        break;
    case paNextInRun:
        FInputs.NextRight();
        ++FRunPos;
        break;
    case paLeftAfterRun:
        LeftAfterRun();
        break;
    }
}

TJoinRow TJoinMerge::MergeStep() {
    const bool leftEof = FInputs.LeftEof(), rightEof = FInputs.RightEof();
    if (leftEof || rightEof) {
        // What remains of one input comes out alone, when the join keeps it.
        if (!leftEof && FKeepsLeft)
            return Emit(TJoinRow::LeftOnly, paNextLeft);
        if (!rightEof && FKeepsRight)
            return Emit(TJoinRow::RightOnly, paNextRight);
        FState = sDone;
        return TJoinRow::None;
    }
    const TETblCompareResult r = FInputs.CompareKeys();
    if (r == ecrEqual) {
        StartRun();
    } else if (LeftFirst(r)) {
        if (FKeepsLeft)
            return Emit(TJoinRow::LeftOnly, paNextLeft);
        FInputs.NextLeft();
    } else {
        if (FKeepsRight)
            return Emit(TJoinRow::RightOnly, paNextRight);
        FInputs.NextRight();
    }
    return TJoinRow::None;
}

void TJoinMerge::StartRun() {
    FRunStart = FInputs.RightPosition();
    FInputs.SaveRunKeys();
    FRunLength = -1;
    FRunPos = 0;
    FLeftMatched = false;
    FRightMatched.clear();
    FState = sRun;
}

TJoinRow TJoinMerge::RunStep() {
    // The first left row of a run finds its end by comparing; the others count.
    const bool inRun = FRunLength >= 0 ? FRunPos < FRunLength
                                       : !FInputs.RightEof() && FInputs.CompareKeys() == ecrEqual;
    if (inRun) {
        if (FInputs.PairMatches()) {
            FLeftMatched = true;
            MarkRightMatched();
            return Emit(TJoinRow::Pair, paNextInRun);
        }
        FInputs.NextRight();
        ++FRunPos;
        return TJoinRow::None;
    }
    if (FRunLength < 0)
        FRunLength = FRunPos;
    if (!FLeftMatched && FKeepsLeft)
        return Emit(TJoinRow::LeftOnly, paLeftAfterRun);
    LeftAfterRun();
    return TJoinRow::None;
}

void TJoinMerge::MarkRightMatched() {
    if (!FKeepsRight)
        return;
    if (FRightMatched.size() <= size_t(FRunPos))
        FRightMatched.resize(size_t(FRunPos) + 1);
    FRightMatched[size_t(FRunPos)] = true;
}

bool TJoinMerge::RightMatched() const {
    return size_t(FRunPos) < FRightMatched.size() && FRightMatched[size_t(FRunPos)];
}

// The left row is done with the run, and the right cursor stands on the first row after
// it: the next left row replays the run when it has the run's keys.
void TJoinMerge::LeftAfterRun() {
    FInputs.NextLeft();
    if (!FInputs.LeftEof() && FInputs.LeftHasRunKeys()) {
        FInputs.SetRightPosition(FRunStart);
        FRunPos = 0;
        FLeftMatched = false;
        return;
    }
    if (FKeepsRight) {
        // The run's right rows no left row took come out alone.
        FInputs.SetRightPosition(FRunStart);
        FRunPos = 0;
        FState = sLeftovers;
    } else {
        FState = FInputs.LeftEof() ? sDone : sMerge;
    }
}

TJoinRow TJoinMerge::LeftoversStep() {
    if (FRunPos >= FRunLength) {
        FState = sMerge; // the right cursor stands on the first row after the run
        return TJoinRow::None;
    }
    if (!RightMatched())
        return Emit(TJoinRow::RightOnly, paNextInRun);
    FInputs.NextRight();
    ++FRunPos;
    return TJoinRow::None;
}

} // namespace zam
