/*
 * Draws numbers from one shared 32-bit seed, so setting RandSeed to a known value repeats the
 * sequence.
 */
#include "platform/Random.h"

#include <chrono>

namespace zam {

uint32_t RandSeed = 0;

namespace {
uint32_t NextSeed() {
    RandSeed = RandSeed * 0x08088405u + 1u;
    return RandSeed;
}
} // namespace

void Randomize() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    RandSeed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

int32_t Random(int32_t range) {
    uint32_t seed = NextSeed();
    if (range <= 0)
        return 0;
    // The high half of the 64-bit product: seed 0x80000000 with range 10 gives 5, and range itself
    // is never reached.
    return static_cast<int32_t>((uint64_t(seed) * uint64_t(uint32_t(range))) >> 32);
}

double RandomFloat() {
    return double(NextSeed()) / 4294967296.0;
}

} // namespace zam
