// Checks of the invariants the code relies on. Active where ZAM_ASSERTIONS is defined
// (the Debug and sanitizer builds): a breach prints the condition and its place and
// aborts. Elsewhere the condition is compiled but never evaluated.
#pragma once

namespace zam {

[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);

} // namespace zam

#if defined(ZAM_ASSERTIONS)
#define ZAM_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::zam::AssertionFailed(#condition, __FILE__, __LINE__))
#else
#define ZAM_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
