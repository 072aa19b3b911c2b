// Block allocation and the stored form of BLOB values, without a table.
#include "engine/storage/crypto/ETblHash.h"
#include "engine/storage/startup/EngineStartup.h"
#include "engine/table/blob/BlobStorage.h"
#include "platform/SysUtils.h"
#include "tests/support/ErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zam;
using zam::test::ErrorOf;

namespace {

using Runs = std::vector<TaaBLOBPart>;

// Order counts: the same runs in another sequence compare unequal, which lets the tests pin the
// order in which runs are taken and left. The size check comes first because the loop indexes b by
// a's length.
bool SameRuns(std::span<const TaaBLOBPart> a, std::span<const TaaBLOBPart> b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].blockNumber != b[i].blockNumber || a[i].blockCount != b[i].blockCount)
            return false;
    return true;
}

std::string Show(std::span<const TaaBLOBPart> runs) {
    std::string text;
    // Appended piece by piece: GCC 12 warns falsely on "(" + std::to_string(...).
    for (const TaaBLOBPart& p : runs) {
        text.append("(").append(std::to_string(p.blockNumber)).append(",");
        text.append(std::to_string(p.blockCount)).append(")");
    }
    return text;
}

// Starts from a list of zero items, so the runs keep their order and the last one given is the
// last in the list, where allocation begins.
TaaBLOBPartsArray FreeList(const Runs& runs) {
    TaaBLOBPartsArray list(0);
    list.AppendFrom(runs, int32_t(runs.size()));
    return list;
}

// Copies up to ItemCount rather than the whole of Items, so entries held past the count do not
// enter a comparison.
Runs Contents(const TaaBLOBPartsArray& list) { return Runs(list.Items.begin(), list.Items.begin() + list.ItemCount); }

// Check texts need the foundation's string formats.
class BLOBCoding : public ::testing::Test {
protected:
    void SetUp() override { FoundationStartup(); }
    void TearDown() override { FoundationShutdown(); }
};

} // namespace

// Runs are taken from the end of the free list towards its front. A run larger than what is still
// needed gives its first blocks and keeps the rest in its place; what the free runs can't cover is
// added at the end of the file. With (10,4) and (20,2) free and 3 blocks wanted, run 20 goes
// whole, block 10 follows, and (11,3) stays free.
TEST(BLOBBlocks, AllocationFollowsTheFreeRunsFromTheLast) {
    struct Case {
        const char* name;
        Runs freeRuns; // in the order freed
        // The number the next block added at the end gets, not that of a block in use: from 7,
        // three new blocks form the run (7,3) and the value becomes 10.
        int32_t lastBlock;
        int32_t blocks;
        Runs valueRuns;    // expected
        Runs freeAfter;    // expected
        int32_t lastAfter; // expected
    };
    const Case cases[] = {
        {"no free runs: the file grows", {}, 7, 3, {{7, 3}}, {}, 10},
        {"two runs cover three blocks, the older one splits",
         {{10, 4}, {20, 2}},
         40,
         3,
         {{20, 2}, {10, 1}},
         {{11, 3}},
         40},
        {"a short free run, the rest from the end", {{30, 2}}, 40, 5, {{30, 2}, {40, 3}}, {}, 43},
        {"an exact fit takes the run whole", {{8, 1}, {5, 3}}, 40, 3, {{5, 3}}, {{8, 1}}, 40},
        {"the visit stops when covered", {{1, 1}, {2, 1}, {3, 1}}, 40, 2, {{3, 1}, {2, 1}}, {{1, 1}}, 40},
        {"a larger last run gives its head", {{1, 1}, {50, 9}}, 60, 4, {{50, 4}}, {{1, 1}, {54, 5}}, 60},
        {"all free runs and the end", {{4, 1}, {2, 2}}, 9, 6, {{2, 2}, {4, 1}, {9, 3}}, {}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Commit changes the list, the count and the end in place, so each case builds its own
        // from the constant table.
        TaaBLOBPartsArray list = FreeList(c.freeRuns);
        int32_t numDeleted = int32_t(c.freeRuns.size());
        int32_t last = c.lastBlock;
        TBLOBBlockPlan plan = PlanBLOBBlocks(c.blocks, 512, list, last);
        // Has to stand before the commit, which rewrites the list. It holds planning to leaving
        // the free list as it was.
        EXPECT_TRUE(SameRuns(Contents(list), c.freeRuns)) << "planning changes nothing";
        EXPECT_TRUE(SameRuns(plan.runs, c.valueRuns)) << Show(plan.runs);
        CommitBLOBBlocks(plan, list, numDeleted, last);
        EXPECT_TRUE(SameRuns(Contents(list), c.freeAfter)) << Show(Contents(list));
        // Counts runs, not blocks: the single run (11,3) left by a split counts as 1.
        EXPECT_EQ(numDeleted, int32_t(c.freeAfter.size()));
        EXPECT_EQ(last, c.lastAfter);
    }
}

TEST(BLOBBlocks, AValueNeverReachesPastA32BitDataFile) {
    TaaBLOBPartsArray none(0);
    // 2147483647 / 512 rounds down to 4194303 blocks, or 2147483136 bytes. With one block fewer in
    // use, one more still fits, while two would end at 2147483648, one byte past INT32_MAX.
    const int32_t blocksIn2GB = int32_t(INT32_MAX / 512);
    EXPECT_NO_THROW(PlanBLOBBlocks(1, 512, none, blocksIn2GB - 1));
    EXPECT_NE(ErrorOf([&] {
                  PlanBLOBBlocks(2, 512, none, blocksIn2GB - 1);
              }).find("Error in TEasyDataManager.aaWriteBLOBValue - the BLOB data file would exceed 2 GB"),
              std::string::npos);
    // Free runs inside the file are still usable when the end is exhausted.
    TaaBLOBPartsArray some = FreeList({{3, 2}});
    EXPECT_TRUE(SameRuns(PlanBLOBBlocks(2, 512, some, blocksIn2GB).runs, Runs{{3, 2}}));
}

// The block count is the size divided by the block size, rounded up: 513 bytes take two blocks of
// 512 and leave 511 zero bytes, 100 bytes take two of 64 and leave 28. An exact multiple gets no
// extra block.
TEST_F(BLOBCoding, WholeBlocksZeroFilledPastTheStoredBytes) {
    struct Case {
        size_t size;
        int32_t blockSize;
        int32_t blocks;
    };
    const Case cases[] = {{1, 512, 1}, {512, 512, 1}, {513, 512, 2}, {1024, 512, 2}, {100, 64, 2}};
    for (const Case& c : cases) {
        // The fill is not zero, so a value byte that strayed into the padding would show in the
        // check of the tail.
        std::vector<uint8_t> plain(c.size, 0xA5);
        TBLOBStoredImage image = EncodeBLOBValue(plain, TBLOBCoding{c.blockSize, clNone, false, "", 4.5});
        EXPECT_EQ(image.blocks, c.blocks) << c.size;
        // Without compression or encryption the stored size equals the value's size; the padding
        // of the last block is not counted in it.
        EXPECT_EQ(image.stored, int32_t(c.size));
        EXPECT_EQ(image.trueSize, int32_t(c.size));
        EXPECT_EQ(image.checkText.View(), CheckText(plain.data(), int(plain.size())).substr(0, 12));
        // The image is a bare buffer without a length of its own, so its extent has to be worked
        // out from blocks and block size.
        const size_t total = size_t(image.blocks) * size_t(c.blockSize);
        EXPECT_EQ(std::memcmp(image.image.get(), plain.data(), c.size), 0);
        for (size_t i = c.size; i < total; ++i)
            ASSERT_EQ(image.image[i], 0) << "byte " << i << " of a value of " << c.size;
    }
}

TEST_F(BLOBCoding, StoredFormRoundTripsInEveryMode) {
    std::vector<uint8_t> plain;
    // A phrase of 20 characters repeats, and each 97th byte, from byte 0 on, is raised by one. The
    // text is thus not strictly periodic over 20 bytes but still compresses well.
    for (int i = 0; i < 5000; ++i)
        plain.push_back(uint8_t("the quick brown fox "[i % 20] + (i % 97 == 0)));
    for (TCompressionLevel level : {clNone, clFastest, clDefault, clMax}) {
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE(std::to_string(int(level)) + (encrypted ? " encrypted" : " plain"));
            const TBLOBCoding coding{512, level, encrypted, encrypted ? "secret" : "", 4.5};
            TBLOBStoredImage image = EncodeBLOBValue(plain, coding);
            if (level != clNone) {
                EXPECT_LT(image.stored, int32_t(plain.size())) << "repetitive text compresses";
            }
            // The 512 must stay equal to the block size in coding, or the copy below would take
            // the wrong number of bytes.
            const size_t total = size_t(image.blocks) * 512;
            // Decoding gets the whole blocks, padding included, as a read of the file would give
            // them; stored and trueSize tell it where the data ends.
            std::vector<uint8_t> stored(image.image.get(), image.image.get() + total);
            // The mode with neither compression nor encryption is left out, because its image
            // begins with the value's own bytes.
            if (encrypted || level != clNone) {
                EXPECT_NE(std::memcmp(stored.data(), plain.data(), 64), 0) << "the stored form is not plain";
            }
            EXPECT_EQ(DecodeBLOBValue(stored, image.stored, image.trueSize, coding), plain);
            // Works on a copy because the buffer is overwritten. It must also come out at the
            // value's length: uncompressed and unencrypted, 10 blocks or 5120 bytes go in and 5000
            // come out.
            std::vector<uint8_t> inPlace = stored;
            DecodeBLOBValueInPlace(inPlace, image.stored, image.trueSize, coding);
            EXPECT_EQ(inPlace, plain);
            if (encrypted) {
                TBLOBCoding wrong = coding;
                wrong.password = "other";
                std::vector<uint8_t> decoded;
                // Either outcome is accepted: an exception leaves decoded empty, and wrong bytes
                // differ from the value. The test does not fix which one a mode gives.
                try {
                    decoded = DecodeBLOBValue(stored, image.stored, image.trueSize, wrong);
                } catch (const Exception&) {
                }
                EXPECT_NE(decoded, plain) << "another password does not give the value";
            }
        }
    }
}

TEST_F(BLOBCoding, FailuresRaiseTheEngineMessages) {
    const std::vector<uint8_t> plain(700, 'x');
    EXPECT_EQ(ErrorOf([&] {
                  EncodeBLOBValue(plain, TBLOBCoding{512, clNone, true, "", 4.5});
              }),
              "Error in TEasyDataManager.aaWriteBLOBValue - no password specified.");
    // This one compressed image serves the decoding failures below, each of which changes a single
    // thing: the encryption flag, the version, the plain size or a stored byte.
    TBLOBStoredImage image = EncodeBLOBValue(plain, TBLOBCoding{512, clFastest, false, "", 4.5});
    std::vector<uint8_t> stored(image.image.get(), image.image.get() + size_t(image.blocks) * 512);
    EXPECT_EQ(ErrorOf([&] {
                  DecodeBLOBValue(stored, image.stored, image.trueSize, TBLOBCoding{512, clFastest, true, "", 4.5});
              }),
              "Error in TEasyDataManager.aaReadBLOBValue - no password specified.");
    // Mode 1 of a table before 2.199 is not read.
    EXPECT_EQ(ErrorOf([&] {
                  DecodeBLOBValue(stored, image.stored, image.trueSize, TBLOBCoding{512, clFastest, false, "", 2.1});
              }),
              "Error in TEasyDataManager.aaReadBLOBValue - decompressing error, mode=1.");
    EXPECT_EQ(
        ErrorOf([&] {
            // The compressed data is intact here; 701 is asked for where 700 bytes come out, and
            // the difference alone must be refused.
            DecodeBLOBValue(stored, image.stored, image.trueSize + 1, TBLOBCoding{512, clFastest, false, "", 4.5});
        }),
        "Error in TEasyDataManager.aaReadBLOBValue - decompressing error, mode=1.")
        << "a plain size other than the header's";
    // Half of the stored size lies inside the compressed data, not in the zero fill after it,
    // where a change could go unnoticed. The damage stays in the buffer, so this check comes after
    // those that need it whole.
    stored[image.stored / 2] ^= 0x5A;
    EXPECT_EQ(ErrorOf([&] {
                  DecodeBLOBValue(stored, image.stored, image.trueSize, TBLOBCoding{512, clFastest, false, "", 4.5});
              }),
              "Error in TEasyDataManager.aaReadBLOBValue - decompressing error, mode=1.");
    EXPECT_THROW(EncodeBLOBValue({}, TBLOBCoding{512, clNone, false, "", 4.5}), Exception);
}

// Room handed in for a value takes sizes from 1 byte to 2 GB - 1 and positive block sizes
// only, each refusal with its message; the limits themselves pass.
TEST(BLOBPlainRoom, SizesAndBlockSizesAreCheckedAtTheirLimits) {
    // Only 16 bytes stand behind sizes of up to 2 GB - 1, so BLOBPlainImageAt may check and
    // describe the room but must not write to its claimed extent.
    uint8_t room[16] = {};
    const std::string sizeError = "Error in TEasyDataManager.aaWriteBLOBValue - BLOB value size ";
    struct TCase {
        // 64 bits wide, because the first refused size, 2147483648, does not fit an int32_t.
        int64_t size;
        int32_t blockSize;
        std::string error; // empty: accepted
    };
    // The largest size is paired with block size 1, which gives the highest block count,
    // 2147483647, still within an int32_t.
    const TCase cases[] = {
        {1, 512, ""},
        {maxBLOBValueSize - 1, 1, ""},
        {0, 512, sizeError + "0 is out of range (1 byte to 2 GB - 1)."},
        {-1, 512, sizeError + "-1 is out of range (1 byte to 2 GB - 1)."},
        {maxBLOBValueSize, 512, sizeError + "2147483648 is out of range (1 byte to 2 GB - 1)."},
        {1, 0, "Error in TEasyDataManager.aaWriteBLOBValue - invalid block size 0."},
        {1, -512, "Error in TEasyDataManager.aaWriteBLOBValue - invalid block size -512."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", block size " + std::to_string(c.blockSize));
        EXPECT_EQ(ErrorOf([&] { BLOBPlainImageAt(room, c.size, c.blockSize); }), c.error);
        // Sizes 0 and -1 pass this condition too, so their refusals are checked for both
        // functions.
        if (c.size <= 512) { // a room of its own only where it is small
            EXPECT_EQ(ErrorOf([&] { NewBLOBPlainImage(c.size, c.blockSize); }), c.error);
        }
    }
}

// A value read back is checked against the text its header holds (cut to 12 characters
// when written): only the check text of exactly these bytes passes.
TEST_F(BLOBCoding, CheckTextOfAValueReadBack) {
    const std::vector<uint8_t> value(60, 'n');
    const std::string text = BLOBCheckText(value);
    std::string otherChar = text;
    // Picks a letter that differs from whatever stands there, so the changed text can't equal the
    // original by chance.
    otherChar[3] = otherChar[3] == 'A' ? 'B' : 'A';
    std::vector<uint8_t> changed = value;
    // Flips one bit of the last byte, so a check text that left out the end of the value would be
    // caught.
    changed[59] ^= 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> plain;
        std::string stored;
        bool matches;
    };
    // The full check text passes although it may be longer than the cut one, yet the cut text with
    // a character added fails. Comparing only the leading characters would therefore accept too
    // much.
    const Case cases[] = {
        {"its own text", value, text, true},
        {"the full check text", value, CheckText(value.data(), int(value.size())), true},
        {"one character other", value, otherChar, false},
        {"one character short", value, text.substr(0, text.size() - 1), false},
        {"one character more", value, text + "=", false},
        {"nothing stored", value, "", false},
        {"a byte of the value changed", changed, text, false},
        {"a byte fewer", {value.begin(), value.end() - 1}, text, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBLOBCheckText(c.plain, c.stored), c.matches) << c.name;
}

TEST_F(BLOBCoding, GraphicHeaderRecognised) {
    // Ten bytes are the least that can match, since the last one looked at is at index 9. The two
    // changes below hit one byte in the leading group and one in the closing letters.
    const std::vector<uint8_t> graphic = {1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M'};
    EXPECT_TRUE(HasGraphicHeader(graphic));
    EXPECT_FALSE(HasGraphicHeader(std::span(graphic).first(9))) << "fewer than 10 bytes";
    std::vector<uint8_t> other = graphic;
    other[3] = 0;
    EXPECT_FALSE(HasGraphicHeader(other));
    // Restored before the second change, so that each refusal has a single cause.
    other = graphic;
    other[9] = 'N';
    EXPECT_FALSE(HasGraphicHeader(other));
}
