/*
 * Exercises the recursive lock, first by its plain functions and then by its scoped guard, and the
 * small helpers for random names, field types and string sizes. The lock tests run real threads:
 * one shows that a second thread stays out until the last leave, the other that no increment is
 * lost.
 */
#include "engine/storage/base/EngineHelpers.h"
#include "engine/storage/base/LockSection.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

using namespace zam;
namespace fs = std::filesystem;

TEST(LockSection, ReentrantAndExclusiveAcrossThreads) {
    TLockSection* section = NewLockSection();
    InitLockSection(section);
    EnterLockSection(section);
    EnterLockSection(section); // the owner may enter again

    std::atomic<bool> otherEntered{false};
    std::thread other([&] {
        EnterLockSection(section);
        otherEntered = true;
        LeaveLockSection(section);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The sleep gives the other thread time to reach the lock. If it starts late the flag is still
    // false, so a slow machine cannot fail this check.
    EXPECT_FALSE(otherEntered); // held twice, left once: still held
    LeaveLockSection(section);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherEntered);
    LeaveLockSection(section); // left as often as entered: free
    // Joining first makes the flag final and ensures that no thread still uses the section when it
    // is deleted.
    other.join();
    EXPECT_TRUE(otherEntered);

    DeleteLockSection(section);
    FreeLockSection(section);
    EXPECT_EQ(section, nullptr);
}

TEST(LockSection, GuardSerialisesWriters) {
    TLockSectionPtr section = MakeLockSection();
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TLockSectionGuard guard(section.get());
                // The nested guard must give back only its own entry; the section stays held until
                // the outer one ends too.
                TLockSectionGuard again(section.get());
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(EngineHelpers, MakeRandomNameGivesPrefixAndDigits) {
    std::regex shape("@TABLE(0|[1-9][0-9]{0,9})");
    std::string name;
    for (int i = 0; i < 100; ++i) {
        MakeRandomName("@TABLE", name);
        ASSERT_TRUE(std::regex_match(name, shape)) << name;
        // The shape allows ten digits, up to 9999999999, which overflows an int, hence stoll;
        // substr(6) skips the prefix.
        ASSERT_LE(std::stoll(name.substr(6)), 2147483646LL);
    }
}

TEST(EngineHelpers, NumericFieldTypes) {
    for (TFieldType t : {ftSmallint, ftInteger, ftWord, ftFloat, ftCurrency, ftAutoInc, ftLargeint})
        EXPECT_TRUE(IsNumericFieldType(t)) << int(t);
    for (TFieldType t : {ftBCD, ftString, ftBoolean, ftDate, ftMemo, ftWideString, ftUnknown})
        EXPECT_FALSE(IsNumericFieldType(t)) << int(t);
}

TEST(EngineHelpers, StrDataSize) {
    EXPECT_EQ(StrDataSize("", false), 0);
    EXPECT_EQ(StrDataSize("abc", false), 3);
    EXPECT_EQ(StrDataSize("K\xC3\xA4se", false), 5); // bytes, not characters
    EXPECT_EQ(StrDataSize(nullptr, false), 0);
    const char16_t empty[] = u"";
    EXPECT_EQ(StrDataSize(empty, true), 0);
    const char16_t wide[] = {0x0100, u'a', 0}; // bytes 00 01: a zero byte that is not a terminator
    EXPECT_EQ(StrDataSize(wide, true), 4);
    // A zero pair at an odd offset does not end a wide string.
    const unsigned char odd[] = {0x41, 0x00, 0x00, 0x42, 0x00, 0x00};
    // Read in pairs: 41 00, 00 42, 00 00. The zeros at offsets 1 and 2 belong to different pairs,
    // so the size is 4.
    EXPECT_EQ(StrDataSize(odd, true), 4);
}
