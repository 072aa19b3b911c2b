// The platform's process-wide pseudo-random generator (a 32-bit linear congruential
// generator). Not locked: callers that draw from several threads may get equal numbers.
#pragma once

#include <cstdint>

namespace zam {

extern uint32_t RandSeed;

// Seeds the generator from the clock.
void Randomize();
// A number in 0 .. range - 1; 0 when range <= 0.
int32_t Random(int32_t range);
// A number in [0, 1).
double RandomFloat();

} // namespace zam
