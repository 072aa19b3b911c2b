#include "engine/storage/base/Assert.h"

#include <gtest/gtest.h>

#include <vector>

// The test build checks invariants; a breach stops the program at its place.
TEST(AssertDeathTest, BreachAbortsWithConditionAndPlace) {
#if defined(ZAM_ASSERTIONS)
    int pages = 65;
    EXPECT_DEATH(ZAM_ASSERT(pages <= 64), "AssertTest.cpp:[0-9]+: ZAM_ASSERT\\(pages <= 64\\) failed");
    ZAM_ASSERT(pages == 65);
#else
    GTEST_SKIP() << "assertions are off in this build";
#endif
}

// The standard library checks its own bounds in the test build as well.
TEST(AssertDeathTest, StandardLibraryChecksBounds) {
#if defined(_GLIBCXX_ASSERTIONS)
    std::vector<int> v(3);
    EXPECT_DEATH(static_cast<void>(v[3]), "");
#else
    GTEST_SKIP() << "library assertions are off in this build";
#endif
}
