#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblStrFormats.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "engine/storage/startup/EngineStartup.h"

#include <gtest/gtest.h>

using namespace zam;

// Start-up is counted: only the first start-up and the last shut-down act.
TEST(FoundationStartup, RegistersOnceAndReleasesAtTheLastShutdown) {
    FoundationStartup();
    FoundationStartup();
    EXPECT_TRUE(FoundationStarted());
    EXPECT_NE(FindCipherClass("Rijndael"), nullptr);
    EXPECT_EQ(StringFormats().size(), 6u);
    EXPECT_LT(CompareAnsiStr("apple", "banana"), 0);

    FoundationShutdown();
    EXPECT_TRUE(FoundationStarted());
    EXPECT_EQ(StringFormats().size(), 6u);

    FoundationShutdown();
    EXPECT_FALSE(FoundationStarted());
    EXPECT_TRUE(CipherClasses().empty());
    EXPECT_TRUE(StringFormats().empty());
    FoundationShutdown(); // an extra shut-down does nothing
    EXPECT_FALSE(FoundationStarted());

    FoundationStartup(); // leave the process started for the tests that follow
    EXPECT_NE(FindCipherClass("Rijndael"), nullptr);
}
