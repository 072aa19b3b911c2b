// The PPMd block codec on its own: header word, block round trips at the engine's two
// settings and others, the restart when the model memory runs out, refused headers,
// and bounded decoding of damaged blocks.
#include "engine/storage/compress/Ppmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zam {
namespace {

// Text-like words, binary counters and noise, reproducible from the seed.
std::vector<uint8_t> MixedData(size_t size, uint32_t seed) {
    // std::mt19937 yields the same sequence on every platform, and reducing its raw output with %
    // avoids the standard distributions, whose results differ between libraries.
    std::mt19937 rng(seed);
    static const char* const kWords[] = {"record ", "vinyl ", "label ", "side A ", "side B ", "1975 ", "\r\n"};
    std::vector<uint8_t> data;
    data.reserve(size + 16);
    while (data.size() < size) {
        switch (rng() % 4) {
        case 0:
        case 1:
            for (int i = 0; i < 8; ++i) {
                const char* w = kWords[rng() % 7];
                data.insert(data.end(), w, w + std::strlen(w));
            }
            break;
        case 2:
            // Each counter byte is shifted by 0, 1 or 2 bits in turn: a start of 100 gives 100,
            // 50, 25, 103, 52, 26 and so on.
            for (uint32_t i = 0, start = rng(); i < 24; ++i)
                data.push_back(uint8_t((start + i) >> (i % 3)));
            break;
        default:
            for (int i = 0; i < 12; ++i)
                data.push_back(uint8_t(rng()));
        }
    }
    // The last piece can overshoot by up to 55 bytes (eight 7-letter words added at size - 1), so
    // the tail is cut. A size of 0 skips the loop and gives an empty vector.
    data.resize(size);
    return data;
}

uint32_t HeaderOf(const std::vector<uint8_t>& block) {
    // Low byte first: 34 61 00 00 reads as 0x6134. The block must hold at least four bytes, as
    // nothing here checks it.
    return uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& plain, int memMB, int order, TPPMdStats* stats = nullptr) {
    std::vector<uint8_t> block;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // After a failure the caller still gets whatever the block holds.
    EXPECT_TRUE(PPMdEncodeAppend(plain.data(), plain.size(), block, memMB, order, stats));
    return block;
}

// Decodes into a buffer of exactly `capacity` bytes, so any write past it is caught.
int Decode(const std::vector<uint8_t>& block, std::vector<uint8_t>& out, size_t capacity,
           TPPMdStats* stats = nullptr) {
    // The 0xEE fill lets a test tell bytes the decoder never touched from bytes it wrote.
    out.assign(capacity, 0xEE);
    return PPMdDecodeBuffer(block.data(), int(block.size()), out.data(), int(capacity), stats);
}

TEST(PpmdCodecTest, HeaderWordHoldsOrderMemoryAndVariant) {
    // 0x6134 splits into 4 in the low four bits (order 5 less one), 0x13 = 19 in the next eight
    // (20 MB less one) and 6 above them. Likewise 0x631F holds 15, 49 and 6.
    EXPECT_EQ(PPMdHeaderWord(20, 5), 0x6134u);
    EXPECT_EQ(PPMdHeaderWord(50, 16), 0x631Fu);
    EXPECT_EQ(HeaderOf(Encode({'x'}, 20, 5)), 0x6134u);
    EXPECT_EQ(HeaderOf(Encode({'x'}, 50, 16)), 0x631Fu);
}

struct TRoundTrip {
    // Becomes the suffix of the gtest test name, so it must be unique among the rows and use only
    // letters and digits.
    const char* name;
    size_t size;
    int memMB;
    int order;
};

class PpmdRoundTripTest : public testing::TestWithParam<TRoundTrip> {};

TEST_P(PpmdRoundTripTest, DecodesExactlyWhatWasCoded) {
    const TRoundTrip& c = GetParam();
    // Adding the order to the seed gives rows of equal size different data: the two 64K rows use
    // seeds 65541 and 65552.
    const std::vector<uint8_t> plain = MixedData(c.size, uint32_t(c.size) + uint32_t(c.order));
    const std::vector<uint8_t> block = Encode(plain, c.memMB, c.order);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decode(block, out, plain.size()), int(plain.size()));
    EXPECT_EQ(out, plain);
    // Coding is a function of the input alone: no state leaks from one block to the next.
    EXPECT_EQ(Encode(plain, c.memMB, c.order), block);
}

INSTANTIATE_TEST_SUITE_P(Settings, PpmdRoundTripTest,
                         testing::Values(TRoundTrip{"Empty", 0, 20, 5}, TRoundTrip{"OneByteMode2", 1, 20, 5},
                                         TRoundTrip{"OneByteMode3", 1, 50, 16},
                                         TRoundTrip{"Mixed64KMode2", 65536, 20, 5},
                                         TRoundTrip{"Mixed64KMode3", 65536, 50, 16},
                                         TRoundTrip{"LowestOrder", 30000, 1, 2},
                                         TRoundTrip{"OtherSetting", 30000, 3, 9}),
                         [](const testing::TestParamInfo<TRoundTrip>& info) { return std::string(info.param.name); });

TEST(PpmdCodecTest, OneByteBlockIsHeaderSymbolAndEndOfBlock) {
    const std::vector<uint8_t> block = Encode({0xA5}, 20, 5);
    // Header, a few coder bytes for the symbol and the end escapes, four flush bytes.
    EXPECT_GT(block.size(), 8u);
    // Header and flush take 8 bytes, so the two bounds leave between 1 and 7 coder bytes for the
    // symbol and the end of the block.
    EXPECT_LT(block.size(), 16u);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decode(block, out, 1), 1);
    EXPECT_EQ(out[0], 0xA5);
}

TEST(PpmdCodecTest, ModelRestartsWhenMemoryRunsOutAndStillDecodesExactly) {
    // Random letters give every order-5 context new successors: 1 MB fills many times.
    std::mt19937 rng(3);
    std::vector<uint8_t> plain(300000);
    for (auto& b : plain)
        b = uint8_t('a' + rng() % 26);
    TPPMdStats encoded, decoded;
    const std::vector<uint8_t> block = Encode(plain, 1, 5, &encoded);
    EXPECT_GE(encoded.Restarts, 2);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decode(block, out, plain.size(), &decoded), int(plain.size()));
    EXPECT_EQ(out, plain);
    // The decoder rebuilds the model from the symbols it decodes, so it must run out of memory at
    // the same points as the encoder; a restart on one side alone would make the rest decode
    // wrongly.
    EXPECT_EQ(decoded.Restarts, encoded.Restarts);
}

TEST(PpmdCodecTest, DecoderTakesOrderAndMemoryFromTheHeader) {
    const std::vector<uint8_t> plain = MixedData(20000, 9);
    // Decode is given no settings, and each pair differs from the one before, so a decoder that
    // kept the previous block's order or memory would build the wrong model.
    for (auto [mem, order] : {std::pair{50, 16}, std::pair{20, 5}, std::pair{4, 12}}) {
        const std::vector<uint8_t> block = Encode(plain, mem, order);
        std::vector<uint8_t> out;
        ASSERT_EQ(Decode(block, out, plain.size()), int(plain.size())) << mem << " MB, order " << order;
        EXPECT_EQ(out, plain);
    }
}

TEST(PpmdCodecTest, RefusedHeadersProduceNothing) {
    std::vector<uint8_t> block = Encode(MixedData(1000, 2), 20, 5);
    struct TCase {
        const char* what;
        uint32_t header;
    };
    // Each value departs from the valid 0x6134 in one field: the top nibble becomes 7 or 0, the
    // order field becomes 0 (order 1), or a bit above the low 16 is set.
    for (const TCase& c : {TCase{"variant H", 0x7134}, TCase{"variant A", 0x0134}, TCase{"order 1", 0x6130},
                           TCase{"high bits", 0x10006134}}) {
        std::vector<uint8_t> bad = block;
        // Writes the word low byte first, the inverse of HeaderOf. The coded bytes after it stay
        // valid, so only the header can cause the refusal.
        for (int i = 0; i < 4; ++i)
            bad[i] = uint8_t(c.header >> (8 * i));
        std::vector<uint8_t> out;
        EXPECT_EQ(Decode(bad, out, 1000), 0) << c.what;
        EXPECT_EQ(out, std::vector<uint8_t>(1000, 0xEE)) << c.what;
    }
    std::vector<uint8_t> out(4);
    // The three bytes come from a valid block, so the length alone decides.
    EXPECT_EQ(PPMdDecodeBuffer(block.data(), 3, out.data(), 4), 0) << "shorter than a header";
}

// The values lie just outside orders 2 to 16 and 1 to 256 MB. The upper ends follow from the
// header fields: 17 - 1 = 16 does not fit in four bits, nor 257 - 1 = 256 in eight.
TEST(PpmdCodecTest, EncoderRefusesSettingsOutsideTheFormat) {
    // The encoder appends, so the destination starts with content that a refused call must leave
    // as it was.
    std::vector<uint8_t> dest{1, 2, 3};
    const uint8_t byte = 'x';
    EXPECT_FALSE(PPMdEncodeAppend(&byte, 1, dest, 20, 1));
    EXPECT_FALSE(PPMdEncodeAppend(&byte, 1, dest, 20, 17));
    EXPECT_FALSE(PPMdEncodeAppend(&byte, 1, dest, 0, 5));
    EXPECT_FALSE(PPMdEncodeAppend(&byte, 1, dest, 257, 5));
    EXPECT_EQ(dest, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PpmdCodecTest, EncodeBufferReportsADestinationTooSmall) {
    const std::vector<uint8_t> plain = MixedData(5000, 4);
    const std::vector<uint8_t> block = Encode(plain, 20, 5);
    // An exact fit must succeed; the buffer one byte shorter further down must return 0 and keep
    // its fill, with no partial block left behind.
    std::vector<uint8_t> dest(block.size());
    EXPECT_EQ(PPMdEncodeBuffer(plain.data(), int(plain.size()), dest.data(), int(dest.size()), 20, 5),
              int(block.size()));
    EXPECT_EQ(dest, block);
    std::vector<uint8_t> small(block.size() - 1, 0xEE);
    EXPECT_EQ(PPMdEncodeBuffer(plain.data(), int(plain.size()), small.data(), int(small.size()), 20, 5), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(block.size() - 1, 0xEE));
}

TEST(PpmdCodecTest, DecodingNeverWritesPastTheCapacity) {
    const std::vector<uint8_t> plain = MixedData(4000, 5);
    const std::vector<uint8_t> block = Encode(plain, 20, 5);
    // 3999 is one byte short of the plain size: output that does not fit is reported as damage,
    // not returned as a shortened result.
    for (size_t capacity : {size_t(0), size_t(1), size_t(3999)}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(Decode(block, out, capacity), kPPMdDamaged) << capacity;
    }
}

TEST(PpmdCodecTest, TruncatedOrExtendedBlocksAreDamaged) {
    const std::vector<uint8_t> plain = MixedData(4000, 6);
    const std::vector<uint8_t> block = Encode(plain, 50, 16);
    // Cuts of 1, 2 and 4 fall within the four flush bytes, half the block removes coded symbols,
    // and size - 4 leaves only the header. That header is still valid, so the result is
    // kPPMdDamaged and not the 0 of a refused one.
    for (size_t cut : {size_t(1), size_t(2), size_t(4), block.size() / 2, block.size() - 4}) {
        std::vector<uint8_t> shorter(block.begin(), block.end() - std::ptrdiff_t(cut));
        std::vector<uint8_t> out;
        EXPECT_EQ(Decode(shorter, out, plain.size()), kPPMdDamaged) << "cut " << cut;
    }
    std::vector<uint8_t> longer = block;
    // The capacity is right and every symbol is present, so this checks that the coded data must
    // end exactly where the block does.
    longer.push_back(0);
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(longer, out, plain.size()), kPPMdDamaged);
}

TEST(PpmdCodecTest, ConcurrentBlocksTakeTurnsSafely) {
    std::vector<std::vector<uint8_t>> plains;
    for (uint32_t i = 0; i < 4; ++i)
        plains.push_back(MixedData(40000 + 1000 * i, 20 + i));
    // One int per thread, since neighbouring elements of a std::vector<bool> share storage and
    // writing them from different threads would be a data race.
    std::vector<int> ok(plains.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < plains.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The vectors are
        // captured by reference, which holds because they are not resized while the threads run
        // and outlive the joins.
        threads.emplace_back([&, i] {
            // Neighbouring threads use different settings, so a model shared between two running
            // blocks would spoil their results.
            const int mem = i % 2 ? 50 : 20;
            const int order = i % 2 ? 16 : 5;
            std::vector<uint8_t> block;
            // Leaving early keeps this thread's entry at 0, which the comparison after the joins
            // reports as a failure.
            if (!PPMdEncodeAppend(plains[i].data(), plains[i].size(), block, mem, order))
                return;
            std::vector<uint8_t> out(plains[i].size());
            ok[i] = PPMdDecodeBuffer(block.data(), int(block.size()), out.data(), int(out.size())) ==
                        int(out.size()) &&
                    out == plains[i];
        });
    }
    // Every thread must be joined before the results are read, and destroying a thread that is
    // still joinable would end the program.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(plains.size(), 1));
}

} // namespace
} // namespace zam
