/*
 * Prints a failed assertion to stderr and flushes it before aborting, so the message is not lost.
 */
#include "engine/storage/base/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace zam {

void AssertionFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: ZAM_ASSERT(%s) failed\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace zam
