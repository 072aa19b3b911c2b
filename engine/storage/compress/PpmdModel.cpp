/*
 * Predicts each byte from the bytes before it and codes it with a range coder, adapting the model
 * after every byte. Contexts and their symbol states are packed records in the allocator's heap,
 * linked by 32-bit offsets where 0 means none. EncodeBlock and DecodeBlock run the same loop: try
 * the current context, escape along the suffix links until one has the symbol, then let
 * AfterSymbol choose and build the next context. The model itself is not transmitted, so both
 * sides must make the same changes in the same order, including the restart when the heap is full.
 * An escape out of the last context marks the end of the block.
 */
#include "engine/storage/compress/PpmdModel.h"

#include "engine/storage/base/Assert.h"

#include <array>
#include <cstring>

namespace zam::ppmd {

namespace {

// A state above this frequency makes Rescale halve its context. Frequencies are single bytes, and
// a hit adds 4, so the limit leaves room for the additions made before the check.
constexpr int kMaxFreq = 124;
constexpr int kTotBits = 14;
constexpr uint32_t kBinScale = 1u << kTotBits;
constexpr int kInterval = 128;
constexpr int kPeriodBits = 7;
constexpr int kStateSize = 6;

constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Indexed by the top four of a binary probability's 14 bits after a miss: the less sure the
// context was, the larger the escape share that AddSymbolToContexts gives a context growing from
// one state to two.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Number of states - 1 -> SEE row.
constexpr std::array<uint8_t, 256> MakeNS2Indx() {
    // Small counts get a row each and larger ones share: 0 to 3 map to themselves, 4 to 11 to rows
    // 4 to 7, 12 to 43 to rows 8 to 15, and 44 to 255 to rows 16 to 42.
    std::array<uint8_t, 256> t{};
    for (int n = 0; n < 256; ++n)
        t[n] = uint8_t(n < 4 ? n : n < 12 ? n / 2 + 2 : n < 44 ? n / 4 + 5 : (n - 44) / 8 + 16);
    return t;
}

// Number of states - 1 of the suffix -> BinSumm column offset.
constexpr std::array<uint8_t, 256> MakeNS2BSIndx() {
    // The offsets are even, which leaves the lowest bit of the column for prevSuccess_; the
    // largest column is 14 + 1 = 15.
    std::array<uint8_t, 256> t{};
    for (int n = 0; n < 256; ++n)
        t[n] = uint8_t(n < 6 ? 2 * n : n < 50 ? 12 : 14);
    return t;
}

constexpr auto kNS2Indx = MakeNS2Indx();
constexpr auto kNS2BSIndx = MakeNS2BSIndx();
static_assert(kNS2Indx[255] == 42, "43 SEE rows");

// Packed fields, read and written bytewise: the heap holds no C++ objects. The 16-bit
// fields are little-endian, which matters for the one place that reads a one-state
// context's "total" (its state's symbol and frequency, see AddSymbolToContexts).
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void Set16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Copied with memcpy because the fields need not be aligned: a successor starts two bytes into a
// six-byte state.
inline uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Set32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t NumStats(const uint8_t* c) { return Get16(c); }
inline void SetNumStats(uint8_t* c, uint32_t n) { Set16(c, n); }
inline uint32_t SummFreq(const uint8_t* c) { return Get16(c + 2); }
inline void SetSummFreq(uint8_t* c, uint32_t v) { Set16(c + 2, v); }
inline uint32_t Stats(const uint8_t* c) { return Get32(c + 4); }
inline void SetStats(uint8_t* c, uint32_t v) { Set32(c + 4, v); }
inline uint32_t Suffix(const uint8_t* c) { return Get32(c + 8); }
inline void SetSuffix(uint8_t* c, uint32_t v) { Set32(c + 8, v); }
// The single state lies over the total and the states offset (bytes 2 to 7), so a one-state
// context has neither. Code that changes between the two forms must save the old bytes before
// writing the new ones.
inline uint8_t* OneState(uint8_t* c) { return c + 2; }

inline uint32_t Successor(const uint8_t* s) { return Get32(s + 2); }
inline void SetSuccessor(uint8_t* s, uint32_t v) { Set32(s + 2, v); }
inline void SwapStates(uint8_t* a, uint8_t* b) {
    uint8_t t[kStateSize];
    std::memcpy(t, a, kStateSize);
    std::memcpy(a, b, kStateSize);
    std::memcpy(b, t, kStateSize);
}

} // namespace

// The escape estimate, kept to 10 bits. Summ gives up what the estimate took, so a zero
// estimate (coded as 1) leaves it unchanged.
uint32_t TPpmdModel::TSee2Context::Mean() {
    // With Summ 80 and Shift 3 the estimate is 10 and Summ falls to 70. Only an escape adds to
    // Summ again, so repeated successes lower the estimate.
    const uint32_t mean = uint32_t(Summ >> Shift) & 1023;
    Summ = uint16_t(Summ - mean);
    return mean ? mean : 1;
}

void TPpmdModel::TSee2Context::Update() {
    // Doubling Summ while Shift grows by one keeps the estimate and makes it adapt more slowly.
    // From Shift 3 the next step comes after 24 more successes, then after 48, until Shift reaches
    // 7.
    if (Shift < kPeriodBits && --Count == 0) {
        Summ = uint16_t(Summ * 2);
        Count = uint8_t(3 << Shift);
        ++Shift;
    }
}

TPpmdModel::TPpmdModel(TPpmdSubAllocator& allocator, int maxOrder)
    : allocator_(allocator), base_(allocator.Base()), maxOrder_(maxOrder) {
    ZAM_ASSERT(maxOrder >= kMinOrder && maxOrder <= kMaxOrder);
}

// Both sides call this at the start of a block and whenever the heap runs out, so it must leave
// identical state each time, whatever was coded before.
void TPpmdModel::StartModel() {
    allocator_.Reset();
    std::memset(charMask_, 0, sizeof charMask_);

    const uint32_t order0 = allocator_.AllocContext();
    const uint32_t stats = allocator_.AllocUnits(128);
    uint8_t* c0 = At(order0);
    SetNumStats(c0, 256);
    // 256 frequencies of 1 plus 1 for the escape: a total always holds more than the sum of its
    // states, and the difference is the escape's share.
    SetSummFreq(c0, 257);
    SetStats(c0, stats);
    SetSuffix(c0, 0);
    uint8_t* s = At(stats);
    for (int i = 0; i < 256; ++i, s += kStateSize) {
        s[0] = uint8_t(i);
        s[1] = 1;
        SetSuccessor(s, 0);
    }

    // A chain of contexts of symbol 0 hangs from order 0; its last, unbuilt one is the
    // first pending successor, the one below it the current context.
    uint8_t* parentState = At(stats);
    // With order 5 this makes contexts of orders 1 to 4 with one state each and a fifth without
    // states. Coding starts in the one of order 4, and the fifth becomes pending_.
    uint32_t suffix = order0;
    for (int k = 1; k <= maxOrder_; ++k) {
        const uint32_t context = allocator_.AllocContext();
        uint8_t* c = At(context);
        SetNumStats(c, k < maxOrder_ ? 1 : 0);
        uint8_t* one = OneState(c);
        one[0] = 0;
        one[1] = 1;
        SetSuccessor(one, 0);
        SetSuffix(c, suffix);
        SetSuccessor(parentState, context);
        parentState = one;
        suffix = context;
        if (k == maxOrder_ - 1)
            minContext_ = maxContext_ = context;
    }
    pending_ = suffix;
    foundState_ = nullptr;

    // Counts how far the current context lies below the maximum order; the starting context is one
    // short of it.
    orderFall_ = 1;
    prevSuccess_ = 0;
    // A symbol counts as masked when its charMask_ entry equals escCount_. Against the zeroed
    // table a value of 1 means nothing is masked.
    escCount_ = 1;
    numMasked_ = 0;

    // The row is the state's frequency less 1, so a symbol seen more often starts with a smaller
    // escape share. Row 0, column 0 gives 16384 - 15581 / 2 = 8594, a little over half for the
    // symbol.
    for (int i = 0; i < 128; ++i)
        for (int k = 0; k < 16; ++k)
            binSumm_[i][k] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
    // Row i starts with an estimate of 4 * i + 10, stored times 8 to match Shift 3.
    for (int i = 0; i < 43; ++i)
        for (auto& see : see2Cont_[i])
            see = TSee2Context{uint16_t((4 * i + 10) * 8), 3, 3};
    // Its Shift is already at the limit, so Update leaves it alone; MakeEscFreq2 hands it out for
    // contexts with all 256 symbols.
    dummySee2Cont_ = TSee2Context{0, kPeriodBits, 0};
}

// Discards the whole heap, so UpdateModel must return straight after it: its pointers refer to the
// old model. The zero left in escCount_ makes AfterSymbol run ClearMask, which sets it back to 1.
void TPpmdModel::RestartWhenFull() {
    StartModel();
    escCount_ = 0;
    ++restarts_;
}

// An escCount_ of 0 would match the cleared entries of charMask_ and make unseen symbols look
// masked, so the table is wiped and counting resumes at 1.
void TPpmdModel::ClearMask() {
    escCount_ = 1;
    std::memset(charMask_, 0, sizeof charMask_);
}

uint8_t* TPpmdModel::FindState(uint8_t* context, uint8_t symbol) const {
    const uint32_t n = NumStats(context);
    // A lone state is returned without comparing its symbol, so the caller must already know that
    // it is the right one. Null comes back only from the search below.
    if (n == 1)
        return OneState(context);
    uint8_t* p = At(Stats(context));
    uint8_t* const end = p + n * kStateSize;
    // Two states a step: the scan of large contexts dominates the update of binary data.
    for (; end - p >= 2 * kStateSize; p += 2 * kStateSize) {
        if (p[0] == symbol)
            return p;
        if (p[kStateSize] == symbol)
            return p + kStateSize;
    }
    return p < end && p[0] == symbol ? p : nullptr;
}

// ---------------------------------------------------------------------------------
// Probability estimates

uint16_t& TPpmdModel::BinSummFor(const uint8_t* context, const uint8_t* state) {
    // A state of frequency 3 whose suffix has 4 states, after a well-predicted symbol, uses row 2
    // and column 1 + 6 = 7. The result is a reference, so the hit and miss steps adapt the table
    // itself.
    const uint32_t suffixStates = NumStats(At(Suffix(context)));
    const int column = prevSuccess_ + kNS2BSIndx[(suffixStates - 1) & 255];
    return binSumm_[(state[1] - 1) & 127][column];
}

TPpmdModel::TSee2Context* TPpmdModel::MakeEscFreq2(const uint8_t* context, int unmasked, uint32_t& escFreq) {
    const int n = int(NumStats(context));
    // The order 0 context has no suffix to compare with, so it takes a fixed escape frequency of
    // 1.
    if (n == 256) {
        escFreq = 1;
        return &dummySee2Cont_;
    }
    const int suffixStates = int(NumStats(At(Suffix(context))));
    // With 10 states, 4 of them masked, a total of 90 and 20 states in the suffix, 6 < 10 gives 1,
    // 90 < 110 gives 2 and 4 > 6 gives 0: column 3, in row 4 for 6 unmasked states.
    const int column = (unmasked < suffixStates - n) + 2 * (SummFreq(context) < uint32_t(11 * n)) +
                       4 * (numMasked_ > unmasked);
    TSee2Context* see = &see2Cont_[kNS2Indx[(unmasked - 1) & 255]][column];
    // Mean also lowers Summ, so it must run exactly once per coded step on both sides.
    escFreq = see->Mean();
    return see;
}

// State and total grow by the same 4, which leaves the escape's share of the total unchanged.
void TPpmdModel::Found(uint8_t* context, uint8_t* state) {
    foundState_ = state;
    state[1] = uint8_t(state[1] + 4);
    SetSummFreq(context, SummFreq(context) + 4);
}

void TPpmdModel::HitFirst(uint8_t* context, uint8_t* state) {
    // Judged before the frequency is raised: the symbol counts as well predicted when it held more
    // than half of the total.
    prevSuccess_ = (2u * state[1] > SummFreq(context));
    Found(context, state);
    if (state[1] > kMaxFreq)
        Rescale(context);
}

void TPpmdModel::HitLater(uint8_t* context, uint8_t* state) {
    Found(context, state);
    // A state that overtakes its neighbour moves up one place, and foundState_ must follow it.
    // Without a move no limit check is needed, since the state is no greater than a neighbour
    // already held to kMaxFreq.
    if (state[1] > state[1 - kStateSize]) {
        SwapStates(state, state - kStateSize);
        foundState_ = state - kStateSize;
        if (foundState_[1] > kMaxFreq)
            Rescale(context);
    }
}

void TPpmdModel::HitAfterEscape(uint8_t* context, uint8_t* state) {
    Found(context, state);
    if (state[1] > kMaxFreq)
        Rescale(context);
    // A new value makes the marks of this symbol's escapes stale at once, without clearing
    // charMask_.
    ++escCount_;
}

// Halves the frequencies of the current context, keeping the found state first.
void TPpmdModel::Rescale(uint8_t* context) {
    const int oldStates = int(NumStats(context));
    uint8_t* stats = At(Stats(context));
    // Moves the found state to the front by single swaps, which keeps the others in their order.
    for (uint8_t* p = foundState_; p != stats; p -= kStateSize)
        SwapStates(p, p - kStateSize);
    // The extra 4 keep it in front: it has at least 129 now and halves to 64 or more, while the
    // others, at most 124, halve to 62 at most. The last line relies on this when it takes the
    // first state as the found one.
    stats[1] = uint8_t(stats[1] + 4);
    SetSummFreq(context, SummFreq(context) + 4);

    // Becomes the escape's share once the loop has subtracted the old frequencies of the other
    // states.
    int escFreq = int(SummFreq(context)) - stats[1];
    // Below the maximum order halving rounds up, so a frequency of 1 stays 1 and no state is lost;
    // CreateSuccessors depends on suffixes still having the symbols of longer contexts. At the
    // maximum order 1 becomes 0 and the state is dropped.
    const int adder = orderFall_ != 0;
    stats[1] = uint8_t((stats[1] + adder) >> 1);
    int sum = stats[1];
    for (int i = 1; i < oldStates; ++i) {
        uint8_t* p = stats + i * kStateSize;
        escFreq -= p[1];
        p[1] = uint8_t((p[1] + adder) >> 1);
        sum += p[1];
        if (p[1] > p[1 - kStateSize]) { // stable insertion by falling frequency
            uint8_t moving[kStateSize];
            std::memcpy(moving, p, kStateSize);
            uint8_t* q = p;
            do {
                std::memcpy(q, q - kStateSize, kStateSize);
                q -= kStateSize;
            } while (q != stats && moving[1] > q[1 - kStateSize]);
            std::memcpy(q, moving, kStateSize);
        }
    }

    int newStates = oldStates;
    uint8_t* last = stats + (oldStates - 1) * kStateSize;
    // The states are sorted by now, so those with frequency 0 are all at the end. Each one dropped
    // adds 1 to the escape's share.
    if (last[1] == 0) {
        int zeros = 0;
        do {
            ++zeros;
            last -= kStateSize;
        } while (last != stats && last[1] == 0);
        escFreq += zeros;
        newStates = oldStates - zeros;
        SetNumStats(context, uint32_t(newStates));
        if (newStates == 1) {
            // The last state is copied out before its units are freed, and the units are freed
            // before OneState overwrites the offset that locates them.
            uint8_t only[kStateSize];
            std::memcpy(only, stats, kStateSize);
            do {
                // Frequency and escape share shrink together, so their ratio is roughly kept: 64
                // against 5 becomes 32 against 2, then 16 against 1.
                only[1] = uint8_t(only[1] - (only[1] >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            allocator_.FreeUnits(Stats(context), uint32_t((oldStates + 1) >> 1));
            std::memcpy(OneState(context), only, kStateSize);
            foundState_ = OneState(context);
            return;
        }
    }
    escFreq -= escFreq >> 1;
    SetSummFreq(context, uint32_t(sum + escFreq));
    // A unit holds two states: going from 7 states to 4 shrinks the array from 4 units to 2. It
    // may move, so foundState_ is taken anew from the context.
    const uint32_t oldUnits = uint32_t((oldStates + 1) >> 1);
    const uint32_t newUnits = uint32_t((newStates + 1) >> 1);
    if (oldUnits != newUnits)
        SetStats(context, allocator_.ShrinkUnits(Stats(context), oldUnits, newUnits));
    foundState_ = At(Stats(context));
}

// The binary context's probability and state after its one symbol came (hit) or did
// not (missed); the coder and the decoder update them alike.
void TPpmdModel::BinSymbolHit(uint16_t& bs, uint8_t* state) {
    // Moves the probability about 1/128 of the way towards certainty: 8594 becomes 8594 + 128 - 67
    // = 8655. The rounding stops it at 16352, so the escape keeps a part of the range.
    bs = uint16_t(bs + kInterval - ((bs + 32) >> kPeriodBits));
    foundState_ = state;
    if (state[1] < 128)
        ++state[1];
    prevSuccess_ = 1;
}

void TPpmdModel::BinSymbolMissed(uint16_t& bs, const uint8_t* state) {
    // The opposite step: 8594 becomes 8527, whose top four bits, 8, select an escape weight of 4.
    // The rounding stops the fall at 95, so the symbol keeps a part of the range too.
    bs = uint16_t(bs - ((bs + 32) >> kPeriodBits));
    initEsc_ = kExpEscape[(bs >> 10) & 15];
    numMasked_ = 1;
    charMask_[state[0]] = escCount_;
    prevSuccess_ = 0;
    // A null foundState_ is how the coding steps tell the block loops that the symbol is still to
    // be found in a shorter context.
    foundState_ = nullptr;
}

// ---------------------------------------------------------------------------------
// Encoding

void TPpmdModel::EncodeBinSymbol(int symbol, TPpmdRangeEncoder& coder) {
    uint8_t* state = OneState(At(minContext_));
    // The end mark -1 equals no stored byte, so it takes the escape branch here and in the two
    // functions below.
    uint16_t& bs = BinSummFor(At(minContext_), state);
    if (state[0] == symbol) {
        coder.EncodeShift(0, bs, kTotBits);
        BinSymbolHit(bs, state);
    } else {
        coder.EncodeShift(bs, kBinScale, kTotBits);
        BinSymbolMissed(bs, state);
    }
}

void TPpmdModel::EncodeSymbol1(int symbol, TPpmdRangeEncoder& coder) {
    uint8_t* context = At(minContext_);
    const uint32_t total = SummFreq(context);
    const int n = int(NumStats(context));
    uint8_t* stats = At(Stats(context));
    uint8_t* p = stats;
    // States take adjoining intervals in list order and the escape takes the rest. With
    // frequencies 6, 3, 2 and a total of 13 the second state gets 6 to 9 and the escape 11 to 13.
    // The interval is coded before the hit changes the counts.
    if (p[0] == symbol) {
        coder.Encode(0, p[1], total);
        HitFirst(context, p);
        return;
    }
    prevSuccess_ = 0;
    uint32_t low = p[1];
    for (int i = 1; i < n; ++i) {
        p += kStateSize;
        if (p[0] == symbol) {
            coder.Encode(low, low + p[1], total);
            HitLater(context, p);
            return;
        }
        low += p[1];
    }
    coder.Encode(low, total, total);
    for (int i = 0; i < n; ++i)
        charMask_[stats[i * kStateSize]] = escCount_;
    numMasked_ = n;
    foundState_ = nullptr;
}

// Unmasked states are summed branch-free (a masked state adds 0); the symbol, when the
// context has it, is never masked: it was not in the contexts escaped from.
void TPpmdModel::EncodeSymbol2(int symbol, TPpmdRangeEncoder& coder) {
    uint8_t* context = At(minContext_);
    const int n = int(NumStats(context));
    uint32_t escFreq;
    // EscapeToSuffix stopped at a context with more states than are masked, so the number passed
    // here is at least 1.
    TSee2Context* see = MakeEscFreq2(context, n - numMasked_, escFreq);
    uint8_t* const stats = At(Stats(context));
    const uint8_t esc = escCount_;
    uint8_t* found = nullptr;
    uint32_t low = 0;
    uint32_t sum = 0;
    uint32_t sum2 = 0; // second accumulator: two independent chains per step
    uint8_t* p = stats;
    int i = 0;
    for (; i + 2 <= n; i += 2, p += 2 * kStateSize) {
        if (p[0] == symbol) {
            found = p;
            low = sum + sum2;
        }
        sum += p[1] & -uint32_t(charMask_[p[0]] != esc);
        if (p[kStateSize] == symbol) {
            found = p + kStateSize;
            low = sum + sum2;
        }
        sum2 += p[kStateSize + 1] & -uint32_t(charMask_[p[kStateSize]] != esc);
    }
    if (i < n) {
        if (p[0] == symbol) {
            found = p;
            low = sum + sum2;
        }
        sum += p[1] & -uint32_t(charMask_[p[0]] != esc);
    }
    sum += sum2;
    if (found) {
        coder.Encode(low, low + found[1], sum + escFreq);
        see->Update();
        HitAfterEscape(context, found);
        return;
    }
    // The escape lies above the unmasked states, and the total is their sum plus the estimate, not
    // the context's stored total.
    coder.Encode(sum, sum + escFreq, sum + escFreq);
    p = stats;
    for (int i = 0; i < n; ++i, p += kStateSize)
        charMask_[p[0]] = esc;
    // An escape puts back more than Mean took: Summ 70 with a sum of 20 and an estimate of 10
    // becomes 100, and at Shift 3 the next estimate is 12.
    see->Summ = uint16_t(see->Summ + sum + escFreq);
    numMasked_ = n;
    foundState_ = nullptr;
}

bool TPpmdModel::EncodeBlock(const uint8_t* source, size_t size, TPpmdRangeEncoder& coder) {
    // Every block starts from the same fresh model, so it can be decoded without the blocks before
    // it.
    StartModel();
    for (size_t i = 0;; ++i) {
        const int symbol = i < size ? source[i] : -1; // -1: the end of the block
        const uint32_t states = NumStats(At(minContext_));
        if (states == 0)
            return false;
        if (states == 1)
            EncodeBinSymbol(symbol, coder);
        else
            EncodeSymbol1(symbol, coder);
        while (!foundState_) {
            coder.Normalize();
            // Order 0 holds all 256 byte values, so a real byte is found there at the latest; only
            // the end mark escapes past it.
            if (!EscapeToSuffix()) {
                coder.Flush();
                return !coder.Failed();
            }
            EncodeSymbol2(symbol, coder);
        }
        AfterSymbol();
        coder.Normalize();
        if (coder.Failed())
            return false;
    }
}

// ---------------------------------------------------------------------------------
// Decoding: every count is checked against its total, so damaged input ends the block
// with a failure instead of steering the model off its arrays.

bool TPpmdModel::DecodeBinSymbol(TPpmdRangeDecoder& coder) {
    uint8_t* state = OneState(At(minContext_));
    uint16_t& bs = BinSummFor(At(minContext_), state);
    const uint32_t count = coder.GetShiftCount(kTotBits);
    if (count < bs) {
        coder.Decode(0, bs);
        BinSymbolHit(bs, state);
        return true;
    }
    // The range coder's count can lie outside the scale only when the input is damaged.
    if (count >= kBinScale)
        return false;
    coder.Decode(bs, kBinScale);
    BinSymbolMissed(bs, state);
    return true;
}

bool TPpmdModel::DecodeSymbol1(TPpmdRangeDecoder& coder) {
    uint8_t* context = At(minContext_);
    const uint32_t total = SummFreq(context);
    const int n = int(NumStats(context));
    uint8_t* stats = At(Stats(context));
    const uint32_t count = coder.GetCount(total);
    if (count >= total)
        return false;
    uint8_t* p = stats;
    uint32_t high = p[1];
    if (count < high) {
        coder.Decode(0, high);
        HitFirst(context, p);
        return true;
    }
    // Set as in EncodeSymbol1, since it selects the binary column for later symbols on both sides.
    prevSuccess_ = 0;
    for (int i = 1; i < n; ++i) {
        p += kStateSize;
        high += p[1];
        if (count < high) {
            coder.Decode(high - p[1], high);
            HitLater(context, p);
            return true;
        }
    }
    coder.Decode(high, total);
    for (int i = 0; i < n; ++i)
        charMask_[stats[i * kStateSize]] = escCount_;
    numMasked_ = n;
    foundState_ = nullptr;
    return true;
}

bool TPpmdModel::DecodeSymbol2(TPpmdRangeDecoder& coder) {
    uint8_t* context = At(minContext_);
    const int n = int(NumStats(context));
    uint32_t escFreq;
    TSee2Context* see = MakeEscFreq2(context, n - numMasked_, escFreq);
    uint8_t* const stats = At(Stats(context));
    const uint8_t esc = escCount_;
    uint32_t sum = 0;
    uint32_t sum2 = 0; // second accumulator: two independent chains per step
    uint8_t* p = stats;
    // The first pass only finds the total, which GetCount needs before it can give a target; a
    // second pass then looks for the state.
    int i = 0;
    for (; i + 2 <= n; i += 2, p += 2 * kStateSize) {
        sum += p[1] & -uint32_t(charMask_[p[0]] != esc);
        sum2 += p[kStateSize + 1] & -uint32_t(charMask_[p[kStateSize]] != esc);
    }
    if (i < n)
        sum += p[1] & -uint32_t(charMask_[p[0]] != esc);
    sum += sum2;
    const uint32_t total = sum + escFreq;
    const uint32_t target = coder.GetCount(total);
    if (target >= total)
        return false;
    if (target < sum) {
        // The first state whose running sum passes the target is an unmasked one.
        uint32_t high = 0;
        // Needs no bound on the states: the target is below their unmasked sum, so the running sum
        // passes it within the list.
        for (p = stats;; p += kStateSize) {
            high += p[1] & -uint32_t(charMask_[p[0]] != esc);
            if (high > target)
                break;
        }
        coder.Decode(high - p[1], high);
        see->Update();
        HitAfterEscape(context, p);
        return true;
    }
    coder.Decode(sum, total);
    p = stats;
    for (int i = 0; i < n; ++i, p += kStateSize)
        charMask_[p[0]] = esc;
    see->Summ = uint16_t(see->Summ + total);
    numMasked_ = n;
    foundState_ = nullptr;
    return true;
}

long long TPpmdModel::DecodeBlock(TPpmdRangeDecoder& coder, uint8_t* dest, size_t capacity) {
    StartModel();
    size_t produced = 0;
    for (;;) {
        const uint32_t states = NumStats(At(minContext_));
        const bool decoded = states == 1 ? DecodeBinSymbol(coder) : states != 0 && DecodeSymbol1(coder);
        if (!decoded)
            return -1;
        while (!foundState_) {
            coder.Normalize();
            // This is the only successful end. An overrun means that the end mark was decoded from
            // bytes beyond the input.
            if (!EscapeToSuffix())
                return coder.Overrun() ? -1 : static_cast<long long>(produced);
            if (!DecodeSymbol2(coder))
                return -1;
        }
        // Checked after a symbol is found, not before decoding, so a block that exactly fills dest
        // can still deliver its end mark.
        if (produced == capacity)
            return -1; // more than the block can hold: not what the encoder wrote
        // Stored before AfterSymbol, which may restart the model and clear foundState_.
        dest[produced++] = foundState_[0];
        AfterSymbol();
        coder.Normalize();
        if (coder.Overrun())
            return -1;
    }
}

// ---------------------------------------------------------------------------------
// Shared steps between symbols

// Moves to the first suffix with more states than are masked; false when none is left.
bool TPpmdModel::EscapeToSuffix() {
    // A suffix with no more states than are masked offers no new symbol, so it is passed over
    // without coding anything. With 3 masked, a suffix of 3 states is skipped and one of 5 is
    // used, and orderFall_ grows by 2.
    do {
        ++orderFall_;
        minContext_ = Suffix(At(minContext_));
        if (!minContext_)
            return false;
    } while (NumStats(At(minContext_)) <= uint32_t(numMasked_));
    return true;
}

void TPpmdModel::AfterSymbol() {
    const uint32_t successor = Successor(foundState_);
    // The short way: at the maximum order with a built successor the model just steps into it.
    // Otherwise UpdateModel extends the contexts and chooses the next one.
    if (orderFall_ == 0 && successor && NumStats(At(successor)) != 0) {
        minContext_ = maxContext_ = successor;
        return;
    }
    UpdateModel();
    if (escCount_ == 0)
        ClearMask();
}

// ---------------------------------------------------------------------------------
// Model update

void TPpmdModel::UpdateModel() {
    // Raises the symbol in the suffix, gives it a successor, adds it to the contexts that escaped,
    // and then moves on. The found state's pointer stays valid meanwhile, because the arrays that
    // grow belong to contexts above the current one. Each failure ends in a restart, which both
    // sides reach at the same symbol.
    uint8_t* fs = foundState_;
    const uint8_t fSymbol = fs[0];
    const uint8_t fFreq = fs[1];
    const uint32_t fSuccessor = Successor(fs);
    __builtin_prefetch(At(fSuccessor)); // needed last, but often not cached

    // The symbol gains in the suffix too, while it is still rare.
    uint8_t* p1 = nullptr;
    const uint32_t suffix = Suffix(At(minContext_));
    if (fFreq < kMaxFreq / 4 && suffix) {
        uint8_t* sc = At(suffix);
        if (NumStats(sc) == 1) {
            p1 = OneState(sc);
            if (p1[1] < 32)
                ++p1[1];
        } else if ((p1 = FindState(sc, fSymbol)) != nullptr) {
            // The state moves up on a tie as well, since it is about to gain 2. The cap of 108
            // keeps it well below kMaxFreq, so no rescaling is needed here.
            if (p1 != At(Stats(sc)) && p1[1] >= p1[1 - kStateSize]) {
                SwapStates(p1, p1 - kStateSize);
                p1 -= kStateSize;
            }
            if (p1[1] < 108) {
                p1[1] = uint8_t(p1[1] + 2);
                SetSummFreq(sc, SummFreq(sc) + 2);
            }
        }
    }

    // At the maximum order no context escaped, so there is nothing to add the symbol to. The
    // unbuilt successor is completed and becomes the current context, and orderFall_ stays 0.
    if (orderFall_ == 0) {
        if (!CreateSuccessors(2, nullptr)) {
            RestartWhenFull();
            return;
        }
        minContext_ = maxContext_ = Successor(fs);
        return;
    }

    --orderFall_;
    uint32_t successor = fSuccessor;
    // Below the maximum order the contexts that escaped share one new, unbuilt successor; once
    // orderFall_ reaches 0 they take the found state's existing one.
    if (orderFall_ != 0) {
        successor = allocator_.AllocContext();
        if (successor)
            std::memset(At(successor), 0, kUnitSize); // unbuilt: no states yet
    }
    if (!successor) {
        RestartWhenFull();
        return;
    }

    // The pending successor learns which symbol followed it.
    uint8_t* pending = At(pending_);
    // The symbol is written while the state count stays 0, so the context still counts as unbuilt.
    // CreateSuccessors later copies this state into the contexts it makes.
    if (pending_ && NumStats(pending) == 0) {
        uint8_t* one = OneState(pending);
        one[0] = fSymbol;
        SetSuccessor(one, successor);
    }

    if (!AddSymbolToContexts(fSymbol, fFreq, successor)) {
        RestartWhenFull();
        return;
    }

    // A state without a successor receives the new one, and coding goes on from the same context,
    // so the decrement of orderFall_ is undone.
    if (!fSuccessor) {
        SetSuccessor(fs, successor);
        ++orderFall_;
    } else {
        if (NumStats(At(fSuccessor)) == 0 && !CreateSuccessors(orderFall_ == 0 ? 1 : 0, p1)) {
            RestartWhenFull();
            return;
        }
        // Read again, because CreateSuccessors may have given the found state a new child context.
        minContext_ = Successor(fs);
    }
    maxContext_ = minContext_;
    pending_ = successor;
}

// Adds the found symbol, with the given successor, to every context from the maximum
// context down to (not including) the current one.
bool TPpmdModel::AddSymbolToContexts(uint8_t symbol, uint8_t fFreq, uint32_t successor) {
    const uint8_t* current = At(minContext_);
    const uint32_t ns = NumStats(current);
    // For a one-state current context the "total" field holds its state's symbol and
    // frequency; the estimate below uses it as it is, as the coded format expects.
    const uint32_t s0 = SummFreq(current) - ns - (fFreq - 1u);
    for (uint32_t offset = maxContext_; offset != minContext_; offset = Suffix(At(offset))) {
        if (!offset)
            return false;
        uint8_t* pc = At(offset);
        const uint32_t ns1 = NumStats(pc);
        if (ns1 == 0 || ns1 >= 256)
            return false;
        uint32_t stats;
        if (ns1 != 1) {
            stats = Stats(pc);
            // An even number of states fills its units, so one more is needed; an odd number
            // leaves a free place. The array may move, so its offset is stored again.
            if ((ns1 & 1) == 0) {
                stats = allocator_.ExpandUnits(stats, ns1 >> 1);
                if (!stats)
                    return false;
                SetStats(pc, stats);
            }
            const uint32_t total = SummFreq(pc);
            // Widens the escape's share of a context with few states beside the current one. With
            // 4 states against 20 and a total of 12 both conditions hold, and the total becomes 12
            // + 1 + 2 = 15.
            SetSummFreq(pc, total + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (total <= 8 * ns1)));
        } else {
            stats = allocator_.AllocUnits(1);
            if (!stats)
                return false;
            uint8_t* first = At(stats);
            // Copied to its new array before SetStats and SetSummFreq overwrite the bytes it
            // occupied.
            std::memcpy(first, OneState(pc), kStateSize);
            SetStats(pc, stats);
            first[1] = first[1] < kMaxFreq / 4 - 1 ? uint8_t(first[1] * 2) : uint8_t(kMaxFreq - 4);
            SetSummFreq(pc, first[1] + initEsc_ + (ns > 3));
        }
        // The new frequency follows the symbol's weight in the current context. With frequency 3,
        // total 12 and s0 14, cf is 6 * 18 = 108 and sf is 26: 108 is below 156 but at least 104,
        // so the frequency is 3 and the total 15.
        const uint32_t total = SummFreq(pc);
        const uint32_t cf = 2u * fFreq * (total + 6);
        const uint32_t sf = s0 + total;
        uint32_t freq;
        if (cf < 6 * sf) {
            freq = 1 + (cf > sf) + (cf >= 4 * sf);
            SetSummFreq(pc, total + 3);
        } else {
            freq = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            SetSummFreq(pc, total + freq);
        }
        uint8_t* added = At(stats) + ns1 * kStateSize;
        added[0] = symbol;
        added[1] = uint8_t(freq);
        SetSuccessor(added, successor);
        SetNumStats(pc, ns1 + 1);
    }
    return true;
}

// Builds the contexts that the found state's unbuilt successor U stands for: the states
// of its symbol in lower orders that still point at U get one-state child contexts, and
// when the model is at its maximum order U itself becomes a built context.
// Skip 0 includes the found state, 2 starts one order further down. 0 on failure.
uint32_t TPpmdModel::CreateSuccessors(int skip, uint8_t* p1) {
    // A failure may leave part of the new chain linked in; UpdateModel answers it with a restart,
    // which discards the whole model.
    uint8_t* fs = foundState_;
    const uint8_t symbol = fs[0];
    const uint32_t up = Successor(fs);
    if (!up)
        return 0;

    constexpr int kListCapacity = kMaxOrder + 2;
    uint8_t* list[kListCapacity];
    int listed = 0;
    uint32_t c = minContext_;
    bool walk = true;
    if (skip == 0) {
        list[listed++] = fs;
        walk = Suffix(At(c)) != 0;
    } else if (skip == 2) {
        c = Suffix(At(c));
        if (!c)
            return 0;
    }
    if (walk) {
        uint8_t* p;
        c = Suffix(At(c));
        if (!c)
            return 0;
        // p1 is the state UpdateModel already found in the first suffix, so it saves one search;
        // further down each suffix is searched.
        p = p1 ? p1 : FindState(At(c), symbol);
        for (;;) {
            if (!p)
                return 0;
            // A state that no longer points at U already has its own successor. That context ends
            // the walk and becomes the suffix of the first child built.
            if (Successor(p) != up) {
                c = Successor(p);
                break;
            }
            if (listed == kListCapacity)
                return 0;
            list[listed++] = p;
            const uint32_t next = Suffix(At(c));
            if (!next)
                break;
            c = next;
            p = FindState(At(c), symbol);
        }
    }
    if (!c)
        return 0;

    // The frequency the new one-state contexts start with, from the context below.
    uint8_t* below = At(c);
    uint8_t* upState = OneState(At(up));
    const uint32_t belowStates = NumStats(below);
    if (belowStates == 0)
        return 0;
    if (belowStates == 1) {
        upState[1] = OneState(below)[1];
    } else {
        const uint8_t* p = FindState(below, upState[0]);
        // U's recorded symbol must exist in the context below, since the starting frequency is
        // derived from its count there.
        if (!p)
            return 0;
        // Compares the symbol's count with the rest of the total. Frequency 7 in a total of 20
        // with 4 states gives f = 6 and e = 10, so the new frequency is 1 + 41 / 20 = 3. With f =
        // 3 and e = 14 it is 2, and with f = 2 it is 1.
        const uint32_t f = p[1] - 1u;
        uint32_t e = SummFreq(below) - belowStates - f;
        if (e < 2 * f) {
            if (e == 0)
                e = 1; // an empty escape share never arises from the encoder's model
            upState[1] = uint8_t(1 + (2 * f + 3 * e - 1) / (2 * e));
        } else {
            upState[1] = uint8_t(1 + (e < 5 * f));
        }
    }

    // Taken from the end of the list, the lowest order first, so that each child exists before the
    // next longer one names it as its suffix.
    while (listed > 0) {
        const uint32_t child = allocator_.AllocContext();
        if (!child)
            return 0;
        uint8_t* cc = At(child);
        SetNumStats(cc, 1);
        std::memcpy(OneState(cc), upState, kStateSize);
        SetSuffix(cc, c);
        SetSuccessor(list[--listed], child);
        c = child;
    }
    // U already holds its symbol and successor; a state count of 1 and a suffix are what make it a
    // built context.
    if (orderFall_ == 0) {
        uint8_t* u = At(up);
        SetNumStats(u, 1);
        SetSuffix(u, c);
    }
    return Successor(fs);
}

} // namespace zam::ppmd
